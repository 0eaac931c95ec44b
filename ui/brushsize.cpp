// The brush size list, its dot images and the quick size popup.
#include "ui/brushsize.h"

#include <algorithm>
#include <cmath>

#include "brush/preview.h"
#include "brush/toolrec.h"
#include "foundation/wsb.h"
#include "toolkit/control.h"
#include "toolkit/layout.h"
#include "toolkit/listctl.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "tools/toolcurrent.h"
#include "tools/tooldefaults.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/brushpage.h"
#include "ui/brushrules.h"
#include "ui/optpage.h"
#include "ui/toolparam.h"
#include "view/viewrecord.h"

const u32 brush_size_table[BRUSH_SIZE_COUNT] = {
    7,    8,    10,   15,   20,   23,   26,    30,    35,    40,    50,    60,    70,    80,    90,    100,   120,
    140,  160,  200,  250,  300,  350,  400,   500,   600,   700,   800,   1000,  1200,  1600,  2000,  2500,  3000,
    3500, 4000, 4500, 5000, 6000, 7000, 8000,  10000, 12000, 16000, 20000, 25000, 30000, 35000, 40000, 50000,
};

u32 brush_size_entries(u32 tool_type) { return tool_type == TOOL_SMUDGE ? 42u : BRUSH_SIZE_COUNT; }

i32 brush_size_marked(u32 entries, u32 size)
{
    for (u32 i = 0; i < entries && i < BRUSH_SIZE_COUNT; i++)
        if (brush_size_table[i] == size) return (i32)i;
    return -1;
}

i32 brush_size_nearest(u32 entries, u32 size)
{
    entries = std::min(entries, BRUSH_SIZE_COUNT);
    if (!entries) return -1;
    // The entries grow roughly geometrically, so nearness is a ratio: 1.6
    // is nearer 1.5 than 2.0 (a difference would call 7 and 8 as far apart
    // as 1000 and 1001).
    const double s = std::log(std::max<u32>(size, 1));
    i32 best = 0;
    double best_d = 1e300;
    for (u32 i = 0; i < entries; i++) {
        const double d = std::fabs(std::log((double)brush_size_table[i]) - s);
        if (d < best_d) {
            best_d = d;
            best = (i32)i;
        }
    }
    return best;
}

u32 brush_size_of_entry(u32 tool_type, i32 index)
{
    if (index < 0 || (u32)index >= brush_size_entries(tool_type)) return 0;
    u32 size = brush_size_table[index];
    BrushRange r{};
    if (brush_range_of(tool_type, "cursize", &r) && r.min <= r.max) {
        if ((i32)size < r.min) size = (u32)r.min;
        if ((i32)size > r.max) size = (u32)r.max;
    }
    return size;
}

void brush_size_text(u32 size, wchar_t* out, u32 capacity)
{
    if (size % 10) wsb_format(out, capacity, L"%.1f", size / 10.0);
    else wsb_format(out, capacity, L"%u", size / 10);
}

u32 brush_size_dot_profile(u32 fomcat, u32 wavno)
{
    if (fomcat >= 2 && fomcat <= 4) return 4;
    return wavno <= 5 ? wavno : 0;
}

// A soft dot's profile at r pixels from its centre, for radius R:
//   f(r) = 1 inside the core R (1 - p / 5), then (R - r) / (R - core) down
//   to 0 at R;
// each pixel takes the mean of f over 8 x 8 points inside it, which also
// smooths the edge of the hardest profile and keeps a dot smaller than a
// pixel at about its area. The pixel pens' dot (profile 5) is binary: a
// pixel is in when its centre is.
void brush_dot_mask(u32 profile, double diameter, i32 width, i32 height, u8* out)
{
    if (width <= 0 || height <= 0 || !out) return;
    const double radius = diameter / 2, cx = width / 2.0, cy = height / 2.0;
    const double core = profile >= 5 ? radius : radius * (1.0 - profile / 5.0);
    constexpr int k_sub = 8;
    for (i32 y = 0; y < height; y++)
        for (i32 x = 0; x < width; x++) {
            double c = 0;
            if (profile >= 5) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                c = std::sqrt(dx * dx + dy * dy) <= std::max(radius, 0.75) ? 1.0 : 0.0;
            } else {
                for (int sy = 0; sy < k_sub; sy++)
                    for (int sx = 0; sx < k_sub; sx++) {
                        const double dx = x + (sx + 0.5) / k_sub - cx, dy = y + (sy + 0.5) / k_sub - cy;
                        const double r = std::sqrt(dx * dx + dy * dy);
                        if (r <= core) c += 1;
                        else if (r < radius) c += (radius - r) / (radius - core);
                    }
                c /= k_sub * k_sub;
            }
            out[(size_t)y * width + x] = (u8)std::lround(std::clamp(c, 0.0, 1.0) * 255);
        }
}

