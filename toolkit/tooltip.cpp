// Tooltip windows and the hover timer.
#include "toolkit/tooltip.h"

#include "foundation/list.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"
#include "toolkit/pen.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

namespace {

// Each open tooltip window holds its node as user data.
struct TooltipNode {
    // Must stay the first member: the list hands back pointers to its links, and tooltip_exit
    // casts them straight to TooltipNode.
    ListLinks links;
    HWND window;
};

ListHead tooltip_windows;
// The one tip that tooltip_show reuses; null when there is none. It may exist but be hidden,
// waiting for its destroy timer. WM_NCDESTROY clears it.
HWND tooltip_shared;
UINT_PTR tooltip_timer_id;

// What the timer saw on its last tick.
constexpr WinPoint tooltip_no_point = (i64)0x8000000080000000ull;
WinPoint tooltip_last_point = tooltip_no_point;
// The tip and text id last seen under the pointer. Zero makes the next control with a tip count as
// new.
StringId tooltip_tip;
u32 tooltip_text_id;
// Ticks left until the tip is shown. 0 means nothing is pending: the tip has had its turn, or
// there is none.
i32 tooltip_countdown;

constexpr u32 tooltip_style = WS_POPUP | WINSTYLE_MENU_FRAME;
constexpr u32 tooltip_ex_style = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
constexpr u32 tooltip_paper = 0xF8F8F8;
constexpr u32 tooltip_ink = 0x000000;
// Characters without the terminator, so buffers are one longer.
constexpr int tooltip_text_max = 1024;

void CALLBACK tooltip_timer_proc(HWND, UINT, UINT_PTR, DWORD) { tooltip_timer(); }

// Draws through the scratch strip, which may be lower than the window, so each band draws the
// whole picture shifted up by top. With a strip 32 high and a window 50 high, the second band has
// top 32 and frame_bottom 18, and the lower frame line lands in strip row 17.
void tooltip_paint(HWND w, const UiContext* ui)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    Surface* strip = surface_scratch_horizontal();
    if (dc && strip && ui) {
        static wchar_t text[tooltip_text_max + 1];
        GetWindowTextW(w, text, tooltip_text_max + 1);
        RECT c;
        GetClientRect(w, &c);
        surface_select_font(strip, ui->fonts[0]);
        const i32 su = ui->spacing_unit;
        // The strip is drawn band by band at its own height.
        for (i32 top = 0; top < c.bottom; top += strip->height) {
            const i32 bottom = top + strip->height < c.bottom ? top + strip->height : c.bottom;
            surface_fill_ltrb(strip, 0, 0, c.right, strip->height, tooltip_paper);
            const i32 frame_bottom = c.bottom - top;
            surface_fill_ltrb(strip, 0, -top, c.right, 1 - top, tooltip_ink);
            surface_fill_ltrb(strip, 0, frame_bottom - 1, c.right, frame_bottom, tooltip_ink);
            surface_fill_ltrb(strip, 0, 0, 1, strip->height, tooltip_ink);
            surface_fill_ltrb(strip, c.right - 1, 0, c.right, strip->height, tooltip_ink);
            // The margins, 2 units at the sides and 1 above and below, must match what
            // tooltip_place adds to the measured text.
            Rect r{2 * su, su - top, c.right - 2 * su, c.bottom - su - top};
            surface_draw_string(strip, &r, tooltip_ink, DT_NOPREFIX, text);
            Rect to{0, top, c.right, bottom};
            surface_blit_to_dc(dc, &to, strip, 0, 0);
        }
    }
    // Runs even when nothing was drawn: it validates the window, which would otherwise get
    // WM_PAINT again and again.
    EndPaint(w, &ps);
}

