/*
 * Times line_foreach_clipped on a line that begins and ends far outside the rectangle, with a
 * cheap callback whose sum keeps the visits observable.
 */
#include <benchmark/benchmark.h>

#include "raster/rectclip.h"

static void BM_line_foreach_clipped(benchmark::State& state)
{
    const Rect b = {0, 0, 1024, 1024};
    u64 sum = 0;
    for (auto _ : state) {
        line_foreach_clipped(&b, -5000, -300, 6000, 1500, [](i32 x, i32 y, void* u) { *(u64*)u += (u32)(x ^ y); },
                             &sum);
        benchmark::DoNotOptimize(sum);
    }
    // The line enters near y = 518 and leaves near y = 685, so it crosses all 1024 columns, one
    // pixel each.
    state.SetItemsProcessed((int64_t)state.iterations() * 1024);
}
BENCHMARK(BM_line_foreach_clipped);

BENCHMARK_MAIN();
