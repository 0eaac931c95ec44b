// Real input through the X server for tests that drive windows as a person
// does.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Runs a Unix command line through /bin/sh from Wine and returns its exit
// status once it has ended: -1 when it could not be started (or holds a
// double quote, which the Windows command line would take apart), -2 when
// it did not end within timeout_ms. Wine hands back no process to wait on
// (see xdo_start), so the shell writes the status into a file of /tmp
// (Z: is the Unix root) that is polled; pump, if any, serves this thread's
// messages meanwhile (a test's own window may be asked for clipboard data).
inline int unix_shell_run(const std::string& command, DWORD timeout_ms, void (*pump)())
{
    if (command.find('"') != std::string::npos) return -1;
    static unsigned serial;
    char unix_marker[96];
    // Test runs of other Wine prefixes share /tmp and may have the same
    // process ids: the time makes the name their own.
    snprintf(unix_marker, sizeof unix_marker, "/tmp/nev-sh-%lu-%u-%llx", GetCurrentProcessId(), ++serial,
             (unsigned long long)GetTickCount64());
    std::wstring wmarker = L"Z:";
    for (const char* p = unix_marker; *p; p++) wmarker += *p == '/' ? L'\\' : (wchar_t)*p;
    DeleteFileW(wmarker.c_str());
    // Written under another name and renamed: the status is read whole.
    const std::string script =
        command + "; echo $? > " + unix_marker + ".part && mv " + unix_marker + ".part " + unix_marker;
    std::wstring line = L"Z:\\bin\\sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The handles in pi are not written for a Unix program: never closed.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    const DWORD start = GetTickCount();
    for (;;) {
        HANDLE f = CreateFileW(wmarker.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            char text[16] = {};
            DWORD got = 0;
            ReadFile(f, text, sizeof text - 1, &got, nullptr);
            CloseHandle(f);
            DeleteFileW(wmarker.c_str());
            return atoi(text);
        }
        if (GetTickCount() - start >= timeout_ms) return -2;
        if (pump) pump();
        Sleep(5);
    }
}

// Runs xdotool and, unless wait is false, returns once it has ended and its
// events are with the X server: the shell it runs in leaves a marker file
// (Z: is the Unix root) that is polled, as there is no process to wait on.
// Under load xdotool can start long after it was asked for; counting the
// time to settle from its end keeps that out of the tests' timing. pump
// (if any) serves this thread's messages meanwhile. False when xdotool could
// not be started or did not end within 10 s.
inline bool xdo_run_then(const char* args, void (*pump)())
{
    // Double quotes would group words differently in the two parsers; no
    // test sends them, and such a call is started as before, unsynchronised.
    if (strchr(args, '"')) {
        HANDLE process;
        return xdo_start(args, &process);
    }
    // The words xdotool got when started directly (split at blanks, every
    // backslash literal), each single-quoted for the shell.
    std::string script = "/usr/bin/xdotool";
    for (const char* p = args; *p;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        script += " '";
        for (; *p && *p != ' ' && *p != '\t'; p++) script += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
        script += "'";
    }
    return unix_shell_run(script, 10000, pump) >= 0;
}

inline bool xdo_run(const char* args, bool wait = true)
{
    if (wait) return xdo_run_then(args, nullptr);
    HANDLE process;
    return xdo_start(args, &process);
}

// Moves the pointer to a screen point, then does the rest ("click 3",
// "mousedown 1", or nothing).
inline bool xdo_pointer(POINT at, const char* then = "")
{
    char args[128];
    snprintf(args, sizeof args, "mousemove %ld %ld %s", at.x, at.y, then);
    return xdo_run(args);
}
