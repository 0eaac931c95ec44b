// The swappable low-level file table and its fault-injecting variant.
#include "foundation/fileos.h"

#include "foundation/err.h"
#include "foundation/wsb.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>

// Sends low-level file calls through a replaceable table of functions, either thin wrappers over
// the Windows calls or a variant that makes chosen calls fail, fall short or only pretend to work.
// Arming a fault fills one shared state and then installs the fault table; its create function
// remembers the handles of matching paths, and the other functions look a handle up there before
// they count or disturb a call. Disarming puts the system table back and clears the counters.
// Reports are formatted here too, then go to the error core and to an optional hook.
static HANDLE fileos_sys_create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}
static BOOL fileos_sys_read(HANDLE h, void* buffer, DWORD n, DWORD* done, OVERLAPPED* ov) {
    return ReadFile(h, buffer, n, done, ov);
}
static BOOL fileos_sys_write(HANDLE h, const void* data, DWORD n, DWORD* done, OVERLAPPED* ov) {
    return WriteFile(h, data, n, done, ov);
}
static BOOL fileos_sys_set_pointer(HANDLE h, LARGE_INTEGER d, LARGE_INTEGER* pos, DWORD method) {
    return SetFilePointerEx(h, d, pos, method);
}
static BOOL fileos_sys_set_end(HANDLE h) { return SetEndOfFile(h); }
static BOOL fileos_sys_get_size(HANDLE h, LARGE_INTEGER* size) { return GetFileSizeEx(h, size); }
static BOOL fileos_sys_flush(HANDLE h) { return FlushFileBuffers(h); }
static BOOL fileos_sys_close(HANDLE h) { return CloseHandle(h); }

// The entries are matched to the FileOsTable fields by position. set_end, flush and close share
// one signature, so swapping them would still compile.
static const FileOsTable fileos_system = {
    fileos_sys_create, fileos_sys_read,     fileos_sys_write, fileos_sys_set_pointer,
    fileos_sys_set_end, fileos_sys_get_size, fileos_sys_flush, fileos_sys_close,
};

const FileOsTable* fileos = &fileos_system;

const FileOsTable* fileos_system_table() { return &fileos_system; }
void fileos_set_table(const FileOsTable* table) { fileos = table ? table : &fileos_system; }

// ---- fault injection ----

#define FILEOS_FAULT_HANDLES 64

// State of the one armed fault; there is a single set, so a new fault replaces the one before.
// writes counts the calls of the armed kind, reads and size changes included, and triggered stays
// 1 once the fault has acted.
static struct {
    FileOsFault fault;
    wchar_t filter[260];
    SRWLOCK lock;                    // guards the handle set
    HANDLE handles[FILEOS_FAULT_HANDLES];
    std::atomic<u32> writes;
    std::atomic<int> triggered;
    std::atomic<u64> budget;
} fileos_fault_state = {};

// Compares the filter at each position of the path, ignoring case, so "data" matches
// "C:\MyData\x". A null path matches only the empty filter.
static bool fileos_fault_matches(const wchar_t* path) {
    if (!fileos_fault_state.filter[0]) return true;
    size_t n = wcslen(fileos_fault_state.filter);
    for (const wchar_t* p = path; p && *p; ++p)
        if (_wcsnicmp(p, fileos_fault_state.filter, n) == 0) return true;
    return false;
}

static bool fileos_fault_tracked(HANDLE h) {
    // An empty filter covers every handle, so nothing is recorded or looked up. With a filter,
    // only handles opened through the fault table count: a file opened before arming stays
    // untouched.
    if (!fileos_fault_state.filter[0]) return true;
    AcquireSRWLockShared(&fileos_fault_state.lock);
    bool found = false;
    for (HANDLE t : fileos_fault_state.handles)
        if (t == h) found = true;
    ReleaseSRWLockShared(&fileos_fault_state.lock);
    return found;
}

static bool fileos_fault_powered_off(HANDLE h) {
    return fileos_fault_state.fault.kind == FILEOS_FAULT_POWER_LOSS && fileos_fault_state.triggered.load() &&
           fileos_fault_tracked(h);
}

static HANDLE fileos_fault_create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE h = fileos_sys_create(path, access, share, disposition, flags);
    // The file is really opened first, and failed opens are not recorded. A null slot is a free
    // one.
    if (h != INVALID_HANDLE_VALUE && fileos_fault_state.filter[0] && fileos_fault_matches(path)) {
        AcquireSRWLockExclusive(&fileos_fault_state.lock);
        for (HANDLE& t : fileos_fault_state.handles)
            if (!t) {
                t = h;
                break;
            }
        ReleaseSRWLockExclusive(&fileos_fault_state.lock);
    }
    return h;
}

// Counts a read or size change of the armed kind; true when it must fail
// (the error is then set).
static bool fileos_fault_fails_call(HANDLE h, FileOsFaultCall call) {
    const FileOsFault& f = fileos_fault_state.fault;
    // Calls of another kind or on other files must leave before the counter moves, or nth_write
    // would hit the wrong call.
    if (f.call != call || !fileos_fault_tracked(h)) return false;
    u32 index = ++fileos_fault_state.writes;
    // With nth_write 3, FAIL lets calls 1 and 2 through and fails 3, 4 and so on; FAIL_ONCE fails
    // 3 alone.
    if ((f.kind == FILEOS_FAULT_FAIL && index >= f.nth_write) || (f.kind == FILEOS_FAULT_FAIL_ONCE && index == f.nth_write)) {
        fileos_fault_state.triggered = 1;
        SetLastError(f.error);
        return true;
    }
    return false;
}

