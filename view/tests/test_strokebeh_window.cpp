// The brush behaviours on a real view with the session thread running: the
// pending queue, the direction chosen along a guide, the Shift lock, the
// brush circle, the brush size drag, the line mode and the Shift
// connection. What the view hands to the brush engine is read from the
// session probe; what it paints from the layer.
#include <cmath>
#include <cstring>

#include "document/layer.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "foundation/mem.h"
#include "view/caret.h"
#include "view/overlay.h"
#include "view/tests/support/strokewin.h"
#include "view/tests/support/viewtest.h"
#include "view/viewinput.h"
#include "view/viewxform.h"

namespace {

// The guide the fake perspective ruler chooses: the horizontal line through
// the point the view compares from; the calls it saw.
struct GuideCalls {
    std::vector<Vec2> from, to;
} g_guide;

bool horizontal_guide(ViewRecord*, const Vec2* from, const Vec2* to, VanishingGuide* out)
{
    g_guide.from.push_back(*from);
    g_guide.to.push_back(*to);
    *out = {};
    out->kind = 4;
    out->guide[0] = from->x - 500, out->guide[1] = from->y;
    out->start[0] = from->x, out->start[1] = from->y;
    return true;
}

class StrokeBehaviour : public StrokeWindowFixture {
protected:
    void SetUp() override
    {
        StrokeWindowFixture::SetUp();
        g_guide = {};
        blank = layer_digest(sc->layer);
    }
    void TearDown() override
    {
        if (sc && sc->c)
            for (Layer*& l : sc->c->current_rulers)
                if (l == &ruler_layer) l = nullptr;
        StrokeWindowFixture::TearDown();
    }
    void client_of(double x, double y, double out[2]) const
    {
        const double p[2] = {x, y};
        view_xform_point(&view->transform, p, out);
        out[0] -= view->transform.visible.left;
        out[1] -= view->transform.visible.top;
    }
    // Pen samples at canvas points.
    void pen_at(double x, double y, u8 buttons, double pressure)
    {
        double c[2];
        client_of(x, y, c);
        pen(c[0], c[1], buttons, pressure);
    }
    void press_at(double x, double y)
    {
        pen_at(x, y, 0, 0);
        pen_at(x, y, 1, 0.5);
    }
    // A ruler layer of the type as the canvas's current guide.
    void guide_layer(u32 type, u8 snap_mode = SnapMode_None)
    {
        ruler_layer = {};
        ruler_layer.type = type;
        ruler_layer.visible = 1;
        ruler_record = {};
        ruler_record.snap_mode = snap_mode;
        ruler_layer.ruler = &ruler_record;
        sc->c->current_rulers[type - LAYER_TYPE_NGRD] = &ruler_layer;
    }
    size_t count(u32 how) const
    {
        size_t n = 0;
        for (const StrokeItemSeen& s : g_stroke_items) n += s.how == how;
        return n;
    }
    // The items of the last replacement the line mode made.
    std::vector<PenSample> last_replacement() const
    {
        std::vector<PenSample> out;
        for (const StrokeItemSeen& s : g_stroke_items) {
            if (s.how != STROKE_PROBE_REPLACE) continue;
            if (s.first) out.clear();
            out.push_back(s.sample);
        }
        return out;
    }
    Layer ruler_layer = {};
    RulerRecord ruler_record = {};
    u64 blank = 0;
};

// ---- the pending queue ----

TEST(StrokeQueue, KeepsTheNewestThousandItems)
{
    ASSERT_EQ(mem_init(), 0);
    for (int i = 0; i < 1005; i++) {
        PenSample s = {};
        s.x = i;
        ASSERT_TRUE(stroke_queue_add(stroke_item_new(&s)));
    }
    EXPECT_EQ(stroke_queue.count, STROKE_QUEUE_MAX);
    i32 n = 0;
    double expect = 5;
    for (auto* it = (StrokeInputItem*)stroke_queue.items.first; it; it = it->next, n++, expect++)
        ASSERT_EQ(it->sample.x, expect);
    EXPECT_EQ(n, STROKE_QUEUE_MAX);
    StrokeInputItem* oldest = stroke_queue_take();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->sample.x, 5.0);
    mem_free(oldest);
    stroke_queue_clear();
    EXPECT_EQ(stroke_queue.count, 0);
    EXPECT_EQ(stroke_queue.items.first, nullptr);
}

