// Broken tiles of a read: each layer that had one gets an "Error Tiles" layer
// above it that shows the broken tiles in red, so the user sees what was lost
// and the rest of the canvas opens.
#include <cstdio>
#include <cstring>
#include <vector>

#include "document/canvas.h"
#include "document/layername.h"
#include "document/tilegrid.h"
#include "fileio/pixchunk.h"
#include "foundation/memstream.h"
#include "pixel/pixel_format.h"

namespace {

// Opaque red in the four-channel format: blue 0, green 0, red and alpha 1.0.
constexpr u64 kRed16x4 = 0x4000ull << 32 | 0x4000ull << 48;

// The layer an error layer stands before: the layer itself, the owner of a
// float (and that owner's layer when the float is a mask's), or the layer
// that carries a mask.
Layer* top_owner(Layer* l)
{
    if (l->float_owner) l = l->float_owner;
    if (l->type == LAYER_TYPE_LMSK && l->owner) l = l->owner;
    return l;
}

Rect grid_pixels(const Layer* l)
{
    const TileGrid* g = l->levels[0];
    if (!g || g->right <= g->left) return {0, 0, 0, 0};
    return {g->left * 32, g->top * 32, g->right * 32, g->bottom * 32};
}

struct ErrorLayer {
    u32 broken_id;
    Layer* layer;
};

// 0 with the new layer, or with none when the rectangle leaves the canvas's
// working area; -1 when the layer could not be made.
int make_error_layer(Canvas* canvas, Layer* broken, Layer** out)
{
    *out = nullptr;
    Rect r = grid_pixels(broken);
    if (rect_is_empty(&r)) r = canvas->rect;
    else {
        if (canvas->rect.left < r.left) r.left = canvas->rect.left;
        if (canvas->rect.top < r.top) r.top = canvas->rect.top;
        if (canvas->rect.right > r.right) r.right = canvas->rect.right;
        if (canvas->rect.bottom > r.bottom) r.bottom = canvas->rect.bottom;
    }
    const Rect& a = canvas->work_area;
    if (!rect_is_empty(&a) && (r.left < a.left || r.top < a.top || r.right > a.right || r.bottom > a.bottom))
        return 0;
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    p.has_rect = 1;
    p.rect = r;
    Layer* l = layer_create(canvas, &p, 0);
    if (!l) return -1;
    wchar_t name[LAYER_NAME_MAX], text[LAYER_NAME_MAX];
    layer_format_name(broken, name);
    _snwprintf(text, LAYER_NAME_MAX - 1, L"Error Tiles(%s)", name);
    text[LAYER_NAME_MAX - 1] = 0;
    if (layer_set_name(l, text, 0) < 0) {
        layer_destroy(canvas, &l);
        return -1;
    }
    l->attrs[LAYER_ATTR_OPAC] = 50;
    // The selection (and a float of it) stands in no layer list: its error
    // layer goes on top of the canvas, where its red tiles show.
    Layer* owner = top_owner(broken);
    const bool listed = owner->list == &canvas->layers;
    l->folder_depth = listed ? owner->folder_depth : 0;
    canvas_layer_insert(canvas, listed ? owner : canvas->layers.first, l);
    *out = l;
    return 0;
}

} // namespace

i32 broken_tiles_apply_lists(Canvas* canvas, SectorMemoryStream* const* lists, u32 count)
{
    std::vector<ErrorLayer> made;
    i32 applied = 0;
    for (u32 i = 0; i < count; i++) {
        SectorMemoryStream* list = lists[i];
        if (!list) continue;
        u64 size = 0;
        memstream_get_size(list, &size);
        memstream_seek(list, 0, STREAM_ORIGIN_SET);
        for (u64 n = size / 8; n; n--) {
            u8 e[8];
            if (memstream_read(list, e, 8)) break;
            u32 id;
            i16 column, row;
            memcpy(&id, e, 4);
            memcpy(&column, e + 4, 2);
            memcpy(&row, e + 6, 2);
            Layer* broken = canvas_find_layer(canvas, id);
            if (!broken) continue;
            const ErrorLayer* found = nullptr;
            for (const ErrorLayer& m : made)
                if (m.broken_id == id) found = &m;
            Layer* el = found ? found->layer : nullptr;
            if (!found) {
                if (make_error_layer(canvas, broken, &el) < 0) return -1;
                made.push_back({id, el});
            }
            if (!el) continue;
            TileGrid* g = el->levels[0];
            if (column < g->left || column >= g->right || row < g->top || row >= g->bottom) continue;
            u64 red = kRed16x4;
            if (el->pixel_format != &pf_color16x4 && el->pixel_format->from_color16x4) {
                u64 v = 0;
                el->pixel_format->from_color16x4(&v, &red, 1);
                red = v;
            }
            if (!tilegrid_row_make(g, row)) continue;
            u8& flags = g->flag_plane[row][column];
            if ((flags & TILE_STATE_MASK) == TILE_BLOCK)
                el->pixel_format->tile_free(0, reinterpret_cast<void*>((uintptr_t)g->slot_plane[row][column]));
            g->slot_plane[row][column] = red;
            flags = (u8)((flags & ~TILE_STATE_MASK) | TILE_SOLID | TILE_CHANGED | TILE_LEVELS_DIRTY);
            applied++;
        }
    }
    return applied;
}
