// Selection operations.
#include "history/selection.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layertree.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "history/fill.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "pixel/mask.h"
#include "pixel/pixel_format.h"
#include "raster/vraster.h"
#include "raster/vraster_cover.h"

namespace {

// Changes the canvas's selection, a mask kept in 32-pixel tiles, by inverting it or by combining
// it with a rectangle, a lasso or a layer's content. Each operation fills a job on the stack and
// hands it to pixop_run, whose workers share the tiles out by rows. Shapes are first drawn into
// the canvas's one rasteriser, which the workers then only read; layer sources are read or
// composed tile by tile. Shapes and layers meet in one combine step, and every operation finally
// updates the flag that tells whether anything is selected.
struct SelectJob {
    // Must stay the first member: pixop_run is given the address of base, and the workers cast
    // their data pointer back to SelectJob.
    PixelOpJob base;
    u32 mode;
    bool binary;
    // Passed to each tile write. When false, the workers call pixtile_own_count for the tile after
    // writing it.
    bool history;
    const VectorRasteriser* raster;
    Layer* source; // select from a layer
};

// The rasteriser belongs to the canvas and is reused, so the guard empties it on leaving the
// operation, once the workers have finished with the shape.
struct RasterGuard {
    VectorRasteriser* r;
    ~RasterGuard() { vraster_clear(r); }
};

void invert_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (SelectJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    const Rect job_rect = {job->base.left, job->base.top, job->base.right, job->base.bottom};
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            const Rect tile = {c * 32, r * 32, c * 32 + 32, r * 32 + 32};
            Rect part;
            if (!rect_intersect(&part, &tile, &job_rect)) continue;
            u64 word;
            const u32 state = pixtile_read(g, c, r, &word);
            const bool whole = part.left == tile.left && part.top == tile.top && part.right == tile.right &&
                               part.bottom == tile.bottom;
            // A fully covered tile without a block needs no pixels: its value v becomes 0x4000 -
            // v, so 0 becomes 0x4000 and 0x1000 becomes 0x3000. Partly covered tiles need a block
            // even if they were uniform.
            if (whole && state != 1) {
                pixtile_write(g, c, r, false, (u16)(0x4000 - (u16)word), w->worker, job->history);
            } else {
                void* block = pixtile_write(g, c, r, true, 0, w->worker, job->history);
                if (!block) continue;
                // An edge block's part beyond the canvas is never used:
                // inverted it would select what nobody sees (an inverted
                // selection of the whole canvas would not be empty), so it
                // is cleared.
                Rect inside;
                // On a canvas 100 pixels wide, the tile from 96 to 128 has columns 96 to 99
                // inverted, and those of its remaining columns that lie in the job rectangle are
                // set to 0.
                const bool seen = rect_intersect(&inside, &part, &job->base.canvas->rect);
                if (seen) pf_mono16_invert_rect(&inside, block);
                u16* px = static_cast<u16*>(block);
                for (i32 y = part.top; y < part.bottom; y++)
                    for (i32 x = part.left; x < part.right; x++)
                        if (!seen || y < inside.top || y >= inside.bottom || x < inside.left || x >= inside.right)
                            px[(y - tile.top) * 32 + (x - tile.left)] = 0;
                // Inverting and clearing can leave a block of one value, so the tile gets the
                // chance to go back to a plain value.
                pixtile_collapse(g, c, r, w->worker);
            }
            if (!job->history) pixtile_own_count(g, c, r);
        }
}

// Combines a source (state 1 block, else the value) into selection tile
// (c, r) by the mode with the format's mask-combine kernel.
void combine_tile(SelectJob* job, TileWorkRecord* w, const PixelFormat* src_pf, i32 c, i32 r, u32 src_state,
                  u64 src_word)
{
    TileGrid* g = job->base.layer->levels[0];
    u64 word;
    const u32 state = pixtile_read(g, c, r, &word);
    // One block on either side is enough to need pixel work, so the selection tile is turned into
    // a block first. If both are plain values, a single kernel call on one value replaces the
    // whole tile.
    if (state == 1 || src_state == 1) {
        void* block = pixtile_write(g, c, r, true, 0, w->worker, job->history);
        if (!block) return;
        src_pf->mask_from_alpha(block, src_state == 1 ? 1u : 0u, &src_word, job->mode, 0);
        pixtile_collapse(g, c, r, w->worker);
    } else {
        // The kernel works on a local copy here; its last argument is 1 for a single value and 0
        // for a block. Only the low 16 bits are the mask.
        u64 v = (u16)word;
        src_pf->mask_from_alpha(&v, 0, &src_word, job->mode, 1);
        v = (u16)v;
        // Empty combined to empty is not written, so untouched tiles cost neither storage nor
        // history.
        if (state == 0 && v == 0) return;
        pixtile_write(g, c, r, false, v, w->worker, job->history);
    }
    if (!job->history) pixtile_own_count(g, c, r);
}

