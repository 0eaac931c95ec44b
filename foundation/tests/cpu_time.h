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

// The user and kernel time of a thread or process, from GetThreadTimes or
// GetProcessTimes (the same signature); a failed call fails the test.
inline u64 cpu_time_ms_of(BOOL(WINAPI* times)(HANDLE, FILETIME*, FILETIME*, FILETIME*, FILETIME*), HANDLE of,
                          const char* what)
{
    FILETIME created, ended, kernel, user;
    if (!times(of, &created, &ended, &kernel, &user)) {
        ADD_FAILURE() << what << " failed: " << GetLastError();
        return 0;
    }
    const u64 k = ((u64)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
    const u64 u = ((u64)user.dwHighDateTime << 32) | user.dwLowDateTime;
    return (k + u) / 10000; // 100 ns units
}

inline u64 cpu_thread_ms() { return cpu_time_ms_of(GetThreadTimes, GetCurrentThread(), "GetThreadTimes"); }

inline u64 cpu_process_ms() { return cpu_time_ms_of(GetProcessTimes, GetCurrentProcess(), "GetProcessTimes"); }
