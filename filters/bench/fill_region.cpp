// The bucket's and the wand's region on a 2048 x 2048 picture: the flood
// over a maze of one-pixel walls (every pixel classified once, most of them
// open ground) and, unconnected, every open pixel of the picture.
#include <benchmark/benchmark.h>

#include <vector>

#include "filters/fill.h"

namespace {

constexpr i32 k_size = 2048;

// Vertical walls every 16 pixels with a gap alternating at the top and
// the bottom, so the flood snakes through the whole picture.
u8 maze(void*, i32 x, i32 y)
{
    if (x % 16 != 15) return 0;
    const bool gap_at_top = (x / 16) % 2 == 0;
    return (gap_at_top ? y < 2 : y >= k_size - 2) ? 0 : 255;
}

void BM_FloodMaze(benchmark::State& state)
{
    std::vector<u16> region((size_t)k_size * k_size);
    u64 n = 0;
    for (auto _ : state) {
        std::fill(region.begin(), region.end(), 0);
        n = fill_grow_region(k_size, k_size, 0, 0, true, maze, nullptr, nullptr, region.data());
        benchmark::DoNotOptimize(n);
    }
    state.counters["pixels"] = (double)n;
    state.SetItemsProcessed(state.iterations() * (i64)k_size * k_size);
}
BENCHMARK(BM_FloodMaze)->Unit(benchmark::kMillisecond);

void BM_AllSimilar(benchmark::State& state)
{
    std::vector<u16> region((size_t)k_size * k_size);
    for (auto _ : state) {
        std::fill(region.begin(), region.end(), 0);
        benchmark::DoNotOptimize(fill_grow_region(k_size, k_size, 0, 0, false, maze, nullptr, nullptr, region.data()));
    }
    state.SetItemsProcessed(state.iterations() * (i64)k_size * k_size);
}
BENCHMARK(BM_AllSimilar)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
