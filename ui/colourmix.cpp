/*
 * Draws blend bars as child windows and turns mouse input on them into changes of the stored end
 * colours or of the main colour. Painting and picking both read the ends through colour_mixer_end,
 * so the row, its marker and a picked colour start from the same 8-bit words although the record
 * holds floats. A drag sets the main colour at each move, but colour_changed_notify is called
 * once, at the release or when capture is lost. The record pointer, the window handles and the
 * dragged bar are shared module state.
 */
#include "ui/colourmix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "brush/params.h"
#include "raster/colour_model.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/colour.h"
#include "ui/panels.h"

namespace {

constexpr u32 k_strip = 0xF8F8F8, k_strip_line = 0xA7A7A7;
constexpr i32 k_bar_h = 16, k_gap = 2; // at 100 %
// The colour circle's marker (the skin's colour wheel part, piece 1).
constexpr u32 k_marker_part = 0x20006;

// Signed on purpose: callers subtract channels, and a falling gradient gives negative differences.
i32 channel(u32 word, u32 shift) { return (i32)(word >> shift & 0xFF); }

// The ends without a shell record (tests of this layer).
u8 g_own[COLOUR_MIXER_RECORD_SIZE];
// Never null, so the ends can be read and written before colour_mixer_bind is called.
u8* g_record = g_own;
HWND g_bars[COLOUR_MIXER_BARS];
i32 g_drag_bar = -1; // the bar whose gradient a drag picks on

// An end is 16 bytes, left before right: bar 2's right end starts at (2 x 2 + 1) x 16 = 80. memcpy
// is used because a byte pointer promises no float alignment.
void end_floats(u32 bar, bool right, float out[4])
{
    memcpy(out, g_record + (bar * 2 + (right ? 1 : 0)) * 16, 16);
}

// Gives -1 for messages that arrive while win_create is still running, before the handle is in
// g_bars.
i32 bar_index(HWND w)
{
    for (u32 i = 0; i < COLOUR_MIXER_BARS; i++)
        if (g_bars[i] == w) return (i32)i;
    return -1;
}

// The bar looks the same at every height, so one computed row is copied to each line of an
// off-screen surface, the marker goes on top and the result is shown at once.
void bar_paint(HWND w, u32 bar, const UiContext* ctx)
{
    RECT rc;
    GetClientRect(w, &rc);
    const i32 width = rc.right, height = rc.bottom;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    if (width > 0 && height > 0) {
        Surface* s = surface_create(SURFACE_MEMORY, 32, width, height);
        if (s) {
            const u32 left = colour_mixer_end(bar, false), right = colour_mixer_end(bar, true);
            std::vector<u32> row((size_t)width);
            colour_mixer_row(left, right, width, height, row.data());
            for (i32 y = 0; y < height; y++) surface_put_pixels_xywh(s, 0, y, width, 1, row.data(), width);
            const i32 mx = colour_mixer_marker_x(left, right, brush_colours_main(), width, height);
            if (mx >= 0 && ctx) {
                ImageInfo info{};
                skin_image_info(ctx, k_marker_part, 1, &info);
                const i32 mw = info.width > 0 ? info.width : 9, mh = info.height > 0 ? info.height : 9;
                // The odd default of 9 centres exactly: mx - 4 up to, but not including, mx + 5.
                const Rect r = {mx - mw / 2, height / 2 - mh / 2, mx - mw / 2 + mw, height / 2 - mh / 2 + mh};
                skin_draw(s, &r, ctx, k_marker_part, 1, 0);
            }
            const Rect all = {0, 0, width, height};
            surface_blit_to_dc(dc, &all, s, 0, 0);
            surface_destroy(&s);
        }
    }
    EndPaint(w, &ps);
}

LRESULT bar_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ctx, void*)
{
    const i32 bar = bar_index(w);
    RECT rc;
    GetClientRect(w, &rc);
    // Signed, since during a capture the pointer can be left of the bar.
    const i32 x = (i16)LOWORD(lp);
    switch (m) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
        if (bar >= 0) {
            bar_paint(w, (u32)bar, ctx);
            return 0;
        }
        break;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(w, &p);
            // During a drag the cross stays even over the ends, because the drag goes on picking
            // there.
            const bool end = g_drag_bar < 0 && colour_mixer_hit(p.x, rc.right, rc.bottom) != COLOUR_MIXER_GRADIENT;
            SetCursor(LoadCursorW(nullptr, end ? IDC_UPARROW : IDC_CROSS));
            return 1;
        }
        break;
    case WM_LBUTTONDOWN: {
        if (bar < 0) return 0;
        const i32 part = colour_mixer_hit(x, rc.right, rc.bottom);
        if (part != COLOUR_MIXER_GRADIENT) {
            colour_mixer_store_main((u32)bar, part == COLOUR_MIXER_RIGHT);
            return 0;
        }
        g_drag_bar = bar;
        SetCapture(w);
        colour_mixer_pick((u32)bar, x, rc.right, rc.bottom);
        return 0;
    }
    case WM_MOUSEMOVE:
        // The test for bar >= 0 matters: with no drag and an unregistered window both numbers are
        // -1 and would match.
        if (g_drag_bar == bar && bar >= 0) colour_mixer_pick((u32)bar, x, rc.right, rc.bottom);
        return 0;
    case WM_LBUTTONUP:
        if (g_drag_bar != bar || bar < 0) return 0;
        colour_mixer_pick((u32)bar, x, rc.right, rc.bottom);
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case would
        // otherwise notify a second time.
        g_drag_bar = -1;
        if (GetCapture() == w) ReleaseCapture();
        colour_changed_notify(0);
        return 0;
    case WM_CAPTURECHANGED:
        // Capture taken away mid-drag ends it with the last picked colour kept, so the change is
        // still announced.
        if (g_drag_bar == bar && bar >= 0) {
            g_drag_bar = -1;
            colour_changed_notify(0);
        }
        return 0;
    case WM_DESTROY:
        if (bar >= 0) g_bars[bar] = nullptr;
        if (g_drag_bar == bar) g_drag_bar = -1;
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

} // namespace

