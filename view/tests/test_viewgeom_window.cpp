// Zoom, rotation, scrolling and the geometry session on a real view window:
// the zoom tables and texts, the fit zoom, zoom commands and the wheel
// message, the scroll bars with their overshoot, line steps, the screen
// after a scroll against a full re-render, and the coalescing of geometry
// sessions while the session thread is busy.
#include <cmath>
#include <string>

#include "toolkit/scrollbar.h"
#include "toolkit/uictx.h"
#include "toolkit/winframe.h"
#include "view/image32.h"
#include "view/tests/support/inputfix.h"
#include "view/viewgeom.h"
#include "view/viewsample.h"

namespace {

TEST(ViewZoomTables, WheelLevelsAreFourPerDoublingAndTextsRound)
{
    for (i32 i = 0; i < VIEW_WHEEL_LEVELS; i++)
        EXPECT_EQ(view_wheel_levels[i], (u32)std::floor(512.0 * std::pow(2.0, i / 4.0))) << i;
    EXPECT_EQ(view_wheel_levels[28], 65536u);
    for (i32 i = 0; i + 1 < VIEW_ZOOM_LEVELS; i++) EXPECT_LT(view_zoom_levels[i], view_zoom_levels[i + 1]);
    EXPECT_EQ(view_zoom_levels[14], 65536u);
    struct Zoom {
        u32 zoom;
        const wchar_t* text;
    } const zooms[] = {{512, L"0.78%"}, {21845, L"33.3%"}, {65536, L"100%"}, {4194304, L"6400%"}, {5461, L"8.33%"},
                       {98304, L"150%"}};
    for (const Zoom& z : zooms) {
        wchar_t text[40];
        double p;
        view_zoom_text(z.zoom, text, 40, &p);
        EXPECT_STREQ(text, z.text) << z.zoom;
    }
    struct Angle {
        i32 angle;
        const wchar_t* text;
    } const angles[] = {{0, L"0.0\u00B0"}, {0x8000, L"180.0\u00B0"}, {0x4000, L"90.0\u00B0"}, {0xC000, L"-90.0\u00B0"}};
    for (const Angle& a : angles) {
        wchar_t text[40];
        view_angle_text(a.angle, text, 40);
        EXPECT_STREQ(text, a.text) << a.angle;
    }
}

TEST(ViewFitZoom, TableAndExactFitsWithMargins)
{
    view_geometry_settings.min_margin = 4;
    struct Case {
        i32 cw, ch, w, h;
        bool exact, no_enlarge;
        u32 zoom;
        i32 ww, wh; // window out
    } const cases[] = {
        {400, 300, 808, 608, false, true, 65536, 408, 308},   // smaller than the window: 100 %
        {400, 300, 808, 608, true, true, 65536, 408, 308},    // exact without enlargement: 100 % too
        {400, 200, 808, 408, true, false, 131072, 808, 408},  // enlarged to fill 800 x 400
        {4000, 3000, 808, 608, false, true, 10922, 675, 508}, // 25 % is too big, 16.7 % fits
        {4000, 3000, 808, 608, true, true, 13107, 808, 608},  // exact: 0.2 of the width
        {100000, 10, 108, 108, false, true, 512, 790, 9},    // nothing fits: the smallest level
        {10, 10, 4, 4, true, false, 6554, 5, 5},              // available held to 1 pixel
        {10, 10, 1008, 1008, true, false, 2097152, 328, 328}, // 100 times is held to 32
    };
    for (const Case& c : cases) {
        const Rect client = {0, 0, c.w, c.h};
        Rect out;
        u32 zoom;
        view_fit_zoom(c.cw, c.ch, &client, c.exact, c.no_enlarge, &out, &zoom);
        EXPECT_EQ(zoom, c.zoom) << c.cw << "x" << c.ch;
        EXPECT_EQ(out.right, c.ww) << c.cw << "x" << c.ch;
        EXPECT_EQ(out.bottom, c.wh) << c.cw << "x" << c.ch;
    }
}

class ViewGeometry : public ViewInputFixture {
protected:
    void SetUp() override
    {
        ViewInputFixture::SetUp();
        if (HasFatalFailure()) return;
        view_geometry_settings = {4, 0, 0, 0, 1};
        view_status_shell = {};
        g_status.clear();
        view_status_shell.angle = [](ViewRecord*, const wchar_t* text) { g_status = text; };
    }
    void TearDown() override
    {
        // The pointer leaves the place where the next test's view appears:
        // resting there, it would feed that view mouse samples.
        in_xdo("mousemove 0 0");
        view_geometry_probe = nullptr;
        view_status_shell = {};
        ViewInputFixture::TearDown();
    }
    void fill_canvas(u32 seed)
    {
        std::vector<u32> px((size_t)canvas->width * canvas->height);
        u32 s = seed;
        for (auto& p : px) p = ((s = s * 1664525u + 1013904223u) >> 8) & 0xFFFFFF;
        image32_write_block(canvas->display_images[0], 0, 0, canvas->width, canvas->height, px.data(), canvas->width);
    }
    std::vector<u32> shot()
    {
        RedrawWindow(view->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        in_pump(30);
        return viewtest_read_client(view->window, view->client_width, view->client_height);
    }
    // The client after a full re-render at the view's transform.
    std::vector<u32> full_render_shot()
    {
        view_render_lock();
        view_render_set_geometry(view->render, 2, &view->transform);
        view_compose_setup(view->render);
        view_render_all(view->render);
        view_render_unlock();
        return shot();
    }
    SCROLLINFO bar(int which)
    {
        SCROLLINFO si = {sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        EXPECT_TRUE(win_get_scroll_info(view->window, which, &si));
        return si;
    }
    static std::wstring g_status;
};
std::wstring ViewGeometry::g_status;

TEST_F(ViewGeometry, ZoomCommandsStepThroughTheTableAndStopAtTheEnds)
{
    struct Case {
        u32 from;
        bool in;
        u32 to;
    } const cases[] = {{45875, false, 32768}, {32768, false, 21845}, {4194304, true, 4194304}, {512, false, 512},
                       {45875, true, 49152}, {65536, true, 98304}};
    for (const Case& c : cases) {
        view_set_zoom(view, c.from, nullptr);
        ASSERT_EQ(view->transform.zoom, c.from);
        view_zoom_step(view, c.in);
        EXPECT_EQ(view->transform.zoom, c.to) << c.from << (c.in ? " in" : " out");
        // The render record follows through the geometry session.
        EXPECT_EQ(view->render->xform.zoom, c.to);
    }
}

TEST_F(ViewGeometry, WheelMessageTakesWholeNotchesOfTheWheelTable)
{
    struct Case {
        i32 delta;
        u8 invert;
        u32 to;
    } const cases[] = {{240, 0, 92681}, {-240, 0, 46340}, {120, 0, 77935}, {240, 1, 46340}, {100, 0, 65536},
                       {-119, 0, 65536}, {-360, 1, 110217}};
    for (const Case& c : cases) {
        view_set_zoom(view, 65536, nullptr);
        view_geometry_settings.invert_wheel = c.invert;
        SendMessageW(view->window, WMX_WHEEL, (WPARAM)c.delta, MAKELPARAM(10, 10));
        EXPECT_EQ(view->transform.zoom, c.to) << c.delta << " invert " << (int)c.invert;
    }
    // A running behaviour ignores the wheel.
    view_set_zoom(view, 65536, nullptr);
    view->behaviour_kind = BK_STROKE_BRUSH;
    SendMessageW(view->window, WMX_WHEEL, 240, 0);
    view->behaviour_kind = 0;
    EXPECT_EQ(view->transform.zoom, 65536u);
}

TEST_F(ViewGeometry, WheelZoomKeepsTheCanvasPointUnderThePointer)
{
    view_set_zoom(view, 65536, nullptr);
    const POINT p = screen(60, 50);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    auto canvas_at = [&](double out[2]) {
        const ViewTransform& t = view->transform;
        const double r[2] = {60 + t.visible.left + 0.5, 50 + t.visible.top + 0.5};
        view_xform_point_inv(&t, r, out);
    };
    double before[2], after[2];
    canvas_at(before);
    SendMessageW(view->window, WMX_WHEEL, 240, MAKELPARAM(60, 50));
    ASSERT_EQ(view->transform.zoom, 92681u);
    canvas_at(after);
    EXPECT_NEAR(after[0], before[0], 1.0);
    EXPECT_NEAR(after[1], before[1], 1.0);
    // About the centre with wheelvcenf: the centre stays.
    view_geometry_settings.wheel_centre = 1;
    const double cx = view->transform.centre_x, cy = view->transform.centre_y;
    SendMessageW(view->window, WMX_WHEEL, 120, MAKELPARAM(60, 50));
    EXPECT_NEAR(view->transform.centre_x, cx, 1.0);
    EXPECT_NEAR(view->transform.centre_y, cy, 1.0);
}

TEST_F(ViewGeometry, HomeShowsASmallCanvasAtFullSizeAndFitEnlargesIt)
{
    win_set_client_size(view->window, 1000, 800);
    in_pump(30);
    ASSERT_EQ(view->client_width, 1000);
    for (u8 exact : {0, 1}) {
        view_shell.fit_exact = exact;
        view_set_zoom(view, 3 * 65536, nullptr);
        view_set_angle(view, 0x1234);
        view_home(view, 0);
        EXPECT_EQ(view->transform.zoom, 65536u) << "exact " << (int)exact;
        EXPECT_EQ(view->transform.angle, 0);
        EXPECT_EQ(view->transform.centre_x, 200.0);
        EXPECT_EQ(view->transform.centre_y, 150.0);
    }
    view_set_mirror(view, 1);
    view_fit(view);
    // 992 x 792 available: the width decides, 992 / 400.
    EXPECT_EQ(view->transform.zoom, (u32)std::lround(992.0 / 400 * 65536));
    EXPECT_EQ(view->transform.mirror_x, 0);
    // The fitted canvas fills the width less the margins.
    Rect r;
    const Rect whole = {0, 0, 400, 300};
    view_xform_rect_to_view(&view->transform, &whole, &r);
    EXPECT_NEAR(r.left - view->transform.visible.left, 4, 1);
    EXPECT_NEAR(view->transform.visible.right - r.right, 4, 1);
}

TEST_F(ViewGeometry, RotationStepsAndTheAngleText)
{
    view_set_angle(view, 0);
    view_rotate_step(view, 0);
    EXPECT_EQ(view->transform.angle, 2048);
    view_rotate_step(view, 1);
    view_rotate_step(view, 1);
    EXPECT_EQ(view->transform.angle, 65536 - 2048) << "counter-clockwise wraps";
    for (int i = 0; i < 17; i++) view_rotate_step(view, 0);
    EXPECT_EQ(view->transform.angle, 0x8000);
    EXPECT_EQ(g_status, L"180.0\u00B0");
    // An inactive view keeps its transform.
    view_make_current(nullptr);
    ASSERT_FALSE(view->active);
    view_rotate_step(view, 0);
    EXPECT_EQ(view->transform.angle, 0x8000);
}

TEST_F(ViewGeometry, ScrollRangeWidensByTheOvershoot)
{
    view_set_zoom(view, 65536, nullptr);
    const i32 w = view->client_width, h = view->client_height;
    SCROLLINFO x = bar(SB_HORZ), y = bar(SB_VERT);
    // Centred: the canvas plus half a window each side.
    EXPECT_EQ(x.nMin, -200 - (i32)std::lround(w * 0.5));
    EXPECT_EQ(x.nMax, 200 + (i32)std::lround(w * 0.5) - 1);
    EXPECT_EQ(y.nMin, -150 - (i32)std::lround(h * 0.5));
    EXPECT_EQ((i32)x.nPage, w);
    EXPECT_EQ(x.nPos, view->transform.visible.left);
    // Far off to the left and up: the range takes the position in.
    view_scroll_by(view, 3000, 2000);
    view_apply_transform(view);
    x = bar(SB_HORZ), y = bar(SB_VERT);
    EXPECT_EQ(x.nPos, view->transform.visible.left);
    EXPECT_EQ(y.nPos, view->transform.visible.top);
    EXPECT_GE(x.nPos, x.nMin);
    EXPECT_LE(x.nPos + (i32)x.nPage - 1, x.nMax);
    EXPECT_GE(y.nPos, y.nMin);
    // Widened on both sides alike: the canvas stays in the middle.
    EXPECT_EQ(x.nMin + x.nMax + 1, 0);
    EXPECT_EQ(y.nMin + y.nMax + 1, 0);
    // v1vmrgnf: a whole window of margin.
    view_home(view, 65536);
    view_geometry_settings.whole_margin = 1;
    view_apply_transform(view);
    x = bar(SB_HORZ);
    EXPECT_EQ(x.nMin, -200 - w);
}

TEST_F(ViewGeometry, LineCommandsMove32PixelsAndStopAtTheRange)
{
    view_home(view, 65536);
    const i32 left = view->transform.visible.left, top = view->transform.visible.top;
    SendMessageW(view->window, WM_HSCROLL, SB_LINERIGHT, 0);
    EXPECT_EQ(view->transform.visible.left, left + 32);
    EXPECT_EQ(bar(SB_HORZ).nPos, left + 32);
    SendMessageW(view->window, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(view->transform.visible.top, top - 32);
    view_scroll_key(view, VK_DOWN);
    view_scroll_key(view, VK_LEFT);
    EXPECT_EQ(view->transform.visible.left, left);
    EXPECT_EQ(view->transform.visible.top, top);
    // Page steps until the bar stops: the view stops with it.
    for (int i = 0; i < 20; i++) SendMessageW(view->window, WM_HSCROLL, SB_PAGERIGHT, 0);
    const SCROLLINFO x = bar(SB_HORZ);
    EXPECT_EQ(x.nPos, x.nMax - (i32)x.nPage + 1);
    EXPECT_EQ(view->transform.visible.left, x.nPos);
}

TEST_F(ViewGeometry, ScreenAfterScrollEqualsAFullRender)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    fill_canvas(7);
    view_home(view, 2 * 65536);
    session_flush();
    const std::vector<u32> start = shot();
    for (int i = 0; i < 3; i++) SendMessageW(view->window, WM_HSCROLL, SB_LINERIGHT, 0);
    SendMessageW(view->window, WM_VSCROLL, SB_LINEDOWN, 0);
    session_flush();
    in_pump(30);
    const std::vector<u32> scrolled = viewtest_read_client(view->window, view->client_width, view->client_height);
    // A full re-render at the same place.
    const std::vector<u32> full = full_render_shot();
    ASSERT_EQ(scrolled.size(), full.size());
    size_t diff = 0, moved = 0;
    for (size_t i = 0; i < full.size(); i++) diff += scrolled[i] != full[i], moved += scrolled[i] != start[i];
    EXPECT_EQ(diff, 0u);
    EXPECT_GT(moved, full.size() / 2) << "the picture moved";
    // 96 render pixels right and 32 down: the start's pixel (x + 96, y + 32)
    // is now at (x, y).
    const i32 w = view->client_width;
    EXPECT_EQ(scrolled[(size_t)10 * w + 10], start[(size_t)42 * w + 106]);
    session_system_shutdown();
    session_system_stop();
}

// The session thread is held by another session while the view changes
// many times: one geometry session renders the last transform.
TEST_F(ViewGeometry, BusySessionThreadCoalescesGeometryPosts)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    static HANDLE release, started;
    static volatile LONG takes;
    static volatile LONG flags_seen;
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    takes = 0;
    flags_seen = 0;
    view_geometry_probe = [](ViewRecord*, u32 flags) {
        InterlockedIncrement(&takes);
        InterlockedOr(&flags_seen, (LONG)flags);
    };
    int other = 0;
    ASSERT_EQ(session_queue_async(
                  [](Session*) {
                      SetEvent(started);
                      WaitForSingleObject(release, 5000);
                  },
                  nullptr, nullptr, 77, &other, nullptr, 0),
              0);
    ASSERT_EQ(WaitForSingleObject(started, 5000), WAIT_OBJECT_0);
    for (int i = 0; i < 12; i++) view_set_zoom(view, view_zoom_levels[10 + i], nullptr);
    EXPECT_EQ(view->render->geometry_pending, 1);
    SetEvent(release);
    session_flush();
    in_pump(30);
    EXPECT_EQ(takes, 1);
    EXPECT_EQ((u32)flags_seen, VIEW_GEOM_FULL);
    EXPECT_EQ(view->render->xform.zoom, view_zoom_levels[21]);
    EXPECT_EQ(view->render->geometry_pending, 0);
    session_system_shutdown();
    session_system_stop();
    CloseHandle(release);
    CloseHandle(started);
}

// A resize arrives inside the window-position messages, which hold the
// render lock. Waiting there for a busy session thread (whose work may want
// that lock) would hang the program; the resize hands the render over instead
// and the session thread renders it once free.
TEST_F(ViewGeometry, ResizeUnderTheRenderLockLeavesTheRenderToTheSessionThread)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    fill_canvas(5);
    // Shown in full first: the resize renders only what comes into view.
    full_render_shot();
    static HANDLE release, started;
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int other = 0;
    ASSERT_EQ(session_queue_async(
                  [](Session*) {
                      SetEvent(started);
                      WaitForSingleObject(release, 4000);
                      view_render_lock();
                      view_render_unlock();
                  },
                  nullptr, nullptr, 77, &other, nullptr, 0),
              0);
    ASSERT_EQ(WaitForSingleObject(started, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(view_render_lock_held());
    const DWORD t0 = GetTickCount();
    win_set_client_size(view->window, view->client_width - 37, view->client_height + 21);
    const DWORD took = GetTickCount() - t0;
    EXPECT_FALSE(view_render_lock_held()); // the position messages gave it back
    EXPECT_LT(took, 2000u) << "the resize waited for the busy session thread";
    EXPECT_EQ(view->render->geometry_pending, 1);
    SetEvent(release);
    session_flush();
    in_pump(30);
    EXPECT_EQ(view->render->geometry_pending, 0);
    EXPECT_EQ(view->render->xform.visible.right, view->transform.visible.right);
    EXPECT_EQ(view->render->xform.visible.bottom, view->transform.visible.bottom);
    const std::vector<u32> moved = viewtest_read_client(view->window, view->client_width, view->client_height);
    const std::vector<u32> full = full_render_shot();
    ASSERT_EQ(moved.size(), full.size());
    size_t diff = 0;
    for (size_t i = 0; i < full.size(); i++) diff += moved[i] != full[i];
    EXPECT_EQ(diff, 0u);
    session_system_shutdown();
    session_system_stop();
    CloseHandle(release);
    CloseHandle(started);
}

} // namespace

namespace {

// A session taken just before its view went must not reach the record: the
// work finds the view no longer attached and leaves it alone.
TEST_F(ViewGeometry, GeometryWorkSkipsAViewThatWasDetached)
{
    view_set_zoom(view, 65536, nullptr);
    view_geometry_detach(view);
    view_geometry_lock();
    view->pending_geometry = VIEW_GEOM_FULL;
    view->pending_transform.zoom = 131072;
    view_geometry_unlock();
    EXPECT_EQ(view_geometry_take_and_render(view), 0u);
    EXPECT_EQ(view->pending_geometry, VIEW_GEOM_FULL) << "untouched";
    EXPECT_EQ(view->render->xform.zoom, 65536u);
    view_geometry_attach(view);
    EXPECT_EQ(view_geometry_take_and_render(view), VIEW_GEOM_FULL);
    EXPECT_EQ(view->render->xform.zoom, 131072u);
    EXPECT_EQ(view->pending_geometry, 0u);
}

} // namespace

namespace {

int g_autoscroll_steps;

// The pointer beyond the right edge: each tick of timer 8 moves the bar and
// the view by d x d / 80 pixels towards it (d held to 20), and calls the
// behaviour's step; left of the client the view moves the other way.
TEST_F(ViewGeometry, AutomaticScrollingFollowsThePointerBeyondTheEdge)
{
    view_home(view, 4 * 65536); // room to scroll both ways
    view->ptrstate.ui_scale = 1.0;
    struct Case {
        i32 beyond; // pixels beyond the right edge (negative: beyond the left)
        i32 step;
    } const cases[] = {{20, 5}, {45, 5}, {10, 2}, {-20, -5}, {1, 1}};
    for (const Case& c : cases) {
        const i32 x = c.beyond > 0 ? view->client_width - 1 + c.beyond : c.beyond;
        view->sample_view.source = PEN_SOURCE_MOUSE;
        view->sample_view.x = x - view->centre_x + 0.5;
        view->sample_view.y = 0.5;
        const i32 left = view->transform.visible.left, pos = win_get_scroll_pos(view->window, SB_HORZ);
        g_autoscroll_steps = 0;
        view_autoscroll_start(view, [](ViewRecord*) { g_autoscroll_steps++; });
        ASSERT_EQ(view->autoscroll_running, 1);
        view_autoscroll_step(view);
        EXPECT_EQ(win_get_scroll_pos(view->window, SB_HORZ) - pos, c.step) << c.beyond;
        EXPECT_EQ(view->transform.visible.left - left, c.step) << c.beyond;
        EXPECT_EQ(view->render->xform.visible.left, view->transform.visible.left) << "rendered";
        EXPECT_EQ(g_autoscroll_steps, 1);
        view_autoscroll_stop(view);
    }
    // Inside the client nothing moves.
    view->sample_view.x = 0.5;
    const i32 left = view->transform.visible.left;
    view_autoscroll_step(view);
    EXPECT_EQ(view->transform.visible.left, left);
    // The timer itself: ticks keep scrolling until it is stopped.
    view->sample_view.x = view->client_width - view->centre_x + 19.5;
    view_autoscroll_start(view, nullptr);
    in_pump_until([&] { return view->transform.visible.left - left >= 10; }, 5000);
    const i32 moved = view->transform.visible.left - left;
    EXPECT_GE(moved, 10);
    EXPECT_EQ(moved % 5, 0);
    view_autoscroll_stop(view);
    EXPECT_EQ(view->autoscroll_running, 0);
    const i32 stopped = view->transform.visible.left;
    in_pump(100);
    EXPECT_EQ(view->transform.visible.left, stopped);
}

} // namespace

namespace {

// A zoom posts a geometry session; a scroll right after renders at once
// through a synchronous session. Whichever the session thread runs first,
// the picture ends at the scrolled transform, never at the older copy.
TEST_F(ViewGeometry, ScrollAfterAPendingZoomEndsAtTheScrolledPlace)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    for (int round = 0; round < 3; round++) {
        int other = 0;
        ASSERT_EQ(session_queue_async([](Session*) { Sleep(150); }, nullptr, nullptr, 77, &other, nullptr, 0), 0);
        Sleep(20); // the session thread has taken it
        view_set_zoom(view, view_zoom_levels[15 + round], nullptr);
        SendMessageW(view->window, WM_HSCROLL, SB_LINERIGHT, 0);
        session_flush();
        in_pump(20);
        EXPECT_EQ(view->render->xform.zoom, view->transform.zoom) << round;
        EXPECT_EQ(view->render->xform.visible.left, view->transform.visible.left) << round;
        EXPECT_EQ(view->render->xform.origin_x, view->transform.origin_x) << round;
    }
    session_system_shutdown();
    session_system_stop();
}

} // namespace

namespace {

// A second view of the canvas that is zoomed while inactive keeps the
// canvas's display area on the active view.
TEST_F(ViewGeometry, InactiveViewLeavesTheCanvasDisplayAreaToTheActiveOne)
{
    ViewRecord* second = view_create(canvas, 1);
    ASSERT_NE(second, nullptr);
    in_pump(30);
    view_make_current(view);
    ASSERT_EQ(canvas->active_view, view);
    view_set_zoom(view, 2 * 65536, nullptr);
    const Rect shown = canvas->view_visible_rect;
    const i32 level = canvas->display_level;
    // Resizing and scrolling the other view re-render it alone.
    win_set_client_size(second->window, 333, 222);
    in_pump(30);
    ASSERT_EQ(second->client_width, 333);
    SendMessageW(second->window, WM_HSCROLL, SB_LINERIGHT, 0);
    EXPECT_EQ(canvas->view_visible_rect.left, shown.left);
    EXPECT_EQ(canvas->view_visible_rect.right, shown.right);
    EXPECT_EQ(canvas->view_visible_rect.top, shown.top);
    EXPECT_EQ(canvas->display_level, level);
    DestroyWindow(second->window);
    in_pump(20);
}

} // namespace

namespace {

// Every way of moving the picture ends with the screen a fresh full render
// would give at the same transform: zooms off and on the table, turns that
// are not quarter turns, the mirror, scrolls and resizes after them.
TEST_F(ViewGeometry, ScreenAfterZoomTurnMirrorScrollAndResizeEqualsAFullRender)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    fill_canvas(11);
    auto full_render_differs = [&](const char* name, int stage) {
        const std::string what = std::string(name) + " at step " + std::to_string(stage);
        session_flush();
        in_pump(30);
        const std::vector<u32> moved = viewtest_read_client(view->window, view->client_width, view->client_height);
        EXPECT_EQ(view->render->xform.visible.left, view->transform.visible.left) << what;
        EXPECT_EQ(view->render->xform.visible.top, view->transform.visible.top) << what;
        EXPECT_EQ(win_get_scroll_pos(view->window, SB_HORZ), view->transform.visible.left) << what;
        EXPECT_EQ(win_get_scroll_pos(view->window, SB_VERT), view->transform.visible.top) << what;
        const std::vector<u32> full = full_render_shot();
        EXPECT_EQ(moved.size(), full.size()) << what;
        size_t diff = 0;
        for (size_t i = 0; i < full.size() && i < moved.size(); i++) diff += moved[i] != full[i];
        EXPECT_EQ(diff, 0u) << what;
    };
    struct Case {
        const char* what;
        u32 zoom;
        i32 angle;
        i32 mirror;
    } const cases[] = {
        {"3x, 25 degrees", 3 * 65536, 0x1234, 0},
        {"wheel level below 1, mirrored", 46340, 0, 1},
        {"33.3 %, turned and mirrored", 21845, 0xE000, 1},
        {"64 times across 0/65536", VIEW_ZOOM_MAX, 0xFF80, 0},
    };
    for (const Case& c : cases) {
        view_home(view, 65536);
        session_flush();
        view_set_zoom(view, c.zoom, nullptr);
        view_set_angle(view, c.angle);
        view_set_mirror(view, c.mirror);
        full_render_differs(c.what, 1);
        for (int i = 0; i < 3; i++) SendMessageW(view->window, WM_HSCROLL, SB_LINELEFT, 0);
        SendMessageW(view->window, WM_VSCROLL, SB_PAGEDOWN, 0);
        full_render_differs(c.what, 2);
        win_set_client_size(view->window, view->client_width - 37, view->client_height + 21);
        in_pump(30);
        full_render_differs(c.what, 3);
        view_rotate_step(view, 1);
        SendMessageW(view->window, WM_VSCROLL, SB_LINEUP, 0);
        full_render_differs(c.what, 4);
        win_set_client_size(view->window, view->client_width + 37, view->client_height - 21);
        in_pump(30);
    }
    session_system_shutdown();
    session_system_stop();
}

// The user-interface scale changes while a docked view is open (its frame
// follows the main window's scale): the bars keep telling the view's own
// position, and a line is 32 pixels at the new scale.
HWND g_scale_dock;

TEST_F(ViewGeometry, UiScaleChangeKeepsTheBarsOnTheViewAndScalesTheLine)
{
    g_scale_dock = win_create(nullptr, nullptr, nullptr, nullptr,
                              WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WINSTYLE_FOLLOW_DPI, 0, 0, 0, 900, 600, nullptr,
                              0, 0, L"dock");
    ASSERT_NE(g_scale_dock, nullptr);
    view_shell.dock_parent = [] { return g_scale_dock; };
    view_shell.view_area = [](u8, RECT* out) { *out = {0, 0, 900, 600}; };
    ViewRecord* docked = view_create(canvas, 0);
    ASSERT_NE(docked, nullptr);
    in_pump(30);
    view_make_current(docked);
    ASSERT_TRUE(docked->active);
    view_home(docked, 4 * 65536);
    for (int dpi : {192, 144, 96}) {
        win_rescale_all(dpi);
        in_pump(50);
        ASSERT_EQ(win_ui_context(docked->window)->dpi, dpi);
        const i32 left = docked->transform.visible.left, top = docked->transform.visible.top;
        EXPECT_EQ(win_get_scroll_pos(docked->window, SB_HORZ), left) << dpi;
        EXPECT_EQ(win_get_scroll_pos(docked->window, SB_VERT), top) << dpi;
        SendMessageW(docked->window, WM_HSCROLL, SB_LINERIGHT, 0);
        SendMessageW(docked->window, WM_VSCROLL, SB_LINEDOWN, 0);
        EXPECT_EQ(docked->transform.visible.left - left, 32 * dpi / 96) << dpi;
        EXPECT_EQ(docked->transform.visible.top - top, 32 * dpi / 96) << dpi;
        EXPECT_EQ(win_get_scroll_pos(docked->window, SB_HORZ), docked->transform.visible.left) << dpi;
        EXPECT_EQ(win_get_scroll_pos(docked->window, SB_VERT), docked->transform.visible.top) << dpi;
    }
    win_rescale_all(0);
    in_pump(30);
    DestroyWindow(docked->window);
    DestroyWindow(g_scale_dock);
    in_pump(20);
}

// Zoom table steps from between two levels and by several notches at once,
// and wheel deltas that are not whole notches.
TEST_F(ViewGeometry, TableStepsFromBetweenLevelsAndOddWheelDeltas)
{
    struct Case {
        u32 from;
        bool in;
        i32 n;
        u32 to;
    } const cases[] = {
        {100000, false, 1, 98304}, // lands on the level below
        {100000, false, 3, 49152}, // the landing is the first of the three
        {100000, true, 2, 196608},
        {600, false, 5, 512},      // held at the bottom
        {4194303, true, 9, 4194304},
        {4194304, false, 1, 3407872},
    };
    for (const Case& c : cases) {
        view_set_zoom(view, c.from, nullptr);
        ASSERT_EQ(view->transform.zoom, c.from);
        view_zoom_table_step(view, view_zoom_levels, VIEW_ZOOM_LEVELS, nullptr, c.in, c.n);
        EXPECT_EQ(view->transform.zoom, c.to) << c.from << (c.in ? " in " : " out ") << c.n;
    }
    struct Wheel {
        i32 delta;
        u32 to;
    } const wheels[] = {{121, 77935}, {-121, 55108}, {359, 92681}, {-32768, 512}, {32767, 4194304}, {-1, 65536}};
    for (const Wheel& w : wheels) {
        view_set_zoom(view, 65536, nullptr);
        SendMessageW(view->window, WMX_WHEEL, (WPARAM)(i32)w.delta, MAKELPARAM(10, 10));
        EXPECT_EQ(view->transform.zoom, w.to) << w.delta;
    }
}

} // namespace

