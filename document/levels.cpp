// Reduced levels: structure pass, prepare pass, propagation and refresh.
#include "document/levels.h"

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/effects.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"

namespace {

// Most tile_alloc failures one structure pass tries before it gives every
// further tile the constant pixel at once.
constexpr i32 k_alloc_failures = 5;
// Fewer new blocks than this at one level are taken on the session thread;
// more are taken by the workers, each from its own pools.
constexpr u32 k_parallel_blocks = 32;

inline void* block_of(u64 slot) { return (void*)(uintptr_t)slot; }
inline i32 worker_count() { return job_worker_count() ? (i32)job_worker_count() : 1; }

inline bool inside(const TileGrid* g, i32 c, i32 r)
{
    return c >= g->left && c < g->right && r >= g->top && r < g->bottom;
}

bool has_planes(const TileGrid* g) { return g && g->flag_plane; }

struct TileRange {
    i32 c0, r0, c1, r1;
    bool empty() const { return c0 >= c1 || r0 >= r1; }
};

TileRange clip(TileRange t, const TileGrid* g)
{
    if (t.c0 < g->left) t.c0 = g->left;
    if (t.r0 < g->top) t.r0 = g->top;
    if (t.c1 > g->right) t.c1 = g->right;
    if (t.r1 > g->bottom) t.r1 = g->bottom;
    return t;
}

// Level-0 tiles of a pixel rectangle, clipped to the grid.
TileRange level0_range(const Rect& r, const TileGrid* g)
{
    return clip({r.left >> 5, r.top >> 5, (i32)(((i64)r.right + 31) >> 5), (i32)(((i64)r.bottom + 31) >> 5)}, g);
}

// The range one level up: start rounded down, end rounded up.
inline TileRange halve(const TileRange& t) { return {t.c0 >> 1, t.r0 >> 1, (t.c1 + 1) >> 1, (t.r1 + 1) >> 1}; }

// A reduced tile that needs a block, and the worker whose pools give it.
struct BlockWant {
    i32 column, row;
    u32 worker;
};

// The tiles of one level that need a block, in row order. The blocks are
// taken once the level's structure is known: a fresh pool refills from the
// memory manager, which maps and faults in whole pages, so with many tiles
// the workers take them side by side. Each pool still hands out its blocks
// in the same order as a pass on one thread would.
struct BlockWants {
    BlockWant* items;
    size_t capacity; // bytes
    u32 count;
};

struct Structure {
    volatile i32 failures; // tile_alloc failures, shared by the workers
    bool changed;
    BlockWants wants;
};

bool want_block(BlockWants& w, i32 c, i32 r, u32 worker)
{
    if ((w.count + 1) * sizeof(BlockWant) > w.capacity) {
        const size_t grow = w.capacity ? 2 * w.capacity : 256 * sizeof(BlockWant);
        if (mem_grow((void**)&w.items, &w.capacity, grow)) return false;
    }
    w.items[w.count++] = {c, r, worker};
    return true;
}

// A reduced tile that must show something but has no block: take one (the
// pre-zeroed pool first), keeping a former solid value in its first 8
// bytes; with none to be had, the constant pixel and a retry mark.
void give_block(TileGrid* g, u8& flags, u64& slot, u32 worker, Structure& st)
{
    const PixelFormat* pf = g->format;
    const u32 state = flags & TILE_STATE_MASK;
    const u64 former = state == TILE_SOLID ? slot : 0;
    void* b = pf->tile_take(worker);
    u32 next = former ? TILE_STATE_MASK : TILE_BLOCK; // a zeroed block is already the empty tile
    if (!b && __atomic_load_n(&st.failures, __ATOMIC_RELAXED) < k_alloc_failures) {
        b = pf->tile_alloc(worker);
        if (!b) __atomic_add_fetch(&st.failures, 1, __ATOMIC_RELAXED);
        next = TILE_STATE_MASK;
    }
    if (b) {
        *(u64*)b = former;
        slot = (u64)(uintptr_t)b;
        flags = (u8)((flags & ~TILE_STATE_MASK) | next | TILE_CHANGED);
    } else {
        slot = pf->constant_pixel;
        flags = (u8)((flags & ~TILE_STATE_MASK) | TILE_SOLID | TILE_ENTRY_PENDING | TILE_CHANGED);
    }
}

void structure_tile(TileGrid* g, const TileGrid* below, i32 c, i32 r, bool level1, u32 worker, Structure& st)
{
    u32 cf[4];
    u64 cs[4];
    u32 any = 0;
    for (i32 k = 0; k < 4; k++) {
        const i32 cc = 2 * c + (k & 1), cr = 2 * r + (k >> 1);
        if (inside(below, cc, cr)) {
            cf[k] = below->flag_plane[cr][cc];
            // At level 0 the bit belongs to the history, not to this pass.
            if (level1) cf[k] &= ~TILE_ENTRY_PENDING;
            cs[k] = below->slot_plane[cr][cc];
        } else {
            cf[k] = 0;
            cs[k] = 0;
        }
        any |= cf[k];
    }
    if (!(any & TILE_CHANGED)) return;
    if (!tilegrid_row_present(g, r)) {
        if (!(any & TILE_STATE_MASK)) return; // empty below and here: nothing to write
        tilegrid_row_need(g, r);
    }
    const bool child_pending = any & TILE_ENTRY_PENDING;
    const PixelFormat* pf = g->format;
    u8& flags = g->flag_plane[r][c];
    u64& slot = g->slot_plane[r][c];
    flags &= (u8)~TILE_ENTRY_PENDING;
    const u32 state = flags & TILE_STATE_MASK;
    bool all_empty = true, same_solid = true, block_wanted = false;
    for (i32 k = 0; k < 4; k++) {
        const u32 s = cf[k] & TILE_STATE_MASK;
        if (s) all_empty = false;
        if (s != TILE_SOLID || cs[k] != cs[0]) same_solid = false;
    }
    if (!all_empty) {
        if (same_solid) {
            if (state == TILE_SOLID && slot == cs[0]) {
                if (child_pending) flags |= TILE_ENTRY_PENDING | TILE_CHANGED;
            } else {
                if (state & TILE_BLOCK) pf->tile_free(worker, block_of(slot));
                slot = cs[0];
                flags = (u8)((flags & ~TILE_STATE_MASK) | TILE_SOLID | TILE_CHANGED);
                if (child_pending) flags |= TILE_ENTRY_PENDING;
                st.changed = true;
            }
        } else if (!(state & TILE_BLOCK)) {
            // The block comes later (acquire_blocks); taking it touches only
            // the state bits and TILE_CHANGED, so the bits set here stay.
            block_wanted = want_block(st.wants, c, r, worker);
            if (!block_wanted) give_block(g, flags, slot, worker, st);
            if (child_pending) flags |= TILE_ENTRY_PENDING | TILE_CHANGED;
            st.changed = true;
        } else if (child_pending) {
            flags |= TILE_ENTRY_PENDING | TILE_CHANGED;
        }
    } else if (state) {
        if (state & TILE_BLOCK) pf->tile_free(worker, block_of(slot));
        slot = 0;
        flags = (u8)((flags & ~TILE_STATE_MASK) | TILE_CHANGED);
        st.changed = true;
    }
    // Effect caches follow the content.
    if ((g->render_flags & 0x02) && g->effect_plane && g->effect_format) {
        u64& e = g->effect_plane[r][c];
        const bool content = block_wanted || (flags & TILE_STATE_MASK) != 0;
        if (content && !e) {
            void* b = g->effect_format->tile_take(worker);
            if (!b) b = g->effect_format->tile_alloc(worker);
            if (b) {
                e = (u64)(uintptr_t)b;
                flags |= TILE_CHANGED | TILE_EFFECT_DIRTY;
            }
        } else if (!content && e) {
            g->effect_format->tile_free(worker, block_of(e));
            e = 0;
        }
    }
}

struct AcquireJob {
    TileGrid* grid;
    Structure* st;
};

// Worker i gives the blocks of the pools it owns (pool k belongs to the
// worker k mod n of this job), in row order.
void acquire_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (AcquireJob*)data;
    TileGrid* g = job->grid;
    const BlockWants& w = job->st->wants;
    for (u32 k = 0; k < w.count; k++) {
        const BlockWant& t = w.items[k];
        if ((i32)(t.worker % (u32)n) != i) continue;
        give_block(g, g->flag_plane[t.row][t.column], g->slot_plane[t.row][t.column], t.worker, *job->st);
    }
}

