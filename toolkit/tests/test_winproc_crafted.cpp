// The framework window procedure under hostile message sequences: handlers
// that destroy their own window in the middle of the procedure's work,
// extreme wheel deltas, blocking counters at their limits. The records live
// in guard pages here, so a touch of a freed record faults on the spot.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "toolkit/tests/window_fixture.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"

using namespace window_test;

namespace {

// The message on which the handler destroys its own window (0: never).
UINT destroy_on;

LRESULT hostile_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_VSCROLL || m == WMX_WHEEL) seen.push_back({w, m, wp, lp});
    if (destroy_on && m == destroy_on) {
        destroy_on = 0;
        DestroyWindow(w);
        return 0;
    }
    return win_default_proc(w, m, wp, lp);
}

class WinProcHostile : public WindowTest {
protected:
    void SetUp() override
    {
        guard_was = mem_guard_enabled();
        mem_guard_set(true);
        WindowTest::SetUp();
        destroy_on = 0;
    }
    void TearDown() override
    {
        ReleaseCapture();
        destroy_on = 0;
        WindowTest::TearDown();
        win_track_hover(nullptr, nullptr, nullptr, 0, 0);
        pump();
        mem_guard_set(guard_was);
    }
    HWND root(u32 style = 0)
    {
        return keep(win_create(nullptr, hostile_handler, nullptr, nullptr, WS_POPUP | WS_VISIBLE | style, 0, 40, 40,
                               300, 200, nullptr, 0, 0, L"root"));
    }
    HWND child(HWND parent, u32 style = 0, i32 x = 10)
    {
        return keep(win_create(parent, hostile_handler, nullptr, nullptr, WS_CHILD | WS_VISIBLE | style, 0, x, 10, 100,
                               80, nullptr, 0, 3, L"child"));
    }
    bool guard_was = false;
};

} // namespace

