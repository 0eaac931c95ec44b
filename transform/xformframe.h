// The transform frame: the source rectangle of the targets' content and the
// projective map that carries it onto the canvas (move, scale, rotate, and
// Deform's free corners), with its handles' hit test and the drags, nudges
// and quarter turns that edit it.
// Pure geometry in level-0 canvas pixels; any thread.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "raster/vec2.h"

// x' = (m[0] x + m[1] y + m[2]) / w, y' = (m[3] x + m[4] y + m[5]) / w,
// w = m[6] x + m[7] y + m[8]; the modes but Deform keep it affine (the last
// row 0, 0, 1). The map keeps w > 0 over the source rectangle.
struct XformFrame {
    Rect source;
    double m[9];
};

// Hit kinds of the frame (the pointer state's hit part) and indices (its
// hit sub id): corners 12 to 15 (top-left, top-right, bottom-right,
// bottom-left), edges by their first corner, the body 9; outside the frame
// the pointer turns it about its centre.
#define XFORM_HIT_CORNER 1u
#define XFORM_HIT_ROTATE 2u
#define XFORM_HIT_EDGE 3u
#define XFORM_HIT_BODY 4u
// Deform's free handles: a corner moved alone, an edge moved whole.
#define XFORM_HIT_CORNER_FREE 5u
#define XFORM_HIT_EDGE_FREE 6u
#define XFORM_INDEX_BODY 9u
#define XFORM_CORNER_FIRST 12u

// The transform's modes (the option page's radios in order). Freeform,
// Resize and Rotate edit the frame; the others are not built yet.
#define XFORM_MODE_FREEFORM 1u
#define XFORM_MODE_RESIZE 2u
#define XFORM_MODE_DEFORM 3u
#define XFORM_MODE_ROTATE 4u
#define XFORM_MODE_LATTICE 5u
#define XFORM_MODE_MESH 6u

// Modifier bits of the drags (the modifier position's).
#define XFORM_MOD_SHIFT 1u
#define XFORM_MOD_CTRL 2u
#define XFORM_MOD_ALT 4u

// The identity frame over the rectangle.
void xform_frame_reset(XformFrame* frame, const Rect* source);
// Corners on the canvas: top-left, top-right, bottom-right, bottom-left.
void xform_frame_corners(const XformFrame* frame, Vec2 out[4]);
Vec2 xform_frame_map(const XformFrame* frame, Vec2 p);
// False when the map has collapsed (no inverse). The inverse is projective
// as the map is (an affine map gives an affine inverse, last row 0, 0, 1).
bool xform_frame_inverse(const XformFrame* frame, double inv[9]);
// The frame whose map carries its source rectangle's corners onto the four
// given (top-left, top-right, bottom-right, bottom-left); false, the frame
// untouched, when they do not make a convex quadrilateral.
bool xform_frame_set_corners(XformFrame* frame, const Vec2 corners[4]);
// The canvas pixels the frame covers (whole pixels, ends exclusive), held
// within 2^30 of the origin.
Rect xform_frame_bounds(const XformFrame* frame);
bool xform_frame_equal(const XformFrame* a, const XformFrame* b);

// The handle under a canvas point within the tolerance (canvas pixels):
// corners before edges, then the body. What the handles do depends on the
// mode: Freeform turns the frame from anywhere outside it; Resize has
// nothing outside (0, no hit); Deform is Resize with free corners and
// edges; Rotate turns it from everywhere but its inside, which moves it.
// Returns the hit kind and sets *index.
u32 xform_frame_hit(const XformFrame* frame, u32 mode, Vec2 point, double tolerance, u32* index);
// The hit kind a handle acts as with the modifiers held: in Freeform, Ctrl
// frees the corners and edges as Deform's are.
u32 xform_frame_handle(u32 kind, u32 mode, u32 modifiers);

// The frame after dragging a handle from one canvas point to another,
// computed from the frame at the press (start). Body: moves by whole
// pixels, Shift keeps the larger axis. Rotate: turns about the centre by
// the angle the pointer swept, Shift in steps of 45 degrees. Corner: scales
// along the frame's own axes about the opposite corner (Alt: about the
// centre), Shift keeps the proportions. Edge: the same along one axis.
// Free corner: that corner alone follows the pointer (Shift: along the
// nearer of its edges; Alt: the opposite corner mirrors the move). Free
// edge: both its corners follow (Shift: along the edge itself).
// -1 when the result collapses (out is then left as start).
int xform_frame_drag(XformFrame* out, const XformFrame* start, u32 kind, u32 index, Vec2 from, Vec2 to,
                     u32 modifiers);
void xform_frame_nudge(XformFrame* frame, i32 dx, i32 dy);
// Codes: 0 mirror left-right, 1 top-bottom, 2 quarter turn counter-clockwise,
// 3 clockwise, about the centre of the corners' bounding box.
void xform_frame_quarter_turn(XformFrame* frame, u32 code);
