// The edit operations of single control points and their handles: deleting
// points and curves (cutting a path into pieces), deforming a path by dragging some of
// its points, the anchor and pointed toggles, and the five Bezier handle
// drags. The drag session of vecedit.cpp binds the context and records the
// layer before the first step; these functions run on the session thread.
#pragma once

#include "document/vecmodel.h"
#include "foundation/base.h"

struct VectorEditContext;

// Whether the operation number is one of these (12, deleting points, is
// the curve deletion's other half).
inline bool vecops_points_owns(u32 operation) { return operation >= 12 && operation <= 21; }

// The first step: chooses the paths and points and starts the operation;
// false when it refuses (nothing was changed then).
bool vecops_points_begin(VectorEditContext* context);
// Every later step with a new pointer position.
void vecops_points_step(VectorEditContext* context);
// The end of the drag, before the layer's after-image is recorded.
void vecops_points_end(VectorEditContext* context);
// A failed step, before the history step is rolled back: frees what the
// operation made. Safe on a context that never began.
void vecops_points_cancel(VectorEditContext* context);

// Clears the marks the edit operations leave on a path and its points.
void path_edit_marks_clear(Path* path);
// Removes and frees every point with mark_moved; the curves that remain keep
// the pressure profile of the curves merged into them.
void ctlpt_list_remove_marked(ListHead* list, bool closed);
// Pressure point t values merged when closer than 0.01 and kept within
// 0.01 .. 0.99 at least 0.01 apart.
void pressure_points_normalise(ListHead* list);
// The point's pressure points and those of the point after it, which is
// being removed, as one curve's profile (by the two segment lengths).
void ctlpt_join_prspts(ControlPoint* cp, ControlPoint* next);
