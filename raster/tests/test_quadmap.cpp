#include <gtest/gtest.h>

#include "raster/quad.h"
#include "raster/quadmap.h"

#include <cmath>
#include <random>

namespace {

struct Corners {
    Vec2 a, b, c, d;  // (0,0), (1,0), (0,1), (1,1)
};

// The projective map of the unit square onto the corners, solved the usual
// way for a square-to-quadrilateral homography.
struct Homography {
    double a, b, c, d, e, f, g, h;
    Vec2 map(double u, double v) const
    {
        double w = g * u + h * v + 1;
        return {(a * u + b * v + c) / w, (d * u + e * v + f) / w};
    }
};

Homography homography(const Corners& q)
{
    Vec2 p0 = q.a, p1 = q.b, p2 = q.d, p3 = q.c;
    double sx = p0.x - p1.x + p2.x - p3.x, sy = p0.y - p1.y + p2.y - p3.y;
    double dx1 = p1.x - p2.x, dx2 = p3.x - p2.x, dy1 = p1.y - p2.y, dy2 = p3.y - p2.y;
    double den = dx1 * dy2 - dy1 * dx2;
    double g = (sx * dy2 - sy * dx2) / den, h = (dx1 * sy - dy1 * sx) / den;
    return {p1.x - p0.x + g * p1.x, p3.x - p0.x + h * p3.x, p0.x, p1.y - p0.y + g * p1.y,
            p3.y - p0.y + h * p3.y, p0.y, g, h};
}

QuadMap build(const Corners& q, double strength)
{
    QuadMap m = {};
    quadmap_build_strength(&m, &q.a, &q.b, &q.c, &q.d, strength);
    return m;
}

const Corners trapezoid = {{0, 0}, {4, 0}, {1, 2}, {3, 2}};
const Corners general = {{0, 0}, {10, 1}, {2, 8}, {9, 6}};

} // namespace

TEST(PerspectiveLine, PointAndParamAreInverse)
{
    PerspectiveLine l;
    Vec2 eye = {2, 4}, a = {0, 0}, c = {1, 2};
    pline_init(&l, 1, &eye, &a, &c);
    EXPECT_DOUBLE_EQ(l.e, std::sqrt(20.0));
    EXPECT_DOUBLE_EQ(l.f, std::sqrt(5.0));
    EXPECT_DOUBLE_EQ(l.ratio, 0.5);
    // Halfway along the edge in depth lies 2/3 of the way along the side.
    Vec2 p;
    pline_point(&p, &l, 0.5);
    EXPECT_DOUBLE_EQ(p.x, 2.0 / 3);
    EXPECT_DOUBLE_EQ(p.y, 4.0 / 3);
    for (double u : {0.0, 0.1, 0.5, 0.9, 1.0}) {
        pline_point(&p, &l, u);
        EXPECT_NEAR(pline_param(&l, &p), u, 1e-14);
    }
    // Affine: a plain parameter; an eye on the start point keeps a 1e-6 depth.
    pline_init(&l, 0, &eye, &a, &c);
    pline_point(&p, &l, 0.25);
    EXPECT_EQ(p.x, 0.25);
    EXPECT_EQ(l.ratio, 1);
    pline_init(&l, 1, &a, &a, &c);
    EXPECT_EQ(l.e, 1e-6);
    EXPECT_TRUE(std::isfinite(pline_param(&l, &c)));
}

TEST(QuadMap, ParallelogramAndTrapezoid)
{
    Corners para = {{1, 1}, {5, 2}, {2, 4}, {6, 5}};
    QuadMap m = build(para, 1);
    EXPECT_FALSE(m.v1_found);
    EXPECT_FALSE(m.v2_found);
    for (const PerspectiveLine& l : m.lines) EXPECT_EQ(l.perspective, 0);
    Vec2 st = {0.5, 0.5}, out;
    EXPECT_TRUE(quadmap_eval(&m, &st, &out));
    EXPECT_DOUBLE_EQ(out.x, 3.5);
    EXPECT_DOUBLE_EQ(out.y, 3);
    Vec2 far = {1e6, -3e5};
    EXPECT_TRUE(quadmap_in_front(&m, &far));

    m = build(trapezoid, 1);
    EXPECT_FALSE(m.v1_found);
    ASSERT_TRUE(m.v2_found);
    EXPECT_DOUBLE_EQ(m.v2.x, 2);
    EXPECT_DOUBLE_EQ(m.v2.y, 4);
    EXPECT_DOUBLE_EQ(m.lines[2].e, std::sqrt(20.0));
    EXPECT_DOUBLE_EQ(m.lines[3].f, std::sqrt(5.0));
    EXPECT_EQ(m.kind, quadmap_convex_pos);  // A, B, D, C runs clockwise on screen
    EXPECT_TRUE(quadmap_eval(&m, &st, &out));
    EXPECT_DOUBLE_EQ(out.x, 2);
    EXPECT_DOUBLE_EQ(out.y, 4.0 / 3);
    Vec2 back;
    EXPECT_TRUE(quadmap_inverse(&m, &out, &back));
    EXPECT_NEAR(back.x, 0.5, 1e-12);
    EXPECT_NEAR(back.y, 0.5, 1e-12);
    // The horizon is y = 4: the shape lies below it.
    Vec2 beyond = {2, 4.5}, before = {-100, 3.9}, on = {7, 4};
    EXPECT_FALSE(quadmap_in_front(&m, &beyond));
    EXPECT_TRUE(quadmap_in_front(&m, &before));
    EXPECT_FALSE(quadmap_in_front(&m, &on));
}

