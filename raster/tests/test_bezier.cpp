#include <gtest/gtest.h>

#include "raster/bezier.h"

#include <cmath>

namespace {

// Independent evaluation by repeated interpolation (de Casteljau).
Vec2 casteljau(const Vec2* pts, int n, double t)
{
    Vec2 w[6];
    for (int i = 0; i < n; i++) w[i] = pts[i];
    for (int k = n - 1; k > 0; k--)
        for (int i = 0; i < k; i++) w[i] = {w[i].x + (w[i + 1].x - w[i].x) * t, w[i].y + (w[i + 1].y - w[i].y) * t};
    return w[0];
}

// Arc length by Simpson's rule over the speed |B'(t)|.
double simpson_length(const CubicBezier* c, int steps)
{
    auto speed = [&](double t) {
        Vec2 d;
        bezier3_tangent(&d, c, t);
        return std::hypot(d.x, d.y);
    };
    double h = 1.0 / steps, sum = speed(0) + speed(1);
    for (int i = 1; i < steps; i++) sum += speed(i * h) * (i % 2 ? 4 : 2);
    return sum * h / 3;
}

const CubicBezier arch = {{{0, 0}, {0, 50}, {100, 50}, {100, 0}}};
const CubicBezier wiggle = {{{10, 20}, {200, -80}, {-50, 140}, {160, 90}}};
const QuinticBezier quint = {{{0, 0}, {30, 80}, {90, -40}, {120, 60}, {150, 10}, {200, 70}}};

} // namespace

TEST(Bezier, PointsAndWeightsMatchRepeatedInterpolation)
{
    for (double t : {0.0, 0.1, 0.25, 0.5, 0.77, 1.0}) {
        double w3[4], w5[6];
        bezier3_weights(t, w3);
        EXPECT_NEAR(w3[0] + w3[1] + w3[2] + w3[3], 1.0, 1e-15);
        EXPECT_EQ(bezier5_weights(t, w5), w5[0]);
        EXPECT_NEAR(w5[0], std::pow(1 - t, 5), 1e-15);
        Vec2 got, want = casteljau(wiggle.p, 4, t);
        bezier3_point(&got, &wiggle, t);
        EXPECT_NEAR(got.x, want.x, 1e-12) << t;
        EXPECT_NEAR(got.y, want.y, 1e-12) << t;
        want = casteljau(quint.p, 6, t);
        bezier5_point(&got, &quint, t);
        EXPECT_NEAR(got.x, want.x, 1e-12) << t;
        EXPECT_NEAR(got.y, want.y, 1e-12) << t;
    }
}

TEST(Bezier, TangentsAreDerivatives)
{
    const double h = 1e-6;
    for (double t : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        Vec2 d, a, b;
        bezier3_tangent(&d, &wiggle, t);
        a = casteljau(wiggle.p, 4, t - h);
        b = casteljau(wiggle.p, 4, t + h);
        EXPECT_NEAR(d.x, (b.x - a.x) / (2 * h), 1e-4) << t;
        EXPECT_NEAR(d.y, (b.y - a.y) / (2 * h), 1e-4) << t;
        bezier5_tangent(&d, &quint, t);
        a = casteljau(quint.p, 6, t - h);
        b = casteljau(quint.p, 6, t + h);
        EXPECT_NEAR(d.x, (b.x - a.x) / (2 * h), 1e-4) << t;
        EXPECT_NEAR(d.y, (b.y - a.y) / (2 * h), 1e-4) << t;
    }
    // End tangents are the end legs times the degree.
    Vec2 d;
    bezier3_tangent(&d, &wiggle, 0);
    EXPECT_DOUBLE_EQ(d.x, 3 * (200 - 10));
    bezier5_tangent(&d, &quint, 1);
    EXPECT_DOUBLE_EQ(d.y, 5 * (70 - 10));
}

TEST(Bezier, SplitHalvesRetraceTheCurve)
{
    const double t = 0.3;
    CubicBezier a, b;
    bezier_split(&wiggle, t, &a, &b);
    for (double u : {0.0, 0.4, 1.0}) {
        Vec2 pa, pb, wa, wb;
        bezier3_point(&pa, &a, u);
        bezier3_point(&pb, &b, u);
        bezier3_point(&wa, &wiggle, t * u);
        bezier3_point(&wb, &wiggle, t + (1 - t) * u);
        EXPECT_NEAR(pa.x, wa.x, 1e-12);
        EXPECT_NEAR(pa.y, wa.y, 1e-12);
        EXPECT_NEAR(pb.x, wb.x, 1e-12);
        EXPECT_NEAR(pb.y, wb.y, 1e-12);
    }
    // Splitting into the input curve itself.
    CubicBezier c = wiggle, rest;
    bezier_split(&c, t, &c, &rest);
    EXPECT_EQ(c.p[3].x, a.p[3].x);
    EXPECT_EQ(rest.p[1].y, b.p[1].y);
    c = wiggle;
    bezier_split(&c, t, &rest, &c);
    EXPECT_EQ(c.p[1].x, b.p[1].x);
    EXPECT_EQ(rest.p[2].y, a.p[2].y);
}

