// Ink pen strokes along an ellipse ruler: the path is built on the ruler's
// ellipse, not fitted freely to the samples, so that every point of the
// curve it draws lies on the ellipse, for the smoothed and the cubic Bezier
// paths alike: a full turn, more than a turn, either direction, a stroke
// that turns back, a span across angle 0, rings of a concentric family and
// a pointer that wanders off the ruler; and the ink Pen through the real
// brush engine, which snaps its samples onto the ellipse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "brush/linework.h"
#include "brush/tests/support/strokerun.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/ruler_guide.h"
#include "document/vecmodel.h"
#include "foundation/tests/cpu_time.h"
#include "history/history.h"
#include "raster/bezier.h"
#include "vector/ellipse_stroke.h"
#include "vector/inkstroke.h"
#include "vector/strokefit.h"
#include "vector/tests/ink_world.h"
#include "vector/tests/path_curve.h"
#include "vector/vector_compose.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"

namespace {

constexpr double k_pi = 3.141592653589793;

// An ellipse of a ruler: its frame (origin, turn), its centre in the frame,
// its own turn and radii.
RulerEllipse ellipse_of(double ox, double oy, double ruler_angle, double cx, double cy, double angle, double major,
                        double minor)
{
    RulerEllipse e = {};
    e.frame = {ox, oy, std::cos(ruler_angle), std::sin(ruler_angle)};
    e.ruler_angle = ruler_angle;
    e.cx = cx, e.cy = cy;
    e.angle = angle;
    e.ax = std::cos(angle), e.ay = std::sin(angle);
    e.major = major, e.minor = minor;
    e.valid = 1;
    return e;
}

// Canvas point of the ellipse at t, as the brush engine puts its samples.
Vec2 on_canvas(const RulerEllipse& e, double t)
{
    Vec2 local, out;
    ruler_ellipse_point(&local, &e, t);
    ruler_frame_from_local(&out, &e.frame, &local);
    return out;
}

// The distance of a canvas point from the ellipse: the nearest parameter
// found by Newton steps from the point's own ellipse angle.
double off_ellipse(const RulerEllipse& e, double x, double y)
{
    Vec2 local;
    const Vec2 p = {x, y};
    ruler_frame_to_local(&local, &e.frame, &p);
    const double dx = local.x - e.cx, dy = local.y - e.cy;
    const double u = dx * e.ax + dy * e.ay, v = dy * e.ax - dx * e.ay;
    const double a = e.major, b = e.minor;
    double t = std::atan2(v / b, u / a);
    for (int i = 0; i < 30; i++) {
        const double c = std::cos(t), s = std::sin(t);
        // f = (P - E) . E', f' = -|E'|^2 + (P - E) . E''
        const double ex = a * c - u, ey = b * s - v;
        const double f = -ex * a * s + ey * b * c;
        const double df = (a * s) * (a * s) + (b * c) * (b * c) - ex * a * c - ey * b * s;
        if (df == 0) break;
        t -= f / df;
    }
    return std::hypot(a * std::cos(t) - u, b * std::sin(t) - v);
}

// Samples as the brush records them along the ellipse: from the first
// angle of the legs through each next one, in chords of at most 2 pixels,
// relative to the first sample's canvas point (the path template's origin).
struct Stroke {
    ListHead samples = {};
    std::vector<Vec2> points; // on the canvas
    Vec2 origin = {};
    ~Stroke() { fit_samples_free(&samples); }
};

void record_arc(Stroke& s, const RulerEllipse& e, double a0, double a1)
{
    const Vec2 p = on_canvas(e, a0), q = on_canvas(e, a1);
    // A whole turn ends where it began: the angle splits it too.
    if (std::fmax(std::fabs(q.x - p.x), std::fabs(q.y - p.y)) > 2.0 || std::fabs(a1 - a0) > 0.1) {
        record_arc(s, e, a0, (a0 + a1) / 2);
        record_arc(s, e, (a0 + a1) / 2, a1);
        return;
    }
    FitSample* n = fit_sample_append(&s.samples, q.x - s.origin.x, q.y - s.origin.y, 1.0, 1.0);
    n->param = a1;
    s.points.push_back(q);
}

void stroke_along(Stroke& s, const RulerEllipse& e, const std::vector<double>& legs)
{
    s.origin = on_canvas(e, legs[0]);
    FitSample* first = fit_sample_append(&s.samples, 0, 0, 1.0, 1.0);
    first->param = legs[0];
    s.points.push_back(s.origin);
    for (size_t i = 1; i < legs.size(); i++) record_arc(s, e, legs[i - 1], legs[i]);
    fit_samples_link(&s.samples);
    stroke_samples_link_angles(&s.samples);
}

struct Built {
    Path* path = nullptr;
    ~Built() { path_free(path); }
};

Path* build(Stroke& s, const RulerEllipse& e, u8 curve_type)
{
    PathHeader header = {};
    header.origin_x = s.origin.x;
    header.origin_y = s.origin.y;
    header.curve_type = curve_type;
    StrokeFitter f = {};
    f.fit_all_pressure = 1;
    Path* p = curve_type == PathType_CubicBezier ? ellipse_stroke_to_cubic_path(&f, &e, &s.samples, &header)
                                                  : ellipse_stroke_to_path(nullptr, &f, &e, &s.samples, &header);
    stroke_fitter_free(&f);
    if (p)
        for (auto* cp = static_cast<ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) cp->stroke_sample = nullptr;
    return p;
}

double worst_off_ellipse(const RulerEllipse& e, const std::vector<Vec2>& pts)
{
    double worst = 0;
    for (const Vec2& v : pts) worst = std::fmax(worst, off_ellipse(e, v.x, v.y));
    return worst;
}

// How far the farthest stroke point is from the drawn curve: a path that
// lies on the ellipse must still cover the stroke.
double worst_uncovered(const std::vector<Vec2>& curve, const std::vector<Vec2>& stroke)
{
    double worst = 0;
    for (const Vec2& s : stroke) worst = std::fmax(worst, polyline_distance(curve, s.x, s.y));
    return worst;
}

Vec2 centre_of(const RulerEllipse& e)
{
    Vec2 c;
    const Vec2 local = {e.cx, e.cy};
    ruler_frame_from_local(&c, &e.frame, &local);
    return c;
}

const RulerEllipse k_circle = ellipse_of(200, 150, 0.0, 0, 0, 0, 60, 60);
// Turned twice (its frame and its own axis), off its frame's origin, long.
const RulerEllipse k_long = ellipse_of(300, 200, 0.3, 12, -7, 0.5, 150, 40);

struct Case {
    const char* name;
    RulerEllipse ellipse;
    std::vector<double> legs; // the angles the stroke turns through
    size_t cubic_points;      // control points of the cubic path
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> k = {
        {"circle, a full turn", k_circle, {0.3, 0.3 + 2 * k_pi}, 5},
        {"circle, a full turn backwards", k_circle, {0.3, 0.3 - 2 * k_pi}, 5},
        {"circle, a turn and a half", k_circle, {0, 3 * k_pi}, 7},
        {"circle, 380 degrees from 200 (across 0)", k_circle, {200 * k_pi / 180, 580 * k_pi / 180}, 6},
        {"long ellipse, three quarters", k_long, {1.0, 1.0 + 1.5 * k_pi}, 4},
        {"long ellipse, a full turn backwards", k_long, {5.0, 5.0 - 2 * k_pi}, 5},
        {"long ellipse, a turn and a half past 0", k_long, {5.5, 5.5 + 3 * k_pi}, 7},
        {"long ellipse, out and back", k_long, {0.2, 0.2 + k_pi, 0.2 + k_pi / 2}, 4},
        {"long ellipse, back and out again", k_long, {3.0, 1.0, 4.5}, 6},
        {"long ellipse, a short arc", k_long, {2.0, 2.3}, 2},
        // Rings of one concentric family: the same centre and axes.
        {"inner ring", ellipse_of(300, 200, 0.3, 12, -7, 0.5, 45, 12), {0.5, 0.5 + 2 * k_pi}, 5},
        {"outer ring", ellipse_of(300, 200, 0.3, 12, -7, 0.5, 240, 64), {0.5, 0.5 + 1.2 * k_pi}, 4},
    };
    return k;
}

// Every point of the curve drawn lies on the ellipse (within the 0.1 pixel
// the corners are placed for, and a little for the measure), the path is
// centred on the ellipse, begins and ends where the stroke did and covers
// it all.
TEST(EllipseStroke, ThePathLiesOnTheEllipseAndCoversTheStroke)
{
    for (const Case& k : cases())
        for (u8 type : {PathType_Normal, PathType_CubicBezier}) {
            const std::string name = std::string(k.name) + (type == PathType_CubicBezier ? ", Bezier" : ", smooth");
            Stroke s;
            stroke_along(s, k.ellipse, k.legs);
            const std::vector<Vec2> stroke = s.points;
            Built b;
            b.path = build(s, k.ellipse, type);
            ASSERT_NE(b.path, nullptr) << name;
            EXPECT_EQ(b.path->header.curve_type, type) << name;
            const Vec2 c = centre_of(k.ellipse);
            EXPECT_NEAR(b.path->header.origin_x, c.x, 1e-9) << name;
            EXPECT_NEAR(b.path->header.origin_y, c.y, 1e-9) << name;
            const std::vector<Vec2> pts = control_points(b.path, true);
            ASSERT_GE(pts.size(), 2u) << name;
            EXPECT_NEAR(pts.front().x, stroke.front().x, 1e-6) << name;
            EXPECT_NEAR(pts.front().y, stroke.front().y, 1e-6) << name;
            EXPECT_NEAR(pts.back().x, stroke.back().x, 1e-6) << name;
            EXPECT_NEAR(pts.back().y, stroke.back().y, 1e-6) << name;
            const std::vector<Vec2> curve = curve_flattened(b.path, 128, true);
            EXPECT_LE(worst_off_ellipse(k.ellipse, pts), 1e-6) << name << ": a control point off the ellipse";
            EXPECT_LE(worst_off_ellipse(k.ellipse, curve), 0.12) << name << ": the curve leaves the ellipse";
            EXPECT_LE(worst_uncovered(curve, stroke), 0.12) << name << ": the curve does not follow the stroke";
            if (type == PathType_CubicBezier) {
                EXPECT_EQ(pts.size(), k.cubic_points) << name << ": arcs of a quarter turn at most";
            }
        }
}

// A Bezier arc of a full quarter turn takes the circular arc's handles:
// (4/3) tan(pi / 8) of the radius along the tangent; the ends of a run of
// one direction are where the stroke turned back.
TEST(EllipseStroke, BezierArcsOfAQuarterTurnHaveTheCircularArcsHandles)
{
    Stroke s;
    stroke_along(s, k_circle, {0.3, 0.3 + 2 * k_pi});
    Built b;
    b.path = build(s, k_circle, PathType_CubicBezier);
    ASSERT_NE(b.path, nullptr);
    const double q = 4.0 / 3.0 * std::tan(k_pi / 8) * 60;
    int n = 0;
    for (auto* cp = static_cast<const ControlPoint*>(b.path->ctlpts.first); cp; cp = cp->next, n++) {
        const double a = 0.3 + n * k_pi / 2;
        EXPECT_NEAR(cp->body.pos.x, 60 * std::cos(a), 1e-6) << "point " << n;
        EXPECT_NEAR(cp->body.pos.y, 60 * std::sin(a), 1e-6) << "point " << n;
        if (cp->next) {
            EXPECT_NEAR(cp->body.handle_out.x - cp->body.pos.x, -q * std::sin(a), 1e-6) << "point " << n;
            EXPECT_NEAR(cp->body.handle_out.y - cp->body.pos.y, q * std::cos(a), 1e-6) << "point " << n;
        }
        if (cp->prev) {
            EXPECT_NEAR(cp->body.handle_in.x - cp->body.pos.x, q * std::sin(a), 1e-6) << "point " << n;
            EXPECT_NEAR(cp->body.handle_in.y - cp->body.pos.y, -q * std::cos(a), 1e-6) << "point " << n;
        }
    }
    EXPECT_EQ(n, 5);

    // Out by half a turn and back by a quarter: the point where it turned
    // ends the first run's two arcs and starts the one back.
    Stroke t;
    stroke_along(t, k_circle, {0.0, k_pi, k_pi / 2});
    Built back;
    back.path = build(t, k_circle, PathType_CubicBezier);
    ASSERT_NE(back.path, nullptr);
    const std::vector<Vec2> pts = control_points(back.path, true);
    ASSERT_EQ(pts.size(), 4u);
    const double want[4] = {0, k_pi / 2, k_pi, k_pi / 2};
    for (int i = 0; i < 4; i++) {
        const Vec2 at = on_canvas(k_circle, want[i]);
        EXPECT_NEAR(pts[i].x, at.x, 1e-6) << "point " << i;
        EXPECT_NEAR(pts[i].y, at.y, 1e-6) << "point " << i;
    }
}

// The smoothed path puts its points at the ellipse's corners: on a circle
// those at multiples of pi / 8 do (the smooth curve through them keeps to
// it), a long ellipse needs more of them around its narrow ends.
TEST(EllipseStroke, SmoothPathsTakeTheEllipsesCorners)
{
    auto inner_angles = [](const RulerEllipse& e, const Path* p) {
        std::vector<double> out;
        const Vec2 c = centre_of(e);
        for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
            if (!cp->prev || !cp->next) continue;
            Vec2 local;
            const Vec2 at = {cp->body.pos.x + c.x, cp->body.pos.y + c.y};
            ruler_frame_to_local(&local, &e.frame, &at);
            out.push_back(ruler_ellipse_angle(&e, &local));
        }
        return out;
    };
    Stroke s;
    stroke_along(s, k_circle, {0.1, 0.1 + 2 * k_pi});
    Built round;
    round.path = build(s, k_circle, PathType_Normal);
    ASSERT_NE(round.path, nullptr);
    size_t at_corners = 0;
    const std::vector<double> angles = inner_angles(k_circle, round.path);
    for (double a : angles) {
        const double eighths = a / (k_pi / 8);
        at_corners += std::fabs(eighths - std::round(eighths)) < 1e-9;
    }
    EXPECT_EQ(at_corners, 16u) << "the circle's corners are not all on the path";
    EXPECT_LE(angles.size(), 20u) << "the circle took more than its corners and a few near the ends";

