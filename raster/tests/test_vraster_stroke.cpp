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
