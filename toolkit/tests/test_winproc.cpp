// The framework window procedure on real windows: automatic capture, wheel
// forwarding, input blocking, hover tracking, capture modes, the monitor
// check, the pen-contact rule and the held post.
#include <gtest/gtest.h>

#include <algorithm>

#include <initializer_list>
#include <vector>

#include "toolkit/gdi.h"
#include "toolkit/penptr.h"
#include "toolkit/tests/window_failure.h"
#include "toolkit/tests/window_fixture.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

using namespace window_test;

namespace {


bool recorded(UINT m)
{
    switch (m) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_CAPTURECHANGED:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_NCMOUSEMOVE:
    case WM_VSCROLL:
    case WMX_WHEEL:
    case WMX_MOUSEENTER:
    case WMX_MOUSELEAVE:
    case WMX_NCMOUSEENTER:
    case WMX_NCMOUSELEAVE:
    case WMX_HOTCHANGED:
    case WMX_ENTERMODE:
    case WMX_EXITMODE:
    case WMX_AUTOCAPTURESTART:
    case WMX_AUTOCAPTUREEND:
    case WMX_MONITORCHANGED:
    case WMX_FOCUSCHANGED:
    case WM_APP:
        return true;
    }
    return false;
}

LRESULT record_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (recorded(m)) seen.push_back({w, m, wp, lp});
    return win_default_proc(w, m, wp, lp);
}

class WinProc : public WindowTest {
protected:
    void TearDown() override
    {
        ReleaseCapture();
        win_pen_contact = 0;
        WindowTest::TearDown();
        win_track_hover(nullptr, nullptr, nullptr, 0, 0);
        pump();
    }
    HWND root(u32 style = 0, u32 level = 0, i32 x = 40, i32 y = 40)
    {
        HWND r = win_create(nullptr, record_handler, nullptr, nullptr, WS_POPUP | WS_VISIBLE | style, 0, x, y, 300, 200,
                            nullptr, level, 0, L"root");
        return keep(r);
    }
    HWND child(HWND parent, u32 style = 0, i32 x = 10, i32 y = 10)
    {
        HWND c = win_create(parent, record_handler, nullptr, nullptr, WS_CHILD | WS_VISIBLE | style, 0, x, y, 100, 80,
                            nullptr, 0, 3, L"child");
        return keep(c);
    }
};

} // namespace

// Style 0x08: the first button captures; other presses are dropped; the up
// of the capturing button comes only when the last button is released.
TEST_F(WinProc, AutomaticCapture)
{
    HWND r = root();
    HWND w = child(r, WINSTYLE_AUTO_CAPTURE);
    ASSERT_NE(w, nullptr);
    pump();
    seen.clear();
    const LPARAM at = MAKELPARAM(20, 30);
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, at);
    EXPECT_EQ(GetCapture(), w);
    EXPECT_EQ(win_info(w)->auto_capture_button, (u32)WM_LBUTTONDOWN);
    SendMessageW(w, WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, at);  // dropped
    SendMessageW(w, WM_LBUTTONUP, MK_RBUTTON, at);                 // the right is still down
    EXPECT_EQ(GetCapture(), w);
    SendMessageW(w, WM_RBUTTONUP, 0, MAKELPARAM(25, 35));          // the last button
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(messages_of(w, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CAPTURECHANGED}),
              (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_CAPTURECHANGED}));
    // The handler sees the capturing button's state, shift kept.
    EXPECT_EQ(last_of(w, WM_LBUTTONDOWN)->wp, (WPARAM)(MK_LBUTTON | MK_SHIFT));
    EXPECT_EQ(last_of(w, WM_LBUTTONUP)->wp, (WPARAM)(MK_LBUTTON | MK_SHIFT));
    EXPECT_EQ(last_of(w, WM_LBUTTONUP)->lp, MAKELPARAM(25, 35));
    EXPECT_EQ(last_of(w, WM_CAPTURECHANGED)->wp, (WPARAM)513);
    // The root heard the start and the end; only shift and control remain.
    EXPECT_EQ(count_of(r, WMX_AUTOCAPTURESTART), 1);
    EXPECT_EQ(count_of(r, WMX_AUTOCAPTUREEND), 1);
    EXPECT_EQ(win_info(w)->auto_capture_button, 0u);
    EXPECT_EQ(win_info(w)->key_state, (i64)MK_SHIFT);

    // A press while another window holds the capture is dropped; a double
    // click starts the capture as its button's press.
    HWND other = child(r, 0, 150, 10);
    SetCapture(other);
    seen.clear();
    SendMessageW(w, WM_MBUTTONDOWN, MK_MBUTTON, at);
    EXPECT_EQ(count_of(w, WM_MBUTTONDOWN), 0);
    ReleaseCapture();
    SendMessageW(w, WM_RBUTTONDBLCLK, MK_RBUTTON, at);
    EXPECT_EQ(count_of(w, WM_RBUTTONDOWN), 1);
    EXPECT_EQ(GetCapture(), w);
    // Moves under automatic capture carry the captured key state.
    SendMessageW(w, WM_MOUSEMOVE, 0, at);
    ASSERT_EQ(count_of(w, WM_MOUSEMOVE), 1);
    EXPECT_EQ(seen.back().wp, (WPARAM)MK_RBUTTON);
    SendMessageW(w, WM_RBUTTONUP, 0, at);
    EXPECT_EQ(count_of(w, WM_RBUTTONUP), 1);
    EXPECT_EQ(GetCapture(), nullptr);
}

