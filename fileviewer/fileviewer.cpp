#include "fileviewer/fileviewer.h"

#include <windows.h>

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
    InitializeCriticalSection(&thumb_lock);
    thumb_running = true;
    return 0;
}

void thumb_service_shutdown()
{
    if (!thumb_running) return;
    DeleteCriticalSection(&thumb_lock);
    thumb_running = false;
}

bool thumb_service_running() { return thumb_running; }
