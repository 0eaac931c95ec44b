// The point and handle edits of linework paths driven as the view drives
// them: a context from the hover's result, the drag session fed with the
// pointer's positions and ended; the result read from the layer's paths,
// the history step's tool, and undo giving the layer's records back.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "document/compose.h"
#include "document/session.h"
#include "document/tilework.h"
#include "document/vecmodel.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "history/layerprops.h"
#include "history/tests/support/layerops_fixture.h"
#include "raster/bezier.h"
#include "vector/tests/shape_maker.h"
#include "vector/vecedit.h"
#include "vector/vecops_points.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"
#include "view/behaviour.h"
#include "view/viewinput.h"

namespace {

struct Pt {
    double x, y;
};

// A point of a path: position and handles, relative to the path's origin.
struct PointSpec {
    Pt pos, in, out;
};

struct PointEdits : LayerOpsFixture {
    HistCanvas* hc = nullptr;
    Layer* layer = nullptr;

    void SetUp() override
    {
        LayerOpsFixture::SetUp();
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(nullptr); // running without a window: the test pumps the replies
        tilework_destroy();
        ASSERT_EQ(tilework_create((i32)job_worker_count()), 0);
        ASSERT_EQ(compose_init((i32)job_worker_count()), 0);
        vector_layer_services_install(nullptr);
        vector_history_install();
        hc = new HistCanvas(256, 256);
        layer = lo_layer(hc->c, nullptr, LAYER_TYPE_LIWK);
        ASSERT_NE(layer, nullptr);
        ASSERT_NE(layer->vector_state, nullptr);
        canvas_set_current_layer(hc->c, layer);
    }
    void TearDown() override
    {
        view_input_shell.grid_snap = nullptr;
        session_system_shutdown();
        session_system_stop();
        delete hc;
        layerop_other_services = nullptr;
        LayerOpsFixture::TearDown();
    }

    Canvas* c() const { return hc->c; }
    VectorLayerState* st() const { return static_cast<VectorLayerState*>(layer->vector_state); }

    // A shape of one path at the origin (ox, oy); handles on the points
    // unless given.
    Path* add_path(u32 id, double ox, double oy, std::initializer_list<PointSpec> pts, u8 type = PathType_Normal,
                   bool closed = false)
    {
        ShapeProperties props = {};
        props.color = 0x4000000000000000ull;
        props.width = 2.0f + (float)id;
        props.curdens = 1.0f;
        Shape* s = shape_new(id, &props);
        Path* p = path_new_empty(type);
        p->id = id * 10;
        p->header.origin_x = ox;
        p->header.origin_y = oy;
        p->header.closed = closed;
        shape_add_path(s, p);
        for (const PointSpec& k : pts) {
            const Vec2 at = {k.pos.x, k.pos.y};
            ControlPoint* cp = path_add_ctlpt_at(p, nullptr, &at, 1.0, 1.0);
            if (k.in.x != 0 || k.in.y != 0 || k.out.x != 0 || k.out.y != 0) {
                cp->body.handle_in = {k.in.x, k.in.y};
                cp->body.handle_out = {k.out.x, k.out.y};
            }
        }
        path_curve_compute(p);
        vector_layer_append_shape(layer, s);
        return p;
    }
    // Smooth points as the Curve tool makes them, or corner points as the
    // Line tool does.
    Path* add_line(u32 id, std::initializer_list<Pt> pts, bool closed = false, u8 corner = 0)
    {
        Path* p = add_path(id, 0, 0, {}, PathType_Normal, closed);
        for (const Pt& k : pts) {
            const Vec2 at = {k.x, k.y};
            ControlPoint* cp = path_add_ctlpt_at(p, nullptr, &at, 1.0, 1.0);
            if (cp) cp->body.corner = corner;
        }
        path_curve_compute(p);
        return p;
    }

    // Pressure points half way along the curves of the first three points,
    // widths 0.2, 0.6 and 0.9.
    static void add_pressure(Path* p)
    {
        const float widths[3] = {0.2f, 0.6f, 0.9f};
        for (int i = 0; i < 3; i++) ctlpt_add_prspt_at(point(p, i), 0.5, widths[i], 1.0);
        path_curve_compute(p);
    }

