// Undo and redo of whole steps: a seeded series of pixel steps undone and
// redone against a canvas painted without history (in memory, and with the
// steps sent to their files and read back between jumps); an abort injected
// at every point of an undo or redo, after which the canvas is as it was
// before the jump; cancel of a half-recorded step; tiles moved into a float
// and back; merged drags; the cap of 100 steps; and the saved state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "document/tilegrid.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "document/session.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/errlog_fixture.h"
#include "document/canvasupdate.h"
#include "history/bgtask.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/refresh.h"
#include "history/stepfile.h"
#include "history/swaptile.h"
#include "history/tiles.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/histtest.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

struct Undo : ::testing::Test {
    void SetUp() override
    {
        mem_init();
        ASSERT_EQ(tilework_create(1), 0);
        history_install_canvas_hooks();
    }
    void TearDown() override
    {
        history_fault_countdown = 0;
        tilework_destroy();
    }
};

// Steps of the random series: short in CI, NEV_STRESS_STEPS locally.
int series_steps()
{
    const char* v = std::getenv("NEV_STRESS_STEPS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 10;
}

std::vector<u8> flags_of(const Layer* l)
{
    std::vector<u8> out;
    const TileGrid* g = l->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) out.push_back(g->flag_plane[r][c]);
    return out;
}

std::vector<u8> counts_of(const Layer* l)
{
    std::vector<u8> out;
    const TileGrid* g = l->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) out.push_back(g->refcount_plane[r][c]);
    return out;
}

// A history written to step files in a scratch store; with a budget of one
// byte every step out of reach of the current one leaves memory once its
// file is complete.
void make_disk(HistCanvas& hc, const HistTestStore& store)
{
    CanvasHistory* h = hc.h();
    wcscpy(h->folder, store.folder.c_str());
    h->disk_history = h->keep_history = 1;
    h->disk_started = 1;
    h->info_written = 1;
    h->memory_budget = 1;
}

// Writes what is queued and lets the background work (run here) release
// the data of unloaded steps.
void settle_disk(HistCanvas& hc)
{
    canvas_flush_dirty_layers(hc.c);
    history_flush_history(hc.h());
    bgtask_serve_inline(hc.h());
    canvas_freetds(hc.c);
}

void paint_step(HistCanvas& hc, Layer* layer, const std::vector<TileWrite>& writes)
{
    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, layer, HAT_PAINT);
    histtest_paint(hc.c, layer, a, writes);
    history_action_finish_pixels(a, hc.c, layer);
    ASSERT_EQ(history_end_session(hc.c), 1);
}

void run_series(u64 seed, bool disk)
{
    HistTestStore store;
    HistCanvas hc(400, 300), model(400, 300);
    if (disk) make_disk(hc, store);
    const auto base = histtest_random_writes(seed, 0, 0, 13, 10, 60);
    histtest_paint(hc.c, hc.layer, nullptr, base);
    histtest_paint(model.c, model.layer, nullptr, base);
    layer_refresh_rect(hc.c, hc.layer, nullptr);
    std::vector<std::vector<u64>> states = {histtest_tiles(model.layer)};
    std::vector<std::vector<u8>> flags = {flags_of(hc.layer)};
    const int n = series_steps();
    for (int k = 0; k < n; k++) {
        const auto writes = histtest_random_writes(seed * 7919 + (u64)k, 0, 0, 13, 10, 12 + k % 30);
        paint_step(hc, hc.layer, writes);
        histtest_paint(model.c, model.layer, nullptr, writes);
        if (disk) settle_disk(hc);
        else if (k % 3 == 1) canvas_flush_dirty_layers(hc.c);
        canvas_flush_dirty_layers(hc.c);
        states.push_back(histtest_tiles(model.layer));
        flags.push_back(flags_of(hc.layer));
        ASSERT_EQ(histtest_tiles(hc.layer), states.back()) << "step " << k;
    }
    // In memory every block keeps its holders through the whole series; a
    // step read back from its file brings new blocks, so there the holders
    // are checked instead.
    const std::vector<u8> counts = counts_of(hc.layer);
    int reloads = 0;
    for (int k = n - 1; k >= 0; k--) {
        reloads += !history_undo_target(hc.h())->loaded;
        history_undo_step(hc.c);
        if (disk) settle_disk(hc);
        ASSERT_EQ(histtest_tiles(hc.layer), states[k]) << "undo to " << k;
        ASSERT_EQ(flags_of(hc.layer), flags[k]) << "undo to " << k;
        ASSERT_TRUE(histtest_counts_hold(hc.c, hc.layer)) << "undo to " << k;
        ASSERT_EQ(hc.h()->sequence, k);
    }
    EXPECT_EQ(hc.c->save_state & (CANVAS_SAVE_CAN_UNDO | CANVAS_SAVE_CAN_REDO), CANVAS_SAVE_CAN_REDO);
    for (int k = 0; k < n; k++) {
        reloads += !history_redo_target(hc.h())->loaded;
        ASSERT_TRUE(history_redo_next(hc.c));
        if (disk) settle_disk(hc);
        ASSERT_EQ(histtest_tiles(hc.layer), states[k + 1]) << "redo to " << k + 1;
        ASSERT_EQ(flags_of(hc.layer), flags[k + 1]) << "redo to " << k + 1;
        ASSERT_TRUE(histtest_counts_hold(hc.c, hc.layer)) << "redo to " << k + 1;
    }
    EXPECT_FALSE(history_redo_next(hc.c));
    EXPECT_EQ(hc.h()->redo_cursor, nullptr);
    EXPECT_EQ(hc.h()->sequence, n);
    // Undone and redone, every block has the holders it had.
    if (!disk) {
        EXPECT_EQ(counts_of(hc.layer), counts);
    }
    if (disk) EXPECT_GE(reloads, n);
    else EXPECT_EQ(reloads, 0);
}

} // namespace

TEST_F(Undo, SeriesUndoneAndRedoneMatchesAPlainModel)
{
    for (u64 seed : {3, 17}) {
        SCOPED_TRACE(seed);
        run_series(seed, false);
    }
}

