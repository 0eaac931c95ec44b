/*
 * Draws the current painting tool's size curve in a child window and turns a vertical drag of its
 * handle into a size sensitivity. Painting maps sensitivity to rows through the pressure curve,
 * and dragging maps the pointer's row back through the inverse, so the two conversions must stay
 * matched. Nothing about the curve is kept here: each paint, hit test and drag step asks for the
 * tool again. The shared state is the control's window and whether a drag is running, which the
 * window procedure sets and clears.
 */
#include "ui/prscurve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "brush/pressure.h"
#include "brush/toolrec.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "ui/brushpage.h"
#include "ui/brushrules.h"
#include "ui/toolparam.h"

double prscurve_half_value(u32 sensitivity)
{
    const u32 a = std::min<u32>(sensitivity, 200);
    return pressure_curve(true, a * 0.01, pressure_exponent(a), 0.5);
}

u32 prscurve_sensitivity_for(double v)
{
    // Written as a negated comparison because NaN fails every comparison; zero must also leave
    // before the logarithm below.
    if (!(v > 0)) return 0; // NaN too
    // The straight part: 0.5 gives 100, 0.75 gives 150, and 1 gives 200, the upper limit.
    if (v >= 0.5) return (u32)std::min(std::lround(v * 200.0), 200L);
    // p^k at p = 1/2 with k = 1 + (100 - a) x 0.02: k from the value, a from k.
    const double k = std::log(v) / std::log(0.5);
    // For v = 0.25, k is 2 and a is 100 - 1 / 0.02 = 50; v = 0.125 gives k = 3 and a = 0, and
    // smaller values clamp to 0. The upper clamp of 99 keeps a value just under 0.5, which could
    // round to 100, on the bent part.
    const long a = std::lround(100.0 - (k - 1.0) / 0.02);
    return (u32)std::clamp(a, 0L, 99L);
}

namespace {

HWND g_control;
// True from a press on the handle until the button is released, the capture is lost or the window
// is destroyed.
bool g_dragging;

// A scale of 256 is 100 %, also used without a context; adding 128 rounds to nearest, so 3 at
// scale 384 gives 5.
i32 scaled(i32 v, const UiContext* ui) { return (v * (ui ? ui->scale : 256) + 128) / 256; }

// The current painting tool, when its size follows the pressure: a tool
// whose page has no size sensitivity (the vector line tools) shows no curve
// to drag, which would change a setting the tool never uses.
ToolRecord* curve_tool()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
    return t && (brush_page_look(t->tool_type).shown & BRUSH_PART_SZ_SENS) ? t : nullptr;
}

double curve_at(u32 sensitivity, double p)
{
    const u32 a = std::min<u32>(sensitivity, 200);
    return pressure_curve(true, a * 0.01, pressure_exponent(a), p);
}

// The far edge of the rectangle is exclusive, hence the - 1: p = 1 lands on the last column inside
// the plot. y_of does the same, counting up from the bottom row.
i32 x_of(const RECT& plot, double p) { return plot.left + (i32)std::lround(p * (plot.right - plot.left - 1)); }
i32 y_of(const RECT& plot, double v) { return plot.bottom - 1 - (i32)std::lround(v * (plot.bottom - plot.top - 1)); }

void paint(HWND w, const UiContext* ui)
{
    RECT rc;
    GetClientRect(w, &rc);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    // Drawn off screen and copied in one go. Without a surface nothing is drawn, but EndPaint must
    // still run to close the BeginPaint above.
    Surface* s = rc.right > 0 && rc.bottom > 0 ? surface_create(SURFACE_MEMORY, 32, rc.right, rc.bottom) : nullptr;
    if (s) {
        surface_fill_ltrb(s, 0, 0, rc.right, rc.bottom, PRSCURVE_BACKGROUND);
        const RECT plot = prscurve_plot_rect(w);
        const i32 pw = plot.right - plot.left, ph = plot.bottom - plot.top;
        if (pw > 2 && ph > 2) {
            // Quarters of pressure and of size.
            for (i32 q = 1; q < 4; q++) {
                const i32 x = x_of(plot, q / 4.0), y = y_of(plot, q / 4.0);
                surface_fill_ltrb(s, x, plot.top, x + 1, plot.bottom, PRSCURVE_GRID);
                surface_fill_ltrb(s, plot.left, y, plot.right, y + 1, PRSCURVE_GRID);
            }
            surface_frame_ltrb(s, plot.left, plot.top, plot.right, plot.bottom, PRSCURVE_GRID);
            if (const ToolRecord* t = curve_tool()) {
                // Each column joins the curve's row there to the next
                // column's, so steep parts stay unbroken.
                const i32 thick = std::max(scaled(2, ui), 1);
                const u32 a = t->brush.szsens;
                i32 prev = y_of(plot, curve_at(a, 0.0));
                for (i32 x = plot.left; x < plot.right; x++) {
                    // The next column's pressure; at the last column this is just over 1, so it is
                    // limited to 1 below.
                    const double p = (double)(x + 1 - plot.left) / (pw - 1);
                    const i32 next = y_of(plot, curve_at(a, std::min(p, 1.0)));
                    const i32 top = std::min(prev, next), bottom = std::max(prev, next);
                    surface_fill_ltrb(s, x, std::max<i32>(top - thick / 2, plot.top), x + 1,
                                      std::min<i32>(bottom + thick - thick / 2, plot.bottom), PRSCURVE_LINE);
                    prev = next;
                }
                const POINT h = prscurve_handle_point(w);
                surface_fill_disc(s, h.x + 0.5, h.y + 0.5, scaled(4, ui), PRSCURVE_LINE);
            }
        }
        const Rect all = {0, 0, rc.right, rc.bottom};
        surface_blit_to_dc(dc, &all, s, 0, 0);
        surface_destroy(&s);
    }
    EndPaint(w, &ps);
}