    std::vector<Path*> paths() const
    {
        std::vector<Path*> out;
        for (Path* p = static_cast<Path*>(st()->paths_first); p; p = p->layer_next) out.push_back(p);
        return out;
    }
    std::vector<Shape*> shapes() const
    {
        std::vector<Shape*> out;
        for (Shape* s = static_cast<Shape*>(st()->shapes_first); s; s = s->next) out.push_back(s);
        return out;
    }
    static ControlPoint* point(const Path* p, int i)
    {
        auto* c = static_cast<ControlPoint*>(p->ctlpts.first);
        while (c && i--) c = c->next;
        return c;
    }
    static int count(const Path* p)
    {
        int n = 0;
        for (auto* c = static_cast<const ControlPoint*>(p->ctlpts.first); c; c = c->next) n++;
        return n;
    }
    // Every shape's object record, as the canvas file stores it.
    std::vector<std::vector<u8>> records() const
    {
        std::vector<std::vector<u8>> out;
        for (Shape* s : shapes()) out.push_back(shape_record(c(), layer, s));
        return out;
    }
    // Undo reads the layer's shapes back from their records: paths are
    // found again by id after it.
    Path* path(u32 id) const { return vector_layer_find_path(layer, id); }
    // The newest step's id: another one after an operation that recorded
    // a step (which replaces an undone step), the same after one that
    // recorded nothing.
    u64 newest() const
    {
        auto* s = static_cast<HistorySession*>(c()->history->steps.last);
        return s ? s->step_id : 0;
    }
    u32 last_tool() const
    {
        auto* s = static_cast<HistorySession*>(c()->history->steps.last);
        return s ? s->tool_id : 0;
    }
    void undo()
    {
        session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, c(), nullptr);
        session_drain_replies();
    }

    // The press on a part of a path (canvas point `press`), a drag through
    // the positions, the release.
    void drag(u32 op, u32 part, const Path* p, const ControlPoint* cp, Pt press, std::initializer_list<Pt> moves,
              u32 sub = 0, double t = 0)
    {
        ToolPointerState s = {};
        s.hit_source = HIT_PATH;
        s.hit_operation = op;
        s.hit_part = part;
        s.hit_path_id = p->id;
        s.hit_ctlpt_id = cp->id;
        s.hit_sub_id = sub;
        std::memcpy(&s.hit_t, &t, sizeof t);
        const double at[2] = {press.x, press.y};
        VectorEditContext* x = vector_edit_op_new(c(), at, at, &s);
        ASSERT_NE(x, nullptr);
        VectorEditItem* item = vector_edit_item(at, at);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(vector_edit_begin_session(&current_drag_session, c(), x, item), 0);
        for (const Pt& m : moves) {
            const double v[2] = {m.x, m.y};
            ASSERT_EQ(session_drag_push(current_drag_session, vector_edit_item(v, v)), 0);
            Sleep(20); // mostly a step of its own
        }
        ASSERT_EQ(session_drag_end(&current_drag_session), 0);
        session_flush();
        session_drain_replies();
    }
};

::testing::AssertionResult close_to(Vec2 got, double x, double y, double eps = 1e-9)
{
    if (std::fabs(got.x - x) <= eps && std::fabs(got.y - y) <= eps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << "), want (" << x << ", " << y << ")";
}

// The distance from q to the smooth curve through the points (a normal path
// of smooth points, sampled finely), or to the polyline through them.
double distance_to_curve(const std::vector<Vec2>& through, Vec2 q, bool smooth = true)
{
    Path* p = path_new_empty(PathType_Normal);
    for (const Vec2& v : through) path_add_ctlpt_at(p, nullptr, &v, 1.0, 1.0);
    if (smooth) path_curve_compute(p);
    double best = HUGE_VAL;
    for (auto* c = static_cast<const ControlPoint*>(p->ctlpts.first); c && c->next; c = c->next) {
        const CubicBezier b = {{c->body.pos, c->body.handle_out, c->next->body.handle_in, c->next->body.pos}};
        for (int k = 0; k <= 20000; k++) {
            Vec2 at;
            bezier3_point(&at, &b, k / 20000.0);
            best = std::min(best, vec2_distance(&at, &q));
        }
    }
    path_free(p);
    return best;
}

// The point's pressure points: t (to 1e-9) and width.
::testing::AssertionResult profile(const ControlPoint* c, std::vector<std::pair<double, float>> want)
{
    std::vector<std::pair<double, float>> got;
    for (auto* r = static_cast<const PressurePoint*>(c->prspts.first); r; r = r->next) got.push_back({r->body.t, r->body.width});
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); i++)
        same = std::fabs(got[i].first - want[i].first) <= 1e-9 && got[i].second == want[i].second;
    if (same) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << "got";
    for (const auto& g : got) r << " (" << g.first << ", " << g.second << ")";
    return r;
}

