#include "fileviewer/fileviewer.h"

#include <windows.h>

#include "fileviewer/thumbshare.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/job.h"
#include "foundation/memmap.h"

static bool viewer_running;

int file_viewer_init()
{
    viewer_running = true;
    return 0;
}

void file_viewer_exit() { viewer_running = false; }

static bool thumb_running;

int thumb_service_init()
{
    if (thumb_running) return 0;
    // The shared-work queue and the copy budget reach the file readers
    // through their hooks from here on. The render job's workers (the session
    // thread's pool) serve the queue while they wait for the render mutex,
    // so it needs no threads of its own; a quarter of what the allocator may
    // still map is what copies of files may hold.
    MemStats s;
    mem_stats(&s);
    const u64 budget = s.normal_limit > s.mapped ? (s.normal_limit - s.mapped) / 4 : 0;
    if (thumb_share_start(0, 0, budget) != 0) return -1;
    thumb_share_set_workers(job_worker_count());
    if (thumb_service_start() != 0) {
        thumb_share_stop();
        return -1;
    }
    thumb_running = true;
    return 0;
}

void thumb_service_shutdown()
{
    if (!thumb_running) return;
    thumb_service_stop();
    thumb_share_stop();
    thumb_running = false;
}

bool thumb_service_running() { return thumb_running; }
