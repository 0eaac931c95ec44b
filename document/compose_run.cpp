// Running the composition: the per-worker render contexts, one tile, and a
// tile rectangle composed on the worker pool.
#include "document/compose.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/levels.h"
#include "document/render.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/memaligned.h"
#include "pixel/pixel_format.h"

namespace {

// Bounds both the context table and the worker count that compose_init accepts.
constexpr i32 k_max_contexts = 64;
RenderContext* g_contexts[k_max_contexts];

// Tile buffers of a context, one allocation: the slots, scratch, source and
// float tiles, then the one-channel texture and mask tiles.
constexpr size_t k_tile_buffers = COMPOSE_SLOTS + 3;
// One texture tile plus one mask tile per slot, each 1024 u16 samples, hence the 2048 bytes used
// below.
constexpr size_t k_mono_tiles = COMPOSE_SLOTS + 1;
constexpr size_t k_context_bytes = sizeof(RenderContext);
// With 32 slots this is 35 * 8192 + 33 * 2048 = 354304 bytes per context.
constexpr size_t k_buffer_bytes = k_tile_buffers * COMPOSE_TILE_BYTES + k_mono_tiles * 2048;

// The record is zeroed, so pointers not set here start null; the tile buffers are left
// uninitialised, since a slot is filled only when it is materialised.
RenderContext* make_context(u32 worker)
{
    auto* rc = (RenderContext*)mem_aligned_alloc_zero(k_context_bytes);
    if (!rc) return nullptr;
    u8* b = (u8*)mem_aligned_alloc(k_buffer_bytes);
    if (!b) {
        mem_aligned_free(rc);
        return nullptr;
    }
    // The carving order must match the size constants above, and slot 0 must come first:
    // drop_context frees the whole block through its pointer.
    for (u32 i = 0; i < COMPOSE_SLOTS; i++, b += COMPOSE_TILE_BYTES) rc->slots[i].buffer = b;
    rc->scratch = b;
    b += COMPOSE_TILE_BYTES;
    rc->source_tile = b;
    b += COMPOSE_TILE_BYTES;
    rc->float_tile = b;
    b += COMPOSE_TILE_BYTES;
    rc->texture = (u16*)b;
    b += 2048;
    for (u32 i = 0; i < COMPOSE_SLOTS; i++, b += 2048) rc->mask_tiles[i] = (u16*)b;
    rc->worker = worker;
    rc->effects_mask = 255;
    rc->request_mask = RENDER_REQUEST_ALL;
    return rc;
}

// Takes the pointer by reference so the owner's copy becomes null and a repeated call does
// nothing.
void drop_context(RenderContext*& rc)
{
    if (!rc) return;
    mem_aligned_free(rc->slots[0].buffer);
    mem_aligned_free(rc);
    rc = nullptr;
}

// Lives on the stack of canvas_compose_grid and is shared by the workers, which only read it.
struct GridJob {
    Canvas* canvas;
    u32 level;
    Rect tiles;
    u64 background;
    TileGrid* out;
};

// Stores the composed tile in the output grid: uniform results solid (0
// empty), others in a block of the row owner's pool.
void store_tile(TileGrid* g, i32 c, i32 r, RenderContext* rc, bool materialised, u32 worker)
{
    const PixelFormat* pf = g->format;
    if (!tilegrid_row_present(g, r)) {
        // An absent row is all empty: an empty result changes nothing.
        if (!materialised && !rc->slots[0].value) return;
        // The row must exist before its flag and slot planes are indexed.
        tilegrid_row_need(g, r);
    }
    u8& flags = g->flag_plane[r][c];
    u64& slot = g->slot_plane[r][c];
    // Read before the flags change: it tells whether the slot holds a block pointer to free or
    // reuse, or a plain pixel value.
    const bool owned = (flags & TILE_STATE_MASK) == TILE_BLOCK;
    const void* px = rc->slots[0].buffer;
    u64 value = rc->slots[0].value;
    bool solid = !materialised;
    // Drawn tiles can still end up one colour, so all 1024 pixels are compared and such a tile is
    // stored as its first pixel, without a block.
    if (materialised && pf->is_uniform(px, 1024)) {
        value = pf->get_pixel(px, 0);
        solid = true;
    }
    if (solid) {
        if (owned) pf->tile_free(worker, (void*)(uintptr_t)slot);
        slot = value;
        // Only the state bits are replaced; a zero value leaves them clear, which marks the tile
        // empty.
        flags = (u8)((flags & ~TILE_STATE_MASK) | (value ? TILE_SOLID : 0));
        return;
    }
    void* block = owned ? (void*)(uintptr_t)slot : pf->tile_alloc(worker);
    if (!block) err_abort();
    pf->copy_tile(block, px);
    slot = (u64)(uintptr_t)block;
    flags = (u8)((flags & ~TILE_STATE_MASK) | TILE_BLOCK);
}

void grid_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (GridJob*)data;
    RenderContext* rc = g_contexts[i];
    TileGrid* g = job->out;
    const Rect& t = job->tiles;
    // Stepping by the worker count keeps each row with one worker, so row creation and tile writes
    // need no lock here. With n = 4, a worker starting at row 2 takes rows 2, 6, 10 and so on.
    for (i32 r = job_stripe_first(n, i, t.top); r < t.bottom; r += n) {
        if (r < g->top || r >= g->bottom) continue;
        for (i32 c = t.left; c < t.right; c++) {
            if (c < g->left || c >= g->right) continue;
            const bool m = canvas_compose_tile(job->canvas, rc, c, r, job->level, job->background);
            store_tile(g, c, r, rc, m, (u32)i);
        }
    }
}

} // namespace

