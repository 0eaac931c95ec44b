// The navigation behaviours on a real view with real input (xdotool): zoom
// tool clicks and rectangles, scrubbing, the hand at the scroll range,
// rotation across a whole turn, and the resets.
#include <cmath>

#include "toolkit/scrollbar.h"
#include "view/tests/support/inputfix.h"
#include "view/viewgeom.h"
#include "view/viewnav.h"

namespace {

class ViewNav : public ViewInputFixture {
protected:
    void SetUp() override
    {
        ViewInputFixture::SetUp();
        if (HasFatalFailure()) return;
        view_geometry_settings = {4, 0, 0, 0, 1};
        view_nav_settings = {0, 1, 0, 0, 0, 0, 4};
    }
    void TearDown() override
    {
        // The pointer leaves the place where the next test's view appears:
        // resting there, it would feed that view mouse samples.
        in_xdo("mousemove 0 0");
        view_nav_settings = {0, 1, 0, 0, 0, 0, 4};
        ViewInputFixture::TearDown();
    }
    // A tool whose plain left press gives the kind.
    void use_kind(u32 kind)
    {
        map[0] = (u8)kind;
        g_in.tool = {};
        g_in.tool.tool_type = 3;
        g_in.tool.left_map = map;
        g_in.current = &g_in.tool;
    }
    void drag(i32 x0, i32 y0, i32 x1, i32 y1)
    {
        const POINT a = screen(x0, y0), b = screen(x1, y1);
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", a.x, a.y));
        ASSERT_TRUE(in_xdo("mousedown 1"));
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", (a.x + b.x) / 2, (a.y + b.y) / 2));
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", b.x, b.y));
        ASSERT_TRUE(in_xdo("mouseup 1"));
    }
    void canvas_at(i32 x, i32 y, double out[2]) const
    {
        const ViewTransform& t = view->transform;
        const double r[2] = {x + t.visible.left + 0.5, y + t.visible.top + 0.5};
        view_xform_point_inv(&t, r, out);
    }
    u8 map[8] = {};
};

TEST_F(ViewNav, ZoomToolClickWithoutModeChangesNothingAndADragZoomsToTheRectangle)
{
    use_kind(BK_ZOOM_MAIN);
    view_home(view, 65536);
    const POINT p = screen(100, 80);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(in_xdo("click 1"));
    EXPECT_EQ(view->transform.zoom, 65536u);
    EXPECT_EQ(view->transform.centre_x, 200.0);
    // A drag from (100, 80) to (200, 160): 100 x 80 canvas pixels at 100 %.
    double a[2], b[2];
    canvas_at(100, 80, a);
    canvas_at(200, 160, b);
    drag(100, 80, 200, 160);
    const double k = std::min(view->client_width / std::fabs(b[0] - a[0]), view->client_height / std::fabs(b[1] - a[1]));
    EXPECT_EQ(view->transform.zoom, (u32)std::floor(k * 65536.0));
    EXPECT_NEAR(view->transform.centre_x, (a[0] + b[0]) / 2, 1.0);
    EXPECT_NEAR(view->transform.centre_y, (a[1] + b[1]) / 2, 1.0);
    EXPECT_EQ(view->render->xform.zoom, view->transform.zoom) << "the render record follows";
    EXPECT_EQ(view->drag_state, 0u);
}

TEST_F(ViewNav, ZoomModesMakeAClickStepInOrOut)
{
    struct Case {
        u8 zmode;
        u32 to;
    } const cases[] = {{1, 98304}, {2, 49152}};
    for (const Case& c : cases) {
        view_nav_settings.zmode = c.zmode;
        use_kind(BK_ZOOM_MAIN);
        view_home(view, 65536);
        const POINT p = screen(120, 90);
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
        ASSERT_TRUE(in_xdo("click 1"));
        EXPECT_EQ(view->transform.zoom, c.to) << (int)c.zmode;
    }
}

TEST_F(ViewNav, RectangleZoomIsHeldToTheZoomRange)
{
    use_kind(BK_ZOOM_MAIN);
    // At 800 % a 6-pixel drag is under 1/64 of the client: 64 times at most.
    view_home(view, 8 * 65536);
    drag(100, 100, 106, 106);
    EXPECT_EQ(view->transform.zoom, 0x400000u);
    // At 0.78 % a drag across more than the client is far larger: 512.
    view_home(view, 512);
    drag(2, 2, view->client_width + 60, view->client_height + 60);
    EXPECT_EQ(view->transform.zoom, 512u);
}

TEST_F(ViewNav, ScrubbingFortyPixelsDoublesOrHalvesWithinTheRange)
{
    view_nav_settings.zdrag = ZOOM_DRAG_SCRUB;
    view_nav_settings.zmode = 1;
    use_kind(BK_ZOOM_MAIN);
    struct Case {
        i32 dx;
        u32 zoom;
    } const cases[] = {{40, 131072}, {-40, 32768}, {80, 262144}, {700, 4194304}, {-200, 2048}};
    for (const Case& c : cases) {
        view_home(view, 65536);
        const POINT p = screen(c.dx < 0 ? 350 : 60, 100);
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
        ASSERT_TRUE(in_xdo("mousedown 1"));
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + c.dx / 2, p.y));
        ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + c.dx, p.y));
        const u32 during = view->transform.zoom;
        ASSERT_TRUE(in_xdo("mouseup 1"));
        EXPECT_EQ(during, c.zoom) << c.dx;
        EXPECT_EQ(view->transform.zoom, c.zoom) << c.dx << ": a scrub takes no click step at its end";
    }
    // Held at 1/128 however far.
    view_home(view, 1024);
    const POINT p = screen(380, 100);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x - 370, p.y));
    ASSERT_TRUE(in_xdo("mouseup 1"));
    EXPECT_EQ(view->transform.zoom, 512u);
}

