// Worker pools. Workers wait for a job counter to change rather than for an
// event level: a worker that finishes early cannot mistake the current job for
// the next one, and the next job is written only after every worker finished,
// which gives what the two event phases of the first design gave.
#include "foundation/job.h"

#include "foundation/cpu.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/thread.h"

#include <windows.h>
#include <immintrin.h>
#include <algorithm>
#include <cmath>

struct WorkerPool {
    HANDLE threads[THREAD_WORKER_MAX];
    HANDLE done_event; // manual reset; set only while a timed wait asks for it
    u32 affinity_mode;
    u32 started;
    // Whether waiting threads spin before they sleep: only while every
    // worker can have a processor of its own. With more workers than the
    // process may run at once, a spinning waiter holds the processor of the
    // very thread it waits for, until the scheduler takes it away.
    bool spin;
    volatile LONG run;
    bool posted;
    bool event_armed;
    JobFunction fn;
    void* data;
    void** args;
    volatile LONG job_seq;  // raised once per posted job (and at stop)
    volatile LONG done_seq; // the job_seq of the last finished job
    volatile LONG remaining;
    volatile LONG aborts;
    volatile LONG event_wanted;
    volatile LONG job_sleepers;
    volatile LONG done_sleepers;
    volatile LONG barrier_sleepers;
    volatile LONG watching; // workers spinning after a claimed job
    // Claimed jobs: the job_seq of the latest one (high 32 bits), closed
    // (bit 31), wakes passed on for it whose sleeper has not yet taken a
    // ticket (bits 24..30, 0 at each post), tickets handed out (bits 16..23)
    // and runners inside (low 16).
    volatile LONG64 gate;
    volatile LONG gate_sleepers;
    volatile LONG64 job_wakes;    // wakes passed on for claimed jobs
    volatile LONG64 joiner_wakes; // of them, those the joiners passed on
    void* work[THREAD_WORKER_MAX];
    u64 serial;
    // Where the pool's threads run (see worker_place): the processors a
    // worker may move to (0: the pool leaves placement to the system), and
    // each thread's processor plus one while it is awake, 0 while it sleeps
    // (workers by index, the caller after them).
    u64 place_mask;
    volatile LONG on_processor[THREAD_WORKER_MAX + 1];
    volatile LONG64 pinned_processors;
};

// Waiting on an address sleeps in the kernel without a round trip to a
// server process (under Wine the events of the first design cost several per
// job); where the call is missing, waiting falls back to yielding.
typedef BOOL(WINAPI* WaitOnAddressFn)(volatile void*, void*, SIZE_T, DWORD);
typedef void(WINAPI* WakeByAddressAllFn)(void*);

static BOOL WINAPI wait_fallback(volatile void*, void*, SIZE_T, DWORD)
{
    Sleep(1);
    return TRUE;
}
static void WINAPI wake_fallback(void*) {}

static WaitOnAddressFn g_wait_on_address;
static WakeByAddressAllFn g_wake_by_address;
static WakeByAddressAllFn g_wake_one_by_address; // WakeByAddressSingle

static void job_wait_layer_init()
{
    if (g_wait_on_address) return;
    HMODULE kb = GetModuleHandleW(L"kernelbase.dll");
    auto w = kb ? (WaitOnAddressFn)(void*)GetProcAddress(kb, "WaitOnAddress") : nullptr;
    auto k = kb ? (WakeByAddressAllFn)(void*)GetProcAddress(kb, "WakeByAddressAll") : nullptr;
    auto o = kb ? (WakeByAddressAllFn)(void*)GetProcAddress(kb, "WakeByAddressSingle") : nullptr;
    g_wake_by_address = w && k ? k : wake_fallback;
    g_wake_one_by_address = w && k && o ? o : g_wake_by_address;
    g_wait_on_address = w && k ? w : wait_fallback;
}

static LONG processor_now() { return (LONG)GetCurrentProcessorNumber() + 1; }

