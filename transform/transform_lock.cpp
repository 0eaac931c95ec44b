/*
 * Holds one critical section, which init must create before the first lock and term may delete
 * only after the last unlock.
 */
#include "transform/transform_lock.h"

#include <windows.h>

static CRITICAL_SECTION transform_cs;
static bool transform_cs_made;

int transform_lock_init()
{
    if (transform_cs_made) return 0;
    InitializeCriticalSection(&transform_cs);
    transform_cs_made = true;
    return 0;
}

void transform_lock_term()
{
    if (!transform_cs_made) return;
    DeleteCriticalSection(&transform_cs);
    transform_cs_made = false;
}

// The owning thread can enter again without blocking, but each enter needs its own leave.
void transform_lock() { EnterCriticalSection(&transform_cs); }
void transform_unlock() { LeaveCriticalSection(&transform_cs); }