TEST_F(Undo, SeriesThroughStepFilesMatchesAPlainModel)
{
    for (u64 seed : {5, 23}) {
        SCOPED_TRACE(seed);
        run_series(seed, true);
    }
}

namespace {

// Waits (up to 20 s) until the history thread has nothing left of this
// history: what it frees is then on the canvas's list, not in flight.
bool thread_done_with(CanvasHistory* h)
{
    for (int i = 0; i < 2000; i++) {
        {
            BgtaskLockGuard g;
            if (!h->queued) return true;
        }
        Sleep(10);
    }
    return false;
}

} // namespace

// Past the cap of 100 steps each new step releases the oldest; the history
// thread frees it and hands its tile data back to the canvas, and the idle
// pass frees that data although no canvas has updates. With the thread
// running, every block's count matches its holders, parked ones included.
// 300 steps by default (a few seconds); NEV_STRESS_STEPS makes it longer.
TEST_F(Undo, LongSeriesWithTheHistoryThreadFreesReleasedTilesAtIdle)
{
    const BgtaskHooks saved = *bgtask_hooks();
    bgtask_connect_session();
    ASSERT_EQ(0, bgtask_start());
    {
        HistCanvas hc(256, 192), model(256, 192);
        const auto base = histtest_random_writes(41, 0, 0, 8, 6, 30);
        histtest_paint(hc.c, hc.layer, nullptr, base);
        histtest_paint(model.c, model.layer, nullptr, base);
        layer_refresh_rect(hc.c, hc.layer, nullptr);
        const int n = series_steps() > 300 ? series_steps() : 300;
        for (int k = 0; k < n; k++) {
            const auto writes = histtest_random_writes(43 * 7919 + (u64)k, 0, 0, 8, 6, 4 + k % 9);
            paint_step(hc, hc.layer, writes);
            histtest_paint(model.c, model.layer, nullptr, writes);
            canvas_flush_dirty_layers(hc.c);
            // The idle pass as the program runs it between strokes.
            while (!canvas_idle_update()) {
            }
            if (k % 20 == 19 || k == n - 1) {
                ASSERT_TRUE(thread_done_with(hc.h())) << "step " << k;
                ASSERT_TRUE(histtest_counts_hold(hc.c, hc.layer)) << "step " << k;
                ASSERT_EQ(histtest_tiles(hc.layer), histtest_tiles(model.layer)) << "step " << k;
            }
        }
        EXPECT_EQ(n - 100, (int)((HistorySession*)hc.h()->steps.first)->sequence);
        ASSERT_TRUE(thread_done_with(hc.h()));
        while (!canvas_idle_update()) {
        }
        EXPECT_EQ(nullptr, hc.c->free_snaps.first) << "released tile data left to the canvas's close";
        EXPECT_EQ(nullptr, history_free_canvases.first);
        EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
        for (int k = 0; k < 100; k++) history_undo_step(hc.c);
        EXPECT_EQ(nullptr, history_undo_target(hc.h()));
        EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
    }
    bgtask_stop();
    canvas_hooks.wake_history = nullptr;
    canvas_hooks.free_history_tiles = nullptr;
    canvas_hooks.history_tiles_to_free = nullptr;
    history_set_idle_check(nullptr);
    bgtask_set_hooks(&saved);
}

// A save queues every unwritten step for the history thread; their tiles
// are settled first, so the thread never reads an entry the idle flush
// rewrites in place, nor a block it frees.
TEST_F(Undo, SaveSettlesPendingTilesBeforeQueueingTheSteps)
{
    HistTestStore store;
    HistCanvas hc(200, 150);
    make_disk(hc, store);
    paint_step(hc, hc.layer, histtest_random_writes(8, 0, 0, 6, 4, 12));
    ASSERT_GT(histtest_pending_tiles(hc.layer), 0);
    HistorySaveJob job = {hc.c, L"C:\\art\\a.nev", L"a.nev", 1};
    ASSERT_EQ(0u, history_save_mark_begin(&job));
    EXPECT_EQ(0, histtest_pending_tiles(hc.layer));
    EXPECT_NE(nullptr, hc.h()->write_queue.first);
    history_save_mark_discard(&job);
}

// A canvas destroyed while its history is attached and holds tile data the
// history handed back: the data is freed, the canvas leaves the history's
// list of canvases with data to free, and the history lets go of it.
TEST_F(Undo, DestroyedCanvasLeavesTheHistorysLists)
{
    HistCanvas hc(200, 150);
    for (int k = 0; k < 3; k++) paint_step(hc, hc.layer, histtest_random_writes(60 + (u64)k, 0, 0, 6, 4, 10));
    canvas_flush_dirty_layers(hc.c);
    history_undo_step(hc.c);
    // A new step drops the undone one; the released step's tiles come back.
    paint_step(hc, hc.layer, histtest_random_writes(70, 0, 0, 6, 4, 10));
    bgtask_serve_inline(hc.h());
    ASSERT_NE(nullptr, hc.c->free_snaps.first);
    ASSERT_EQ(hc.c, history_free_canvases.first);
    CanvasHistory* h = hc.h();
    Canvas* c = hc.c;
    hc.c = nullptr;
    canvas_destroy(&c);
    EXPECT_EQ(nullptr, history_free_canvases.first);
    EXPECT_EQ(nullptr, h->canvas);
    history_flush_and_close(h, false);
    history_free(h);
}

namespace {

struct CanvasState {
    std::vector<u64> tiles[2];
    std::vector<u8> flags[2];
    i64 sequence;
    HistorySession* redo;
    u64 stamps[4];
};

CanvasState state_of(HistCanvas& hc, Layer* a, Layer* b)
{
    canvas_flush_dirty_layers(hc.c);
    return {{histtest_tiles(a), histtest_tiles(b)},
            {flags_of(a), flags_of(b)},
            hc.h()->sequence,
            hc.h()->redo_cursor,
            {a->props_stamp, a->content_stamp, b->props_stamp, b->content_stamp}};
}

// Fault -1: the layers only, after a completed jump.
void expect_same(const CanvasState& x, const CanvasState& y, int fault)
{
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(x.tiles[i], y.tiles[i]) << "layer " << i << " fault " << fault;
        EXPECT_EQ(x.flags[i], y.flags[i]) << "layer " << i << " fault " << fault;
    }
    if (fault < 0) return;
    EXPECT_EQ(x.sequence, y.sequence) << fault;
    EXPECT_EQ(x.redo, y.redo) << fault;
    EXPECT_EQ(0, memcmp(x.stamps, y.stamps, sizeof(x.stamps))) << fault;
}