namespace {

volatile LONG g_stroke_items, g_stroke_ended;

// A drag zoom started while a finished brush stroke still holds the drag
// slot (its deferred re-render): the stroke is ended first and is fed
// nothing of the zoom; the zoom's own session renders the last zoom.
TEST_F(ViewGeometry, DragZoomAfterABrushStrokeEndsTheStrokeAndFeedsItNothing)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    g_stroke_items = 0;
    g_stroke_ended = 0;
    ASSERT_EQ(current_drag_session, nullptr);
    void* first = session_item_alloc_zeroed(SESSION_ITEM_PAYLOAD);
    ASSERT_EQ(session_drag_begin(
                  &current_drag_session,
                  [](Session* s) {
                      for (auto* n = static_cast<SessionItem*>(s->work_items.first); n; n = n->next)
                          InterlockedIncrement(&g_stroke_items);
                  },
                  [](Session*) { InterlockedIncrement(&g_stroke_ended); }, nullptr, nullptr,
                  SESSION_KIND_BRUSH_STROKE, canvas, nullptr, 0, first),
              0);
    Session* stroke = current_drag_session;
    view->drag_state = 4; // a scrub waiting for the pointer to move
    for (int i = 0; i < 6; i++) view_drag_zoom(view, view_wheel_levels[30 + i], nullptr);
    ASSERT_NE(current_drag_session, nullptr);
    EXPECT_NE(current_drag_session, stroke);
    EXPECT_EQ(current_drag_session->object, view);
    view_drag_geometry_end(view);
    EXPECT_EQ(current_drag_session, nullptr);
    session_flush();
    in_pump(30);
    EXPECT_EQ(g_stroke_ended, 1);
    EXPECT_EQ(g_stroke_items, 1) << "only the stroke's own item";
    EXPECT_EQ(view->render->xform.zoom, view_wheel_levels[35]);
    EXPECT_EQ(view->drag_state, 0u);
    session_system_shutdown();
    session_system_stop();
}

} // namespace

