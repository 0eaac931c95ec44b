// Error core: the error lock, reporting calls, error codes and their texts.
#include "foundation/err.h"

#include "foundation/msgtab.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"

#include <windows.h>
#include <cstdarg>

// The lock is made by err_init, or on first use by a program part (a test)
// that reports without the process entry. 0 none, 1 being made, 2 ready.
static volatile LONG err_lock_state;
static CRITICAL_SECTION err_cs;
// Set at the end of err_init and cleared by err_exit, so the pair can run again.
static bool err_started;

// The exchange returns the old state: 0 makes this thread the builder, 2 means ready, and 1 means
// another thread is still initializing, so this one yields and retries. State 2 is published only
// after the critical section is complete, so nobody enters a half-made one.
static void err_lock_ensure()
{
    for (;;) {
        LONG s = InterlockedCompareExchange(&err_lock_state, 1, 0);
        if (s == 2) return;
        if (s == 0) {
            InitializeCriticalSectionAndSpinCount(&err_cs, 2000);
            InterlockedExchange(&err_lock_state, 2);
            return;
        }
        Sleep(0);
    }
}

// A critical section is recursive, so a thread that reports while already holding the lock does
// not deadlock, but each err_lock needs its own err_unlock.
void err_lock()
{
    err_lock_ensure();
    EnterCriticalSection(&err_cs);
}

void err_unlock()
{
    LeaveCriticalSection(&err_cs);
}

void err_log_close();
void err_modules_free();
void err_guard_install();

static void err_exception_policy_clear()
{
    // Exceptions raised inside window procedures called from the system must
    // reach our guards instead of being swallowed.
    typedef BOOL(WINAPI * GetPolicy)(LPDWORD);
    typedef BOOL(WINAPI * SetPolicy)(DWORD);
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    if (!k32) return;
    auto get = (GetPolicy)(void*)GetProcAddress(k32, "GetProcessUserModeExceptionPolicy");
    auto set = (SetPolicy)(void*)GetProcAddress(k32, "SetProcessUserModeExceptionPolicy");
    DWORD flags;
    // Only bit 0 is cleared and the other policy bits are written back as read. The functions are
    // looked up at run time, so where either is absent the policy simply stays as it was.
    if (get && set && get(&flags)) set(flags & ~1u);
}

// The image range of the program's own module, for walks of own frames only.
u64 err_image_base, err_image_end;

// Adds up consecutive regions that share the module's allocation base, which leaves err_image_end
// one past the last. Regions of 0x1000, 0x5000 and 0x2000 bytes from base B give an end of B +
// 0x8000.
static void err_measure_image()
{
    auto base = (u8*)GetModuleHandleW(nullptr);
    u8* p = base;
    MEMORY_BASIC_INFORMATION mbi;
    while (VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi && mbi.AllocationBase == base) {
        p += mbi.RegionSize;
        if (mbi.Type != MEM_IMAGE) break;
    }
    err_image_base = (u64)base;
    err_image_end = (u64)p;
}

int err_init(void* stack_top)
{
    // A repeated call changes nothing, not even the stack top; err_set_stack_top is the way to
    // replace that.
    if (err_started) return 0;
    tls_context()->stack_top = stack_top;
    err_lock_ensure();
    err_exception_policy_clear();
    err_measure_image();
    err_guard_install();
    err_started = true;
    return 0;
}

void err_exit()
{
    // Without a ready lock there is nothing to tear down. The lock is left before it is deleted,
    // since deleting an owned critical section is undefined, and no other thread may be reporting
    // by then. State 0 lets a later report build it anew.
    if (err_lock_state != 2) return;
    err_lock();
    err_log_close();
    err_modules_free();
    err_unlock();
    DeleteCriticalSection(&err_cs);
    InterlockedExchange(&err_lock_state, 0);
    err_started = false;
}

void err_set_stack_top(void* address)
{
    tls_context()->stack_top = address;
}

