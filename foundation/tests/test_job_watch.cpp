// Claimed jobs after every kind of history (idle pools, runs of tiny claimed
// jobs, plain jobs, failures, late workers, a job landing as the watch after
// the last one runs out, a caller held up while it posts): a job that stays
// open is joined by a worker for every ticket, and the watcher count
// settles back to 0.
#include <gtest/gtest.h>

#include "foundation/cpu.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/plain_job.h"

#include <windows.h>
#include <immintrin.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace {

const DWORD JW_OPEN_LIMIT_MS = 3000; // a worker asleep for good, not load

// Every runner stays inside until the pool's every ticket is taken (or the
// limit passed): the job stays open, so a ticket left untaken means no
// worker was woken for it.
struct JwAllJoin {
    i32 n;
    std::atomic<i32> runners{0};
    std::atomic<i32> bad{0};
    DWORD t0;
};

void jw_all_join(i32 count, i32 index, void* data, void*)
{
    JwAllJoin* j = (JwAllJoin*)data;
    if (count != j->n || index < 0 || index >= count) j->bad++;
    j->runners++;
    while (j->runners.load() < j->n && GetTickCount() - j->t0 < JW_OPEN_LIMIT_MS) SwitchToThread();
}

// One item: whoever claims it first counts the job done.
struct JwTiny {
    std::atomic<i32> item{0};
    std::atomic<i32> done{0};
    std::atomic<i32> runners{0};
};

void jw_tiny(i32, i32, void* data, void*)
{
    JwTiny* t = (JwTiny*)data;
    t->runners++;
    if (t->item.exchange(1) == 0) t->done++;
}

void jw_run_tiny(JwTiny* t)
{
    t->item = 0;
    job_run_claimed(jw_tiny, t, nullptr);
}

void jw_worker_aborts(i32, i32 index, void* data, void*)
{
    std::atomic<i32>* joined = (std::atomic<i32>*)data;
    joined->fetch_add(1);
    if (index != 0) err_abort();
    for (DWORD t0 = GetTickCount(); joined->load() < 2 && GetTickCount() - t0 < 200;) SwitchToThread();
}

void jw_caller_throws(i32, i32 index, void*, void*)
{
    if (index == 0) throw std::runtime_error("caller failed");
}

std::atomic<bool> g_jw_late{false};
void jw_late_hook(i32 worker)
{
    if (g_jw_late && worker % 2) Sleep(1 + worker % 3);
}

void jw_busy_us(int us)
{
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    do QueryPerformanceCounter(&b);
    while ((b.QuadPart - a.QuadPart) * 1000000 / f.QuadPart < us);
}

// Holds the caller until no worker watches any more (every watch ran out:
// the workers are on their way to sleep, or asleep), then a little longer.
std::atomic<bool> g_jw_hold{false};
std::atomic<i32> g_jw_held{0};
void jw_post_hook()
{
    if (!g_jw_hold) return;
    for (DWORD t0 = GetTickCount(); job_workers_watching() != 0 && GetTickCount() - t0 < 200;) Sleep(0);
    if (job_workers_watching() == 0) g_jw_held++;
    Sleep(3);
}

class JobWatch : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        job_set_worker_count_exact(GetParam());
    }
    void TearDown() override
    {
        job_set_wake_hook(nullptr);
        job_set_post_hook(nullptr);
        g_jw_late = false;
        g_jw_hold = false;
        job_pool_stop();
        job_set_worker_count_exact(1);
    }
};