// Canvas snapping to a 10-pixel grid, as a grid ruler with snapping on.
bool grid10(Canvas*, const Vec2* p, Vec2* out)
{
    *out = {std::round(p->x / 10) * 10, std::round(p->y / 10) * 10};
    return true;
}

} // namespace

// The anchor and pointed toggles flip their flag on the hovered point, or on
// every selected point when the hovered one is selected; one step each,
// which undo takes back.
TEST_F(PointEdits, AnchorAndPointedTogglesFlipTheHoveredOrTheSelectedPoints)
{
    Path* a = add_line(1, {{0, 0}, {20, 0}, {40, 0}});
    Path* b = add_line(2, {{0, 50}, {20, 50}});
    point(a, 0)->body.selected = 1;
    point(b, 1)->body.selected = 1;
    point(a, 2)->body.corner = 1;
    const auto before = records();
    struct Case {
        u32 op;
        u32 path;
        int hovered;
        // The flag of a's three points and b's two after the click.
        u8 want[5];
    } cases[] = {
        {VecOp_ToggleAnchor, 10, 1, {0, 1, 0, 0, 0}},  // unselected: only itself
        {VecOp_ToggleAnchor, 10, 0, {1, 0, 0, 0, 1}},  // selected: every selected point, both paths
        {VecOp_TogglePointed, 10, 1, {0, 1, 1, 0, 0}}, // the corner of point 2 stays
        {VecOp_TogglePointed, 20, 1, {1, 0, 1, 0, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << k.op << " hovered " << k.hovered);
        const u64 n = newest();
        ASSERT_NE(path(k.path), nullptr);
        const ControlPoint* h = point(path(k.path), k.hovered);
        drag(k.op, VECPART_CTLPT, path(k.path), h, {h->body.pos.x, h->body.pos.y}, {});
        a = path(10);
        b = path(20);
        EXPECT_NE(newest(), n);
        EXPECT_EQ(last_tool(), k.op + 52);
        const ControlPoint* pts[5] = {point(a, 0), point(a, 1), point(a, 2), point(b, 0), point(b, 1)};
        for (int i = 0; i < 5; i++) {
            const u8 got = k.op == VecOp_ToggleAnchor ? pts[i]->body.end_mark : pts[i]->body.corner;
            EXPECT_EQ(got, k.want[i]) << "point " << i;
        }
        undo();
        EXPECT_EQ(records(), before);
    }
}

// The five handle drags on the middle point of a cubic path: the dragged
// handle and the other one worked out by hand from the saved handles and
// the drag's displacement; one step each with the operation's tool, undone
// exactly.
TEST_F(PointEdits, HandleDragsMoveTheHandlesOfTheHoveredPoint)
{
    // The middle point at (50, 0) of the path at (100, 100): its incoming
    // handle 10 to the left, its outgoing one 20 to the right.
    Path* p = add_path(1, 100, 100, {{{0, 0}, {0, 0}, {5, 0}}, {{50, 0}, {40, 0}, {70, 0}}, {{90, 0}, {85, 0}, {90, 0}}},
                       PathType_CubicBezier);
    const double r = 10 / std::sqrt(2.0);
    struct Case {
        u32 op, part, side;
        u8 corner, snap;
        Pt delta;
        Pt in, out; // expected, relative to the origin
        u8 corner_after;
    } cases[] = {
        // Rotate & Stretch: the other handle turns opposite, keeping 10.
        {VecOp_HandleRotateStretch, VECPART_HANDLE, 1, 0, 0, {0, 20}, {50 - r, -r}, {70, 20}, 0},
        // ... but not on a corner point.
        {VecOp_HandleRotateStretch, VECPART_HANDLE, 1, 1, 0, {0, 20}, {40, 0}, {70, 20}, 1},
        // Stretch keeps the direction: the foot at 1.5 of the handle.
        {VecOp_HandleStretch, VECPART_HANDLE, 1, 0, 0, {10, 30}, {40, 0}, {80, 0}, 0},
        // Past the point it stops at the point.
        {VecOp_HandleStretch, VECPART_HANDLE, 1, 0, 0, {-40, 5}, {40, 0}, {50, 0}, 0},
        // The incoming handle stretched to half.
        {VecOp_HandleStretch, VECPART_HANDLE, 0, 0, 0, {5, 7}, {45, 0}, {70, 0}, 0},
        // Bend makes a corner and moves one handle.
        {VecOp_HandleBend, VECPART_HANDLE, 1, 0, 0, {0, 20}, {40, 0}, {70, 20}, 1},
        // Draw makes it smooth with mirrored handles.
        {VecOp_HandleDraw, VECPART_HANDLE, 1, 1, 0, {0, 20}, {30, -20}, {70, 20}, 0},
        {VecOp_HandleDraw, VECPART_HANDLE, 0, 0, 0, {-5, 5}, {35, 5}, {65, -5}, 0},
        // Drawn from the point itself: the outgoing handle follows the pointer.
        {VecOp_HandleDraw, VECPART_CTLPT, 0, 1, 0, {5, 15}, {45, -15}, {55, 15}, 0},
        // Expand scales both handles by the foot's 1.5.
        {VecOp_HandleExpand, VECPART_HANDLE, 1, 0, 0, {10, 30}, {35, 0}, {80, 0}, 0},
        // With the grid snapping, Stretch turns like Rotate & Stretch and
        // Expand draws, both to the snapped point (173, 117) -> (170, 120).
        {VecOp_HandleStretch, VECPART_HANDLE, 1, 0, 1, {3, 17}, {50 - r, -r}, {70, 20}, 0},
        {VecOp_HandleExpand, VECPART_HANDLE, 1, 0, 1, {3, 17}, {30, -20}, {70, 20}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << k.op << " side " << k.side << " delta " << k.delta.x << ","
                                          << k.delta.y);
        p = path(10);
        ASSERT_NE(p, nullptr);
        ControlPoint* m = point(p, 1);
        m->body.corner = k.corner;
        const auto before = records();
        const u64 n = newest();
        view_input_shell.grid_snap = k.snap ? grid10 : nullptr;
        const Pt press = k.part == VECPART_HANDLE ? Pt{k.side ? 170.0 : 140.0, 100} : Pt{150, 100};
        // Two positions: the step works from the press, not from the last.
        drag(k.op, k.part, p, m, press, {{press.x + 1, press.y + 2}, {press.x + k.delta.x, press.y + k.delta.y}},
             k.side);
        view_input_shell.grid_snap = nullptr;
        EXPECT_NE(newest(), n);
        EXPECT_EQ(last_tool(), k.op + 52);
        EXPECT_TRUE(close_to(m->body.handle_in, k.in.x, k.in.y));
        EXPECT_TRUE(close_to(m->body.handle_out, k.out.x, k.out.y));
        EXPECT_TRUE(close_to(m->body.pos, 50, 0));
        EXPECT_EQ(m->body.corner, k.corner_after);
        // The neighbours keep their handles.
        EXPECT_TRUE(close_to(point(p, 0)->body.handle_out, 5, 0));
        EXPECT_TRUE(close_to(point(p, 2)->body.handle_in, 85, 0));
        undo();
        EXPECT_EQ(records(), before);
    }
    // A press that never moves is still one step, the handles as they were.
    p = path(10);
    const u64 n = newest();
    drag(VecOp_HandleBend, VECPART_HANDLE, p, point(p, 1), {170, 100}, {});
    EXPECT_NE(newest(), n);
    EXPECT_TRUE(close_to(point(p, 1)->body.handle_out, 70, 0));
}

// Deleting curves cuts the path: the pieces of two points or more become
// paths of new shapes in the old shape's place in the stacking order, with
// new ids; points whose curves all went go with them.
TEST_F(PointEdits, DeletingACurveCutsThePathIntoNewShapes)
{
    add_line(1, {{0, 100}, {10, 100}});
    Path* p = add_line(2, {{0, 0}, {10, 0}, {20, 0}, {30, 0}});
    add_line(3, {{0, 200}, {10, 200}});
    Shape* above = shapes()[2];
    const auto before = records();
    const u64 n = newest();
    drag(VecOp_DeleteCurves, VECPART_CURVE, p, point(p, 1), {15, 0}, {{16, 1}}, 0, 0.5);
    EXPECT_NE(newest(), n);
    EXPECT_EQ(last_tool(), 65u);
    const std::vector<Shape*> s = shapes();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0]->id, 1u);
    EXPECT_EQ(s[3], above);
    const std::vector<Path*> ps = paths();
    ASSERT_EQ(ps.size(), 4u);
    const Path* first = ps[1];
    const Path* second = ps[2];
    EXPECT_EQ(first->shape, s[1]);
    EXPECT_EQ(second->shape, s[2]);
    ASSERT_EQ(count(first), 2);
    ASSERT_EQ(count(second), 2);
    EXPECT_TRUE(close_to(point(first, 0)->body.pos, 0, 0));
    EXPECT_TRUE(close_to(point(first, 1)->body.pos, 10, 0));
    EXPECT_TRUE(close_to(point(second, 0)->body.pos, 20, 0));
    EXPECT_TRUE(close_to(point(second, 1)->body.pos, 30, 0));
    EXPECT_EQ(s[1]->props.width, 4.0f) << "the old shape's look";
    EXPECT_EQ(s[2]->props.width, 4.0f);
    EXPECT_FALSE(first->header.closed);
    // New ids, none repeated; stacking order by the list.
    std::vector<u32> ids;
    for (Shape* t : s) ids.push_back(t->id);
    for (size_t i = 0; i < ids.size(); i++)
        for (size_t j = i + 1; j < ids.size(); j++) EXPECT_NE(ids[i], ids[j]);
    for (size_t i = 1; i < s.size(); i++) EXPECT_LT(s[i - 1]->z_order, s[i]->z_order);
    EXPECT_NE(first->id, second->id);
    EXPECT_NE(first->id, 20u);
    undo();
    EXPECT_EQ(records(), before);
}