// Worker placement. The system puts a woken thread beside the thread that
// woke it when it sees no idle processor at a glance, which on a machine
// busy elsewhere is often: the wakes passed on from worker to worker then
// left pairs of workers on one processor while others of the process stayed
// idle. A pair takes turns (a watcher's spin gives way to a runner), so one
// of each was too late for every job, and the system's balancing moved one
// only after tens of milliseconds: a run of 64 batches of 128-pixel dabs
// after a pause ran on 5.9 runners of 8. Each worker records its processor
// after every claimed job; one that finds another awake thread of the pool
// recorded on its own is pinned to a processor none of them holds (each
// pinned worker reserves its own in pinned_processors: two placed at once
// do not pick the same one), and let free again before it next sleeps.
// Not freed at once: the call that frees it waits on the system (under
// Wine, on its server), and the wake at its end is placed anew, as often as
// not back beside another. Pinned, a worker cannot escape a processor other
// work takes, but only until it sleeps, after its run of jobs. The look
// comes after the job, not at the wake: there its call (a move is a round
// trip to Wine's server) held back both the job and the wakes the worker
// passes on.
static thread_local bool t_pinned;
static thread_local u64 t_pinned_bit;
// Set once a pin or its freeing was refused: the process's processors are no
// longer the pool's place_mask (changed while it runs), and the worker is
// left to the system from then on (its thread ends with the pool).
static thread_local bool t_place_off;

static void worker_place(WorkerPool* pool, i32 index)
{
    LONG here = processor_now();
    if (pool->place_mask && !t_pinned && !t_place_off) {
        u64 held = 0;
        bool shared = false;
        for (u32 i = 0; i <= pool->started; i++) {
            const LONG p = i == (u32)index ? 0 : pool->on_processor[i];
            if (p <= 0 || p > 64) continue;
            held |= u64(1) << (p - 1);
            shared |= p == here;
        }
        for (;;) {
            const u64 free = pool->place_mask & ~held & ~(u64)pool->pinned_processors;
            if (!shared || !free) break;
            const u64 bit = free & (~free + 1);
            if ((u64)InterlockedOr64(&pool->pinned_processors, (LONG64)bit) & bit) continue; // taken meanwhile
            pool->on_processor[index] = (LONG)__builtin_ctzll(bit) + 1;
            if (SetThreadAffinityMask(GetCurrentThread(), (DWORD_PTR)bit)) {
                t_pinned = true;
                t_pinned_bit = bit;
            } else {
                InterlockedAnd64(&pool->pinned_processors, ~(LONG64)bit);
                t_place_off = true;
            }
            here = processor_now();
            break;
        }
    }
    pool->on_processor[index] = here;
}

// A worker about to sleep holds no processor, and a pinned one is let free
// (its wake places it anew).
static void worker_unplace(WorkerPool* pool, i32 index)
{
    pool->on_processor[index] = 0;
    if (!t_pinned) return;
    t_pinned = false;
    // A mask beyond the process's processors is refused: after the process
    // lost some of them (SetProcessAffinityMask while the pool runs) the
    // worker stayed on its one processor for good, and later pins stacked
    // the pool's workers there (all 8 pinned, four on one processor). It
    // then takes the process's processors as they are now.
    if (!SetThreadAffinityMask(GetCurrentThread(), (DWORD_PTR)pool->place_mask)) {
        t_place_off = true;
        DWORD_PTR process = 0, system = 0;
        if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
            SetThreadAffinityMask(GetCurrentThread(), process);
    }
    InterlockedAnd64(&pool->pinned_processors, ~(LONG64)t_pinned_bit);
    t_pinned_bit = 0;
}

struct Placed {
    WorkerPool* pool;
    i32 index;
};

