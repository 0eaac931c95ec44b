// Error core: reports, the error log, crash records and the abort exception.
#pragma once

#include "foundation/base.h"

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

// The structured exception code raised by err_abort.
#define ERR_ABORT_CODE 0xE0000000u

// mingw's g++ has no __try/__except: err_abort throws this one type, and the
// top level of each operation (process entry, thread entry, worker job guard)
// catches it.
struct ErrAbort {
    u32 code;
};

// Format strings follow the Microsoft C library: in these UTF-16 formats %s is
// a UTF-16 text and %S an 8-bit text.
void errcore(int category, const wchar_t* format, ...);
void err_app(int category, const wchar_t* format, ...);
void err_inv(const wchar_t* format, ...);
ErrorCode err_sys(ErrorCode code);
[[noreturn]] void err_abort();
