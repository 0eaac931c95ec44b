// The linework tools on a real view under Wine and Xvfb: presses, drags,
// double and right clicks with the real pointer (xdotool), the modifiers as
// the shortcut engine would report them, and the results read back from the
// layer's paths, the history and the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "brush/lwrender.h"
#include "brush/params.h"
#include "document/vecmodel.h"
#include "history/layerlife.h"
#include "history/undo.h"
#include "raster/bezier.h"
#include "vector/tests/shape_maker.h"
#include "vector/tests/vector_view.h"
#include "vector/vecplot.h"
#include "vector/vector_compose.h"
#include "vector/vector_record.h"
#include "view/overlay.h"
#include "view/viewgeom.h"

using namespace selectview;

namespace {

// Tool types and their kind maps as the tool system installs them.
constexpr u32 k_inkpen = 34, k_inkchg = 36, k_inkcurv = 37, k_inkprs = 44, k_pathedit = 32;
const u8 k_inkpen_left[8] = {53, 0, 0, 30, 0, 0, 47, 0};
const u8 k_inkpen_right[8] = {10};
const u8 k_curve_left[8] = {68, 0, 0, 30, 0, 0, 47, 0};
const u8 k_curve_right[8] = {77};
const u8 k_weight_left[8] = {67, 0, 0, 30, 0, 0, 47, 0};
const u8 k_weight_right[8] = {73};
const u8 k_pressure_left[8] = {66};
const u8 k_secondary_right[8] = {76};

std::vector<u32> g_commands;

struct VectorTools : VectorViewFixture {
    void SetUp() override
    {
        VectorViewFixture::SetUp();
        if (HasFatalFailure()) return;
        g_commands.clear();
        view_input_shell.command = [](u32 id, i32) { g_commands.push_back(id); };
        new_linework();
        linework = canvas->current_layer;
        ASSERT_NE(linework, nullptr);
        ASSERT_EQ(linework->type, (u32)LAYER_TYPE_LIWK);
    }
    // A new linework layer above the current one, made current (one step).
    void new_linework() { new_vector_layer(LAYER_TYPE_LIWK); }
    void use(u32 type, const u8* left, const u8* right)
    {
        tool = {};
        tool.tool_type = type;
        tool.tool_class = TOOL_CLASS_BRUSH;
        tool.left_map = left;
        tool.right_map = right;
        tool.companion_kind = BK_PATH_EDIT;
        tool.brush.cursize = 50;
    }
    // Modifiers as the shortcut engine reports them, the hover told.
    void hold(u32 mods)
    {
        modifiers = mods;
        view_tool_changed(view);
        settle(5);
    }
    // A straight open path from (40, 40) through (100, 40) to (100, 90),
    // width 2.5, with a pressure point half way along its first segment.
    // Its points are corners, as the Line tool makes them: smooth points
    // would round the turn at (100, 40) and move the curves off the lines
    // the tests point at.
    void add_path()
    {
        session_run_sync(
            [](Session* s) {
                auto* c = (Canvas*)s->object;
                Layer* l = c->current_layer;
                ShapeProperties props = {};
                props.color = 0x4000000000000000ull;
                props.width = 2.5f;
                props.curdens = 0.75f;
                props.hardness = 0.5f;
                props.wavno = 2;
                Shape* shape = shape_new(1, &props);
                Path* p = path_new_empty(PathType_Normal);
                p->id = 10;
                p->header.origin_x = 40;
                p->header.origin_y = 40;
                shape_add_path(shape, p);
                const Vec2 at[3] = {{0, 0}, {60, 0}, {60, 50}};
                for (const Vec2& v : at) path_add_ctlpt_at(p, nullptr, &v, 1.0, 1.0)->body.corner = 1;
                ctlpt_add_prspt_at((ControlPoint*)p->ctlpts.first, 0.5, 1.0, 1.0);
                vector_layer_append_shape(l, shape);
                vector_layer_rebuild(c, l);
            },
            nullptr, nullptr, canvas, nullptr);
        settle();
    }
    std::vector<Path*> paths() const
    {
        std::vector<Path*> out;
        auto* st = (VectorLayerState*)linework->vector_state;
        for (Path* p = st ? (Path*)st->paths_first : nullptr; p; p = p->layer_next) out.push_back(p);
        return out;
    }
    // Canvas positions of a path's committed points.
    static std::vector<Vec2> points(const Path* p)
    {
        std::vector<Vec2> out;
        for (auto* c = (const ControlPoint*)p->ctlpts.first; c; c = c->next)
            if (c->id) out.push_back({c->body.pos.x + p->header.origin_x, c->body.pos.y + p->header.origin_y});
        return out;
    }
    void move_to(i32 x, i32 y)
    {
        const POINT p = screen(x, y);
        ASSERT_TRUE(sv_xdo("mousemove %ld %ld", p.x, p.y));
        settle(5);
    }
    Layer* linework = nullptr;
};

::testing::AssertionResult at(const Vec2& got, double x, double y)
{
    if (got.x == x && got.y == y) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << "), want (" << x << ", " << y << ")";
}

} // namespace

