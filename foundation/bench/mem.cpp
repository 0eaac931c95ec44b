// Alloc + free pairs per size class through the pool sets, side by side with
// the C heap of the same binary, for 1 to 8 threads. Each iteration takes 32
// blocks (4 in the _few case) and then frees them, so pages and free chains
// are really used.
#include <benchmark/benchmark.h>

#include "foundation/mem.h"

#include <cstdlib>

static const int BATCH = 32;

static void run(benchmark::State& state, void* (*take)(size_t), void (*give)(void*), int batch = BATCH)
{
    size_t n = (size_t)state.range(0);
    void* held[BATCH];
    for (auto _ : state) {
        for (int i = 0; i < batch; i++) {
            held[i] = take(n);
            benchmark::DoNotOptimize(held[i]);
            *(volatile char*)held[i] = 1;
        }
        for (int i = 0; i < batch; i++) give(held[i]);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["ns_per_pair"] =
        benchmark::Counter((double)state.iterations() * batch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

static void BM_mem_alloc(benchmark::State& state)
{
    if (state.thread_index() == 0) mem_init();
    run(state, mem_alloc, mem_free);
}

// A worker's pattern: a few large strips or buffers held at a time.
static void BM_mem_alloc_few(benchmark::State& state)
{
    if (state.thread_index() == 0) mem_init();
    run(state, mem_alloc, mem_free, 4);
}

static void BM_c_heap(benchmark::State& state) { run(state, malloc, free); }

static void sizes(benchmark::internal::Benchmark* b)
{
    for (long n : {64L, 256L, 1024L, 4096L, 16384L, 65536L, 262144L, 1048576L, 2097152L}) b->Arg(n);
    b->ThreadRange(1, 8)->UseRealTime();
}

BENCHMARK(BM_mem_alloc)->Apply(sizes);
BENCHMARK(BM_mem_alloc_few)->Apply(sizes);
BENCHMARK(BM_c_heap)->Apply(sizes);

BENCHMARK_MAIN();
