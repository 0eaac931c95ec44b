// Window utilities: the message-loop read, redraw and flush, the time source.
#include "toolkit/winutil.h"

#include "foundation/sys.h"
#include "foundation/wsb.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"

#include <algorithm>
#include <cstdarg>

static WinTickSource win_tick_source;

void win_set_tick_source(WinTickSource source) { win_tick_source = source; }

// The count is 32 bits wide and wraps after about 49.7 days, so callers should compare two
// readings by unsigned subtraction: 0x10 - 0xFFFFFFF0 still gives 0x20.
u32 win_tick_count() { return win_tick_source ? win_tick_source() : (u32)GetTickCount(); }

static WinReplyHook win_reply_hook;

void win_set_reply_hook(WinReplyHook hook) { win_reply_hook = hook; }

void win_run_replies()
{
    if (win_reply_hook) win_reply_hook();
}

BOOL win_get_message(MSG* msg)
{
    // GetMessageW returns 0 for WM_QUIT and -1 on an error, so a loop that only tests for non-zero
    // would keep running on failure.
    const BOOL got = GetMessageW(msg, nullptr, 0, 0);
    // The replies run before the caller dispatches the message just taken.
    if (got > 0) win_run_replies();
    return got;
}

void win_flush()
{
    // The copy is made only from system version 6.0 on and with composition off; the version test
    // comes first, so older systems are never asked about composition.
    if (windows_version() < 0x600 || win_composition_enabled()) return;
    HDC screen = GetDC(nullptr);
    if (!screen) return;
    BitBlt(screen, 0, 0, 1, 1, screen, 0, 0, SRCCOPY);
    ReleaseDC(nullptr, screen);
}

void win_redraw(HWND window, u32 flags) { win_redraw_rect(window, nullptr, flags); }

void win_redraw_rect(HWND window, const RECT* rect, u32 flags)
{
    // RedrawWindow takes a null window to mean the desktop window, so a null handle must stop
    // here.
    if (!window) return;
    RedrawWindow(window, rect, nullptr, RDW_INVALIDATE | flags);
    if (flags & RDW_UPDATENOW) win_flush();
}

void win_update(HWND window)
{
    // UpdateWindow sends WM_PAINT straight to the window procedure, and only when something is
    // invalid; it invalidates nothing itself.
    UpdateWindow(window);
    win_flush();
}

void win_update_every(HWND window, i32 n)
{
    WININFO* info = win_info(window);
    if (!info) return;
    // With n = 3 the first two calls only count and the third paints and starts again from 0; n of
    // 1 or less paints on every call. The counter sits in the window's record, so all callers for
    // one window share it.
    if (++info->update_count < n) return;
    info->update_count = 0;
    win_update(window);
}

// Also serves as the EnumChildWindows callback, where returning TRUE keeps the enumeration going.
// SWP_FRAMECHANGED makes the window recalculate its frame although its size stays the same;
// SWP_NOREDRAW means the caller must repaint.
static BOOL CALLBACK win_frame_changed(HWND window, LPARAM extra)
{
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                     (UINT)extra);
    return TRUE;
}

void win_refresh_frames(HWND window, u32 extra)
{
    win_frame_changed(window, extra);
    // EnumChildWindows already visits children of children, so no recursion is needed.
    EnumChildWindows(window, win_frame_changed, extra);
}