// With Ctrl over a path the linework pen's press becomes a path edit: the
// point under the pointer moves with the drag as one history step; without
// Ctrl, or with Ctrl away from the path, it stays the pen.
TEST_F(VectorTools, CtrlOverAPathTurnsThePenIntoPathEditing)
{
    use(k_inkpen, k_inkpen_left, k_inkpen_right);
    add_path();
    move_to(100, 40);
    EXPECT_EQ(behaviour_resolve_press(view, &tool, 0, BUTTON_LEFT), (u32)BK_STROKE_INKPEN);
    hold(MODPOS_CTRL);
    move_to(101, 41);
    ASSERT_EQ(view->ptrstate.hit_source, (u32)HIT_PATH);
    EXPECT_EQ(view->ptrstate.hit_operation, (u32)VecOp_MoveCps);
    EXPECT_EQ(behaviour_resolve_press(view, &tool, MODPOS_CTRL, BUTTON_LEFT), (u32)BK_PATH_EDIT);
    const u32 before = steps();
    drag(100, 40, 120, 60);
    ASSERT_EQ(paths().size(), 1u);
    const std::vector<Vec2> pts = points(paths()[0]);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_TRUE(at(pts[0], 40, 40));
    EXPECT_TRUE(at(pts[1], 120, 60)) << "the dragged point follows the pointer";
    EXPECT_TRUE(at(pts[2], 100, 90));
    EXPECT_EQ(steps(), before + 1);
    // Undo gives the point back.
    session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas, nullptr);
    settle();
    EXPECT_TRUE(at(points(paths()[0])[1], 100, 40));
    // Away from the path Ctrl keeps the pen's own map (nothing at Ctrl).
    move_to(150, 120);
    EXPECT_EQ(view->ptrstate.hit_source, (u32)HIT_NONE);
    EXPECT_EQ(behaviour_resolve_press(view, &tool, MODPOS_CTRL, BUTTON_LEFT), 0u);
}

// A press on a point that went away after the hover (here the whole layer
// was cleared) changes nothing and leaves no history step; a Ctrl click
// that does not move still is a step of its own.
TEST_F(VectorTools, EditOfAVanishedPointDoesNothing)
{
    use(k_inkpen, k_inkpen_left, k_inkpen_right);
    add_path();
    hold(MODPOS_CTRL);
    u32 before = steps();
    click(100, 40);
    session_flush();
    EXPECT_EQ(steps(), before + 1) << "a Ctrl click on a point";
    ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_MoveCps);
    // The hover's result stays while nothing moves the pointer; the path
    // goes on the session thread.
    session_run_sync(
        [](Session* s) {
            auto* c = (Canvas*)s->object;
            vector_layer_free_shapes(c->current_layer);
        },
        nullptr, nullptr, canvas, nullptr);
    before = steps();
    const POINT p = screen(100, 40);
    ASSERT_TRUE(sv_xdo("mousedown 1"));
    settle();
    ASSERT_TRUE(sv_xdo("mousemove %ld %ld mouseup 1", p.x + 15, p.y + 15));
    settle();
    session_flush();
    settle();
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(steps(), before);
}

