/*
 * Sends formatted text to an attached debugger and times intervals with the performance counter.
 * The start call stores raw ticks in the caller's variable, and the elapsed and report calls
 * subtract from that value, so no timing state is kept here.
 */
#include "foundation/dbg.h"

#include "foundation/wsb.h"

#include <windows.h>

void dbg_printf(const char* format, ...)
{
    if (!format) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    asb_vformat(text, sizeof text, format, args);
    va_end(args);
    OutputDebugStringA(text);
}

void dbg_timer_start(i64* start)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    *start = now.QuadPart;
}

double dbg_timer_elapsed_ms(const i64* start)
{
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    // Ticks are scaled before the division: 12340 ticks at 10000000 per second give 1.234 ms.
    return (double)(now.QuadPart - *start) * 1000.0 / (double)freq.QuadPart;
}

double dbg_timer_report(const char* label, const i64* start, const char* file, int line)
{
    double ms = dbg_timer_elapsed_ms(start);
    dbg_printf("%s(%d) : %s: %fms\n", file ? file : "", line, label ? label : "", ms);
    return ms;
}

bool dbg_checked_build(void)
{
#ifdef NEV_CHECKED
    return true;
#else
    return false;
#endif
}
