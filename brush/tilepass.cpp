// The default tile pass: the mark pass finds the tiles the batch reaches and
// marks the layer's tiles, the composite pass paints the batch into coverage
// tiles, clips them by the selection and paints the layer through them.
#include "brush/tilepass.h"

#include "brush/batch.h"
#include "brush/engine.h"
#include "document/canvaslevels.h"
#include "document/layer.h"
#include "document/levels.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "history/pixop.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"

#include <algorithm>

BrushCanvasHooks brush_canvas_hooks;

void stroke_work_planes_bind(StrokeWorkPlanes* p, Canvas* canvas)
{
    p->tiles_x = canvas->tiles_x;
    p->tiles_y = canvas->tiles_y;
    p->flags = canvas->tile_bytes;
    p->cover = canvas->tile_words[0];
    p->deferred = canvas->tile_words[1];
    p->bins = canvas->tile_words[2];
    p->level0 = canvas->level0_flags;
    p->storage = nullptr;
}

StrokeWorkPlanes* stroke_work_planes_create(i32 tiles_x, i32 tiles_y)
{
    if (tiles_x < 1 || tiles_y < 1) return nullptr;
    const size_t n = (size_t)tiles_x * (size_t)tiles_y, rows = (size_t)tiles_y;
    // Three word planes, two byte planes, then five row tables.
    const size_t bytes = n * 8 * 3 + ((n * 2 + 7) & ~(size_t)7) + rows * 5 * sizeof(void*);
    StrokeWorkPlanes* p = (StrokeWorkPlanes*)mem_alloc_zero(sizeof(StrokeWorkPlanes));
    u8* m = p ? (u8*)mem_alloc_zero(bytes) : nullptr;
    if (!m) {
        mem_free_opt(p);
        return nullptr;
    }
    p->storage = m;
    p->tiles_x = tiles_x;
    p->tiles_y = tiles_y;
    u64* words = (u64*)m;
    u8* flag_bytes = m + n * 8 * 3;
    void** tables = (void**)(flag_bytes + ((n * 2 + 7) & ~(size_t)7));
    p->cover = (u64**)tables;
    p->deferred = (u64**)(tables + rows);
    p->bins = (u64**)(tables + rows * 2);
    p->flags = (u8**)(tables + rows * 3);
    p->level0 = (u8**)(tables + rows * 4);
    for (size_t r = 0; r < rows; r++) {
        p->cover[r] = words + r * tiles_x;
        p->deferred[r] = words + n + r * tiles_x;
        p->bins[r] = words + 2 * n + r * tiles_x;
        p->flags[r] = flag_bytes + r * tiles_x;
        p->level0[r] = flag_bytes + n + r * tiles_x;
    }
    return p;
}

void stroke_work_planes_destroy(StrokeWorkPlanes** var)
{
    StrokeWorkPlanes* p = *var;
    if (!p) return;
    *var = nullptr;
    mem_free_opt(p->storage);
    mem_free(p);
}

void stroke_work_planes_clear(BrushStroke* stroke)
{
    StrokeWorkPlanes* p = stroke->planes;
    if (!p) return;
    const i32 n = stroke->workers ? (i32)stroke->workers : 1;
    for (i32 row = 0; row < p->tiles_y; row++) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = 0; col < p->tiles_x; col++) {
            u8& flags = p->flags[row][col];
            u64& cover = p->cover[row][col];
            u64& deferred = p->deferred[row][col];
            if ((flags & 3) == COVER_OWN && stroke->cover_free) stroke->cover_free(owner, (void*)(uintptr_t)cover);
            if (((flags >> 2) & 3) == COVER_OWN && stroke->cover_free)
                stroke->cover_free(owner, (void*)(uintptr_t)deferred);
            if (p->bins[row][col] && stroke->bin_free) stroke->bin_free(owner, &p->bins[row][col]);
            flags = 0;
            cover = deferred = 0;
        }
    }
}

void work_tiles_free(BrushStroke* stroke, const Rect* rect)
{
    Canvas* canvas = stroke->canvas;
    if (!canvas || !canvas->level0_blocks[0]) return;
    const i32 n = stroke->workers ? (i32)stroke->workers : 1;
    const i32 c0 = rect->left < 32 ? 0 : rect->left >> 5, r0 = rect->top < 32 ? 0 : rect->top >> 5;
    const i32 c1 = std::min((rect->right + 31) >> 5, canvas->tiles_x);
    const i32 r1 = std::min((rect->bottom + 31) >> 5, canvas->tiles_y);
    for (i32 row = r0; row < r1; row++)
        for (i32 col = c0; col < c1; col++) {
            u64& slot = canvas->level0_blocks[0][row][col];
            if (!slot) continue;
            pf_color16x4.tile_free((u32)job_stripe_owner(n, row), (void*)(uintptr_t)slot);
            slot = 0;
        }
}

