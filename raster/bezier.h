// Cubic and quintic Bezier curves: points, derivatives, splitting, arc length,
// bounds and flattening counts, and the tangent handles of a smooth curve
// point. Lengths and tolerances are in the caller's units (pixels almost
// everywhere), so the fixed one-unit tolerance below is one pixel. Nothing
// here allocates.
#pragma once

#include "raster/rect.h"
#include "raster/vec2.h"

// p[0] and p[3] are the end points, p[1] and p[2] the control points.
struct CubicBezier {
    Vec2 p[4];
};

// p[0] and p[5] are the end points.
struct QuinticBezier {
    Vec2 p[6];
};

// Bernstein weights (1-t)³, 3(1-t)²t, 3(1-t)t², t³.
void bezier3_weights(double t, double out[4]);
Vec2* bezier3_point(Vec2* out, const CubicBezier* c, double t);
// The exact derivative with respect to t.
Vec2* bezier3_tangent(Vec2* out, const CubicBezier* c, double t);

// Bernstein weights of degree 5; returns the first, (1-t)⁵.
double bezier5_weights(double t, double out[6]);
Vec2* bezier5_point(Vec2* out, const QuinticBezier* c, double t);
Vec2* bezier5_tangent(Vec2* out, const QuinticBezier* c, double t);

// de Casteljau at t: first runs from p0 to the point at t, second from there
// to p3. Either output may be the input curve.
void bezier_split(const CubicBezier* c, double t, CubicBezier* first, CubicBezier* second);
// The box of the four control points; an axis with no extent is widened by
// 1e-6 on both sides. Returns the larger of the box's width and height.
double bezier_hull_bounds(const CubicBezier* c, RectD* out);
// Arc length: halved until each piece's control points fit within one unit
// (at most 16 halvings), each piece then measured by its chord.
double bezier_length(const CubicBezier* c);
// Bounds of the curve itself (not of its control points), within about one
// unit; built from the end points of pieces halved until they fit one unit.
void bezier_bounds(const CubicBezier* c, RectD* out);
// The number of chords that flatten the curve to about step:
// ceil(3·longest control leg / step), at least 1. A step that is not a
// positive number, or a count beyond bezier_segment_count_max, gives the
// largest count.
int bezier_segment_count(const CubicBezier* c, double step);
constexpr int bezier_segment_count_max = 1 << 20;
// The parameter at arc length s from the start (s >= 0) or |s| from the end
// (s < 0), measured on the flattening with step 1 and interpolated linearly
// within its chord: 1 (or 0 from the end) when s is beyond the length.
double bezier_param_at_length(const CubicBezier* c, double s);

// Tangent handles of the smooth point p between its neighbours a and b, each
// proportional to the chord on its side (tension 0.7). Both handles stay on p
// when either neighbour is within 2^-23 of it. Outputs may alias inputs.
void curve_smooth_handles(const Vec2* a, const Vec2* p, const Vec2* b, Vec2* in, Vec2* out);
