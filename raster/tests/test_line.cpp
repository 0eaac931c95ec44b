#include <gtest/gtest.h>

#include "raster/line.h"

#include <cmath>
#include <random>

TEST(Line, IntersectTable)
{
    const Vec2 untouched = {-7, -7};
    struct Case {
        Vec2 p0, p1, q0, q1;
        bool meet;
        Vec2 at;
    } cases[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true, {1, 1}},
        {{0, 0}, {1, 0}, {5, -3}, {5, 9}, true, {5, 0}},                // beyond both segments: lines are infinite
        {{0, 0}, {1, 0}, {0, 1}, {1, 1 + 1e-8}, false, untouched},      // det 1e-8 counts as parallel
        {{0, 0}, {1, 0}, {0, 1}, {100, 1 + 1e-6}, true, {-1e8, 0}},     // det 1e-6 does not
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}, false, untouched},
        {{3, 3}, {3, 3}, {0, 0}, {1, 1}, false, untouched},             // degenerate line
        {{0, 0}, {1, 0}, {0, 1}, {1, 1 + 1e-9 * 4}, false, untouched},
        // Crossing just inside and just outside the integer coordinate range.
        {{0, 0}, {1, 0}, {2147483646, -1}, {2147483646, 1}, true, {2147483646, 0}},
        {{0, 0}, {1, 0}, {2147483647, -1}, {2147483647, 1}, false, untouched},
        {{0, 0}, {0, 1}, {-1, -2147483647}, {1, -2147483647}, false, untouched},
        {{0, 0}, {1, 0}, {NAN, 0}, {1, 1}, false, untouched},
    };
    for (const Case& c : cases) {
        Vec2 out = untouched;
        EXPECT_EQ(line_intersect(&c.p0, &c.p1, &c.q0, &c.q1, &out), c.meet) << c.q0.x << "," << c.q1.y;
        EXPECT_NEAR(out.x, c.at.x, std::fabs(c.at.x) * 1e-6) << c.q0.x;
        EXPECT_NEAR(out.y, c.at.y, 1e-9) << c.q0.x;
    }
}

// Nearly parallel lines and coordinates near 2^31: the answer is either a
// refusal that leaves out alone, or a point inside the integer range within
// 1/1024 of the exact crossing (computed here in extended precision). Long,
// nearly parallel directions make the double determinant cancel to noise
// while still far above its absolute limit.
TEST(Line, IntersectNearItsLimitsGivesNoWildPoint)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-1, 1), u01(0, 1);
    int refused = 0, met = 0, met_far = 0;
    for (int i = 0; i < 100000; i++) {
        double X = unit(rng) * 2.1e9, Y = unit(rng) * 2.1e9;
        double ang = unit(rng) * M_PI, turn = std::pow(10.0, -16 * u01(rng)) * (unit(rng) < 0 ? -1 : 1);
        double L = std::pow(10.0, 10 * u01(rng));
        double a = L * u01(rng), b = L * u01(rng), c = L * u01(rng), f = L * u01(rng);
        Vec2 p0 = {X - a * std::cos(ang), Y - a * std::sin(ang)}, p1 = {X + b * std::cos(ang), Y + b * std::sin(ang)};
        Vec2 q0 = {X - c * std::cos(ang + turn), Y - c * std::sin(ang + turn)};
        Vec2 q1 = {X + f * std::cos(ang + turn), Y + f * std::sin(ang + turn)};
        Vec2 out = {-7, -7};
        if (!line_intersect(&p0, &p1, &q0, &q1, &out)) {
            ASSERT_TRUE(out.x == -7 && out.y == -7);
            refused++;
            continue;
        }
        met++;
        typedef long double LD;
        LD dx = (LD)p1.x - p0.x, dy = (LD)p1.y - p0.y, ex = (LD)q1.x - q0.x, ey = (LD)q1.y - q0.y;
        LD t = (((LD)q0.x - p0.x) * ey - ((LD)q0.y - p0.y) * ex) / (dx * ey - dy * ex);
        double x = (double)(p0.x + t * dx), y = (double)(p0.y + t * dy);
        ASSERT_TRUE(std::fabs(out.x) < 2147483647.0 && std::fabs(out.y) < 2147483647.0) << i;
        ASSERT_LE(std::fabs(out.x - x), 1.0 / 1024) << i << " " << out.x << " " << x;
        ASSERT_LE(std::fabs(out.y - y), 1.0 / 1024) << i << " " << out.y << " " << y;
        if (std::fabs(x) > 1e9 && L > 1e6 && std::fabs(turn) < 1e-6) met_far++;
    }
    EXPECT_GT(refused, 10000);
    EXPECT_GT(met, 10000);
    EXPECT_GT(met_far, 30);   // long, nearly parallel lines far out still meet when they can
}

