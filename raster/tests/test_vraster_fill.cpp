#include <gtest/gtest.h>

#include <cmath>

#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "support/vrtest.h"

namespace {

struct Raster {
    VectorRasteriser* r;
    explicit Raster(Rect clip, int shift = 4) : r(vraster_create(&clip, shift, false)) {}
    ~Raster() { vraster_destroy(&r); }
};

void polygon(VectorRasteriser* r, std::initializer_list<Vec2> pts, bool close = true)
{
    auto it = pts.begin();
    vraster_move_to(r, &*it);
    for (++it; it != pts.end(); ++it) vraster_line_to(r, 0, 0, &*it);
    if (close) vraster_close_subpath(r, 0, 0);
}

void rect_path(VectorRasteriser* r, double x0, double y0, double x1, double y1, bool reverse = false)
{
    if (reverse)
        polygon(r, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
    else
        polygon(r, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

bool is_vertical(const RasterEdge* e) { return e->start.y != e->end.y; }

} // namespace

TEST(VRasterLife, CreateResetAndQueries)
{
    Raster a({0, 0, 100, 70}, 4);
    VectorRasteriser* r = a.r;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->grid_width, 7);
    EXPECT_EQ(r->grid_height, 5);
    EXPECT_EQ(r->bitmap_bytes, 8);
    Rect b;
    vraster_get_drawn_bounds(r, &b);
    EXPECT_EQ(b.left, 2147483647);
    EXPECT_EQ(b.bottom, (i32)-2147483648LL);
    // The first path of a new rasteriser has id 0; after a reset, id 1.
    vraster_path_begin(r);
    rect_path(r, 1, 1, 5, 5);
    vraster_path_fill(r, VR_NON_ZERO, 0, 7);
    EXPECT_EQ(r->path_id, 0);
    auto edges = vrtest_edges(r);
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(edges[0]->path_id, 0);
    EXPECT_EQ(edges[0]->paint, 7);
    vraster_get_drawn_bounds(r, &b);
    EXPECT_EQ(b.left, 1);
    EXPECT_EQ(b.bottom, 5);
    vraster_get_drawn_units(r, &b);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 1);

    // A smaller rectangle keeps the grid's size; the clip is the new one.
    Rect small = {16, 16, 40, 30};
    EXPECT_EQ(vraster_reset(r, &small), 0);
    EXPECT_EQ(r->grid_height, 5);
    EXPECT_EQ(r->grid_width, 7);
    Rect c;
    vraster_get_clip(r, &c);
    EXPECT_EQ(c.left, 16);
    EXPECT_EQ(c.bottom, 30);
    vraster_clear(r);
    vraster_path_begin(r);
    rect_path(r, 20, 20, 25, 25);
    vraster_path_fill(r, VR_NON_ZERO, 0, 1);
    EXPECT_EQ(r->path_id, 1);
    EXPECT_EQ(r->next_path_id, 2);

    // A larger rectangle makes a new bucket array.
    Rect big = {0, 0, 200, 200};
    EXPECT_EQ(vraster_reset(r, &big), 0);
    EXPECT_EQ(r->grid_height, 13);

    vraster_set_clip(nullptr, &big);
    EXPECT_EQ(vraster_create(&big, 6, false), nullptr);
    EXPECT_EQ(vraster_create(&big, -1, false), nullptr);
    VectorRasteriser* gone = nullptr;
    vraster_destroy(&gone);
}

TEST(VRasterLife, ClipReachingOutsideTheGridIsIntersected)
{
    Raster a({0, 0, 64, 64}, 4);
    Rect wide = {-50, 10, 500, 1000};
    vraster_set_clip(a.r, &wide);
    Rect c;
    vraster_get_clip(a.r, &c);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.top, 10);
    EXPECT_EQ(c.right, 64);
    EXPECT_EQ(c.bottom, 64);
    vraster_path_begin(a.r);
    rect_path(a.r, -100, -100, 1000, 1000);
    vraster_path_fill(a.r, VR_NON_ZERO, 0, 1);
    EXPECT_EQ(vrtest_check_buckets(a.r), "");
    EXPECT_NEAR(vrtest_area(a.r), 64 * 54, 1e-9);
}

