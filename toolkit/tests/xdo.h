// Real input through the X server for tests that drive windows as a person
// does.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/tests/unix_shell.h"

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

// An xdotool argument line's words, split at blanks and tabs.
inline std::vector<std::string> xdo_words(const char* args)
{
    std::vector<std::string> words;
    for (const char* p = args; *p;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        const char* b = p;
        while (*p && *p != ' ' && *p != '\t') p++;
        words.emplace_back(b, p);
    }
    return words;
}

// Runs xdotool and, unless wait is false, returns once it has ended and its
// events are with the X server: the shell it runs in (the process's kept
// shell, see unix_shell_kept) leaves a marker file (Z: is the Unix root)
// that is polled, as there is no process to wait on.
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
    // The words xdotool got when started directly (every backslash
    // literal), each single-quoted for the shell.
    std::vector<std::string> words = xdo_words(args);
    // xdotool sleeps 100 ms after a click (its delay between clicks) before
    // it goes on or ends. A plain click that ends the line has nothing after
    // it to keep apart: it ends at once, with the same events.
    const size_t n = words.size();
    if (n >= 2 && words[n - 2] == "click" && words[n - 1].size() == 1 && words[n - 1][0] >= '1' && words[n - 1][0] <= '9')
        words.insert(words.end() - 1, {"--delay", "0"});
    std::string script = "/usr/bin/xdotool";
    for (const std::string& w : words) {
        script += " '";
        for (char c : w) script += c == '\'' ? std::string("'\\''") : std::string(1, c);
        script += "'";
    }
    return unix_shell_run_in(script, 10000, pump, unix_shell_kept()) >= 0;
}

// Whether this thread has handled the input that came to it: a wait of no
// time has Wine's display driver read the X events that are in (it reads
// them only in such waits, and an empty PeekMessage), and nothing is left
// in the queue to be handled (posted or sent messages, input, painting;
// timers are not counted). Once xdo_run has returned, its events are with
// the X server, which hands them on as it carries them out: a thread found
// settled twice in a row, a tick apart, has handled them, and what the
// input changes in this thread can be read.
inline bool input_settled()
{
    MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return HIWORD(GetQueueStatus(QS_ALLINPUT & ~QS_TIMER)) == 0;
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

// A click on a top-level window's caption, as a user gives a window the
// keyboard: under Wine a window can be the foreground one while the keys
// still go nowhere (seen right after a dialog closed, on a loaded machine).
inline bool xdo_click_caption(HWND w)
{
    RECT r;
    if (!GetWindowRect(w, &r)) return false;
    const bool ok = xdo_pointer({r.left + 100, r.top + GetSystemMetrics(SM_CYCAPTION) / 2 + 2}, "click 1");
    Sleep(200);
    return ok;
}
