// Update flags, the canvas update list, dirty rectangles and the idle pass:
// its order of steps, yielding and resuming, and, on a real session thread,
// giving way to a session that arrives while it works.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "document/canvascells.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/layertree.h"
#include "document/session.h"
#include "foundation/dapool.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memcache.h"
#include "foundation/memmap.h"
#include "foundation/memstream.h"
#include "session_fixture.h"
#include "support/docfix.h"

namespace {

CanvasCreateParams params(i32 w, i32 h)
{
    CanvasCreateParams p = {};
    p.format.width = w;
    p.format.height = h;
    p.format.resolution = 1857713;
    return p;
}

std::vector<std::string> steps;
Canvas* current;
bool level0_unfinished_once;
bool tiles_to_free; // what the history's list of canvases says

std::string name_of(Canvas* c) { return c == current ? "a" : "b"; }

void install_tracing_hooks()
{
    canvas_hooks = {};
    canvas_hooks.step_pending_layers = [](Canvas* c) { return steps.push_back("layers " + name_of(c)), true; };
    canvas_hooks.snapshot_step = [](Canvas* c) { return steps.push_back("snapshots " + name_of(c)), true; };
    canvas_hooks.thumbnail_requests = [] { return steps.push_back("thumbnail requests"), true; };
    canvas_hooks.wake_history = [] { steps.push_back("wake history"); };
    canvas_hooks.recovery_step = [](Canvas* c) { return steps.push_back("recovery " + name_of(c)), true; };
    canvas_hooks.filter_preview_step = [] { return steps.push_back("filter preview"), true; };
    canvas_hooks.compose_level0_step = [](Canvas* c) {
        if (level0_unfinished_once) {
            level0_unfinished_once = false;
            steps.push_back("level 0 unfinished " + name_of(c));
            return false;
        }
        return steps.push_back("level 0 " + name_of(c)), true;
    };
    canvas_hooks.finish_level_step = [](Canvas* c, u32 level) {
        return steps.push_back("level " + std::to_string(level) + " " + name_of(c)), true;
    };
    canvas_hooks.layer_thumbnails_step = [](Canvas* c) { return steps.push_back("thumbnails " + name_of(c)), true; };
    canvas_hooks.free_history_tiles = [] {
        tiles_to_free = false;
        return steps.push_back("free history tiles"), true;
    };
    canvas_hooks.history_tiles_to_free = [] { return tiles_to_free; };
    canvas_hooks.trim_render_pools = [](bool keep) {
        return steps.push_back(keep ? "trim render pools, canvas current" : "trim render pools"), true;
    };
    canvas_hooks.current_canvas = [] { return current; };
}

struct Idle : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        steps.clear();
        current = nullptr;
        level0_unfinished_once = false;
        tiles_to_free = false;
        idle_requests = 0;
    }
    void TearDown() override
    {
        canvas_hooks = {};
        idle_requests = 0;
        tilepool_term();
    }
    // Runs the pass until it reports nothing left (at most n rounds).
    int run_until_done(int n = 50)
    {
        for (int i = 1; i <= n; i++)
            if (canvas_idle_update()) return i;
        return -1;
    }
};

