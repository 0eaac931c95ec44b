#include <gtest/gtest.h>

#include "foundation/cpu.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/thread.h"
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/watchdog.h"

#include <windows.h>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(Stripe, Examples)
{
    EXPECT_EQ(job_stripe_first(4, 1, 6), 9);
    EXPECT_EQ(job_stripe_first(4, 3, 6), 7);
    EXPECT_EQ(job_stripe_owner(4, -1), 3);
    EXPECT_EQ(job_stripe_owner(4, 9), 1);
    // Every item from start on is visited by exactly its owner.
    for (int n : {1, 2, 3, 4, 7, 9}) {
        for (int start : {-13, 0, 5}) {
            for (int phase : {0, 2, 11}) {
                std::vector<int> seen(200, 0);
                for (int i = 0; i < n; i++) {
                    for (int x = job_stripe_first_phase(n, i, start, phase); x < start + 200; x += n) {
                        ASSERT_GE(x, start);
                        ASSERT_EQ(((x + phase) % n + n) % n, i);
                        seen[x - start]++;
                    }
                    ASSERT_LT(job_stripe_first_phase(n, i, start, phase), start + n);
                }
                for (int v : seen) ASSERT_EQ(v, 1) << n << " " << start << " " << phase;
            }
        }
    }
    // With 9 workers the grid is staggered by 3 per row.
    for (int row = 0; row < 5; row++)
        for (int i = 0; i < 9; i++) EXPECT_EQ(job_stripe_first_2d(9, i, 0, row), job_stripe_first_phase(9, i, 0, 3 * row));
}

// Processors of the process per core as Linux describes them, read through Wine's Z: drive.
static bool sys_cores(u64 process, std::set<u64>* cores)
{
    std::map<std::pair<int, int>, u64> by_core;
    for (int p = 0; p < 64; p++) {
        if (!(process >> p & 1)) continue;
        char path[128];
        int ids[2];
        const char* names[2] = {"physical_package_id", "core_id"};
        for (int k = 0; k < 2; k++) {
            snprintf(path, sizeof path, "Z:\\sys\\devices\\system\\cpu\\cpu%d\\topology\\%s", p, names[k]);
            FILE* f = fopen(path, "r");
            if (!f) return false;
            if (fscanf(f, "%d", &ids[k]) != 1) ids[k] = -1;
            fclose(f);
        }
        by_core[{ids[0], ids[1]}] |= u64(1) << p;
    }
    for (auto& kv : by_core) cores->insert(kv.second);
    return true;
}

TEST(Cpu, TopologyAgreesWithTheHost)
{
    ASSERT_EQ(cpu_init(), 0);
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    std::set<u64> want;
    if (!sys_cores(process, &want)) GTEST_SKIP() << "host topology not readable";
    std::set<u64> got;
    for (u32 k = 0; k < cpu_topology.core_count; k++) {
        got.insert(cpu_topology.core_mask[k]);
        EXPECT_EQ(cpu_topology.core_rep[k], (u32)__builtin_ctzll(cpu_topology.core_mask[k]));
        if (k) {
            EXPECT_GT(cpu_topology.core_rep[k], cpu_topology.core_rep[k - 1]);
        }
    }
    printf("cores found: %u (method %c), host cores: %u, processors: %d\n", cpu_topology.core_count,
           cpu_method_used(), (unsigned)want.size(), __builtin_popcountll(process));
    EXPECT_EQ(got, want);
    EXPECT_EQ(job_worker_count(), cpu_topology.core_count);
}

TEST(Cpu, WorkerCountSettings)
{
    ASSERT_EQ(cpu_init(), 0);
    u32 cores = cpu_topology.core_count;
    job_set_worker_count(JOB_AFFINITY_NONE, 100);
    EXPECT_EQ(job_worker_count(), cores);
    job_set_worker_count(JOB_AFFINITY_NONE, 0);
    EXPECT_EQ(job_worker_count(), 1u);
    job_set_worker_count(JOB_AFFINITY_IDEAL, 3);
    EXPECT_EQ(job_worker_count(), cores);
    // Made-up topology: two cores of two processors each.
    u64 masks[64] = {};
    masks[0] = 0x3;
    masks[2] = 0xC;
    cpu_topology_from_masks(0x5, masks);
    EXPECT_EQ(cpu_topology.core_count, 2u);
    EXPECT_EQ(cpu_topology.core_rep[1], 2u);
    EXPECT_EQ(cpu_topology.core_mask[1], 0xCu);
    cpu_exit();
    ASSERT_EQ(cpu_init(), 0);
}