// The history before each open job, one kind a round.
void jw_history(int kind, int round, int n)
{
    switch (kind) {
    case 0: break; // right after the last open job: every runner watching
    case 1: Sleep(20); break; // every worker asleep
    case 2: {
        JwTiny t;
        for (int i = 0; i < 200; i++) jw_run_tiny(&t);
        ASSERT_EQ(t.done.load(), 200);
        break;
    }
    case 3: {
        PlainJob p;
        job_run(plain_job, &p, nullptr);
        job_wait();
        ASSERT_EQ(p.calls.load(), n);
        break;
    }
    case 4: {
        std::atomic<i32> joined{0};
        bool aborted = false;
        try {
            job_run_claimed(jw_worker_aborts, &joined, nullptr);
        } catch (const ErrAbort&) {
            aborted = true;
        }
        ASSERT_EQ(aborted, joined.load() >= 2);
        break;
    }
    case 5: {
        bool thrown = false;
        try {
            job_run_claimed(jw_caller_throws, nullptr, nullptr);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        ASSERT_TRUE(thrown);
        break;
    }
    case 6: {
        // A tiny job, then the open job as the watch after it runs out
        // (some 200 us; the wait walks across it round by round).
        JwTiny t;
        jw_run_tiny(&t);
        ASSERT_EQ(t.done.load(), 1);
        jw_busy_us((round * 37) % 600);
        break;
    }
    case 7: g_jw_late = true; break; // workers late at the open job
    }
}

TEST_P(JobWatch, AnOpenJobGetsAWorkerForEveryTicketWhateverCameBefore)
{
    const int n = GetParam();
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    job_set_wake_hook(jw_late_hook);
    const int rounds = 400;
    DWORD slowest = 0;
    for (int r = 0; r < rounds; r++) {
        const int kind = (r * 7 + r / 8) % 8;
        jw_history(kind, r, n);
        JwAllJoin j;
        j.n = n;
        j.t0 = GetTickCount();
        job_run_claimed(jw_all_join, &j, nullptr);
        g_jw_late = false;
        const DWORD took = GetTickCount() - j.t0;
        if (took > slowest) slowest = took;
        ASSERT_EQ(j.bad.load(), 0) << "round " << r;
        ASSERT_EQ(j.runners.load(), n) << "round " << r << " after history " << kind << " (" << took << " ms)";
        ASSERT_LE(job_workers_watching(), (u32)n) << "round " << r;
    }
    printf("n=%d slowest open job %lu ms\n", n, (unsigned long)slowest);
    EXPECT_EQ(job_watchers_settled(), 0u);
}

// Watchers held at the start of each job until every one of them has seen
// it, so that they take their tickets at one moment (counted 0 while the
// meeting is off).
struct JwMeet {
    std::atomic<bool> on{false};
    std::atomic<i32> arrived{0};
    i32 watchers = 0;
};
JwMeet g_jw_meet;

void jw_meet_hook(i32)
{
    if (!g_jw_meet.on) return;
    g_jw_meet.arrived++;
    for (DWORD t0 = GetTickCount(); g_jw_meet.arrived.load() < g_jw_meet.watchers && GetTickCount() - t0 < 50;)
        _mm_pause();
}

// Runs the body with a pool of n workers started, for n = 3 and 4 where the
// machine has that many cores; how many pools ran, -1 (a failure added)
// when the memory manager, the processor topology or a pool did not start.
template <typename Body> int jw_small_pools(Body body)
{
    if (mem_init() != 0 || (!cpu_started() && cpu_init() != 0)) {
        ADD_FAILURE() << "the memory manager or the processor topology did not start";
        return -1;
    }
    int pools = 0;
    for (int n : {3, 4}) {
        if ((int)cpu_topology.core_count < n) continue;
        pools++;
        job_set_worker_count_exact(n);
        if (job_pool_start(nullptr, JOB_AFFINITY_NONE) != 0) {
            ADD_FAILURE() << "a pool of " << n << " workers did not start";
            job_set_worker_count_exact(1);
            return -1;
        }
        body(n);
        job_pool_stop();
        job_set_worker_count_exact(1);
    }
    return pools;
}

// A claimed job that every one of the n runners joins: the runners that
// took part, the wakes made for it and how many of them the joiners made.
struct JwWakes {
    int runners;
    u64 all, joiners;
};

// How long the last such job stayed open (its last runner's join).
DWORD g_jw_last_open_ms;

JwWakes jw_all_join_wakes(int n)
{
    const u64 before = job_wake_count(), joiners_before = job_joiner_wake_count();
    JwAllJoin j;
    j.n = n;
    j.t0 = GetTickCount();
    job_run_claimed(jw_all_join, &j, nullptr);
    g_jw_last_open_ms = GetTickCount() - j.t0;
    return {j.runners.load(), job_wake_count() - before, job_joiner_wake_count() - joiners_before};
}

// Workers watching for every ticket of the next job take them all, however
// they meet at its start: no joiner wakes a sleeper for such a job. Each
// joiner stops being counted as a watcher when it takes its ticket, so a
// joiner that set the watchers left against the tickets left at its own take
// (not at its check) counted the tickets the others took meanwhile as
// nobody's and woke the worker left over, which then spun beside the
// runners. Short pauses between the jobs let the left-over worker fall
// asleep (the watchers watch on). Pools of 3 and 4 workers, where the
// machine runs them at once.
// A round counts when every ticket was still watched at the post (the
// caller passed on no wake): a caller that lost its core for longer than a
// watch after the look before the call (a busy machine) finds the watchers
// asleep, and its wake and the wakes passed on after it are due.
TEST(JobWatchMeeting, WatchersForEveryTicketWakeNoSleeper)
{
    bool busy = false;
    const int pools = jw_small_pools([&](int n) {
        job_set_wake_hook(jw_meet_hook);
        g_jw_meet.watchers = n - 1;
        int covered = 0;
        u64 wakes = 0;
        // Until 200 such rounds (a loaded machine takes the caller's core
        // for longer than a watch now and then), or far more rounds than that.
        for (int r = 0; r < 5000 && covered < 200; r++) {
            jw_busy_us((r % 5) * 10);
            const bool all_watch = job_workers_watching() >= (u32)(n - 1);
            g_jw_meet.arrived = 0;
            g_jw_meet.on = all_watch;
            const JwWakes w = jw_all_join_wakes(n);
            g_jw_meet.on = false;
            ASSERT_EQ(w.runners, n) << "round " << r;
            if (!all_watch || w.all != w.joiners) continue;
            covered++;
            wakes += w.joiners;
        }
        job_set_wake_hook(nullptr);
        printf("n=%d rounds with every ticket watched %d, joiners' wakes in them %llu\n", n, covered,
               (unsigned long long)wakes);
        // Watchers that never meet a job are a fault; too few such rounds,
        // a machine too busy to run the pool at once.
        EXPECT_GT(covered, 0) << n << " workers";
        busy |= covered < 200;
        // A watch that ran out between the post and the watcher's look at
        // the job (it joins uncounted) is woken for: rare, never once a job.
        EXPECT_LE(wakes, 2u) << n << " workers";
    });
    if (pools < 0) return;
    if (!pools) GTEST_SKIP() << "fewer than 3 cores: the watchers do not run at once";
    if (busy) GTEST_SKIP() << "the machine's cores were too busy for 200 rounds with every ticket watched";
}

// Every worker that sees a job held back a while before it looks at it
// (far longer than a sleeper takes to wake), so that a sleeper woken for the job
// and the watcher reach the tickets together.
void jw_hold_hook(i32) { jw_busy_us(1500); }

// Rounds of one worker watching and the rest asleep (see below), until 100
// rounds count; each runs the open job with the wake hook given.
struct JwOneWatcher {
    int covered = 0;
    u64 extra = 0; // wakes beyond the tickets in the rounds that count
};

void jw_one_watcher_rounds(int n, JobWakeHook hook, JwOneWatcher* out)
{
    for (int r = 0; r < 2000 && out->covered < 100; r++) {
        // Every worker asleep, then a job that closes before the one
        // woken for it arrives: that one goes on watching, alone.
        Sleep(5);
        JwTiny t;
        jw_run_tiny(&t);
        ASSERT_EQ(t.done.load(), 1);
        for (DWORD t0 = GetTickCount(); job_workers_watching() == 0 && GetTickCount() - t0 < 20;) _mm_pause();
        const bool one_watches = job_workers_watching() == 1;
        job_set_wake_hook(hook);
        const JwWakes w = jw_all_join_wakes(n);
        job_set_wake_hook(nullptr);
        ASSERT_EQ(w.runners, n) << "round " << r;
        if (!one_watches || w.all - w.joiners != 1) continue;
        out->covered++;
        if (w.all > (u64)(n - 2)) out->extra += w.all - (u64)(n - 2);
    }
}

// One worker watching and the rest asleep: the caller wakes a sleeper, the
// watcher takes its ticket at once, and it and the woken sleepers pass wakes
// on for the tickets left. A wake already on its way is a ticket's sleeper
// too: counted as nobody's, the caller's wake and the watcher's were both
// made for one ticket, and a worker more than there were tickets for woke
// and spun beside the runners. The open job needs n - 2 wakes. The round
// counts when one worker watched at the look before the post and the caller
// woke one (a watch that ran out in between makes one more wake due).
// Pools of 3 and 4 workers, where the machine runs them at once.
// Held back at the job (the hook), the woken sleeper and the watcher reach
// the tickets together: a sleeper that counted its wake off before it took
// its ticket was, to a joiner looking between the two, a wake arrived and a
// ticket nobody came for, and the joiner woke one more (in a quarter to two
// thirds of the rounds so held; on a machine whose threads lose their core
// often, in a third to a half of them without any hold).
TEST(JobWatchMeeting, WakesOnTheirWayAreNotMadeTwice)
{
    bool busy = false;
    const int pools = jw_small_pools([&](int n) {
        for (JobWakeHook hook : {(JobWakeHook) nullptr, jw_hold_hook}) {
            const char* how = hook ? "held at the job" : "at once";
            JwOneWatcher o;
            jw_one_watcher_rounds(n, hook, &o);
            if (::testing::Test::HasFatalFailure()) return;
            printf("n=%d %s: rounds with one watcher %d, wakes beyond the tickets in them %llu\n", n, how,
                   o.covered, (unsigned long long)o.extra);
            EXPECT_GT(o.covered, 0) << n << " workers, " << how;
            busy |= o.covered < 100;
            // The faults made a wake too many in every such round. A watch
            // that ran out between the look and the post (a caller that lost
            // its core, as on a machine running other tests) makes one more
            // wake due: up to a fifth of the rounds were seen so.
            EXPECT_LT(o.extra * 3, (u64)o.covered) << n << " workers, " << how;
        }
    });
    if (pools < 0) return;
    if (!pools) GTEST_SKIP() << "fewer than 3 cores: the watcher and the runners do not run at once";
    if (busy) GTEST_SKIP() << "the machine's cores were too busy for 100 rounds with one watcher";
}

// A fixed amount of arithmetic (its time on a core of its own is measured
// beside it).
struct JwWork {
    std::atomic<i32> item{0};
    int rounds = 0;
    volatile double sink = 0;
};

double jw_arith(int rounds)
{
    double x = 1;
    for (int i = 0; i < rounds; i++) x = x * 1.0000001 + 1e-9;
    return x;
}

// The first worker in takes the one item, the others leave at once and
// watch; the caller gives its core away until a worker took the item (or a
// worker asleep for good: the caller takes it itself).
void jw_one_item(i32, i32 index, void* data, void*)
{
    JwWork* w = (JwWork*)data;
    if (index == 0) {
        for (DWORD t0 = GetTickCount(); w->item.load() == 0 && GetTickCount() - t0 < JW_OPEN_LIMIT_MS;)
            SwitchToThread();
        i32 none = 0;
        if (!w->item.compare_exchange_strong(none, 2)) return;
    } else if (w->item.exchange(1) != 0) {
        return;
    }
    w->sink = jw_arith(w->rounds);
}

// Every thread of the process on one core: a runner still at work shares it
// with the runners that left. Watchers spinning then took the core from the
// runner for their whole watch each job (the scheduler favours the one that
// ran least), and the caller waited for it at the close: a job's item took
// about twice its time alone, in every job. Jobs of some 0.5 ms against the
// same work run alone, alternately; the quickest of each is compared: other
// programs on that core stretch some rounds of both (and in a job the
// runners that give the core away give it to them too), never all.
TEST(JobWatchMeeting, RunnersThatLeftGiveTheCoreToOneStillAtWork)
{
    ASSERT_EQ(mem_init(), 0);
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    DWORD_PTR one = process_mask & (~process_mask + 1); // the lowest core the process may use
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), one));
    job_set_worker_count_exact(3);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    JwWork w;
    // Rounds for some 0.5 ms.
    w.rounds = 1 << 16;
    for (;;) {
        LARGE_INTEGER f, a, b;
        QueryPerformanceFrequency(&f);
        QueryPerformanceCounter(&a);
        w.sink = jw_arith(w.rounds);
        QueryPerformanceCounter(&b);
        if ((b.QuadPart - a.QuadPart) * 1000000 / f.QuadPart >= 500 || w.rounds >= (1 << 26)) break;
        w.rounds *= 2;
    }
    double alone = 1e9, in_job = 1e9;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    for (int r = 0; r < 200; r++) {
        LARGE_INTEGER a, b, c;
        QueryPerformanceCounter(&a);
        w.sink = jw_arith(w.rounds);
        QueryPerformanceCounter(&b);
        w.item = 0;
        job_run_claimed(jw_one_item, &w, nullptr);
        QueryPerformanceCounter(&c);
        ASSERT_EQ(w.item.load(), 1) << "round " << r;
        alone = std::min(alone, (double)(b.QuadPart - a.QuadPart) / f.QuadPart);
        in_job = std::min(in_job, (double)(c.QuadPart - b.QuadPart) / f.QuadPart);
        // Now and then the workers fall asleep first: the job then also
        // pays for their wakes, as a stroke's first does.
        if (r % 16 == 15) Sleep(2);
    }
    job_pool_stop();
    job_set_worker_count_exact(1);
    SetProcessAffinityMask(GetCurrentProcess(), process_mask);
    printf("one item alone %.0f us, in a job %.0f us (the quickest of 200)\n", alone * 1e6, in_job * 1e6);
    EXPECT_LT(in_job, alone * 1.4);
}