    Stroke l;
    stroke_along(l, k_long, {0.1, 0.1 + 2 * k_pi});
    Built longer;
    longer.path = build(l, k_long, PathType_Normal);
    ASSERT_NE(longer.path, nullptr);
    EXPECT_GT(inner_angles(k_long, longer.path).size(), angles.size()) << "the long ellipse got no further corners";
}

// ---------------------------------------------------------------------------
// The ink Pen through the brush engine, along the canvas's ellipse ruler.

// The canvas's active ruler for the test: an ellipse ruler of the kind.
struct ActiveRuler {
    Canvas* c;
    RulerRecord* kept;
    RulerRecord r = {};
    ActiveRuler(Canvas* canvas, u8 kind, const RulerEllipse& e)
        : c(canvas), kept(canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE])
    {
        r.kind = kind;
        r.visible = 1;
        r.snap = 1;
        r.ellipse = e;
        c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] = &r;
    }
    ~ActiveRuler() { c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] = kept; }
};

// The pointer at a canvas point snapped onto the ellipse as the views snap
// it: the ellipse point at its angle, the angle in the spare.
PenSample snapped(const RulerEllipse& e, double x, double y)
{
    Vec2 local;
    const Vec2 p = {x, y};
    ruler_frame_to_local(&local, &e.frame, &p);
    double t = ruler_ellipse_angle(&e, &local);
    if (t < 0) t += 2 * k_pi;
    const Vec2 on = on_canvas(e, t);
    PenSample s = pen_at(on.x, on.y, 0.8);
    s.spare = t;
    return s;
}

