/*
 * Formats one line into a fixed buffer and passes it on in a fixed order: debugger output, then
 * the installed hook, then the file that NEV_APP_TRACE names.
 */
#include "app/apptrace.h"

#include "foundation/dbg.h"
#include "foundation/fileos.h"
#include "foundation/wsb.h"

#include <stdarg.h>
#include <string.h>
#include <windows.h>

static AppTraceHook trace_hook;

void app_trace_set_hook(AppTraceHook hook) { trace_hook = hook; }

// Appends one line to the trace file; a file that cannot be written loses
// the line and nothing else.
static void app_trace_append(const char* line)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"NEV_APP_TRACE", path, MAX_PATH);
    // The call gives 0 for an unset or empty variable and, when the path does not fit, the size it
    // needs; either way no file is written.
    if (n == 0 || n >= MAX_PATH) return;
    HANDLE h = fileos_create(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return;
    char text[600];
    u32 len = asb_format(text, sizeof text, "%s\r\n", line);
    DWORD done = 0;
    fileos_write(h, text, len, &done, nullptr);
    fileos_close(h);
}

void app_trace(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    asb_vformat(line, sizeof line, format, args);
    va_end(args);
    dbg_printf("nev-app: %s\n", line);
    if (trace_hook) trace_hook(line);
    app_trace_append(line);
}
