#include "fileviewer/fileviewer.h"

#include <windows.h>

#include "fileviewer/thumbshare.h"
#include "foundation/job.h"
#include "foundation/memmap.h"

static bool viewer_running;

int file_viewer_init()
{
    viewer_running = true;
    return 0;
}

void file_viewer_exit() { viewer_running = false; }

// The request list's lock; requests come with the file viewer's windows.
static CRITICAL_SECTION thumb_lock;
static bool thumb_running;

int thumb_service_init()
{
    if (thumb_running) return 0;
    // The shared-work queue and the copy budget reach the file readers
    // through their hooks from here on. The thread that renders a thumbnail
    // works with index 0; the queue's threads take the other indices of the
    // workers' areas. A quarter of what the allocator may still map is what
    // copies of files may hold.
    const u32 workers = job_worker_count();
    MemStats s;
    mem_stats(&s);
    const u64 budget = s.normal_limit > s.mapped ? (s.normal_limit - s.mapped) / 4 : 0;
    if (thumb_share_start(workers > 1 ? workers - 1 : 0, 1, budget) != 0) return -1;
    InitializeCriticalSection(&thumb_lock);
    thumb_running = true;
    return 0;
}

void thumb_service_shutdown()
{
    if (!thumb_running) return;
    thumb_share_stop();
    DeleteCriticalSection(&thumb_lock);
    thumb_running = false;
}

bool thumb_service_running() { return thumb_running; }
