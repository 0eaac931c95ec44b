// Tests on infinite lines, each given by two points on it: intersections,
// feet of perpendiculars, side tests and strict crossing of segments.
// Epsilons are absolute; nothing allocates.
#pragma once

#include "raster/vec2.h"

// The crossing of line p0p1 with line q0q1. False, leaving out untouched, when
// the lines are (nearly) parallel, |cross(p1 - p0, q1 - q0)| < 2^-23, or when
// the crossing lies outside the 32-bit integer coordinate range.
bool line_intersect(const Vec2* p0, const Vec2* p1, const Vec2* q0, const Vec2* q1, Vec2* out);
// The foot of the perpendicular from q on line p0p1; p0 when the line is
// shorter than about 0.000345 or the foot is out of range.
Vec2* line_foot_point(Vec2* out, const Vec2* p0, const Vec2* p1, const Vec2* q);
// The foot as above, its parameter along p0->p1 (line_foot_param's rule) and
// its distance from q; either of the last two may be null.
Vec2* line_foot_point_ex(Vec2* out, const Vec2* p0, const Vec2* p1, const Vec2* q, double* t, double* distance);
// The foot's parameter along p0->p1, divided out on the longer axis of p1 - p0;
// 0 when both axes are within 1e-5.
double line_foot_param(const Vec2* p0, const Vec2* p1, const Vec2* q);
double line_distance(const Vec2* p0, const Vec2* p1, const Vec2* q);
// The signed distance from p0 to the foot along the unit direction p0->p1;
// 0 when p0 and p1 coincide.
double line_foot_offset(const Vec2* p0, const Vec2* p1, const Vec2* q);
// foot + (q - foot)·t: the foot at 0, q at 1.
Vec2* line_foot_lerp(Vec2* out, const Vec2* p0, const Vec2* p1, const Vec2* q, double t);
// q's signed distance from line ab divided by p's, measured along the
// perpendicular to ab through a; 0 when p lies (within 1e-5) on line ab.
double line_side_ratio(const Vec2* a, const Vec2* b, const Vec2* p, const Vec2* q);
// 1 when segments ab and cd cross strictly; touching, a shared end point or a
// collinear overlap give 0.
int segments_cross(const Vec2* a, const Vec2* b, const Vec2* c, const Vec2* d);

// Results of line_side_classify: the sides of line o->a the points lie on, by
// the sign of cross(a - o, P - o).
enum LineSide {
    line_side_on = 0,            // all on the line
    line_side_positive = 1,      // all strictly positive
    line_side_negative = 2,      // all strictly negative
    line_side_positive_on = 4,   // none negative, some on the line
    line_side_negative_on = 8,   // none positive, some on the line
    line_side_both = 128,        // points on both sides
};
int line_side_classify(const Vec2* o, const Vec2* a, const Vec2* p0, const Vec2* p1, const Vec2* p2,
                       const Vec2* p3);

inline double vec2_cross(const Vec2& u, const Vec2& v) { return u.x * v.y - u.y * v.x; }