// ---- guides ----

// With a perspective ruler as the guide nothing reaches the engine until
// the pointer is 10 view pixels from the press; then every queued sample
// lies on the line the guide chose, and the stroke paints.
TEST_F(StrokeBehaviour, PerspectiveGuideWaitsForTenViewPixelsThenStraightens)
{
    guide_layer(LAYER_TYPE_PERS);
    stroke_shell.pers_direction = horizontal_guide;
    press_at(100, 100);
    EXPECT_EQ(view->drag_substate, 1u);
    EXPECT_EQ(view->drag_state, 3u);
    // A wobbly path to the right: 9.9 view pixels away, still undecided.
    for (int i = 1; i <= 9; i++) pen_at(100 + i * 1.1, 100 + (i % 2) * 0.6, 1, 0.5);
    EXPECT_TRUE(g_stroke_items.empty());
    EXPECT_EQ(current_drag_session, nullptr);
    EXPECT_TRUE(g_guide.from.empty());
    const i32 queued = stroke_queue.count;
    EXPECT_EQ(queued, 10);
    pen_at(111, 100.6, 1, 0.5);
    ASSERT_EQ(g_guide.from.size(), 1u);
    // The direction is taken from the newest sample at least 5 view pixels
    // back: (105.5, 100.6) is the first such going back from (111, 100.6).
    EXPECT_NEAR(g_guide.from[0].x, 105.5, 1e-9);
    EXPECT_NEAR(g_guide.to[0].x, 111, 1e-9);
    EXPECT_EQ(current_drag_session, nullptr) << "the stroke starts with the next sample";
    pen_at(112, 100, 1, 0.5);
    ASSERT_NE(current_drag_session, nullptr);
    EXPECT_EQ(count(STROKE_PROBE_BEGIN), 1u);
    EXPECT_EQ(count(STROKE_PROBE_PUSH), (size_t)queued + 1);
    for (const StrokeItemSeen& s : g_stroke_items) EXPECT_NEAR(s.sample.y, g_guide.from[0].y, 1e-9);
    EXPECT_NEAR(g_stroke_items.front().sample.x, 100, 1e-9);
    pen_at(130, 104, 1, 0.5);
    EXPECT_NEAR(g_stroke_items.back().sample.y, g_guide.from[0].y, 1e-9);
    EXPECT_NEAR(g_stroke_items.back().sample.x, 130, 1e-9);
    pen_at(130, 104, 1, 0);
    pen_at(130, 104, 0, 0);
    ASSERT_TRUE(wait_strokes(1));
    EXPECT_EQ(sc->steps(), 1u);
    EXPECT_NE(layer_digest(sc->layer), blank);
    EXPECT_EQ(stroke_constraint.mode, 0) << "the constraint ends with the stroke";
}

// Released before the direction is decided: a knot grid paints nothing,
// a perspective ruler decides at the release and paints.
TEST_F(StrokeBehaviour, ReleaseBeforeTheDirectionIsDecided)
{
    struct Case {
        u32 type;
        u8 snap;
        bool paints;
    };
    for (const Case c : {Case{LAYER_TYPE_GRID, SnapMode_Knot, false}, Case{LAYER_TYPE_PERS, SnapMode_None, true}}) {
        SCOPED_TRACE(c.type);
        if (c.type == LAYER_TYPE_PERS) {
            TearDown();
            SetUp();
        }
        guide_layer(c.type, c.snap);
        stroke_shell.pers_direction = stroke_shell.grid_direction = horizontal_guide;
        press_at(100, 100);
        pen_at(103, 101, 1, 0.5);
        pen_at(104, 101, 1, 0.5);
        EXPECT_EQ(view->drag_state, 3u);
        pen_at(104, 101, 1, 0);
        pen_at(104, 101, 0, 0);
        ASSERT_TRUE(wait_strokes(c.paints ? 1 : 0));
        EXPECT_EQ(sc->steps(), c.paints ? 1u : 0u);
        EXPECT_EQ(layer_digest(sc->layer) != blank, c.paints);
        EXPECT_EQ(stroke_queue.count, 0);
    }
}