u32 (*brush_size_list_options)();

namespace {

// ---- cell metrics (100 % pixels) and the dot sets ----

struct CellMetrics {
    i32 width, height, margin;
    i32 dot_height; // the dot's area at the top of a normal cell
};
constexpr CellMetrics k_cell_normal = {38, 36, 2, 22};
constexpr CellMetrics k_cell_minimal = {38, 18, 2, 0};

u32 options() { return brush_size_list_options ? brush_size_list_options() : 0; }

const CellMetrics& cell_metrics() { return (options() & BRUSH_SIZE_LIST_MINIMAL) ? k_cell_minimal : k_cell_normal; }

i32 scaled(i32 v, i32 scale) { return (v * scale + 128) / 256; }

// One set per profile for one UI scale: a mask per entry, the entries as
// large as the largest dot sharing its mask.
struct DotSet {
    i32 scale;         // 0: not built
    i32 side;          // each mask is side x side
    u8* masks[BRUSH_SIZE_COUNT];
    u8 shared[BRUSH_SIZE_COUNT];
    u32 count;
};
DotSet g_dots[6];

void dots_free(u32 profile)
{
    DotSet& s = g_dots[profile];
    u8* largest = nullptr;
    for (u32 i = 0; i < s.count; i++) {
        if (s.shared[i]) largest = s.masks[i];
        else delete[] s.masks[i];
    }
    delete[] largest;
    s = DotSet{};
}

// The largest dot is 19 pixels at 100 %; the sizes above it draw it.
const DotSet& dots_built(u32 profile, i32 scale)
{
    DotSet& s = g_dots[profile];
    if (s.scale == scale) return s;
    dots_free(profile);
    s.scale = scale;
    s.side = std::max(scaled(k_cell_normal.dot_height, scale), 1);
    const double largest_d = (double)((19 * scale) >> 8);
    u8* largest = new u8[(size_t)s.side * s.side];
    brush_dot_mask(profile, largest_d, s.side, s.side, largest);
    for (u32 i = 0; i < BRUSH_SIZE_COUNT; i++) {
        const double d = brush_size_table[i] * 0.1;
        if (largest_d > d) {
            s.masks[i] = new u8[(size_t)s.side * s.side];
            brush_dot_mask(profile, d, s.side, s.side, s.masks[i]);
            s.shared[i] = 0;
        } else {
            s.masks[i] = largest;
            s.shared[i] = 1;
        }
        s.count++;
    }
    return s;
}

// ---- the lists ----

HWND g_page_list[2]; // upper, lower
HWND g_float_list;
// While the tool's kept position is given to the lists (their scroll
// notices are not the user's).
bool g_applying_scroll;
// The top list's element, its least height at 100 % (one row) and its
// height at the press on its splitter.
LayoutElement* g_upper_cells;
i32 g_upper_least, g_upper_drag_start;
i64 upper_splitter_proc(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data);
i32 g_placed = -1; // the page's list shown: 0 upper, 1 lower, 2 none

constexpr u32 k_text_dark = 0x202020, k_text_light = 0xE8E8E8;

bool dark(const UiContext* ui) { return ui && ui->colour_scheme == 1; }

u32 face_colour(const UiContext* ui) { return ui ? ui->colours[UI_COLOUR_LIST_BACKGROUND] & 0xFFFFFF : 0xFFFFFF; }

u32 blend(u32 a, u32 b, u32 w) // b over a by w / 255, per channel
{
    u32 out = 0;
    for (u32 sh = 0; sh < 24; sh += 8) {
        const u32 ca = a >> sh & 0xFF, cb = b >> sh & 0xFF;
        out |= ((ca * (255 - w) + cb * w + 127) / 255) << sh;
    }
    return out;
}

void draw_cell(Surface* s, const UiContext* ui, const ListDrawItem* d)
{
    const u32 face = face_colour(ui);
    surface_fill_ltrb(s, 0, 0, d->width, d->height, face);
    const ToolRecord* t = tool_current();
    if (!t || t->tool_class != TOOL_CLASS_BRUSH || d->index < 0) return;
    const u32 entries = brush_size_entries(t->tool_type);
    const i32 scale = ui ? ui->scale : 256;
    const u32 profile = brush_size_dot_profile(t->brush.fomcat, t->brush.wavno);
    const DotSet& dots = dots_built(profile, scale);
    if ((u32)d->index >= entries || (u32)d->index >= dots.count) return;
    const u32 size = brush_size_table[d->index];
    const bool marked = size == t->brush.cursize;
    const u32 text = dark(ui) ? k_text_light : k_text_dark;
    const u32 accent = ui && ui->accent_colour ? ui->accent_colour & 0xFFFFFF : 0x0078D7;
    if (marked) {
        surface_fill_ltrb(s, 1, 1, d->width - 1, d->height - 1, blend(face, accent, 64));
        surface_frame_thick_ltrb(s, 0, 0, d->width, d->height, accent, std::max(scaled(2, scale), 1),
                                 std::max(scaled(2, scale), 1));
    } else if (d->state & LIST_DRAW_HOT) {
        surface_frame_ltrb(s, 0, 0, d->width, d->height, blend(face, text, 96));
    }
    const bool minimal = options() & BRUSH_SIZE_LIST_MINIMAL;
    const i32 dot_h = minimal ? 0 : std::min(dots.side, d->height);
    if (!minimal) {
        // The dot in the text colour over the cell's own background.
        const u32 under = marked ? blend(face, accent, 64) : face;
        const i32 w = std::min(dots.side, d->width);
        const i32 x0 = (d->width - w) / 2, sx = (dots.side - w) / 2;
        u32 px[96 * 96];
        if (w > 0 && dot_h > 0 && w <= 96 && dot_h <= 96) {
            for (i32 y = 0; y < dot_h; y++)
                for (i32 x = 0; x < w; x++)
                    px[y * w + x] = 0xFF000000u | blend(under, text, dots.masks[d->index][(size_t)y * dots.side + x + sx]);
            surface_put_pixels_xywh(s, x0, 0, w, dot_h, px, w);
        }
    }
    wchar_t label[16];
    brush_size_text(size, label, 16);
    if (ui) surface_select_font(s, ui->fonts[minimal ? 0 : 2]);
    const Rect r = {0, dot_h, d->width, d->height};
    surface_draw_string(s, &r, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE, label);
}

void keep_in_view(HWND w)
{
    const ToolRecord* t = tool_current();
    if (!w || !t || t->tool_class != TOOL_CLASS_BRUSH) return;
    const i32 i = brush_size_nearest(brush_size_entries(t->tool_type), t->brush.cursize);
    if (i >= 0) listctl_ensure_visible(w, i, 0);
}

void list_setup(HWND w, bool floating)
{
    if (!w) return;
    const CellMetrics& m = cell_metrics();
    if (floating) {
        listctl_set_columns(w, 0);
        listctl_set_cell_size(w, 0x40000000 | m.width, 0x40000000 | m.height);
    } else {
        listctl_set_columns(w, 5);
        listctl_set_cell_size(w, 0, 0x40000000 | m.height);
    }
    listctl_set_margins(w, 0x40000000 | m.margin, 0x40000000 | m.margin);
    listctl_set_count(w, (i32)BRUSH_SIZE_COUNT);
}

void pick(i32 index)
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
    if (!t) return;
    const u32 size = brush_size_of_entry(t->tool_type, index);
    if (!size) return;
    brush_size_set(t, size);
    if (tool_current_hooks.view_tool_changed) tool_current_hooks.view_tool_changed();
    brush_preview_refresh();
    brush_size_list_redraw();
}

} // namespace

