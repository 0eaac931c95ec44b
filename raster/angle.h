// Angles in radians.
#pragma once

#include "raster/vec2.h"

// Into [-pi, pi]; exactly -pi and pi come back unchanged.
double angle_wrap(double theta);
// The signed turn from a to b.
double angle_diff(double a, double b);
// The signed turn from direction p0->p1 to direction q0->q1.
double angle_between_dirs(const Vec2* p0, const Vec2* p1, const Vec2* q0, const Vec2* q1);
// The angle between two undirected lines, in [-pi/2, pi/2].
double line_angle_between(const Vec2* p0, const Vec2* p1, const Vec2* q0, const Vec2* q1);