// Wheel notches: the remainder carries over in one direction only.
TEST_F(WinProc, WheelForwarding)
{
    HWND r = root();
    HWND w = child(r);
    ASSERT_NE(w, nullptr);
    pump();
    SetCapture(w);
    seen.clear();
    POINT origin = {0, 0};
    ClientToScreen(w, &origin);
    const LPARAM screen = MAKELPARAM(origin.x + 7, origin.y + 9);
    struct Turn {
        i16 delta;
        i32 sent; // 0: nothing sent
    };
    const Turn turns[] = {
        {60, 0}, {60, 120},                  // two halves make one notch
        {60, 0}, {-60, 0}, {60, 0},          // reversing drops the remainder
        {-200, -120}, {-40, -120},           // -80 kept, then -120 more
        {360, 360},                          // reversed again: the -0 remainder, three notches
    };
    for (const Turn& t : turns) {
        seen.clear();
        SendMessageW(r, WM_MOUSEWHEEL, MAKEWPARAM(0, (u16)t.delta), screen);
        if (!t.sent) {
            EXPECT_EQ(count_of(w, WMX_WHEEL), 0) << t.delta;
            continue;
        }
        ASSERT_EQ(count_of(w, WMX_WHEEL), 1) << t.delta;
        EXPECT_EQ((i32)seen.back().wp, t.sent);
        EXPECT_EQ(seen.back().lp, MAKELPARAM(7, 9)); // client coordinates
    }
    ReleaseCapture();
    EXPECT_EQ(win_wheel_remainder(), 0);
}

// An unhandled wheel scrolls a window with a vertical scroll bar by lines,
// or goes up to a parent that takes its children's wheel.
TEST_F(WinProc, WheelDefaultScrollsOrGoesToTheParent)
{
    HWND r = root();
    HWND list = child(r, WS_VSCROLL);
    HWND outer = child(r, WINSTYLE_WHEEL_FROM_CHILDREN, 150, 10);
    HWND inner = child(outer);
    ASSERT_NE(inner, nullptr);
    pump();
    seen.clear();
    SendMessageW(list, WMX_WHEEL, (WPARAM)(i32)-240, MAKELPARAM(1, 2));
    std::vector<WPARAM> codes;
    for (const Seen& s : seen)
        if (s.window == list && s.message == WM_VSCROLL) codes.push_back(s.wp);
    EXPECT_EQ(codes, (std::vector<WPARAM>{SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}));
    seen.clear();
    SendMessageW(inner, WMX_WHEEL, 120, 0);
    EXPECT_EQ(count_of(outer, WMX_WHEEL), 1);
    EXPECT_EQ(count_of(outer, WM_VSCROLL), 2); // one line and the end
    EXPECT_EQ(count_of(inner, WM_VSCROLL), 0);
}

