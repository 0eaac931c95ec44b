/*
 * Runs the thread, synchronisation, shared memory and library wrappers against real Windows
 * objects and checks their results, last-error codes and log lines. Two small thread bodies serve
 * the thread tests: one faults so that the log must describe it, the other records its thread
 * context for the starting test to compare. Exit codes are read after waiting on the handle and
 * before the join, which sets the handle to null. The named objects carry the process id in their
 * names, so runs in parallel do not meet each other's objects.
 */
#include <gtest/gtest.h>

#include "foundation/err.h"
#include "foundation/thread.h"
#include "foundation/tests/errlog_fixture.h"

// The write raises an access violation, so the return is not reached; 7 differs from the 0 that
// the test expects as exit code.
static u32 fault_in_thread(void*)
{
    // The address is read at run time, so the compiler sees no fixed object.
    int* volatile p = (int*)(uintptr_t)0x10;
    *p = 3;
    return 7;
}

// Lives on the starting test's stack and is filled by the new thread, so the test must join before
// it leaves its scope.
struct SeenByThread {
    u32 thread_id;
    void* stack_top;
    bool ran;
};

static u32 record_context(void* p)
{
    auto* s = (SeenByThread*)p;
    ThreadContext* tc = tls_context();
    s->thread_id = tc->tls_thread_id;
    s->stack_top = tc->stack_top;
    s->ran = true;
    return 9;
}

TEST(Thread, FaultInThreadIsLoggedAndThreadEndsWithZero)
{
    ErrLogScratch log;
    u32 id = 0;
    HANDLE h = sys_thread_create(fault_in_thread, nullptr, 0, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    WaitForSingleObject(h, INFINITE);
    // 99 is neither the expected 0 nor a thread body's result, so a failed GetExitCodeThread
    // cannot pass for success.
    DWORD code = 99;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 0u);
    sys_thread_join(&h);
    EXPECT_EQ(h, nullptr);
    auto lines = log.lines();
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("!Exception(C0000005): Flags=0 Addr=", 0) != 0) i++;
    // Also fails when the search found nothing: i then equals the line count, and i + 3 lies
    // beyond it.
    ASSERT_LT(i + 3, lines.size());
    // For an access violation, parameter 0 is 1 for a write and parameter 1 is the address
    // touched, here 10 in hex.
    EXPECT_NE(lines[i].find(" #0=1 #1=10"), std::string::npos) << lines[i];
    char thid[32];
    snprintf(thid, sizeof thid, "@thid=%X,", id);
    EXPECT_EQ(lines[i + 2].rfind(thid, 0), 0u) << lines[i + 2];
    EXPECT_EQ(lines[i + 3], ".");
}

TEST(Thread, EntryFillsContextAndSuspendedStartWaits)
{
    SeenByThread seen{};
    u32 id = 0;
    HANDLE h = sys_thread_create(record_context, &seen, CREATE_SUSPENDED, &id);
    ASSERT_NE(h, nullptr);
    // Gives a thread that wrongly started at once time to set the flag; a properly suspended one
    // stays idle however long this takes.
    Sleep(50);
    EXPECT_FALSE(seen.ran);
    sys_thread_resume(h);
    DWORD code = 99;
    WaitForSingleObject(h, INFINITE);
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 0u); // the function's result is not the exit code
    sys_thread_join(&h);
    EXPECT_TRUE(seen.ran);
    EXPECT_EQ(seen.thread_id, id);
    EXPECT_NE(seen.stack_top, nullptr);
    // The main thread's block is its own.
    EXPECT_NE(tls_context()->tls_thread_id, id);
}

TEST(Thread, NullVariablesDoNothing)
{
    HANDLE h = nullptr;
    sys_thread_join(&h);
    sys_handle_close(&h);
    sys_thread_resume(nullptr);
    EXPECT_EQ(h, nullptr);
    HANDLE map = nullptr;
    // A marker that is never dereferenced; it shows whether the close wrote to the view variable.
    void* view = (void*)1;
    sys_shm_close(&map, &view);
    EXPECT_EQ(view, (void*)1); // nothing touched without a mapping
}

TEST(Sync, NamedObjectsReportAlreadyExists)
{
    wchar_t name[64];
    wsb_format(name, 64, L"nevtest-%u", GetCurrentProcessId());
    struct Case {
        const wchar_t* kind;
        HANDLE (*make)(const wchar_t*);
    } cases[] = {
        {L"mutex", [](const wchar_t* n) { return sys_mutex_create(TRUE, n); }},
        {L"event", [](const wchar_t* n) { return sys_event_create(TRUE, FALSE, n); }},
        {L"semaphore", [](const wchar_t* n) { return sys_semaphore_create(0, 4, n); }},
    };
    for (auto& c : cases) {
        wchar_t full[96];
        wsb_format(full, 96, L"%s-%s", name, c.kind);
        HANDLE a = c.make(full);
        ASSERT_NE(a, nullptr);
        // 183 is ERROR_ALREADY_EXISTS. Creation succeeds either way, so only the last error tells
        // a new object from an existing one, and it must be read before another Windows call
        // replaces it.
        EXPECT_NE(GetLastError(), 183u);
        HANDLE b = c.make(full);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(GetLastError(), 183u) << c.kind;
        sys_handle_close(&b);
        EXPECT_EQ(b, nullptr);
        sys_handle_close(&a);
    }
}

