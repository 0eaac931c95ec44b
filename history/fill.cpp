// Fill operations through a rectangle, the bucket coverage, a shape and a
// lasso.
#include "history/fill.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/lassoseg.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "history/selection.h"
#include "pixel/mask.h"
#include "pixel/pixel_format.h"
#include "raster/vraster.h"
#include "raster/vraster_cover.h"

namespace {

// One whole tile in its own pixel coordinates, right and bottom exclusive. Its 32 x 32 coverage
// values take two bytes each, which gives the 2048 bytes cleared and copied below.
constexpr Rect k_tile_rect = {0, 0, 32, 32};

// What the workers of one operation share. The base must stay the first member: pixop_run is
// handed a pointer to it, and the workers cast what they receive back to the whole FillJob.
struct FillJob {
    PixelOpJob base;
    const TileGrid* mask; // the selection grid when it masks
    bool keep;            // the layer preserves pixel opacity
    bool history;
    bool binary;          // two-level coverage
    const VectorRasteriser* raster;
};

// The caller passes mask as true only after pixop_selection_masks agreed, since the selection
// layer may be null otherwise. The action is not stored: it only decides whether tiles are written
// with history, and the caller adds the rectangle to it.
void fill_job_init(FillJob* job, Canvas* canvas, Layer* layer, const Rect* rect, u64 value, bool mask,
                   HistoryAction* action)
{
    // Leaves the rasteriser null and the coverage antialiased, so a shape or lasso fill must set
    // its raster and binary fields after this call, not before.
    std::memset(job, 0, sizeof(*job));
    job->base = {rect->left, rect->top, rect->right, rect->bottom, value, canvas, layer};
    job->mask = mask ? canvas->selection_layer->levels[0] : nullptr;
    job->keep = pixop_layer_keeps_opacity(layer);
    job->history = action != nullptr;
}

// Coverage of the job rectangle over one tile: full, or a block that is
// 0x4000 inside the rectangle and 0 elsewhere.
TileCoverage rect_coverage(const PixelOpJob* job, TileWorkRecord* w, i32 c, i32 r)
{
    // The job rectangle is cut to the tile. With left 10 and right 50, column 0 covers pixels 10
    // to 32, and column 1, starting at 32, covers 32 to 50, which is x 0 and width 18 within the
    // tile.
    const i32 x0 = c * 32, y0 = r * 32;
    const i32 l = job->left > x0 ? job->left : x0, t = job->top > y0 ? job->top : y0;
    const i32 rt = job->right < x0 + 32 ? job->right : x0 + 32, b = job->bottom < y0 + 32 ? job->bottom : y0 + 32;
    if (l >= rt || t >= b) return {TILECOV_NONE, 0, nullptr};
    if (l == x0 && t == y0 && rt == x0 + 32 && b == y0 + 32) return {TILECOV_SOLID, 0x4000, nullptr};
    // The scratch still holds the coverage of an earlier tile, so it is cleared before the covered
    // part is filled in.
    std::memset(w->coverage, 0, 2048);
    pf_mono16.fill_rect(w->coverage, l - x0, t - y0, rt - l, b - t, 0x4000);
    return {TILECOV_BLOCK, 0, w->coverage};
}

void rect_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (FillJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            // A block coverage points into this worker's own scratch and lasts only until the next
            // tile, so each tile is painted before the next coverage is made.
            const TileCoverage cov = rect_coverage(&job->base, w, c, r);
            if (cov.kind != TILECOV_NONE)
                pixop_paint_tile(w, g, c, r, &cov, job->mask, job->base.value, job->keep, job->history);
        }
}

