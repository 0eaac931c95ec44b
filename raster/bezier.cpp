/*
 * Evaluates cubic and quintic curves through their Bernstein weights and measures cubics by
 * subdivision. Length and bounds both halve the curve with bezier_split until the control points
 * fit within one unit or the depth runs out, then use only the end points of each piece. Finding
 * the parameter for a length instead walks evenly spaced parameters, their number taken from
 * bezier_segment_count, so its total can differ slightly from bezier_length. No state is kept
 * between calls.
 */
#include "raster/bezier.h"

#include <cmath>

namespace {

// A piece whose control points fit within this many units counts as straight.
constexpr double flat_extent = 1.0;
constexpr double hull_pad = 1e-6;
// Handles of a smooth point are this fraction of the neighbour chords.
constexpr double handle_tension = 0.7;
constexpr double handle_min_chord = 1.1920928955078125e-07; // 2^-23

Vec2 lerp(Vec2 a, Vec2 b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

double chord(const CubicBezier* c) { return vec2_distance(&c->p[0], &c->p[3]); }

double hull_extent(const CubicBezier* c)
{
    RectD box;
    return bezier_hull_bounds(c, &box);
}

// Adds the chords of the pieces to sum. The depth limit ends the recursion for curves too large to
// reach the flat size: with the first split in bezier_length, at most 2^16 chords are added.
void length_step(const CubicBezier* c, int depth, double* sum)
{
    if (depth < 1 || hull_extent(c) <= flat_extent) {
        *sum += chord(c);
        return;
    }
    CubicBezier a, b;
    bezier_split(c, 0.5, &a, &b);
    length_step(&a, depth - 1, sum);
    length_step(&b, depth - 1, sum);
}

// The four tests are independent, with no else, so the first point put into an inverted box sets
// both its minimum and its maximum. A NaN coordinate fails every test and leaves the box
// unchanged.
void widen(RectD* r, const Vec2& p)
{
    if (p.x < r->x0) r->x0 = p.x;
    if (p.y < r->y0) r->y0 = p.y;
    if (p.x > r->x1) r->x1 = p.x;
    if (p.y > r->y1) r->y1 = p.y;
}

void bounds_step(const CubicBezier* c, int depth, RectD* out)
{
    if (depth >= 1 && hull_extent(c) > flat_extent) {
        CubicBezier a, b;
        bezier_split(c, 0.5, &a, &b);
        bounds_step(&a, depth - 1, out);
        bounds_step(&b, depth - 1, out);
        return;
    }
    // Only end points lie on the curve for certain; using the inner control points would make the
    // box too large.
    widen(out, c->p[0]);
    widen(out, c->p[3]);
}

} // namespace

void bezier3_weights(double t, double out[4])
{
    double u = 1.0 - t;
    out[0] = u * u * u;
    out[1] = 3.0 * u * u * t;
    out[2] = 3.0 * u * t * t;
    out[3] = t * t * t;
}

Vec2* bezier3_point(Vec2* out, const CubicBezier* c, double t)
{
    double w[4];
    bezier3_weights(t, w);
    Vec2 r = {0.0, 0.0};
    for (int i = 0; i < 4; i++) {
        r.x += w[i] * c->p[i].x;
        r.y += w[i] * c->p[i].y;
    }
    *out = r;
    return out;
}

// d/dt = -3(1-t)²·p0 + (3 - 12t + 9t²)·p1 + (6t - 9t²)·p2 + 3t²·p3
Vec2* bezier3_tangent(Vec2* out, const CubicBezier* c, double t)
{
    double u = 1.0 - t;
    double w[4] = {-3.0 * u * u, 3.0 - 12.0 * t + 9.0 * t * t, 6.0 * t - 9.0 * t * t, 3.0 * t * t};
    Vec2 r = {0.0, 0.0};
    for (int i = 0; i < 4; i++) {
        r.x += w[i] * c->p[i].x;
        r.y += w[i] * c->p[i].y;
    }
    *out = r;
    return out;
}

double bezier5_weights(double t, double out[6])
{
    double u = 1.0 - t, u2 = u * u, t2 = t * t;
    out[0] = u2 * u2 * u;
    out[1] = 5.0 * u2 * u2 * t;
    out[2] = 10.0 * u2 * u * t2;
    out[3] = 10.0 * u2 * t2 * t;
    out[4] = 5.0 * u * t2 * t2;
    out[5] = t2 * t2 * t;
    return out[0];
}

Vec2* bezier5_point(Vec2* out, const QuinticBezier* c, double t)
{
    double w[6];
    bezier5_weights(t, w);
    Vec2 r = {0.0, 0.0};
    for (int i = 0; i < 6; i++) {
        r.x += w[i] * c->p[i].x;
        r.y += w[i] * c->p[i].y;
    }
    *out = r;
    return out;
}

// d/dt of Σ B_i(t)·p_i with the weights
//   -5(1-t)⁴, 5(1-t)³(1-5t), 10t(1-t)²(2-5t), 10t²(1-t)(3-5t), 5t³(4-5t), 5t⁴
Vec2* bezier5_tangent(Vec2* out, const QuinticBezier* c, double t)
{
    double u = 1.0 - t, u2 = u * u, t2 = t * t;
    double w[6] = {
        -5.0 * u2 * u2,
        5.0 * u2 * u * (1.0 - 5.0 * t),
        10.0 * t * u2 * (2.0 - 5.0 * t),
        10.0 * t2 * u * (3.0 - 5.0 * t),
        5.0 * t2 * t * (4.0 - 5.0 * t),
        5.0 * t2 * t2,
    };
    Vec2 r = {0.0, 0.0};
    for (int i = 0; i < 6; i++) {
        r.x += w[i] * c->p[i].x;
        r.y += w[i] * c->p[i].y;
    }
    *out = r;
    return out;
}

void bezier_split(const CubicBezier* c, double t, CubicBezier* first, CubicBezier* second)
{
    // The end points are copied and all new points computed before either output is written, since
    // an output may be the input curve itself.
    Vec2 p0 = c->p[0], p3 = c->p[3];
    Vec2 p01 = lerp(p0, c->p[1], t), p12 = lerp(c->p[1], c->p[2], t), p23 = lerp(c->p[2], p3, t);
    Vec2 p012 = lerp(p01, p12, t), p123 = lerp(p12, p23, t);
    // Both halves receive this same value, so they join without a gap.
    Vec2 mid = lerp(p012, p123, t);
    *first = {{p0, p01, p012, mid}};
    *second = {{mid, p123, p23, p3}};
}

double bezier_hull_bounds(const CubicBezier* c, RectD* out)
{
    RectD r = {c->p[0].x, c->p[0].y, c->p[0].x, c->p[0].y};
    for (int i = 1; i < 4; i++) widen(&r, c->p[i]);
    // Only an extent of exactly zero is padded. A curve collapsed to a point thus reports 2e-6,
    // still far below flat_extent.
    if (r.x1 - r.x0 == 0.0) {
        r.x0 -= hull_pad;
        r.x1 += hull_pad;
    }
    if (r.y1 - r.y0 == 0.0) {
        r.y0 -= hull_pad;
        r.y1 += hull_pad;
    }
    *out = r;
    double w = r.x1 - r.x0, h = r.y1 - r.y0;
    return w > h ? w : h;
}

double bezier_length(const CubicBezier* c)
{
    if (hull_extent(c) <= flat_extent) return chord(c);
    CubicBezier a, b;
    bezier_split(c, 0.5, &a, &b);
    double sum = 0.0;
    length_step(&a, 15, &sum);
    length_step(&b, 15, &sum);
    return sum;
}

void bezier_bounds(const CubicBezier* c, RectD* out)
{
    *out = {2147483647.0, 2147483647.0, -2147483648.0, -2147483648.0};
    // The box starts inverted, so the first end point replaces all four sides.
    bounds_step(c, 16, out);
}

int bezier_segment_count(const CubicBezier* c, double step)
{
    // Written as a negation so that a NaN step is caught as well.
    if (!(step > 0.0)) return bezier_segment_count_max;
    double leg = 0.0;
    for (int i = 0; i < 3; i++) {
        double d = vec2_distance(&c->p[i], &c->p[i + 1]);
        // The self-comparison lets a NaN distance in, and no later ordinary distance can replace
        // it. The count is then NaN too and falls to 1 below.
        if (d > leg || d != d) leg = d;
    }
    // A cubic moves at most three times its longest leg per unit of t, so this many equal
    // parameter steps keep each chord within step. Legs of 10, 20 and 10 with step 8 give 7.5,
    // rounded up to 8.
    double n = ceil(3.0 * leg / step);
    if (!(n >= 1.0)) return 1;
    // The cap comes before the cast, as a huge or infinite double does not fit an int.
    if (n > bezier_segment_count_max) return bezier_segment_count_max;
    return (int)n;
}

// Walks the flattening from one end, adding chord lengths, and interpolates
// linearly within the chord where the running length passes s. The result
// runs from 0 at the starting end; from_end walks backwards from p3.
static double param_walk(const CubicBezier* c, double s, bool from_end)
{
    int n = bezier_segment_count(c, 1.0);
    Vec2 prev = from_end ? c->p[3] : c->p[0];
    double len = 0.0, u_prev = 0.0;
    for (int i = 1; i <= n; i++) {
        double u = (double)i / n;
        Vec2 pt;
        bezier3_point(&pt, c, from_end ? 1.0 - u : u);
        double next = len + vec2_distance(&prev, &pt);
        // Earlier chords left s at or above len, so s < next implies a chord of non-zero length
        // and the division is defined. With four chords of length 1 and s = 1.5, the second gives
        // 0.25 + 0.25 * 0.5 = 0.375.
        if (s < next) return u_prev + (u - u_prev) * (s - len) / (next - len);
        prev = pt;
        len = next;
        u_prev = u;
    }
    return 1.0;
}

double bezier_param_at_length(const CubicBezier* c, double s)
{
    if (s >= 0.0) return param_walk(c, s, false);
    // The backward walk measures from p3, so its result is turned round; running past the start
    // gives 1 - 1 = 0.
    return 1.0 - param_walk(c, -s, true);
}

// T = ((b - p)·|a - p| - (a - p)·|b - p|) / (|a - p| + |b - p|)² · tension;
// in = p - T·|a - p|, out = p + T·|b - p|.
void curve_smooth_handles(const Vec2* a, const Vec2* p, const Vec2* b, Vec2* in, Vec2* out)
{
    // Copied because in or out may point at p.
    Vec2 pp = *p;
    double c = vec2_distance(a, p), f = vec2_distance(b, p);
    // Coincident points give no usable direction, and two zero chords would divide by zero below.
    if (c <= handle_min_chord || f <= handle_min_chord) {
        *in = pp;
        *out = pp;
        return;
    }
    double sq = (c + f) * (c + f);
    // For a = (0,0), p = (10,0), b = (20,0) both chords are 10 and t.x = 200 / 400 * 0.7 = 0.35,
    // which puts the handles at x = 6.5 and 13.5.
    Vec2 t = {((b->x - pp.x) * c - (a->x - pp.x) * f) / sq * handle_tension,
              ((b->y - pp.y) * c - (a->y - pp.y) * f) / sq * handle_tension};
    *in = {pp.x - t.x * c, pp.y - t.y * c};
    *out = {pp.x + t.x * f, pp.y + t.y * f};
}
