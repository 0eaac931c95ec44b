// Shape layers at the limits: shapes across and far beyond the canvas
// edges, coordinates a damaged file may hold (huge, not finite), lines of
// width 0, degenerate and self-crossing paths,
// many shapes on one layer, and the same pixels with any worker count.
#include <gtest/gtest.h>

#include "vector/tests/shape_path.h"
#include "vector/tests/shape_world.h"

#include "brush/tests/support/strokerun.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/vecmodel.h"
#include "pixel/pixel_format.h"
#include "vector/vector_compose.h"
#include "vector/vector_layer.h"

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr u64 k_red = 0x4000ull << 48 | 0x4000ull << 32;
constexpr u64 k_blue = 0x4000ull << 48 | 0x4000ull;

u32 alpha(u64 px) { return (u32)(px >> 48); }

using World = ShapeWorld;

// A shape of one path of corner points (closed or open), red fill when
// fillcat, blue line of the width when linecat.
Shape* add_corner_shape(Layer* l, const std::vector<Vec2>& points, bool closed, u8 fillcat, u8 linecat, float linewd,
                        float bevellen = 0.0f)
{
    ShapeProperties sp = {};
    sp.color = k_red;
    sp.line_color = k_blue;
    sp.fillcat = fillcat;
    Shape* s = shape_new(vector_layer_new_shape_id(l), &sp);
    shape_path_add(l, s, points, {linecat, linewd, bevellen, 100}, nullptr, closed);
    vector_layer_append_shape(l, s);
    return s;
}

std::vector<Vec2> rect_points(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

} // namespace

// A filled rectangle larger than the canvas on every side covers every
// pixel, also on a canvas whose size is no multiple of the tile size; one
// whose edges lie on the canvas edges covers every pixel too; one wholly
// outside (also millions of pixels away) paints nothing.
TEST(ShapeLayerEdges, RectanglesAcrossAndBeyondTheCanvas)
{
    struct Case {
        const char* what;
        double x0, y0, x1, y1;
        bool fills_all;
    } const cases[] = {
        {"past every edge", -50, -40, 250, 170, true},
        {"on the canvas edges", 0, 0, 203, 117, true},
        {"a million pixels past every edge", -1e6, -1e6, 1e6, 1e6, true},
        {"left of the canvas", -300, 10, -1, 100, false},
        {"below the canvas", 10, 117, 100, 400, false},
        {"a million pixels away", 1e6, 1e6, 1e6 + 50, 1e6 + 50, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        World w(203, 117, 2);
        ASSERT_NE(w.layer, nullptr);
        add_corner_shape(w.layer, rect_points(k.x0, k.y0, k.x1, k.y1), true, 1, 0, 1.0f);
        w.redraw();
        if (k.fills_all) {
            size_t wrong = 0;
            for (i32 y = 0; y < w.h; y++)
                for (i32 x = 0; x < w.w; x++) wrong += w.px(x, y) != k_red;
            EXPECT_EQ(wrong, 0u);
        } else {
            EXPECT_EQ(w.painted(), 0u);
        }
    }
}

// Coordinates a damaged file may hold: the shape is drawn or not, but the
// drawing ends, stays on the canvas and leaves bounds that are ordered
// rectangles or inverted ones.
TEST(ShapeLayerEdges, HugeAndNonFiniteCoordinates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Vec2 odd;
    } const cases[] = {
        {"1e9", {1e9, 50}},       {"-1e9", {-1e9, -1e9}}, {"1e30", {1e30, 1e30}}, {"NaN x", {nan, 50}},
        {"NaN both", {nan, nan}}, {"+inf", {inf, 50}},    {"-inf", {-inf, -inf}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        World w(128, 96, 2);
        ASSERT_NE(w.layer, nullptr);
        Shape* s = add_corner_shape(w.layer, {{10, 10}, {100, 10}, k.odd, {10, 80}}, true, 1, 1, 3.0f);
        w.redraw();
        auto* path = static_cast<Path*>(s->paths.first);
        for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next) {
            const Rect& b = cp->segment_bounds;
            const bool inverted = b.left == INT_MAX && b.top == INT_MAX && b.right == INT_MIN && b.bottom == INT_MIN;
            EXPECT_TRUE(inverted || (b.left <= b.right && b.top <= b.bottom))
                << "segment bounds " << b.left << " " << b.top << " " << b.right << " " << b.bottom;
        }
        // The good part of the outline, the top edge from (10, 10) to (100,
        // 10), lies where no odd point can move it.
        EXPECT_NE(w.px(50, 10), 0u) << "the top edge";
    }
}

// A line of width 0 paints nothing.
TEST(ShapeLayerEdges, LineWidthZero)
{
    World w(128, 96, 1);
    ASSERT_NE(w.layer, nullptr);
    add_corner_shape(w.layer, rect_points(20.5, 20.5, 100.5, 70.5), true, 0, 1, 0.0f);
    w.redraw();
    EXPECT_EQ(w.painted(), 0u);
}

