// Worker pools: a thread that runs parallel jobs owns one pool of workers
// (one per core); it posts one job at a time and waits for it. Every worker
// runs the same function with its own index and stripes the items itself.
#pragma once

#include "foundation/base.h"
#include "foundation/cpu.h"

struct WorkerPool;

// (worker count, worker index, job data, the worker's argument or null)
typedef void (*JobFunction)(i32 count, i32 index, void* data, void* arg);

#define JOB_AFFINITY_CORE_MASK 0
#define JOB_AFFINITY_IDEAL 1
#define JOB_AFFINITY_NONE 2
#define JOB_SCRATCH_SIZE (256u << 10)
#define JOB_WORK_BUFFER_SIZE (512u << 10)

void job_set_worker_count(u32 affinity_mode, i32 n);
// (Inline: a stroke of small dabs asks once a batch of 1-2 us, and the call
// was a part of what a stroke on every worker paid over one on one thread.)
inline u32 job_worker_count() { return cpu_worker_count; }
// Workers of the calling thread's pool still watching for a job after the
// last claimed one (they join the next within microseconds; a sleeping
// worker is slow to wake). 0 without a pool.
u32 job_workers_watching();

// thread_ids receives one id per worker (room for 64).
int job_pool_start(u32* thread_ids, u32 affinity_mode);
void job_pool_stop();
WorkerPool* job_pool();
// The serial number of the calling thread's pool, 0 without one. Every pool
// started gets a new one, never 0 and never reused: memory lent by a pool
// (its work buffers) is known for that pool's by its serial, where an
// address may be handed out again to the next pool.
u64 job_pool_serial();

void job_run(JobFunction fn, void* data, void** args);
void job_post(JobFunction fn, void* data, void** args);
// Raises the abort (ErrAbort) once when a worker aborted.
void job_wait();
// True while the job still runs (time-out, or the extra handle first).
bool job_wait_timeout(u32 milliseconds, void* extra_handle);
// A job of claimed work, run at once and waited for. The calling thread runs
// fn too, as runner 0; workers join as they wake, each with a distinct index
// below count (the pool's worker count: the caller and at most count - 1
// workers run at one time). fn must take its items from shared counters until
// none is left, never by stripe of index and count: not every worker runs it.
// Returns when fn returned on the caller and every worker that joined has
// left; a worker waking later finds the job closed and touches nothing of it,
// so data and args may live on the caller's stack. There is no job_barrier
// inside such a job; a wait on another runner is safe only for an item that
// runner already claimed. Raises the abort (ErrAbort) once when a worker
// aborted; an exception of fn on the caller passes on after the workers left.
void job_run_claimed(JobFunction fn, void* data, void** args);
// Inside a claimed job: waits until *v reaches at_least, which another
// runner that is running (or this one's own next step) brings about, so the
// wait is short unless that runner lost its core: then the core is given up
// rather than spun against.
void job_wait_at_least(const volatile i32* v, i32 at_least);
// A barrier among the n workers of the running job on a counter that starts
// at 0. Low 16 bits count arrivals, high 16 bits count rounds: a worker that
// leaves and comes back at once cannot hold back one still waiting.
void job_barrier(i32 n, volatile i32* counter);

// Test seam: called by the last worker of each job after the finish is
// published and before a timed wait is signalled (null: nothing).
typedef void (*JobFinishHook)(i32 worker_index);
void job_set_finish_hook(JobFinishHook hook);

// Tests: the wakes of sleeping workers the calling thread's pool passed on
// for its claimed jobs so far (by the caller and by the joiners); 0 without
// a pool.
u64 job_wake_count();
// Tests: of those, the wakes the joiners passed on.
u64 job_joiner_wake_count();

// Test seam: called by a worker that saw a new job, before it looks at the
// job (null: nothing). A hook that sleeps makes the worker late.
typedef void (*JobWakeHook)(i32 worker_index);
void job_set_wake_hook(JobWakeHook hook);

// Test seam: called by a worker that saw the job counter change, between its
// read of the counter and its look at whether the pool still runs (null:
// nothing). A hook that sleeps lets a stop come in between.
typedef void (*JobLookHook)(i32 worker_index);
void job_set_look_hook(JobLookHook hook);

// Test seam: called by the caller of a claimed job with the job set up, just
// before the workers can see it (null: nothing). A hook that waits stands
// for a caller that loses its core while it posts.
typedef void (*JobPostHook)();
void job_set_post_hook(JobPostHook hook);

// The per-worker work buffer of the calling thread's pool.
void* job_work_buffer(i32 index);

i32 job_stripe_owner(i32 n, i32 x);
i32 job_stripe_first(i32 n, i32 i, i32 start);
i32 job_stripe_first_phase(i32 n, i32 i, i32 start, i32 phase);
i32 job_stripe_first_2d(i32 n, i32 i, i32 start, i32 row);

// Tests only: the next pool gets exactly n workers (1 to THREAD_WORKER_MAX),
// whatever the number of cores, so parallel paths can be checked with more
// workers than the machine has cores.
void job_set_worker_count_exact(i32 n);
