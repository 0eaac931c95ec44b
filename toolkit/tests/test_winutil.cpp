// Window utilities on real windows: rectangles of gone windows, placement
// against an owner and the work area, the repaint throttle, monitors, track
// sizes and point conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/mem.h"
#include "toolkit/gdi.h"
#include "toolkit/tests/window_fixture.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

namespace {

int paints;

LRESULT paint_counter(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_PAINT) paints++;
    return win_default_proc(w, m, wp, lp);
}

class WinUtil : public window_test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    }
    HWND root(i32 x, i32 y, i32 w, i32 h, u32 style = WS_POPUP | WS_VISIBLE)
    {
        return keep(win_create(nullptr, paint_counter, nullptr, nullptr, style, 0, x, y, w, h, nullptr, 0, 0, L"r"));
    }
    RECT rect_of(HWND w)
    {
        RECT r;
        win_get_rect(w, &r);
        return r;
    }
    RECT work;
};

} // namespace

TEST_F(WinUtil, RectangleOfAGoneWindowIsZero)
{
    HWND w = root(30, 40, 100, 60);
    ASSERT_NE(w, nullptr);
    RECT r = rect_of(w);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.bottom, 100);
    WinBox b;
    EXPECT_EQ(win_get_size(w, &r), 100);
    EXPECT_EQ(r.bottom, 60);
    DestroyWindow(w);
    r = RECT{1, 2, 3, 4};
    win_get_rect(w, &r);
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
    b = WinBox{1, 2, 3, 4};
    win_get_rect_xywh(w, &b);
    EXPECT_EQ(b.x | b.y | b.width | b.height, 0);
    r = RECT{1, 2, 3, 4};
    EXPECT_EQ(win_get_size(w, &r), 0);
    EXPECT_EQ(r.right | r.bottom, 0);
    win_client_size(w, &r);
    EXPECT_EQ(r.right | r.bottom, 0);
}

// Flags 5 centre the window over its owner; the work area pulls it back
// when the owner hangs off the screen.
TEST_F(WinUtil, PlaceNearCentresOverTheOwnerInsideTheWorkArea)
{
    const i32 ww = work.right - work.left, wh = work.bottom - work.top;
    HWND dialog = root(0, 0, 200, 100);
    ASSERT_NE(dialog, nullptr);
    struct Case {
        const char* what;
        i32 x, y, w, h;        // the owner
        i32 want_x, want_y;    // the dialog
    };
    const Case cases[] = {
        {"inside", 100, 100, 400, 300, 200, 200},
        {"off the right and bottom", work.right - 100, work.bottom - 50, 400, 300, work.right - 200, work.bottom - 100},
        {"off the left and top", work.left - 390, work.top - 290, 400, 300, work.left, work.top},
        {"larger than the work area", work.left - 50, work.top - 50, ww + 100, wh + 100, work.left + ww / 2 - 100,
         work.top + wh / 2 - 50},
    };
    for (const Case& k : cases) {
        HWND owner = root(k.x, k.y, k.w, k.h);
        ASSERT_NE(owner, nullptr);
        win_place_near(dialog, owner, nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE);
        const RECT r = rect_of(dialog);
        EXPECT_EQ(r.left, k.want_x) << k.what;
        EXPECT_EQ(r.top, k.want_y) << k.what;
        EXPECT_EQ(r.right - r.left, 200) << k.what; // size unchanged
        DestroyWindow(owner);
    }
    // Right and bottom edges; a client rectangle of the reference; no
    // reference: the given screen rectangle.
    HWND owner = root(100, 100, 400, 300);
    win_place_near(dialog, owner, nullptr, WIN_PLACE_RIGHT | WIN_PLACE_BOTTOM);
    EXPECT_EQ(rect_of(dialog).left, 300);
    EXPECT_EQ(rect_of(dialog).top, 300);
    const RECT inner = {10, 20, 50, 60};
    win_place_near(dialog, owner, &inner, 0);
    EXPECT_EQ(rect_of(dialog).left, 110);
    EXPECT_EQ(rect_of(dialog).top, 120);
    const RECT screen = {30, 40, 70, 80};
    win_place_near(dialog, nullptr, &screen, 0);
    EXPECT_EQ(rect_of(dialog).left, work.left > 30 ? work.left : 30);
    EXPECT_EQ(rect_of(dialog).top, work.top > 40 ? work.top : 40);
    // Nothing at all: the work area's centre.
    win_place_near(dialog, nullptr, nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE);
    EXPECT_EQ(rect_of(dialog).left, (work.left + work.right) / 2 - 100);
}

