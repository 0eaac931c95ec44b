// The view record: one per view window. Only the fields the renderer and the
// canvas engine's seams use so far are here, in the record's order; the view
// window adds the rest (input, pointer samples, drag state) around them.
#pragma once

#include "foundation/base.h"
#include "view/viewrender.h"
#include "view/viewxform.h"

struct Canvas;

enum : i32 { VIEW_KIND_CANVAS = 1, VIEW_KIND_EMBEDDED = 2, VIEW_KIND_SCRATCHPAD = 3 };

struct ViewRecord {
    i32 refs;
    i32 kind;
    void* window;
    ViewRecord* next; // the canvas's view list
    ViewRecord* prev;
    ViewRender* render;
    i32 centre_x, centre_y; // half the client size
    i32 client_width, client_height;
    u8 active;
    ViewTransform transform;
    ViewTransform pending_transform; // guarded by the view geometry lock
    u32 pending_geometry;
    Canvas* canvas;
    u8 resize_pending;  // the canvas size changed: the next refresh re-centres
    i32 centre_shift[2]; // canvas pixels, applied with that re-centring
};

// The active view hands its display level, its canvas-to-render mapping of
// display-level tiles and its visible area to the canvas (the direct render
// of the canvas engine renders what the view shows).
void view_take_view_area(ViewRecord* view);
