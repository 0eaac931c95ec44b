// Tile sampling of a 3840 x 2160 client: the frame time of view_render_all
// at 25, 50, 100, 400 and 800 % and at 45 degrees (100 % and 50 %), with one
// worker and with all; the filter tap table built per zoom change; and the
// full-client paint from the blocks and from the screen buffer into a DIB.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <vector>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "toolkit/surface.h"
#include "view/image32.h"
#include "view/viewcore.h"
#include "view/viewpaint.h"
#include "view/viewsample.h"

namespace {

constexpr i32 k_client_w = 3840, k_client_h = 2160;
constexpr i32 k_canvas = 12000;

struct Bench {
    Image32* levels[VIEW_LEVELS] = {};
    ViewRender* r = nullptr;
    ViewTransform t = {};

    Bench(i32 workers, u32 zoom, i32 angle)
    {
        mem_init();
        job_set_worker_count_exact(workers);
        job_pool_start(nullptr, JOB_AFFINITY_NONE);
        view_module_init();
        u32 s = 1;
        for (i32 l = 0; l < 6; l++) {
            const i32 side = (k_canvas + (1 << l) - 1) >> l;
            levels[l] = image32_create(side, side, nullptr, 0x404040);
            std::vector<u32> row((size_t)side);
            for (i32 y = 0; y < side; y += 97) {
                for (auto& v : row) v = (s = s * 1664525u + 1013904223u) >> 8;
                image32_write_block(levels[l], 0, y, side, 1, row.data(), side);
            }
        }
        r = view_render_create(VIEW_RENDER_CANVAS, levels, 96);
        t.canvas_width = t.canvas_height = k_canvas;
        double c[2] = {k_canvas / 2.0, k_canvas / 2.0};
        view_xform_set(&t, zoom, angle, 0, 0, c);
        t.origin_x = t.origin_y = 40 * VIEW_BLOCK;
        view_xform_set_client(&t, k_client_w / 2, k_client_h / 2, k_client_w, k_client_h, &t.visible);
        view_render_set_geometry(r, 2, &t);
        view_compose_setup(r);
    }
    ~Bench()
    {
        view_render_set_direct(r, 0);
        view_render_free(&r);
        for (auto& l : levels) image32_release(&l);
        view_module_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
    }
};

// range(0): zoom in percent; range(1): angle in 1/65536 turns; range(2):
// workers (8: all the machine's cores).
void BM_view_render_all(benchmark::State& state)
{
    const i32 workers = (i32)state.range(2);
    Bench b(workers, (u32)(state.range(0) * 65536 / 100), (i32)state.range(1));
    for (auto _ : state) view_render_all(b.r);
    state.counters["workers"] = workers;
    state.counters["taps"] = b.r->tap_max;
    state.SetItemsProcessed(state.iterations() * (i64)k_client_w * k_client_h);
}
BENCHMARK(BM_view_render_all)
    ->ArgsProduct({{25, 50, 100, 400, 800}, {0}, {1, 8}})
    ->ArgsProduct({{100, 50}, {0x2000}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The tap table (and the rest of the set-up) after a zoom change.
void BM_view_compose_setup(benchmark::State& state)
{
    Bench b(8, (u32)(state.range(0) * 65536 / 100), (i32)state.range(1));
    for (auto _ : state) view_compose_setup(b.r);
    state.counters["taps"] = b.r->tap_max;
}
BENCHMARK(BM_view_compose_setup)->ArgsProduct({{100, 50, 33, 13}, {0, 0x2000}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// A full-client WM_PAINT: from the blocks (range(0) = 0) or the screen buffer.
void BM_view_paint_full_client(benchmark::State& state)
{
    Bench b(8, 0x10000, 0);
    if (state.range(0)) view_render_set_direct(b.r, 1);
    view_render_all(b.r);
    Surface* target = surface_create(SURFACE_DIB, 32, k_client_w, k_client_h);
    const Rect client = {0, 0, k_client_w, k_client_h};
    const Rect render = b.r->map->visible;
    for (auto _ : state) {
        if (state.range(0)) view_blit_screen(target->dc->dc, &client, &render);
        else view_blit_blocks(b.r, target->dc->dc, &client, &render);
        GdiFlush();
    }
    surface_destroy(&target);
    state.SetBytesProcessed(state.iterations() * (i64)k_client_w * k_client_h * 4);
}
BENCHMARK(BM_view_paint_full_client)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();


// The same paint into a real window's DC (the way WM_PAINT meets it): a
// 1500 x 900 client on the display, from the blocks (range(0) = 0) or the
// screen buffer.
void BM_view_paint_window(benchmark::State& state)
{
    Bench b(8, 0x10000, 0);
    if (state.range(0)) view_render_set_direct(b.r, 1);
    view_render_all(b.r);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"nev_bench_paint";
    RegisterClassW(&wc);
    const i32 w = 1500, h = 900;
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"bench", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (!window) {
        state.SkipWithError("no window (no display)");
        return;
    }
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    const Rect client = {0, 0, w, h};
    const Rect render = {b.r->map->visible.left, b.r->map->visible.top, b.r->map->visible.left + w,
                         b.r->map->visible.top + h};
    for (auto _ : state) {
        HDC dc = GetDC(window);
        if (state.range(0)) view_blit_screen(dc, &client, &render);
        else view_blit_blocks(b.r, dc, &client, &render);
        GdiFlush();
        ReleaseDC(window, dc);
    }
    DestroyWindow(window);
    state.SetBytesProcessed(state.iterations() * (i64)w * h * 4);
}
BENCHMARK(BM_view_paint_window)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
