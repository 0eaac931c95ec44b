// Real input through the X server for tests that drive windows as a person
// does.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Real input through the X server: runs xdotool (a Unix program, started
// through Wine's process creation) with the arguments and waits for it
// without taking any message (inside a modal loop only the loop may). False
// when it could not run. Without the wait it returns at once, for input that
// is to come while this thread runs a loop of its own; Wine may hand back no
// process handle for a Unix program, so such callers wait by time.
// Starts xdotool with the arguments: false when it could not start, else
// *process is its handle (null when Wine gives none) for the caller to wait
// on and close.
inline bool xdo_start(const char* args, HANDLE* process)
{
    std::string cmd = std::string("/usr/bin/xdotool ") + args;
    std::wstring wcmd(cmd.begin(), cmd.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    *process = nullptr;
    if (!CreateProcessW(nullptr, wcmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    *process = pi.hProcess;
    return true;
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
