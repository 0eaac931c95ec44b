// Why a window could not be made, for the message of a test that needed one.
// Under Wine every window of a process hangs off its desktop window, which a
// window process (explorer) owns; a process left on a desktop without one
// (the desktop was closing as the process joined it, or its explorer did not
// start in time) can make no window at all, whatever it asks for.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Call right after the failed creation: the thread's last error is read first.
inline std::string window_failure_reason()
{
    const DWORD error = GetLastError();
    const HWND desktop = GetDesktopWindow();
    DWORD owner = 0;
    if (desktop) GetWindowThreadProcessId(desktop, &owner);
    char text[200];
    std::snprintf(text, sizeof text, "last error %lu; desktop window %p %s", (unsigned long)error, (void*)desktop,
                  owner ? "has its window process" : "has no window process: no window can be made in this process");
    return text;
}
