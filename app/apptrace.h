// The shell's start and stop trace: every step of the start, the module
// chains, the shutdown and the second-start hand-over writes one line, so
// that their order can be checked from outside. Lines go to the debugger
// output, to a hook tests install, and, when the environment variable
// NEV_APP_TRACE names a file, are appended to that file.
#pragma once

#include "foundation/base.h"

void app_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Receives every line (without its line feed); null removes it.
typedef void (*AppTraceHook)(const char* line);
void app_trace_set_hook(AppTraceHook hook);
