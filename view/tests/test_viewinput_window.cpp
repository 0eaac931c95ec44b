// Mouse input on a real active view under Xvfb (xdotool): the slots a press,
// moves and the release run, the capture, the drag timer at rest, a second
// button during a drag, the hover session after a clear and the mouse
// samples' pressure; the tool panel's size preview circles.
#include <algorithm>
#include <cmath>

#include "brush/brushstroke.h"

#include "view/tests/support/inputfix.h"

namespace {

using Lines = std::vector<std::string>;

class ViewMouse : public ViewInputFixture {};

TEST_F(ViewMouse, BrushDragRunsBeginStepsAndEndWithTheCapture)
{
    const POINT p = screen(100, 80);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    g_in.lines.clear();
    ASSERT_TRUE(in_xdo("mousedown 1"));
    EXPECT_EQ(GetCapture(), view->window);
    EXPECT_EQ(view->behaviour_kind, (u32)BK_STROKE_BRUSH);
    EXPECT_EQ(view->pressed_button, 1u);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 30, p.y + 10));
    ASSERT_TRUE(in_xdo("mouseup 1"));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(view->behaviour_kind, 0u);
    EXPECT_EQ(view->drag_state, 0u);
    EXPECT_EQ(view->last_kind, (u32)BK_STROKE_BRUSH);
    EXPECT_EQ(view->last_flags, 0x311u);
    // Keys blocked at the press, begin under the capture, steps, the end
    // slot and the keys free again after it.
    ASSERT_GE(g_in.lines.size(), 5u);
    EXPECT_EQ(g_in.lines[0], "keys 2");
    EXPECT_EQ(g_in.lines[1], "begin 50 captured");
    EXPECT_EQ(g_in.lines[g_in.lines.size() - 2], "end");
    EXPECT_EQ(g_in.lines.back(), "keys 0");
    for (size_t i = 2; i + 2 < g_in.lines.size(); i++) EXPECT_EQ(g_in.lines[i], "step") << i;
    // The last step saw the moved position: 30 canvas pixels right at 100 %.
    ASSERT_FALSE(g_in.steps.empty());
    EXPECT_NEAR(g_in.steps.back().x - g_in.steps.front().x, 30.0 * view->transform.inv_scale, 1e-9);
}

TEST_F(ViewMouse, SecondButtonDuringADragIsIgnored)
{
    const POINT p = screen(120, 90);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    g_in.lines.clear();
    ASSERT_TRUE(in_xdo("mousedown 1"));
    ASSERT_TRUE(in_xdo("mousedown 3"));
    EXPECT_EQ(view->pressed_button, 1u);
    EXPECT_EQ(view->behaviour_kind, (u32)BK_STROKE_BRUSH);
    ASSERT_TRUE(in_xdo("mouseup 3"));
    EXPECT_EQ(GetCapture(), view->window) << "the right button's release keeps the left drag";
    ASSERT_TRUE(in_xdo("mouseup 1"));
    EXPECT_EQ(GetCapture(), nullptr);
    size_t begins = 0, ends = 0;
    for (const auto& l : g_in.lines) begins += l.rfind("begin", 0) == 0, ends += l == "end";
    EXPECT_EQ(begins, 1u);
    EXPECT_EQ(ends, 1u);
}

// At rest the drag timer, re-armed at 0 ms, repeats a brush's step; a marquee
// or move drag keeps its 20 ms timer and gets no step without a move.
TEST_F(ViewMouse, DragTimerRepeatsTheStepAtRestOnlyForBrushes)
{
    struct Case {
        u32 type;
        u32 kind;
        bool repeats;
    } const cases[] = {{16, BK_STROKE_BRUSH, true}, {1, BK_MARQUEE, false}, {6, BK_MOVE_LAYER, false}};
    const POINT p = screen(150, 100);
    for (const Case& c : cases) {
        use_tool(c.type);
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
        g_in.lines.clear();
        ASSERT_TRUE(in_xdo("mousedown 1"));
        ASSERT_EQ(view->behaviour_kind, c.kind);
        const size_t before = g_in.lines.size();
        // Counted over ticks of the drag timer that came: a loaded machine
        // gives fewer of them in a fixed time.
        EXPECT_GE(viewtest_pump_timer_ticks(view->window, VIEW_TIMER_DRAG, 21, 10000), 21) << "kind " << c.kind;
        size_t steps = 0;
        for (size_t i = before; i < g_in.lines.size(); i++) steps += g_in.lines[i] == "step";
        if (c.repeats) {
            EXPECT_GT(steps, 20u) << "kind " << c.kind; // a step on every tick
            EXPECT_EQ(view->drag_timer_interval, 0u);
        } else {
            EXPECT_EQ(steps, 0u) << "kind " << c.kind;
            EXPECT_EQ(view->drag_timer_interval, 20u);
        }
        ASSERT_TRUE(in_xdo("mouseup 1"));
        EXPECT_EQ(g_in.lines.back(), "keys 0");
    }
}

