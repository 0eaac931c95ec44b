#include "ui/panels.h"

#include <algorithm>

#include "document/display.h"
#include "raster/colour_model.h"
#include "ui/colourpanel.h"
#include "ui/layerpanel.h"
#include "ui/navpanel.h"
#include "ui/spadpanel.h"
#include "ui/toolpanel.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/cvwin.h"
#include "ui/docwin.h"

static HWND workspace;
static bool panels_running, layer_panel_running;
static u32 colour_model;
static bool fine_steps;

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

HWND main_workspace_window() { return workspace && IsWindow(workspace) ? workspace : nullptr; }

namespace {

struct Docked {
    HWND window;
    i32 width, height; // as the panel made itself: the column's share
    bool stretches;
    i32 dpi; // the panel's when it made itself that size
};
Docked docked[DOCKED_COUNT];

// A size the panel made itself, at the panel's DPI now: a change of the UI
// scale changes the column's share with it.
i32 docked_size(const Docked& d, i32 size)
{
    const UiContext* ui = win_ui_context(d.window);
    const i32 now = ui && ui->dpi > 0 ? ui->dpi : d.dpi;
    return d.dpi > 0 && now != d.dpi ? (i32)(((i64)size * now * 2 + d.dpi) / ((i64)d.dpi * 2)) : size;
}

constexpr u32 k_column_of[DOCKED_COUNT] = {0, 0, 1, 1, 1};

// Places one column's shown panels from the top, x .. x + width; returns
// nothing: the column's width was taken by the caller.
void column_place(u32 column, u32 shown, i32 x, i32 width, i32 height)
{
    i32 top = 0;
    for (u32 i = 0; i < DOCKED_COUNT; i++) {
        const Docked& d = docked[i];
        if (k_column_of[i] != column || !d.window || !(shown & (1u << i))) continue;
        // A stretching panel takes what is left down to the window's bottom
        // edge, and no more even when that is less than its own height: a
        // part below the edge (the tool grid's last rows and its scroll bar)
        // could be neither seen nor scrolled to.
        const i32 h = d.stretches ? std::max(height - top, 0) : docked_size(d, d.height);
        SetWindowPos(d.window, HWND_TOP, x, top, width, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
        top += h;
    }
}

} // namespace

u32 (*docked_panels_shown)(bool* navigator_column_right, bool* colour_column_right);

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
}

HWND docked_panel_window(u32 which)
{
    return which < DOCKED_COUNT && docked[which].window && IsWindow(docked[which].window) ? docked[which].window
                                                                                            : nullptr;
}

void main_layout_update()
{
    HWND ws = main_workspace_window();
    if (!ws) return;
    RECT r;
    GetClientRect(GetParent(ws), &r);
    bool right[2] = {true, true};
    u32 shown = docked_panels_shown ? docked_panels_shown(&right[0], &right[1]) : ~0u;
    i32 width[2] = {0, 0};
    for (u32 i = 0; i < DOCKED_COUNT; i++) {
        if (docked[i].window && !IsWindow(docked[i].window)) docked[i] = {};
        if (!docked[i].window) continue;
        if (!(shown & (1u << i))) {
            ShowWindow(docked[i].window, SW_HIDE);
            continue;
        }
        width[k_column_of[i]] = std::max(width[k_column_of[i]], docked_size(docked[i], docked[i].width));
    }
    // The columns never take the whole window: the canvas area keeps a
    // quarter of it.
    const i32 room = r.right - r.right / 4;
    for (i32& w : width) w = std::min(w, std::max(room, 0));
    if (width[0] + width[1] > room) width[1] = std::max(room - width[0], 0);
    // From the left edge: the columns that stand left (navigator column
    // outermost), the canvas area, then the right columns (navigator column
    // outermost again).
    i32 left = 0, right_edge = r.right;
    for (u32 c = 0; c < 2; c++) {
        if (!width[c]) continue;
        if (right[c]) {
            right_edge -= width[c];
            column_place(c, shown, right_edge, width[c], r.bottom);
        } else {
            column_place(c, shown, left, width[c], r.bottom);
            left += width[c];
        }
    }
    MoveWindow(ws, left, 0, std::max(right_edge - left, 0), r.bottom, TRUE);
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
    layer_panel_destroy();
    tool_panel_destroy();
    colour_panel_destroy();
    spad_panel_destroy();
    navigator_panel_destroy();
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

void placements_set_targets(WINDOWPLACEMENT* frame) { frame_placement = frame; }

// The main window's placement; the floating panels have none until they exist.
void placements_capture()
{
    HWND ws = main_workspace_window();
    HWND main = ws ? GetParent(ws) : nullptr;
    if (!frame_placement || !main) return;
    WINDOWPLACEMENT p = {};
    p.length = sizeof p;
    if (GetWindowPlacement(main, &p)) *frame_placement = p;
}

void colour_model_select(u32 model) { colour_model = model <= 2 ? model : 0; }

u32 colour_model_current() { return colour_model; }

void colour_fine_steps_set(bool on) { fine_steps = on; }

bool colour_fine_steps() { return fine_steps; }

void colour_to_neutral(FloatColour* colour) { colour_model_pair((int)colour_model)->to_rgb(colour, colour); }

void colour_from_neutral(FloatColour* colour) { colour_model_pair((int)colour_model)->from_rgb(colour, colour); }
