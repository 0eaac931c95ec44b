// The guide record that ruler layers (paper grid, perspective ruler and grid,
// symmetric ruler) own, as far as the document engine creates, moves and
// frees it. The ruler tools fill in and draw the guides.
#pragma once

#include "foundation/base.h"
#include "rulers/ruler.h"

struct Canvas;
struct Layer;

// Kinds of the canvas ruler: the kind byte of every record. A grid layer's
// record (paper grid, perspective grid) carries the canvas ruler hosted on
// it; the other layers leave it 0. Records store 6 as a pseudo-kind that
// selects the transform's block.
enum CanvasRulerKind : u32 {
    CANVAS_RULER_NONE = 0,
    CANVAS_RULER_STRAIGHT = 1,
    CANVAS_RULER_ELLIPSE = 2,
    CANVAS_RULER_PARALLEL = 3,
    CANVAS_RULER_CONCENTRIC = 4,
    CANVAS_RULER_VANISHING = 5,
    CANVAS_RULER_TRANSFORM = 6,
};

// Grid snapping modes of the grid rulers.
enum : u8 { SnapMode_None = 0, SnapMode_Line = 1, SnapMode_Knot = 2 };

// Saved geometry of a group of canvas-ruler kinds: position, four points
// (local corners of a free ruler, unit-square coordinates on a host grid),
// angle, and whether it holds geometry and the lock byte. 96 bytes.
struct RulerKindBlock {
    double x, y;      // words 0, 1
    Vec2 points[4];   // words 2 to 9
    double angle;     // word 10
    u8 used;          // byte 88
    u8 lock;          // byte 89
    u8 reserved[6];
};
static_assert(sizeof(RulerKindBlock) == 96, "a block is 96 bytes");

// The blocks of a record: the line kinds (Straight, Parallel Lines), the
// quadrilateral kinds (Ellipse, Concentric Ellipse, Vanishing Point) and the
// transform's quadrilateral on a grid.
enum : u32 { RULER_BLOCK_LINES = 0, RULER_BLOCK_QUAD = 1, RULER_BLOCK_TRANSFORM = 2, RULER_BLOCKS = 3 };

#define RULER_POINTS 27

struct RulerRecord {
    u32 owner_layer_id;
    u32 layer_type;     // 9 to 12 for the records of ruler layers, else 0
    u32 kind;           // CanvasRulerKind
    u8 visible;
    u8 line_symmetry;   // symmetric ruler
    u8 pixel_boundary;  // symmetric ruler
    u32 vanishing_points; // perspective ruler 1 to 3, grid 2 or 3
    i32 divisions;        // symmetric ruler 1 to 20
    i32 grid_divisions[3]; // perspective grid, each 1 to 100
    i32 face_index;        // perspective grid: the face of the box that is the first face, 0 to 5
    double origin_x, origin_y;           // where the guide sits on the canvas
    double origin_copy_x, origin_copy_y; // the copy the overlays draw from
    double move_dx, move_dy;             // origin minus the layer offset while moving
    double angle;                        // rotation of the local frame, radians; the origin is its centre
    // Perspective grid: the box height as a distance along the red
    // direction (red point at infinity) and as a fraction toward it.
    double height_distance, height_fraction;
    // Paper grid: margins (left, top, right, bottom, 0 to 100000), cell
    // width and height (at least 0.5), a bold line every n cells and an
    // extra-bold line every n bold lines (x, y), units of margins and cells.
    double margins[4];
    double cell_size[2];
    i32 bold_every[2];
    i32 extra_bold_every[2];
    u8 margin_unit, grid_unit;
    // Local points P0 to P26 and their flags (for P0 to P5: 1 a finite
    // point, 0 a unit direction).
    Vec2 points[RULER_POINTS];
    u8 point_flags[RULER_POINTS];
    u8 locks[3]; // perspective ruler: green, blue, red; the third is the canvas ruler's and the grid's lock
    RulerKindBlock blocks[RULER_BLOCKS];
    u8 detection;       // vanishing points strokes follow: bit 0 green, 1 blue, 2 red
    u8 saved_detection; // detection before a detect-only choice, bit 7 set; 0 none saved
    u8 snap_mode;       // grid rulers: SnapMode_*
    u8 saved_snap_mode; // snap mode before snapping was ignored; 0 none saved
    RulerEllipse ellipse; // the fitted ellipse of the Ellipse and Concentric Ellipse kinds
    u8 snap;              // strokes snap to the canvas ruler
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