TEST(VRasterFill, SquareClippedAtTheCorner)
{
    Raster a({0, 0, 100, 100});
    vraster_path_begin(a.r);
    rect_path(a.r, -10, -10, 10, 10);
    vraster_path_fill(a.r, VR_NON_ZERO, 0, 1);
    std::vector<const RasterEdge*> vert;
    for (const RasterEdge* e : vrtest_edges(a.r))
        if (is_vertical(e)) vert.push_back(e);
    ASSERT_EQ(vert.size(), 2u);
    double xs[2] = {vert[0]->start.x, vert[1]->start.x};
    std::sort(xs, xs + 2);
    EXPECT_EQ(xs[0], 0);
    EXPECT_EQ(xs[1], 10);
    for (const RasterEdge* e : vert) {
        EXPECT_EQ(e->start.x, e->end.x);
        EXPECT_EQ(std::fmin(e->start.y, e->end.y), 0);
        EXPECT_EQ(std::fmax(e->start.y, e->end.y), 10);
    }
    Rect b;
    vraster_get_drawn_bounds(a.r, &b);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 10);
    EXPECT_EQ(b.bottom, 10);
    EXPECT_NEAR(vrtest_area(a.r), 100, 1e-9);
}

TEST(VRasterFill, OpenOutsideEnclosingAndSkippedSubpaths)
{
    // An open triangle fills like the closed one.
    Raster open({0, 0, 64, 64}), closed({0, 0, 64, 64});
    vraster_path_begin(open.r);
    polygon(open.r, {{4, 4}, {40, 10}, {12, 50}}, false);
    vraster_path_fill(open.r, VR_NON_ZERO, 0, 1);
    vraster_path_begin(closed.r);
    polygon(closed.r, {{4, 4}, {40, 10}, {12, 50}});
    vraster_path_fill(closed.r, VR_NON_ZERO, 0, 1);
    EXPECT_EQ(vrtest_coverage(open.r), vrtest_coverage(closed.r));
    EXPECT_NEAR(vrtest_area(open.r), 0.5 * std::fabs(36.0 * 46 - 6.0 * 8), 1e-6);

    // Wholly outside: nothing; wholly enclosing: only the left and right sides.
    Raster out({0, 0, 64, 64});
    vraster_path_begin(out.r);
    rect_path(out.r, 100, 10, 120, 30);
    vraster_path_fill(out.r, VR_NON_ZERO, 0, 1);
    EXPECT_TRUE(vrtest_edges(out.r).empty());
    Raster enc({0, 0, 64, 64});
    vraster_path_begin(enc.r);
    rect_path(enc.r, -5, -5, 70, 80);
    vraster_path_fill(enc.r, VR_NON_ZERO, 0, 1);
    int vertical = 0;
    for (const RasterEdge* e : vrtest_edges(enc.r)) {
        if (!is_vertical(e)) continue;
        vertical++;
        EXPECT_TRUE(e->start.x == 0 || e->start.x == 64) << e->start.x;
    }
    EXPECT_EQ(vertical, 2);
    EXPECT_NEAR(vrtest_area(enc.r), 64 * 64, 1e-9);

    // A subpath with no pieces is skipped; the ones after it still fill.
    Raster sk({0, 0, 64, 64});
    vraster_path_begin(sk.r);
    const Vec2 a = {5, 5}, b = {9, 9};
    vraster_move_to(sk.r, &a);
    vraster_move_to(sk.r, &b); // two subpaths, the first without segments
    vraster_line_to(sk.r, 0, 0, &b);
    rect_path(sk.r, 10, 10, 20, 20);
    vraster_path_fill(sk.r, VR_NON_ZERO, 0, 1);
    EXPECT_FALSE(vraster_failed(sk.r));
    EXPECT_NEAR(vrtest_area(sk.r), 100, 1e-9);
}

TEST(VRasterFill, WindingRules)
{
    struct Case {
        u8 mask;
        bool reverse_inner;
        double area;
    } cases[] = {
        {VR_EVEN_ODD, false, 400 - 100}, {VR_EVEN_ODD, true, 400 - 100},
        {VR_NON_ZERO, true, 400 - 100},  {VR_NON_ZERO, false, 400},
    };
    for (const Case& c : cases) {
        Raster a({0, 0, 64, 64});
        vraster_path_begin(a.r);
        rect_path(a.r, 10, 10, 30, 30);
        rect_path(a.r, 15, 15, 25, 25, c.reverse_inner);
        vraster_path_fill(a.r, c.mask, 0, 1);
        // Integer windings: apply the mask as a sweep would.
        const auto cov = vrtest_coverage(a.r);
        double area = 0;
        for (double v : cov) {
            const i32 wind = (i32)std::lround(v);
            area += (wind & (i32)(i8)c.mask) != 0 ? 1 : 0;
        }
        EXPECT_EQ(area, c.area) << (int)c.mask << " " << c.reverse_inner;
        EXPECT_EQ(a.r->fill_winding, c.mask);
    }
}