// Pools of a chosen size, whatever the host has.
class Pool : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        cpu_exit();
        ASSERT_EQ(cpu_init(), 0);
        u64 masks[64];
        for (int i = 0; i < 64; i++) masks[i] = u64(1) << i;
        int n = GetParam();
        cpu_topology_from_masks(n == 64 ? ~u64(0) : (u64(1) << n) - 1, masks);
        u32 ids[64] = {};
        ASSERT_EQ(job_pool_start(ids, JOB_AFFINITY_NONE), 0);
        std::set<u32> distinct(ids, ids + n);
        EXPECT_EQ(distinct.size(), (size_t)n);
        EXPECT_EQ(distinct.count(0), 0u);
    }
    void TearDown() override
    {
        job_pool_stop();
        EXPECT_EQ(job_pool(), nullptr);
        cpu_exit();
        cpu_init();
    }
};

struct BarrierJob {
    volatile i32 counter;
    std::atomic<int> round_seen[64];
    std::atomic<int> errors;
    int rounds;
};

// Stress runs are short in CI; NEV_STRESS_LONG=1 gives the long local run
// (twenty and forty times as many rounds and jobs).
static bool stress_long() { return getenv("NEV_STRESS_LONG") != nullptr; }

static void barrier_job(i32 count, i32 index, void* data, void*)
{
    BarrierJob* j = (BarrierJob*)data;
    for (int r = 1; r <= j->rounds; r++) {
        j->round_seen[index].store(r, std::memory_order_relaxed);
        job_barrier(count, &j->counter);
        // Everyone wrote r before anyone got here; nobody writes r + 1 before the next barrier.
        for (int k = 0; k < count; k++)
            if (j->round_seen[k].load(std::memory_order_relaxed) != r) j->errors++;
        job_barrier(count, &j->counter);
    }
}

TEST_P(Pool, BarrierReuseInATightLoop)
{
    BarrierJob j{};
    j.rounds = stress_long() ? 20000 : 1000;
    job_run(barrier_job, &j, nullptr);
    job_wait();
    EXPECT_EQ(j.errors.load(), 0);
}

struct CountJob {
    volatile i32 counter;
    std::atomic<long long> sum;
    std::atomic<int> calls;
    int items;
};

static void count_job(i32 count, i32 index, void* data, void* arg)
{
    CountJob* j = (CountJob*)data;
    j->calls++;
    long long s = 0;
    for (int x = job_stripe_first(count, index, 0); x < j->items; x += count) s += x;
    j->sum += s + (arg ? *(int*)arg : 0);
    job_barrier(count, &j->counter);
}

TEST_P(Pool, ManyJobsWithBarriers)
{
    int n = GetParam();
    std::vector<int> args(n, 0);
    std::vector<void*> argp(n);
    for (int i = 0; i < n; i++) argp[i] = &args[i];
    CountJob j{};
    j.items = 37;
    const int jobs = stress_long() ? 100000 : 2500;
    for (int k = 0; k < jobs; k++) {
        job_run(count_job, &j, k % 2 ? argp.data() : nullptr);
        job_wait();
    }
    EXPECT_EQ(j.calls.load(), jobs * n);
    EXPECT_EQ(j.sum.load(), (long long)jobs * (36 * 37 / 2));
    job_wait(); // nothing posted: returns at once
}

static void abort_job(i32 count, i32 index, void* data, void*)
{
    std::atomic<int>* done = (std::atomic<int>*)data;
    if (index == count - 1) {
        Sleep(20);
        err_abort();
    }
    (*done)++;
}

static void abort_in_barrier_job(i32 count, i32 index, void* data, void*)
{
    BarrierJob* j = (BarrierJob*)data;
    if (index == 0) err_abort();
    job_barrier(count, &j->counter); // would wait for worker 0 for ever
    j->errors++;                     // never reached with more than one worker
}