// Paints by the coverage held in the canvas's tile tables: a zero flag byte means no coverage, bit
// 2 means one value for the whole tile in the low 16 bits of the word, and other flags mean the
// word names a coverage block.
void coverage_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (FillJob*)data;
    auto* w = (TileWorkRecord*)arg;
    Canvas* canvas = job->base.canvas;
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!canvas->tile_bytes || !canvas->tile_words[0] || !pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    // The tables are indexed by canvas tile, while the worker's range comes from the layer grid,
    // so columns and rows are held within the canvas before a lookup.
    const i32 first = t.first_column > 0 ? t.first_column : 0;
    const i32 end = t.end_column < canvas->tiles_x ? t.end_column : canvas->tiles_x;
    for (i32 r = t.first_row; r < t.end_row && r < canvas->tiles_y; r += t.step) {
        // Negative rows are stepped over instead of starting at 0, because a moved start could
        // take the worker off the rows its step gives it.
        if (r < 0) continue;
        for (i32 c = first; c < end; c++) {
            const u8 f = canvas->tile_bytes[r][c];
            if (!f) continue;
            const u64 word = canvas->tile_words[0][r][c];
            TileCoverage cov;
            if (f & 2) cov = {TILECOV_SOLID, (u16)word, nullptr};
            else {
                // With the block already in the scratch, pixop_paint_tile can multiply the
                // selection into it without a second copy, and the canvas's own block stays
                // unchanged.
                std::memcpy(w->coverage, pixtile_block(word), 2048);
                cov = {TILECOV_BLOCK, 0, w->coverage};
            }
            pixop_paint_tile(w, g, c, r, &cov, job->mask, job->base.value, job->keep, job->history);
        }
    }
}

// Receives the coverage that pixtile_walk_coverage makes for a tile. Columns outside the layer
// grid are dropped here; the row needs no such test because it comes from the worker's own range.
void shape_tile(void* data, TileWorkRecord* w, i32 c, i32 r, const TileCoverage* cov)
{
    auto* job = (FillJob*)data;
    TileGrid* g = job->base.layer->levels[0];
    if (c < g->left || c >= g->right) return;
    pixop_paint_tile(w, g, c, r, cov, job->mask, job->base.value, job->keep, job->history);
}

void shape_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (FillJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    // The rasteriser is shared by all workers of the job, while the context belongs to this
    // worker's record.
    CoverageContext* ctx = pixtile_coverage_context(w, job->raster);
    const CoverageVisit visit = {shape_tile, job};
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        pixtile_walk_coverage(job->raster, ctx, w, r, t.first_column, t.end_column, false, job->binary, &visit);
}

// Clears the canvas rasteriser on every way out of an operation.
struct RasterGuard {
    VectorRasteriser* r;
    ~RasterGuard() { vraster_clear(r); }
};

// The fill rectangle of the rectangle and coverage fills: the canvas, within
// the selection's tile bounds when it masks. False when nothing is left.
bool fill_rectangle(Canvas* canvas, Layer* layer, bool mask, Rect* out)
{
    *out = canvas->rect;
    // The selection beyond the canvas edge is never used: whole edge tiles
    // stay solid (Select All gives no blocks).
    if (layer->type == LAYER_TYPE_MASK) *out = selection_tile_rect(canvas);
    // Without masking the selection layer may be null, so it must not be touched past this point.
    if (!mask) return true;
    Rect b;
    if (!tilegrid_bounds(canvas->selection_layer->levels[0], &b)) return false;
    return rect_intersect(out, out, &b);
}

// The canvas keeps whether its selection has content.
void note_selection(Canvas* canvas, Layer* layer)
{
    // pixop_selection_masks relies on that flag, so a fill into the selection layer itself has to
    // refresh it before the next operation asks.
    if (layer == canvas->selection_layer) selection_update_content(canvas);
}

} // namespace

// The canvas rectangle widened to whole tiles. Clearing the low five bits rounds down, also for
// negative values (-5 gives -32); adding 31 first rounds up, so 1000 gives 1024 and 1024 stays
// 1024.
Rect selection_tile_rect(const Canvas* canvas)
{
    const Rect& c = canvas->rect;
    return {c.left & ~31, c.top & ~31, (c.right + 31) & ~31, (c.bottom + 31) & ~31};
}

// The selection never limits a fill of itself or of a mask layer. A true result also promises that
// the selection layer is not null, which the callers depend on.
bool pixop_selection_masks(Canvas* canvas, Layer* layer)
{
    return canvas->selection_has_content && canvas->selection_layer && layer != canvas->selection_layer &&
           layer->type != LAYER_TYPE_MASK;
}

