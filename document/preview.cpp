// Live preview hooks.
#include "document/preview.h"

#include <cstring>

#include "document/canvas.h"
#include "document/compose.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/render.h"
#include "pixel/mask.h"

namespace {

// Shows a preview by swapping a layer's tile source, or a layer mask's two hooks, for functions
// that run the stored tile function on one 32 x 32 tile per request. layer_preview_begin stores
// the function, paints and composite; layer_preview_set_mode then installs the hooks, and
// layer_preview_end undoes both. The tile hooks and the mask value hook meet in preview_tile,
// which runs the function, merges its result and mixes the unfiltered tile back under a partial
// selection. Requests at reduced levels go to the layer's own hooks. The state lives in the layer
// and in the request's context.
constexpr Rect k_tile_rect = {0, 0, 32, 32};

inline void* block_of(u64 v) { return (void*)(uintptr_t)v; }

u32 tile_at(const TileGrid* g, i32 c, i32 r, u64* slot)
{
    *slot = 0;
    // The planes are indexed by absolute tile coordinates, so this half-open bounds test has to
    // pass before either is read.
    if (!g || !g->flag_plane || c < g->left || c >= g->right || r < g->top || r >= g->bottom) return 0;
    const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
    if (!s) return 0;
    *slot = g->slot_plane[r][c];
    return (s & TILE_BLOCK) ? 1 : 2;
}

// The selection tile at the request's position (state 0 when none).
u32 selection_at(const RenderContext* rc, u64* slot)
{
    const Layer* s = rc->canvas ? rc->canvas->selection_layer : nullptr;
    // Level 0 is enough because the callers get here only for level-0 requests.
    return s ? tile_at(s->levels[0], rc->column, rc->row, slot) : (*slot = 0, 0u);
}

// The tile in a buffer: a block as it is, a value filled into `buf`.
const void* as_tile(const PixelFormat* pf, u32 state, u64 slot, void* buf)
{
    if (state == 1) return block_of(slot);
    // An empty tile is filled with 0, so the paints and the mix get real pixels to read even where
    // the layer has none.
    pf->fill_tile(buf, state ? slot : 0);
    return buf;
}

bool limited_mode(const Layer* layer, const RenderContext* rc)
{
    // Evaluated for each request, so a selection that loses its content makes modes 1 and 3 act on
    // the whole layer at once.
    return layer->preview_mode != PREVIEW_WHOLE && rc->canvas && rc->canvas->selection_has_content;
}

// The previewed level-0 tile of the layer into `out` (or a block the tile
// function made); null for an empty result that nothing mixes back.
const void* preview_tile(void* out, Layer* layer, RenderContext* rc, bool limited, bool* skipped)
{
    *skipped = false;
    const TileGrid* g = layer->levels[0];
    const PixelFormat* pf = g->format;
    u64 slot;
    const u32 state = tile_at(g, rc->column, rc->row, &slot);
    // Decided before the tile function runs: an empty tile stays empty in mode 3 and under an
    // opacity lock, whatever the function would have drawn there.
    if (!state && (layer->preview_mode == PREVIEW_SELECTION_KEEP_EMPTY || layer_keeps_opacity(layer))) {
        *skipped = true;
        return nullptr;
    }
    u64 sel = 0;
    // Without a limit the state is 2 and the value becomes 0x4000 below, a solid selection of full
    // coverage, so the final mix needs no case of its own.
    const u32 sel_state = limited ? selection_at(rc, &sel) : 2;
    if (limited && !sel_state) {
        *skipped = true;
        return nullptr;
    }
    if (!limited) sel = 0x4000;
    LayerPreviewTileInfo info = {slot, slot, state, state, 0, 0};
    const bool computed = layer->preview_tile(layer->preview_data, layer, rc->column, rc->row, out, rc, &info);
    const void* result;
    // A true return asks for a merge with the layer's tile: a block in info is composited onto it,
    // any other state paints info.paint_value over it. A false return means info already describes
    // the finished tile.
    if (computed) {
        const void* own = as_tile(pf, state, slot, rc->scratch);
        if (info.state == 1) {
            layer->preview_composite(out, own, block_of(info.slot), 0);
        } else {
            // The paint works in place, so the layer's pixels are copied to out first and its
            // stored block stays unchanged.
            if (own != out) pf->copy_tile(out, own);
            const u64 full = 0x4000;
            layer->preview_paint(&k_tile_rect, 0, &full, out, &info.paint_value, 0);
        }
        result = out;
    } else if (info.state == 1) {
        result = block_of(info.slot);
    } else {
        pf->fill_tile(out, info.state ? info.slot : 0);
        result = out;
    }
    // A solid selection of 0x4000 skips the mix. A value of 0x2000 enters it, and the number
    // itself then travels in the pointer m with mask kind 0; a block passes its address with kind
    // 1.
    if (sel_state == 1 || (u16)sel != 0x4000) {
        // Partly selected: the unfiltered tile outside the selection.
        const void* own = as_tile(pf, state, slot, rc->scratch);
        const void* m = sel_state == 1 ? block_of(sel) : (const void*)(uintptr_t)(u16)sel;
        pf->lerp_rect(out, own, 32, 32, 0, result, sel_state == 1 ? 1u : 0u, m, 0x4000);
        result = out;
    }
    return result;
}

void* preview_source(void* out, Layer* layer, RenderContext* rc, u32 mask, bool limited)
{
    if (rc->level != 0 || !layer->preview_tile) return layer->own_tile_source(out, layer, rc, mask);
    const TileGrid* g = layer->levels[0];
    u64 slot;
    if (!g || !g->flag_plane || rc->column < g->left || rc->column >= g->right || rc->row < g->top ||
        rc->row >= g->bottom)
        return nullptr;
    bool skipped;
    const void* t = preview_tile(out, layer, rc, limited, &skipped);
    // A tile left out of the preview still shows its stored content through the layer's own
    // source, effects included. An empty one has nothing to show.
    if (skipped) return tile_at(g, rc->column, rc->row, &slot) ? layer->own_tile_source(out, layer, rc, mask) : nullptr;
    void* tile = (void*)t;
    // The layer's own source is bypassed here, so the texture has to be applied to the previewed
    // tile separately.
    if (tile && ((u32)g->render_flags & mask & RENDER_SRC_TEXTURE) && layer->texture_hook)
        tile = layer->texture_hook(out, tile, layer, rc);
    return tile;
}

void restore_hooks(Layer* layer)
{
    if (layer->type == LAYER_TYPE_LMSK) {
        layer->mask_state_hook = layer->own_mask_state_hook;
        layer->mask_value_hook = layer->own_mask_value_hook;
    } else if (layer->type == LAYER_TYPE_MASK || layer->type == LAYER_TYPE_NORM) {
        // The resting source is the float-merging one while a float is attached, so ending a
        // preview keeps the float visible.
        layer->tile_source = layer_resting_tile_source(layer);
    }
}

} // namespace

