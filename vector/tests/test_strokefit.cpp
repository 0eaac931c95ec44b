// Stroke to path: recorded samples fitted by few control points within the
// tolerance, hooks cut off the ends, pressure points where the widths
// change; the ink Pen's stroke on a linework layer through the real brush
// engine, which leaves the fitted path in the layer as one undoable step,
// drawn the same with any number of workers; and the linework Eraser,
// which cuts the strokes it passes over.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "brush/linework.h"
#include "brush/lwrender.h"
#include "brush/tests/support/strokerun.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/vecmodel.h"
#include "history/history.h"
#include "history/undo.h"
#include "raster/bezier.h"
#include "document/targets.h"
#include "foundation/sarray.h"
#include "vector/inkerase.h"
#include "vector/inkstroke.h"
#include "vector/strokefit.h"
#include "vector/tests/ink_world.h"
#include "vector/tests/path_curve.h"
#include "vector/vector_compose.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"

namespace {

struct Pt {
    double x, y, width = 1.0, density = 1.0;
};

ListHead samples_of(const std::vector<Pt>& pts)
{
    ListHead l = {};
    for (const Pt& p : pts) fit_sample_append(&l, p.x, p.y, p.width, p.density);
    fit_samples_link(&l);
    return l;
}

struct Fitted {
    Path* path = nullptr;
    ~Fitted() { path_free(path); }
};

// The fit of the points; the samples are gone afterwards, as for the
// program's strokes.
Path* fit(const std::vector<Pt>& pts, double tolerance, double trim, u8 fit_all = 1, u8 curve_type = 0)
{
    ListHead l = samples_of(pts);
    StrokeFitter f = {};
    f.fit_all_pressure = fit_all;
    Path* p = stroke_to_path(nullptr, &f, &l, 0.0, tolerance, trim, curve_type, 1);
    stroke_fitter_free(&f);
    // The points' break samples go with the list.
    if (p)
        for (auto* cp = static_cast<ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) cp->stroke_sample = nullptr;
    fit_samples_free(&l);
    return p;
}

double worst_distance(const Path* p, const std::vector<Pt>& pts)
{
    const std::vector<Vec2> line = curve_flattened(p, 256);
    double worst = 0;
    for (const Pt& s : pts) worst = std::fmax(worst, polyline_distance(line, s.x, s.y));
    return worst;
}

std::vector<Pt> line_samples(double x0, double y0, double x1, double y1, int n)
{
    std::vector<Pt> v;
    for (int i = 0; i <= n; i++) v.push_back({x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n});
    return v;
}

std::vector<Pt> quarter_circle(double r, int n)
{
    std::vector<Pt> v;
    for (int i = 0; i <= n; i++) {
        const double a = 1.5707963267948966 * i / n;
        v.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return v;
}

TEST(StrokeFit, StraightRunsBecomeTwoPointsAndCurvesKeepWithinTheTolerance)
{
    struct Case {
        const char* name;
        std::vector<Pt> samples;
        double tolerance;
        size_t min_points, max_points;
    };
    const Case cases[] = {
        {"straight run", line_samples(0, 0, 120, 0, 120), 0.1, 2, 2},
        {"slanted straight run", line_samples(5, 7, 65, 87, 100), 0.1, 2, 2},
        {"quarter circle, tolerance 1", quarter_circle(80, 126), 1.0, 3, 12},
        {"quarter circle, tolerance 0.3", quarter_circle(80, 126), 0.3, 3, 30},
        {"quarter circle, tolerance 3", quarter_circle(80, 126), 3.0, 2, 6},
    };
    for (const Case& k : cases) {
        Fitted f;
        f.path = fit(k.samples, k.tolerance, 0.0);
        ASSERT_NE(f.path, nullptr) << k.name;
        const std::vector<Vec2> pts = control_points(f.path);
        EXPECT_GE(pts.size(), k.min_points) << k.name;
        EXPECT_LE(pts.size(), k.max_points) << k.name;
        // The ends stay where the stroke began and ended.
        EXPECT_NEAR(pts.front().x, k.samples.front().x, 1e-9) << k.name;
        EXPECT_NEAR(pts.front().y, k.samples.front().y, 1e-9) << k.name;
        EXPECT_NEAR(pts.back().x, k.samples.back().x, 1e-9) << k.name;
        EXPECT_NEAR(pts.back().y, k.samples.back().y, 1e-9) << k.name;
        // Every sample lies within the tolerance of the curve drawn (the
        // fit measures at the samples' arc positions, a little more than the
        // distance to the nearest curve point).
        EXPECT_LE(worst_distance(f.path, k.samples), k.tolerance) << k.name;
    }
    // The tighter the tolerance, the more points.
    Fitted loose, tight;
    loose.path = fit(quarter_circle(80, 126), 3.0, 0.0);
    tight.path = fit(quarter_circle(80, 126), 0.3, 0.0);
    ASSERT_TRUE(loose.path && tight.path);
    EXPECT_LT(control_points(loose.path).size(), control_points(tight.path).size());
}

// A hook: the pen turned back by a right angle or more within the trim
// length of an end. It is cut off with anti-hook on and kept without.
TEST(StrokeFit, AntiHookDropsAHookAtEitherEnd)
{
    std::vector<Pt> run = line_samples(0, 0, 100, 0, 100);
    std::vector<Pt> end_hook = run;
    for (int i = 1; i <= 4; i++) end_hook.push_back({100.0 - i * 0.75, i * 0.75});
    std::vector<Pt> start_hook;
    for (int i = 4; i >= 1; i--) start_hook.push_back({i * 0.75, i * 0.75});
    start_hook.insert(start_hook.end(), run.begin(), run.end());
    struct Case {
        const char* name;
        const std::vector<Pt>& samples;
        double trim;
        Vec2 first, last;
    };
    const Case cases[] = {
        {"end hook, anti-hook 6", end_hook, 6.0, {0, 0}, {100, 0}},
        {"end hook, no anti-hook", end_hook, 0.0, {0, 0}, {97, 3}},
        {"start hook, anti-hook 6", start_hook, 6.0, {0, 0}, {100, 0}},
        {"start hook, no anti-hook", start_hook, 0.0, {3, 3}, {100, 0}},
        // Longer than the trim length: no hook, kept.
        {"end hook, anti-hook 2", end_hook, 2.0, {0, 0}, {97, 3}},
        {"straight run, anti-hook 6", run, 6.0, {0, 0}, {100, 0}},
    };
    for (const Case& k : cases) {
        Fitted f;
        f.path = fit(k.samples, 0.5, k.trim);
        ASSERT_NE(f.path, nullptr) << k.name;
        const std::vector<Vec2> pts = control_points(f.path);
        EXPECT_NEAR(pts.front().x, k.first.x, 1e-9) << k.name;
        EXPECT_NEAR(pts.front().y, k.first.y, 1e-9) << k.name;
        EXPECT_NEAR(pts.back().x, k.last.x, 1e-9) << k.name;
        EXPECT_NEAR(pts.back().y, k.last.y, 1e-9) << k.name;
    }
}

// The widths and densities the path draws with along a segment, at the
// samples' places.
double worst_width_miss(const Path* p, const std::vector<Pt>& pts)
{
    ControlPoint* cp = static_cast<ControlPoint*>(p->ctlpts.first);
    ControlPoint* n = cp->next;
    WidthCursor c;
    width_cursor_begin(&c, cp, n, true);
    double total = 0;
    for (size_t i = 0; i + 1 < pts.size(); i++) total += std::hypot(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y);
    const double ratio = cp->segment_length / total;
    double worst = 0;
    for (size_t i = 0; i < pts.size(); i++) {
        const double step = i ? ratio * std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y) : 0.0;
        double w, d;
        width_cursor_advance(&c, step, &w, &d);
        worst = std::fmax(worst, std::fmax(std::fabs(w - pts[i].width), std::fabs(d - pts[i].density)));
    }
    return worst;
}

TEST(StrokeFit, PressurePointsFollowAPressureRamp)
{
    // Up from 0.2 to 1.0 in the middle and down again, along a straight run
    // (so the path has two points, whose widths alone would be 0.2 all the
    // way).
    std::vector<Pt> tent = line_samples(0, 0, 100, 0, 100);
    for (size_t i = 0; i < tent.size(); i++) tent[i].width = (float)(1.0 - 0.8 * std::fabs(i - 50.0) / 50.0);
    Fitted all;
    all.path = fit(tent, 0.5, 0.0, 1);
    ASSERT_NE(all.path, nullptr);
    ASSERT_EQ(control_points(all.path).size(), 2u);
    auto* cp = static_cast<ControlPoint*>(all.path->ctlpts.first);
    ASSERT_NE(cp->prspts.first, nullptr) << "no pressure point on a stroke that swells";
    bool peak = false;
    for (auto* r = static_cast<PressurePoint*>(cp->prspts.first); r; r = r->next) {
        EXPECT_GE(r->body.t, 0.01);
        EXPECT_LE(r->body.t, 0.99);
        if (std::fabs(r->body.t - 0.5) < 0.03 && std::fabs(r->body.width - 1.0f) < 0.03f) peak = true;
        if (r->next) {
            EXPECT_LT(r->body.t, r->next->body.t);
        }
    }
    EXPECT_TRUE(peak) << "no pressure point at the ramp's top";
    EXPECT_LT(worst_width_miss(all.path, tent), 0.1) << "the widths drawn stray from the ramp";

    // Densities alike: a ramp of density from 1 down to 0.
    std::vector<Pt> fade = line_samples(0, 0, 100, 0, 100);
    for (size_t i = 0; i < fade.size(); i++) fade[i].density = i < 50 ? 1.0 : 1.0 - (i - 50) / 50.0;
    Fitted faded;
    faded.path = fit(fade, 0.5, 0.0, 1);
    ASSERT_NE(faded.path, nullptr);
    EXPECT_LT(worst_width_miss(faded.path, fade), 0.1);

    // Even width: none. Without fitting all pressure a two-point path still
    // gets one pressure point, a path of more points none.
    std::vector<Pt> even = line_samples(0, 0, 100, 0, 100);
    Fitted plain, one;
    plain.path = fit(even, 0.5, 0.0, 1);
    one.path = fit(tent, 0.5, 0.0, 0);
    ASSERT_TRUE(plain.path && one.path);
    EXPECT_EQ(static_cast<ControlPoint*>(plain.path->ctlpts.first)->prspts.first, nullptr);
    auto* first = static_cast<ControlPoint*>(one.path->ctlpts.first);
    ASSERT_NE(first->prspts.first, nullptr);
    EXPECT_EQ(first->prspts.first, first->prspts.last);
    std::vector<Pt> arc = quarter_circle(80, 126);
    for (size_t i = 0; i < arc.size(); i++) arc[i].width = (float)(1.0 - 0.8 * std::fabs(i - 63.0) / 63.0);
    Fitted curved;
    curved.path = fit(arc, 0.3, 0.0, 0);
    ASSERT_NE(curved.path, nullptr);
    ASSERT_GT(control_points(curved.path).size(), 2u);
    for (auto* c = static_cast<ControlPoint*>(curved.path->ctlpts.first); c; c = c->next)
        EXPECT_EQ(c->prspts.first, nullptr);
}

// A stroke that comes back to where it began (within 0.1) breaks at its
// farthest sample; repeats of the first sample are one sample.
TEST(StrokeFit, ClosedLookingStrokesBreakAtTheirFarthestSample)
{
    std::vector<Pt> loop;
    for (int i = 0; i <= 200; i++) {
        const double a = 6.283185307179586 * i / 200;
        loop.push_back({50 - 50 * std::cos(a), 30 * std::sin(a)});
    }
    loop.back().x += 0.05;
    Fitted f;
    f.path = fit(loop, 100.0, 0.0);
    ASSERT_NE(f.path, nullptr);
    const std::vector<Vec2> pts = control_points(f.path);
    ASSERT_EQ(pts.size(), 3u) << "a loose tolerance leaves the ends and the farthest point";
    EXPECT_NEAR(pts[1].x, 100, 1e-9);
    EXPECT_NEAR(pts[1].y, 0, 1e-9);

    std::vector<Pt> repeats = {{5, 5, 0.5}, {5, 5, 0.25}, {5, 5, 0.75}};
    const std::vector<Pt> rest = line_samples(5, 5, 45, 5, 40);
    repeats.insert(repeats.end(), rest.begin() + 1, rest.end());
    Fitted r;
    r.path = fit(repeats, 0.1, 0.0, 0);
    ASSERT_NE(r.path, nullptr);
    ASSERT_EQ(control_points(r.path).size(), 2u);
    EXPECT_FLOAT_EQ(static_cast<ControlPoint*>(r.path->ctlpts.first)->body.width, 0.25f);
}

// A stroke the fit cannot meet stops at the pass limit with its notice,
// keeping the path of the last pass.
std::vector<std::wstring> g_notices;

TEST(StrokeFit, TheFitStopsAtThePassLimitWithItsNotice)
{
    std::vector<Pt> zigzag;
    // 1500 teeth, each of which the path needs a point at.
    for (int i = 0; i <= 12000; i++) zigzag.push_back({i * 0.5, std::abs(i % 8 - 4) * 1.0});
    g_notices.clear();
    layer_notice_post = [](Canvas*, const wchar_t* key) { g_notices.push_back(key); };
    Fitted f;
    f.path = fit(zigzag, 0.01, 0.0, 0);
    layer_notice_post = nullptr;
    ASSERT_NE(f.path, nullptr);
    EXPECT_EQ(control_points(f.path).size(), 2u + (STROKE_FIT_PASS_LIMIT - 1));
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0], L"Error_CtlptMaxCount");
}