// The blocks wanted at one level, before the next level looks at them.
void acquire_blocks(TileGrid* g, Structure& st)
{
    AcquireJob job = {g, &st};
    if (st.wants.count >= k_parallel_blocks && worker_count() > 1) {
        job_run(acquire_worker, &job, nullptr);
        job_wait();
    } else {
        acquire_worker(1, 0, &job, nullptr); // one runner gives every block
    }
    st.wants.count = 0;
}

// The region one level up of a rectangle inside one tile: halved (start
// down, end up); below level 5 widened to an even start and width so the
// colour kernels work on whole vectors.
Rect halve_region(const Rect& r, u32 level)
{
    Rect h = {r.left >> 1, r.top >> 1, (r.right + 1) >> 1, (r.bottom + 1) >> 1};
    if (level < 5) {
        h.left &= ~1;
        h.right = h.left + ((h.right - h.left + 1) & ~1);
    }
    return h;
}

struct RefreshData {
    LevelRefreshJob* job;
};

void mark_canvas_tile(Canvas* canvas, i32 c, i32 r)
{
    if (!canvas || !canvas->levels[0]) return;
    if (c < 0 || r < 0 || c >= canvas->tiles_x || r >= canvas->tiles_y) return;
    canvas->levels[0]->tile_flags[r][c] |= LEVEL_TILE_CHANGED;
}