// With a selection, everything selected goes: selected points leave their
// curves' pressure profile on the merged curve, a selected curve cuts, and
// a run that keeps one point is gone.
TEST_F(PointEdits, DeletingSelectedCurvesAndPointsKeepsThePressureProfile)
{
    Path* p = add_line(1, {{0, 0}, {10, 0}, {20, 0}, {30, 0}});
    add_pressure(p);
    point(p, 1)->body.selected = 1;       // the point at 10
    point(p, 2)->body.curve_selected = 1; // the curve from 20 to 30
    drag(VecOp_DeleteCurves, VECPART_CURVE, p, point(p, 2), {25, 0}, {}, 0, 0.5);
    EXPECT_EQ(last_tool(), 65u);
    const std::vector<Path*> ps = paths();
    ASSERT_EQ(ps.size(), 1u);
    const Path* q = ps[0];
    ASSERT_EQ(count(q), 2);
    EXPECT_TRUE(close_to(point(q, 0)->body.pos, 0, 0));
    EXPECT_TRUE(close_to(point(q, 1)->body.pos, 20, 0));
    // The two curves of 10 each became one of 20: 0.5 of the first is 0.25,
    // 0.5 of the second 0.75.
    EXPECT_TRUE(profile(point(q, 0), {{0.25, 0.2f}, {0.75, 0.6f}}));
    EXPECT_EQ(point(q, 1)->prspts.first, nullptr) << "the end point's curve went";
}

