// Pen samples sent to a real active view as WMX_TABLET_PENPOS: the wait for
// the lift after activation, the brush-only pen path, the stroke's begin and
// end by pressure, the circular gap filling, the tool refresh on every ninth
// sample; and the stabiliser levels.
#include <algorithm>
#include <cmath>

#include "document/layername.h"
#include "view/tests/support/inputfix.h"

namespace {

class ViewPen : public ViewInputFixture {
protected:
    void SetUp() override
    {
        ViewInputFixture::SetUp();
        if (HasFatalFailure()) return;
        // The real pointer, wherever an earlier test left it, is taken off
        // the view: a window appearing under it gets a mouse move, and these
        // tests count the samples that reach the view.
        SetCursorPos(0, 0);
        in_pump(30);
        view_samples_clear(view);
        // The pointer is over the view for these samples.
        view->pointer_inside = 1;
    }
    void send(double x, double y, u8 buttons, double pressure) { viewtest_pen(view->window, x, y, buttons, pressure); }
    // The view after the lift wait, with a stroke in its running state.
    void start_stroke(double x, double y)
    {
        send(x, y, 0, 0);
        send(x, y, 1, 0.5);
        ASSERT_EQ(GetCapture(), view->window);
        ASSERT_EQ(view->drag_state, 5u);
    }
    size_t count(const std::string& line) const
    {
        size_t n = 0;
        for (const auto& l : g_in.lines) n += l == line;
        return n;
    }
};

TEST_F(ViewPen, AfterActivationTipSamplesWaitForALift)
{
    ASSERT_EQ(view->pen_wait_lift, 1);
    send(50, 50, 1, 0.6);
    send(52, 50, 1, 0.6);
    EXPECT_EQ(view->pressed_button, 0u);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(g_in.lines.empty());
    EXPECT_EQ(view->sample_view.source, PEN_SOURCE_NONE) << "dropped samples are not taken";
    send(54, 50, 0, 0);
    EXPECT_EQ(view->pen_wait_lift, 0);
    EXPECT_EQ(view->sample_view.source, PEN_SOURCE_TABLET);
    send(56, 50, 1, 0.6);
    EXPECT_EQ(view->pressed_button, 1u);
    EXPECT_EQ(g_in.lines, (std::vector<std::string>{"keys 2", "begin 50 captured"}));
}

TEST_F(ViewPen, TipOverANonBrushToolIsDropped)
{
    use_tool(1); // marquee: its left kind 12 is no brush kind
    send(50, 50, 0, 0);
    const PenSample before = view->sample_view;
    send(60, 60, 1, 0.7);
    EXPECT_EQ(view->pressed_button, 0u);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(g_in.lines.empty());
    EXPECT_EQ(view->sample_view.x, before.x);
}

TEST_F(ViewPen, StrokeBeginsWithPressureAndEndsWhenItReturnsToZero)
{
    send(40, 40, 0, 0);
    send(40, 40, 1, 0.0); // tip down without pressure: pressed, not begun
    EXPECT_EQ(GetCapture(), view->window);
    EXPECT_EQ(view->drag_state, 1u);
    EXPECT_EQ(view->drag_by_pen, 1);
    EXPECT_EQ(g_in.lines, (std::vector<std::string>{"keys 2"}));
    send(42, 40, 1, 0.3);
    EXPECT_EQ(view->drag_state, 5u);
    send(44, 40, 1, 0.4);
    send(46, 40, 1, 0.0); // pressure back to 0: the behaviour ends
    EXPECT_EQ(g_in.lines, (std::vector<std::string>{"keys 2", "begin 50 captured", "step", "step", "end"}));
    EXPECT_EQ(view->drag_state, 1u);
    // Mouse messages do not drive a pen stroke of a brush.
    SendMessageW(view->window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 200));
    EXPECT_EQ(count("step"), 2u);
    send(48, 40, 0, 0.0); // the tip lifts: the capture goes and the drag ends
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(view->behaviour_kind, 0u);
    EXPECT_EQ(g_in.lines.back(), "keys 0");
}

