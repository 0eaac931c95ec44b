// Threads: the per-thread framework block and the thread wrapper.
#include "foundation/thread.h"

#include <cstdlib>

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