TEST_F(WinProc, BlockedInput)
{
    HWND r = root();
    HWND w = child(r);
    ASSERT_NE(w, nullptr);
    pump();
    win_block_input(r, true);
    EXPECT_EQ(win_info(w)->block_count, 0);
    seen.clear();
    SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageW(w, WM_KEYDOWN, 'A', 0);
    SendMessageW(w, WM_CHAR, 'a', 0);
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(3, 3)); // no capture: dropped too
    SendMessageW(w, WMX_WHEEL, 120, 0);
    EXPECT_TRUE(messages_of(w, {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_KEYDOWN, WM_CHAR, WM_LBUTTONUP, WMX_WHEEL}).empty());
    // Under a capture the button-ups still arrive.
    SetCapture(w);
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(count_of(w, WM_LBUTTONUP), 1);
    ReleaseCapture();
    win_block_input(r, false);
    seen.clear();
    SendMessageW(w, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(count_of(w, WM_KEYDOWN), 1);
    // Not below 0.
    win_block_input(r, false);
    EXPECT_EQ(win_info(r)->block_count, 0);
}

// A root hands its count to the other roots of its dialog group; a child
// to its descendants.
TEST_F(WinProc, BlockCountSpreadsToTheGroup)
{
    HWND a = root(0, 0x01000000);
    HWND b = root(0, 0x01000005);  // same group (top eight bits)
    HWND c = root(0, 0x02000000);  // another group
    HWND panel = child(a);
    HWND inner = child(panel);
    ASSERT_NE(inner, nullptr);
    win_info(a)->block_count = 299;
    win_block_input(a, true);
    EXPECT_EQ(win_info(a)->block_count, 300);
    EXPECT_EQ(win_info(b)->block_count, 300);
    EXPECT_EQ(win_info(c)->block_count, 0);
    EXPECT_EQ(win_info(panel)->block_count, 0);
    win_block_input(panel, true);
    EXPECT_EQ(win_info(panel)->block_count, 1);
    EXPECT_EQ(win_info(inner)->block_count, 1);
    // At the ceiling nothing changes and nothing spreads.
    win_info(a)->block_count = 0x7FFFFFFE;
    win_info(b)->block_count = 5;
    win_block_input(a, true);
    EXPECT_EQ(win_info(a)->block_count, 0x7FFFFFFE);
    EXPECT_EQ(win_info(b)->block_count, 5);
}

TEST_F(WinProc, FirstPositionChangeOfARootReportsItsMonitor)
{
    HWND r = root();
    ASSERT_NE(r, nullptr);
    pump();
    ASSERT_EQ(count_of(r, WMX_MONITORCHANGED), 1);
    EXPECT_EQ((HMONITOR)last_of(r, WMX_MONITORCHANGED)->lp, MonitorFromWindow(r, MONITOR_DEFAULTTONEAREST));
    // Moving on the same monitor posts nothing more.
    SetWindowPos(r, nullptr, 60, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump();
    EXPECT_EQ(count_of(r, WMX_MONITORCHANGED), 1);
}

// While a pen touches the screen mouse messages are dropped, the
// framework's own copies pass, and posts wait for the next press.
TEST_F(WinProc, PenContactAndTheHeldPost)
{
    HWND r = root();
    HWND w = child(r);
    ASSERT_NE(w, nullptr);
    pump();
    seen.clear();
    win_pen_contact = PEN_CONTACT_DOWN;
    SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(4, 5));
    EXPECT_EQ(count_of(w, WM_MOUSEMOVE), 0);
    SendMessageW(w, WMX_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(4, 5));
    ASSERT_EQ(count_of(w, WM_MOUSEMOVE), 1);
    EXPECT_EQ(seen.back().lp, MAKELPARAM(4, 5));
    SendMessageW(w, WMX_NCMOUSEMOVE, HTCAPTION, MAKELPARAM(1, 1));
    EXPECT_EQ(count_of(w, WM_NCMOUSEMOVE), 1);

    const bool pointer = win_pointer_input;
    win_pointer_input = true;
    seen.clear();
    win_post_message(w, WM_APP, 1, 2);
    win_post_message(w, WM_APP, 3, 4); // replaces the first
    pump();
    EXPECT_EQ(count_of(w, WM_APP), 0);
    win_pen_contact = 0;
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, 0); // releases the post, is dropped
    EXPECT_EQ(count_of(w, WM_LBUTTONDOWN), 0);
    pump();
    ASSERT_EQ(count_of(w, WM_APP), 1);
    // Other messages (the hover timer's, a pointer move) may come after it.
    const auto held = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.window == w && s.message == WM_APP; });
    EXPECT_EQ(held->wp, 3u);
    // Without contact a post goes out at once.
    seen.clear();
    win_post_message(w, WM_APP, 5, 6);
    pump();
    EXPECT_EQ(count_of(w, WM_APP), 1);
    win_pointer_input = pointer;
}