// A cubic Bezier path turned into samples and cut in its first segment:
// each remaining piece becomes a Bezier path that lies on the uncut curve,
// its cut ends marked.
TEST(StrokeFit, PiecesOfACutCubicPathKeepItsCurve)
{
    Path* src = path_new_empty(PathType_CubicBezier);
    ASSERT_NE(src, nullptr);
    const Vec2 at[3] = {{0, 0}, {100, 0}, {200, 0}};
    const Vec2 in[3] = {{0, 0}, {70, -60}, {170, 60}};
    const Vec2 out[3] = {{30, -60}, {130, 60}, {200, 0}};
    for (int i = 0; i < 3; i++) {
        ControlPoint* cp = path_add_ctlpt_at(src, nullptr, &at[i], 1.0, 1.0);
        ASSERT_NE(cp, nullptr);
        cp->body.handle_in = in[i];
        cp->body.handle_out = out[i];
    }
    path_curve_compute(src);
    ListHead all = {};
    path_to_samples(src, &all);
    // Cut away the samples between x = 40 and 60 of the first segment.
    ListHead a = {}, b = {}, gone = {};
    bool cut = false;
    while (all.first) {
        auto* s = static_cast<FitSample*>(FitSampleOps::remove(&all, all.first));
        const bool erased = !s->is_break && s->pos.x > 40 && s->pos.x < 60 && s->pos.y < -10;
        cut = cut || erased;
        FitSampleOps::append(erased ? &gone : cut ? &b : &a, s);
    }
    fit_samples_free(&gone);
    ASSERT_NE(a.first, nullptr);
    ASSERT_NE(b.first, nullptr);
    static_cast<FitSample*>(a.last)->dist = 0;
    struct Piece {
        ListHead* samples;
        size_t points;
        bool cut_start, cut_end;
    };
    for (const Piece& k : {Piece{&a, 2, false, true}, Piece{&b, 3, true, false}}) {
        std::vector<Vec2> where;
        for (auto* s = static_cast<FitSample*>(k.samples->first); s; s = s->next) where.push_back(s->pos);
        StrokeFitter f = {};
        Path* piece = path_from_samples_cubic(&f, k.samples, 1.0);
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->header.curve_type, PathType_CubicBezier);
        ASSERT_EQ(control_points(piece).size(), k.points);
        auto* first = static_cast<ControlPoint*>(piece->ctlpts.first);
        auto* last = static_cast<ControlPoint*>(piece->ctlpts.last);
        EXPECT_EQ(first->mark_moved, k.cut_start ? 1 : 0);
        EXPECT_EQ(last->mark_moved, k.cut_end ? 1 : 0);
        EXPECT_NEAR(first->body.pos.x, where.front().x, 1e-9);
        EXPECT_NEAR(last->body.pos.y, where.back().y, 1e-9);
        // On the uncut curve: every sample within a hundredth of a pixel.
        const std::vector<Vec2> line = curve_flattened(piece, 256);
        double worst = 0;
        for (const Vec2& v : where) worst = std::fmax(worst, polyline_distance(line, v.x, v.y));
        EXPECT_LT(worst, 0.01);
        for (auto* cp = first; cp; cp = cp->next) cp->stroke_sample = nullptr;
        path_free(piece);
        fit_samples_free(k.samples);
    }
    path_free(src);
}

