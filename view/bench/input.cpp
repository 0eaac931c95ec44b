// View input on a real window: the time from a press to the behaviour's
// begin while the session thread is busy with a 500 ms session (the press's
// synchronous hover session waits for it when the pointer state changed),
// and pen samples per second through view_pen_message in a brush drag.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cwchar>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/session.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "view/viewcore.h"
#include "view/viewinput.h"
#include "view/viewwin.h"

namespace {

using Clock = std::chrono::steady_clock;

// At file scope because the current_tool hook is a captureless lambda and can only return the
// address of something static.
ToolRecord g_tool;
// Indexed by modifier position (Shift 1, Ctrl 2, Alt 4). A press without modifiers reads entry 0,
// kind 50 (BK_STROKE_BRUSH), whose slots are replaced below; Ctrl+Alt reads entry 6, kind 47
// (BK_BRUSH_SIZE).
const u8 k_brush_left[8] = {50, 50, 26, 30, 10, 0, 47, 0};
const u8 k_brush_right[8] = {10};
// A writable copy of the constant records, so that single slots can be swapped.
ToolBehaviour g_table[BEHAVIOUR_COUNT];
Clock::time_point g_begun;
u64 g_steps;

// Stands in for the brush record's begin slot: it stamps the time that press_while_busy reads and
// starts no real stroke, so none is measured.
void begin(ViewRecord* v, const ToolBehaviour*)
{
    g_begun = Clock::now();
    v->drag_state = 5;
}
void step(ViewRecord*) { g_steps++; }

// Everything one benchmark run needs, built and torn down with the object. An early return from
// the constructor leaves ok false, which callers must check before using view.
struct World {
    Canvas* canvas = nullptr;
    ViewRecord* view = nullptr;
    Layer layer = {};
    Layer* saved = nullptr;
    bool ok = false;

    World()
    {
        // The init calls return nonzero on failure, and || stops at the first one that fails.
        if (mem_init() || tilepool_init() || gdi_init() || ui_init()) return;
        job_set_worker_count_exact(2);
        if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || view_module_init() || session_system_start()) return;
        session_set_main_window(nullptr);
        // The copy must be complete before its slots are replaced and before behaviour_table
        // points at it.
        for (u32 k = 0; k < BEHAVIOUR_COUNT; k++) g_table[k] = behaviour_records[k];
        g_table[BK_STROKE_BRUSH].begin = begin;
        g_table[BK_STROKE_BRUSH].step = step;
        behaviour_table = g_table;
        g_tool.tool_type = 16;
        g_tool.tool_class = TOOL_CLASS_BRUSH;
        g_tool.left_map = k_brush_left;
        g_tool.right_map = k_brush_right;
        behaviour_shell.current_tool = [] { return &g_tool; };
        view_shell.sessions_flush = [] { return 0; };
        CanvasCreateParams p = {};
        p.format.width = 800;
        p.format.height = 600;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        if (!canvas) return;
        wcscpy(canvas->file_name, L"bench.nev2");
        layer.type = LAYER_TYPE_NORM;
        layer.visible = 1;
        // The canvas's own layer is set aside for a plain visible one that lives in this object.
        // The destructor has to put it back, or the canvas would keep a pointer into a dead World.
        saved = canvas->current_layer;
        canvas->current_layer = &layer;
        view = view_create(canvas, 1);
        ok = view && view_active == view;
        if (ok) view->pointer_inside = 1;
    }
    ~World()
    {
        if (GetCapture()) ReleaseCapture();
        if (canvas) {
            canvas->current_layer = saved;
            views_destroy_for_canvas(canvas);
        }
        // The table and the shell hooks are globals, so they are reset for the next World.
        behaviour_table = behaviour_records;
        behaviour_shell = {};
        session_system_shutdown();
        session_system_stop();
        view_module_term();
        job_pool_stop();
        ui_exit();
        tilepool_term();
    }
};

// Empties the window message queue without blocking, then takes the replies of finished sessions.
void pump()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    session_drain_replies();
}

void busy_500(Session*) { Sleep(500); }

void release(ViewRecord* v)
{
    SendMessageW(v->window, WM_LBUTTONUP, 0, MAKELPARAM(200, 150));
    pump();
}

// Press to begin while a 500 ms session runs; clear: the pointer state was
// cleared, so the press's refresh posts a synchronous hover session.
void press_while_busy(benchmark::State& state, bool clear)
{
    World w;
    if (!w.ok) {
        state.SkipWithError("no view");
        return;
    }
    for (auto _ : state) {
        // The session is queued first and given 20 ms to start, so a press that has to wait for it
        // meets up to about 480 ms of remaining sleep.
        session_queue_async(busy_500, nullptr, nullptr, 7, &w, nullptr, 0);
        Sleep(20); // the session thread has taken it
        if (clear) view_ptrstates_clear(w.view);
        const auto t0 = Clock::now();
        SendMessageW(w.view->window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 150));
        // SendMessageW returns only after the press is handled, so the stamp from begin is already
        // there. Release and flush stay outside the reported time.
        state.SetIterationTime(std::chrono::duration<double>(g_begun - t0).count());
        release(w.view);
        session_flush();
        pump();
    }
}

void BM_press_to_begin_busy(benchmark::State& state) { press_while_busy(state, false); }
// The iteration count is fixed because the library would otherwise choose it from the manual time;
// a press of microseconds would then mean a huge number of half-second sleeps.
BENCHMARK(BM_press_to_begin_busy)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_press_to_begin_busy_after_clear(benchmark::State& state) { press_while_busy(state, true); }
BENCHMARK(BM_press_to_begin_busy_after_clear)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// Pen samples of a stroke along a circle (the gap filling runs on each).
void BM_pen_samples_brush_drag(benchmark::State& state)
{
    World w;
    if (!w.ok) {
        state.SkipWithError("no view");
        return;
    }
    view_hover_level = view_drag_level = 4;
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.x = 300;
    s.y = 200;
    // The sample is passed by address, which works for a local because SendMessageW does not
    // return before the window has handled it.
    SendMessageW(w.view->window, WMX_TABLET_PENPOS, 0, (LPARAM)&s); // the lift after activation
    s.buttons = 1;
    s.pressure = 0.5;
    SendMessageW(w.view->window, WMX_TABLET_PENPOS, 0, (LPARAM)&s);
    u64 n = 0;
    // g_steps runs on across the library's repeated calls of this function, so only the difference
    // belongs to this run.
    const u64 steps0 = g_steps;
    for (auto _ : state) {
        // Each sample advances 0.01 radian, 1.2 pixels on the radius of 120. After 3600 samples
        // the angle starts again at 0.
        const double a = (double)(n++ % 3600) * 0.01;
        s.x = 300 + 120 * std::cos(a);
        s.y = 200 + 120 * std::sin(a);
        SendMessageW(w.view->window, WMX_TABLET_PENPOS, 0, (LPARAM)&s);
    }
    state.SetItemsProcessed((i64)n);
    state.counters["steps"] = (double)(g_steps - steps0);
    // Lifts the pen so that the drag is over before World is destroyed.
    s.buttons = 0;
    s.pressure = 0;
    SendMessageW(w.view->window, WMX_TABLET_PENPOS, 0, (LPARAM)&s);
    pump();
}
BENCHMARK(BM_pen_samples_brush_drag);

} // namespace

BENCHMARK_MAIN();