TEST_P(Pool, AnAbortIsRaisedOnceAfterEveryWorkerFinished)
{
    int n = GetParam();
    std::atomic<int> done{0};
    int raised = 0;
    try {
        job_run(abort_job, &done, nullptr);
        job_wait();
    } catch (const ErrAbort& a) {
        raised++;
        EXPECT_EQ(a.code, ERR_ABORT_CODE);
    }
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(done.load(), n - 1);
    job_wait(); // the job is cleared: no second raise

    BarrierJob j{};
    raised = 0;
    try {
        job_run(abort_in_barrier_job, &j, nullptr);
        job_wait();
    } catch (const ErrAbort&) {
        raised++;
    }
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(j.errors.load(), n == 1 ? 0 : 0);

    // The pool still works afterwards.
    CountJob c{};
    c.items = 10;
    job_run(count_job, &c, nullptr);
    job_wait();
    EXPECT_EQ(c.sum.load(), 45);
}

static void gated_job(i32, i32, void* data, void*) { WaitForSingleObject((HANDLE)data, INFINITE); }

TEST_P(Pool, WaitWithTimeOut)
{
    EXPECT_FALSE(job_wait_timeout(0, nullptr)); // nothing posted
    if (GetParam() == 1) return;                 // a single worker runs the job inline
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE extra = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    job_run(gated_job, gate, nullptr);
    EXPECT_TRUE(job_wait_timeout(10, nullptr));
    SetEvent(extra);
    EXPECT_TRUE(job_wait_timeout(INFINITE, extra)); // the extra handle first
    SetEvent(gate);
    int loops = 0;
    while (job_wait_timeout(5, nullptr)) loops++;
    EXPECT_LT(loops, 1000);
    EXPECT_FALSE(job_wait_timeout(0, nullptr));
    CloseHandle(gate);
    CloseHandle(extra);
}

static void tick_job(i32, i32, void* data, void*) { ((std::atomic<int>*)data)->fetch_add(1); }

static std::atomic<int> finish_delays{0};
static void slow_finish(i32) {
    // Now and then the last worker is held up between publishing the finish
    // and signalling, long enough for the poster to move on to the next job.
    if (finish_delays.fetch_add(1) % 8 == 0) Sleep(3);
}

// The last worker of a job signals a timed wait after it published the
// finish; by then the poster may have seen the finish, posted the next job
// and armed the wait again. Such a late signal must not end the next wait.
TEST_P(Pool, TimedWaitsOverManyShortJobsReturnOnlyWhenTheJobFinished)
{
    int n = GetParam();
    if (n == 1) return; // a single worker runs the job inline
    job_set_finish_hook(slow_finish);
    std::atomic<int> ticks{0};
    const int jobs = 400;
    for (int k = 1; k <= jobs; k++) {
        job_run(tick_job, &ticks, nullptr);
        int waits = 0;
        while (job_wait_timeout(k % 2 ? 1 : 1000, nullptr) && waits < 100000) waits++;
        if (ticks.load() != k * n) {
            ADD_FAILURE() << "job " << k << " reported finished after " << ticks.load() - (k - 1) * n << " of "
                          << n << " workers";
            Sleep(100); // let the stray job end before the pool stops
            break;
        }
    }
    job_set_finish_hook(nullptr);
}

struct FailJob {
    bool hardware;
    std::atomic<int> done;
};

static void fail_job(i32 count, i32 index, void* data, void*)
{
    FailJob* j = (FailJob*)data;
    if (index == count - 1) {
        Sleep(10);
        // A small non-null address, read through a volatile: the checked
        // build traps a null store before it is made (no access violation).
        static volatile uintptr_t bad_address = 0x8;
        if (j->hardware) *(volatile int*)bad_address = 1;
        throw std::runtime_error("worker failure");
    }
    j->done++;
}