// Propagation of the worker's own level-0 rows.
void propagate_rows(i32 n, i32 i, LevelRefreshJob* job)
{
    Layer* layer = job->layer;
    TileGrid* g = layer->levels[0];
    const TileRange t = level0_range(job->rect, g);
    if (t.empty()) return;
    const bool effect = layer->effect_kind != 0 && layer->effect_builder;
    for (i32 r = job_stripe_first(n, i, t.r0); r < t.r1; r += n) {
        u8* flags = g->flag_plane[r];
        for (i32 c = t.c0; c < t.c1; c++) {
            const u8 f = flags[c];
            if (!(f & (TILE_CHANGED | TILE_LEVELS_DIRTY | (effect ? TILE_EFFECT_DIRTY : 0)))) continue;
            bool mark = false;
            if (effect && (f & TILE_EFFECT_DIRTY)) {
                layer->effect_builder(layer, c, r, (u32)i);
                flags[c] &= (u8)~TILE_EFFECT_DIRTY;
                mark = true;
            }
            if (f & TILE_LEVELS_DIRTY) {
                const Rect tile = {c * 32, r * 32, c * 32 + 32, r * 32 + 32};
                layer_levels_update_rect(layer, &tile, f, &g->slot_plane[r][c]);
                mark = true;
            }
            if (mark) mark_canvas_tile(job->canvas, c, r);
            flags[c] &= (u8)~(TILE_LEVELS_DIRTY | TILE_CHANGED);
        }
    }
}

void refresh_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (LevelRefreshJob*)data;
    if (job->changed) {
        layer_levels_rebuild_worker(n, i, job);
        job_barrier(n, &job->barrier);
    }
    propagate_rows(n, i, job);
}

void prepare_worker(i32 n, i32 i, void* data, void*) { layer_levels_rebuild_worker(n, i, (LevelRefreshJob*)data); }

} // namespace