TEST_F(ViewMouse, EndSlotRunsOnlyAboveDragState1)
{
    const POINT p = screen(140, 110);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    g_in.begin_state = 1; // a press without effect
    g_in.lines.clear();
    ASSERT_TRUE(in_xdo("click 1"));
    EXPECT_EQ(g_in.lines, (Lines{"keys 2", "begin 50 captured", "keys 0"}));
    g_in.begin_state = 0; // finished at once: the capture goes at the press
    g_in.lines.clear();
    ASSERT_TRUE(in_xdo("mousedown 1"));
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_TRUE(in_xdo("mouseup 1"));
    EXPECT_EQ(g_in.lines, (Lines{"keys 2", "begin 50 captured", "keys 0"}));
}

TEST_F(ViewMouse, RefusedPressTakesNoCapture)
{
    canvas->current_layer->visible = 0;
    const POINT p = screen(140, 110);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    g_in.lines.clear();
    ASSERT_TRUE(in_xdo("mousedown 1"));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(g_in.lines.empty());
    ASSERT_EQ(g_in.notices.size(), 1u);
    EXPECT_EQ(g_in.notices[0], L"This operation does not apply to invisible layer.");
    ASSERT_TRUE(in_xdo("mouseup 1"));
    EXPECT_EQ(view->pressed_button, 0u);
}

TEST_F(ViewMouse, MouseSamplesCarryPressureOnlyWithAButton)
{
    const POINT p = screen(90, 70);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    EXPECT_EQ(view->sample_view.source, PEN_SOURCE_MOUSE);
    EXPECT_EQ(view->sample_view.pressure, 0.0);
    EXPECT_DOUBLE_EQ(view->sample_view.x, 90 + 0.5 - view->centre_x);
    EXPECT_DOUBLE_EQ(view->sample_view.y, 70 + 0.5 - view->centre_y);
    ASSERT_TRUE(in_xdo("mousedown 3"));
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 5, p.y));
    EXPECT_EQ(view->sample_view.pressure, 1.0);
    ASSERT_TRUE(in_xdo("mouseup 3"));
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 8, p.y));
    EXPECT_EQ(view->sample_view.pressure, 0.0);
    // The tool points follow the canvas sample; a reset clears them.
    EXPECT_DOUBLE_EQ(view->transform.tool_point[0], view->sample_canvas.x);
    view_pointer_reset(view);
    EXPECT_EQ(view->transform.tool_point[0], -100000.0);
    EXPECT_EQ(view->transform.tool_point[1], -100000.0);
    EXPECT_EQ(view->transform.tool_snapped[0], -100000.0);
    EXPECT_EQ(view->transform.tool_snapped[1], -100000.0);
}

TEST_F(ViewMouse, ClearedStatePostsAHoverSessionAtTheNextMove)
{
    const POINT p = screen(100, 100);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 3, p.y));
    // Nothing changed for the brush: a move posts nothing.
    g_in.posts.clear();
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 6, p.y));
    EXPECT_TRUE(g_in.posts.empty());
    view_ptrstates_clear(view);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 9, p.y));
    ASSERT_EQ(g_in.posts.size(), 1u);
    EXPECT_EQ(g_in.posts[0].kind, (u32)BK_STROKE_BRUSH);
    EXPECT_FALSE(g_in.post_sync[0]);
}

// Hit tests are asked only with the pointer inside; the prepare steps still
// choose their overlays outside.
TEST_F(ViewMouse, NoHitTestWithThePointerOutside)
{
    use_tool(32); // path edit: overlay 0x4, hit 0x20
    const POINT p = screen(100, 100);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    view_ptrstates_clear(view);
    g_in.posts.clear();
    EXPECT_EQ(view_pointer_update(view, 0, false), (u32)BK_PATH_EDIT);
    ASSERT_EQ(g_in.posts.size(), 1u);
    EXPECT_EQ(g_in.posts[0].hit_flags, 0x20u);
    EXPECT_EQ(g_in.posts[0].overlay_flags, 0x4u);
    RECT r;
    GetWindowRect(view->window, &r);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", r.right + 200, r.bottom + 100));
    // The leave message comes from the system's own tracking timer, not with
    // the move: wait for it.
    ASSERT_TRUE(in_pump_until([&] { return view->pointer_inside == 0; }, 3000));
    view_ptrstates_clear(view);
    g_in.posts.clear();
    view_pointer_update(view, 0, false);
    ASSERT_EQ(g_in.posts.size(), 1u);
    EXPECT_EQ(g_in.posts[0].hit_flags, 0u);
    EXPECT_EQ(g_in.posts[0].overlay_flags, 0x4u);
}

} // namespace