// At full strength the map is the projective map of the square, whichever
// way round the shape runs, and the inverse undoes it.
TEST(QuadMap, FullStrengthIsTheHomography)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> coord(-200, 200), unit(0, 1);
    int tested[4] = {};
    for (int n = 0; tested[2] + tested[3] < 400;) {
        Corners q = {{coord(rng), coord(rng)}, {coord(rng), coord(rng)}, {coord(rng), coord(rng)},
                     {coord(rng), coord(rng)}};
        QuadMap m = build(q, 1);
        if (m.kind != quadmap_convex_pos && m.kind != quadmap_convex_neg) continue;
        tested[m.kind]++;
        n++;
        Homography h = homography(q);
        for (int i = 0; i < 10; i++) {
            Vec2 st = {unit(rng), unit(rng)}, out, back;
            ASSERT_TRUE(quadmap_eval(&m, &st, &out));
            Vec2 want = h.map(st.x, st.y);
            ASSERT_NEAR(out.x, want.x, 1e-9 * 400) << n << " " << st.x << "," << st.y;
            ASSERT_NEAR(out.y, want.y, 1e-9 * 400) << n << " " << st.x << "," << st.y;
            ASSERT_TRUE(quadmap_inverse(&m, &out, &back));
            ASSERT_NEAR(back.x, st.x, 1e-9) << n;
            ASSERT_NEAR(back.y, st.y, 1e-9) << n;
        }
        // The corners themselves.
        Vec2 one = {1, 1}, out;
        quadmap_eval(&m, &one, &out);
        EXPECT_NEAR(out.x, q.d.x, 1e-9 * 400);
        EXPECT_NEAR(out.y, q.d.y, 1e-9 * 400);
    }
    EXPECT_GT(tested[2], 50);
    EXPECT_GT(tested[3], 50);
}

TEST(QuadMap, StrengthFlattensThePerspective)
{
    // Below 1e-6 every line turns affine: the bilinear patch.
    QuadMap m = build(general, 1e-7);
    for (const PerspectiveLine& l : m.lines) {
        EXPECT_EQ(l.perspective, 0);
        EXPECT_EQ(l.e, 1);
        EXPECT_EQ(l.f, 1);
    }
    Vec2 st = {0.2, 0.7}, out, back;
    quadmap_eval(&m, &st, &out);
    Vec2 bilinear = {0.8 * (0.3 * 0 + 0.7 * 2) + 0.2 * (0.3 * 10 + 0.7 * 9),
                     0.8 * (0.3 * 0 + 0.7 * 8) + 0.2 * (0.3 * 1 + 0.7 * 6)};
    EXPECT_NEAR(out.x, bilinear.x, 1e-12);
    EXPECT_NEAR(out.y, bilinear.y, 1e-12);
    EXPECT_EQ(m.strength, 1e-7);

    // The symmetric trapezoid at strength 0.5: the partner sides are equal,
    // so each side's depths move halfway to their mean.
    m = build(trapezoid, 0.5);
    double e = std::sqrt(20.0), f = std::sqrt(5.0);
    EXPECT_NEAR(m.lines[2].e, (3 * e + f) / 4, 1e-12);
    EXPECT_NEAR(m.lines[2].f, (e + 3 * f) / 4, 1e-12);
    EXPECT_NEAR(m.lines[2].f_minus_e, (f - e) / 2, 1e-12);
    EXPECT_EQ(m.lines[2].ratio, 0.5);  // kept as built

    // General shape: both pairs in perspective, each side blended with its
    // partner as built (not as already blended), weighted by the squared
    // ratio of the other pair.
    QuadMap built = {};
    quadmap_build(&built, &general.a, &general.b, &general.c, &general.d);
    const double k = 0.5;
    m = build(general, k);
    ASSERT_TRUE(built.v1_found && built.v2_found);
    for (int i = 0; i < 4; i++) {
        const PerspectiveLine &l = built.lines[i], &partner = built.lines[i ^ 1];
        double r = std::max(built.lines[i < 2 ? 2 : 0].ratio, built.lines[i < 2 ? 3 : 1].ratio), mix = r * r;
        double zf = partner.f + (l.f - partner.f) * k, ze = partner.e + (l.e - partner.e) * k;
        double F = zf + (l.f - zf) * mix, E = ze + (l.e - ze) * mix, mid = (F + E) / 2;
        EXPECT_NEAR(m.lines[i].f, mid + (F - mid) * k, 1e-12) << i;
        EXPECT_NEAR(m.lines[i].e, mid + (E - mid) * k, 1e-12) << i;
    }
    // The inverse still undoes the evaluation at any strength and winding.
    const Corners reversed = {general.b, general.a, general.d, general.c};
    for (double s : {1.0, 0.5, 0.1, 0.0})
        for (const Corners* q : {&general, &reversed, &trapezoid}) {
            m = build(*q, s);
            ASSERT_TRUE(m.kind == quadmap_convex_pos || m.kind == quadmap_convex_neg);
            quadmap_eval(&m, &st, &out);
            ASSERT_TRUE(quadmap_inverse(&m, &out, &back)) << s;
            EXPECT_NEAR(back.x, 0.2, 1e-9) << s;
            EXPECT_NEAR(back.y, 0.7, 1e-9) << s;
        }
    // Strengths outside 0..1 are clamped.
    m = build(general, 7);
    EXPECT_EQ(m.strength, 1);
    m = build(general, NAN);
    EXPECT_EQ(m.strength, 0);
}