bool layer_levels_rebuild(LevelRefreshJob* job)
{
    Layer* layer = job->layer;
    TileGrid* g0 = layer->levels[0];
    job->changed = 0;
    if (!has_planes(g0)) return false;
    TileRange t = level0_range(job->rect, g0);
    if (t.empty()) return false;
    const i32 n = worker_count();
    Structure st = {0, false, {}};
    // The list is freed however the pass ends (a worker may abort).
    struct Free {
        BlockWants& w;
        ~Free() { mem_free(w.items); }
    } free_wants{st.wants};
    for (u32 lv = 1; lv < LAYER_LEVELS; lv++) {
        TileGrid* g = layer->levels[lv];
        const TileGrid* below = layer->levels[lv - 1];
        if (!has_planes(g)) break;
        t = halve(t);
        const TileRange u = clip(t, g);
        for (i32 r = u.r0; r < u.r1; r++) {
            const u32 worker = (u32)job_stripe_owner(n, r);
            for (i32 c = u.c0; c < u.c1; c++) structure_tile(g, below, c, r, lv == 1, worker, st);
        }
        acquire_blocks(g, st);
    }
    job->changed = st.changed;
    return st.changed;
}

namespace {

// Whether the propagation that follows rewrites every pixel of tile (c, r)
// of level lv: each level-0 tile under it lies in the grid and in the job's
// range and is to be carried down.
bool covered_by_propagation(const TileGrid* g0, const TileRange& range, u32 lv, i32 c, i32 r)
{
    const i32 c0 = c << lv, r0 = r << lv, c1 = (c + 1) << lv, r1 = (r + 1) << lv;
    if (c0 < range.c0 || r0 < range.r0 || c1 > range.c1 || r1 > range.r1) return false;
    for (i32 y = r0; y < r1; y++) {
        const u8* flags = g0->flag_plane[y];
        for (i32 x = c0; x < c1; x++)
            if (!(flags[x] & TILE_LEVELS_DIRTY)) return false;
    }
    return true;
}

} // namespace

void layer_levels_rebuild_worker(i32 count, i32 index, LevelRefreshJob* job)
{
    Layer* layer = job->layer;
    const TileGrid* g0 = layer->levels[0];
    if (!has_planes(g0)) return;
    TileRange t = level0_range(job->rect, g0);
    if (t.empty()) return;
    const TileRange range0 = t;
    const bool effect = layer->effect_kind != 0;
    for (u32 lv = 1; lv < LAYER_LEVELS; lv++) {
        TileGrid* g = layer->levels[lv];
        if (!has_planes(g)) break;
        t = halve(t);
        const TileRange u = clip(t, g);
        const PixelFormat* pf = g->format;
        for (i32 r = job_stripe_first(count, index, u.r0); r < u.r1; r += count) {
            u8* flags = g->flag_plane[r];
            for (i32 c = u.c0; c < u.c1; c++) {
                const u8 f = flags[c];
                if (!(f & TILE_CHANGED)) continue;
                if ((f & TILE_STATE_MASK) == TILE_STATE_MASK) {
                    void* b = block_of(g->slot_plane[r][c]);
                    if (!job->propagates || !covered_by_propagation(g0, range0, lv, c, r))
                        pf->fill_tile(b, *(const u64*)b);
                    flags[c] = (u8)((f & ~TILE_STATE_MASK) | TILE_BLOCK);
                }
                if ((f & TILE_EFFECT_DIRTY) && effect && g->effect_plane && g->effect_plane[r][c])
                    g->effect_format->fill_tile(block_of(g->effect_plane[r][c]), 0);
                flags[c] &= (u8)~(TILE_CHANGED | TILE_EFFECT_DIRTY);
            }
        }
    }
}

