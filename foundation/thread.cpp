// Threads: the per-thread framework block and the thread wrapper.
#include "foundation/thread.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sys.h"

#include <cerrno>
#include <cstdlib>
#include <process.h>

// The block is made straight from the system, not from the memory manager:
// the error core needs it for the main thread before the memory manager starts.
static DWORD tls_index()
{
    static const DWORD index = TlsAlloc();
    return index;
}

ThreadContext* tls_context()
{
    DWORD index = tls_index();
    if (index == TLS_OUT_OF_INDEXES) abort();
    auto* ctx = (ThreadContext*)TlsGetValue(index);
    if (ctx) return ctx;
    ctx = (ThreadContext*)VirtualAlloc(nullptr, sizeof(ThreadContext), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!ctx) abort();
    TlsSetValue(index, ctx);
    return ctx;
}

void tls_context_release()
{
    DWORD index = tls_index();
    auto* ctx = (ThreadContext*)TlsGetValue(index);
    if (!ctx) return;
    TlsSetValue(index, nullptr);
    VirtualFree(ctx, 0, MEM_RELEASE);
}

void thread_lock_enter(CRITICAL_SECTION* lock)
{
    EnterCriticalSection(lock);
    ThreadContext* tc = tls_context();
    if (tc->held_count < THREAD_HELD_LOCK_MAX) tc->held_locks[tc->held_count++] = lock;
}

// The owner field names the holding thread; only the holder itself can
// find its own id there, so the answer is exact for the calling thread.
bool thread_lock_held(const CRITICAL_SECTION* lock)
{
    return lock && (DWORD)(uintptr_t)lock->OwningThread == GetCurrentThreadId();
}

void thread_lock_leave(CRITICAL_SECTION* lock)
{
    ThreadContext* tc = tls_context();
    // The newest entry of the lock goes; locks may be left in any order.
    for (u32 i = tc->held_count; i-- > 0;) {
        if (tc->held_locks[i] != lock) continue;
        for (u32 k = i + 1; k < tc->held_count; k++) tc->held_locks[k - 1] = tc->held_locks[k];
        tc->held_count--;
        break;
    }
    LeaveCriticalSection(lock);
}

void thread_locks_release_to(u32 depth)
{
    ThreadContext* tc = tls_context();
    while (tc->held_count > depth) LeaveCriticalSection(tc->held_locks[--tc->held_count]);
}

struct ThreadStart {
    ThreadFunction function;
    void* context;
};

static void sys_thread_body(void* p)
{
    auto* s = (ThreadStart*)p;
    s->function(s->context);
}

static unsigned __stdcall sys_thread_entry(void* p)
{
    // This frame is the highest one a stack walk of this thread may reach.
    err_set_stack_top(__builtin_frame_address(0));
    tls_context()->tls_thread_id = GetCurrentThreadId();
    err_guard_call(sys_thread_body, p);
    sys_thread_dc_delete();
    mem_free(p);
    tls_context_release();
    return 0;
}

HANDLE sys_thread_create(ThreadFunction function, void* context, u32 flags, u32* thread_id)
{
    auto* s = (ThreadStart*)mem_alloc_zero(sizeof(ThreadStart));
    if (!s) {
        err_sys(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    s->function = function;
    s->context = context;
    unsigned id = 0;
    auto h = (HANDLE)_beginthreadex(nullptr, 0, sys_thread_entry, s, flags, &id);
    if (!h) {
        err_sys(errno == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : 0);
        mem_free(s);
        return nullptr;
    }
    if (thread_id) *thread_id = id;
    return h;
}

HANDLE sys_thread_start(ThreadFunction function, void* context)
{
    return sys_thread_create(function, context, 0, nullptr);
}

void sys_thread_join(HANDLE* thread)
{
    HANDLE h = *thread;
    if (!h) return;
    *thread = nullptr;
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

void sys_thread_resume(HANDLE thread)
{
    if (thread) ResumeThread(thread);
}

// On success the last error stays as the system left it: 183 tells the caller
// that a named object existed already.
static HANDLE sys_checked(HANDLE h)
{
    if (!h) err_sys(0);
    return h;
}

HANDLE sys_event_create(BOOL manual_reset, BOOL initially_set, const wchar_t* name)
{
    return sys_checked(CreateEventW(nullptr, manual_reset, initially_set, name));
}

HANDLE sys_semaphore_create(i32 initial_count, i32 maximum_count, const wchar_t* name)
{
    return sys_checked(CreateSemaphoreW(nullptr, initial_count, maximum_count, name));
}

HANDLE sys_mutex_create(BOOL initially_owned, const wchar_t* name)
{
    return sys_checked(CreateMutexW(nullptr, initially_owned, name));
}

void sys_handle_close(HANDLE* handle)
{
    if (*handle) CloseHandle(*handle);
    *handle = nullptr;
}

ErrorCode sys_shm_open(HANDLE* mapping, void** view, u32 size, const wchar_t* name)
{
    *mapping = nullptr;
    *view = nullptr;
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    if (!m) return err_sys(0);
    DWORD existed = GetLastError();
    void* v = MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0);
    if (!v) {
        ErrorCode e = err_sys(0);
        CloseHandle(m);
        return e ? e : ERROR_INVALID_HANDLE;
    }
    // A mapping of this name made smaller by someone else gives a smaller
    // view: the caller would write past it.
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(v, &mbi, sizeof mbi) || mbi.RegionSize < size) {
        UnmapViewOfFile(v);
        CloseHandle(m);
        return err_sys(ERROR_INVALID_PARAMETER);
    }
    *mapping = m;
    *view = v;
    SetLastError(existed);
    return 0;
}

void sys_shm_close(HANDLE* mapping, void** view)
{
    if (!*mapping) return;
    if (*view) UnmapViewOfFile(*view);
    *view = nullptr;
    CloseHandle(*mapping);
    *mapping = nullptr;
}

HMODULE sys_lib_load(const wchar_t* file)
{
    return LoadLibraryW(file);
}

int sys_lib_proc(HMODULE module, const wchar_t* library, void* function_variable, const char* name)
{
    FARPROC p = module ? GetProcAddress(module, name) : nullptr;
    *(FARPROC*)function_variable = p;
    return p ? 0 : -1;
}