TEST_F(WinUtil, PlaceBesideTheAnchor)
{
    HWND popup = root(10, 10, 200, 150);
    ASSERT_NE(popup, nullptr);
    // Fits below: just under the anchor, overlapping by 2.
    RECT anchor = {300, 200, 360, 220};
    win_place_beside(nullptr, popup, &anchor, 2);
    EXPECT_EQ(rect_of(popup).left, 10);
    EXPECT_EQ(rect_of(popup).top, 218);
    // Below the bottom: pushed up to the bottom, to the right of the anchor.
    RECT vs;
    win_monitor_rects(nullptr, nullptr, &vs);
    anchor = RECT{300, vs.bottom - 40, 360, vs.bottom - 20};
    win_place_beside(nullptr, popup, &anchor, 2);
    EXPECT_EQ(rect_of(popup).left, 358);
    EXPECT_EQ(rect_of(popup).top, vs.bottom - 150);
    // No room to the right: to the left.
    anchor = RECT{vs.right - 100, vs.bottom - 40, vs.right - 20, vs.bottom - 20};
    win_place_beside(nullptr, popup, &anchor, 2);
    EXPECT_EQ(rect_of(popup).left, vs.right - 100 + 2 - 200);
}

// Without an anchor there is nothing to place beside: the window keeps its
// place, pulled back into the work area where it hangs off it.
TEST_F(WinUtil, PlaceBesideWithoutAnAnchorKeepsTheWindowOnScreen)
{
    RECT vs;
    win_monitor_rects(nullptr, nullptr, &vs);
    HWND popup = root(vs.right - 50, vs.bottom - 20, 200, 150);
    ASSERT_NE(popup, nullptr);
    win_place_beside(nullptr, popup, nullptr, 2);
    EXPECT_EQ(rect_of(popup).left, vs.right - 200);
    EXPECT_EQ(rect_of(popup).top, vs.bottom - 150);
    SetWindowPos(popup, nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    win_place_beside(popup, popup, nullptr, 2);
    EXPECT_EQ(rect_of(popup).left, std::max<LONG>(40, work.left));
    EXPECT_EQ(rect_of(popup).top, std::max<LONG>(60, work.top));
}

// The progress throttle repaints on every n-th call; a size/move loop
// starts the count again.
TEST_F(WinUtil, UpdateEveryTenthCall)
{
    HWND w = root(50, 50, 120, 80);
    ASSERT_NE(w, nullptr);
    UpdateWindow(w);
    paints = 0;
    std::vector<int> painted_at;
    for (int call = 1; call <= 25; call++) {
        InvalidateRect(w, nullptr, FALSE);
        const int before = paints;
        win_update_every(w, 10);
        if (paints != before) painted_at.push_back(call);
    }
    EXPECT_EQ(painted_at, (std::vector<int>{10, 20}));
    SendMessageW(w, WM_ENTERSIZEMOVE, 0, 0);
    SendMessageW(w, WM_EXITSIZEMOVE, 0, 0);
    painted_at.clear();
    for (int call = 1; call <= 10; call++) {
        InvalidateRect(w, nullptr, FALSE);
        const int before = paints;
        win_update_every(w, 10);
        if (paints != before) painted_at.push_back(call);
    }
    EXPECT_EQ(painted_at, (std::vector<int>{10}));
    // An immediate redraw paints at once; a plain one waits.
    UpdateWindow(w);
    paints = 0;
    win_redraw(w, 0);
    EXPECT_EQ(paints, 0);
    win_redraw(w, RDW_UPDATENOW);
    EXPECT_EQ(paints, 1);
}

TEST_F(WinUtil, MonitorRectangles)
{
    RECT monitor{}, area{};
    EXPECT_FALSE(win_monitor_rects(nullptr, &monitor, &area));
    EXPECT_EQ(monitor.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(monitor.right - monitor.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(monitor.bottom - monitor.top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_EQ(area.right, monitor.right);
    EXPECT_EQ(area.bottom, monitor.bottom);
    HWND w = root(10, 10, 50, 50);
    EXPECT_TRUE(win_monitor_rects(w, &monitor, &area)); // the one screen is the primary one
    EXPECT_EQ(monitor.right - monitor.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(area.left, work.left);
    EXPECT_EQ(area.bottom, work.bottom);
}

TEST_F(WinUtil, TrackSizesAndPlacement)
{
    HWND w = root(20, 20, 100, 80, WS_POPUP);
    ASSERT_NE(w, nullptr);
    win_set_min_track_size(w, 150, 0);   // 0 keeps the height's minimum
    win_set_min_track_size(w, -1, 90);
    win_set_max_track_size(w, 400, -1);  // negative keeps the height's maximum
    const WININFO* info = win_info(w);
    EXPECT_EQ(info->min_track_cx, 150);
    EXPECT_EQ(info->min_track_cy, 90);
    EXPECT_EQ(info->max_track_cx, 400);
    EXPECT_EQ(info->max_track_cy, 0);
    // Shown, it grows to its minimum first.
    win_show_window(w, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(w));
    RECT r = rect_of(w);
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_EQ(r.bottom - r.top, 90);
    // The normal rectangle of a placement is kept within the track sizes.
    WINDOWPLACEMENT p{};
    p.rcNormalPosition = RECT{30, 40, 30 + 900, 40 + 10};
    win_set_placement(w, &p, SW_SHOWNOACTIVATE);
    r = rect_of(w);
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(r.bottom - r.top, 90);
    win_set_max_track_size(w, 0, -1); // 0: no maximum
    win_set_placement(w, &p, SW_SHOWNOACTIVATE);
    EXPECT_EQ(rect_of(w).right - rect_of(w).left, 900);
}

TEST_F(WinUtil, PointsAndChildRectangles)
{
    // Away from the corner where windows of tests running beside this one sit.
    const i32 X = 700, Y = 400;
    HWND r = root(X, Y, 300, 200);
    HWND c = win_create(r, nullptr, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 20, 30, 60, 40, nullptr, 0, 1, L"c");
    ASSERT_NE(c, nullptr);
    WinBox b;
    EXPECT_EQ(win_get_rect_in_parent(c, &b), 20);
    EXPECT_EQ(b.y, 30);
    EXPECT_EQ(b.width, 60);
    EXPECT_EQ(win_get_rect_in_parent(r, &b), X); // a root: screen coordinates
    // Signed 16-bit words.
    const WinPoint p = win_lparam_to_point(MAKELPARAM(-5, -7));
    EXPECT_EQ(win_point_x(p), -5);
    EXPECT_EQ(win_point_y(p), -7);
    const WinPoint s = win_client_to_screen(c, 1, 2);
    EXPECT_EQ(win_point_x(s), X + 21);
    EXPECT_EQ(win_point_y(s), Y + 32);
    EXPECT_EQ(win_screen_xy_to_client(c, X + 21, Y + 32), MAKELPARAM(1, 2));
    EXPECT_EQ(win_screen_to_client(c, s), win_point(1, 2));
    EXPECT_EQ(win_client_to_window(r, 5, 5), win_point(5, 5)); // a popup without frame
    EXPECT_EQ(win_screen_xy_to_window(r, X - 10, Y - 10), win_point(-10, -10));
    RECT cr = {0, 0, 10, 10}, out;
    win_client_rect_to_screen(c, &cr, &out);
    EXPECT_EQ(out.left, X + 20);
    EXPECT_EQ(out.bottom, Y + 40);
    // The framework window at a point, and the visible child there.
    EXPECT_EQ(win_from_point(win_point(X + 25, Y + 35)), c);
    EXPECT_EQ(win_from_point(win_point(X + 5, Y + 5)), r);
    EXPECT_EQ(win_from_window_point(r, win_point(25, 35)), c);
    EXPECT_EQ(win_child_at(r, win_point(X + 25, Y + 35)), c);
    ShowWindow(c, SW_HIDE);
    EXPECT_EQ(win_child_at(r, win_point(X + 25, Y + 35)), r);
    // A window of another class is no framework window.
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, X + 400, Y, 30, 30, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(win_from_point(win_point(X + 410, Y + 10)), nullptr);
    DestroyWindow(plain);
    // Text helpers.
    win_set_text_format(r, L"%d/%s", 3, L"x");
    wchar_t t[16];
    EXPECT_EQ(win_get_text(r, t, 16), 3);
    EXPECT_STREQ(t, L"3/x");
    win_set_text_format(r, nullptr);
    win_get_text(r, t, 16);
    EXPECT_STREQ(t, L"3/x");
    win_enable(r, false);
    EXPECT_FALSE(win_is_enabled(r));
    win_enable(r, true);
    EXPECT_TRUE(win_is_enabled(r));
}

namespace {

// A reply hook that, like a session reply opening a modal wait, posts more
// work and reads the queue again from inside itself.
std::vector<UINT> hook_saw;
int hook_depth, hook_max_depth;

void nesting_hook()
{
    hook_depth++;
    if (hook_depth > hook_max_depth) hook_max_depth = hook_depth;
    MSG m{};
    if (hook_saw.size() < 3) {
        PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1 + (UINT)hook_saw.size(), 0, 0);
        const size_t slot = hook_saw.size();
        hook_saw.push_back(0);
        if (win_get_message(&m) > 0) hook_saw[slot] = m.message;
    }
    hook_depth--;
}

} // namespace

// The hook runs once after every message taken, also when it reads the
// queue itself; the quit message runs no reply.
TEST(WinReplyHook, RunsAfterEachReadAndNestsInsideItself)
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    hook_saw.clear();
    hook_depth = hook_max_depth = 0;
    win_set_reply_hook(nesting_hook);
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    ASSERT_GT(win_get_message(&m), 0);
    EXPECT_EQ(m.message, (UINT)WM_APP);
    EXPECT_EQ(hook_saw, (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3}));
    EXPECT_EQ(hook_max_depth, 4);
    EXPECT_EQ(hook_depth, 0);

    hook_saw.clear();
    hook_max_depth = 0;
    PostQuitMessage(7);
    EXPECT_EQ(win_get_message(&m), 0);
    EXPECT_EQ(m.wParam, (WPARAM)7);
    EXPECT_EQ(hook_max_depth, 0);

    // Without a hook a read runs nothing.
    win_set_reply_hook(nullptr);
    win_run_replies();
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    EXPECT_GT(win_get_message(&m), 0);
    EXPECT_EQ(hook_max_depth, 0);
}