// The weight tool's click gives the clicked stroke the tool's stroke
// values, the colour tool's the colour panel's colour, the pressure tool's
// drag the point's width (100 view pixels add 1.0); each is one step.
TEST_F(VectorTools, PropertyToolsChangeTheClickedStroke)
{
    add_path();
    const u8 colour_left[8] = {64, 0, 0, 30, 0, 0, 27, 0};
    u32 before = steps();
    use(k_inkchg, k_weight_left, k_weight_right);
    tool.brush.cursize = 80;
    tool.brush.curdens = 40;
    tool.brush.hardness = 100;
    tool.brush.wavno = 9;
    click(100, 65);
    const ShapeProperties& props = paths()[0]->shape->props;
    EXPECT_EQ(props.width, 8.0f);
    EXPECT_EQ(props.curdens, 0.4f);
    EXPECT_EQ(props.hardness, 1.0f);
    EXPECT_EQ(props.wavno, 4u) << "capped";
    EXPECT_EQ(steps(), before + 1);

    const BrushColours kept = brush_colours;
    brush_colours.main[0] = 255; // red
    brush_colours.main[1] = 0;
    brush_colours.main[2] = 128;
    use(33, colour_left, k_inkpen_right);
    click(100, 65);
    brush_colours = kept;
    EXPECT_EQ(paths()[0]->shape->props.color, 0x4000400000002020ull);
    EXPECT_EQ(steps(), before + 2);

    use(k_inkprs, k_pressure_left, k_secondary_right);
    drag(100, 90, 200, 90);
    auto* last = (const ControlPoint*)paths()[0]->ctlpts.last;
    EXPECT_EQ(last->body.width, 2.0f);
    EXPECT_EQ(((const ControlPoint*)paths()[0]->ctlpts.first)->body.width, 1.0f);
    EXPECT_EQ(steps(), before + 3);
}

// Alt on a point deletes it; Shift+Ctrl+Alt on a curve deletes the path
// with its shape; each is one step that undo takes back.
TEST_F(VectorTools, AltDeletesAPointAndShiftCtrlAltThePath)
{
    use(k_inkpen, k_inkpen_left, k_inkpen_right);
    add_path();
    const u32 before = steps();
    hold(MODPOS_ALT);
    move_to(100, 41);
    ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_DeleteCps);
    click(100, 40);
    ASSERT_EQ(paths().size(), 1u);
    std::vector<Vec2> pts = points(paths()[0]);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_TRUE(at(pts[0], 40, 40));
    EXPECT_TRUE(at(pts[1], 100, 90));
    hold(MODPOS_SHIFT | MODPOS_CTRL | MODPOS_ALT);
    // Away from the pressure point: the joined curve carries it at 60/110
    // of its old place, near (56, 51).
    move_to(80, 74);
    ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_DeletePath);
    click(80, 73);
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(((VectorLayerState*)linework->vector_state)->shapes_first, nullptr) << "the shape went too";
    EXPECT_EQ(steps(), before + 2);
    session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas, nullptr);
    settle();
    ASSERT_EQ(paths().size(), 1u);
    EXPECT_EQ(points(paths()[0]).size(), 2u);
}

// Ctrl on a curve adds a point there, and the drag carries it.
TEST_F(VectorTools, CtrlOnACurveAddsAPointThatTheDragMoves)
{
    use(k_inkpen, k_inkpen_left, k_inkpen_right);
    add_path();
    hold(MODPOS_CTRL);
    move_to(100, 65);
    ASSERT_EQ(view->ptrstate.hit_source, (u32)HIT_PATH);
    EXPECT_EQ(view->ptrstate.hit_operation, (u32)VecOp_AddCp);
    drag(100, 65, 110, 65);
    const std::vector<Vec2> pts = points(paths()[0]);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_NEAR(pts[2].x, 110, 1.0);
    EXPECT_NEAR(pts[2].y, 65, 1.0);
    EXPECT_TRUE(at(pts[3], 100, 90));
}

// The curve tool adds a point per click; a double click adds its first
// click's point and ends the path without a point for the second; the next
// click starts a new path.
TEST_F(VectorTools, CurveToolDoubleClickFinishesWithoutAddingAPoint)
{
    use(k_inkcurv, k_curve_left, k_curve_right);
    const u32 before = steps();
    click(30, 30);
    click(90, 30);
    ASSERT_EQ(paths().size(), 1u);
    EXPECT_EQ(points(paths()[0]).size(), 2u);
    EXPECT_TRUE(vector_plotting(canvas));
    const POINT p = screen(90, 100);
    ASSERT_TRUE(sv_xdo("mousemove %ld %ld click --repeat 2 --delay 60 1", p.x, p.y));
    settle();
    session_flush();
    settle();
    ASSERT_EQ(paths().size(), 1u);
    const std::vector<Vec2> pts = points(paths()[0]);
    ASSERT_EQ(pts.size(), 3u) << "the second click of the double click adds nothing";
    // Points land on the centres of the clicked pixels.
    EXPECT_TRUE(at(pts[0], 30.5, 30.5));
    EXPECT_TRUE(at(pts[2], 90.5, 100.5));
    EXPECT_FALSE(vector_plotting(canvas));
    EXPECT_EQ(canvas->plot_layer_id, 0u);
    EXPECT_EQ(paths()[0]->floating_ctlpt, nullptr) << "no point follows the pointer after the end";
    EXPECT_EQ(steps(), before + 3) << "one step per added point";
    click(150, 120);
    ASSERT_EQ(paths().size(), 2u);
    EXPECT_EQ(points(paths()[1]).size(), 1u);
}

