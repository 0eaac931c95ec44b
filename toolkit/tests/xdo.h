// Real input through the X server for tests that drive windows as a person
// does.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Real input through the X server: runs xdotool (a Unix program, started
// through Wine's process creation). False when it could not start.
//
// Wine reports a Unix program as started but leaves the process record it
// hands back unwritten: the handles and ids in it are whatever its own stack
// held (seen: window handles, bytes of text, small values that are live
// handles of this process). Closing or waiting on them closed live handles
// of the test process; by all signs its standard output was one, as a run
// went on and passed with its output cut off. There is no handle to wait on, so
// *process is always null and callers that need the input handled wait by
// time (pumping messages meanwhile).
inline bool xdo_start(const char* args, HANDLE* process)
{
    std::string cmd = std::string("/usr/bin/xdotool ") + args;
    std::wstring wcmd(cmd.begin(), cmd.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    *process = nullptr;
    return CreateProcessW(nullptr, wcmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
}

inline bool xdo_run(const char* args, bool wait = true)
{
    HANDLE process;
    if (!xdo_start(args, &process)) return false;
    if (wait && process) WaitForSingleObject(process, 10000);
    if (process) CloseHandle(process);
    return true;
}

// Moves the pointer to a screen point, then does the rest ("click 3",
// "mousedown 1", or nothing).
inline bool xdo_pointer(POINT at, const char* then = "")
{
    char args[128];
    snprintf(args, sizeof args, "mousemove %ld %ld %s", at.x, at.y, then);
    return xdo_run(args);
}