i64 brush_size_list_proc(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    if (code == CTLN_DRAWITEM) {
        draw_cell((Surface*)wp, ui, (const ListDrawItem*)lp);
        return 1;
    }
    if (code == CTLN_ITEMCLICK) {
        const auto* p = (const ListPosition*)wp;
        if (p && !(p->flags & LIST_POS_NO_ITEM)) pick(p->index);
        return 0;
    }
    if (code == CTLN_SCROLLED && !g_applying_scroll) {
        // The tool keeps where its list was scrolled to.
        ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
        const double at = listctl_scroll_info(w, 1);
        if (t && at != t->brush.dvsbpos_patlist) {
            tool_mark_modified(t);
            t->brush.dvsbpos_patlist = at;
        }
        return 0;
    }
    return 0;
}

void brush_size_list_scroll_restore()
{
    const ToolRecord* t = tool_current();
    if (!t || t->tool_class != TOOL_CLASS_BRUSH) return;
    const double at = t->brush.dvsbpos_patlist;
    // A position no list has (another version's file) is left alone.
    if (!(at >= 0 && at < 1e6)) return;
    g_applying_scroll = true;
    // The tool's size stays in view, which a position kept at another
    // size need not show.
    for (HWND w : {g_page_list[0], g_page_list[1], g_float_list})
        if (w && IsWindow(w)) {
            listctl_set_scroll_pos(w, 1, at);
            keep_in_view(w);
        }
    g_applying_scroll = false;
}