// Spins a while, then sleeps until *addr differs from value (or the time-out
// passes). Returns true when it differs. *slept (if given) is set when it
// slept (a thread that found the value changed at the last look did not: it
// was woken by nobody). A worker (placed) gives up its place before it sleeps.
static bool wait_while_equal(volatile LONG* addr, LONG value, volatile LONG* sleepers, int spins, DWORD timeout,
                             bool* slept = nullptr, const Placed* placed = nullptr)
{
    for (int i = 0; i < spins; i++) {
        if (*addr != value) return true;
        _mm_pause();
    }
    // Before it counts as a sleeper: a worker counted so while its freeing
    // call waits on the system lets a wake meant for a sleeper reach nobody.
    if (placed) worker_unplace(placed->pool, placed->index);
    InterlockedIncrement(sleepers);
    if (*addr == value) {
        g_wait_on_address(addr, &value, sizeof(LONG), timeout);
        if (slept) *slept = true;
    }
    InterlockedDecrement(sleepers);
    return *addr != value;
}

static void wake_all(volatile void* addr, volatile LONG* sleepers)
{
    if (*sleepers) g_wake_by_address((void*)addr);
}

static const int IDLE_SPINS = 1000;
// After a claimed job a worker watches longer (some 200 us) before it
// sleeps: such jobs come in runs (the levels of one blur, the next stroke
// step), and a sleeping worker is slow to wake under Wine.
static const int CLAIMED_IDLE_SPINS = 10000;
static const int BARRIER_SPINS = 3000;

static inline int spin_limit(const WorkerPool* pool, int spins) { return pool->spin ? spins : 0; }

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

u32 job_workers_watching()
{
    WorkerPool* pool = job_pool();
    return pool ? (u32)pool->watching : 0;
}

WorkerPool* job_pool() { return tls_context()->tls_worker_pool; }

// The last serial handed out; pools of several threads start at once.
static volatile LONG64 g_pool_serial;

u64 job_pool_serial()
{
    WorkerPool* pool = job_pool();
    return pool ? pool->serial : 0;
}

static JobFinishHook volatile job_finish_hook;
void job_set_finish_hook(JobFinishHook hook) { job_finish_hook = hook; }
static JobWakeHook volatile job_wake_hook;
void job_set_wake_hook(JobWakeHook hook) { job_wake_hook = hook; }
static JobLookHook volatile job_look_hook;
void job_set_look_hook(JobLookHook hook) { job_look_hook = hook; }
static JobPostHook volatile job_post_hook;
void job_set_post_hook(JobPostHook hook) { job_post_hook = hook; }

struct JobCall {
    WorkerPool* pool;
    i32 index;
};

// Set on the pool's worker threads. A worker that posts to its own pool
// would overwrite the job it runs, and one that waits on it would wait for
// itself: such a call is refused at once instead of hanging.
static thread_local bool t_pool_worker;

static void refuse_on_worker()
{
    if (!t_pool_worker) return;
    err_app(ERRCAT_INCOHERENT, L"A worker started or waited for a job of its own pool.");
    err_abort();
}

// The pool's own thread may start a job only once the last one is over: a
// posted job not yet waited for, or the claimed job it runs in as runner 0,
// would be overwritten (the first never runs; late joiners run the new one).
static void job_settle_posted(WorkerPool* pool);
static void refuse_while_busy(WorkerPool* pool)
{
    if (!pool || !(pool->posted || pool->fn)) return;
    err_app(ERRCAT_INCOHERENT, L"A job was started before the pool's last job was over.");
    // A posted job nobody waits for would keep the pool refusing every
    // later job of this thread: it is waited for here, so that only this
    // one job is lost.
    if (pool->posted) job_settle_posted(pool);
    err_abort();
}

static void job_call_body(void* p)
{
    JobCall* c = (JobCall*)p;
    WorkerPool* pool = c->pool;
    pool->fn((i32)pool->started, c->index, pool->data, pool->args ? pool->args[c->index] : nullptr);
}

// Wakes one worker asleep on the job counter (a wake passed on for a
// claimed job, by its caller or by a joiner).
static const LONG64 GATE_PENDING = LONG64(1) << 24;

static void wake_one_for_job(WorkerPool* pool, bool joiner)
{
    InterlockedAdd64(&pool->gate, GATE_PENDING);
    InterlockedIncrement64(&pool->job_wakes);
    if (joiner) InterlockedIncrement64(&pool->joiner_wakes);
    g_wake_one_by_address((void*)&pool->job_seq);
}