// A window that closes itself on a notification the procedure sends on the
// way to the message's handler (a hover popup that goes away when entered, a
// panel that closes on a size change) must leave the procedure with its record
// untouched.
TEST_F(WinProcHostile, HandlerDestroysItsWindowMidway)
{
    struct Case {
        const char* name;
        UINT destroy_on;
        UINT message;
        WPARAM wp;
        u32 style;
    };
    const Case cases[] = {
        {"enter on move", WMX_MOUSEENTER, WM_MOUSEMOVE, 0, 0},
        {"frame enter on move", WMX_NCMOUSEENTER, WM_MOUSEMOVE, 0, 0},
        {"enter on press", WMX_MOUSEENTER, WM_LBUTTONDOWN, MK_LBUTTON, 0},
        {"enter on captured press", WMX_MOUSEENTER, WM_LBUTTONDOWN, MK_LBUTTON, WINSTYLE_AUTO_CAPTURE},
        {"captured press", WM_LBUTTONDOWN, WM_LBUTTONDOWN, MK_LBUTTON, WINSTYLE_AUTO_CAPTURE},
        {"frame enter on frame move", WMX_NCMOUSEENTER, WM_NCMOUSEMOVE, HTCAPTION, 0},
        {"size", WM_SIZE, WM_SIZE, 0, 0},
        {"hot on move", WMX_HOTCHANGED, WM_MOUSEMOVE, 0, 0},
        {"frame enter on frame press", WMX_NCMOUSEENTER, WM_NCLBUTTONDOWN, HTCAPTION, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        win_track_hover(nullptr, nullptr, nullptr, 0, 0);
        HWND r = root();
        HWND w = child(r, k.style);
        ASSERT_NE(w, nullptr);
        pump();
        win_track_hover(nullptr, nullptr, nullptr, 0, 0);
        // Hot-state notices go only to windows of an active frame.
        if (WININFO* owner = win_info(w)->frame_owner) owner->frame_active = 1;
        destroy_on = k.destroy_on;
        // A handler call that faults is caught and only reported: the
        // report is what shows a touch of the freed record.
        HWND keeps_errors = err_error_window_get();
        err_set_error_window(nullptr);
        err_clear_categories();
        SendMessageW(w, k.message, k.wp, MAKELPARAM(5, 6));
        ErrorSummary faults;
        err_summary_peek(&faults);
        err_set_error_window(keeps_errors);
        EXPECT_EQ(faults.count, 0u);
        EXPECT_FALSE(IsWindow(w));
        EXPECT_EQ(GetCapture(), nullptr);
        DestroyWindow(r);
        pump();
    }
}

// However far the wheel turns in one go, the notches it sends scroll in the
// direction it turned.
TEST_F(WinProcHostile, ExtremeWheelDeltasKeepTheirDirection)
{
    HWND r = root();
    HWND list = child(r, WS_VSCROLL);
    ASSERT_NE(list, nullptr);
    pump();
    SetCapture(list);
    struct Case {
        i16 first, second;
        WPARAM code;
    };
    const Case cases[] = {
        {119, 32767, SB_LINEUP},
        {-119, -32768, SB_LINEDOWN},
        {0, 32767, SB_LINEUP},
        {0, -32768, SB_LINEDOWN},
    };
    for (const Case& k : cases) {
        // A reversed turn clears what an earlier case left.
        SendMessageW(r, WM_MOUSEWHEEL, MAKEWPARAM(0, (u16)(k.first > 0 ? -1 : 1)), 0);
        SendMessageW(r, WM_MOUSEWHEEL, MAKEWPARAM(0, (u16)k.first), 0);
        seen.clear();
        SendMessageW(r, WM_MOUSEWHEEL, MAKEWPARAM(0, (u16)k.second), 0);
        const i32 total = k.first + k.second;
        const i32 notches = (total < 0 ? -total : total) / 120;
        int same = 0, other = 0, end = 0;
        for (const Seen& s : seen) {
            if (s.window != list || s.message != WM_VSCROLL) continue;
            if (s.wp == k.code) same++;
            else if (s.wp == SB_ENDSCROLL) end++;
            else other++;
        }
        EXPECT_EQ(same, notches) << k.first << " then " << k.second;
        EXPECT_EQ(other, 0) << k.first << " then " << k.second;
        EXPECT_EQ(end, 1) << k.first << " then " << k.second;
        EXPECT_GE(win_wheel_remainder(), -119);
        EXPECT_LE(win_wheel_remainder(), 119);
    }
}

// The blocking counter stays within 0..0x7FFFFFFE and hands its value to the
// window's group without wrapping.
TEST_F(WinProcHostile, BlockCountersAtTheirLimits)
{
    HWND r = root();
    HWND w = child(r);
    HWND inner = child(w);
    ASSERT_NE(inner, nullptr);
    WININFO* ri = win_info(r);
    WININFO* wi = win_info(w);
    WININFO* ii = win_info(inner);
    win_block_input(w, false); // below 0: nothing
    EXPECT_EQ(wi->block_count, 0);
    EXPECT_FALSE(win_input_blocked(wi));
    wi->block_count = 0x7FFFFFFD;
    win_block_input(w, true);
    win_block_input(w, true); // at the cap: nothing
    EXPECT_EQ(wi->block_count, 0x7FFFFFFE);
    EXPECT_EQ(ii->block_count, 0x7FFFFFFE);
    win_block_input(w, false);
    EXPECT_EQ(ii->block_count, 0x7FFFFFFD);
    // A blocked root blocks a child whose own count is 0; dropping the root's
    // count to 0 unblocks it.
    wi->block_count = 0;
    win_block_input(r, true);
    EXPECT_TRUE(win_input_blocked(wi));
    win_block_input(r, false);
    win_block_input(r, false);
    EXPECT_EQ(ri->block_count, 0);
    EXPECT_FALSE(win_input_blocked(wi));
}
