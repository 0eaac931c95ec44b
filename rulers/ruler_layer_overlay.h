// The ruler layers drawn over the views: the paper grid's lines, the
// perspective ruler's axes, guides and handles, and the perspective grid's
// divisions and outline. Geometry is in canvas coordinates; widths and
// marker sizes are window pixels.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct OverlaySet;
struct RulerRecord;
struct ToolPointerState;
struct ViewRecord;

#define PAPER_GRID_OVERLAY_LIST 0
#define PERSPECTIVE_RULER_OVERLAY_LIST 1
#define PERSPECTIVE_GRID_OVERLAY_LIST 2

// Colours of the paper grid's three line levels.
#define PAPER_GRID_THIN 0x22000000u
#define PAPER_GRID_BOLD 0x66000000u
#define PAPER_GRID_EXTRA_BOLD 0xFF000000u

// The paper grid of a canvas of width x height into list 0: thin, bold and
// extra-bold lines in groups shown from the zoom at which their lines are 4
// view pixels apart, and the outline. The list bit, or 0 when the margins
// leave no region.
u32 paper_grid_overlay(OverlaySet* set, const RulerRecord* grid, i32 width, i32 height);
// The perspective ruler into list 1 as the pointer state shows it: its
// horizon and vertical, the guides through its handles toward its vanishing
// points, and in the edit mode (Ctrl) its handles. current_grid: the canvas
// also has a current perspective grid, which the ruler then stands behind.
u32 perspective_ruler_overlay(OverlaySet* set, const RulerRecord* ruler, const ToolPointerState* state,
                              bool current_grid);
// The perspective grid into list 2: the division lines of its green and blue
// axes across the first face and its outline (a box's vertical edges and
// second face in red); in an edit mode the first face's edges run on as
// guides toward their vanishing points and its corners carry markers.
u32 perspective_grid_overlay(OverlaySet* set, const RulerRecord* grid, const ToolPointerState* state);
// Gives the views the drawing of the canvas's ruler layers.
void ruler_layer_overlay_install();
