// Ruler layers (paper grid, perspective ruler and grid, symmetric ruler):
// their guide records (document/ruler_guide.h) set up, changed and made the
// canvas's current ones. The ruler tools fill in and draw the guides.
#pragma once

#include "foundation/base.h"
#include "document/ruler_guide.h"

struct Canvas;
struct Layer;

// The ellipse block of a record that has no fitted ellipse: centre and axis
// 0, both radii 10, not valid.
void ruler_ellipse_unfitted(RulerEllipse* e);

// Where a new ruler is placed: the canvas point at the middle of the active
// view (on a pixel centre) and the canvas pixels per view pixel there;
// (0, 0) and 1 without an active view.
void ruler_layer_view_anchor(Canvas* canvas, Vec2* centre, double* scale);

void paper_grid_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id);
void perspective_ruler_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id, u32 vanishing_points);
void perspective_grid_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id, u32 vanishing_points);
void symmetric_ruler_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id);
// Divisions clamped to 1 .. 20, the line-symmetry and pixel-boundary flags.
void symmetric_ruler_set(RulerRecord* ruler, i32 divisions, bool line_symmetry, bool pixel_boundary);
// Margins clamped to 0 .. 100000, cells to at least 0.5, units above 3 to 0.
void paper_grid_set(RulerRecord* ruler, const double margins[4], u8 margin_unit, const double cells[2], u8 grid_unit,
                    const i32 bold_every[2], const i32 extra_bold_every[2]);
// The same from stored little-endian fields at any alignment: four margins
// and two cell sizes as doubles, bold and extra-bold counts as two i32 each.
void paper_grid_set_stored(RulerRecord* ruler, const u8* margins, u8 margin_unit, const u8* cells, u8 grid_unit,
                           const u8* bold_every, const u8* extra_bold_every);
// The canvas's current ruler of the kind: the layer that owns the record
// (null clears the slot); the canvas ruler is rebuilt.
void paper_grid_set_current(Canvas* canvas, RulerRecord* ruler);
void perspective_ruler_set_current(Canvas* canvas, RulerRecord* ruler);
void perspective_grid_set_current(Canvas* canvas, RulerRecord* ruler);
void symmetric_ruler_set_current(Canvas* canvas, RulerRecord* ruler);
// Move hooks of ruler layers: remember the origin relative to the layer
// offset, then place it at the new offset.
void ruler_layer_offset_save(Layer* layer);
void ruler_layer_offset_apply(Layer* layer);

// Makes these the services of ruler layer creation.
void ruler_layer_services_install();
