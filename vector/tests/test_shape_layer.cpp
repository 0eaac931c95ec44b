// Shape layers drawn into their tiles: fill, outline and both of a
// rectangle read back from the layer's pixels, an ellipse's area, bevels at
// the corners, the bounds written while drawing, the same pixels with any
// number of workers and whether the tile rows go to the workers or not,
// work too small to share that wakes no worker, a moved shape drawn again
// where it went, and outlines wider than their shape.
#include <gtest/gtest.h>

#include "vector/tests/shape_path.h"
#include "vector/tests/shape_world.h"

#include "brush/tests/support/strokerun.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/vecmodel.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "history/pixop.h"
#include "pixel/pixel_format.h"
#include "vector/vector_compose.h"
#include "vector/vector_layer.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

namespace {

constexpr u64 k_red = 0x4000ull << 48 | 0x4000ull << 32; // opaque, premultiplied
constexpr u64 k_blue = 0x4000ull << 48 | 0x4000ull;
constexpr double k_circle = 0.5522847549831;

u32 alpha(u64 px) { return (u32)(px >> 48); }


// A new shape, red fill and blue line, not yet on the layer.
Shape* new_shape(Layer* l, u8 fillcat, u8 lineclip = 0, u8 fillmrgf = 0)
{
    ShapeProperties p = {};
    p.color = k_red;
    p.line_color = k_blue;
    p.fillcat = fillcat;
    p.lineclip = lineclip;
    p.fillmrgf = fillmrgf;
    return shape_new(vector_layer_new_shape_id(l), &p);
}

// A shape of one closed path, on top of the layer's shapes.
Shape* add_shape(Layer* l, const std::vector<Vec2>& points, u8 fillcat, const Outline& line,
                 const std::vector<Vec2>* handles = nullptr, u8 lineclip = 0)
{
    Shape* s = new_shape(l, fillcat, lineclip);
    shape_path_add(l, s, points, line, handles);
    vector_layer_append_shape(l, s);
    return s;
}

std::vector<Vec2> rect_points(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// An ellipse round (cx, cy) with half axes a and b from the circle template.
Shape* add_ellipse(Layer* l, double cx, double cy, double a, double b, u8 fillcat = 1)
{
    const double k = k_circle;
    const std::vector<Vec2> pts = {{cx, cy - b}, {cx + a, cy}, {cx, cy + b}, {cx - a, cy}};
    const std::vector<Vec2> handles = {{cx - k * a, cy - b}, {cx + k * a, cy - b}, {cx + a, cy - k * b},
                                       {cx + a, cy + k * b}, {cx + k * a, cy + b}, {cx - k * a, cy + b},
                                       {cx - a, cy + k * b}, {cx - a, cy - k * b}};
    return add_shape(l, pts, fillcat, {0, 1.0f, 0.0f, 100}, &handles);
}

// Alpha summed along row y from x0 to x1, in whole pixels.
double row_alpha(const ShapeWorld& w, i32 y, i32 x0, i32 x1)
{
    double sum = 0;
    for (i32 x = x0; x < x1; x++) sum += alpha(w.px(x, y)) / 16384.0;
    return sum;
}

} // namespace

// A rectangle with its left edge at x = 20.5 and its top at y = 20.5,
// filled, outlined 4 pixels wide (18.5 .. 22.5 across the left edge), and
// both, the outline everywhere, only over the fill or only outside it:
// inside it is the fill colour, the outline band is as wide
// as the line, pixels 19 and 21 take the colour the mode gives there,
// outside is empty and the edge pixels lie between.
TEST(ShapeLayerDraw, RectangleFillOutlineAndBoth)
{
    struct Case {
        const char* what;
        u8 fillcat, linecat, lineclip;
        u64 inside, outer, inner; // at x = 80, 19 and 21 of row 60
    } const cases[] = {
        {"fill only", 1, 0, 0, k_red, 0, k_red},
        {"outline only", 0, 1, 0, 0, k_blue, k_blue},
        {"fill and outline", 1, 1, 0, k_red, k_blue, k_blue},
        {"outline only over the fill", 1, 1, 1, k_red, 0, k_blue},
        {"outline only outside the fill", 1, 1, 2, k_red, k_blue, k_red},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ShapeWorld w(200, 120, 0);
        ASSERT_NE(w.layer, nullptr);
        add_shape(w.layer, rect_points(20.5, 20.5, 140.5, 100.5), k.fillcat, {k.linecat, 4.0f, 0.0f, 100}, nullptr,
                  k.lineclip);
        w.redraw();
        EXPECT_EQ(w.px(80, 60), k.inside) << "the middle of the rectangle";
        EXPECT_EQ(w.px(5, 60), 0u) << "left of the rectangle";
        EXPECT_EQ(w.px(80, 110), 0u) << "below it";
        EXPECT_NE(w.px(20, 60), 0u) << "the edge pixel";
        EXPECT_NE(w.px(20, 60), k.inside) << "the edge pixel";
        EXPECT_EQ(w.px(19, 60), k.outer);
        EXPECT_EQ(w.px(21, 60), k.inner);
        if (k.linecat && !k.fillcat) {
            EXPECT_NEAR(row_alpha(w, 60, 0, 60), 4.0, 0.02) << "the left band's width";
            EXPECT_NEAR(row_alpha(w, 60, 100, 200), 4.0, 0.02) << "the right band's width";
            EXPECT_EQ(alpha(w.px(18, 60)), 0x2000u) << "half of the outer edge pixel";
            EXPECT_EQ(alpha(w.px(22, 60)), 0x2000u) << "half of the inner edge pixel";
        }
        if (!k.linecat || k.lineclip == 1) {
            EXPECT_EQ(alpha(w.px(20, 60)), 0x2000u) << "the fill's edge pixel is half covered";
        }
    }
}

// Two paths of one shape, the second's outline across the first's fill:
// there the outline shows, unless the shape puts its fill over its line.
TEST(ShapeLayerDraw, FillOverTheOutlineOfAnotherPath)
{
    for (u8 fillmrgf : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "fill over line " << (int)fillmrgf);
        ShapeWorld w(200, 120, 0);
        ASSERT_NE(w.layer, nullptr);
        Shape* s = new_shape(w.layer, 1, 0, fillmrgf);
        shape_path_add(w.layer, s, rect_points(10, 10, 100, 100), {0, 1.0f, 0.0f, 100});
        shape_path_add(w.layer, s, rect_points(60.5, 30, 180, 90), {1, 4.0f, 0.0f, 100});
        vector_layer_append_shape(w.layer, s);
        w.redraw();
        // 58.5 .. 62.5 is the second path's line over the first's fill.
        EXPECT_EQ(w.px(59, 60), fillmrgf ? k_red : k_blue);
        EXPECT_EQ(w.px(150, 88), k_blue) << "the line over nothing else";
        EXPECT_EQ(w.px(30, 60), k_red);
        EXPECT_EQ(w.px(150, 60), k_red) << "the second path's fill";
    }
}

