// Level quadtree rebuild.
#include "document/quadtree.h"

#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"

namespace {

// Rebuilds a layer's tile levels from the bottom up. tile_quadtree_rebuild_set starts a job in
// which each worker strides over the top-level tiles and calls reduce through one of two entries,
// which differ in the producer and in whether unmarked level-0 tiles stay empty. reduce descends
// to level 0, stores each finished tile in its grid and shrinks blocks into the parent's scratch
// on the way up. Workers share the grids, but their subtrees do not overlap, and scratch and pools
// come from each worker's own record. The grids written are the new level set once its level 0
// exists, otherwise the current one.
TileGrid** target_set(Layer* layer) { return layer->new_levels[0] ? layer->new_levels : layer->levels; }

bool inside(const TileGrid* g, i32 c, i32 r)
{
    return g && g->flag_plane && c >= g->left && c < g->right && r >= g->top && r < g->bottom;
}

// The children of a tile in the order the quadrants are filled.
constexpr i32 k_quad_x[4] = {0, 1, 0, 1};
// Child 2, for example, is (0, 1), the lower left quadrant.
constexpr i32 k_quad_y[4] = {0, 0, 1, 1};

} // namespace

namespace {

// In a vector layer's level-0 grid this flag bit marks the tiles its shapes
// reach.
constexpr u8 k_shapes_reach = TILE_ENTRY_PENDING;

// Vector layers: level 0 comes from the shapes, only where they reach.
u32 vector_producer(Layer* layer, const Rect* rect, TileWorkRecord* work, u64* out)
{
    const LayerVectorServices* vs = layer_vector_services;
    // With no renderer installed each level-0 tile counts as empty, so a rebuild then clears the
    // layer.
    return vs && vs->tile_render ? vs->tile_render(layer, rect, work, out) : 0;
}

u32 reduce(Layer* layer, u32 level, i32 column, i32 row, u64* out, void* parent_scratch, i32 qx, i32 qy,
           TileProducer producer, TileWorkRecord* work, bool marked_only);

} // namespace

u32 tile_quadtree_reduce(Layer* layer, u32 level, i32 column, i32 row, u64* out, void* parent_scratch, i32 qx,
                         i32 qy, TileProducer producer, TileWorkRecord* work)
{
    return reduce(layer, level, column, row, out, parent_scratch, qx, qy, producer, work, false);
}

u32 tile_quadtree_reduce_vector(Layer* layer, u32 level, i32 column, i32 row, u64* out, void* parent_scratch, i32 qx,
                                i32 qy, TileWorkRecord* work)
{
    return reduce(layer, level, column, row, out, parent_scratch, qx, qy, vector_producer, work, true);
}