TEST(VRasterFill, CurvesFlattenWhereTheyAreSeen)
{
    // A cubic inside the clip within a 2-pixel box: the two forced levels give four chords.
    Raster a({0, 0, 64, 64});
    vraster_path_begin(a.r);
    const Vec2 s = {10, 10}, c1 = {11, 11.5}, c2 = {11.5, 10.5}, e = {11.8, 10.2};
    vraster_move_to(a.r, &s);
    vraster_bezier_to(a.r, 0, 0, &c1, &c2, &e);
    vraster_path_fill(a.r, VR_NON_ZERO, 0, 1);
    EXPECT_EQ(vrtest_edges(a.r).size(), 4u + 1u); // and the closing line

    // A circle of radius 1000 crossing only the clip's corner: fine near the
    // corner, a few chords elsewhere.
    Raster big({0, 0, 64, 64});
    vraster_path_begin(big.r);
    const Vec2 centre = {-700, -700};
    const Vec2 start = {centre.x + 1000, centre.y};
    vraster_move_to(big.r, &start);
    // Four arcs around the centre, starting at angle 0.
    for (int k = 1; k <= 4; k++) {
        const Vec2 p = {centre.x + 1000 * std::cos(k * M_PI / 2), centre.y + 1000 * std::sin(k * M_PI / 2)};
        vraster_arc_to(big.r, 1000, 1000, 0, 0, 1, &p);
    }
    vraster_close_subpath(big.r, 0, 0);
    vraster_path_fill(big.r, VR_NON_ZERO, 0, 1);
    EXPECT_EQ(vrtest_check_buckets(big.r), "");
    const size_t n = vrtest_edges(big.r).size();
    EXPECT_LT(n, 200u);
    // The covered corner: points within the circle (distance from the centre < 1000).
    const auto cov = vrtest_coverage(big.r);
    EXPECT_NEAR(std::fabs(vrtest_at(big.r, cov, 0, 0)), 1, 1e-9);
    EXPECT_NEAR(vrtest_at(big.r, cov, 40, 40), 0, 1e-9);
    double area = 0, want = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            area += std::fmin(std::fabs(vrtest_at(big.r, cov, x, y)), 1.0);
            want += std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y) < 1000 ? 1 : 0;
        }
    EXPECT_NEAR(area, want, 8);
}

TEST(VRasterPath, SubpathsAndSegments)
{
    Raster a({0, 0, 64, 64});
    VectorRasteriser* r = a.r;
    vraster_path_begin(r);
    const Vec2 p1 = {3, 4}, p2 = {8, 9};
    vraster_move_to(r, &p1);
    vraster_move_to(r, &p2);
    ASSERT_NE(r->first_subpath, nullptr);
    EXPECT_NE(r->first_subpath, r->last_subpath);
    EXPECT_EQ(r->first_subpath->first, nullptr);

    // A line without a move starts at (0, 0), or at the previous subpath's point.
    vraster_path_discard(r);
    const Vec2 q = {5, 0};
    vraster_line_to(r, 0, 0, &q);
    EXPECT_EQ(r->first_subpath->first->start.x, 0);
    EXPECT_EQ(r->first_subpath->first->start.y, 0);
    vraster_close_subpath(r, 0, 0); // a line back to (0, 0) is added
    EXPECT_EQ(r->first_subpath->last->end.x, 0);
    const Vec2 q2 = {5, 5};
    vraster_line_to(r, 0, 0, &q2);
    EXPECT_EQ(r->last_subpath->first->start.x, 0); // the closed subpath's end
    EXPECT_NE(r->last_subpath, r->first_subpath);

    // Closing a triangle whose last point is its first adds no line.
    vraster_path_discard(r);
    polygon(r, {{1, 1}, {9, 1}, {5, 7}, {1, 1}});
    int n = 0;
    for (RasterEdge* e = r->first_subpath->first; e; e = e->next) n++;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(r->first_subpath->closed, 1);

    // Degenerate input adds nothing; bevel and roundness are cleaned.
    vraster_path_discard(r);
    vraster_move_to(r, &p1);
    vraster_line_to(r, -3, 7, &p1);
    const Vec2 nan = {NAN, 1};
    vraster_line_to(r, 0, 0, &nan);
    vraster_bezier_to(r, 0, 0, &p2, &q, &p1);
    const Vec2 n3[4] = {{0, 0}, {3, 4}, {3, 4}, {3, 4}};
    vraster_bezier_n_to(r, 0, 0, n3, 3);
    vraster_arc_to(r, 5, 5, 0, 0, 0, &p1);
    EXPECT_EQ(r->first_subpath->first, nullptr);
    vraster_line_to(r, -3, 7, &p2);
    EXPECT_EQ(r->first_subpath->first->bevel, 0);
    EXPECT_EQ(r->first_subpath->first->roundness, 1);
    const Vec2 n2[3] = {{0, 0}, {20, 0}, {20, 20}};
    vraster_bezier_n_to(r, 0, 0, n2, 2);
    EXPECT_EQ(r->first_subpath->last->degree, 2);
    vraster_bezier_n_to(r, 0, 0, n2, 0); // a count below 2 is a line to points[1]
    EXPECT_EQ(r->first_subpath->last->degree, 1);
    EXPECT_EQ(r->first_subpath->last->end.x, 20);
    EXPECT_EQ(r->first_subpath->last->end.y, 0);
}

