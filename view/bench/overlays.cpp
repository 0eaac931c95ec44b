// Overlay work of a 3840 x 2160 view with one worker and with all: the
// redraw of a brush circle in list 14 per mouse move (staged, rasterised,
// merged into the displayed set, swept into planes and composed), one step
// of the selection outline with a selection covering the whole canvas, and
// the same step with every visible tile on the outline (the worst case).
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "raster/vraster.h"
#include "view/image32.h"
#include "view/overlay.h"
#include "view/viewcore.h"
#include "view/viewsample.h"

namespace {

constexpr i32 kW = 3840, kH = 2160;
// Smaller than the client, so the whole canvas edge is the visible outline.
constexpr i32 kCw = 3600, kCh = 2000;

struct Bench {
    Image32* levels[VIEW_LEVELS] = {};
    ViewRender* r = nullptr;
    ViewTransform t = {};

    Bench(i32 workers, bool stripes)
    {
        mem_init();
        vraster_init();
        job_set_worker_count_exact(workers);
        job_pool_start(nullptr, JOB_AFFINITY_NONE);
        view_module_init();
        levels[0] = image32_create(kCw, kCh, nullptr, 0x404040);
        std::vector<u32> row((size_t)kCw);
        u32 s = 1;
        for (i32 y = 0; y < kCh; y++) {
            // The whole canvas selected; with stripes every other 8-pixel
            // row band is left out, so every tile has outline pixels.
            const bool selected = !stripes || (y >> 3 & 1);
            for (auto& v : row) v = ((s = s * 1664525u + 1013904223u) >> 8 & 0xFFFFFF) | (selected ? 0x80000000u : 0);
            image32_write_block(levels[0], 0, y, kCw, 1, row.data(), kCw);
        }
        r = view_render_create(VIEW_RENDER_CANVAS, levels, 96);
        t.canvas_width = kCw;
        t.canvas_height = kCh;
        double c[2] = {kCw / 2.0, kCh / 2.0};
        view_xform_set(&t, 0x10000, 0, 0, 0, c);
        t.origin_x = t.origin_y = 40 * VIEW_BLOCK;
        view_xform_set_client(&t, kW / 2, kH / 2, kW, kH, &t.visible);
        view_render_set_geometry(r, 2, &t);
        view_set_selection_outline(r, 1, 1, 1);
        view_compose_setup(r);
        overlay_set_mode(r, 14, 2);
        view_set_overlays_shown(r, 1);
        view_render_all(r);
    }
    ~Bench()
    {
        view_render_free(&r);
        for (auto& l : levels) image32_release(&l);
        view_module_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
    }
};

// One worker, or eight (all the machine's cores).
i32 workers_of(const benchmark::State& state) { return (i32)state.range(0); }

void BM_BrushCircleRedraw(benchmark::State& state)
{
    Bench b(workers_of(state), false);
    double x = 1000;
    for (auto _ : state) {
        // The brush cursor moves by a few pixels per mouse move.
        x = x > 3000 ? 1000 : x + 3;
        overlay_add_ellipse(b.r->overlays_staged, 14, Vec2{x, 1000}, Vec2{1, 0}, 60, 60, 1.5, OVERLAY_SIZE_B_CANVAS,
                            0xE0000000u);
        Rect out;
        view_rasterize_changes(b.r->overlays_staged, &b.r->visible_tiles, &b.r->xform);
        view_render_overlay_changes(b.r, 1u << 14, &out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["workers"] = workers_of(state);
}
BENCHMARK(BM_BrushCircleRedraw)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void outline_steps(benchmark::State& state, bool stripes)
{
    Bench b(workers_of(state), stripes);
    for (auto _ : state) {
        view_outline_step(b.r);
        benchmark::DoNotOptimize(b.r->outline_phase);
    }
    state.counters["workers"] = workers_of(state);
}

void BM_OutlineStepWholeCanvasSelected(benchmark::State& state) { outline_steps(state, false); }
BENCHMARK(BM_OutlineStepWholeCanvasSelected)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutlineStepEveryTileOnTheOutline(benchmark::State& state) { outline_steps(state, true); }
BENCHMARK(BM_OutlineStepEveryTileOnTheOutline)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
