// The view record: one per view window. It holds the window, its render
// record and transform, the links into the canvas's view list and the
// pointer and drag state the window's handlers keep. Fields come in the
// record's order; input and tool behaviours add theirs as they are built.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "toolkit/wininfo.h"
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
};

// The active view hands its display level, its canvas-to-render mapping of
// display-level tiles and its visible area to the canvas (the direct render
// of the canvas engine renders what the view shows).
void view_take_view_area(ViewRecord* view);