// ---------------------------------------------------------------------------
// The Pen on a linework layer.

struct Seen {
    size_t paths = 0;
    std::vector<Vec2> points; // on the canvas
};

Seen seen(const Layer* l)
{
    Seen s;
    const auto* st = static_cast<const VectorLayerState*>(l->vector_state);
    for (auto* p = static_cast<const Path*>(st->paths_first); p; p = p->layer_next) {
        s.paths++;
        const std::vector<Vec2> on_canvas = control_points(p, true);
        s.points.insert(s.points.end(), on_canvas.begin(), on_canvas.end());
    }
    return s;
}

TEST(InkPenStroke, APenStrokeLeavesItsFittedPathAsOneStepDrawnAlikeByAnyWorkers)
{
    for (u32 kind : {KIND_INK_PEN, KIND_INK_BINARY_PEN}) {
        SCOPED_TRACE(kind == KIND_INK_PEN ? "Pen" : "Binary Pen");
        std::vector<u64> digests;
        for (i32 workers : {1, 2, 3, 8}) {
            StrokeWorld w(workers);
            InkWorld iw;
            StrokeCanvas sc(160, 120);
            Layer* ink = stroke_canvas_add_linework(sc.c);
            ASSERT_NE(ink, nullptr);
            ASSERT_NE(ink->vector_state, nullptr);
            const u64 empty = layer_digest(ink);
            const u32 before = sc.steps();

            // A stroke along y = 60 from x = 20 to 140, bowing down to 80.
            ToolRecord pen = stroke_tool(kind, 60);
            pen.brush.fitting = 1;
            pen.brush.antihook = 0;
            pen.brush.mkprscpf = 1;
            std::vector<PenSample> drag;
            for (int i = 1; i <= 24; i++) {
                const double x = 20 + 5.0 * i, u = (x - 80) / 60;
                drag.push_back(pen_at(x, 60 + 20 * (1 - u * u), 0.8));
            }
            StrokeDrive d(sc.c, pen, pen_at(20, 60, 0.8));
            d.step(std::vector<PenSample>(drag.begin(), drag.begin() + 12));
            d.step(std::vector<PenSample>(drag.begin() + 12, drag.end()));
            ASSERT_FALSE(d.failed());
            d.end();
            d.reply();
            EXPECT_EQ(history_open_session(sc.c), nullptr);
            EXPECT_EQ(sc.steps(), before + 1) << workers << " workers: the stroke is not one step";

            const Seen s = seen(ink);
            ASSERT_EQ(s.paths, 1u) << workers << " workers";
            const auto* st = static_cast<const VectorLayerState*>(ink->vector_state);
            const auto* shape = static_cast<const Shape*>(st->shapes_first);
            EXPECT_EQ(shape->props.pixel_snap, kind == KIND_INK_BINARY_PEN ? 1 : 0) << "not drawn as its pen";
            EXPECT_FLOAT_EQ(shape->props.width, 6.0f);
            ASSERT_GE(s.points.size(), 2u);
            EXPECT_NEAR(s.points.front().x, 20, 1.0);
            EXPECT_NEAR(s.points.front().y, 60, 1.0);
            EXPECT_NEAR(s.points.back().x, 140, 1.0);
            EXPECT_NEAR(s.points.back().y, 60, 1.0);
            for (const Vec2& p : s.points) {
                const double u = (p.x - 80) / 60;
                EXPECT_NEAR(p.y, 60 + 20 * (1 - u * u), 2.0) << "a point off the stroke at x " << p.x;
            }
            // The layer shows the stroke once it has ended: the shape drawn.
            const u64 drawn = layer_digest(ink);
            EXPECT_NE(drawn, empty) << workers << " workers: the layer shows nothing after the stroke";
            digests.push_back(drawn);

            history_undo_step(sc.c);
            EXPECT_EQ(seen(ink).paths, 0u) << "undo left the path";
            EXPECT_EQ(layer_digest(ink), empty) << "undo left pixels";
            history_redo_step(sc.c);
            EXPECT_EQ(seen(ink).paths, 1u) << "redo did not bring the path back";
            EXPECT_EQ(layer_digest(ink), drawn);
        }
        for (size_t i = 1; i < digests.size(); i++) EXPECT_EQ(digests[i], digests[0]) << "worker count " << i;
    }
}