TEST(VRasterPath, ArcCentreForm)
{
    Raster a({0, 0, 64, 64});
    VectorRasteriser* r = a.r;
    vraster_path_begin(r);
    // Radii too small for the chord: a half ellipse through both points with
    // radii enlarged by sqrt(lambda) plus 2^-16.
    const Vec2 p0 = {10, 20}, p1 = {30, 20};
    vraster_move_to(r, &p0);
    vraster_arc_to(r, 5, 5, 0, 0, 1, &p1);
    const RasterEdge* e = r->first_subpath->first;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->arc, 1);
    EXPECT_EQ(e->degree, 0);
    EXPECT_NEAR(e->geom[2].x, 10 + 1.0 / 65536, 1e-12); // lambda = 4
    EXPECT_NEAR(e->geom[0].x, 20, 1e-6);
    // The 2^-16 added to the radii moves the centre off the chord a little.
    EXPECT_NEAR(e->geom[0].y, 20, 0.05);
    EXPECT_NEAR(std::fabs(e->geom[3].y), M_PI, 0.01);
    // Both ends lie on the arc.
    const Vec2 s = vraster_arc_point(e, e->geom[3].x), t = vraster_arc_point(e, e->geom[3].x + e->geom[3].y);
    EXPECT_NEAR(s.x, 10, 1e-3);
    EXPECT_NEAR(t.x, 30, 1e-3);
    EXPECT_NEAR(t.y, 20, 1e-3);

    // A quarter of a circle of radius 10 (small arc, sweep 1): centre below the chord.
    vraster_path_discard(r);
    const Vec2 q0 = {10, 10}, q1 = {20, 20};
    vraster_move_to(r, &q0);
    vraster_arc_to(r, 10, 10, 0, 0, 1, &q1);
    e = r->first_subpath->first;
    EXPECT_NEAR(e->geom[0].x, 10, 1e-9);
    EXPECT_NEAR(e->geom[0].y, 20, 1e-9);
    EXPECT_NEAR(e->geom[3].y, M_PI / 2, 1e-9);
    // The large arc the other way round: sweep of 3/2 pi.
    vraster_path_discard(r);
    vraster_move_to(r, &q0);
    vraster_arc_to(r, 10, 10, 0, 1, 1, &q1);
    e = r->first_subpath->first;
    EXPECT_NEAR(e->geom[3].y, 1.5 * M_PI, 1e-9);
    EXPECT_NEAR(e->geom[0].x, 20, 1e-9);
    EXPECT_NEAR(e->geom[0].y, 10, 1e-9);
    // Filled: the quarter disc less the triangle, 100 pi / 4 - 50; the chords
    // of at most 2 pixels cut about 0.07 pixels each off the segment.
    vraster_path_discard(r);
    vraster_move_to(r, &q0);
    vraster_arc_to(r, 10, 10, 0, 0, 1, &q1);
    vraster_close_subpath(r, 0, 0);
    vraster_path_fill(r, VR_NON_ZERO, 0, 1);
    EXPECT_NEAR(vrtest_area(r), 25 * M_PI - 50, 0.8);
    EXPECT_LT(vrtest_area(r), 25 * M_PI - 50);
}

