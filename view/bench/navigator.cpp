// The navigator over a 3840 x 2160 canvas in a 200 x 150 window with all
// workers: its fit with the full render of its level, and the update of one
// brush dab's rectangle on that level (marking, sampling, painting), as a
// stroke sends it for every dab.
#include <benchmark/benchmark.h>

#include <cwchar>
#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "view/bench/viewbench.h"
#include "view/image32.h"
#include "view/navigator.h"
#include "view/viewcore.h"
#include "view/viewwin.h"

namespace {

constexpr i32 k_canvas_w = 3840, k_canvas_h = 2160;

// Fields stay null until their step of start succeeds; stop relies on that to clean up a partial
// set-up.
struct Setup {
    Canvas* canvas = nullptr;
    ViewRecord* view = nullptr;
    HWND panel = nullptr;
};

// The panel only hosts the navigator, so each message gets the default handling.
LRESULT panel_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) { return win_default_proc(w, m, wp, lp); }

// On failure nothing is undone here: the caller must call stop in either case.
bool start(Setup* s)
{
    if (!viewbench_start()) return false;
    // The hook has to be in place before view_create, since it is how the navigator learns of the
    // view. The last line checks that it really took this canvas.
    view_shell.navigator_follow = navigator_set_view;
    s->panel = win_create(nullptr, panel_proc, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 150, nullptr, 0,
                          0, L"navigator");
    if (!s->panel || navigator_create(s->panel) != 0) return false;
    s->canvas = viewbench_busy_canvas(k_canvas_w, k_canvas_h);
    if (!s->canvas) return false;
    s->view = view_create(s->canvas, 1);
    viewbench_pump();
    return s->view && navigator && navigator->canvas == s->canvas;
}

void stop(Setup* s)
{
    if (s->panel) DestroyWindow(s->panel);
    if (s->canvas) views_destroy_for_canvas(s->canvas);
    viewbench_pump();
    viewbench_stop();
}

void BM_navigator_fit_and_full_render(benchmark::State& state)
{
    Setup s;
    if (!start(&s)) {
        state.SkipWithError("no navigator");
        stop(&s);
        return;
    }
    for (auto _ : state) {
        // The fit runs under the render lock, which is released again before the window is
        // painted.
        view_render_lock();
        navigator_fit(navigator);
        view_render_unlock();
        // UpdateWindow paints at once instead of waiting for the message loop, and GdiFlush pushes
        // out batched GDI calls, so both fall inside the timed iteration.
        UpdateWindow(navigator_window);
        GdiFlush();
    }
    state.counters["level"] = navigator->xform.level;
    state.counters["workers"] = (double)job_worker_count();
    stop(&s);
}
BENCHMARK(BM_navigator_fit_and_full_render)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_navigator_update_per_dab(benchmark::State& state)
{
    Setup s;
    if (!start(&s)) {
        state.SkipWithError("no navigator");
        stop(&s);
        return;
    }
    // Marking, updating and clearing must all name the same level, so it is read once.
    const u32 level = (u32)navigator->xform.level;
    i32 x = 100;
    for (auto _ : state) {
        // A 40-pixel dab moving along a row, as a stroke's dabs do.
        const Rect dab = {x, 1000, x + 40, 1040};
        // The flag is cleared after each update because the next dab overlaps this one by 32 of
        // its 40 pixels; it then marks the shared tiles afresh.
        canvas_mark_level_tiles(s.canvas, &dab, level, LEVEL_TILE_COMPOSED);
        navigator_update_canvas_rect(s.canvas, &dab, level);
        canvas_clear_level_tiles(s.canvas, &dab, level, LEVEL_TILE_COMPOSED);
        // x runs from 100 to 3692 in steps of 8, then returns to 100, which keeps the dab's right
        // edge at 3732 or less, inside the canvas.
        x = x + 8 < k_canvas_w - 140 ? x + 8 : 100;
    }
    // Any paint still pending is done here, outside the timed loop.
    UpdateWindow(navigator_window);
    state.counters["workers"] = (double)job_worker_count();
    stop(&s);
}
BENCHMARK(BM_navigator_update_per_dab)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
