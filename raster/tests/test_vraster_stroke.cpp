#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "raster/bezier.h"
#include "support/vrtest.h"

namespace {

struct Raster {
    VectorRasteriser* r;
    explicit Raster(Rect clip = {0, 0, 64, 64}, int shift = 4) : r(vraster_create(&clip, shift, false)) {}
    ~Raster() { vraster_destroy(&r); }
};

void expect_exact(const VectorRasteriser* r, const std::function<bool(int, int)>& inside)
{
    const auto cov = vrtest_coverage(r);
    int bad = 0;
    for (int y = r->clip.top; y < r->clip.bottom; y++)
        for (int x = r->clip.left; x < r->clip.right; x++) {
            const double v = std::fmin(std::fabs(vrtest_at(r, cov, x - r->clip.left, y - r->clip.top)), 1.0);
            const double want = inside(x, y) ? 1 : 0;
            if (std::fabs(v - want) > 1e-9 && bad++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " = " << v;
        }
}

void line_path(VectorRasteriser* r, Vec2 a, Vec2 b)
{
    vraster_path_begin(r);
    vraster_move_to(r, &a);
    vraster_line_to(r, 0, 0, &b);
}

} // namespace

TEST(VRasterStroke, LineWidthsPerSide)
{
    struct Case {
        Vec2 a, b;
        float w1, w2;
        int y0, y1;
    } cases[] = {
        {{10, 10}, {50, 10}, 2, 2, 8, 12},
        {{10, 10}, {50, 10}, 4, 0, 6, 10},
        {{50, 10}, {10, 10}, 4, 0, 10, 14},
        {{10, 10}, {50, 10}, 0, 3, 10, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a.x << "->" << c.b.x << " widths " << c.w1 << "," << c.w2);
        Raster a;
        line_path(a.r, c.a, c.b);
        vraster_path_stroke(a.r, c.w1, c.w2, 9);
        EXPECT_EQ(a.r->winding, VR_NON_ZERO);
        expect_exact(a.r, [&](int x, int y) { return x >= 10 && x < 50 && y >= c.y0 && y < c.y1; });
        EXPECT_EQ(vrtest_check_buckets(a.r), "");
    }
}

TEST(VRasterStroke, ClosedSquareGivesTwoContoursWithBevelJoins)
{
    Raster a;
    vraster_path_begin(a.r);
    const Vec2 pts[4] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    vraster_move_to(a.r, &pts[0]);
    for (int k = 1; k < 4; k++) vraster_line_to(a.r, 0, 0, &pts[k]);
    vraster_close_subpath(a.r, 0, 0);
    vraster_path_stroke(a.r, 1, 1, 1);
    // Outer 22 x 22 less four bevel triangles of 1/2, inner 18 x 18.
    EXPECT_NEAR(vrtest_area(a.r), 484 - 2 - 324, 1e-6);
    const auto cov = vrtest_coverage(a.r);
    EXPECT_NEAR(vrtest_at(a.r, cov, 20, 20), 0, 1e-9);        // inside the ring
    EXPECT_NEAR(std::fabs(vrtest_at(a.r, cov, 9, 20)), 1, 1e-9); // on it
    // The corner pixel (9, 9) is half cut by the bevel, not filled by a mitre.
    EXPECT_NEAR(std::fabs(vrtest_at(a.r, cov, 9, 9)), 0.5, 1e-9);
}

TEST(VRasterStroke, DegenerateSegmentsAddNoJoin)
{
    Raster a, b;
    const Vec2 p0 = {10, 10}, p1 = {30, 10}, p2 = {30, 40};
    vraster_path_begin(a.r);
    vraster_move_to(a.r, &p0);
    vraster_line_to(a.r, 0, 0, &p1);
    vraster_line_to(a.r, 0, 0, &p1);
    const Vec2 same3[4] = {p1, p1, p1, p1};
    vraster_bezier_n_to(a.r, 0, 0, same3, 3);
    vraster_line_to(a.r, 0, 0, &p2);
    vraster_path_stroke(a.r, 2, 2, 1);
    vraster_path_begin(b.r);
    vraster_move_to(b.r, &p0);
    vraster_line_to(b.r, 0, 0, &p1);
    vraster_line_to(b.r, 0, 0, &p2);
    vraster_path_stroke(b.r, 2, 2, 1);
    EXPECT_EQ(vrtest_coverage(a.r), vrtest_coverage(b.r));
    // Two bands of 20 x 4 and 4 x 30 overlapping by 2 x 2, and the bevel
    // triangle (30, 8), (32, 10), (30, 10) at the outer corner.
    EXPECT_NEAR(vrtest_area(b.r), 80 + 120 - 4 + 2, 1e-6);

    // A path of nothing but a move strokes nothing and fails nothing; the
    // next subpath is still stroked.
    Raster c;
    vraster_path_begin(c.r);
    vraster_move_to(c.r, &p0);
    vraster_move_to(c.r, &p1);
    vraster_line_to(c.r, 0, 0, &p2);
    vraster_path_stroke(c.r, 1, 1, 1);
    EXPECT_FALSE(vraster_failed(c.r));
    EXPECT_NEAR(vrtest_area(c.r), 60, 1e-6);
}

TEST(VRasterStroke, CurvesAndArcs)
{
    // A circle of four arcs stroked 2 and 2: the ring between radii 8 and 12.
    Raster a;
    vraster_path_begin(a.r);
    const Vec2 c = {32, 32};
    const Vec2 s = {42, 32};
    vraster_move_to(a.r, &s);
    for (int k = 1; k <= 4; k++) {
        const Vec2 p = {c.x + 10 * std::cos(k * M_PI / 2), c.y + 10 * std::sin(k * M_PI / 2)};
        vraster_arc_to(a.r, 10, 10, 0, 0, 1, &p);
    }
    vraster_close_subpath(a.r, 0, 0);
    vraster_path_stroke(a.r, 2, 2, 1);
    EXPECT_NEAR(vrtest_area(a.r), M_PI * (144 - 64), 3);
    const auto cov = vrtest_coverage(a.r);
    EXPECT_NEAR(vrtest_at(a.r, cov, 32, 32), 0, 1e-9);
    EXPECT_NEAR(std::fabs(vrtest_at(a.r, cov, 42, 32)), 1, 1e-9);
    EXPECT_NEAR(vrtest_at(a.r, cov, 32 + 15, 32), 0, 1e-9);

    // A cubic stroked 1 and 1: about twice its length (butt ends).
    Raster b;
    vraster_path_begin(b.r);
    const CubicBezier cb = {{{8, 40}, {20, 0}, {40, 60}, {56, 20}}};
    vraster_move_to(b.r, &cb.p[0]);
    vraster_bezier_to(b.r, 0, 0, &cb.p[1], &cb.p[2], &cb.p[3]);
    vraster_path_stroke(b.r, 1, 1, 1);
    EXPECT_NEAR(vrtest_area(b.r), 2 * bezier_length(&cb), 2);
    EXPECT_EQ(vrtest_check_buckets(b.r), "");

    // Partly outside the clip: clipped, never outside it.
    Raster d({0, 0, 32, 32});
    vraster_path_begin(d.r);
    vraster_move_to(d.r, &cb.p[0]);
    vraster_bezier_to(d.r, 0, 0, &cb.p[1], &cb.p[2], &cb.p[3]);
    vraster_path_stroke(d.r, 3, 1, 1);
    EXPECT_EQ(vrtest_check_buckets(d.r), "");
    EXPECT_GT(vrtest_area(d.r), 20);
}

TEST(VRasterStroke, OffsetPolygonAndArcOffsets)
{
    // A right angle offset by -1: the edges move to y = 1 and x = 9, the
    // corner to their crossing (9, 1).
    const Vec2 P[3] = {{0, 0}, {10, 0}, {10, 10}};
    RectD box;
    const double len = vraster_offset_polygon(P, 2, -1, &box);
    EXPECT_NEAR(len, 18, 1e-9);
    EXPECT_NEAR(box.y0, 1 - 1.0 / 65536, 1e-9);
    EXPECT_NEAR(box.x1, 9 + 1.0 / 65536, 1e-9);
    // Coinciding points collapse; a single point has measure 0.
    const Vec2 one[3] = {{3, 4}, {3, 4}, {3, 4}};
    EXPECT_EQ(vraster_offset_polygon(one, 2, 5, &box), 0);
    EXPECT_NEAR(box.x0, 3 - 1.0 / 65536, 1e-12);

    RasterEdge arc = {};
    arc.geom[0] = {0, 0};
    arc.geom[1] = {1, 0};
    arc.geom[2] = {10, 10};
    Vec2 t;
    const Vec2 p = vraster_arc_offset_point(&arc, 0, 1, 2, &t);
    EXPECT_NEAR(p.x, 12, 1e-12); // left of the counter-clockwise travel on screen: outwards
    EXPECT_NEAR(p.y, 0, 1e-12);
    EXPECT_NEAR(t.y, 1, 1e-12);
    const Vec2 q = vraster_arc_offset_point(&arc, 0, -1, 2, &t);
    EXPECT_NEAR(q.x, 8, 1e-12);
    EXPECT_NEAR(t.y, -1, 1e-12);
}

namespace {

// The closed square (60, 40)-(70, 50), corner points only, on a 128 x 96 clip.
void square_path(VectorRasteriser* r)
{
    const Vec2 pts[4] = {{60, 40}, {70, 40}, {70, 50}, {60, 50}};
    vraster_path_begin(r);
    vraster_move_to(r, &pts[0]);
    for (int k = 1; k < 4; k++) vraster_line_to(r, 0, 0, &pts[k]);
    vraster_close_subpath(r, 0, 0);
}

// Whether (x, y) lies in that square's outline stroked h to each side with
// bevel joins: outside the square the octagon |dx| <= h, |dy| <= h,
// dx + dy <= h (dx, dy the distances past its sides); inside, within h of a side.
bool in_bevelled_square_stroke(double x, double y, double h)
{
    const double dx = std::fabs(x - 65) - 5, dy = std::fabs(y - 45) - 5;
    if (dx <= 0 && dy <= 0) return std::fmin(-dx, -dy) <= h;
    const double ex = std::fmax(dx, 0), ey = std::fmax(dy, 0);
    return ex <= h && ey <= h && ex + ey <= h;
}

} // namespace

// A line wider than the shape it outlines covers the shape's middle: the
// inner offset outline turned inside out must not cancel the outer one.
TEST(VRasterStroke, WideOutlineOfSmallClosedSquareCoversItsMiddle)
{
    for (const double W : {10.0, 30.0, 50.0, 100.0, 200.0, 256.0, 5000.0}) {
        SCOPED_TRACE(::testing::Message() << "W " << W);
        Raster a({0, 0, 128, 96});
        square_path(a.r);
        vraster_path_stroke(a.r, (float)(W / 2), (float)(W / 2), 1);
        ASSERT_FALSE(vraster_failed(a.r));
        EXPECT_EQ(vrtest_check_buckets(a.r), "");
        const auto cov = vrtest_coverage(a.r);
        int bad = 0, covered = 0;
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 128; x++) {
                const double v = std::fmin(std::fabs(vrtest_at(a.r, cov, x, y)), 1.0);
                covered += v > 0.5;
                const double cx = x + 0.5, cy = y + 0.5;
                if (in_bevelled_square_stroke(cx, cy, W / 2 - 1) && v < 1 - 1e-9 && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " not covered: " << v;
                if (!in_bevelled_square_stroke(cx, cy, W / 2 + 1) && v > 1e-9 && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " covered beyond the line: " << v;
            }
        EXPECT_NEAR(std::fmin(std::fabs(vrtest_at(a.r, cov, 65, 45)), 1.0), 1, 1e-9);
        if (W >= 5000) {
            EXPECT_EQ(covered, 128 * 96);
        }
    }
}

// Lines narrower than the square keep the ring of its two offset outlines,
// edge for edge: the outer octagon of bevels and the inner square, the
// latter running the other way.
TEST(VRasterStroke, NarrowOutlineOfSquareIsTheRingOfItsOffsets)
{
    for (const double h : {1.0, 2.5, 4.0}) {
        SCOPED_TRACE(::testing::Message() << "half width " << h);
        Raster stroke({0, 0, 128, 96}), ring({0, 0, 128, 96});
        square_path(stroke.r);
        vraster_path_stroke(stroke.r, (float)h, (float)h, 1);
        const Vec2 outer[8] = {{60, 40 - h}, {70, 40 - h}, {70 + h, 40}, {70 + h, 50},
                               {70, 50 + h}, {60, 50 + h}, {60 - h, 50}, {60 - h, 40}};
        const Vec2 inner[8] = {{60 + h, 40}, {60 + h, 50}, {60, 50 - h}, {70, 50 - h},
                               {70 - h, 50}, {70 - h, 40}, {70, 40 + h}, {60, 40 + h}};
        vraster_path_begin(ring.r);
        for (const Vec2* c : {outer, inner}) {
            vraster_move_to(ring.r, &c[0]);
            for (int k = 1; k < 8; k++) vraster_line_to(ring.r, 0, 0, &c[k]);
            vraster_close_subpath(ring.r, 0, 0);
        }
        vraster_path_fill(ring.r, VR_NON_ZERO, 0, 1);
        EXPECT_EQ(vrtest_edges(stroke.r).size(), 16u);
        EXPECT_EQ(vrtest_coverage(stroke.r), vrtest_coverage(ring.r));
    }
}

// A circle of four arcs stroked wider than its radius of curvature: the
// inner offset reverses, yet every point within half the width of the curve
// is covered and none much further away.
TEST(VRasterStroke, WideStrokeOfTightCurvesCoversTheirInside)
{
    const Vec2 c = {64, 48};
    for (const double W : {24.0, 60.0, 300.0}) {
        SCOPED_TRACE(::testing::Message() << "W " << W);
        Raster a({0, 0, 128, 96});
        vraster_path_begin(a.r);
        const Vec2 s = {c.x + 8, c.y};
        vraster_move_to(a.r, &s);
        for (int k = 1; k <= 4; k++) {
            const Vec2 p = {c.x + 8 * std::cos(k * M_PI / 2), c.y + 8 * std::sin(k * M_PI / 2)};
            vraster_arc_to(a.r, 8, 8, 0, 0, 1, &p);
        }
        vraster_close_subpath(a.r, 0, 0);
        vraster_path_stroke(a.r, (float)(W / 2), (float)(W / 2), 1);
        ASSERT_FALSE(vraster_failed(a.r));
        EXPECT_EQ(vrtest_check_buckets(a.r), "");
        const auto cov = vrtest_coverage(a.r);
        int bad = 0;
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 128; x++) {
                const double v = std::fmin(std::fabs(vrtest_at(a.r, cov, x, y)), 1.0);
                const double d = std::fabs(std::hypot(x + 0.5 - c.x, y + 0.5 - c.y) - 8);
                if (d <= W / 2 - 1 && v < 1 - 1e-9 && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " not covered: " << v;
                if (d > W / 2 + 1 && v > 1e-9 && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " covered beyond the line: " << v;
            }
    }
}