u64 job_wake_count()
{
    WorkerPool* pool = job_pool();
    return pool ? (u64)pool->job_wakes : 0;
}

u64 job_joiner_wake_count()
{
    WorkerPool* pool = job_pool();
    return pool ? (u64)pool->joiner_wakes : 0;
}

static const LONG64 GATE_CLOSED = LONG64(1) << 31;
static const LONG64 GATE_TICKET = LONG64(1) << 16;
static const LONG64 GATE_INSIDE_MASK = 0xFFFF;
static LONG gate_seq(LONG64 g) { return (LONG)(u32)((u64)g >> 32); }
static i32 gate_tickets(LONG64 g) { return (i32)((g >> 16) & 0xFF); }
static i32 gate_pending(LONG64 g) { return (i32)((g >> 24) & 0x7F); }
static_assert(THREAD_WORKER_MAX < 0x7F, "a wake pending per worker fits the gate's count, a ticket per worker and the caller's too");

// A worker joins claimed job seq if it is still open and has a ticket left;
// the ticket is its index for this job. Everything of the job is read only
// once inside: the caller cannot close the job and return while it is.
// False when every ticket was taken: the caller runs as one runner, so one
// worker of a full pool is always left over.
// A worker that saw the job while watching (watched) is still counted among
// the watchers: it stops being counted here, once it holds a ticket or
// knows there is none for it. A sleeper back (slept) counts one wake off
// (whoever woke it) in the same step that takes its ticket.
static bool job_claimed_join(WorkerPool* pool, LONG seq, bool* watching, bool watched, bool slept)
{
    LONG64 g;
    struct Unwatch {
        WorkerPool* pool;
        bool on;
        void now()
        {
            if (on) InterlockedDecrement(&pool->watching);
            on = false;
        }
        ~Unwatch() { now(); }
    } unwatch = {pool, watched};
    for (;;) {
        g = pool->gate;
        if (gate_seq(g) != seq || (g & GATE_CLOSED)) {
            // Too late for this one. It watches for the next only where the
            // watchers do not cover every ticket already: a watcher more
            // than that only spins beside them and the caller (a pool of a
            // worker a core has a thread more than cores with the caller),
            // and is late for its ticket as often as not.
            unwatch.now();
            return pool->watching < (LONG)pool->started - 1;
        }
        if (gate_tickets(g) >= (i32)pool->started) return false;
        const LONG64 woke = slept && gate_pending(g) > 0 ? GATE_PENDING : 0;
        if (InterlockedCompareExchange64(&pool->gate, g + GATE_TICKET - woke, g) == g) break;
    }
    unwatch.now();
    // Wakes pass on from worker to worker: the caller wakes only the first.
    // A thread that wakes others under Wine may lose its core to them for
    // milliseconds, and the caller is the one that must not. No sleeper is
    // woken for tickets the workers still watching will take: with every
    // worker watching, each job woke the one left over (a full pool always
    // leaves one), whose wake cost a syscall and whose spin before it slept
    // again took a core from a runner.
    // The watchers and the tickets left are both read now, the watchers
    // first. Against the tickets left at this worker's own take, the
    // watchers that took theirs since (and so stopped being counted) looked
    // like tickets nobody watched for: each job on 6 workers made some 3
    // such wakes, and the worker left over, woken in a third of the jobs,
    // spun beside the runners for a ticket there was not. Read in this
    // order, a watcher that joins between the two reads is counted on both
    // sides, which can only hold a wake back, and the joiner that checks
    // last, after every other joiner stopped being counted, reads both as
    // they are.
    // Wakes already on their way count as the watchers do: the caller's
    // wake and a watcher's, each made for the same ticket before either
    // sleeper arrived, woke one worker too many, which took no ticket and
    // spun on a core a runner needed. A sleeper counts its wake off in the
    // step that takes its ticket, and both are read in one look at the
    // gate: an arrival is seen on both sides or on neither. (Counted off
    // before its ticket, a sleeper whose core was taken between the two, or
    // a watcher slow to see the job, let a joiner read the wake as arrived
    // and its ticket as nobody's, and wake one worker too many.)
    const LONG watchers = pool->watching;
    const LONG64 now = pool->gate;
    const LONG pending = gate_pending(now);
    const i32 tickets_left =
        gate_seq(now) == seq && !(now & GATE_CLOSED) ? (i32)pool->started - gate_tickets(now) : 0;
    // Up to two wakes a joiner: passed on one at a time, the wakes of a pool
    // asleep reached its last worker only after a wake-up latency per
    // worker (some 60 us each under Wine), when a batch was long over; in
    // two they reach every worker after a few.
    const i32 unseen = tickets_left - (i32)(watchers + pending);
    for (i32 k = 0; k < std::min(unseen, 2) && pool->job_sleepers; k++) wake_one_for_job(pool, true);
    // Inside only now, after its wakes: a joiner whose core is taken while
    // it wakes others (a wake's system call is where that happens most)
    // holds a ticket but nothing of the job, and the close does not wait
    // for it; one that finds the job closed leaves without touching it.
    for (;;) {
        const LONG64 e = pool->gate;
        if (gate_seq(e) != seq || (e & GATE_CLOSED)) return pool->watching < (LONG)pool->started - 1;
        if (InterlockedCompareExchange64(&pool->gate, e + 1, e) == e) break;
    }
    JobCall call = {pool, gate_tickets(g)};
    if (err_guard_call(job_call_body, &call) != 0) InterlockedIncrement(&pool->aborts);
    // Counted as watching before it leaves: the caller's next decision, made
    // as soon as the last runner left, sees every runner that will watch.
    InterlockedIncrement(&pool->watching);
    *watching = true;
    LONG64 left = InterlockedDecrement64(&pool->gate);
    if ((left & GATE_CLOSED) && (left & GATE_INSIDE_MASK) == 0) wake_all(&pool->gate, &pool->gate_sleepers);
    return true;
}

