#include "ui/colourpanel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "brush/params.h"
#include "raster/colour_model.h"
#include "toolkit/button.h"
#include "toolkit/control.h"
#include "toolkit/ctlparts.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/colour.h"
#include "ui/colourcircle.h"
#include "ui/colourmix.h"
#include "ui/colourslider.h"
#include "ui/panels.h"
#include "ui/swatchgrid.h"

namespace {

// The navigator's width, so that the columns line up; sizes at 100 %.
constexpr i32 k_client_w = 200;
constexpr i32 k_margin = 4;      // around the circle and the rows
constexpr i32 k_bar_h = 25;      // the switch bar: buttons around 17-pixel images
constexpr i32 k_switch_h = 21;
constexpr i32 k_row_h = 18;
constexpr i32 k_letter_w = 14;
constexpr i32 k_number_w = 34;
constexpr i32 k_divider_h = 7;
constexpr i32 k_ring_t = 14;     // the hue ring's thickness

// The commands of the six switches (Window_ShowColorCircle ..
// Window_ShowScratchPad) and their tooltips (ColSw_ColorCircle ..).
constexpr u32 k_switch_command = 0x201B8;
constexpr StringId k_switch_tip = 0x20314;
constexpr i32 k_icon = 17; // the switches' images are 17 x 17
// Row letters: RgbTxt_Red .. HsvTxt_Val, then HsvTxt_Lum for HSL.
constexpr StringId k_letter_text = 0x2031A, k_lightness_text = 0x20320;
constexpr i32 k_bar_id = 0x100, k_number_id = 0x110, k_letter_id = 0x120, k_switch_id = 0x130;

enum Section : u32 { SECTION_CIRCLE, SECTION_RGB, SECTION_HSV, SECTION_MIXER, SECTION_SWATCH, SECTION_SPAD };

HWND g_panel, g_circle;
HWND g_switches[6];
HWND g_letters[COLOUR_ROW_COUNT], g_bars[COLOUR_ROW_COUNT], g_numbers[COLOUR_ROW_COUNT];
const u8* g_sections;
// The dividers' tops in the panel (-1 none).
i32 g_dividers[4] = {-1, -1, -1, -1};

// The circle's state: its layout, the back surfaces of the ring (drawn once
// per size and background) and of the whole picture, both made anew only
// when the size needed grows past theirs (multiples of 32), and the part a
// drag changes.
ColourCircle g_geom;
i32 g_circle_w, g_circle_h;
Surface* g_ring;
Surface* g_back;
u32 g_ring_bg = 0xFFFFFFFFu; // the background the ring was drawn over
i32 g_ring_side, g_ring_inner;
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

// The skin's colour wheel part: its pick marker is piece 1.
constexpr u32 k_wheel_part = 0x20006;

i32 round32(i32 v) { return (v + 31) & ~31; }

bool surface_fits(Surface** s, i32 w, i32 h)
{
    if (*s && (*s)->width >= w && (*s)->height >= h) return true;
    surface_destroy(s);
    *s = surface_create(SURFACE_MEMORY, 32, round32(std::max(w, 1)), round32(std::max(h, 1)));
    return *s != nullptr;
}

u32* row_of(Surface* s, i32 y) { return reinterpret_cast<u32*>(s->pixels + (ptrdiff_t)y * s->stride); }

// The ring over the panel's background, 2R + 1 pixels square: pure hues,
// the edges covered by the part of each pixel inside. The skin's colour
// wheel starts red on the right, where this ring's hue is 2.5 (yellow is at
// the top), so the ring is drawn here.
void ring_build()
{
    const ColourCircle& g = g_geom;
    const i32 side = 2 * g.outer + 1;
    const u32 bg = background();
    if (g.outer <= 0 || (g_ring && g_ring_side == side && g_ring_inner == g.inner && g_ring_bg == bg)) return;
    if (!surface_fits(&g_ring, side, side)) return;
    g_ring_side = side;
    g_ring_inner = g.inner;
    g_ring_bg = bg;
    // The ring's own centre is (R, R): its hue is the circle's at the same
    // offset.
    ColourCircle at = g;
    at.cx = at.cy = g.outer;
    for (i32 y = 0; y < side; y++) {
        u32* row = row_of(g_ring, y);
        for (i32 x = 0; x < side; x++) {
            const double d = std::hypot(x - at.cx, y - at.cy);
            const double cover = std::clamp(g.outer + 0.5 - d, 0.0, 1.0) * std::clamp(d - g.inner + 0.5, 0.0, 1.0);
            if (cover <= 0) {
                row[x] = 0xFF000000u | bg;
                continue;
            }
            FloatColour c{};
            c.c[fcol_value] = 1.0f;
            c.c[fcol_saturation] = 1.0f;
            c.c[fcol_hue] = (float)colour_circle_ring_hue(at, x, y);
            u8 rgb[3];
            colour_model_to_bytes(colour_model_hsv, c, rgb);
            row[x] = 0xFF000000u | blend(word_of(rgb), bg, (u32)std::lrint(cover * 255));
        }
    }
}

void marker_draw(const UiContext* ctx, i32 mx, i32 my)
{
    ImageInfo info{};
    skin_image_info(ctx, k_wheel_part, 1, &info);
    const i32 w = info.width > 0 ? info.width : scaled(11), h = info.height > 0 ? info.height : scaled(11);
    const Rect r = {mx - w / 2, my - h / 2, mx - w / 2 + w, my - h / 2 + h};
    skin_draw(g_back, &r, ctx, k_wheel_part, 1, 0);
}

void circle_render(const UiContext* ctx)
{
    const ColourCircle& g = g_geom;
    if (!surface_fits(&g_back, g_circle_w, g_circle_h)) return;
    ring_build();
    surface_fill_ltrb(g_back, 0, 0, g_circle_w, g_circle_h, background());
    if (g_ring) surface_blit(g_back, g.cx - g.outer, g.cy - g.outer, g_ring_side, g_ring_side, g_ring, 0, 0);
    FloatColour now;
    colour_main_model(&now);
    const u32 model = colour_model_current();
    // Row i: value (or lightness) 1 - i x k; column j: saturation j x k.
    const i32 side = 2 * g.half;
    for (i32 i = 0; i < side; i++) {
        const i32 y = g.top + i;
        if (y < 0 || y >= g_circle_h) continue;
        u32* row = row_of(g_back, y);
        for (i32 j = 0; j < side; j++) {
            const i32 x = g.left + j;
            if (x < 0 || x >= g_circle_w) continue;
            FloatColour c = now;
            c.c[fcol_value] = (float)std::max(1.0 - i * g.step, 0.0);
            c.c[fcol_saturation] = (float)std::min(j * g.step, 1.0);
            u8 rgb[3];
            colour_model_to_bytes(model, c, rgb);
            row[x] = 0xFF000000u | word_of(rgb);
        }
    }
    i32 mx, my;
    colour_circle_hue_marker(g, now.c[fcol_hue], &mx, &my);
    marker_draw(ctx, mx, my);
    colour_circle_square_marker(g, now.c[fcol_saturation], now.c[fcol_value], &mx, &my);
    marker_draw(ctx, mx, my);
}

void circle_sized(i32 w, i32 h)
{
    g_circle_w = w;
    g_circle_h = h;
    g_geom = colour_circle_layout(w, h, scaled(k_ring_t));
}

void circle_apply(i32 x, i32 y)
{
    FloatColour v;
    colour_main_model(&v);
    colour_circle_apply(g_geom, g_drag_part, x, y, &v);
    colour_set_main_model(&v);
}

LRESULT circle_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ctx, void*)
{
    const i32 x = (i16)LOWORD(lp), y = (i16)HIWORD(lp);
    switch (m) {
    case WM_SIZE: circle_sized(LOWORD(lp), HIWORD(lp)); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (g_circle_w > 0 && g_circle_h > 0) {
            circle_render(ctx);
            const Rect r = {0, 0, g_circle_w, g_circle_h};
            if (g_back) surface_blit_to_dc(dc, &r, g_back, 0, 0);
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

// ---- the switches' images ----

// Each switch shows a small picture of its section, made here as a 32-bit
// 'BM' image with an alpha mask (no skin part has them): the ring, the three
// RGB bars, a hue and a grey bar, two mixed drops, a swatch grid, a page.
std::vector<u8> g_icons[6];

u32 icon_pixel(u32 section, i32 x, i32 y)
{
    const double cx = x - 8.0, cy = y - 8.0, d = std::hypot(cx, cy);
    FloatColour c{};
    c.c[fcol_value] = c.c[fcol_saturation] = 1.0f;
    u8 rgb[3];
    switch (section) {
    case SECTION_CIRCLE:
        if (d > 8.4 || d < 4.6) return 0;
        c.c[fcol_hue] = (float)colour_circle_ring_hue(ColourCircle{8, 8, 8, 5, 0, 0, 0, 1}, x, y);
        colour_model_to_bytes(colour_model_hsv, c, rgb);
        return 0xFF000000u | word_of(rgb);
    case SECTION_RGB: {
        static const u32 bars[3] = {0xE02020, 0x20B020, 0x2040E0};
        const i32 band = (y - 2) / 5;
        if (y < 2 || band > 2 || (y - 2) % 5 == 4 || x < 1 || x > 15 - 3 * band) return 0;
        return 0xFF000000u | bars[band];
    }
    case SECTION_HSV:
        if (x < 1 || x > 15) return 0;
        if (y >= 3 && y <= 7) {
            c.c[fcol_hue] = (float)((x - 1) * 6.0 / 15);
            colour_model_to_bytes(colour_model_hsv, c, rgb);
            return 0xFF000000u | word_of(rgb);
        }
        if (y >= 10 && y <= 14) {
            const u32 g = (u32)((x - 1) * 255 / 14);
            return 0xFF000000u | g << 16 | g << 8 | g;
        }
        return 0;
    case SECTION_MIXER: {
        const bool a = std::hypot(x - 6.0, y - 7.0) <= 5.2, b = std::hypot(x - 11.0, y - 10.0) <= 5.2;
        if (a && b) return 0xFF902090u;
        if (a) return 0xFFE03030u;
        if (b) return 0xFF3050E0u;
        return 0;
    }
    case SECTION_SWATCH: {
        static const u32 cells[9] = {0xE03030, 0xE0C030, 0x30B040, 0x30B0E0, 0x3050E0, 0xB040D0,
                                     0x202020, 0x909090, 0xF0F0F0};
        if (x < 1 || y < 1 || x > 15 || y > 15 || (x - 1) % 5 == 4 || (y - 1) % 5 == 4) return 0;
        return 0xFF000000u | cells[(y - 1) / 5 * 3 + (x - 1) / 5];
    }
    default: {
        if (x < 2 || x > 14 || y < 1 || y > 15) return 0;
        if (x == 2 || x == 14 || y == 1 || y == 15) return 0xFF404040u;
        // A scribble across the page.
        const double wave = 8.0 + 3.0 * std::sin((x - 2) * 0.8);
        return std::fabs(y - wave) < 0.9 ? 0xFF2050D0u : 0xFFFFFFFFu;
    }
    }
}

const void* icon_of(u32 section)
{
    std::vector<u8>& b = g_icons[section];
    if (!b.empty()) return b.data();
    constexpr u32 file_header = 14, info_header = 108, pixels = k_icon * k_icon * 4;
    b.assign(file_header + info_header + pixels, 0);
    auto put16 = [&](u32 at, u32 v) { b[at] = (u8)v, b[at + 1] = (u8)(v >> 8); };
    auto put32 = [&](u32 at, u32 v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    b[0] = 'B', b[1] = 'M';
    put32(2, (u32)b.size());
    put32(10, file_header + info_header);
    const u32 h = file_header;
    put32(h, info_header);
    put32(h + 4, (u32)k_icon);
    put32(h + 8, (u32)-k_icon); // rows from the top
    put16(h + 12, 1);
    put16(h + 14, 32);
    put32(h + 16, BI_BITFIELDS);
    put32(h + 20, pixels);
    put32(h + 40, 0x00FF0000u);
    put32(h + 44, 0x0000FF00u);
    put32(h + 48, 0x000000FFu);
    put32(h + 52, 0xFF000000u);
    for (i32 y = 0; y < k_icon; y++)
        for (i32 x = 0; x < k_icon; x++) put32(file_header + info_header + (u32)(y * k_icon + x) * 4, icon_pixel(section, x, y));
    return b.data();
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

i64 bar_callback(HWND bar, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void*)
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
        Surface* strip = (Surface*)wp;
        surface_put_pixels(strip, &area, pixels.data(), w);
        // The gradient covers the skin's thumb: the position shows as a
        // white line between two black ones across it.
        const i32 x = valuebar_thumb_x(bar) + skin_piece_width_by_id(ui, CTL_PART_VALUEBAR, 2) / 2;
        surface_fill_ltrb(strip, x - 1, area.top, x + 2, area.bottom, 0x000000);
        surface_fill_ltrb(strip, x, area.top + 1, x + 1, area.bottom - 1, 0xFFFFFF);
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
    for (u32 i = 0; i < 6; i++)
        if (g_switches[i]) {
            MoveWindow(g_switches[i], m + (i32)i * (sh + scaled(2)), (bar - sh) / 2, sh, sh, TRUE);
            toggle_set(g_switches[i], shown(i), false);
        }
    i32 y = bar;
    // The scratch pad is a panel of its own below this one: the last
    // section here that is shown ends the dividers.
    u32 last = SECTION_CIRCLE;
    for (u32 k = SECTION_CIRCLE; k <= SECTION_SWATCH; k++)
        if (shown(k)) last = k;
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
            // A new scale that leaves the side as it was sends no WM_SIZE,
            // yet the ring's thickness is the scale's.
            circle_sized(side, side);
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
    const i32 inner = std::max(width - 2 * m, 1), scale = scaled(256);
    if (shown(SECTION_MIXER)) y += m / 2;
    y += colour_mixer_place(m, y, inner, shown(SECTION_MIXER), scale);
    if (shown(SECTION_MIXER)) y += m / 2;
    divider(SECTION_MIXER);
    if (shown(SECTION_SWATCH)) y += m / 2;
    y += swatch_section_place(m, y, inner, shown(SECTION_SWATCH), scale);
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
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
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
// the registration. Its own width is that of its scale, not the column's:
// the column sizes it to its widest panel, and a width taken from there
// would keep the old scale's width once the scale went down again.
void fit_height()
{
    if (!g_panel) return;
    const i32 width = scaled(k_client_w);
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
    // As wide as the tool panel below at the scale of the start.
    const UiContext* ui = ui_default_context();
    g_panel = docked_panel_create(owner, panel_proc, k_client_w * (ui ? ui->scale : 256) / 256, 100, title);
    if (!g_panel) return -1;
    const u32 child = WS_CHILD | WS_VISIBLE;
    for (u32 i = 0; i < 6; i++) {
        g_switches[i] = toggle_create(g_panel, switch_callback, nullptr, child, 0, 0, 0, 0, 10, 10,
                                      k_switch_id + (i32)i, L"", 0, 0, icon_of(i));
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
    if (!g_circle || colour_mixer_create(g_panel) != 0 || swatch_section_create(g_panel) != 0) {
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
    surface_destroy(&g_ring);
    surface_destroy(&g_back);
    g_ring_side = 0;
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
    colour_mixer_redraw();
}

HWND colour_panel_circle() { return g_circle; }
HWND colour_panel_bar(u32 row) { return row < COLOUR_ROW_COUNT ? g_bars[row] : nullptr; }
HWND colour_panel_number(u32 row) { return row < COLOUR_ROW_COUNT ? g_numbers[row] : nullptr; }
HWND colour_panel_switch(u32 section) { return section < 6 ? g_switches[section] : nullptr; }
