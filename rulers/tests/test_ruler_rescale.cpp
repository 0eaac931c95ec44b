// Ruler layers following the content when the canvas is resampled: their
// places scale with the picture, while a vanishing point at infinity (a unit
// direction) turns with the stretch and stays a unit direction.
#include <gtest/gtest.h>

#include <cmath>

#include "rulers/ruler_edit.h"
#include "rulers/ruler_layer.h"
#include "rulers/ruler_rescale.h"
#include "rulers/tests/ruler_layer_fixture.h"

namespace {

struct RulerRescale : OneRulerLayer {
    void SetUp() override { attach(LAYER_TYPE_GRID, 6); }
    // A three-point grid turned about (50, 40) whose red point is the
    // direction `red` (flag 0) or the place `red` (flag 1).
    void make(Vec2 red, u8 finite)
    {
        perspective_grid_init(nullptr, &r, l.id, 3);
        r.origin_x = r.origin_copy_x = 50;
        r.origin_y = r.origin_copy_y = 40;
        r.angle = 0.3;
        r.points[2] = red;
        r.point_flags[2] = finite;
    }
};

Vec2 scaled(Vec2 p, double sx, double sy) { return {p.x * sx, p.y * sy}; }

// The direction in canvas axes, stretched, back in the frame, made unit.
Vec2 turned(Vec2 d, double angle, double sx, double sy)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double x = (d.x * c - d.y * s) * sx, y = (d.x * s + d.y * c) * sy;
    const double lx = x * c + y * s, ly = -x * s + y * c, len = std::hypot(lx, ly);
    return {lx / len, ly / len};
}

TEST_F(RulerRescale, ARedDirectionTurnsAndStaysUnit)
{
    const struct {
        double sx, sy;
    } cases[] = {{2, 2}, {0.5, 3}, {0.125, 0.125}, {3, 0.25}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sx * 1000 + k.sy);
        const Vec2 d = {0.6, 0.8};
        make(d, 0);
        const RulerRecord old = r;
        ruler_layer_scale(&c, &l, k.sx, k.sy);
        EXPECT_EQ(r.point_flags[2], 0);
        const Vec2 want = turned(d, old.angle, k.sx, k.sy);
        EXPECT_NEAR(r.points[2].x, want.x, 1e-12);
        EXPECT_NEAR(r.points[2].y, want.y, 1e-12);
        EXPECT_NEAR(std::hypot(r.points[2].x, r.points[2].y), 1.0, 1e-12);
        // The places around it moved with the content.
        for (const i32 i : {12, 14, 20}) {
            SCOPED_TRACE(i);
            const Vec2 was = scaled(ruler_from_local(&old, &old.points[i]), k.sx, k.sy);
            const Vec2 now = ruler_from_local(&r, &r.points[i]);
            EXPECT_NEAR(now.x, was.x, 1e-9);
            EXPECT_NEAR(now.y, was.y, 1e-9);
        }
    }
}

// Many reductions in a row: the direction keeps its length, where scaling it
// as a place shrinks it toward nothing (and the red edges, which run toward
// a point far along it, toward a point beside the face).
TEST_F(RulerRescale, RepeatedReductionsKeepTheDirection)
{
    make({0, 1}, 0);
    for (int i = 0; i < 40; i++) ruler_layer_scale(&c, &l, 0.5, 0.5);
    EXPECT_NEAR(r.points[2].x, 0.0, 1e-12);
    EXPECT_NEAR(r.points[2].y, 1.0, 1e-12);
    EXPECT_EQ(r.point_flags[2], 0);
}

// A finite red point is a place like the corners.
TEST_F(RulerRescale, AFiniteRedPointScalesAsAPlace)
{
    make({30, -900}, 1);
    const RulerRecord old = r;
    ruler_layer_scale(&c, &l, 0.5, 3);
    EXPECT_EQ(r.point_flags[2], 1);
    const Vec2 was = scaled(ruler_from_local(&old, &old.points[2]), 0.5, 3);
    const Vec2 now = ruler_from_local(&r, &r.points[2]);
    EXPECT_NEAR(now.x, was.x, 1e-9);
    EXPECT_NEAR(now.y, was.y, 1e-9);
}

} // namespace