LayoutElement* brush_size_list_add(LayoutElement* page, bool upper)
{
    const CellMetrics& m = cell_metrics();
    // At the bottom three rows that do not stretch; at the top one row,
    // in a box with a splitter under it that makes the list as tall as the
    // user leaves it (kept by the shell). Both scroll.
    const i32 rows = upper ? 1 : 3;
    LayoutElement* box = upper ? layout_add_vlist(page, 0, LAYOUT_FILL_WIDTH, BRUSH_ID_SIZE_LIST_UPPER_BOX) : page;
    if (!box) return nullptr;
    LayoutElement* e = layout_add_list(box, 0, LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH,
                                       upper ? BRUSH_ID_SIZE_LIST_UPPER : BRUSH_ID_SIZE_LIST_LOWER,
                                       brush_size_list_proc, WS_VSCROLL, LIST_FLAG_HOVERNOTIFY, m.width,
                                       m.margin + rows * m.height);
    if (upper && e) {
        g_upper_cells = e;
        g_upper_least = m.margin + m.height;
        const float* kept = brush_size_list_height_store;
        // A stored height no screen has (another version's file, a damaged
        // one) is not taken.
        if (kept && *kept > g_upper_least && *kept < 4000) layout_element_set_min_size(e, 0, 0, 1, (i32)(*kept + 0.5f));
        LayoutElement* split = layout_add_splitter_v(box, BRUSH_ID_SIZE_LIST_SPLITTER, e, nullptr);
        if (ControlRecord* c = control_get(layout_element_window(split), CONTROL_KIND_SPLITTER))
            c->callback = upper_splitter_proc;
    }
    HWND w = layout_element_window(e);
    g_page_list[upper ? 0 : 1] = w;
    list_setup(w, false);
    g_placed = -1;
    return upper ? box : e;
}

float* brush_size_list_height_store;

