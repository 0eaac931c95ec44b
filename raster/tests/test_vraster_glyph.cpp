#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "support/vrtest.h"
#include "raster/glyphoutline.h"

namespace {

struct Raster {
    VectorRasteriser* r;
    explicit Raster(Rect clip = {0, 0, 64, 64}) : r(vraster_create(&clip, 4, false)) {}
    ~Raster() { vraster_destroy(&r); }
};

const double identity[4] = {1, 0, 0, 1};

// One element over all contours of quadratic points.
struct QuadGlyph {
    std::vector<GlyphPointQuad> pts;
    std::vector<u16> ends;
    GlyphElement el = {0, 0, 0, 0};
    GlyphOutline g = {};
    void contour(std::initializer_list<GlyphPointQuad> c)
    {
        pts.insert(pts.end(), c.begin(), c.end());
        ends.push_back((u16)(pts.size() - 1));
    }
    const GlyphOutline* outline()
    {
        el = {0, 0, (u16)(ends.size() - 1), 0};
        g = {0, &el, ends.data(), pts.data(), 1, (i32)ends.size(), (i32)pts.size()};
        return &g;
    }
};

struct CubicGlyph {
    std::vector<GlyphPointCubic> pts;
    std::vector<u16> ends;
    GlyphElement el = {0, 0, 0, 0};
    GlyphOutline g = {};
    void contour(std::initializer_list<GlyphPointCubic> c)
    {
        pts.insert(pts.end(), c.begin(), c.end());
        ends.push_back((u16)(pts.size() - 1));
    }
    const GlyphOutline* outline()
    {
        el = {0, 0, (u16)(ends.size() - 1), 0};
        g = {1, &el, ends.data(), pts.data(), 1, (i32)ends.size(), (i32)pts.size()};
        return &g;
    }
};

ErrorCode draw(VectorRasteriser* r, const GlyphOutline* g, Vec2 origin, float bold = 0)
{
    const Vec2 o1 = {0, 0};
    return vraster_glyph(r, &origin, identity, &o1, identity, bold, 0xFF112233, g, 0);
}

} // namespace

TEST(VRasterGlyph, OnCurvePointsMakeAPolygonWithYUp)
{
    QuadGlyph q;
    q.contour({{0, 0, 0}, {0, 0, 10}, {0, 10, 10}, {0, 10, 0}});
    Raster a;
    EXPECT_EQ(draw(a.r, q.outline(), {20, 30}), 0u);
    EXPECT_EQ(a.r->winding, VR_NON_ZERO);
    EXPECT_EQ((u32)a.r->paint, 0xFF112233u);
    // y is negated: the point (0, 10) lands 10 pixels above the origin.
    Rect b;
    vraster_get_drawn_bounds(a.r, &b);
    EXPECT_EQ(b.left, 20);
    EXPECT_EQ(b.top, 20);
    EXPECT_EQ(b.right, 30);
    EXPECT_EQ(b.bottom, 30);
    EXPECT_NEAR(vrtest_area(a.r), 100, 1e-9);

    // Both placements: origin 1 and a scaling matrix 1, then origin 2.
    Raster c;
    const Vec2 o1 = {2, -3}, o2 = {10, 40};
    const double m1[4] = {2, 0, 0, 1};
    EXPECT_EQ(vraster_glyph(c.r, &o2, identity, &o1, m1, 0, 1, q.outline(), 0), 0u);
    vraster_get_drawn_bounds(c.r, &b);
    EXPECT_EQ(b.left, 12);
    EXPECT_EQ(b.right, 32);
    EXPECT_EQ(b.top, 27);
    EXPECT_EQ(b.bottom, 37);
}

