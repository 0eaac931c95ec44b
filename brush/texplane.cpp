// Texture category 1: the layer's paper as the brush texture.
//
// The layer's level-0 texture samples 15-bit values (0x4000 neutral); the
// brush texture buffer takes bytes, where 255 paints fully and 0 paints
// nothing at full strength. The stroke samples a shared byte view of the
// same images (scaled_texture_share8: b = v >> 7, exactly the paper's bytes)
// at canvas positions, the layer's offset already in the texture's origin,
// and folds each byte b to 255 - b (adjust with low 0, range 255) unless the
// invert flag asks for the bytes as they are.
#include "brush/texplane.h"

#include "document/layer.h"
#include "document/scaledtexture.h"
#include "document/tilegrid.h"

namespace {

// The level-0 texture the layer shows with its paper effect, or null.
const ScaledTexture* plane_of(const Layer* layer)
{
    if (!layer || !layer->texture_flag) return nullptr;
    const TileGrid* g = layer->levels[0];
    return g ? g->texture : nullptr;
}

} // namespace

bool stroke_texture_plane_take(BrushStroke* s, const Layer* layer, bool invert)
{
    auto* held = const_cast<ScaledTexture*>(s->texture.image);
    scaled_texture_put(&held);
    s->texture = {};
    const ScaledTexture* plane = plane_of(layer);
    ScaledTexture* view = plane ? scaled_texture_share8(plane) : nullptr;
    if (!view) return false;
    s->texture.image = view;
    s->texture.origin_x = s->texture.origin_y = 0;
    s->texture.adjust = invert ? 0 : 1;
    s->texture.low = 0;
    s->texture.range = 255;
    return true;
}

void stroke_texture_plane_setup(BrushStroke* s)
{
    if (!s->has_texture || s->texture_category != 1) return;
    if (!stroke_texture_plane_take(s, s->layer, stroke_material_inverted(s, s->texture_invert, s->texture_reverse))) s->has_texture = 0;
}