// A fast sweep along a circle: the positions fed between the last sample and
// the new one lie on the circle through the last three positions, evenly
// turned, at most 7 of them; none for a straight sweep or a slow one.
TEST_F(ViewPen, GapsOfAFastCircularSweepAreFilledOnTheCircle)
{
    const double cx = 150, cy = 120, radius = 60;
    auto at = [&](double a) { return std::pair<double, double>{cx + radius * std::cos(a), cy + radius * std::sin(a)}; };
    struct Case {
        double a0, a1, a2;
        size_t filled;
    } const cases[] = {
        {0.0, 0.1, 0.65, 4}, // J / I = 5.5: 5 parts, 4 between
        {0.0, 0.1, 1.3, 7},  // J / I = 12: capped at 8 parts
        {0.0, 0.1, 0.23, 0}, // f / d below 1.4
        {0.0, 0.1, 0.25, 0}, // J / I = 1.5: below 2
    };
    for (const Case& c : cases) {
        g_in.lines.clear();
        g_in.steps.clear();
        const auto p0 = at(c.a0), p1 = at(c.a1), p2 = at(c.a2);
        start_stroke(p0.first, p0.second);
        send(p1.first, p1.second, 1, 0.5);
        g_in.steps.clear();
        send(p2.first, p2.second, 1, 0.9);
        ASSERT_EQ(g_in.steps.size(), c.filled + 1) << "to angle " << c.a2;
        const double turn = (c.a2 - c.a1) / (double)(c.filled + 1);
        for (size_t i = 0; i < c.filled; i++) {
            const auto want = at(c.a1 + turn * (i + 1));
            // Canvas space of the view: the client point mapped by the transform.
            const double vp[2] = {want.first - view->centre_x, want.second - view->centre_y};
            double cp[2];
            view_xform_point_inv_rel(&view->transform, vp, cp);
            EXPECT_NEAR(g_in.steps[i].x, cp[0], 1e-6) << i;
            EXPECT_NEAR(g_in.steps[i].y, cp[1], 1e-6) << i;
            EXPECT_NEAR(g_in.steps[i].pressure, 0.5 + 0.4 * (i + 1) / (double)(c.filled + 1), 1e-12);
        }
        send(p2.first, p2.second, 0, 0);
        ASSERT_EQ(GetCapture(), nullptr);
        view->pen_last.source = view->pen_before.source = PEN_SOURCE_NONE;
    }
    // A straight sweep, however fast, gets nothing.
    g_in.steps.clear();
    start_stroke(20, 100);
    send(25, 100, 1, 0.5);
    g_in.steps.clear();
    send(80, 100, 1, 0.5);
    EXPECT_EQ(g_in.steps.size(), 1u);
}

TEST_F(ViewPen, RepeatedSampleWithoutPressureIsDropped)
{
    send(30, 30, 0, 0);
    const u32 n = view->pen_message_count;
    send(30, 30, 0, 0);
    EXPECT_EQ(view->pen_message_count, n);
    view_input_shell.no_gap_filling = 1; // the program ini switch keeps it
    send(30, 30, 0, 0);
    EXPECT_EQ(view->pen_message_count, n + 1);
}

TEST_F(ViewPen, ToolRefreshesOnEveryNinthSample)
{
    std::vector<u32> counts;
    for (int i = 0; i < 20; i++) {
        send(10 + i, 10, 0, 0);
        counts.push_back(view->pen_message_count);
    }
    EXPECT_EQ(counts, (std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2}));
}