TEST_F(Idle, UpdateListMembership)
{
    CanvasCreateParams p = params(64, 64);
    Canvas* hidden = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    Canvas* a = canvas_create(&p, 0);
    Canvas* b = canvas_create(&p, 0);
    ASSERT_TRUE(hidden && a && b);
    // Creation marks level 0 but raises no update flag.
    EXPECT_EQ(canvas_update_list.first, nullptr);

    canvas_mark_dirty(hidden, CANVAS_UPDATE_LEVEL0);
    canvas_invalidate_all(hidden);
    EXPECT_EQ(hidden->update_flags, 0u);
    EXPECT_EQ(canvas_update_list.first, nullptr);

    canvas_mark_dirty(a, CANVAS_UPDATE_SNAPSHOTS);
    canvas_mark_dirty(b, CANVAS_UPDATE_THUMBNAILS);
    EXPECT_EQ(canvas_update_list.first, b); // newest first
    EXPECT_EQ(b->update_next, a);
    canvas_mark_dirty(a, CANVAS_UPDATE_LEVEL0); // already listed: stays where it is
    EXPECT_EQ(canvas_update_list.first, b);
    EXPECT_EQ(a->update_flags, CANVAS_UPDATE_SNAPSHOTS | CANVAS_UPDATE_LEVEL0);

    canvas_clear_update_flags(a, CANVAS_UPDATE_SNAPSHOTS);
    EXPECT_EQ(canvas_update_list.last, a);
    canvas_clear_update_flags(a, CANVAS_UPDATE_LEVEL0);
    EXPECT_EQ(canvas_update_list.first, b);
    EXPECT_EQ(canvas_update_list.last, b);
    canvas_mark_loaded(a); // back, at the head
    EXPECT_EQ(canvas_update_list.first, a);
    EXPECT_EQ(a->update_flags, CANVAS_UPDATE_COMPOSITING);
    EXPECT_EQ(idle_requests & IDLE_REQ_POOLS, IDLE_REQ_POOLS);
    canvas_mark_history_changed(b);
    EXPECT_EQ(b->update_flags, 0x700FFFu);
    canvas_mark_recovery_pending(b);
    EXPECT_EQ(b->update_flags, 0x1700FFFu);

    canvas_destroy(&b); // leaves the update list
    EXPECT_EQ(canvas_update_list.first, a);
    EXPECT_EQ(canvas_update_list.last, a);
    EXPECT_EQ(a->update_next, nullptr);
    for (Canvas** v : {&a, &hidden}) canvas_destroy(v);
    EXPECT_EQ(canvas_update_list.first, nullptr);
    EXPECT_TRUE(idle_requests & IDLE_REQ_MEMORY); // destruction asks for accounting
}

TEST_F(Idle, DirtyRectanglesAndViewBits)
{
    CanvasCreateParams p = params(200, 100);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION);
    ASSERT_NE(c, nullptr);
    c->changed_valid = 0;
    for (u32 l = 0; l < CANVAS_LEVELS; l++) canvas_clear_level_tiles(c, &c->rect, l, 0xFF);
    Rect r = {10, 20, 40, 50};
    canvas_invalidate_rect(c, &r);
    EXPECT_TRUE(c->dirty_valid);
    EXPECT_EQ(c->dirty_rect.left, 10);
    EXPECT_EQ(c->changed_rect.bottom, 50);
    EXPECT_EQ(c->update_flags, CANVAS_UPDATE_ALL_LEVELS);
    EXPECT_EQ(canvas_level_flag(c, 0, 0, 0), LEVEL_TILE_CHANGED);
    EXPECT_EQ(canvas_level_flag(c, 0, 1, 1), LEVEL_TILE_CHANGED);
    EXPECT_EQ(canvas_level_flag(c, 0, 2, 0), 0);

    Rect s = {100, 5, 120, 30};
    canvas_add_dirty_rect(c, &s);
    EXPECT_EQ(c->dirty_rect.left, 10);
    EXPECT_EQ(c->dirty_rect.top, 5);
    EXPECT_EQ(c->dirty_rect.right, 120);
    canvas_drop_dirty_rect(c);
    canvas_add_dirty_rect(c, &s); // an invalid rectangle is replaced
    EXPECT_EQ(c->dirty_rect.left, 100);
    EXPECT_EQ(c->changed_rect.left, 10); // the history's rectangle keeps growing

    // A layer with the water fringe grows the rectangle by its width.
    Layer fringe = {};
    fringe.effect_flags = 2;
    fringe.effect_width = 7;
    canvas_drop_dirty_rect(c);
    canvas_add_layer_dirty_rect(c, &r, &fringe);
    EXPECT_EQ(c->dirty_rect.left, 3);
    EXPECT_EQ(c->dirty_rect.bottom, 57);
    fringe.effect_flags = 1;
    canvas_drop_dirty_rect(c);
    canvas_add_layer_dirty_rect(c, &r, &fringe);
    EXPECT_EQ(c->dirty_rect.left, 10);

    canvas_note_change(c, 0x10);
    canvas_note_change(c, 0x1);
    EXPECT_EQ(c->change_bits, 0x11u);
    canvas_note_view_update(c, 0xFFFFF);
    EXPECT_EQ(c->view_update_bits, 0x7FFF);

    // The end of a command: a whole-canvas refresh, levels back to the canvas.
    int cancelled = 0;
    static int* seen;
    seen = &cancelled;
    canvas_hooks.cancel_history_session = [](Canvas*) { ++*seen; };
    c->pending_cancel = 1;
    c->pending_refresh = CANVAS_REFRESH_ALL;
    canvas_clear_update_flags(c, 0xFFFFFFFF);
    canvas_finish_command_refresh(c);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(c->pending_cancel, 0u);
    EXPECT_EQ(c->pending_refresh, 0u);
    EXPECT_EQ(canvas_level_flag(c, 0, 6, 3), LEVEL_TILE_CHANGED);
    EXPECT_TRUE(c->level_rect_valid[10]);
    EXPECT_EQ(c->level_rects[4].right, 200);
    EXPECT_EQ(c->update_flags, CANVAS_UPDATE_ALL_LEVELS);

    // A refresh of the selection's outline: the canvas tiles under the
    // selection's content are redrawn, the others are left alone.
    ASSERT_NE(c->selection_layer, nullptr);
    TileGrid* sel = c->selection_layer->levels[0];
    tilegrid_row_need(sel, 1);
    sel->flag_plane[1][4] = TILE_SOLID;
    sel->slot_plane[1][4] = 0x4000;
    for (u32 l = 0; l < CANVAS_LEVELS; l++) canvas_clear_level_tiles(c, &c->rect, l, 0xFF);
    canvas_drop_dirty_rect(c);
    canvas_clear_update_flags(c, 0xFFFFFFFF);
    c->pending_refresh = CANVAS_REFRESH_SELECTION;
    canvas_finish_command_refresh(c);
    EXPECT_EQ(c->pending_refresh, 0u);
    EXPECT_EQ(canvas_level_flag(c, 0, 4, 1), LEVEL_TILE_CHANGED);
    EXPECT_EQ(canvas_level_flag(c, 0, 3, 1), 0);
    EXPECT_EQ(canvas_level_flag(c, 0, 6, 3), 0);
    EXPECT_TRUE(c->dirty_valid);
    EXPECT_EQ(c->dirty_rect.left, 128);
    EXPECT_EQ(c->dirty_rect.top, 32);
    EXPECT_EQ(c->dirty_rect.right, 160);
    EXPECT_EQ(c->dirty_rect.bottom, 64);
    canvas_destroy(&c);
}