bool layer_keeps_opacity(Layer* layer)
{
    // Starts at the layer itself and climbs its folders; the first lock found decides. The lock
    // bit counts in its base place and four bits higher.
    for (Layer* l = layer; l; l = layer_parent_folder(l))
        if (l->attrs[LAYER_ATTR_LOC0] || (l->lock_bits & (LAYER_LOCK_OPACITY | LAYER_LOCK_OPACITY << 4))) return true;
    return false;
}

void* layer_tile_source_preview_selection(void* out, Layer* layer, RenderContext* rc, u32 mask)
{
    // The limit is worked out again for each tile, unlike in the whole-layer source, which ignores
    // the selection.
    return preview_source(out, layer, rc, mask, limited_mode(layer, rc));
}

void* layer_tile_source_preview_whole(void* out, Layer* layer, RenderContext* rc, u32 mask)
{
    return preview_source(out, layer, rc, mask, false);
}

u32 layer_mask_value_preview(Layer* mask, RenderContext* rc, u64* value)
{
    const TileGrid* g = mask->levels[rc->level];
    if (rc->level != 0 || !mask->preview_tile || !g || !g->flag_plane || rc->column < g->left ||
        rc->column >= g->right || rc->row < g->top || rc->row >= g->bottom)
        return mask->own_mask_value_hook(mask, rc, value);
    bool skipped;
    const void* t = preview_tile(rc->mask_out, mask, rc, limited_mode(mask, rc), &skipped);
    if (skipped) return mask->own_mask_value_hook(mask, rc, value);
    // A null tile that was not skipped counts as no coverage, which inversion turns into solid
    // 0x4000.
    if (!t) {
        *value = mask->inverted ? 0x4000 : 0;
        return mask->inverted ? 2 : 0;
    }
    // The result can be the mask's stored block. Copying it to mask_out first lets the inversion
    // run in place without changing that block.
    if (t != rc->mask_out) pf_mono16.copy_tile(rc->mask_out, t);
    if (mask->inverted) pf_mono16_invert_tile(rc->mask_out, rc->mask_out);
    *value = (u64)(uintptr_t)rc->mask_out;
    return 1;
}

