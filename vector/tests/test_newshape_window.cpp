// The shape tool on a real view under Wine and Xvfb: a rectangle dragged
// with the real pointer (xdotool) makes a new shape layer holding the
// template fitted into it; Shift and Alt pressed during the drag square and
// centre the rectangle, which never grows past the canvas. Results are read
// from the new layer's path.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <vector>

#include "document/vecmodel.h"
#include "history/undo.h"
#include "vector/tests/vector_view.h"

using namespace selectview;

namespace {

const u8 k_shape_left[8] = {42, 42, 26, 30, 10, 0, 27, 0};
const u8 k_shape_right[8] = {10};

struct ShapeTool : VectorViewFixture {
    void SetUp() override
    {
        VectorViewFixture::SetUp();
        if (HasFatalFailure()) return;
        use_tool(4, k_shape_left);
        tool.right_map = k_shape_right;
        tool.pathedit.operation = 2; // the square template
        first = canvas->current_layer;
    }
    // The one path of the current layer, which must be a new shape layer.
    const Path* shape_path() const
    {
        const Layer* l = canvas->current_layer;
        if (!l || l == first || l->type != LAYER_TYPE_SHAP || !l->vector_state) return nullptr;
        auto* st = (const VectorLayerState*)l->vector_state;
        auto* p = (const Path*)st->paths_first;
        return p && !p->layer_next ? p : nullptr;
    }
    static std::vector<Vec2> points(const Path* p)
    {
        std::vector<Vec2> out;
        for (auto* c = (const ControlPoint*)p->ctlpts.first; c; c = c->next) out.push_back(c->body.pos);
        return out;
    }
    Layer* first = nullptr;
};

} // namespace

// The square template fills the dragged rectangle (snapped outward to whole
// pixels) around its centre, as a closed path of corner points; undo takes
// layer and shape away in one step.
TEST_F(ShapeTool, DraggedRectangleMakesAShapeLayer)
{
    const u32 before = steps();
    drag(10, 10, 30, 50);
    const Path* p = shape_path();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->header.origin_x, 20.5);
    EXPECT_EQ(p->header.origin_y, 30.5);
    EXPECT_EQ(p->header.closed, 1);
    const std::vector<Vec2> pts = points(p);
    ASSERT_EQ(pts.size(), 4u);
    const double want[4][2] = {{-10.5, -20.5}, {10.5, -20.5}, {10.5, 20.5}, {-10.5, 20.5}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(pts[i].x, want[i][0]) << i;
        EXPECT_EQ(pts[i].y, want[i][1]) << i;
    }
    for (auto* c = (const ControlPoint*)p->ctlpts.first; c; c = c->next) EXPECT_EQ(c->body.corner, 1);
    EXPECT_EQ(steps(), before + 1);
    session_run_sync([](Session* s) { history_undo_step((Canvas*)s->object); }, nullptr, nullptr, canvas, nullptr);
    settle();
    EXPECT_EQ(canvas->current_layer, first);
    EXPECT_EQ(shape_path(), nullptr);
}

// A rectangle dragged up and left mirrors the template; a tool parameter
// past the templates gives the circle.
TEST_F(ShapeTool, BackwardDragMirrorsAndUnknownTemplateIsTheCircle)
{
    tool.pathedit.operation = 7;
    drag(60, 80, 20, 40);
    const Path* p = shape_path();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->header.curve_type, PathType_CubicBezier);
    const std::vector<Vec2> pts = points(p);
    ASSERT_EQ(pts.size(), 4u);
    // The circle's top point comes out at the bottom.
    EXPECT_GT(pts[0].y, 0);
    const auto* top = (const ControlPoint*)p->ctlpts.first;
    EXPECT_NEAR(top->body.handle_out.x - top->body.pos.x, 0.5522847549831 * (pts[1].x), 1e-9);
}