TEST_F(Idle, FlushesBeforeASaveTakeEveryDirtyLayer)
{
    CanvasCreateParams p = params(64, 64);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    Rect r = {0, 0, 32, 32};
    layer_mark_dirty(c, c->layers.first, &r, 1);
    layer_mark_dirty(c, c->selection_layer, &r, 1);
    static Canvas* sel_owner;
    sel_owner = c;
    canvas_hooks = {};
    canvas_hooks.complete_pending_layers = [](Canvas*) { steps.push_back("complete moves"); };
    canvas_hooks.flush_layer_dirty = [](Canvas* k, Layer* l) {
        steps.push_back(l == sel_owner->selection_layer ? "flush selection" : "flush layer");
        layer_dirty_remove(k, l);
        l->on_dirty_list = 0;
    };
    canvas_hooks.finish_recovery = [](Canvas*) { steps.push_back("finish recovery"); };
    canvas_commit_pending(c);
    EXPECT_EQ(steps, (std::vector<std::string>{"complete moves", "flush layer", "flush selection", "finish recovery"}));
    EXPECT_EQ(c->dirty_layers.first, nullptr);
    // A flush that leaves its layer listed does not hang the caller.
    layer_mark_dirty(c, c->layers.first, &r, 1);
    canvas_hooks.flush_layer_dirty = [](Canvas*, Layer*) {};
    canvas_flush_dirty(c);
    canvas_flush_layer(c, nullptr); // nothing for null
    canvas_destroy(&c);
}

TEST_F(Idle, NothingToDoReturnsAtOnce)
{
    install_tracing_hooks();
    EXPECT_TRUE(canvas_idle_update());
    EXPECT_TRUE(steps.empty());
}