// One undo or redo with an abort planted at fault point `fault` (1 the
// first); an aborted jump is repaired. Whether it aborted.
bool jump_aborted_at(HistCanvas& hc, bool redo, int fault)
{
    history_fault_countdown = fault;
    bool aborted = false;
    try {
        redo ? history_redo_step(hc.c) : history_undo_step(hc.c);
    } catch (const ErrAbort&) {
        aborted = true;
        redo ? history_abort_redo(hc.c) : history_abort_undo(hc.c);
    }
    history_fault_countdown = 0;
    return aborted;
}

// Runs the jump with an abort at fault point 1, 2, ... until it completes;
// after every abort the repair leaves the canvas as before the jump.
void jump_with_faults(HistCanvas& hc, Layer* a, Layer* b, bool redo, int* faults_seen)
{
    const CanvasState before = state_of(hc, a, b);
    for (int fault = 1;; fault++) {
        ASSERT_LT(fault, 10000);
        const bool aborted = jump_aborted_at(hc, redo, fault);
        if (!aborted) break;
        ++*faults_seen;
        EXPECT_EQ(hc.h()->open_session, nullptr);
        expect_same(state_of(hc, a, b), before, fault);
        EXPECT_TRUE(histtest_counts_hold(hc.c, a));
        EXPECT_TRUE(histtest_counts_hold(hc.c, b));
        if (::testing::Test::HasFailure()) return;
    }
}

void faults_in_every_point(bool disk)
{
    HistTestStore store;
    HistCanvas hc(300, 200);
    if (disk) make_disk(hc, store);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* second = layer_create(hc.c, &p, 0);
    canvas_layer_insert(hc.c, nullptr, second);
    Layer* first = hc.layer;
    histtest_paint(hc.c, first, nullptr, histtest_random_writes(1, 0, 0, 10, 7, 30));
    histtest_paint(hc.c, second, nullptr, histtest_random_writes(2, 0, 0, 10, 7, 30));
    layer_refresh_rect(hc.c, first, nullptr);
    layer_refresh_rect(hc.c, second, nullptr);
    // A step of three pixel actions over two layers and an action whose
    // type has no applier here.
    const CanvasState start = state_of(hc, first, second);
    history_begin_session(hc.c, 2, 0);
    for (int k = 0; k < 3; k++) {
        Layer* l = k == 1 ? second : first;
        HistoryAction* a = history_add_action(hc.c, l, HAT_PAINT);
        histtest_paint(hc.c, l, a, histtest_random_writes(10 + k, 0, 0, 10, 7, 8));
        history_action_finish_pixels(a, hc.c, l);
        if (k == 1) history_action_done(history_add_action(hc.c, nullptr, HAT_LAYUATTR));
    }
    ASSERT_EQ(history_end_session(hc.c), 1);
    if (disk) settle_disk(hc);
    const CanvasState done = state_of(hc, first, second);
    int faults = 0;
    for (int round = 0; round < 2; round++) {
        if (disk) {
            // Out of memory again: the next jump reads its file.
            HistorySession* s = (HistorySession*)hc.h()->steps.last;
            history_session_park(s);
            for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) history_action_release_data(s, a);
            canvas_freetds(hc.c);
        }
        jump_with_faults(hc, first, second, false, &faults);
        expect_same(state_of(hc, first, second), start, -1);
        jump_with_faults(hc, first, second, true, &faults);
        expect_same(state_of(hc, first, second), done, -1);
    }
    // Every action exchange point and every tile was a fault point.
    EXPECT_GE(faults, 4 * 8);
}

} // namespace

TEST_F(Undo, AbortAtEveryPointLeavesTheCanvasAsBeforeTheJump)
{
    faults_in_every_point(false);
}

TEST_F(Undo, AbortAtEveryPointOfAStepReadFromItsFile)
{
    faults_in_every_point(true);
}

// A step abandoned halfway (one action finished, one still painting, a
// tile move) is rolled back: every tile and count as before, every private
// copy given back, no step recorded.
TEST_F(Undo, CancelRestoresEverything)
{
    HistCanvas hc(300, 200);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* other = layer_create(hc.c, &p, 0);
    canvas_layer_insert(hc.c, nullptr, other);
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(4, 0, 0, 10, 7, 30));
    histtest_paint(hc.c, other, nullptr, histtest_random_writes(5, 0, 0, 10, 7, 30));
    layer_refresh_rect(hc.c, hc.layer, nullptr);
    layer_refresh_rect(hc.c, other, nullptr);
    paint_step(hc, hc.layer, histtest_random_writes(6, 0, 0, 10, 7, 10));
    canvas_flush_dirty_layers(hc.c);
    const auto tiles = histtest_tiles(hc.layer), tiles2 = histtest_tiles(other);
    const u64 pooled = histtest_pooled();
    const i64 sequence = hc.h()->sequence;
    const u64 stamp = hc.layer->content_stamp;

    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    histtest_paint(hc.c, hc.layer, a, histtest_random_writes(7, 0, 0, 10, 7, 25));
    history_action_finish_pixels(a, hc.c, hc.layer);
    HistoryAction* b = history_add_action(hc.c, other, HAT_PAINT);
    histtest_paint(hc.c, other, b, histtest_random_writes(8, 0, 0, 10, 7, 25));
    history_cancel_session(hc.c);

    EXPECT_EQ(hc.h()->open_session, nullptr);
    EXPECT_EQ(hc.h()->sequence, sequence);
    EXPECT_EQ(histtest_tiles(hc.layer), tiles);
    EXPECT_EQ(histtest_tiles(other), tiles2);
    EXPECT_EQ(hc.layer->content_stamp, stamp);
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
    EXPECT_TRUE(histtest_counts_hold(hc.c, other));
    canvas_freetds(hc.c);
    EXPECT_EQ(histtest_pooled(), pooled);
    // The last step still undoes and redoes.
    history_undo_step(hc.c);
    history_redo_step(hc.c);
    EXPECT_EQ(histtest_tiles(hc.layer), tiles);
    // A step cancelled before any action records nothing.
    history_begin_session(hc.c, 2, 0);
    history_cancel_session(hc.c);
    EXPECT_EQ(hc.h()->open_session, nullptr);
    EXPECT_EQ(hc.h()->sequence, sequence);
}