TEST_F(ViewPen, StabiliserLevels)
{
    struct Case {
        u32 type;
        i32 level;
        u32 mode;
        u32 fomcat;
        u32 modifiers;
        u32 drag, hover;
    } const cases[] = {
        {16, 5, 2, 0, 0, 5, 5},
        {16, 5, 1, 0, 0, 5, 1},
        {16, 40, 2, 0, 0, 16, 16},
        {16, -3, 2, 0, 0, 1, 1},
        {16, 128, 2, 0, 0, 129, 1},
        {16, 200, 2, 0, 0, 135, 1},
        {16, 131, 3, 0, 0, 131, 1},
        {16, 1, 2, 2, 0, 2, 2},                    // a blot-map form stabilises at least at 2
        {16, 9, 2, 0, MODPOS_SPACE, 1, 1},         // Space: every brush at 1
        {16, 9, 2, 0, MODPOS_CTRL, 1, 1},          // Ctrl: a move, not a brush
        {1, 9, 2, 0, 0, 1, 1},                     // marquee: 1
        {16, 0, 2, 0, 0, 7, 7},                    // level 0: the setting's
    };
    view_input_shell.tabflt = 7;
    for (const Case& c : cases) {
        use_tool(c.type);
        g_in.tool.stabilizer_level = c.level;
        g_in.tool.stabilizer_mode = c.mode;
        g_in.tool.brush.fomcat = c.fomcat;
        g_in.modifiers = c.modifiers;
        stabilizer_level_update();
        EXPECT_EQ(view_drag_level, c.drag) << "level " << c.level << " mode " << c.mode << " modifiers " << c.modifiers;
        EXPECT_EQ(view_hover_level, c.hover) << "level " << c.level << " mode " << c.mode;
    }
    // Tools without a mode follow the setting.
    use_tool(16);
    g_in.modifiers = 0;
    g_in.tool.stabilizer_level = 6;
    view_input_shell.v1tabfltf = 1;
    stabilizer_level_update();
    EXPECT_EQ(view_hover_level, 6u);
    view_input_shell.v1tabfltf = 0;
    stabilizer_level_update();
    EXPECT_EQ(view_hover_level, 1u);
}

} // namespace

namespace {

std::vector<std::wstring> g_labels;

// A raster layer of that name at the top of the canvas, and the popup label's
// texts collected ("<closed>" for a close).
Layer* named_layer_with_labels(Canvas* canvas, const wchar_t* name)
{
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(canvas, &lp, 0);
    if (!l) return nullptr;
    canvas_layer_insert(canvas, nullptr, l);
    if (layer_set_name(l, name, 0) != 0) return nullptr;
    g_labels.clear();
    view_input_shell.popup_label = [](ViewRecord*, const wchar_t* text) { g_labels.push_back(text ? text : L"<closed>"); };
    return l;
}

// The hover of a kind that asks for the layer under the pointer (Ctrl+Shift:
// pick and move) names it in the popup label; a kind that does not closes it.
TEST_F(ViewPen, HoverNamesTheLayerUnderThePointer)
{
    Layer* sky = named_layer_with_labels(canvas, L"Sky");
    ASSERT_NE(sky, nullptr);
    send(100, 100, 0, 0); // the lift, and a pointer position
    g_labels.clear();
    g_in.modifiers = MODPOS_CTRL | MODPOS_SHIFT;
    view_tool_changed(view);
    ASSERT_FALSE(g_in.posts.empty());
    EXPECT_EQ(g_in.posts.back().kind, (u32)BK_PICK_MOVE);
    EXPECT_EQ(g_in.posts.back().hit_flags, 0x1u);
    EXPECT_EQ(g_labels, (std::vector<std::wstring>{L"Sky"}));
    EXPECT_EQ(view->ptrstate.hit_layer_id, sky->id);
    g_in.modifiers = 0;
    view_tool_changed(view);
    EXPECT_EQ(g_labels.back(), L"<closed>");
    // Outside the view no hit test runs: the label stays closed.
    view->pointer_inside = 0;
    g_in.modifiers = MODPOS_CTRL | MODPOS_SHIFT;
    g_labels.clear();
    view_tool_changed(view);
    EXPECT_EQ(g_in.posts.back().hit_flags, 0u);
    EXPECT_EQ(g_labels, (std::vector<std::wstring>{L"<closed>"}));
}

} // namespace

