#include "ui/colourpanel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "brush/params.h"
#include "raster/colour_model.h"
#include "toolkit/button.h"
#include "toolkit/control.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/colour.h"
#include "ui/colourcircle.h"
#include "ui/colourslider.h"
#include "ui/panels.h"

namespace {

// The navigator's width, so that the columns line up; sizes at 100 %.
constexpr i32 k_client_w = 200;
constexpr i32 k_margin = 4;      // around the circle and the rows
constexpr i32 k_bar_h = 21;      // the switch bar: 17-pixel buttons and their gap
constexpr i32 k_switch_h = 17;
constexpr i32 k_row_h = 18;
constexpr i32 k_letter_w = 14;
constexpr i32 k_number_w = 34;
constexpr i32 k_divider_h = 7;
constexpr i32 k_ring_t = 14;     // the hue ring's thickness
constexpr i32 k_marker_r = 5;

// The commands of the six switches (Window_ShowColorCircle ..
// Window_ShowScratchPad) and their tooltips (ColSw_ColorCircle ..).
constexpr u32 k_switch_command = 0x201B8;
constexpr StringId k_switch_tip = 0x20314;
const wchar_t* const k_switch_titles[6] = {L"Ring", L"RGB", L"HSV", L"Mix", L"Swat", L"Pad"};
// Row letters: RgbTxt_Red .. HsvTxt_Val, then HsvTxt_Lum for HSL.
constexpr StringId k_letter_text = 0x2031A, k_lightness_text = 0x20320;
constexpr i32 k_bar_id = 0x100, k_number_id = 0x110, k_letter_id = 0x120, k_switch_id = 0x130;

enum Section : u32 { SECTION_CIRCLE, SECTION_RGB, SECTION_HSV, SECTION_MIXER, SECTION_SWATCH, SECTION_SPAD };

HWND g_panel, g_circle;
HWND g_switches[6];
HWND g_letters[COLOUR_ROW_COUNT], g_bars[COLOUR_ROW_COUNT], g_numbers[COLOUR_ROW_COUNT];
const u8* g_sections;
// The dividers' tops in the panel (-1 none).
i32 g_dividers[3] = {-1, -1, -1};

// The circle's state: its layout, the ring drawn once per size (colour and
// coverage), the part a drag changes.
ColourCircle g_geom;
i32 g_circle_w, g_circle_h;
std::vector<u32> g_ring;     // 0xCCRRGGBB: coverage in the top byte
std::vector<u32> g_pixels;   // the circle's picture
i32 g_drag_part;

i32 scaled(i32 v)
{
    const UiContext* ctx = g_panel ? win_ui_context(g_panel) : nullptr;
    return v * (ctx ? ctx->scale : 256) / 256;
}

u32 background()
{
    const UiContext* ctx = g_panel ? win_ui_context(g_panel) : nullptr;
    return ctx ? ctx->background_colour & 0xFFFFFF : 0xFFFFFF;
}

bool shown(u32 section) { return g_sections ? g_sections[section] != 0 : section <= SECTION_HSV; }

bool fine() { return colour_fine_steps(); }

u32 blend(u32 over, u32 under, u32 weight) // weight 0 .. 255 of over
{
    u32 out = 0;
    for (u32 shift = 0; shift < 24; shift += 8) {
        const u32 a = over >> shift & 0xFF, b = under >> shift & 0xFF;
        out |= ((a * weight + b * (255 - weight) + 127) / 255) << shift;
    }
    return out;
}

u32 word_of(const u8 rgb[3]) { return (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2]; }

// ---- the colour circle ----

// The ring: pure hues, the edges covered by the part of the pixel inside.
void ring_build()
{
    const ColourCircle& g = g_geom;
    g_ring.assign((size_t)g_circle_w * g_circle_h, 0);
    for (i32 y = 0; y < g_circle_h; y++)
        for (i32 x = 0; x < g_circle_w; x++) {
            const double d = std::hypot(x - g.cx, y - g.cy);
            const double cover = std::clamp(g.outer + 0.5 - d, 0.0, 1.0) * std::clamp(d - g.inner + 0.5, 0.0, 1.0);
            if (cover <= 0) continue;
            FloatColour c{};
            c.c[fcol_value] = 1.0f;
            c.c[fcol_saturation] = 1.0f;
            c.c[fcol_hue] = (float)colour_circle_ring_hue(g, x, y);
            u8 rgb[3];
            colour_model_to_bytes(colour_model_hsv, c, rgb);
            g_ring[(size_t)y * g_circle_w + x] = (u32)std::lrint(cover * 255) << 24 | word_of(rgb);
        }
}

void marker_draw(i32 mx, i32 my)
{
    for (i32 y = my - k_marker_r - 1; y <= my + k_marker_r + 1; y++)
        for (i32 x = mx - k_marker_r - 1; x <= mx + k_marker_r + 1; x++) {
            if (x < 0 || y < 0 || x >= g_circle_w || y >= g_circle_h) continue;
            const double d = std::hypot(x - mx, y - my);
            u32& p = g_pixels[(size_t)y * g_circle_w + x];
            if (d >= k_marker_r - 2.0 && d < k_marker_r - 0.5) p = 0xFFFFFF;
            else if (d >= k_marker_r - 0.5 && d < k_marker_r + 1.0) p = 0x000000;
        }
}

void circle_render()
{
    const ColourCircle& g = g_geom;
    const u32 bg = background();
    g_pixels.assign((size_t)g_circle_w * g_circle_h, bg);
    for (size_t i = 0; i < g_pixels.size(); i++)
        if (g_ring[i]) g_pixels[i] = blend(g_ring[i] & 0xFFFFFF, bg, g_ring[i] >> 24);
    FloatColour now;
    colour_main_model(&now);
    const u32 model = colour_model_current();
    // Row i: value (or lightness) 1 - i x k; column j: saturation j x k.
    for (i32 i = 0; i < 2 * g.half; i++)
        for (i32 j = 0; j < 2 * g.half; j++) {
            FloatColour c = now;
            c.c[fcol_value] = (float)std::max(1.0 - i * g.step, 0.0);
            c.c[fcol_saturation] = (float)std::min(j * g.step, 1.0);
            u8 rgb[3];
            colour_model_to_bytes(model, c, rgb);
            const i32 x = g.left + j, y = g.top + i;
            if (x >= 0 && y >= 0 && x < g_circle_w && y < g_circle_h) g_pixels[(size_t)y * g_circle_w + x] = word_of(rgb);
        }
    i32 mx, my;
    colour_circle_hue_marker(g, now.c[fcol_hue], &mx, &my);
    marker_draw(mx, my);
    colour_circle_square_marker(g, now.c[fcol_saturation], now.c[fcol_value], &mx, &my);
    marker_draw(mx, my);
}

void circle_sized(i32 w, i32 h)
{
    if (w == g_circle_w && h == g_circle_h && !g_ring.empty()) return;
    g_circle_w = w;
    g_circle_h = h;
    g_geom = colour_circle_layout(w, h, scaled(k_ring_t));
    ring_build();
}

void circle_apply(i32 x, i32 y)
{
    FloatColour v;
    colour_main_model(&v);
    colour_circle_apply(g_geom, g_drag_part, x, y, &v);
    colour_set_main_model(&v);
}

LRESULT circle_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    const i32 x = (i16)LOWORD(lp), y = (i16)HIWORD(lp);
    switch (m) {
    case WM_SIZE: circle_sized(LOWORD(lp), HIWORD(lp)); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (g_circle_w > 0 && g_circle_h > 0) {
            circle_render();
            dc_put_bits(dc, 0, 0, g_circle_w, g_circle_h, g_pixels.data(), g_circle_w, g_circle_h, 0, 0);
        }
        EndPaint(w, &ps);
        return 0;
    }
    case WM_SETCURSOR: {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(w, &p);
        if (LOWORD(lp) == HTCLIENT && (g_drag_part || colour_circle_hit(g_geom, p.x, p.y))) {
            SetCursor(LoadCursorW(nullptr, IDC_CROSS));
            return 1;
        }
        break;
    }
    case WM_LBUTTONDOWN:
        g_drag_part = colour_circle_hit(g_geom, x, y);
        if (!g_drag_part) return 0;
        SetCapture(w);
        circle_apply(x, y);
        return 0;
    case WM_MOUSEMOVE:
        if (g_drag_part) circle_apply(x, y);
        return 0;
    case WM_LBUTTONUP:
        if (!g_drag_part) return 0;
        circle_apply(x, y);
        g_drag_part = 0;
        if (GetCapture() == w) ReleaseCapture();
        colour_changed_notify(0);
        return 0;
    case WM_CAPTURECHANGED:
        if (g_drag_part) {
            g_drag_part = 0;
            colour_changed_notify(0);
        }
        return 0;
    case WM_DESTROY:
        if (g_circle == w) g_circle = nullptr;
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

// ---- the slider rows ----

void row_number(u32 row, i32 position)
{
    wchar_t text[16];
    colour_slider_text(row, position, fine(), text, 16);
    if (g_numbers[row]) SetWindowTextW(g_numbers[row], text), InvalidateRect(g_numbers[row], nullptr, FALSE);
}

void row_show(u32 row, i32 position)
{
    if (!g_bars[row]) return;
    valuebar_set_value(g_bars[row], position, false);
    row_number(row, position);
}

void rows_set(u32 flags)
{
    if (flags & 1)
        for (u32 r = COLOUR_ROW_RED; r <= COLOUR_ROW_BLUE; r++) row_show(r, brush_colours.main[r]);
    if (flags & 2) {
        FloatColour v;
        colour_main_model(&v);
        row_show(COLOUR_ROW_HUE, colour_slider_hue_position(v.c[fcol_hue], fine()));
        row_show(COLOUR_ROW_SATURATION, colour_slider_unit_position(v.c[fcol_saturation], fine()));
        row_show(COLOUR_ROW_VALUE, colour_slider_unit_position(v.c[fcol_value], fine()));
    }
    // Every track shows the current colour's other values.
    for (HWND b : g_bars)
        if (b) InvalidateRect(b, nullptr, FALSE);
}

void row_changed(u32 row, i32 position)
{
    row_number(row, position);
    if (row <= COLOUR_ROW_BLUE) {
        u8 rgb[3] = {brush_colours.main[0], brush_colours.main[1], brush_colours.main[2]};
        rgb[row] = (u8)std::clamp(position, 0, 255);
        colour_set_main_rgb(word_of(rgb));
        return;
    }
    FloatColour v;
    colour_main_model(&v);
    const float value = (float)colour_slider_model_value(row, position, fine());
    v.c[row == COLOUR_ROW_HUE ? fcol_hue : row == COLOUR_ROW_SATURATION ? fcol_saturation : fcol_value] = value;
    colour_set_main_model(&v);
}

i64 bar_callback(HWND, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    const u32 row = (u32)(id - k_bar_id);
    if (row >= COLOUR_ROW_COUNT) return 0;
    switch (code) {
    case CTLN_DRAWVALUE: {
        const Rect area = ((const ControlValueText*)lp)->text_rect;
        const i32 w = area.right - area.left, h = area.bottom - area.top;
        if (w <= 0 || h <= 0) return 0;
        FloatColour v;
        colour_main_model(&v);
        std::vector<u32> pixels((size_t)w * h);
        colour_slider_track(row, colour_model_current(), brush_colours.main, v, w, pixels.data());
        for (i32 y = 1; y < h; y++) std::copy_n(pixels.begin(), w, pixels.begin() + (ptrdiff_t)y * w);
        surface_put_pixels((Surface*)wp, &area, pixels.data(), w);
        return 0;
    }
    case CTLN_VALUECHANGING:
    case CTLN_VALUEUPDATE: row_changed(row, control_value_of(lp)); return 0;
    case CTLN_VALUECHANGED:
        row_changed(row, control_value_of(lp));
        colour_changed_notify(0);
        return 0;
    }
    return 0;
}

i64 switch_callback(HWND control, i32 id, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    const u32 section = (u32)(id - k_switch_id);
    if (code != CTLN_TOGGLED || section >= 6) return 0;
    // The Window menu's command flips the setting and lays the panels out.
    SendMessageW(GetAncestor(control, GA_ROOT), WM_COMMAND, k_switch_command + section, 0);
    return 0;
}

// ---- layout ----

const wchar_t* text_of(StringId id)
{
    const wchar_t* t = g_panel ? ui_text(win_ui_context(g_panel), id) : nullptr;
    return t ? t : L"";
}

// Places the children for the width and answers the client height the
// shown sections take.
i32 place(i32 width)
{
    const i32 m = scaled(k_margin), bar = scaled(k_bar_h), sh = scaled(k_switch_h);
    const i32 sw = (width - 2 * m) / 6;
    for (u32 i = 0; i < 6; i++)
        if (g_switches[i]) {
            MoveWindow(g_switches[i], m + (i32)i * sw, (bar - sh) / 2, sw, sh, TRUE);
            toggle_set(g_switches[i], shown(i), false);
        }
    i32 y = bar;
    const u32 last = shown(SECTION_HSV) ? SECTION_HSV : shown(SECTION_RGB) ? SECTION_RGB : SECTION_CIRCLE;
    auto divider = [&](u32 after) {
        g_dividers[after] = -1;
        if (!shown(after) || after >= last) return;
        g_dividers[after] = y + scaled(k_divider_h) / 2;
        y += scaled(k_divider_h);
    };
    // The circle is square: the panel's width less the margins, even.
    const i32 side = std::max((width - 2 * m) & ~1, 0);
    if (g_circle) {
        if (shown(SECTION_CIRCLE)) {
            MoveWindow(g_circle, m, y, side, side, TRUE);
            ShowWindow(g_circle, SW_SHOWNA);
            y += side;
        } else {
            ShowWindow(g_circle, SW_HIDE);
        }
    }
    divider(SECTION_CIRCLE);
    const i32 rh = scaled(k_row_h), lw = scaled(k_letter_w), nw = scaled(k_number_w);
    for (u32 section = SECTION_RGB; section <= SECTION_HSV; section++) {
        const bool on = shown(section);
        if (on) y += m / 2;
        for (u32 k = 0; k < 3; k++) {
            const u32 row = (section == SECTION_RGB ? 0 : 3) + k;
            HWND parts[3] = {g_letters[row], g_bars[row], g_numbers[row]};
            for (HWND p : parts)
                if (p) ShowWindow(p, on ? SW_SHOWNA : SW_HIDE);
            if (!on) continue;
            if (g_letters[row]) MoveWindow(g_letters[row], m, y, lw, rh, TRUE);
            if (g_bars[row]) MoveWindow(g_bars[row], m + lw, y, std::max(width - 2 * m - lw - nw, 1), rh, TRUE);
            if (g_numbers[row]) MoveWindow(g_numbers[row], width - m - nw, y, nw, rh, TRUE);
            y += rh;
        }
        if (on) y += m / 2;
        divider(section);
    }
    // The value row is the lightness row in the HSL model.
    if (g_letters[COLOUR_ROW_VALUE])
        SetWindowTextW(g_letters[COLOUR_ROW_VALUE],
                       text_of(colour_model_current() == colour_model_hls ? k_lightness_text
                                                                          : k_letter_text + COLOUR_ROW_VALUE));
    for (u32 r = COLOUR_ROW_HUE; r < COLOUR_ROW_COUNT; r++)
        if (g_bars[r]) valuebar_set_range(g_bars[r], 0, colour_slider_maximum(r, fine()));
    InvalidateRect(g_panel, nullptr, TRUE);
    return y + m / 2;
}

LRESULT panel_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* ctx, void*)
{
    switch (message) {
    case WM_SIZE: place(LOWORD(lp)); return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        const Rect r = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        const u32 bg = ctx ? ctx->background_colour : 0xFFFFFF;
        dc_fill_rect(dc, &r, bg);
        RECT rc;
        GetClientRect(window, &rc);
        const i32 m = scaled(k_margin);
        for (i32 top : g_dividers)
            if (top >= 0) dc_fill_xywh(dc, m, top, rc.right - 2 * m, 1, blend(0x000000, bg & 0xFFFFFF, 80));
        EndPaint(window, &ps);
        return 0;
    }
    // Left to the main window, every press on the controls would be eaten.
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_DESTROY:
        if (g_panel == window) {
            g_panel = g_circle = nullptr;
            for (HWND& h : g_switches) h = nullptr;
            for (u32 r = 0; r < COLOUR_ROW_COUNT; r++) g_letters[r] = g_bars[r] = g_numbers[r] = nullptr;
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

// The panel's own height follows its sections; the column takes it from
// the registration.
void fit_height()
{
    if (!g_panel) return;
    RECT rc;
    GetClientRect(g_panel, &rc);
    const i32 width = rc.right > 0 ? rc.right : scaled(k_client_w);
    const i32 height = place(width);
    RECT outer = {0, 0, width, height};
    AdjustWindowRectEx(&outer, (DWORD)GetWindowLongW(g_panel, GWL_STYLE), FALSE, 0);
    SetWindowPos(g_panel, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    docked_panel_register(DOCKED_COLOUR, g_panel, false);
}

} // namespace

void colour_panel_bind_sections(const u8* six_bytes) { g_sections = six_bytes; }

int colour_panel_create(HWND owner, const wchar_t* title, bool visible)
{
    if (g_panel || !owner) return g_panel ? 0 : -1;
    g_panel = docked_panel_create(owner, panel_proc, k_client_w, 100, title);
    if (!g_panel) return -1;
    const u32 child = WS_CHILD | WS_VISIBLE;
    for (u32 i = 0; i < 6; i++) {
        g_switches[i] = toggle_create(g_panel, switch_callback, nullptr, child, 0, 0, 0, 0, 10, 10,
                                      k_switch_id + (i32)i, k_switch_titles[i], 0, 0, nullptr);
        if (g_switches[i]) win_set_tooltip_id(g_switches[i], k_switch_tip + i);
    }
    g_circle = win_create(g_panel, circle_proc, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 10, 10, nullptr, 0, 0,
                          L"");
    for (u32 r = 0; r < COLOUR_ROW_COUNT; r++) {
        g_letters[r] = label_create(g_panel, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, k_letter_id + (i32)r,
                                    text_of(k_letter_text + r), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        g_bars[r] = valuebar_create(g_panel, bar_callback, nullptr, child, 0, VALUEBAR_OWNER_DRAWN, 0, 0, 10, 10,
                                    k_bar_id + (i32)r);
        if (g_bars[r]) valuebar_set_range(g_bars[r], 0, colour_slider_maximum(r, fine()));
        g_numbers[r] = label_create(g_panel, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, k_number_id + (i32)r, L"000",
                                    DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    if (!g_circle) {
        DestroyWindow(g_panel);
        g_panel = nullptr;
        return -1;
    }
    fit_height();
    rows_set(3);
    if (visible) ShowWindow(g_panel, SW_SHOWNA);
    return 0;
}

void colour_panel_destroy()
{
    docked_panel_register(DOCKED_COLOUR, nullptr, false);
    if (g_panel) DestroyWindow(g_panel);
    g_panel = nullptr;
    g_ring.clear();
    g_circle_w = g_circle_h = 0;
}

HWND colour_panel_window() { return g_panel; }

void colour_panel_relayout()
{
    if (!g_panel) return;
    // A new model or scale draws the square and the tracks anew.
    fit_height();
    rows_set(3);
    if (g_circle) InvalidateRect(g_circle, nullptr, FALSE);
}

void colour_panel_redraw(u32 flags)
{
    if (!g_panel) return;
    if (g_circle) InvalidateRect(g_circle, nullptr, FALSE);
    rows_set(flags);
}

HWND colour_panel_circle() { return g_circle; }
HWND colour_panel_bar(u32 row) { return row < COLOUR_ROW_COUNT ? g_bars[row] : nullptr; }
HWND colour_panel_number(u32 row) { return row < COLOUR_ROW_COUNT ? g_numbers[row] : nullptr; }
HWND colour_panel_switch(u32 section) { return section < 6 ? g_switches[section] : nullptr; }