// On a grey canvas the shape is drawn in the grey layer's pixels.
TEST(ShapeLayerDraw, GreyLayer)
{
    ShapeWorld w(200, 120, 0, 1);
    ASSERT_NE(w.layer, nullptr);
    ASSERT_EQ(w.layer->pixel_format, &pf_dual16x2);
    add_shape(w.layer, rect_points(20.5, 20.5, 140.5, 100.5), 1, {1, 4.0f, 0.0f, 100});
    w.redraw();
    const u64 fill = pixop_color_for_depth(w.layer->depth, k_red), line = pixop_color_for_depth(w.layer->depth, k_blue);
    ASSERT_NE(fill, line);
    EXPECT_EQ(w.px(80, 60), fill) << "a tile wholly inside";
    EXPECT_EQ(w.px(40, 60), fill) << "a tile the outline crosses";
    EXPECT_EQ(w.px(21, 60), line);
    EXPECT_EQ(w.px(5, 60), 0u);
}

// The ellipse of the circle template covers pi a b to within a percent,
// odd sizes and places included; its middle is the fill colour.
TEST(ShapeLayerDraw, EllipseAreaIsPiAB)
{
    struct Case {
        double cx, cy, a, b;
    } const cases[] = {{100, 80, 60, 40}, {63.3, 71.8, 17.25, 52.5}, {150, 60, 8, 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << " x " << k.b);
        ShapeWorld w(256, 160, 0);
        ASSERT_NE(w.layer, nullptr);
        add_ellipse(w.layer, k.cx, k.cy, k.a, k.b);
        w.redraw();
        double area = 0;
        for (i32 y = 0; y < 160; y++) area += row_alpha(w, y, 0, 256);
        const double want = M_PI * k.a * k.b;
        EXPECT_NEAR(area, want, want * 0.01);
        EXPECT_EQ(w.px((i32)k.cx, (i32)k.cy), k_red);
    }
}

