// Cursor state shared by every framework window.
#include "toolkit/win.h"

#include "foundation/sys.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <cwchar>

// A plain flag, not a count: two win_set_busy(true) calls followed by one win_set_busy(false)
// leave it off.
static bool win_busy_mode;

bool win_busy() { return win_busy_mode; }

// The cursor in the window's client rectangle.
static bool win_cursor_in_client(HWND window, POINT* client)
{
    RECT r;
    // The point is written before the rectangle is tested, so client can hold a position even when
    // the result is false. PtInRect leaves out the right and bottom edges.
    if (!GetCursorPos(client) || !ScreenToClient(window, client) || !GetClientRect(window, &r)) return false;
    return PtInRect(&r, *client) != 0;
}

// Nothing is drawn here: the chosen window is asked through WMX_SETCURSOR, with the hit code in
// the low word and the mouse message in the high word. While a window holds the capture, no hit
// test is made and the area counts as client.
void win_update_cursor()
{
    HWND capture = GetCapture();
    if (capture) {
        // A tracking loop keeps the cursor its filter chose.
        WININFO* info = win_info(capture);
        if (info && !info->loop_filter_save)
            SendMessageW(capture, WMX_SETCURSOR, (WPARAM)capture, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return;
    }
    HWND h = win_from_cursor();
    if (!h) return;
    const WinPoint p = win_cursor_pos();
    const LRESULT hit = SendMessageW(h, WMX_NCHITTEST, 0, MAKELPARAM(win_point_x(p), win_point_y(p)));
    const UINT mouse = hit == HTCLIENT ? WM_MOUSEMOVE : WM_NCMOUSEMOVE;
    SendMessageW(h, WMX_SETCURSOR, (WPARAM)h, MAKELPARAM((WORD)hit, mouse));
}

void win_set_busy(bool on)
{
    if (win_busy_mode == on) return;
    win_busy_mode = on;
    win_update_cursor();
}

void win_set_cursor(HWND window, HCURSOR cursor)
{
    WININFO* info = win_info(window);
    if (!info || info->cursor == cursor) return;
    // Stored before any message goes out, so a handler that reads the record finds the new cursor.
    info->cursor = cursor;
    HWND capture = GetCapture();
    if (!capture) {
        POINT c;
        if (win_from_cursor() == window && win_cursor_in_client(window, &c))
            SendMessageW(window, WMX_SETCURSOR, (WPARAM)window, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    } else if (capture == window && !info->capture_cursor) {
        // The capture holder's cursor changes at once, unless win_set_capture_cursor has put one
        // in place, which takes precedence. A null cursor shows the normal one.
        SetCursor(cursor ? cursor : ui_cursors.normal);
    }
}

// Needs a current capture whose window has a record. Null is ignored, so it cannot serve to clear
// a cursor set earlier.
void win_set_capture_cursor(HCURSOR cursor)
{
    if (!cursor) return;
    WININFO* info = win_info(GetCapture());
    if (!info || info->capture_cursor == cursor) return;
    info->capture_cursor = cursor;
    SetCursor(cursor);
}

void win_refresh_cursor()
{
    // SetCapture below would take the capture from its holder and upset a drag in progress.
    if (GetCapture()) return;
    HWND h = win_from_cursor();
    if (!h) return;
    SetCapture(h);
    ReleaseCapture();
}

// Null means whichever window the mouse belongs to now: the capture holder, else the one under the
// cursor. A given window gets the message only if it holds the capture or, with no capture, has
// the cursor in its client area.
void win_resend_mouse_move(HWND window)
{
    HWND capture = GetCapture();
    HWND target = nullptr;
    if (capture) {
        if (!window || window == capture) target = capture;
    } else if (window) {
        POINT c;
        if (win_cursor_in_client(window, &c)) target = window;
    } else {
        target = win_from_cursor();
    }
    WININFO* info = win_info(target);
    if (!info) return;
    const WinPoint c = win_cursor_pos_client(target);
    SendMessageW(target, WMX_MOUSEMOVE, (WPARAM)info->key_state, MAKELPARAM(win_point_x(c), win_point_y(c)));
}

// GetKeyState follows the messages this thread has taken from its queue, not the hardware at this
// instant. win_capture_loop relies on that: once it has taken a release, that button reads as up.
u32 win_mouse_buttons()
{
    u32 b = 0;
    if (GetKeyState(VK_LBUTTON) < 0) b |= MK_LBUTTON;
    if (GetKeyState(VK_RBUTTON) < 0) b |= MK_RBUTTON;
    if (GetKeyState(VK_MBUTTON) < 0) b |= MK_MBUTTON;
    return b;
}

WinApi win_api;

void win_api_load()
{
    // A library that fails to load leaves its pointers null, so users of win_api test a pointer
    // before the call or make sure that a caller has.
    win_api.shcore = sys_lib_load(L"shcore.dll");
    if (win_api.shcore)
        sys_lib_proc(win_api.shcore, L"shcore.dll", &win_api.get_dpi_for_monitor, "GetDpiForMonitor");
    win_api.mscms = sys_lib_load(L"mscms.dll");
    // Wine exports the Wcs functions as stubs that end the process when
    // called: there they count as missing and the window DC's profile is used.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (win_api.mscms && wine) {
        sys_lib_proc(win_api.mscms, L"mscms.dll", &win_api.get_color_directory, "GetColorDirectoryW");
    } else if (win_api.mscms) {
        sys_lib_proc(win_api.mscms, L"mscms.dll", &win_api.wcs_get_use_per_user_profiles, "WcsGetUsePerUserProfiles");
        sys_lib_proc(win_api.mscms, L"mscms.dll", &win_api.wcs_get_default_color_profile,
                     "WcsGetDefaultColorProfile");
        sys_lib_proc(win_api.mscms, L"mscms.dll", &win_api.get_color_directory, "GetColorDirectoryW");
    }
    win_api.get_icm_profile = GetICMProfileW;
    // GetModuleHandleW adds no reference, which is why win_api_free does not release this module.
    HMODULE user = GetModuleHandleW(L"user32.dll");
    sys_lib_proc(user, L"user32.dll", &win_api.get_pointer_type, "GetPointerType");
    sys_lib_proc(user, L"user32.dll", &win_api.set_gesture_config, "SetGestureConfig");
    sys_lib_proc(user, L"user32.dll", &win_api.adjust_window_rect_ex_for_dpi, "AdjustWindowRectExForDpi");
}

void win_api_free()
{
    if (win_api.shcore) FreeLibrary(win_api.shcore);
    if (win_api.mscms) FreeLibrary(win_api.mscms);
    // Clears the function pointers too, so none is left pointing into an unloaded library.
    win_api = WinApi{};
}

// 0 means no forced DPI. win_dpi applies it to windows that have a record; win_monitor_dpi ignores
// it.
static int win_forced;

void win_set_forced_dpi(int dpi) { win_forced = dpi; }
int win_forced_dpi() { return win_forced; }

int win_monitor_dpi(WININFO* info)
{
    if (info && windows_version() >= 0x603 && win_api.get_dpi_for_monitor) {
        UINT x = 0, y = 0;
        HMONITOR m = MonitorFromWindow(info->hwnd, MONITOR_DEFAULTTOPRIMARY);
        // MDT_EFFECTIVE_DPI; a failed query falls back to the system DPI.
        if (m && SUCCEEDED(win_api.get_dpi_for_monitor(m, 0, &x, &y)) && x) return (int)x;
    }
    return ui_system_dpi();
}

int win_dpi(HWND window)
{
    WININFO* info = win_info(window);
    if (!info) return ui_system_dpi();
    return win_forced ? win_forced : win_monitor_dpi(info);
}

// ".icc" or ".icm" in any case.
static bool win_profile_extension_ok(const wchar_t* name)
{
    // The last dot counts: "a.icc.bak" yields ".bak" and is refused, and so is a name with no dot.
    const wchar_t* dot = wcsrchr(name, L'.');
    return dot && (_wcsicmp(dot, L".icc") == 0 || _wcsicmp(dot, L".icm") == 0);
}

static bool win_is_file(const wchar_t* path)
{
    DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The caller must have checked that wcs_get_default_color_profile is loaded, as it is called below
// without a test. buffer must hold MAX_PATH characters.
ErrorCode monitor_default_profile_path(HMONITOR monitor, wchar_t* buffer)
{
    MONITORINFOEXW mi{};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(monitor, &mi)) return GetLastError();
    wchar_t key[128] = {};
    DISPLAY_DEVICEW dd;
    // The interface names of the adapter's monitors sit at every second index.
    for (DWORD i = 0;; i += 2) {
        dd = DISPLAY_DEVICEW{};
        dd.cb = sizeof dd;
        if (!EnumDisplayDevicesW(mi.szDevice, i, &dd, EDD_GET_DEVICE_INTERFACE_NAME)) break;
        // Both low bits must be set, meaning active and attached. The first such monitor wins; if
        // there is none, key stays empty and the queries still run.
        if ((dd.StateFlags & 3) == 3) {
            wsb_copy(key, NEV_COUNTOF(key), dd.DeviceKey);
            break;
        }
    }
    int scope = 0; // system-wide
    BOOL per_user = FALSE;
    if (win_api.wcs_get_use_per_user_profiles &&
        win_api.wcs_get_use_per_user_profiles(key, 0x6D6E7472 /* 'mntr' */, &per_user) && per_user)
        scope = 1; // the current user
    wchar_t name[MAX_PATH] = {};
    // CPT_ICC (0), CPST_RGB_WORKING_SPACE (5), profile id 0; the size is in bytes.
    if (!win_api.wcs_get_default_color_profile(scope, key, 0, 5, 0, sizeof name, name)) return GetLastError();
    if (!win_profile_extension_ok(name)) return 2;
    wchar_t dir[MAX_PATH] = {};
    DWORD size = sizeof dir;
    // The profile query gives a bare file name, so the colour directory is put in front to make a
    // full path.
    if (win_api.get_color_directory && win_api.get_color_directory(nullptr, dir, &size) && dir[0])
        wsb_format(buffer, MAX_PATH, L"%s\\%s", dir, name);
    return 0;
}

ErrorCode window_icm_profile_path(HWND window, wchar_t* buffer)
{
    HDC dc = GetWindowDC(window);
    if (!dc) return GetLastError();
    wchar_t name[MAX_PATH] = {};
    DWORD n = MAX_PATH;
    BOOL ok = win_api.get_icm_profile ? win_api.get_icm_profile(dc, &n, name) : GetICMProfileW(dc, &n, name);
    // Released before the result is looked at, so the later returns need no cleanup of their own.
    ReleaseDC(window, dc);
    if (!ok) return ERROR_FILE_NOT_FOUND;
    name[MAX_PATH - 1] = 0;
    if (!win_profile_extension_ok(name)) return 2;
    wsb_copy(buffer, MAX_PATH, name);
    return 0;
}

bool win_display_profile_path(HWND window, wchar_t* buffer)
{
    // monitor_default_profile_path can return 0 without writing a path, so the buffer starts
    // cleared and the file test decides. On a false return the buffer is all zeros.
    wmemset(buffer, 0, MAX_PATH);
    if (win_api.wcs_get_default_color_profile) {
        HMONITOR m = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
        if (!m) return false;
        if (monitor_default_profile_path(m, buffer) == 0 && win_is_file(buffer)) return true;
        wmemset(buffer, 0, MAX_PATH);
    }
    if (window_icm_profile_path(window, buffer) == 0 && win_is_file(buffer)) return true;
    wmemset(buffer, 0, MAX_PATH);
    return false;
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

// A WM_QUIT a loop took is posted again for the loops outside.
static void win_pass_quit(const MSG& m) { PostQuitMessage((int)m.wParam); }

// Swallows moves and releases and dispatches the rest until no button is down. With left and right
// held, releasing left leaves MK_RBUTTON set and the loop goes on; releasing right ends it.
// Entered with no button down, it ends at the first move.
void win_capture_loop(HWND window)
{
    SetCapture(window);
    MSG m;
    for (;;) {
        const BOOL got = win_get_message(&m);
        if (got == 0) {
            win_pass_quit(m);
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

// Breaks of other windows' loops kept while this one runs.
static constexpr u32 WIN_LOOP_BREAKS_HELD = 8;

// The windows whose tracking loop runs (with its filter installed),
// innermost first.
struct TrackLoopFrame {
    HWND window;
    TrackLoopFrame* outer;
};
static TrackLoopFrame* track_loops;

static void win_track_loop_leave(TrackLoopFrame* frame)
{
    // Walks the links rather than the frames, so the head and an inner frame are unlinked the same
    // way. Frames live on the stack of win_track_loop and must be out of the list before it
    // returns.
    for (TrackLoopFrame** p = &track_loops; *p; p = &(*p)->outer)
        if (*p == frame) {
            *p = frame->outer;
            return;
        }
}

// Also true for an outer loop that waits while an inner one runs.
bool win_in_track_loop(HWND window)
{
    for (const TrackLoopFrame* f = track_loops; f; f = f->outer)
        if (window && f->window == window) return true;
    return false;
}

// Runs a nested message loop with loop_filter in place of the window's own filter, and returns the
// value given to win_track_loop_end. -1 stands for a loop that did not start, a quit, a failed
// read or a destroyed window, so it is a poor choice for a caller's own result.
i64 win_track_loop(WININFO* info, WPARAM code, LPARAM point, MessageFilter loop_filter)
{
    // One saved filter per window: a loop inside its own loop would save
    // the loop filter and lose the window's own one.
    if (!info || !loop_filter || info->loop_filter_save) return -1;
    const HWND window = info->hwnd;
    SendMessageW(window, WMX_ENTERNCLOOP, 0, 0);
    // The enter notices may have closed the window.
    if (win_info(window) != info) return -1;
    // The handle is taken now because info may be gone by the time the root has to be told.
    const HWND root = info->root ? info->root->hwnd : window;
    SetCapture(window);
    // A non-null loop_filter_save also marks the loop as running: it blocks a second loop on this
    // window and keeps win_update_cursor from asking for a cursor.
    info->loop_filter_save = info->filter;
    info->filter = loop_filter;
    TrackLoopFrame frame = {window, track_loops};
    track_loops = &frame;
    loop_filter(info, window, WMX_NCLOOP_INIT, code, point);
    i64 result = -1;
    // The init call may already have destroyed the window, so this is checked before the first
    // message is read.
    bool alive = win_info(window) == info;
    MSG m;
    MSG held[WIN_LOOP_BREAKS_HELD];
    u32 others = 0;
    while (alive) {
        const BOOL got = win_get_message(&m);
        if (got == 0) win_pass_quit(m);
        if (got <= 0) break;
        if (m.message == WMX_NCLOOP_BREAK) {
            if (m.hwnd == window) {
                result = (i64)m.wParam;
                break;
            }
            // Another window's loop (the one outside): it gets it afterwards.
            if (others < WIN_LOOP_BREAKS_HELD) held[others++] = m;
            continue;
        }
        // Dropped before TranslateMessage, so Alt combinations and system commands such as close
        // or move do not act during tracking.
        if (m.message == WM_SYSKEYDOWN || m.message == WM_SYSKEYUP || m.message == WM_SYSCHAR ||
            m.message == WM_SYSCOMMAND)
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
        // A window destroyed inside its loop took its record along.
        alive = win_info(window) == info;
    }
    // A break posted twice would end the window's next loop at once. (The
    // filter does not keep a WM_QUIT out: it goes back.)
    while (PeekMessageW(&m, window, WMX_NCLOOP_BREAK, WMX_NCLOOP_BREAK, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            win_pass_quit(m);
            break;
        }
    }
    // Goes out in order of arrival, once this loop has stopped reading, so the outer loops find
    // their own breaks.
    for (u32 i = 0; i < others; i++) PostMessageW(held[i].hwnd, held[i].message, held[i].wParam, held[i].lParam);
    win_track_loop_leave(&frame);
    // From here info may be a dangling pointer, so this branch works with the saved handles alone.
    if (!alive) {
        if (GetCapture() == window) ReleaseCapture();
        // The root still counts the loop among its capture modes: it ends there.
        if (root != window && win_info(root)) SendMessageW(root, WMX_EXITNCLOOP, 0, 0);
        return -1;
    }
    // The window's own filter returns before the capture is released and the exit notice sent,
    // since both reach the window at once and must not meet the loop's filter. Clearing the saved
    // one lets a new loop start from the exit notice.
    info->filter = info->loop_filter_save;
    info->loop_filter_save = nullptr;
    ReleaseCapture();
    SendMessageW(window, WMX_EXITNCLOOP, 0, 0);
    return result;
}

// Has to be posted: a sent message would go straight to the window procedure and win_track_loop
// would not see it in its queue. The call returns before the loop has ended.
void win_track_loop_end(HWND window, WPARAM result) { PostMessageW(window, WMX_NCLOOP_BREAK, result, 0); }