// Degenerate paths: a closed path of two corner points encloses no area
// and its outline is the line between them; all points on one spot paint
// nothing; a bevel longer than the segments leaves the drawing finite and
// on the canvas; a self-crossing bow tie fills both of its triangles.
TEST(ShapeLayerEdges, DegenerateAndSelfCrossingPaths)
{
    {
        World w(128, 96, 1);
        ASSERT_NE(w.layer, nullptr);
        add_corner_shape(w.layer, {{20, 40.5}, {100, 40.5}}, true, 1, 0, 1.0f);
        w.redraw();
        EXPECT_EQ(w.painted(), 0u) << "fill of a closed two-point line";
    }
    {
        World w(128, 96, 1);
        ASSERT_NE(w.layer, nullptr);
        add_corner_shape(w.layer, {{20, 40.5}, {100, 40.5}}, true, 0, 1, 2.0f);
        w.redraw();
        EXPECT_EQ(alpha(w.px(60, 40)), 0x4000u) << "the outline's middle";
        EXPECT_EQ(w.px(60, 43), 0u);
    }
    {
        World w(128, 96, 1);
        ASSERT_NE(w.layer, nullptr);
        add_corner_shape(w.layer, {{50, 50}, {50, 50}, {50, 50}}, true, 1, 1, 4.0f);
        w.redraw();
        EXPECT_EQ(w.painted(), 0u) << "coincident points";
    }
    {
        World w(128, 96, 2);
        ASSERT_NE(w.layer, nullptr);
        add_corner_shape(w.layer, rect_points(40, 30, 44, 34), true, 1, 1, 2.0f, 400.0f);
        w.redraw();
        EXPECT_EQ(w.px(5, 90), 0u) << "far from the tiny beveled square";
    }
    {
        World w(128, 96, 2);
        ASSERT_NE(w.layer, nullptr);
        add_corner_shape(w.layer, {{10, 10}, {110, 80}, {110, 10}, {10, 80}}, true, 1, 0, 1.0f);
        w.redraw();
        EXPECT_EQ(w.px(20, 45), k_red) << "left triangle";
        EXPECT_EQ(w.px(100, 45), k_red) << "right triangle";
        EXPECT_EQ(w.px(60, 20), 0u) << "upper notch";
        EXPECT_EQ(w.px(60, 70), 0u) << "lower notch";
    }
}

// Two thousand small shapes on one layer: each is drawn, and 1, 2, 3 and 8
// workers give the same pixels, also with shapes across the canvas edges,
// on colour and on grey canvases.
TEST(ShapeLayerEdges, ThousandsOfShapesAnyWorkerCount)
{
    for (u8 mode : {0, 1}) {
        SCOPED_TRACE(mode ? "grey" : "colour");
        std::vector<u64> digests;
        for (i32 workers : {1, 2, 3, 8}) {
            World w(300, 200, workers, mode);
            ASSERT_NE(w.layer, nullptr);
            for (int i = 0; i < 2000; i++) {
                const double x = -20 + (i * 37) % 330, y = -15 + (i * 53) % 225;
                add_corner_shape(w.layer, rect_points(x + 0.25, y + 0.5, x + 9.75, y + 7.25), true, 1, (u8)(i % 2),
                                 1.5f);
            }
            w.redraw();
            digests.push_back(layer_digest(w.layer));
            EXPECT_GT(w.painted(), 30000u);
        }
        for (size_t i = 1; i < digests.size(); i++) EXPECT_EQ(digests[i], digests[0]) << "worker count case " << i;
    }
}

// Curves a damaged file may hold: handles not finite or a billion pixels
// away, and an ellipse of a billion pixels round the canvas. The drawing
// ends and the good corner of the path is drawn.
TEST(ShapeLayerEdges, CurvesWithHugeAndNonFiniteHandles)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Vec2 handle;
    } const cases[] = {{"NaN", {nan, nan}}, {"inf", {inf, -inf}}, {"1e9", {1e9, -1e9}}, {"1e15", {3e15, 1e15}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        World w(128, 96, 2);
        ASSERT_NE(w.layer, nullptr);
        Shape* s = add_corner_shape(w.layer, rect_points(10, 10, 100, 80), true, 1, 1, 3.0f);
        auto* path = static_cast<Path*>(s->paths.first);
        auto* third = static_cast<ControlPoint*>(path->ctlpts.first)->next->next;
        third->body.corner = 0;
        third->body.handle_out = k.handle;
        third->body.handle_in = third->body.pos;
        path_curve_compute(path);
        w.redraw();
        EXPECT_NE(w.px(11, 11), 0u) << "the first corner";
    }
    for (double r : {1e6, 1e9}) {
        SCOPED_TRACE(testing::Message() << "ellipse " << r);
        World w(128, 96, 2);
        ASSERT_NE(w.layer, nullptr);
        const double k = 0.5522847549831, cx = 64, cy = 48;
        Shape* s = add_corner_shape(w.layer, {{cx, cy - r}, {cx + r, cy}, {cx, cy + r}, {cx - r, cy}}, true, 1, 1, 9.0f);
        auto* path = static_cast<Path*>(s->paths.first);
        const Vec2 h[8] = {{cx - k * r, cy - r}, {cx + k * r, cy - r}, {cx + r, cy - k * r}, {cx + r, cy + k * r},
                           {cx + k * r, cy + r}, {cx - k * r, cy + r}, {cx - r, cy + k * r}, {cx - r, cy - k * r}};
        int i = 0;
        for (auto* cp = static_cast<ControlPoint*>(path->ctlpts.first); cp; cp = cp->next, i++) {
            cp->body.corner = 0;
            cp->body.handle_in = h[2 * i];
            cp->body.handle_out = h[2 * i + 1];
        }
        path_curve_compute(path);
        w.redraw();
        size_t wrong = 0;
        for (i32 y = 0; y < w.h; y++)
            for (i32 x = 0; x < w.w; x++) wrong += w.px(x, y) != k_red;
        EXPECT_EQ(wrong, 0u) << "the canvas lies inside the fill";
    }
}