// ---- Shift ----

// With Shift held from the start the stroke locks horizontal (or vertical)
// once it moved more than one canvas pixel; with disrsthvf it follows the
// pen.
TEST_F(StrokeBehaviour, ShiftLocksHorizontalOrVertical)
{
    struct Case {
        double dx, dy; // the pen's way after the press
        u8 disrsthvf;
        u8 mode;
    };
    const Case cases[] = {{40, 14, 0, 5}, {12, 38, 0, 6}, {40, 14, 1, 0}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disrsthvf * 100 + c.mode);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        modifiers = MODPOS_SHIFT;
        stroke_shell.disrsthvf = c.disrsthvf;
        press_at(100, 100);
        pen_at(100 + c.dx * 0.02, 100 + c.dy * 0.02, 1, 0.5); // under a pixel: not locked yet
        EXPECT_EQ(stroke_constraint.mode, 0);
        for (int i = 1; i <= 10; i++) pen_at(100 + c.dx * i / 10, 100 + c.dy * i / 10, 1, 0.5);
        EXPECT_EQ(stroke_constraint.mode, c.mode);
        const PenSample last = g_stroke_items.back().sample;
        if (c.mode == 5) {
            EXPECT_NEAR(last.y, 100, 1e-9);
        }
        if (c.mode == 6) {
            EXPECT_NEAR(last.x, 100, 1e-9);
        }
        if (c.mode == 0) {
            EXPECT_NEAR(last.x, 100 + c.dx, 1e-9);
            EXPECT_NEAR(last.y, 100 + c.dy, 1e-9);
        }
        pen_at(100 + c.dx, 100 + c.dy, 1, 0);
        pen_at(100 + c.dx, 100 + c.dy, 0, 0);
        ASSERT_TRUE(wait_strokes(1));
        modifiers = 0;
    }
}

// ---- the brush circle ----

TEST_F(StrokeBehaviour, BrushCircleUsesTheScratchPadSizeOnThePad)
{
    stroke_shell.bszcurf = 1;
    const u32 keep = brush_scratch_pad_size;
    brush_scratch_pad_size = 123;
    auto circle_sizes = [&] {
        std::vector<float> sizes;
        RECT r;
        view_render_lock();
        stroke_overlay(view, &tool, &view->ptrstate, BK_STROKE_BRUSH, &r);
        for (auto* it = (OverlayItem*)view->render->overlays_staged->lists[14].first; it; it = it->next)
            if (it->kind == OVERLAY_DOT) sizes.push_back(it->size_a * 2); // the marker keeps half
        overlay_clear(view->render->overlays_staged, 14);
        view_render_unlock();
        return sizes;
    };
    EXPECT_EQ(circle_sizes(), std::vector<float>{60.0f});
    sc->c->scratch_pad = 1;
    EXPECT_EQ(circle_sizes(), std::vector<float>{12.3f});
    sc->c->scratch_pad = 0;
    // With the minimum-size option and pressure to size: the full circle
    // and the one at the minimum (30 %) while no button is down.
    stroke_shell.min_size_option = [](const ToolRecord*) { return true; };
    EXPECT_EQ(circle_sizes(), (std::vector<float>{60.0f, 18.0f}));
    brush_scratch_pad_size = keep;
}

// ---- brush size ----

