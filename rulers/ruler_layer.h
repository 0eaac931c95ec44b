// The guide record that ruler layers (paper grid, perspective ruler and grid,
// symmetric ruler) own, as far as the document engine creates, moves and
// frees it. The ruler tools fill in and draw the guides.
#pragma once

#include "foundation/base.h"
#include "rulers/ruler.h"

struct Canvas;
struct Layer;

enum RulerKind : u32 {
    RULER_KIND_NONE = 0,
    RULER_KIND_PAPER_GRID = 1,
    RULER_KIND_PERSPECTIVE = 2,
    RULER_KIND_PERSPECTIVE_GRID = 3,
    RULER_KIND_SYMMETRIC = 4,
};

// Kinds of the canvas ruler (the kind of the canvas's own and active
// records); the records of ruler layers hold a RulerKind instead.
enum CanvasRulerKind : u32 {
    CANVAS_RULER_NONE = 0,
    CANVAS_RULER_STRAIGHT = 1,
    CANVAS_RULER_ELLIPSE = 2,
    CANVAS_RULER_PARALLEL = 3,
    CANVAS_RULER_CONCENTRIC = 4,
    CANVAS_RULER_VANISHING = 5,
};

struct RulerRecord {
    u32 owner_layer_id;
    u32 kind;           // RulerKind
    u8 visible;
    u8 line_symmetry;   // symmetric ruler
    u8 pixel_boundary;  // symmetric ruler
    u32 vanishing_points; // perspective ruler 1 to 3, grid 2 or 3
    i32 divisions;        // symmetric ruler 1 to 20
    i32 grid_divisions[3]; // perspective grid, each 1 to 100
    double origin_x, origin_y;           // where the guide sits on the canvas
    double origin_copy_x, origin_copy_y; // the copy the overlays draw from
    double move_dx, move_dy;             // origin minus the layer offset while moving
    double angle;                        // symmetric ruler: its axis, radians; the origin is its centre
    // Canvas rulers. Kept after the fields above: stored records written
    // before these existed are a prefix of the record (ruler_record_read).
    RulerEllipse ellipse; // the fitted ellipse of the Ellipse and Concentric Ellipse kinds
    u8 snap;              // strokes snap to the ruler
};

// The ellipse block of a record that has no fitted ellipse: centre and axis
// 0, both radii 10, not valid.
void ruler_ellipse_unfitted(RulerEllipse* e);

void paper_grid_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id);
void perspective_ruler_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id, u32 vanishing_points);
void perspective_grid_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id, u32 vanishing_points);
void symmetric_ruler_init(Canvas* canvas, RulerRecord* ruler, u32 layer_id);
// Divisions clamped to 1 .. 20, the line-symmetry and pixel-boundary flags.
void symmetric_ruler_set(RulerRecord* ruler, i32 divisions, bool line_symmetry, bool pixel_boundary);
// Move hooks of ruler layers: remember the origin relative to the layer
// offset, then place it at the new offset.
void ruler_layer_offset_save(Layer* layer);
void ruler_layer_offset_apply(Layer* layer);

// Makes these the services of ruler layer creation.
void ruler_layer_services_install();
