// The popup menu this thread shows, found by the record each menu window
// carries: a test drives the menu loop with real input and looks for the
// popup it opened.
#pragma once

#include <windows.h>

#include "toolkit/menupopup.h"

// The open popup menu window of this thread (the last one listed where
// several are open), or null.
inline HWND open_popup()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            const MenuRecord* r = (const MenuRecord*)GetPropW(w, MENU_PROPERTY);
            if (r && r->depth >= 1 && IsWindowVisible(w)) *(HWND*)p = w;
            return TRUE;
        },
        (LPARAM)&found);
    return found;
}