// Zero widths at the ends are not part of the path; a stroke of nothing but
// zero widths makes none, and leaves no step.
TEST(InkPenStroke, ZeroWidthEndsAreDropped)
{
    StrokeWorld w(1);
    InkWorld iw;
    StrokeCanvas sc(160, 120);
    Layer* ink = stroke_canvas_add_linework(sc.c);
    ASSERT_NE(ink, nullptr);
    ShapeProperties props = {};
    props.width = 4.0f;
    props.curdens = 1.0f;
    props.color = 0x4000000000000000ull;
    PathHeader header = {};
    header.origin_x = 10;
    header.origin_y = 20;

    std::vector<Pt> pts = line_samples(0, 0, 60, 0, 60);
    for (int i = 0; i < 5; i++) pts[i].width = 0, pts[pts.size() - 1 - i].width = 0;
    ListHead l = samples_of(pts);
    history_begin_session(sc.c, HST_BRUSH, 0);
    EXPECT_TRUE(vector_stroke_commit(sc.c, ink, &l, nullptr, 1, 1, 0.5, 0.0, &props, &header));
    history_end_session(sc.c);
    fit_samples_free(&l);
    const Seen s = seen(ink);
    ASSERT_EQ(s.paths, 1u);
    EXPECT_NEAR(s.points.front().x, 15, 1e-9);
    EXPECT_NEAR(s.points.back().x, 65, 1e-9);
    EXPECT_NEAR(s.points.front().y, 20, 1e-9);

    std::vector<Pt> none = line_samples(0, 0, 30, 0, 30);
    for (Pt& p : none) p.width = 0;
    ListHead z = samples_of(none);
    history_begin_session(sc.c, HST_BRUSH, 0);
    EXPECT_FALSE(vector_stroke_commit(sc.c, ink, &z, nullptr, 1, 1, 0.5, 0.0, &props, &header));
    history_cancel_session(sc.c);
    fit_samples_free(&z);
    EXPECT_EQ(seen(ink).paths, 1u);
}

