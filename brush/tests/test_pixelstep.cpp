/*
 * Checks the steppers that turn a dense run of path points into one point for each pixel entered.
 * The first three tests run four stepper variants through the same checks, with walk or the test
 * feeding the points. A DabShapeState carries the previous position and the countdown from call to
 * call, so each path needs a new one. The remaining tests call pixel_step directly for the
 * countdown, the starting point and mirrored copies.
 */
#include <gtest/gtest.h>

#include "brush/copy.h"
#include "brush/pixelstep.h"
#include "brush/tests/support/strokefix.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Returns true when a point is emitted; the output is read only in that case.
typedef std::function<bool(DabShapeState*, const Vec2*, Vec2*)> Stepper;

// Feeds points from a to b in steps of `step` pixels, resetting the
// countdown to 1 after every emitted point as the pixel pens do.
std::vector<Vec2> walk(const Stepper& stepper, DabShapeState* st, Vec2 a, Vec2 b, double step)
{
    std::vector<Vec2> out;
    const double len = hypot(b.x - a.x, b.y - a.y);
    // Rounding up makes the last sample reach b, and the min below stops it from passing b: 10
    // pixels in steps of 0.7 take 15 steps, and 15 x 0.7 = 10.5 is cut back to 10.
    const int n = (int)ceil(len / step);
    for (int i = 0; i <= n; i++) {
        const double t = std::min(1.0, i * step / len);
        const Vec2 p = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        Vec2 q;
        st->countdown = 1;
        if (stepper(st, &p, &q)) out.push_back(q);
    }
    return out;
}

// The first two lambdas keep a pointer into t, so this object must outlive the steppers that all()
// returns.
struct Steppers {
    TestStroke t{1.0};
    std::vector<std::pair<const char*, Stepper>> all()
    {
        const BrushStroke* s = &t.stroke;
        return {
            {"fine", [s](DabShapeState* st, const Vec2* p, Vec2* o) { return pixel_step_fine(s, st, p, o); }},
            {"grid", [s](DabShapeState* st, const Vec2* p, Vec2* o) { return pixel_step(s, st, p, o); }},
            {"centred", [](DabShapeState* st, const Vec2* p, Vec2* o) { return pixel_step_centred(st, p, 0, o); }},
            {"centres", [](DabShapeState* st, const Vec2* p, Vec2* o) { return pixel_step_centred(st, p, 1, o); }},
        };
    }
};

} // namespace

TEST(PixelStep, AHorizontalLineVisitsEveryColumnOnce)
{
    Steppers s;
    for (auto& [name, stepper] : s.all()) {
        SCOPED_TRACE(name);
        for (double step : {0.03, 0.2, 0.7}) {
            SCOPED_TRACE(step);
            // A state left from the previous step size would still hold the end of that path.
            DabShapeState st{};
            std::vector<Vec2> pts = walk(stepper, &st, {0.0, 10.3}, {10.0, 10.3}, step);
            std::vector<int> columns;
            for (const Vec2& p : pts) {
                // The small offset keeps a coordinate that rounding left a hair below a whole
                // number in the pixel it belongs to.
                columns.push_back((int)floor(p.x + 1e-9));
                EXPECT_EQ(floor(p.y + 1e-9), 10.0);
            }
            // Every column from the first to the last exactly once, in order.
            ASSERT_FALSE(columns.empty());
            for (size_t i = 0; i < columns.size(); i++) EXPECT_EQ(columns[i], columns[0] + (int)i);
            EXPECT_EQ(columns.front(), 0);
            // The path ends exactly on the border of column 10, so reaching that column is not
            // required.
            EXPECT_GE(columns.back(), 9);
        }
    }
}

TEST(PixelStep, ADiagonalStepsOnePixelAtATime)
{
    Steppers s;
    for (auto& [name, stepper] : s.all()) {
        SCOPED_TRACE(name);
        DabShapeState st{};
        std::vector<Vec2> pts = walk(stepper, &st, {0.2, 0.7}, {12.3, 7.1}, 0.05);
        ASSERT_GT(pts.size(), 10u);
        for (size_t i = 1; i < pts.size(); i++) {
            const double dx = floor(pts[i].x + 1e-9) - floor(pts[i - 1].x + 1e-9);
            const double dy = floor(pts[i].y + 1e-9) - floor(pts[i - 1].y + 1e-9);
            // A neighbouring pixel: never skipped, never the same.
            EXPECT_LE(fabs(dx), 1.0);
            EXPECT_LE(fabs(dy), 1.0);
            // Both may be 1 at once: a step across a corner is allowed.
            EXPECT_GT(fabs(dx) + fabs(dy), 0.0);
        }
    }
}