// Deleting a point joins its two curves into one that keeps both pressure
// profiles, each shrunk to its share of the new length; deleting the end
// of an open path drops the new end's pressure points with its curve.
TEST_F(PointEdits, DeletingPointsJoinsTheirCurves)
{
    Path* p = add_line(1, {{0, 0}, {10, 0}, {30, 0}, {40, 0}});
    add_pressure(p);
    const auto before = records();
    drag(VecOp_DeleteCps, VECPART_CTLPT, p, point(p, 1), {10, 0}, {});
    EXPECT_EQ(last_tool(), 64u);
    ASSERT_EQ(count(p), 3);
    // 10 and 20 long: 0.5 of the first is 1/6 of the 30, 0.5 of the second 2/3.
    EXPECT_TRUE(profile(point(p, 0), {{1.0 / 6, 0.2f}, {2.0 / 3, 0.6f}}));
    drag(VecOp_DeleteCps, VECPART_CTLPT, p, point(p, 2), {40, 0}, {});
    ASSERT_EQ(count(p), 2);
    EXPECT_TRUE(close_to(point(p, 1)->body.pos, 30, 0));
    EXPECT_EQ(point(p, 1)->prspts.first, nullptr);
    undo();
    undo();
    EXPECT_EQ(records(), before);
}

// Every curve selected: nothing of the path remains, and its shape goes.
// A closed path opens where its curve goes.
TEST_F(PointEdits, DeletingAllCurvesDropsThePathAndAClosedPathOpens)
{
    Path* p = add_line(1, {{0, 0}, {10, 0}, {20, 0}});
    for (int i = 0; i < 3; i++) point(p, i)->body.curve_selected = 1;
    Path* sq = add_line(2, {{0, 50}, {20, 50}, {20, 70}, {0, 70}}, true);
    const u32 first_id = point(sq, 0)->id;
    drag(VecOp_DeleteCurves, VECPART_CURVE, p, point(p, 0), {5, 0}, {});
    ASSERT_EQ(shapes().size(), 1u);
    ASSERT_EQ(paths().size(), 1u);
    EXPECT_EQ(paths()[0], sq);
    // The curve from (20, 50) to (20, 70) goes: the path runs from (20, 70)
    // round to (20, 50), open.
    drag(VecOp_DeleteCurves, VECPART_CURVE, sq, point(sq, 1), {20, 60}, {}, 0, 0.5);
    ASSERT_EQ(paths().size(), 1u);
    const Path* q = paths()[0];
    EXPECT_FALSE(q->header.closed);
    ASSERT_EQ(count(q), 4);
    const Pt want[4] = {{20, 70}, {0, 70}, {0, 50}, {20, 50}};
    for (int i = 0; i < 4; i++) EXPECT_TRUE(close_to(point(q, i)->body.pos, want[i].x, want[i].y)) << i;
    EXPECT_EQ(point(q, 2)->id, first_id) << "the points keep their ids";
}