// A worker thread, run through the framework's thread entry.
static u32 job_worker(void* arg)
{
    WorkerStartRecord* rec = (WorkerStartRecord*)arg;
    WorkerPool* pool = rec->pool;
    JobCall call = {pool, (i32)rec->worker_index};
    ThreadContext* tc = tls_context();
    tc->tls_worker_pool = pool;
    t_pool_worker = true;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    // Each worker gets its scratch buffer; kernels called from jobs use it as
    // the main thread uses its own.
    tc->tls_scratch = mem_alloc(JOB_SCRATCH_SIZE);
    LONG seen = 0;
    int spins = IDLE_SPINS;
    bool counted = false; // counted watching already (by job_claimed_join)
    const Placed placed = {pool, call.index};
    for (;;) {
        bool watched = false; // saw the job while counted watching
        // A worker watching after a claimed job takes the next one within
        // microseconds; one asleep takes tens to hundreds under Wine. The
        // hand-off decisions count the watchers (job_workers_watching).
        if (spins == CLAIMED_IDLE_SPINS) {
            if (!counted) InterlockedIncrement(&pool->watching);
            counted = false;
            // While a runner is still inside the job just left, no next job
            // can come, and a watcher spinning then may sit on the core of
            // a runner the scheduler put aside (a woken sleeper took it):
            // with the pool's threads on every core, that runner waited
            // for a watcher's whole spin (some 300 us) and the caller for
            // it at the close. The watcher gives its core away instead, and
            // its watch starts when the job is over.
            for (int i = 0, n = spin_limit(pool, spins); i < n && pool->job_seq == seen;) {
                // (A gate of the next number is a job being posted.)
                const LONG64 g = pool->gate;
                if ((g & GATE_INSIDE_MASK) && gate_seq(g) == seen) {
                    SwitchToThread();
                    continue;
                }
                _mm_pause();
                i++;
            }
            if (pool->job_seq == seen)
                InterlockedDecrement(&pool->watching);
            else
                watched = true;
            spins = 0;
        }
        bool slept = false;
        while (pool->job_seq == seen)
            wait_while_equal(&pool->job_seq, seen, &pool->job_sleepers, spin_limit(pool, spins), INFINITE, &slept,
                             &placed);
        spins = IDLE_SPINS;
        // A watcher that saw a job stays counted until it has joined it, so
        // that the joiners before it do not wake a sleeper for its ticket.
        auto unwatch = [&] {
            if (watched) InterlockedDecrement(&pool->watching);
            watched = false;
        };
        // The counter first: the stop clears run before it raises the
        // counter, so a worker that reads the stop's number sees it stopped.
        // Looked at the other way round, a worker whose core was taken
        // between the two reads took the stop's number for a job of a
        // running pool: not the claimed one the gate shows, so a plain one,
        // never posted, and it then slept for good on that number while the
        // stop waited for it.
        seen = pool->job_seq;
        if (JobLookHook hook = job_look_hook) hook(call.index);
        if (!pool->run) {
            unwatch();
            break;
        }
        if (JobWakeHook hook = job_wake_hook) hook(call.index);
        // The gate is written before job_seq is raised: a claimed job shows
        // its own number there. A later number means this one was claimed and
        // is over (a plain job cannot finish without every worker).
        LONG ahead = (LONG)((u32)gate_seq(pool->gate) - (u32)seen);
        if (ahead > 0) {
            unwatch();
            continue;
        }
        if (ahead == 0) {
            // The worker left over does not watch long: spinning beside
            // every runner on a full machine, it would take a core from one
            // of them, and the caller waits for that runner at the close.
            spins = job_claimed_join(pool, seen, &counted, watched, slept) ? CLAIMED_IDLE_SPINS : IDLE_SPINS;
            // Where it ran, for the others to keep clear of: a worker the
            // system stacked on another's processor (at its wake, or by
            // balancing since) moves now.
            if (pool->place_mask) worker_place(pool, call.index);
            continue;
        }
        unwatch();
        // A failure (an abort, or an exception the guard logs) aborts the job
        // as a whole; the poster raises it once.
        if (err_guard_call(job_call_body, &call) != 0) InterlockedIncrement(&pool->aborts);
        // A counter, not an event level: a worker back here early cannot take
        // the finished job for a new one, and the poster writes the next job
        // only after this count reached 0.
        if (InterlockedDecrement(&pool->remaining) == 0) {
            InterlockedExchange(&pool->done_seq, seen);
            wake_all(&pool->done_seq, &pool->done_sleepers);
            if (JobFinishHook hook = job_finish_hook) hook(call.index);
            if (pool->event_wanted) SetEvent(pool->done_event);
        }
    }
    mem_free_clear(&tc->tls_scratch);
    return 0;
}

