// A 3840 x 2160 view window with all workers: a wheel step (zoom in and out
// in turn) to the re-rendered picture painted in the window, and a scroll-bar
// line step (right and left in turn) to its painted result. Without a
// session thread the geometry work runs on this thread, so each iteration
// holds the whole road from the message to the window's pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "document/canvas.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winframe.h"
#include "view/bench/viewbench.h"
#include "view/image32.h"
#include "view/viewcore.h"
#include "view/viewgeom.h"
#include "view/viewwin.h"

namespace {

constexpr i32 k_client_w = 3840, k_client_h = 2160;

struct Setup {
    Canvas* canvas = nullptr;
    ViewRecord* view = nullptr;
};

// The docked views' parent: a view child may be larger than the screen,
// where a top-level window is held to it.
HWND g_parent;

bool start(Setup* s)
{
    if (!viewbench_start()) return false;
    g_parent = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 1200,
                          800, nullptr, 0, 0, L"bench");
    view_shell.dock_parent = [] { return g_parent; };
    s->canvas = viewbench_busy_canvas(6000, 4000);
    if (!s->canvas) return false;
    s->view = view_create(s->canvas, 0);
    if (!s->view) return false;
    // The frame of a docked view is the toolkit's own: grow the window by
    // whatever the client still lacks.
    win_set_client_size(s->view->window, k_client_w, k_client_h);
    viewbench_pump();
    RECT wr;
    GetWindowRect(s->view->window, &wr);
    SetWindowPos(s->view->window, nullptr, 0, 0, wr.right - wr.left + k_client_w - s->view->client_width,
                 wr.bottom - wr.top + k_client_h - s->view->client_height, SWP_NOMOVE | SWP_NOZORDER);
    viewbench_pump();
    if (s->view->client_width != k_client_w || s->view->client_height != k_client_h) {
        std::fprintf(stderr, "client %d x %d\n", s->view->client_width, s->view->client_height);
        return false;
    }
    return true;
}

void stop(Setup* s)
{
    if (s->canvas) views_destroy_for_canvas(s->canvas);
    if (g_parent) DestroyWindow(g_parent);
    g_parent = nullptr;
    viewbench_pump();
    viewbench_stop();
}

// Sends one step of the kind (alternating its direction), then paints.
using Step = void (*)(HWND window, bool forward);

void run_steps(benchmark::State& state, Step step)
{
    Setup s;
    if (!start(&s)) {
        state.SkipWithError("no view window");
        stop(&s);
        return;
    }
    view_set_zoom(s.view, 65536, nullptr);
    UpdateWindow(s.view->window);
    bool forward = true;
    for (auto _ : state) {
        step(s.view->window, forward);
        UpdateWindow(s.view->window);
        GdiFlush();
        forward = !forward;
    }
    state.counters["workers"] = (double)job_worker_count();
    stop(&s);
}

void BM_wheel_step_to_painted(benchmark::State& state)
{
    run_steps(state, [](HWND w, bool in) {
        SendMessageW(w, WMX_WHEEL, (WPARAM)(in ? 120 : -120), MAKELPARAM(k_client_w / 2, k_client_h / 2));
    });
}
BENCHMARK(BM_wheel_step_to_painted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_scroll_line_to_painted(benchmark::State& state)
{
    run_steps(state, [](HWND w, bool right) { SendMessageW(w, WM_HSCROLL, right ? SB_LINERIGHT : SB_LINELEFT, 0); });
}
BENCHMARK(BM_scroll_line_to_painted)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