// An exception in a worker other than an abort is a crash: the worker's guard
// writes the record to the log, the other workers finish, and the poster
// raises the abort once.
TEST_P(Pool, AWorkerExceptionIsLoggedAndRaisedOnceAsAnAbort)
{
    int n = GetParam();
    if (n == 1) return; // a single worker runs the job inline, unguarded
    for (bool hardware : {false, true}) {
        SCOPED_TRACE(hardware ? "access violation" : "C++ exception");
        ErrLogScratch log;
        FailJob j{hardware, {0}};
        int raised = 0;
        try {
            job_run(fail_job, &j, nullptr);
            job_wait();
        } catch (const ErrAbort& a) {
            raised++;
            EXPECT_EQ(a.code, ERR_ABORT_CODE);
        }
        EXPECT_EQ(raised, 1);
        EXPECT_EQ(j.done.load(), n - 1);
        job_wait(); // cleared: no second raise
        std::vector<std::string> lines = log.lines();
        const char* head = hardware ? "!Exception(C0000005)" : "!Exception(E06D7363)";
        int records = 0;
        for (auto& l : lines) records += l.rfind("!Exception(", 0) == 0;
        EXPECT_EQ(records, 1);
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind(head, 0) != 0) i++;
        ASSERT_LT(i + 3, lines.size()) << log.bytes();
        EXPECT_EQ(lines[i + 1].rfind("$rax=", 0), 0u);
        EXPECT_EQ(lines[i + 2].rfind("@thid=", 0), 0u);
        // The pool still runs jobs.
        CountJob c{};
        c.items = 10;
        job_run(count_job, &c, nullptr);
        job_wait();
        EXPECT_EQ(c.sum.load(), 45);
    }
}

namespace {

struct NestedJob {
    int call; // 0 job_run, 1 job_run_claimed, 2 job_wait
    std::atomic<int> refused{0}, ran{0};
};

void nested_inner(i32, i32, void* data, void*) { ((NestedJob*)data)->ran++; }

void nested_outer(i32, i32, void* data, void*)
{
    auto* j = (NestedJob*)data;
    const int guarded = err_guard([j] {
        if (j->call == 0) job_run(nested_inner, j, nullptr);
        else if (j->call == 1) job_run_claimed(nested_inner, j, nullptr);
        job_wait();
    });
    if (guarded) j->refused++;
}

} // namespace

// A worker that starts or waits for a job of its own pool is refused at once
// with an abort (it would overwrite its own job and wait for itself); the
// pool goes on. With one worker the job runs inline on the caller, where a
// nested job runs inline too.
TEST_P(Pool, AJobFromAWorkerOfTheSamePoolIsRefused)
{
    const int n = GetParam();
    for (int call : {0, 1, 2}) {
        SCOPED_TRACE(call);
        ErrLogScratch log;
        NestedJob j;
        j.call = call;
        watchdog_run([&] {
            job_run(nested_outer, &j, nullptr);
            job_wait();
        }, 20000, "a job from a worker of its own pool");
        if (n == 1) {
            EXPECT_EQ(0, j.refused.load());
            EXPECT_EQ(call == 2 ? 0 : 1, j.ran.load());
        } else {
            EXPECT_EQ(n, j.refused.load());
            EXPECT_EQ(0, j.ran.load());
        }
        CountJob c{};
        c.items = 10;
        job_run(count_job, &c, nullptr);
        job_wait();
        EXPECT_EQ(c.sum.load(), 45);
    }
}

namespace {

struct CallerNested {
    std::atomic<int> refused{0}, inner_calls{0};
    std::atomic<int> claimed{0};
    int items = 64;
};

void caller_nested_inner(i32, i32, void* data, void*) { ((CallerNested*)data)->inner_calls++; }

// Runner 0 of a claimed job is the caller itself: it starts a plain job of
// the pool that still runs the claimed one.
void caller_nested_claimed(i32, i32 index, void* data, void*)
{
    auto* j = (CallerNested*)data;
    while (j->claimed.fetch_add(1) < j->items) {
    }
    if (index != 0) return;
    if (err_guard([j] {
            job_run(caller_nested_inner, j, nullptr);
            job_wait();
        }))
        j->refused++;
}

} // namespace