// Tiles lifted whole into a float: listed without their copies, moved back
// and forth by undo and redo with their counts, moved back by a roll-back.
TEST_F(Undo, TileMovesBetweenLayerAndFloat)
{
    HistCanvas hc(300, 200);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* fl = layer_create(hc.c, &p, 0);
    canvas_attach_float(hc.c, hc.layer, fl);
    ASSERT_EQ(canvas_find_layer(hc.c, fl->id), fl);
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(9, 0, 0, 10, 7, 40));
    layer_refresh_rect(hc.c, hc.layer, nullptr);
    TileGrid* g = hc.layer->levels[0];
    TileGrid* f = fl->levels[0];
    const auto layer_before = histtest_tiles(hc.layer);
    const auto float_before = histtest_tiles(fl);

    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_SWAPTILE);
    a->fields.swaptile.floid = fl->id;
    // The lift: whole tiles of rows 1 and 2 move, as the operation does it.
    int moved = 0;
    for (i32 r = 1; r <= 2; r++)
        for (i32 c = 0; c < 10; c++) {
            if (!(g->flag_plane[r][c] & TILE_STATE_MASK)) continue;
            tilegrid_row_need(f, r);
            f->flag_plane[r][c] = (u8)((g->flag_plane[r][c] & TILE_STATE_MASK) | 0xa0);
            tilegrid_row_need(f, r);
            f->slot_plane[r][c] = g->slot_plane[r][c];
            tilegrid_row_need(f, r);
            f->refcount_plane[r][c] = g->refcount_plane[r][c];
            tilegrid_row_need(g, r);
            g->flag_plane[r][c] = 0xa0;
            tilegrid_row_need(g, r);
            g->slot_plane[r][c] = 0;
            tilegrid_row_need(g, r);
            g->refcount_plane[r][c] = 0;
            moved++;
        }
    ASSERT_GT(moved, 3);
    // A shared block keeps its count through the moves.
    i32 sc = 0;
    while (!(f->flag_plane[1][sc] & TILE_STATE_MASK)) sc++;
    tilegrid_row_need(f, 1);
    f->refcount_plane[1][sc] = 5;
    tilegrid_row_need(g, 4);
    g->flag_plane[4][4] |= TILE_LEVELS_DIRTY | TILE_KEPT_VALUE; // a copied tile is never listed
    history_tiles_list_changed(hc.c, hc.layer, fl, a, nullptr);
    tilegrid_row_need(g, 4);
    g->flag_plane[4][4] &= (u8)~(TILE_LEVELS_DIRTY | TILE_KEPT_VALUE);
    u64 size = 0;
    memstream_get_size(a->payload, &size);
    EXPECT_EQ(size, 4u * (u64)moved);
    layer_refresh_rect(hc.c, hc.layer, nullptr);
    layer_refresh_rect(hc.c, fl, nullptr);
    const auto layer_after = histtest_tiles(hc.layer);
    const auto float_after = histtest_tiles(fl);
    history_action_done(a);
    ASSERT_EQ(history_end_session(hc.c), 1);

    history_undo_step(hc.c);
    EXPECT_EQ(histtest_tiles(hc.layer), layer_before);
    EXPECT_EQ(histtest_tiles(fl), float_before);
    EXPECT_EQ(g->refcount_plane[1][sc], 5);
    history_redo_step(hc.c);
    EXPECT_EQ(histtest_tiles(hc.layer), layer_after);
    EXPECT_EQ(histtest_tiles(fl), float_after);
    EXPECT_EQ(f->refcount_plane[1][sc], 5);
    // Moving back leaves no tile in both.
    history_tiles_swap_back(hc.c, hc.layer, fl);
    EXPECT_EQ(histtest_tiles(hc.layer), layer_before);
    EXPECT_EQ(histtest_tiles(fl), float_before);
    // An empty list does nothing.
    HistoryAction* empty = history_action_create(HAT_SWAPTILE);
    history_tiles_swap(hc.c, hc.layer, fl, empty, 1);
    EXPECT_EQ(histtest_tiles(hc.layer), layer_before);
    history_action_free(empty);
    tilegrid_row_need(g, 1);
    g->refcount_plane[1][sc] = 1;
    canvas_attach_float(hc.c, hc.layer, nullptr);
    layer_destroy(hc.c, &fl);
}

namespace {

// A drag of the given layers by (dx, dy): a "layumove" with the positions
// before and a "layrmove" with those after, as the move engine records them.
void drag(HistCanvas& hc, const std::vector<Layer*>& layers, i32 dx, i32 dy, i32 level)
{
    history_begin_session(hc.c, HST_LAYMOVE, 0);
    const u64 q = history_open_step_id(hc.c);
    HistoryAction* u = history_add_action(hc.c, nullptr, HAT_LAYUMOVE);
    HistoryAction* r = history_add_action(hc.c, nullptr, HAT_LAYRMOVE);
    for (HistoryAction* a : {u, r}) {
        a->fields.move.cnt = (u32)layers.size();
        a->fields.move.movlv = level;
    }
    for (Layer* l : layers) {
        LayerPositionRecord before = {l->props_stamp, l->content_stamp, l->id, l->visible, l->selected, 0,
                                      l->offset_x, l->offset_y};
        l->offset_x += dx, l->offset_y += dy;
        LayerPositionRecord after = {q, q, l->id, l->visible, l->selected, 0, l->offset_x, l->offset_y};
        l->props_stamp = l->content_stamp = q;
        memstream_write(u->payload, &before, sizeof(before));
        memstream_write(r->payload, &after, sizeof(after));
    }
    history_action_done(u);
    history_action_done(r);
    history_end_move_session(hc.c);
}

int step_count(CanvasHistory* h)
{
    int n = 0;
    for (HistorySession* s = (HistorySession*)h->steps.first; s; s = s->next) n++;
    return n;
}

} // namespace