// Framework texts of the categories, in category order.
static const StringId err_category_ids[11] = {0x30030, 0x30031, 0x30032, 0x30033, 0x30034, 0x30035,
                                              0x30038, 0x30036, 0x30037, 0x30039, 0x3003A};
// Fallbacks for when msgtab_text has no text; the order must match err_category_ids, index by
// index.
static const wchar_t* const err_category_english[11] = {
    L"An unknown error has occurred.",
    L"Windows function call has failed.",
    L"A file I/O error has occurred.",
    L"A font data read error has occurred.",
    L"The program detected an invalid data.",
    L"Insufficient memory.",
    L"Internal state incoherence has occurred.",
    L"An exception error has occurred.",
    L"Internal data destruction has occurred.",
    L"WinTab driver has returned an error.",
    L"WinTab driver has sent invalid packets to application.",
};

const wchar_t* err_category_text(int category)
{
    // Categories outside 1 to 10 share entry 0, so -1 and 11 both give the unknown-error text.
    int i = category >= 1 && category <= 10 ? category : 0;
    const wchar_t* t = msgtab_text(err_category_ids[i]);
    return t ? t : err_category_english[i];
}

int err_category_of(ErrorCode code)
{
    // Bit 29 separates the program's own codes from system ones. The low 28 bits are then the
    // message id: 0x20030020 gives 0x30020, a font error.
    if (!(code & 0x20000000u)) return code == 14 || code == 122 ? ERRCAT_MEMORY : ERRCAT_WINAPI;
    u32 id = code & 0x0FFFFFFFu;
    if (id == 0x30001) return ERRCAT_MEMORY;
    if (id == 0x30020 || id == 0x30021 || id == 0x30022 || id == 0x30024 || id == 0x30025) return ERRCAT_FONT;
    return ERRCAT_INCOHERENT;
}

static void err_cut_at_line_end(wchar_t* text)
{
    for (wchar_t* p = text; *p; p++)
        if (*p == L'\r' || *p == L'\n') {
            *p = 0;
            return;
        }
}