// The path takes the tool's curve type (normal, Bezier, Ver.1) and, drawn
// with it as a loaded file would be, still keeps within the tolerance.
TEST(InkPenStroke, ThePathHasTheToolsCurveTypeAndStillFits)
{
    StrokeWorld w(1);
    InkWorld iw;
    StrokeCanvas sc(200, 200);
    Layer* ink = stroke_canvas_add_linework(sc.c);
    ASSERT_NE(ink, nullptr);
    ShapeProperties props = {};
    props.width = 2.0f;
    props.curdens = 1.0f;
    const std::vector<Pt> arc = quarter_circle(80, 126);
    for (u8 type : {PathType_Normal, PathType_CubicBezier, PathType_Ver1Compati}) {
        PathHeader header = {};
        header.curve_type = type;
        ListHead l = samples_of(arc);
        history_begin_session(sc.c, HST_BRUSH, 0);
        ASSERT_TRUE(vector_stroke_commit(sc.c, ink, &l, nullptr, 1, 1, 1.0, 0.0, &props, &header));
        history_end_session(sc.c);
        fit_samples_free(&l);
        vector_layer_rebuild(sc.c, ink);
        const auto* st = static_cast<const VectorLayerState*>(ink->vector_state);
        const auto* p = static_cast<const Path*>(st->paths_last);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->header.curve_type, type);
        EXPECT_EQ(p->header.smooth_v2, type == PathType_Normal ? 1 : 0);
        EXPECT_GT(control_points(p).size(), 2u) << (int)type;
        EXPECT_LE(worst_distance(p, arc), 1.0) << "curve type " << (int)type;
    }
}

