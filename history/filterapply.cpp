// The filter-apply tile worker.
#include "history/filterapply.h"

#include <cstring>

#include "document/canvas.h"
#include "document/preview.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "pixel/pixel_format.h"

namespace {

// Runs a layer's preview tile function over a rectangle and stores the results as the layer's own
// pixels. filter_apply_tiles fills a job and hands it to the pool; there filter_apply_tile_job
// walks its share of the tiles, passes over those with nothing to change and gives the rest to
// apply_tile. That step narrows the coverage to the rectangle, asks the preview for a result,
// mixes it with the source by the coverage and writes the tile back, using the worker's own
// TileWorkRecord for intermediate pixels.
constexpr Rect k_tile_rect = {0, 0, 32, 32};

// base has to stay the first member: pixop_run gets the address of base, and the tile job casts
// that pointer back to the whole struct.
struct alignas(64) FilterApplyJob {
    PixelOpJob base;
    bool through_selection;
    bool history;
};

// Coverage of the tile limited to the rectangle: the columns and rows of
// the tile outside it become 0.
void clip_coverage(u16* cov, const Rect* rect, i32 c, i32 r)
{
    // Edges relative to the tile, right and bottom exclusive. With left 40 and right 50, tile
    // column 1 starts at 32, so l is 8 and rt is 18: columns 0 to 7 and 18 to 31 become 0. The
    // rectangle must meet the tile, or the fills would reach outside the 32x32 block.
    const i32 x0 = c * 32, y0 = r * 32;
    const i32 l = rect->left > x0 ? rect->left - x0 : 0, t = rect->top > y0 ? rect->top - y0 : 0;
    const i32 rt = rect->right < x0 + 32 ? rect->right - x0 : 32, b = rect->bottom < y0 + 32 ? rect->bottom - y0 : 32;
    if (t > 0) pf_mono16.fill_rect(cov, 0, 0, 32, t, 0);
    if (b < 32) pf_mono16.fill_rect(cov, 0, b, 32, 32 - b, 0);
    if (l > 0) pf_mono16.fill_rect(cov, 0, 0, l, 32, 0);
    if (rt < 32) pf_mono16.fill_rect(cov, rt, 0, 32 - rt, 32, 0);
}

void apply_tile(FilterApplyJob* job, TileWorkRecord* w, TileGrid* g, i32 c, i32 r, u32 cov_kind, u64 cov)
{
    Layer* layer = job->base.layer;
    const PixelFormat* pf = g->format;
    const Rect rect = {job->base.left, job->base.top, job->base.right, job->base.bottom};
    u64 slot;
    const u32 state = pixtile_read(g, c, r, &slot);
    const i32 x0 = c * 32, y0 = r * 32;
    // A tile wholly inside the rectangle keeps the coverage it came with. One that sticks out gets
    // a private copy of 1024 u16 values, because clipping the selection's block in place would
    // change the selection.
    if (x0 < rect.left || y0 < rect.top || x0 + 32 > rect.right || y0 + 32 > rect.bottom) {
        if (cov_kind == 1) std::memcpy(w->coverage, pixtile_block(cov), 2048);
        else pf_mono16.fill_tile(w->coverage, cov);
        clip_coverage(w->coverage, &rect, c, r);
        cov_kind = 1;
        cov = (u64)(uintptr_t)w->coverage;
    }
    void* result_buf = w->scratch;
    void* source_buf = w->level_scratch[0];
    FilterTileRequest req = {w, w->worker, c, r, cov_kind, cov, job->base.canvas};
    LayerPreviewTileInfo info = {slot, slot, state, state, 0, 0};
    const bool computed = layer->preview_tile(layer->preview_data, layer, c, r, result_buf, &req, &info);
    // The source tile as pixels.
    const void* source;
    if (state == 1) source = pixtile_block(slot);
    else {
        // An empty tile (state 0) counts as pixels of value 0.
        pf->fill_tile(source_buf, state ? slot : 0);
        source = source_buf;
    }
    u32 res_state;
    u64 res;
    // When nothing was computed, the result is what info holds. It may be a single value, which
    // stays unexpanded unless the mix below needs pixels.
    if (!computed) {
        res_state = info.state;
        res = info.slot;
    } else if (info.state == 1) {
        layer->preview_composite(result_buf, source, pixtile_block(info.slot), 0);
        res_state = 1;
        res = (u64)(uintptr_t)result_buf;
    } else {
        if (source != result_buf) pf->copy_tile(result_buf, source);
        const u64 full = 0x4000;
        layer->preview_paint(&k_tile_rect, 0, &full, result_buf, &info.paint_value, 0);
        res_state = 1;
        res = (u64)(uintptr_t)result_buf;
    }
    // Solid full coverage takes the result unchanged. Otherwise 0x2000, half of 0x4000, turns
    // source 100 and result 200 into 150.
    if (cov_kind == 1 || (u16)cov < 0x4000) {
        // dst = source + (result - source) coverage.
        const void* result;
        if (res_state == 1) result = pixtile_block(res);
        else {
            pf->fill_tile(result_buf, res_state ? res : 0);
            result = result_buf;
        }
        // For solid coverage the pointer argument carries the value itself; the flag before it
        // tells lerp_rect which of the two it gets.
        const void* m = cov_kind == 1 ? pixtile_block(cov) : (const void*)(uintptr_t)(u16)cov;
        pf->lerp_rect(result_buf, source, 32, 32, 0, result, cov_kind == 1 ? 1u : 0u, m, 0x4000);
        res_state = 1;
        res = (u64)(uintptr_t)result_buf;
    }
    if (res_state == 1) {
        const void* result = pixtile_block(res);
        // 1024 equal pixels are stored as one value, without a block.
        if (pf->is_uniform(result, 1024)) {
            pixtile_write(g, c, r, false, pf->get_pixel(result, 0), w->worker, job->history);
            return;
        }
        void* b = pixtile_write(g, c, r, true, 0, w->worker, job->history);
        if (!b) return;
        pf->copy_tile(b, result);
        pixtile_collapse(g, c, r, w->worker);
    } else {
        pixtile_write(g, c, r, false, res_state ? res : 0, w->worker, job->history);
    }
}

} // namespace

