#include "ui/navpanel.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "ui/panels.h"

#include "toolkit/button.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"
#include "view/navigator.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace {

HWND g_panel;
HWND g_scale, g_angle;
// The tracks' labels, left of them.
HWND g_scale_label, g_angle_label;
HWND g_buttons[NAVIGATOR_BUTTON_COUNT];

// Room for the whole canvas at a glance, not more; the two rows of view
// controls come under it.
constexpr i32 k_client_w = 230, k_client_h = 150;
constexpr i32 k_line_h = 20, k_gap = 4, k_track_w = 90;
constexpr i32 k_track_id = 1, k_label_id = 3, k_button_id = 10;
// The texts NvCtl_Scale and NvCtl_Angle.
constexpr u32 k_text_scale = 0x20840, k_text_angle = 0x20841;

// The rows' buttons: zoom out, zoom in, home; rotate left, right, upright.
constexpr u32 k_button_commands[NAVIGATOR_BUTTON_COUNT] = {0x20182, 0x20183, 0x2018B, 0x20187, 0x20188, 0x2018C};
constexpr const wchar_t* k_button_caption[NAVIGATOR_BUTTON_COUNT] = {L"-", L"+", L"H", L"<", L">", L"0"};

i32 scaled(i32 v) { return g_panel ? docked_panel_scaled(g_panel, v) : v; }

// Room for "Scale" and "Angle" (and their Japanese texts) in the panel's
// text font.
constexpr i32 k_label_w = 34;

i32 rows_height() { return scaled(k_gap) + 2 * scaled(k_line_h) + 2 * scaled(k_gap); }

void layout(i32 width, i32 height)
{
    const i32 line = scaled(k_line_h), gap = scaled(k_gap), track_w = scaled(k_track_w);
    const i32 nav_h = height > rows_height() ? height - rows_height() : 0;
    if (navigator_window && GetParent(navigator_window) == g_panel) MoveWindow(navigator_window, 0, 0, width, nav_h, TRUE);
    // Each row: the track's label, the track, and the buttons sharing what
    // is left of the row.
    const i32 label_w = scaled(k_label_w);
    const i32 left = gap + label_w + gap + track_w + gap, room = width - left - gap;
    const i32 button_w = room > 0 ? room / 3 : 0;
    for (i32 row = 0; row < 2; row++) {
        const i32 y = nav_h + gap + row * (line + gap);
        HWND track = row ? g_angle : g_scale;
        HWND label = row ? g_angle_label : g_scale_label;
        if (label) MoveWindow(label, gap, y, label_w, line, TRUE);
        if (track) MoveWindow(track, gap + label_w + gap, y, track_w, line, TRUE);
        for (i32 k = 0; k < 3; k++) {
            HWND b = g_buttons[row * 3 + k];
            if (b) MoveWindow(b, left + k * button_w, y, button_w > 2 ? button_w - scaled(2) : button_w, line, TRUE);
        }
    }
}

// A track position to the view: 20 steps per doubling of the zoom, 140 at
// 100 %; the angle track's middle is upright, one step a degree.
u32 zoom_of_track(i32 v) { return (u32)(std::exp2(v / 20.0 - 7.0) * 65536.0); }
i32 angle_of_track(i32 v) { return (v - 180) * 32768 / 180; }

ViewRecord* active_view() { return view_active && view_active->active ? view_active : nullptr; }

void track_drag(HWND track, UINT code, i32 value)
{
    ViewRecord* v = active_view();
    if (!v) return;
    if (code == CTLN_VALUECHANGED) {
        view_drag_geometry_end(v);
        // The track stands where the view's zoom or angle puts it.
        navigator_show_zoom(v);
        navigator_show_angle(v);
        return;
    }
    if (track == g_scale) view_drag_zoom(v, zoom_of_track(value), nullptr);
    else view_drag_angle(v, angle_of_track(value));
    InvalidateRect(track, nullptr, FALSE);
}

// The text a track shows is the view's zoom or angle, not its position;
// with no active view it shows none.
void draw_value(HWND track, Surface* s, LPARAM record, const UiContext* ui)
{
    ViewRecord* v = active_view();
    if (!v || !ui) return;
    wchar_t text[40];
    if (track == g_scale) {
        double percent;
        view_zoom_text(v->transform.zoom, text, 40, &percent);
    } else {
        const u16 a = (u16)v->transform.angle;
        const double degrees = a == 0x8000 ? 180.0 : (i16)a * 360.0 / 65536.0;
        swprintf(text, 40, L"%-.0f\u00B0", degrees);
    }
    const auto* t = (const ControlValueText*)record;
    surface_select_font(s, ui->fonts[1]);
    surface_draw_string(s, &t->text_rect, control_value_colour(record), 0x26 /* right, centred, one line */, text);
}

i64 control_callback(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    if (w != g_scale && w != g_angle) return 0;
    if (code == CTLN_DRAWVALUE) draw_value(w, (Surface*)wp, lp, ui);
    else if (code == CTLN_VALUECHANGING || code == CTLN_VALUEUPDATE || code == CTLN_VALUECHANGED)
        track_drag(w, code, control_value_of(lp));
    return 0;
}