namespace {

ViewRecord* g_doomed;
std::vector<bool> g_end_saw_canvas;

// A slot may close its own view (a step that closes the document, say): the
// view's handling after the slot must not touch the freed record. Guard-page
// memory makes any such touch fault at once.
TEST_F(ViewMouse, ViewClosedFromItsOwnStepSlot)
{
    const bool guard = mem_guard_enabled();
    mem_guard_set(true);
    ViewRecord* second = view_create(canvas, 1);
    ASSERT_NE(second, nullptr);
    in_pump(30);
    g_doomed = second;
    g_in_table[BK_STROKE_BRUSH].step = [](ViewRecord* v) {
        in_line("step");
        if (v == g_doomed && v->window) DestroyWindow(v->window);
    };
    HWND w = second->window;
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
    ASSERT_EQ(second->drag_state, 5u);
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 55));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(std::count(g_in.lines.begin(), g_in.lines.end(), std::string("end")), 1);
    EXPECT_EQ(GetCapture(), nullptr);
    in_pump(30);
    g_doomed = nullptr;
    mem_guard_set(guard);
}

// The view closed in the middle of a drag: the drag ends once, with the
// canvas still attached for the end slot, and leaves no capture or timer.
TEST_F(ViewMouse, ViewClosedDuringADragEndsTheDragOnce)
{
    const bool guard = mem_guard_enabled();
    mem_guard_set(true);
    ViewRecord* second = view_create(canvas, 1);
    ASSERT_NE(second, nullptr);
    in_pump(30);
    g_end_saw_canvas.clear();
    g_in_table[BK_STROKE_BRUSH].end = [](ViewRecord* v) {
        in_line("end");
        g_end_saw_canvas.push_back(v->canvas != nullptr);
    };
    HWND w = second->window;
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
    ASSERT_EQ(second->drag_state, 5u);
    DestroyWindow(w);
    in_pump(60); // a drag timer would fire in here
    EXPECT_EQ(g_end_saw_canvas, std::vector<bool>{true});
    EXPECT_EQ(GetCapture(), nullptr);
    mem_guard_set(guard);
}

} // namespace

namespace {

// Another window taking the capture in the middle of a drag ends it there:
// the end slot runs once, the keys are unblocked and no drag timer is left
// to step a drag that is gone.
TEST_F(ViewMouse, CaptureTakenByAnotherWindowEndsTheDrag)
{
    HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SendMessageW(view->window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 40));
    ASSERT_EQ(view->drag_state, 5u);
    g_in.lines.clear();
    SetCapture(other);
    EXPECT_EQ(g_in.lines, (Lines{"end", "keys 0"}));
    EXPECT_EQ(view->behaviour_kind, 0u);
    EXPECT_EQ(view->dragging, 0u);
    g_in.lines.clear();
    in_pump(80); // the drag timer would have fired several times
    EXPECT_EQ(std::count(g_in.lines.begin(), g_in.lines.end(), std::string("step")), 0);
    // The release that follows elsewhere changes nothing here.
    SendMessageW(view->window, WM_LBUTTONUP, 0, MAKELPARAM(40, 40));
    EXPECT_EQ(std::count(g_in.lines.begin(), g_in.lines.end(), std::string("end")), 0);
    ReleaseCapture();
    DestroyWindow(other);
}

} // namespace

namespace {

// The screen's change from a base picture, in rings around the client
// centre: pixels changed within [r0, r1) of the centre and anywhere else.
struct RingCount {
    i32 inside = 0, elsewhere = 0;
};
RingCount ring_changes(const std::vector<u32>& base, const std::vector<u32>& now, i32 w, i32 h, double r0, double r1)
{
    RingCount n;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const size_t k = (size_t)y * w + x;
            if (base[k] == now[k]) continue;
            const double d = std::hypot(x + 0.5 - w / 2, y + 0.5 - h / 2);
            (d >= r0 && d < r1 ? n.inside : n.elsewhere)++;
        }
    return n;
}

