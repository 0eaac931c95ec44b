// Overlay rasterisation against a 16 x 16 supersampled reference of the same
// shapes: open lines, filled and outlined dots, the triangle marker, one-sided
// bands under mirroring, the zoom limit of groups, and culling at the clip.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "foundation/mem.h"
#include "raster/tests/support/vrscan.h"
#include "view/overlay.h"
#include "view/viewxform.h"

namespace {

constexpr i32 kSize = 64;
// The client's area in render pixels (the view centre maps to the middle).
Rect g_clip = {0, 0, kSize, kSize};

ViewTransform make_xform(u32 zoom, u8 mirror_x = 0)
{
    ViewTransform t = {};
    t.canvas_width = 200;
    t.canvas_height = 100;
    double c[2] = {100, 50};
    view_xform_set(&t, zoom, 0, mirror_x, 0, c);
    view_xform_set_client(&t, kSize / 2, kSize / 2, kSize, kSize, &g_clip);
    EXPECT_EQ(g_clip.right - g_clip.left, kSize);
    EXPECT_EQ(g_clip.bottom - g_clip.top, kSize);
    return t;
}

using Inside = std::function<bool(double x, double y)>;

// Covered fraction of each pixel of the clip from 16 x 16 samples.
std::vector<double> supersample(const Inside& inside)
{
    std::vector<double> out(kSize * kSize);
    for (i32 y = 0; y < kSize; y++)
        for (i32 x = 0; x < kSize; x++) {
            i32 n = 0;
            for (i32 j = 0; j < 16; j++)
                for (i32 i = 0; i < 16; i++)
                    n += inside(g_clip.left + x + (i + 0.5) / 16, g_clip.top + y + (j + 0.5) / 16);
            out[y * kSize + x] = n / 256.0;
        }
    return out;
}

// The list drawn over the whole clip, as coverage 0..1.
std::vector<double> draw(OverlaySet* s, i32 list, const ViewTransform& t)
{
    VrScan scan(g_clip, 4);
    EXPECT_NE(scan.r, nullptr);
    overlay_rasterize_list(scan.r, &s->lists[list], &t);
    EXPECT_FALSE(vraster_failed(scan.r));
    const std::vector<u16> m = scan.mask();
    std::vector<double> out(m.size());
    for (size_t k = 0; k < m.size(); k++) out[k] = m[k] / 16384.0;
    return out;
}

// Within 2/255 on average, and per pixel within what 256 samples can resolve.
void expect_matches(const std::vector<double>& got, const std::vector<double>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    double sum = 0, worst = 0;
    i32 at = -1;
    for (size_t k = 0; k < got.size(); k++) {
        const double d = std::fabs(got[k] - want[k]);
        sum += d;
        if (d > worst) worst = d, at = (i32)k;
    }
    EXPECT_LE(sum / (double)got.size(), 2 / 255.0) << what;
    EXPECT_LE(worst, 1 / 16.0 + 2 / 255.0) << what << " worst at " << at % kSize << "," << at / kSize;
}

double total(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v) s += x;
    return s;
}

struct RasterFix : ::testing::Test {
    OverlaySet* s = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(vraster_init(), 0);
        s = overlay_set_new();
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override { overlay_set_free(&s); }
};

} // namespace

TEST_F(RasterFix, OpenLineRunsToBothEdgesWhateverItsPoints)
{
    const ViewTransform t = make_xform(0x10000);
    // Two canvas points a tenth of a pixel apart near the middle of the view.
    const Vec2 a{100.3, 50.2}, b{100.38, 50.26};
    overlay_add_line(s, 0, a, b, 4, OVERLAY_OPEN_START | OVERLAY_OPEN_END, 0xFF000000u);
    double pa[2], pb[2];
    view_xform_point(&t, &a.x, pa);
    view_xform_point(&t, &b.x, pb);
    const double dx = pb[0] - pa[0], dy = pb[1] - pa[1], len = std::hypot(dx, dy);
    const auto got = draw(s, 0, t);
    const auto want = supersample([&](double x, double y) {
        return std::fabs(((x - pa[0]) * dy - (y - pa[1]) * dx) / len) <= 2;
    });
    expect_matches(got, want, "open line");
    // The band crosses the left and right edge columns of the clip (a
    // 4-pixel band at 37 degrees: 5 pixels of each column).
    double left = 0, right = 0;
    for (i32 y = 0; y < kSize; y++) left += got[y * kSize], right += got[y * kSize + kSize - 1];
    EXPECT_NEAR(left, 5.0, 0.1);
    EXPECT_NEAR(right, 5.0, 0.1);
    // Closed ends stop at the points: next to nothing is drawn.
    overlay_add_line(s, 1, a, b, 4, 0, 0xFF000000u);
    EXPECT_LT(total(draw(s, 1, t)), 1.0);
}

