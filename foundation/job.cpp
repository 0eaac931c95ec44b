// Worker pools. A job runs in two phases so that no worker can see the start
// event of the next job before every worker has left the current one, and the
// start event is clear again before the poster learns the job is done.
#include "foundation/job.h"

#include "foundation/cpu.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/thread.h"

#include <windows.h>
#include <immintrin.h>
#include <process.h>
#include <cmath>
#include <initializer_list>

struct WorkerPool {
    HANDLE threads[THREAD_WORKER_MAX];
    HANDLE start_event;  // manual reset
    HANDLE second_event; // manual reset
    HANDLE done_event;   // automatic reset
    u32 affinity_mode;
    u32 started;
    volatile u8 run;
    bool posted;
    JobFunction fn;
    void* data;
    void** args;
    volatile LONG remaining1;
    volatile LONG remaining2;
    volatile LONG aborts;
    void* work[THREAD_WORKER_MAX];
};

// Until every thread goes through the framework's thread entry, workers are
// started here; the body releases the thread block like the entry would.
static HANDLE job_thread_create(unsigned(__stdcall* body)(void*), void* ctx, u32* id)
{
    unsigned tid = 0;
    HANDLE h = (HANDLE)_beginthreadex(nullptr, 0, body, ctx, CREATE_SUSPENDED, &tid);
    if (!h) {
        err_sys(0);
        return nullptr;
    }
    if (id) *id = tid;
    return h;
}

void job_set_worker_count(u32 affinity_mode, i32 n)
{
    if (!cpu_started()) cpu_init();
    u32 cores = cpu_topology.core_count ? cpu_topology.core_count : 1;
    if (affinity_mode != JOB_AFFINITY_NONE) {
        cpu_worker_count = cores;
        return;
    }
    cpu_worker_count = n < 1 ? 1 : ((u32)n > cores ? cores : (u32)n);
}

u32 job_worker_count() { return cpu_worker_count; }

WorkerPool* job_pool() { return tls_context()->tls_worker_pool; }

static void job_call(WorkerPool* pool, i32 count, i32 index)
{
    try {
        pool->fn(count, index, pool->data, pool->args ? pool->args[index] : nullptr);
    } catch (const ErrAbort&) {
        InterlockedIncrement(&pool->aborts);
    } catch (...) {
        err_app(ERRCAT_EXCEPTION, L"Unexpected exception in worker %d.", index);
        InterlockedIncrement(&pool->aborts);
    }
}

static unsigned __stdcall job_worker(void* arg)
{
    WorkerStartRecord* rec = (WorkerStartRecord*)arg;
    WorkerPool* pool = rec->pool;
    i32 index = (i32)rec->worker_index;
    ThreadContext* tc = tls_context();
    tc->tls_worker_pool = pool;
    tc->tls_thread_id = GetCurrentThreadId();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    // Each worker gets its scratch buffer; kernels called from jobs use it as
    // the main thread uses its own.
    tc->tls_scratch = mem_alloc(JOB_SCRATCH_SIZE);
    while (pool->run) {
        WaitForSingleObject(pool->start_event, INFINITE);
        if (!pool->run) break;
        job_call(pool, (i32)pool->started, index);
        if (InterlockedDecrement(&pool->remaining1) == 0) {
            ResetEvent(pool->start_event);
            SetEvent(pool->second_event);
        }
        WaitForSingleObject(pool->second_event, INFINITE);
        if (InterlockedDecrement(&pool->remaining2) == 0) {
            ResetEvent(pool->second_event);
            SetEvent(pool->done_event);
        }
    }
    mem_free_clear(&tc->tls_scratch);
    tls_context_release();
    return 0;
}

static void pool_free(ThreadContext* tc, WorkerPool* pool)
{
    for (u32 i = 0; i < pool->started; i++) CloseHandle(pool->threads[i]);
    for (HANDLE h : {pool->start_event, pool->second_event, pool->done_event})
        if (h) CloseHandle(h);
    for (void*& w : pool->work) mem_free_clear(&w);
    mem_free(pool);
    tc->tls_worker_pool = nullptr;
}