// Deform: the dragged point moves; the free points between it and the
// fixed ones ride on the curve between them, keeping their offsets across
// it; the ends of an open path stay.
TEST_F(PointEdits, DeformBendsTheFreePointsBetweenFixedOnes)
{
    // Dragging one end of a two-point path moves only that end.
    Path* two = add_line(1, {{0, 100}, {40, 100}});
    drag(VecOp_DeformPath, VECPART_CTLPT, two, point(two, 1), {40, 100}, {{45, 103}, {50, 105}});
    EXPECT_EQ(last_tool(), 66u);
    EXPECT_TRUE(close_to(point(two, 0)->body.pos, 0, 100));
    EXPECT_TRUE(close_to(point(two, 1)->body.pos, 50, 105));

    // The middle point of five, with the second one 4 above the line: on a
    // line from (0, 0) to (20, 0) it sits half way, 4 across. The fixed
    // points carry the free ones along their curve: with corner points the
    // polyline, so after the drag the line runs to (20, 20) and the second
    // point keeps half way and 4 across; with smooth points the curve
    // through (0, 0), (20, 20) and (40, 0), which bows out past the
    // polyline.
    for (u8 corner : {1, 0}) {
        SCOPED_TRACE(corner ? "corner points" : "smooth points");
        Path* p = add_line(2 + corner, {{0, 0}, {10, 4}, {20, 0}, {30, 0}, {40, 0}}, false, corner);
        const auto before = records();
        const u64 n = newest();
        drag(VecOp_DeformPath, VECPART_CTLPT, p, point(p, 2), {20, 0}, {{20, 10}, {20, 20}});
        EXPECT_NE(newest(), n);
        EXPECT_TRUE(close_to(point(p, 0)->body.pos, 0, 0));
        EXPECT_TRUE(close_to(point(p, 2)->body.pos, 20, 20));
        EXPECT_TRUE(close_to(point(p, 4)->body.pos, 40, 0));
        if (corner) {
            const double h = 4 / std::sqrt(2.0);
            EXPECT_TRUE(close_to(point(p, 1)->body.pos, 10 - h, 10 + h, 1e-6));
            // The line from (20, 20) to the fixed end (40, 0): half way.
            EXPECT_TRUE(close_to(point(p, 3)->body.pos, 30, 10, 1e-6));
        } else {
            const std::vector<Vec2> fixed = {{0, 0}, {20, 20}, {40, 0}};
            EXPECT_NEAR(distance_to_curve(fixed, point(p, 3)->body.pos), 0.0, 0.05);
            EXPECT_GT(distance_to_curve(fixed, point(p, 3)->body.pos, false), 1.0) << "the free point is on the polyline";
            EXPECT_NEAR(distance_to_curve(fixed, point(p, 1)->body.pos), 4.0, 0.25);
        }
        for (Path* q : paths()) {
            EXPECT_EQ(q->deform_work, nullptr);
            EXPECT_EQ(q->deform_copy, nullptr);
            for (auto* cp = static_cast<ControlPoint*>(q->ctlpts.first); cp; cp = cp->next)
                EXPECT_EQ(cp->deform_data, nullptr);
        }
        undo();
        EXPECT_EQ(records(), before);
    }
}