TEST(VRasterGlyph, OffCurvePoints)
{
    // Four off-curve points at the corners of a square: quadratics from
    // midpoint to midpoint, the diamond plus four parabolic bulges of 2/3 of
    // the corner triangles: 200 + 4 * (2/3) * 50.
    QuadGlyph q;
    q.contour({{1, -10, -10}, {1, -10, 10}, {1, 10, 10}, {1, 10, -10}});
    Raster a;
    EXPECT_EQ(draw(a.r, q.outline(), {32, 32}), 0u);
    EXPECT_NEAR(vrtest_area(a.r), 200 + 4 * 100.0 / 3, 2); // chords cut up to 2-pixel hulls

    // Two consecutive off-curve points between two on-curve ones: two
    // quadratics meeting at their midpoint. Against a finely sampled outline.
    QuadGlyph t;
    t.contour({{0, 0, 0}, {1, 0, 20}, {1, 20, 20}, {0, 20, 0}});
    Raster b;
    EXPECT_EQ(draw(b.r, t.outline(), {20, 40}), 0u);
    auto quad = [](Vec2 a, Vec2 c, Vec2 e, double s) {
        return Vec2{(1 - s) * (1 - s) * a.x + 2 * s * (1 - s) * c.x + s * s * e.x,
                    (1 - s) * (1 - s) * a.y + 2 * s * (1 - s) * c.y + s * s * e.y};
    };
    std::vector<Vec2> poly;
    for (int k = 0; k < 200; k++) poly.push_back(quad({0, 0}, {0, 20}, {10, 20}, k / 200.0));
    for (int k = 0; k < 200; k++) poly.push_back(quad({10, 20}, {20, 20}, {20, 0}, k / 200.0));
    poly.push_back({20, 0});
    double area = 0;
    for (size_t k = 0; k < poly.size(); k++) {
        const Vec2& p = poly[k];
        const Vec2& n = poly[(k + 1) % poly.size()];
        area += p.x * n.y - n.x * p.y;
    }
    EXPECT_NEAR(vrtest_area(b.r), std::fabs(area) / 2, 1.0);
}

TEST(VRasterGlyph, EmboldeningGrowsBothOutlineKinds)
{
    // A TrueType square runs clockwise with y up, a CFF square the other way;
    // both grow by w on each side, then shrink by 1/1.03.
    for (float w : {1.0f, 2.5f}) {
        QuadGlyph q;
        q.contour({{0, 0, 0}, {0, 0, 10}, {0, 10, 10}, {0, 10, 0}});
        Raster a;
        EXPECT_EQ(draw(a.r, q.outline(), {20, 40}, w), 0u);
        const double side = (10 + 2 * w) / 1.03;
        EXPECT_NEAR(vrtest_area(a.r), side * side, 1e-6) << w;
        Rect b;
        vraster_get_drawn_bounds(a.r, &b);
        // The left edge: x = -w, then / 1.03, then + w (the origin is 20).
        EXPECT_EQ(b.left, (i32)std::floor(20 + (-w) / 1.03 + w));

        CubicGlyph c;
        c.contour({{0, 0, 0}, {0, 10, 0}, {0, 10, 10}, {0, 0, 10}});
        Raster d;
        EXPECT_EQ(draw(d.r, c.outline(), {20, 40}, w), 0u);
        EXPECT_NEAR(vrtest_area(d.r), side * side, 1e-6) << w;
    }
    // Zero selects the plain conversion; a negative amount the bold one (thinner).
    QuadGlyph q;
    q.contour({{0, 0, 0}, {0, 0, 10}, {0, 10, 10}, {0, 10, 0}});
    Raster plain, thin;
    draw(plain.r, q.outline(), {20, 40}, 0);
    draw(thin.r, q.outline(), {20, 40}, -1);
    EXPECT_NEAR(vrtest_area(plain.r), 100, 1e-9);
    EXPECT_NEAR(vrtest_area(thin.r), (8 / 1.03) * (8 / 1.03), 1e-6);
}

TEST(VRasterGlyph, EmboldeningLimitsTheMitre)
{
    // A spike of about 2.3 degrees at (100, 2): an unlimited mitre would move
    // it about 50 w outwards; it moves at most sqrt 2 w.
    QuadGlyph q;
    q.contour({{0, 0, 0}, {0, 0, 4}, {0, 100, 2}});
    const Rect clip = {0, 0, 256, 64};
    Raster a(clip);
    const float w = 2;
    EXPECT_EQ(draw(a.r, q.outline(), {10, 40}, w), 0u);
    Rect b;
    vraster_get_drawn_bounds(a.r, &b);
    EXPECT_LE(b.right, (i32)std::ceil(10 + (100 + M_SQRT2 * w) / 1.03 + w));
    EXPECT_GE(b.right, (i32)std::floor(10 + 100 / 1.03 + w));
}

