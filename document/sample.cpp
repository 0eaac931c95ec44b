// Layer sampling and hit tests.
#include "document/sample.h"

#include "document/canvas.h"
#include "document/compose.h"
#include "document/move.h"
#include "foundation/err.h"
#include "pixel/pixel_format.h"

// Reads single pixels of layers, masks and the composite, and finds the layer under a canvas
// point. The colour samplers reject points outside the canvas, then read through layer_read_pixel,
// which corrects for a pending move, and the layer and composite samplers finish by widening to
// four channels and dividing out alpha. Hit tests walk the visible lists recursively and share the
// same pixel and mask reads, while text layers are decided by the installed hook. The composite
// sampler instead has the compositor build one tile in context 0.
bool (*sample_text_hit)(Canvas* canvas, Layer* layer, i32 x, i32 y, i32* index, double axis[2]);

namespace {

// The unsigned casts fold the negative test in: -1 becomes 0xFFFFFFFF, which is at least any
// width.
inline bool outside(const Canvas* c, i32 x, i32 y) { return (u32)x >= (u32)c->width || (u32)y >= (u32)c->height; }

// A pixel of the canvas format as four channels.
u64 as_colour(const Canvas* c, u64 px)
{
    if (c->format.color_mode != 1) return px;
    const u32 v = (u32)px;
    u64 out;
    pf_color16x4.from_dual16(&out, &v, 1);
    return out;
}

bool mask_hides(Layer* l, i32 x, i32 y)
{
    // Only a value of exactly 0 hides; a partly masked pixel still counts as visible.
    return l->layer_mask && layer_mask_in_use(l) && layer_read_value(l->layer_mask, x, y) == 0;
}

// The last qualifying entry of a list (bottom to top), or null.
Layer* topmost_in(Canvas* canvas, Layer* first, i32 x, i32 y)
{
    // The walk runs to the end of the list because a later hit lies above an earlier one and
    // replaces it.
    Layer* found = nullptr;
    for (Layer* l = first; l; l = l->next_visible) {
        bool hit = false;
        if (l->type == LAYER_TYPE_FOLD) {
            // A fold is hit through its children, but the fold itself is reported, not the child.
            if (!mask_hides(l, x, y)) hit = topmost_in(canvas, l->visible_children, x, y) != nullptr;
        } else if (l->type == LAYER_TYPE_TEXT) {
            i32 index;
            double axis[2];
            hit = text_layer_hit(canvas, l, x, y, &index, axis);
        } else if (l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP) {
            hit = layer_read_pixel(l, x, y) != 0 && !mask_hides(l, x, y);
        }
        if (!hit) continue;
        found = l;
        // Clipped layers are tried only after their base was hit, and then win over it.
        if (Layer* clipped = topmost_in(canvas, l->clipped_visible, x, y)) found = clipped;
    }
    return found;
}

} // namespace

u64 layer_read_pixel(Layer* layer, i32 x, i32 y)
{
    if (!layer->levels[0]) return 0;
    // A layer moved but not yet integrated still holds its pixels where they
    // were: they show shifted by the offset not yet moved into the grids.
    if (const LayerMoveRecord* m = layer_move_record_of(layer)) {
        // With an offset of 10 of which 4 is integrated, canvas x 50 reads grid x 44.
        x -= layer->offset_x - m->integrated_x;
        y -= layer->offset_y - m->integrated_y;
    }
    return tilegrid_read_pixel(layer->levels[0], x, y);
}

u64 layer_read_value(Layer* layer, i32 x, i32 y)
{
    const u64 v = layer_read_pixel(layer, x, y);
    // An inverted mask reads 0x4000 where nothing is stored, so it hides nothing there.
    return layer->inverted ? 0x4000 - (v & 0xFFFF) : v;
}