void win_show_window(HWND window, int show_command)
{
    // The size is corrected before the window is shown, so it does not appear too small and then
    // jump. A width of 150 with a minimum of 200 becomes 200; the maximum is not applied here.
    if (const WININFO* info = win_info(window)) {
        RECT r;
        win_get_rect(window, &r);
        const i32 w = r.right - r.left, h = r.bottom - r.top;
        const i32 want_w = w < info->min_track_cx ? info->min_track_cx : w;
        const i32 want_h = h < info->min_track_cy ? info->min_track_cy : h;
        if (want_w != w || want_h != h)
            SetWindowPos(window, nullptr, 0, 0, want_w, want_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(window, show_command);
}

// ---- rectangles and points ----

void win_get_rect(HWND window, RECT* out)
{
    if (!window || !GetWindowRect(window, out)) *out = RECT{};
}

void win_get_rect_xywh(HWND window, WinBox* out)
{
    RECT r;
    win_get_rect(window, &r);
    *out = WinBox{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

i32 win_get_rect_in_parent(HWND window, WinBox* out)
{
    RECT r;
    win_get_rect(window, &r);
    // GetParent returns the owner for a popup, so the style is tested first: only a real child is
    // converted, and an owned popup keeps screen coordinates.
    HWND parent = (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr;
    // The rectangle is passed as two points, its corners; with a count of 2 MapWindowPoints also
    // keeps left and right in order when the parent is mirrored.
    if (parent) MapWindowPoints(nullptr, parent, (POINT*)&r, 2);
    *out = WinBox{r.left, r.top, r.right - r.left, r.bottom - r.top};
    return r.left;
}

i32 win_get_size(HWND window, RECT* out)
{
    RECT r;
    win_get_rect(window, &r);
    *out = RECT{0, 0, r.right - r.left, r.bottom - r.top};
    return out->right;
}

void win_client_size(HWND window, RECT* out)
{
    RECT c{};
    if (!window || !GetClientRect(window, &c)) c = RECT{};
    *out = RECT{0, 0, c.right - c.left, c.bottom - c.top};
}

void win_set_rect(HWND window, const RECT* r)
{
    // SetWindowPos reads the position in the parent's client coordinates for a child and in screen
    // coordinates for a top-level window, so the caller must supply the matching kind.
    SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

WinPoint win_screen_to_window(HWND window, WinPoint p)
{
    RECT r;
    if (!window || !GetWindowRect(window, &r)) return p;
    // For a window whose corner is at (100, 50), the screen point (130, 70) becomes (30, 20).
    return win_point(win_point_x(p) - r.left, win_point_y(p) - r.top);
}

WinPoint win_screen_to_client(HWND window, WinPoint p)
{
    POINT q = {win_point_x(p), win_point_y(p)};
    if (!window || !ScreenToClient(window, &q)) return p;
    return win_point(q.x, q.y);
}

LPARAM win_screen_to_client_lparam(HWND window, WinPoint p)
{
    const WinPoint c = win_screen_to_client(window, p);
    // Each coordinate is cut to 16 bits: -5 is packed as 0xFFFB and win_lparam_to_point restores
    // it, but values outside -32768..32767 do not survive.
    return MAKELPARAM((u16)win_point_x(c), (u16)win_point_y(c));
}

// The casts to i16 restore the sign; points on a monitor left of or above the primary one are
// negative and would otherwise read as large positive numbers.
WinPoint win_lparam_to_point(LPARAM lp) { return win_point((i16)LOWORD(lp), (i16)HIWORD(lp)); }

void win_client_rect_to_screen(HWND window, const RECT* rect, RECT* out)
{
    *out = *rect;
    if (window) MapWindowPoints(window, nullptr, (POINT*)out, 2);
}

WinPoint win_client_to_screen(HWND window, i32 x, i32 y)
{
    POINT q = {x, y};
    if (window) ClientToScreen(window, &q);
    return win_point(q.x, q.y);
}

WinPoint win_client_to_window(HWND window, i32 x, i32 y)
{
    // Going through the screen adds the frame: if the client area starts 8 right of and 31 below
    // the window's corner, client (0, 0) becomes (8, 31).
    return win_screen_to_window(window, win_client_to_screen(window, x, y));
}

WinPoint win_screen_xy_to_window(HWND window, i32 x, i32 y) { return win_screen_to_window(window, win_point(x, y)); }

LPARAM win_screen_xy_to_client(HWND window, i32 x, i32 y)
{
    return win_screen_to_client_lparam(window, win_point(x, y));
}

WinPoint win_cursor_pos()
{
    POINT p{};
    GetCursorPos(&p);
    return win_point(p.x, p.y);
}

WinPoint win_cursor_pos_client(HWND window) { return win_screen_to_client(window, win_cursor_pos()); }

HWND win_from_point(WinPoint p)
{
    // WindowFromPoint passes over hidden and disabled windows, so the result over a disabled child
    // can be the window beneath it.
    HWND h = WindowFromPoint(POINT{win_point_x(p), win_point_y(p)});
    if (!h || GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId() || !win_info(h)) return nullptr;
    return h;
}

HWND win_from_window_point(HWND window, WinPoint p)
{
    RECT r;
    win_get_rect(window, &r);
    return win_from_point(win_point(win_point_x(p) + r.left, win_point_y(p) + r.top));
}

HWND win_from_cursor() { return win_from_point(win_cursor_pos()); }

HWND win_child_at(HWND window, WinPoint p)
{
    POINT q = {win_point_x(p), win_point_y(p)};
    ScreenToClient(window, &q);
    // Only direct children are searched, and disabled ones are found too; a point outside the
    // window's client area gives null.
    return ChildWindowFromPointEx(window, q, CWP_SKIPINVISIBLE);
}

bool win_monitor_rects(HWND window, RECT* monitor, RECT* work)
{
    if (!window) {
        // The virtual screen can start at negative coordinates: x = -1920 with a width of 3840
        // spans -1920 to 1920.
        const i32 x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const RECT v = {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        if (monitor) *monitor = v;
        if (work) *work = v;
        return false;
    }
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &mi);
    if (monitor) *monitor = mi.rcMonitor;
    if (work) *work = mi.rcWork;
    return (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
}

// ---- sizes, placement and text ----

void win_set_min_track_size(HWND window, i32 cx, i32 cy)
{
    WININFO* info = win_info(window);
    if (!info) return;
    // A minimum once set can be replaced but not taken back to 0 here, while a maximum of 0
    // removes the limit. Passing -1 for one axis to either setter changes only the other.
    if (cx > 0) info->min_track_cx = cx;
    if (cy > 0) info->min_track_cy = cy;
}

void win_set_max_track_size(HWND window, i32 cx, i32 cy)
{
    WININFO* info = win_info(window);
    if (!info) return;
    if (cx >= 0) info->max_track_cx = cx;
    if (cy >= 0) info->max_track_cy = cy;
}

static i32 win_clamp_track(i32 v, i32 min, i32 max)
{
    if (v < min) v = min;
    // Tested last, so the maximum wins over a larger minimum: v = 50, min = 200, max = 150 gives
    // 150.
    if (max > 0 && v > max) v = max;
    return v;
}

void win_clamp_to_track_size(const WININFO* info, RECT* r)
{
    // The left and top edges stay fixed; only right and bottom move.
    r->right = r->left + win_clamp_track(r->right - r->left, info->min_track_cx, info->max_track_cx);
    r->bottom = r->top + win_clamp_track(r->bottom - r->top, info->min_track_cy, info->max_track_cy);
}

void win_set_placement(HWND window, const WINDOWPLACEMENT* placement, int show_command)
{
    WINDOWPLACEMENT p = *placement;
    // SetWindowPlacement fails unless length holds the structure's size, so it is set here
    // whatever the caller stored. Working on a copy leaves the caller's placement unchanged.
    p.length = sizeof p;
    p.showCmd = (UINT)show_command;
    if (const WININFO* info = win_info(window)) win_clamp_to_track_size(info, &p.rcNormalPosition);
    SetWindowPlacement(window, &p);
}

static void win_work_area_of(HWND reference, RECT* work)
{
    if (reference) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(reference, MONITOR_DEFAULTTONEAREST), &mi)) {
            *work = mi.rcWork;
            return;
        }
    }
    // Without a reference, or when its monitor cannot be queried, the primary monitor's work area
    // is used.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, work, 0);
}

void win_place_near(HWND window, HWND reference, const RECT* rect, u32 flags)
{
    RECT work;
    win_work_area_of(reference, &work);
    RECT ref;
    if (reference && rect) win_client_rect_to_screen(reference, rect, &ref);
    else if (reference) win_get_rect(reference, &ref);
    else ref = rect ? *rect : work;
    RECT size;
    win_get_size(window, &size);
    const i32 w = size.right, h = size.bottom;
    // Centring wins when both flags of an axis are set. For a reference from 100 to 300 and a
    // width of 80, centring gives 160, right gives 220 and no flag gives 100.
    i32 x = flags & WIN_PLACE_HCENTRE ? (ref.left + ref.right) / 2 - w / 2 : flags & WIN_PLACE_RIGHT ? ref.right - w : ref.left;
    i32 y = flags & WIN_PLACE_VCENTRE ? (ref.top + ref.bottom) / 2 - h / 2 : flags & WIN_PLACE_BOTTOM ? ref.bottom - h : ref.top;
    // The far edge is tested before the near one, so a window larger than the work area ends at
    // its left and top with the excess running off the right and bottom.
    if (x > work.right - w) x = work.right - w;
    if (x < work.left) x = work.left;
    if (y > work.bottom - h) y = work.bottom - h;
    if (y < work.top) y = work.top;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void win_place_beside(HWND reference, HWND window, const RECT* anchor, i32 overlap)
{
    RECT work;
    // Without a reference the limits are the whole virtual screen rather than one monitor's work
    // area.
    if (reference) win_work_area_of(reference, &work);
    else win_monitor_rects(nullptr, nullptr, &work);
    RECT now;
    win_get_rect(window, &now);
    const i32 w = now.right - now.left, h = now.bottom - now.top;
    // The horizontal position starts from where the window already is, so the caller chooses it
    // before the call; below the anchor it changes only to stay within the limits.
    i32 x = now.left;
    if (!anchor) {
        // Nothing to place beside: the window stays where it is, kept on the
        // work area.
        i32 y = now.top;
        x = std::max<i32>(std::min<i32>(x, work.right - w), work.left);
        y = std::max<i32>(std::min<i32>(y, work.bottom - h), work.top);
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    i32 y = anchor->bottom - overlap;
    if (anchor->bottom + h <= work.bottom) {
        if (now.right > work.right) x = work.right - w;
        if (x < work.left) x = work.left;
    } else {
        // Too tall to go below, the window is raised to end at the work area's bottom: with a
        // bottom of 1000 and a height of 300, y becomes 700. The right side of the anchor is tried
        // first, then the left, each covering the anchor by the overlap.
        if (anchor->bottom + h - overlap > work.bottom) y = work.bottom - h;
        if (anchor->right + w <= work.right) {
            x = anchor->right - overlap;
            if (y < work.top) y = work.top;
        } else if (anchor->left - w >= work.left) {
            x = anchor->left + overlap - w;
            if (y < work.top) y = work.top;
        } else if (work.bottom - anchor->bottom < anchor->top - work.top) {
            // Neither side has room and there is more space above than below, so the window is
            // only pulled onto the work area and may cover the anchor.
            if (now.right > work.right) x = work.right - w;
            if (x < work.left) x = work.left;
            if (y < work.top) y = work.top;
        } else {
            y = anchor->bottom - overlap;
        }
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void win_fit_popup(HWND root, HWND popup, const RECT* anchor, u32 flags)
{
    RECT r;
    if (!popup || !GetWindowRect(popup, &r)) return;
    const i32 w = r.right - r.left, h = r.bottom - r.top;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    HMONITOR m = anchor ? MonitorFromRect(anchor, MONITOR_DEFAULTTONEAREST)
                        : MonitorFromWindow(root ? root : popup, MONITOR_DEFAULTTONEAREST);
    if (!m || !GetMonitorInfoW(m, &mi)) return;
    const RECT& a = mi.rcWork;
    i32 x = r.left, y = r.top;
    // With a work area bottom of 800, an anchor from 700 to 720 and a popup of height 200 placed
    // at 720, flipping gives y = 500 and no flip gives 600. The top test further down still
    // applies to a flipped popup.
    if (y + h > a.bottom) y = anchor && (flags & WIN_FIT_FLIP) ? anchor->top - h : a.bottom - h;
    if (x + w > a.right) x = a.right - w;
    if (x < a.left) x = a.left;
    if (y < a.top) y = a.top;
    // A popup that already fits is left alone, which spares it a needless position change.
    if (x != r.left || y != r.top) SetWindowPos(popup, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// n counts the terminating null; the result does not, and 0 means either no text or a failure.
int win_get_text(HWND window, wchar_t* buffer, int n) { return GetWindowTextW(window, buffer, n); }

void win_set_text(HWND window, const wchar_t* text) { SetWindowTextW(window, text); }

void win_set_text_format(HWND window, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    win_set_text_vformat(window, format, args);
    va_end(args);
}

bool win_set_text_vformat(HWND window, const wchar_t* format, va_list args)
{
    if (!window || !format) return false;
    wchar_t text[1024];
    wsb_vformat(text, NEV_COUNTOF(text), format, args);
    SetWindowTextW(window, text);
    return true;
}

void win_enable(HWND window, bool on) { EnableWindow(window, on); }

bool win_is_enabled(HWND window) { return IsWindowEnabled(window) != 0; }
