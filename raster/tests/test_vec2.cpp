/*
 * Pins the conventions of the vector and angle helpers: operand order, sign of turns, and results
 * for degenerate input. Exact comparison is used where the result should carry no rounding, and a
 * tolerance where sine, cosine or a wrap by 2 pi leaves a residue.
 */
#include <gtest/gtest.h>

#include "raster/angle.h"
#include "raster/vec2.h"

#include <cmath>

TEST(Vec2, ArithmeticAndOrderOfOperands)
{
    Vec2 a = {1, 2}, b = {4, 6}, out;
    EXPECT_EQ(vec2_add(&out, &a, &b), &out);
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.y, 8);
    vec2_sub(&out, &a, &b);  // b - a
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(out.y, 4);
    vec2_lerp(&out, &a, &b, 0.5);
    EXPECT_EQ(out.x, 2.5);
    EXPECT_EQ(out.y, 4);
    EXPECT_EQ(vec2_distance(&a, &b), 5);
    // Moves 10 units from a towards b: (3, 4) / 5 * 10 added to (1, 2) gives (7, 10).
    vec2_advance(&out, &a, &b, 10);
    EXPECT_DOUBLE_EQ(out.x, 7);
    EXPECT_DOUBLE_EQ(out.y, 10);
    // Coinciding points have no direction, so the start point comes back instead of NaN.
    vec2_advance(&out, &a, &a, 10);
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, 2);
    // The output may be one of the inputs.
    Vec2 c = {1, 1};
    vec2_sub(&c, &c, &b);
    EXPECT_EQ(c.x, 3);
    EXPECT_EQ(c.y, 5);
}

TEST(Vec2, NormalizeAndDirection)
{
    // Squaring 1e-300 underflows to 0 and squaring 3e300 overflows to infinity, so a plain square
    // root of x * x + y * y would fail on both. The 9s in out prove that the zero case writes its
    // result.
    Vec2 out = {9, 9}, zero = {0, 0}, tiny = {1e-300, 0}, huge = {3e300, 4e300}, v = {3, -4};
    vec2_normalize(&out, &zero);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);
    vec2_normalize(&out, &tiny);
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, 0);
    vec2_normalize(&out, &huge);
    EXPECT_DOUBLE_EQ(out.x, 0.6);
    EXPECT_DOUBLE_EQ(out.y, 0.8);
    vec2_normalize_xy(&out, 3, -4);
    EXPECT_DOUBLE_EQ(out.x, 0.6);
    EXPECT_DOUBLE_EQ(out.y, -0.8);
    vec2_direction(&out, &v, &v);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.y, 0);
    vec2_direction(&out, &zero, &v);
    EXPECT_DOUBLE_EQ(out.x, 0.6);
}

TEST(Vec2, AnglesAndRotation)
{
    Vec2 left = {-1, 0}, left_neg = {-1, -0.0}, down = {0, 1}, out;
    EXPECT_EQ(vec2_line_angle(&left), M_PI);
    // The sign of zero decides: atan2 gives -pi for y = -0.0, and as a line angle that must come
    // out as 0.
    EXPECT_EQ(vec2_line_angle(&left_neg), 0.0);
    EXPECT_DOUBLE_EQ(vec2_angle(&down), M_PI / 2);
    Vec2 o = {1, 1}, p = {1, 3};
    EXPECT_DOUBLE_EQ(vec2_angle_between(&o, &p), M_PI / 2);
    vec2_from_angle(&out, M_PI / 2);
    // The cosine of M_PI / 2 is about 6e-17 in doubles, not 0.
    EXPECT_NEAR(out.x, 0, 1e-15);
    EXPECT_EQ(out.y, 1);
    Vec2 x = {2, 0};
    vec2_rotate(&out, &x, M_PI / 2);  // +x turns towards +y
    EXPECT_NEAR(out.x, 0, 1e-15);
    EXPECT_DOUBLE_EQ(out.y, 2);
    Vec2 c = {10, 10}, q = {12, 10};
    vec2_rotate_about(&out, &c, &q, M_PI);
    EXPECT_DOUBLE_EQ(out.x, 8);
    EXPECT_NEAR(out.y, 10, 1e-14);
}

TEST(Angle, WrapTable)
{
    struct Case {
        double in, expect;
    } cases[] = {
        {3 * M_PI, M_PI}, {-3 * M_PI / 2, M_PI / 2}, {M_PI, M_PI}, {-M_PI, -M_PI}, {0, 0},
        {1.5 * M_PI, -M_PI / 2}, {-1.5 * M_PI, M_PI / 2}, {7 * M_PI / 2, -M_PI / 2}, {2 * M_PI, 0},
        {-4 * M_PI - 0.25, -0.25},
    };
    for (const Case& c : cases) EXPECT_NEAR(angle_wrap(c.in), c.expect, 1e-12) << c.in;
    // Both ends of the range are kept as they are, so pi and -pi are not folded into one value.
    EXPECT_EQ(angle_wrap(M_PI), M_PI);
    EXPECT_EQ(angle_wrap(-M_PI), -M_PI);
    // Second minus first is -6, which wraps to about 0.283; the opposite order would give the
    // negative.
    EXPECT_NEAR(angle_diff(3, -3), 2 * M_PI - 6, 1e-12);
}

TEST(Angle, TurnsBetweenDirectionsAndLines)
{
    Vec2 o = {0, 0}, ex = {1, 0}, ey = {0, 1}, nx = {-1, 0}, diag = {-1, -1};
    EXPECT_DOUBLE_EQ(angle_between_dirs(&o, &ex, &o, &ey), M_PI / 2);
    EXPECT_DOUBLE_EQ(angle_between_dirs(&o, &ey, &o, &ex), -M_PI / 2);
    // Lines have no direction: the x axis read backwards is the same line.
    EXPECT_DOUBLE_EQ(line_angle_between(&o, &ex, &o, &nx), 0);
    // Read backwards, (-1, -1) is the line through (1, 1), hence 45 degrees and not -135.
    EXPECT_DOUBLE_EQ(line_angle_between(&o, &ex, &o, &diag), M_PI / 4);
    EXPECT_NEAR(line_angle_between(&o, &diag, &o, &ex), -M_PI / 4, 1e-15);
    Vec2 steep = {1, -10};
    double d = line_angle_between(&o, &ex, &o, &steep);
    EXPECT_TRUE(d >= -M_PI / 2 && d <= M_PI / 2);
    EXPECT_NEAR(d, -atan(10.0), 1e-14);
}
