// Interim error core: writes reports to the debugger output and stderr.
// Replaced by the real error core with its log file.
#include "foundation/err.h"

#include <windows.h>
#include <cstdarg>
#include <cstdio>

static void err_emit(const wchar_t* prefix, const wchar_t* format, va_list ap)
{
    wchar_t text[1024];
    _vsnwprintf(text, NEV_COUNTOF(text) - 1, format, ap);
    text[NEV_COUNTOF(text) - 1] = 0;
    wchar_t line[1100];
    _snwprintf(line, NEV_COUNTOF(line) - 1, L"%s%s\n", prefix, text);
    line[NEV_COUNTOF(line) - 1] = 0;
    OutputDebugStringW(line);
    fputws(line, stderr);
}

void errcore(int category, const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    err_emit(L"", format, ap);
    va_end(ap);
}

void err_app(int category, const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    err_emit(L"AppError: ", format, ap);
    va_end(ap);
}

void err_inv(const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    err_emit(L"InvError: ", format, ap);
    va_end(ap);
}

ErrorCode err_sys(ErrorCode code)
{
    if (code == 0) code = GetLastError();
    if (code != 0) errcore(code == 14 || code == 122 ? ERRCAT_MEMORY : ERRCAT_WINAPI, L"SysError(0x%08X)", code);
    return code;
}

void err_abort()
{
    throw ErrAbort{ERR_ABORT_CODE};
}