u64 colour_unpremultiply(u64 px)
{
    const u64 a = px >> 48;
    // This also keeps the division below from meeting alpha 0.
    if (a < 0x40) return 0;
    u64 out = a << 48;
    // At alpha 0x2000, a channel of 0x1000 becomes 0x2000.
    for (int s = 0; s < 48; s += 16) out |= (((px >> s) & 0xFFFF) * 0x4000 / a) << s;
    return out;
}

int canvas_sample_layer(Canvas* canvas, Layer* layer, i32 x, i32 y, u64* colour)
{
    if (outside(canvas, x, y)) return 0;
    *colour = mask_hides(layer, x, y) ? 0 : colour_unpremultiply(as_colour(canvas, layer_read_pixel(layer, x, y)));
    return 1;
}

int canvas_sample_mask(Canvas* canvas, Layer* mask, i32 x, i32 y, u64* colour)
{
    if (outside(canvas, x, y)) return 0;
    const u64 v = layer_read_value(mask, x, y) & 0xFFFF;
    *colour = v | v << 16 | v << 32 | 0x4000ull << 48;
    return 1;
}

int canvas_sample_alpha(Canvas* canvas, Layer* layer, i32 x, i32 y, u64* colour)
{
    if (outside(canvas, x, y)) return 0;
    // The stored value of a one-channel layer, else the pixel's alpha.
    const u32 ch = layer->pixel_format ? layer->pixel_format->channels : 1;
    *colour = ((layer_read_pixel(layer, x, y) >> (16 * (ch - 1))) & 0xFFFF) << 48;
    return 1;
}

int canvas_sample_composite(Canvas* canvas, i32 x, i32 y, u64* colour)
{
    if (outside(canvas, x, y)) return 0;
    if (compose_init(1) < 0) err_abort();
    RenderContext* rc = compose_context(0);
    rc->effects_mask = 255;
    rc->request_mask = RENDER_REQUEST_ALL;
    const u64 bg = canvas->background_pixel;
    const PixelFormat* pf = canvas->pixel_format ? canvas->pixel_format : &pf_color16x4;
    // Tiles are 32 pixels a side: point (70, 40) is pixel 8 * 32 + 6 = 262 of tile (2, 1). When no
    // tile buffer was composed, the slot's single value stands for every pixel.
    const u64 px = canvas_compose_tile(canvas, rc, x >> 5, y >> 5, 0, bg)
                       ? pf->get_pixel(rc->slots[0].buffer, (y & 31) * 32 + (x & 31))
                       : rc->slots[0].value;
    *colour = colour_unpremultiply(as_colour(canvas, px));
    return 1;
}

Layer* canvas_layer_at(Canvas* canvas, i32 x, i32 y)
{
    Layer* found = outside(canvas, x, y) ? nullptr : topmost_in(canvas, canvas->compose_lists[0], x, y);
    return found ? found : canvas->layers.last;
}

bool text_layer_hit(Canvas* canvas, Layer* layer, i32 x, i32 y, i32* index, double axis[2])
{
    if (layer->type != LAYER_TYPE_TEXT || !layer->effective_visible || !sample_text_hit) return false;
    return sample_text_hit(canvas, layer, x, y, index, axis);
}

void canvas_text_layer_at(Canvas* canvas, i32 x, i32 y, u32 flags, u32* id, i32* index, double axis[2])
{
    *id = 0;
    *index = 0;
    axis[0] = 1.0;
    axis[1] = 0.0;
    auto test = [&](Layer* l) {
        // The hook writes into locals, so a miss leaves the caller's defaults as they were.
        double a[2] = {1.0, 0.0};
        i32 i = 0;
        if (!text_layer_hit(canvas, l, x, y, &i, a)) return false;
        *id = l->id;
        axis[0] = a[0];
        axis[1] = a[1];
        return true;
    };
    if (flags & 0x100) {
        if (canvas->current_layer) test(canvas->current_layer);
    } else if (flags & 0x200) {
        for (Layer* l = canvas->layers.first; l; l = l->next)
            if (test(l)) break;
    }
}
