/*
 * Does double-precision arithmetic on points and directions: sums, blends, lengths, angles and
 * rotations. Each function with an out argument builds the whole result from its inputs before
 * assigning it, which is why out may be one of them. Lengths, distances and unit vectors all go
 * through length_xy, so very small and very large vectors get the same care.
 */
#include "raster/vec2.h"

#include <cfloat>
#include <cmath>

Vec2* vec2_add(Vec2* out, const Vec2* a, const Vec2* b)
{
    *out = {a->x + b->x, a->y + b->y};
    return out;
}

Vec2* vec2_sub(Vec2* out, const Vec2* a, const Vec2* b)
{
    *out = {b->x - a->x, b->y - a->y};
    return out;
}

Vec2* vec2_lerp(Vec2* out, const Vec2* a, const Vec2* b, double t)
{
    *out = {a->x + (b->x - a->x) * t, a->y + (b->y - a->y) * t};
    return out;
}

namespace {

// sqrt(x² + y²), through hypot where the squares would underflow or overflow
// (a vector of length 1e-300 still has a length).
double length_xy(double x, double y)
{
    double s = x * x + y * y;
    // A sum that is zero, subnormal, infinite or NaN fails this test and takes the hypot path; (3,
    // 4) gives 25 and takes sqrt.
    if (s >= DBL_MIN && s <= DBL_MAX) return sqrt(s);
    return hypot(x, y);
}

Vec2 unit_xy(double x, double y)
{
    double len = length_xy(x, y);
    // A zero vector would otherwise divide 0 by 0 and give NaN.
    if (len == 0.0) return {0.0, 0.0};
    return {x / len, y / len};
}

} // namespace

// d is not limited to the distance: from (0, 0) towards (3, 4), d = 10 scales (0.6, 0.8) to (6,
// 8), past b.
Vec2* vec2_advance(Vec2* out, const Vec2* a, const Vec2* b, double d)
{
    Vec2 u = unit_xy(b->x - a->x, b->y - a->y);
    *out = {a->x + u.x * d, a->y + u.y * d};
    return out;
}

double vec2_length(const Vec2* v) { return length_xy(v->x, v->y); }

double vec2_distance(const Vec2* a, const Vec2* b) { return length_xy(b->x - a->x, b->y - a->y); }

double vec2_angle(const Vec2* v) { return atan2(v->y, v->x); }

double vec2_angle_between(const Vec2* a, const Vec2* b) { return atan2(b->y - a->y, b->x - a->x); }

double vec2_line_angle(const Vec2* v)
{
    double a = atan2(v->y, v->x);
    // (0, -1) has angle -pi/2 and becomes pi/2, the same as (0, 1).
    return a < 0.0 ? a + M_PI : a;
}

Vec2* vec2_normalize(Vec2* out, const Vec2* v)
{
    *out = unit_xy(v->x, v->y);
    return out;
}

Vec2* vec2_normalize_xy(Vec2* out, double x, double y)
{
    *out = unit_xy(x, y);
    return out;
}

Vec2* vec2_direction(Vec2* out, const Vec2* a, const Vec2* b)
{
    *out = unit_xy(b->x - a->x, b->y - a->y);
    return out;
}

Vec2* vec2_from_angle(Vec2* out, double theta)
{
    *out = {cos(theta), sin(theta)};
    return out;
}

Vec2* vec2_rotate(Vec2* out, const Vec2* v, double theta)
{
    double c = cos(theta), s = sin(theta);
    *out = {v->x * c - v->y * s, v->x * s + v->y * c};
    return out;
}

Vec2* vec2_rotate_about(Vec2* out, const Vec2* centre, const Vec2* p, double theta)
{
    Vec2 d = {p->x - centre->x, p->y - centre->y};
    double c = cos(theta), s = sin(theta);
    *out = {centre->x + d.x * c - d.y * s, centre->y + d.x * s + d.y * c};
    return out;
}
