// Cost of an empty job (post, run on every worker, wait) and of one barrier
// round, for pools of 1 to 8 workers whatever the host has.
#include <benchmark/benchmark.h>

#include <atomic>

#include "foundation/cpu.h"
#include "foundation/job.h"
#include "foundation/mem.h"

static void pool_of(int n)
{
    mem_init();
    cpu_init();
    u64 masks[64];
    for (int i = 0; i < 64; i++) masks[i] = u64(1) << i;
    cpu_topology_from_masks((u64(1) << n) - 1, masks);
    u32 ids[64];
    job_pool_start(ids, JOB_AFFINITY_NONE);
}

static void empty_job(i32, i32, void*, void*) {}

static void BM_empty_job(benchmark::State& state)
{
    pool_of((int)state.range(0));
    for (auto _ : state) {
        job_run(empty_job, nullptr, nullptr);
        job_wait();
    }
    job_pool_stop();
}

// A claimed job of n items of no work: what the caller pays to post it, run
// its share and see the joined workers leave (late ones are not waited for).
struct Items {
    std::atomic<i32> next;
    i32 items;
};

static void claim_items(i32, i32, void* data, void*)
{
    Items* it = (Items*)data;
    while (it->next.fetch_add(1) < it->items) {
    }
}

static void BM_claimed_job(benchmark::State& state)
{
    pool_of((int)state.range(0));
    for (auto _ : state) {
        Items it{{0}, 64};
        job_run_claimed(claim_items, &it, nullptr);
    }
    job_pool_stop();
}

struct Rounds {
    volatile i32 counter;
    i64 rounds;
};

static void barrier_rounds(i32 count, i32, void* data, void*)
{
    Rounds* r = (Rounds*)data;
    for (i64 k = 0; k < r->rounds; k++) job_barrier(count, &r->counter);
}

static void BM_barrier_round(benchmark::State& state)
{
    pool_of((int)state.range(0));
    for (auto _ : state) {
        Rounds r{0, 1000};
        job_run(barrier_rounds, &r, nullptr);
        job_wait();
    }
    // Per round: the time of one job of 1000 rounds over 1000.
    state.counters["ns_per_round"] =
        benchmark::Counter((double)state.iterations() * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    job_pool_stop();
}

BENCHMARK(BM_empty_job)->DenseRange(1, 8)->UseRealTime();
BENCHMARK(BM_claimed_job)->DenseRange(1, 8)->UseRealTime();
BENCHMARK(BM_barrier_round)->DenseRange(1, 8)->UseRealTime();

BENCHMARK_MAIN();
