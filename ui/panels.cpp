#include "ui/panels.h"

#include <algorithm>
#include <cstdlib>

#include "document/display.h"
#include "raster/colour_model.h"
#include "brush/toolrec.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "ui/brushsize.h"
#include "ui/colourpanel.h"
#include "ui/layerpanel.h"
#include "ui/navpanel.h"
#include "ui/prscurve.h"
#include "ui/quickbar.h"
#include "ui/statusbar.h"
#include "ui/spadpanel.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "toolkit/ctlparts.h"
#include "toolkit/skin.h"
#include "toolkit/smallctl.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/scrollbar.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"
#include "foundation/wmx.h"
#include "ui/cvwin.h"
#include "ui/viewsel.h"
#include "ui/docwin.h"

static HWND workspace;
static bool panels_running, layer_panel_running;
static u32 colour_model;
static bool fine_steps;

namespace {

// The two columns' scrolling containers (navigator and layer; colour and
// tool): every docked panel lives in its column's container, which gets a
// vertical scroll bar while the column is shorter than its panels.
HWND columns[2];
// Whether the colour and tool column took its stored scroll position yet
// (once per container window).
bool column_position_taken;
// The splitter between the navigator and the layer panel (in the first
// column's container) and the one between that column and the canvas
// area (in the main window), and the size each had at its press.
HWND navigator_splitter, column_splitter, column_splitter_host;
i32 split_start;
// The first column's width, the other's and the first one's side, as the
// last layout gave them.
i32 column_width, column_other_width;
bool column_right;

LRESULT column_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void*);
i64 splitter_callback(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data);

} // namespace