// Adapts layer_refresh_rect to the hook's signature; the null rectangle stands for the whole
// layer.
static void refresh_whole_layer(Canvas* canvas, Layer* layer) { layer_refresh_rect(canvas, layer, nullptr); }

int compose_init(i32 workers)
{
    canvas_hooks.rebuild_composition = canvas_rebuild_composition;
    canvas_hooks.layer_render_setup = layer_setup_render;
    canvas_hooks.layer_refresh_levels = refresh_whole_layer;
    if (workers > k_max_contexts) workers = k_max_contexts;
    for (i32 i = 0; i < workers; i++) {
        // Existing contexts are kept, so repeated calls are cheap and pointers already handed out
        // stay valid. After a failure the ones made so far remain until compose_term.
        if (g_contexts[i]) continue;
        g_contexts[i] = make_context((u32)i);
        if (!g_contexts[i]) return -1;
    }
    return 0;
}

void compose_term()
{
    // A hook is cleared only while it still points at this module's function, so a replacement
    // installed since survives.
    if (canvas_hooks.rebuild_composition == canvas_rebuild_composition) canvas_hooks.rebuild_composition = nullptr;
    if (canvas_hooks.layer_render_setup == layer_setup_render) canvas_hooks.layer_render_setup = nullptr;
    if (canvas_hooks.layer_refresh_levels == refresh_whole_layer) canvas_hooks.layer_refresh_levels = nullptr;
    for (RenderContext*& rc : g_contexts) drop_context(rc);
}

// Not entered in the table, so compose_term does not free it; the caller must.
RenderContext* compose_context_create(u32 worker) { return make_context(worker); }

void compose_context_free(RenderContext** rc) { drop_context(*rc); }

// Null also for an index whose context has not been created yet.
RenderContext* compose_context(u32 worker) { return worker < (u32)k_max_contexts ? g_contexts[worker] : nullptr; }

bool canvas_compose_tile(Canvas* canvas, RenderContext* rc, i32 column, i32 row, u32 level, u64 background)
{
    // The hooks take the tile position, level and format from the context, so these are set before
    // the list is walked.
    rc->column = column;
    rc->row = row;
    rc->level = level;
    rc->canvas = canvas;
    rc->format = canvas->pixel_format ? canvas->pixel_format : &pf_color16x4;
    CompositeSlot* top = &rc->slots[0];
    top->value = background;
    top->state = 0;
    // The slot is reused from tile to tile. A stale flag would make composite_slot_materialise
    // return early and leave the previous tile's pixels under the new one.
    top->materialised = 0;
    for (Layer* l = canvas->compose_lists[0]; l; l = l->next_visible) l->composite_hook(top, l, rc);
    return top->materialised != 0;
}

void canvas_compose_grid(Canvas* canvas, u32 level, const Rect* tiles, u64 background, TileGrid* out)
{
    if (!out || !out->flag_plane) return;
    i32 n = (i32)job_worker_count();
    if (n < 1) n = 1;
    if (compose_init(n) < 0) err_abort();
    GridJob job = {canvas, level, *tiles, background, out};
    job_run(grid_worker, &job, nullptr);
    // Must come before the return, because the workers hold a pointer to the local job.
    job_wait();
}
