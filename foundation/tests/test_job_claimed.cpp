// Claimed jobs (job_run_claimed): every item runs once whoever joins, runner
// indices are distinct, a worker that wakes after its job closed touches
// nothing of it (the next job is posted at once, its record freshly made),
// plain jobs keep running on every worker in between, and failures on a
// worker or on the caller come back once, after every runner left.
#include <gtest/gtest.h>

#include "foundation/cpu.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/tests/plain_job.h"

#include <windows.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

const u32 LIVE = 0x4C495645u, DEAD = 0xDEADDEADu;

struct ClaimJob {
    volatile u32 magic; // LIVE while its job_run_claimed runs
    i32 serial;
    i32 items;
    bool hold = false; // the caller waits for a worker held late (hold_for_late)
    bool held_late = false; // ...and one was
    std::atomic<i32> next{0};
    std::atomic<i32> hits[64];
    std::atomic<i32> busy[64];
    std::atomic<i32> runners{0}, errors{0};
};

std::atomic<i32> g_serial{0}; // the job now running
std::atomic<i32> g_stale{0};  // calls that saw a job other than the running one

void hold_for_late(ClaimJob* j);

void claim_job(i32 count, i32 index, void* data, void* arg)
{
    ClaimJob* j = (ClaimJob*)data;
    if (j->magic != LIVE || j->serial != g_serial.load()) {
        g_stale++;
        return;
    }
    if (index == 0 && j->hold) hold_for_late(j);
    if (index < 0 || index >= count || count > 64 || j->busy[index].exchange(1) != 0) {
        j->errors++;
        return;
    }
    if (arg && *(i32*)arg != index) j->errors++; // the argument goes with the index
    j->runners++;
    for (i32 i; (i = j->next.fetch_add(1)) < j->items;) {
        j->hits[i]++;
        if (i % 7 == 0) YieldProcessor();
    }
    j->busy[index] = 0;
}

// Late workers. A sleep in the wake hook makes a worker late only if it sees
// a claimed job at all and the caller moves on meanwhile. A sleeping worker
// sees a job only when a wake reaches it (the caller wakes one worker a job),
// which on a loaded machine may take longer than the claimed jobs between two
// plain ones; at a plain job the caller waits for it. So a whole run may pass
// without one worker coming late, and some jobs make it certain: the caller
// runs no item of such a job until the first worker to see a job while it
// runs is held in the hook (one always sees it: the caller wakes one if all
// sleep), and that worker is let go only once the caller has closed the job
// and returned (the caller never waits for a worker that did not join).
// Besides, every other worker sleeps a while whenever it sees a job, which
// makes it late at jobs of every kind and size as it happens.
std::atomic<bool> g_make_late{false};
std::atomic<i32> g_hold{-1};    // the serial of the job whose first seer is held
std::atomic<i32> g_held_in{-1}; // the serial of the job a worker is held at
std::atomic<i32> g_released{0}; // held workers let go after their caller returned
const DWORD HOLD_LIMIT_MS = 10000; // a fault, not load: the test fails rather than hangs

void late_hook(i32 worker)
{
    if (!g_make_late) return;
    i32 before = g_serial.load();
    i32 hold = before;
    if (before >= 0 && g_hold.compare_exchange_strong(hold, -1)) {
        g_held_in = before;
        for (DWORD t0 = GetTickCount(); g_serial.load() == before && GetTickCount() - t0 < HOLD_LIMIT_MS;)
            SwitchToThread();
        if (g_serial.load() != before) g_released++;
        return;
    }
    if (worker % 2 == 0) return;
    Sleep(1);
}

void hold_for_late(ClaimJob* j)
{
    for (DWORD t0 = GetTickCount(); g_held_in.load() != j->serial && GetTickCount() - t0 < HOLD_LIMIT_MS;)
        SwitchToThread();
    j->held_late = g_held_in.load() == j->serial;
}

