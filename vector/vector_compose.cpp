// Tile composition of vector layers.
#include "vector/vector_compose.h"

#include <algorithm>
#include <climits>

#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/levels.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "document/vecmodel.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "pixel/pixel_format.h"
#include "vector/vector_layer.h"

namespace {

TileGrid* working_grid(Layer* layer) { return layer->new_levels[0] ? layer->new_levels[0] : layer->levels[0]; }

// Fragments of a tree in ascending key order (left subtree, node, right).
template <class F> void each_in_order(TileFragment* f, F&& fn)
{
    if (!f) return;
    each_in_order(f->left, fn);
    fn(f);
    each_in_order(f->right, fn);
}

struct ComposeJob {
    Layer* layer;
    TileGrid* grid;
    TileFragment** trees;
    i32 c0, c1, r0, r1;
    volatile i32 next_row; // rows claimed by the runners
    volatile i32 runners;  // runners that composed a row
};

void compose_tile(const ComposeJob& j, u32 worker, i32 row, i32 col)
{
    TileGrid* g = j.grid;
    const PixelFormat* pf = g->format;
    u8& flags = g->flag_plane[row][col];
    TileFragment* root = j.trees[(size_t)(row - g->top) * (size_t)g->width + (size_t)(col - g->left)];
    // One fragment without a block of its own is a single value: drawn over
    // a zero pixel, it is the tile's solid value and no block is needed.
    bool need_block = root && (root->left || root->right || (root->flags & FRAGMENT_OWN_BLOCK));
    u64 value = 0;
    if (root && !need_block && root->flags) {
        // The renders write whole vectors: one pixel's target is one, and
        // the slot takes its first pixel in the format's own width.
        alignas(16) u64 pixel[2] = {0, 0};
        const Rect one = {0, 0, 1, 1};
        root->render(&one, root->flags, &root->data, pixel, &root->value, 0);
        value = pf->get_pixel(pixel, 0);
    }
    u32 f = tile_write_access_discard(&g->slot_plane[row][col], flags, need_block, value, pf, worker);
    if (need_block && (f & TILE_STATE_MASK) == TILE_BLOCK) {
        void* block = reinterpret_cast<void*>((uintptr_t)g->slot_plane[row][col]);
        pf->fill_tile(block, 0);
        const Rect whole = {0, 0, 32, 32};
        each_in_order(root, [&](TileFragment* t) {
            if (t->flags) t->render(&whole, t->flags, &t->data, block, &t->value, 0);
        });
    }
    flags = (u8)((f & ~TILE_ENTRY_PENDING) | TILE_CHANGED | TILE_LEVELS_DIRTY);
}

// Runners claim rows until none is left (a worker that joins late leaves
// them to the others); the blocks a row takes and gives back are the pool's
// of the runner that composes it.
void compose_rows(i32, i32 runner, void* data, void*)
{
    ComposeJob& j = *static_cast<ComposeJob*>(data);
    bool joined = false;
    for (i32 r; (r = j.r0 + __atomic_fetch_add(&j.next_row, 1, __ATOMIC_ACQ_REL)) < j.r1;) {
        if (!joined) __atomic_add_fetch(&j.runners, 1, __ATOMIC_ACQ_REL), joined = true;
        for (i32 c = j.c0; c < j.c1; c++)
            if (j.grid->flag_plane[r][c] & TILE_ENTRY_PENDING) compose_tile(j, (u32)runner, r, c);
    }
}

// What composing a pending tile cost on this thread, and a hand-off: the
// workers are woken only where the tiles, spread over them, save more than
// waking them costs (a shape edited in a few tiles composes inline).
thread_local JobCosts t_compose_costs;
const double kTileNs = 4000.0, kHandoffNs = 30000.0;

} // namespace

void vector_tiles_compose(Canvas* canvas, Layer* layer, const Rect* rect)
{
    TileGrid* g = working_grid(layer);
    auto** trees = static_cast<TileFragment**>(layer->vector_tile_index);
    if (!g || !g->flag_plane || !trees || rect->left >= rect->right || rect->top >= rect->bottom) return;
    ComposeJob j = {layer, g, trees, 0, 0, 0, 0, 0, 0};
    // The tiles of the rectangle, clamped to the canvas and the grid.
    j.c0 = rect->left >> 5;
    j.r0 = rect->top >> 5;
    j.c1 = (i32)(((i64)rect->right + 31) >> 5);
    j.r1 = (i32)(((i64)rect->bottom + 31) >> 5);
    const i32 cw = (canvas->width + 31) >> 5, ch = (canvas->height + 31) >> 5;
    j.c0 = j.c0 < 0 ? 0 : j.c0 < g->left ? g->left : j.c0;
    j.r0 = j.r0 < 0 ? 0 : j.r0 < g->top ? g->top : j.r0;
    j.c1 = j.c1 > cw ? cw : j.c1 > g->right ? g->right : j.c1;
    j.r1 = j.r1 > ch ? ch : j.r1 > g->bottom ? g->bottom : j.r1;
    if (j.c0 >= j.c1 || j.r0 >= j.r1) return;
    i32 pending = 0;
    for (i32 r = j.r0; r < j.r1; r++)
        for (i32 c = j.c0; c < j.c1; c++) pending += (g->flag_plane[r][c] & TILE_ENTRY_PENDING) != 0;
    const u32 n = job_pool() ? job_worker_count() : 1;
    const bool workers =
        pending > 0 && j.r1 - j.r0 > 1 && job_costs_hand_off(&t_compose_costs, pending, n, kTileNs, kHandoffNs);
    const i64 start = job_clock_now();
    // A claimed job returns only once every runner has left: the job's
    // record may live on this frame.
    if (workers)
        job_run_claimed(compose_rows, &j, nullptr);
    else
        compose_rows(1, 0, &j, nullptr);
    if (pending > 0) {
        const double ns = job_clock_ns_since(start);
        if (workers)
            job_costs_handed_off(&t_compose_costs, ns, pending, std::max((i32)j.runners, 1), kTileNs);
        else
            job_costs_inline(&t_compose_costs, ns, pending);
    }
    const Rect px = {j.c0 * 32, j.r0 * 32, j.c1 * 32, j.r1 * 32};
    canvas_add_dirty_rect(canvas, &px);
    if (g == layer->levels[0]) layer_refresh_rect(canvas, layer, &px);
}

void vector_layer_fragments_clear(Layer* layer, Rect* rect)
{
    TileGrid* g = working_grid(layer);
    auto** trees = static_cast<TileFragment**>(layer->vector_tile_index);
    if (!g || !trees) return;
    const i32 n = job_pool() ? (i32)job_worker_count() : 1;
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            TileFragment** root = &trees[(size_t)(r - g->top) * (size_t)g->width + (size_t)(c - g->left)];
            if (!*root) continue;
            fragment_tree_free((u32)job_stripe_owner(n, r), root);
            g->flag_plane[r][c] |= TILE_ENTRY_PENDING;
            const Rect t = {c << 5, r << 5, (c + 1) << 5, (r + 1) << 5};
            if (rect->left > rect->right) *rect = t;
            else rect_union(rect, rect, &t);
        }
}

void vector_layer_redraw(Canvas* canvas, Layer* layer)
{
    auto* st = static_cast<VectorLayerState*>(layer->vector_state);
    Rect rect = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    vector_layer_fragments_clear(layer, &rect);
    if (st && layer->vector_draw) {
        for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) layer->vector_draw(canvas, layer, s, &rect);
        layer->vector_draw(canvas, layer, nullptr, &rect);
    }
    vector_tiles_compose(canvas, layer, &rect);
}