void show_zoom(i32 value)
{
    if (!g_scale) return;
    track_set_value(g_scale, value, false);
    InvalidateRect(g_scale, nullptr, FALSE);
}

void show_angle(i32 value)
{
    if (!g_angle) return;
    track_set_value(g_angle, value, false);
    InvalidateRect(g_angle, nullptr, FALSE);
}

LRESULT panel_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE:
        if (window == g_panel) layout(LOWORD(lp), HIWORD(lp));
        return 0;
    case NAVIGATOR_PANEL_MODE: navigator_set_mode(wp ? 1 : 0); return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case WM_DESTROY:
        if (g_panel == window) {
            g_panel = g_scale = g_angle = g_scale_label = g_angle_label = nullptr;
            for (HWND& b : g_buttons) b = nullptr;
            navigator_panel_shell = {};
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

} // namespace

int navigator_panel_create(HWND owner, const wchar_t* title, bool visible)
{
    if (g_panel || !owner) return g_panel ? 0 : -1;
    // Docked in the main window's top right corner.
    g_panel = docked_panel_create(owner, panel_proc, docked_panel_scaled(owner, k_client_w),
                                  docked_panel_scaled(owner, k_client_h), title);
    if (!g_panel) return -1;
    if (navigator_create(g_panel) != 0) {
        DestroyWindow(g_panel);
        g_panel = nullptr;
        return -1;
    }
    const u32 child = WS_CHILD | WS_VISIBLE;
    // The labels are controls of their own beside the tracks: drawn inside
    // a track, a label had the track's groove drawn through its text.
    g_scale = track_create(g_panel, control_callback, nullptr, child, 0, TRACK_NO_VALUE | TRACK_NO_CAPTION, 0, 0, 10, 10,
                           k_track_id, L"%d%%", 0, 140, 260);
    g_angle = track_create(g_panel, control_callback, nullptr, child, 0, TRACK_NO_VALUE | TRACK_NO_CAPTION, 0, 0, 10, 10,
                           k_track_id + 1, L"%-d\u00B0", 0, 180, 360);
    // The labels' texts are their ids', in the program's language.
    const UiContext* ui = win_ui_context(g_panel);
    const wchar_t* scale_text = ui_text(ui, k_text_scale);
    const wchar_t* angle_text = ui_text(ui, k_text_angle);
    g_scale_label = label_create(g_panel, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, k_label_id,
                                 scale_text ? scale_text : L"Scale", 0);
    g_angle_label = label_create(g_panel, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, k_label_id + 1,
                                 angle_text ? angle_text : L"Angle", 0);
    if (!g_scale || !g_angle || !g_scale_label || !g_angle_label) {
        DestroyWindow(g_panel);
        return -1;
    }
    for (u32 i = 0; i < NAVIGATOR_BUTTON_COUNT; i++) {
        g_buttons[i] = button_create(g_panel, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, (i32)(k_button_id + i),
                                     k_button_caption[i], k_button_commands[i], nullptr);
        if (g_buttons[i]) win_set_tooltip_id(g_buttons[i], k_button_commands[i]);
    }
    // The picture keeps its size; the rows make the panel taller.
    RECT rc;
    GetWindowRect(g_panel, &rc);
    SetWindowPos(g_panel, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top + rows_height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(g_panel, &rc);
    layout(rc.right, rc.bottom);
    navigator_panel_shell.zoom_slider = show_zoom;
    navigator_panel_shell.angle_slider = show_angle;
    navigator_panel_controls_enable(active_view() != nullptr);
    // The main window's layout shows it where its column stands.
    docked_panel_register(DOCKED_NAVIGATOR, g_panel, false);
    if (visible) ShowWindow(g_panel, SW_SHOWNA);
    return 0;
}

void navigator_panel_controls_enable(bool on)
{
    if (g_scale) win_enable(g_scale, on);
    if (g_angle) win_enable(g_angle, on);
    for (HWND b : g_buttons)
        if (b) win_enable(b, on);
    ViewRecord* v = on ? active_view() : nullptr;
    if (v) {
        navigator_show_zoom(v);
        navigator_show_angle(v);
    }
    if (g_scale) InvalidateRect(g_scale, nullptr, FALSE);
    if (g_angle) InvalidateRect(g_angle, nullptr, FALSE);
}

void navigator_panel_zoom_enable(bool in, bool out)
{
    if (g_buttons[1]) win_enable(g_buttons[1], in);
    if (g_buttons[0]) win_enable(g_buttons[0], out);
}

void navigator_panel_destroy()
{
    docked_panel_register(DOCKED_NAVIGATOR, nullptr, false);
    if (g_panel) DestroyWindow(g_panel);
    g_panel = nullptr;
}

HWND navigator_panel_window() { return g_panel; }
HWND navigator_panel_track(bool angle) { return angle ? g_angle : g_scale; }
HWND navigator_panel_button(u32 index) { return index < NAVIGATOR_BUTTON_COUNT ? g_buttons[index] : nullptr; }
HWND navigator_panel_label(bool angle) { return angle ? g_angle_label : g_scale_label; }