int job_pool_start(u32* thread_ids, u32 affinity_mode)
{
    ThreadContext* tc = tls_context();
    if (tc->tls_worker_pool) return 0;
    if (!cpu_started() && cpu_init() != 0) return -1;
    u32 want = cpu_worker_count ? cpu_worker_count : 1;
    if (want > THREAD_WORKER_MAX) want = THREAD_WORKER_MAX;
    WorkerPool* pool = (WorkerPool*)mem_alloc_zero(sizeof(WorkerPool));
    if (!pool) return -1;
    tc->tls_worker_pool = pool;
    pool->start_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pool->second_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pool->done_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!pool->start_event || !pool->second_event || !pool->done_event) {
        err_sys(0);
        pool_free(tc, pool);
        return -1;
    }
    for (u32 i = 0; i < want; i++) {
        pool->work[i] = mem_alloc(JOB_WORK_BUFFER_SIZE);
        if (!pool->work[i]) {
            pool_free(tc, pool);
            return -1;
        }
    }
    pool->run = 1;
    pool->affinity_mode = affinity_mode;
    u32 owner = GetCurrentThreadId();
    for (u32 i = 0; i < want; i++) {
        WorkerStartRecord* rec = &tc->worker_start[i];
        rec->pool = pool;
        rec->worker_index = i;
        rec->owner_thread_id = owner;
        u32 id = 0;
        HANDLE h = job_thread_create(job_worker, rec, &id);
        if (!h) break;
        if (thread_ids) thread_ids[i] = id;
        pool->threads[i] = h;
        u32 core = i < cpu_topology.core_count ? i : 0;
        if (affinity_mode == JOB_AFFINITY_IDEAL) {
            if (cpu_topology.core_count) SetThreadIdealProcessor(h, cpu_topology.core_rep[core]);
        } else if (affinity_mode != JOB_AFFINITY_NONE && cpu_topology.core_count) {
            SetThreadAffinityMask(h, (DWORD_PTR)cpu_topology.core_mask[core]);
        }
        pool->started = i + 1;
        ResumeThread(h);
    }
    return pool->started < want ? -1 : 0;
}

void job_pool_stop()
{
    ThreadContext* tc = tls_context();
    WorkerPool* pool = tc->tls_worker_pool;
    if (!pool) return;
    pool->run = 0;
    SetEvent(pool->start_event);
    if (pool->started) WaitForMultipleObjects(pool->started, pool->threads, TRUE, INFINITE);
    pool_free(tc, pool);
}

void job_post(JobFunction fn, void* data, void** args)
{
    WorkerPool* pool = job_pool();
    pool->fn = fn;
    pool->data = data;
    pool->args = args;
    pool->remaining1 = (LONG)pool->started;
    pool->remaining2 = (LONG)pool->started;
    pool->aborts = 0;
    pool->posted = true;
    SetEvent(pool->start_event);
}

void job_run(JobFunction fn, void* data, void** args)
{
    WorkerPool* pool = job_pool();
    if (!pool || pool->started <= 1) {
        // One worker: no thread switch at all.
        if (pool) pool->posted = false;
        fn(1, 0, data, args ? args[0] : nullptr);
        return;
    }
    job_post(fn, data, args);
}

static void job_finish(WorkerPool* pool)
{
    pool->posted = false;
    pool->fn = nullptr;
    if (pool->aborts) err_abort();
}

void job_wait()
{
    WorkerPool* pool = job_pool();
    if (!pool || !pool->posted) return;
    WaitForSingleObject(pool->done_event, INFINITE);
    job_finish(pool);
}

bool job_wait_timeout(u32 milliseconds, void* extra_handle)
{
    WorkerPool* pool = job_pool();
    if (!pool || !pool->posted) return false;
    HANDLE hs[2] = {pool->done_event, (HANDLE)extra_handle};
    DWORD r = WaitForMultipleObjects(extra_handle ? 2 : 1, hs, FALSE, milliseconds);
    if (r != WAIT_OBJECT_0) return true;
    job_finish(pool);
    return false;
}

void job_barrier(i32 n, volatile i32* counter)
{
    WorkerPool* pool = job_pool();
    if (!pool || !pool->posted) return;
    LONG v = InterlockedIncrement((volatile LONG*)counter);
    LONG round = v & ~0xFFFF;
    if ((v & 0xFFFF) >= n) {
        // Last to arrive: next round, no arrivals.
        InterlockedExchange((volatile LONG*)counter, (LONG)((u32)round + 0x10000u));
        return;
    }
    for (;;) {
        for (int spin = 0; spin < 3000; spin++) {
            if ((*counter & ~0xFFFF) != round) return;
            _mm_pause();
            if (pool->aborts) err_abort();
        }
        SwitchToThread();
    }
}

void* job_work_buffer(i32 index)
{
    WorkerPool* pool = job_pool();
    return pool && index >= 0 && index < THREAD_WORKER_MAX ? pool->work[index] : nullptr;
}

static inline i32 mod_pos(i64 a, i32 n)
{
    i64 r = a % n;
    return (i32)(r < 0 ? r + n : r);
}

i32 job_stripe_owner(i32 n, i32 x) { return mod_pos(x, n); }
i32 job_stripe_first(i32 n, i32 i, i32 start) { return start + mod_pos((i64)i - start, n); }
i32 job_stripe_first_phase(i32 n, i32 i, i32 start, i32 phase) { return start + mod_pos((i64)i - phase - start, n); }
i32 job_stripe_first_2d(i32 n, i32 i, i32 start, i32 row)
{
    i32 k = (i32)std::lround(std::sqrt((double)n));
    return job_stripe_first_phase(n, i, start, (i32)((i64)row * k % n));
}
