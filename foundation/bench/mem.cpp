// Alloc + free pairs per size class through the pool sets, side by side with
// the C heap of the same binary, for 1 to 8 threads. Each iteration takes 32
// blocks (4 in the _few case) and then frees them, so pages and free chains
// are really used; the _fresh case takes its blocks from pages never touched.
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "foundation/memmap.h"

#include <cstdlib>
#include <vector>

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

// Fresh memory: every block comes from pages the process never touched, as
// when workers fill a newly opened document or take the first step after a
// trim. The pools and the chunk reserve are emptied before the timing starts
// and each thread keeps what it takes (128 MB a thread over the run), so every
// batch meets new pages; the blocks go back after the timing.
static const size_t FRESH_BYTES_PER_THREAD = size_t(128) << 20;

static void BM_mem_alloc_fresh(benchmark::State& state)
{
    size_t n = (size_t)state.range(0);
    if (state.thread_index() == 0) {
        mem_init();
        mem_pools_trim();
        mem_trim_chunks(0x7FFFFFFF);
    }
    std::vector<void*> held;
    held.reserve(FRESH_BYTES_PER_THREAD / n);
    for (auto _ : state)
        for (int i = 0; i < BATCH; i++) {
            void* p = mem_alloc(n);
            benchmark::DoNotOptimize(p);
            *(volatile char*)p = 1;
            held.push_back(p);
        }
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["ns_per_block"] =
        benchmark::Counter((double)state.iterations() * BATCH, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (void* p : held) mem_free(p);
}

static void BM_c_heap(benchmark::State& state) { run(state, malloc, free); }

static void sizes(benchmark::internal::Benchmark* b)
{
    for (long n : {64L, 256L, 1024L, 4096L, 16384L, 65536L, 262144L, 1048576L, 2097152L}) b->Arg(n);
    b->ThreadRange(1, 8)->UseRealTime();
}

BENCHMARK(BM_mem_alloc)->Apply(sizes);
BENCHMARK(BM_mem_alloc_few)->Apply(sizes);

// A fixed count of batches per size, so that every run takes the same fresh bytes.
static const int fresh_registered = [] {
    for (long n : {16384L, 65536L, 262144L, 1048576L, 2097152L})
        benchmark::RegisterBenchmark("BM_mem_alloc_fresh", BM_mem_alloc_fresh)
            ->Arg(n)
            ->Threads(1)
            ->Threads(8)
            ->Iterations((benchmark::IterationCount)(FRESH_BYTES_PER_THREAD / BATCH / (size_t)n))
            ->UseRealTime();
    return 0;
}();

BENCHMARK(BM_c_heap)->Apply(sizes);

BENCHMARK_MAIN();
