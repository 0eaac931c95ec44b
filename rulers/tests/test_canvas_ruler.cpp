// The geometry strokes along the canvas ruler's quadrilateral kinds follow:
// the ellipse fit and its decomposition, the guides built from the corners,
// the ellipse inscribed in the quadrilateral, the point of that ellipse a
// pointer point snaps to, the concentric ellipse through a point, and the
// live guide drawn through the pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "document/ruler_guide.h"
#include "rulers/canvas_ruler.h"
#include "rulers/canvas_ruler_overlay.h"
#include "rulers/ellipse_fit.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_guide.h"
#include "view/overlay.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;

// 16 points of the centred ellipse with radii a (along angle t) and b.
std::vector<Vec2> ellipse_points(double a, double b, double t)
{
    std::vector<Vec2> out;
    for (int i = 0; i < 16; i++) {
        const double u = a * std::cos(i * k_pi / 8), v = b * std::sin(i * k_pi / 8);
        out.push_back({u * std::cos(t) - v * std::sin(t), u * std::sin(t) + v * std::cos(t)});
    }
    return out;
}

// A quadrilateral ruler at (ox, oy) turned by angle, with corners P12 to
// P15 in local coordinates, built as the canvas ruler's rebuild does.
RulerRecord quad_ruler(u32 kind, double ox, double oy, double angle, std::initializer_list<Vec2> corners)
{
    RulerRecord r = {};
    r.kind = kind;
    r.visible = 1;
    r.origin_x = ox, r.origin_y = oy;
    r.angle = angle;
    i32 i = 12;
    for (const Vec2& c : corners) r.points[i++] = c;
    canvas_ruler_quad_rebuild(&r);
    return r;
}

RulerRecord rectangle(u32 kind, double half_w, double half_h, double ox = 0, double oy = 0, double angle = 0)
{
    return quad_ruler(kind, ox, oy, angle, {{-half_w, -half_h}, {half_w, -half_h}, {half_w, half_h}, {-half_w, half_h}});
}

// Where a canvas point lies against the record's ellipse: (u / major)^2 +
// (v / minor)^2 in the ellipse's own axes, 1 on it.
double ellipse_level(const RulerEllipse& e, const Vec2& canvas)
{
    Vec2 l;
    ruler_frame_to_local(&l, &e.frame, &canvas);
    const double dx = l.x - e.cx, dy = l.y - e.cy;
    const double u = dx * e.ax + dy * e.ay, v = dy * e.ax - dx * e.ay;
    return (u / e.major) * (u / e.major) + (v / e.minor) * (v / e.minor);
}

} // namespace

TEST(CanvasRulerFit, EllipsesComeBackWithTheirRadiiAndAngle)
{
    struct Case {
        double a, b, turn; // the ellipse sampled
        double r1, r2, angle; // what the fit gives
    };
    const Case cases[] = {
        {2, 2, 0, 2, 2, 0},                      // a circle: no angle
        {3, 1, 0, 3, 1, 0},                      // on its axes
        {3, 1, k_pi / 6, 3, 1, k_pi / 6},        // turned by 30 degrees
        {3, 1, 2 * k_pi / 3, 1, 3, k_pi / 6},    // by 120: the angle stays within a quarter, the radii swap
        {3, 1, k_pi / 4, 3, 1, 0.7853981633974483}, // 45 degrees: A equals C
        {200, 200, 0, 200, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " x " << c.b << " turned " << c.turn);
        const std::vector<Vec2> p = ellipse_points(c.a, c.b, c.turn);
        double r1 = 0, r2 = 0, t = 99;
        ASSERT_TRUE(ellipse_fit(p.data(), &r1, &r2, &t));
        EXPECT_NEAR(r1, c.r1, 1e-9);
        EXPECT_NEAR(r2, c.r2, 1e-9);
        EXPECT_NEAR(t, c.angle, 1e-12);
    }
    // All points on the x axis leave y^2 without a column: no conic.
    std::vector<Vec2> line;
    for (int i = 0; i < 16; i++) line.push_back({i - 7.5, 0});
    double r1 = 0, r2 = 0, t = 0;
    EXPECT_FALSE(ellipse_fit(line.data(), &r1, &r2, &t));
    // 16 copies of one point: rank one.
    const std::vector<Vec2> same(16, Vec2{3, 4});
    EXPECT_FALSE(ellipse_fit(same.data(), &r1, &r2, &t));
}

