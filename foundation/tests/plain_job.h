// A plain pool job that counts its runners and meets them at one barrier:
// every worker of the pool must run it once.
#pragma once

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
