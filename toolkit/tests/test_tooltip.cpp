// Tooltips and the hover timer, tick by tick with the real cursor: the delay
// before a control's tooltip shows and the switch to a neighbour's text, the
// questions a dynamic-text window is asked, the tooltip kept on the virtual
// screen, a disabled dialog ending hover and tooltip, and the end of pen
// proximity when samples stop.
#include "toolkit/tests/window_fixture.h"

#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "toolkit/pen.h"
#include "toolkit/tooltip.h"
#include "toolkit/winutil.h"

#include <algorithm>
#include <string>

using namespace window_test;

namespace {

// Framework texts used as tooltips: the controls' ids.
constexpr u32 TIP_A = 0x30042; // "OK(O)"
constexpr u32 TIP_B = 0x30043; // "Cancel(C)"

int txid_questions, text_questions;
u32 last_text_id;

// Tooltip mode 2: the text id is the 50-pixel band of the point's x.
LRESULT dynamic_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (m) {
    case WMX_DYNTTQUERYTXID:
        txid_questions++;
        return 1 + (u32)(i16)LOWORD(lp) / 50;
    case WMX_DYNTTQUERYTEXT: {
        text_questions++;
        last_text_id = (u32)wp;
        wsb_append((WStrBuilder*)lp, (L"band " + std::to_wstring(wp)).c_str());
        return 1;
    }
    }
    return win_default_proc(w, m, wp, lp);
}

// Pumps until the window is gone or 10 s passed: the milliseconds it took,
// less the longest wait between two looks (a loaded machine may give this
// thread its looks late, and a timer's close is seen only at a look); -1
// when it stayed.
int ms_until_gone(HWND w)
{
    const DWORD start = GetTickCount();
    DWORD last = start, longest_gap = 0;
    while (IsWindow(w)) {
        const DWORD now = GetTickCount();
        longest_gap = std::max(longest_gap, now - last);
        last = now;
        if (now - start > 10000) return -1;
        pump();
        Sleep(20);
    }
    const DWORD took = GetTickCount() - start;
    return took > longest_gap ? (int)(took - longest_gap) : 0;
}

class Tooltips : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_EQ(lang_init(L"en"), 0);
        tooltip_exit(); // the test ticks the timer itself
        root = keep(win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 300, 300, 300,
                               200, nullptr, 1u << 24, 0, L"tips"));
        ASSERT_NE(root, nullptr);
        SetForegroundWindow(root);
        SetActiveWindow(root);
        pump();
    }
    void TearDown() override
    {
        tooltip_exit();
        tooltip_init();
        WindowTest::TearDown();
    }
    HWND child(i32 x, u32 id, WindowHandler handler = nullptr)
    {
        return win_create(root, handler, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, x, 20, 100, 100, nullptr, 0, id,
                          L"");
    }
    // Puts the cursor on the window's client point.
    static void cursor_at(HWND w, i32 x, i32 y)
    {
        POINT p{x, y};
        ClientToScreen(w, &p);
        SetCursorPos(p.x, p.y);
        pump();
    }
    static void ticks(int n)
    {
        for (int i = 0; i < n; i++) tooltip_timer();
    }
    static std::wstring shown_text()
    {
        HWND t = tooltip_shared_window();
        if (!t || !IsWindowVisible(t)) return L"";
        wchar_t buf[1100];
        GetWindowTextW(t, buf, 1100);
        return buf;
    }
    HWND root = nullptr;
};

TEST_F(Tooltips, ShowsAfterFifteenTicksAndSwitchesToTheNeighbourAtOnce)
{
    HWND a = child(10, TIP_A), b = child(150, TIP_B);
    ASSERT_TRUE(a && b);
    cursor_at(a, 50, 50);
    ticks(TOOLTIP_DELAY_TICKS - 1);
    EXPECT_EQ(shown_text(), L"");
    ticks(1);
    EXPECT_EQ(shown_text(), L"OK(O)");
    // Under the cursor, 24 pixels lower at 100 %.
    RECT r;
    GetWindowRect(tooltip_shared_window(), &r);
    POINT c;
    GetCursorPos(&c);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y + 24);
    // More ticks on the same point change nothing.
    ticks(5);
    EXPECT_EQ(shown_text(), L"OK(O)");

    cursor_at(b, 50, 50);
    ticks(1);
    EXPECT_EQ(shown_text(), L"Cancel(C)");

    // A window without a tip hides it; the next tip waits its delay again
    // once the hidden tooltip is gone.
    cursor_at(root, 120, 150);
    ticks(1);
    EXPECT_EQ(shown_text(), L"");
}