// Paints one tile through coverage times selection. A tile reads as empty (0), as a block (1) or
// as one uniform value, and the work is done on a single pixel whenever both tile and coverage are
// uniform.
void pixop_paint_tile(TileWorkRecord* w, TileGrid* g, i32 c, i32 r, const TileCoverage* in, const TileGrid* mask,
                      u64 value, bool keep, bool history)
{
    u64 word;
    const u32 state = pixtile_read(g, c, r, &word);
    // An empty tile has no opacity to keep, and painting zero onto it changes nothing, so no tile
    // is made.
    if (state == 0 && (keep || value == 0)) return;
    TileCoverage cov = *in;
    if (cov.kind == TILECOV_NONE) return;
    if (mask) {
        u64 m;
        const u32 ms = pixtile_read(mask, c, r, &m);
        // No selection tile here means that nothing in it is selected.
        if (!ms) return;
        if (cov.kind == TILECOV_BLOCK || ms == 1) {
            // M x C in the coverage scratch: C copied in, or filled with c.
            if (cov.kind == TILECOV_BLOCK) {
                // The product is written over the scratch, so a block living elsewhere is copied
                // first and its owner's data stays intact.
                if (cov.block != w->coverage) std::memcpy(w->coverage, cov.block, 2048);
            } else {
                pf_mono16.fill_tile(w->coverage, cov.value);
            }
            pf_mono16_mul_rect(&k_tile_rect, w->coverage, ms == 1 ? 1u : 0u, m);
            cov = {TILECOV_BLOCK, 0, w->coverage};
        } else {
            // Both factors count 0x4000 as full, hence the shift by 14: 0x2000 times 0x2000 gives
            // 0x1000, and a full factor leaves the other unchanged. The 32-bit product cannot
            // overflow.
            cov.value = (u16)(((u32)(u16)m * cov.value) >> 14);
        }
    }
    // Tested after the selection is multiplied in, since the product can be zero when neither
    // factor was.
    if (cov.kind == TILECOV_SOLID && cov.value == 0) return;
    const PixelFormat* pf = g->format;
    const MaskPaintFn paint = keep ? pf->maskpaint_color_keep_alpha : pf->maskpaint_color;
    // The kernel takes one 64-bit slot for either a block address or a plain value; only the flag
    // beside it tells which, so the two must be chosen by the same test.
    const u64 cov_slot = cov.kind == TILECOV_BLOCK ? (u64)(uintptr_t)cov.block : (u64)cov.value;
    const u32 cov_flags = cov.kind == TILECOV_BLOCK ? MASKPAINT_COVERAGE_BLOCK : 0u;
    if (cov.kind == TILECOV_SOLID && state != 1) {
        // Uniform result: the kernel on one pixel holding the old value.
        void* px = w->scratch;
        pf->set_pixel(px, 0, word);
        const Rect one = {0, 0, 1, 1};
        paint(&one, 0, &cov_slot, px, &value, 0);
        pixtile_write(g, c, r, false, pf->get_pixel(px, 0), w->worker, history);
    } else {
        void* block = pixtile_write(g, c, r, true, 0, w->worker, history);
        if (!block) return; // no block without history: the tile shows the constant pixel
        paint(&k_tile_rect, cov_flags, &cov_slot, block, &value, 0);
        // Has to follow the paint: only then are the pixels final, and a tile that was mixed may
        // have become uniform.
        pixtile_collapse(g, c, r, w->worker);
    }
    if (!history) pixtile_own_count(g, c, r);
}

// The job lives on this stack frame, so pixop_run must have finished with it before returning. If
// the selection leaves no rectangle, the action gets none either.
void pixop_fill_rect(Canvas* canvas, Layer* layer, HistoryAction* action, u64 value)
{
    const bool mask = pixop_selection_masks(canvas, layer);
    Rect rect;
    if (!fill_rectangle(canvas, layer, mask, &rect)) return;
    FillJob job;
    fill_job_init(&job, canvas, layer, &rect, value, mask, action);
    pixop_run(&job.base, rect_worker);
    if (action) history_action_add_rect(action, canvas, layer, &rect);
    note_selection(canvas, layer);
}

// The canvas's tile tables must already hold the coverage; without them the workers paint nothing.
void pixop_fill_coverage(Canvas* canvas, Layer* layer, HistoryAction* action, u64 value)
{
    const bool mask = pixop_selection_masks(canvas, layer);
    Rect rect;
    if (!fill_rectangle(canvas, layer, mask, &rect)) return;
    FillJob job;
    fill_job_init(&job, canvas, layer, &rect, value, mask, action);
    pixop_run(&job.base, coverage_worker);
    if (action) history_action_add_rect(action, canvas, layer, &rect);
    note_selection(canvas, layer);
}

