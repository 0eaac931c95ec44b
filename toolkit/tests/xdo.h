// Real input through the X server for tests that drive windows as a person
// does.
#pragma once

#include <windows.h>

#include <string>

// Real input through the X server: runs xdotool (a Unix program, started
// through Wine's process creation) with the arguments and waits for it
// without taking any message (inside a modal loop only the loop may). False
// when it could not run.
inline bool xdo_run(const char* args)
{
    std::string cmd = std::string("/usr/bin/xdotool ") + args;
    std::wstring wcmd(cmd.begin(), cmd.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, wcmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
}