TEST_F(Tooltips, DynamicTextIsAskedOnMovesAndOncePerChange)
{
    HWND d = child(10, 5, dynamic_handler);
    ASSERT_NE(d, nullptr);
    win_set_tooltip_mode(d, 2);
    txid_questions = text_questions = 0;
    cursor_at(d, 10, 50); // band 1
    ticks(TOOLTIP_DELAY_TICKS + 5);
    EXPECT_EQ(txid_questions, 1);
    EXPECT_EQ(text_questions, 1);
    EXPECT_EQ(shown_text(), L"band 1");

    cursor_at(d, 20, 60); // moved, same band
    ticks(3);
    EXPECT_EQ(txid_questions, 2);
    EXPECT_EQ(text_questions, 1);
    EXPECT_EQ(shown_text(), L"band 1");

    cursor_at(d, 70, 60); // band 2: the shown tooltip switches on this tick
    ticks(1);
    EXPECT_EQ(txid_questions, 3);
    EXPECT_EQ(text_questions, 2);
    EXPECT_EQ(last_text_id, 2u);
    EXPECT_EQ(shown_text(), L"band 2");
}

// Windows that close themselves when asked for their tip (mode 1) or their
// text id (mode 2): the timer stops there, touching nothing of the gone
// window, and the hover and tooltip go on working for the next window.
LRESULT closing_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WMX_DYNTTQUERYID || m == WMX_DYNTTQUERYTXID) {
        DestroyWindow(w);
        return 7;
    }
    return win_default_proc(w, m, wp, lp);
}

TEST_F(Tooltips, WindowClosingWhenAskedForItsTip)
{
    // Freed records fault when touched.
    const bool guarded = mem_guard_enabled();
    mem_guard_set(true);
    for (u8 mode : {1, 2}) {
        SCOPED_TRACE(mode);
        HWND gone = child(10, TIP_B, closing_handler);
        HWND a = child(150, TIP_A);
        ASSERT_TRUE(gone && a);
        win_set_tooltip_mode(gone, mode);
        cursor_at(gone, 50, 50);
        ticks(TOOLTIP_DELAY_TICKS + 2);
        EXPECT_FALSE(IsWindow(gone));
        EXPECT_EQ(shown_text(), L"");
        cursor_at(a, 50, 50);
        ticks(TOOLTIP_DELAY_TICKS + 1);
        EXPECT_EQ(shown_text(), L"OK(O)");
        DestroyWindow(a);
        ticks(1);
    }
    mem_guard_set(guarded);
}

