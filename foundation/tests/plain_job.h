// A plain pool job that counts its runners and meets them at one barrier:
// every worker of the pool must run it once.
#pragma once

#include <windows.h>

#include <atomic>

#include "foundation/base.h"
#include "foundation/job.h"

struct PlainJob {
    std::atomic<i32> calls{0};
    volatile i32 counter = 0;
};

inline void plain_job(i32 count, i32, void* data, void*)
{
    PlainJob* p = (PlainJob*)data;
    p->calls++;
    job_barrier(count, &p->counter);
}

// The workers still counted watching, once the count came back to 0 or 5 s
// passed. The first look that finds none ends the wait: a worker late for
// the last job may start one more watch of its own after it (and end it
// alone), so a second look could read it and prove nothing; a count that
// never comes back to 0 is a watcher leaked or stuck.
inline u32 job_watchers_settled()
{
    u32 w = job_workers_watching();
    for (DWORD t0 = GetTickCount(); w != 0 && GetTickCount() - t0 < 5000; w = job_workers_watching()) Sleep(1);
    return w;
}
