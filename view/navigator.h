// The navigator: one child window of the navigator panel showing the whole
// canvas of the active view scaled down, with the active view's visible area
// drawn over it as a turned frame and a line towards the view's top. It is a
// view of its own (a render record of kind 3 and a transform with the
// navigator flag) sampling a coarse display level; dragging in it scrolls the
// active view. Everything touching its render runs under the render lock.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "raster/rect.h"
#include "view/viewxform.h"

struct Canvas;
struct ViewRecord;
struct ViewRender;

// The overlay list of the frame and the session kind of a queued fit.
#define NAVIGATOR_FRAME_LIST 8
#define SESSION_KIND_NAVIGATOR_FIT 94

struct Navigator {
    HWND window;
    ViewRender* render;
    Canvas* canvas; // null while no view is active
    i32 half_width, half_height;
    i32 client_width, client_height;
    i32 scroll_x, scroll_y; // the active view's scroll positions at the press
    i32 press_x, press_y;   // render space
    u8 frame_shown;
    u8 sizing_lock; // the render lock is held while the window moves or resizes
    ViewTransform xform;
    u8 refit_pending;
};

// At most one; null without a navigator window.
extern Navigator* navigator;
extern HWND navigator_window;

// The settings the navigator reads (the shell copies them in).
struct NavigatorSettings {
    u8 hide_frame; // navihideindf: the panel's switch may hide the frame
};
extern NavigatorSettings navigator_settings;

// What the navigator panel shows of the active view (unset: nothing).
struct NavigatorPanelShell {
    void (*zoom_slider)(i32 value);
    void (*angle_slider)(i32 value);
};
extern NavigatorPanelShell navigator_panel_shell;

// The child window inside the panel; 0 or -1.
int navigator_create(HWND panel);
LRESULT navigator_wndproc(HWND window, UINT message, WPARAM wp, LPARAM lp, struct UiContext* context, void* data);
// A view became active (or none is, with null).
void navigator_set_view(ViewRecord* view);
// The panel's frame switch; always shown unless hide_frame is set.
void navigator_set_mode(u8 shown);
// A rebuilt area of a display level of the canvas (level-0 pixels).
void navigator_update_canvas_rect(Canvas* canvas, const Rect* rect, u32 level);
// The canvas moved its views after a size change: the next update refits.
void navigator_request_refit(Canvas* canvas);
// The canvas replaced its display levels (render lock held): the navigator
// showing it samples the new ones and, when the size changed, refits at its
// next update.
void navigator_take_levels(Canvas* canvas);
// The fit of a w x h canvas into a client: f = the smaller client-to-canvas
// ratio, the display level for it, the canvas size with the level's low bits
// cleared and the zoom (16.16, at most 100 %) that fits that size.
struct NavigatorFit {
    double f;
    i32 level;
    i32 width, height;
    u32 zoom;
};
void navigator_fit_params(i32 w, i32 h, i32 client_width, i32 client_height, NavigatorFit* out);
// Fit of the shown canvas into the client (render lock held).
void navigator_fit(Navigator* nav);
// The frame of the view's visible area into list 8 (render lock held).
void navigator_paint_view(Navigator* nav, const ViewTransform* view);
void navigator_repaint_frame();
// The panel's sliders: (log2 scale + 7) x 20 and angle x 180 / 32768 + 180.
i32 navigator_zoom_slider_value(u32 zoom);
i32 navigator_angle_slider_value(i32 angle);
void navigator_show_zoom(ViewRecord* view);
void navigator_show_angle(ViewRecord* view);
// The colour an empty navigator shows (0xRRGGBB).
u32 navigator_panel_colour(const struct UiContext* context);