TEST_F(Idle, StepsRunInOrderAndTheFilterPreviewWaitsForItsCanvas)
{
    install_tracing_hooks();
    CanvasCreateParams p = params(64, 64);
    Canvas* a = canvas_create(&p, 0);
    Canvas* b = canvas_create(&p, 0);
    ASSERT_TRUE(a && b);
    current = a;
    a->filter_preview = 1;
    b->filter_preview = 1;
    canvas_mark_dirty(a, CANVAS_UPDATE_LAYER_WORK | CANVAS_UPDATE_SNAPSHOTS | CANVAS_UPDATE_RECOVERY |
                             CANVAS_UPDATE_FILTER_PREVIEW | CANVAS_UPDATE_COMPOSITING);
    canvas_mark_dirty(b, CANVAS_UPDATE_LEVEL0 | CANVAS_UPDATE_FILTER_PREVIEW);
    tiles_to_free = true;
    idle_requests = IDLE_REQ_THUMBNAILS;
    ASSERT_EQ(run_until_done(), 1);
    std::vector<std::string> want = {"layers a", "snapshots a", "thumbnail requests", "wake history", "recovery a",
                                     "wake history", "filter preview", "level 0 b", "level 0 a"};
    for (int l = 1; l <= 10; l++) want.push_back("level " + std::to_string(l) + " a");
    want.insert(want.end(), {"thumbnails a", "free history tiles", "trim render pools, canvas current"});
    EXPECT_EQ(steps, want);
    EXPECT_EQ(a->update_flags, 0u);
    EXPECT_EQ(b->update_flags, CANVAS_UPDATE_FILTER_PREVIEW); // not the current canvas
    EXPECT_EQ(canvas_update_list.first, b);
    EXPECT_EQ(idle_requests, 0u);

    // Once b is current its preview runs; with no preview running the flag
    // is only cleared.
    steps.clear();
    current = b;
    ASSERT_EQ(run_until_done(), 1);
    EXPECT_EQ(steps, (std::vector<std::string>{"wake history", "filter preview"}));
    b->filter_preview = 0;
    canvas_mark_dirty(b, CANVAS_UPDATE_FILTER_PREVIEW);
    steps.clear();
    ASSERT_EQ(run_until_done(), 1);
    EXPECT_EQ(steps, (std::vector<std::string>{"wake history"}));
    EXPECT_EQ(canvas_update_list.first, nullptr);
    for (Canvas** v : {&a, &b}) canvas_destroy(v);
}

TEST_F(Idle, AnUnfinishedStepYieldsAndTheNextPassResumesThere)
{
    install_tracing_hooks();
    CanvasCreateParams p = params(64, 64);
    Canvas* a = canvas_create(&p, 0);
    ASSERT_NE(a, nullptr);
    current = a;
    canvas_invalidate_all(a);
    level0_unfinished_once = true;
    EXPECT_FALSE(canvas_idle_update());
    EXPECT_EQ(steps, (std::vector<std::string>{"wake history", "level 0 unfinished a"}));
    EXPECT_EQ(a->update_flags & CANVAS_UPDATE_LEVEL0, CANVAS_UPDATE_LEVEL0);
    EXPECT_EQ(a->update_flags & CANVAS_UPDATE_RESTART, 0u); // restarting is done once
    // The worker cursors were reset by the restart.
    EXPECT_EQ(a->worker_progress[0].pending, 0xFFEu);
    steps.clear();
    EXPECT_TRUE(canvas_idle_update());
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[1], "level 0 a");
    EXPECT_EQ(steps[2], "level 1 a");
    EXPECT_EQ(a->update_flags, 0u);
    canvas_destroy(&a);
}

TEST_F(Idle, VectorEditingHoldsBackCompositingOfItsCanvas)
{
    install_tracing_hooks();
    canvas_hooks.vector_editing = [](Layer*) { return true; };
    CanvasCreateParams p = params(64, 64);
    Canvas* a = canvas_create(&p, CANVAS_CREATE_LAYER);
    ASSERT_NE(a, nullptr);
    idle_requests = 0; // making the layer current asked for pool upkeep
    canvas_invalidate_all(a);
    EXPECT_TRUE(canvas_idle_update());
    EXPECT_EQ(steps, (std::vector<std::string>{"wake history"}));
    EXPECT_EQ(a->update_flags, CANVAS_UPDATE_ALL_LEVELS);
    canvas_destroy(&a);
}