struct PenCase {
    const char* name;
    u8 kind;
    RulerEllipse ellipse;
    // Pointer positions about the ellipse's centre: angle and how far out
    // relative to the ellipse (1 on it).
    std::vector<std::pair<double, double>> pointer;
};

std::vector<std::pair<double, double>> wobble(double a0, double a1, int n, double reach)
{
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i <= n; i++) v.push_back({a0 + (a1 - a0) * i / n, 1 + reach * std::sin(i * 2.1)});
    return v;
}

// Sparse pointer samples that wobble about the ruler, and one that leaves
// it (out to three times its size, and through the middle): the Pen's path
// lies on the ellipse the stroke started on, in both path types, and the
// layer shows it there.
TEST(EllipseStroke, AnInkPenStrokeAlongTheRulerLiesOnItsEllipse)
{
    StrokeWorld w(2);
    InkWorld iw;
    const RulerEllipse ring = ellipse_of(140, 110, 0.2, 5, 3, 0.4, 80, 50);
    std::vector<std::pair<double, double>> leaving = wobble(0.5, 2.5, 8, 0.1);
    leaving.push_back({3.0, 3.0});
    leaving.push_back({3.5, 0.05});
    leaving.push_back({3.5 + k_pi, 0.05}); // across the middle
    leaving.push_back({3.5 + k_pi + 0.4, 1.0});
    const PenCase cases[] = {
        {"Ellipse, most of a turn", CANVAS_RULER_ELLIPSE, ring, wobble(0.0, 5.8, 12, 0.25)},
        {"Ellipse, more than a turn backwards", CANVAS_RULER_ELLIPSE, ring, wobble(1.0, 1.0 - 8.0, 16, 0.25)},
        {"Ellipse, the pointer leaves the ruler", CANVAS_RULER_ELLIPSE, ring, leaving},
        {"Concentric Ellipse, the inner ring", CANVAS_RULER_CONCENTRIC, ellipse_of(140, 110, 0.2, 5, 3, 0.4, 40, 25),
         wobble(4.0, 7.5, 10, 0.3)},
    };
    for (const PenCase& k : cases)
        for (u8 type : {PathType_Normal, PathType_CubicBezier}) {
            const std::string name = std::string(k.name) + (type == PathType_CubicBezier ? ", Bezier" : ", smooth");
            StrokeCanvas sc(280, 220);
            Layer* ink = stroke_canvas_add_linework(sc.c);
            ASSERT_NE(ink, nullptr);
            const u64 empty = layer_digest(ink);
            ActiveRuler ruler(sc.c, k.kind, k.ellipse);
            ToolRecord pen = stroke_tool(KIND_INK_PEN, 30);
            pen.brush.pathtype = type;
            pen.brush.antihook = 0;
            const Vec2 c = centre_of(k.ellipse);
            std::vector<PenSample> drag;
            for (const auto& [a, f] : k.pointer) {
                const Vec2 on = on_canvas(k.ellipse, a);
                drag.push_back(snapped(k.ellipse, c.x + (on.x - c.x) * f, c.y + (on.y - c.y) * f));
            }
            {
                StrokeDrive d(sc.c, pen, drag[0], false, false, true);
                ASSERT_TRUE(d.stroke->ruler_present) << name;
                // A concentric ruler's record moves on to other rings; the
                // stroke keeps the ring it started on.
                if (k.kind == CANVAS_RULER_CONCENTRIC) ruler.r.ellipse = ring;
                d.step(std::vector<PenSample>(drag.begin() + 1, drag.end()));
                ASSERT_FALSE(d.failed()) << name;
                d.end();
                d.reply();
            }
            const auto* st = static_cast<const VectorLayerState*>(ink->vector_state);
            const auto* p = static_cast<const Path*>(st->paths_first);
            ASSERT_NE(p, nullptr) << name << ": no path";
            EXPECT_EQ(p->layer_next, nullptr) << name;
            EXPECT_EQ(p->header.curve_type, type) << name;
            const std::vector<Vec2> pts = control_points(p, true);
            EXPECT_NEAR(pts.front().x, drag.front().x, 1e-6) << name;
            EXPECT_NEAR(pts.front().y, drag.front().y, 1e-6) << name;
            EXPECT_NEAR(pts.back().x, drag.back().x, 1e-6) << name;
            EXPECT_NEAR(pts.back().y, drag.back().y, 1e-6) << name;
            EXPECT_LT(pts.size(), 60u) << name << ": the path keeps the samples instead of the ellipse";
            EXPECT_LE(worst_off_ellipse(k.ellipse, curve_flattened(p, 128, true)), 0.12) << name << ": the path leaves the ellipse";
            std::vector<Vec2> on;
            for (const PenSample& s : drag) on.push_back({s.x, s.y});
            EXPECT_LE(worst_uncovered(curve_flattened(p, 128, true), on), 0.12) << name << ": the path misses the stroke";
            EXPECT_NE(layer_digest(ink), empty) << name << ": the layer shows nothing";
        }
}