void shape_tile(void* data, TileWorkRecord* w, i32 c, i32 r, const TileCoverage* cov)
{
    auto* job = (SelectJob*)data;
    TileGrid* g = job->base.layer->levels[0];
    // The walk may deliver columns outside the selection's grid; they have no tile and are
    // skipped.
    if (c < g->left || c >= g->right) return;
    if (cov->kind == TILECOV_NONE) {
        // Intersect: what the shape misses leaves the selection.
        u64 word;
        if (pixtile_read(g, c, r, &word) == 0) return;
        pixtile_write(g, c, r, false, 0, w->worker, job->history);
        if (!job->history) pixtile_own_count(g, c, r);
        return;
    }
    // One word carries either the block's address or the plain value; the state passed beside it,
    // 1 for a block, tells combine_tile which.
    const u64 src = cov->kind == TILECOV_BLOCK ? (u64)(uintptr_t)cov->block : (u64)cov->value;
    combine_tile(job, w, &pf_mono16, c, r, cov->kind == TILECOV_BLOCK ? 1u : 0u, src);
}

void shape_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (SelectJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    CoverageContext* ctx = pixtile_coverage_context(w, job->raster);
    const CoverageVisit visit = {shape_tile, job};
    // Only intersect has to visit tiles that the shape misses, to empty them. In the other modes
    // the walk leaves them out.
    const bool every = job->mode == SELECT_INTERSECT;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        pixtile_walk_coverage(job->raster, ctx, w, r, t.first_column, t.end_column, every, job->binary, &visit);
}

void from_layer_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (SelectJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    Layer* src = job->source;
    Canvas* canvas = job->base.canvas;
    const bool folder = src->type == LAYER_TYPE_FOLD;
    // The kernel must match the pixels it reads. A folder has no stored pixels of its own and is
    // composed in the canvas's format, or in pf_color16x4 if the canvas has none.
    const PixelFormat* pf = folder ? (canvas->pixel_format ? canvas->pixel_format : &pf_color16x4) : src->pixel_format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u64 word;
            const u32 s = folder ? folder_tile_source(canvas, src, w, c, r, &word) : layer_tile_source(src, w, c, r, &word);
            // For an empty source the word is replaced by 0, so the combination does not depend on
            // what the reader left in it.
            combine_tile(job, w, pf, c, r, s, s ? word : 0);
        }
}

// Everything not set here is zero, so raster and source are null and binary is false until the
// caller fills them in. History is taken from the presence of an action.
void job_init(SelectJob* job, Canvas* canvas, Layer* selection, const Rect* rect, u32 mode, HistoryAction* action)
{
    std::memset(job, 0, sizeof(*job));
    job->base = {rect->left, rect->top, rect->right, rect->bottom, 0, canvas, selection};
    job->mode = mode;
    job->history = action != nullptr;
}

// The job rectangle of a shape: for intersect it also covers the selection's
// tiles, which the shape may miss.
Rect shape_job_rect(Canvas* canvas, Layer* selection, u32 mode, const Rect* rect)
{
    Rect job = *rect, b;
    // With a selection from 0 to 64 and a shape from 100 to 200, the job runs from 0 to 200, so
    // the old tiles are reached and emptied.
    if (mode == SELECT_INTERSECT && tilegrid_bounds(selection->levels[0], &b)) rect_union(&job, &job, &b);
    return job;
}

// Expects the shape to be in the canvas's rasteriser already, drawn for the same job rectangle,
// and the caller to clear it afterwards.
void run_shape(Canvas* canvas, Layer* selection, HistoryAction* action, u32 mode, u32 anti_alias, const Rect* job_rect)
{
    SelectJob job;
    job_init(&job, canvas, selection, job_rect, mode, action);
    job.binary = anti_alias == 0;
    job.raster = canvas->rasteriser;
    pixop_run(&job.base, shape_worker);
}

} // namespace

bool selection_update_content(Canvas* canvas)
{
    Layer* s = canvas->selection_layer;
    // A missing selection layer counts as nothing selected. Tiles count whether they hold a block
    // or a solid value.
    const bool has = s && tilegrid_content_rect(s->levels[0], TILE_BLOCK | TILE_SOLID, nullptr);
    canvas->selection_has_content = has ? 1 : 0;
    return has;
}

void pixop_invert_selection(Canvas* canvas, Layer* selection, HistoryAction* action)
{
    const Rect rect = selection_tile_rect(canvas);
    SelectJob job;
    // Inverting does not use the mode; the job needs one only to be complete. With a null action
    // neither the tiles nor the rectangle go into the history.
    job_init(&job, canvas, selection, &rect, SELECT_REPLACE, action);
    pixop_run(&job.base, invert_worker);
    if (action) history_action_add_rect(action, canvas, selection, &rect);
    selection_update_content(canvas);
    canvas->pending_refresh = CANVAS_REFRESH_ALL;
}

