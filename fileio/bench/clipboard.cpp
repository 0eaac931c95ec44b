// Clipboard image throughput on a 6000 x 4000 canvas (one layer, every tile
// random premultiplied pixels): CF_DIBV5 rendered from the canvas's
// integrated image, and CF_DIB derived from that CF_DIBV5 block, each by one
// worker and by one worker per core. Reports megapixels per second. Each
// call allocates its block, so the allocation floor is measured beside them.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <vector>

#include "document/bench/benchpix.h"
#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/integrate.h"
#include "document/layertiles.h"
#include "fileio/clipboard.h"
#include "foundation/cpu.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/misc.h"
#include "pixel/tilepool.h"

namespace {

constexpr i32 kWidth = 6000, kHeight = 4000;

void install_images()
{
    canvas_hooks.image_create = [](i32 w, i32 h, u32) { return reinterpret_cast<Image32*>(new BenchImage(w, h)); };
    canvas_hooks.image_release = [](Image32** var) {
        delete reinterpret_cast<BenchImage*>(*var);
        *var = nullptr;
    };
    display_services.image_block = bench_image_block;
    display_services.image_fill = bench_image_fill;
}

// The canvas with its level-0 image integrated as the clipboard renders it.
Canvas* make_canvas()
{
    CanvasCreateParams p = {};
    p.format.width = kWidth;
    p.format.height = kHeight;
    p.format.resolution = 1857713;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(c, &lp, 0);
    canvas_layer_insert(c, nullptr, l);
    std::vector<u64> px(1024);
    u64 seed = 0;
    for (i32 y = 0; y < kHeight; y += 32)
        for (i32 x = 0; x < kWidth; x += 32) {
            for (int i = 0; i < 1024; i++) px[i] = bench_colour(bench_mix(++seed));
            layer_write_rect(l, x, y, x + 32, y + 32, px.data(), 32);
        }
    canvas_rebuild_composition(c);
    IntegrationJob job = {};
    job.canvas = c;
    job.tile_writer = pxconv_color16x4_to_bgra8_straight;
    job.targets[0] = c->display_images[0];
    canvas_integrate(&job);
    return c;
}

template <class F> void run(benchmark::State& state, i32 workers, F body)
{
    mem_init();
    tilepool_init();
    job_set_worker_count_exact(workers);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    canvas_core_init();
    install_images();
    {
        Canvas* c = make_canvas();
        HGLOBAL v5 = clipboard_render_dibv5(c);
        if (!c || !v5) state.SkipWithError("no canvas or no CF_DIBV5 block");
        else
            for (auto _ : state) GlobalFree(body(c, v5));
        state.counters["Mpixels/s"] = benchmark::Counter((double)state.iterations() * kWidth * kHeight / 1e6,
                                                         benchmark::Counter::kIsRate);
        state.counters["workers"] = workers;
        GlobalFree(v5);
        canvas_destroy(&c);
    }
    display_services = {};
    canvas_hooks.image_create = nullptr;
    canvas_hooks.image_release = nullptr;
    canvas_core_term();
    compose_term();
    job_pool_stop();
    tilepool_term();
}

i32 all_workers()
{
    cpu_init();
    return cpu_topology.core_count ? (i32)cpu_topology.core_count : 1;
}

HGLOBAL dibv5(Canvas* c, HGLOBAL) { return clipboard_render_dibv5(c); }
HGLOBAL derived_dib(Canvas*, HGLOBAL v5) { return clipboard_dib_from_dibv5(v5); }

void BM_dibv5_one_worker(benchmark::State& state) { run(state, 1, dibv5); }
void BM_dibv5_all_workers(benchmark::State& state) { run(state, all_workers(), dibv5); }
void BM_dib_from_dibv5_one_worker(benchmark::State& state) { run(state, 1, derived_dib); }
void BM_dib_from_dibv5_all_workers(benchmark::State& state) { run(state, all_workers(), derived_dib); }

} // namespace

BENCHMARK(BM_dibv5_one_worker)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_dibv5_all_workers)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_dib_from_dibv5_one_worker)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_dib_from_dibv5_all_workers)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The floor under both: a movable block of the CF_DIBV5 size allocated,
// every page touched once and freed (the first touch of fresh pages is most
// of the cost under Wine).
static void BM_block_alloc_touch(benchmark::State& state)
{
    const size_t n = (size_t)kWidth * kHeight * 4;
    for (auto _ : state) {
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n + 136);
        auto* p = static_cast<volatile char*>(GlobalLock(g));
        for (size_t i = 0; i < n; i += 4096) p[i] = 1;
        GlobalUnlock(g);
        GlobalFree(g);
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter((double)state.iterations() * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_block_alloc_touch)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