TEST_F(Idle, AnExceptionEndsThePassAsFinished)
{
    ErrLogScratch log;
    canvas_hooks = {};
    canvas_hooks.compose_level0_step = [](Canvas*) -> bool { err_abort(); };
    CanvasCreateParams p = params(64, 64);
    Canvas* a = canvas_create(&p, 0);
    ASSERT_NE(a, nullptr);
    canvas_invalidate_all(a);
    EXPECT_TRUE(idle_pass_guarded());
    EXPECT_TRUE(a->update_flags & CANVAS_UPDATE_LEVEL0); // the step did not finish
    canvas_destroy(&a);
}

TEST_F(Idle, MemoryStepSizesTheScratchStreamAndThePeak)
{
    canvas_hooks = {};
    CanvasCreateParams p = params(1000, 500);
    Canvas* big = canvas_create(&p, 0);
    p = params(100, 100);
    Canvas* small = canvas_create(&p, 0);
    ASSERT_TRUE(big && small);
    idle_requests = IDLE_REQ_MEMORY;
    EXPECT_TRUE(canvas_idle_update());
    EXPECT_EQ(canvas_memory_peak, (u64)32 * 16 * 32768);
    u64 size = 0;
    memstream_get_size(canvas_memory_stream, &size);
    EXPECT_EQ(size, big->scratch_stream_size);
    canvas_destroy(&big);
    EXPECT_TRUE(canvas_idle_update()); // destruction asked for accounting again
    memstream_get_size(canvas_memory_stream, &size);
    EXPECT_EQ(size, small->scratch_stream_size);
    EXPECT_EQ(size, (u64)22 * 22 * 4 * CANVAS_CELL_BYTES);

    // An unlisted canvas does not count for the meter, but the stream keeps
    // the cells it points into.
    p = params(1000, 500);
    Canvas* hidden = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(hidden, nullptr);
    idle_requests = IDLE_REQ_MEMORY;
    EXPECT_TRUE(canvas_idle_update());
    EXPECT_EQ(canvas_memory_peak, (u64)4 * 4 * 32768);
    memstream_get_size(canvas_memory_stream, &size);
    EXPECT_EQ(size, hidden->scratch_stream_size);
    u8* last = hidden->cells.table[3][hidden->cells.bottom - 1][hidden->cells.right - 1];
    last[CANVAS_CELL_BYTES - 1] = 0x5A; // still writable memory of the stream
    EXPECT_EQ(last[CANVAS_CELL_BYTES - 1], 0x5A);
    for (Canvas** v : {&hidden, &small}) canvas_destroy(v);
    EXPECT_EQ(canvas_scratch_list.first, nullptr);
}

// A large operation leaves its memory free in the pools: blocks in the
// caches of the threads that worked (one of them lives on, as a worker
// does), empty pages of the block allocators and whole chunks in reserve.
// The idle pass after it gives that back to the system, all but a reserve
// of four chunks; a pass with nothing asked of it trims nothing.
TEST_F(Idle, PassAfterALargeOperationGivesThePoolsMemoryBack)
{
    if (mem_guard_enabled()) GTEST_SKIP() << "guard-page blocks are not pooled";
    canvas_hooks = {};
    auto operation = [] {
        std::vector<void*> blocks;
        for (int i = 0; i < 48; i++) blocks.push_back(mem_alloc(size_t(1) << 20));
        for (int i = 0; i < 320; i++) blocks.push_back(mem_alloc(size_t(64) << 10));
        for (void* b : blocks) {
            ASSERT_NE(b, nullptr);
            *(volatile u8*)b = 1;
        }
        for (void* b : blocks) mem_free(b);
    };
    auto mapped = [] {
        MemStats st;
        mem_stats(&st);
        return st.mapped;
    };
    mem_pools_trim();
    mem_trim_chunks(0x7FFFFFFF);
    const u64 before = mapped();
    DA* large = mem_da_for_size(size_t(1) << 20);

    volatile LONG phase = 0;
    std::thread worker([&] {
        operation();
        InterlockedExchange(&phase, 1);
        while (InterlockedCompareExchange(&phase, 2, 2) != 2) Sleep(1);
    });
    while (InterlockedCompareExchange(&phase, 1, 1) != 1) Sleep(1);
    operation();
    const u64 held = mapped();
    ASSERT_GE(held, before + (u64(64) << 20)) << "the operation's memory stays with the pools";
    ASSERT_GT(mem_cache_held(large), 0u);

    // Nothing requested: nothing trimmed.
    EXPECT_TRUE(canvas_idle_update());
    EXPECT_EQ(mapped(), held);

    idle_request_pool_maintenance();
    EXPECT_GE(run_until_done(), 1);
    EXPECT_EQ(idle_requests, 0u);
    EXPECT_EQ(mem_cache_held(large), 0u) << "the living worker's cache was emptied too";
    EXPECT_LE(mem_reserve_chunks(), 4u);
    // What stays is the reserve and pages partly used before the operation.
    EXPECT_LE(mapped(), before + (u64(20) << 20));
    InterlockedExchange(&phase, 2);
    worker.join();
}