namespace {

// The page lays out at the least heights of its rows (it scrolls), so the
// top list's height is its least height: the splitter sets that, from one
// row up, keeps it in the store (pixels at 100 %) and arranges the page.
i64 upper_splitter_proc(HWND control, i32, UINT code, WPARAM, LPARAM lp, UiContext* ui, void*)
{
    HWND cells = g_page_list[0];
    if (!g_upper_cells || !cells || !IsWindow(cells)) return 0;
    const i32 scale = ui ? ui->scale : 256;
    switch (code) {
    case CTLN_DRAGBEGIN: {
        RECT r;
        GetWindowRect(cells, &r);
        g_upper_drag_start = r.bottom - r.top;
        return 0;
    }
    case CTLN_DRAGMOVE: {
        const i32 least = scaled(g_upper_least, scale);
        const i32 px = std::min(std::max(g_upper_drag_start + (i32)lp, least), scaled(2000, scale));
        const float logical = (float)px * 256.0f / (float)scale;
        if (brush_size_list_height_store) *brush_size_list_height_store = logical;
        layout_element_set_min_size(g_upper_cells, 0, 0, 1, (i32)(logical + 0.5f));
        // Measured again: the page's rows keep the heights measured before.
        tool_param_panel_rescale();
        if (HWND root = GetAncestor(control, GA_ROOT)) UpdateWindow(root);
        return 0;
    }
    }
    return 0;
}

} // namespace

bool brush_size_list_place()
{
    const u32 o = options();
    const i32 want = (o & BRUSH_SIZE_LIST_FLOATS) ? 2 : (o & BRUSH_SIZE_LIST_UPPER) ? 0 : 1;
    if (want == g_placed) return false;
    g_placed = want;
    optpage_show(BRUSH_ID_SIZE_LIST_UPPER_BOX, want == 0);
    optpage_show(BRUSH_ID_SIZE_LIST_LOWER, want == 1);
    return true;
}

HWND brush_size_list_create(HWND parent)
{
    if (g_float_list && IsWindow(g_float_list) && GetParent(g_float_list) == parent) return g_float_list;
    g_float_list = listctl_create(parent, brush_size_list_proc, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0,
                                  LIST_FLAG_HOVERNOTIFY, 0, 0, 10, 10, BRUSH_ID_SIZE_LIST_FLOAT);
    list_setup(g_float_list, true);
    return g_float_list;
}

namespace {
void popup_values();
}

void brush_size_list_redraw()
{
    for (HWND& w : g_page_list)
        if (w && !IsWindow(w)) w = nullptr;
    if (g_float_list && !IsWindow(g_float_list)) g_float_list = nullptr;
    // A style switched since: the cells take their new size.
    static i32 minimal = -1;
    const i32 now = (options() & BRUSH_SIZE_LIST_MINIMAL) ? 1 : 0;
    const bool restyle = now != minimal;
    minimal = now;
    for (HWND w : g_page_list)
        if (w) {
            if (restyle) list_setup(w, false);
            keep_in_view(w);
            InvalidateRect(w, nullptr, FALSE);
        }
    if (g_float_list) {
        if (restyle) list_setup(g_float_list, true);
        keep_in_view(g_float_list);
        InvalidateRect(g_float_list, nullptr, FALSE);
    }
    if (HWND p = quick_size_popup_window()) {
        popup_values();
        InvalidateRect(p, nullptr, FALSE);
    }
}

// ---- the quick size popup ----

