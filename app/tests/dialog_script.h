// Real dialogs driven as a person does: steps of real keyboard and pointer
// input (xdotool) played on the dialog while the command that opened it
// runs its modal loop.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "toolkit/tests/xdo.h"

namespace {

// What a person does in the open dialog, played from a thread timer, which
// runs inside the dialog's own message loop. A step gets the dialog (the
// active window with the expected title); the steps stop when the dialog
// has gone. A step runs once the input of the last one has been handled:
// the thread found settled (input_settled) on two ticks running. Should it
// never settle (a window painting without end), the step runs after
// kSettleMs as it would after a fixed pause.
// A step that finds the dialog not yet in the state it reads (its input or
// what the input started elsewhere not through yet) sets `again` and runs
// once more when the thread has settled again.
constexpr UINT kScriptTickMs = 10;
constexpr DWORD kSettleMs = 2000;
// A script still running after this long is given up (the dialog closed).
constexpr DWORD kScriptLimitMs = 40000;
struct DialogScript {
    const wchar_t* title = nullptr;
    std::vector<std::function<void(HWND)>> steps;
    size_t next = 0;
    DWORD began = 0, last_step = 0;
    int settled = 0; // ticks in a row the thread was found settled
    HWND dialog = nullptr;
    bool again = false;
};
DialogScript script;

void CALLBACK script_tick(HWND, UINT, UINT_PTR timer, DWORD)
{
    wchar_t title[128] = {};
    HWND w = GetActiveWindow();
    if (w) GetWindowTextW(w, title, 128);
    const bool open = w && !wcscmp(title, script.title);
    const DWORD now = GetTickCount();
    if (now - script.began > kScriptLimitMs || script.next >= script.steps.size() || (!open && script.next > 0)) {
        KillTimer(nullptr, timer);
        // A dialog the script could not end is closed so the test goes on,
        // also one that never became the active window (its modal loop
        // would otherwise wait for ever).
        HWND d = open ? w : FindWindowW(nullptr, script.title);
        if (d && GetWindowThreadProcessId(d, nullptr) != GetCurrentThreadId()) d = nullptr;
        if (d && script.next < script.steps.size()) PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (!open) {
        script.settled = 0;
        return;
    }
    script.settled = input_settled() ? script.settled + 1 : 0;
    // The dialog's opening counts as the input of a step before the first.
    if (!script.last_step) script.last_step = now;
    if (script.settled < 2 && now - script.last_step < kSettleMs) return;
    script.settled = 0;
    script.dialog = w;
    script.again = false;
    script.steps[script.next](w);
    script.last_step = GetTickCount();
    if (!script.again) script.next++;
}

// Starts the script's ticks on this thread; the timer to kill at its end.
[[maybe_unused]] UINT_PTR script_start(const wchar_t* title, std::vector<std::function<void(HWND)>> steps)
{
    script = DialogScript();
    script.title = title;
    script.steps = std::move(steps);
    script.began = GetTickCount();
    return SetTimer(nullptr, 0, kScriptTickMs, script_tick);
}

// Runs the command while the steps play on its dialog; false when the
// dialog never took all the steps.
[[maybe_unused]] bool command_with_dialog(u32 command, const wchar_t* title, std::vector<std::function<void(HWND)>> steps)
{
    const UINT_PTR timer = script_start(title, std::move(steps));
    command_run(command);
    KillTimer(nullptr, timer);
    return script.next == script.steps.size();
}

[[maybe_unused]] std::function<void(HWND)> keys(const char* args)
{
    return [args](HWND) { EXPECT_TRUE(xdo_run(args)); };
}

// Reads the dialog's item text (what the person sees), then presses keys.
[[maybe_unused]] std::function<void(HWND)> read_then(int id, std::wstring* out, const char* args)
{
    return [=](HWND d) {
        wchar_t s[64] = {};
        GetDlgItemTextW(d, id, s, 64);
        *out = s;
        EXPECT_TRUE(xdo_run(args));
    };
}

// The button or label of a dialog with the text.
[[maybe_unused]] HWND child_with_text(HWND dialog, const wchar_t* text)
{
    for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        wchar_t s[256] = {};
        GetWindowTextW(w, s, 256);
        if (!wcscmp(s, text)) return w;
    }
    return nullptr;
}

// A click at the middle of the window (or of a rectangle in its client).
[[maybe_unused]] bool click_on(HWND w, const RECT* part = nullptr)
{
    RECT r;
    if (part) {
        r = *part;
        MapWindowPoints(w, nullptr, (POINT*)&r, 2);
    } else {
        GetWindowRect(w, &r);
    }
    char args[96];
    snprintf(args, sizeof args, "mousemove %ld %ld click 1", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return xdo_run(args);
}

} // namespace