// ---------------------------------------------------------------------------
// The linework Eraser.

// A linework layer with a straight stroke (path 1) along y = 40 and a
// Bezier stroke (path 2) bowing up from (20, 100) to (140, 100), drawn; the
// layer is the canvas's erase target.
struct EraseScene {
    StrokeCanvas sc{160, 120};
    Layer* ink = nullptr;
    EraseScene()
    {
        ink = stroke_canvas_add_linework(sc.c);
        if (!ink) return;
        ShapeProperties props = {};
        props.width = 4.0f;
        props.curdens = 1.0f;
        props.hardness = 1.0f;
        props.color = 0x4000000000000000ull;
        for (u32 k = 1; k <= 2; k++) {
            Shape* s = shape_new(k, &props);
            Path* p = path_new_empty(k == 1 ? PathType_Normal : PathType_CubicBezier);
            p->id = k;
            p->header.origin_x = 20;
            p->header.origin_y = k == 1 ? 40 : 100;
            shape_add_path(s, p);
            const Vec2 ends[2] = {{0, 0}, {120, 0}};
            for (const Vec2& e : ends) path_add_ctlpt_at(p, nullptr, &e, 1.0, 1.0);
            if (k == 2) {
                auto* a = static_cast<ControlPoint*>(p->ctlpts.first);
                a->body.handle_out = {40, -50};
                a->next->body.handle_in = {80, -50};
            }
            path_curve_compute(p);
            vector_layer_append_shape(ink, s);
        }
        vector_layer_redraw(sc.c, ink);
        sc.c->erase_targets = sarray_create();
        targets_add(sc.c->erase_targets, ink);
    }
    ~EraseScene() { sarray_destroy(&sc.c->erase_targets); }
    // A short eraser pass across the point, downwards, with dabs of the radius.
    bool erase(double x, double y, double radius, u32 extend)
    {
        history_begin_session(sc.c, HST_BRUSH, 0);
        for (int i = -4; i <= 4; i++) vector_erase_dab(sc.c, x, y + i, radius);
        const bool changed = vector_erase_finish(sc.c, extend, 0, 0.5);
        if (changed)
            history_end_session(sc.c);
        else
            history_cancel_session(sc.c);
        return changed;
    }
};