// The right button of the curve tool while plotting asks for Undo, which
// takes back the last point; with nothing plotted it asks for nothing.
TEST_F(VectorTools, CurveToolRightButtonUndoesOnlyWhilePlotting)
{
    use(k_inkcurv, k_curve_left, k_curve_right);
    view_input_shell.command = [](u32 id, i32) {
        g_commands.push_back(id);
        if (id == VECTOR_CMD_UNDO)
            session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr,
                             view_active->canvas, nullptr);
    };
    click(40, 40, 3);
    EXPECT_TRUE(g_commands.empty()) << "nothing plotted yet";
    click(30, 30);
    click(90, 30);
    ASSERT_EQ(points(paths().at(0)).size(), 2u);
    click(60, 90, 3);
    EXPECT_EQ(g_commands, std::vector<u32>{VECTOR_CMD_UNDO});
    ASSERT_EQ(paths().size(), 1u);
    const std::vector<Vec2> pts = points(paths()[0]);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_TRUE(at(pts[0], 30.5, 30.5));
    // The plot goes on from the remaining point.
    click(70, 60);
    EXPECT_EQ(points(paths()[0]).size(), 2u);
    // After the plot ends the right button does nothing.
    path_plot_end_queue(canvas);
    settle();
    g_commands.clear();
    click(60, 90, 3);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_EQ(points(paths()[0]).size(), 2u);
}

namespace {

// What an edit leaves: every shape's object record and the layer's pixels,
// taken on the session thread.
struct Snapshot {
    std::vector<u8> records;
    std::vector<u64> pixels;
    bool operator==(const Snapshot& o) const { return records == o.records && pixels == o.pixels; }
};

Snapshot snapshot(Canvas* canvas, Layer* layer)
{
    struct Arg {
        Layer* layer;
        Snapshot out;
        bool written;
    } arg = {layer, {}, true};
    session_run_sync(
        [](Session* s) {
            auto* a = (Arg*)s->data;
            auto* st = (VectorLayerState*)a->layer->vector_state;
            for (Shape* sh = st ? (Shape*)st->shapes_first : nullptr; sh; sh = sh->next) {
                const std::vector<u8> b = shape_record((Canvas*)s->object, a->layer, sh);
                a->written &= !b.empty();
                a->out.records.insert(a->out.records.end(), b.begin(), b.end());
            }
            for (i32 y = 0; y < k_h; y++)
                for (i32 x = 0; x < k_w; x++) a->out.pixels.push_back(layer_read_pixel(a->layer, x, y));
        },
        nullptr, nullptr, canvas, &arg);
    EXPECT_TRUE(arg.written) << "every shape's record";
    return arg.out;
}

bool inked(const Snapshot& s)
{
    for (u64 v : s.pixels)
        if (v) return true;
    return false;
}

} // namespace