// The workspace fills the main window's client area (the panels come later)
// and is the canvas area: views open docked in it, so an opened canvas shows
// inside the main window rather than in a separate window that could lie
// under it.
int main_window_children_create(HWND main)
{
    RECT r;
    GetClientRect(main, &r);
    workspace = win_create(
        main,
        [](HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) {
            if (m == WM_SIZE) cvwin_area_sized();
            if (m == WM_PARENTNOTIFY && LOWORD(wp) == WM_DESTROY) cvwin_child_destroyed((HWND)lp);
            return win_default_proc(w, m, wp, lp);
        },
        nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, r.right, r.bottom, nullptr,
        0, 0, L"");
    if (!workspace) return -1;
    cvwin_set_canvas_area(workspace);
    for (HWND& c : columns) {
        c = win_create(main, column_proc, nullptr, nullptr,
                       WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WINSTYLE_WHEEL_FROM_CHILDREN, 0, 0, 0, 10, 10,
                       nullptr, 0, 0, L"");
        if (!c) return -1;
    }
    column_position_taken = false;
    navigator_splitter = splitter_create(columns[0], splitter_callback, nullptr, WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                         10, 5, 0);
    // The column's splitter stands in a window of its own, which answers
    // the press's activation as the panels do (the main window would eat
    // the press).
    column_splitter_host = win_create(
        main,
        [](HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) -> LRESULT {
            if (m == WM_SIZE && column_splitter) MoveWindow(column_splitter, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
            if (m == WM_MOUSEACTIVATE) return docked_panel_mouse_activate(w);
            return win_default_proc(w, m, wp, lp);
        },
        nullptr, nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 5, 10, nullptr, 0, 0, L"");
    column_splitter = column_splitter_host ? splitter_create(column_splitter_host, splitter_callback, nullptr,
                                                             WS_CHILD | WS_VISIBLE, 0, 1, 0, 0, 5, 10, 0)
                                           : nullptr;
    if (!navigator_splitter || !column_splitter) return -1;
    return 0;
}

bool owned_window_active(HWND child)
{
    const HWND root = GetAncestor(child, GA_ROOT);
    for (HWND w = GetActiveWindow(); w && w != root; w = GetWindow(w, GW_OWNER))
        if (GetWindow(w, GW_OWNER) == root) return true;
    return false;
}

LRESULT docked_panel_mouse_activate(HWND panel) { return owned_window_active(panel) ? MA_NOACTIVATE : MA_ACTIVATE; }

HWND docked_panel_create(HWND owner, WindowHandler handler, i32 client_width, i32 client_height, const wchar_t* title)
{
    const DWORD style = WS_CHILD | WS_BORDER | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    RECT outer = {0, 0, client_width, client_height};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    return win_create(owner, handler, nullptr, nullptr, style, 0, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                      nullptr, 0, 0, title);
}

i32 docked_panel_scaled(HWND owner, i32 length)
{
    const UiContext* ui = win_ui_context(owner);
    return (i32)(((i64)length * (ui ? ui->scale : 256) + 128) / 256);
}

HWND docked_bar_create(HWND owner, WindowHandler handler, i32 height)
{
    return win_create(owner, handler, nullptr, nullptr, WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 100,
                      docked_panel_scaled(owner, height), nullptr, 0, 0, L"");
}

HWND main_workspace_window() { return workspace && IsWindow(workspace) ? workspace : nullptr; }

namespace {

struct Docked {
    HWND window;
    i32 width, height; // as the panel made itself: the column's share
    bool stretches;
    i32 dpi; // the panel's when it made itself that size
};
Docked docked[DOCKED_COUNT];

// The floating frames by FloatingFrame, the panel each holds, and what the
// last layout applied: the separate flag, and the frame's visibility (255:
// not yet known, which forces the next show or hide).
struct Floating {
    HWND frame;
    u8 applied;
    u8 shown;
    u8 placed; // made at a kept placement
    // Made without a kept placement while its panel did not show (a start
    // that floats it): placed over the canvas area once the main layout
    // has put that where it stays.
    u8 place_pending;
};
Floating floats[FLOATING_COUNT];
constexpr u32 k_frame_panel[FLOATING_COUNT] = {DOCKED_NAVIGATOR, DOCKED_LAYER, DOCKED_COLOUR, DOCKED_TOOL,
                                               DOCKED_TOOL_PARAM};

// The frame that holds the tool parameters: their own, else the Tool
// frame's, else none (docked).
HWND param_host_frame()
{
    if (floats[FLOATING_PARAM].frame) return floats[FLOATING_PARAM].frame;
    return floats[FLOATING_TOOL].frame;
}

// The frame a panel lives in, or null while it is docked.
HWND frame_of(u32 panel)
{
    if (panel == DOCKED_TOOL_PARAM) return param_host_frame();
    for (u32 f = 0; f < FLOATING_COUNT; f++)
        if (k_frame_panel[f] == panel) return floats[f].frame;
    return nullptr;
}


// A size the panel made itself, at the panel's DPI now: a change of the UI
// scale changes the column's share with it.
i32 docked_size(const Docked& d, i32 size)
{
    const UiContext* ui = win_ui_context(d.window);
    const i32 now = ui && ui->dpi > 0 ? ui->dpi : d.dpi;
    return d.dpi > 0 && now != d.dpi ? (i32)(((i64)size * now * 2 + d.dpi) / ((i64)d.dpi * 2)) : size;
}

// The navigator column holds the panels listed before the colour panel;
// every later one (a panel added to the list among them) stands in the
// colour and tool column.
u32 column_of(u32 which) { return which < DOCKED_COLOUR ? 0 : 1; }

bool shown_in(u32 column, u32 shown, u32 i)
{
    return column_of(i) == column && docked[i].window && (shown & (1u << i));
}

i32 scale_of(HWND w)
{
    const UiContext* ui = w ? win_ui_context(w) : nullptr;
    return ui ? ui->scale : 256;
}

i32 splitter_thickness(HWND w)
{
    const i32 skin = w ? skin_part_value_by_id(win_ui_context(w), CTL_PART_SPLITTER, 0) : 0;
    return skin > 0 ? skin : (5 * scale_of(w) + 128) / 256;
}

// A stored size at the scale. The settings file may hold anything (a value
// of another version, a damaged file): what no screen has is kept to 32767
// pixels at 100 %, the most a window can be, before it becomes an integer.
i32 from_store(const float* store, i32 scale)
{
    const float v = std::min(*store, 32767.0f);
    return (i32)(v * (float)scale / 256.0f + 0.5f);
}

// The smallest navigator and the narrowest first column a splitter leaves,
// and the widest column, at 100 %.
constexpr i32 k_navigator_min = 40, k_column_min = 120, k_column_max = 512;

// The panel's height in its column: its own, but the navigator's is the
// one its splitter left (the client height at 100 %, kept by the shell).
i32 panel_height(u32 i)
{
    const Docked& d = docked[i];
    if (i == DOCKED_NAVIGATOR && navigator_height_store && *navigator_height_store > 0 &&
        *navigator_height_store < 1e30f) {
        RECT wr, cr;
        GetWindowRect(d.window, &wr);
        GetClientRect(d.window, &cr);
        const i32 frame = (wr.bottom - wr.top) - cr.bottom;
        return std::max(from_store(navigator_height_store, scale_of(d.window)), 1) + frame;
    }
    return docked_size(d, d.height);
}

// The splitter between the navigator and the layer panel stands only while
// both show.
bool navigator_split_shown(u32 shown)
{
    return navigator_splitter && shown_in(0, shown, DOCKED_NAVIGATOR) && shown_in(0, shown, DOCKED_LAYER);
}

// The column's container gets its scroll bar (on) or loses it; the width
// the bar takes from the container's window.
i32 column_bar(HWND c, bool on)
{
    if (((win_style(c) & WS_VSCROLL) != 0) != on) {
        win_modify_style(c, on ? WS_VSCROLL : 0, on ? 0 : WS_VSCROLL);
        SetWindowPos(c, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    if (!on) return 0;
    const ScrollBarElement* bar = scroll_bar_get(win_info(c), SB_VERT);
    return bar ? bar->thickness + bar->margin : 0;
}

// Places one column's shown panels in its container, whose left edge is at
// x of the main window's client area (or, standing right, whose right edge
// is at x + width), height tall. The panels keep their own
// heights; what the column has over them goes to the stretching panels
// (the layer panel, the tool panel) in equal shares. A column shorter than
// that scrolls instead: the container gets a scroll bar beside the panels
// (the canvas area gives up its width) and keeps its position, in logical
// units, over resizes and scale changes. Returns the container's width.
i32 column_place(u32 column, u32 shown, i32 x, i32 width, i32 height, bool right)
{
    i32 content = 0, stretchers = 0;
    const bool split = column == 0 && navigator_split_shown(shown);
    const i32 split_h = split ? splitter_thickness(navigator_splitter) : 0;
    // A navigator taller than the whole column (a stored height no screen
    // has) is kept to what its splitter lets it be beside the layer panel,
    // which keeps its own height under it. A shorter one keeps its height,
    // and the column scrolls where both do not fit.
    auto height_of = [&](u32 i) {
        i32 h = panel_height(i);
        if (split && i == DOCKED_NAVIGATOR && h > height) {
            const i32 least = (k_navigator_min * scale_of(docked[i].window) + 128) / 256;
            h = std::min(h, std::max(height - panel_height(DOCKED_LAYER) - split_h - 4, least));
        }
        return h;
    };
    for (u32 i = 0; i < DOCKED_COUNT; i++) {
        if (!shown_in(column, shown, i)) continue;
        content += height_of(i);
        stretchers += docked[i].stretches;
    }
    content += split_h;
    HWND c = columns[column];
    const bool scrolls = content > height;
    i32 outer = width;
    i32 top = 0;
    if (c) {
        outer += column_bar(c, scrolls);
        if (right) x -= outer - width;
        SetWindowPos(c, nullptr, x, 0, outer, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        if (scrolls) {
            win_set_scroll_range(c, SB_VERT, 0, content - 1, height, TRUE);
            if (column == 1 && colour_column_scroll_store) {
                // The position the last run left, at the first layout
                // that has something to scroll; from then on the store
                // follows the column.
                if (!column_position_taken) {
                    column_position_taken = true;
                    const double kept = *colour_column_scroll_store;
                    if (kept > 0 && kept < 1e6) win_set_scroll_pos_logical(c, SB_VERT, kept, TRUE);
                }
                *colour_column_scroll_store = win_get_scroll_pos_logical(c, SB_VERT);
            }
            top = -win_get_scroll_pos(c, SB_VERT);
        }
        x = 0;
    }
    i32 extra = scrolls ? 0 : height - content;
    for (u32 i = 0; i < DOCKED_COUNT; i++) {
        const Docked& d = docked[i];
        if (!shown_in(column, shown, i)) continue;
        i32 h = height_of(i);
        if (d.stretches) {
            const i32 share = extra / stretchers--;
            h += share;
            extra -= share;
        }
        SetWindowPos(d.window, HWND_TOP, x, top, width, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
        top += h;
        if (split && i == DOCKED_NAVIGATOR) {
            SetWindowPos(navigator_splitter, HWND_TOP, x, top, width, split_h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
            top += split_h;
        }
    }
    if (column == 0 && navigator_splitter && !split) ShowWindow(navigator_splitter, SW_HIDE);
    return outer;
}

// A window under the pointer in the column with a vertical scroll bar of its
// own that can move (the layer list, the tool grid) takes the wheel as it
// would without the column; the column scrolls only where none does.
bool wheel_taken_inside(HWND column, i32 delta)
{
    const DWORD at = GetMessagePos();
    const POINT p = {(i16)LOWORD(at), (i16)HIWORD(at)};
    for (HWND h = WindowFromPoint(p); h && h != column && IsChild(column, h); h = GetParent(h)) {
        if (!(win_style(h) & WS_VSCROLL)) continue;
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE;
        if (!win_get_scroll_info(h, SB_VERT, &si) || si.nMax - si.nMin + 1 <= (i32)si.nPage) continue;
        for (i32 n = std::abs(delta) / 120; n > 0; n--) SendMessageW(h, WM_VSCROLL, delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
        SendMessageW(h, WM_VSCROLL, SB_ENDSCROLL, 0);
        POINT c = p;
        ScreenToClient(h, &c);
        if (const WININFO* info = win_info(h))
            PostMessageW(h, WMX_MOUSEMOVE, (WPARAM)info->key_state, MAKELPARAM(c.x, c.y));
        return true;
    }
    return false;
}

LRESULT column_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void*)
{
    switch (m) {
    case WM_VSCROLL: {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        if (!(win_style(w) & WS_VSCROLL) || !win_get_scroll_info(w, SB_VERT, &si)) return 0;
        // A line is 32 pixels at 100 %, as in the canvas views.
        const i32 line = 32 * (ui ? ui->scale : 256) / 256;
        i32 pos = si.nPos;
        switch (LOWORD(wp)) {
        case SB_LINEUP: pos -= line; break;
        case SB_LINEDOWN: pos += line; break;
        case SB_PAGEUP: pos -= (i32)si.nPage; break;
        case SB_PAGEDOWN: pos += (i32)si.nPage; break;
        case SB_TOP: pos = si.nMin; break;
        case SB_BOTTOM: pos = si.nMax; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: pos = si.nTrackPos; break;
        default: return 0;
        }
        win_set_scroll_pos(w, SB_VERT, pos, TRUE);
        main_layout_update();
        return 0;
    }
    case WMX_WHEEL:
        if (wheel_taken_inside(w, (i32)wp)) return 0;
        break;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(w);
    }
    return win_default_proc(w, m, wp, lp);
}

// Both splitters follow the pointer from the size at the press: the
// navigator's client height (between its smallest and what leaves the
// layer panel its own height), the first column's width (between its
// narrowest and its widest, and never more than the window can give). The
// stores keep the sizes at 100 %.
i64 splitter_callback(HWND control, i32, UINT code, WPARAM, LPARAM lp, UiContext* ui, void*)
{
    const bool navigator = control == navigator_splitter;
    HWND target = navigator ? docked[DOCKED_NAVIGATOR].window : columns[0];
    float* store = navigator ? navigator_height_store : navigator_column_width_store;
    if (!target || !IsWindow(target) || !store) return 0;
    const i32 scale = ui ? ui->scale : scale_of(target);
    auto at_scale = [scale](i32 v) { return (v * scale + 128) / 256; };
    switch (code) {
    case CTLN_DRAGBEGIN: {
        RECT r;
        GetClientRect(target, &r);
        split_start = navigator ? r.bottom : column_width;
        return 0;
    }
    case CTLN_DRAGMOVE: {
        i32 size = 0;
        if (navigator) {
            RECT c;
            GetClientRect(columns[0], &c);
            const i32 layer = docked[DOCKED_LAYER].window ? docked_size(docked[DOCKED_LAYER], docked[DOCKED_LAYER].height) : 0;
            const i32 most = std::max((i32)c.bottom - layer - splitter_thickness(control) - 4, at_scale(k_navigator_min));
            size = std::min(std::max(split_start + (i32)lp, at_scale(k_navigator_min)), most);
        } else {
            RECT m;
            GetClientRect(GetParent(column_splitter_host), &m);
            const i32 room = std::max((i32)(m.right - m.right / 4) - column_other_width, at_scale(k_column_min));
            const i32 d = column_right ? -(i32)lp : (i32)lp;
            size = std::min(std::max(split_start + d, at_scale(k_column_min)), std::min(at_scale(k_column_max), room));
        }
        *store = (float)size * 256.0f / (float)scale;
        main_layout_update();
        if (HWND root = GetAncestor(control, GA_ROOT)) UpdateWindow(root);
        return 0;
    }
    }
    return 0;
}

} // namespace

u32 (*docked_panels_shown)(bool* navigator_column_right, bool* colour_column_right);
double* colour_column_scroll_store;
float* navigator_height_store;
float* navigator_column_width_store;

static void frame_take_late_panel(HWND frame, u32 which);

void docked_panel_register(u32 which, HWND panel, bool stretches)
{
    if (which >= DOCKED_COUNT) return;
    Docked& d = docked[which];
    d = {};
    if (!panel) return;
    RECT wr;
    GetWindowRect(panel, &wr);
    const UiContext* ui = win_ui_context(panel);
    d = {panel, wr.right - wr.left, wr.bottom - wr.top, stretches, ui ? ui->dpi : 0};
    // Into its column's container (a panel in a floating frame stays
    // there); the wheel over the panel and over its controls scrolls the
    // column.
    HWND c = columns[column_of(which)];
    HWND host = frame_of(which);
    if (c && IsWindow(c) && GetParent(panel) != c && !host) win_set_parent(panel, c);
    if (host && GetParent(panel) != host) frame_take_late_panel(host, which);
    if (!(win_style(panel) & WINSTYLE_WHEEL_FROM_CHILDREN)) win_modify_style(panel, WINSTYLE_WHEEL_FROM_CHILDREN, 0);
}

HWND docked_panel_window(u32 which)
{
    return which < DOCKED_COUNT && docked[which].window && IsWindow(docked[which].window) ? docked[which].window
                                                                                            : nullptr;
}

// ---- floating frames ----

namespace {

WINDOWPLACEMENT* floating_placements;
// The panels the settings want floating, as the last layout applied them.
u32 frames_wanted;

// Whether the tool parameters are to float in a frame of their own: then
// the Tool frame is made for the tools alone, even while the parameters
// are still in it.
bool params_float_alone() { return (frames_wanted >> DOCKED_TOOL_PARAM) & 1; }
// The gap above and below the panel in its frame, at 100 %.
constexpr i32 k_frame_gap = 2;

HWND main_window() { return workspace && IsWindow(workspace) ? GetParent(workspace) : nullptr; }

// The panels of a frame from its top: its own, and in the Tool frame the
// parameters under the tools while they have no frame of their own.
void frame_arrange(HWND frame)
{
    RECT r;
    GetClientRect(frame, &r);
    const i32 gap = (k_frame_gap * scale_of(frame) + 128) / 256;
    i32 top = gap;
    const i32 bottom = std::max<i32>(r.bottom - gap, top);
    for (u32 f = 0; f < FLOATING_COUNT; f++) {
        if (floats[f].frame != frame) continue;
        const u32 panel = k_frame_panel[f];
        HWND w = docked[panel].window;
        if (!w) continue;
        const bool with_params = f == FLOATING_TOOL && !floats[FLOATING_PARAM].frame && docked[DOCKED_TOOL_PARAM].window;
        // Alone in its frame the tool grid takes the frame's height.
        if (f == FLOATING_TOOL) tool_panel_grid_fill(!with_params);
        const i32 h = with_params ? std::min(panel_height(panel), bottom - top) : bottom - top;
        SetWindowPos(w, nullptr, 0, top, r.right, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        top += h;
        if (with_params)
            SetWindowPos(docked[DOCKED_TOOL_PARAM].window, nullptr, 0, top, r.right, std::max(bottom - top, 0),
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
}

FloatingFrame frame_index(HWND frame)
{
    for (u32 f = 0; f < FLOATING_COUNT; f++)
        if (floats[f].frame && floats[f].frame == frame) return (FloatingFrame)f;
    return FLOATING_COUNT;
}

// The position of the parameters' scroll bar kept by the frame that holds
// them (the Tool frame's only while the parameters have no frame of their
// own).
double* param_scroll_store(FloatingFrame f)
{
    if (f == FLOATING_PARAM) return param_frame_scroll_store;
    if (f == FLOATING_TOOL && !floats[FLOATING_PARAM].frame) return tool_frame_scroll_store;
    return nullptr;
}

// The parameters' scroll position into the store of the frame f while it
// holds them.
void param_scroll_keep(FloatingFrame f)
{
    double* store = param_scroll_store(f);
    if (store && floats[f].frame && frame_of(DOCKED_TOOL_PARAM) == floats[f].frame && tool_param_panel_window())
        *store = tool_param_panel_scroll();
}

// A panel's height as it stands docked now (a stretching panel has more
// than its own), else its own.
i32 docked_height_now(u32 panel)
{
    HWND w = docked[panel].window;
    if (w && IsWindowVisible(w) && !frame_of(panel)) {
        RECT r;
        GetWindowRect(w, &r);
        return r.bottom - r.top;
    }
    return panel_height(panel);
}

// The frame's client size that shows its panels at their docked sizes.
SIZE frame_docked_size(FloatingFrame f)
{
    const u32 panel = k_frame_panel[f];
    const Docked& d = docked[panel];
    i32 h = docked_height_now(panel);
    if (f == FLOATING_TOOL && !floats[FLOATING_PARAM].frame && !params_float_alone() && docked[DOCKED_TOOL_PARAM].window)
        h += docked_height_now(DOCKED_TOOL_PARAM);
    const i32 gap = (k_frame_gap * scale_of(d.window) + 128) / 256;
    return {docked_size(d, d.width), h + 2 * gap};
}

// The Layer frame grows no wider than a layer panel of 512 pixels at 100 %
// and the gaps beside it.
void layer_frame_limit(HWND frame)
{
    RECT wr, cr;
    GetWindowRect(frame, &wr);
    GetClientRect(frame, &cr);
    const i32 client = ((k_column_max + 2 * k_frame_gap) * scale_of(frame) + 128) / 256;
    win_set_max_track_size(frame, client + (wr.right - wr.left) - cr.right, -1);
}

// The sizing loop of the frame keeps to the least size only: the Layer
// frame's widest is kept here, the edge not dragged staying where it is.
void layer_frame_clamp(HWND frame, WINDOWPOS* pos)
{
    // At the scale the frame has now (a rescale sizes it too).
    layer_frame_limit(frame);
    const WININFO* info = win_info(frame);
    if ((pos->flags & SWP_NOSIZE) || !info || info->max_track_cx <= 0 || pos->cx <= info->max_track_cx) return;
    RECT r;
    GetWindowRect(frame, &r);
    if (!(pos->flags & SWP_NOMOVE) && pos->x != r.left) pos->x += pos->cx - info->max_track_cx;
    pos->cx = info->max_track_cx;
}

} // namespace

static void frame_keep_on_screen(HWND frame);

// Shared by every floating frame: the frame is never the active window of
// its own (keys go to the main window), Alt+F4 closes the program, and the
// commands and the menu key go to the main window.
LRESULT floating_panel_frame_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    HWND main = main_window();
    switch (m) {
    case WM_ACTIVATE: return 0;
    case WM_SYSKEYDOWN:
        if (wp == VK_F4 && main) {
            PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        }
        break;
    case WM_COMMAND:
        if (main) return SendMessageW(main, m, wp, lp);
        break;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_KEYMENU && main) return SendMessageW(main, m, wp, lp);
        break;
    case WM_SIZE:
        frame_arrange(w);
        return 0;
    case WMX_DPICHANGED:
        if (frame_index(w) == FLOATING_LAYER) layer_frame_limit(w);
        frame_arrange(w);
        break;
    case WM_WINDOWPOSCHANGING: {
        const LRESULT r = win_default_proc(w, m, wp, lp);
        if (frame_index(w) == FLOATING_LAYER) layer_frame_clamp(w, (WINDOWPOS*)lp);
        return r;
    }
    case WM_NCHITTEST: {
        // The Tool and Tool Parameters frames change only their height.
        const LRESULT hit = win_default_proc(w, m, wp, lp);
        const FloatingFrame f = frame_index(w);
        if (f != FLOATING_TOOL && f != FLOATING_PARAM) return hit;
        switch (hit) {
        case HTLEFT:
        case HTRIGHT: return HTBORDER;
        case HTTOPLEFT:
        case HTTOPRIGHT: return HTTOP;
        case HTBOTTOMLEFT:
        case HTBOTTOMRIGHT: return HTBOTTOM;
        }
        return hit;
    }
    }
    return win_default_proc(w, m, wp, lp);
}

// A kept placement a frame can come up at: restored (a floating frame is
// never minimised or maximised; a minimised one came up as a bare caption)
// and with room for more than its caption; null when none is kept or its
// size is none a frame could show its panel in (a damaged settings file:
// negative, empty, a few pixels).
static const WINDOWPLACEMENT* frame_placement_usable(const WINDOWPLACEMENT* kept, HWND main, WINDOWPLACEMENT* out)
{
    if (!kept || !kept->length) return nullptr;
    const RECT& r = kept->rcNormalPosition;
    const i64 w = (i64)r.right - r.left, h = (i64)r.bottom - r.top;
    const i64 least = (40 * scale_of(main) + 128) / 256;
    if (w < least || h < least) return nullptr;
    *out = *kept;
    out->showCmd = SW_SHOWNORMAL;
    return out;
}

// A floating frame owned by the main window, its outer size the client size
// and a guess at its borders until frame_client_fit knows them. Keys typed
// while its panel has the pointer go to the main window, and its caption has
// no minimise, maximise or close button.
static HWND floating_frame_make(HWND main, WindowHandler proc, i32 x, i32 y, SIZE client, const WINDOWPLACEMENT* placed,
                                const wchar_t* caption)
{
    HWND frame = win_create(main, proc, nullptr, nullptr, FLOATING_FRAME_STYLE, 0, x, y, client.cx + 16, client.cy + 40,
                            placed, win_level(main), 0, caption);
    if (!frame) return nullptr;
    ImmAssociateContext(frame, nullptr);
    if (WININFO* info = win_info(frame))
        info->flags &= ~(u32)(WINFLAG_MINIMISE_BUTTON | WINFLAG_MAXIMISE_BUTTON | WINFLAG_CLOSE_BUTTON);
    return frame;
}

// The frame sized to a client area of the given size, with client_at the
// client area's top left on the screen (else the frame stays where it is).
static void frame_client_fit(HWND frame, SIZE client, const POINT* client_at)
{
    RECT wr, cr;
    GetWindowRect(frame, &wr);
    GetClientRect(frame, &cr);
    i32 x = 0, y = 0;
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (client_at) {
        POINT origin = {0, 0};
        ClientToScreen(frame, &origin);
        x = client_at->x - (origin.x - wr.left);
        y = client_at->y - (origin.y - wr.top);
    } else {
        flags |= SWP_NOMOVE;
    }
    SetWindowPos(frame, nullptr, x, y, client.cx + (wr.right - wr.left) - cr.right,
                 client.cy + (wr.bottom - wr.top) - cr.bottom, flags);
}

// The frame inside the work area of its monitor: moved in, and no larger
// than the work area. A frame made at a large UI scale, or a placement kept
// on a larger screen, would run past the screen's edge, out of reach.
static void frame_keep_on_screen(HWND frame)
{
    RECT r, work;
    GetWindowRect(frame, &r);
    win_monitor_rects(frame, nullptr, &work);
    const i32 w = std::min<i32>(r.right - r.left, work.right - work.left);
    const i32 h = std::min<i32>(r.bottom - r.top, work.bottom - work.top);
    const i32 x = std::clamp<i32>(r.left, work.left, work.right - w);
    const i32 y = std::clamp<i32>(r.top, work.top, work.bottom - h);
    if (x == r.left && y == r.top && w == r.right - r.left && h == r.bottom - r.top) return;
    SetWindowPos(frame, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A panel registered after the frame that holds it was made (the tool
// parameters of a start with the tools floating, made after the Tool
// frame) goes into that frame; sharing the Tool frame made without a kept
// place, it makes the frame taller by its own height (a kept place holds
// them already). (It stayed in the main window with no height, the frame
// answering for it.)
static void frame_take_late_panel(HWND frame, u32 which)
{
    HWND w = docked[which].window;
    if (!w || !IsWindow(frame)) return;
    win_set_parent(w, frame);
    if (which == DOCKED_TOOL_PARAM && frame == floats[FLOATING_TOOL].frame && !floats[FLOATING_TOOL].placed &&
        !params_float_alone()) {
        RECT cr;
        GetClientRect(frame, &cr);
        frame_client_fit(frame, SIZE{cr.right, cr.bottom + docked_height_now(which)}, nullptr);
    }
    frame_arrange(frame);
    frame_keep_on_screen(frame);
}

// A frame stands beside the frames made before it rather than over them:
// right of a frame it would cover, or left of it where the work area has
// no room on the right. (The Tool frame and the Tool Parameters frame of a
// start with both floating would otherwise come up at one place, the tools
// over the parameters; kept places from different starts, each kept while
// the other panel was docked, stacked the Layer frame over the Navigator
// frame.) An overlap of up to slack pixels either way counts as none: a
// user may have set kept frames edge to edge. Frames still waiting for
// their place are not in the way.
static void frame_clear_of_others(HWND frame, i32 slack = 0)
{
    RECT r, work;
    GetWindowRect(frame, &r);
    win_monitor_rects(frame, nullptr, &work);
    const i32 w = r.right - r.left;
    for (u32 round = 0; round < FLOATING_COUNT; round++) {
        bool moved = false;
        for (const Floating& g : floats) {
            RECT o, both;
            if (!g.frame || g.frame == frame || g.place_pending || !GetWindowRect(g.frame, &o) ||
                !IntersectRect(&both, &r, &o) || both.right - both.left <= slack || both.bottom - both.top <= slack)
                continue;
            i32 x = o.right;
            if (x + w > work.right) x = o.left - w;
            if (x < work.left) continue;
            OffsetRect(&r, x - r.left, 0);
            moved = true;
        }
        if (!moved) break;
    }
    SetWindowPos(frame, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The frames made without a kept placement while their panels did not
// show, over the top left of the canvas area a spacing in, in their order
// and beside each other; left where they are while the canvas area has no
// size yet.
static void floating_frames_place_pending(HWND ws)
{
    RECT area;
    if (!GetWindowRect(ws, &area) || area.right <= area.left || area.bottom <= area.top) return;
    const i32 inset = (8 * scale_of(ws) + 128) / 256;
    for (Floating& g : floats) {
        if (!g.frame || !g.place_pending) continue;
        g.place_pending = 0;
        if (!IsWindow(g.frame)) continue;
        SetWindowPos(g.frame, nullptr, area.left + inset, area.top + inset, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        frame_clear_of_others(g.frame);
        frame_keep_on_screen(g.frame);
    }
}

// Takes the panel out of its column into a frame of its own, owned by the
// main window, at the stored placement or else at the panel's docked size;
// 0, or -1 when the panel is not docked or the frame cannot be made (the
// panel then stays docked).
int floating_panel_create(FloatingFrame f)
{
    HWND main = main_window();
    const u32 panel = k_frame_panel[f];
    HWND w = docked[panel].window;
    // The parameters may come out of the Tool frame; every other panel
    // only out of its column.
    HWND was = frame_of(panel);
    if (!main || !w || floats[f].frame || (was && f != FLOATING_PARAM)) return -1;
    wchar_t caption[128] = L"";
    GetWindowTextW(w, caption, 128);
    WINDOWPLACEMENT usable;
    const WINDOWPLACEMENT* placed =
        frame_placement_usable(floating_placements ? &floating_placements[f] : nullptr, main, &usable);
    const SIZE want = frame_docked_size(f);
    // Without a placement the frame comes up where the panel stood docked;
    // one that did not show goes over the canvas area once the layout has
    // placed that (at the main window's corner it stood over the docked
    // column).
    RECT at;
    GetWindowRect(w, &at);
    const bool place_later = !placed && !IsWindowVisible(w);
    if (place_later) GetWindowRect(main, &at);
    HWND frame = floating_frame_make(main, floating_panel_frame_proc, at.left, at.top, want, placed, caption);
    if (!frame) return -1;
    if (!placed) {
        // The client area at the panel's docked size and place.
        const POINT client_at = {at.left, at.top};
        frame_client_fit(frame, want, &client_at);
    }
    floats[f].frame = frame;
    floats[f].shown = 255;
    floats[f].placed = placed ? 1 : 0;
    floats[f].place_pending = place_later ? 1 : 0;
    if (f == FLOATING_LAYER) layer_frame_limit(frame);
    win_set_parent(w, frame);
    if (f == FLOATING_TOOL && !floats[FLOATING_PARAM].frame && docked[DOCKED_TOOL_PARAM].window)
        win_set_parent(docked[DOCKED_TOOL_PARAM].window, frame);
    frame_arrange(frame);
    if (!place_later) frame_clear_of_others(frame, placed ? (8 * scale_of(main) + 128) / 256 : 0);
    frame_keep_on_screen(frame);
    if (was) frame_arrange(was);
    if (const double* kept = param_scroll_store(f))
        if (*kept > 0 && *kept < 1e6) tool_param_panel_scroll_set(*kept);
    return 0;
}

// Puts the frame's panels back into their column, keeps the frame's
// placement and destroys the frame.
void floating_panel_destroy(FloatingFrame f)
{
    HWND frame = floats[f].frame;
    if (!frame) return;
    // Gone with the main window that owned it (the close kept its
    // placement and scroll position).
    if (!IsWindow(frame)) {
        floats[f] = {};
        return;
    }
    param_scroll_keep(f);
    for (u32 i = 0; i < DOCKED_COUNT; i++) {
        HWND w = docked[i].window;
        if (!w || !IsWindow(w) || GetParent(w) != frame) continue;
        ShowWindow(w, SW_HIDE);
        // The parameters of a Tool frame that stays go back into it.
        HWND tools = f == FLOATING_PARAM ? floats[FLOATING_TOOL].frame : nullptr;
        HWND c = columns[column_of(i)];
        win_set_parent(w, tools ? tools : c && IsWindow(c) ? c : main_window());
    }
    if (floating_placements) {
        WINDOWPLACEMENT p = {};
        p.length = sizeof p;
        if (GetWindowPlacement(frame, &p)) floating_placements[f] = p;
    }
    floats[f] = {};
    DestroyWindow(frame);
    if (f == FLOATING_TOOL) tool_panel_grid_fill(false);
    if (f == FLOATING_PARAM && floats[FLOATING_TOOL].frame) frame_arrange(floats[FLOATING_TOOL].frame);
}

// Shows or hides each frame whose wanted visibility changed (the Tool
// Parameters frame with the Tool frame's).
void floating_panels_show(u32 visible)
{
    for (u32 f = 0; f < FLOATING_COUNT; f++) {
        if (!floats[f].frame) continue;
        const u32 group = f == FLOATING_PARAM ? FLOATING_TOOL : f;
        const u8 want = (visible >> k_frame_panel[group]) & 1;
        if (floats[f].shown == want) continue;
        floats[f].shown = want;
        ShowWindow(floats[f].frame, want ? SW_SHOWNA : SW_HIDE);
        if (want) UpdateWindow(floats[f].frame);
    }
}

HWND floating_panel_frame(FloatingFrame f) { return f < FLOATING_COUNT ? floats[f].frame : nullptr; }

void floating_panels_raise()
{
    // Wine keeps an owned window over its owner in its own order, so moving
    // it to the top changes nothing there and restacks nothing on the X
    // server; mapping it again puts it on top.
    for (u32 f = 0; f < FLOATING_COUNT; f++)
        if (floats[f].frame && IsWindowVisible(floats[f].frame)) {
            ShowWindow(floats[f].frame, SW_HIDE);
            ShowWindow(floats[f].frame, SW_SHOWNA);
        }
}

u32 (*floating_panels_wanted)(u32* visible);

// ---- the Brush Size List window ----

namespace {

HWND brush_window;
// Shown now; shown once since the start (only then is its placement kept).
bool brush_window_shown, brush_window_ever_shown;
// Whether the tools show, as the last layout found it: a tool change
// shows or hides the window without a layout.
bool brush_tools_visible;
void (*brush_chained_refresh)(ToolRecord* tool);
constexpr i32 k_brush_window_w = 216, k_brush_window_h = 200;
constexpr u32 k_text_brszlist_title = 0x20303;

WINDOWPLACEMENT* brush_window_placement()
{
    return floating_placements ? &floating_placements[FLOATING_COUNT] : nullptr;
}

void brush_window_keep_place()
{
    WINDOWPLACEMENT* kept = brush_window_placement();
    if (!kept || !brush_window || !brush_window_ever_shown) return;
    WINDOWPLACEMENT p = {};
    p.length = sizeof p;
    if (GetWindowPlacement(brush_window, &p)) *kept = p;
}

void brush_window_arrange(HWND w)
{
    RECT r;
    GetClientRect(w, &r);
    const i32 gap = (k_frame_gap * scale_of(w) + 128) / 256;
    if (HWND list = GetWindow(w, GW_CHILD))
        SetWindowPos(list, nullptr, gap, gap, std::max<i32>(r.right - 2 * gap, 0), std::max<i32>(r.bottom - 2 * gap, 0),
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT brush_window_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    switch (m) {
    case WM_SIZE: brush_window_arrange(w); return 0;
    case WMX_DPICHANGED:
        brush_window_arrange(w);
        brush_size_list_redraw();
        break;
    case WM_DESTROY:
        if (w == brush_window) brush_window = nullptr;
        break;
    }
    return floating_panel_frame_proc(w, m, wp, lp, ui, data);
}

void brush_window_sync();
void prscurve_sync();
// From the first layout to the panels' end: the tool windows follow the
// tool.
bool tool_windows_live;

// A tool change shows the windows for a painting tool and hides them for
// any other. The hooks are chained by the panels that come and go with
// each start of the program; a chain that comes back here ends here.
void brush_tool_refreshed(ToolRecord* tool)
{
    static bool inside;
    if (inside) return;
    inside = true;
    if (brush_chained_refresh) brush_chained_refresh(tool);
    inside = false;
    if (!tool_windows_live) return;
    brush_window_sync();
    prscurve_sync();
    prscurve_control_redraw();
}

// ---- the Pressure Sensitivity Curve window ----

HWND prscurve_window;
bool prscurve_shown, prscurve_ever_shown;
constexpr i32 k_prscurve_w = 200, k_prscurve_h = 198;
constexpr u32 k_text_prscurv_title = 0x20304;

WINDOWPLACEMENT* prscurve_placement()
{
    return floating_placements ? &floating_placements[FLOATING_COUNT + 1] : nullptr;
}

void prscurve_keep_place()
{
    WINDOWPLACEMENT* kept = prscurve_placement();
    if (!kept || !prscurve_window || !IsWindow(prscurve_window) || !prscurve_ever_shown) return;
    WINDOWPLACEMENT p = {};
    p.length = sizeof p;
    if (GetWindowPlacement(prscurve_window, &p)) *kept = p;
}

ToolRecord* prscurve_tool()
{
    ToolRecord* t = tool_current();
    return t && t->tool_class == TOOL_CLASS_BRUSH ? t : nullptr;
}

LRESULT prscurve_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    switch (m) {
    case WM_CLOSE:
        // Closed, the window stays made and hidden: the tool no longer asks
        // for it, so choosing the tool again keeps it closed.
        if (ToolRecord* t = prscurve_tool()) {
            tool_mark_modified(t);
            t->brush.prscurvv = 0;
        }
        prscurve_sync();
        return 0;
    case WM_SIZE: brush_window_arrange(w); return 0;
    case WMX_DPICHANGED: brush_window_arrange(w); break;
    case WM_DESTROY:
        if (w == prscurve_window) prscurve_window = nullptr;
        break;
    }
    return floating_panel_frame_proc(w, m, wp, lp, ui, data);
}

int prscurve_create()
{
    HWND main = main_window();
    if (!main) return -1;
    const wchar_t* caption = ui_text(win_ui_context(main), (StringId)k_text_prscurv_title);
    WINDOWPLACEMENT usable;
    const WINDOWPLACEMENT* placed = frame_placement_usable(prscurve_placement(), main, &usable);
    const i32 scale = scale_of(main);
    const i32 w = (k_prscurve_w * scale + 128) / 256, h = (k_prscurve_h * scale + 128) / 256;
    // The first time beside the tool parameters' left edge, its bottom just
    // above the panel's bottom.
    RECT at;
    HWND params = tool_param_panel_window();
    GetWindowRect(params && IsWindowVisible(params) ? params : main, &at);
    HWND frame = win_create(main, prscurve_proc, nullptr, nullptr, FLOATING_FRAME_STYLE | WS_SYSMENU, 0, at.left,
                            std::max<i32>(at.bottom - 1 - h, 0), w, h, placed, win_level(main), 0,
                            caption ? caption : L"");
    if (!frame) return -1;
    ImmAssociateContext(frame, nullptr);
    if (WININFO* info = win_info(frame)) info->flags &= ~(u32)(WINFLAG_MINIMISE_BUTTON | WINFLAG_MAXIMISE_BUTTON);
    prscurve_window = frame;
    prscurve_shown = false;
    prscurve_control_create(frame);
    brush_window_arrange(frame);
    return 0;
}

void prscurve_destroy()
{
    if (prscurve_window && IsWindow(prscurve_window)) {
        prscurve_keep_place();
        DestroyWindow(prscurve_window);
    }
    prscurve_window = nullptr;
    prscurve_shown = false;
}

// Shown while the current tool is a painting tool that asks for it.
void prscurve_sync()
{
    if (prscurve_window && !IsWindow(prscurve_window)) prscurve_window = nullptr;
    const ToolRecord* t = prscurve_tool();
    const bool want = t && t->brush.prscurvv;
    if (want == prscurve_shown) return;
    if (want && !prscurve_window && prscurve_create() != 0) return;
    if (!prscurve_window) return;
    prscurve_shown = want;
    if (want) {
        frame_keep_on_screen(prscurve_window);
        ShowWindow(prscurve_window, SW_SHOWNA);
        prscurve_ever_shown = true;
        UpdateWindow(prscurve_window);
    } else {
        prscurve_keep_place();
        ShowWindow(prscurve_window, SW_HIDE);
    }
}

// Both tool windows follow every tool change and every change of the
// current tool's settings the model reports.
void tool_windows_hook()
{
    tool_windows_live = true;
    if (tool_current_hooks.panels_refresh == brush_tool_refreshed) return;
    brush_chained_refresh = tool_current_hooks.panels_refresh;
    tool_current_hooks.panels_refresh = brush_tool_refreshed;
}

int brush_window_create()
{
    HWND main = main_window();
    if (!main) return -1;
    const UiContext* ui = win_ui_context(main);
    const wchar_t* caption = ui_text(ui, (StringId)k_text_brszlist_title);
    WINDOWPLACEMENT usable;
    const WINDOWPLACEMENT* placed = frame_placement_usable(brush_window_placement(), main, &usable);
    const i32 scale = scale_of(main);
    const i32 cw = (k_brush_window_w * scale + 128) / 256, ch = (k_brush_window_h * scale + 128) / 256;
    RECT at;
    GetWindowRect(main, &at);
    const SIZE client = {cw, ch};
    HWND frame = floating_frame_make(main, brush_window_proc, at.left + 60, at.top + 60, client, placed,
                                     caption ? caption : L"");
    if (!frame) return -1;
    if (!placed) frame_client_fit(frame, client, nullptr);
    brush_window = frame;
    brush_window_shown = false;
    brush_size_list_create(frame);
    brush_window_arrange(frame);
    return 0;
}

void brush_window_destroy()
{
    if (!brush_window) return;
    if (IsWindow(brush_window)) {
        brush_window_keep_place();
        DestroyWindow(brush_window);
    }
    brush_window = nullptr;
    brush_window_shown = false;
}

// Made while the settings float the list, shown while the tools show and
// a painting tool is current.
void brush_window_sync()
{
    const bool floats = brush_size_list_options && (brush_size_list_options() & BRUSH_SIZE_LIST_FLOATS);
    if (brush_window && !IsWindow(brush_window)) brush_window = nullptr;
    if (!floats) {
        brush_window_destroy();
        return;
    }
    if (!brush_window && brush_window_create() != 0) return;
    const ToolRecord* t = tool_current();
    const bool want = brush_tools_visible && t && t->tool_class == TOOL_CLASS_BRUSH;
    if (want == brush_window_shown) return;
    brush_window_shown = want;
    if (want) {
        frame_keep_on_screen(brush_window);
        ShowWindow(brush_window, SW_SHOWNA);
        brush_window_ever_shown = true;
        brush_size_list_redraw();
        UpdateWindow(brush_window);
    } else {
        brush_window_keep_place();
        ShowWindow(brush_window, SW_HIDE);
    }
}

} // namespace

HWND brush_size_window() { return brush_window && IsWindow(brush_window) ? brush_window : nullptr; }

HWND pressure_curve_window() { return prscurve_window && IsWindow(prscurve_window) ? prscurve_window : nullptr; }

double* tool_frame_scroll_store;
double* param_frame_scroll_store;

// The frames the settings want made or destroyed, in the order Navigator,
// Layer, Color, Tool, Tool Parameters: the parameters go with the tools
// into the Tool frame while they have no frame of their own, and come out
// of it into theirs.
static void floating_frames_apply(u32 wanted)
{
    frames_wanted = wanted;
    for (u32 f = 0; f < FLOATING_COUNT; f++) {
        const u8 want = (wanted >> k_frame_panel[f]) & 1;
        if (want == floats[f].applied) continue;
        // A panel not made yet floats once it is registered.
        if (want && !docked[k_frame_panel[f]].window) continue;
        floats[f].applied = want;
        if (want) floating_panel_create((FloatingFrame)f);
        else floating_panel_destroy((FloatingFrame)f);
    }
}

namespace {

struct MainBar {
    HWND window;
    i32 height; // at 100 %
};
MainBar main_bars[2];

// Takes the bar's strip off the client rectangle (the status bar the
// bottom, the quick bar the top of the views' part); 0 when hidden.
i32 main_bar_place(u32 which, bool shown)
{
    MainBar& b = main_bars[which];
    if (b.window && !IsWindow(b.window)) b = {};
    if (!b.window) return 0;
    if (!shown) {
        ShowWindow(b.window, SW_HIDE);
        return 0;
    }
    return docked_panel_scaled(b.window, b.height);
}

} // namespace

u32 (*main_bars_shown)();

void main_bars_register(HWND quick_bar, i32 quick_height, HWND status_bar, i32 status_height)
{
    main_bars[0] = {quick_bar, quick_height};
    main_bars[1] = {status_bar, status_height};
}

void main_layout_update()
{
    HWND ws = main_workspace_window();
    if (!ws) return;
    u32 frames_visible = 0;
    const u32 wanted = floating_panels_wanted ? floating_panels_wanted(&frames_visible) : 0;
    floating_frames_apply(wanted);
    RECT r;
    GetClientRect(GetParent(ws), &r);
    const u32 bars = main_bars_shown ? main_bars_shown() : MAIN_BAR_QUICK | MAIN_BAR_STATUS | MAIN_BAR_VIEW_SELECTOR;
    const i32 status_h = std::min(main_bar_place(1, bars & MAIN_BAR_STATUS), (i32)r.bottom / 2);
    r.bottom -= status_h;
    if (status_h)
        SetWindowPos(main_bars[1].window, HWND_TOP, 0, r.bottom, r.right, status_h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    i32 quick_h = std::min(main_bar_place(0, bars & MAIN_BAR_QUICK), (i32)r.bottom / 2);
    bool right[2] = {true, true};
    u32 shown = docked_panels_shown ? docked_panels_shown(&right[0], &right[1]) : ~0u;
    i32 width[2] = {0, 0};
    for (u32 i = 0; i < DOCKED_COUNT; i++) {
        if (docked[i].window && !IsWindow(docked[i].window)) docked[i] = {};
        if (!docked[i].window) continue;
        // A panel in a frame of its own is the frame's.
        if (frame_of(i)) continue;
        if (!(shown & (1u << i))) {
            ShowWindow(docked[i].window, SW_HIDE);
            continue;
        }
        width[column_of(i)] = std::max(width[column_of(i)], docked_size(docked[i], docked[i].width));
    }
    // The first column is as wide as its splitter left it, within its
    // limits.
    const i32 scale = scale_of(GetParent(ws));
    if (width[0] && navigator_column_width_store && *navigator_column_width_store > 0)
        width[0] = std::min(std::max(from_store(navigator_column_width_store, scale), (k_column_min * scale + 128) / 256),
                            (k_column_max * scale + 128) / 256);
    // The columns never take the whole window: the canvas area keeps a
    // quarter of it.
    const i32 room = r.right - r.right / 4;
    for (i32& w : width) w = std::min(w, std::max(room, 0));
    if (width[0] + width[1] > room) width[1] = std::max(room - width[0], 0);
    column_width = width[0];
    column_other_width = width[1];
    column_right = right[0];
    // From the left edge: the columns that stand left (navigator column
    // outermost), the canvas area, then the right columns (navigator column
    // outermost again). The first column's splitter stands between it and
    // the canvas area.
    i32 left = 0, right_edge = r.right;
    const i32 split_w = column_splitter_host ? splitter_thickness(column_splitter) : 0;
    for (u32 c = 0; c < 2; c++) {
        if (!width[c]) {
            if (columns[c]) ShowWindow(columns[c], SW_HIDE);
            if (c == 0 && column_splitter_host) ShowWindow(column_splitter_host, SW_HIDE);
            continue;
        }
        if (right[c]) right_edge -= column_place(c, shown, right_edge - width[c], width[c], r.bottom, true);
        else left += column_place(c, shown, left, width[c], r.bottom, false);
        if (c == 0 && column_splitter_host) {
            const i32 x = right[c] ? right_edge - split_w : left;
            SetWindowPos(column_splitter_host, HWND_TOP, x, 0, split_w, r.bottom, SWP_NOACTIVATE | SWP_SHOWWINDOW);
            if (right[c]) right_edge -= split_w;
            else left += split_w;
        }
    }
    // The view selector under the canvas area, while canvas windows are
    // open, two spacing units below it; it never takes more than half of
    // the column.
    const i32 views_w = std::max(right_edge - left, 0);
    // The quick bar takes as many rows as its controls need over the
    // canvas area's width.
    if (quick_h && main_bars[0].window == quick_bar_window())
        quick_h = std::min(std::max(quick_bar_height_for(views_w), quick_h), (i32)r.bottom / 2);
    i32 selector_h = 0, selector_gap = 0;
    if (const HWND selector = view_selector_window()) {
        const i32 wanted = view_selector_height(views_w);
        if ((bars & MAIN_BAR_VIEW_SELECTOR) && wanted > 0) {
            const UiContext* ui = win_ui_context(GetParent(ws));
            selector_gap = 2 * (ui ? ui->spacing_unit : 4);
            selector_h = std::min(wanted, std::max((i32)(r.bottom - quick_h) / 2 - selector_gap, 0));
        }
        if (selector_h > 0)
            SetWindowPos(selector, HWND_TOP, left, r.bottom - selector_h, views_w, selector_h,
                         SWP_NOACTIVATE | SWP_SHOWWINDOW);
        else
            ShowWindow(selector, SW_HIDE);
        if (selector_h <= 0) selector_gap = 0;
    }
    MoveWindow(ws, left, quick_h, views_w, std::max((i32)r.bottom - quick_h - selector_h - selector_gap, 0), TRUE);
    if (quick_h)
        SetWindowPos(main_bars[0].window, HWND_TOP, left, 0, std::max(right_edge - left, 0), quick_h,
                     SWP_NOACTIVATE | SWP_SHOWWINDOW);
    floating_frames_place_pending(ws);
    // A frame a scale change made larger stays on the screen.
    for (const Floating& f : floats)
        if (f.frame) {
            frame_arrange(f.frame);
            frame_keep_on_screen(f.frame);
        }
    // The tool windows grow with the scale too (a hidden one is kept on
    // the screen when it shows).
    for (HWND w : {brush_window, prscurve_window})
        if (w && IsWindow(w) && IsWindowVisible(w)) frame_keep_on_screen(w);
    floating_panels_show(frames_visible);
    brush_tools_visible = (frames_visible >> DOCKED_TOOL) & 1;
    tool_windows_hook();
    brush_window_sync();
    prscurve_sync();
    // The page's list leaves for the window or comes back to its place.
    if (brush_size_list_place()) tool_param_panel_relayout();
}

int panels_init()
{
    panels_running = true;
    return 0;
}

// The navigator and the scratch pad view go before the view module they
// render with; the layer panel with them, before the canvases close.
void panels_term()
{
    tool_windows_live = false;
    brush_window_destroy();
    prscurve_destroy();
    if (tool_current_hooks.panels_refresh == brush_tool_refreshed) tool_current_hooks.panels_refresh = brush_chained_refresh;
    brush_chained_refresh = nullptr;
    // The panels go back to their columns before their frames go.
    for (u32 f = FLOATING_COUNT; f-- > 0;) floating_panel_destroy((FloatingFrame)f);
    layer_panel_destroy();
    tool_param_panel_destroy();
    tool_panel_destroy();
    colour_panel_destroy();
    spad_panel_destroy();
    navigator_panel_destroy();
    quick_bar_destroy();
    view_selector_destroy();
    status_bar_destroy();
    main_bars_register(nullptr, 0, nullptr, 0);
    panels_running = false;
}

// The canvas engine posts each finished layer thumbnail to the panel.
int layer_panel_init()
{
    layer_panel_running = true;
    display_services.post_thumbnail = layer_panel_post_thumbnail;
    return 0;
}

void layer_panel_term()
{
    layer_panel_running = false;
    if (display_services.post_thumbnail == layer_panel_post_thumbnail) display_services.post_thumbnail = nullptr;
}

static WINDOWPLACEMENT* frame_placement;

void placements_set_targets(WINDOWPLACEMENT* frame, WINDOWPLACEMENT* floating)
{
    frame_placement = frame;
    floating_placements = floating;
}

// The main window's placement and every existing floating frame's (and the
// parameters' scroll position in theirs); a frame that does not exist keeps
// the placement it left.
void placements_capture()
{
    HWND ws = main_workspace_window();
    HWND main = ws ? GetParent(ws) : nullptr;
    if (!main) return;
    WINDOWPLACEMENT p = {};
    p.length = sizeof p;
    if (frame_placement && GetWindowPlacement(main, &p)) *frame_placement = p;
    for (u32 f = 0; f < FLOATING_COUNT; f++) {
        param_scroll_keep((FloatingFrame)f);
        p = {};
        p.length = sizeof p;
        if (floating_placements && floats[f].frame && GetWindowPlacement(floats[f].frame, &p)) floating_placements[f] = p;
    }
    brush_window_keep_place();
    prscurve_keep_place();
}

void colour_model_select(u32 model) { colour_model = model <= 2 ? model : 0; }

u32 colour_model_current() { return colour_model; }

void colour_fine_steps_set(bool on) { fine_steps = on; }

bool colour_fine_steps() { return fine_steps; }

void colour_to_neutral(FloatColour* colour) { colour_model_pair((int)colour_model)->to_rgb(colour, colour); }

void colour_from_neutral(FloatColour* colour) { colour_model_pair((int)colour_model)->from_rgb(colour, colour); }
