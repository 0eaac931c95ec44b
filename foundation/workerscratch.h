// Per-worker scratch areas of the file codecs: for every worker index one
// 512 KB and one 2 MB area, made once at start-up. They are shared by every
// worker pool: worker i of whichever pool runs a file job uses area i, and a
// pool runs one file job at a time.
#pragma once

#include "foundation/base.h"
#include "foundation/thread.h"

#define WORKER_SCRATCH_SMALL_BYTES (512u << 10)
#define WORKER_SCRATCH_LARGE_BYTES (2u << 20)

struct WorkerScratchAreas {
    u8* area_512k[THREAD_WORKER_MAX];
    u8* area_2m[THREAD_WORKER_MAX];
    u32 count; // worker indexes served
};
extern WorkerScratchAreas worker_scratch;

// Makes the areas for job_worker_count() workers, zero-filled. 0, or -1 when
// memory runs out (nothing is kept). A second call does nothing.
int worker_scratch_init();
void worker_scratch_exit();