// A caller held up while it posts, and runs of tiny jobs across the
// watch's end, on pools of 2, 3 and 8 workers: a pool of more workers than
// the machine has cores does not spin, and never meets what these stand for.
class JobWatchPost : public JobWatch {};

i32 jw_run_all_join(i32 n)
{
    JwAllJoin j;
    j.n = n;
    j.t0 = GetTickCount();
    job_run_claimed(jw_all_join, &j, nullptr);
    EXPECT_EQ(j.bad.load(), 0);
    return j.runners.load();
}

// Right after a job every ticket of which was taken, its runners watch for
// the next and cover every ticket: a caller that posts then has no sleeper
// to wake, as far as it can see when it starts. Held up before the job is
// out until every watch ran out, it must still see the workers asleep: a
// caller that decided on the wake before it was held left them all asleep
// and ran the job alone (here, a job open until every ticket is taken,
// never joined).
TEST_P(JobWatchPost, WatchersThatFallAsleepWhileTheCallerPostsAreWokenForTheJob)
{
    const int n = GetParam();
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    ASSERT_EQ(jw_run_all_join(n), n);
    job_set_post_hook(jw_post_hook);
    for (int r = 0; r < 20; r++) {
        // Every worker ticket taken: its runners watch after it.
        ASSERT_EQ(jw_run_all_join(n), n) << "round " << r << " (before)";
        g_jw_hold = true;
        const DWORD t0 = GetTickCount();
        const i32 runners = jw_run_all_join(n);
        g_jw_hold = false;
        ASSERT_EQ(runners, n) << "round " << r << " (" << GetTickCount() - t0 << " ms)";
    }
    // The hold met the case it stands for (every watch ran out) in most rounds.
    EXPECT_GT(g_jw_held.load(), 10);
    g_jw_held = 0;
}