// Each pointer edit, undone, gives back exactly the paths and pixels from
// before it, and redone exactly those after it: a point dragged far beyond
// the canvas, the path moved, a point added, points deleted down to the
// last one, which takes the path and its shape with it.
TEST_F(VectorTools, EveryEditUndoesAndRedoesToIdenticalPathsAndPixels)
{
    // The strokes drawn into the layer's tiles, as the program draws them
    // (the layer was made before the renderer was handed in).
    vector_layer_services_install(vector_render_hook);
    linework->vector_draw = vector_render_hook;
    use(k_inkpen, k_inkpen_left, k_inkpen_right);
    add_path();
    session_run_sync([](Session* s) { vector_layer_redraw((Canvas*)s->object, ((Canvas*)s->object)->current_layer); },
                     nullptr, nullptr, canvas, nullptr);
    const Snapshot original = snapshot(canvas, linework);
    ASSERT_TRUE(inked(original));
    auto undo_redo = [&](const char* what, const Snapshot& before) {
        SCOPED_TRACE(what);
        const Snapshot after = snapshot(canvas, linework);
        EXPECT_FALSE(after == before) << "the edit changed nothing";
        session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas, nullptr);
        settle();
        EXPECT_TRUE(snapshot(canvas, linework) == before) << "undo";
        session_run_sync([](Session* s) { history_redo_step((Canvas*)s->object); }, nullptr, nullptr, canvas, nullptr);
        settle();
        EXPECT_TRUE(snapshot(canvas, linework) == after) << "redo";
    };
    // The middle point dragged out beyond the canvas's top right corner.
    hold(MODPOS_CTRL);
    move_to(100, 41);
    ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_MoveCps);
    Snapshot before = snapshot(canvas, linework);
    drag(100, 40, k_w + 70, -60);
    ASSERT_EQ(paths().size(), 1u);
    EXPECT_GT(points(paths()[0])[1].x, (double)k_w);
    EXPECT_LT(points(paths()[0])[1].y, 0.0);
    undo_redo("point beyond the canvas", before);
    // The whole path moved by a drag on its last segment, which now runs
    // from beyond the canvas to (100, 90) (Shift+Alt).
    hold(MODPOS_SHIFT | MODPOS_ALT);
    move_to(134, 60);
    ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_MovePath);
    before = snapshot(canvas, linework);
    drag(134, 60, 154, 90);
    EXPECT_TRUE(at(points(paths().at(0))[2], 120, 120));
    undo_redo("path moved", before);
    // Two undos give back the path as it was made.
    for (int i = 0; i < 2; i++)
        session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas, nullptr);
    settle();
    EXPECT_TRUE(snapshot(canvas, linework) == original);
    // Every point deleted in turn; the last one takes the path and shape.
    hold(MODPOS_ALT);
    for (int left = (int)points(paths().at(0)).size(); left > 0; left--) {
        const Vec2 p = points(paths().at(0))[0];
        const i32 x = (i32)p.x, y = (i32)p.y;
        ASSERT_TRUE(x >= 0 && x < k_w && y >= 0 && y < k_h) << "(" << x << ", " << y << ")";
        move_to(x, y + 1);
        ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_DeleteCps) << left << " points left";
        before = snapshot(canvas, linework);
        click(x, y);
        session_flush();
        settle();
        undo_redo(left == 1 ? "the last point" : "a point", before);
    }
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(((VectorLayerState*)linework->vector_state)->shapes_first, nullptr);
    EXPECT_FALSE(inked(snapshot(canvas, linework))) << "the deleted path's pixels went";
}

// Whether a path is being plotted is asked of the session thread, after the
// edits queued before the question: an undo still running there that takes
// the plotted path away is seen, and the user-interface thread never walks
// paths the session thread is freeing.
TEST_F(VectorTools, PlottingIsAnsweredAfterQueuedEdits)
{
    use(k_inkcurv, k_curve_left, k_curve_right);
    click(30, 30);
    click(90, 30);
    ASSERT_EQ(paths().size(), 1u);
    ASSERT_TRUE(vector_plotting(canvas));
    // Both clicks taken back by a session that is still running when asked.
    ASSERT_EQ(session_queue_sync(
                  [](Session* s) {
                      Sleep(300);
                      history_undo_step((Canvas*)s->object);
                      history_undo_step((Canvas*)s->object);
                  },
                  nullptr, nullptr, 0, canvas, nullptr, 0),
              0);
    EXPECT_FALSE(vector_plotting(canvas));
    session_flush();
    settle();
    EXPECT_TRUE(paths().empty());
    // A click plots a new path from there.
    click(50, 50);
    ASSERT_EQ(paths().size(), 1u);
    EXPECT_EQ(points(paths()[0]).size(), 1u);
    EXPECT_TRUE(vector_plotting(canvas));
}

// A plot goes on only on the layer it began on: with another linework layer
// current the next click starts a path there, and the first layer's path
// keeps its points and is no longer plotted.
TEST_F(VectorTools, PlotEndsWhenAnotherLayerIsCurrent)
{
    use(k_inkcurv, k_curve_left, k_curve_right);
    click(30, 30);
    click(90, 30);
    ASSERT_EQ(points(paths().at(0)).size(), 2u);
    new_linework();
    Layer* second = canvas->current_layer;
    ASSERT_NE(second, linework);
    EXPECT_FALSE(vector_plotting(canvas)) << "a new layer step ends the plot";
    click(60, 100);
    click(120, 100);
    EXPECT_EQ(points(paths().at(0)).size(), 2u) << "the first layer's path is untouched";
    EXPECT_EQ(paths()[0]->floating_ctlpt, nullptr) << "nor followed by a point any more";
    EXPECT_EQ(((VectorLayerState*)linework->vector_state)->plot_path_id, 0u);
    auto* st = (VectorLayerState*)second->vector_state;
    ASSERT_NE(st->paths_first, nullptr);
    EXPECT_EQ(points((Path*)st->paths_first).size(), 2u);
    EXPECT_EQ(canvas->plot_layer_id, second->id);
    EXPECT_TRUE(vector_plotting(canvas));
}

