// Per-worker scratch areas of the file codecs.
#include "foundation/workerscratch.h"

#include "foundation/job.h"
#include "foundation/mem.h"

// The areas themselves. Static storage starts them as null pointers with a count of 0.
WorkerScratchAreas worker_scratch;

int worker_scratch_init()
{
    if (worker_scratch.count) return 0;
    u32 n = job_worker_count();
    if (n < 1) n = 1;
    if (n > THREAD_WORKER_MAX) n = THREAD_WORKER_MAX;
    for (u32 i = 0; i < n; i++) {
        worker_scratch.area_512k[i] = (u8*)mem_alloc_zero(WORKER_SCRATCH_SMALL_BYTES);
        worker_scratch.area_2m[i] = (u8*)mem_alloc_zero(WORKER_SCRATCH_LARGE_BYTES);
        if (!worker_scratch.area_512k[i] || !worker_scratch.area_2m[i]) {
            worker_scratch.count = n;
            worker_scratch_exit();
            return -1;
        }
    }
    // Set last: a nonzero count marks the areas as made, while a failed attempt ends at 0 and lets
    // a later call try again.
    worker_scratch.count = n;
    return 0;
}

void worker_scratch_exit()
{
    // Walks every slot instead of stopping at count, so it also clears up a half-built set.
    for (u32 i = 0; i < THREAD_WORKER_MAX; i++) {
        mem_free_clear((void**)&worker_scratch.area_512k[i]);
        mem_free_clear((void**)&worker_scratch.area_2m[i]);
    }
    worker_scratch.count = 0;
}