TEST_F(Undo, ConsecutiveDragsOfTheSameLayersBecomeOneStep)
{
    HistCanvas hc;
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* other = layer_create(hc.c, &p, 0);
    canvas_layer_insert(hc.c, nullptr, other);
    Layer* l = hc.layer;
    drag(hc, {l}, 10, 5, 2);
    drag(hc, {l}, 3, -4, 1);
    EXPECT_EQ(step_count(hc.h()), 1);
    HistorySession* s = (HistorySession*)hc.h()->steps.last;
    ASSERT_EQ(s->actions.count, 3u);
    auto* mid = ((HistoryAction*)s->actions.first)->next;
    EXPECT_EQ(mid->type, (u32)HAT_LAYIMOVE);
    EXPECT_EQ(((HistoryAction*)s->actions.first)->fields.move.movlv, 1);
    EXPECT_EQ(hc.c->move_record_count, 2u);
    history_undo_step(hc.c);
    EXPECT_EQ(l->offset_x, 0);
    EXPECT_EQ(l->offset_y, 0);
    history_redo_step(hc.c);
    EXPECT_EQ(l->offset_x, 13);
    EXPECT_EQ(l->offset_y, 1);
    // An undo or redo of the moves aborted anywhere keeps the positions.
    for (bool redo : {false, true}) {
        for (int fault = 1;; fault++) {
            ASSERT_LT(fault, 100);
            const bool aborted = jump_aborted_at(hc, redo, fault);
            if (!aborted) break;
            EXPECT_EQ(l->offset_x, redo ? 0 : 13) << fault;
            EXPECT_EQ(l->offset_y, redo ? 0 : 1) << fault;
        }
        EXPECT_EQ(l->offset_x, redo ? 13 : 0);
    }
    // Settling drops the intermediate position and every record.
    const i32 refs = s->refcount;
    const u32 records = hc.c->move_record_count;
    EXPECT_GE(records, 4u);
    history_commit_layer_moves(hc.c);
    EXPECT_EQ(hc.c->move_record_count, 0u);
    EXPECT_EQ(s->refcount, refs - (i32)records);
    EXPECT_EQ(s->actions.count, 2u);

    // Other layers, or another kind of step in between: separate steps.
    drag(hc, {l, other}, 1, 1, 0);
    EXPECT_EQ(step_count(hc.h()), 2);
    history_begin_session(hc.c, 2, 0);
    history_action_done(history_add_action(hc.c, nullptr, HAT_LAYUATTR));
    history_end_session(hc.c);
    drag(hc, {l, other}, 1, 1, 0);
    EXPECT_EQ(step_count(hc.h()), 4);
    history_commit_layer_moves(hc.c);
}

// A move made while steps are undone parks them in the move's step; a
// cancelled move puts them back and redo works again.
TEST_F(Undo, CancelledMovePutsTheUndoneStepsBack)
{
    HistCanvas hc;
    Layer* l = hc.layer;
    paint_step(hc, l, {{1, 1, TileWrite::DRAW, 3}});
    paint_step(hc, l, {{2, 1, TileWrite::DRAW, 4}});
    const auto tiles = histtest_tiles(l);
    history_undo_step(hc.c);
    HistorySession* undone = hc.h()->redo_cursor;
    ASSERT_NE(undone, nullptr);
    l->on_moving_list = 1; // the move is still running in the background
    layer_moving_append(hc.c, l);
    drag(hc, {l}, 4, 4, 0);
    EXPECT_EQ(hc.h()->redo_cursor, nullptr);
    EXPECT_EQ(step_count(hc.h()), 2);
    history_revert_layer_moves(hc.c);
    layer_moving_remove(hc.c, l);
    l->on_moving_list = 0;
    EXPECT_EQ(l->offset_x, 0);
    EXPECT_EQ(hc.h()->redo_cursor, undone);
    EXPECT_EQ(step_count(hc.h()), 2);
    EXPECT_EQ(hc.c->move_record_count, 0u);
    history_redo_step(hc.c);
    EXPECT_EQ(histtest_tiles(l), tiles);
}

// Unless the history is both written to files and kept, at most 100 steps
// can be undone: the step 101 back is released.
TEST_F(Undo, OneHundredStepsUnlessWrittenAndKept)
{
    struct Case {
        u8 disk, keep;
        int steps;
    } cases[] = {{0, 0, 100}, {1, 0, 100}, {0, 1, 100}, {1, 1, 103}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.disk * 2 + k.keep);
        HistTestStore store;
        HistCanvas hc;
        wcscpy(hc.h()->folder, store.folder.c_str());
        hc.h()->disk_history = k.disk;
        hc.h()->keep_history = k.keep;
        hc.h()->memory_budget = 1ll << 40;
        for (int i = 0; i < 103; i++) {
            history_begin_session(hc.c, 2, 0);
            history_action_done(history_add_action(hc.c, nullptr, HAT_LAYUATTR));
            ASSERT_EQ(history_end_session(hc.c), 1);
        }
        EXPECT_EQ(step_count(hc.h()), k.steps);
        int undos = 0;
        while (history_undo_target(hc.h())) {
            history_undo_step(hc.c);
            undos++;
        }
        EXPECT_EQ(undos, k.steps);
    }
}