// Nested capture modes are bracketed once at the root.
TEST_F(WinProc, CaptureModesNest)
{
    HWND r = root();
    HWND w = child(r);
    ASSERT_NE(w, nullptr);
    seen.clear();
    SendMessageW(w, WMX_ENTERNCLOOP, 0, 0);
    SendMessageW(r, WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_EQ(win_info(r)->modes, WINMODE_NCLOOP | WINMODE_SIZEMOVE);
    SendMessageW(r, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(count_of(r, WMX_EXITMODE), 0);
    SendMessageW(w, WMX_EXITNCLOOP, 0, 0);
    EXPECT_EQ(win_info(r)->modes, 0);
    ASSERT_EQ(count_of(r, WMX_ENTERMODE), 1);
    ASSERT_EQ(count_of(r, WMX_EXITMODE), 1);
    EXPECT_EQ(last_of(r, WMX_ENTERMODE)->wp, (WPARAM)WMX_ENTERNCLOOP);
    EXPECT_EQ((HWND)last_of(r, WMX_ENTERMODE)->lp, w);
    EXPECT_EQ(last_of(r, WMX_EXITMODE)->wp, (WPARAM)WMX_EXITNCLOOP);
    // A size/move loop restarts the update count.
    win_info(r)->update_count = 7;
    SendMessageW(r, WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_EQ(win_info(r)->update_count, 0);
    SendMessageW(r, WM_EXITSIZEMOVE, 0, 0);
}

// Moves between two children: leave and enter notifications in order, and
// the inside chain up to the root.
TEST_F(WinProc, HoverMovesBetweenWindows)
{
    const std::initializer_list<UINT> hover = {WMX_HOTCHANGED, WMX_NCMOUSEENTER, WMX_NCMOUSELEAVE,
                                               WMX_MOUSEENTER, WMX_MOUSELEAVE, WM_MOUSEMOVE};
    const std::vector<UINT> entered = {WMX_HOTCHANGED, WMX_NCMOUSEENTER, WMX_MOUSEENTER, WM_MOUSEMOVE};
    HWND r = root();
    HWND a = child(r);
    HWND b = child(r, 0, 150, 10);
    ASSERT_NE(b, nullptr);
    pump();
    win_info(r)->frame_active = 1;
    win_track_hover(nullptr, nullptr, nullptr, 0, 0);
    seen.clear();
    SendMessageW(a, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    EXPECT_EQ(win_client_hover(), a);
    EXPECT_EQ(win_frame_hover(), a);
    EXPECT_TRUE(win_info(a)->mouse_inside);
    EXPECT_TRUE(win_info(r)->mouse_inside);
    EXPECT_EQ(messages_of(a, hover), entered);
    EXPECT_EQ(count_of(r, WMX_HOTCHANGED), 1);
    seen.clear();
    SendMessageW(b, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    EXPECT_EQ(messages_of(a, hover), (std::vector<UINT>{WMX_MOUSELEAVE, WMX_HOTCHANGED, WMX_NCMOUSELEAVE}));
    EXPECT_EQ(messages_of(b, hover), entered);
    EXPECT_FALSE(win_info(a)->mouse_inside);
    EXPECT_TRUE(win_info(r)->mouse_inside);
    EXPECT_EQ(count_of(r, WMX_HOTCHANGED), 0); // the root stayed inside
    // While a window holds the capture the hover stays.
    SetCapture(b);
    seen.clear();
    SendMessageW(a, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    EXPECT_EQ(win_client_hover(), b);
    ReleaseCapture();
    // Ending every hover clears the chain.
    win_track_hover(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_FALSE(win_info(b)->mouse_inside);
    EXPECT_FALSE(win_info(r)->mouse_inside);
    EXPECT_EQ(win_client_hover(), nullptr);
    // A window that leaves on destroy says so.
    SendMessageW(a, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    win_set_leave_on_destroy(a, true);
    seen.clear();
    DestroyWindow(a);
    EXPECT_EQ(count_of(a, WMX_MOUSELEAVE), 1);
    EXPECT_EQ(count_of(a, WMX_NCMOUSELEAVE), 1);
}

TEST_F(WinProc, FocusChangesReachTheRoot)
{
    HWND r = root();
    HWND a = child(r);
    HWND b = child(r, 0, 150, 10);
    ASSERT_NE(b, nullptr);
    SetForegroundWindow(r);
    SetFocus(a);
    seen.clear();
    SetFocus(b);
    EXPECT_FALSE(win_info(a)->has_focus);
    EXPECT_TRUE(win_info(b)->has_focus);
    ASSERT_EQ(count_of(r, WMX_FOCUSCHANGED), 1);
    EXPECT_EQ((HWND)last_of(r, WMX_FOCUSCHANGED)->wp, b);
    EXPECT_EQ((HWND)last_of(r, WMX_FOCUSCHANGED)->lp, a);
}

// Messages the class procedure answers itself.
TEST_F(WinProc, TransparentRootsAndReplies)
{
    HWND r = root(WINSTYLE_MOUSE_TRANSPARENT);
    HWND w = child(r);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    EXPECT_EQ(SendMessageW(r, WMX_NCHITTEST, 0, 0), HTTRANSPARENT);
    static int replies;
    replies = 0;
    win_set_reply_hook([] { replies++; });
    EXPECT_EQ(SendMessageW(w, WMX_DOREP, 0, 0), 0);
    EXPECT_EQ(replies, 1);
    win_set_reply_hook(nullptr);
    // The pen message for a window without a tablet context is answered 0.
    EXPECT_EQ(SendMessageW(w, WMX_V1WTCTRL_PACKET, 12345, 0), 0);
}

// Real buttons from the X server (the realinput script presses them while
// this runs): left down, right down, left up, right up over a window with
// automatic capture.
TEST(RealInput, AutomaticCaptureFromTheMouse)
{
    if (!GetEnvironmentVariableW(L"NEV_REAL_INPUT", nullptr, 0)) GTEST_SKIP() << "run by the realinput script";
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    ASSERT_EQ(ui_init(), 0);
    seen.clear();
    HWND r = win_create(nullptr, record_handler, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 1200, 700, 300, 200,
                        nullptr, 0, 0, L"nev-autocapture");
    ASSERT_NE(r, nullptr) << window_failure_reason();
    HWND w = win_create(r, record_handler, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WINSTYLE_AUTO_CAPTURE, 0, 0, 0,
                        300, 200, nullptr, 0, 1, L"");
    ASSERT_NE(w, nullptr);
    // Until the capture has ended after a press, or 30 seconds.
    const DWORD start = GetTickCount();
    SetTimer(r, 1, 50, nullptr);
    MSG m;
    while (GetTickCount() - start < 30000 && win_get_message(&m) > 0) {
        DispatchMessageW(&m);
        if (count_of(w, WM_CAPTURECHANGED) > 0) break;
    }
    const std::vector<UINT> got =
        messages_of(w, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CAPTURECHANGED});
    EXPECT_EQ(got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_CAPTURECHANGED}));
    ASSERT_NE(last_of(w, WM_CAPTURECHANGED), nullptr);
    EXPECT_EQ(last_of(w, WM_CAPTURECHANGED)->wp, (WPARAM)513);
    EXPECT_EQ(GetCapture(), nullptr);
    // The pointer entered the window on its way: hover notifications came.
    EXPECT_GE(count_of(w, WMX_MOUSEENTER), 1);
    DestroyWindow(r);
    ui_exit();
}
