// Cost of an empty job (post, run on every worker, wait) and of one barrier
// round, for pools of 1 to 8 workers whatever the host has.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "foundation/cpu.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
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

// How late workers join a claimed job, right after the last one (still
// spinning) or after range(1) ms idle (asleep): the job is 2000 items of
// about 1 us, and each runner records when it first took an item. Reports
// the mean delay to the first and to the last worker that joined, and how
// many workers joined before the items ran out.
struct Timed {
    std::atomic<i32> next;
    i32 items;
    i64 start;
    double joined_ns[64];
};

static void timed_items(i32, i32 runner, void* data, void*)
{
    Timed* t = (Timed*)data;
    bool first = true;
    while (t->next.fetch_add(1) < t->items) {
        if (first) t->joined_ns[runner] = job_clock_ns_since(t->start);
        first = false;
        const i64 s = job_clock_now();
        while (job_clock_ns_since(s) < 1000.0) {
        }
    }
}

static void BM_claimed_join(benchmark::State& state)
{
    pool_of((int)state.range(0));
    const DWORD idle_ms = (DWORD)state.range(1);
    double first = 0, last = 0, joined = 0;
    i64 jobs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (idle_ms) Sleep(idle_ms);
        state.ResumeTiming();
        Timed t{{0}, 2000, job_clock_now(), {}};
        job_run_claimed(timed_items, &t, nullptr);
        double f = 1e18, l = 0;
        int k = 0;
        for (int r = 1; r < 64; r++)
            if (t.joined_ns[r] > 0) {
                f = std::min(f, t.joined_ns[r]);
                l = std::max(l, t.joined_ns[r]);
                k++;
            }
        if (k) {
            first += f;
            last += l;
        }
        joined += k;
        jobs++;
    }
    state.counters["first_join_us"] = first / 1000.0 / (double)std::max<i64>(jobs, 1);
    state.counters["last_join_us"] = last / 1000.0 / (double)std::max<i64>(jobs, 1);
    state.counters["joined"] = joined / (double)std::max<i64>(jobs, 1);
    job_pool_stop();
}

// One hand-off decision of work that stays inline, as a stroke of small
// dabs on every worker makes it at each batch: work under a quarter of the
// warm hand-off (kept by the check without a call), then work above that
// (the whole decision, with its look at the workers watching). The tries
// the second meets lose, as they would.
static void BM_hand_off_decision(benchmark::State& state)
{
    pool_of(8);
    JobCosts c = {};
    c.unit_ns = 1.0;
    c.unit_recent[0] = c.unit_recent[1] = 1.0;
    c.unit_recent_count = 2;
    c.handoff_ns = 50000.0;
    c.recent[0] = c.recent[1] = 50000.0;
    c.recent_count = 2;
    c.warm_ns = 8000.0;
    c.warm_recent[0] = c.warm_recent[1] = 8000.0;
    c.warm_recent_count = 2;
    c.warm_tried = 1;
    c.try_every = c.warm_try_every = 16384;
    const double units = state.range(0) ? 3000.0 : 1000.0;
    // The bound is made by the first decision.
    job_costs_hand_off(&c, units, 8, 1.0, 30000.0);
    i64 out = 0;
    for (auto _ : state)
        if (job_costs_hand_off(&c, units, 8, 1.0, 30000.0)) {
            out++;
            job_costs_handed_off(&c, units + 50000.0, units, 8, 1.0);
        }
    state.counters["handed"] = (double)out / (double)state.iterations();
    job_pool_stop();
}

// One reading of the clock the hand-off decisions time their work with
// (several per brush batch), beside the performance counter it replaces.
static void BM_job_clock(benchmark::State& state)
{
    i64 t = job_clock_now();
    for (auto _ : state) benchmark::DoNotOptimize(t = job_clock_now());
}

static void BM_performance_counter(benchmark::State& state)
{
    LARGE_INTEGER t;
    for (auto _ : state) {
        QueryPerformanceCounter(&t);
        benchmark::DoNotOptimize(t);
    }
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
BENCHMARK(BM_claimed_join)->ArgsProduct({{2, 4, 8}, {0, 5}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hand_off_decision)->Arg(0)->Arg(1);
BENCHMARK(BM_job_clock);
BENCHMARK(BM_performance_counter);
BENCHMARK(BM_barrier_round)->DenseRange(1, 8)->UseRealTime();

BENCHMARK_MAIN();
