/*
 * Builds canvases with a history for tests, paints repeatable tile changes into them and checks
 * the outcome. histcanvas_start must come first and histcanvas_stop last, as they set up and end
 * the tile pools, history tables and tile workers that the rest relies on. Painting takes a list
 * of tile writes, shares it among the workers by tile row and, when an action is given, has the
 * old content kept for undo. The checks read the grids directly, as a hash, as a plain dump, or by
 * counting the holders of each tile block and comparing that with the stored counts.
 */
#include "history/tests/support/histcanvas.h"

#include <map>

#include "document/tilegrid.h"
#include "document/tileaccess.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/snapshot.h"
#include "pixel/pixel_format.h"

namespace {

// The SplitMix64 step: neighbouring seeds give unrelated numbers, and the same seed gives the same
// number on every run.
u64 mix(u64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A valid premultiplied four-channel pixel from a number.
u64 color_pixel(u64 h)
{
    // Alpha runs from 0 to 0x4000 and sits in the top 16 bits. Each colour channel is held to at
    // most alpha, as premultiplied colour demands, so alpha 0 gives a pixel of 0.
    const u64 a = h % 0x4001;
    u64 p = a << 48;
    for (int ch = 0; ch < 3; ch++) p |= (a ? (h >> (16 + 11 * ch)) % (a + 1) : 0) << (16 * ch);
    return p;
}

// The base must stay the first member, because pixop_run is given its address and the worker casts
// that back to the whole job. A null action paints without history.
struct PaintJob {
    PixelOpJob base;
    HistoryAction* action;
    const std::vector<TileWrite>* writes;
};

// Draws a seeded disc of one colour over part of the tile.
void draw(const PixelFormat* pf, void* block, u64 seed)
{
    const u64 colour = color_pixel(mix(seed));
    // The centre lies within the tile and the radius is 3 to 14, so the disc never covers the
    // whole tile and some old content has to survive. Seed 0x020503 gives centre 3,5 and radius 5.
    const i32 cx = (i32)(seed % 32), cy = (i32)((seed >> 8) % 32), rad = 3 + (i32)((seed >> 16) % 12);
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad) pf->set_pixel(block, y * 32 + x, colour);
}

void paint_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (PaintJob*)data;
    TileGrid* g = job->base.layer->levels[0];
    const PixelFormat* pf = g->format;
    for (const TileWrite& w : *job->writes) {
        // A tile row belongs to one worker, so two workers never change the same cell, and several
        // writes to one tile take effect in list order.
        if (job_stripe_owner(n, w.row) != i) continue;
        // Writes outside the grid are skipped without an error.
        if (w.column < g->left || w.column >= g->right || w.row < g->top || w.row >= g->bottom) continue;
        tilegrid_row_need(g, w.row);
        // References into the planes, taken after the row is ready: the access calls change the
        // slot in place and return the new flags.
        u8& f = g->flag_plane[w.row][w.column];
        u64& slot = g->slot_plane[w.row][w.column];
        const bool history = job->action != nullptr;
        if (w.kind == TileWrite::VALUE) {
            // With history the call also gets the kept slot of the cell, which is where old
            // content is held while the action is open. Without history the old content is
            // discarded.
            f = (u8)(history ? tile_write_access(&slot, &g->kept_plane[w.row][w.column], f, false, w.value, pf, (u32)i)
                             : tile_write_access_discard(&slot, f, false, w.value, pf, (u32)i));
            // A single value has no block, so there is nothing to count.
            if (!history && g->refcount_plane) g->refcount_plane[w.row][w.column] = 0;
            continue;
        }
        f = (u8)(history ? tile_write_access(&slot, &g->kept_plane[w.row][w.column], f, true, 0, pf, (u32)i)
                         : tile_write_access_discard(&slot, f, true, 0, pf, (u32)i));
        // For a drawn tile the value is the seed of the disc; for the other kind it is the pixel
        // itself.
        draw(pf, (void*)(uintptr_t)slot, w.value);
        // A tile that ended up in one colour may turn back into a single value here, so the count
        // below depends on the state after this call.
        f = (u8)tile_collapse_uniform((u32)i, pf, f, &slot);
        // A block installed without history has the grid as its one holder.
        if (!history && g->refcount_plane)
            g->refcount_plane[w.row][w.column] = (f & TILE_STATE_MASK) == TILE_BLOCK ? 1 : 0;
    }
}

} // namespace

