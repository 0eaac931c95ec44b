// Thumbnail service: budget and task queue.
#include "fileviewer/thumbshare.h"

#include <windows.h>

#include "fileio/filejob.h"
#include "fileio/thumbrec.h"
#include "foundation/memmap.h"
#include "foundation/thread.h"

namespace {

// Holds a byte budget and a first-in, first-out task queue, both guarded by one lock. Starting
// creates the lock, semaphore and workers and then installs the charge, post and take functions as
// hooks; a post queues a task and releases the semaphore, and a woken worker takes and runs it.
// The lock exists only between start and stop, so charging, posting and taking are valid only
// then.
constexpr u32 kThreadsMax = 16;

struct Share {
    CRITICAL_SECTION lock;
    HANDLE semaphore;
    HANDLE threads[kThreadsMax];
    u32 thread_count;
    i32 first_worker;
    ThumbTask* head;
    ThumbTask* tail;
    u64 limit, total;
    volatile LONG stopping;
    bool started;
};
Share share;

struct WorkerStart {
    i32 worker;
};
// Static because a new thread may read its entry after thumb_share_start has returned.
WorkerStart starts[kThreadsMax];

u32 worker_main(void* context)
{
    const i32 worker = static_cast<WorkerStart*>(context)->worker;
    for (;;) {
        WaitForSingleObject(share.semaphore, INFINITE);
        // Tested after each wait, before taking a task, so stopping ends a worker even with tasks
        // queued.
        if (share.stopping) return 0;
        // The reading thread may have taken the task already.
        if (ThumbTask* t = thumb_share_take()) t->run(t, worker);
    }
}

} // namespace

// Nothing is refused here: bytes are counted even beyond the limit, and the caller gets both
// numbers as they stood under the lock.
void thumb_budget_charge(FileJob* job, u64 bytes, u64* limit, u64* total)
{
    EnterCriticalSection(&share.lock);
    share.total += bytes;
    job->thumb_charged += bytes;
    *limit = share.limit;
    *total = share.total;
    LeaveCriticalSection(&share.lock);
}

void thumb_budget_release(FileJob* job)
{
    EnterCriticalSection(&share.lock);
    // After a reset the total can be smaller than a job's charge: 50 charged against a total of 20
    // leaves 0 instead of wrapping around.
    share.total -= job->thumb_charged < share.total ? job->thumb_charged : share.total;
    job->thumb_charged = 0;
    LeaveCriticalSection(&share.lock);
}

u64 thumb_budget_default()
{
    MemStats s;
    mem_stats(&s);
    return s.normal_limit > s.mapped ? (s.normal_limit - s.mapped) / 4 : 0;
}

void thumb_budget_reset()
{
    if (!share.started) return;
    const u64 budget = thumb_budget_default();
    EnterCriticalSection(&share.lock);
    share.limit = budget;
    share.total = 0;
    LeaveCriticalSection(&share.lock);
}

void* thumb_share_semaphore() { return share.started ? share.semaphore : nullptr; }

void thumb_share_set_workers(u32 workers)
{
    if (share.started) thumb_service_hooks.workers = workers ? workers : 1;
}

void thumb_share_post(ThumbTask* task)
{
    task->next = nullptr;
    EnterCriticalSection(&share.lock);
    if (share.tail) share.tail->next = task;
    else share.head = task;
    share.tail = task;
    LeaveCriticalSection(&share.lock);
    // One release per task; if another thread takes the task first, a worker wakes and finds the
    // queue empty.
    ReleaseSemaphore(share.semaphore, 1, nullptr);
}

ThumbTask* thumb_share_take()
{
    EnterCriticalSection(&share.lock);
    ThumbTask* t = share.head;
    if (t) {
        share.head = t->next;
        // Otherwise the next post would link its task behind one that has already left the queue.
        if (!share.head) share.tail = nullptr;
    }
    LeaveCriticalSection(&share.lock);
    return t;
}

int thumb_share_start(u32 threads, i32 first_worker, u64 budget_limit)
{
    if (share.started || threads > kThreadsMax) return -1;
    InitializeCriticalSection(&share.lock);
    share.semaphore = sys_semaphore_create(0, 0x7FFFFFFF, nullptr);
    if (!share.semaphore) {
        DeleteCriticalSection(&share.lock);
        return -1;
    }
    // Set before the threads start, because thumb_share_stop does nothing unless it is set and
    // must clean up if a thread fails.
    share.started = true;
    share.stopping = 0;
    share.limit = budget_limit;
    share.total = 0;
    share.first_worker = first_worker;
    for (u32 i = 0; i < threads; i++) {
        starts[i].worker = first_worker + (i32)i;
        share.threads[i] = sys_thread_start(worker_main, &starts[i]);
        if (!share.threads[i]) {
            thumb_share_stop();
            return -1;
        }
        share.thread_count = i + 1;
    }
    // The extra one counts the thread that renders the thumbnail.
    thumb_service_hooks = {thumb_budget_charge, thumb_share_post, thumb_share_take, threads + 1};
    return 0;
}

void thumb_share_stop()
{
    if (!share.started) return;
    thumb_service_hooks = {};
    // Set before the release, so each woken worker sees it; a worker leaves after one wake, so one
    // release per thread is enough.
    InterlockedExchange(&share.stopping, 1);
    ReleaseSemaphore(share.semaphore, (LONG)share.thread_count, nullptr);
    for (u32 i = 0; i < share.thread_count; i++) sys_thread_join(&share.threads[i]);
    share.thread_count = 0;
    sys_handle_close(&share.semaphore);
    DeleteCriticalSection(&share.lock);
    share.head = share.tail = nullptr;
    share.started = false;
}