// Bevels cut the corners: none leaves the corner pixel covered; a bevel of
// the path cuts every corner; a round one keeps more of the corner than a
// chamfer; a point's own bevel cuts its corner alone.
TEST(ShapeLayerDraw, BevelsCutTheCorners)
{
    auto corner_alpha = [](float bevellen, u8 bevelrnd, bool own_on_first, u32* far_corner, u32* diagonal) {
        ShapeWorld w(160, 120, 0);
        EXPECT_NE(w.layer, nullptr);
        if (!w.layer) return 0u;
        Shape* s = add_shape(w.layer, rect_points(20, 20, 120, 100), 1, {0, 1.0f, own_on_first ? 0.0f : bevellen, bevelrnd});
        if (own_on_first) {
            auto* first = static_cast<ControlPoint*>(static_cast<Path*>(s->paths.first)->ctlpts.first);
            BevelProperties* b = ctlpt_bevel(first);
            b->bevellen = bevellen;
            b->bevelrnd = bevelrnd;
        }
        w.redraw();
        *far_corner = alpha(w.px(119, 99));
        *diagonal = alpha(w.px(23, 23));
        return alpha(w.px(20, 20));
    };
    u32 far = 0, diag_none = 0, diag_round = 0, diag_chamfer = 0, diag_own = 0;
    EXPECT_EQ(corner_alpha(0.0f, 100, false, &far, &diag_none), 0x4000u) << "no bevel";
    EXPECT_EQ(far, 0x4000u);
    EXPECT_EQ(diag_none, 0x4000u);
    EXPECT_EQ(corner_alpha(10.0f, 100, false, &far, &diag_round), 0u) << "round bevel of the path";
    EXPECT_EQ(far, 0u) << "the path's bevel cuts every corner";
    EXPECT_EQ(corner_alpha(10.0f, 0, false, &far, &diag_chamfer), 0u) << "chamfer of the path";
    EXPECT_GT(diag_round, diag_chamfer) << "a round bevel keeps more of the corner than a chamfer";
    EXPECT_EQ(corner_alpha(10.0f, 100, true, &far, &diag_own), 0u) << "the first point's own bevel";
    EXPECT_EQ(far, 0x4000u) << "a point's own bevel leaves the other corners";
    EXPECT_EQ(diag_own, diag_round);

    // Edges on whole pixels: the top edge crosses tiles that no other edge
    // reaches, whose rows above it are empty and below it full.
    ShapeWorld w(200, 120, 0);
    ASSERT_NE(w.layer, nullptr);
    add_shape(w.layer, rect_points(20, 20, 180, 100), 1, {0, 1.0f, 0.0f, 100});
    w.redraw();
    for (i32 x : {40, 64, 100, 150}) {
        EXPECT_EQ(w.px(x, 19), 0u) << x;
        EXPECT_EQ(w.px(x, 20), k_red) << x;
        EXPECT_EQ(w.px(x, 99), k_red) << x;
        EXPECT_EQ(w.px(x, 100), 0u) << x;
    }
}