// Grabbing a curve of a single path bends it at the grabbed place through
// a temporary point that is gone afterwards; an anchor stops the chains.
TEST_F(PointEdits, DeformFromACurveAndAtAnAnchor)
{
    for (u8 corner : {1, 0}) {
        SCOPED_TRACE(corner ? "corner points" : "smooth points");
        const u32 id = 1 + 2 * corner;
        Path* p = add_line(id, {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}}, false, corner);
        // The curve from 10 to 20 grabbed half way, at 15, and pulled 15
        // down. The grab is a smooth point of its own, so the free points,
        // corners or not, ride the curve through (0, 0), (15, 15) and
        // (40, 0), off its polyline.
        drag(VecOp_DeformPath, VECPART_CURVE, p, point(p, 1), {15, 0}, {{15, 15}}, 0, 0.5);
        ASSERT_EQ(count(p), 5) << "no point added";
        EXPECT_TRUE(close_to(point(p, 0)->body.pos, 0, 0));
        const std::vector<Vec2> fixed = {{0, 0}, {15, 15}, {40, 0}};
        for (int i = 1; i <= 3; i++) {
            EXPECT_NEAR(distance_to_curve(fixed, point(p, i)->body.pos), 0.0, 0.05) << i;
            EXPECT_GT(distance_to_curve(fixed, point(p, i)->body.pos, false), 0.5) << "on the polyline: " << i;
        }
        EXPECT_TRUE(close_to(point(p, 4)->body.pos, 40, 0));
        for (auto* cp = static_cast<ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) EXPECT_NE(cp->id, 0u);

        // An anchor at 30 holds: dragging the point at 10 bends only what
        // lies between it and the anchor; with corner points (20, 50) rides
        // half way along the line from the dragged point to the anchor, with
        // smooth ones on the curve through the fixed points.
        Path* q = add_line(id + 1, {{0, 50}, {10, 50}, {20, 50}, {30, 50}, {40, 50}}, false, corner);
        point(q, 3)->body.end_mark = 1;
        drag(VecOp_DeformPath, VECPART_CTLPT, q, point(q, 1), {10, 50}, {{10, 60}});
        EXPECT_TRUE(close_to(point(q, 1)->body.pos, 10, 60));
        if (corner) EXPECT_TRUE(close_to(point(q, 2)->body.pos, 20, 55, 1e-6));
        else EXPECT_NEAR(distance_to_curve({{0, 50}, {10, 60}, {30, 50}, {40, 50}}, point(q, 2)->body.pos), 0.0, 0.05);
        EXPECT_TRUE(close_to(point(q, 3)->body.pos, 30, 50));
        EXPECT_TRUE(close_to(point(q, 4)->body.pos, 40, 50)) << "beyond the anchor nothing moves";
    }
}

// A closed path without an anchor: a drag from its first point does
// nothing; from another point the first one holds like an anchor, and stays
// no anchor afterwards.
TEST_F(PointEdits, DeformOfAClosedPathWithoutAnchor)
{
    Path* p = add_line(1, {{0, 0}, {20, 0}, {20, 20}, {0, 20}}, true);
    const auto before = records();
    const u64 n = newest();
    drag(VecOp_DeformPath, VECPART_CTLPT, p, point(p, 0), {0, 0}, {{10, 10}});
    EXPECT_EQ(newest(), n);
    EXPECT_EQ(records(), before);
    // The refused step was rolled back: the layer's shapes were read back.
    p = path(10);
    ASSERT_NE(p, nullptr);

    drag(VecOp_DeformPath, VECPART_CTLPT, p, point(p, 2), {20, 20}, {{30, 30}});
    EXPECT_NE(newest(), n);
    EXPECT_TRUE(close_to(point(p, 0)->body.pos, 0, 0));
    EXPECT_TRUE(close_to(point(p, 1)->body.pos, 25, 5, 1e-6));
    EXPECT_TRUE(close_to(point(p, 2)->body.pos, 30, 30));
    EXPECT_TRUE(close_to(point(p, 3)->body.pos, 5, 25, 1e-6));
    EXPECT_EQ(point(p, 0)->body.end_mark, 0);
    EXPECT_TRUE(p->header.closed);
    undo();
    EXPECT_EQ(records(), before);
}

// On a cubic path the handles of the moved and the riding points turn with
// the curve's direction at them and keep their lengths.
TEST_F(PointEdits, DeformTurnsTheHandlesOfACubicPath)
{
    Path* p = add_path(1, 0, 0, {{{0, 0}, {0, 0}, {5, 0}}, {{20, 0}, {15, 0}, {25, 0}}, {{40, 0}, {35, 0}, {40, 0}}},
                       PathType_CubicBezier);
    const auto before = records();
    drag(VecOp_DeformPath, VECPART_CTLPT, p, point(p, 2), {40, 0}, {{40, 40}});
    const double r = 5 / std::sqrt(2.0);
    // Everything turns by 45 degrees: the line through the points does.
    EXPECT_TRUE(close_to(point(p, 1)->body.pos, 20, 20, 1e-6));
    EXPECT_TRUE(close_to(point(p, 1)->body.handle_in, 20 - r, 20 - r, 1e-6));
    EXPECT_TRUE(close_to(point(p, 1)->body.handle_out, 20 + r, 20 + r, 1e-6));
    EXPECT_TRUE(close_to(point(p, 2)->body.pos, 40, 40));
    EXPECT_TRUE(close_to(point(p, 2)->body.handle_in, 40 - r, 40 - r, 1e-6));
    EXPECT_TRUE(close_to(point(p, 0)->body.handle_out, r, r, 1e-6));
    EXPECT_TRUE(close_to(point(p, 0)->body.pos, 0, 0));
    undo();
    EXPECT_EQ(records(), before);
}