namespace {

HWND g_popup, g_popup_size, g_popup_dens;
constexpr i32 k_popup_size = 0x21211, k_popup_dens = 0x21212;

// The density row's meaning by tool: none for the smudge tool and the
// vector eraser, the dot pen's opacity, else the density.
i32 second_row(u32 type) { return type == TOOL_SMUDGE || type == TOOL_INKERS ? 0 : type == TOOL_DOTPEN ? 2 : 1; }

void popup_values()
{
    const ToolRecord* t = tool_current();
    if (!t || t->tool_class != TOOL_CLASS_BRUSH) return;
    if (g_popup_size) {
        i32 lo, hi;
        brush_size_slider_range(t->tool_type, t->brush.curszscl, &lo, &hi);
        slider_set_range(g_popup_size, lo, hi, hi);
        slider_set_value(g_popup_size, brush_size_slider_value(t->brush.curszscl, t->brush.cursize), false);
    }
    if (g_popup_dens) slider_set_value(g_popup_dens, (i32)(second_row(t->tool_type) == 2 ? t->brush.opacity : t->brush.curdens), false);
}

i64 popup_callback(HWND, i32 id, UINT code, WPARAM, LPARAM lp, UiContext*, void*)
{
    if (code != CTLN_VALUECHANGING && code != CTLN_VALUEUPDATE && code != CTLN_VALUECHANGED) return 0;
    ToolRecord* t = tool_param_target(TOOL_CLASS_BRUSH);
    if (!t) return 0;
    const i32 v = control_value_of(lp);
    if (id == k_popup_size) {
        brush_size_set_slider(t, v);
        if (tool_current_hooks.view_tool_changed) tool_current_hooks.view_tool_changed();
        brush_size_list_redraw();
    } else if (id == k_popup_dens) {
        if (second_row(t->tool_type) == 2) brush_opacity_set(t, (u32)std::max(v, 0));
        else brush_density_set(t, (u32)std::max(v, 0));
    }
    brush_preview_refresh();
    return 0;
}

LRESULT popup_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    switch (m) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT r;
        GetClientRect(w, &r);
        FillRect(dc, &r, (HBRUSH)GetStockObject(WHITE_BRUSH));
        const ToolRecord* t = tool_current();
        const i32 row = scaled(24, ui ? ui->scale : 256), gap = scaled(4, ui ? ui->scale : 256);
        SetBkMode(dc, TRANSPARENT);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        RECT lr = {gap, gap, r.right / 3, gap + row};
        DrawTextW(dc, optpage_text(0x20239), -1, &lr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (t && g_popup_dens) {
            OffsetRect(&lr, 0, row + gap);
            DrawTextW(dc, optpage_text(second_row(t->tool_type) == 2 ? 0x20271 : 0x2023B), -1, &lr,
                      DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        }
        EndPaint(w, &ps);
        return 0;
    }
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_CLOSE: DestroyWindow(w); return 0;
    case WM_DESTROY:
        if (g_popup == w) g_popup = g_popup_size = g_popup_dens = nullptr;
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

} // namespace

HWND quick_size_popup_window() { return g_popup && IsWindow(g_popup) ? g_popup : nullptr; }

void quick_size_popup_open(ViewRecord* view)
{
    const ToolRecord* t = tool_current();
    if (!view || !view->window || !t || t->tool_class != TOOL_CLASS_BRUSH) return;
    quick_size_popup_close();
    const UiContext* ui = win_ui_context(view->window);
    const i32 scale = ui ? ui->scale : 256;
    const bool second = second_row(t->tool_type) != 0;
    const i32 gap = scaled(4, scale), row = scaled(24, scale);
    const i32 w = scaled(200, scale), h = gap + row + (second ? gap + row : 0) + gap + 2;
    // 20 pixels right of the pointer, its bottom 20 pixels above it, kept
    // inside the view.
    const i32 off = 20 * scale / 256;
    RECT vr;
    GetClientRect(view->window, &vr);
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(view->window, &p);
    i32 x = p.x + off, y = p.y - off - h;
    x = std::max<i32>(0, std::min<i32>(x, vr.right - w));
    y = std::max<i32>(0, std::min<i32>(y, vr.bottom - h));
    g_popup = win_create(view->window, popup_proc, nullptr, nullptr, WS_CHILD | WS_BORDER | WS_CLIPCHILDREN, 0, x, y,
                         w, h, nullptr, win_level(view->window), 0, L"");
    if (!g_popup) return;
    const i32 left = w / 3, width = w - left - gap;
    g_popup_size = slider_create(g_popup, popup_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, left, gap, width, row,
                                 k_popup_size, L"%d", 1, 100, 100);
    if (second) {
        const i32 hi = second_row(t->tool_type) == 2 ? 255 : 100;
        g_popup_dens = slider_create(g_popup, popup_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, left,
                                     gap + row + gap, width, row, k_popup_dens, L"%d", 0, hi, hi);
    }
    popup_values();
    SetWindowPos(g_popup, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void quick_size_popup_close()
{
    HWND p = g_popup;
    g_popup = g_popup_size = g_popup_dens = nullptr;
    if (p && IsWindow(p)) PostMessageW(p, WM_CLOSE, 0, 0);
}
