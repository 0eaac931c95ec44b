// Render jobs: run on the lock holder's worker pool (or in turn on this
// thread without one). A runner handles the tile rows whose pool it owns, so
// no two runners ever touch one tile pool, whatever the job's runner count.
#pragma once

#include "foundation/base.h"
#include "foundation/job.h"

// Runs fn as a job and waits for it.
void view_job_run(JobFunction fn, void* data);
// True when runner `index` of `count` handles tile row y.
bool view_job_owns_row(i32 count, i32 index, i32 y);
