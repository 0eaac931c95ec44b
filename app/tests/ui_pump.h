// Runs the user-interface thread's messages and session replies for a while,
// as the main loop would.
#pragma once

#include <windows.h>

#include "document/session.h"

inline void ui_pump(DWORD ms)
{
    DWORD start = GetTickCount();
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        session_drain_replies();
        Sleep(5);
    } while (GetTickCount() - start < ms);
}