// Alpha decides just between empty and filled and is not carried into the word. Components are
// clamped before rounding: 0.5 gives 127.5, hence 128.
u32 colour_mixer_end_word(const float bgra[4])
{
    if (!(bgra[3] != 0.0f)) return 0xFFFFFFFFu;
    auto byte = [](float v) { return (u32)std::lrint(std::clamp((double)v, 0.0, 1.0) * 255.0); };
    return 0xFF000000u | byte(bgra[2]) << 16 | byte(bgra[1]) << 8 | byte(bgra[0]);
}

i32 colour_mixer_hit(i32 x, i32 width, i32 height)
{
    // Tested first, so on a bar too narrow for both ends the left one wins.
    if (x < height + 1) return COLOUR_MIXER_LEFT;
    if (x > width - height - 1) return COLOUR_MIXER_RIGHT;
    return COLOUR_MIXER_GRADIENT;
}

i32 colour_mixer_gradient_width(i32 width, i32 height) { return std::max(width - 2 * height - 6, 0); }

// For 200 x 16: left end 0 to 15, strip 16 to 18 with its line at 17, gradient 19 to 180, strip
// 181 to 183 with its line at 182, right end 184 to 199.
void colour_mixer_row(u32 left, u32 right, i32 width, i32 height, u32* out)
{
    const i32 c = colour_mixer_gradient_width(width, height);
    for (i32 x = 0; x < width; x++) {
        u32 p;
        if (x < height) p = left;
        else if (x >= width - height) p = right;
        else if (x < height + 3) p = x == height + 1 ? k_strip_line : k_strip;
        else if (x >= width - height - 3) p = x == width - height - 2 ? k_strip_line : k_strip;
        else {
            // channel = left + (right - left) x k / (c - 1), rounded.
            const i32 k = x - (height + 3);
            p = 0;
            for (u32 shift : {0u, 8u, 16u}) {
                const i32 a = channel(left, shift), b = channel(right, shift);
                // A one-pixel gradient takes the left colour, which avoids dividing by zero. From
                // 0 to 255 with c = 162, pixel 80 gives 126.7, stored as 127.
                const i32 v = c > 1 ? (i32)std::lrint(a + (b - a) * (double)k / (c - 1)) : a;
                p |= (u32)v << shift;
            }
        }
        out[x] = p & 0xFFFFFF;
    }
}

// Inverts the gradient. On a 200 x 16 bar from 0x000000 to 0xFF8000, the colour 0x804000 gives t =
// 128 / 255 on red; green expects 64.25 against 64, which passes, and the marker lands at 19 + 81
// = 100.
i32 colour_mixer_marker_x(u32 left, u32 right, u32 colour, i32 width, i32 height)
{
    const i32 c = colour_mixer_gradient_width(width, height);
    if (c <= 0) return -1;
    // The channel whose ends differ most: red, green over it only when
    // larger, then blue over that one.
    u32 pick = 16;
    const auto diff = [&](u32 shift) { return channel(right, shift) - channel(left, shift); };
    if (std::abs(diff(8)) > std::abs(diff(pick))) pick = 8;
    if (std::abs(diff(0)) > std::abs(diff(pick))) pick = 0;
    const i32 d = diff(pick);
    double t = d == 0 ? 0.0 : (channel(colour, pick) - channel(left, pick)) / (double)d;
    if (t < -0.0001 || t > 1.0001) return -1;
    t = std::clamp(t, 0.0, 1.0);
    // t came from one channel alone, so the others must agree too; half a step is what rounding in
    // the drawn row can account for.
    for (u32 shift : {0u, 8u, 16u}) {
        const double on = channel(left, shift) + t * diff(shift);
        if (std::fabs(on - channel(colour, shift)) > 0.5) return -1;
    }
    return height + 3 + (i32)std::lrint((c - 1) * t);
}