// Drawing writes the bounds of every segment, path and shape; a path of
// one point draws nothing and keeps its bounds inverted; a shape with no
// fill and no line makes no fragment; a tile wholly inside a filled shape
// is one solid fragment without a block.
TEST(ShapeLayerDraw, BoundsAndFragments)
{
    ShapeWorld w(256, 192, 0);
    ASSERT_NE(w.layer, nullptr);
    Shape* rect = add_shape(w.layer, rect_points(10.5, 12.25, 200.75, 150), 1, {0, 1.0f, 0.0f, 100});
    Shape* nothing = add_shape(w.layer, rect_points(30, 30, 60, 60), 0, {0, 1.0f, 0.0f, 100});
    Shape* single = add_shape(w.layer, {{40, 40}}, 1, {1, 3.0f, 0.0f, 100});
    w.redraw();
    const Rect want = {10, 12, 201, 150};
    EXPECT_EQ(std::vector<i32>({rect->bounds.left, rect->bounds.top, rect->bounds.right, rect->bounds.bottom}),
              std::vector<i32>({want.left, want.top, want.right, want.bottom}));
    auto* path = static_cast<Path*>(rect->paths.first);
    EXPECT_EQ(path->bounds.left, 10);
    EXPECT_EQ(path->bounds.bottom, 150);
    auto* top = static_cast<ControlPoint*>(path->ctlpts.first);
    EXPECT_EQ(std::vector<i32>({top->segment_bounds.left, top->segment_bounds.top, top->segment_bounds.right,
                                top->segment_bounds.bottom}),
              std::vector<i32>({10, 12, 201, 13}))
        << "the top segment's box";
    EXPECT_EQ(nothing->fragments.first, nullptr) << "no fill and no line";
    EXPECT_EQ(single->fragments.first, nullptr) << "one point";
    EXPECT_GT(static_cast<Path*>(single->paths.first)->bounds.left,
              static_cast<Path*>(single->paths.first)->bounds.right);
    size_t solid = 0, blocks = 0;
    for (auto* f = static_cast<TileFragment*>(rect->fragments.first); f; f = f->next) {
        solid += f->flags == FRAGMENT_SOLID;
        blocks += f->flags == FRAGMENT_OWN_BLOCK;
        // Tile (2, 2) lies wholly inside.
        if (f->tile_x == 2 && f->tile_y == 2) {
            EXPECT_EQ(f->flags, FRAGMENT_SOLID);
            EXPECT_EQ(f->data, k_red);
        }
    }
    EXPECT_GT(solid, 0u);
    EXPECT_GT(blocks, 0u);
    TileGrid* g = w.layer->levels[0];
    EXPECT_EQ(g->flag_plane[2][2] & TILE_STATE_MASK, (u32)TILE_SOLID) << "an inside tile needs no block";
}

// Shapes of every kind at once (filled, outlined, clipped outline, bevels,
// an ellipse across tile rows) give the same pixels with 1, 2, 3 and 8
// workers.
TEST(ShapeLayerDraw, SamePixelsWithAnyWorkerCount)
{
    std::vector<u64> digests;
    for (i32 workers : {1, 2, 3, 8}) {
        ShapeWorld w(300, 260, workers);
        ASSERT_NE(w.layer, nullptr);
        add_shape(w.layer, rect_points(10.5, 10.25, 280.5, 240.75), 1, {1, 3.5f, 0.0f, 100});
        add_ellipse(w.layer, 150.3, 130.7, 97.2, 101.9);
        add_shape(w.layer, {{40, 200}, {150, 20}, {260, 200}}, 1, {1, 7.0f, 12.0f, 60}, nullptr, 1);
        add_shape(w.layer, rect_points(33, 47, 129.5, 177), 0, {1, 11.0f, 6.0f, 0});
        w.redraw();
        digests.push_back(layer_digest(w.layer));
        EXPECT_NE(w.px(150, 130), 0u);
    }
    for (size_t i = 1; i < digests.size(); i++) EXPECT_EQ(digests[i], digests[0]) << "worker count case " << i;
}