static BOOL fileos_fault_read(HANDLE h, void* buffer, DWORD n, DWORD* done, OVERLAPPED* ov) {
    if (fileos_fault_fails_call(h, FILEOS_FAULT_ON_READ)) {
        if (done) *done = 0;
        return FALSE;
    }
    return fileos_sys_read(h, buffer, n, done, ov);
}

static BOOL fileos_fault_write(HANDLE h, const void* data, DWORD n, DWORD* done, OVERLAPPED* ov) {
    if (done) *done = 0;
    const FileOsFault& f = fileos_fault_state.fault;
    if (f.call != FILEOS_FAULT_ON_WRITE || !fileos_fault_tracked(h)) return fileos_sys_write(h, data, n, done, ov);
    u32 index = ++fileos_fault_state.writes;
    switch (f.kind) {
    case FILEOS_FAULT_FAIL:
    case FILEOS_FAULT_FAIL_ONCE:
        if (index == f.nth_write || (f.kind == FILEOS_FAULT_FAIL && index > f.nth_write)) {
            fileos_fault_state.triggered = 1;
            SetLastError(f.error);
            return FALSE;
        }
        break;
    case FILEOS_FAULT_DISK_FULL: {
        // With a budget of 100 and writes of 60 bytes, the first passes and leaves 40, the second
        // writes 40 and reports success with 40 done, and the third fails. A budget used up
        // exactly does not trigger yet: the next write still succeeds with 0 bytes done.
        u64 left = fileos_fault_state.budget.load();
        if (left == 0 && fileos_fault_state.triggered) {
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        if (n > left) {
            fileos_fault_state.triggered = 1;
            fileos_fault_state.budget = 0;
            DWORD part = 0;
            if (left && !fileos_sys_write(h, data, (DWORD)left, &part, ov)) return FALSE;
            if (done) *done = part;
            return TRUE;
        }
        fileos_fault_state.budget -= n;
        break;
    }
    case FILEOS_FAULT_POWER_LOSS:
        if (index >= f.nth_write) fileos_fault_state.triggered = 1;
        // Once triggered, all n bytes are reported as written but none reach the file. Reads still
        // go to the real file and so show the old content.
        if (fileos_fault_state.triggered) {
            if (done) *done = n;
            return TRUE;
        }
        break;
    default:
        break;
    }
    return fileos_sys_write(h, data, n, done, ov);
}

static BOOL fileos_fault_set_end(HANDLE h) {
    if (fileos_fault_fails_call(h, FILEOS_FAULT_ON_SET_END)) return FALSE;
    // A size change also pretends to succeed after a power loss, although that fault was triggered
    // by a write.
    return fileos_fault_powered_off(h) ? TRUE : fileos_sys_set_end(h);
}
static BOOL fileos_fault_flush(HANDLE h) { return fileos_fault_powered_off(h) ? TRUE : fileos_sys_flush(h); }

static BOOL fileos_fault_close(HANDLE h) {
    if (fileos_fault_state.filter[0]) {
        AcquireSRWLockExclusive(&fileos_fault_state.lock);
        // Forget the handle before it is closed: Windows may reuse the value for another file at
        // once, and that file would then be taken for a matching one.
        for (HANDLE& t : fileos_fault_state.handles)
            if (t == h) t = nullptr;
        ReleaseSRWLockExclusive(&fileos_fault_state.lock);
    }
    return fileos_sys_close(h);
}

// Moving the pointer and asking for the size stay the system's, so after a simulated power loss
// the size is still the real one.
static const FileOsTable fileos_fault_table = {
    fileos_fault_create,  fileos_fault_read,   fileos_fault_write, fileos_sys_set_pointer,
    fileos_fault_set_end, fileos_sys_get_size, fileos_fault_flush, fileos_fault_close,
};

void fileos_fault_arm(const FileOsFault* fault) {
    // Starts from a clean state with the system table in place; a null fault therefore just
    // disarms.
    fileos_fault_disarm();
    if (!fault) return;
    fileos_fault_state.fault = *fault;
    wsb_copy(fileos_fault_state.filter, 260, fault->path_filter);
    // Point at the stored copy, so the caller's filter text need not outlive this call.
    fileos_fault_state.fault.path_filter = fileos_fault_state.filter;
    fileos_fault_state.writes = 0;
    fileos_fault_state.triggered = 0;
    fileos_fault_state.budget = fault->byte_budget;
    // Installed last, so that calls reach the fault functions only after the state is filled.
    fileos_set_table(&fileos_fault_table);
}

void fileos_fault_disarm() {
    fileos_set_table(nullptr);
    fileos_fault_state.fault = FileOsFault{};
    fileos_fault_state.filter[0] = 0;
    for (HANDLE& t : fileos_fault_state.handles) t = nullptr;
    // The counters are lost here, so a test must read fileos_fault_writes and
    // fileos_fault_triggered before it disarms.
    fileos_fault_state.writes = 0;
    fileos_fault_state.triggered = 0;
}

u32 fileos_fault_writes() { return fileos_fault_state.writes.load(); }
int fileos_fault_triggered() { return fileos_fault_state.triggered.load(); }

// ---- reports ----

static std::atomic<FileOsReportHook> fileos_report_hook{nullptr};

void fileos_set_report_hook(FileOsReportHook hook) { fileos_report_hook = hook; }

void fileos_report(int category, const wchar_t* format, ...) {
    wchar_t text[1024];
    va_list ap;
    va_start(ap, format);
    wsb_vformat(text, NEV_COUNTOF(text), format, ap);
    va_end(ap);
    // The finished text goes in as an argument, not as the format, so a percent sign within it is
    // not interpreted again.
    errcore(category, L"%s", text);
    // The hook is loaded once, so the pointer tested is the pointer called even if another thread
    // changes it in between.
    if (FileOsReportHook hook = fileos_report_hook.load()) hook(category, text);
}