// Uses the row's origin and divisor, so the pick matches the pixel shown, but leaves the result
// unrounded. Points on the strips clamp to the nearer end colour.
void colour_mixer_pick_rgb(u32 left, u32 right, i32 x, i32 width, i32 height, double rgb[3])
{
    const i32 c = colour_mixer_gradient_width(width, height);
    const double t = c > 1 ? std::clamp((x - (height + 3)) / (double)(c - 1), 0.0, 1.0) : 0.0;
    for (u32 i = 0; i < 3; i++) {
        const u32 shift = 16 - 8 * i;
        const double a = channel(left, shift) / 255.0, b = channel(right, shift) / 255.0;
        rgb[i] = a + (b - a) * t;
    }
}

// Keeps the pointer without copying, so the record must outlive its use here. Nothing is
// repainted.
void colour_mixer_bind(u8* record) { g_record = record ? record : g_own; }

u32 colour_mixer_end(u32 bar, bool right)
{
    if (bar >= COLOUR_MIXER_BARS) return 0xFFFFFFFFu;
    float f[4];
    end_floats(bar, right, f);
    return colour_mixer_end_word(f);
}

// Converts the main colour to red, green and blue before storing, so an end does not depend on the
// colour model in use. Alpha is set to 1 because 0 would mark the end as empty.
void colour_mixer_store_main(u32 bar, bool right)
{
    if (bar >= COLOUR_MIXER_BARS) return;
    FloatColour v;
    colour_main_model(&v);
    v.c[fcol_alpha] = 1.0f;
    colour_to_neutral(&v);
    const float f[4] = {v.c[fcol_blue], v.c[fcol_green], v.c[fcol_red], 1.0f};
    memcpy(g_record + (bar * 2 + (right ? 1 : 0)) * 16, f, 16);
    if (g_bars[bar]) InvalidateRect(g_bars[bar], nullptr, FALSE);
}

void colour_mixer_pick(u32 bar, i32 x, i32 width, i32 height)
{
    if (bar >= COLOUR_MIXER_BARS) return;
    double rgb[3];
    colour_mixer_pick_rgb(colour_mixer_end(bar, false), colour_mixer_end(bar, true), x, width, height, rgb);
    FloatColour v{};
    v.c[fcol_red] = (float)rgb[0];
    v.c[fcol_green] = (float)rgb[1];
    v.c[fcol_blue] = (float)rgb[2];
    v.c[fcol_alpha] = 1.0f;
    // A grey's hue is the conversion's own (0): the mix is a new colour, not
    // the old one with its hue kept.
    colour_from_neutral(&v);
    // Sets the colour without announcing the change; bar_proc does that when the drag ends.
    colour_set_main_model(&v);
}

// On failure the bars already made stay in g_bars until their windows are destroyed with the
// panel. They start hidden, and colour_mixer_place shows them.
int colour_mixer_create(HWND panel)
{
    for (u32 i = 0; i < COLOUR_MIXER_BARS; i++) {
        g_bars[i] = win_create(panel, bar_proc, nullptr, nullptr, WS_CHILD, 0, 0, 0, 10, 10, nullptr, 0, 0, L"");
        if (!g_bars[i]) return -1;
    }
    return 0;
}

// Sizes are in 256ths and truncate. At scale 256 four bars take 4 x 16 + 3 x 2 = 70, with no gap
// after the last; hidden bars take 0.
i32 colour_mixer_place(i32 x, i32 y, i32 width, bool shown, i32 scale)
{
    const i32 h = k_bar_h * scale / 256, gap = k_gap * scale / 256;
    i32 used = 0;
    for (u32 i = 0; i < COLOUR_MIXER_BARS; i++) {
        if (!g_bars[i]) continue;
        if (!shown) {
            ShowWindow(g_bars[i], SW_HIDE);
            continue;
        }
        MoveWindow(g_bars[i], x, y + used, width, h, TRUE);
        ShowWindow(g_bars[i], SW_SHOWNA);
        used += h + (i + 1 < COLOUR_MIXER_BARS ? gap : 0);
    }
    return used;
}

void colour_mixer_redraw()
{
    for (HWND b : g_bars)
        if (b) InvalidateRect(b, nullptr, FALSE);
}

HWND colour_mixer_bar(u32 bar) { return bar < COLOUR_MIXER_BARS ? g_bars[bar] : nullptr; }