// Without an ellipse (a ruler of no fitted ellipse) the stroke is fitted
// freely: its path follows the pointer.
TEST(EllipseStroke, AStrokeOnARulerWithoutEllipseIsFittedFreely)
{
    StrokeWorld w(1);
    InkWorld iw;
    StrokeCanvas sc(200, 160);
    Layer* ink = stroke_canvas_add_linework(sc.c);
    ASSERT_NE(ink, nullptr);
    RulerEllipse none = k_circle;
    none.valid = 0;
    ActiveRuler ruler(sc.c, CANVAS_RULER_ELLIPSE, none);
    ToolRecord pen = stroke_tool(KIND_INK_PEN, 30);
    std::vector<PenSample> drag;
    for (int i = 0; i <= 12; i++) drag.push_back(pen_at(20 + 12.0 * i, 80, 0.8));
    {
        StrokeDrive d(sc.c, pen, drag[0], false, false, true);
        EXPECT_FALSE(d.stroke->ruler_present);
        d.step(std::vector<PenSample>(drag.begin() + 1, drag.end()));
        d.end();
        d.reply();
    }
    const auto* st = static_cast<const VectorLayerState*>(ink->vector_state);
    const auto* p = static_cast<const Path*>(st->paths_first);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->header.origin_x, 20, 1e-9) << "a free path starts at the press point";
    for (const Vec2& v : curve_flattened(p, 128, true)) EXPECT_NEAR(v.y, 80, 0.5);
}