bool err_win32_text(ErrorCode code, const wchar_t* module_file, wchar_t* buffer, u32 size)
{
    if (size == 0) return false;
    buffer[0] = 0;
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (module_file) {
        // Loaded as data only, so none of the module's code runs. If loading fails, the system's
        // messages alone are searched.
        module = LoadLibraryExW(module_file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    DWORD n = FormatMessageW(flags, module, code, 0x400, buffer, size, nullptr);
    if (module) FreeLibrary(module);
    // A failed lookup returns 0 characters, which leaves an empty string; the result is still
    // true.
    buffer[n < size ? n : size - 1] = 0;
    err_cut_at_line_end(buffer);
    return true;
}

bool err_code_text(ErrorCode code, const wchar_t* module_file, wchar_t* buffer, u32 size)
{
    if (size == 0) return false;
    // Code 0 stands for the thread's last error, so callers must not make other system calls in
    // between. False means that no error was found or the buffer has no room.
    if (code == 0) code = GetLastError();
    if (code == 0) {
        buffer[0] = 0;
        return false;
    }
    if (code & 0x20000000u) {
        wsb_copy(buffer, size, msgtab_text(code & 0x0FFFFFFFu));
        return true;
    }
    return err_win32_text(code, module_file, buffer, size);
}

// Writes one log entry (system report, message line, stack, closing dot);
// run under a guard so that a fault in the reporter is logged and the lock released.
struct ErrEntry {
    const wchar_t* format;
    va_list* args;
};

static void err_entry_body(void* p)
{
    auto* e = (ErrEntry*)p;
    wchar_t message[512];
    wsb_vformat(message, NEV_COUNTOF(message), e->format, *e->args);
    err_system_report(true);
    // One entry is one line: line feeds inside the message become "\n".
    wchar_t line[1100];
    // The line buffer holds the worst case: 511 line feeds double to 1022 characters, and the
    // leading mark, the final line feed and the zero make 1025 of 1100.
    WStrBuilder sb;
    wsb_init(&sb, line, NEV_COUNTOF(line));
    wsb_append(&sb, L"!");
    for (const wchar_t* c = message; *c; c++) {
        if (*c == L'\n')
            wsb_append(&sb, L"\\n");
        else
            wsb_append_n(&sb, c, 1);
    }
    wsb_append(&sb, L"\n");
    err_log_write(line, -1);
    CONTEXT ctx;
    RtlCaptureContext(&ctx);
    u64 stack[ERR_STACK_MAX];
    u32 n = err_stack_walk(&ctx, stack, 0xFFFFFFFFu, 2, false);
    err_log_stack(stack, n);
    err_log_write(L".\n", -1);
}

int err_guard_try(void (*fn)(void*), void* arg);

// The lock is held for the whole entry, so entries of different threads cannot mix. A nonzero
// category is queued before the guarded part and therefore survives a fault while the entry is
// written.
static void errcore_v(int category, const wchar_t* format, va_list args)
{
    err_lock();
    if (category != 0) err_queue_category(category);
    va_list copy;
    va_copy(copy, args);
    ErrEntry e{format, &copy};
    ThreadContext* tc = tls_context();
    u32 before = tc->crash_count;
    if (err_guard_try(err_entry_body, &e) != 0) {
        err_log_write(L"!!!! errcore() failed by exception !!!!\n", -1);
        // Only a record this failure made; older ones wait for their guard.
        if (tc->crash_count > before) err_log_exception(tc->crash_count - 1);
        err_log_write(L".\n", -1);
        // Drops the record of the reporter's own fault once it is logged. With one record waiting
        // before, a fault makes the count 2, record 1 is logged, and the count returns to 1.
        tc->crash_count = before;
    }
    va_end(copy);
    err_unlock();
}

void errcore(int category, const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    errcore_v(category, format, ap);
    va_end(ap);
}

// Formats the caller's text first and passes it on as an argument, so percent signs in the result
// are not read as format directives.
static void err_text_call(int category, const wchar_t* outer, const wchar_t* format, va_list args)
{
    wchar_t text[256];
    WStrBuilder sb;
    wsb_init(&sb, text, NEV_COUNTOF(text));
    wsb_vappendf(&sb, format, args);
    errcore(category, outer, text);
}

void err_app(int category, const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    err_text_call(category, L"AppError: %s", format, ap);
    va_end(ap);
}

// Category 0 means the entry is logged but no category is queued.
void err_inv(const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    err_text_call(0, L"InvError: %s", format, ap);
    va_end(ap);
}

ErrorCode err_sys(ErrorCode code)
{
    // Read before any reporting call can overwrite the thread's last error. The resolved code is
    // returned, so a caller passing 0 learns which error was reported; with no error, nothing is
    // logged.
    if (code == 0) code = GetLastError();
    if (code == 0) return 0;
    wchar_t text[256];
    int category = err_category_of(code);
    if (code & 0x20000000u) {
        wsb_copy(text, NEV_COUNTOF(text), msgtab_text(code & 0x0FFFFFFFu));
        errcore(category, L"AppError: %s", text);
    } else {
        err_win32_text(code, nullptr, text, NEV_COUNTOF(text));
        errcore(category, L"SysError(0x%08X): %s", code, text);
    }
    return code;
}

// Writes the text without queueing a category or walking the stack, and flushes before the lock is
// released.
void err_log_raw(const wchar_t* text)
{
    err_lock();
    err_system_report(false);
    err_log_write(text, -1);
    err_log_flush();
    err_unlock();
}

void err_log_rawf(const wchar_t* format, ...)
{
    wchar_t text[4096];
    va_list ap;
    va_start(ap, format);
    wsb_vformat(text, NEV_COUNTOF(text), format, ap);
    va_end(ap);
    err_log_raw(text);
}

// Unwinds to whichever caller catches ErrAbort. Do not call it between err_lock and err_unlock: no
// destructor releases that lock during unwinding.
void err_abort()
{
    throw ErrAbort{ERR_ABORT_CODE};
}
