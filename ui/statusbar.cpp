/*
 * Draws a memory meter and a drive meter, each with a caption, in a bar docked in the owner
 * window. status_bar_create makes the children and layout() places them. A paint asks the
 * status_meter_figures hook for fresh figures, so a new value shows only once something repaints
 * the meter, such as status_bar_meter_redraw. Both meters run through meter_proc, told apart by a
 * flag. The file-level handles allow one bar at a time and are cleared when its window is
 * destroyed.
 */
#include "ui/statusbar.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "ui/panels.h"

#include "toolkit/ctlparts.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"

void (*status_meter_figures)(StatusMeterFigures* out);

namespace {

HWND g_bar, g_labels[2], g_meters[2];

constexpr i32 k_height = 20, k_meter_w = 120, k_label_w = 84, k_gap = 4;
constexpr u32 k_part = 0x20000;
// Without the skin's meter colours: in use, reserves, drive used.
constexpr u32 k_fallback[3] = {0x3A78C0, 0x9DBDE3, 0x4F9A55};
constexpr u32 k_text_format = 0x25; // centred, one line

i32 scaled(i32 v) { return g_bar ? docked_panel_scaled(g_bar, v) : v; }

// index is 7 (in use), 8 (reserves) or 9 (drive used), and index - 7 picks the fallback. A skin
// colour of 0 counts as not set.
u32 meter_colour(const UiContext* ui, u32 index)
{
    if (ui && skin_part(ui, k_part)) {
        const u32 c = skin_colour(ui, k_part, index, 0);
        if (c) return c;
    }
    return k_fallback[index - 7];
}

StatusMeterFigures figures()
{
    StatusMeterFigures f = {};
    if (status_meter_figures) status_meter_figures(&f);
    return f;
}

i32 span_end(i32 width, double fraction)
{
    if (!(fraction > 0)) return 0;
    const double x = std::floor(width * fraction);
    return x >= width ? width : (i32)x;
}

struct MeterPaint {
    bool drive;
    UiContext* ui;
    i32 width, height;
};

void meter_draw(Surface* s, void* arg)
{
    const auto* p = (const MeterPaint*)arg;
    const StatusMeterFigures f = figures();
    const u32 background = p->ui ? p->ui->background_colour : 0xF0F0F0;
    const Rect all{0, 0, p->width, p->height};
    surface_fill(s, &all, background);
    wchar_t text[48];
    if (p->drive) {
        const i32 a = span_end(p->width, f.drive_used);
        surface_fill_ltrb(s, 0, 0, a, p->height, meter_colour(p->ui, 9));
        swprintf(text, 48, L"%.0f%%", f.drive_used * 100);
    } else {
        i32 a, b;
        status_meter_spans(p->width, f.memory_in_use, f.memory_held, &a, &b);
        surface_fill_ltrb(s, 0, 0, a, p->height, meter_colour(p->ui, 7));
        surface_fill_ltrb(s, a, 0, b, p->height, meter_colour(p->ui, 8));
        // The text takes the figures unlimited: 1.2 reads 120% while its span stops at the meter's
        // width.
        swprintf(text, 48, L"%.0f%% (%.0f%%)", f.memory_in_use * 100, f.memory_held * 100);
    }
    if (p->ui) {
        const i32 m = p->ui->scale * 2 / 256;
        const Rect inside{m, 0, p->width - m, p->height};
        surface_select_font(s, p->ui->fonts[0]);
        surface_draw_string(s, &inside, skin_colour(p->ui, CTL_PART_TEXT, 3, 0), k_text_format, text);
    }
}

LRESULT meter_proc(bool drive, HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* ui)
{
    switch (message) {
    case WM_PAINT: {
        RECT rc;
        GetClientRect(window, &rc);
        MeterPaint p{drive, ui, rc.right, rc.bottom};
        const Rect client{0, 0, rc.right, rc.bottom};
        control_paint_strip(window, &client, meter_draw, &p);
        return 0;
    }
    // These messages end here: the 0 lets WM_CREATE go on, and the button messages do not reach
    // the default procedure.
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    }
    return win_default_proc(window, message, wp, lp);
}

void layout()
{
    if (!g_bar) return;
    RECT rc;
    GetClientRect(g_bar, &rc);
    const i32 gap = scaled(k_gap), meter = scaled(k_meter_w), label = scaled(k_label_w);
    // A bar 20 high at 100 % leaves 2 pixels above and below, so h is 16 and y is 2; a bar too low
    // for the margins gives its children the full height.
    const i32 h = rc.bottom > 2 * scaled(2) ? rc.bottom - 2 * scaled(2) : rc.bottom, y = (rc.bottom - h) / 2;
    // From the right: a gap, the drive meter and its label, a wide gap, the
    // memory meter and its label.
    i32 x = rc.right - 2 * gap;
    // k counts down because the drive pair (1) stands rightmost. In a bar 1000 wide at 100 % the
    // drive meter starts at 872, its label at 784, the memory meter at 648 and its label at 560.
    for (i32 k = 1; k >= 0; k--) {
        x -= meter;
        if (g_meters[k]) MoveWindow(g_meters[k], x, y, meter, h, TRUE);
        x -= gap + label;
        if (g_labels[k]) MoveWindow(g_labels[k], x, y, label, h, TRUE);
        x -= 4 * gap;
    }
}

LRESULT bar_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE:
        // A WM_SIZE that comes before g_bar is stored is passed over; status_bar_create calls
        // layout() itself once the children exist.
        if (window == g_bar) layout();
        return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case WM_DESTROY:
        if (window == g_bar) g_bar = g_labels[0] = g_labels[1] = g_meters[0] = g_meters[1] = nullptr;
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

} // namespace

// A held figure below in_use gives an empty second span, not a reversed one: 120 wide with 0.5 and
// 0.25 gives 60 and 60.
void status_meter_spans(i32 width, double in_use, double held, i32* first, i32* second)
{
    *first = span_end(width, in_use);
    *second = std::max(*first, span_end(width, held));
}

LRESULT memory_meter_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    return meter_proc(false, window, message, wp, lp, ui);
}

LRESULT drive_meter_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    return meter_proc(true, window, message, wp, lp, ui);
}

int status_bar_create(HWND owner)
{
    if (g_bar || !owner) return g_bar ? 0 : -1;
    g_bar = docked_bar_create(owner, bar_proc, k_height);
    if (!g_bar) return -1;
    const u32 child = WS_CHILD | WS_VISIBLE;
    const wchar_t* captions[2] = {L"Memory Usage", L"Drive Usage"};
    for (u32 k = 0; k < 2; k++) {
        g_labels[k] = label_create(g_bar, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, 0, captions[k], 0);
        g_meters[k] = win_create(g_bar, k ? drive_meter_proc : memory_meter_proc, nullptr, nullptr, child, 0, 0, 0, 10, 10,
                                 nullptr, 0, 0, L"");
        if (!g_meters[k]) {
            // bar_proc clears the handles on WM_DESTROY, so a later call can start anew.
            DestroyWindow(g_bar);
            return -1;
        }
    }
    layout();
    return 0;
}

void status_bar_destroy()
{
    if (g_bar) DestroyWindow(g_bar);
    g_bar = nullptr;
}

HWND status_bar_window() { return g_bar; }
i32 status_bar_height() { return k_height; }
HWND status_bar_meter(u32 which) { return which < 2 ? g_meters[which] : nullptr; }

void status_bar_meter_redraw(u32 which)
{
    if (which < 2 && g_meters[which]) InvalidateRect(g_meters[which], nullptr, FALSE);
}
