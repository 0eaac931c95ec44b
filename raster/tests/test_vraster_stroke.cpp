#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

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

// ---- lines wider than the shape or the curve they stroke ----

namespace {

// Whether the pixel at (x, y) surely lies inside (1) or outside (-1) the
// region: its centre and sixteen points one pixel around it all in, or all
// out; 0 near the region's edge, where the pixel is left unchecked.
int surely(const std::function<bool(double, double)>& in, int x, int y)
{
    const double cx = x + 0.5, cy = y + 0.5;
    const bool c = in(cx, cy);
    for (int k = 0; k < 16; k++)
        if (in(cx + std::cos(k * M_PI / 8), cy + std::sin(k * M_PI / 8)) != c) return 0;
    return c ? 1 : -1;
}

// Every pixel the classifier finds inside (1) fully covered, every one it
// finds outside (-1) untouched; the first few misses reported. Returns the
// number of pixels checked inside.
int expect_pixels(const VectorRasteriser* r, const std::function<int(int, int)>& classify)
{
    EXPECT_FALSE(vraster_failed(r));
    EXPECT_EQ(vrtest_check_buckets(r), "");
    const auto cov = vrtest_coverage(r);
    int bad = 0, inside = 0;
    for (int y = r->clip.top; y < r->clip.bottom; y++)
        for (int x = r->clip.left; x < r->clip.right; x++) {
            const int s = classify(x, y);
            if (s == 0) continue;
            const double v = std::fmin(std::fabs(vrtest_at(r, cov, x - r->clip.left, y - r->clip.top)), 1.0);
            inside += s > 0;
            if (s > 0 && v < 1 - 1e-9 && bad++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " not covered: " << v;
            if (s < 0 && v > 1e-9 && bad++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " covered outside: " << v;
        }
    return inside;
}

// The same for a smooth region given by its inside test.
int expect_region(const VectorRasteriser* r, const std::function<bool(double, double)>& in)
{
    return expect_pixels(r, [&](int x, int y) { return surely(in, x, y); });
}

// The closed square (60, 40)-(70, 50), corner points only.
void square_path(VectorRasteriser* r)
{
    const Vec2 pts[4] = {{60, 40}, {70, 40}, {70, 50}, {60, 50}};
    vraster_path_begin(r);
    vraster_move_to(r, &pts[0]);
    for (int k = 1; k < 4; k++) vraster_line_to(r, 0, 0, &pts[k]);
    vraster_close_subpath(r, 0, 0);
}

// That square stroked h to each side with bevel joins: outside it the
// octagon |dx| <= h, |dy| <= h, dx + dy <= h (dx, dy the distances past its
// sides); inside it, everything within h of a side.
bool in_square_stroke(double x, double y, double h)
{
    const double dx = std::fabs(x - 65) - 5, dy = std::fabs(y - 45) - 5;
    if (dx <= 0 && dy <= 0) return std::fmin(-dx, -dy) <= h;
    const double ex = std::fmax(dx, 0), ey = std::fmax(dy, 0);
    return ex <= h && ey <= h && ex + ey <= h;
}

// A circle of radius R about c: four arcs, or four cubics.
void circle_path(VectorRasteriser* r, Vec2 c, double R, bool cubics)
{
    vraster_path_begin(r);
    const Vec2 s = {c.x + R, c.y};
    vraster_move_to(r, &s);
    const double k = 0.5522847498307936 * R;
    for (int q = 1; q <= 4; q++) {
        const double a0 = (q - 1) * M_PI / 2, a1 = q * M_PI / 2;
        const Vec2 p0 = {c.x + R * std::cos(a0), c.y + R * std::sin(a0)}, p = {c.x + R * std::cos(a1), c.y + R * std::sin(a1)};
        if (cubics) {
            const Vec2 c1 = {p0.x - k * std::sin(a0), p0.y + k * std::cos(a0)},
                       c2 = {p.x + k * std::sin(a1), p.y - k * std::cos(a1)};
            vraster_bezier_to(r, 0, 0, &c1, &c2, &p);
        } else {
            vraster_arc_to(r, R, R, 0, 0, 1, &p);
        }
    }
    vraster_close_subpath(r, 0, 0);
}

} // namespace

// A line wider than the closed square it outlines covers the square's middle
// (the inner offset turned inside out cancelled the outer one: from a width
// of 256 nothing at all was painted), and reaches no further than half the line.
TEST(VRasterStroke, WideOutlineOfSmallSquareCoversItsMiddle)
{
    for (const double W : {10.0, 19.0, 21.0, 30.0, 50.0, 100.0, 200.0, 256.0, 5000.0}) {
        SCOPED_TRACE(::testing::Message() << "line " << W);
        Raster a({0, 0, 128, 96});
        square_path(a.r);
        vraster_path_stroke(a.r, (float)(W / 2), (float)(W / 2), 1);
        EXPECT_GT(expect_region(a.r, [&](double x, double y) { return in_square_stroke(x, y, W / 2); }), 0);
        const auto cov = vrtest_coverage(a.r);
        EXPECT_NEAR(std::fmin(std::fabs(vrtest_at(a.r, cov, 65, 45)), 1.0), 1, 1e-9) << "the middle";
        if (W >= 5000) {
            EXPECT_NEAR(vrtest_area(a.r), 128 * 96, 1e-6) << "the whole clip";
        }
    }
}

// Lines narrower than the square keep the ring of its two offset outlines,
// edge for edge: the outer octagon of bevels and the inner square, the latter
// running the other way.
TEST(VRasterStroke, NarrowOutlineOfSquareIsTheRingOfItsOffsets)
{
    for (const double h : {1.0, 2.5, 4.0, 4.75}) {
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

// Circles of arcs and of cubics under lines wider than their radius cover
// their inside (the inner offset, the circle mirrored through its centre,
// cancelled the outer one there); a thin line keeps the ring and its hole.
TEST(VRasterStroke, WideStrokeOfCircleCoversItsInside)
{
    const Vec2 c = {64.3, 48.6};
    struct Case {
        double R, W;
    } cases[] = {{8, 24}, {8, 60}, {8, 300}, {20, 44}, {30, 4}, {30, 59}};
    for (const bool cubics : {false, true})
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << (cubics ? "cubics" : "arcs") << " radius " << k.R << " line " << k.W);
            Raster a({0, 0, 128, 96});
            circle_path(a.r, c, k.R, cubics);
            vraster_path_stroke(a.r, (float)(k.W / 2), (float)(k.W / 2), 1);
            expect_region(a.r, [&](double x, double y) {
                return std::fabs(std::hypot(x - c.x, y - c.y) - k.R) <= k.W / 2;
            });
        }
}

// An open arc stroked wider than its radius: the part of the line beyond the
// centre sweeps the mirrored side. Three quarters of a turn leave a quarter
// where both sides overlap; half a turn meets the mirrored half along the
// diameter, which runs through the middle of a pixel row.
TEST(VRasterStroke, WideStrokeOfOpenTightArc)
{
    const Vec2 c = {64.3, 48.5};
    const double r = 8;
    for (const int quarters : {1, 2, 3}) {
        for (const double h : {6.0, 12.0, 30.0}) {
            SCOPED_TRACE(::testing::Message() << quarters << " quarters, half width " << h);
            Raster a({0, 0, 128, 96});
            vraster_path_begin(a.r);
            const Vec2 s = {c.x + r, c.y};
            vraster_move_to(a.r, &s);
            for (int q = 1; q <= quarters; q++) {
                const Vec2 p = {c.x + r * std::cos(q * M_PI / 2), c.y + r * std::sin(q * M_PI / 2)};
                vraster_arc_to(a.r, r, r, 0, 0, 1, &p);
            }
            vraster_path_stroke(a.r, (float)h, (float)h, 1);
            const double end = quarters * M_PI / 2;
            // The normal line at angle t covers c + u (cos t, sin t) for u in
            // [r - h, r + h]; below 0 it lies on the far side.
            expect_region(a.r, [&](double x, double y) {
                const double rho = std::hypot(x - c.x, y - c.y);
                double phi = std::atan2(y - c.y, x - c.x);
                if (phi < 0) phi += 2 * M_PI;
                const double back = phi < M_PI ? phi + M_PI : phi - M_PI;
                return (phi <= end && rho >= r - h && rho <= r + h) || (back <= end && rho <= h - r);
            });
        }
    }
}

// Random polylines, open and closed, under random widths on each side,
// against the union of a band per segment and both bevel wedges at every
// corner.
TEST(VRasterStroke, RandomPolylinesCoverTheirBandsAndWedges)
{
    u64 seed = 4242;
    auto rnd = [&]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(seed >> 11) / 9007199254740992.0;
    };
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        const int n = 2 + (int)(rnd() * 6);
        const bool closed = n > 2 && rnd() < 0.6;
        std::vector<Vec2> p;
        for (int k = 0; k < n; k++) {
            if (k > 0 && rnd() < 0.25) // a short segment
                p.push_back({p.back().x + rnd() * 4 - 2, p.back().y + rnd() * 4 - 2});
            else
                p.push_back({20 + rnd() * 88, 16 + rnd() * 64});
        }
        const double scale = rnd() < 0.5 ? 6 : 60;
        const double w1 = rnd() * scale, w2 = rnd() < 0.2 ? 0 : rnd() * scale;
        Raster a({0, 0, 128, 96});
        vraster_path_begin(a.r);
        vraster_move_to(a.r, &p[0]);
        for (int k = 1; k < n; k++) vraster_line_to(a.r, 0, 0, &p[k]);
        if (closed) vraster_close_subpath(a.r, 0, 0);
        vraster_path_stroke(a.r, (float)w1, (float)w2, 1);
        // The pieces: w1 to the left of travel, (d.y, -d.x), w2 to the right.
        std::vector<std::vector<Vec2>> pieces;
        std::vector<Vec2> q = p;
        if (closed) q.push_back(p[0]);
        std::vector<Vec2> dirs;
        std::vector<Vec2> at;
        for (size_t k = 0; k + 1 < q.size(); k++) {
            const double dx = q[k + 1].x - q[k].x, dy = q[k + 1].y - q[k].y, l = std::hypot(dx, dy);
            if (!(l > 0)) continue;
            const Vec2 d = {dx / l, dy / l}, nl = {d.y, -d.x};
            const Vec2 a0 = q[k], a1 = q[k + 1];
            pieces.push_back({{a0.x + w1 * nl.x, a0.y + w1 * nl.y}, {a1.x + w1 * nl.x, a1.y + w1 * nl.y},
                              {a1.x - w2 * nl.x, a1.y - w2 * nl.y}, {a0.x - w2 * nl.x, a0.y - w2 * nl.y}});
            dirs.push_back(nl);
            at.push_back(a0);
        }
        for (size_t k = 0; k < dirs.size(); k++) {
            if (k == 0 && !closed) continue;
            const Vec2 na = dirs[(k + dirs.size() - 1) % dirs.size()], nb = dirs[k], o = at[k];
            for (const double w : {w1, -w2})
                pieces.push_back({o, {o.x + w * na.x, o.y + w * na.y}, {o.x + w * nb.x, o.y + w * nb.y}});
        }
        // A pixel inside one piece is covered; one farther than its half
        // diagonal from every piece is not (thin gaps between pieces stay
        // unchecked).
        const auto side_of = [](const Vec2& a, const Vec2& b, double x, double y) {
            return ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
        };
        const auto orientation = [](const std::vector<Vec2>& poly) {
            double area = 0;
            for (size_t k = 0; k < poly.size(); k++) {
                const Vec2 a = poly[k], b = poly[(k + 1) % poly.size()];
                area += a.x * b.y - a.y * b.x;
            }
            return std::fabs(area) > 1e-9 ? (area > 0 ? 1 : -1) : 0;
        };
        // The distance of (x, y) inside the convex piece (negative outside:
        // less than or equal to minus the distance to it).
        const auto depth = [&](const std::vector<Vec2>& poly, double x, double y) {
            const int o = orientation(poly);
            double inside = INFINITY, outside = INFINITY;
            bool out = false;
            for (size_t k = 0; k < poly.size(); k++) {
                const Vec2 a = poly[k], b = poly[(k + 1) % poly.size()];
                const double d = o * side_of(a, b, x, y);
                inside = std::fmin(inside, d);
                out |= d < 0;
                const double len2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
                const double t = std::fmax(0, std::fmin(1, ((x - a.x) * (b.x - a.x) + (y - a.y) * (b.y - a.y)) / len2));
                outside = std::fmin(outside, std::hypot(x - a.x - t * (b.x - a.x), y - a.y - t * (b.y - a.y)));
            }
            return out ? -outside : inside;
        };
        expect_pixels(a.r, [&](int x, int y) {
            bool near = false;
            for (const auto& poly : pieces) {
                if (orientation(poly) == 0) continue;
                const double d = depth(poly, x + 0.5, y + 0.5);
                if (d >= 0.75) return 1;
                near |= d > -0.75;
            }
            return near ? 0 : -1;
        });
    }
}
