// The clipboard's text for tests that put it there or read what a control
// put.
#pragma once

#include <windows.h>

#include <string>

// Opens the clipboard, waiting (at most two seconds) while another window of
// the display has it open: Wine's own clipboard service opens it too when
// the X server asks for its contents.
inline bool open_clipboard_waiting(HWND owner)
{
    for (int i = 0; i < 200; i++) {
        if (OpenClipboard(owner)) return true;
        Sleep(10);
    }
    return false;
}

inline bool put_clipboard(HWND owner, const std::wstring& s)
{
    if (!open_clipboard_waiting(owner)) return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * sizeof(wchar_t));
    auto* p = (wchar_t*)GlobalLock(block);
    wmemcpy(p, s.c_str(), s.size() + 1);
    GlobalUnlock(block);
    const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    return ok;
}

inline std::wstring get_clipboard()
{
    std::wstring out;
    if (!open_clipboard_waiting(nullptr)) return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = (const wchar_t*)GlobalLock(h)) {
            out = p;
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}