// Fills within the caller's rectangle and ignores the selection. A line uses the first two points
// and the width, the other kinds use all four, and any kind but line and ellipse is drawn as a
// quad.
void pixop_fill_shape(Canvas* canvas, Layer* layer, HistoryAction* action, const Rect* rect,
                      const ShapeFillRecord* shape)
{
    VectorRasteriser* ras = canvas->rasteriser;
    if (!ras) err_abort(); // a light canvas has none
    RasterGuard guard = {ras};
    if (vraster_reset(ras, rect) != 0) err_abort();
    const Vec2* p = shape->points;
    if (shape->kind == SHAPE_FILL_LINE) {
        // The width is split evenly about the line: 5 gives offsets from -2.5 to 2.5.
        const double h = 0.5 * shape->line_width;
        vraster_line(ras, &p[0], &p[1], -h, h, 0);
    } else if (shape->kind == SHAPE_FILL_ELLIPSE) {
        vraster_ellipse_in_quad(ras, &p[0], &p[1], &p[2], &p[3], shape->ellipse_parameter, 0, 0);
    } else {
        vraster_quad(ras, &p[0], &p[1], &p[2], &p[3], 0, 0);
    }
    // Drawing errors are collected in the rasteriser, so they are checked once here, before
    // workers read from it.
    if (vraster_failed(ras)) err_abort();
    FillJob job;
    fill_job_init(&job, canvas, layer, rect, shape->value, false, action);
    job.raster = ras;
    pixop_run(&job.base, shape_worker);
    if (action) history_action_add_rect(action, canvas, layer, rect);
    note_selection(canvas, layer);
}

// Leaves the filled lasso in the canvas's rasteriser, where the caller reads it and must clear it
// afterwards.
void lasso_path_build(Canvas* canvas, const Rect* rect, const Rect* clip, u32 lasso_list)
{
    VectorRasteriser* ras = canvas->rasteriser;
    if (!ras || vraster_reset(ras, rect) != 0) err_abort();
    vraster_set_clip(ras, clip);
    // The stroke belongs to the view: read it under the render lock.
    struct Lock {
        Lock() { if (canvas_hooks.render_lock) canvas_hooks.render_lock(); }
        ~Lock() { if (canvas_hooks.render_unlock) canvas_hooks.render_unlock(); }
    } lock;
    struct Path {
        VectorRasteriser* r;
        // Runs on each return, filled or not, and before the render lock is released, because
        // locals are destroyed in reverse order.
        ~Path() { vraster_path_discard(r); }
    } path = {ras};
    vraster_path_begin(ras);
    if (!canvas_hooks.lasso_stroke_segments) return;
    struct Walk {
        VectorRasteriser* r;
        bool started;
    } walk = {ras, false};
    canvas_hooks.lasso_stroke_segments(
        lasso_list,
        [](void* user, const LassoSegment* s) {
            auto* w = static_cast<Walk*>(user);
            // Only the first segment's start is used. Later ones continue from the current point,
            // so they must arrive in order, each beginning where the last ended.
            if (!w->started) vraster_move_to(w->r, &s->start);
            w->started = true;
            if (s->kind == LASSO_SEGMENT_CUBIC) vraster_bezier_to(w->r, 0, 0, &s->control[0], &s->control[1], &s->end);
            else vraster_line_to(w->r, 0, 0, &s->end);
        },
        &walk);
    if (!walk.started) return;
    // Even-odd: an area the stroke encloses twice by crossing itself stays unfilled.
    vraster_path_fill(ras, VR_EVEN_ODD, 0, 0);
    if (vraster_failed(ras)) err_abort();
}

void pixop_fill_lasso(Canvas* canvas, Layer* layer, HistoryAction* action, u64 value, u32 anti_alias, u32 lasso_list)
{
    VectorRasteriser* ras = canvas->rasteriser;
    RasterGuard guard = {ras};
    const Rect rect = canvas->rect;
    lasso_path_build(canvas, &rect, &rect, lasso_list);
    FillJob job;
    fill_job_init(&job, canvas, layer, &rect, value, pixop_selection_masks(canvas, layer), action);
    job.raster = ras;
    job.binary = anti_alias == 0;
    pixop_run(&job.base, shape_worker);
    Rect drawn;
    // The drawn bounds only tell whether the lasso covered anything; the action then records the
    // whole canvas rectangle. They are read while the guard has not yet cleared the rasteriser.
    vraster_get_drawn_bounds(ras, &drawn);
    if (action && drawn.left < drawn.right && drawn.top < drawn.bottom)
        history_action_add_rect(action, canvas, layer, &rect);
    note_selection(canvas, layer);
}