TEST(VRasterPath, BevelledCorners)
{
    // A 40 x 40 square of four lines with bevel 10: roundness 0 cuts straight
    // chamfers 10 from each corner along both sides; roundness 1 rounds them.
    for (float roundness : {0.0f, 1.0f}) {
        Raster a({0, 0, 64, 64});
        VectorRasteriser* r = a.r;
        vraster_path_begin(r);
        const Vec2 pts[4] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
        vraster_move_to(r, &pts[0]);
        for (int k = 1; k < 4; k++) vraster_line_to(r, 10, roundness, &pts[k]);
        vraster_close_subpath(r, 10, roundness);
        vraster_path_fill(r, VR_NON_ZERO, 0, 1);
        const RasterSubpath* s = r->first_subpath;
        EXPECT_EQ(s->bevel_state, 2);
        int lines = 0, cubics = 0;
        for (const RasterEdge* e = s->first; e; e = e->next) (e->degree == 3 ? cubics : lines)++;
        EXPECT_EQ(lines, 4);
        EXPECT_EQ(cubics, 4);
        for (const RasterEdge* e = s->first; e; e = e->next) {
            if (e->degree != 1) continue;
            EXPECT_NEAR(std::hypot(e->end.x - e->start.x, e->end.y - e->start.y), 20, 1e-9);
        }
        // A chamfer cuts a 10 x 10 half square at each corner; a fillet less.
        const double area = vrtest_area(r);
        if (roundness == 0)
            EXPECT_NEAR(area, 1600 - 4 * 50, 1e-6);
        else
            EXPECT_NEAR(area, 1600 - 4 * (100 - 25 * M_PI), 2);
        // A second fill sees the same corners (the state is no longer 1).
        vraster_path_fill(r, VR_NON_ZERO, 0, 1);
        EXPECT_EQ(s->bevel_state, 2);
    }

    // Two corners of a 12-long side asking for 10 each get 6 each: a diamond.
    Raster d({0, 0, 64, 64});
    vraster_path_begin(d.r);
    const Vec2 sq[4] = {{10, 10}, {22, 10}, {22, 22}, {10, 22}};
    vraster_move_to(d.r, &sq[0]);
    for (int k = 1; k < 4; k++) vraster_line_to(d.r, 10, 0, &sq[k]);
    vraster_close_subpath(d.r, 10, 0);
    vraster_path_fill(d.r, VR_NON_ZERO, 0, 1);
    EXPECT_NEAR(vrtest_area(d.r), 72, 1e-6);

    // Between two cubics, or next to an arc, a bevel is ignored.
    Raster c({0, 0, 64, 64});
    vraster_path_begin(c.r);
    const Vec2 p0 = {10, 10}, a1 = {20, 0}, a2 = {30, 0}, p1 = {40, 10}, b1 = {50, 20}, b2 = {50, 30}, p2 = {40, 40};
    vraster_move_to(c.r, &p0);
    vraster_bezier_to(c.r, 0, 0, &a1, &a2, &p1);
    vraster_bezier_to(c.r, 8, 1, &b1, &b2, &p2);
    const Vec2 p3 = {10, 40};
    vraster_arc_to(c.r, 15, 15, 0, 0, 1, &p3);
    vraster_line_to(c.r, 8, 1, &p0);
    vraster_path_fill(c.r, VR_NON_ZERO, 0, 1);
    int n = 0;
    for (const RasterEdge* e = c.r->first_subpath->first; e; e = e->next) n++;
    EXPECT_EQ(n, 4);
}

TEST(VRasterFill, FailureIsStickyUntilClear)
{
    ASSERT_EQ(mem_init(), 0);
    const Rect clip = {0, 0, 256, 256};
    VectorRasteriser* r = vraster_create(&clip, 4, true);
    ASSERT_NE(r, nullptr);
    MemStats st;
    mem_stats(&st);
    mem_limits_set(~u64(0), st.mapped);
    mem_report_hook_set([](int, const wchar_t*) {});
    int rounds = 0;
    while (!vraster_failed(r) && rounds < 200000) {
        vraster_path_begin(r);
        rect_path(r, 1 + rounds % 200, 1, 20 + rounds % 200, 250);
        vraster_path_fill(r, VR_NON_ZERO, 0, 1);
        rounds++;
    }
    mem_limits_set(~u64(0), ~u64(0));
    mem_report_hook_set(nullptr);
    ASSERT_TRUE(vraster_failed(r));
    const i32 id = r->path_id;
    const RasterSubpath* before = r->last_subpath;
    const Vec2 p = {3, 3};
    vraster_move_to(r, &p);
    vraster_path_fill(r, VR_NON_ZERO, 0, 1);
    EXPECT_EQ(r->path_id, id);
    EXPECT_EQ(r->last_subpath, before);
    vraster_clear(r);
    EXPECT_FALSE(vraster_failed(r));
    vraster_path_begin(r);
    rect_path(r, 10, 10, 20, 20);
    vraster_path_fill(r, VR_NON_ZERO, 0, 1);
    EXPECT_FALSE(vraster_failed(r));
    EXPECT_NEAR(vrtest_area(r), 100, 1e-9);
    vraster_destroy(&r);
}