u32 dab_cover_own_tile(BrushStroke*, StrokeCopy*, u32 worker, u32 flags, u64* slot)
{
    u16* block = (u16*)pf_mono16.tile_alloc(worker);
    if (!block) err_abort();
    cov_tile_fill(block, (u16)*slot);
    *slot = (u64)(uintptr_t)block;
    return (flags & ~3u) | COVER_OWN;
}

void dab_cover_free_tile(u32 worker, void* block) { pf_mono16.tile_free(worker, block); }

u32 layer_tile_make_writable(u64* slot, u64* kept, u32 flags, const PixelFormat* pf, u32 worker)
{
    u32 state = flags & TILE_STATE_MASK;
    // The mark pass leaves 3 on a tile whose slot still holds its solid value
    // (or 0): that is the content to keep and to start the block from.
    if (state == TILE_STATE_MASK) state = *slot ? TILE_SOLID : 0;
    flags = (flags & ~TILE_STATE_MASK) | state;
    if (kept) return tile_write_access(slot, kept, flags, true, 0, pf, worker) & ~TILE_CHANGED;
    // A grid without a kept-copy plane records nothing: a block is written in
    // place, a value becomes a block of that value.
    if (state != TILE_BLOCK) {
        void* block = pf->tile_take(worker);
        const bool zeroed = block != nullptr;
        if (!block) block = pf->tile_alloc(worker);
        if (!block) err_abort();
        const u64 value = state ? *slot : 0;
        if (value || !zeroed) pf->fill_tile(block, value);
        *slot = (u64)(uintptr_t)block;
    }
    return ((flags & ~TILE_STATE_MASK) | TILE_BLOCK | TILE_LEVELS_DIRTY) & ~TILE_CHANGED;
}

namespace {

struct TileWalk {
    i32 c0, c1, r0, r1;
};

inline TileWalk walk_of(const Rect& w)
{
    return {w.left >> 5, (w.right + 31) >> 5, w.top >> 5, (w.bottom + 31) >> 5};
}

inline bool grid_has(const TileGrid* g, i32 col, i32 row)
{
    return g && col >= g->left && col < g->right && row >= g->top && row < g->bottom;
}

// Slot state of the selection's tile; 0 outside its grid.
inline u32 selection_state(const TileGrid* sel, i32 col, i32 row)
{
    return grid_has(sel, col, row) ? sel->flag_plane[row][col] & TILE_STATE_MASK : 0;
}

inline Rect tile_rect(i32 col, i32 row, const Rect& work)
{
    Rect t = {col * 32, row * 32, col * 32 + 32, row * 32 + 32};
    Rect r = t;
    rect_intersect(&r, &t, &work);
    return r;
}

} // namespace

// Clips the tile's coverage by the selection tile.
void brush_selection_clip(BrushStroke* stroke, StrokeCopy* copy, u32 worker, const TileGrid* sel, i32 col, i32 row,
                          const Rect& tile, u8* flags, u64* cover)
{
    const u32 state = sel->flag_plane[row][col] & TILE_STATE_MASK;
    const u64 word = sel->slot_plane[row][col];
    u32 f = *flags;
    if (state == TILE_BLOCK) {
        if ((f & 3) != COVER_OWN) f = (f & ~3u) | (stroke->cover_own(stroke, copy, worker, f & 3, cover) & 3);
        pf_mono16_mul_rect(&tile, (void*)(uintptr_t)*cover, 1, word);
    } else {
        const u32 v = (u16)word;
        if (v >= 0x4000) return;
        if ((f & 3) == COVER_OWN) {
            pf_mono16_mul_rect(&tile, (void*)(uintptr_t)*cover, 0, v);
        } else {
            const u32 c = (u16)*cover;
            *cover = (*cover & ~(u64)0xFFFF) | (u64)((v * c) >> 14);
        }
    }
    *flags = (u8)f;
}