u32 layer_mask_state_preview(Layer* mask, RenderContext* rc)
{
    const TileGrid* g = mask->levels[rc->level];
    if (rc->level == 0 && g && g->flag_plane && rc->column >= g->left && rc->column < g->right &&
        rc->row >= g->top && rc->row < g->bottom) {
        u64 sel;
        // Answers 1 without running the tile function, since its result is not known yet; the
        // value hook may still report 0 or 2 for the same tile.
        if (!limited_mode(mask, rc) || selection_at(rc, &sel)) return 1;
    }
    return mask->own_mask_state_hook(mask, rc);
}

void layer_preview_begin(Canvas* canvas, Layer* layer, i32 mode, LayerPreviewTile tile, u64 value, void* data)
{
    (void)canvas;
    const PixelFormat* pf = layer->pixel_format ? layer->pixel_format : &pf_mono16;
    // The lock is read once for the paints and the composite, so locking or unlocking during a
    // preview does not change them until the next begin.
    const bool keep = layer_keeps_opacity(layer);
    layer->preview_tile = tile;
    layer->preview_paint = keep ? pf->maskpaint_color_keep_alpha : pf->maskpaint_color;
    layer->preview_paint_second = keep ? pf->maskpaint_source_keep_alpha : pf->maskpaint_source;
    layer->preview_composite = keep ? pf->composite_atop : pf->composite_over;
    layer->preview_value = value;
    layer->preview_data = data;
    layer->preview_mode = mode;
}

void layer_preview_end(Canvas* canvas, Layer* layer)
{
    // The layer's own hooks return before the function and paints are cleared, so no preview hook
    // is left installed over cleared fields.
    layer_preview_set_mode(canvas, layer, PREVIEW_OFF);
    layer->preview_tile = nullptr;
    layer->preview_paint = nullptr;
    layer->preview_paint_second = nullptr;
    layer->preview_composite = nullptr;
    layer->preview_value = 0;
    layer->preview_data = nullptr;
}

void layer_preview_set_mode(Canvas* canvas, Layer* layer, i32 mode)
{
    layer->preview_mode = mode;
    if (mode == PREVIEW_OFF) {
        restore_hooks(layer);
        return;
    }
    // For tile sources the choice is made at this moment. A selection that appears later needs
    // another call, while the mask hooks check for one on each request.
    const bool limited = mode != PREVIEW_WHOLE && canvas && canvas->selection_has_content;
    if (layer->type == LAYER_TYPE_LMSK) {
        layer->mask_state_hook = layer_mask_state_preview;
        layer->mask_value_hook = layer_mask_value_preview;
    } else if (layer->type == LAYER_TYPE_MASK || layer->type == LAYER_TYPE_NORM) {
        layer->tile_source = limited ? layer_tile_source_preview_selection : layer_tile_source_preview_whole;
    }
}