// A layer of many shapes of every size, overlapping, across tile rows and
// beyond the canvas: drawn with the tile rows always handed to the workers,
// every other time, never and as measured, with 1, 2, 3 and 8 workers, its
// pixels are those of one worker.
TEST(ShapeLayerDraw, SamePixelsHandedOffOrInline)
{
    const u32 modes[] = {JOB_COSTS_ALWAYS, JOB_COSTS_ALTERNATE, JOB_COSTS_NEVER, JOB_COSTS_MEASURED};
    u64 reference = 0;
    bool have_reference = false;
    for (u32 mode : modes)
        for (i32 workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, mode " << mode);
            ShapeWorld w(420, 390, workers);
            ASSERT_NE(w.layer, nullptr);
            job_costs_mode_set(mode); // the world sets a mode of its own
            u32 seed = 777;
            auto next = [&seed](double lo, double hi) {
                seed = seed * 1664525u + 1013904223u;
                return lo + (hi - lo) * (double)(seed >> 8) / (double)(1u << 24);
            };
            for (int i = 0; i < 40; i++) {
                const double a = next(2, 150), b = next(2, 150), cx = next(-40, 460), cy = next(-40, 430);
                if (i % 2)
                    add_ellipse(w.layer, cx, cy, a, b, (u8)(i % 3 != 0));
                else
                    add_shape(w.layer, rect_points(cx - a, cy - b, cx + a, cy + b), (u8)(i % 5 != 0),
                              {1, (float)next(0.5, 9), (float)next(0, 6), 50});
            }
            w.redraw();
            const u64 d = layer_digest(w.layer);
            if (!have_reference) reference = d, have_reference = true;
            EXPECT_EQ(d, reference);
        }
    job_costs_mode_set(JOB_COSTS_MEASURED);
}

std::atomic<u32> g_jobs_seen{0};
void count_job_seen(i32) { g_jobs_seen.fetch_add(1); }
void no_work(i32, i32, void*, void*) {}

