// The colour indicator of the tool panel: the foreground box over the
// background box, the exchange button and the transparency switch, each a
// zone that runs its colour command when pressed and names it in its
// tooltip.
#include "ui/toolpanel.h"

#include <algorithm>
#include <initializer_list>

#include "foundation/wmx.h"
#include "foundation/wsb.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/colour.h"
#include "ui/toolpanel_int.h"

using namespace toolpanel_detail;

namespace {

// Handle of the single indicator window, null while there is none. colour_indicator_create makes
// nothing while it is set, and WM_DESTROY clears it so that the indicator can be created again.
HWND g_window;

// hot, pressed and active each hold a zone value, 0 for none. hot counts while inside is set;
// active marks the box whose command is still running, so it outlasts the pointer leaving.
struct Indicator {
    u32 hot, pressed, active;
    bool inside;
};
Indicator g_ind;

// The block of the two boxes: the foreground box 32 units square at the
// top left, the background box as large, 16 units right of and below it.
constexpr i32 k_box = 32, k_box_offset = 16, k_button = 12, k_margin = 4, k_left = 8;

// Indexed by zone value, slot 0 standing for no zone. The order must stay in step with the
// COLOUR_ZONE_ values, because presses and tooltips both look commands up here.
constexpr u32 k_zone_commands[5] = {0, 0x201F4, 0x201F3, 0x201F1, 0x201F2};
constexpr const wchar_t* k_zone_keys[5] = {nullptr, L"Color_SwitchTrcol", L"Color_ExchgFgBg", L"Color_ChangeFgcol",
                                           L"Color_ChangeBgcol"};

// The straight 0x00RRGGBB and whether the colour paints (alpha non-zero).
u32 rgb_of(u32 argb) { return argb & 0xFFFFFF; }

// Works from the outside in: the whole rectangle in the frame colour, the inner area over it, the
// two lines last so that no fill covers them.
void draw_box(Surface* s, const UiContext* ui, const RECT& r, u32 argb, bool highlighted)
{
    const i32 scale = ui ? ui->scale : 256;
    const u32 line = table_colour(ui, k_colour_text, 0x000000);
    const u32 frame = highlighted ? table_colour(ui, k_colour_accent, 0x0078D7) : table_colour(ui, k_colour_window, 0xF0F0F0);
    // A frame of two pixels around the colour: highlighted it shows which
    // box a click changes.
    surface_fill_ltrb(s, r.left, r.top, r.right, r.bottom, frame);
    // With f = 3 the outer line takes offset 0 and the inner line offset 2, which leaves offset 1
    // in the frame colour. A smaller f would leave no room for the highlight.
    const i32 f = std::max<i32>(3, scaled(3, scale));
    const i32 l = r.left + f, t = r.top + f, rr = r.right - f, b = r.bottom - f;
    if (argb >> 24) {
        surface_fill_ltrb(s, l, t, rr, b, rgb_of(argb));
    } else {
        // Transparency: a checker pattern, the colour kept as a mark in the
        // middle.
        const i32 cell = std::max<i32>(2, scaled(4, scale));
        // Cells are counted from the inner corner, so the first is white wherever the box lies.
        // The last column and row are clipped: 26 pixels in cells of 4 end with one of 2.
        for (i32 y = t; y < b; y += cell)
            for (i32 x = l; x < rr; x += cell)
                surface_fill_ltrb(s, x, y, std::min(x + cell, rr), std::min(y + cell, b),
                                  (((x - l) / cell + (y - t) / cell) & 1) ? 0xC0C0C0 : 0xFFFFFF);
        const i32 m = scaled(6, scale);
        surface_fill_ltrb(s, l + m, t + m, rr - m, b - m, rgb_of(argb));
    }
    surface_frame_ltrb(s, r.left, r.top, r.right, r.bottom, line);
    surface_frame_ltrb(s, l - 1, t - 1, rr + 1, b + 1, line);
}

// Pressed outranks hot: a pressed button keeps the selection colour and is not lightened, though
// either state gives it the accent frame.
void draw_button_face(Surface* s, const UiContext* ui, const RECT& r, u32 zone)
{
    const bool hot = g_ind.inside && g_ind.hot == zone, pressed = g_ind.pressed == zone;
    u32 face = table_colour(ui, k_colour_face, 0xE0E0E0);
    if (pressed) face = table_colour(ui, k_colour_selection, 0x99C9EF);
    surface_fill_ltrb(s, r.left, r.top, r.right, r.bottom, face);
    if (hot && !pressed) surface_blend_xywh(s, r.left, r.top, r.right - r.left, r.bottom - r.top, 0xFFFFFF, 96);
    surface_frame_ltrb(s, r.left, r.top, r.right, r.bottom,
                       hot || pressed ? table_colour(ui, k_colour_accent, 0x0078D7) : table_colour(ui, k_colour_line, 0xA0A0A0));
}

// Paints from g_ind and the current colour words, so a caller that changes either needs no more
// than an invalidation. The background box comes before the foreground box, which must cover it
// where they overlap.
void paint_indicator(HWND w)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    Surface* s = surface_scratch_horizontal();
    RECT rc;
    GetClientRect(w, &rc);
    // The scratch surface must hold the whole client area, since everything is drawn at client
    // coordinates. EndPaint is still needed here to match BeginPaint.
    if (!dc || !s || rc.bottom > s->height || rc.right > s->width) {
        EndPaint(w, &ps);
        return;
    }
    const UiContext* ui = win_ui_context(w);
    const i32 scale = ui ? ui->scale : 256;
    // Drawn whole in the scratch strip, then put on the screen at once.
    surface_fill_ltrb(s, 0, 0, rc.right, rc.bottom, table_colour(ui, k_colour_window, 0xF0F0F0));
    const u32 fg = colour_main_word(), bg = colour_sub_word();
    RECT z;
    colour_indicator_zone_rect(COLOUR_ZONE_TRANSPARENCY, scale, &z);
    draw_button_face(s, ui, z, COLOUR_ZONE_TRANSPARENCY);
    {
        // The switch is checked while transparency paints: a checker inside.
        const i32 in = std::max<i32>(2, scaled(3, scale));
        if (!(fg >> 24)) {
            // A 12-pixel button with in = 3 has 6 pixels inside, so half is 3: grey squares at the
            // top left and bottom right, white in the other two quarters.
            const i32 half = (z.right - z.left - 2 * in) / 2;
            surface_fill_ltrb(s, z.left + in, z.top + in, z.right - in, z.bottom - in, 0xFFFFFF);
            surface_fill_xywh(s, z.left + in, z.top + in, half, half, 0x808080);
            surface_fill_xywh(s, z.left + in + half, z.top + in + half, half, half, 0x808080);
        } else {
            surface_frame_ltrb(s, z.left + in, z.top + in, z.right - in, z.bottom - in,
                               table_colour(ui, k_colour_line, 0xA0A0A0));
        }
    }
    colour_indicator_zone_rect(COLOUR_ZONE_EXCHANGE, scale, &z);
    draw_button_face(s, ui, z, COLOUR_ZONE_EXCHANGE);
    {
        // Two arrows between the boxes: one pointing right along the top,
        // one pointing down along the right edge.
        const u32 ink = table_colour(ui, k_colour_text, 0x000000);
        const i32 in = std::max<i32>(2, scaled(3, scale)), t = std::max<i32>(1, scaled(1, scale));
        const i32 l = z.left + in, top = z.top + in, r = z.right - in, b = z.bottom - in;
        surface_fill_ltrb(s, l, top, r, top + t, ink);
        surface_fill_ltrb(s, r - t, top, r, b, ink);
        // The arrowheads are short bars across the lines. With t = 1 this one is 1 wide and 3
        // high, and the next is 3 wide and 1 high, centred on the right-hand line.
        surface_fill_ltrb(s, r - 2 * t - 1, top - t, r - t - 1, top + 2 * t, ink);
        surface_fill_ltrb(s, r - 2 * t, b - 2 * t - 1, r + t, b - t - 1, ink);
    }
    const bool over = g_ind.inside;
    RECT box;
    colour_indicator_zone_rect(COLOUR_ZONE_BACKGROUND, scale, &box);
    // Alpha is forced on, so the background box shows its plain colour and the checker stays a
    // sign of the foreground.
    draw_box(s, ui, box, bg | 0xFF000000u,
             (over && g_ind.hot == COLOUR_ZONE_BACKGROUND) || g_ind.active == COLOUR_ZONE_BACKGROUND);
    colour_indicator_zone_rect(COLOUR_ZONE_FOREGROUND, scale, &box);
    draw_box(s, ui, box, fg, (over && g_ind.hot == COLOUR_ZONE_FOREGROUND) || g_ind.active == COLOUR_ZONE_FOREGROUND);
    Rect to{0, 0, rc.right, rc.bottom};
    surface_blit_to_dc(dc, &to, s, 0, 0);
    EndPaint(w, &ps);
}