TEST_F(Idle, FanOutReportsWorkersThatStoppedEarly)
{
    static volatile LONG ran;
    ran = 0;
    auto all = [](i32, i32 index, void*, void*) {
        InterlockedIncrement(&ran);
        thread_fanout_done((u32)index);
    };
    EXPECT_TRUE(thread_fanout(all, nullptr, nullptr));
    EXPECT_GE(ran, 1);
    auto stops = [](i32, i32, void*, void*) {}; // nobody completes its share
    EXPECT_FALSE(thread_fanout(stops, nullptr, nullptr));
}

// ---- on a real session thread ----

using session_test::SessionTest;

struct Work {
    Canvas* canvas = nullptr;
    LONG cursor = 0;          // next unit of the resumable step
    std::vector<int> units;   // every unit done, in order (session thread only)
    int yields = 0;
    int session_saw = -1;     // the cursor when the session ran
    u32 flags_seen = 0;       // the canvas's update flags then
    bool flags_left = true;
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Work() { CloseHandle(reached); }
};
Work* work;
constexpr int k_units = 400;

// A long resumable step (finishing level 3): one unit at a time, stopping as
// soon as a session waits, keeping its cursor for the next pass.
bool slow_level3(Canvas*, u32 level)
{
    if (level != 3) return true;
    while (work->cursor < k_units) {
        work->units.push_back(work->cursor);
        work->cursor++;
        if (work->cursor == 40) SetEvent(work->reached);
        Sleep(1);
        if (!session_idle()) {
            work->yields++;
            return false;
        }
    }
    return true;
}

struct IdleThread : SessionTest {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        SessionTest::SetUp();
        ASSERT_EQ(canvas_core_init(), 0);
        canvas_hooks = {};
        idle_requests = 0;
    }
    void TearDown() override
    {
        SessionTest::TearDown();
        canvas_core_term();
        canvas_hooks = {};
        idle_requests = 0;
        tilepool_term();
    }
    static void on_session(void (*fn)(Session*)) { ASSERT_EQ(session_run_sync(fn, nullptr, nullptr, nullptr, work), 0); }
};

TEST_F(IdleThread, ASessionMakesThePassYieldAndItResumesWithNothingLost)
{
    Work w;
    work = &w;
    canvas_hooks.finish_level_step = slow_level3;
    // Canvases are made on the session thread; the mark starts the pass.
    on_session([](Session*) {
        CanvasCreateParams p = params(256, 256);
        work->canvas = canvas_create(&p, CANVAS_CREATE_LAYER);
        if (work->canvas) canvas_invalidate_all(work->canvas);
    });
    ASSERT_NE(w.canvas, nullptr);
    ASSERT_EQ(WaitForSingleObject(w.reached, 10000), WAIT_OBJECT_0);
    on_session([](Session*) {
        work->session_saw = (int)work->cursor;
        work->flags_seen = work->canvas->update_flags;
    });
    // The session ran in the middle of level 3: levels 0 to 2 are done,
    // level 3 and those above still pending.
    EXPECT_GE(w.session_saw, 40);
    EXPECT_LT(w.session_saw, k_units);
    EXPECT_EQ(w.flags_seen & (CANVAS_UPDATE_LEVEL0 | CANVAS_UPDATE_LEVEL(1) | CANVAS_UPDATE_LEVEL(2)), 0u);
    EXPECT_EQ(w.flags_seen & CANVAS_UPDATE_LEVEL(3), 0x10u);
    EXPECT_TRUE(w.flags_seen & CANVAS_UPDATE_LEVEL(10));
    // Wait for the step to finish, asking from the session thread.
    DWORD start = GetTickCount();
    while (w.flags_left && GetTickCount() - start < 20000) {
        Sleep(20);
        on_session([](Session*) { work->flags_left = (work->canvas->update_flags & CANVAS_UPDATE_ALL_LEVELS) != 0; });
    }
    EXPECT_FALSE(w.flags_left);
    EXPECT_GE(w.yields, 1);
    // Every unit exactly once, in order, across the interruptions.
    ASSERT_EQ((int)w.units.size(), k_units);
    for (int i = 0; i < k_units; i++) ASSERT_EQ(w.units[i], i);
    on_session([](Session*) { canvas_destroy(&work->canvas); });
}

