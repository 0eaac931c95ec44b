// Threads: the per-thread framework block, the thread wrapper, and thin
// wrappers over events, semaphores, mutexes, shared memory and libraries.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct WorkerPool;
struct IShellFolder;

// Number of stack addresses kept per walk: the first 128 in order, the last
// 128 round a ring in entries 128..255.
#define ERR_STACK_MAX 256
#define ERR_STACK_HEAD 128
// Crash records kept per thread; a fifth exception is not recorded.
#define ERR_CRASH_MAX 4
// Workers of one thread's pool.
#define THREAD_WORKER_MAX 64
// Critical sections a thread can hold at once and still have released by
// its crash guard; one entered deeper than that is simply not tracked.
#define THREAD_HELD_LOCK_MAX 16

// One captured structured exception with the stack walked from its context.
struct CrashRecord {
    EXCEPTION_RECORD exception;
    CONTEXT context;               // 16-byte aligned by its own declaration
    u32 stack_count;               // addresses walked (may exceed ERR_STACK_MAX)
    u64 stack[ERR_STACK_MAX];
};

// What a worker of this thread's pool reads when it starts.
struct WorkerStartRecord {
    WorkerPool* pool;
    u32 worker_index;
    u32 owner_thread_id;
};

// The per-thread framework block; all zero when a thread first asks for it.
struct ThreadContext {
    void* tls_scratch;             // 256 KB scratch buffer, set by threads that need one
    HANDLE session_wait_event;     // auto-reset event of a thread that waits for sessions
    u32 crash_count;               // 0..ERR_CRASH_MAX
    void* stack_top;               // highest address a stack walk may reach
    CrashRecord crash[ERR_CRASH_MAX];
    WorkerPool* tls_worker_pool;   // this thread's pool, or its owner's for a worker
    WorkerStartRecord worker_start[THREAD_WORKER_MAX];
    IShellFolder* desktop_folder;  // shell desktop folder of this thread
    u32 tls_thread_id;
    u64 debug_timer_start;         // performance-counter value
    HDC screen_dc;                 // memory DC compatible with the screen
    struct ErrGuardFrame* guard;   // innermost active crash guard, or null
    CONTEXT walk_context;          // scratch of a crash capture, off the (maybe exhausted) stack
    u32 capturing;                 // a crash capture runs (2: on the spare stack)
    CRITICAL_SECTION* held_locks[THREAD_HELD_LOCK_MAX]; // thread_lock_enter order
    u32 held_count;
};

// The calling thread's block, created zeroed on first use. Never null: the
// program cannot run without it, so failing to make one ends the process.
ThreadContext* tls_context();
// Releases the calling thread's block (thread entry does this at its end).
void tls_context_release();

// Locks that a crash must not leave held. A hardware fault jumps back to the
// thread's crash guard without unwinding, and code between a plain enter
// and leave skips the leave on an abort too: the guard leaves every lock
// entered through these since it was set (thread_locks_release_to), so the
// other threads waiting on it go on and the crash can be reported.
void thread_lock_enter(CRITICAL_SECTION* lock);
void thread_lock_leave(CRITICAL_SECTION* lock);
// Leaves, newest first, the tracked locks above depth (a held_count).
void thread_locks_release_to(u32 depth);
// True when the calling thread holds the lock (entered by any means).
bool thread_lock_held(const CRITICAL_SECTION* lock);

typedef u32 (*ThreadFunction)(void* context);

HANDLE sys_thread_create(ThreadFunction function, void* context, u32 flags, u32* thread_id);
HANDLE sys_thread_start(ThreadFunction function, void* context);
void sys_thread_join(HANDLE* thread);
void sys_thread_resume(HANDLE thread);

HANDLE sys_event_create(BOOL manual_reset, BOOL initially_set, const wchar_t* name);
HANDLE sys_semaphore_create(i32 initial_count, i32 maximum_count, const wchar_t* name);
HANDLE sys_mutex_create(BOOL initially_owned, const wchar_t* name);
void sys_handle_close(HANDLE* handle);

ErrorCode sys_shm_open(HANDLE* mapping, void** view, u32 size, const wchar_t* name);
void sys_shm_close(HANDLE* mapping, void** view);

HMODULE sys_lib_load(const wchar_t* file);
int sys_lib_proc(HMODULE module, const wchar_t* library, void* function_variable, const char* name);
