// A 3840 x 2160 view window with all workers: a wheel step (zoom in and out
// in turn) to the re-rendered picture painted in the window, and a scroll-bar
// line step (right and left in turn) to its painted result. Without a
// session thread the geometry work runs on this thread, so each iteration
// holds the whole road from the message to the window's pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "document/canvas.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "pixel/tilepool.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"
#include "toolkit/winframe.h"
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

void pump()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

bool start(Setup* s)
{
    if (mem_init() || tilepool_init() || gdi_init() || ui_init()) return false;
    if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || view_module_init()) return false;
    view_shell = {};
    view_shell.sessions_flush = [] { return 0; };
    view_shell.ask = [](const wchar_t*, const wchar_t*) { return IDNO; };
    CanvasCreateParams p = {};
    p.format.width = 6000;
    p.format.height = 4000;
    p.format.resolution = 1857713;
    s->canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    if (!s->canvas) return false;
    // A busy picture, so that sampling does real work everywhere.
    std::vector<u32> row(6000);
    u32 seed = 1;
    for (i32 y = 0; y < 4000; y++) {
        for (auto& px : row) px = ((seed = seed * 1664525u + 1013904223u) >> 8) & 0xFFFFFF;
        image32_write_block(s->canvas->display_images[0], 0, y, 6000, 1, row.data(), 6000);
    }
    s->view = view_create(s->canvas, 1);
    if (!s->view) return false;
    win_set_client_size(s->view->window, k_client_w, k_client_h);
    pump();
    return s->view->client_width == k_client_w && s->view->client_height == k_client_h;
}

void stop(Setup* s)
{
    if (s->canvas) views_destroy_for_canvas(s->canvas);
    pump();
    view_shell = {};
    view_module_term();
    job_pool_stop();
    ui_exit();
    tilepool_term();
}

void BM_wheel_step_to_painted(benchmark::State& state)
{
    Setup s;
    if (!start(&s)) {
        state.SkipWithError("no view window");
        stop(&s);
        return;
    }
    view_set_zoom(s.view, 65536, nullptr);
    UpdateWindow(s.view->window);
    i32 delta = 120;
    for (auto _ : state) {
        SendMessageW(s.view->window, WMX_WHEEL, (WPARAM)delta, MAKELPARAM(k_client_w / 2, k_client_h / 2));
        UpdateWindow(s.view->window);
        GdiFlush();
        delta = -delta;
    }
    state.counters["workers"] = (double)job_worker_count();
    stop(&s);
}
BENCHMARK(BM_wheel_step_to_painted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_scroll_line_to_painted(benchmark::State& state)
{
    Setup s;
    if (!start(&s)) {
        state.SkipWithError("no view window");
        stop(&s);
        return;
    }
    view_set_zoom(s.view, 65536, nullptr);
    UpdateWindow(s.view->window);
    WPARAM code = SB_LINERIGHT;
    for (auto _ : state) {
        SendMessageW(s.view->window, WM_HSCROLL, code, 0);
        UpdateWindow(s.view->window);
        GdiFlush();
        code = code == SB_LINERIGHT ? SB_LINELEFT : SB_LINERIGHT;
    }
    state.counters["workers"] = (double)job_worker_count();
    stop(&s);
}
BENCHMARK(BM_scroll_line_to_painted)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