// The pool's own thread starting a job while its claimed job runs, or while a
// posted job is not yet waited for, would overwrite the running job: it is
// refused; the pool goes on. Outside its jobs the same thread runs jobs as
// ever.
TEST_P(Pool, AJobStartedWhileTheOwnersJobRunsIsRefused)
{
    const int n = GetParam();
    {
        SCOPED_TRACE("inside a claimed job");
        ErrLogScratch log;
        CallerNested j;
        watchdog_run([&] { job_run_claimed(caller_nested_claimed, &j, nullptr); }, 20000,
                     "a job from inside the caller's claimed job");
        EXPECT_EQ(n == 1 ? 0 : 1, j.refused.load());
        EXPECT_EQ(n == 1 ? 1 : 0, j.inner_calls.load());
    }
    {
        SCOPED_TRACE("before the posted job was waited for");
        ErrLogScratch log;
        CountJob first{};
        first.items = 1000;
        CountJob second{};
        second.items = 10;
        int refused = 0;
        // The refusal waits for the forgotten job: the next one runs even
        // though its owner never waited for the first.
        CountJob third{};
        third.items = 10;
        watchdog_run([&] {
            job_run(count_job, &first, nullptr);
            if (err_guard([&] { job_run(count_job, &second, nullptr); })) refused++;
            EXPECT_EQ(first.sum.load(), 1000 * 999 / 2);
            job_run(count_job, &third, nullptr);
            job_wait();
        }, 20000, "a job started before the last was waited for");
        EXPECT_EQ(first.sum.load(), 1000 * 999 / 2);
        EXPECT_EQ(third.sum.load(), 45);
        if (n == 1) {
            EXPECT_EQ(0, refused);
            EXPECT_EQ(second.sum.load(), 45);
        } else {
            EXPECT_EQ(1, refused);
            EXPECT_EQ(second.calls.load(), 0);
        }
    }
    CountJob c{};
    c.items = 10;
    job_run(count_job, &c, nullptr);
    job_wait();
    EXPECT_EQ(c.sum.load(), 45);
}

TEST_P(Pool, WorkersHaveTheirBuffers)
{
    int n = GetParam();
    for (int i = 0; i < n; i++) {
        void* w = job_work_buffer(i);
        ASSERT_NE(w, nullptr);
        EXPECT_GE(mem_block_size(w), (size_t)JOB_WORK_BUFFER_SIZE);
    }
    EXPECT_EQ(job_work_buffer(n), nullptr);
}

static void serial_job(i32, i32 index, void* data, void*) { ((u64*)data)[index] = job_pool_serial(); }

// The serial tells one pool's lent buffers from the next pool's, which may
// sit at the same addresses: a restart of the same size gets a new one, the
// workers see their owner's, and a pool of another thread has its own.
TEST_P(Pool, EveryStartGetsASerialOfItsOwn)
{
    int n = GetParam();
    const u64 first = job_pool_serial();
    ASSERT_NE(first, 0u);
    u64 seen[64] = {};
    job_run(serial_job, seen, nullptr);
    job_wait();
    for (int i = 0; i < n; i++) EXPECT_EQ(seen[i], first) << i;
    std::set<u64> serials{first};
    u64 mine = first;
    for (int round = 0; round < 3; round++) {
        job_pool_stop();
        EXPECT_EQ(job_pool_serial(), 0u);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        const u64 s = job_pool_serial();
        EXPECT_NE(s, 0u);
        EXPECT_TRUE(serials.insert(s).second) << "serial " << s << " handed out twice";
        EXPECT_EQ(job_pool_serial(), s); // stable for the pool's life
        mine = s;
    }
    u64 other = 0, other_after = 1;
    std::thread owner([&] {
        if (job_pool_start(nullptr, JOB_AFFINITY_NONE) != 0) return;
        other = job_pool_serial();
        job_pool_stop();
        other_after = job_pool_serial();
        tls_context_release();
    });
    owner.join();
    EXPECT_NE(other, 0u);
    EXPECT_TRUE(serials.insert(other).second);
    EXPECT_EQ(other_after, 0u);
    EXPECT_EQ(job_pool_serial(), mine); // this thread's pool is untouched
}

INSTANTIATE_TEST_SUITE_P(Workers, Pool, ::testing::Values(1, 2, 3, 8));

static void affinity_job(i32 count, i32 index, void* data, void*)
{
    // Setting a thread's mask returns the one it had: set the same again.
    u64* seen = (u64*)data;
    seen[index] = (u64)SetThreadAffinityMask(GetCurrentThread(), (DWORD_PTR)cpu_topology.core_mask[index]);
    CountJob* c = (CountJob*)(seen + 64);
    count_job(count, index, c, nullptr);
}

