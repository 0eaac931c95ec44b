// The view record: one per view window. It holds the window, its render
// record and transform, the links into the canvas's view list and the
// pointer and drag state the window's handlers keep. Fields come in the
// record's order; input and tool behaviours add theirs as they are built.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "foundation/pensample.h"
#include "raster/ravg.h"
#include "toolkit/control.h"
#include "toolkit/wininfo.h"
#include "view/behaviour.h"
#include "view/viewrender.h"
#include "view/viewxform.h"

struct Canvas;
struct ViewRecord;

enum : i32 { VIEW_KIND_CANVAS = 1, VIEW_KIND_EMBEDDED = 2, VIEW_KIND_SCRATCHPAD = 3 };

typedef bool (*ViewEventFn)(ViewRecord* view, i32 event, void* reserved, void* data);

struct ViewRecord {
    i32 refs; // held while the window is being made; freed at 0
    u8 creating; // view_create has not returned: the creator still owns the canvas
    i32 kind;
    HWND window;
    ViewEventFn event;
    WindowHandler handler; // active or inactive handler
    const wchar_t* title;
    u8 floating;
    // When the view was last made current (a count that grows with each
    // change): the window list's activation order, most recent highest.
    u32 current_order;
    ViewRecord* next; // the canvas's view list
    ViewRecord* prev;
    ViewRender* render;
    void (*rerender_hook)(ViewRecord* view, u8 partial);
    void (*after_render_hook)(ViewRecord* view);
    void (*status_hook)(ViewRecord* view, void* data);
    void* status_data;
    i32 centre_x, centre_y; // half the client size
    i32 client_width, client_height;
    u8 paint_lock_held; // render lock held from WM_WINDOWPOSCHANGING to CHANGED
    u8 active;
    u8 pen_wait_lift;
    u8 pen_sample_seen;
    u8 pointer_inside;
    ViewTransform transform;
    ViewTransform pending_transform; // guarded by the view geometry lock
    u32 pending_geometry;
    void* stylus;
    Canvas* canvas;
    u32 pressed_button; // 0 none, 1 left, 2 right, 16 middle
    u8 dragging;
    u32 behaviour_kind;
    u32 drag_state;
    u8 resize_pending;   // the canvas size changed: the next refresh re-centres
    i32 centre_shift[2]; // canvas pixels, applied with that re-centring
    // Pointer input: the samples in the PenSample layout (view space is
    // relative to the view centre; source 0 marks a sample as absent).
    PenSample sample_view, sample_canvas, sample_smoothed, sample_previous;
    PenSample pen_last, pen_before; // raw samples of the last two pen messages
    u32 pen_message_count;          // 0..8 since the last pointer update
    u8 drag_by_pen;
    u8 autoscroll_running;
    ToolPointerState ptrstate;
    ToolPointerState hover_state; // the hover session's copy (session thread)
    u32 guide_layers_drawn;       // VIEW_GUIDE_* bits of the ruler layers the overlay lists show
    double press_point[2];        // view space
    double drag_start[2];
    double drag_rect[2][2];
    ToolRecord* drag_tool;
    BehaviourViewFn drag_step;
    BehaviourViewFn drag_end;
    void* drag_data;
    u32 behaviour_flags;
    u32 last_kind, last_state, last_flags;
    u32 drag_substate;
    u32 drag_timer_interval; // 20 while timer 7 runs at 20 ms, 0 once re-armed at 0 ms
    u32 overlay_change_mask; // the tool overlay's changed lists at the last feedback
    double work_value;
    // Text caret: drawn in the current blink phase, hidden by a behaviour.
    u8 caret_phase;
    u8 caret_hidden;
    HWND popup; // the pointer popup label, null when none is shown
    RunningAverage pen_average;
    DragDetector drag_detector;
    // Scrolling, zoom and the status controls.
    void (*autoscroll_step)(ViewRecord* view); // called after each automatic scroll
    u32 zoom_drag_mode;                        // 0 click, 1 rectangle, 2 scrub
    double shown_zoom, shown_angle;            // last written to the status controls
    u8 status_cache[3];                        // zoom in allowed, zoom out allowed, mirror shown
    ViewRecord* geometry_next;                 // the views geometry work may reach (render lock)
};

// The active view hands its display level, its canvas-to-render mapping of
// display-level tiles and its visible area to the canvas (the direct render
// of the canvas engine renders what the view shows).
void view_take_view_area(ViewRecord* view);