namespace {

// With the session thread running, the hover runs there as a background
// session of kind 95 and its reply arrives with the replies; a press's
// refresh waits for its synchronous one.
TEST_F(ViewPen, HoverSessionRunsOnTheSessionThread)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    Layer* ground = named_layer_with_labels(canvas, L"Ground");
    ASSERT_NE(ground, nullptr);
    send(120, 90, 0, 0);
    g_in.modifiers = MODPOS_CTRL | MODPOS_SHIFT;
    g_labels.clear();
    view_tool_changed(view);
    ASSERT_FALSE(g_in.post_sync.empty());
    EXPECT_FALSE(g_in.post_sync.back());
    session_flush();
    for (int i = 0; i < 50 && g_labels.empty(); i++) {
        session_drain_replies();
        Sleep(5);
    }
    EXPECT_EQ(g_labels, (std::vector<std::wstring>{L"Ground"}));
    EXPECT_EQ(view->ptrstate.hit_layer_id, ground->id);
    // A press refreshes synchronously (hit tests asked: always posted): its
    // hover's reply has run when the press goes on.
    g_in.post_sync.clear();
    g_labels.clear();
    SendMessageW(view->window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 90));
    EXPECT_NE(std::find(g_in.post_sync.begin(), g_in.post_sync.end(), true), g_in.post_sync.end());
    ASSERT_FALSE(g_labels.empty());
    EXPECT_EQ(g_labels.front(), L"Ground");
    SendMessageW(view->window, WM_LBUTTONUP, 0, MAKELPARAM(120, 90));
    in_pump(20);
    canvas->current_layer = saved_layer;
    views_destroy_for_canvas(canvas);
    canvas = nullptr;
    session_system_shutdown();
    session_system_stop();
}

} // namespace

namespace {

HCURSOR g_slot_cursor;
HCURSOR slot_cursor(ViewRecord*, ToolRecord*, ToolPointerState*, u32) { return g_slot_cursor; }

// The cursor: the kind's slot, else the kind's default; on the scratch pad
// the refused cursor for kinds not allowed there, whatever the slot says.
TEST_F(ViewPen, CursorOfTheKindAndTheRefusedOneOnThePad)
{
    static HCURSOR defaults[3];
    defaults[0] = LoadCursorW(nullptr, IDC_CROSS);
    defaults[1] = LoadCursorW(nullptr, IDC_IBEAM);
    g_slot_cursor = LoadCursorW(nullptr, IDC_HAND);
    view_input_shell.kind_cursor = [](u32 kind) { return kind == BK_STROKE_BRUSH ? defaults[0] : defaults[1]; };
    view_input_shell.refused_cursor = LoadCursorW(nullptr, IDC_NO);
    g_in_table[BK_STROKE_ERASER].cursor = slot_cursor;
    g_in_table[BK_DROPPER].cursor = slot_cursor;
    ToolPointerState st = {};
    auto shown = [&] { return win_info(view->window)->cursor; };
    view_set_tool_cursor(view, &g_in.tool, &st, BK_STROKE_BRUSH);
    EXPECT_EQ(shown(), defaults[0]);
    view_set_tool_cursor(view, &g_in.tool, &st, BK_STROKE_ERASER);
    EXPECT_EQ(shown(), g_slot_cursor);
    g_slot_cursor = nullptr; // a slot without a cursor of its own: the default
    view_set_tool_cursor(view, &g_in.tool, &st, BK_STROKE_ERASER);
    EXPECT_EQ(shown(), defaults[1]);
    canvas->scratch_pad = 1;
    g_slot_cursor = LoadCursorW(nullptr, IDC_HAND);
    view_set_tool_cursor(view, &g_in.tool, &st, BK_MARQUEE); // not on the pad
    EXPECT_EQ(shown(), view_input_shell.refused_cursor);
    view_set_tool_cursor(view, &g_in.tool, &st, BK_DROPPER); // flag 0x1: its slot
    EXPECT_EQ(shown(), g_slot_cursor);
    view_set_tool_cursor(view, &g_in.tool, &st, BK_STROKE_ERASER); // allowed, its slot
    EXPECT_EQ(shown(), g_slot_cursor);
    canvas->scratch_pad = 0;
}

} // namespace