// The default mode binds worker i to the processors of core i, and the pool
// gives the same results as unbound workers.
TEST(PoolCoreMask, WorkersAreBoundToTheirCores)
{
    ASSERT_EQ(mem_init(), 0);
    cpu_exit();
    ASSERT_EQ(cpu_init(), 0);
    job_set_worker_count(JOB_AFFINITY_CORE_MASK, 1);
    u32 cores = cpu_topology.core_count;
    ASSERT_EQ(job_worker_count(), cores); // the count is the core count in this mode
    u32 ids[64] = {};
    ASSERT_EQ(job_pool_start(ids, JOB_AFFINITY_CORE_MASK), 0);
    struct {
        u64 seen[64];
        CountJob c;
    } j{};
    j.c.items = 1000;
    job_run(affinity_job, &j, nullptr);
    job_wait();
    EXPECT_EQ(j.c.sum.load(), 999LL * 1000 / 2);
    if (cores > 1) {
        EXPECT_EQ(j.c.calls.load(), (int)cores);
        for (u32 i = 0; i < cores; i++) EXPECT_EQ(j.seen[i], cpu_topology.core_mask[i]) << i;
    }
    job_pool_stop();
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
}

TEST(Pool1, OneWorkerRunsInlineAndAbortsPropagateDirectly)
{
    ASSERT_EQ(mem_init(), 0);
    cpu_exit();
    ASSERT_EQ(cpu_init(), 0);
    job_set_worker_count(JOB_AFFINITY_NONE, 1);
    u32 ids[64];
    ASSERT_EQ(job_pool_start(ids, JOB_AFFINITY_NONE), 0);
    DWORD caller = GetCurrentThreadId();
    static DWORD ran_on;
    job_run([](i32 c, i32 i, void*, void*) { ran_on = GetCurrentThreadId(); EXPECT_EQ(c, 1); EXPECT_EQ(i, 0); },
            nullptr, nullptr);
    EXPECT_EQ(ran_on, caller);
    job_wait();
    bool caught = false;
    try {
        job_run([](i32, i32, void*, void*) { err_abort(); }, nullptr, nullptr);
    } catch (const ErrAbort&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    job_wait();
    job_pool_stop();
    cpu_exit();
}

// With more workers than the process may run at once, a waiting worker that
// spins holds the processor of the one it waits for. Every worker but one
// waits at a barrier while that one sleeps: the waiters must sleep too, and
// the job's CPU time stays far below what spinning waiters burn (each spins
// before every sleep of the barrier's short time-out).
TEST(PoolOversubscribed, WaitersSleepInsteadOfSpinning)
{
    ASSERT_EQ(mem_init(), 0);
    cpu_exit();
    ASSERT_EQ(cpu_init(), 0);
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    const i32 processors = __builtin_popcountll((u64)process);
    // Two more than twice the processors, so that even one processor has
    // three waiters: a single spinning waiter read 30 or 40 ms against a
    // bound of 32 (the accounting counts in steps of 10 ms) and passed half
    // the time; three spinning read 90-110 ms against 56, sleeping 0-10.
    const i32 n = 2 * processors + 2;
    if (n > THREAD_WORKER_MAX) GTEST_SKIP() << processors << " processors: a pool cannot outnumber them";
    job_set_worker_count_exact(n);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    ASSERT_EQ(job_worker_count(), (u32)n);
    struct Held {
        volatile i32 counter;
    } held{};
    const u64 before = cpu_process_ms();
    job_run(
        [](i32 count, i32 index, void* data, void*) {
            if (index == 0) Sleep(400);
            job_barrier(count, &((Held*)data)->counter);
        },
        &held, nullptr);
    job_wait();
    const u64 spent = cpu_process_ms() - before;
    job_pool_stop();
    cpu_exit();
    printf("%d workers on %d processors waited 400 ms at a barrier: %llu ms of CPU\n", n, processors,
           (unsigned long long)spent);
    // A sleeping waiter costs its wake-ups (at most 3 ms seen over the
    // 400, 10-90 ms for 4 to 30 workers); a spinning one some 8 % of a
    // processor (about 33 ms each, 100-970 ms for 4 to 30 workers).
    EXPECT_LT(spent, 20u + 12u * (u64)(n - 1));
}