bool stress_long() { return getenv("NEV_STRESS_LONG") != nullptr; }

class Claimed : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        job_set_worker_count_exact(GetParam());
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    }
    void TearDown() override
    {
        job_set_wake_hook(nullptr);
        g_make_late = false;
        job_pool_stop();
        job_set_worker_count_exact(1);
    }
};

TEST_P(Claimed, EveryItemOnceAndLateWorkersTouchNothingOfAClosedJob)
{
    const int n = GetParam();
    std::vector<i32> arg(n);
    std::vector<void*> argp(n);
    for (int i = 0; i < n; i++) {
        arg[i] = i;
        argp[i] = &arg[i];
    }
    g_stale = 0;
    g_released = 0;
    g_hold = g_held_in = -1;
    g_make_late = true;
    job_set_wake_hook(late_hook);
    const int jobs = stress_long() ? 20000 : 1500;
    // Closed records stay readable (and marked dead) until the pool stops, so
    // a late worker that used one would be counted rather than crash.
    std::vector<std::unique_ptr<ClaimJob>> done;
    i32 most_runners = 0, holds = 0;
    for (int k = 0; k < jobs; k++) {
        if (k % 50 == 49) {
            PlainJob p;
            job_run(plain_job, &p, nullptr);
            job_wait();
            ASSERT_EQ(p.calls.load(), n) << "plain job " << k; // every worker still runs a plain job
        }
        auto j = std::make_unique<ClaimJob>();
        j->magic = LIVE;
        j->serial = k;
        j->items = 1 + k % 64; // from one item (the caller alone) to more than the runners
        j->hold = n > 1 && k % 50 == 24;
        if (j->hold) {
            holds++;
            g_hold = k;
        }
        g_serial = k;
        job_run_claimed(claim_job, j.get(), k % 3 ? argp.data() : nullptr);
        j->magic = DEAD;
        g_serial = -1 - k;
        ASSERT_EQ(j->held_late, j->hold) << "job " << k; // a worker was held while it ran
        for (i32 i = 0; i < j->items; i++) ASSERT_EQ(j->hits[i].load(), 1) << "job " << k << " item " << i;
        ASSERT_EQ(j->errors.load(), 0) << "job " << k;
        ASSERT_GE(j->runners.load(), 1);
        ASSERT_LE(j->runners.load(), n);
        if (j->runners > most_runners) most_runners = j->runners;
        done.push_back(std::move(j));
        // Late workers, plain jobs and full pools in between: a worker
        // counted twice as watching would show here.
        ASSERT_LE(job_workers_watching(), (u32)n) << "job " << k;
    }
    // ...and one never counted out would keep every later hand-off warm.
    EXPECT_EQ(job_watchers_settled(), 0u);
    job_pool_stop(); // every worker has left for good
    EXPECT_EQ(g_stale.load(), 0);
    // Every held worker came back only after its caller returned (and then
    // touched nothing: no stale call above).
    EXPECT_EQ(g_released.load(), holds);
    if (n > 1) {
        EXPECT_GT(most_runners, 1); // workers did join
    }
}

struct FailJob {
    std::atomic<i32> inside{0}, joined{0};
    int mode; // 0: a worker aborts; 1: the caller throws; 2: the caller aborts
};

void fail_job(i32, i32 index, void* data, void*)
{
    FailJob* f = (FailJob*)data;
    f->inside++;
    f->joined++;
    if (index != 0) {
        if (f->mode == 0) {
            f->inside--;
            err_abort();
        }
        Sleep(20); // still inside when the caller fails
        f->inside--;
        return;
    }
    // The caller waits until a worker is in (workers always wake in the end).
    for (DWORD t0 = GetTickCount(); f->joined < 2 && GetTickCount() - t0 < 10000;) YieldProcessor();
    f->inside--;
    if (f->mode == 1) throw std::runtime_error("caller failed");
    if (f->mode == 2) err_abort();
}

