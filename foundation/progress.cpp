// Progress records: counters of long jobs and the percentage they post.
#include "foundation/progress.h"

#include "foundation/job.h"

#include <windows.h>

#include <cstring>

ProgressReplyFn progress_default_reply;
ProgressPostFn progress_poster;

static void* timer_create_system() { return CreateWaitableTimerW(nullptr, FALSE, nullptr); }
void* (*progress_timer_create)() = timer_create_system;

void progress_init_value(ProgressRecord* record, ProgressReplyFn reply, StringId message, u64 user)
{
    memset(record, 0, sizeof *record);
    record->reply = reply ? reply : progress_default_reply;
    record->message = message;
    record->user = user;
    record->last = -1;
}

void progress_init(ProgressRecord* record, ProgressReplyFn reply, StringId message)
{
    progress_init_value(record, reply, message, 0);
}

void progress_clear(ProgressRecord* record) { memset(record, 0, sizeof *record); }

void progress_reset(ProgressRecord* record, i64 total)
{
    record->total = total;
    record->done = 0;
    record->last = -1;
}

void progress_add(ProgressRecord* record, i64 units)
{
    if (!record->message || !units) return;
    InterlockedAdd64((volatile LONG64*)&record->done, units);
}

void progress_add_unlocked(ProgressRecord* record, i64 units)
{
    if (!record->message || !units) return;
    record->done = record->done + units;
}

i32 progress_percent(const ProgressRecord* record)
{
    const i64 total = record->total;
    if (total <= 0) return 0;
    i64 done = record->done;
    // Callers that count a little more than they planned, or a reset racing
    // a late add, must not post a percentage outside 0..100.
    if (done < 0) done = 0;
    if (done > total) done = total;
    // The product needs more than 64 bits for totals above 2^56.
    return (i32)((unsigned __int128)(u64)done * 100u / (u64)total);
}

static void progress_post(ProgressRecord* record, i32 percent)
{
    ProgressReply values = {record->user, record->message, percent};
    if (progress_poster)
        progress_poster(record->reply, &values);
    else
        record->reply(&values);
}

void progress_update(ProgressRecord* record)
{
    if (record->total <= 0 || !record->reply) return;
    const i32 percent = progress_percent(record);
    if (percent == record->last) return;
    record->last = percent;
    progress_post(record, percent);
}

void progress_finish(ProgressRecord* record)
{
    if (record->total <= 0 || !record->reply) return;
    record->done = record->total;
    record->last = 100;
    progress_post(record, 100);
    progress_clear(record);
}

namespace {
// Closes the timer also when the wait raises a worker's abort.
struct TimerHandle {
    HANDLE h;
    ~TimerHandle()
    {
        if (h) CloseHandle(h);
    }
};
} // namespace

void progress_wait(ProgressRecord* record, u32 first_delay_ms, u32 period_ms)
{
    if (!record->message) {
        job_wait();
        return;
    }
    TimerHandle timer = {(HANDLE)progress_timer_create()};
    if (timer.h) {
        LARGE_INTEGER due;
        due.QuadPart = -(LONGLONG)first_delay_ms * 10000; // relative, in 100 ns
        if (SetWaitableTimer(timer.h, &due, (LONG)period_ms, nullptr, nullptr, FALSE)) {
            do
                progress_update(record);
            while (job_wait_timeout(INFINITE, timer.h));
            return;
        }
        // A timer that cannot be set is handled like one that cannot be made.
    }
    // Without a timer: a job that ends within the first delay shows nothing.
    if (first_delay_ms && !job_wait_timeout(first_delay_ms, nullptr)) return;
    do
        progress_update(record);
    while (job_wait_timeout(period_ms ? period_ms : 100, nullptr));
    progress_update(record);
}