TEST(PixelStep, APointInTheSamePixelNeverEmits)
{
    Steppers s;
    for (auto& [name, stepper] : s.all()) {
        SCOPED_TRACE(name);
        DabShapeState st{};
        Vec2 o, p = {4.3, 4.3};
        ASSERT_TRUE(stepper(&st, &p, &o));
        // Every offset stays inside pixel (4, 4): x runs from 4.25 to 4.5 and y from 4.1 to 4.35.
        // With the countdown at 1, only the unchanged pixel can hold the point back.
        for (double d : {0.01, 0.1, 0.2, -0.05}) {
            Vec2 q = {4.3 + d, 4.3 - d};
            st.countdown = 1;
            EXPECT_FALSE(stepper(&st, &q, &o)) << d;
        }
    }
}

TEST(PixelStep, CountdownThinsTheEmittedPoints)
{
    TestStroke t(1.0);
    DabShapeState st{};
    std::vector<Vec2> out;
    Vec2 o;
    for (int i = 0; i <= 400; i++) {
        const Vec2 p = {i * 0.05, 3.5};
        if (pixel_step(&t.stroke, &st, &p, &o)) {
            out.push_back(o);
            st.countdown = 3; // every third grid step
        }
    }
    // The path is 20 pixels long, and one point every 3 pixels gives at least 6.
    ASSERT_GE(out.size(), 6u);
    // The first gap is left out because it begins at the starting point, which a pen this small
    // moves to a pixel centre.
    for (size_t i = 2; i < out.size(); i++) EXPECT_NEAR(out[i].x - out[i - 1].x, 3.0, 1e-2);
}

TEST(PixelStep, SmallPensStartOnAPixelCentre)
{
    TestStroke t(1.0);
    DabShapeState st{};
    Vec2 o, p = {3.1, 8.9};
    ASSERT_TRUE(pixel_step(&t.stroke, &st, &p, &o));
    EXPECT_EQ(o.x, 3.5);
    EXPECT_EQ(o.y, 8.5);
    // At size 2 the start stays where the pen is, to within 1/256 of a pixel. st2 is new so that
    // this is again a first point.
    TestStroke big(2.0);
    DabShapeState st2{};
    ASSERT_TRUE(pixel_step(&big.stroke, &st2, &p, &o));
    EXPECT_NEAR(o.x, 3.1, 1.0 / 256);
}

// A mirrored copy steps through the mirror images of copy 0's pixels.
TEST(PixelStep, MirroredCopyHitsMirroredPixels)
{
    TestStroke t(1.0, 2);
    BrushStroke* s = &t.stroke;
    s->symmetric = 1;
    s->sym_cx = 50.0;
    s->sym_cy = 40.0;
    s->sym_c0 = 1.0; // ruler angle 0: the mirror copy negates x about x = 50
    s->sym_s0 = 0.0;
    for (u32 i = 0; i < 2; i++) copy_transform_set(&t.copy(i)->shape.xform, 2, i, 0.0, true);
    ASSERT_TRUE(t.copy(1)->shape.xform.mirror);
    std::vector<Vec2> pix[2];
    for (u32 i = 0; i < 2; i++) {
        DabShapeState* st = &t.copy(i)->shape;
        // The path runs from x = 30.3 to 51.3, so it also crosses the mirror axis at 50.
        for (int k = 0; k <= 300; k++) {
            Vec2 p = {30.3 + k * 0.07, 31.6 + k * 0.031};
            // Maps p in place, which is why p is built again for each sample. For the mirrored
            // copy x = 30.3 becomes 69.7: column 30 turns into 69.
            copy_map_point(s, &st->xform, &p);
            Vec2 o;
            st->countdown = 1;
            if (pixel_step(s, st, &p, &o)) pix[i].push_back({floor(o.x), floor(o.y)});
        }
    }
    // Must hold before the loop below, which uses one index for both lists.
    ASSERT_EQ(pix[0].size(), pix[1].size());
    ASSERT_GT(pix[0].size(), 5u);
    for (size_t k = 0; k < pix[0].size(); k++) {
        // Pixel column c mirrors to column 2 x 50 - 1 - c.
        EXPECT_EQ(pix[1][k].x, 99.0 - pix[0][k].x);
        EXPECT_EQ(pix[1][k].y, pix[0][k].y);
    }
}
