// Cursor state shared by every framework window.
#include "toolkit/win.h"

static bool win_busy_mode;

bool win_busy() { return win_busy_mode; }

HWND win_under_cursor()
{
    POINT p;
    if (!GetCursorPos(&p)) return nullptr;
    HWND h = WindowFromPoint(p);
    if (!h || GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId()) return nullptr;
    return h;
}

void win_update_cursor()
{
    HWND capture = GetCapture();
    if (capture) {
        SendMessageW(capture, WM_SETCURSOR, (WPARAM)capture, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return;
    }
    HWND h = win_under_cursor();
    if (!h) return;
    POINT p;
    GetCursorPos(&p);
    LRESULT hit = SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    UINT mouse = hit == HTCLIENT ? WM_MOUSEMOVE : WM_NCMOUSEMOVE;
    SendMessageW(h, WM_SETCURSOR, (WPARAM)h, MAKELPARAM((WORD)hit, mouse));
}

void win_set_busy(bool on)
{
    if (win_busy_mode == on) return;
    win_busy_mode = on;
    win_update_cursor();
}

void win_refresh_cursor()
{
    if (GetCapture()) return;
    HWND h = win_under_cursor();
    if (!h) return;
    SetCapture(h);
    ReleaseCapture();
}

u32 win_mouse_buttons()
{
    u32 b = 0;
    if (GetKeyState(VK_LBUTTON) < 0) b |= MK_LBUTTON;
    if (GetKeyState(VK_RBUTTON) < 0) b |= MK_RBUTTON;
    if (GetKeyState(VK_MBUTTON) < 0) b |= MK_MBUTTON;
    return b;
}

bool win_display_profile_path(HWND window, wchar_t* buffer)
{
    buffer[0] = 0;
    HDC dc = GetWindowDC(window);
    if (!dc) return false;
    DWORD n = MAX_PATH;
    BOOL ok = GetICMProfileW(dc, &n, buffer);
    ReleaseDC(window, dc);
    DWORD attributes = ok ? GetFileAttributesW(buffer) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

// Moves and releases, client and non-client, and the framework's copies.
static bool win_capture_loop_message(UINT m)
{
    switch (m) {
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WMX_NCMOUSEMOVE:
    case WMX_NCLBUTTONUP:
    case WMX_NCRBUTTONUP:
    case WMX_NCMBUTTONUP:
    case WMX_MOUSEMOVE:
    case WMX_LBUTTONUP:
    case WMX_RBUTTONUP:
    case WMX_MBUTTONUP:
        return true;
    }
    return false;
}

void win_capture_loop(HWND window)
{
    SetCapture(window);
    MSG m;
    for (;;) {
        BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage((int)m.wParam); // the outer loop must see it too
            break;
        }
        if (got < 0) break;
        if (win_capture_loop_message(m.message)) {
            if (!win_mouse_buttons()) break;
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    ReleaseCapture();
}