TEST_F(IdleThread, RequestsFromTheUserInterfaceThreadReachThePass)
{
    Work w;
    work = &w;
    on_session([](Session*) {
        CanvasCreateParams p = params(640, 320);
        work->canvas = canvas_create(&p, 0);
    });
    ASSERT_NE(w.canvas, nullptr);
    canvas_memory_peak = 0;
    ASSERT_EQ(idle_request_bits(IDLE_REQ_MEMORY), 0);
    DWORD start = GetTickCount();
    while (canvas_memory_peak == 0 && GetTickCount() - start < 10000) Sleep(5);
    EXPECT_EQ(canvas_memory_peak, (u64)20 * 10 * 32768);
    on_session([](Session*) { canvas_destroy(&work->canvas); });
    session_drain_replies();
}

// On the session thread's pool every worker runs the job; one worker that
// stops early (a session arrived) makes the step unfinished.
TEST_F(IdleThread, FanOutOverTheSessionThreadsWorkers)
{
    struct Result {
        bool all = false, one_short = true;
        volatile LONG ran = 0;
        i32 count = 0;
    } r;
    ASSERT_EQ(session_run_sync(
                  [](Session* s) {
                      auto* res = static_cast<Result*>(s->data);
                      res->all = thread_fanout(
                          [](i32 n, i32 i, void* d, void*) {
                              auto* q = static_cast<Result*>(d);
                              InterlockedIncrement(&q->ran);
                              q->count = n;
                              thread_fanout_done((u32)i);
                          },
                          res, nullptr);
                      res->one_short = thread_fanout(
                          [](i32 n, i32 i, void*, void*) {
                              if (i != n - 1) thread_fanout_done((u32)i);
                          },
                          res, nullptr);
                  },
                  nullptr, nullptr, nullptr, &r),
              0);
    EXPECT_TRUE(r.all);
    EXPECT_FALSE(r.one_short);
    EXPECT_GE(r.count, 1);
    EXPECT_EQ(r.ran, r.count);
}

TEST_F(IdleThread, PoolMaintenanceRunsTheReserveAndTheZeroing)
{
    Work w;
    work = &w;
    const u32 n = job_worker_count() ? job_worker_count() : 1;
    on_session([](Session*) {
        CanvasCreateParams p = params(2048, 1024);
        work->canvas = canvas_create(&p, 0);
        idle_request_pool_maintenance();
    });
    ASSERT_NE(w.canvas, nullptr);
    DWORD start = GetTickCount();
    while ((idle_requests & IDLE_REQ_POOLS) && GetTickCount() - start < 20000) Sleep(10);
    EXPECT_EQ(idle_requests & IDLE_REQ_POOLS, 0u);
    // 64 x 32 tiles striped over n workers: the zeroed 8192-byte pools were
    // asked for and filled up to that.
    const i64 need = 64 * ((32 + (i64)n - 1) / (i64)n);
    TilePoolSet* zeroed = tilepool_set(TILEPOOL_ZEROED_8192);
    EXPECT_EQ(tilepool_wanted(zeroed->pools[0]), need);
    EXPECT_EQ((i64)tilepool_free_count(TILEPOOL_ZEROED_8192, 0), need);
    // Closing the canvas gives the reserve back.
    on_session([](Session*) { canvas_destroy(&work->canvas); });
    start = GetTickCount();
    while ((idle_requests & IDLE_REQ_POOLS) && GetTickCount() - start < 20000) Sleep(10);
    EXPECT_EQ(idle_requests & IDLE_REQ_POOLS, 0u);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_ZEROED_8192, 0), 0u);
}

} // namespace
