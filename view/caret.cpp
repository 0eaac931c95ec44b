// Text caret and pointer popup label.
#include "view/caret.h"

#include <cmath>
#include <cstdarg>
#include <cwchar>

#include "raster/rect.h"
#include "toolkit/uictx.h"
#include "toolkit/winproc.h"
#include "toolkit/wininfo.h"
#include "view/overlay.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

// Null until text editing installs it, so the caret functions test it before calling.
bool (*view_caret_line)(ViewRecord* view, Vec2 out[2]);

namespace {

constexpr u32 k_caret_flags = OVERLAY_SNAP;
constexpr u32 k_caret_colour = 0xFF000000u;
constexpr u32 k_label_style = 0x80000010u; // a top-level popup the pointer passes through
constexpr COLORREF k_label_fill = RGB(0xF8, 0xF8, 0xF8);
// DT_VCENTER takes effect only together with DT_SINGLELINE.
constexpr UINT k_label_text = DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_END_ELLIPSIS;

// The window's scale in 256ths, rounded to nearest: 1.5 becomes 384, and a length of 20 then gives
// 20 * 384 / 256 = 30.
i32 scale_of(ViewRecord* v) { return (i32)(ui_scale_of_window(v->window) * 256.0 + 0.5); }

// The label keeps its text as the window text and reads it back on each paint, so showing a new
// text takes only SetWindowTextW and a repaint.
LRESULT popup_label_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT rc;
        GetClientRect(window, &rc);
        HBRUSH fill = CreateSolidBrush(k_label_fill);
        FillRect(dc, &rc, fill);
        DeleteObject(fill);
        wchar_t text[1024];
        const int n = GetWindowTextW(window, text, 1024);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, text, n, &rc, k_label_text);
        SelectObject(dc, old);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_MOUSEACTIVATE:
        // A click that does reach the label activates the owning view window instead and is then
        // swallowed.
        if (HWND parent = GetWindow(window, GW_OWNER)) SetActiveWindow(parent);
        return MA_NOACTIVATEANDEAT;
    }
    return win_default_proc(window, message, wp, lp);
}

} // namespace

// Rebuilds the caret's overlay list from the current state. The list is emptied first and the
// redraw is requested even when nothing is added, which is what erases the caret in the off phase.
void view_caret_draw(ViewRecord* v)
{
    if (!v || !v->render || !v->render->overlays_staged) return;
    OverlaySet* set = v->render->overlays_staged;
    overlay_clear(set, VIEW_CARET_LIST);
    Vec2 line[2];
    // The callback comes last in the test, and line is read only if it returned true.
    if (GetFocus() == v->window && v->caret_phase == 1 && !v->caret_hidden && view_caret_line &&
        view_caret_line(v, line))
        overlay_add_line(set, VIEW_CARET_LIST, line[0], line[1], 2.0, k_caret_flags, k_caret_colour);
    view_redraw(v, 1u << VIEW_CARET_LIST, true, nullptr);
}

void view_caret_start(ViewRecord* v)
{
    Vec2 line[2];
    if (!v || !view_caret_line || !view_caret_line(v, line)) return;
    v->caret_phase = 1;
    // Setting a timer with the same window and id replaces the running one, so a repeated start
    // restarts the interval with the caret showing.
    SetTimer(v->window, VIEW_TIMER_CARET, VIEW_CARET_INTERVAL, view_caret_timer);
    view_caret_draw(v);
}

void CALLBACK view_caret_timer(HWND window, UINT, UINT_PTR, DWORD)
{
    ViewRecord* v = view_of_window(window);
    if (!v) return;
    v->caret_phase ^= 1;
    view_caret_draw(v);
}

// The caret_hidden flag outlasts the timer: while it is set, view_caret_draw adds no line, even
// after view_caret_start.
void view_caret_hide(ViewRecord* v)
{
    if (!v || v->caret_hidden) return;
    v->caret_phase = 0;
    v->caret_hidden = 1;
    KillTimer(v->window, VIEW_TIMER_CARET);
    view_caret_draw(v);
}

// Undoes a hide and nothing else. If there is no caret line any more, view_caret_start returns
// early and the blinking stays off.
void view_caret_resume(ViewRecord* v)
{
    if (!v || !v->caret_hidden) return;
    v->caret_hidden = 0;
    view_caret_start(v);
}

void view_caret_stop(ViewRecord* v)
{
    if (!v) return;
    // Phase 1 with no timer ends the blinking, not the caret: it stays drawn steadily as long as
    // the window has the focus and the callback still gives a line.
    v->caret_phase = 1;
    KillTimer(v->window, VIEW_TIMER_CARET);
    view_caret_draw(v);
}

void view_popup_label(ViewRecord* v, const double* point, const wchar_t* text)
{
    if (!v || !v->window) return;
    // Made on first use, owned by the view's window, then reused. It starts as a hidden 1 x 1
    // window; the size and the showing come at the end.
    if (!v->popup) {
        v->popup = win_create(v->window, popup_label_wndproc, nullptr, nullptr, k_label_style,
                              WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 0, 0, 1, 1, nullptr, 0, 0, L"");
        if (!v->popup) return;
    }
    SetWindowTextW(v->popup, text);
    const i32 scale = scale_of(v);
    HDC dc = GetDC(v->popup);
    RECT m = {0, 0, 0, 0};
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    // DT_CALCRECT only measures. The font has to be the one WM_PAINT selects, or the text would
    // not fit.
    DrawTextW(dc, text, -1, &m, DT_SINGLELINE | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(v->popup, dc);
    m.right += 8 * scale / 256;
    m.bottom += 2 * scale / 256;
    POINT anchor;
    if (point) {
        // Canvas to view pixels, then to client by taking off the visible corner, then to the
        // screen.
        double render[2];
        view_xform_point(&v->transform, point, render);
        anchor = {(LONG)std::floor(render[0] - v->transform.visible.left),
                  (LONG)std::floor(render[1] - v->transform.visible.top)};
        ClientToScreen(v->window, &anchor);
    } else {
        GetCursorPos(&anchor);
    }
    const i32 d = 20 * scale / 256;
    const i32 w = m.right - m.left, h = m.bottom - m.top;
    // Right of and above the anchor: at scale 256, anchor (500, 300) and a 38 x 18 label give 520,
    // 280 to 558, 298.
    Rect want = {anchor.x + d, anchor.y - d, anchor.x + d + w, anchor.y - d + h};
    MONITORINFO mi = {sizeof mi};
    if (GetMonitorInfoW(MonitorFromWindow(v->window, MONITOR_DEFAULTTONEAREST), &mi)) {
        const Rect bounds = {mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
        rect_move_inside(&want, &bounds, &want);
    }
    // Shown without activation, so the focus stays put; view_caret_draw depends on it.
    SetWindowPos(v->popup, HWND_TOP, want.left, want.top, w, h, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    // Painted at once, as a waiting WM_PAINT would lag behind a drag.
    RedrawWindow(v->popup, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void view_popup_labelf(ViewRecord* v, const double* point, const wchar_t* format, ...)
{
    // The formatted text and its terminator have to fit in 256 characters.
    wchar_t text[256];
    va_list args;
    va_start(args, format);
    vswprintf(text, 256, format, args);
    va_end(args);
    view_popup_label(v, point, text);
}

void view_popup_label_close(ViewRecord* v)
{
    if (!v || !v->popup) return;
    DestroyWindow(v->popup);
    // Null makes the next label create a new window.
    v->popup = nullptr;
}
