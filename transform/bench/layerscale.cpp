// Resampling of a 2048 x 2048 four-channel layer of blocks to 1.5 times its
// size, nearest and bilinear, with 1 worker and with all of them: output
// tiles per second.
#include <benchmark/benchmark.h>

#include <windows.h>

#include "document/canvas.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/bench/benchhist.h"
#include "pixel/tilepool.h"
#include "transform/layerscale.h"

namespace {

// Measures tilegrid_scaled alone, without history or pasting: a run starts the worker pool, fills
// one layer with blocks and then scales its level-0 grid again and again. The source grid is only
// read in the loop, so the iterations repeat the same work. main sets up memory and then the tile
// pool before any benchmark runs, and a run that reaches its end releases canvas, tile work and
// worker pool in that order.
constexpr i32 kSide = 2048;

void bm_layer_scale(benchmark::State& state)
{
    const u32 mode = (u32)state.range(0);
    if (!bench_pool_start(state.range(1))) {
        state.SkipWithError("no worker pool");
        return;
    }
    Canvas* canvas = bench_layer_canvas(kSide);
    Layer* layer = canvas ? canvas->current_pixel_layer : nullptr;
    if (!layer) {
        state.SkipWithError("no canvas");
        return;
    }
    const PixelOpJob fill = {0, 0, kSide, kSide, 0, canvas, layer};
    bench_fill_blocks(fill);
    i64 tiles = 0;
    for (auto _ : state) {
        bool empty = false;
        TileGrid* g = tilegrid_scaled(layer->levels[0], LAYER_TYPE_NORM, 0, 1.5, 1.5, mode, &empty);
        if (!g) {
            state.SkipWithError("no grid");
            break;
        }
        tiles += (i64)(g->right - g->left) * (g->bottom - g->top);
        // Freeing the result stays out of the measured time, and doing it in every iteration keeps
        // just one scaled grid alive.
        state.PauseTiming();
        tilegrid_destroy(g);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(tiles);
    state.counters["workers"] = (double)job_worker_count();
    canvas_destroy(&canvas);
    tilework_destroy();
    job_pool_stop();
}

} // namespace

// Argument pairs: (0 nearest, 1 bilinear) x (1 worker, 0 all).
BENCHMARK(bm_layer_scale)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (mem_init() || tilepool_init()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tilepool_term();
    return 0;
}