// The corners of a large ring are found anew for each stroke on the session
// thread: a short stroke on a ring of a huge canvas (canvases reach 200000
// pixels; a concentric ruler's ring runs through the press point) must not
// hold the program for seconds.
TEST(EllipseStroke, AShortStrokeOnAHugeRingIsBuiltQuickly)
{
    for (double r : {1e5, 2e5}) {
        const RulerEllipse e = ellipse_of(50, 50, 0, 0, 0, 0, r, r);
        Stroke s;
        stroke_along(s, e, {0.3, 0.3 + 20 / r}); // 20 pixels along it
        const u64 t0 = cpu_thread_ms();
        Built b;
        b.path = build(s, e, PathType_Normal);
        const u64 ms = cpu_thread_ms() - t0;
        ASSERT_NE(b.path, nullptr) << r;
        EXPECT_LE(worst_off_ellipse(e, curve_flattened(b.path, 128, true)), 0.12) << r;
        EXPECT_LT(ms, 500u) << "a 20 pixel stroke on a ring of radius " << r << " took " << ms << " ms";
    }
}

// The corners the fitter keeps for a stroke: the smooth curve through all of
// them, closed round the ellipse, keeps within 0.1 pixel of it, measured
// densely along every segment (not only where the corners were refined),
// also for rings far larger than the canvas, a tilted long ellipse, and a
// narrow one whose ends turn within a few pixels.
TEST(EllipseStroke, TheSmoothCurveThroughTheCornersKeepsToAHugeEllipse)
{
    struct Case {
        double major, minor, angle;
    };
    const Case cases[] = {{1e5, 1e5, 0}, {2e5, 2e5, 0.4}, {1e5, 2e4, 0.2}, {5e4, 500, 1.1}};
    for (const Case& k : cases) {
        const std::string name = std::to_string(k.major) + " x " + std::to_string(k.minor);
        const RulerEllipse e = ellipse_of(50, 50, 0.3, 10, 20, k.angle, k.major, k.minor);
        Stroke s;
        stroke_along(s, e, {0.3, 0.3 + 20 / k.major});
        PathHeader header = {};
        header.origin_x = s.origin.x;
        header.origin_y = s.origin.y;
        header.curve_type = PathType_Normal;
        StrokeFitter f = {};
        Built b;
        b.path = ellipse_stroke_to_path(nullptr, &f, &e, &s.samples, &header);
        ASSERT_NE(b.path, nullptr) << name;
        Built ring;
        ring.path = path_new_empty(PathType_Normal);
        ASSERT_NE(ring.path, nullptr);
        ring.path->header.closed = 1;
        ring.path->header.smooth_v2 = 1;
        // The list runs from angle 0 round to 2 pi: its last corner is its first.
        size_t corners = 0;
        for (auto* q = static_cast<FitSample*>(f.samples.first); q && q->next; q = q->next, corners++)
            ASSERT_NE(path_add_ctlpt_at(ring.path, nullptr, &q->pos, 1.0, 1.0), nullptr);
        stroke_fitter_free(&f);
        ASSERT_GE(corners, 16u) << name;
        path_curve_compute(ring.path);
        const Vec2 c = centre_of(e);
        double worst = 0;
        for (auto* cp = static_cast<ControlPoint*>(ring.path->ctlpts.first); cp; cp = cp->next) {
            const ControlPoint* n = cp->next ? cp->next : static_cast<ControlPoint*>(ring.path->ctlpts.first);
            const CubicBezier z = {{cp->body.pos, cp->body.handle_out, n->body.handle_in, n->body.pos}};
            for (int i = 0; i < 256; i++) {
                Vec2 v;
                bezier3_point(&v, &z, i / 256.0);
                worst = std::fmax(worst, off_ellipse(e, v.x + c.x, v.y + c.y));
            }
        }
        EXPECT_LE(worst, 0.1) << name << " with " << corners << " corners";
    }
}

} // namespace