// Shift pressed during the drag squares the rectangle; Alt centres it on
// the press point; neither changes the kind, and the rectangle stays within
// the canvas size. Alt at the press picks a colour instead.
TEST_F(ShapeTool, ShiftSquaresAndAltCentresWithinTheCanvas)
{
    drag(10, 10, 60, 30, [] { modifiers = MODPOS_SHIFT; });
    modifiers = 0;
    const Path* p = shape_path();
    ASSERT_NE(p, nullptr);
    std::vector<Vec2> pts = points(p);
    EXPECT_EQ(pts[2].x - pts[0].x, pts[2].y - pts[0].y) << "square";
    EXPECT_EQ(p->header.origin_x - pts[2].x, 10.0) << "anchored at the press";

    drag(50, 50, 80, 60, [] { modifiers = MODPOS_ALT; });
    modifiers = 0;
    p = shape_path();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->header.origin_x, 50.5) << "centred on the pressed pixel";
    EXPECT_EQ(p->header.origin_y, 50.5);

    drag(100, 75, 270, 140, [] { modifiers = MODPOS_ALT; });
    modifiers = 0;
    p = shape_path();
    ASSERT_NE(p, nullptr);
    pts = points(p);
    EXPECT_LE(pts[2].x - pts[0].x, (double)k_w) << "never wider than the canvas";
    EXPECT_LE(pts[2].y - pts[0].y, (double)k_h) << "never taller than the canvas";

    EXPECT_EQ(behaviour_resolve_press(view, &tool, MODPOS_ALT, BUTTON_LEFT), (u32)BK_DROPPER);
    EXPECT_EQ(behaviour_resolve_press(view, &tool, MODPOS_SHIFT, BUTTON_LEFT), (u32)BK_NEW_SHAPE);
}

// Drags that start or end beyond the canvas, backwards too, and Shift with
// Alt together (a square centred on the press): one new layer and one step
// each, the template's corners finite, the rectangle square and centred
// where asked and never larger than the canvas.
TEST_F(ShapeTool, RectanglesAtAndBeyondTheCanvasEdges)
{
    struct Case {
        const char* what;
        i32 ax, ay, bx, by;
        u32 mods;
        bool square, centred;
    } const cases[] = {
        {"across the whole canvas and past it", -40, -30, k_w + 40, k_h + 30, 0, false, false},
        {"backwards from beyond the far corner", k_w + 50, k_h + 40, -60, -50, 0, false, false},
        {"from the last pixel outwards", k_w - 1, k_h - 1, k_w + 70, k_h + 50, 0, false, false},
        {"Shift and Alt together", 100, 75, 160, 95, MODPOS_SHIFT | MODPOS_ALT, true, true},
        {"Shift and Alt past the canvas", 20, 20, k_w + 60, k_h + 60, MODPOS_SHIFT | MODPOS_ALT, true, true},
        {"Shift past the canvas", -30, -30, k_w + 60, 40, MODPOS_SHIFT, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const u32 before = steps();
        Layer* was = canvas->current_layer;
        const u32 mods = k.mods;
        static u32 held;
        held = mods;
        drag(k.ax, k.ay, k.bx, k.by, [] { modifiers = held; });
        modifiers = 0;
        EXPECT_EQ(steps(), before + 1);
        ASSERT_NE(canvas->current_layer, was) << "a new layer";
        const Path* p = shape_path();
        ASSERT_NE(p, nullptr);
        const std::vector<Vec2> pts = points(p);
        ASSERT_EQ(pts.size(), 4u);
        const double w = std::fabs(pts[2].x - pts[0].x), h = std::fabs(pts[2].y - pts[0].y);
        EXPECT_TRUE(std::isfinite(w) && std::isfinite(h) && std::isfinite(p->header.origin_x) &&
                    std::isfinite(p->header.origin_y));
        EXPECT_GT(w, 0.0);
        EXPECT_GT(h, 0.0);
        EXPECT_LE(w, (double)k_w) << "never wider than the canvas";
        EXPECT_LE(h, (double)k_h) << "never taller than the canvas";
        if (k.square) {
            EXPECT_EQ(w, h);
        }
        if (k.centred) {
            EXPECT_EQ(p->header.origin_x, k.ax + 0.5);
            EXPECT_EQ(p->header.origin_y, k.ay + 0.5);
        }
    }
}