TEST_F(Tooltips, KeptOnTheVirtualScreen)
{
    const i32 right = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const i32 bottom = GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    struct Case {
        const char* name;
        i32 x, y;
        bool at_right, at_bottom;
    };
    const Case cases[] = {
        {"inside", 100, 100, false, false},
        {"near the right edge", right - 5, 100, true, false},
        {"near the bottom edge", 100, bottom - 3, false, true},
        {"near the corner", right - 1, bottom - 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tooltip_show(root, c.x, c.y, L"A tooltip text");
        HWND t = tooltip_shared_window();
        ASSERT_NE(t, nullptr);
        RECT r;
        GetWindowRect(t, &r);
        EXPECT_GT(r.right - r.left, 20);
        EXPECT_EQ(r.right == right, c.at_right);
        EXPECT_EQ(r.bottom == bottom, c.at_bottom);
        if (!c.at_right) {
            EXPECT_EQ(r.left, c.x);
        }
        if (!c.at_bottom) {
            EXPECT_EQ(r.top, c.y);
        }
        EXPECT_LE(r.right, right);
        EXPECT_LE(r.bottom, bottom);
    }
    // A timed tooltip follows the same rule and goes by itself.
    HWND timed = tooltip_show_timed(root, right - 2, 50, 200, L"timed tip");
    ASSERT_NE(timed, nullptr);
    RECT r;
    GetWindowRect(timed, &r);
    EXPECT_EQ(r.right, right);
    EXPECT_TRUE(IsWindowVisible(timed));
    const int timed_gone = ms_until_gone(timed);
    EXPECT_GE(timed_gone, 0) << "the timed tooltip stayed";
    EXPECT_LT(timed_gone, 1200);
    EXPECT_FALSE(IsWindow(timed));
    // No tooltip for a null text or a window without a record.
    EXPECT_EQ(tooltip_show_timed(root, 0, 0, 100, nullptr), nullptr);
    EXPECT_EQ(tooltip_show_timed(GetDesktopWindow(), 0, 0, 100, L"x"), nullptr);
}

TEST_F(Tooltips, HiddenTooltipIsDestroyedAfterHalfASecond)
{
    tooltip_show(root, 100, 100, L"tip");
    HWND t = tooltip_shared_window();
    ASSERT_NE(t, nullptr);
    tooltip_hide();
    EXPECT_FALSE(IsWindowVisible(t));
    // Shown again within the half second: the same window.
    tooltip_show(root, 120, 100, L"tip again");
    EXPECT_EQ(tooltip_shared_window(), t);
    tooltip_hide();
    const int gone = ms_until_gone(t);
    EXPECT_GE(gone, 0) << "the hidden tooltip stayed";
    EXPECT_LT(gone, 1200);
    EXPECT_FALSE(IsWindow(t));
    EXPECT_EQ(tooltip_shared_window(), nullptr);
}

TEST_F(Tooltips, DisabledDialogHidesTheTooltipAndEndsTheHover)
{
    HWND a = child(10, TIP_A);
    ASSERT_NE(a, nullptr);
    cursor_at(a, 50, 50);
    ticks(TOOLTIP_DELAY_TICKS);
    ASSERT_EQ(shown_text(), L"OK(O)");
    win_hover_window(a);
    ASSERT_EQ(win_client_hover(), a);
    EnableWindow(root, FALSE);
    ticks(1);
    EXPECT_EQ(shown_text(), L"");
    EXPECT_EQ(win_client_hover(), nullptr);
    // While it stays disabled nothing shows.
    ticks(TOOLTIP_DELAY_TICKS + 2);
    EXPECT_EQ(shown_text(), L"");
    EnableWindow(root, TRUE);
    SetActiveWindow(root);
    ticks(TOOLTIP_DELAY_TICKS);
    EXPECT_EQ(shown_text(), L"OK(O)");
}

// A menu or a drag takes the capture: the tip shown before goes at the next
// tick (it would stand over the menu), and none shows until the capture ends.
TEST_F(Tooltips, CaptureHidesTheTooltip)
{
    HWND a = child(10, TIP_A);
    ASSERT_NE(a, nullptr);
    cursor_at(a, 50, 50);
    ticks(TOOLTIP_DELAY_TICKS);
    ASSERT_EQ(shown_text(), L"OK(O)");
    SetCapture(a);
    ASSERT_EQ(GetCapture(), a);
    ticks(1);
    EXPECT_EQ(shown_text(), L"") << "the tip stayed over the capture";
    ticks(TOOLTIP_DELAY_TICKS + 2);
    EXPECT_EQ(shown_text(), L"");
    ReleaseCapture();
    cursor_at(a, 52, 50);
    ticks(TOOLTIP_DELAY_TICKS);
    EXPECT_EQ(shown_text(), L"OK(O)");
}

TEST_F(Tooltips, PenProximityEndsOnTheFifthQuietTick)
{
    PenSample s{};
    s.source = PEN_SOURCE_TABLET;
    s.x = s.y = 10;
    pen_dispatch_sample(&s);
    for (int tick = 1; tick <= 4; tick++) {
        ticks(1);
        EXPECT_TRUE(pen_has_sample()) << "tick " << tick;
    }
    // A new sample starts the count again.
    pen_dispatch_sample(&s);
    for (int tick = 1; tick <= 4; tick++) {
        ticks(1);
        EXPECT_TRUE(pen_has_sample()) << "tick " << tick;
    }
    ticks(1);
    EXPECT_FALSE(pen_has_sample());
}

} // namespace