TEST_F(RasterFix, DotsWithoutOrWithAFullOutlineAreFilledDiscs)
{
    const ViewTransform t = make_xform(0x10000);
    const Vec2 c{95.2, 47.7};
    double pc[2];
    view_xform_point(&t, &c.x, pc);
    // Screen-sized markers sit on a pixel centre.
    const double cx = std::floor(pc[0]) + 0.5, cy = std::floor(pc[1]) + 0.5;
    const auto disc = supersample([&](double x, double y) { return std::hypot(x - cx, y - cy) <= 10; });
    overlay_add_dot(s, 0, c, 20, 0, 0, 0xFF0000FFu);
    expect_matches(draw(s, 0, t), disc, "outline 0");
    overlay_add_dot(s, 1, c, 20, 10, 0, 0xFF0000FFu);
    expect_matches(draw(s, 1, t), disc, "outline = radius");
    overlay_add_dot(s, 2, c, 20, 3, 0, 0xFF0000FFu);
    expect_matches(draw(s, 2, t), supersample([&](double x, double y) {
                       const double r = std::hypot(x - cx, y - cy);
                       return r <= 10 && r >= 7;
                   }),
                   "ring of width 3");
}

TEST_F(RasterFix, TriangleMarkerApexAndBase)
{
    const ViewTransform t = make_xform(0x10000);
    const Vec2 c{100, 50};
    double pc[2];
    view_xform_point(&t, &c.x, pc);
    const double cx = std::floor(pc[0]) + 0.5, cy = std::floor(pc[1]) + 0.5;
    // Pointing right on screen: apex at 1.7 s, base at -0.85 s, half base s.
    overlay_add_marker8(s, 0, c, Vec2{3, 0}, 20, 0, 0, 0xFF000000u);
    const double sz = 10;
    const Vec2 P[3] = {{cx + 1.7 * sz, cy}, {cx - 0.85 * sz, cy + sz}, {cx - 0.85 * sz, cy - sz}};
    auto side = [](const Vec2& a, const Vec2& b, double x, double y) {
        return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };
    expect_matches(draw(s, 0, t), supersample([&](double x, double y) {
                       const double s0 = side(P[0], P[1], x, y), s1 = side(P[1], P[2], x, y),
                                    s2 = side(P[2], P[0], x, y);
                       return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
                   }),
                   "triangle");
}

TEST_F(RasterFix, OneSidedCanvasBandKeepsItsCanvasSideUnderMirroring)
{
    const Vec2 a{90, 40}, b{110, 55};
    // Canvas normal (-dy, dx) of a -> b: the band lies 0..6 units that way.
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    overlay_add_band(s, 0, a, b, 0, 6, 0, 0xFF000000u);
    for (u8 mirror : {0, 1}) {
        const ViewTransform t = make_xform(0x10000, mirror);
        const auto got = draw(s, 0, t);
        expect_matches(got, supersample([&](double x, double y) {
                           const double r[2] = {x, y};
                           double p[2];
                           view_xform_point_inv(&t, r, p);
                           const double d = ((p[0] - a.x) * -dy + (p[1] - a.y) * dx) / len;
                           const double along = ((p[0] - a.x) * dx + (p[1] - a.y) * dy) / len;
                           return d >= 0 && d <= 6 && along >= 0 && along <= len;
                       }),
                       mirror ? "mirrored" : "plain");
    }
}

TEST_F(RasterFix, GroupWithMinimumScaleVanishesBelowIt)
{
    OverlayItem* g = overlay_group_new(s, 0, 0.5);
    ASSERT_NE(g, nullptr);
    overlay_add_band_to(s, 0, g, Vec2{60, 50}, Vec2{140, 50}, -3, 3, 0, 0xFF000000u);
    EXPECT_GT(total(draw(s, 0, make_xform(0x8000))), 100.0) << "50 %";
    EXPECT_GT(total(draw(s, 0, make_xform(0x10000))), 100.0) << "100 %";
    EXPECT_EQ(total(draw(s, 0, make_xform(0x7FFF))), 0.0) << "just below 50 %";
    // A group far outside the view is not entered.
    OverlayItem* far = overlay_group_new(s, 1, 0);
    overlay_add_band_to(s, 1, far, Vec2{-900, 50}, Vec2{-800, 50}, -3, 3, 0, 0xFF000000u);
    EXPECT_EQ(total(draw(s, 1, make_xform(0x10000))), 0.0);
}

TEST_F(RasterFix, ItemsTouchingTheClipEdgeAreCulled)
{
    // View-space boxes (relative to the view centre, the middle of the
    // clip): one ends exactly on a clip edge, one reaches half a pixel in.
    const ViewTransform t = make_xform(0x10000);
    struct Case {
        double centre_x;
        bool drawn;
    } cases[] = {{-32 - 5, false}, {-32 - 4.5, true}, {32 + 5, false}, {32 + 4.5, true}};
    i32 list = 0;
    for (const Case& c : cases) {
        overlay_add_box(s, list, Vec2{c.centre_x, 0}, Vec2{1, 0}, 10, 10, OVERLAY_P0_VIEW, 0xFF000000u);
        VrScan scan(g_clip, 4);
        overlay_rasterize_list(scan.r, &s->lists[list], &t);
        Rect drawn;
        vraster_get_drawn_bounds(scan.r, &drawn);
        const bool any = drawn.left < drawn.right && drawn.top < drawn.bottom;
        EXPECT_EQ(any, c.drawn) << c.centre_x;
        list++;
    }
}