namespace {

HANDLE g_taken;
std::vector<ViewRecord*> g_status_views; // hooks run after the close returned
bool g_closed;

// The session thread has taken a view's geometry session when the view is
// closed: the work finishes before the view leaves (its reply may still run
// while the window is being destroyed), and nothing reaches the record once
// it is gone (run with NEV_MEM_GUARD=1, a late touch faults).
TEST_F(ViewGeometry, GeometrySessionTakenAsItsViewClosesRepliesToNothing)
{
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    ViewRecord* second = view_create(canvas, 1);
    ASSERT_NE(second, nullptr);
    in_pump(30);
    view_make_current(second);
    ASSERT_TRUE(second->active);
    session_flush();
    g_taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_status_views.clear();
    g_closed = false;
    view_status_shell.zoom = [](ViewRecord* v, const wchar_t*, double) {
        if (g_closed) g_status_views.push_back(v);
    };
    view_geometry_probe = [](ViewRecord*, u32) {
        SetEvent(g_taken);
        Sleep(150); // the view is being closed meanwhile
    };
    second->shown_zoom = 0;
    view_set_zoom(second, 3 * 65536, nullptr);
    ASSERT_EQ(WaitForSingleObject(g_taken, 5000), WAIT_OBJECT_0);
    const i32 records = view_record_count();
    DestroyWindow(second->window);
    g_closed = true;
    EXPECT_EQ(view_record_count(), records - 1) << "the record went";
    session_flush();
    in_pump(50);
    for (ViewRecord* v : g_status_views) EXPECT_NE(v, second) << "a reply reached the closed view";
    view_geometry_probe = nullptr;
    // The other view still renders its geometry.
    view_make_current(view);
    view_set_zoom(view, 2 * 65536, nullptr);
    session_flush();
    in_pump(30);
    EXPECT_EQ(view->render->xform.zoom, 2u * 65536);
    session_system_shutdown();
    session_system_stop();
    CloseHandle(g_taken);
}

} // namespace