// Tiny jobs back to back, then after pauses from none to past the watch's
// end (workers between watching and sleeping at every post), and now and
// then a job open until every ticket is taken: every job is done once and
// returns at once (the caller alone at worst), the open ones get every
// ticket, and no job makes more wakes than it has tickets for workers
// (one by the caller, then at most two a joiner), and the caller wakes none
// where the watchers already cover every ticket.
TEST_P(JobWatchPost, TinyJobsAcrossTheWatchesEndAreDoneOnceWithinTheirWakes)
{
    const int n = GetParam();
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    u64 most = 0, all = 0;
    int watched = 0, callers = 0; // rounds with every ticket watched before the post; the caller woke in
    DWORD slowest = 0;
    const int rounds = 3000;
    for (int r = 0; r < rounds; r++) {
        const int pause = r % 3 == 0 ? 0 : (r * 53) % 700;
        jw_busy_us(pause);
        const u64 before = job_wake_count(), joiners_before = job_joiner_wake_count();
        const bool all_watch = job_workers_watching() >= (u32)(n - 1);
        const DWORD t0 = GetTickCount();
        if (r % 50 == 49) {
            ASSERT_EQ(jw_run_all_join(n), n) << "round " << r;
        } else {
            JwTiny t;
            jw_run_tiny(&t);
            ASSERT_EQ(t.done.load(), 1) << "round " << r;
            ASSERT_GE(t.runners.load(), 1) << "round " << r;
            ASSERT_LE(t.runners.load(), n) << "round " << r;
            const DWORD took = GetTickCount() - t0;
            if (took > slowest) slowest = took;
        }
        const u64 wakes = job_wake_count() - before;
        if (all_watch) {
            watched++;
            callers += wakes - (job_joiner_wake_count() - joiners_before) > 0;
        }
        all += wakes;
        if (wakes > most) most = wakes;
        ASSERT_LE(job_workers_watching(), (u32)n) << "round " << r;
    }
    printf("n=%d wakes %llu in %d jobs, most in one %llu, slowest tiny job %lu ms; every ticket watched before %d "
           "posts, the caller woke a worker in %d of them\n",
           n, (unsigned long long)all, rounds, (unsigned long long)most, (unsigned long)slowest, watched, callers);
    // Watchers that cover every ticket need no wake from the caller; one
    // that still woke the worker left over cost it a system call and that
    // worker a spin beside the runners. (A watch that runs out between the
    // look above and the post is woken for, rarely.)
    EXPECT_LE(callers, watched / 3 + 2);
    // Wakes passed on late for an earlier job can land in the next one's
    // count, hence the second job's worth.
    EXPECT_LE(most, 2u * (1 + 2 * (u64)(n - 1)));
    // A tiny job waits for no worker: the close waits only for those inside.
    EXPECT_LT(slowest, 1000u);
    EXPECT_EQ(job_watchers_settled(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Workers, JobWatchPost, ::testing::Values(2, 3, 8));

// 64 is the most workers a pool has (THREAD_WORKER_MAX): its tickets and the
// wakes passed on fill the gate's fields furthest (with a ticket field of 6
// bits a 65th runner joined; 2, 3 and 8 workers passed).
INSTANTIATE_TEST_SUITE_P(Workers, JobWatch, ::testing::Values(2, 3, 8, 64));

} // namespace

// A pool asleep is woken in few wake latencies, not one per worker: every
// woken worker is held in the wake hook (a wake latency of 30 ms, the
// hundreds of microseconds of a loaded machine scaled up), and wakes passed
// on one at a time took 7 such latencies to reach the last of 8 workers
// (210 ms) where two at a time take 3. The fastest of three rounds is below
// 5 latencies, and no more wakes were made than the job had tickets.
std::atomic<bool> g_jw_wake_latency{false};
void jw_wake_latency_hook(i32)
{
    if (g_jw_wake_latency) Sleep(30);
}

TEST(JobWakeFanOut, ASleepingPoolIsWokenInFewWakeLatencies)
{
    ASSERT_EQ(mem_init(), 0);
    const int n = 8;
    job_set_worker_count_exact(n);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    job_set_wake_hook(jw_wake_latency_hook);
    DWORD fastest = ~0u;
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(job_watchers_settled(), 0u);
        Sleep(20); // every worker asleep
        g_jw_wake_latency = true;
        const JwWakes w = jw_all_join_wakes(n);
        g_jw_wake_latency = false;
        ASSERT_EQ(w.runners, n) << "round " << round;
        EXPECT_LE(w.all, (u64)n - 1) << "round " << round;
        fastest = std::min(fastest, g_jw_last_open_ms);
    }
    job_set_wake_hook(nullptr);
    printf("fastest wake of a sleeping pool of %d: %lu ms\n", n, (unsigned long)fastest);
    EXPECT_LT(fastest, 5u * 30u);
    job_pool_stop();
    job_set_worker_count_exact(1);
}