TEST(BrushSize, DistanceToSize)
{
    const double cases[][2] = {{9.87, 9.8}, {12.6, 12}, {0.05, 0.1}, {0, 0.1}, {6000, 5000}, {9.99, 9.9}, {10, 10}};
    for (const auto& c : cases) EXPECT_NEAR(brush_size_from_distance(c[0]), c[1], 1e-12) << c[0];
}

// Ctrl+Alt and a real drag of 20 view pixels at 100 % sets 20 pixels, with
// the size next to the pointer while dragging; a click sets 0.1.
TEST_F(StrokeBehaviour, SizeDragSetsTheBrushSize)
{
    modifiers = MODPOS_CTRL | MODPOS_ALT;
    double a[2];
    client_of(150, 150, a);
    const POINT p = screen((i32)a[0], (i32)a[1]);
    ASSERT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(viewtest_xdo(60, "mousedown 1"));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_BRUSH_SIZE);
    ASSERT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x + 20, p.y));
    ASSERT_NE(view->popup, nullptr);
    wchar_t text[32] = {};
    GetWindowTextW(view->popup, text, 32);
    EXPECT_STREQ(text, L"20.0");
    EXPECT_TRUE(IsWindowVisible(view->popup));
    ASSERT_TRUE(viewtest_xdo(60, "mouseup 1"));
    EXPECT_EQ(tool.brush.cursize, 200u);
    EXPECT_EQ(view->popup, nullptr);
    // A click without moving: the circle spans nothing, the size is 0.1.
    ASSERT_TRUE(viewtest_xdo(60, "mousedown 1"));
    ASSERT_TRUE(viewtest_xdo(60, "mouseup 1"));
    EXPECT_EQ(tool.brush.cursize, 1u);
    // In the relative way the pointer sits on the circle's edge: a click
    // keeps the size, a drag outwards by 5 view pixels along the diagonal
    // grows it by twice that.
    tool.brush.cursize = 200;
    stroke_shell.relbrszf = 1;
    ASSERT_TRUE(viewtest_xdo(60, "mousedown 1"));
    ASSERT_TRUE(viewtest_xdo(60, "mouseup 1"));
    EXPECT_EQ(tool.brush.cursize, 200u);
    ASSERT_TRUE(viewtest_xdo(60, "mousedown 1"));
    ASSERT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x + 20 + 5, p.y + 5));
    ASSERT_TRUE(viewtest_xdo(60, "mouseup 1"));
    EXPECT_EQ(tool.brush.cursize, 340u); // 20 + 2 x 5 sqrt 2 = 34.1, whole pixels from 10 on
    ASSERT_TRUE(viewtest_xdo(20, "mousemove 5 5"));
    modifiers = 0;
}

// ---- line mode ----

TEST(LineMode, DistanceLimits)
{
    ToolRecord t = stroke_tool(KIND_BRUSH, 100); // 10 pixels: a < 1
    EXPECT_EQ(line_distance_limit(&t), 10000.0);
    t.brush.fomcat = 2;
    EXPECT_EQ(line_distance_limit(&t), 2500.0);
    t.brush.fomcat = 0;
    t.brush.cursize = 40960; // 4096 pixels: a = 2
    EXPECT_EQ(line_distance_limit(&t), 5000.0);
    t.tool_type = 23; // smudge
    EXPECT_EQ(line_distance_limit(&t), 0.0);
    t.tool_type = 21; // scatter: min(scatspc, 10) x 1000 / scatcnt / a, at least 500
    t.brush.scatspc = 30;
    t.brush.scatcnt = 4;
    EXPECT_EQ(line_distance_limit(&t), 1250.0);
    t.brush.scatcnt = 40;
    EXPECT_EQ(line_distance_limit(&t), 500.0);
    t.tool_class = 0;
    EXPECT_EQ(line_distance_limit(&t), 0.0);
}

class LineModeView : public StrokeBehaviour {
protected:
    void SetUp() override
    {
        StrokeBehaviour::SetUp();
        stroke_shell.line_mode = [] { return true; };
    }
};