LRESULT tooltip_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* node = (TooltipNode*)data;
    switch (m) {
    case WM_NCCREATE: {
        auto* made = (TooltipNode*)mem_alloc_zero(sizeof(TooltipNode));
        // FALSE here makes the window's creation fail, so a tip never lives without its node.
        if (!made) return FALSE;
        made->window = w;
        dlist_append(&tooltip_windows, made);
        win_set_user_data(w, made);
        break;
    }
    case WM_NCDESTROY:
        if (node) {
            dlist_remove(&tooltip_windows, node);
            mem_free(node);
            win_set_user_data(w, nullptr);
        }
        // Lets the next tooltip_show make a new window instead of using a dead handle.
        if (tooltip_shared == w) tooltip_shared = nullptr;
        break;
    case WM_PAINT: tooltip_paint(w, ui); return 0;
    case WM_MOUSEACTIVATE:
        if (HWND parent = GetParent(w)) SetActiveWindow(parent);
        // The click neither activates the tip nor reaches it as a mouse message.
        return MA_NOACTIVATEANDEAT;
    case WM_NCMOUSEMOVE:
    // Hides the shared tip, whichever tip the pointer is over; a timed one stays until its timer
    // fires.
    case WM_MOUSEMOVE: tooltip_hide(); return 0;
    case WM_TIMER:
        if (wp == TOOLTIP_DESTROY_TIMER) {
            DestroyWindow(w);
            return 0;
        }
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

// The window or its root shows as active. The frame keeps its own flag;
// Windows' activation stands in for roots whose frame is not skinned.
bool tooltip_owner_active(const WININFO* info)
{
    if (info->frame_active || (info->root && info->root->frame_active)) return true;
    return info->root && GetActiveWindow() == info->root->hwnd;
}

// Sizes the tooltip for its text and keeps it on the virtual screen.
void tooltip_place(HWND tip, const UiContext* ui, i32 x, i32 y, const wchar_t* text)
{
    Surface* strip = surface_scratch_horizontal();
    Rect r{0, 0, 0, 0};
    if (strip) {
        surface_select_font(strip, ui->fonts[0]);
        surface_measure_text(strip, text, DT_NOPREFIX, &r);
    }
    // Without a strip the text measures 0 and only the margins remain.
    const i32 w = r.right - r.left + 4 * ui->spacing_unit;
    const i32 h = r.bottom - r.top + 2 * ui->spacing_unit;
    const i32 right = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const i32 bottom = GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // Only the right and bottom edges are checked. With the screen ending at 1920, a tip 200 wide
    // asked for at 1800 moves to 1720.
    if (x + w > right) x = right - w;
    if (y + h > bottom) y = bottom - h;
    SetWindowPos(tip, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

HWND tooltip_make(const wchar_t* title)
{
    // Made hidden and 1 x 1; tooltip_place gives it its size and shows it.
    return win_create(nullptr, tooltip_proc, nullptr, nullptr, tooltip_style, tooltip_ex_style, 0, 0, 1, 1, nullptr,
                      0, 0, title);
}

// Whether the window or an ancestor up to its root is disabled.
bool tooltip_disabled_path(HWND w)
{
    for (; w; w = GetAncestor(w, GA_PARENT)) {
        if (GetWindowLongW(w, GWL_STYLE) & WS_DISABLED) return true;
        // Stops at the root, as its GA_PARENT is the desktop window.
        if (GetAncestor(w, GA_ROOT) == w) break;
    }
    return false;
}

// The deepest visible framework child under the screen point.
HWND tooltip_deepest(HWND w, WinPoint p)
{
    for (;;) {
        HWND c = win_child_at(w, p);
        if (!c || c == w || !win_info(c)) return w;
        w = c;
    }
}

void tooltip_reset()
{
    tooltip_last_point = tooltip_no_point;
    tooltip_tip = 0;
    tooltip_text_id = 0;
    tooltip_countdown = 0;
}

} // namespace

void tooltip_init()
{
    tooltip_reset();
    // A timer without a window: its ticks come through this thread's message loop. A second call
    // resets the state but starts no second timer.
    if (!tooltip_timer_id) tooltip_timer_id = SetTimer(nullptr, 0, 50, tooltip_timer_proc);
}

void tooltip_exit()
{
    if (tooltip_timer_id) KillTimer(nullptr, tooltip_timer_id);
    tooltip_timer_id = 0;
    while (tooltip_windows.first) {
        // The handle is read first because DestroyWindow runs WM_NCDESTROY, which frees the node.
        HWND w = ((TooltipNode*)tooltip_windows.first)->window;
        DestroyWindow(w);
        // A window that could not be destroyed still leaves the list.
        if (tooltip_windows.first && ((TooltipNode*)tooltip_windows.first)->window == w)
            mem_free(dlist_remove(&tooltip_windows, tooltip_windows.first));
    }
    tooltip_shared = nullptr;
    tooltip_reset();
}

HWND tooltip_shared_window() { return tooltip_shared; }

void tooltip_hide()
{
    if (!tooltip_shared) return;
    // The hidden window is kept for 500 ms after the latest call, so that a tip shown meanwhile
    // can reuse it and skip the full delay.
    SetTimer(tooltip_shared, TOOLTIP_DESTROY_TIMER, 500, nullptr);
    ShowWindow(tooltip_shared, SW_HIDE);
}

void tooltip_show(HWND window, i32 x, i32 y, const wchar_t* text)
{
    const WININFO* info = win_info(window);
    // The context is needed from here on, as tooltip_place reads its fonts and spacing unchecked.
    if (!text || !info || !info->ui_context || !tooltip_owner_active(info)) return;
    if (tooltip_shared) KillTimer(tooltip_shared, TOOLTIP_DESTROY_TIMER);
    else tooltip_shared = tooltip_make(L"");
    if (!tooltip_shared) return;
    wchar_t kept[tooltip_text_max + 1];
    wsb_copy(kept, tooltip_text_max + 1, text);
    // Measures the same shortened copy that becomes the window text, which tooltip_paint reads
    // back, so size and drawing agree.
    tooltip_place(tooltip_shared, info->ui_context, x, y, kept);
    SetWindowTextW(tooltip_shared, kept);
    InvalidateRect(tooltip_shared, nullptr, FALSE);
    UpdateWindow(tooltip_shared);
}

// Each call makes a window of its own that tooltip_hide does not touch. It destroys itself when
// the time is up, so the returned handle can go stale.
HWND tooltip_show_timed(HWND window, i32 x, i32 y, u32 milliseconds, const wchar_t* text)
{
    const WININFO* info = win_info(window);
    if (!text || !info || !info->ui_context || !tooltip_owner_active(info)) return nullptr;
    wchar_t kept[tooltip_text_max + 1];
    wsb_copy(kept, tooltip_text_max + 1, text);
    HWND tip = tooltip_make(kept);
    if (!tip) return nullptr;
    SetTimer(tip, TOOLTIP_DESTROY_TIMER, milliseconds, nullptr);
    tooltip_place(tip, info->ui_context, x, y, kept);
    UpdateWindow(tip);
    return tip;
}

void tooltip_timer()
{
    // A menu or a drag holds the capture: a tip shown before it would stand
    // over the menu the user is reading.
    if (GetCapture()) {
        // Once the tip is hidden, later ticks skip this and leave its destroy timer running.
        if (tooltip_shared && IsWindowVisible(tooltip_shared)) {
            tooltip_hide();
            // Once the capture ends the control's tip comes again.
            tooltip_countdown = 0;
            tooltip_tip = 0;
            tooltip_text_id = 0;
        }
        return;
    }
    if (pen_has_sample()) {
        // Starting from 0, the count passes the limit after TOOLTIP_PEN_QUIET_TICKS + 1 ticks, and
        // the tick after that takes the pen out of proximity.
        if (pen_quiet_ticks > TOOLTIP_PEN_QUIET_TICKS) pen_leave_proximity(win_frame_hover(), false);
        else pen_quiet_ticks++;
    }
    const WinPoint cursor = win_cursor_pos();
    HWND w = win_from_point(cursor);
    if (!w || tooltip_disabled_path(w)) {
        win_track_hover(nullptr, nullptr, nullptr, 0, 0);
        tooltip_hide();
        win_pen_contact = 0;
        tooltip_countdown = 0;
        // Coming back to the same control counts as a new tip.
        tooltip_tip = 0;
        tooltip_text_id = 0;
        return;
    }
    const WININFO* root = win_info(w) ? win_info(w)->root : nullptr;
    // A blocked root freezes the state: a shown tip stays and the countdown stands still.
    if (root && root->block_count) return;
    w = tooltip_deepest(w, cursor);
    WININFO* info = win_info(w);
    // While the pointer rests, handlers are not asked again and their last answers stand.
    const bool same_point = cursor == tooltip_last_point;
    const LPARAM client = win_screen_to_client_lparam(w, cursor);
    StringId tip = tooltip_tip;
    u32 text_id = 0;
    // Mode 1 asks the window for a string id. Mode 2 asks for a text id, and for the text itself
    // only when it is due; it still needs a nonzero tooltip_id to show anything. Other modes use
    // the fixed tooltip_id.
    if (info->tooltip_mode == 1) {
        if (!same_point) tip = (StringId)win_send_handler(w, WMX_DYNTTQUERYID, 0, client);
    } else {
        tip = info->tooltip_id;
        if (info->tooltip_mode == 2 && !same_point) {
            const u32 asked = (u32)win_send_handler(w, WMX_DYNTTQUERYTXID, 0, client);
            // The handler may have destroyed the window, so the record is checked before it is
            // written.
            if (win_info(w) == info) info->tooltip_text_id = asked;
        }
    }
    // A handler that closed its window when asked took its record along.
    if (win_info(w) != info) {
        tooltip_reset();
        tooltip_hide();
        return;
    }
    if (info->tooltip_mode == 2) text_id = info->tooltip_text_id;
    tooltip_last_point = cursor;
    // The countdown follows the ids, not the pointer: moving within one control does not restart
    // it.
    if (tip == tooltip_tip && text_id == tooltip_text_id) {
        if (!tooltip_countdown) return;
    } else {
        tooltip_tip = tip;
        tooltip_text_id = text_id;
        tooltip_hide();
        // While the shared window still exists, 1 drops to 0 just below and the new tip shows on
        // this same tick. Otherwise the full delay runs, this tick included: a delay of 10 would
        // show the tip 9 ticks, or 450 ms, later.
        tooltip_countdown = tooltip_shared ? 1 : TOOLTIP_DELAY_TICKS;
    }
    if (--tooltip_countdown || !tip) return;
    const wchar_t* text = nullptr;
    wchar_t buffer[256];
    if (info->tooltip_mode == 2) {
        WStrBuilder sb;
        wsb_init(&sb, buffer, 256);
        // If the window went away while answering, text stays null and the return below comes
        // before info is read again.
        if (win_send_handler(w, WMX_DYNTTQUERYTEXT, text_id, (LPARAM)&sb) && win_info(w) == info) text = buffer;
    } else {
        text = ui_text(info->ui_context, tip);
    }
    if (!text) return;
    const i32 scale = info->ui_context ? info->ui_context->scale : 256;
    // Puts the tip below the pointer, scaled with 256 as 1:1: 24 pixels at 256, 36 at 384.
    tooltip_show(w, win_point_x(cursor), win_point_y(cursor) + 24 * scale / 256, text);
}
