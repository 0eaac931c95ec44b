// The notice a command showed, read the way the user reads it: its replies
// taken first (a command run on the session thread shows its notice from
// one), then the window's text, the window closed so that the next notice
// is seen afresh.
#pragma once

#include <windows.h>

#include <string>

#include "app/notice.h"
#include "document/session.h"

// The notice shown since the last call ("" without one); closes it.
inline std::wstring take_notice()
{
    session_drain_replies();
    wchar_t text[300] = L"";
    if (notice_state.window) {
        GetWindowTextW(notice_state.window, text, 300);
        DestroyWindow(notice_state.window);
        notice_state.window = nullptr;
    }
    return text;
}
