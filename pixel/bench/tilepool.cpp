// Tile allocate + free pairs per second per worker, from the calling
// worker's own pool, against mem_alloc + mem_free of the same size (which
// takes the allocator's lock each time). With several threads each uses its
// own worker index, as striped jobs do; the mem_alloc pairs share one lock.
// A second pair of figures keeps 64 blocks live, so the pool cycles through
// a working set the size a tile row job touches.
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "pixel/pixel_format.h"

namespace {

const PixelFormat* const k_formats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

const bool k_started = [] {
    mem_init();
    return tilepool_init() == 0;
}();

void bm_tile_pair(benchmark::State& state)
{
    const PixelFormat* pf = k_formats[state.range(0)];
    const u32 worker = (u32)state.thread_index();
    pf->tile_free(worker, pf->tile_alloc(worker)); // first refill outside the loop
    for (auto _ : state) {
        void* b = pf->tile_alloc(worker);
        benchmark::DoNotOptimize(b);
        pf->tile_free(worker, b);
    }
    state.SetItemsProcessed(state.iterations());
}

void bm_mem_pair(benchmark::State& state)
{
    const size_t bytes = k_formats[state.range(0)]->bytes_per_tile;
    mem_free(mem_alloc(bytes));
    for (auto _ : state) {
        void* b = mem_alloc(bytes);
        benchmark::DoNotOptimize(b);
        mem_free(b);
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int k_live = 64;

void bm_tile_batch(benchmark::State& state)
{
    const PixelFormat* pf = k_formats[state.range(0)];
    const u32 worker = (u32)state.thread_index();
    void* live[k_live];
    for (auto _ : state) {
        for (void*& b : live) b = pf->tile_alloc(worker);
        for (void* b : live) pf->tile_free(worker, b);
    }
    state.SetItemsProcessed(state.iterations() * k_live);
}

void bm_mem_batch(benchmark::State& state)
{
    const size_t bytes = k_formats[state.range(0)]->bytes_per_tile;
    void* live[k_live];
    for (auto _ : state) {
        for (void*& b : live) b = mem_alloc(bytes);
        for (void* b : live) mem_free(b);
    }
    state.SetItemsProcessed(state.iterations() * k_live);
}

} // namespace

BENCHMARK(bm_tile_pair)->DenseRange(0, 2)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(bm_mem_pair)->DenseRange(0, 2)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(bm_tile_batch)->DenseRange(0, 2)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(bm_mem_batch)->DenseRange(0, 2)->ThreadRange(1, 8)->UseRealTime();

BENCHMARK_MAIN();