namespace {

HistorySession* saved_point(HistCanvas& hc, u32 tool)
{
    CanvasHistory* h = hc.h();
    HistorySession* s = history_session_create(h, HST_MANSAVE);
    HistorySession* cur = history_undo_target(h);
    s->parent_id = cur ? cur->step_id : h->base_step_id;
    s->tool_id = tool;
    HistoryAction* a = history_action_create(HAT_CVSAVE);
    history_fill_save_action(a, hc.c);
    history_session_add_action(s, a);
    StepList::append(&h->saved_points, s);
    history_mark_current_saves(h, s->parent_id);
    return s;
}

void drop_saved_points(HistCanvas& hc)
{
    while (HistorySession* s = (HistorySession*)hc.h()->saved_points.first) {
        StepList::remove(&hc.h()->saved_points, s);
        history_session_free(s, false);
    }
}

} // namespace

TEST_F(Undo, SavedStateFlags)
{
    const u32 NEV2 = HISTORY_TOOL_NEV2, PNG = 105;
    HistCanvas hc;
    paint_step(hc, hc.layer, {{1, 1, TileWrite::DRAW, 3}});
    EXPECT_EQ(hc.c->save_state, CANVAS_SAVE_CAN_UNDO | CANVAS_SAVE_UNSAVED);
    // Two saved points at the current step: the better file type counts.
    saved_point(hc, PNG);
    saved_point(hc, NEV2);
    history_update_modified_state(hc.c);
    EXPECT_EQ(hc.c->save_state, CANVAS_SAVE_CAN_UNDO);
    drop_saved_points(hc);
    // Saved as a flat image only; hiding a layer adds no step but shows.
    saved_point(hc, PNG);
    history_update_modified_state(hc.c);
    EXPECT_EQ(hc.c->save_state, CANVAS_SAVE_CAN_UNDO | CANVAS_SAVE_LOW_FIDELITY);
    hc.layer->visible = 0;
    history_update_modified_state(hc.c);
    EXPECT_EQ(hc.c->save_state, CANVAS_SAVE_CAN_UNDO | CANVAS_SAVE_LOW_FIDELITY | CANVAS_SAVE_SETTINGS);
    hc.layer->visible = 1;
    // Undo leaves the saved step: unsaved, redo possible.
    history_undo_step(hc.c);
    EXPECT_EQ(hc.c->save_state, CANVAS_SAVE_CAN_REDO | CANVAS_SAVE_UNSAVED);
    EXPECT_EQ(hc.c->current_step_id, hc.h()->base_step_id);
    history_redo_step(hc.c);
    EXPECT_EQ(hc.c->save_state, CANVAS_SAVE_CAN_UNDO | CANVAS_SAVE_LOW_FIDELITY);
    drop_saved_points(hc);
}

TEST_F(Undo, ExportLossClass)
{
    struct Case {
        u32 file_type;
        std::vector<u32> layer_types; // after the first raster layer
        u32 loss;
    } cases[] = {
        {6, {}, 0},                                     // one raster layer as a flat image
        {6, {LAYER_TYPE_NORM}, 1},                      // two raster layers flattened
        {6, {LAYER_TYPE_SHAP}, 3},                      // vector content flattened
        {3, {LAYER_TYPE_NORM, LAYER_TYPE_FOLD}, 0},     // layered format keeps folders
        {3, {LAYER_TYPE_SHAP}, 2},                      // but not vector layers
        {1, {LAYER_TYPE_SHAP}, 0},                      // own format
        {0, {LAYER_TYPE_SHAP}, 0},                      // never saved
    };
    for (const Case& k : cases) {
        HistCanvas hc;
        for (u32 t : k.layer_types) {
            LayerCreateParams p = {};
            p.type = t;
            Layer* l = layer_create(hc.c, &p, 0);
            ASSERT_NE(l, nullptr);
            canvas_layer_insert(hc.c, nullptr, l);
        }
        hc.c->saved_file_type = k.file_type;
        EXPECT_EQ(canvas_export_loss_class(hc.c), k.loss) << k.file_type << " " << k.layer_types.size();
    }
}


// Undo and Redo sessions with nothing to do fail without touching anything;
// a step left without a complete action is dropped at close and leaves the
// history as it was; a new step releases the undone ones.
TEST_F(Undo, NothingToDoAndClosingAfterUndo)
{
    HistCanvas hc;
    Session s = {};
    s.object = hc.c;
    u32 bits = 0xdead;
    s.data = &bits;
    history_undo_work(&s);
    EXPECT_TRUE(s.state & SESSION_STATE_FAILED);
    EXPECT_EQ(bits, 0xdeadu);
    s.state = 0;
    history_redo_work(&s);
    EXPECT_TRUE(s.state & SESSION_STATE_FAILED);
    EXPECT_FALSE(history_redo_next(hc.c));
    {
        HistCanvas bare;
        CanvasHistory* h = bare.c->history;
        bare.c->history = nullptr;
        Session t = {};
        t.object = bare.c;
        history_undo_work(&t);
        EXPECT_TRUE(t.state & SESSION_STATE_FAILED);
        bare.c->history = h;
    }

    for (u64 k = 0; k < 4; k++) paint_step(hc, hc.layer, {{(i32)k, 1, TileWrite::DRAW, 30 + k}});
    canvas_flush_dirty_layers(hc.c);
    const auto tiles = histtest_tiles(hc.layer);
    s.state = 0;
    history_undo_work(&s);
    EXPECT_FALSE(s.state & SESSION_STATE_FAILED);
    EXPECT_EQ(bits, REFRESH_OTHER_LAYER); // a pixel action of a raster layer
    history_undo_step(hc.c);
    HistorySession* first_undone = hc.h()->redo_cursor;
    // Only an incomplete action: nothing recorded, nothing released.
    const u8 generation = hc.c->history_generation;
    history_begin_session(hc.c, 2, 0);
    history_add_action(hc.c, hc.layer, HAT_PAINT);
    EXPECT_EQ(history_end_session(hc.c), 0);
    EXPECT_EQ(hc.c->history_generation, generation);
    EXPECT_EQ(hc.h()->redo_cursor, first_undone);
    EXPECT_EQ(hc.h()->sequence, 2);
    EXPECT_EQ(step_count(hc.h()), 4);
    history_redo_step(hc.c);
    history_redo_step(hc.c);
    EXPECT_EQ(histtest_tiles(hc.layer), tiles);
    history_undo_step(hc.c);
    history_undo_step(hc.c);
    // A new step: the two undone steps are gone for good.
    paint_step(hc, hc.layer, {{5, 2, TileWrite::DRAW, 99}});
    EXPECT_EQ(hc.c->history_generation, (u8)(generation + 1));
    EXPECT_EQ(hc.h()->redo_cursor, nullptr);
    EXPECT_EQ(step_count(hc.h()), 3);
    EXPECT_EQ(hc.h()->sequence, 3);
    EXPECT_FALSE(history_redo_next(hc.c));
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
}