namespace {

int g_ticks_after_loss;
bool g_capture_lost;

// Automatic scrolling runs during a drag with the pointer beyond the edge;
// when the capture goes (another window takes it) the drag ends and timer 8
// with it: the view stops where it was.
TEST_F(ViewGeometry, AutomaticScrollingStopsWhenTheCaptureIsLost)
{
    view_home(view, 4 * 65536);
    const POINT p = screen(100, 80);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    ASSERT_EQ(GetCapture(), view->window);
    g_ticks_after_loss = 0;
    g_capture_lost = false;
    view_autoscroll_start(view, [](ViewRecord*) {
        if (g_capture_lost) g_ticks_after_loss++;
    });
    ASSERT_EQ(view->autoscroll_running, 1);
    // Beyond the right edge: the view scrolls on its own.
    const POINT out = screen(view->client_width + 15, 80);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", out.x, out.y));
    const i32 start = view->transform.visible.left;
    in_pump_until([&] { return view->transform.visible.left > start; }, 5000);
    EXPECT_GT(view->transform.visible.left, start) << "scrolling while the drag runs";
    ReleaseCapture();
    g_capture_lost = true;
    in_pump(20);
    EXPECT_EQ(view->dragging, 0);
    EXPECT_EQ(view->autoscroll_running, 0);
    const i32 stopped = view->transform.visible.left;
    in_pump(150);
    EXPECT_EQ(view->transform.visible.left, stopped);
    EXPECT_EQ(g_ticks_after_loss, 0);
    ASSERT_TRUE(in_xdo("mouseup 1"));
}

} // namespace
