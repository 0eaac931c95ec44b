// Delayed deletes and renames: file operations of a save that fail at that
// moment (a viewer or a virus scanner holding the file) are queued and
// retried once a second from the main window's timer 5, never reported.
// A save queues into its job on the session thread; pending_ops_submit hands
// the entries to the global list, which belongs to the user-interface thread.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

#include <windows.h>

struct FileJob;

#define PENDING_OP_RENAME 1u
#define PENDING_OP_DELETE 2u
#define PENDING_OPS_TIMER 5u
#define PENDING_OPS_PERIOD 1000u
#define PENDING_OPS_ATTEMPTS 30u // an entry failing this often is dropped

struct PendingFileOp {
    PendingFileOp* next;
    PendingFileOp* prev;
    wchar_t* source;      // owned copy
    wchar_t* destination; // owned copy, renames only
    u32 kind;             // PENDING_OP_*
    u32 attempts;
};

// The global list of the user-interface thread.
extern CountedListHead file_retry_list;

// Append a delete of (a copy of) path, or a rename; -1 when memory runs out.
int pending_delete(CountedListHead* list, const wchar_t* path);
int pending_rename(CountedListHead* list, const wchar_t* from, const wchar_t* to);
// Frees every entry of a list.
void pending_ops_free(CountedListHead* list);

// The window whose timer 5 drives the retries (the main window).
void pending_ops_set_window(HWND window);
// User-interface thread, after the save session: starts timer 5 when the job
// brings entries to an empty global list, then moves them to its end.
void pending_ops_submit(FileJob* job);
// Timer 5: retries from the head; stops at the first failure that has not
// yet failed 30 times; kills the timer once the list is empty.
void pending_ops_tick();