TEST(CanvasRulerFit, DecompositionRebuildsTheMatrix)
{
    // A fixed, full-rank 6 x 4 matrix.
    const i32 m = 6, n = 4;
    double a[m * n], keep[m * n];
    for (i32 i = 0; i < m * n; i++) keep[i] = a[i] = std::sin(i * 1.7 + 0.3) * (1 + i % 5);
    double w[n], v[n * n];
    ASSERT_EQ(svd_decompose(a, m, n, w, v), 1);
    for (i32 j = 0; j < n; j++) EXPECT_GE(w[j], 0.0);
    double worst = 0;
    for (i32 i = 0; i < m; i++)
        for (i32 j = 0; j < n; j++) {
            double s = 0;
            for (i32 k = 0; k < n; k++) s += a[i * n + k] * w[k] * v[j * n + k];
            worst = std::fmax(worst, std::fabs(s - keep[i * n + j]));
        }
    EXPECT_LT(worst, 1e-12) << "U diag(w) V^T is not the matrix";
    // U's columns are orthonormal.
    for (i32 p = 0; p < n; p++)
        for (i32 q = 0; q < n; q++) {
            double s = 0;
            for (i32 i = 0; i < m; i++) s += a[i * n + p] * a[i * n + q];
            EXPECT_NEAR(s, p == q ? 1.0 : 0.0, 1e-12);
        }
    // More columns than rows: nothing is done.
    double wide[2 * 3] = {1, 2, 3, 4, 5, 6}, ww[3] = {7, 7, 7}, wv[9] = {};
    EXPECT_EQ(svd_decompose(wide, 2, 3, ww, wv), 0);
    EXPECT_EQ(wide[0], 1.0);
    EXPECT_EQ(wide[5], 6.0);
    EXPECT_EQ(ww[0], 7.0);
    // The least-squares solution of an overdetermined consistent system.
    double sys[4 * 2] = {1, 0, 0, 1, 1, 1, 2, -1}, b[4] = {3, -2, 1, 8}, x[2] = {};
    ASSERT_TRUE(svd_solve(sys, 4, 2, b, x));
    EXPECT_NEAR(x[0], 3, 1e-12);
    EXPECT_NEAR(x[1], -2, 1e-12);
    // Systems whose solution is no number: a matrix of subnormal entries
    // (1 / w overflows), and matrices holding infinity or no number. None
    // may be taken as solved, and none may sweep for ever.
    const double inf = HUGE_VAL, nan = std::nan(""), tiny = 5e-324;
    const double bad[][9] = {
        {tiny, 0, 0, 0, tiny, 0, 0, 0, tiny},
        {inf, 1, 2, 3, 4, 5, 6, 7, 8},
        {nan, 1, 2, 3, 4, 5, 6, 7, 8},
        {1e308, 1e308, 1e308, 1e308, -1e308, 1e308, 1e308, 1e308, -1e308},
    };
    for (const auto& m : bad) {
        SCOPED_TRACE(m[0]);
        double sq[9], ones[3] = {1, 1, 1}, y[3] = {7, 7, 7};
        memcpy(sq, m, sizeof(sq));
        if (svd_solve(sq, 3, 3, ones, y)) {
            ADD_FAILURE() << "solved to " << y[0] << ", " << y[1] << ", " << y[2];
        }
    }
}