// The handle followed to the pointer's row: the tool takes the sensitivity
// whose curve passes there, and the page's track shows it.
void drag_to(HWND w, i32 y)
{
    ToolRecord* t = curve_tool();
    if (!t) return;
    const RECT plot = prscurve_plot_rect(w);
    // The inverse of y_of. The divisor is kept at 1 or more for a plot with no height, and a
    // pointer dragged outside the plot is clamped to its edge values.
    const double v = (double)(plot.bottom - 1 - y) / std::max<i32>(plot.bottom - plot.top - 1, 1);
    brush_size_sensitivity_set(t, prscurve_sensitivity_for(std::clamp(v, 0.0, 1.0)));
}

bool on_handle(HWND w, POINT p, const UiContext* ui)
{
    const POINT h = prscurve_handle_point(w);
    const i32 reach = scaled(8, ui);
    return std::abs(p.x - h.x) <= reach && std::abs(p.y - h.y) <= reach;
}

LRESULT control_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    // Signed, because with the mouse captured the pointer can be left of or above the client area.
    // Only the mouse messages carry a position here.
    const POINT at = {(i16)LOWORD(lp), (i16)HIWORD(lp)};
    switch (m) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paint(w, ui); return 0;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            POINT p;
            // This message's lp holds a hit-test code, not a position, so the pointer is asked
            // for.
            GetCursorPos(&p);
            ScreenToClient(w, &p);
            SetCursor(LoadCursorW(nullptr, g_dragging || on_handle(w, p, ui) ? IDC_SIZENS : IDC_ARROW));
            return 1;
        }
        break;
    case WM_LBUTTONDOWN:
        if (!curve_tool() || !on_handle(w, at, ui)) return 0;
        g_dragging = true;
        SetCapture(w);
        return 0;
    case WM_MOUSEMOVE:
        if (g_dragging) drag_to(w, at.y);
        return 0;
    case WM_LBUTTONUP:
        if (!g_dragging) return 0;
        drag_to(w, at.y);
        g_dragging = false;
        if (GetCapture() == w) ReleaseCapture();
        return 0;
    // Another window taking the capture ends the drag; the sensitivity set so far stays.
    case WM_CAPTURECHANGED: g_dragging = false; return 0;
    case WM_SIZE: InvalidateRect(w, nullptr, FALSE); return 0;
    case WM_DESTROY:
        // A control made later for another parent may already be the recorded one, so only this
        // window's own record is cleared.
        if (g_control == w) g_control = nullptr;
        g_dragging = false;
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

} // namespace

HWND prscurve_control_create(HWND parent)
{
    if (g_control && IsWindow(g_control) && GetParent(g_control) == parent) return g_control;
    g_control = win_create(parent, control_proc, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 10, 10, nullptr,
                           win_level(parent), 0, L"");
    return g_control;
}

HWND prscurve_control_window() { return g_control && IsWindow(g_control) ? g_control : nullptr; }

RECT prscurve_plot_rect(HWND control)
{
    RECT rc{};
    GetClientRect(control, &rc);
    // Room round the plot for the handle at either end.
    const i32 m = scaled(8, win_ui_context(control));
    // In a window too small for both margins the plot becomes empty instead of inverted: at 10
    // pixels wide with a margin of 8, left and right are both 8, and paint draws no curve.
    return RECT{m, m, std::max<i32>(rc.right - m, m), std::max<i32>(rc.bottom - m, m)};
}

POINT prscurve_handle_point(HWND control)
{
    const RECT plot = prscurve_plot_rect(control);
    const ToolRecord* t = curve_tool();
    const double v = t ? prscurve_half_value(t->brush.szsens) : 0.5;
    return POINT{x_of(plot, 0.5), y_of(plot, v)};
}

void prscurve_control_redraw()
{
    if (HWND w = prscurve_control_window()) InvalidateRect(w, nullptr, FALSE);
}