// The tool panel's size preview: one circle of the brush's size at the view
// centre, as the screen shows it; a second call replaces it; a tool that is
// no brush shows none; the scratch pad's size draws its own circle.
TEST_F(ViewMouse, SizePreviewShowsOneCircleOfTheSize)
{
    SetCursorPos(0, 0); // no hover feedback of its own in the picture
    in_pump(50);
    RECT rc;
    GetClientRect(view->window, &rc);
    const i32 w = rc.right, h = rc.bottom;
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 150);
    const double zoom = view->transform.scale;
    const std::vector<u32> plain = viewtest_read_client(view->window, w, h);

    g_in.tool.brush.cursize = 800; // 80 pixels across
    view_preview_brush_size(view);
    in_pump(40);
    std::vector<u32> shot = viewtest_read_client(view->window, w, h);
    // A ring of 1.3 pixels: at least one changed pixel per pixel of its
    // circumference.
    const double k_two_pi = 6.283185307179586;
    RingCount n = ring_changes(plain, shot, w, h, 40 * zoom - 3, 40 * zoom + 3);
    EXPECT_GT(n.inside, k_two_pi * 40 * zoom);
    EXPECT_EQ(n.elsewhere, 0);

    g_in.tool.brush.cursize = 300; // moved on: only the new circle stays
    view_preview_brush_size(view);
    in_pump(40);
    shot = viewtest_read_client(view->window, w, h);
    n = ring_changes(plain, shot, w, h, 15 * zoom - 3, 15 * zoom + 3);
    EXPECT_GT(n.inside, k_two_pi * 15 * zoom);
    EXPECT_EQ(n.elsewhere, 0);

    use_tool(6); // the move tool: no brush, no circle, the last one stays
    g_in.tool.brush.cursize = 1500;
    view_preview_brush_size(view);
    in_pump(40);
    EXPECT_EQ(viewtest_read_client(view->window, w, h), shot);

    const u32 saved = brush_scratch_pad_size;
    brush_scratch_pad_size = 1000;
    view_preview_pad_brush_size(view);
    brush_scratch_pad_size = saved;
    in_pump(40);
    shot = viewtest_read_client(view->window, w, h);
    n = ring_changes(plain, shot, w, h, 50 * zoom - 3, 50 * zoom + 3);
    EXPECT_GT(n.inside, k_two_pi * 50 * zoom);
    EXPECT_EQ(n.elsewhere, 0);
}

} // namespace

namespace {

std::vector<double> g_path_tests; // the canvas x of each path test asked

// The hover asks the path test for a path edit tool on a linework or shape
// layer only, on the session side, and the reply brings its hit into the
// view's state.
TEST_F(ViewMouse, HoverAsksThePathTestOnVectorLayersOnly)
{
    g_path_tests.clear();
    view_input_shell.path_hover_test = [](ViewRecord*, ToolPointerState* s) {
        g_path_tests.push_back(s->cursor_pos[0]);
        s->hit_source = HIT_PATH;
        s->hit_distance = 1.0;
        s->hit_path_id = 77;
        s->hit_part = 1;
    };
    use_tool(32); // path edit: hit requests 0x20
    const POINT p = screen(110, 90);
    struct Case {
        u32 layer_type;
        bool asked;
    } const cases[] = {{LAYER_TYPE_LIWK, true}, {LAYER_TYPE_SHAP, true}, {LAYER_TYPE_NORM, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer_type);
        layer.type = c.layer_type;
        g_path_tests.clear();
        view_ptrstates_clear(view);
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + (LONG)c.layer_type, p.y));
        // The hit comes back in the session's reply: wait for it where it is
        // asked; elsewhere nothing can be waited for.
        if (c.asked)
            in_pump_until([&] { return view->ptrstate.hit_source == (u32)HIT_PATH; }, 3000);
        else
            in_pump(60);
        // Every move that asks for hit tests posts a session.
        ASSERT_EQ(!g_path_tests.empty(), c.asked);
        if (c.asked) {
            EXPECT_DOUBLE_EQ(g_path_tests.back(), view->sample_smoothed.x);
            EXPECT_EQ(view->ptrstate.hit_source, (u32)HIT_PATH);
            EXPECT_EQ(view->ptrstate.hit_path_id, 77u);
        } else {
            EXPECT_EQ(view->ptrstate.hit_source, (u32)HIT_NONE);
        }
    }
    // A brush asks no path test, whatever the layer.
    use_tool(16);
    layer.type = LAYER_TYPE_LIWK;
    g_path_tests.clear();
    view_ptrstates_clear(view);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 20, p.y));
    in_pump(60);
    EXPECT_TRUE(g_path_tests.empty());
}

} // namespace
