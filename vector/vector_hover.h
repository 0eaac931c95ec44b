// The path hit test of the views' hover: which control point, handle or
// segment of the current linework or shape layer lies under the pointer.
// Runs on the session thread inside the hover session.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct ToolPointerState;
struct ViewRecord;

// The paths of the layer tested at the state's canvas position with the
// state's UI scale and zoom: the nearest point (control points, and the
// handles of cubic paths) within 9 scaled pixels, else the nearest segment
// within 8. True on a hit, with hit part HIT_PATH, the path and control point
// ids, the part (1 point, 3 segment, 4 handle), the handle side and the
// segment parameter in out; out is untouched without a hit.
bool vector_paths_hit(const Layer* layer, const ToolPointerState* state, ToolPointerState* out);

// The hover's test for the view's canvas: a hit nearer than the state's best
// distance replaces its hit result.
void vector_hover_test(ViewRecord* view, ToolPointerState* state);

// The selection-by-mask tests on the current layer's paths (session thread),
// against the canvas's pixel selection: a covered pixel is one whose mask
// value is not zero. Points sets the selected flag of every control point
// whose canvas position falls on a covered pixel; segments sets the curve
// flag of every curve of each path some segment of which passes over a
// covered pixel. Flags already set stay set; the paths' marks are brought up
// to date. Nothing without a selection or on other layer types.
void vector_select_points_in_mask(Canvas* canvas);
void vector_select_segments_in_mask(Canvas* canvas);