// The line kinds are no pen kinds: the mouse messages drive them (a pen
// reaches them as the mouse Wine makes of it). A real drag between canvas
// points; the start and end the view took.
struct LineDrag {
    double start[2];
    double end[2];
};

// A press and release without moving paints a dot at the press point.
TEST_F(LineModeView, PressAndReleasePaintsADot)
{
    double a[2];
    client_of(100, 100, a);
    const POINT p = screen((i32)a[0], (i32)a[1]);
    ASSERT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(viewtest_xdo(60, "mousedown 1"));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_LINE_BRUSH);
    const double start[2] = {view->drag_start[0], view->drag_start[1]};
    ASSERT_TRUE(viewtest_xdo(60, "mouseup 1"));
    ASSERT_TRUE(wait_strokes(1));
    EXPECT_NE(layer_digest(sc->layer), blank);
    const std::vector<PenSample> line = last_replacement();
    ASSERT_FALSE(line.empty());
    for (const PenSample& s : line) {
        EXPECT_EQ(s.x, start[0]);
        EXPECT_EQ(s.y, start[1]);
    }
    EXPECT_EQ(tilegrid_read_pixel(sc->layer->levels[0], 160, 160), 0u) << "only the dot";
    ASSERT_TRUE(viewtest_xdo(20, "mousemove 5 5"));
}

class LineDragView : public LineModeView {
protected:
    // Drags from one canvas point to another with the real pointer, resting
    // at the end before the release; the start the view took and the
    // canvas sample at the end.
    LineDrag drag(double x0, double y0, double x1, double y1)
    {
        double a[2], b[2];
        client_of(x0, y0, a);
        client_of(x1, y1, b);
        const POINT p = screen((i32)a[0], (i32)a[1]), q = screen((i32)b[0], (i32)b[1]);
        LineDrag d = {};
        EXPECT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x, p.y));
        EXPECT_TRUE(viewtest_xdo(60, "mousedown 1"));
        d.start[0] = view->drag_start[0], d.start[1] = view->drag_start[1];
        EXPECT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", q.x, q.y));
        d.end[0] = view->sample_canvas.x, d.end[1] = view->sample_canvas.y;
        EXPECT_TRUE(viewtest_xdo(60, "mouseup 1"));
        return d;
    }
    void TearDown() override
    {
        viewtest_xdo(20, "mousemove 5 5");
        LineModeView::TearDown();
    }
};

// With Shift the start moves to its pixel centre and the line to a
// multiple of 45 degrees; the pixel art pen's end stops 1/256 pixel short
// of its pixel's centre towards the start.
TEST_F(LineDragView, ShiftSnapsAndThePixelPenStopsShort)
{
    struct Case {
        u32 mods;
        bool pixel;
        double to[2];
        int shape; // 0 horizontal, 1 diagonal, 2 pixel pen
    };
    const Case cases[] = {{MODPOS_SHIFT, false, {150, 112}, 0}, {MODPOS_SHIFT, false, {140, 137}, 1},
                          {0, true, {110, 105}, 2}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        modifiers = c.mods;
        if (c.pixel) stroke_shell.pixel_aligned = [](const ToolRecord*) { return true; };
        const LineDrag d = drag(100, 100, c.to[0], c.to[1]);
        ASSERT_TRUE(wait_strokes(1));
        EXPECT_EQ(d.start[0], std::floor(d.start[0]) + 0.5);
        EXPECT_EQ(d.start[1], std::floor(d.start[1]) + 0.5);
        const std::vector<PenSample> line = last_replacement();
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.front().x, d.start[0]);
        EXPECT_EQ(line.front().y, d.start[1]);
        const PenSample& e = line.back();
        if (c.shape == 0) {
            EXPECT_NEAR(e.y, d.start[1], 1e-9);
            EXPECT_NEAR(e.x, d.end[0], 1e-9);
        } else if (c.shape == 1) {
            EXPECT_NEAR(e.x - d.start[0], e.y - d.start[1], 1e-9);
            EXPECT_GT(e.x - d.start[0], 30);
        } else {
            EXPECT_EQ(e.x, std::floor(d.end[0]) + 0.5 - 1 / 256.0);
            EXPECT_EQ(e.y, std::floor(d.end[1]) + 0.5 - 1 / 256.0);
        }
        EXPECT_NE(layer_digest(sc->layer), blank);
        modifiers = 0;
    }
}