void brush_tile_mark_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    StrokeWorkPlanes* p = stroke->planes;
    const Rect wr = stroke->work_rect;
    const TileWalk t = walk_of(wr);
    TileGrid* g = stroke->layer->levels[0];
    const TileGrid* sel = stroke->selection ? stroke->selection->levels[0] : nullptr;
    const i32 n = (i32)workers;
    bool appeared = false;
    for (i32 row = job_stripe_first(n, (i32)worker, t.r0); row < t.r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = t.c0; col < t.c1; col++) {
            if (!grid_has(g, col, row)) continue;
            if (sel && selection_state(sel, col, row) == 0) continue;
            const Rect tile = tile_rect(col, row, wr);
            u8& flags = p->flags[row][col];
            u64& cover = p->cover[row][col];
            u32 f = flags;
            if (f & STROKE_COVER_MASK) {
                if ((f & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)cover);
                cover = 0;
                f &= ~STROKE_COVER_MASK;
            }
            f |= stroke->tile_touch(owner, &tile, stroke, copy, work, &p->bins[row][col]);
            flags = (u8)f;
            if (!(f & 0xF)) continue;
            u32 lf = g->flag_plane[row][col];
            // A block the last step still shares with the history is settled
            // before the stroke keeps its own copy.
            if ((lf & TILE_ENTRY_PENDING) && g->refcount_plane && g->kept_plane)
                lf = tile_release_shared(&g->slot_plane[row][col], &g->kept_plane[row][col],
                                         &g->refcount_plane[row][col], lf, g->format, owner);
            if ((lf & TILE_STATE_MASK) != TILE_BLOCK) {
                lf |= TILE_STATE_MASK | TILE_CHANGED;
                appeared = true;
            }
            g->flag_plane[row][col] = (u8)(lf | TILE_LEVELS_DIRTY);
        }
    }
    if (appeared) __atomic_add_fetch(&copy->new_tiles, 1, __ATOMIC_ACQ_REL);
}

void brush_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    StrokeWorkPlanes* p = stroke->planes;
    const Rect wr = stroke->work_rect;
    const TileWalk t = walk_of(wr);
    TileGrid* g = stroke->layer->levels[0];
    const TileGrid* sel = stroke->selection ? stroke->selection->levels[0] : nullptr;
    const PixelFormat* pf = stroke->pixel_format ? stroke->pixel_format : g->format;
    const BrushCanvasHooks& h = brush_canvas_hooks;
    const i32 n = (i32)workers;
    for (i32 row = job_stripe_first(n, (i32)worker, t.r0); row < t.r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = t.c0; col < t.c1; col++) {
            if (!grid_has(g, col, row)) continue;
            const Rect tile = tile_rect(col, row, wr);
            u8& flags = p->flags[row][col];
            u64& cover = p->cover[row][col];
            u64& deferred = p->deferred[row][col];
            u64* bin = &p->bins[row][col];
            u32 f = flags;
            if (f & 0xF) {
                // The coverage deferred by the previous batch is where this
                // batch starts.
                f &= ~STROKE_COVER_MASK;
                if (f & STROKE_DEFER_MASK) {
                    f = (f & ~0xFu) | ((f >> 2) & 3);
                    cover = deferred;
                    deferred = 0;
                }
                flags = (u8)f;
                f = stroke->tile_paint(owner, &tile, stroke, copy, work, f, &flags, &cover, &deferred, bin);
                flags = (u8)f;
                if (f & STROKE_COVER_MASK) {
                    if (sel) brush_selection_clip(stroke, copy, owner, sel, col, row, tile, &flags, &cover);
                    f = flags;
                    u64* slot = &g->slot_plane[row][col];
                    u64* kept = g->kept_plane ? &g->kept_plane[row][col] : nullptr;
                    u32 lf = layer_tile_make_writable(slot, kept, g->flag_plane[row][col], pf, owner);
                    // Without the level propagation the tile stays marked for
                    // whoever rebuilds the levels.
                    if (h.levels_update_rect) lf &= ~TILE_LEVELS_DIRTY;
                    g->flag_plane[row][col] = (u8)lf;
                    const u32 cov_flags = (f & 3) == COVER_OWN ? MASKPAINT_COVERAGE_BLOCK : 0;
                    stroke->masked_paint(&tile, cov_flags, &cover, (void*)(uintptr_t)*slot, copy, 0);
                    if (h.levels_update_rect) h.levels_update_rect(stroke->layer, &tile, lf, (void*)(uintptr_t)*slot, owner);
                    if ((f & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)cover);
                    cover = 0;
                    flags = (u8)(f & ~STROKE_COVER_MASK);
                    if (p->level0) p->level0[row][col] |= LEVEL_TILE_CHANGED;
                }
            }
            if (stroke->bin_free) stroke->bin_free(owner, bin);
        }
    }
}

bool brush_pass_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    if (!copy->bounds_done) {
        stroke->batch_bounds(workers, worker, stroke, copy, work);
        job_barrier((i32)workers, &copy->barrier[0]);
    }
    return !copy->empty_batch;
}