static void pool_free(ThreadContext* tc, WorkerPool* pool)
{
    for (u32 i = 0; i < pool->started; i++) CloseHandle(pool->threads[i]);
    if (pool->done_event) CloseHandle(pool->done_event);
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
    pool->serial = (u64)InterlockedIncrement64(&g_pool_serial);
    tc->tls_worker_pool = pool;
    job_wait_layer_init();
    pool->done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!pool->done_event) {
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
    DWORD_PTR process = 0, system = 0;
    const u32 processors = GetProcessAffinityMask(GetCurrentProcess(), &process, &system)
                               ? (u32)__builtin_popcountll((u64)process)
                               : 1;
    pool->spin = want <= processors;
    // Placement only where workers spin (each then needs a processor of
    // its own) and the system may move them.
    if (pool->spin && affinity_mode != JOB_AFFINITY_CORE_MASK) pool->place_mask = (u64)process;
    u32 owner = GetCurrentThreadId();
    for (u32 i = 0; i < want; i++) {
        WorkerStartRecord* rec = &tc->worker_start[i];
        rec->pool = pool;
        rec->worker_index = i;
        rec->owner_thread_id = owner;
        u32 id = 0;
        HANDLE h = sys_thread_create(job_worker, rec, CREATE_SUSPENDED, &id);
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
    // Cleared before the counter is raised: a worker reads them the other
    // way round (job_worker).
    pool->run = 0;
    InterlockedIncrement(&pool->job_seq);
    g_wake_by_address((void*)&pool->job_seq);
    if (pool->started) WaitForMultipleObjects(pool->started, pool->threads, TRUE, INFINITE);
    pool_free(tc, pool);
}

void job_post(JobFunction fn, void* data, void** args)
{
    refuse_on_worker();
    WorkerPool* pool = job_pool();
    refuse_while_busy(pool);
    pool->fn = fn;
    pool->data = data;
    pool->args = args;
    pool->remaining = (LONG)pool->started;
    pool->aborts = 0;
    pool->posted = true;
    InterlockedIncrement(&pool->job_seq); // publishes the fields above
    wake_all(&pool->job_seq, &pool->job_sleepers);
}

void job_run(JobFunction fn, void* data, void** args)
{
    refuse_on_worker();
    WorkerPool* pool = job_pool();
    if (!pool || pool->started <= 1) {
        // One worker: no thread switch at all.
        if (pool) pool->posted = false;
        fn(1, 0, data, args ? args[0] : nullptr);
        return;
    }
    job_post(fn, data, args);
}

// Closes the claimed job (no worker joins from now on) and waits for the
// runners inside to leave.
static void job_claimed_close(WorkerPool* pool)
{
    LONG64 g = InterlockedOr64(&pool->gate, GATE_CLOSED) | GATE_CLOSED;
    for (int spin = 0; (g & GATE_INSIDE_MASK) != 0; spin++) {
        if (spin < spin_limit(pool, BARRIER_SPINS)) {
            _mm_pause();
        } else {
            InterlockedIncrement(&pool->gate_sleepers);
            if (pool->gate == g) g_wait_on_address(&pool->gate, &g, sizeof(g), 1);
            InterlockedDecrement(&pool->gate_sleepers);
        }
        g = pool->gate;
    }
}

void job_run_claimed(JobFunction fn, void* data, void** args)
{
    refuse_on_worker();
    WorkerPool* pool = job_pool();
    if (!pool || pool->started <= 1) {
        fn(1, 0, data, args ? args[0] : nullptr);
        return;
    }
    refuse_while_busy(pool);
    struct CloseGuard {
        WorkerPool* pool;
        ~CloseGuard()
        {
            job_claimed_close(pool);
            pool->fn = nullptr; // also when fn threw on the caller
        }
    };
    pool->fn = fn;
    pool->data = data;
    pool->args = args;
    pool->aborts = 0;
    {
        // The caller holds ticket 0 and is inside from the start.
        LONG seq = (LONG)((u32)pool->job_seq + 1u);
        if (JobPostHook hook = job_post_hook) hook();
        // No wake pending: wakes of an earlier job that reached nobody must
        // not hold back this one's.
        InterlockedExchange64(&pool->gate, (LONG64)((u64)(u32)seq << 32) | GATE_TICKET | 1);
        InterlockedIncrement(&pool->job_seq); // publishes the fields above
        // One wake only; the workers pass it on (job_claimed_join). None
        // while the watching workers can take every ticket.
        if (pool->job_sleepers && pool->watching < (LONG)pool->started - 1) {
            wake_one_for_job(pool, false);
            // Where the caller runs, for the workers it woke to keep clear
            // of. After the wake: a joiner looking in between would find
            // the ticket nobody's and wake one more.
            if (pool->place_mask) pool->on_processor[pool->started] = processor_now();
        }
        CloseGuard guard = {pool};
        // Closing counts the caller out as well.
        struct Leave {
            WorkerPool* pool;
            ~Leave() { InterlockedDecrement64(&pool->gate); }
        } leave = {pool};
        fn((i32)pool->started, 0, data, args ? args[0] : nullptr);
    }
    pool->fn = nullptr;
    if (pool->aborts) err_abort();
}

static bool job_done(WorkerPool* pool) { return pool->done_seq == pool->job_seq; }

static void job_close(WorkerPool* pool)
{
    pool->posted = false;
    pool->fn = nullptr;
    if (pool->event_armed) {
        InterlockedExchange(&pool->event_wanted, 0);
        pool->event_armed = false;
    }
}

// Waits for the posted job and closes it; its aborts are not raised.
static void job_settle_posted(WorkerPool* pool)
{
    const LONG seq = pool->job_seq;
    for (LONG d; (d = pool->done_seq) != seq;)
        wait_while_equal(&pool->done_seq, d, &pool->done_sleepers, spin_limit(pool, IDLE_SPINS), INFINITE);
    job_close(pool);
}

static void job_finish(WorkerPool* pool)
{
    job_close(pool);
    if (pool->aborts) err_abort();
}

void job_wait()
{
    refuse_on_worker();
    WorkerPool* pool = job_pool();
    if (!pool || !pool->posted) return;
    job_settle_posted(pool);
    if (pool->aborts) err_abort();
}

bool job_wait_timeout(u32 milliseconds, void* extra_handle)
{
    refuse_on_worker();
    WorkerPool* pool = job_pool();
    if (!pool || !pool->posted) return false;
    ULONGLONG deadline = milliseconds == INFINITE ? 0 : GetTickCount64() + milliseconds;
    while (!job_done(pool)) {
        // (Re)arm: ask the last worker for the event. Whichever of the two
        // writes comes second sees the other, so no finish is missed.
        ResetEvent(pool->done_event);
        if (!pool->event_armed) {
            InterlockedExchange(&pool->event_wanted, 1);
            pool->event_armed = true;
        }
        if (job_done(pool)) break;
        DWORD left = INFINITE;
        if (milliseconds != INFINITE) {
            ULONGLONG now = GetTickCount64();
            left = now >= deadline ? 0 : (DWORD)(deadline - now);
        }
        HANDLE hs[2] = {pool->done_event, (HANDLE)extra_handle};
        DWORD r = WaitForMultipleObjects(extra_handle ? 2 : 1, hs, FALSE, left);
        if (job_done(pool)) break;
        // The event may come from the last worker of the previous job, which
        // reads the request only after publishing that job's finish: only
        // the finish count says this job is done.
        if (r != WAIT_OBJECT_0) return true; // time, or the extra handle first
    }
    job_finish(pool);
    return false;
}

void job_wait_at_least(const volatile i32* v, i32 at_least)
{
    // In a pool of more workers than processors the runner waited for may
    // well be the thread whose core this one holds: the core is given up at
    // once rather than after a spin (some 4000 pauses, a few hundred
    // microseconds, each time a worker came into a claimed pass ahead of its
    // caller's claim order).
    const WorkerPool* pool = job_pool();
    const i32 spins = pool && !pool->spin ? 0 : 4000;
    for (i32 spin = 0; __atomic_load_n(v, __ATOMIC_ACQUIRE) < at_least; spin++) {
        _mm_pause();
        if (spin >= spins) SwitchToThread();
    }
}

void job_barrier(i32 n, volatile i32* counter)
{
    WorkerPool* pool = job_pool();
    if (!pool || !pool->posted) return;
    volatile LONG* c = (volatile LONG*)counter;
    LONG v = InterlockedIncrement(c);
    LONG round = v & ~0xFFFF;
    if ((v & 0xFFFF) >= n) {
        // Last to arrive: next round, no arrivals.
        InterlockedExchange(c, (LONG)((u32)round + 0x10000u));
        wake_all(c, &pool->barrier_sleepers);
        return;
    }
    for (;;) {
        for (int spin = 0, n = spin_limit(pool, BARRIER_SPINS); spin < n; spin++) {
            if ((*c & ~0xFFFF) != round) return;
            _mm_pause();
            if (pool->aborts) err_abort();
        }
        // Sleep rather than yield: on a busy machine yielding spins on.
        // The short time-out rechecks the abort count; a pool that does not
        // spin looks less often, as each look wakes every waiter.
        LONG now = *c;
        if ((now & ~0xFFFF) != round) return;
        wait_while_equal(c, now, &pool->barrier_sleepers, 0, pool->spin ? 1 : 10);
        if (pool->aborts) err_abort();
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