TEST(VRasterGlyph, CubicContours)
{
    // Lines and one curve; a curve whose records run past the contour's end
    // stops the contour there (and it is closed).
    CubicGlyph c;
    c.contour({{0, 0, 0}, {0, 20, 0}, {1, 20, 10}, {0, 10, 20}, {0, 0, 20}});
    Raster a;
    EXPECT_EQ(draw(a.r, c.outline(), {10, 40}), 0u);
    // The region under (0, 0) -> (20, 0), the cubic (20, 0), (20, 10),
    // (10, 20), (0, 20) and back: by the shoelace formula over samples.
    std::vector<Vec2> poly = {{0, 0}};
    for (int k = 0; k <= 1000; k++) {
        const double s = k / 1000.0, u = 1 - s;
        poly.push_back({u * u * u * 20 + 3 * u * u * s * 20 + 3 * u * s * s * 10,
                        3 * u * u * s * 10 + 3 * u * s * s * 20 + s * s * s * 20});
    }
    double area = 0;
    for (size_t k = 0; k < poly.size(); k++) {
        const Vec2& p = poly[k];
        const Vec2& n = poly[(k + 1) % poly.size()];
        area += p.x * n.y - n.x * p.y;
    }
    EXPECT_NEAR(vrtest_area(a.r), std::fabs(area) / 2, 1.0);

    CubicGlyph cut;
    cut.contour({{0, 0, 0}, {0, 20, 0}, {0, 20, 20}, {1, 10, 30}, {0, 0, 30}});
    Raster b;
    EXPECT_EQ(draw(b.r, cut.outline(), {10, 40}), 0u);
    EXPECT_NEAR(vrtest_area(b.r), 200, 1e-9); // the triangle (0,0), (20,0), (20,20)
}

TEST(VRasterGlyph, BadIndicesAreRefused)
{
    QuadGlyph q;
    q.contour({{0, 0, 0}, {0, 0, 10}, {0, 10, 10}});
    const GlyphOutline* g = q.outline();
    Raster a;
    const Vec2 o = {0, 0};
    EXPECT_EQ(vraster_glyph(a.r, &o, identity, &o, identity, 0, 1, g, 1), 13u);
    EXPECT_EQ(vraster_glyph(a.r, &o, identity, &o, identity, 0, 1, g, -1), 13u);
    GlyphElement bad = {0, 0, 3, 0}; // contours 0..3 of 1
    GlyphOutline g2 = *g;
    g2.elements = &bad;
    EXPECT_EQ(vraster_glyph(a.r, &o, identity, &o, identity, 0, 1, &g2, 0), 13u);
    u16 ends[1] = {7}; // past the last point
    GlyphOutline g3 = *g;
    g3.contour_ends = ends;
    EXPECT_EQ(vraster_glyph(a.r, &o, identity, &o, identity, 0, 1, &g3, 0), 13u);
    GlyphElement empty = {0, 2, 1, 0}; // last below first: nothing, no error
    GlyphOutline g4 = *g;
    g4.elements = &empty;
    EXPECT_EQ(vraster_glyph(a.r, &o, identity, &o, identity, 0, 1, &g4, 0), 0u);
    const double nan_m[4] = {NAN, 0, 0, 1};
    EXPECT_EQ(vraster_glyph(a.r, &o, identity, &o, nan_m, 0, 1, g, 0), 13u);
    CubicGlyph c;
    c.contour({{0, 0, 0}, {0, INFINITY, 0}, {0, 3, 3}});
    EXPECT_EQ(vraster_glyph(a.r, &o, identity, &o, identity, 0, 1, c.outline(), 0), 13u);
    EXPECT_TRUE(vrtest_edges(a.r).empty());
}

TEST(VRasterGlyph, ExhaustionReturnsTheMemoryError)
{
    ASSERT_EQ(mem_init(), 0);
    const Rect clip = {0, 0, 256, 256};
    VectorRasteriser* r = vraster_create(&clip, 4, true);
    QuadGlyph q;
    q.contour({{0, 0, 0}, {1, 0, 200}, {0, 200, 200}, {1, 200, 0}});
    MemStats st;
    mem_stats(&st);
    mem_limits_set(~u64(0), st.mapped);
    mem_report_hook_set([](int, const wchar_t*) {});
    ErrorCode rc = 0;
    for (int k = 0; k < 100000 && rc == 0; k++) rc = draw(r, q.outline(), {20, 230});
    mem_limits_set(~u64(0), ~u64(0));
    mem_report_hook_set(nullptr);
    EXPECT_EQ(rc, VR_ERROR_MEMORY);
    EXPECT_FALSE(vraster_failed(r)); // the flag is the caller's business here
    vraster_destroy(&r);
}
