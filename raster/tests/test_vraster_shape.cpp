#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/vrtest.h"

namespace {

struct Raster {
    VectorRasteriser* r;
    explicit Raster(Rect clip, int shift = 4) : r(vraster_create(&clip, shift, false)) {}
    ~Raster() { vraster_destroy(&r); }
};

// Every pixel of the clip: |coverage| against the indicator of a set of
// pixels given in image coordinates.
void expect_exact(const VectorRasteriser* r, const std::function<bool(int, int)>& inside)
{
    const auto cov = vrtest_coverage(r);
    int bad = 0;
    for (int y = r->clip.top; y < r->clip.bottom; y++)
        for (int x = r->clip.left; x < r->clip.right; x++) {
            const double v = std::fabs(vrtest_at(r, cov, x - r->clip.left, y - r->clip.top));
            const double want = inside(x, y) ? 1 : 0;
            if (std::fabs(v - want) > 1e-9 && bad++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " = " << v;
        }
}

double signed_sum(const VectorRasteriser* r)
{
    double s = 0;
    for (double v : vrtest_coverage(r)) s += v;
    return s;
}

} // namespace

TEST(VRasterShape, LineBands)
{
    Raster a({-16, -16, 48, 48});
    const Vec2 p0 = {0, 0}, p1 = {10, 0};
    vraster_line(a.r, &p0, &p1, -1, 1, 5);
    EXPECT_EQ(a.r->winding, VR_EVEN_ODD);
    expect_exact(a.r, [](int x, int y) { return x >= 0 && x < 10 && y >= -1 && y < 1; });
    // A degenerate line draws nothing.
    Raster b({0, 0, 32, 32});
    vraster_line(b.r, &p0, &p0, -1, 1, 5);
    EXPECT_TRUE(vrtest_edges(b.r).empty());
    // Null ends run to the clip's sides: a vertical band over the whole height.
    Raster c({0, 0, 32, 32});
    RasterLine l;
    const Vec2 q0 = {10, 5}, q1 = {10, 9};
    ASSERT_EQ(vraster_line_setup(&l, &q0, &q1), 0);
    vraster_band(c.r, &l, nullptr, nullptr, -3, 2, 1);
    // N = (-dy, dx)/|d| = (-1, 0): offsets -3 and 2 reach x = 13 and x = 8.
    expect_exact(c.r, [](int x, int) { return x >= 8 && x < 13; });
    EXPECT_EQ(vrtest_check_buckets(c.r), "");
}

TEST(VRasterShape, QuadPolygonAndMarkers)
{
    Raster a({0, 0, 32, 32});
    const Vec2 c = {10, 10}, d = {1, 0};
    vraster_marker_square(a.r, &c, &d, 3, 0, 1);
    expect_exact(a.r, [](int x, int y) { return x >= 7 && x < 13 && y >= 7 && y < 13; });
    const double forward = signed_sum(a.r);
    EXPECT_NEAR(std::fabs(forward), 36, 1e-9);

    // The order flag reverses the direction of the edges.
    Raster b({0, 0, 32, 32});
    vraster_marker_square(b.r, &c, &d, 3, 1, 1);
    EXPECT_NEAR(signed_sum(b.r), -forward, 1e-9);

    Raster x({-16, -16, 16, 16});
    const Vec2 o = {0, 0};
    vraster_marker_cross(x.r, &o, &d, 5, 2, 1);
    expect_exact(x.r, [](int px, int py) {
        return (px >= -5 && px < 5 && py >= -1 && py < 1) || (px >= -1 && px < 1 && py >= -5 && py < 5);
    });

    Raster t({-16, -16, 16, 16});
    vraster_marker_triangle(t.r, &o, &d, 4, 0, 1);
    EXPECT_NEAR(vrtest_area(t.r), 2.55 * 16, 1e-6);
    Raster dm({-16, -16, 16, 16});
    vraster_marker_diamond(dm.r, &o, &d, 4, 0, 1);
    EXPECT_NEAR(vrtest_area(dm.r), 32, 1e-6);

    // The polygon moves the caller's points by the offset, in place.
    Raster p({0, 0, 32, 32});
    Vec2 pts[3] = {{0, 0}, {8, 0}, {0, 8}};
    const Vec2 off = {4, 5};
    vraster_polygon(p.r, &off, pts, 3, 1);
    EXPECT_EQ(pts[2].x, 4);
    EXPECT_EQ(pts[2].y, 13);
    EXPECT_NEAR(vrtest_area(p.r), 32, 1e-6);

    Raster q({0, 0, 32, 32});
    const Vec2 q0 = {2, 2}, q1 = {20, 2}, q2 = {20, 12}, q3 = {2, 12};
    vraster_quad(q.r, &q0, &q1, &q2, &q3, 0, 1);
    const double s0 = signed_sum(q.r);
    EXPECT_NEAR(std::fabs(s0), 180, 1e-9);
    Raster q_rev({0, 0, 32, 32});
    vraster_quad(q_rev.r, &q0, &q1, &q2, &q3, 1, 1);
    EXPECT_NEAR(signed_sum(q_rev.r), -s0, 1e-9);
}

TEST(VRasterShape, CirclesAndRings)
{
    Raster a({0, 0, 64, 64});
    const Vec2 c = {32, 32};
    vraster_circle(a.r, &c, 0, 0, 1);
    vraster_circle(a.r, &c, -4, 0, 1);
    EXPECT_TRUE(vrtest_edges(a.r).empty());
    vraster_circle(a.r, &c, 20, 0, 1);
    EXPECT_NEAR(vrtest_area(a.r), M_PI * 400, 4);
    EXPECT_LT(vrtest_area(a.r), M_PI * 400); // chords lie inside

    // Radii 10, offsets b = -2 and c = 2: the ring between radii 8 and 12.
    Raster ring({0, 0, 64, 64});
    const Vec2 rot = {1, 0};
    vraster_ellipse_ring(ring.r, &c, &rot, 10, 10, -2, 2, 0, 1);
    const auto cov = vrtest_coverage(ring.r);
    double area = 0;
    for (double v : cov) area += std::fmin(std::fabs(v), 1.0);
    EXPECT_NEAR(area, M_PI * (144 - 64), 4);
    EXPECT_NEAR(std::fabs(vrtest_at(ring.r, cov, 32 + 10, 32)), 1, 1e-9); // on radius 10
    EXPECT_NEAR(vrtest_at(ring.r, cov, 32 + 5, 32), 0, 1e-9);
    EXPECT_NEAR(vrtest_at(ring.r, cov, 32 + 14, 32), 0, 1e-9);

    // A rotated ellipse through the caller's mapping, both directions.
    for (int dir = 0; dir < 2; dir++) {
        Raster e({0, 0, 64, 64});
        EllipseMapping m = {{32, 32}, {std::cos(0.5), std::sin(0.5)}, 20, 8, 0};
        vraster_ellipse(e.r, dir, vraster_map_rotate, &m, 1);
        EXPECT_NEAR(vrtest_area(e.r), M_PI * 160, 4) << dir;
    }

    // A circle far larger than the clip is fine only where it crosses it.
    Raster big({0, 0, 64, 64});
    const Vec2 far = {5000, 32};
    vraster_circle(big.r, &far, 4990, 0, 1);
    EXPECT_EQ(vrtest_check_buckets(big.r), "");
    EXPECT_LT(vrtest_edges(big.r).size(), 300u);
    EXPECT_NEAR(vrtest_area(big.r), 54 * 64, 64);
}

TEST(VRasterShape, RectangleEntries)
{
    Raster a({0, 0, 64, 64}, 4);
    const Rect out = {70, 0, 80, 10};
    vraster_add_rect_entry(a.r, &out, 0x1000);
    for (i32 row = 0; row < a.r->grid_height; row++) EXPECT_EQ(a.r->buckets[row].first, nullptr);
    const Rect three = {5, 10, 20, 40}; // rows 0, 1, 2 of 16 pixels
    vraster_add_rect_entry(a.r, &three, 0x1230);
    int n = 0;
    for (i32 row = 0; row < a.r->grid_height; row++)
        for (const BucketEntry* b = a.r->buckets[row].first; b; b = b->next) {
            n++;
            EXPECT_TRUE(vraster_entry_is_rect(b));
            EXPECT_EQ(vraster_entry_tag(b), 0x1230u);
            EXPECT_LT(row, 3);
        }
    EXPECT_EQ(n, 3);
    Rect bounds;
    vraster_get_drawn_bounds(a.r, &bounds);
    EXPECT_EQ(bounds.left, 5);
    EXPECT_EQ(bounds.bottom, 40);
    EXPECT_EQ(a.r->next_path_id, 0); // no path started
}