// A path of one plotted point: Ctrl drags it (no segment to lose), Alt
// deletes it and with it the path and its shape; undo gives it back.
TEST_F(VectorTools, PathOfOnePointMovesAndIsDeleted)
{
    use(k_inkcurv, k_curve_left, k_curve_right);
    click(50, 50);
    path_plot_end_queue(canvas);
    settle();
    ASSERT_EQ(paths().size(), 1u);
    ASSERT_EQ(points(paths()[0]).size(), 1u);
    use(k_inkpen, k_inkpen_left, k_inkpen_right);
    hold(MODPOS_CTRL);
    move_to(50, 51);
    ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_MoveCps);
    drag(50, 50, 80, 20);
    ASSERT_EQ(points(paths().at(0)).size(), 1u);
    EXPECT_TRUE(at(points(paths()[0])[0], 80.5, 20.5));
    hold(MODPOS_ALT);
    move_to(80, 21);
    ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_DeleteCps);
    const u32 before = steps();
    click(80, 20);
    session_flush();
    settle();
    EXPECT_TRUE(paths().empty());
    EXPECT_EQ(((VectorLayerState*)linework->vector_state)->shapes_first, nullptr);
    EXPECT_EQ(steps(), before + 1);
    session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas, nullptr);
    settle();
    ASSERT_EQ(paths().size(), 1u);
    EXPECT_TRUE(at(points(paths()[0])[0], 80.5, 20.5));
}

// The weight tool's right button samples the path under the pointer into
// the tool; on empty canvas it changes nothing.
TEST_F(VectorTools, WeightToolRightButtonPicksOnlyOverAPath)
{
    use(k_inkchg, k_weight_left, k_weight_right);
    add_path();
    tool.brush.cursize = 123;
    tool.brush.curdens = 11;
    tool.brush.hardness = 22;
    tool.brush.wavno = 4;
    ToolRecord before;
    std::memcpy(&before, &tool, sizeof tool);
    click(150, 120, 3);
    EXPECT_EQ(std::memcmp(&before, &tool, sizeof tool), 0) << "no parameter changes on empty canvas";
    click(70, 40, 3);
    EXPECT_EQ(tool.brush.cursize, 25u);
    EXPECT_EQ(tool.brush.curdens, 75u);
    EXPECT_EQ(tool.brush.hardness, 50u);
    EXPECT_EQ(tool.brush.wavno, 2u);
    // The command does the same where the pointer is.
    tool.brush.cursize = 123;
    move_to(100, 60);
    EXPECT_TRUE(cmd_pick_path_info(view));
    settle();
    EXPECT_EQ(tool.brush.cursize, 25u);
    move_to(150, 120);
    EXPECT_FALSE(cmd_pick_path_info(view));
}

