// Waiting for a window's timer by its ticks, not by the clock.
#pragma once

#include <windows.h>

// Pumps until the window's timer `id` came `ticks` times or ms milliseconds
// passed; the ticks seen. What a tick does (or must not do) is checked over
// ticks that really came, which a loaded machine spaces out.
inline int viewtest_pump_timer_ticks(HWND w, UINT_PTR id, int ticks, int ms)
{
    int seen = 0;
    const DWORD start = GetTickCount();
    while (seen < ticks && (int)(GetTickCount() - start) < ms) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            seen += m.message == WM_TIMER && m.hwnd == w && m.wParam == id;
            DispatchMessageW(&m);
        }
        Sleep(5);
    }
    return seen;
}
