// Hand-off of claimed jobs under mixed load: runs of tiny claimed jobs, plain
// jobs between them, idle gaps long enough for every worker to sleep, jobs
// that need every ticket taken, runners that abort or stay inside long, and
// pools stopped and started again. Every item must run once, every ticket of
// a job that waits for it must be taken in the end (a sleeper left unwoken
// for a ticket is lost parallelism), no worker may stay counted watching once
// the pool is idle, and the pool must stop. A watchdog ends the program with
// the stage it was in when a job or a stop does not return.
#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/tests/plain_job.h"

#include <windows.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

std::atomic<const char*> g_stage{"start"};
std::atomic<DWORD> g_stage_at{0};
std::atomic<bool> g_watchdog_on{false};
const DWORD STAGE_LIMIT_MS = 60000;

void stage(const char* s)
{
    g_stage = s;
    g_stage_at = GetTickCount();
}

DWORD WINAPI watchdog(void*)
{
    for (;;) {
        Sleep(200);
        if (GetTickCount() - g_stage_at.load() > STAGE_LIMIT_MS) {
            fprintf(stderr, "watchdog: stuck in stage '%s' for %lu ms\n", g_stage.load(),
                    (unsigned long)(GetTickCount() - g_stage_at.load()));
            fflush(stderr);
            ExitProcess(3);
        }
    }
}

void start_watchdog()
{
    stage("start");
    if (!g_watchdog_on.exchange(true)) CloseHandle(CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr));
}

bool stress_long() { return getenv("NEV_STRESS_LONG") != nullptr; }

struct Items {
    i32 items = 0;
    i32 need_all = 0; // the caller waits (up to WAIT_ALL_MS) until this many runners arrived
    i32 abort_index = -1; // this runner aborts
    i32 slow_index = -1;  // this runner stays inside SLOW_MS after its items
    std::atomic<i32> next{0}, arrived{0}, errors{0};
    std::atomic<bool> abort_ran{false};
    std::atomic<i32> busy[64];
    std::atomic<u8> hits[4096];
    Items()
    {
        for (auto& b : busy) b = 0;
        for (auto& h : hits) h = 0;
    }
};

const DWORD WAIT_ALL_MS = 3000, SLOW_MS = 30;

void items_job(i32 count, i32 index, void* data, void*)
{
    Items* j = (Items*)data;
    if (index < 0 || index >= count || count > 64 || j->busy[index].exchange(1) != 0) {
        j->errors++;
        return;
    }
    j->arrived++;
    // Every runner waits for the others: a runner that left early would be
    // counted watching, and the tickets left after it would not be woken for.
    if (j->need_all)
        for (DWORD t0 = GetTickCount(); j->arrived.load() < j->need_all && GetTickCount() - t0 < WAIT_ALL_MS;)
            SwitchToThread();
    for (i32 i; (i = j->next.fetch_add(1)) < j->items;) j->hits[i]++;
    j->busy[index] = 0;
    if (index == j->slow_index) Sleep(SLOW_MS);
    if (index == j->abort_index) {
        j->abort_ran = true;
        err_abort();
    }
}

// Results over one run, checked at its end.
struct Tally {
    int jobs = 0, bad_items = 0, bad_index = 0, short_of_tickets = 0, aborts_missing = 0, plain_bad = 0;
};

void run_claimed(Items* j, Tally* t)
{
    bool aborted = false;
    try {
        job_run_claimed(items_job, j, nullptr);
    } catch (const ErrAbort&) {
        aborted = true;
    }
    t->jobs++;
    for (i32 i = 0; i < j->items; i++)
        if (j->hits[i] != 1) t->bad_items++;
    t->bad_index += j->errors.load();
    if (j->need_all && j->arrived.load() < j->need_all) t->short_of_tickets++;
    // An abort comes back exactly when the runner that aborts joined.
    if (aborted != j->abort_ran.load()) t->aborts_missing++;
}

// Workers left counted watching once the pool is idle would hold back every
// later wake: the count must come back to 0 within the watch time.
bool watchers_settle() { return job_watchers_settled() == 0; }

// One mixed run on a started pool of n workers.
void mixed_run(int n, int rounds, unsigned seed, Tally* t, int* stuck_watchers)
{
    srand(seed);
    for (int r = 0; r < rounds; r++) {
        const int kind = rand() % 10;
        if (kind < 4) {
            // A burst of tiny claimed jobs back to back.
            stage("tiny burst");
            const int burst = 1 + rand() % 40;
            for (int b = 0; b < burst; b++) {
                auto j = std::make_unique<Items>();
                j->items = rand() % 4;
                run_claimed(j.get(), t);
            }
        } else if (kind < 6) {
            // Every ticket must be taken, after an idle gap or none.
            stage("every ticket");
            if (rand() % 2) Sleep(1 + rand() % 15);
            auto j = std::make_unique<Items>();
            j->items = 200;
            j->need_all = n;
            run_claimed(j.get(), t);
        } else if (kind < 7) {
            stage("plain");
            PlainJob p;
            job_run(plain_job, &p, nullptr);
            job_wait();
            if (p.calls.load() != (n > 1 ? n : 1)) t->plain_bad++;
        } else if (kind < 8) {
            stage("abort");
            auto j = std::make_unique<Items>();
            j->items = 100;
            j->abort_index = rand() % n;
            run_claimed(j.get(), t);
        } else if (kind < 9) {
            stage("slow runner");
            auto j = std::make_unique<Items>();
            j->items = 500;
            j->slow_index = rand() % n;
            run_claimed(j.get(), t);
        } else {
            stage("caller throws");
            auto j = std::make_unique<Items>();
            j->items = 50;
            struct Throw {
                static void fn(i32 count, i32 index, void* data, void* arg)
                {
                    items_job(count, index, data, arg);
                    if (index == 0) throw std::runtime_error("caller");
                }
            };
            bool threw = false;
            try {
                job_run_claimed(Throw::fn, j.get(), nullptr);
            } catch (const std::runtime_error&) {
                threw = true;
            }
            if (!threw) t->aborts_missing++;
            for (i32 i = 0; i < j->items; i++)
                if (j->hits[i] != 1) t->bad_items++;
        }
        if (rand() % 25 == 0) {
            stage("settle");
            if (!watchers_settle()) ++*stuck_watchers;
        }
    }
}