u64 histtest_levels_hash(const Layer* l)
{
    // Hashes whole 64-bit values in the FNV-1a manner. Block addresses and change marks stay out,
    // so a layer brought back by undo matches even when its tiles lie in other blocks. The state
    // is included, so a block filled with one colour differs from a solid tile of that colour.
    u64 h = 0xcbf29ce484222325ull;
    auto add = [&h](u64 v) { h = (h ^ v) * 0x100000001b3ull; };
    for (const TileGrid* g : l->levels) {
        // The bounds count too: a grid that was fitted to another size changes the hash even with
        // the same tiles.
        for (i32 v : {g->left, g->top, g->right, g->bottom}) add((u32)v);
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 c = g->left; c < g->right; c++) {
                const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
                add((u64)s << 40 | (u64)(u32)r << 20 | (u32)c);
                if (s == TILE_SOLID) add(g->slot_plane[r][c]);
                if (s == TILE_BLOCK)
                    for (int i = 0; i < 1024; i++) add(g->format->get_pixel((void*)(uintptr_t)g->slot_plane[r][c], i));
            }
    }
    return h;
}

void histcanvas_start(i32 workers)
{
    // histcanvas_stop ends the pools, tables and tile workers in the reverse of this order. A
    // failed ASSERT leaves only this function, so the caller's test goes on.
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(tilepool_init(), 0);
    ASSERT_EQ(history_tables_init(), 0);
    ASSERT_EQ(tilework_create(workers), 0);
    history_install_canvas_hooks();
    // Every pool takes its first batch now, so that the free counts only
    // move by the blocks that layers and history hold.
    for (const PixelFormat* pf : {&pf_mono16, &pf_dual16x2, &pf_color16x4})
        for (u32 w = 0; w < 8; w++) pf->tile_free(w, pf->tile_alloc(w));
}

void histtest_with_workers(const std::function<void(i32 workers)>& body)
{
    // The tile workers made for the previous count have to go before the count changes. In each
    // round the count is set first, then the job pool started, then the tile workers created; they
    // end in reverse.
    tilework_destroy();
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(tilework_create(workers), 0);
        body(workers);
        tilework_destroy();
        job_pool_stop();
    }
    // One worker's tile pools follow, so one worker it is: a count left at
    // the last run's made later decoders take tiles for workers that have
    // no pool.
    job_set_worker_count_exact(1);
    ASSERT_EQ(tilework_create(1), 0);
}

void histcanvas_stop()
{
    tilework_destroy();
    history_tables_term();
    tilepool_term();
}

HistCanvas::HistCanvas(i32 width, i32 height, u8 color_mode)
{
    CanvasCreateParams p = {};
    p.format.color_mode = color_mode;
    p.format.width = width;
    p.format.height = height;
    p.format.resolution = 1857713;
    c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    // EXPECT is used because the ASSERT macros contain a return that a constructor does not allow.
    // After a failure c or its history may be null, and the destructor copes with both.
    EXPECT_NE(c, nullptr);
    if (!c) return;
    c->history = history_create(false);
    EXPECT_NE(c->history, nullptr);
    if (c->history) c->history->canvas = c;
    layer = c->current_pixel_layer ? c->current_pixel_layer : c->layers.first;
}

HistCanvas::~HistCanvas()
{
    if (!c) return;
    if (CanvasHistory* hist = c->history) {
        // The open session is not in the list of steps, so it is freed on its own and its pointer
        // cleared before the history is closed.
        if (hist->open_session) history_session_free(hist->open_session, false);
        hist->open_session = nullptr;
        // Every step released and freed, their tiles given back through the
        // canvas's list.
        history_flush_and_close(hist, false);
        history_free(hist);
        c->history = nullptr;
    }
    canvas_destroy(&c);
}