TEST(Bezier, HullBoundsWidenFlatAxes)
{
    RectD r;
    const CubicBezier dot = {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
    EXPECT_NEAR(bezier_hull_bounds(&dot, &r), 2e-6, 1e-15);
    EXPECT_NEAR(r.x0, 5 - 1e-6, 1e-15);
    EXPECT_NEAR(r.y1, 5 + 1e-6, 1e-15);
    const CubicBezier flat = {{{0, 3}, {10, 3}, {-4, 3}, {2, 3}}};
    EXPECT_EQ(bezier_hull_bounds(&flat, &r), 14);
    EXPECT_EQ(r.x0, -4);
    EXPECT_EQ(r.x1, 10);
    EXPECT_NEAR(r.y1 - r.y0, 2e-6, 1e-15);
    EXPECT_EQ(bezier_hull_bounds(&arch, &r), 100);
    EXPECT_EQ(r.y1, 50);
}

TEST(Bezier, Length)
{
    const CubicBezier dot = {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
    EXPECT_EQ(bezier_length(&dot), 0);
    const CubicBezier line = {{{0, 0}, {30, 40}, {45, 60}, {60, 80}}};
    EXPECT_NEAR(bezier_length(&line), 100, 1e-9);
    // A small curve within one unit is measured by its chord.
    const CubicBezier tiny = {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}};
    EXPECT_EQ(bezier_length(&tiny), 1);
    // Curved: the flattening is within a small fraction of the true length.
    for (const CubicBezier* c : {&arch, &wiggle}) {
        double want = simpson_length(c, 20000), got = bezier_length(c);
        EXPECT_LE(got, want + 1e-9);  // chords never exceed the arc
        EXPECT_NEAR(got, want, want * 1e-4);
    }
}

TEST(Bezier, BoundsFollowTheCurveNotItsControlPoints)
{
    RectD r;
    bezier_bounds(&arch, &r);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.y1, 37.5);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 100);
    // Every sampled point lies within one unit of the box, and the box is no
    // more than one unit larger than the samples' extent.
    bezier_bounds(&wiggle, &r);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int i = 0; i <= 4000; i++) {
        Vec2 p;
        bezier3_point(&p, &wiggle, i / 4000.0);
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    EXPECT_NEAR(r.x0, x0, 1.0);
    EXPECT_NEAR(r.y0, y0, 1.0);
    EXPECT_NEAR(r.x1, x1, 1.0);
    EXPECT_NEAR(r.y1, y1, 1.0);
    EXPECT_GT(y0, -80);  // the control points lie well outside the curve
}

TEST(Bezier, SegmentCount)
{
    const CubicBezier legs = {{{0, 0}, {2.2, 0}, {2.2, 1}, {2.2, 2}}};
    EXPECT_EQ(bezier_segment_count(&legs, 1), 7);
    EXPECT_EQ(bezier_segment_count(&legs, 10), 1);
    const CubicBezier dot = {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
    EXPECT_EQ(bezier_segment_count(&dot, 1), 1);
    // Nonsense steps and huge curves stay within a count a caller can loop over.
    EXPECT_EQ(bezier_segment_count(&legs, 0), bezier_segment_count_max);
    EXPECT_EQ(bezier_segment_count(&legs, NAN), bezier_segment_count_max);
    const CubicBezier huge = {{{0, 0}, {1e300, 0}, {0, 0}, {1, 1}}};
    EXPECT_EQ(bezier_segment_count(&huge, 1), bezier_segment_count_max);
}

TEST(Bezier, ParamAtLength)
{
    const CubicBezier line = {{{0, 0}, {100.0 / 3, 0}, {200.0 / 3, 0}, {100, 0}}};
    struct Case {
        double s, t;
    } cases[] = {{0, 0}, {-0.0, 0}, {25, 0.25}, {-25, 0.75}, {99.5, 0.995}, {100, 1}, {1000, 1}, {-1000, 0}};
    for (const Case& c : cases) EXPECT_NEAR(bezier_param_at_length(&line, c.s), c.t, 1e-12) << c.s;
    // -0.0 is not below 0: it measures from the start, where -1e-300 measures from the end.
    EXPECT_EQ(bezier_param_at_length(&line, -0.0), 0);
    EXPECT_NEAR(bezier_param_at_length(&line, -1e-300), 1, 1e-12);
    // On a curve, the arc up to the returned parameter has the asked length.
    double total = bezier_length(&wiggle);
    for (double s : {10.0, 100.0, 250.0, -60.0}) {
        double t = bezier_param_at_length(&wiggle, s);
        CubicBezier a, b;
        bezier_split(&wiggle, t, &a, &b);
        double want = s >= 0 ? s : total + s;
        EXPECT_NEAR(bezier_length(&a), want, 0.05) << s;
    }
}

TEST(Bezier, SmoothHandles)
{
    Vec2 a = {-1, 0}, p = {0, 0}, b = {3, 0}, in, out;
    curve_smooth_handles(&a, &p, &b, &in, &out);
    EXPECT_DOUBLE_EQ(in.x, -0.2625);
    EXPECT_DOUBLE_EQ(out.x, 0.7875);
    EXPECT_EQ(in.y, 0);
    EXPECT_EQ(out.y, 0);
    // At a corner the handles lie along the direction from a to b.
    Vec2 a2 = {0, 0}, p2 = {4, 4}, b2 = {8, 0};
    curve_smooth_handles(&a2, &p2, &b2, &in, &out);
    EXPECT_DOUBLE_EQ(in.y, 4);
    EXPECT_DOUBLE_EQ(out.y, 4);
    EXPECT_LT(in.x, 4);
    EXPECT_GT(out.x, 4);
    // A neighbour (almost) on the point leaves both handles on it.
    Vec2 near = {1e-8, 0};
    curve_smooth_handles(&near, &p2, &b2, &in, &out);
    curve_smooth_handles(&near, &p, &b, &in, &out);
    EXPECT_EQ(in.x, 0);
    EXPECT_EQ(out.x, 0);
    // Writing the out-handle over the point itself.
    Vec2 q = p;
    curve_smooth_handles(&a, &q, &b, &in, &q);
    EXPECT_DOUBLE_EQ(in.x, -0.2625);
    EXPECT_DOUBLE_EQ(q.x, 0.7875);
}