void pixop_select_rect(Canvas* canvas, Layer* selection, HistoryAction* action, u32 mode, u32 anti_alias,
                       const Rect* rect)
{
    Rect clipped;
    // A rectangle wholly outside the canvas returns here, before the rasteriser or the selection
    // is touched.
    if (!rect_intersect(&clipped, rect, &canvas->rect)) return;
    const Rect job_rect = shape_job_rect(canvas, selection, mode, &clipped);
    VectorRasteriser* ras = canvas->rasteriser;
    if (!ras) err_abort(); // a light canvas has none
    RasterGuard guard = {ras};
    // The rasteriser covers the whole job rectangle, which intersect may have widened, while the
    // clip keeps the drawn coverage within the requested part.
    if (vraster_reset(ras, &job_rect) != 0) err_abort();
    vraster_set_clip(ras, &clipped);
    const Vec2 p[4] = {{(double)clipped.left, (double)clipped.top},
                       {(double)clipped.right, (double)clipped.top},
                       {(double)clipped.right, (double)clipped.bottom},
                       {(double)clipped.left, (double)clipped.bottom}};
    vraster_quad(ras, &p[0], &p[1], &p[2], &p[3], 0, 0);
    if (vraster_failed(ras)) err_abort();
    run_shape(canvas, selection, action, mode, anti_alias, &job_rect);
    // Records the job rectangle rather than the requested one, because intersect also changes
    // tiles outside the shape.
    if (action) history_action_add_rect(action, canvas, selection, &job_rect);
    selection_update_content(canvas);
}

void pixop_select_lasso(Canvas* canvas, Layer* selection, HistoryAction* action, u32 mode, u32 anti_alias,
                        u32 lasso_list)
{
    const Rect job_rect = shape_job_rect(canvas, selection, mode, &canvas->rect);
    VectorRasteriser* ras = canvas->rasteriser;
    RasterGuard guard = {ras};
    lasso_path_build(canvas, &job_rect, &canvas->rect, lasso_list);
    Rect drawn;
    // The drawn bounds only decide whether a rectangle is recorded; the job itself runs over the
    // canvas and, for intersect, the old selection.
    vraster_get_drawn_bounds(ras, &drawn);
    Rect b;
    if (mode == SELECT_INTERSECT && tilegrid_bounds(selection->levels[0], &b)) {
        // An empty drawn area is replaced rather than united, so its meaningless coordinates
        // cannot stretch the bounds.
        if (drawn.left < drawn.right && drawn.top < drawn.bottom) rect_union(&drawn, &drawn, &b);
        else drawn = b;
    }
    run_shape(canvas, selection, action, mode, anti_alias, &job_rect);
    if (action && drawn.left < drawn.right && drawn.top < drawn.bottom)
        history_action_add_rect(action, canvas, selection, &job_rect);
    selection_update_content(canvas);
}

u32 layer_tile_source(Layer* layer, TileWorkRecord*, i32 c, i32 r, u64* word)
{
    // Takes the tile as stored at level 0, without composing the layer, and passes on its state: 1
    // for a block, with the address in the word.
    return pixtile_read(layer->levels[0], c, r, word);
}

u32 folder_tile_source(Canvas* canvas, Layer* folder, TileWorkRecord* w, i32 c, i32 r, u64* word)
{
    RenderContext* rc = pixtile_compose_begin(canvas, w, c, r, 0, 0);
    CompositeSlot* top = &rc->slots[0];
    // The folder's own hook composes its layers into slot 0. The address returned for a block
    // points to that slot's buffer, so it has to be used before the worker composes its next tile,
    // as from_layer_worker does.
    folder->composite_hook(top, folder, rc);
    if (top->materialised) {
        *word = (u64)(uintptr_t)top->buffer;
        return 1;
    }
    *word = top->value;
    return top->value ? 2 : 0;
}

void pixop_select_from_layer(Canvas* canvas, Layer* layer, const Rect* rect, u32 mode, bool history)
{
    const bool folder = layer->type == LAYER_TYPE_FOLD;
    Rect b;
    if (folder) {
        // A folder without bounds returns early and leaves the selection as it was. The
        // composition is not yet changed at this point, so nothing has to be restored.
        if (!layer_bounds(layer, &b)) return;
        if (compose_init((i32)(job_worker_count() ? job_worker_count() : 1)) != 0) err_abort();
        // The folder composes alone into slot 0 while the job runs.
        canvas_rebuild_composition_under(canvas, layer);
    }
    // Puts the canvas's normal composition back on leaving, after the job and the content update.
    // For a plain layer the composition was never changed and the destructor does nothing.
    struct Restore {
        Canvas* c;
        bool on;
        ~Restore() { if (on) canvas_rebuild_composition(c); }
    } restore = {canvas, folder};
    SelectJob job;
    job_init(&job, canvas, canvas->selection_layer, rect, mode, nullptr);
    // job_init got no action and switched history off, so the caller's choice is set afterwards.
    // No rectangle is added to an action here.
    job.history = history;
    job.source = layer;
    pixop_run(&job.base, from_layer_worker);
    selection_update_content(canvas);
}