u32 layer_levels_update_rect(Layer* layer, const Rect* rect, u32 flags, const u64* slot)
{
    u32 src_flags = flags;
    const u64* src_slot = slot;
    Rect cur = *rect;
    for (u32 lv = 1; lv < LAYER_LEVELS; lv++) {
        TileGrid* g = layer->levels[lv];
        if (!has_planes(g)) return 0;
        Rect h = halve_region(cur, lv);
        if (lv == LAYER_LEVELS - 1) h = {h.left, h.top, h.left + 1, h.top + 1};
        const i32 c = h.left >> 5, r = h.top >> 5;
        if (!inside(g, c, r)) return 0;
        u64* dst_slot = &g->slot_plane[r][c];
        const u32 dst_flags = g->flag_plane[r][c];
        if ((dst_flags & TILE_STATE_MASK) == TILE_BLOCK) {
            const PixelFormat* pf = g->format;
            void* dst = block_of(*dst_slot);
            const i32 dx = h.left & 31, dy = h.top & 31, w = h.right - h.left, hh = h.bottom - h.top;
            const u32 ss = src_flags & TILE_STATE_MASK;
            if (ss == TILE_BLOCK) {
                pf->downsample_rect(dst, dx, dy, w, hh, block_of(*src_slot), (2 * h.left) & 31, (2 * h.top) & 31);
            } else {
                // Empty, solid, or a block still holding its value to fill.
                const u64 v = ss == 0 ? 0 : ss == TILE_SOLID ? *src_slot : *(const u64*)block_of(*src_slot);
                pf->fill_rect(dst, dx, dy, w, hh, v);
            }
        }
        src_flags = dst_flags;
        src_slot = dst_slot;
        cur = h;
    }
    return src_flags;
}

namespace {

// What the level refresh measured on this thread (each thread has a pool of
// its own); before that, what a quiet machine shows per level-0 tile and
// per hand-off.
thread_local JobCosts g_refresh_costs;
const double k_refresh_tile_ns = 2000.0, k_refresh_handoff_ns = 100000.0;

} // namespace

void layer_refresh_rect(Canvas* canvas, Layer* layer, const Rect* rect)
{
    TileGrid* g0 = layer->levels[0];
    if (!has_planes(g0)) return;
    LevelRefreshJob job = {};
    job.rect = rect ? *rect : Rect{g0->left * 32, g0->top * 32, g0->right * 32, g0->bottom * 32};
    // Whatever changed the pixels (a stroke, an undo or redo, a filter), the
    // effect is rebuilt where they changed: a fringe also in the tiles it
    // reaches beyond them.
    if (layer->effect_kind != 0 && layer->effect_builder) {
        EffectJob effect = {canvas, layer, job.rect, 0};
        layer_mark_effect_margin(&effect);
    }
    if (layer->effect_kind != 0 && layer->effect_width) {
        const i32 w = layer->effect_width;
        job.rect = {job.rect.left - w, job.rect.top - w, job.rect.right + w, job.rect.bottom + w};
    }
    job.canvas = canvas;
    job.layer = layer;
    job.propagates = 1;
    layer_levels_rebuild(&job);
    // A brush refreshes the levels after every batch, most often over a few
    // tiles: waking every worker for those cost more than the refresh. The
    // pool takes it only where the measured costs say the hand-off pays.
    const TileRange t = level0_range(job.rect, g0);
    const double tiles = t.empty() ? 0.0 : (double)(t.c1 - t.c0) * (double)(t.r1 - t.r0);
    const u32 n = (u32)worker_count();
    const bool pool = job_costs_hand_off(&g_refresh_costs, tiles, n, k_refresh_tile_ns, k_refresh_handoff_ns);
    const i64 start = job_clock_now();
    if (pool) {
        job_run(refresh_worker, &job, nullptr);
        job_wait();
    } else {
        refresh_worker(1, 0, &job, nullptr);
    }
    const double ns = job_clock_ns_since(start);
    if (pool)
        job_costs_handed_off(&g_refresh_costs, ns, tiles, n, k_refresh_tile_ns);
    else
        job_costs_inline(&g_refresh_costs, ns, tiles);
}

void layer_levels_sync(Layer* layer, const Rect* rect)
{
    LevelRefreshJob job = {};
    job.rect = *rect;
    job.layer = layer;
    if (!layer_levels_rebuild(&job)) return;
    job_run(prepare_worker, &job, nullptr);
    job_wait();
}
