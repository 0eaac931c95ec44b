// Exact worker counts for tests.
#include "foundation/job.h"

#include "foundation/cpu.h"
#include "foundation/thread.h"

// Runs cpu_init first if needed, then stores n clamped to 1..THREAD_WORKER_MAX, so -3 gives 1.
void job_set_worker_count_exact(i32 n)
{
    if (!cpu_started()) cpu_init();
    cpu_worker_count = n < 1 ? 1u : n > THREAD_WORKER_MAX ? (u32)THREAD_WORKER_MAX : (u32)n;
}
