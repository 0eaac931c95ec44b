#include "raster/line.h"

#include <cmath>

namespace {

// Lines whose direction cross product is below this are parallel; it also
// refuses perpendicular feet on lines shorter than about 0.000345 (|d|²).
constexpr double parallel_eps = 1.1920928955078125e-07; // 2^-23
// The farthest a crossing may lie and still be an integer coordinate.
constexpr double coord_limit = 2147483647.0;
// A crossing whose rounding error may exceed this (in coordinate units) is
// refused: with long, nearly parallel directions the determinant cancels to
// noise long before its absolute size falls below parallel_eps.
constexpr double crossing_max_error = 1.0 / 1024;
// Rounding bound of a difference of two products of differences of doubles
// (each step adds at most 2^-53 relative), with slack.
constexpr double cross_rel_error = 8.0 * 1.1102230246251565e-16; // 8·2^-53
// Axes of a line shorter than this give no parameter.
constexpr double param_eps = 1e-5;

Vec2 sub(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }

// The parameter of f along p0->p1, divided on the longer axis so the division
// is well conditioned.
double param_of(const Vec2* p0, const Vec2* p1, const Vec2& f)
{
    double dx = p1->x - p0->x, dy = p1->y - p0->y;
    double gx = fabs(dx), gy = fabs(dy);
    if (gx < param_eps && gy <= param_eps) return 0.0;
    if (gx >= gy) return (f.x - p0->x) / dx;
    return (f.y - p0->y) / dy;
}

} // namespace

// det = cross(p1 - p0, q1 - q0); t = cross(q0 - p0, q1 - q0) / det;
// crossing = p0 + t·(p1 - p0).
bool line_intersect(const Vec2* p0, const Vec2* p1, const Vec2* q0, const Vec2* q1, Vec2* out)
{
    Vec2 d = sub(*p1, *p0), e = sub(*q1, *q0), w = sub(*q0, *p0);
    double det = vec2_cross(d, e);
    // Also refuses a NaN determinant.
    if (!(fabs(det) >= parallel_eps)) return false;
    double num = vec2_cross(w, e);
    double t = num / det;
    double x = p0->x + t * d.x, y = p0->y + t * d.y;
    if (!(fabs(x) < coord_limit) || !(fabs(y) < coord_limit)) return false;
    // Bound the error of t from the rounding of both cross products, then of
    // the crossing: |err x| <= |err t|·|d.x| + (|t·d.x| + |x|)·2^-53.
    double det_err = cross_rel_error * (fabs(d.x * e.y) + fabs(d.y * e.x));
    double num_err = cross_rel_error * (fabs(w.x * e.y) + fabs(w.y * e.x));
    double t_err = (num_err + fabs(t) * det_err) / fabs(det) + fabs(t) * cross_rel_error;
    double ulp = cross_rel_error / 8;
    double x_err = t_err * fabs(d.x) + (fabs(t * d.x) + fabs(x)) * ulp;
    double y_err = t_err * fabs(d.y) + (fabs(t * d.y) + fabs(y)) * ulp;
    if (!(x_err <= crossing_max_error && y_err <= crossing_max_error)) return false;
    *out = {x, y};
    return true;
}

Vec2* line_foot_point(Vec2* out, const Vec2* p0, const Vec2* p1, const Vec2* q)
{
    Vec2 d = sub(*p1, *p0);
    Vec2 q1 = {q->x - d.y, q->y + d.x};
    Vec2 f;
    if (!line_intersect(p0, p1, q, &q1, &f)) f = *p0;
    *out = f;
    return out;
}

Vec2* line_foot_point_ex(Vec2* out, const Vec2* p0, const Vec2* p1, const Vec2* q, double* t, double* distance)
{
    Vec2 qq = *q, f;
    line_foot_point(&f, p0, p1, &qq);
    if (t) *t = param_of(p0, p1, f);
    if (distance) *distance = vec2_distance(&f, &qq);
    *out = f;
    return out;
}

double line_foot_param(const Vec2* p0, const Vec2* p1, const Vec2* q)
{
    Vec2 f;
    line_foot_point(&f, p0, p1, q);
    return param_of(p0, p1, f);
}

double line_distance(const Vec2* p0, const Vec2* p1, const Vec2* q)
{
    Vec2 f;
    line_foot_point(&f, p0, p1, q);
    return vec2_distance(&f, q);
}

double line_foot_offset(const Vec2* p0, const Vec2* p1, const Vec2* q)
{
    Vec2 u, f;
    vec2_direction(&u, p0, p1);
    line_foot_point(&f, p0, p1, q);
    return (f.x - p0->x) * u.x + (f.y - p0->y) * u.y;
}

Vec2* line_foot_lerp(Vec2* out, const Vec2* p0, const Vec2* p1, const Vec2* q, double t)
{
    Vec2 f, qq = *q;
    line_foot_point(&f, p0, p1, &qq);
    *out = {f.x + (qq.x - f.x) * t, f.y + (qq.y - f.y) * t};
    return out;
}

// m is the perpendicular to ab through a. p' and q' are the feet of p and q on
// m, q'' the foot of q' on line a->p'; the result is q'''s parameter along
// a->p', the ratio of the two signed distances from ab.
double line_side_ratio(const Vec2* a, const Vec2* b, const Vec2* p, const Vec2* q)
{
    Vec2 m1 = {a->x - (b->y - a->y), a->y + (b->x - a->x)};
    Vec2 pf, qf, qff;
    line_foot_point(&pf, a, &m1, p);
    line_foot_point(&qf, a, &m1, q);
    line_foot_point(&qff, a, &pf, &qf);
    return param_of(a, &pf, qff);
}

int segments_cross(const Vec2* a, const Vec2* b, const Vec2* c, const Vec2* d)
{
    Vec2 ab = sub(*b, *a), cd = sub(*d, *c);
    if (!(vec2_cross(ab, sub(*c, *a)) * vec2_cross(ab, sub(*d, *a)) < 0.0)) return 0;
    return vec2_cross(cd, sub(*a, *c)) * vec2_cross(cd, sub(*b, *c)) < 0.0 ? 1 : 0;
}

int line_side_classify(const Vec2* o, const Vec2* a, const Vec2* p0, const Vec2* p1, const Vec2* p2,
                       const Vec2* p3)
{
    Vec2 dir = sub(*a, *o);
    const Vec2* pts[4] = {p0, p1, p2, p3};
    int pos = 0, neg = 0, on = 0;
    for (const Vec2* p : pts) {
        double s = vec2_cross(dir, sub(*p, *o));
        if (s > 0.0) pos++;
        else if (s < 0.0) neg++;
        else on++;
    }
    if (pos && neg) return line_side_both;
    if (on == 4) return line_side_on;
    if (pos) return on ? line_side_positive_on : line_side_positive;
    return on ? line_side_negative_on : line_side_negative;
}
