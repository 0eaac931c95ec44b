// CPU time, for tests that bound how long one input's work may take.
//
// Such a bound is there to catch a reader that spins on a hostile input
// (quadratic work, a huge allocation filled page by page). Wall-clock time
// is the wrong measure for that: with more tests than cores, a test waits for
// a core longer than it works. The CPU time the work took stays the same
// under load, a spin shows in it at once, and a hang (which takes no CPU)
// still ends at CTest's time-out.
//
// Under Wine both counts come from the kernel's accounting of the threads, in
// steps of 10 ms (a busy loop reads its CPU time, a Sleep reads nothing), so
// a bound should be well above that.
//
//   cpu_thread_ms()   the calling thread's user and kernel time
//   cpu_process_ms()  every thread of the process: the measure for work that
//                     may run on workers (file jobs, the job pool), and the
//                     safe one when unsure, as it only ever reads more
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/base.h"

inline u64 cpu_time_ms_of(const FILETIME& kernel, const FILETIME& user)
{
    const u64 k = ((u64)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
    const u64 u = ((u64)user.dwHighDateTime << 32) | user.dwLowDateTime;
    return (k + u) / 10000; // 100 ns units
}

inline u64 cpu_thread_ms()
{
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) {
        ADD_FAILURE() << "GetThreadTimes failed: " << GetLastError();
        return 0;
    }
    return cpu_time_ms_of(kernel, user);
}

inline u64 cpu_process_ms()
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        ADD_FAILURE() << "GetProcessTimes failed: " << GetLastError();
        return 0;
    }
    return cpu_time_ms_of(kernel, user);
}