// Work the workers cannot share, or that the costs keep on the caller, wakes
// none of them: a shape within one tile row (whatever the costs say), a
// shape with the hand-offs turned off, a shape with no fill and no line.
// Each worker of an 8-worker pool woken for a small shape cost more than
// the shape, and 100 shapes drawn on 15 workers took twice one worker's time.
TEST(ShapeLayerDraw, WorkNotWorthSharingWakesNoWorker)
{
    const struct {
        const char* what;
        u32 mode;
        std::vector<Vec2> points;
        u8 fillcat, linecat;
    } cases[] = {
        {"one tile row", JOB_COSTS_ALWAYS, rect_points(3.5, 34.5, 250.5, 60.5), 1, 1},
        {"hand-offs off", JOB_COSTS_NEVER, rect_points(3.5, 3.5, 250.5, 250.5), 1, 1},
        {"nothing drawn", JOB_COSTS_ALWAYS, rect_points(3.5, 3.5, 250.5, 250.5), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShapeWorld w(256, 256, 8);
        ASSERT_NE(w.layer, nullptr);
        job_costs_mode_set(c.mode);
        Shape* s = add_shape(w.layer, c.points, c.fillcat, {c.linecat, 2.0f, 0.0f, 100});
        // A plain job has every worker see it: none looks late at a job of
        // the set-up once the count starts.
        job_run(no_work, nullptr, nullptr);
        job_wait();
        g_jobs_seen = 0;
        job_set_wake_hook(count_job_seen);
        Rect rect = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        w.layer->vector_draw(w.canvas, w.layer, s, &rect);
        w.layer->vector_draw(w.canvas, w.layer, nullptr, &rect);
        job_set_wake_hook(nullptr);
        EXPECT_EQ(g_jobs_seen.load(), 0u);
        EXPECT_EQ(rect.right, 256) << "the tile rectangle is still widened";
        w.redraw();
        if (c.fillcat) EXPECT_EQ(w.px(100, 45), k_red);
        else EXPECT_EQ(w.px(100, 45), 0u);
    }
    job_costs_mode_set(JOB_COSTS_MEASURED);
}

// A shape moved by an edit is drawn again at its new place, and its old
// place is empty again.
TEST(ShapeLayerDraw, MovedShapeIsDrawnWhereItWent)
{
    ShapeWorld w(256, 128, 2);
    ASSERT_NE(w.layer, nullptr);
    Shape* s = add_shape(w.layer, rect_points(10, 10, 60, 60), 1, {1, 2.0f, 0.0f, 100});
    w.redraw();
    ASSERT_EQ(w.px(35, 35), k_red);
    ASSERT_EQ(w.px(165, 35), 0u);
    auto* p = static_cast<Path*>(s->paths.first);
    p->header.origin_x += 130;
    w.redraw();
    EXPECT_EQ(w.px(165, 35), k_red) << "the new place";
    EXPECT_EQ(w.px(140, 35), k_blue) << "the outline at the new place";
    EXPECT_EQ(w.px(35, 35), 0u) << "the old place";
    EXPECT_EQ(w.px(10, 35), 0u) << "the old outline";
    EXPECT_EQ(s->bounds.left, 140);
}

// Outlines wider than their closed shape paint its middle: a 10 x 10
// corner-point square and a circle of radius 8, no fill, with lines up to
// 5000 wide, on 1, 2, 3 and 8 workers. Every pixel within half the line of
// the outline (bevelled at the square's corners) is opaque line colour, none
// a pixel beyond it is painted, the widest line covers the whole canvas,
// and every worker count gives the same pixels.
TEST(ShapeLayerDraw, OutlineWiderThanTheShapeCoversItsMiddle)
{
    // Within h of the square's outline: outside it the bevelled octagon (dx,
    // dy the distances past its sides), inside it within h of a side.
    const auto in_square = [](double x, double y, double h) {
        const double dx = std::fabs(x - 65) - 5, dy = std::fabs(y - 45) - 5;
        if (dx <= 0 && dy <= 0) return std::fmin(-dx, -dy) <= h;
        const double ex = std::fmax(dx, 0), ey = std::fmax(dy, 0);
        return ex <= h && ey <= h && ex + ey <= h;
    };
    const auto in_circle = [](double x, double y, double h) { return std::fabs(std::hypot(x - 64.5, y - 48) - 8) <= h; };
    const double k = k_circle * 8;
    const std::vector<Vec2> circle = {{64.5, 40}, {72.5, 48}, {64.5, 56}, {56.5, 48}};
    const std::vector<Vec2> handles = {{64.5 - k, 40}, {64.5 + k, 40}, {72.5, 48 - k}, {72.5, 48 + k},
                                       {64.5 + k, 56}, {64.5 - k, 56}, {56.5, 48 + k}, {56.5, 48 - k}};
    for (const bool round : {false, true})
        for (const float W : {10.0f, 30.0f, 50.0f, 100.0f, 256.0f, 5000.0f}) {
            SCOPED_TRACE(testing::Message() << (round ? "circle" : "square") << ", line width " << W);
            u64 first = 0;
            for (i32 workers : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << workers << " workers");
                ShapeWorld w(128, 96, workers);
                ASSERT_NE(w.layer, nullptr);
                if (round)
                    add_shape(w.layer, circle, 0, {1, W, 0.0f, 100}, &handles);
                else
                    add_shape(w.layer, rect_points(60, 40, 70, 50), 0, {1, W, 0.0f, 100});
                w.redraw();
                const auto in = [&](double x, double y, double h) { return round ? in_circle(x, y, h) : in_square(x, y, h); };
                if (in(64.5, 45.5, W / 2 - 1)) {
                    EXPECT_EQ(w.px(64, 45), k_blue) << "the middle";
                }
                int bad = 0;
                for (i32 y = 0; y < 96; y++)
                    for (i32 x = 0; x < 128; x++) {
                        const u64 p = w.px(x, y);
                        if (in(x + 0.5, y + 0.5, W / 2 - 1) && p != k_blue && bad++ < 5)
                            ADD_FAILURE() << "pixel " << x << "," << y << " not covered: alpha " << alpha(p);
                        if (!in(x + 0.5, y + 0.5, W / 2 + 1) && p != 0 && bad++ < 5)
                            ADD_FAILURE() << "pixel " << x << "," << y << " painted beyond the line: alpha " << alpha(p);
                    }
                if (W >= 5000) {
                    EXPECT_EQ(w.painted(), (size_t)128 * 96);
                }
                const u64 d = layer_digest(w.layer);
                if (workers == 1) first = d;
                EXPECT_EQ(d, first) << "the pixels of one worker";
            }
        }
}