// A step that fails half way through a deform (here the grid snap of the
// dragged end raises) leaves no step, the path as it was and none of the
// operation's data.
TEST_F(PointEdits, FailedDeformLeavesNothing)
{
    Path* p = add_line(1, {{0, 0}, {10, 4}, {20, 0}, {30, 0}});
    const auto before = records();
    const u64 n = newest();
    static int calls;
    calls = 0;
    view_input_shell.grid_snap = [](Canvas*, const Vec2* pt, Vec2* out) {
        if (++calls == 2) err_abort();
        *out = *pt;
        return true;
    };
    drag(VecOp_DeformPath, VECPART_CTLPT, p, point(p, 3), {30, 0}, {{30, 5}, {30, 10}, {30, 15}});
    view_input_shell.grid_snap = nullptr;
    EXPECT_GE(calls, 2);
    EXPECT_EQ(newest(), n);
    EXPECT_EQ(records(), before);
    for (Path* q : paths()) {
        EXPECT_EQ(q->deform_work, nullptr);
        EXPECT_EQ(q->deform_copy, nullptr);
        for (auto* cp = static_cast<ControlPoint*>(q->ctlpts.first); cp; cp = cp->next) EXPECT_EQ(cp->deform_data, nullptr);
    }
}

// The direction of a path at a point, which the deform turns cubic handles
// by: halfway between the ways in and out, from the nearest handle or point
// that differs from the point, wrapping across pi.
TEST(CtlptDirection, HalfwayBetweenTheWaysInAndOut)
{
    ASSERT_EQ(mem_init(), 0);
    const double pi = 3.14159265358979323846;
    struct Case {
        const char* what;
        // Three points (position, handle in, handle out); the middle one is
        // asked, or the first when `first`.
        PointSpec pts[3];
        bool first;
        double want;
    } cases[] = {
        {"own handles", {{{0, 0}, {0, 0}, {0, 0}}, {{10, 0}, {5, 0}, {10, 10}}, {{20, 0}, {20, 0}, {20, 0}}}, false, pi / 4},
        {"handles on the point: the neighbours",
         {{{0, 0}, {0, 0}, {0, 0}}, {{10, 0}, {10, 0}, {10, 0}}, {{20, 10}, {20, 10}, {20, 10}}}, false, pi / 8},
        {"the first point: the way out only",
         {{{10, 0}, {10, 0}, {10, 0}}, {{20, 10}, {20, 10}, {20, 10}}, {{30, 0}, {30, 0}, {30, 0}}}, true, pi / 4},
        {"in from the right, out to the left, across pi",
         {{{20, -1}, {20, -1}, {20, -1}}, {{10, 0}, {10, 0}, {10, 0}}, {{0, -1}, {0, -1}, {0, -1}}}, false, pi},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Path* p = path_new_empty(PathType_CubicBezier);
        ASSERT_NE(p, nullptr);
        for (const PointSpec& s : k.pts) {
            const Vec2 at = {s.pos.x, s.pos.y};
            ControlPoint* c = path_add_ctlpt_at(p, nullptr, &at, 1.0, 1.0);
            ASSERT_NE(c, nullptr);
            c->body.handle_in = {s.in.x, s.in.y};
            c->body.handle_out = {s.out.x, s.out.y};
        }
        auto* c = static_cast<ControlPoint*>(p->ctlpts.first);
        if (!k.first) c = c->next;
        EXPECT_NEAR(ctlpt_direction(c), k.want, 1e-12);
        path_free(p);
    }
    // A lone point has no direction.
    Path* p = path_new_empty(PathType_Normal);
    const Vec2 at = {3, 4};
    path_add_ctlpt_at(p, nullptr, &at, 1.0, 1.0);
    EXPECT_EQ(ctlpt_direction(static_cast<ControlPoint*>(p->ctlpts.first)), 0.0);
    path_free(p);
}
