// The bgtask lock.
#include "history/bgtask.h"

#include <windows.h>

namespace {
SRWLOCK bgtask_srw = SRWLOCK_INIT;
}

void bgtask_lock() { AcquireSRWLockExclusive(&bgtask_srw); }
void bgtask_unlock() { ReleaseSRWLockExclusive(&bgtask_srw); }