// Workers watch after a claimed job and then sleep: a pool left idle after
// a run of back-to-back jobs takes next to no CPU time, and jobs 10 ms apart
// (a stroke's batches between input events) cost only each job's short
// watch, far from the workers' whole time that a watch without end burns
// (8 workers, 0.5 s: 4 s).
void jw_spin_job(i32, i32, void* data, void*)
{
    std::atomic<i32>* items = (std::atomic<i32>*)data;
    while (items->fetch_sub(1) > 0) jw_busy_us(2);
}

TEST(JobWatchIdle, WorkersFallAsleepWhenNoJobComes)
{
    ASSERT_EQ(mem_init(), 0);
    const int n = 8;
    job_set_worker_count_exact(n);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    auto run_one = [] {
        std::atomic<i32> items{64};
        job_run_claimed(jw_spin_job, &items, nullptr);
    };
    for (int i = 0; i < 300; i++) run_one();
    Sleep(20);
    const u64 idle0 = cpu_process_ms();
    Sleep(1000);
    const u64 idle = cpu_process_ms() - idle0;
    EXPECT_EQ(job_workers_watching(), 0u);
    u64 spaced = 0;
    {
        const u64 t0 = cpu_process_ms();
        for (int i = 0; i < 50; i++) {
            run_one();
            Sleep(10);
        }
        spaced = cpu_process_ms() - t0;
    }
    printf("idle pool of %d: %llu ms of CPU in 1 s; 50 jobs 10 ms apart: %llu ms\n", n, (unsigned long long)idle,
           (unsigned long long)spaced);
    EXPECT_LT(idle, 60u);
    EXPECT_LT(spaced, 800u);
    job_pool_stop();
    job_set_worker_count_exact(1);
}
