// The path hit test of the views' hover: which control point, handle or
// segment of the current linework or shape layer lies under the pointer.
// Runs on the session thread inside the hover session.
#pragma once

#include "foundation/base.h"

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