// Shift+Ctrl with the pressure tool over a pressure point starts the
// pressure point rubber band (control kind 3): the rectangle shows on the
// screen while the drag runs and is gone after it; it selects the pressure
// points inside.
TEST_F(VectorTools, RubberBandOfPressurePointsShowsOnlyWhileDragging)
{
    use(k_inkprs, k_pressure_left, k_secondary_right);
    add_path();
    hold(MODPOS_SHIFT | MODPOS_CTRL);
    move_to(70, 40);
    ASSERT_EQ(view->ptrstate.hit_source, (u32)HIT_PATH);
    ASSERT_EQ(view->ptrstate.hit_operation, (u32)VecOp_RectSelPrsCps);
    EXPECT_EQ(behaviour_resolve_press(view, &tool, MODPOS_SHIFT | MODPOS_CTRL, BUTTON_LEFT), (u32)BK_PATH_EDIT);
    const i32 w = view->client_width, h = view->client_height;
    const std::vector<u32> idle = viewtest_read_client(view->window, w, h);
    u32 state_mid = 0;
    std::vector<u32> mid;
    drag(65, 36, 120, 100, [&] {
        settle(5);
        state_mid = view->drag_state;
        mid = viewtest_read_client(view->window, w, h);
    });
    EXPECT_EQ(state_mid, 5u);
    // The band's top edge runs along canvas y 36 from x 65.
    const POINT c0 = screen(0, 0);
    POINT o = {0, 0};
    ClientToScreen(view->window, &o);
    auto differs = [&](const std::vector<u32>& a, const std::vector<u32>& b, i32 x0, i32 x1, i32 y0, i32 y1) {
        int n = 0;
        for (i32 y = y0; y <= y1; y++)
            for (i32 x = x0; x <= x1; x++) {
                const i32 cx = c0.x - o.x + x, cy = c0.y - o.y + y;
                if (cx >= 0 && cy >= 0 && cx < w && cy < h && a[(size_t)cy * w + cx] != b[(size_t)cy * w + cx]) n++;
            }
        return n;
    };
    ASSERT_EQ(mid.size(), idle.size());
    EXPECT_GT(differs(idle, mid, 70, 100, 34, 38), 20) << "the band's top edge shows during the drag";
    const std::vector<u32> after = viewtest_read_client(view->window, w, h);
    // The band's edges away from the path (whose marks show the new
    // selection, its end's mark reaching down towards the bottom edge) are
    // as before the drag.
    EXPECT_EQ(differs(idle, after, 60, 92, 97, 103) + differs(idle, after, 108, 130, 97, 103) +
                  differs(idle, after, 117, 123, 30, 110) + differs(idle, after, 62, 68, 50, 110),
              0)
        << "the band is left on the screen";
    EXPECT_NE(view->drag_state, 5u);
    auto* cp = (ControlPoint*)paths()[0]->ctlpts.first;
    ASSERT_NE(cp->prspts.first, nullptr);
    EXPECT_EQ(((PressurePoint*)cp->prspts.first)->body.selected, 1);
    // The slot itself draws in state 5 only.
    ToolPointerState s = view->ptrstate;
    s.hit_operation = VecOp_RectSelPrsCps;
    OverlaySet* staged = view->render->overlays_staged;
    for (u32 state : {1u, 2u, 4u, 8u, 9u, 5u}) {
        view->drag_state = state;
        view_render_lock();
        overlay_clear(staged, 14);
        view_render_unlock();
        RECT r;
        path_overlay_slot(view, &tool, &s, BK_PATH_EDIT, &r);
        view_render_lock();
        const bool drawn = overlay_clear(staged, 14) != 0;
        view_render_unlock();
        EXPECT_EQ(drawn, state == 5) << "state " << state;
    }
    view->drag_state = 1;
}

// The path edit tool with no modifier on empty canvas selects the points
// inside its rubber band; a click on a point toggles it; neither is a
// history step.
TEST_F(VectorTools, PathEditToolSelectsWithoutHistory)
{
    const u8 left[8] = {63, 0, 0, 30, 0, 0, 27, 0};
    use(k_pathedit, left, k_secondary_right);
    add_path();
    const u32 before = steps();
    drag(90, 30, 110, 50);
    std::vector<u8> selected;
    for (auto* c = (ControlPoint*)paths()[0]->ctlpts.first; c; c = c->next) selected.push_back(c->body.selected);
    EXPECT_EQ(selected, (std::vector<u8>{0, 1, 0}));
    click(100, 90);
    selected.clear();
    for (auto* c = (ControlPoint*)paths()[0]->ctlpts.first; c; c = c->next) selected.push_back(c->body.selected);
    EXPECT_EQ(selected, (std::vector<u8>{0, 1, 1}));
    EXPECT_EQ(steps(), before);
    // The right button on a curve clears every selection.
    use(k_pathedit, left, k_secondary_right);
    click(100, 65, 3);
    session_flush();
    for (auto* c = (ControlPoint*)paths()[0]->ctlpts.first; c; c = c->next) EXPECT_EQ(c->body.selected, 0);
}