// Takes the field as a member pointer so that one routine serves hot, pressed and active. An
// unchanged value returns early, which keeps pointer moves within a zone from repainting.
void indicator_set(u32 Indicator::*field, u32 value)
{
    if (g_ind.*field == value) return;
    g_ind.*field = value;
    if (g_window) InvalidateRect(g_window, nullptr, FALSE);
}

// Runs the zone's command synchronously between setting and clearing the highlight. The window may
// be gone by the time the command returns.
void indicator_press(HWND w, u32 zone)
{
    if (!zone) return;
    indicator_set(&Indicator::pressed, zone);
    // The box whose colour dialog is open stays highlighted until it closes.
    if (zone == COLOUR_ZONE_FOREGROUND || zone == COLOUR_ZONE_BACKGROUND) indicator_set(&Indicator::active, zone);
    // Paints now, because SendMessageW does not return until the command is done and the pressed
    // look would otherwise appear late.
    UpdateWindow(w);
    HWND root = GetAncestor(w, GA_ROOT);
    // LOWORD leaves the high word of wParam zero, as for a menu command: 0x201F4 is sent as
    // 0x01F4.
    if (root) SendMessageW(root, WM_COMMAND, LOWORD(k_zone_commands[zone]), 0);
    // If the command destroyed the window, WM_DESTROY has already reset g_ind and there is nothing
    // left to clear.
    if (!IsWindow(w)) return;
    indicator_set(&Indicator::active, 0);
    // The command may have run a dialog that took the release.
    if (!(GetKeyState(VK_LBUTTON) & 0x8000)) indicator_set(&Indicator::pressed, 0);
    InvalidateRect(w, nullptr, FALSE);
}