void histtest_paint(Canvas* canvas, Layer* layer, HistoryAction* action, const std::vector<TileWrite>& writes)
{
    if (writes.empty()) return;
    // Starts from the first tile and grows over the others: tiles at column 1 and column 3 of row
    // 2 give 32, 64 to 128, 96. An empty list has no first tile, hence the early return.
    Rect r = {writes[0].column * 32, writes[0].row * 32, writes[0].column * 32 + 32, writes[0].row * 32 + 32};
    for (const TileWrite& w : writes) {
        const Rect t = {w.column * 32, w.row * 32, w.column * 32 + 32, w.row * 32 + 32};
        rect_union(&r, &r, &t);
    }
    // The job lies on this stack and only points at the list, so all workers must be done with it
    // when pixop_run returns.
    PaintJob job = {{r.left, r.top, r.right, r.bottom, 0, canvas, layer}, action, &writes};
    pixop_run(&job.base, paint_worker);
    if (action) history_action_add_rect(action, canvas, layer, &r);
}

void histtest_paint_step(Canvas* canvas, u32 session_type, Layer* layer, const std::vector<TileWrite>& writes)
{
    // One complete step with a single action. The pixels must be finished after the painting and
    // before the session ends.
    history_begin_session(canvas, session_type, 0);
    HistoryAction* a = history_add_action(canvas, layer, HAT_PAINT);
    histtest_paint(canvas, layer, a, writes);
    history_action_finish_pixels(a, canvas, layer);
    ASSERT_EQ(history_end_session(canvas), 1);
}

std::vector<TileWrite> histtest_random_writes(u64 seed, i32 c0, i32 r0, i32 c1, i32 r1, i32 count)
{
    std::vector<TileWrite> out;
    for (i32 k = 0; k < count; k++) {
        // Each write depends only on the seed and its index, so a longer list begins with the same
        // writes as a shorter one. The factor keeps the lists of neighbouring seeds apart up to
        // 1000003 writes. The same tile may come up more than once.
        const u64 h = mix(seed * 1000003 + (u64)k);
        TileWrite w;
        // The far bounds are exclusive and must be greater than the near ones, since an empty
        // range would divide by zero.
        w.column = c0 + (i32)(h % (u64)(c1 - c0));
        w.row = r0 + (i32)((h >> 20) % (u64)(r1 - r0));
        // About a quarter of the writes clear the tile, a quarter fill it with one colour and half
        // draw a disc.
        switch ((h >> 40) % 4) {
        case 0: w.kind = TileWrite::VALUE; w.value = 0; break;
        case 1: w.kind = TileWrite::VALUE; w.value = color_pixel(h >> 3); break;
        default: w.kind = TileWrite::DRAW; w.value = h >> 5; break;
        }
        out.push_back(w);
    }
    return out;
}

std::vector<u64> histtest_tiles(const Layer* layer)
{
    // Like the hash, but unfolded and for level 0 only, so that a failed comparison shows which
    // tile or pixel differs. The key holds the column from bit 40, the row from bit 8 and the
    // state below.
    std::vector<u64> out;
    const TileGrid* g = layer->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
            out.push_back((u64)c << 40 | (u64)(u32)r << 8 | s);
            if (s == TILE_SOLID) out.push_back(g->slot_plane[r][c]);
            if (s == TILE_BLOCK)
                for (int i = 0; i < 1024; i++) out.push_back(g->format->get_pixel((void*)(uintptr_t)g->slot_plane[r][c], i));
        }
    return out;
}

