// Four-cornered shapes given by corners p0, p1, p2, p3 in cyclic order (edges
// p0->p1->p2->p3->p0): point-in-quadrilateral tests, classification by the
// turn at each corner, repair into a convex shape, and an overlap test.
// "Positive" turns are clockwise on screen, where y grows downwards.
#pragma once

#include "raster/line.h"

// Result of quad_classify: bits 0-3 the class, bits 4-5 a corner index, bit 6
// set when the corner field names a corner.
using QuadClass = u8;

enum QuadClassKind {
    quad_collinear = 0,        // all four turns zero
    quad_unrepairable = 1,     // e.g. alternating turns, or a single non-zero turn
    quad_convex_pos = 2,       // with a corner: one flat corner there
    quad_convex_neg = 3,
    quad_two_flat_pos = 4,     // the named corner and the next are flat
    quad_two_flat_neg = 5,
    quad_reflex_pos = 6,       // the named corner turns the other way
    quad_reflex_neg = 7,
    quad_crossed_first = 8,    // 8 to 11: a bow-tie, two neighbouring turns each way
    quad_crossed_last = 11,
};

constexpr u8 quad_class_corner_flag = 0x40;
inline int quad_class_kind(QuadClass c) { return c & 15; }
inline int quad_class_corner(QuadClass c) { return (c >> 4) & 3; }

// 1 when q is strictly inside with all edge turns positive, 2 when strictly
// inside with all negative, otherwise 0.
int quad_point_inside_strict(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, const Vec2* q);
// Inclusive: 1 when no edge has q on its negative side (also when q is on
// every edge line), else 2 when none has it on its positive side, otherwise 0.
int quad_point_side(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, const Vec2* q);
int quad_point_side_v(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, Vec2 q);
// The point at (s, t) when p0 is (0,0), p1 (1,0), p2 (1,1), p3 (0,1):
// lerp(lerp(p0, p3, t), lerp(p1, p2, t), s).
Vec2* quad_bilinear_point(Vec2* out, const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, double s,
                          double t);
QuadClass quad_classify(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3);
// Writes a convex quadrilateral: the corners reordered (a bow-tie's middle
// pair swapped, a negative winding reversed) or a reflex or flat corner moved
// to the midpoint of its neighbours, which leaves positive turns. For the
// collinear and unrepairable classes out is left untouched, so callers that
// need a result should fill it with the input first.
void quad_make_convex(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, Vec2 out[4]);
// Whether two convex quadrilaterals (either winding, flat corners allowed)
// overlap; shapes that only touch, and non-convex shapes, give false.
bool quad_overlap(const Vec2* p0, const Vec2* p1, const Vec2* p2, const Vec2* p3, const Vec2* q0, const Vec2* q1,
                  const Vec2* q2, const Vec2* q3);