// Cases that break still reach win_default_proc after updating the state; those that return are
// finished here.
LRESULT indicator_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    const i32 scale = ui ? ui->scale : 256;
    switch (m) {
    case WM_PAINT: paint_indicator(w); return 0;
    // Painting covers the whole client area, so erasing first would just add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE:
        if (!g_ind.inside) {
            g_ind.inside = true;
            InvalidateRect(w, nullptr, FALSE);
        }
        // The casts to i16 keep coordinates left of or above the window negative instead of
        // turning them into large positive ones.
        indicator_set(&Indicator::hot, colour_indicator_zone_at((i16)LOWORD(lp), (i16)HIWORD(lp), scale));
        break;
    case WMX_MOUSELEAVE:
        g_ind.inside = false;
        g_ind.hot = 0;
        InvalidateRect(w, nullptr, FALSE);
        break;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double click; handling it as a press keeps
    // fast repeated exchanges from losing every other one.
    case WM_LBUTTONDBLCLK:
        indicator_press(w, colour_indicator_zone_at((i16)LOWORD(lp), (i16)HIWORD(lp), scale));
        return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: indicator_set(&Indicator::pressed, 0); break;
    // The zone serves as the tooltip's identity, so moving to another zone gives a different
    // answer and empty space gives 0.
    case WMX_DYNTTQUERYTXID: return colour_indicator_zone_at((i16)LOWORD(lp), (i16)HIWORD(lp), scale);
    case WMX_DYNTTQUERYTEXT: {
        const u32 zone = (u32)wp;
        // wp indexes the command table, so values outside 1 to 4 are refused before the lookup.
        if (zone < 1 || zone > 4 || !lp) return 0;
        const wchar_t* text = ui_text_secondary(ui, k_zone_commands[zone]);
        if (!text) return 0;
        wsb_append((WStrBuilder*)lp, text);
        return 1;
    }
    case WM_DESTROY:
        if (g_window == w) g_window = nullptr;
        // A full reset keeps a later window from starting with a stale highlight.
        g_ind = {};
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

} // namespace

