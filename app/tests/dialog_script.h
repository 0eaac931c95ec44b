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

// What a person does in the open dialog, a step per tick of a thread
// timer, which runs inside the dialog's own message loop. A step gets the
// dialog (the active window with the expected title); the steps stop when
// the dialog has gone.
// A step that finds the dialog not yet in the state it reads (input from the
// last step not handled yet: xdotool's events reach the dialog when Wine reads
// them, not when xdotool returns) sets `again` and runs once more on the next
// tick.
struct DialogScript {
    const wchar_t* title = nullptr;
    std::vector<std::function<void(HWND)>> steps;
    size_t next = 0;
    int ticks = 0;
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
    if (++script.ticks > 80 || script.next >= script.steps.size() || (!open && script.next > 0)) {
        KillTimer(nullptr, timer);
        // A dialog the script could not end is closed so the test goes on.
        if (open && script.next < script.steps.size()) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (!open) return;
    script.dialog = w;
    script.again = false;
    script.steps[script.next](w);
    if (!script.again) script.next++;
}

// Runs the command while the steps play on its dialog; false when the
// dialog never took all the steps.
[[maybe_unused]] bool command_with_dialog(u32 command, const wchar_t* title, std::vector<std::function<void(HWND)>> steps)
{
    script = DialogScript();
    script.title = title;
    script.steps = std::move(steps);
    const UINT_PTR timer = SetTimer(nullptr, 0, 250, script_tick);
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