// Between clicks the plotted path's next point follows the pointer: the
// stroke is drawn out to it and moves with it, and the next click commits
// it where it was clicked. No record holds it: undoing that click gives
// back the path's records of before it. Away from the view it leaves the
// path until the pointer comes back; the end of the plot takes it away.
TEST_F(VectorTools, PlottedPathFollowsThePointerBetweenClicks)
{
    vector_layer_services_install(vector_render_hook);
    linework->vector_draw = vector_render_hook;
    use(k_inkcurv, k_curve_left, k_curve_right);
    tool.brush.curdens = 100; // a visible stroke 5 pixels wide
    tool.brush.hardness = 100;
    auto inked_at = [](const Snapshot& s, i32 x, i32 y) { return s.pixels[(size_t)y * k_w + x] != 0; };
    auto floating_at = [&](double x, double y) -> ::testing::AssertionResult {
        const Path* p = paths().at(0);
        const ControlPoint* f = p->floating_ctlpt;
        if (!f) return ::testing::AssertionFailure() << "no uncommitted point";
        if (p->ctlpts.last != f) return ::testing::AssertionFailure() << "not the path's last point";
        const double fx = f->body.pos.x + p->header.origin_x, fy = f->body.pos.y + p->header.origin_y;
        if (std::fabs(fx - x) > 1 || std::fabs(fy - y) > 1)
            return ::testing::AssertionFailure() << "at (" << fx << ", " << fy << ")";
        return ::testing::AssertionSuccess();
    };
    click(30, 30);
    ASSERT_EQ(paths().size(), 1u);
    const Snapshot first_click = snapshot(canvas, linework);
    EXPECT_TRUE(floating_at(30.5, 30.5)) << "made at the click";

    move_to(130, 30);
    session_flush();
    settle();
    EXPECT_TRUE(floating_at(130.5, 30.5));
    EXPECT_EQ(points(paths()[0]).size(), 1u) << "nothing committed by moving";
    Snapshot s = snapshot(canvas, linework);
    EXPECT_TRUE(inked_at(s, 80, 30)) << "the stroke runs to the pointer";
    EXPECT_TRUE(s.records == first_click.records) << "records never hold the moving point";

    move_to(80, 100);
    session_flush();
    settle();
    EXPECT_TRUE(floating_at(80.5, 100.5));
    s = snapshot(canvas, linework);
    EXPECT_TRUE(inked_at(s, 55, 65));
    EXPECT_FALSE(inked_at(s, 105, 30)) << "the stroke left the old pointer position";

    // The pointer away from the view: the point leaves the path, and comes
    // back with the pointer.
    const double away[2] = {300, 300};
    session_run_sync(
        [](Session* q) { view_vector_engine.plot_follow((Canvas*)q->object, (const double*)q->data, k_inkcurv, false); },
        nullptr, nullptr, canvas, const_cast<double*>(away));
    ASSERT_NE(paths()[0]->floating_ctlpt, nullptr);
    EXPECT_NE(paths()[0]->ctlpts.last, paths()[0]->floating_ctlpt);
    EXPECT_FALSE(inked_at(snapshot(canvas, linework), 55, 65));
    move_to(81, 100);
    session_flush();
    settle();
    EXPECT_TRUE(floating_at(81.5, 100.5));

    const u32 before = steps();
    click(80, 100);
    session_flush();
    settle();
    ASSERT_EQ(points(paths()[0]).size(), 2u);
    EXPECT_TRUE(at(points(paths()[0])[1], 80.5, 100.5)) << "committed where clicked";
    EXPECT_EQ(steps(), before + 1);
    EXPECT_TRUE(floating_at(80.5, 100.5)) << "the next point starts at the click";

    session_run_sync([](Session* q) { history_undo_step((Canvas*)q->object); }, nullptr, nullptr, canvas, nullptr);
    settle();
    EXPECT_TRUE(snapshot(canvas, linework).records == first_click.records);
    ASSERT_EQ(points(paths().at(0)).size(), 1u);

    click(60, 60);
    session_flush();
    settle();
    ASSERT_EQ(points(paths()[0]).size(), 2u) << "the plot goes on after the undo";
    move_to(150, 60);
    session_flush();
    settle();
    ASSERT_TRUE(floating_at(150.5, 60.5));
    // The Curve tool's point at (60, 60) is smooth: the stroke to the
    // pointer leaves it heading down from the way in, off the line to
    // (150, 60), and is inked along its curve.
    Vec2 mid = {};
    {
        const Path* p = paths()[0];
        const ControlPoint* c = static_cast<const ControlPoint*>(p->ctlpts.first)->next;
        ASSERT_NE(c->next, nullptr);
        const CubicBezier b = {{c->body.pos, c->body.handle_out, c->next->body.handle_in, c->next->body.pos}};
        bezier3_point(&mid, &b, 0.5);
        mid = {mid.x + p->header.origin_x, mid.y + p->header.origin_y};
    }
    EXPECT_GT(mid.y, 63.0) << "the curve to the pointer is straight";
    ASSERT_TRUE(inked_at(snapshot(canvas, linework), (i32)mid.x, (i32)mid.y));
    path_plot_end_queue(canvas);
    session_flush();
    settle();
    EXPECT_EQ(paths()[0]->floating_ctlpt, nullptr);
    u32 linked = 0;
    for (auto* c = (const ControlPoint*)paths()[0]->ctlpts.first; c; c = c->next) linked++;
    EXPECT_EQ(linked, 2u) << "only the committed points are left";
    EXPECT_FALSE(inked_at(snapshot(canvas, linework), (i32)mid.x, (i32)mid.y)) << "nothing drawn towards the pointer";
}