TEST(CanvasRulerGuides, CornersGiveVanishingPointsOrRefuseAFold)
{
    // A rectangle: both pairs of edges parallel, the vanishing points are
    // the edges' directions, and the middle is the unit square's middle.
    RulerRecord r = {};
    r.points[12] = {-1, -1}, r.points[13] = {1, -1}, r.points[14] = {1, 1}, r.points[15] = {-1, 1};
    EXPECT_EQ(ruler_guide_build(&r), 0);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.point_flags[0], 0);
    EXPECT_NEAR(r.points[0].x, 1, 1e-15);
    EXPECT_NEAR(r.points[0].y, 0, 1e-15);
    EXPECT_EQ(r.point_flags[1], 0);
    EXPECT_NEAR(r.points[1].x, 0, 1e-15);
    EXPECT_NEAR(r.points[1].y, 1, 1e-15);
    Vec2 st;
    const Vec2 middle = {0, 0};
    ASSERT_TRUE(ruler_local_to_grid(&r, &middle, &st));
    EXPECT_NEAR(st.x, 0.5, 1e-12);
    EXPECT_NEAR(st.y, 0.5, 1e-12);

    // A bow tie: P15-P14 crosses P12-P13 between its ends.
    RulerRecord bow = {};
    bow.points[12] = {0, 0}, bow.points[13] = {10, 0}, bow.points[14] = {0, 5}, bow.points[15] = {10, -5};
    bow.valid = 1;
    EXPECT_EQ(ruler_guide_build(&bow), -1);
    EXPECT_EQ(bow.valid, 0);

    // Edges P12-P13 and P15-P14 meet at 1/k along their own length.
    struct Case {
        double along;
        i32 result;
    };
    for (const Case& c : {Case{1.00005, -1}, Case{1.0002, 0}, Case{3.0, 0}}) {
        SCOPED_TRACE(c.along);
        const double k = 1 / c.along;
        RulerRecord t = {};
        t.points[12] = {0, -1}, t.points[13] = {1, -(1 - k)}, t.points[14] = {1, 1 - k}, t.points[15] = {0, 1};
        EXPECT_EQ(ruler_guide_build(&t), c.result);
        EXPECT_EQ(t.valid, c.result == 0 ? 1 : 0);
        EXPECT_EQ(t.point_flags[0], 1);
        EXPECT_NEAR(t.points[0].x, c.along, 1e-9);
    }
}