class Handoff : public ::testing::TestWithParam<int> {};

TEST_P(Handoff, MixedLoadLosesNoItemNoTicketAndStops)
{
    ASSERT_EQ(mem_init(), 0);
    start_watchdog();
    const int n = GetParam();
    // Two cycles by default: one stopped at once, one after the watchers
    // settled (a run of the suite); NEV_STRESS_LONG runs many more.
    const int cycles = stress_long() ? 12 : 2, rounds = stress_long() ? 400 : 40;
    Tally t;
    int stuck_watchers = 0;
    for (int c = 0; c < cycles; c++) {
        SCOPED_TRACE(c);
        job_set_worker_count_exact(n);
        stage("pool start");
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        mixed_run(n, rounds, 1234u + 77u * (unsigned)c + 1000u * (unsigned)n, &t, &stuck_watchers);
        // Stop at once, some cycles with workers still watching or yielding.
        stage("pool stop");
        if (c % 2) {
            if (!watchers_settle()) stuck_watchers++;
        }
        job_pool_stop();
    }
    job_set_worker_count_exact(1);
    stage("done");
    EXPECT_GT(t.jobs, 0);
    EXPECT_EQ(t.bad_items, 0);
    EXPECT_EQ(t.bad_index, 0);
    EXPECT_EQ(t.short_of_tickets, 0);
    EXPECT_EQ(t.aborts_missing, 0);
    EXPECT_EQ(t.plain_bad, 0);
    EXPECT_EQ(stuck_watchers, 0);
}

// A pool stopped while workers yield beside a runner still inside: the stop
// comes only after the job returned, so this checks that the workers still
// yielding or watching leave at the stop.
TEST_P(Handoff, StopRightAfterASlowRunnerReturns)
{
    ASSERT_EQ(mem_init(), 0);
    start_watchdog();
    const int n = GetParam();
    if (n == 1) GTEST_SKIP() << "no worker";
    for (int c = 0, cycles = stress_long() ? 20 : 6; c < cycles; c++) {
        job_set_worker_count_exact(n);
        stage("slow start");
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        Tally t;
        auto j = std::make_unique<Items>();
        j->items = 300;
        j->need_all = n;
        j->slow_index = 1 + c % (n - 1);
        stage("slow job");
        run_claimed(j.get(), &t);
        EXPECT_EQ(t.bad_items, 0);
        EXPECT_EQ(t.short_of_tickets, 0);
        stage("slow stop");
        job_pool_stop();
    }
    job_set_worker_count_exact(1);
    stage("done");
}

// A worker late for the last claimed job, held between its two looks at
// the pool (the job counter, whether it still runs) while the pool stops. A
// worker that looked at the run flag first read the stop's number after it:
// taken as the number of a job (the pool ran when it looked), it was no
// claimed one, so it ran a plain job that was never posted (a call of no
// function), then slept for good on the stop's number, and the stop waited
// for it for ever.
std::atomic<int> g_look_hold{0}; // 1: hold the next worker that looks; 2: one is held
std::atomic<bool> g_stopping{false};

void look_hold_hook(i32)
{
    int armed = 1;
    if (!g_look_hold.compare_exchange_strong(armed, 2)) return;
    for (DWORD t0 = GetTickCount(); !g_stopping.load() && GetTickCount() - t0 < 10000;) SwitchToThread();
    Sleep(20); // the stop raises the job counter meanwhile
}

TEST_P(Handoff, StopWhileAWorkerLateForTheLastClaimedJobLooksAtIt)
{
    ASSERT_EQ(mem_init(), 0);
    start_watchdog();
    const int n = GetParam();
    if (n == 1) GTEST_SKIP() << "no worker";
    job_set_look_hook(look_hold_hook);
    for (int c = 0; c < 4; c++) {
        job_set_worker_count_exact(n);
        stage("held start");
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        Tally t;
        g_stopping = false;
        g_look_hold = 1;
        // Tiny claimed jobs (a worker watching or woken looks at each) until
        // a worker is held; idle gaps in some cycles so that it was asleep.
        stage("held jobs");
        for (DWORD t0 = GetTickCount(); g_look_hold.load() != 2 && GetTickCount() - t0 < 10000;) {
            if (c % 2) Sleep(2);
            auto j = std::make_unique<Items>();
            j->items = 2;
            run_claimed(j.get(), &t);
        }
        EXPECT_EQ(t.bad_items, 0);
        // Disarmed and stopped also when no worker was held: a hook left
        // armed would hold a worker of a later test.
        EXPECT_EQ(g_look_hold.exchange(0), 2) << "no worker looked at a claimed job";
        stage("stop with a worker held");
        g_stopping = true;
        job_pool_stop();
    }
    job_set_look_hook(nullptr);
    job_set_worker_count_exact(1);
    stage("done");
}

INSTANTIATE_TEST_SUITE_P(Workers, Handoff, ::testing::Values(1, 2, 3, 4, 6, 8));

} // namespace
