// The canvas ruler drawn over a view: its persistent drawing in overlay
// list 4, rebuilt when the canvas notes a canvas ruler change, its handles
// shown and highlighted from the view's pointer state.
#pragma once

#include "foundation/base.h"

struct OverlaySet;
struct RulerRecord;
struct ToolPointerState;
struct ViewRecord;

#define CANVAS_RULER_OVERLAY_LIST 4
// The live guide of a stroke along the ruler.
#define RULER_STROKE_OVERLAY_LIST 13
struct Vec2;

// Fills list 4 of the set with the ruler as the pointer state shows it
// (the list is not cleared first); the list bit, or 0 for a kind without a
// drawing.
u32 canvas_ruler_overlay(OverlaySet* set, const RulerRecord* ruler, const ToolPointerState* state);
// The guide a stroke from the pointer follows along the ruler, into list
// 13: for Parallel Lines the line through the pointer along the ruler (or
// toward its vanishing point), for Vanishing Point the line from the pivot
// through the pointer, for Concentric Ellipse the ellipse of its family
// through the pointer (which becomes the ruler's ellipse until a stroke has
// chosen its guide). The list bits added, 0 for the other kinds.
u32 ruler_stroke_overlay(OverlaySet* set, bool guide_chosen, RulerRecord* ruler, const Vec2* pointer);
// Gives the views the drawing of their canvas's active canvas ruler, and
// the strokes their live guide (the perspective ruler's without a canvas
// ruler).
void canvas_ruler_overlay_install();
