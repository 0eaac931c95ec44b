// Debugger output and ad-hoc timing. Nothing here goes to the error log.
#pragma once

#include "foundation/base.h"

// Formats into 4096 bytes and passes it to OutputDebugStringA; a null format
// does nothing.
void dbg_printf(const char* format, ...);
// Reads the performance counter into *start.
void dbg_timer_start(i64* start);
// Milliseconds since *start; writes "file(line) : label: 1.234000ms\n" to the
// debugger and returns them.
double dbg_timer_report(const char* label, const i64* start, const char* file, int line);
// The elapsed milliseconds alone.
double dbg_timer_elapsed_ms(const i64* start);
// Whether the libraries were compiled in the checked configuration
// (undefined-behaviour traps, library assertions, stack protector). The
// test code is compiled once for both configurations (cmake/nev.cmake), so
// a test asks here instead of reading NEV_CHECKED.
bool dbg_checked_build(void);