::testing::AssertionResult histtest_counts_hold(Canvas* canvas, Layer* layer)
{
    // What is known to hold one block. The grid's holding and each snapshot entry count one: with
    // two entries and the grid, the count plane must read 3. Once only the two entries are left,
    // the count is looked up in the first byte of the block itself and must be 2, while the
    // entries keep the byte it replaced.
    struct Holders {
        u32 entries = 0;
        i32 column = 0, row = 0;
        bool in_grid = false;
        std::vector<u8> first_bytes;
    };
    std::map<void*, Holders> blocks;
    const TileGrid* g = layer->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            const u8 f = g->flag_plane[r][c];
            // While a tile is being changed its count is the kept content's;
            // the slot's block is the operation's private copy.
            if ((f & TILE_STATE_MASK) == TILE_BLOCK && !(f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE))) {
                Holders& h = blocks[(void*)(uintptr_t)g->slot_plane[r][c]];
                h.in_grid = true, h.column = c, h.row = r;
            }
            // While a tile is being changed, its kept block stands for the grid's holding.
            if (f & TILE_KEPT_BLOCK) {
                Holders& h = blocks[(void*)(uintptr_t)g->kept_plane[r][c]];
                h.in_grid = true, h.column = c, h.row = r;
            }
        }
    CanvasHistory* hist = canvas->history;
    std::vector<HistorySession*> steps;
    for (HistorySession* s = (HistorySession*)hist->steps.first; s; s = s->next) steps.push_back(s);
    if (hist->open_session) steps.push_back(hist->open_session);
    // Parked holders count too: snapshots an unloaded step keeps aside, and
    // those of released steps that the history handed back to the canvas
    // for the idle pass to free.
    std::vector<TileSnapshot*> snaps;
    for (HistorySession* s : steps)
        for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
            snaps.insert(snaps.end(), {a->snap_swap, a->snap_before, a->snap_after, a->parked_snap});
    {
        // The lock covers only the walk over the list. The snapshots are read after it is
        // released, so nothing may free them during the check.
        BgtaskLockGuard lock;
        for (auto* t = (TileSnapshot*)canvas->free_snaps.first; t; t = t->snap_next) snaps.push_back(t);
    }
    for (TileSnapshot* snap : snaps) {
        // Actions leave unused snapshot fields null, and entries of other layers have no part in
        // this grid's counts.
        if (!snap || snap->layer_id != layer->id) continue;
        for (i32 ri = 0; ri < tile_snapshot_rows(snap); ri++)
            for (u32 k = 0; k < tile_snapshot_row_count(snap, ri); k++) {
                SnapshotEntry e;
                if (tile_snapshot_row_read(snap, ri, k, &e)) return ::testing::AssertionFailure() << "read";
                // Only with bit 0 of the state set is the content taken as a block pointer.
                if ((e.kind == SNAP_TILE || e.kind == SNAP_EMPTY) && (e.state & 1)) {
                    Holders& h = blocks[e.content.block];
                    h.entries++;
                    h.first_bytes.push_back(e.first_byte);
                }
            }
    }
    for (auto& [block, h] : blocks) {
        const u32 want = h.entries + (h.in_grid ? 1 : 0);
        // Without a count plane there is nothing to compare, so the wanted number is used and the
        // block passes.
        const u32 got = h.in_grid ? (g->refcount_plane ? g->refcount_plane[h.row][h.column] : want)
                                  : *(const u8*)block;
        if (got != want)
            return ::testing::AssertionFailure() << "block " << block << " at " << h.column << "," << h.row
                                                 << (h.in_grid ? " (grid)" : " (entries only)") << " counts " << got
                                                 << ", holders " << want;
        if (!h.in_grid && h.entries > 1)
            for (u8 b : h.first_bytes)
                if (b != h.first_bytes[0])
                    return ::testing::AssertionFailure() << "entries keep different first bytes of " << block;
    }
    return ::testing::AssertionSuccess();
}

int histtest_pending_tiles(const Layer* l)
{
    int n = 0;
    const TileGrid* g = l->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) n += (g->flag_plane[r][c] & TILE_ENTRY_PENDING) != 0;
    return n;
}

u64 histtest_pooled()
{
    u32 n = job_worker_count() ? job_worker_count() : 1;
    // At least eight pools are summed, the number histcanvas_start fills, so totals taken under
    // different worker counts can be compared and blocks in the pools of idle workers are not
    // missed.
    if (n < 8) n = 8;
    u64 total = 0;
    for (u32 id = 0; id < TILEPOOL_SET_COUNT; id++) total += tilepool_set_free(tilepool_set(id), n);
    return total;
}
