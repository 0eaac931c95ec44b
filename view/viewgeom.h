// How a view's transform changes and how the change reaches the screen:
// the zoom tables and the fit zoom, the scroll bars with their overshoot,
// scrolling, resizing, the wheel, automatic scrolling at the window edge,
// zoom and rotation during a drag, and the geometry session (kind 93) that
// re-renders on the session thread while the user-interface thread goes on.
// The status hook reports zoom, angle and mirroring to the canvas window.
// User-interface thread unless noted.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "raster/rect.h"

struct ViewRecord;
struct UiContext;

#define VIEW_ZOOM_LEVELS 31
#define VIEW_WHEEL_LEVELS 53
// The 31 levels of the zoom commands and the 53 of the wheel (four steps per
// doubling, floor(512 x 2^(i/4))), 16.16.
extern const u32 view_zoom_levels[VIEW_ZOOM_LEVELS];
extern const u32 view_wheel_levels[VIEW_WHEEL_LEVELS];

#define SESSION_KIND_GEOMETRY 93
// Pending geometry flags.
#define VIEW_GEOM_SCROLL 0x1u     // scroll or resize: re-render the marked tiles
#define VIEW_GEOM_FULL 0x2u       // full re-render
#define VIEW_GEOM_AUTOSCROLL 0x4u // automatic scrolling keeps the tool refresh going
// The highest zoom an exact fit chooses (3200 %).
#define VIEW_FIT_ZOOM_MAX 2097152u
// A rotation step: 11.25 degrees in 1/65536 turns.
#define VIEW_ROTATE_STEP 2048

// The settings this module reads (the shell copies them in).
struct ViewGeometrySettings {
    i32 min_margin;    // viewminmrgn: pixels kept free around a fitted canvas
    u8 whole_margin;   // v1vmrgnf: scroll margin of a whole window, not half
    u8 invert_wheel;   // invwheelf
    u8 wheel_centre;   // wheelvcenf: wheel zoom about the view centre
    u8 scroll_bars;    // viewsbf: new views have both scroll bars
};
extern ViewGeometrySettings view_geometry_settings;

// What the status hook writes to (the canvas window's controls); null slots
// do nothing.
struct ViewStatusShell {
    void (*zoom)(ViewRecord* view, const wchar_t* text, double percent);
    void (*zoom_enable)(bool in, bool out);
    void (*angle)(ViewRecord* view, const wchar_t* text);
    void (*mirror)(bool on);
    // All status controls on or off (off while no view is active).
    void (*controls_enable)(bool on);
};
extern ViewStatusShell view_status_shell;

// Fit computation: the zoom (16.16) that shows a canvas of cw x ch in the
// client less the margins; with window_out, the client size that holds the
// fitted canvas with the margins.
void view_fit_zoom(i32 cw, i32 ch, const Rect* client, bool exact, bool no_enlarge, Rect* window_out, u32* zoom_out);
// One or n steps through a table about an anchor (null: the centre).
void view_zoom_table_step(ViewRecord* view, const u32* table, i32 count, const double* anchor, bool in, i32 n);

void view_apply_transform(ViewRecord* view);
void view_set_zoom(ViewRecord* view, u32 zoom, const double* anchor);
void view_set_angle(ViewRecord* view, i32 angle);
void view_set_mirror(ViewRecord* view, i32 value);
// direction non-zero: counter-clockwise (angle - 2048).
void view_rotate_step(ViewRecord* view, u8 direction);
void view_home(ViewRecord* view, u32 zoom);
void view_fit(ViewRecord* view);
void view_zoom_step(ViewRecord* view, bool in);
void view_zoom_step_at_cursor(ViewRecord* view, bool in);
void view_wheel_zoom(ViewRecord* view, i32 steps, bool in);
// WMX_WHEEL: delta is whole notches x 120.
void view_wheel(ViewRecord* view, i32 delta);

void view_scrollbars_update(ViewRecord* view, i32 width, i32 height, bool redraw);
void view_scrollbars_redraw(ViewRecord* view);
void view_scroll_by(ViewRecord* view, i32 dx, i32 dy);
// The scroll bars' positions (render pixels of the visible area's corner).
void view_scroll_positions(const ViewRecord* view, i32* x, i32* y);
// Both bars to (x, y), clamped by them; the view scrolls by the change.
void view_scroll_to(ViewRecord* view, i32 x, i32 y);
void view_scroll_key(ViewRecord* view, u32 key);
// WM_HSCROLL (bar SB_HORZ) and WM_VSCROLL (SB_VERT) with their code.
void view_scroll_command(ViewRecord* view, HWND window, const UiContext* context, int bar, u32 code);
void view_resize(ViewRecord* view, i32 width, i32 height);
// The canvas was resized: the transform takes its new size, the centre moves
// by the view's pending shift, the bars and the visible area follow; the
// pending resize and its shift are cleared. The caller re-renders.
void view_set_canvas_size(ViewRecord* view, i32 width, i32 height);

void view_autoscroll_start(ViewRecord* view, void (*step)(ViewRecord* view));
void view_autoscroll_stop(ViewRecord* view);
// Timer 8.
void view_autoscroll_step(ViewRecord* view);

void view_drag_zoom(ViewRecord* view, u32 zoom, const double* anchor);
void view_drag_angle(ViewRecord* view, i32 angle);
void view_drag_geometry_end(ViewRecord* view);

// A view's geometry work may run from its creation to its destruction: a
// session taken just before the view went finds it gone and does nothing.
void view_geometry_attach(ViewRecord* view);
void view_geometry_detach(ViewRecord* view);
// Posts the geometry session of the view (at most one waits per view).
void view_geometry_post(ViewRecord* view);
// The session's work (session thread, under the render lock): takes the
// pending flags; returns those it found.
u32 view_geometry_take_and_render(ViewRecord* view);

// Canvas views' hooks (installed at creation). The re-render hook runs on
// the session thread inside the render lock.
void view_rerender_hook(ViewRecord* view, u8 partial);
void view_status_hook(ViewRecord* view, void* data);
// After every re-render of a canvas view (on the thread that rendered, the
// render lock held): the active view's frame in the navigator follows.
void view_after_render_hook(ViewRecord* view);
// Activation: every status control is written again at the next hook.
void view_status_reset(ViewRecord* view);
void views_controls_enable(bool on);

// The texts the status hook shows.
void view_zoom_text(u32 zoom, wchar_t* out, size_t n, double* percent);
void view_angle_text(i32 angle, wchar_t* out, size_t n);

// Test seam: each geometry session taken (flags) on the session thread.
extern void (*view_geometry_probe)(ViewRecord* view, u32 flags);
