// The canvas engine's seams into the views (canvas hooks and display
// services) that need the views' records.
#pragma once

#include "foundation/base.h"

void view_seams_install();
void view_seams_remove();

struct Canvas;
struct ViewRecord;

// A canvas size change reaches its views on the user-interface thread, which
// owns their transforms: the session thread posts the reply and waits for it
// (any other thread runs it at once).
//
// The active view's full redraw after the canvas changed (the canvas's view
// refresh): false when no resize is pending, else the reply has run.
bool view_canvas_changed_post(ViewRecord* view);
// The reply: the new canvas size, the levels above 0 carried over the whole
// area, the tool's cursor and overlay, the render handed the transform in
// full, the staged overlays swapped in, every tile rendered and the window
// invalidated, with the view's re-render and after-render hooks.
void view_canvas_changed_reply(ViewRecord* view);
// The level refresh's part: every view of the canvas showing the level whose
// resize is pending takes it first (view_canvas_resized_reply). True when
// there was one and the reply ran.
bool views_resize_at_level(Canvas* canvas, u32 level);
void view_canvas_resized_reply(ViewRecord* view);
// Test seam: each resize reply as it starts.
extern void (*view_resize_reply_probe)(ViewRecord* view);