TEST_F(ViewNav, HandDragStopsAtTheScrollRange)
{
    use_kind(BK_HAND);
    view_home(view, 65536);
    SCROLLINFO si = {sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(win_get_scroll_info(view->window, SB_HORZ, &si));
    const i32 highest = si.nMax - (i32)si.nPage + 1;
    const i32 left = view->transform.visible.left;
    ASSERT_GT(highest - left, 50);
    // 50 pixels left: the picture follows the pointer.
    drag(300, 150, 250, 150);
    EXPECT_EQ(view->transform.visible.left, left + 50);
    EXPECT_EQ(win_get_scroll_pos(view->window, SB_HORZ), left + 50);
    // Much farther than the range allows: the view stops with the bar.
    drag(390, 150, 5, 150);
    EXPECT_EQ(win_get_scroll_pos(view->window, SB_HORZ), highest);
    EXPECT_EQ(view->transform.visible.left, highest);
}

TEST_F(ViewNav, RotatingAcrossTheFullTurnKeepsTurning)
{
    use_kind(BK_ROTATE);
    view_home(view, 65536);
    const i32 cx = view->centre_x, cy = view->centre_y;
    const POINT start = screen(cx + 100, cy); // angle 0 from the centre
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", start.x, start.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    const POINT up = screen(cx + 100, cy - 100); // -45 degrees: across 0
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", up.x, up.y));
    const i32 after_up = view->transform.angle;
    const POINT down = screen(cx + 100, cy + 100); // +45 degrees
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", down.x, down.y));
    const i32 after_down = view->transform.angle;
    ASSERT_TRUE(in_xdo("mouseup 1"));
    // The pointer's angle is measured from the view centre; the sample is
    // the pixel's, so allow a few units.
    EXPECT_NEAR(after_up, 65536 - 8192, 200);
    EXPECT_NEAR(after_down, 8192, 200);
    EXPECT_EQ(view->render->xform.angle, view->transform.angle);
    EXPECT_EQ(view->drag_state, 0u);
}

TEST_F(ViewNav, RightPressResetsAndAngleHelpers)
{
    view_set_angle(view, 0x3000);
    view_set_zoom(view, 5 * 65536, nullptr);
    use_kind(BK_ROTATE_RESET);
    const POINT p = screen(100, 100);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(in_xdo("click 1"));
    EXPECT_EQ(view->transform.angle, 0);
    EXPECT_EQ(view->transform.zoom, 5u * 65536);
    use_kind(BK_VIEW_HOME);
    ASSERT_TRUE(in_xdo("click 1"));
    EXPECT_EQ(view->transform.zoom, 65536u);
    struct Case {
        double x, y;
        u16 angle;
        u32 rotate, direction;
    } const cases[] = {{1, 0, 0, 4, 4}, {0, 1, 0x4000, 8, 0}, {-1, 0, 0x8000, 12, 4}, {0, -1, 0xC000, 0, 0}};
    for (const Case& c : cases) {
        const double pt[2] = {c.x * 50, c.y * 50};
        EXPECT_EQ(pointer_angle(pt), c.angle);
        EXPECT_EQ(rotate_cursor_for(c.angle), c.rotate) << c.angle;
        EXPECT_EQ(direction_cursor_for(c.angle), c.direction) << c.angle;
    }
    const double a[2] = {10, 10}, b[2] = {10, 30};
    EXPECT_EQ(angle_between(a, b), 0x4000);
}

} // namespace

namespace {

// In a mirrored and already turned view the rotate drag still turns the
// picture with the pointer: the canvas point pressed on stays under the
// pointer as it goes round the centre.
TEST_F(ViewNav, RotateDragInAMirroredViewFollowsThePointer)
{
    use_kind(BK_ROTATE);
    view_home(view, 65536);
    view_set_angle(view, 0x1800);
    view_set_mirror(view, 1);
    ASSERT_EQ(view->transform.mirror_x, 1);
    const i32 cx = view->centre_x, cy = view->centre_y;
    double pressed[2];
    canvas_at(cx + 100, cy, pressed);
    const POINT start = screen(cx + 100, cy);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", start.x, start.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    const POINT mid = screen(cx + 71, cy + 71);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", mid.x, mid.y));
    const POINT end = screen(cx, cy + 100); // a quarter turn on the screen
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", end.x, end.y));
    double under[2];
    canvas_at(cx, cy + 100, under);
    ASSERT_TRUE(in_xdo("mouseup 1"));
    EXPECT_NEAR(under[0], pressed[0], 2.0);
    EXPECT_NEAR(under[1], pressed[1], 2.0);
    EXPECT_EQ(view->transform.mirror_x, 1) << "the mirror stays";
}

} // namespace