TEST(QuadMap, InverseFailures)
{
    const Corners dart = {{0, 0}, {4, 0}, {0, 4}, {1, 1}};     // D pulled inside
    const Corners bowtie = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};   // around A, B, D, C: crossed
    const Corners line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    for (const Corners* q : {&dart, &bowtie, &line}) {
        QuadMap m = build(*q, 1);
        EXPECT_TRUE(m.kind == quadmap_unusable || m.kind == quadmap_degenerate);
        Vec2 p = {0.5, 0.3}, out = {9, 9};
        EXPECT_FALSE(quadmap_inverse(&m, &p, &out));
        EXPECT_EQ(out.x, 0);
        EXPECT_EQ(out.y, 0);
    }
    EXPECT_EQ(build(line, 1).kind, quadmap_degenerate);
    // Points the patch does not reach (no real root of the inverse's
    // quadratic) fail with (0, 0); a wide grid around a converging shape
    // meets some.
    QuadMap m = build(general, 0.5);
    int failures = 0;
    for (int y = -400; y <= 400; y += 20)
        for (int x = -400; x <= 400; x += 20) {
            Vec2 p = {(double)x, (double)y}, out = {9, 9};
            if (quadmap_inverse(&m, &p, &out)) continue;
            failures++;
            EXPECT_EQ(out.x, 0);
            EXPECT_EQ(out.y, 0);
        }
    EXPECT_GT(failures, 0);
    m = build(trapezoid, 1);
    // In place.
    Vec2 st = {0.25, 0.75}, pt;
    quadmap_eval(&m, &st, &pt);
    EXPECT_TRUE(quadmap_invert_in_place(&m, &pt));
    EXPECT_NEAR(pt.x, 0.25, 1e-12);
    EXPECT_NEAR(pt.y, 0.75, 1e-12);
}

TEST(QuadMap, PointCallbackMapsTheUnitCircleIntoTheShape)
{
    QuadMapPointContext ctx = {};
    quadmap_build(&ctx.map, &trapezoid.a, &trapezoid.b, &trapezoid.c, &trapezoid.d);
    ctx.offset = {0.5, 0.5};
    ctx.scale = {0.5, 0.5};
    Vec2 tangent = {0, 1};
    // The circle's rightmost point touches side BD at its perspective middle.
    Vec2 p = {1, 0};
    quadmap_point_callback(&p, &tangent, &ctx);
    Vec2 st = {1, 0.5}, want;
    quadmap_eval(&ctx.map, &st, &want);
    EXPECT_DOUBLE_EQ(p.x, want.x);
    EXPECT_DOUBLE_EQ(p.y, want.y);
    EXPECT_NEAR(p.y, 4.0 / 3, 1e-12);
    // Every point of a slightly smaller circle lies inside the shape (the
    // circle itself touches all four sides).
    for (int i = 0; i < 32; i++) {
        Vec2 c = {0.999 * std::cos(i * M_PI / 16), 0.999 * std::sin(i * M_PI / 16)};
        quadmap_point_callback(&c, &tangent, &ctx);
        EXPECT_NE(quad_point_side(&trapezoid.a, &trapezoid.b, &trapezoid.d, &trapezoid.c, &c), 0) << i;
    }
}