TEST(CanvasRulerEllipse, TheInscribedEllipseOfTheQuadrilateral)
{
    // The default ruler: corners 200 out, a circle of radius 200 about the
    // position.
    const RulerRecord d = rectangle(CANVAS_RULER_ELLIPSE, 200, 200, 300.5, 200.5);
    ASSERT_EQ(d.ellipse.valid, 1);
    EXPECT_NEAR(d.ellipse.major, 200, 1e-9);
    EXPECT_NEAR(d.ellipse.minor, 200, 1e-9);
    EXPECT_NEAR(d.ellipse.cx, 0, 1e-9);
    EXPECT_NEAR(d.ellipse.cy, 0, 1e-9);
    EXPECT_EQ(d.ellipse.frame.ox, 300.5);
    EXPECT_EQ(d.ellipse.frame.oy, 200.5);

    struct Case {
        double half_w, half_h, angle;
        double major, minor, ellipse_angle;
    };
    const Case cases[] = {
        {150, 50, 0, 150, 50, 0},             // wide
        {50, 150, 0, 150, 50, k_pi / 2},      // tall: the major axis turns a quarter
        {150, 50, 0.6, 150, 50, 0},           // the ruler's own turn is the frame's, not the ellipse's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.half_w << " x " << c.half_h << " at " << c.angle);
        const RulerRecord r = rectangle(CANVAS_RULER_ELLIPSE, c.half_w, c.half_h, 10, 20, c.angle);
        ASSERT_EQ(r.ellipse.valid, 1);
        EXPECT_NEAR(r.ellipse.major, c.major, 1e-9);
        EXPECT_NEAR(r.ellipse.minor, c.minor, 1e-9);
        EXPECT_NEAR(r.ellipse.angle, c.ellipse_angle, 1e-9);
        EXPECT_NEAR(r.ellipse.ax, std::cos(c.ellipse_angle), 1e-9);
        EXPECT_NEAR(r.ellipse.ay, std::sin(c.ellipse_angle), 1e-9);
        EXPECT_EQ(r.ellipse.ruler_angle, c.angle);
    }

    // A trapezoid seen in perspective: the ellipse touches all four edges
    // and stays inside them.
    const RulerRecord p = quad_ruler(CANVAS_RULER_ELLIPSE, 0, 0, 0, {{-100, -60}, {100, -60}, {180, 80}, {-180, 80}});
    ASSERT_EQ(p.ellipse.valid, 1);
    for (i32 e = 0; e < 4; e++) {
        const Vec2 a = p.points[12 + e], b = p.points[12 + (e + 1) % 4];
        double nearest = 1e9;
        for (int i = 0; i < 3600; i++) {
            Vec2 q;
            ruler_ellipse_point(&q, &p.ellipse, i * k_pi / 1800);
            // Signed: the quadrilateral turns clockwise on the screen, its
            // inside to the right of each edge.
            const double side = ((b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
            nearest = std::fmin(nearest, side);
        }
        EXPECT_NEAR(nearest, 0.0, 0.05) << "edge " << e;
    }

    // A folded quadrilateral has no ellipse.
    const RulerRecord f = quad_ruler(CANVAS_RULER_ELLIPSE, 0, 0, 0, {{0, 0}, {10, 0}, {0, 5}, {10, -5}});
    EXPECT_EQ(f.valid, 0);
    EXPECT_EQ(f.ellipse.valid, 0);
    EXPECT_EQ(f.ellipse.major, 10.0);
    EXPECT_EQ(f.ellipse.minor, 10.0);
    EXPECT_EQ(f.ellipse.ax, 0.0);
}

// Pointer points land on the ellipse, each at the parameter the brush is
// given; on an axis they land at that axis's end.
TEST(CanvasRulerEllipse, PointsSnapOntoTheEllipse)
{
    const double turn = k_pi / 6;
    const RulerRecord r = rectangle(CANVAS_RULER_ELLIPSE, 150, 50, 300, 200, turn);
    ASSERT_EQ(r.ellipse.valid, 1);
    const double c = std::cos(turn), s = std::sin(turn);
    struct Case {
        Vec2 local;       // where the pointer is, in the ruler's frame
        bool axis_end;    // it lies on an axis: expect that end
        Vec2 end;
    };
    const Case cases[] = {
        {{400, 0}, true, {150, 0}},   // far out along the major axis
        {{20, 0}, true, {150, 0}},    // inside, along it
        {{-20, 0}, true, {-150, 0}},  // the other way
        {{0, 70}, true, {0, 50}},     // beyond the minor axis's end
        {{0, -3}, true, {0, -50}},
        {{0, 0}, true, {150, 0}},     // the centre itself: parameter 0
        {{100, 100}, false, {}},
        {{-140, 10}, false, {}},
        {{-37, -210}, false, {}},
        {{149.9, 0.2}, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.local.x << ", " << k.local.y);
        Vec2 p = {300 + k.local.x * c - k.local.y * s, 200 + k.local.x * s + k.local.y * c};
        const Vec2 from = p;
        double angle = -1;
        ASSERT_TRUE(canvas_ruler_ellipse_snap(&r, &p, &angle));
        EXPECT_NEAR(ellipse_level(r.ellipse, p), 1.0, 1e-12) << "not on the ellipse";
        EXPECT_GE(angle, 0.0);
        EXPECT_LT(angle, 2 * k_pi);
        Vec2 at_angle, canvas;
        ruler_ellipse_point(&at_angle, &r.ellipse, angle);
        ruler_frame_from_local(&canvas, &r.ellipse.frame, &at_angle);
        EXPECT_NEAR(canvas.x, p.x, 1e-9);
        EXPECT_NEAR(canvas.y, p.y, 1e-9);
        if (k.axis_end) {
            const Vec2 want = {300 + k.end.x * c - k.end.y * s, 200 + k.end.x * s + k.end.y * c};
            EXPECT_NEAR(p.x, want.x, 1e-9);
            EXPECT_NEAR(p.y, want.y, 1e-9);
        } else {
            // The point stays on the pointer's side of the centre: the
            // same quadrant of the ellipse's axes.
            const Vec2 centre = {300, 200};
            const double u0 = (from.x - centre.x) * c + (from.y - centre.y) * s;
            const double v0 = (from.y - centre.y) * c - (from.x - centre.x) * s;
            const double u1 = (p.x - centre.x) * c + (p.y - centre.y) * s;
            const double v1 = (p.y - centre.y) * c - (p.x - centre.x) * s;
            EXPECT_EQ(u0 < 0, u1 < 0);
            EXPECT_EQ(v0 < 0, v1 < 0);
        }
    }
    // Nothing to snap to: a Straight ruler, an ellipse not fitted.
    RulerRecord straight = r;
    straight.kind = CANVAS_RULER_STRAIGHT;
    Vec2 p = {1, 2};
    double a = 5;
    EXPECT_FALSE(canvas_ruler_ellipse_snap(&straight, &p, &a));
    const RulerRecord folded = quad_ruler(CANVAS_RULER_ELLIPSE, 0, 0, 0, {{0, 0}, {10, 0}, {0, 5}, {10, -5}});
    EXPECT_FALSE(canvas_ruler_ellipse_snap(&folded, &p, &a));
    EXPECT_EQ(p.x, 1.0);
    EXPECT_EQ(p.y, 2.0);
    EXPECT_EQ(a, 5.0);
    // A point of no number, or one at infinity, has no place on the
    // ellipse: it is left as it is rather than made a point of no number.
    const double inf = HUGE_VAL, nan = std::nan("");
    for (const Vec2 far : {Vec2{inf, 200}, Vec2{300, -inf}, Vec2{nan, 200}, Vec2{inf, inf}}) {
        SCOPED_TRACE(testing::Message() << far.x << ", " << far.y);
        Vec2 q = far;
        double b = 5;
        EXPECT_FALSE(canvas_ruler_ellipse_snap(&r, &q, &b));
        EXPECT_EQ(std::isnan(q.x), std::isnan(far.x));
        EXPECT_EQ(q.y, far.y);
        EXPECT_EQ(b, 5.0);
    }
}

// The concentric family: the ellipse through a point, scaled about the
// quadrilateral's middle in its unit square; the quadrilateral stays.
TEST(CanvasRulerEllipse, ConcentricEllipseThroughAPoint)
{
    struct Case {
        double half_w, half_h;
        Vec2 local;        // the point, in the ruler's frame
        double major, minor;
    };
    const Case cases[] = {
        {200, 200, {100, 0}, 100, 100},    // a circle of the point's distance
        {200, 200, {0, -260}, 260, 260},   // outside the quadrilateral
        {200, 200, {200, 0}, 200, 200},    // on the ruler's own ellipse: that ellipse
        {150, 50, {75, 0}, 75, 25},        // a rectangle keeps its proportions
        {150, 50, {0, 100}, 300, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.half_w << " x " << k.half_h << " through " << k.local.x << ", " << k.local.y);
        RulerRecord r = rectangle(CANVAS_RULER_CONCENTRIC, k.half_w, k.half_h, 50, 60, 0.25);
        const RulerRecord before = r;
        const Vec2 canvas = ruler_from_local(&r, &k.local);
        ruler_concentric_through(&r, &canvas);
        ASSERT_EQ(r.ellipse.valid, 1);
        EXPECT_NEAR(r.ellipse.major, k.major, 1e-6);
        EXPECT_NEAR(r.ellipse.minor, k.minor, 1e-6);
        EXPECT_NEAR(r.ellipse.cx, 0, 1e-9);
        EXPECT_NEAR(r.ellipse.cy, 0, 1e-9);
        EXPECT_NEAR(ellipse_level(r.ellipse, canvas), 1.0, 1e-9) << "the ellipse misses the point";
        for (i32 i = 12; i <= 15; i++) {
            EXPECT_EQ(r.points[i].x, before.points[i].x);
            EXPECT_EQ(r.points[i].y, before.points[i].y);
        }
    }
    // Through the middle there is no ellipse: nothing changes.
    RulerRecord r = rectangle(CANVAS_RULER_CONCENTRIC, 200, 200, 50, 60);
    const RulerEllipse keep = r.ellipse;
    const Vec2 middle = {50, 60};
    ruler_concentric_through(&r, &middle);
    EXPECT_EQ(r.ellipse.major, keep.major);
    EXPECT_EQ(r.ellipse.valid, 1);
}

// The live guide in list 13, 0xFF0060FF at 96 / 256, one pixel wide.
TEST(CanvasRulerLiveGuide, ThroughThePointerByKind)
{
    constexpr u32 k_colour = 0x5F00245Fu;
    OverlaySet* set = overlay_set_new();
    ASSERT_NE(set, nullptr);
    auto items = [&] {
        std::vector<OverlayItem*> out;
        for (auto* it = (OverlayItem*)set->lists[13].first; it; it = it->next) out.push_back(it);
        return out;
    };
    const Vec2 pointer = {340, 170};

    // Parallel Lines without a vanishing point: the line through the
    // pointer along the ruler, without ends.
    RulerRecord par = {};
    par.kind = CANVAS_RULER_PARALLEL, par.visible = 1;
    par.origin_x = 100, par.origin_y = 50, par.angle = 0.3;
    EXPECT_EQ(ruler_stroke_overlay(set, false, &par, &pointer), 1u << 13);
    std::vector<OverlayItem*> got = items();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->kind, (u32)OVERLAY_LINE);
    EXPECT_EQ(got[0]->colour, k_colour);
    EXPECT_EQ(got[0]->flags, (u32)(OVERLAY_OPEN_START | OVERLAY_OPEN_END));
    EXPECT_EQ(got[0]->point[0].x, pointer.x);
    EXPECT_EQ(got[0]->point[0].y, pointer.y);
    EXPECT_NEAR(std::atan2(got[0]->point[1].y - pointer.y, got[0]->point[1].x - pointer.x), 0.3, 1e-12);
    overlay_clear(set, 13);
    // ... with a vanishing point: toward it.
    par.points[0] = {500, 0};
    par.point_flags[0] = 1;
    ruler_stroke_overlay(set, false, &par, &pointer);
    got = items();
    ASSERT_EQ(got.size(), 1u);
    const Vec2 vp = ruler_from_local(&par, &par.points[0]);
    EXPECT_NEAR(got[0]->point[1].x, vp.x, 1e-9);
    EXPECT_NEAR(got[0]->point[1].y, vp.y, 1e-9);
    overlay_clear(set, 13);

    // Vanishing Point: from the pivot through the pointer, on beyond it.
    const RulerRecord van = rectangle(CANVAS_RULER_VANISHING, 200, 200, 300.5, 200.5);
    RulerRecord v2 = van;
    ruler_stroke_overlay(set, false, &v2, &pointer);
    got = items();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->point[0].x, 300.5);
    EXPECT_EQ(got[0]->point[0].y, 200.5);
    EXPECT_EQ(got[0]->point[1].x, pointer.x);
    EXPECT_EQ(got[0]->flags, (u32)OVERLAY_OPEN_END);
    overlay_clear(set, 13);

    // Concentric Ellipse: the family's ellipse through the pointer, which
    // the ruler keeps; once a stroke has chosen its ellipse the pointer no
    // longer changes it.
    RulerRecord con = rectangle(CANVAS_RULER_CONCENTRIC, 200, 200, 300.5, 200.5, 0.4);
    const Vec2 on_own = ruler_from_local(&con, &con.points[13]); // a corner: outside the own ellipse
    ruler_stroke_overlay(set, false, &con, &on_own);
    got = items();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->kind, (u32)OVERLAY_ELLIPSE);
    EXPECT_NEAR(got[0]->point[0].x, 300.5, 1e-9);
    EXPECT_NEAR(got[0]->point[0].y, 200.5, 1e-9);
    EXPECT_NEAR(got[0]->point[3].x, 200 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(got[0]->point[3].y, 200 * std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(con.ellipse.major, 200 * std::sqrt(2.0), 1e-6);
    overlay_clear(set, 13);
    const Vec2 near = {300.5 + 50, 200.5};
    ruler_stroke_overlay(set, true, &con, &near);
    got = items();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0]->point[3].x, 200 * std::sqrt(2.0), 1e-6) << "the chosen ellipse changed under the stroke";
    overlay_clear(set, 13);
    ruler_stroke_overlay(set, false, &con, &near);
    got = items();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0]->point[3].x, 50, 1e-6);
    overlay_clear(set, 13);

    // The Straight and Ellipse rulers draw their guide already.
    RulerRecord el = rectangle(CANVAS_RULER_ELLIPSE, 200, 200);
    EXPECT_EQ(ruler_stroke_overlay(set, false, &el, &pointer), 0u);
    par.kind = CANVAS_RULER_STRAIGHT;
    EXPECT_EQ(ruler_stroke_overlay(set, false, &par, &pointer), 0u);
    EXPECT_TRUE(items().empty());
    overlay_set_free(&set);
}