TEST_F(Undo, RefreshBitsByActionType)
{
    HistCanvas hc;
    Layer* raster = hc.layer;
    Layer* selection = hc.c->selection_layer;
    ASSERT_NE(selection, nullptr);
    struct Case {
        u32 type;
        Layer* layer;
        u32 variant; // attribute, mask byte, or fringe sizes differing
        u32 bits;
    } cases[] = {
        {HAT_PAINT, raster, 0, REFRESH_OTHER_LAYER},
        {HAT_BRUSH, selection, 0, REFRESH_SELECTION},
        {HAT_RESAMPLE, nullptr, 0, 0},
        {HAT_RESAMPLE, nullptr, 1, 0x1000010},
        {8, nullptr, 0, 0x1000010},
        {HAT_LAYNEW, nullptr, 0, 0x1200110},
        {HAT_LAYUATTR, nullptr, 9, 0},
        {HAT_LAYUATTR, nullptr, 12, 0x1000010},
        {HAT_LAYUATTR, nullptr, 3, 0x10},
        {HAT_LAYRATTR, nullptr, 23, 0},
        {10, nullptr, 0, 0},
        {HAT_LAYUMOVE, nullptr, 1, 0x100010},
        {HAT_LAYRMOVE, nullptr, 0, 0x10},
        {27, nullptr, 0, 0x100},
        {36, nullptr, 0, 0x200},
        {HAT_FLODEL, nullptr, 0, 0x600010},
        {62, nullptr, 0, 0x80},
        {15, nullptr, 0, 0x10},
    };
    for (const Case& k : cases) {
        HistoryAction* a = history_action_create(k.type);
        ASSERT_NE(a, nullptr);
        if (k.type == HAT_RESAMPLE) a->fields.pixel.newfrgsiz = (u8)k.variant;
        if (k.type == HAT_LAYUATTR || k.type == HAT_LAYRATTR) a->fields.attr.attrkey = k.variant;
        if (k.type == HAT_LAYUMOVE || k.type == HAT_LAYRMOVE) a->fields.move.maskf = (u8)k.variant;
        EXPECT_EQ(history_action_refresh_bits(a, hc.c, k.layer), k.bits) << k.type << " " << k.variant;
        history_action_free(a);
    }
}

// A step records the selected layers at its start; undoing it brings them
// back, except for the canvas-wide size changes, which keep the selection
// the canvas counts.
TEST_F(Undo, UndoRestoresTheRecordedSelection)
{
    for (u32 type : {2u, 10u}) {
        SCOPED_TRACE(type);
        HistCanvas hc;
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_NORM;
        Layer* other = layer_create(hc.c, &p, 0);
        canvas_layer_insert(hc.c, nullptr, other);
        other->selected = 1;
        hc.layer->selected = 1;
        canvas_recount_selection(hc.c);
        history_begin_session(hc.c, type, 0);
        HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
        histtest_paint(hc.c, hc.layer, a, {{1, 1, TileWrite::DRAW, 4}});
        history_action_finish_pixels(a, hc.c, hc.layer);
        ASSERT_EQ(history_end_session(hc.c), 1);
        canvas_clear_layer_selection(hc.c);
        history_undo_step(hc.c);
        EXPECT_EQ(other->selected, type == 2 ? 1 : 0);
        EXPECT_EQ(hc.c->has_selected, type == 2 ? 1 : 0);
    }
}

namespace {

// A shape-match payload: a 20-byte head, then per entry a key and a 60-byte
// record whose byte 58 is the selection byte, ended by key 0.
SectorMemoryStream* match_payload(const std::vector<std::pair<u32, u8>>& entries)
{
    SectorMemoryStream* ms = memstream_create(8192, true);
    u8 head[20] = {};
    memstream_write(ms, head, 20);
    for (const auto& e : entries) {
        u8 rec[60] = {};
        rec[58] = e.second;
        memstream_write(ms, &e.first, 4);
        memstream_write(ms, rec, 60);
    }
    const u32 end = 0;
    memstream_write(ms, &end, 4);
    return ms;
}

void path_step(HistCanvas& hc, u32 tool, u32 type, u32 layer_id, SectorMemoryStream* payload)
{
    history_begin_session(hc.c, HST_PATHEDIT, 0);
    history_set_mergeable(hc.c, 1);
    history_set_tool(hc.c, tool);
    HistoryAction* a = history_add_action(hc.c, nullptr, type);
    a->layid = layer_id;
    if (payload) history_action_set_payload(a, payload);
    history_action_done(a);
}

} // namespace