namespace {

u32 reduce(Layer* layer, u32 level, i32 column, i32 row, u64* out, void* parent_scratch, i32 qx, i32 qy,
           TileProducer producer, TileWorkRecord* work, bool marked_only)
{
    *out = 0;
    TileGrid* g = target_set(layer)[level];
    // A child outside its grid counts as empty for the parent, and nothing is written for it.
    if (!inside(g, column, row)) return 0;
    const PixelFormat* pf = g->format;
    u32 state = 0;
    u64 value = 0;
    const void* content = nullptr;
    if (level == 0) {
        const Rect rect = {column * 32, row * 32, column * 32 + 32, row * 32 + 32};
        // An unmarked tile keeps state 0 and still runs through the storing code below, which
        // gives back the block it held before.
        if (!marked_only || (g->flag_plane[row][column] & k_shapes_reach))
            state = producer(layer, &rect, work, &value);
        if (state == 1) {
            content = (const void*)(uintptr_t)value;
            // Collapsing happens in two steps: a block of 1024 equal pixels becomes solid, and a
            // solid 0 becomes empty. A fully zero block therefore ends up without storage.
            if (pf->is_uniform(content, 1024)) {
                value = pf->get_pixel(content, 0);
                state = 2;
            }
        }
        if (state == 2 && value == 0) state = 0;
    } else {
        // Each level draws its children into a buffer of its own, index 4 for level 5 and index 0
        // for level 1, so deeper recursion cannot overwrite quadrants already filled.
        void* scratch = work->level_scratch[level - 1];
        u32 st[4];
        u64 v[4];
        u32 blocks = 0, empties = 0;
        for (i32 k = 0; k < 4; k++) {
            // Doubling holds for negative positions too: tile (3, -1) has children in columns 6
            // and 7 and rows -2 and -1.
            st[k] = reduce(layer, level - 1, 2 * column + k_quad_x[k], 2 * row + k_quad_y[k], &v[k], scratch,
                           16 * k_quad_x[k], 16 * k_quad_y[k], producer, work, marked_only);
            blocks += st[k] == 1;
            empties += st[k] == 0;
        }
        // Only four equal solids stay solid. One solid beside three empty children makes a block,
        // and four blocks are not tested for uniform content again.
        const bool same_solid = st[0] == 2 && st[1] == 2 && st[2] == 2 && st[3] == 2 && v[0] == v[1] &&
                                v[0] == v[2] && v[0] == v[3];
        if (empties == 4) {
            state = 0;
        } else if (same_solid) {
            state = 2;
            value = v[0];
        } else {
            // Quadrants of children without a block hold their one value.
            if (blocks < 4)
                for (i32 k = 0; k < 4; k++)
                    if (st[k] != 1) pf->fill_rect(scratch, 16 * k_quad_x[k], 16 * k_quad_y[k], 16, 16, v[k]);
            state = 1;
            content = scratch;
        }
    }

    // These grids are never shared with the history: an old block is simply
    // given back. An empty result in a row without storage leaves the row
    // without (a rebuild walks every tile of the bounds).
    if (!tilegrid_row_present(g, row)) {
        if (state == 0) return 0;
        tilegrid_row_need(g, row);
    }
    u8& flags = g->flag_plane[row][column];
    u64& slot = g->slot_plane[row][column];
    if ((flags & TILE_STATE_MASK) == TILE_BLOCK) pf->tile_free(work->worker, (void*)(uintptr_t)slot);
    slot = 0;
    // The other flag bits survive, among them the mark of the tiles the shapes reach, which a
    // later vector rebuild needs.
    flags &= (u8)~TILE_STATE_MASK;
    if (state == 1) {
        void* block = pf->tile_alloc(work->worker);
        if (!block) err_abort();
        // The content belongs to the producer or lies in a scratch that is soon reused, so the
        // grid needs its own copy.
        pf->copy_tile(block, content);
        slot = (u64)(uintptr_t)block;
        flags |= TILE_BLOCK;
        if (level == 0 && g->refcount_plane) g->refcount_plane[row][column] = 1;
        // Only blocks are shrunk here. A solid value goes back through *out, and the parent fills
        // the quadrant with it.
        if (parent_scratch) pf->downsample_rect(parent_scratch, qx, qy, 16, 16, block, 0, 0);
    } else if (state == 2) {
        slot = value;
        flags |= TILE_SOLID;
        *out = value;
    }
    return state;
}

} // namespace

namespace {

struct RebuildJob {
    Layer* layer;
    TileProducer producer;
};

void rebuild_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (RebuildJob*)data;
    auto* work = (TileWorkRecord*)arg;
    const TileGrid* top = target_set(job->layer)[TILEGRID_LEVELS - 1];
    if (!top || !top->flag_plane) return;
    const i32 w = top->right - top->left, h = top->bottom - top->top;
    u64 value;
    // With 4 workers and a width of 5, worker 1 takes tiles 1, 5 and 9; tile 5 is the first column
    // of the second row. The 64-bit index keeps w * h from overflowing.
    for (i64 k = i; k < (i64)w * h; k += n)
        if (job->producer)
            tile_quadtree_reduce(job->layer, TILEGRID_LEVELS - 1, top->left + (i32)(k % w), top->top + (i32)(k / w),
                                 &value, nullptr, 0, 0, job->producer, work);
        else
            tile_quadtree_reduce_vector(job->layer, TILEGRID_LEVELS - 1, top->left + (i32)(k % w),
                                        top->top + (i32)(k / w), &value, nullptr, 0, 0, work);
}

} // namespace

void tile_quadtree_rebuild_set(Layer* layer, TileProducer producer)
{
    RebuildJob job = {layer, producer};
    job_run(rebuild_worker, &job, tilework_args());
    // The job record lives on this stack frame, so the function must not return before the workers
    // finish.
    job_wait();
}