// The Bezier stroke's curve from (20, 100) at parameter t.
Vec2 bow_at(double t)
{
    const CubicBezier b = {{{20, 100}, {60, 50}, {100, 50}, {140, 100}}};
    Vec2 v;
    bezier3_point(&v, &b, t);
    return v;
}

TEST(InkEraser, TheEraserCutsTheStrokesItPassesOver)
{
    StrokeWorld w(1);
    InkWorld iw;
    struct Case {
        const char* name;
        Vec2 at;
        u32 extend;
        size_t paths; // after
    };
    const Vec2 top = bow_at(0.5);
    const Case cases[] = {
        {"straight stroke, keep the rest", {80, 40}, 0, 3},
        {"straight stroke, entire stroke", {80, 40}, 2, 1},
        {"Bezier stroke, keep the rest", top, 0, 3},
        {"missing both strokes", {80, 85}, 0, 2},
    };
    for (const Case& k : cases) {
        EraseScene e;
        ASSERT_NE(e.ink, nullptr);
        const u64 before = layer_digest(e.ink);
        const u32 steps = e.sc.steps();
        const bool changed = e.erase(k.at.x, k.at.y, 5.0, k.extend);
        EXPECT_EQ(changed, k.paths != 2) << k.name;
        EXPECT_EQ(e.sc.steps(), steps + (changed ? 1u : 0u)) << k.name;
        const Seen s = seen(e.ink);
        EXPECT_EQ(s.paths, k.paths) << k.name;
        const auto* st = static_cast<const VectorLayerState*>(e.ink->vector_state);
        for (auto* p = static_cast<const Path*>(st->paths_first); p; p = p->layer_next) {
            // No piece reaches into the erased circle.
            for (const Vec2& v : curve_flattened(p, 256))
                EXPECT_GE(std::hypot(v.x + p->header.origin_x - k.at.x, v.y + p->header.origin_y - k.at.y), 4.0)
                    << k.name << ": path " << p->id;
            // A piece of the Bezier stroke keeps its curve.
            if (p->header.curve_type == PathType_CubicBezier && s.paths == 3) {
                const std::vector<Vec2> line = curve_flattened(p, 256);
                for (double t : {0.1, 0.2, 0.3, 0.7, 0.8, 0.9}) {
                    const Vec2 v = bow_at(t);
                    const bool mine = (t < 0.5) == (p->header.origin_x + line.front().x < k.at.x);
                    if (!mine) continue;
                    EXPECT_LT(polyline_distance(line, v.x - p->header.origin_x, v.y - p->header.origin_y), 0.05)
                        << k.name << " at t " << t;
                }
            }
        }
        if (!changed) {
            EXPECT_EQ(layer_digest(e.ink), before) << k.name;
            continue;
        }
        const u64 after = layer_digest(e.ink);
        EXPECT_NE(after, before) << k.name << ": the layer shows no cut";
        history_undo_step(e.sc.c);
        EXPECT_EQ(seen(e.ink).paths, 2u) << k.name;
        EXPECT_EQ(layer_digest(e.ink), before) << k.name;
        history_redo_step(e.sc.c);
        EXPECT_EQ(seen(e.ink).paths, k.paths) << k.name;
        EXPECT_EQ(layer_digest(e.ink), after) << k.name;
    }
}

// The Eraser through the brush engine: its dabs cut the straight stroke in
// two, as one undoable step.
TEST(InkEraser, AnEraserStrokeCutsAStrokeAsOneStep)
{
    StrokeWorld w(2);
    InkWorld iw;
    EraseScene e;
    ASSERT_NE(e.ink, nullptr);
    const u32 steps = e.sc.steps();
    StrokeDrive d(e.sc.c, stroke_tool(KIND_INK_ERASER, 80), pen_at(80, 30, 1.0));
    d.step({pen_at(80, 35, 1.0), pen_at(80, 40, 1.0), pen_at(80, 45, 1.0)});
    d.step({pen_at(80, 50, 1.0)});
    ASSERT_FALSE(d.failed());
    d.end();
    d.reply();
    EXPECT_EQ(e.sc.steps(), steps + 1);
    const Seen s = seen(e.ink);
    ASSERT_EQ(s.paths, 3u) << "the eraser did not cut the straight stroke in two";
    history_undo_step(e.sc.c);
    EXPECT_EQ(seen(e.ink).paths, 2u);
}

} // namespace
