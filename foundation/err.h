// Error core: reports, the error log, crash records and the abort exception.
#pragma once

#include "foundation/base.h"

struct _EXCEPTION_POINTERS;
struct _CONTEXT;
struct HWND__;

// What the user is told about a reported error (0: log only).
enum ErrorCategory : int {
    ERRCAT_LOG = 0,
    ERRCAT_WINAPI = 1,
    ERRCAT_FILEIO = 2,
    ERRCAT_FONT = 3,
    ERRCAT_INVALID_DATA = 4,
    ERRCAT_MEMORY = 5,
    ERRCAT_INCOHERENT = 6,
    ERRCAT_EXCEPTION = 7,
    ERRCAT_DATA_CRASH = 8,
    ERRCAT_WINTAB = 9,
    ERRCAT_WINTAB_UNKNOWN_CONTEXT = 10,
};

// The exception code of err_abort.
#define ERR_ABORT_CODE 0xE0000000u
// The code under which an escaping C++ exception other than an abort is logged.
#define ERR_CXX_EXCEPTION_CODE 0xE06D7363u
// The error log stops growing once it reaches this size.
#define ERR_LOG_CAP 0x100000u

// mingw's g++ has no __try/__except: err_abort throws this one type, and the
// top level of each operation (process entry, thread entry, worker job guard)
// catches it through err_guard_call.
struct ErrAbort {
    u32 code;
};

// Reporting, from any thread. Format strings follow the Microsoft C library:
// in these UTF-16 formats %s is a UTF-16 text and %S an 8-bit text.
void errcore(int category, const wchar_t* format, ...);
void err_app(int category, const wchar_t* format, ...);
void err_inv(const wchar_t* format, ...);
// Reports a code (0: GetLastError(); nothing when that is 0 too) and returns it.
ErrorCode err_sys(ErrorCode code);
int err_category_of(ErrorCode code);
// The text of a code; false when size is 0 or there is nothing to report.
bool err_code_text(ErrorCode code, const wchar_t* module_file, wchar_t* buffer, u32 size);
bool err_win32_text(ErrorCode code, const wchar_t* module_file, wchar_t* buffer, u32 size);
// The category's text (framework texts, or the built-in English ones when no
// table is installed).
const wchar_t* err_category_text(int category);
[[noreturn]] void err_abort();

// Adds detail lines after an entry (system report or module list first).
void err_log_raw(const wchar_t* text);
void err_log_rawf(const wchar_t* format, ...);

// Log primitives, called under the error lock.
int err_log_open();
void err_log_write(const wchar_t* text, int count);
void err_log_printf(const wchar_t* format, ...);
void err_log_flush();
void err_system_report(bool with_time_line);
void err_log_modules();
void err_log_stack(const u64* addresses, u32 count);
u32 err_stack_walk(const _CONTEXT* context, u64* addresses, u32 maximum, u32 skip, bool own_module_only);
// The log file's path (empty before the first open).
const wchar_t* err_log_path();
void err_lock();
void err_unlock();

// Crash records of the calling thread.
long err_capture_exception(_EXCEPTION_POINTERS* pointers);
void exception_creanup();
void err_log_exception(u32 record);

// Runs fn(arg) under the crash guard of a top level: a hardware exception or
// an escaping C++ exception is captured as a crash record and written to the
// log (an abort is caught and dropped, it was reported before). Returns 0 when
// fn returned, 1 when the guard caught something. Destructors of the frames
// abandoned by a hardware exception do not run.
int err_guard_call(void (*fn)(void* arg), void* arg);
template <class F> int err_guard(F&& body)
{
    return err_guard_call([](void* p) { (*static_cast<F*>(p))(); }, &body);
}

// Module life.
int err_init(void* stack_top);
void err_exit();
void err_set_stack_top(void* address);

// Error window registration and the summary queue (up to 11 distinct categories).
#define ERR_SUMMARY_MAX 11
#define WMX_ERROR 1077
struct ErrorSummary {
    u32 count;
    int category[ERR_SUMMARY_MAX];
    u32 times[ERR_SUMMARY_MAX]; // reports per category
};
void err_queue_category(int category);
// How many reports the user was told of so far (queued categories, every
// thread): work that stops with no change in it stopped silently.
u32 err_told();
void err_set_error_window(HWND__* window);
void err_set_error_message(u32 message);
void err_clear_categories();
inline void err_clear_summary() { err_clear_categories(); }
// A copy of the queue, under the error lock.
void err_summary_peek(ErrorSummary* out);
// Builds the summary text of a queue into buffer (n characters).
void err_summary_text(const ErrorSummary* summary, wchar_t* buffer, u32 n);
void err_show_summary(const wchar_t* caption);

// The popup of the error window.
struct ErrPopupRecord;
void err_popup_category(int category);
void err_popup_show(ErrPopupRecord* record);
void err_popup_reposition();
HWND__* err_error_window_get();
// Test views: the popup window, and the numbers of the records it shows.
HWND__* err_popup_handle();
u32 err_popup_numbers(u32* out, u32 n);

// Message boxes of the error core and the process entry go through this, so
// tests can watch them.
typedef int(__stdcall* ErrMessageBoxFn)(HWND__* owner, const wchar_t* text, const wchar_t* caption, u32 type);
extern ErrMessageBoxFn err_message_box;
// The system's message box, which err_message_box starts as. Compared by
// this address: MessageBoxW's own address differs between a constant
// initialiser (the import stub) and code (the import table's entry).
int __stdcall err_system_message_box(HWND__* owner, const wchar_t* text, const wchar_t* caption, u32 type);
