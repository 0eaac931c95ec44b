// Where a pool's workers run: a worker the pool pinned to one processor for a
// run of claimed jobs runs wherever the process may again once it sleeps,
// also after the process's processors changed under a running pool. (A
// program of its own: the test changes the process's processors.)
#include <gtest/gtest.h>

#include "foundation/cpu.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/thread.h"

#include <windows.h>
#include <atomic>
#include <cstdio>

namespace {

u64 jp_thread_mask()
{
    GROUP_AFFINITY ga = {};
    return GetThreadGroupAffinity(GetCurrentThread(), &ga) ? (u64)ga.Mask : 0;
}

void jp_busy_us(int us)
{
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    do QueryPerformanceCounter(&b);
    while ((b.QuadPart - a.QuadPart) * 1000000 / f.QuadPart < us);
}

// Items of some 100 us claimed in turn; each runner looks at its processors
// once per job (a pinned one has a single processor).
struct JpBatch {
    std::atomic<i32> item{0};
    i32 items = 0;
    std::atomic<i32> pinned{0};
};

void jp_claimed(i32, i32, void* data, void*)
{
    JpBatch* b = (JpBatch*)data;
    if (__builtin_popcountll(jp_thread_mask()) == 1) b->pinned++;
    while (b->item.fetch_add(1) < b->items) jp_busy_us(100);
}

// Every worker records the processors it may run on.
struct JpMasks {
    u64 mask[THREAD_WORKER_MAX];
};

void jp_masks(i32, i32 index, void* data, void*) { ((JpMasks*)data)->mask[index] = jp_thread_mask(); }

// The process's processors are put back whatever the test's end.
struct JpProcessMask {
    DWORD_PTR saved = 0;
    ~JpProcessMask()
    {
        if (saved) SetProcessAffinityMask(GetCurrentProcess(), saved);
    }
};

// A pool of a worker per processor (workers spin, so they are placed) runs
// runs of claimed jobs; after a few runs the process loses the upper half of
// its processors. After each run every worker sleeps and then records its
// processors: they must be the process's own. The workers pinned in the
// runs after the change were let free by a mask the process no longer had:
// the call was refused, and each stayed on its one processor for the rest
// of the pool's life (after some rounds all of 8 were, four on one). The
// change is made while the workers of the last run may still be pinned (or
// about to be), and the runs after it are where the first pins fail.
TEST(JobPlacement, AWorkerLetFreeRunsWhereverTheProcessMayAfterItsProcessorsChange)
{
    ASSERT_EQ(mem_init(), 0);
    if (!cpu_started()) {
        ASSERT_EQ(cpu_init(), 0);
    }
    JpProcessMask restore;
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    const int processors = __builtin_popcountll((u64)process);
    if (processors < 4) GTEST_SKIP() << processors << " processors: half of them leave no worker a free one";
    const int n = processors < THREAD_WORKER_MAX ? processors : THREAD_WORKER_MAX;
    // The lower half of the process's processors.
    u64 lower = 0;
    for (u64 m = (u64)process; __builtin_popcountll(lower) < processors / 2; m &= m - 1) lower |= m & (~m + 1);
    restore.saved = process;
    job_set_worker_count_exact(n);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    u64 now = (u64)process;
    int pinned_after = 0; // runs after the change in which a worker ran pinned
    int round = 0;
    for (; round < 16; round++) {
        if (round == 4) {
            ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), (DWORD_PTR)lower));
            now = lower;
        }
        JpBatch b;
        b.items = 8 * n;
        int pinned = 0;
        for (int k = 0; k < 32; k++) {
            b.item = 0;
            b.pinned = 0;
            job_run_claimed(jp_claimed, &b, nullptr);
            pinned += b.pinned.load();
        }
        if (round >= 4 && pinned) pinned_after++;
        // Every worker asleep, then woken to record its processors. A watch
        // lasts some 200 us, but beside the other programs of a test run a
        // worker may not reach its sleep within 30 ms (one still pinned read
        // a single processor in round 1): the masks are read again after
        // another pause until every worker has slept. A worker left pinned
        // for good never passes.
        JpMasks m = {};
        for (int tries = 0; tries < 50; tries++) {
            Sleep(30);
            m = {};
            job_run(jp_masks, &m, nullptr);
            job_wait();
            bool all = true;
            for (int i = 0; i < n; i++) all = all && m.mask[i] == now;
            if (all) break;
        }
        for (int i = 0; i < n; i++)
            ASSERT_EQ(m.mask[i], now) << "worker " << i << " round " << round << " (the change at round 4)";
    }
    job_pool_stop();
    job_set_worker_count_exact(1);
    printf("%d rounds, %d of them after the change with a worker pinned\n", round, pinned_after);
    if (!pinned_after) GTEST_SKIP() << "no worker was pinned after the change: nothing shown";
}

} // namespace