TEST_P(Claimed, FailuresComeBackOnceAfterEveryRunnerLeft)
{
    if (GetParam() == 1) GTEST_SKIP() << "no worker to fail";
    for (int mode = 0; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        FailJob f;
        f.mode = mode;
        int aborts = 0, errors = 0;
        try {
            job_run_claimed(fail_job, &f, nullptr);
        } catch (const ErrAbort&) {
            aborts++;
            EXPECT_EQ(f.inside.load(), 0);
        } catch (const std::runtime_error&) {
            errors++;
            EXPECT_EQ(f.inside.load(), 0);
        }
        EXPECT_GE(f.joined.load(), 2);
        EXPECT_EQ(aborts, mode == 1 ? 0 : 1);
        EXPECT_EQ(errors, mode == 1 ? 1 : 0);
    }
    // Workers whose job failed watch and are counted out like any other.
    EXPECT_EQ(job_watchers_settled(), 0u);
    // The pool works on, claimed and plain.
    auto j = std::make_unique<ClaimJob>();
    j->magic = LIVE;
    j->items = 40;
    g_serial = j->serial = 77;
    job_run_claimed(claim_job, j.get(), nullptr);
    for (i32 i = 0; i < 40; i++) EXPECT_EQ(j->hits[i].load(), 1);
    PlainJob p;
    job_run(plain_job, &p, nullptr);
    job_wait();
    EXPECT_EQ(p.calls.load(), GetParam());
}

// A worker that ran in a claimed job watches for the next one a while and is
// counted meanwhile (the hand-off decisions weigh a hand-off to watching
// workers apart); it stops being counted when it goes to sleep, and at once
// when it takes the next job. One worker alone never runs a claimed job.
// A pool of more workers than the process has processors does not watch at
// all (a watcher would hold a processor a runner needs): whatever it counts
// for a moment, it is asleep again as soon.
TEST_P(Claimed, WorkersAreCountedWatchingOnlyAfterAClaimedJob)
{
    const int n = GetParam();
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    const bool watches = n > 1 && n <= __builtin_popcountll((u64)process);
    EXPECT_EQ(job_watchers_settled(), 0u);
    // The caller stays in until a worker is in too (workers always wake in
    // the end), so that at least one runs the job; one worker alone leaves
    // it to the caller. A caller that loses its core for the whole watch
    // after a job sees none left: of some jobs, one at least is seen. On a
    // machine full of other work that can happen job after job (seen: 20 in a
    // row with four test programs on two cores), so with workers the tries go
    // on for up to five seconds; one worker alone is tried 20 times.
    u32 most = 0;
    const DWORD t0 = GetTickCount();
    for (int k = 0; most == 0 && (k < 20 || (watches && GetTickCount() - t0 < 5000)); k++) {
        FailJob f;
        f.mode = 3;
        if (n > 1) {
            job_run_claimed(fail_job, &f, nullptr);
            EXPECT_GE(f.joined.load(), 2);
        } else {
            ClaimJob j;
            j.magic = LIVE;
            j.items = 8;
            g_serial = j.serial = 78;
            job_run_claimed(claim_job, &j, nullptr);
            EXPECT_EQ(j.runners.load(), 1);
        }
        const u32 seen = job_workers_watching();
        EXPECT_LE(seen, (u32)n);
        most = std::max(most, seen);
    }
    if (watches || n == 1) {
        EXPECT_EQ(most > 0, watches);
    }
    EXPECT_EQ(job_watchers_settled(), 0u); // asleep again
    // A plain job is not followed by watching.
    PlainJob p;
    job_run(plain_job, &p, nullptr);
    job_wait();
    EXPECT_EQ(p.calls.load(), n);
    Sleep(2);
    EXPECT_EQ(job_workers_watching(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Workers, Claimed, ::testing::Values(1, 2, 3, 8));

} // namespace