namespace {

std::vector<ViewRecord*> g_label_views;
Canvas* g_closing_canvas;

void sleeper_work(Session*) { Sleep(400); }

// A hover posted during a drag is an asynchronous session keyed on its view.
// When the view goes while that session still waits behind a busy session
// thread (here: closed from a timer that a modal wait dispatches), neither
// its work nor its reply may reach the view record afterwards.
TEST_F(ViewPen, HoverOfADragNeverReachesADestroyedView)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    g_label_views.clear();
    view_input_shell.popup_label = [](ViewRecord* v, const wchar_t*) { g_label_views.push_back(v); };
    int busy_key = 0;
    ASSERT_EQ(session_queue_background(sleeper_work, nullptr, nullptr, SESSION_KIND_HOVER, &busy_key, nullptr, 0), 0);
    Sleep(50); // the session thread is inside the sleeper now
    ToolPointerState st = view->ptrstate;
    st.dragging = 1;
    st.refresh = VIEW_REFRESH_TOOL;
    hover_session_post(view, &st, false);
    ViewRecord* const gone = view;
    g_closing_canvas = canvas;
    const UINT_PTR timer = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        if (g_closing_canvas) views_destroy_for_canvas(g_closing_canvas);
        g_closing_canvas = nullptr;
    });
    ASSERT_NE(timer, 0u);
    HWND keeper = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    session_set_main_window(keeper);
    // A modal wait for a session queued behind the sleeper and the hover.
    session_run_sync_modal([](Session*) {}, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(g_closing_canvas, nullptr) << "the timer closed the view during the wait";
    canvas = nullptr;
    view = nullptr;
    session_flush();
    for (int i = 0; i < 20; i++) {
        session_drain_replies();
        Sleep(5);
    }
    EXPECT_EQ(std::count(g_label_views.begin(), g_label_views.end(), gone), 0)
        << "a reply ran for the destroyed view";
    session_set_main_window(nullptr);
    DestroyWindow(keeper);
    session_system_shutdown();
    session_system_stop();
}

} // namespace

namespace {

// Pen drivers can hand over anything: a sample with a position or pressure
// that is not a finite number is dropped, and the pressure is held to 0..1,
// so the stroke's steps only ever see usable samples and the stroke goes on.
TEST_F(ViewPen, SamplesWithNonFiniteOrOutOfRangeValuesNeverReachTheStroke)
{
    start_stroke(100, 100);
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        double x, y, pressure, azimuth;
    } const cases[] = {
        {nan, 100, 0.5, 0}, {110, nan, 0.5, 0}, {inf, 100, 0.5, 0}, {110, -inf, 0.5, 0},
        {112, 100, nan, 0}, {114, 100, inf, 0}, {116, 100, 0.5, nan}, {118, 100, 1e300, 0},
        {1e300, -1e300, 0.5, 0}, {120, 100, -3.0, 0},
    };
    for (const Case& c : cases) {
        PenSample s = {};
        s.source = PEN_SOURCE_TABLET;
        s.buttons = 1;
        s.x = c.x;
        s.y = c.y;
        s.pressure = c.pressure;
        s.azimuth = c.azimuth;
        SendMessageW(view->window, WMX_TABLET_PENPOS, 0, (LPARAM)&s);
    }
    ASSERT_FALSE(g_in.steps.empty());
    for (const PenSample& s : g_in.steps) {
        EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.azimuth)) << s.x << " " << s.y;
        EXPECT_LT(std::fabs(s.x) + std::fabs(s.y), 1e7) << s.x << " " << s.y;
        EXPECT_GE(s.pressure, 0.0);
        EXPECT_LE(s.pressure, 1.0);
    }
    EXPECT_TRUE(std::isfinite(view->sample_canvas.x) && std::isfinite(view->sample_canvas.y));
    // A negative pressure, sent last, reads as the pen lifted: the stroke ended.
    EXPECT_EQ(count("end"), 1u);
}

} // namespace