void brush_tile_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    const i32 n = (i32)workers;
    const BrushCanvasHooks& h = brush_canvas_hooks;
    if (!brush_pass_bounds(workers, worker, stroke, copy, work)) return;
    brush_tile_mark_pass(workers, worker, stroke, copy, work);
    // Each worker composites the rows it marked: only the level rebuild and
    // the effect margin need every worker's marks first.
    if (!h.levels_rebuild && !stroke->effect_bits) {
        stroke->tile_composite(workers, worker, stroke, copy, work);
        return;
    }
    job_barrier(n, &copy->barrier[1]);
    if (copy->new_tiles) {
        if (worker == 0)
            copy->levels_rebuilt = h.levels_rebuild ? (u8)h.levels_rebuild(stroke->layer, &stroke->work_rect) : 0;
        job_barrier(n, &copy->barrier[2]);
        if (copy->levels_rebuilt) {
            if (h.levels_rebuild_worker) h.levels_rebuild_worker(n, (i32)worker, stroke->layer, &stroke->work_rect);
            job_barrier(n, &copy->barrier[3]);
        }
    }
    if (stroke->effect_bits) {
        if (worker == 0 && h.mark_effect_margin) h.mark_effect_margin(stroke->layer, &stroke->work_rect);
        job_barrier(n, &copy->barrier[4]);
    }
    stroke->tile_composite(workers, worker, stroke, copy, work);
}

namespace {

struct PassJob {
    BrushStroke* stroke;
    StrokeCopy* copy;
};

void pass_job(i32 n, i32 i, void* data, void* arg)
{
    PassJob* j = (PassJob*)data;
    j->stroke->tile_pass((u32)n, (u32)i, j->stroke, j->copy, (BrushWorkRecord*)arg);
}

void finish_job(i32 n, i32 i, void* data, void*) { brush_batch_finish((u32)n, (u32)i, (BrushStroke*)data); }

// The worker count the pass runs with; the records follow the pool.
u32 pass_workers(BrushStroke* stroke)
{
    const u32 n = stroke->multi_thread && job_pool() ? job_worker_count() : 1;
    if (brush_work_record_count() < n && brush_work_records_alloc() != 0) err_abort();
    return n;
}

// batch_bounds hooks that work on worker 0 alone.
const BatchBoundsHook g_serial_bounds[] = {dab_batch_bounds};

bool bounds_serial(BatchBoundsHook hook)
{
    for (BatchBoundsHook h : g_serial_bounds)
        if (h == hook) return true;
    return false;
}

void run(BrushStroke*, u32 n, JobFunction fn, void* data)
{
    void** args = brush_work_record_args();
    if (n == 1) {
        fn(1, 0, data, args[0]);
        return;
    }
    job_run(fn, data, args);
    job_wait();
}

} // namespace

void brush_tile_pass_run(BrushStroke* stroke, StrokeCopy* copy)
{
    const u32 n = pass_workers(stroke);
    stroke->workers = n;
    copy->empty_batch = 0;
    copy->new_tiles = 0;
    copy->bounds_done = 0;
    // Copies share the work planes: each takes back only its own deferred coverage.
    const bool several = stroke->copy_count > 1;
    if (several) copy_deferred_restore(stroke, copy);
    // Workers that would only wait for worker 0's bounds are not kept waiting.
    if (n > 1 && bounds_serial(stroke->batch_bounds)) {
        stroke->batch_bounds(n, 0, stroke, copy, brush_work_record(0));
        copy->bounds_done = 1;
    }
    if (!copy->empty_batch) {
        // A batch within one tile row gives the other workers nothing to do:
        // it runs inline rather than waking them.
        const Rect& w = stroke->work_rect;
        const u32 m = copy->bounds_done && ((w.bottom + 31) >> 5) - (w.top >> 5) < 2 ? 1 : n;
        stroke->workers = m;
        PassJob job = {stroke, copy};
        run(stroke, m, pass_job, &job);
    }
    copy->bounds_done = 0;
    if (several) copy_deferred_save(stroke, copy);
    // No per-tile propagation: the reduced levels over the work rectangle are
    // recomputed once every tile is painted. The refresh runs a pool job of
    // its own, so it runs here, after the pass's job, never inside it.
    if (!brush_canvas_hooks.levels_update_rect && stroke->canvas && !copy->empty_batch) {
        // The refresh carries down only marked tiles: mark the level-0 tiles
        // the pass may have painted.
        TileGrid* g = stroke->layer->levels[0];
        const Rect& r = stroke->work_rect;
        const i32 top = std::max(g->top, r.top >> 5), bottom = std::min(g->bottom, (r.bottom + 31) >> 5);
        const i32 left = std::max(g->left, r.left >> 5), right = std::min(g->right, (r.right + 31) >> 5);
        for (i32 y = top; y < bottom; y++)
            for (i32 x = left; x < right; x++) g->flag_plane[y][x] |= TILE_CHANGED | TILE_LEVELS_DIRTY;
        layer_refresh_rect(stroke->canvas, stroke->layer, &stroke->work_rect);
    }
}

void brush_batch_finish_run(BrushStroke* stroke)
{
    // Without layer effects only worker 0 has work: no job for that.
    const u32 n = stroke->effect_bits ? pass_workers(stroke) : 1;
    run(stroke, n, finish_job, stroke);
}