// A line longer than the tool's limit shows only its start while dragging
// and is painted in full at the release.
TEST_F(LineDragView, LongLineShowsItsStartUntilTheRelease)
{
    tool.tool_type = 23;        // smudge: the limit is 2000 - 1000 a
    tool.brush.cursize = 40000; // 4000 pixels: a = 1.976, the limit 23.7 pixels
    double a[2], b[2], c[2];
    client_of(100, 100, a);
    client_of(110, 100, b);
    client_of(170, 100, c);
    const POINT p = screen((i32)a[0], (i32)a[1]);
    ASSERT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(viewtest_xdo(60, "mousedown 1"));
    const double start = view->drag_start[0];
    ASSERT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x + (LONG)(b[0] - a[0]), p.y));
    EXPECT_GE(last_replacement().size(), 2u) << "10 pixels: the whole line is previewed";
    ASSERT_TRUE(viewtest_xdo(60, "mousemove %ld %ld", p.x + (LONG)(c[0] - a[0]), p.y));
    std::vector<PenSample> line = last_replacement();
    ASSERT_EQ(line.size(), 1u) << "70 pixels: only the start";
    EXPECT_EQ(line[0].x, start);
    EXPECT_EQ(g_stroke_items.back().provisional, 1);
    ASSERT_TRUE(viewtest_xdo(60, "mouseup 1"));
    line = last_replacement();
    ASSERT_GE(line.size(), 2u);
    EXPECT_NEAR(line.back().x - start, 70, 1.01);
    EXPECT_EQ(g_stroke_items.back().provisional, 0) << "the release hands the final line";
    ASSERT_TRUE(wait_strokes(1));
}

// Shift near the last stroke's end previews the connection as a deferred
// stroke; releasing Shift ends it and nothing is painted.
TEST_F(StrokeBehaviour, ShiftConnectionPreviewStartsAndEnds)
{
    sc->c->stroke_end[0] = 100, sc->c->stroke_end[1] = 100;
    sc->c->stroke_end_flags = 1;
    pen_at(130, 110, 0, 0); // hovering
    modifiers = MODPOS_SHIFT;
    shift_connect_preview(view, BK_STROKE_BRUSH);
    ASSERT_NE(current_drag_session, nullptr);
    EXPECT_EQ(current_drag_session->kind, (SessionKind)SESSION_KIND_BRUSH_STROKE);
    ASSERT_EQ(g_stroke_items.size(), 1u);
    EXPECT_EQ(g_stroke_items[0].provisional, 1);
    EXPECT_EQ(g_stroke_items[0].sample.unused, 1.0);
    EXPECT_NEAR(g_stroke_items[0].sample.x, 130, 1e-9);
    // Moving replaces the preview.
    pen_at(135, 110, 0, 0);
    shift_connect_preview(view, BK_STROKE_BRUSH);
    EXPECT_EQ(g_stroke_items.back().how, STROKE_PROBE_REPLACE);
    modifiers = 0;
    shift_connect_preview(view, BK_STROKE_BRUSH);
    EXPECT_EQ(current_drag_session, nullptr);
    ASSERT_TRUE(wait_strokes(0));
    EXPECT_EQ(sc->steps(), 0u);
    EXPECT_EQ(layer_digest(sc->layer), blank);
    // With disconnf nothing starts.
    stroke_shell.disconnf = 1;
    modifiers = MODPOS_SHIFT;
    shift_connect_preview(view, BK_STROKE_BRUSH);
    EXPECT_EQ(current_drag_session, nullptr);
    modifiers = 0;
}

} // namespace