// The one source of the geometry for painting and hit testing. At scale 256 the foreground box
// spans 8,4 to 40,36, the background box 24,20 to 56,52, the exchange button 43,4 to 55,16 and the
// switch 8,39 to 20,51. An unknown zone gives an empty rectangle, which no point hits.
void colour_indicator_zone_rect(u32 zone, i32 scale, RECT* out)
{
    const i32 l = scaled(k_left, scale), t = scaled(k_margin, scale), b = scaled(k_box, scale),
              o = scaled(k_box_offset, scale), k = scaled(k_button, scale), g = scaled(3, scale);
    switch (zone) {
    case COLOUR_ZONE_FOREGROUND: *out = {l, t, l + b, t + b}; return;
    case COLOUR_ZONE_BACKGROUND: *out = {l + o, t + o, l + o + b, t + o + b}; return;
    case COLOUR_ZONE_EXCHANGE: *out = {l + b + g, t, l + b + g + k, t + k}; return;
    case COLOUR_ZONE_TRANSPARENCY: *out = {l, t + b + g, l + k, t + b + g + k}; return;
    }
    *out = {0, 0, 0, 0};
}

u32 colour_indicator_zone_at(i32 x, i32 y, i32 scale)
{
    // The foreground box is tested before the background box because they overlap: at scale 256
    // the point 30,25 lies in both and must go to the one drawn on top.
    for (u32 zone : {COLOUR_ZONE_FOREGROUND, COLOUR_ZONE_EXCHANGE, COLOUR_ZONE_TRANSPARENCY, COLOUR_ZONE_BACKGROUND}) {
        RECT r;
        colour_indicator_zone_rect(zone, scale, &r);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return zone;
    }
    return COLOUR_ZONE_NONE;
}

// 4 + 16 + 32 + 4 = 56 units: the background box reaches lowest, and a margin follows it.
i32 colour_indicator_height(i32 scale) { return scaled(k_margin + k_box_offset + k_box + k_margin, scale); }

// 8 + 16 + 32 + 4 = 60 units, measured to the background box, which ends further right than the
// exchange button.
i32 colour_indicator_width(i32 scale) { return scaled(k_left + k_box_offset + k_box + k_margin, scale); }

// Returns null both when creation fails and when the indicator already exists. The window starts
// at 10 x 10 and is not sized again here.
HWND colour_indicator_create(HWND parent)
{
    if (g_window) return nullptr;
    g_window = win_create(parent, indicator_proc, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 10, 10, nullptr, 0,
                          TOOL_PANEL_INDICATOR, L"");
    // The tooltip follows the zone under the pointer.
    if (g_window) win_set_tooltip_mode(g_window, 2);
    return g_window;
}

void colour_indicator_redraw()
{
    if (g_window) InvalidateRect(g_window, nullptr, FALSE);
}