TEST(Sync, MutexHeldByAnotherProcessReportsAlreadyExists)
{
    wchar_t name[64];
    wsb_format(name, 64, L"nevtest-held-%u", GetCurrentProcessId());
    // Another process holds it: a command interpreter started with an
    // inherited handle keeps the mutex alive while it sleeps.
    HANDLE held = CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(held, nullptr);
    SetHandleInformation(held, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // An array and not a literal pointer, because CreateProcessW may write into the command line.
    wchar_t cmd[] = L"cmd.exe /c ping -n 3 127.0.0.1 >nul";
    ASSERT_TRUE(CreateProcessW(nullptr, cmd, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        << "error " << GetLastError();
    // After these two calls only the child's inherited handle keeps the name alive, so the 183
    // below cannot come from this process's own handle.
    ReleaseMutex(held);
    CloseHandle(held);
    HANDLE m = sys_mutex_create(FALSE, name);
    // Saved first, since the checks below may make calls that change it.
    DWORD err = GetLastError();
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(err, 183u);
    sys_handle_close(&m);
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(Sync, SharedMemorySecondOpenSeesFirst)
{
    wchar_t name[64];
    wsb_format(name, 64, L"nevtest-shm-%u", GetCurrentProcessId());
    HANDLE m1, m2;
    void *v1, *v2;
    ASSERT_EQ(sys_shm_open(&m1, &v1, 4096, name), 0u);
    ASSERT_NE(v1, nullptr);
    ((u32*)v1)[10] = 0xC0FFEE;
    ASSERT_EQ(sys_shm_open(&m2, &v2, 4096, name), 0u);
    EXPECT_EQ(GetLastError(), 183u);
    // Both views map the same memory at different addresses, so the value written through v1 must
    // show through v2.
    EXPECT_NE(v2, v1);
    EXPECT_EQ(((u32*)v2)[10], 0xC0FFEEu);
    sys_shm_close(&m2, &v2);
    EXPECT_EQ(m2, nullptr);
    EXPECT_EQ(v2, nullptr);
    sys_shm_close(&m1, &v1);
}

// A mapping that already exists smaller than asked is refused: the caller
// would write past the view.
TEST(Sync, SharedMemoryExistingSmallerIsRefused)
{
    wchar_t name[64];
    wsb_format(name, 64, L"nevtest-shm-small-%u", GetCurrentProcessId());
    HANDLE m1, m2;
    void *v1, *v2;
    ASSERT_EQ(sys_shm_open(&m1, &v1, 4096, name), 0u);
    // The first mapping stays open throughout, so its 4096 bytes are what each later request is
    // measured against.
    EXPECT_NE(sys_shm_open(&m2, &v2, 65536, name), 0u);
    EXPECT_EQ(m2, nullptr);
    EXPECT_EQ(v2, nullptr);
    // As large or smaller is fine.
    ASSERT_EQ(sys_shm_open(&m2, &v2, 4096, name), 0u);
    sys_shm_close(&m2, &v2);
    ASSERT_EQ(sys_shm_open(&m2, &v2, 100, name), 0u);
    sys_shm_close(&m2, &v2);
    sys_shm_close(&m1, &v1);
}

TEST(Sync, FailuresAreReportedAndGiveNull)
{
    ErrLogScratch log;
    // A name in use by another kind of object cannot be made.
    wchar_t name[64];
    wsb_format(name, 64, L"nevtest-clash-%u", GetCurrentProcessId());
    HANDLE e = sys_event_create(FALSE, FALSE, name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sys_mutex_create(FALSE, name), nullptr);
    // Markers of 1 prove that the failed open itself writes null to both variables.
    HANDLE map = (HANDLE)1;
    void* view = (void*)1;
    EXPECT_EQ(sys_shm_open(&map, &view, 4096, name), 6u); // ERROR_INVALID_HANDLE for the clash
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(view, nullptr);
    sys_handle_close(&e);
    auto lines = log.lines();
    int sys_errors = 0;
    for (auto& l : lines) sys_errors += l.rfind("!SysError(0x00000006)", 0) == 0;
    // One line for the mutex and one for the mapping, both with error 6.
    EXPECT_EQ(sys_errors, 2);
}

TEST(Lib, ProcLookup)
{
    HMODULE k = sys_lib_load(L"kernel32.dll");
    ASSERT_NE(k, nullptr);
    void* fn = (void*)1;
    // The wide name plays no part in the result: the lookup works with any text there, and the
    // next one passes null.
    EXPECT_EQ(sys_lib_proc(k, L"ignored", &fn, "GetTickCount"), 0);
    EXPECT_EQ(fn, (void*)GetProcAddress(k, "GetTickCount"));
    EXPECT_EQ(sys_lib_proc(k, nullptr, &fn, "NoSuchFunctionAnywhere"), -1);
    EXPECT_EQ(fn, nullptr);
    FreeLibrary(k);
}
