// The guide records of ruler layers and of the canvas ruler: their frames,
// the fitted ellipse of the ellipse rulers, and the record the document
// engine creates, moves and frees with a ruler layer. The brush engine reads
// them to snap strokes and to place symmetric copies; the ruler subsystem
// fills them in, draws and stores them.
#pragma once

#include "foundation/base.h"
#include "raster/quadmap.h"
#include "raster/vec2.h"

#include <cmath>

// A local frame on the canvas: origin and the cosine and sine of its angle.
struct RulerFrame {
    double ox, oy, cos, sin;
};

// The ellipse of an Ellipse or Concentric Ellipse ruler, in its frame's
// local coordinates.
struct RulerEllipse {
    RulerFrame frame;
    double cx, cy;     // centre
    double ax, ay;     // cos and sin of the ellipse angle
    double ruler_angle;
    double major, minor;
    double angle;
    u8 valid;
};

// Canvas point of a local point: (ox + x cos - y sin, oy + x sin + y cos).
inline Vec2* ruler_frame_from_local(Vec2* out, const RulerFrame* f, const Vec2* p)
{
    const double x = p->x, y = p->y;
    *out = {f->ox + x * f->cos - y * f->sin, f->oy + x * f->sin + y * f->cos};
    return out;
}

// Local point of the ellipse at parameter t: centre + the axis rotation of
// (major cos t, minor sin t).
inline Vec2* ruler_ellipse_point(Vec2* out, const RulerEllipse* e, double t)
{
    const double u = e->major * cos(t), v = e->minor * sin(t);
    *out = {e->cx + e->ax * u - e->ay * v, e->cy + e->ay * u + e->ax * v};
    return out;
}

// The parameter of the ellipse point nearest in the ellipse's own measure
// to a local point: the point seen from the centre, turned onto the axes
// and divided by the radii, as an angle.
inline double ruler_ellipse_angle(const RulerEllipse* e, const Vec2* p)
{
    const double dx = p->x - e->cx, dy = p->y - e->cy;
    const double u = dx * e->ax + dy * e->ay, v = dy * e->ax - dx * e->ay;
    return atan2(v / e->minor, u / e->major);
}

// Local point of a canvas point: the inverse of ruler_frame_from_local.
inline Vec2* ruler_frame_to_local(Vec2* out, const RulerFrame* f, const Vec2* p)
{
    const double dx = p->x - f->ox, dy = p->y - f->oy;
    *out = {dx * f->cos + dy * f->sin, dy * f->cos - dx * f->sin};
    return out;
}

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
    // Quadrilateral rulers (the perspective grid): the map between the unit
    // square and the corners P12, P13, P15, P14, set with `valid` once the
    // corners and their vanishing points make a usable quadrilateral.
    u8 valid;
    QuadMap quad_map;
    double knot_steps[2]; // knot spacing in unit-square parameters, per axis
    i32 front_edge;       // perspective grid: the first face's edge farthest from the vanishing points, 12 to 15
};