TEST_F(Undo, RepeatedPathEditsMergeOnlyWhenTheyMatch)
{
    struct Case {
        std::vector<std::pair<u32, u8>> first, second;
        u32 second_layer;
        bool merged;
    } cases[] = {
        {{{5, 1}, {6, 0}}, {{5, 1}, {6, 0}}, 7, true},
        {{{5, 0}, {6, 0}}, {{5, 0}, {6, 0}}, 7, false}, // nothing selected
        {{{5, 1}, {6, 0}}, {{5, 1}, {8, 0}}, 7, false}, // other shapes
        {{{5, 1}}, {{5, 0}}, 7, false},                 // selection changed
        {{{5, 1}}, {{5, 1}, {6, 1}}, 7, false},         // one more shape
        {{{5, 1}}, {{5, 1}}, 9, false},                 // another layer
    };
    for (const Case& k : cases) {
        HistCanvas hc;
        path_step(hc, 88, HAT_SPREDO, 7, match_payload(k.first));
        history_end_match_session(hc.c);
        path_step(hc, 88, HAT_SPREDO, k.second_layer, match_payload(k.second));
        history_end_match_session(hc.c);
        EXPECT_EQ(step_count(hc.h()), k.merged ? 1 : 2) << k.first.size() << " " << k.second.size();
        EXPECT_EQ(hc.h()->open_session, nullptr);
    }
    // A plotted path's end joins the nudges before it.
    for (u32 layer : {7u, 9u}) {
        HistCanvas hc;
        path_step(hc, 89, HAT_SPREDO, 7, nullptr);
        history_end_plot_session(hc.c);
        path_step(hc, 90, HAT_PLOTEND, layer, nullptr);
        history_end_plot_session(hc.c);
        HistorySession* s = (HistorySession*)hc.h()->steps.first;
        EXPECT_EQ(step_count(hc.h()), layer == 7 ? 1 : 2);
        EXPECT_EQ(s->tool_id, layer == 7 ? 90u : 89u);
        EXPECT_EQ(s->mergeable, 0);
    }
}

// The tile work of undo and redo (decoding read-back steps, exchanging,
// rebuilding the levels) gives the model's pixels with any number of
// workers.
TEST_F(Undo, SeriesWithWorkerPools)
{
    for (i32 workers : {3, 8}) {
        SCOPED_TRACE(workers);
        tilework_destroy();
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(tilework_create((i32)job_worker_count()), 0);
        run_series(60 + (u64)workers, true);
        tilework_destroy();
        job_pool_stop();
    }
    ASSERT_EQ(tilework_create(1), 0);
}

// A step whose file was lost cannot be undone: the undo ends before any
// action is touched, and the canvas and the history stay as they were.
TEST_F(Undo, StepWhoseFileIsLostAbortsBeforeTouchingAnything)
{
    HistTestStore store;
    HistCanvas hc(300, 200);
    make_disk(hc, store);
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(70, 0, 0, 10, 7, 30));
    layer_refresh_rect(hc.c, hc.layer, nullptr);
    paint_step(hc, hc.layer, histtest_random_writes(71, 0, 0, 10, 7, 20));
    settle_disk(hc);
    HistorySession* s = (HistorySession*)hc.h()->steps.last;
    ASSERT_TRUE(s->file_complete);
    history_session_park(s);
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) history_action_release_data(s, a);
    canvas_freetds(hc.c);
    const auto tiles = histtest_tiles(hc.layer);
    int deleted = 0;
    for (const std::wstring& f : store.files()) deleted += DeleteFileW(store.path_of(f.c_str()).c_str()) != 0;
    ASSERT_GT(deleted, 0);
    ErrLogScratch log;
    bool aborted = false;
    try {
        history_undo_step(hc.c);
    } catch (const ErrAbort&) {
        aborted = true;
        history_abort_undo(hc.c);
    }
    EXPECT_TRUE(aborted);
    EXPECT_EQ(histtest_tiles(hc.layer), tiles);
    EXPECT_EQ(hc.h()->sequence, 1);
    EXPECT_EQ(hc.h()->redo_cursor, nullptr);
    EXPECT_EQ(hc.h()->open_session, nullptr);
    EXPECT_EQ(history_undo_target(hc.h()), s);
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
}

namespace {

// A step of a nudge of vector points: the layer's shapes before and after.
void nudge_step(HistCanvas& hc, u8 before, u8 after)
{
    history_begin_session(hc.c, HST_PATHEDIT, 0);
    history_set_mergeable(hc.c, 1);
    history_set_tool(hc.c, 89);
    for (auto [type, fill] : {std::pair<u32, u8>{HAT_SHUNDO, before}, {HAT_SHREDO, after}}) {
        SectorMemoryStream* ms = memstream_create(4096, true);
        u8 shapes[64];
        memset(shapes, fill, sizeof shapes);
        memstream_write(ms, shapes, sizeof shapes);
        HistoryAction* a = history_add_action(hc.c, nullptr, type);
        a->layid = 7;
        history_action_set_payload(a, ms);
        history_action_done(a);
    }
    history_end_nudge_session(hc.c);
}

} // namespace

// A nudge that goes on from the layer as the saved nudge left it is a change
// of its own after a save: the file holds the first nudge, so the canvas is
// unsaved, and undo goes back to what the file holds. Also when the saved
// nudge is not the newest step (a later step was undone before the save).
TEST_F(Undo, ANudgeAfterASaveIsAStepOfItsOwn)
{
    for (bool undone_after : {false, true}) {
        SCOPED_TRACE(undone_after ? "a later step undone" : "the newest step");
        HistCanvas hc;
        nudge_step(hc, 1, 2);
        nudge_step(hc, 2, 3); // repeated presses: one step
        ASSERT_EQ(step_count(hc.h()), 1);
        if (undone_after) {
            paint_step(hc, hc.layer, {{1, 1, TileWrite::DRAW, 3}});
            history_undo_step(hc.c);
        }
        HistorySaveJob job = {hc.c, L"C:\\art\\a.nev", L"a.nev", 1};
        ASSERT_EQ(0u, history_save_mark_begin(&job));
        ASSERT_EQ(0u, history_save_mark_commit(&job));
        history_update_modified_state(hc.c);
        ASSERT_EQ(hc.c->save_state & CANVAS_SAVE_UNSAVED, 0u) << "just saved";
        nudge_step(hc, 3, 4);
        history_update_modified_state(hc.c);
        EXPECT_NE(hc.c->save_state & CANVAS_SAVE_UNSAVED, 0u) << "the nudge after the save went into the saved step";
        history_undo_step(hc.c);
        EXPECT_EQ(hc.c->save_state & CANVAS_SAVE_UNSAVED, 0u) << "undo did not go back to the saved canvas";
    }
}