void filter_apply_tile_job(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (FilterApplyJob*)data;
    auto* w = (TileWorkRecord*)arg;
    Layer* layer = job->base.layer;
    Canvas* canvas = job->base.canvas;
    TileGrid* g = layer->levels[0];
    const TileGrid* sel = nullptr;
    if (layer != canvas->selection_layer && job->through_selection && canvas->selection_has_content &&
        canvas->selection_layer)
        sel = canvas->selection_layer->levels[0];
    const bool skip_empty = layer->preview_mode == PREVIEW_SELECTION_KEEP_EMPTY || layer_keeps_opacity(layer);
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            // Without a masking selection a tile counts as fully covered.
            u32 cov_kind = 2;
            u64 cov = 0x4000;
            if (sel) {
                cov_kind = pixtile_read(sel, c, r, &cov);
                if (!cov_kind) continue;
            }
            u64 slot;
            if (skip_empty && !pixtile_read(g, c, r, &slot)) continue;
            apply_tile(job, w, g, c, r, cov_kind, cov);
        }
}

void filter_apply_tiles(Canvas* canvas, Layer* layer, HistoryAction* action, const Rect* rect,
                        bool through_selection)
{
    if (!layer->preview_tile || rect->left >= rect->right || rect->top >= rect->bottom) return;
    FilterApplyJob job;
    std::memset(&job, 0, sizeof(job));
    job.base = {rect->left, rect->top, rect->right, rect->bottom, 0, canvas, layer};
    job.through_selection = through_selection;
    job.history = action != nullptr;
    // The job lives on this stack frame, so the call must not return before the last worker is
    // done.
    pixop_run(&job.base, filter_apply_tile_job);
    if (action) history_action_add_rect(action, canvas, layer, rect);
}
