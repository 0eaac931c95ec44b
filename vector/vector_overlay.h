// The path overlay of the views over a linework or shape layer.
#pragma once

#include "foundation/base.h"

struct OverlaySet;
struct ToolPointerState;
struct ViewRecord;

// Draws the current layer's paths into the overlay list of paths (6) of the
// set for the pointer state; the list bits that gained items (0 when the
// current layer is no linework or shape layer, or the state shows no
// paths). Session thread, render lock held.
u32 path_overlay_draw(ViewRecord* view, OverlaySet* set, const ToolPointerState* state);
