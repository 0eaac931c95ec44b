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

// Fills list 4 of the set with the ruler as the pointer state shows it
// (the list is not cleared first); the list bit, or 0 for a kind without a
// drawing.
u32 canvas_ruler_overlay(OverlaySet* set, const RulerRecord* ruler, const ToolPointerState* state);
// Gives the views the drawing of their canvas's active canvas ruler.
void canvas_ruler_overlay_install();