TEST(Line, FeetAndDistances)
{
    Vec2 o = {0, 0}, e = {10, 0}, q = {-3, 5}, out;
    line_foot_point(&out, &o, &e, &q);
    EXPECT_EQ(out.x, -3);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(line_distance(&o, &e, &q), 5);
    EXPECT_EQ(line_foot_offset(&o, &e, &q), -3);
    EXPECT_EQ(line_foot_offset(&e, &o, &q), 13);
    EXPECT_DOUBLE_EQ(line_foot_param(&o, &e, &q), -0.3);
    line_foot_lerp(&out, &o, &e, &q, 0.25);
    EXPECT_EQ(out.x, -3);
    EXPECT_EQ(out.y, 1.25);
    // A tilted line: the foot of (5, 0) on y = x is (2.5, 2.5).
    Vec2 d = {4, 4}, q2 = {5, 0};
    double t = -1, dist = -1;
    line_foot_point_ex(&out, &o, &d, &q2, &t, &dist);
    EXPECT_DOUBLE_EQ(out.x, 2.5);
    EXPECT_DOUBLE_EQ(out.y, 2.5);
    EXPECT_DOUBLE_EQ(t, 0.625);
    EXPECT_DOUBLE_EQ(dist, 5 / std::sqrt(2.0));
    line_foot_point_ex(&out, &o, &d, &q2, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(out.x, 2.5);
    // The output may be the point itself.
    Vec2 self = q2;
    line_foot_point_ex(&self, &o, &d, &self, &t, &dist);
    EXPECT_DOUBLE_EQ(self.y, 2.5);
    EXPECT_DOUBLE_EQ(dist, 5 / std::sqrt(2.0));
}

TEST(Line, DegenerateLinesAndTheParameterAxis)
{
    Vec2 p = {2, 3}, q = {7, 9}, out;
    line_foot_point(&out, &p, &p, &q);
    EXPECT_EQ(out.x, 2);
    EXPECT_EQ(out.y, 3);
    EXPECT_EQ(line_foot_param(&p, &p, &q), 0);
    EXPECT_EQ(line_foot_offset(&p, &p, &q), 0);
    EXPECT_EQ(line_distance(&p, &p, &q), std::hypot(5.0, 6.0));
    // Shorter than about 0.000345: |d|² is below the parallel limit.
    Vec2 short1 = {2.0003, 3};
    line_foot_point(&out, &p, &short1, &q);
    EXPECT_EQ(out.x, 2);
    Vec2 long1 = {2.0004, 3};
    line_foot_point(&out, &p, &long1, &q);
    EXPECT_NEAR(out.x, 7, 1e-9);
    // Vertical: the parameter is divided out on y.
    Vec2 o = {0, 0}, up = {0, 3}, r = {5, 2};
    EXPECT_DOUBLE_EQ(line_foot_param(&o, &up, &r), 2.0 / 3);
    // (2e-5, 0): gx is not below 1e-5, so x is used and the result is a
    // number, not 0/0 from the y axis.
    Vec2 flat = {2e-5, 0};
    double t = line_foot_param(&o, &flat, &r);
    EXPECT_EQ(t, 0);
    Vec2 tiny = {5e-6, 5e-6};
    EXPECT_EQ(line_foot_param(&o, &tiny, &r), 0);
}

TEST(Line, SideRatio)
{
    struct Case {
        Vec2 a, b, p, q;
        double expect;
    } cases[] = {
        {{0, 0}, {10, 0}, {3, 4}, {7, -2}, -0.5},
        {{0, 0}, {10, 0}, {3, 4}, {-9, 12}, 3},
        {{0, 0}, {10, 0}, {3, 4}, {100, 0}, 0},
        {{0, 0}, {10, 0}, {3, 0}, {1, 5}, 0},  // p on the line: no ratio
        // Tilted: unit normal (-0.8, 0.6) of direction (3, 4).
        {{1, 1}, {4, 5}, {1 - 1.6 + 3, 1 + 1.2 + 4}, {1 + 2.4 - 6, 1 - 1.8 - 8}, -1.5},
    };
    for (const Case& c : cases) EXPECT_NEAR(line_side_ratio(&c.a, &c.b, &c.p, &c.q), c.expect, 1e-12) << c.q.x;
}

TEST(Line, SegmentsCrossStrictly)
{
    struct Case {
        Vec2 a, b, c, d;
        int expect;
    } cases[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, 1},   // X
        {{0, 0}, {2, 2}, {2, 2}, {4, 0}, 0},   // shared end point
        {{0, 0}, {2, 0}, {1, 0}, {1, 5}, 0},   // T: c touches ab
        {{0, 0}, {4, 0}, {2, 0}, {6, 0}, 0},   // collinear overlap
        {{0, 0}, {1, 1}, {3, 0}, {2, 5}, 0},   // lines cross, segments do not
        {{0, 0}, {4, 0}, {1, -1}, {1, 1}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segments_cross(&c.a, &c.b, &c.c, &c.d), c.expect) << c.c.x << "," << c.c.y;
        EXPECT_EQ(segments_cross(&c.c, &c.d, &c.b, &c.a), c.expect);
    }
}

TEST(Line, SideClassify)
{
    Vec2 o = {0, 0}, a = {1, 0};
    struct Case {
        Vec2 p[4];
        int expect;
    } cases[] = {
        {{{0, 0}, {5, 0}, {-3, 0}, {1, 0}}, line_side_on},
        {{{0, 1}, {5, 2}, {-3, 1}, {1, 9}}, line_side_positive},  // cross((1,0),(x,y)) = y
        {{{0, -1}, {5, -2}, {-3, -1}, {1, -9}}, line_side_negative},
        {{{0, 1}, {5, 0}, {-3, 1}, {1, 9}}, line_side_positive_on},
        {{{0, -1}, {5, 0}, {-3, 0}, {1, -9}}, line_side_negative_on},
        {{{0, -1}, {5, 0}, {-3, 1}, {1, 0}}, line_side_both},
    };
    for (const Case& c : cases) EXPECT_EQ(line_side_classify(&o, &a, &c.p[0], &c.p[1], &c.p[2], &c.p[3]), c.expect);
}
