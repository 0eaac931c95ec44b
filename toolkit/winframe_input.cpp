// The skinned frame: hot parts, button presses, scroll-bar and caption-button
// loops, system commands, the own move and size loops, maximised and
// full-screen geometry, group activation, full-screen states and docking.
#include "toolkit/winframe.h"

#include <algorithm>

#include "toolkit/menubar.h"
#include "toolkit/menupopup.h"
#include "toolkit/ncpart.h"
#include "toolkit/scrollbar.h"
#include "toolkit/skin.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"
#include "toolkit/wininfo.h"

namespace {

// Off until win_set_own_move_loops turns it on. It is read when a move or size command arrives, so
// a change leaves a running loop alone.
bool own_move_loops;

// The running move or size loop (one at a time).
struct FrameLoop {
    RECT start;    // parent client coordinates for a child, else screen
    POINT point;   // cursor at the start (screen)
    u32 edge;      // WMSZ_ code of a size loop
    // The window's own answer to WM_GETMINMAXINFO, taken once when the loop starts; the size loop
    // clamps against it.
    POINT min_track;
    bool dragging; // a move past the drag distance began
    // Drag threshold in pixels at the interface scale; the cursor must go beyond it on one axis
    // before a move begins.
    i32 distance;
};
// Shared by the move and the size filter. loop_init refills it at each start except for the edge,
// which the size filter sets itself.
FrameLoop loop;

// Right and bottom are exclusive: a rectangle from 0 to 10 contains 9 but not 10, and an empty one
// contains nothing.
bool in_rect(const Rect& r, i32 x, i32 y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Turns a packed screen point into window coordinates, in which the layout's rectangles are kept.
// The signed casts matter on monitors left of or above the primary one: a low word of 0xFFF6 is
// -10, which in a window starting at -100 gives x = 90.
POINT window_point(HWND window, LPARAM screen)
{
    RECT wr;
    GetWindowRect(window, &wr);
    return {(i16)LOWORD(screen) - wr.left, (i16)HIWORD(screen) - wr.top};
}

// The loop filters ask for the live cursor because mouse messages carry client coordinates, while
// the hot rectangles are relative to the window's corner.
POINT cursor_in_window(HWND window)
{
    POINT p;
    GetCursorPos(&p);
    RECT wr;
    GetWindowRect(window, &wr);
    return {p.x - wr.left, p.y - wr.top};
}

// Decides whether parts light up under the cursor: both the root and the frame owner must be drawn
// active and the window itself enabled. Either pointer may be null, which counts as inactive.
bool frame_input_active(const WININFO* info)
{
    return info->root && info->root->frame_active && info->frame_owner && info->frame_owner->frame_active &&
           !(info->style & WS_DISABLED);
}

// The item of a custom part under a window point, or 0.
i32 frame_item_at(WININFO* info, u32 code, POINT p)
{
    // The hot array is indexed from NC_PART_FIRST, so a code below that must not get here.
    const NcHotPart& e = info->frame.hot[code - NC_PART_FIRST];
    // The first byte of a part tells its kind. Anything but an element of ours has no items, and
    // must be turned away before the cast below.
    if (!e.part || *(const u8*)e.part != NC_ELEMENT_KIND || !in_rect(e.rect, p.x, p.y)) return 0;
    auto* element = (NcElement*)e.part;
    return element->hit_test ? element->hit_test(element, &e.rect, p) : 0;
}

// Records the part under the cursor from the hit code. In an inactive or disabled window the part
// is still tracked, but at level 0, so it does not light up.
void frame_hot_part(WININFO* info, WPARAM hit, POINT p)
{
    const u32 level = frame_input_active(info) ? NC_LEVEL_HOT : 0;
    // The caption buttons are the skinned frame's; the menu bar and scroll
    // bars are ours in every window.
    const bool skinned = info->flags & WINFLAG_SKINNED;
    switch (hit) {
    case HTMINBUTTON: nc_track_set(info, skinned ? NC_PART_MINIMISE : 0, level, 0); break;
    case HTMAXBUTTON: nc_track_set(info, skinned ? NC_PART_MAXIMISE : 0, level, 0); break;
    case HTCLOSE: nc_track_set(info, skinned ? NC_PART_CLOSE : 0, level, 0); break;
    case HTMENU: nc_track_set(info, NC_PART_MENU_BAR, level, frame_item_at(info, NC_PART_MENU_BAR, p)); break;
    case HTHSCROLL: nc_track_set(info, NC_PART_HSCROLL, level, frame_item_at(info, NC_PART_HSCROLL, p)); break;
    case HTVSCROLL: nc_track_set(info, NC_PART_VSCROLL, level, frame_item_at(info, NC_PART_VSCROLL, p)); break;
    // Any other hit code, such as the caption or a border, clears the track, which ends the
    // highlight of the part left behind.
    default: nc_track_set(info, 0, 0, 0); break;
    }
}

// ---- the caption-button loop ----

LRESULT button_loop_filter(WININFO* info, HWND window, UINT m, WPARAM wp, LPARAM lp)
{
    // The filter learns what was pressed from the track word: the part code in the low byte, the
    // item as a signed high word. The caller must therefore set the track before it starts the
    // loop.
    const u32 code = info->nc_track & 0xFF;
    const i32 item = (i16)(info->nc_track >> 16);
    auto inside = [&]() {
        const POINT p = cursor_in_window(window);
        // The buttons in the menu bar share one part, so the item has to match as well; a caption
        // button is a part with its own rectangle.
        if (code == NC_PART_MENU_BAR) return menu_bar_button_hit(info, p) == item;
        return in_rect(info->frame.hot[code - NC_PART_FIRST].rect, p.x, p.y);
    };
    switch (m) {
    case WMX_NCLOOP_INIT:
        nc_track_set(info, code, NC_LEVEL_PRESSED, item);
        return 0;
    case WM_MOUSEMOVE:
        // The button looks pressed while the cursor is over it and falls back to hot when it is
        // dragged off, without ending the loop.
        nc_track_set(info, code, inside() ? NC_LEVEL_PRESSED : NC_LEVEL_HOT, item);
        return 0;
    case WM_LBUTTONUP: {
        const bool in = inside();
        nc_track_set(info, code, NC_LEVEL_HOT, item);
        // The loop's result is the item for the menu bar, the part code for a caption button, and
        // 0 for a release elsewhere. Pressing close and letting go beside it thus gives 0, and the
        // caller sends no command.
        win_track_loop_end(window, in ? (WPARAM)(code == NC_PART_MENU_BAR ? (u32)item : code) : 0);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // A capture change that names this window as the new owner is no loss, and the loop goes
        // on.
        if ((HWND)lp != window) win_track_loop_end(window, 0);
        return 0;
    default:
        // Remaining mouse messages are eaten so that nothing else reacts during the press; the
        // rest goes to the saved filter, if there is one.
        if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) return 0;
        return info->loop_filter_save ? info->loop_filter_save(info, window, m, wp, lp) : 0;
    }
}

// ---- the scroll-bar loop ----

// One record per running scroll loop, innermost first: a handler may run a
// loop of its own (a dialog with scroll bars) inside another window's.
struct ScrollLoop {
    HWND window;
    u32 code;
    // The item under the press, fixed for the whole loop; what the cursor passes later does not
    // replace it.
    i32 item;
    // SB_HORZ or SB_VERT.
    int bar;
    bool ended; // its end is sent and its break posted
    ScrollLoop* outer;
};
// Head of the chain. The records live on the stack of frame_scroll_command, which links its own
// before the loop and unlinks it afterwards.
ScrollLoop* scroll_loops;

// Searches from the innermost loop outwards, so a window with nested loops gets its latest record;
// null when it has none.
ScrollLoop* scroll_loop_of(HWND window)
{
    for (ScrollLoop* l = scroll_loops; l; l = l->outer)
        if (l->window == window) return l;
    return nullptr;
}

// Distance of the point from the start of the bar, along the bar's own axis. It can be negative
// when the cursor is dragged past the start.
i32 scroll_offset(const WININFO* info, int bar, POINT p)
{
    const Rect& r = info->frame.hot[(bar == SB_HORZ ? NC_PART_HSCROLL : NC_PART_VSCROLL) - NC_PART_FIRST].rect;
    return bar == SB_HORZ ? p.x - r.left : p.y - r.top;
}

LRESULT scroll_loop_filter(WININFO* info, HWND window, UINT m, WPARAM wp, LPARAM lp)
{
    ScrollLoop* l = scroll_loop_of(window);
    ScrollBarElement* e = l ? scroll_bar_get(info, l->bar) : nullptr;
    // Without a record or a scroll bar there is nothing left to drive, so the loop is told to end,
    // except on the opening message, which is just answered.
    if (!e) {
        if (m != WMX_NCLOOP_INIT) win_track_loop_end(window, 0);
        return 0;
    }
    const Rect bar_rect = info->frame.hot[l->code - NC_PART_FIRST].rect;
    const UINT scroll_message = l->bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
    const POINT p = cursor_in_window(window);
    switch (m) {
    case WMX_NCLOOP_INIT:
        info->nc_repeat = 0;
        nc_track_set(info, l->code, NC_LEVEL_PRESSED, l->item);
        // A press on the thumb starts a drag. Any other item steps once at once and then repeats
        // by timer while held. A press on no item does neither, yet the loop still runs until the
        // release.
        if (l->item == SCROLL_ITEM_THUMB) {
            scroll_thumb_track(info, e, &bar_rect, WM_LBUTTONDOWN, p, scroll_offset(info, l->bar, p));
        } else if (l->item != SCROLL_ITEM_NONE) {
            scroll_bar_repeat(info);
            // The step's handler may have ended the loop (its capture gone).
            if (GetCapture() == window)
                SetTimer(window, SCROLL_REPEAT_TIMER, SCROLL_REPEAT_FIRST_MS, scroll_repeat_timer);
        }
        return 0;
    case WM_MOUSEMOVE:
        // Between the end and the reading of the posted break, moves may still arrive; they must
        // not scroll or light the bar again.
        if (l->ended) return 0;
        if (l->item == SCROLL_ITEM_THUMB) {
            scroll_thumb_track(info, e, &bar_rect, WM_MOUSEMOVE, p, scroll_offset(info, l->bar, p));
        } else {
            // The pressed look needs the same item, not just the same bar: sliding from an arrow
            // onto the track shows the arrow as hot.
            const bool over = in_rect(bar_rect, p.x, p.y) &&
                              e->head.hit_test(&e->head, &bar_rect, p) == l->item;
            nc_track_set(info, l->code, over ? NC_LEVEL_PRESSED : NC_LEVEL_HOT, l->item);
        }
        return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (m == WM_CAPTURECHANGED && (HWND)lp == window) return 0;
        // The loop ends at the first of them. Its break is posted, so a
        // second one can come before it is read: a button-up queued behind
        // the first, or the capture taken away (by the end's own handler,
        // or by the system), which would end the scroll twice.
        if (l->ended) return 0;
        // Set before the messages below are sent, because their handlers can bring the filter back
        // in, for instance by giving up the capture.
        l->ended = true;
        KillTimer(window, SCROLL_REPEAT_TIMER);
        info->nc_repeat = 0;
        // A thumb that is being dragged finishes through scroll_thumb_track; every other case
        // sends the closing SB_ENDSCROLL from here.
        if (l->item == SCROLL_ITEM_THUMB && e->dragging)
            scroll_thumb_track(info, e, &bar_rect, WM_LBUTTONUP, p, scroll_offset(info, l->bar, p));
        else
            SendMessageW(window, scroll_message, SB_ENDSCROLL, 0);
        nc_track_set(info, l->code, NC_LEVEL_HOT, l->item);
        win_track_loop_end(window, 0);
        return 0;
    default:
        if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) return 0;
        return info->loop_filter_save ? info->loop_filter_save(info, window, m, wp, lp) : 0;
    }
}

// ---- the move and size loops ----

bool swallowed(UINT m)
{
    // Input a move or size loop drops: keys, system commands, closing, non-client mouse messages
    // and button presses. WM_MOUSEMOVE and WM_LBUTTONUP are not in the list because the filters
    // handle them before asking.
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || m == WM_SYSCOMMAND || m == WM_CLOSE ||
           (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK) || m == WM_RBUTTONDOWN || m == WM_RBUTTONUP ||
           m == WM_MBUTTONDOWN || m == WM_MBUTTONUP || m == WM_LBUTTONDOWN;
}

// A child's rectangle is mapped into its parent's client area because SetWindowPos takes a child's
// position in those coordinates. The RECT is mapped as two points.
void loop_start_rect(HWND window, RECT* r)
{
    GetWindowRect(window, r);
    if (HWND parent = (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr)
        MapWindowPoints(nullptr, parent, (POINT*)r, 2);
}

// Common start of both loops. The point is the press in packed screen coordinates, and later moves
// are measured against it.
void loop_init(WININFO* info, HWND window, LPARAM point)
{
    loop_start_rect(window, &loop.start);
    loop.point = {(i16)LOWORD(point), (i16)HIWORD(point)};
    MINMAXINFO mm = {};
    // The track sizes start from the system's defaults, so a handler that leaves the structure
    // alone still yields a usable minimum.
    mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    SendMessageW(window, WM_GETMINMAXINFO, 0, (LPARAM)&mm);
    loop.min_track = mm.ptMinTrackSize;
    loop.dragging = false;
    const UiContext* c = info->ui_context;
    // A scale of 256 is 100 percent, and the added 128 rounds to nearest: 256 gives 4 pixels, 288
    // gives (1152 + 128) / 256 = 5. A window without a context counts as 256.
    loop.distance = (4 * (c ? c->scale : 256) + 128) / 256;
}

void confine_to_work_area(POINT at)
{
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    // A point on no monitor yields null here, and the current cursor clip then stays as it is.
    HMONITOR m = MonitorFromPoint(at, MONITOR_DEFAULTTONULL);
    if (m && GetMonitorInfoW(m, &mi)) ClipCursor(&mi.rcWork);
}

LRESULT size_loop_filter(WININFO* info, HWND window, UINT m, WPARAM wp, LPARAM lp)
{
    switch (m) {
    case WMX_NCLOOP_INIT:
        loop_init(info, window, lp);
        // The low four bits of the command carry the edge. With 0 none of the edge tests below
        // matches, and the window keeps its start rectangle.
        loop.edge = (u32)(wp & 0xF);
        return 0;
    case WM_MOUSEMOVE: {
        // A move with no button held does not resize.
        if (!(wp & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) return 0;
        POINT c;
        GetCursorPos(&c);
        // The offset is taken from the start of the loop, not from the last move. A window that
        // stopped at its minimum therefore follows the cursor again exactly where it left off.
        const i32 dx = c.x - loop.point.x, dy = c.y - loop.point.y;
        RECT r = loop.start;
        const u32 e = loop.edge;
        const bool left = e == WMSZ_LEFT || e == WMSZ_TOPLEFT || e == WMSZ_BOTTOMLEFT;
        const bool right = e == WMSZ_RIGHT || e == WMSZ_TOPRIGHT || e == WMSZ_BOTTOMRIGHT;
        const bool top = e == WMSZ_TOP || e == WMSZ_TOPLEFT || e == WMSZ_TOPRIGHT;
        const bool bottom = e == WMSZ_BOTTOM || e == WMSZ_BOTTOMLEFT || e == WMSZ_BOTTOMRIGHT;
        // The clamp holds the opposite edge still. With left 100, right 400 and a minimum width of
        // 200, dragging by 150 gives min(250, 200) = 200, so the left edge stops there and the
        // right one does not move.
        if (left) r.left = std::min(r.left + dx, r.right - loop.min_track.x);
        if (right) r.right = std::max(r.right + dx, r.left + loop.min_track.x);
        if (top) r.top = std::min(r.top + dy, r.bottom - loop.min_track.y);
        if (bottom) r.bottom = std::max(r.bottom + dy, r.top + loop.min_track.y);
        SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        // Painting right after each step keeps the contents level with the frame while the mouse
        // messages keep coming.
        UpdateWindow(window);
        win_flush();
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (m == WM_CAPTURECHANGED && (HWND)lp == window) return 0;
        win_track_loop_end(window, 0);
        return 0;
    default:
        if (swallowed(m)) return 0;
        return info->loop_filter_save ? info->loop_filter_save(info, window, m, wp, lp) : 0;
    }
}

LRESULT move_loop_filter(WININFO* info, HWND window, UINT m, WPARAM wp, LPARAM lp)
{
    switch (m) {
    case WMX_NCLOOP_INIT: {
        loop_init(info, window, lp);
        HWND parent = (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr;
        // The cursor is held inside the parent's client area for a child, and inside the work area
        // of the monitor nearest the press for other windows. The clip is system-wide, so each way
        // out of the loop has to release it.
        if (parent) {
            RECT c;
            GetClientRect(parent, &c);
            MapWindowPoints(parent, nullptr, (POINT*)&c, 2);
            ClipCursor(&c);
        } else {
            MONITORINFO mi = {};
            mi.cbSize = sizeof mi;
            if (GetMonitorInfoW(MonitorFromPoint(loop.point, MONITOR_DEFAULTTONEAREST), &mi)) ClipCursor(&mi.rcWork);
        }
        return 0;
    }
    case WM_MOUSEMOVE: {
        if (!(wp & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) return 0;
        POINT c;
        GetCursorPos(&c);
        if (!loop.dragging) {
            // With a distance of 4, offsets up to 4 on both axes count as a click and leave the
            // window alone; 5 on either axis starts the move. From then on the full offset
            // applies.
            if (std::abs(c.x - loop.point.x) <= loop.distance && std::abs(c.y - loop.point.y) <= loop.distance) return 0;
            loop.dragging = true;
            if (IsZoomed(window)) {
                // The window takes its normal size under the cursor.
                WINDOWPLACEMENT wpl = {};
                wpl.length = sizeof wpl;
                GetWindowPlacement(window, &wpl);
                const i32 nw = wpl.rcNormalPosition.right - wpl.rcNormalPosition.left;
                const i32 nh = wpl.rcNormalPosition.bottom - wpl.rcNormalPosition.top;
                RECT r = loop.start;
                i32 x = r.left;
                const i32 offset = loop.point.x - r.left;
                // Keeps the normal-sized window under the cursor. Take a maximised window from 0
                // to 1920 and a normal width of 800: a press at 960 centres it, x = 560; one at
                // 1800 is nearer the right edge than half the width, so it is aligned right, x =
                // 1120; one at 100 leaves x at 0.
                if (r.right - loop.point.x < nw / 2) x = r.right - nw;
                else if (offset > nw / 2) x = loop.point.x - nw / 2;
                // The maximised bit is cleared by hand instead of restoring through ShowWindow,
                // which would put the window at its old normal position rather than under the
                // cursor.
                win_modify_style(window, 0, WS_MAXIMIZE);
                // The new rectangle becomes the start, so the offsets of this and later moves
                // apply to the normal size. The top stays where the maximised window had it.
                loop.start = {x, r.top, x + nw, r.top + nh};
                SetWindowPos(window, nullptr, x, r.top, nw, nh, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            }
            // Once the drag has begun, a window that is not a child is clipped anew, to the
            // monitor the cursor is on now. A child keeps the clip to its parent.
            if (!(GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) confine_to_work_area(c);
        }
        const i32 x = loop.start.left + c.x - loop.point.x, y = loop.start.top + c.y - loop.point.y;
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        UpdateWindow(window);
        win_flush();
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (m == WM_CAPTURECHANGED && (HWND)lp == window) return 0;
        loop.dragging = false;
        // Lets the cursor go before the loop ends, for a release and for a lost capture alike.
        ClipCursor(nullptr);
        win_track_loop_end(window, 0);
        return 0;
    default:
        if (swallowed(m)) return 0;
        return info->loop_filter_save ? info->loop_filter_save(info, window, m, wp, lp) : 0;
    }
}

// ---- messages ----

LRESULT frame_button_press(WININFO* info, HWND window, WPARAM hit, LPARAM lp)
{
    // The message brings screen coordinates; the cached layout needs window coordinates.
    const POINT p = window_point(window, lp);
    frame_hot_part(info, hit, p);
    const u32 style = info->style;
    const bool skinned = info->flags & WINFLAG_SKINNED;
    // Without a skin, a press outside the inner frame lies on the border or caption Windows draws,
    // and Windows handles it.
    if (!skinned && !in_rect(info->frame.frame_inner, p.x, p.y)) return DefWindowProcW(window, WM_NCLBUTTONDOWN, hit, lp);
    auto button_loop = [&](u32 code) {
        // The track is set first because the filter reads the pressed part from it. The result is
        // true when the button was let go over the same part.
        nc_track_set(info, code, NC_LEVEL_PRESSED, 0);
        return win_track_loop(info, code, lp, button_loop_filter) == (i64)code;
    };
    switch (hit) {
    case HTSYSMENU:
        // The hit code travels in the low bits of the command, where frame_system_command looks
        // for HTSYSMENU to tell the window menu from the menu bar.
        if (style & WS_SYSMENU) SendMessageW(window, WM_SYSCOMMAND, SC_MOUSEMENU + HTSYSMENU, lp);
        return 0;
    case HTMENU: {
        const i32 item = frame_item_at(info, NC_PART_MENU_BAR, p);
        if (!item) return 0;
        // These items are the buttons of the document window shown in the bar: the press runs
        // here, but the command goes to that child, not to the root.
        if (item >= MENU_BAR_HIT_MINIMISE && item <= MENU_BAR_HIT_CLOSE) {
            nc_track_set(info, NC_PART_MENU_BAR, NC_LEVEL_PRESSED, item);
            const i64 r = win_track_loop(info, NC_PART_MENU_BAR, lp, button_loop_filter);
            // Asked for after the loop, since the child may have been replaced or removed while
            // the button was held; with none, nothing is sent.
            HWND child = win_menu_bar_child(window);
            // Indexed by the distance from MENU_BAR_HIT_MINIMISE, so the three hit codes must stay
            // consecutive and in this order.
            const WPARAM commands[3] = {SC_MINIMIZE, SC_RESTORE, SC_CLOSE};
            if (r == item && child) SendMessageW(child, WM_SYSCOMMAND, commands[item - MENU_BAR_HIT_MINIMISE], 0);
            return 0;
        }
        // An ordinary menu item: the command goes out without a hit code, and frame_system_command
        // hands it to menu_bar_track.
        SendMessageW(window, WM_SYSCOMMAND, SC_MOUSEMENU, lp);
        return 0;
    }
    case HTHSCROLL:
        if (style & WS_HSCROLL) SendMessageW(window, WM_SYSCOMMAND, SC_HSCROLL + HTHSCROLL, lp);
        return 0;
    case HTVSCROLL:
        if (style & WS_VSCROLL) SendMessageW(window, WM_SYSCOMMAND, SC_VSCROLL + HTVSCROLL, lp);
        return 0;
    case HTMINBUTTON:
        // The style was read before the loop, so the command follows the state at the time of the
        // press. A minimised window is restored by the same button.
        if ((style & WS_MINIMIZEBOX) && button_loop(NC_PART_MINIMISE))
            SendMessageW(window, WM_SYSCOMMAND, (style & WS_MINIMIZE) ? SC_RESTORE : SC_MINIMIZE, lp);
        return 0;
    case HTMAXBUTTON:
        if ((style & WS_MAXIMIZEBOX) && button_loop(NC_PART_MAXIMISE))
            SendMessageW(window, WM_SYSCOMMAND, (style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE, lp);
        return 0;
    case HTCLOSE:
        if ((style & WS_SYSMENU) && button_loop(NC_PART_CLOSE)) SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, lp);
        return 0;
    default:
        // Caption and borders end up here. Windows turns such a press into SC_MOVE or SC_SIZE,
        // which comes back through frame_system_command and may run our own loops.
        return DefWindowProcW(window, WM_NCLBUTTONDOWN, hit, lp);
    }
}

LRESULT frame_scroll_command(WININFO* info, HWND window, int bar, LPARAM lp)
{
    ScrollBarElement* e = scroll_bar_get(info, bar);
    if (!e) return 0;
    const POINT p = window_point(window, lp);
    const u32 code = bar == SB_HORZ ? NC_PART_HSCROLL : NC_PART_VSCROLL;
    // The item is fixed from the press point, and the record points to the loop that was running
    // before, if any. It must be linked before win_track_loop, because the filter finds it by
    // window from the first message on.
    ScrollLoop me = {window, code, frame_item_at(info, code, p), bar, false, scroll_loops};
    scroll_loops = &me;
    win_track_loop(info, code, lp, scroll_loop_filter);
    // Unlinks through the local record, without touching the window or its info, which may be gone
    // when the loop returns.
    scroll_loops = me.outer;
    return 0;
}

LRESULT frame_system_command(WININFO* info, HWND window, WPARAM wp, LPARAM lp)
{
    const u32 style = info->style;
    const bool sys = style & WS_SYSMENU;
    // The low four bits hold a hit or edge code and are masked off to compare: SC_SIZE with
    // WMSZ_RIGHT is 0xF002 and matches 0xF000. The loops still get the full value.
    switch (wp & 0xFFF0) {
    case SC_SIZE:
    case SC_MOVE:
        if (own_move_loops) {
            const bool move = (wp & 0xFFF0) == SC_MOVE;
            win_track_loop(info, wp, lp, move ? move_loop_filter : size_loop_filter);
            // However the loop ended (its window may be gone with the filter
            // that would have let the cursor go), the move's hold ends here.
            if (move) {
                loop.dragging = false;
                ClipCursor(nullptr);
            }
            return 0;
        }
        return DefWindowProcW(window, WM_SYSCOMMAND, wp, lp);
    case SC_MINIMIZE:
        // Commands can arrive without a button, from the keyboard or other code, so the styles are
        // checked again and a command the window does not offer is dropped.
        if (!sys || !(style & WS_MINIMIZEBOX)) return 0;
        break;
    case SC_MAXIMIZE:
        if (!sys || !(style & WS_MAXIMIZEBOX)) return 0;
        break;
    case SC_RESTORE:
        if (!sys || !(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) return 0;
        // Restoring also leaves a full-screen state. It is cleared before Windows resizes the
        // window, since the position handlers read it while that happens.
        info->frame_state = 0;
        break;
    case SC_CLOSE:
        if (!sys) return 0;
        break;
    case SC_MOUSEMENU:
    case SC_KEYMENU: {
        // A visible menu bar takes all mouse and keyboard menu commands, those for the window menu
        // included.
        if (menu_bar_height(info) > 0) {
            menu_bar_track(info, wp, lp);
            return 0;
        }
        // A skinned caption's window menu is ours too.
        const bool window_menu = (wp & 0xFFF0) == SC_KEYMENU ? lp == L' ' : (wp & 0xF) == HTSYSMENU;
        // The window menu is meant by Alt+Space from the keyboard, or by a press on the system
        // menu icon. Everything else is left to Windows.
        if (sys && window_menu && (info->flags & WINFLAG_SKINNED)) {
            menu_window_menu_run(window, nullptr);
            return 0;
        }
        break;
    }
    case SC_HSCROLL:
        return frame_scroll_command(info, window, SB_HORZ, lp);
    case SC_VSCROLL:
        return frame_scroll_command(info, window, SB_VERT, lp);
    default:
        break;
    }
    return DefWindowProcW(window, WM_SYSCOMMAND, wp, lp);
}

// The group's frame-active state, drawn on the frames that have one.
void frame_activate_one(WININFO* info, HWND window, bool request, LPARAM lp)
{
    // The window's handler has the last word: it gets the requested state and answers with the one
    // to draw.
    const LRESULT answer = win_call_handler(info, window, WMX_GETNCACTIVE, request, 0);
    // The handler may have destroyed the window; the record must not be touched unless it still
    // belongs to it.
    if (win_info(window) != info) return;
    info->frame_active = answer ? 1 : 0;
    // When the answer differs from the request, the owner is told the requested state, so that the
    // group can follow it.
    if ((answer != 0) != request)
        if (HWND owner = GetWindow(window, GW_OWNER)) win_send_handler(owner, WMX_ACTIVATEGROUP, request, 0);
    // Direct children whose borders or caption come from the skin are repainted too, as their look
    // can depend on the activation.
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (WININFO* ci = win_info(c))
            if (ci->style & (WINSTYLE_THIN_BORDER | WINSTYLE_CAPTION_FRAME | WINSTYLE_CLIENT_EDGE | WINSTYLE_STATIC_EDGE))
                win_frame_paint(ci, c, nullptr);
    if (!(info->flags & WINFLAG_SKINNED)) DefWindowProcW(window, WM_NCACTIVATE, info->frame_active, lp);
    const WinFrameLayout& f = info->frame;
    // A window with no skinned frame part and no menu bar has nothing here that would change.
    if (f.frame_part || f.inner_border_part || f.edge_part || (info->flags & WINFLAG_MENU_BAR))
        win_frame_paint(info, window, nullptr);
}

// Travels to frame_group_one as the enumeration's parameter. It can live on the caller's stack
// because EnumThreadWindows returns after the last call.
struct GroupUpdate {
    u32 level;
    bool state;
};

// Brings one root of the same dialog level to the wanted state, and skips those already in it so
// they are not asked or painted again. It returns TRUE throughout, which keeps the enumeration
// going.
BOOL CALLBACK frame_group_one(HWND window, LPARAM lp)
{
    const auto* g = (const GroupUpdate*)lp;
    WININFO* info = win_info(window);
    if (!info || !(info->flags & WINFLAG_ROOT) || (info->level & WINLEVEL_DIALOG_MASK) != g->level) return TRUE;
    if ((info->frame_active != 0) == g->state) return TRUE;
    frame_activate_one(info, window, g->state, 0);
    return TRUE;
}

LRESULT frame_ncactivate(WININFO* info, HWND window, WPARAM wp, LPARAM lp)
{
    const bool request = wp != 0;
    if ((info->frame_active != 0) == request) {
        // Windows keeps its own activation bookkeeping for the windows whose
        // frame it draws.
        if (!(info->flags & WINFLAG_SKINNED)) DefWindowProcW(window, WM_NCACTIVATE, wp, lp);
        return 1;
    }
    const u8 before = info->frame_active;
    const u32 level = info->level & WINLEVEL_DIALOG_MASK;
    // Level 0 means the window belongs to no group and changes alone.
    if (level == 0) {
        frame_activate_one(info, window, request, lp);
    } else {
        // A group stays drawn active while the activation moves within it.
        const WININFO* other = win_info((HWND)lp);
        const bool state = request || (other && (other->level & WINLEVEL_DIALOG_MASK) == level);
        // The owner is told once here, ahead of the members. When activation moves from one member
        // to another, the state stays true, an active window already matches it, and neither the
        // message nor a repaint follows.
        if ((info->frame_active != 0) != state)
            if (HWND owner = GetWindow(window, GW_OWNER)) win_send_handler(owner, WMX_ACTIVATEGROUP, state, 0);
        GroupUpdate g = {level, state};
        EnumThreadWindows(GetCurrentThreadId(), frame_group_one, (LPARAM)&g);
    }
    // The window under the mouse is redrawn when the drawn activation really changed. The record
    // is checked first because the handlers called above may have ended the window.
    if (win_info(window) == info && info->frame_active != before)
        if (HWND hover = win_client_hover()) InvalidateRect(hover, nullptr, FALSE);
    // A nonzero answer lets Windows go on with the activation change.
    return 1;
}

void frame_minmax(WININFO* info, HWND window, MINMAXINFO* mm)
{
    // Windows fills in its defaults first; the code below then adjusts them.
    DefWindowProcW(window, WM_GETMINMAXINFO, 0, (LPARAM)mm);
    i32 min_w = info->min_track_cx, min_h = info->min_track_cy;
    if (info->flags & WINFLAG_SKINNED) {
        const SkinPart* entry = skin_part(info->ui_context, 0x30000u | info->frame_part);
        // The larger of the window's own and the skin's minimum counts, and the system's is
        // compared below: 136 from the system, 200 from the window and 180 from the skin give 200.
        min_w = std::max<i32>(min_w, skin_part_value(entry, FRAME_VALUE_MIN_WIDTH));
        min_h = std::max<i32>(min_h, skin_part_value(entry, FRAME_VALUE_MIN_HEIGHT));
    }
    mm->ptMinTrackSize.x = std::min<LONG>(std::max<LONG>(mm->ptMinTrackSize.x, min_w), mm->ptMaxTrackSize.x);
    mm->ptMinTrackSize.y = std::min<LONG>(std::max<LONG>(mm->ptMinTrackSize.y, min_h), mm->ptMaxTrackSize.y);
    // Zero means no maximum of its own. A larger one is cut to the size of the virtual screen,
    // which spans all monitors.
    if (info->max_track_cx) mm->ptMaxTrackSize.x = std::min<LONG>(info->max_track_cx, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    if (info->max_track_cy) mm->ptMaxTrackSize.y = std::min<LONG>(info->max_track_cy, GetSystemMetrics(SM_CYVIRTUALSCREEN));
}

bool frame_maximised_root(const WININFO* info, HWND window)
{
    return (info->flags & WINFLAG_SKINNED) && (info->flags & WINFLAG_ROOT) && (info->style & WS_DLGFRAME) &&
           IsZoomed(window);
}

// While a skinned root is maximised, each position change is rewritten to the rectangle of
// win_frame_maximised_rect, whatever the caller asked for.
void frame_position_changing(WININFO* info, HWND window, WINDOWPOS* pos)
{
    if (!frame_maximised_root(info, window)) return;
    WINDOWPLACEMENT wpl = {};
    wpl.length = sizeof wpl;
    GetWindowPlacement(window, &wpl);
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    // The monitor is chosen by the normal position, not by the current one. If its data cannot be
    // read, the request passes unchanged.
    if (!GetMonitorInfoW(MonitorFromRect(&wpl.rcNormalPosition, MONITOR_DEFAULTTONEAREST), &mi)) return;
    const SkinPart* entry = skin_part(info->ui_context, 0x30000u | info->frame_part);
    const Rect r = win_frame_maximised_rect(&mi.rcMonitor, &mi.rcWork, skin_part_value(entry, FRAME_VALUE_LEFT),
                                            skin_part_value(entry, FRAME_VALUE_TOP),
                                            skin_part_value(entry, FRAME_VALUE_RIGHT), info->frame_state != 0);
    pos->x = r.left;
    pos->y = r.top;
    pos->cx = r.right - r.left;
    pos->cy = r.bottom - r.top;
    // The request may have been for the stacking order alone; without clearing these flags Windows
    // would ignore the rectangle set above.
    pos->flags &= ~(UINT)(SWP_NOMOVE | SWP_NOSIZE);
}

// While the region changes, Windows' size and position notices are answered
// here and its frame calculation keeps the cached client rectangle.
LRESULT region_filter(WININFO* info, HWND window, UINT m, WPARAM wp, LPARAM lp)
{
    switch (m) {
    case WM_MOVE:
    case WM_SIZE:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_SIZING:
    case WM_MOVING:
        return 0;
    case WM_NCCALCSIZE: {
        // A nonzero wp means the message brings the larger structure, whose first rectangle is the
        // proposed window; otherwise lp is the rectangle itself.
        RECT* r = wp ? &((NCCALCSIZE_PARAMS*)lp)->rgrc[0] : (RECT*)lp;
        // The cached rectangle is relative to the window's corner, so both sides are added to left
        // and top: a window at (100, 50) with a client of 8, 30, 792, 592 gives 108, 80, 892, 642.
        const Rect& c = info->frame.client2;
        *r = {r->left + c.left, r->top + c.top, r->left + c.right, r->top + c.bottom};
        return 0;
    }
    default:
        return info->region_filter_save ? info->region_filter_save(info, window, m, wp, lp) : 0;
    }
}

void frame_position_changed(WININFO* info, HWND window)
{
    // Runs after the move or resize, when the region made by the last layout fits the window's
    // actual size.
    if (info->flags & WINFLAG_SKINNED) win_frame_apply_region(info, window, true);
    if (!(info->flags & WINFLAG_ROOT) || !(info->flags & WINFLAG_SKINNED)) return;
    // The strip accompanies an ordinary maximised root; in a full-screen state no row is left free
    // for it.
    const bool show = frame_maximised_root(info, window) && info->frame_state == 0;
    if (!show) {
        // Hidden and kept, so the next maximising can use it again.
        if (info->strip_window) ShowWindow(info->strip_window, SW_HIDE);
        return;
    }
    // Made on first need with the frame as its owner, so Windows destroys it together with the
    // frame. It takes no activation and has no taskbar button.
    if (!info->strip_window)
        info->strip_window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, UI_NOOP_CLASS, L"", WS_POPUP, 0, 0,
                                             1, 1, window, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!info->strip_window) return;
    RECT wr;
    GetWindowRect(window, &wr);
    const SkinPart* entry = skin_part(info->ui_context, 0x30000u | info->frame_part);
    // Covers the pixel row just below the frame, without the side borders that lie off the work
    // area. A frame from -8 to 1928 with bottom 1039 and borders of 8 gets a strip from 0 to 1920
    // at y = 1039, placed directly below it in the stacking order.
    const i32 left = wr.left + skin_part_value(entry, FRAME_VALUE_LEFT);
    const i32 right = wr.right - skin_part_value(entry, FRAME_VALUE_RIGHT);
    SetWindowPos(info->strip_window, window, left, wr.bottom, right - left, 1, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

} // namespace

// For a work area of 0, 0, 1920, 1040 and borders of 8, 30 and 8 the result is -8, -30, 1928,
// 1039. The full-screen case ignores the borders.
Rect win_frame_maximised_rect(const RECT* monitor, const RECT* work, i32 left, i32 top, i32 right, bool full_screen)
{
    if (full_screen) return {monitor->left, monitor->top, monitor->right, monitor->bottom};
    // The borders lie outside the work area; the bottom pixel row stays free.
    return {work->left - left, work->top - top, work->right + right, work->bottom - 1};
}

void win_set_own_move_loops(bool on) { own_move_loops = on; }

void win_frame_apply_region(WININFO* info, HWND window, bool redraw)
{
    // The same handle in both fields, or null in both, means nothing is waiting. A successful call
    // ends in this state.
    if (info->wanted_region == info->applied_region) return;
    // Every layout makes a new region: one equal to the applied one changes
    // nothing.
    if (info->wanted_region && info->applied_region && EqualRgn(info->wanted_region, info->applied_region)) {
        // The duplicate is deleted and both fields share one object, which must then be deleted
        // just once.
        DeleteObject(info->wanted_region);
        info->wanted_region = info->applied_region;
        return;
    }
    // Under Wine a maximised window that takes a region keeps a client area
    // as large as the window: it goes without one (the frame clip region
    // still keeps the borders off the screen's neighbours while painting).
    if (IsZoomed(window)) return;
    // Windows owns the region it is given: it gets a copy.
    HRGN copy = nullptr;
    // With no wanted region the copy stays null, and SetWindowRgn then removes the region the
    // window had.
    if (info->wanted_region) {
        copy = CreateRectRgn(0, 0, 0, 0);
        if (!copy || CombineRgn(copy, info->wanted_region, nullptr, RGN_COPY) == ERROR) {
            if (copy) DeleteObject(copy);
            // On failure both fields are left as they were, so the next call tries again.
            return;
        }
    }
    // SetWindowRgn sends position and frame messages before it returns. The filter answers them
    // meanwhile, so that they do not start another layout and region.
    info->region_filter_save = info->filter;
    info->filter = region_filter;
    SetWindowRgn(window, copy, redraw);
    // The window may have gone during the call; its record must not be written then.
    if (win_info(window) != info) return;
    info->filter = info->region_filter_save;
    info->region_filter_save = nullptr;
    // Windows has its own copy, so the record's former region can go, and the wanted one takes its
    // place.
    if (info->applied_region) DeleteObject(info->applied_region);
    info->applied_region = info->wanted_region;
}

// Windows that neither are skinned nor carry an element of ours keep
// Windows' non-client handling; they only note their frame's activation.
static bool frame_in_use(const WININFO* info)
{
    // One of these bits is enough to bring the whole window under our non-client handling.
    const u32 ours = WS_HSCROLL | WS_VSCROLL | WINSTYLE_THIN_BORDER | WINSTYLE_INNER_BORDER | WINSTYLE_CLIENT_EDGE |
                     WINSTYLE_STATIC_EDGE | WINSTYLE_SCROLL_MARGIN;
    return (info->flags & WINFLAG_SKINNED) || info->menu_bar || (info->style & ours) ||
           (info->ex_style & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
}

bool win_frame_message(WININFO* info, HWND window, UINT message, WPARAM wp, LPARAM lp, LRESULT* result)
{
    *result = 0;
    if (!frame_in_use(info)) {
        if (message == WM_NCACTIVATE) {
            // The state is noted, but the message is still reported as not handled, so Windows
            // draws and activates its own frame.
            const LRESULT answer = win_call_handler(info, window, WMX_GETNCACTIVE, wp ? 1 : 0, 0);
            if (win_info(window) == info) info->frame_active = answer ? 1 : 0;
        }
        return false;
    }
    switch (message) {
    case WM_NCCALCSIZE:
        win_frame_layout(info, window, wp ? &((NCCALCSIZE_PARAMS*)lp)->rgrc[0] : (RECT*)lp);
        return true;
    case WM_NCPAINT:
        // A wp of 1 stands for the whole frame and is no region handle; the painter gets null for
        // it.
        win_frame_paint(info, window, wp == 1 ? nullptr : (HRGN)wp);
        return true;
    case WM_NCHITTEST: {
        const POINT p = window_point(window, lp);
        *result = win_frame_hit_test(info, window, p.x, p.y);
        return true;
    }
    case WM_NCACTIVATE:
        *result = frame_ncactivate(info, window, wp, lp);
        return true;
    case WM_NCMOUSEMOVE: {
        frame_hot_part(info, wp, window_point(window, lp));
        // Without a skin, Windows also needs the move for the caption buttons it draws itself.
        if (!(info->flags & WINFLAG_SKINNED)) *result = DefWindowProcW(window, message, wp, lp);
        return true;
    }
    case WM_NCLBUTTONDOWN:
        *result = frame_button_press(info, window, wp, lp);
        return true;
    case WM_NCLBUTTONDBLCLK:
        // Windows keeps its usual double-click on the caption and the borders, and a skinned
        // system menu icon closes the window. Elsewhere the second click counts as another press,
        // so fast clicking on a scroll arrow loses no step.
        if (wp == HTCAPTION || (wp >= HTLEFT && wp <= HTBOTTOMRIGHT)) *result = DefWindowProcW(window, message, wp, lp);
        else if (wp == HTSYSMENU && (info->flags & WINFLAG_SKINNED) && (info->style & WS_SYSMENU))
            *result = SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, lp);
        else *result = frame_button_press(info, window, wp, lp);
        return true;
    case WM_SYSCOMMAND:
        *result = frame_system_command(info, window, wp, lp);
        return true;
    case WM_NCRBUTTONUP:
        // Just a right click on the caption of a window with a system menu opens the window menu
        // here; the rest goes to Windows.
        if (wp != HTCAPTION || !(info->style & WS_SYSMENU)) return false;
        {
            const POINT p = {(i16)LOWORD(lp), (i16)HIWORD(lp)};
            menu_window_menu_run(window, &p);
        }
        return true;
    case WM_GETMINMAXINFO:
        frame_minmax(info, window, (MINMAXINFO*)lp);
        return true;
    case WM_WINDOWPOSCHANGING:
        // The rectangle is corrected before Windows' default handling sees it.
        frame_position_changing(info, window, (WINDOWPOS*)lp);
        *result = DefWindowProcW(window, message, wp, lp);
        return true;
    case WM_WINDOWPOSCHANGED:
        frame_position_changed(info, window);
        // Reported as not handled on purpose: it is the default handling of this message that
        // sends WM_SIZE and WM_MOVE.
        return false;
    default:
        return false;
    }
}

// ---- states, menus and docking ----

u32 win_frame_state(HWND window)
{
    const WININFO* info = win_info(window);
    if (!info || !(info->flags & WINFLAG_ROOT)) return 0;
    return (info->flags & WINFLAG_FULLSCREEN_WAS_MAXIMISED) | info->frame_state;
}

u32 win_set_frame_state(HWND window, u32 state, bool apply)
{
    WININFO* info = win_info(window);
    if (!info || !(info->flags & WINFLAG_ROOT)) return 0;
    // Folds the low four bits onto the states 0 to 2: 3 becomes 0, 4 becomes 1, 5 becomes 2.
    const u8 next = (u8)((state & 0xF) % 3);
    // No change gives 0, the same answer as for a window that is no root.
    if (next == info->frame_state) return 0;
    const bool entering = info->frame_state == 0;
    const bool leaving = next == 0;
    if (entering) {
        const bool zoomed = IsZoomed(window) != 0;
        // Remembers whether leaving should end maximised. The 0x80 bit lets a caller ask for that
        // while the window is not maximised, for example with a value saved from win_frame_state.
        if (zoomed || (state & 0x80)) info->flags |= WINFLAG_FULLSCREEN_WAS_MAXIMISED;
        else info->flags &= ~(u32)WINFLAG_FULLSCREEN_WAS_MAXIMISED;
    }
    // Must be set before the window is shown or refreshed below, because frame_position_changing
    // reads it to choose between monitor and work area.
    info->frame_state = next;
    if (apply && entering) {
        if (!(info->flags & WINFLAG_SKINNED)) win_modify_style(window, 0, WS_CAPTION);
        // A window already maximised needs just a new frame calculation, which also gives it the
        // full-screen rectangle.
        if (IsZoomed(window)) win_refresh_frames(window, 0);
        else ShowWindow(window, SW_MAXIMIZE);
    } else if (apply && leaving) {
        if (!(info->flags & WINFLAG_SKINNED)) win_modify_style(window, WS_CAPTION, 0);
        // A window that was maximised before goes back to the ordinary maximised size; any other
        // returns to its normal placement.
        if (info->flags & WINFLAG_FULLSCREEN_WAS_MAXIMISED) win_refresh_frames(window, 0);
        else ShowWindow(window, SW_RESTORE);
    } else {
        // Reached when the caller does not want the change applied, or when switching between the
        // two full-screen states.
        win_refresh_frames(window, 0);
    }
    // Cleared last, since the branch above still needs it; the returned state after leaving is
    // therefore 0.
    if (leaving) info->flags &= ~(u32)WINFLAG_FULLSCREEN_WAS_MAXIMISED;
    RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    return win_frame_state(window);
}

void win_restore_frame(HWND window, u32 add_style, u32 clear_style, UINT swp_flags, HWND insert_after)
{
    // The placement is read while the window is still maximised: the
    // system takes the rectangle of a window that is neither maximised nor
    // minimised as its normal one, which would keep the maximised size.
    WINDOWPLACEMENT wpl = {};
    wpl.length = sizeof wpl;
    GetWindowPlacement(window, &wpl);
    // The maximised bit is cleared directly, and the normal rectangle is then set in one step,
    // with SWP_FRAMECHANGED making Windows recalculate the frame for the new styles.
    win_modify_style(window, WS_CAPTION | WS_THICKFRAME | add_style, WS_MAXIMIZE | clear_style);
    const RECT& r = wpl.rcNormalPosition;
    SetWindowPos(window, insert_after, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED | swp_flags);
}

// Lays the bar out again inside its cached rectangle and asks for a repaint. The rectangle is
// passed as a copy, so the frame's cache stays unchanged; a change of the bar's height needs
// win_refresh_frames instead.
static void frame_bar_refresh(WININFO* info, HWND root)
{
    if (auto* bar = (MenuBarElement*)info->menu_bar) {
        Rect r = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
        bar->head.layout(&bar->head, &r);
    }
    RedrawWindow(root, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

void win_set_menu_bar_window(HWND root, HWND window)
{
    WININFO* info = win_info(root);
    if (!info || !info->menu_bar) return;
    menu_bar_set_child(info, window);
    frame_bar_refresh(info, root);
}

void win_dock_in_menu_bar(HWND root, HWND docked, u32 add_style, u32 clear_style)
{
    win_set_menu_bar_window(root, docked);
    win_modify_style(docked, add_style, WS_CAPTION | WS_THICKFRAME | clear_style);
    if (const WININFO* d = win_info(docked)) {
        RECT r;
        GetWindowRect(docked, &r);
        // A window smaller than its minimum is enlarged before it is maximised, because its size
        // at that moment becomes the normal one it later returns to.
        if (r.right - r.left < d->min_track_cx || r.bottom - r.top < d->min_track_cy)
            SetWindowPos(docked, nullptr, 0, 0, std::max<i32>((i32)(r.right - r.left), d->min_track_cx),
                         std::max<i32>((i32)(r.bottom - r.top), d->min_track_cy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(docked, SW_MAXIMIZE);
    // Moves nothing; it makes Windows recalculate the frame after the caption and the sizing
    // border were taken off.
    SetWindowPos(docked, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void win_undock_from_menu_bar(HWND root, HWND docked, u32 add_style, u32 clear_style)
{
    WININFO* info = win_info(root);
    // The bar drops the buttons first. Without a bar this step is skipped, but the window still
    // gets its frame back below.
    if (info && info->menu_bar) {
        menu_bar_set_child(info, nullptr);
        frame_bar_refresh(info, root);
    }
    // With a null insert position and no flag to keep the order, the window is also raised to the
    // top of its siblings.
    win_restore_frame(docked, add_style, clear_style, SWP_SHOWWINDOW, nullptr);
}

void win_set_menu(HWND window, HMENU menu)
{
    WININFO* info = win_info(window);
    if (!info) return;
    menu_bar_set(info, menu);
    // A menu added or removed changes the height of the bar and with it the client area, so a
    // repaint alone would not be enough.
    win_refresh_frames(window, 0);
}
