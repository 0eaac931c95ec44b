// The tab control in a real window under Wine: keys and clicks from the X
// server (xdotool), the exact log of page notifications with what the owner
// sees at each, the focus carried between pages, the page windows' places
// and visibility, and the strip and frame read back from the screen
// (layout.skin gives every tab piece and state its own colour).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/wmx.h"
#include "toolkit/edit.h"
#include "toolkit/skin.h"
#include "toolkit/tabctl.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

// A notification with what the owner could see when it came: the page info
// it carried, the current index and whether the new page was visible.
struct Entry {
    UINT code;
    i64 wp;
    i32 info_index;
    HWND info_page;
    i32 current;
    bool page_visible;
};
std::vector<Entry> events;

std::string show(const std::vector<Entry>& v)
{
    std::string s;
    for (const Entry& e : v)
        s += std::to_string(e.code) + ":" + std::to_string(e.wp) + ":" + std::to_string(e.info_index) + ":" +
             std::to_string((u64)e.info_page) + ":" + std::to_string(e.current) + ":" + (e.page_visible ? "v" : "h") +
             " ";
    return s;
}

i64 log_callback(HWND control, i32, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (code == CTLN_TABCHANGING || code == CTLN_TABCHANGED) {
        const auto* info = (const TabPageInfo*)lp;
        events.push_back({code, (i64)wp, info->index, info->page, tabctl_current(control),
                          IsWindowVisible(info->page) != FALSE});
    } else if (code == CTLN_MOUSELEAVE) {
        events.push_back({code, 0, -1, nullptr, tabctl_current(control), false});
    }
    return 0;
}

// Strip: left end 5, gap 6, right end 7, height 20; page top 24, inset 2.
constexpr i32 left_end = 5, gap = 6, inset = 2, page_top = 24, strip_height = 20;

class Tabs : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        ASSERT_NE(make_active_window(420, 300), nullptr);
        events.clear();
    }
    HWND make_tabs(u32 style = 0)
    {
        tab = tabctl_create(window, log_callback, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 10, 10, 300,
                            200, 9);
        return tab;
    }
    // A page with two edits (ids base, base + 1).
    HWND add_page(const wchar_t* title, i32 base, bool edits = true)
    {
        HWND page = win_create(tab, nullptr, nullptr, nullptr, WS_CHILD | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, 0, 0, 0,
                               0, nullptr, 0, 0, nullptr);
        if (!page) return nullptr;
        if (edits) {
            edit_create(page, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, 100, 22, base, L"a");
            edit_create(page, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 40, 100, 22, base + 1,
                        L"b");
        }
        pages.push_back(page);
        return tabctl_add_page(tab, page, nullptr, title) == 0 ? page : nullptr;
    }
    // Three pages of two edits each, page 0 current, the window active.
    void three_pages_first_current()
    {
        ASSERT_NE(make_tabs(), nullptr);
        for (int i = 0; i < 3; i++) ASSERT_NE(add_page(L"Page", 100 + 10 * i), nullptr);
        tabctl_select(tab, 0, false);
        SetForegroundWindow(window);
    }
    // Width of one tab when every title is the same: the control's own
    // measure is left end + n x (tab + gap) + right end.
    i32 tab_width(i32 n)
    {
        MeasureRequest req{ui(), 0, 0, 0, 0};
        win_send_handler(tab, UIM_MEASURE, 0, (LPARAM)&req);
        return (req.width - left_end - 7) / n - gap;
    }
    void click_strip(i32 x, i32 y = 8)
    {
        POINT p = screen_point(tabctl_strip(tab), x, y);
        xdo("mousemove %ld %ld click 1", p.x, p.y);
    }
    u32 pixel(HWND w, i32 x, i32 y)
    {
        UpdateWindow(w);
        pump_messages();
        return window_shot(w).at(x, y);
    }
    RECT rect_in_tab(HWND w)
    {
        RECT r;
        GetWindowRect(w, &r);
        MapWindowPoints(HWND_DESKTOP, tab, (POINT*)&r, 2);
        return r;
    }
    HWND tab = nullptr;
    std::vector<HWND> pages;
};

TEST_F(Tabs, LeftAndRightWrapAndNotify)
{
    ASSERT_NE(make_tabs(), nullptr);
    for (int i = 0; i < 3; i++) ASSERT_NE(add_page(L"Page", 100 + 10 * i), nullptr);
    EXPECT_EQ(tabctl_current(tab), -1);
    tabctl_select(tab, 0, false);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(IsWindowVisible(pages[0]));

    SetForegroundWindow(window);
    SetFocus(tabctl_strip(tab));
    ASSERT_TRUE(xdo("key Left"));
    // Before: still page 0 current, page 2 hidden; after: shown.
    const HWND p2 = pages[2];
    EXPECT_EQ(show(events), show({{CTLN_TABCHANGING, 2, 2, p2, 0, false}, {CTLN_TABCHANGED, 2, 2, p2, 2, true}}));
    EXPECT_EQ(tabctl_current(tab), 2);
    EXPECT_FALSE(IsWindowVisible(pages[0]));
    // The focus stays on the strip.
    EXPECT_EQ(GetFocus(), tabctl_strip(tab));

    events.clear();
    ASSERT_TRUE(xdo("key Right"));
    ASSERT_TRUE(xdo("key Right"));
    const HWND p0 = pages[0], p1 = pages[1];
    EXPECT_EQ(show(events), show({{CTLN_TABCHANGING, 0, 0, p0, 2, false},
                                  {CTLN_TABCHANGED, 0, 0, p0, 0, true},
                                  {CTLN_TABCHANGING, 1, 1, p1, 0, false},
                                  {CTLN_TABCHANGED, 1, 1, p1, 1, true}}));
    EXPECT_TRUE(IsWindowVisible(pages[1]));
    EXPECT_FALSE(IsWindowVisible(pages[0]));
    EXPECT_FALSE(IsWindowVisible(pages[2]));

    // Selecting the current page or one beyond the count does nothing.
    events.clear();
    tabctl_select(tab, 1, true);
    tabctl_select(tab, 3, true);
    tabctl_select(tab, -1, true);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(tabctl_current(tab), 1);
}

TEST_F(Tabs, FocusFollowsToTheEditLastFocusedInEachPage)
{
    ASSERT_NE(make_tabs(), nullptr);
    for (int i = 0; i < 3; i++) ASSERT_NE(add_page(L"Page", 100 + 10 * i), nullptr);
    HWND no_stops = add_page(L"Page", 0, false);
    ASSERT_NE(no_stops, nullptr);
    tabctl_select(tab, 0, false);
    SetForegroundWindow(window);
    HWND e0b = GetDlgItem(pages[0], 101), e1a = GetDlgItem(pages[1], 110), e1b = GetDlgItem(pages[1], 111);
    HWND e2b = GetDlgItem(pages[2], 121);
    SetFocus(e0b);
    ASSERT_EQ(GetFocus(), e0b);

    // Nothing remembered yet: the first tab stop of the new page.
    tabctl_select(tab, 1, true);
    EXPECT_EQ(GetFocus(), e1a);
    SetFocus(e1b);
    tabctl_select(tab, 0, true);
    EXPECT_EQ(GetFocus(), e0b);
    tabctl_select(tab, 1, true);
    EXPECT_EQ(GetFocus(), e1b);

    // A window the owner names.
    tabctl_set_page_focus(tab, 2, e2b);
    tabctl_select(tab, 2, true);
    EXPECT_EQ(GetFocus(), e2b);

    // A real click on a tab (the control does not take the focus on a
    // click here): the focus follows as well.
    const i32 w = tab_width(4);
    click_strip(left_end + w / 2);
    EXPECT_EQ(tabctl_current(tab), 0);
    EXPECT_EQ(GetFocus(), e0b);

    // A page with nothing to focus: the strip takes the focus rather than
    // leaving it in the hidden page.
    tabctl_select(tab, 3, true);
    EXPECT_EQ(GetFocus(), tabctl_strip(tab));
    EXPECT_FALSE(IsWindowVisible(pages[0]));

    // From the strip the focus does not move into the page.
    tabctl_select(tab, 1, true);
    EXPECT_EQ(GetFocus(), tabctl_strip(tab));
}

TEST_F(Tabs, ClicksOnTabsAndGaps)
{
    ASSERT_NE(make_tabs(0x4), nullptr);
    for (int i = 0; i < 3; i++) ASSERT_NE(add_page(L"Tab", 100 + 10 * i), nullptr);
    tabctl_select(tab, 0, false);
    const i32 w = tab_width(3);
    ASSERT_GT(w, 2 * 4);
    const i32 tab0_right = left_end + w, tab1_left = tab0_right + gap;

    // The current tab: nothing.
    click_strip(left_end + w / 2);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(GetFocus(), tabctl_strip(tab));

    // In the gap, within the inset of tab 1's left edge: tab 1.
    click_strip(tab1_left - inset);
    EXPECT_EQ(tabctl_current(tab), 1);
    EXPECT_EQ(events.size(), 2u);
    // Within the inset of tab 0's right edge: tab 0.
    events.clear();
    click_strip(tab0_right + inset - 1);
    EXPECT_EQ(tabctl_current(tab), 0);
    EXPECT_EQ(events.size(), 2u);
    // In the middle of the gap, covered by neither widened range: nothing.
    events.clear();
    click_strip(tab0_right + inset);
    click_strip(tab1_left - inset - 1);
    EXPECT_EQ(tabctl_current(tab), 0);
    EXPECT_TRUE(events.empty());
    // Below the strip, in the page frame: nothing.
    POINT p = screen_point(tab, tab1_left + 3, page_top + 20);
    xdo("mousemove %ld %ld click 1", p.x, p.y);
    EXPECT_TRUE(events.empty());

    // The pointer over a tab, then off the strip: the control reports the
    // hot tab's end.
    POINT over = screen_point(tabctl_strip(tab), tab1_left + 3, 8);
    xdo("mousemove %ld %ld", over.x, over.y);
    POINT away = screen_point(window, 410, 290);
    xdo("mousemove %ld %ld", away.x, away.y);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, (UINT)CTLN_MOUSELEAVE);
}

TEST_F(Tabs, StripAndFrameAreDrawnForTheCurrentTab)
{
    ASSERT_NE(make_tabs(), nullptr);
    for (int i = 0; i < 3; i++) ASSERT_NE(add_page(L"Tab", 100 + 10 * i), nullptr);
    SetWindowPos(tab, nullptr, 10, 10, 300, 200, SWP_NOZORDER);
    tabctl_select(tab, 1, false);
    const i32 w = tab_width(3);
    HWND strip = tabctl_strip(tab);
    RECT sr;
    GetClientRect(strip, &sr);
    EXPECT_EQ(sr.right, 300);
    EXPECT_EQ(sr.bottom, strip_height);
    const i32 t1 = left_end + w + gap, t2 = t1 + w + gap, end = t2 + w;
    struct Probe {
        const char* what;
        i32 x;
        u32 colour;
    };
    const Probe probes[] = {
        {"left end, first tab not current", 1, 0x190000},
        {"tab 0", left_end + 1, 0x190500},
        {"gap before the current tab", left_end + w + 1, 0x190300},
        {"current tab", t1 + 1, 0x190501},
        {"gap after the current tab", t1 + w + 1, 0x190200},
        {"last tab", t2 + 1, 0x190500},
        {"end after the last tab", end + 1, 0x190400},
        {"strip fill", end + gap + 1, 0x190600},
        {"right end", 300 - 2, 0x190700},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(pixel(strip, p.x, 1), p.colour);
    }
    // The page frame below the strip over the full width.
    EXPECT_EQ(pixel(tab, 0, strip_height), 0x190A00u);
    EXPECT_EQ(pixel(tab, 299, 199), 0x190A00u);

    tabctl_select(tab, 2, false);
    EXPECT_EQ(pixel(strip, end + 1, 1), 0x190401u);
    EXPECT_EQ(pixel(strip, t1 + w + 1, 1), 0x190300u);
    tabctl_select(tab, 0, false);
    EXPECT_EQ(pixel(strip, 1, 1), 0x190001u);
    EXPECT_EQ(pixel(strip, left_end + w + 1, 1), 0x190200u);
}

TEST_F(Tabs, PagesArePlacedWhenCurrentOrResized)
{
    ASSERT_NE(make_tabs(), nullptr);
    ASSERT_NE(add_page(L"One", 100), nullptr);
    ASSERT_NE(add_page(L"Two", 110), nullptr);
    tabctl_select(tab, 0, false);
    SetWindowPos(tab, nullptr, 10, 10, 300, 200, SWP_NOZORDER);
    const RECT page_rect{inset, page_top, 300 - inset, 200 - inset};
    RECT r = rect_in_tab(pages[0]);
    EXPECT_TRUE(EqualRect(&r, &page_rect));
    EXPECT_TRUE(IsWindowVisible(pages[0]));
    EXPECT_FALSE(IsWindowVisible(pages[1]));

    // Added after the resize: left where and as it was.
    HWND late = win_create(tab, nullptr, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 50, 60, 30, 30, nullptr, 0, 0,
                           nullptr);
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(tabctl_add_page(tab, late, (void*)0x1234, L"Late"), 0);
    const RECT late_rect{50, 60, 80, 90};
    r = rect_in_tab(late);
    EXPECT_TRUE(EqualRect(&r, &late_rect));
    EXPECT_TRUE(IsWindowVisible(late));
    TabPageInfo info{};
    ASSERT_TRUE(tabctl_page_info(tab, 2, &info));
    EXPECT_EQ(info.index, 2);
    EXPECT_EQ(info.page, late);
    EXPECT_EQ(info.value, (void*)0x1234);
    EXPECT_FALSE(tabctl_page_info(tab, 3, &info));

    // The next resize places and hides it.
    SetWindowPos(tab, nullptr, 10, 10, 320, 220, SWP_NOZORDER);
    const RECT grown{inset, page_top, 320 - inset, 220 - inset};
    r = rect_in_tab(late);
    EXPECT_TRUE(EqualRect(&r, &grown));
    EXPECT_FALSE(IsWindowVisible(late));
    tabctl_select(tab, 2, false);
    EXPECT_TRUE(IsWindowVisible(late));
    EXPECT_FALSE(IsWindowVisible(pages[0]));
}

TEST_F(Tabs, SixteenPagesAtMost)
{
    ASSERT_NE(make_tabs(), nullptr);
    for (int i = 0; i < TABCTL_MAX_PAGES; i++) ASSERT_EQ(tabctl_add_page(tab, nullptr, nullptr, L"x"), 0) << i;
    EXPECT_EQ(tabctl_add_page(tab, nullptr, nullptr, L"x"), -1);
    TabPageInfo info{};
    EXPECT_TRUE(tabctl_page_info(tab, 15, &info));
    EXPECT_FALSE(tabctl_page_info(tab, 16, &info));
    // A long title is cut to 31 characters: the tab is as wide as one of
    // exactly 31.
    HWND other = tabctl_create(window, log_callback, nullptr, WS_CHILD, 0, 0, 0, 0, 10, 10, 10);
    ASSERT_EQ(tabctl_add_page(other, nullptr, nullptr, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"), 0);
    MeasureRequest long_req{ui(), 0, 0, 0, 0};
    win_send_handler(other, UIM_MEASURE, 0, (LPARAM)&long_req);
    DestroyWindow(other);
    other = tabctl_create(window, log_callback, nullptr, WS_CHILD, 0, 0, 0, 0, 10, 10, 10);
    ASSERT_EQ(tabctl_add_page(other, nullptr, nullptr, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"), 0);
    MeasureRequest cut_req{ui(), 0, 0, 0, 0};
    win_send_handler(other, UIM_MEASURE, 0, (LPARAM)&cut_req);
    EXPECT_EQ(long_req.width, cut_req.width);
    EXPECT_EQ(cut_req.height, inset + page_top);
    EXPECT_EQ(cut_req.width_allowance, 0);
    EXPECT_EQ(cut_req.height_allowance, 1);
    DestroyWindow(other);
    // Other windows.
    EXPECT_EQ(tabctl_current(window), 0);
    EXPECT_EQ(tabctl_add_page(window, nullptr, nullptr, L"x"), -1);
    EXPECT_FALSE(tabctl_page_info(window, 0, &info));
}


// ---- an owner that acts while the control is switching pages ----

// The notification at which the owner destroys the control (0: never) and
// a page the owner selects instead while the switch is announced (-1: none).
UINT destroy_at;
i32 reselect_at_changing = -1;

i64 meddling_callback(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    log_callback(control, id, code, wp, lp, ui, data);
    if (code == CTLN_TABCHANGING && reselect_at_changing >= 0) {
        const i32 other = reselect_at_changing;
        reselect_at_changing = -1;
        tabctl_select(control, other, true);
    }
    if (code == destroy_at) DestroyWindow(control);
    return 0;
}

TEST_F(Tabs, OwnerDestroyingTheControlWhileItSwitches)
{
    enum Route { by_call, by_key, by_click };
    struct Case {
        const char* what;
        UINT at;
        Route route;
    };
    const Case cases[] = {
        {"changing, call", CTLN_TABCHANGING, by_call}, {"changed, call", CTLN_TABCHANGED, by_call},
        {"changing, key", CTLN_TABCHANGING, by_key},   {"changed, key", CTLN_TABCHANGED, by_key},
        {"changing, click", CTLN_TABCHANGING, by_click}, {"changed, click", CTLN_TABCHANGED, by_click},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tab = tabctl_create(window, meddling_callback, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, 300,
                            200, 9);
        ASSERT_NE(tab, nullptr);
        pages.clear();
        for (int i = 0; i < 3; i++) ASSERT_NE(add_page(L"Page", 100 + 10 * i), nullptr);
        tabctl_select(tab, 0, false);
        HWND strip = tabctl_strip(tab), edit = GetDlgItem(pages[0], 100);
        const i32 w = tab_width(3);
        events.clear();
        destroy_at = c.at;
        switch (c.route) {
        case by_call:
            SetFocus(edit);
            tabctl_select(tab, 1, true);
            break;
        case by_key:
            SetForegroundWindow(window);
            SetFocus(strip);
            ASSERT_TRUE(xdo("key Right"));
            break;
        case by_click: click_strip(left_end + w + gap + w / 2); break;
        }
        destroy_at = 0;
        pump_messages();
        // The control went with everything in it; the owner heard of the
        // change only up to where it closed the control.
        EXPECT_FALSE(IsWindow(tab));
        EXPECT_FALSE(IsWindow(strip));
        EXPECT_FALSE(IsWindow(pages[1]));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, c.at);
        EXPECT_EQ(events.size(), c.at == CTLN_TABCHANGING ? 1u : 2u);
        // The dialog goes on working: a new control in its place switches.
        HWND again = tabctl_create(window, log_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 300, 200, 9);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(tabctl_add_page(again, nullptr, nullptr, L"A"), 0);
        tabctl_select(again, 0, false);
        EXPECT_EQ(tabctl_current(again), 0);
        DestroyWindow(again);
    }
}

TEST_F(Tabs, OwnerSelectingAnotherPageWhileTheSwitchIsAnnounced)
{
    tab = tabctl_create(window, meddling_callback, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, 300,
                        200, 9);
    ASSERT_NE(tab, nullptr);
    for (int i = 0; i < 3; i++) ASSERT_NE(add_page(L"Page", 100 + 10 * i), nullptr);
    tabctl_select(tab, 0, false);
    SetFocus(GetDlgItem(pages[0], 100));
    reselect_at_changing = 1;
    tabctl_select(tab, 2, true);
    // Whatever the order of events, exactly the current page is shown and
    // the focus is in it.
    const i32 current = tabctl_current(tab);
    ASSERT_TRUE(current == 1 || current == 2) << current;
    for (int i = 0; i < 3; i++) EXPECT_EQ(IsWindowVisible(pages[i]) != FALSE, i == current) << i;
    EXPECT_TRUE(IsChild(pages[current], GetFocus()));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, (UINT)CTLN_TABCHANGED);
    EXPECT_EQ(events.back().wp, current);
}

TEST_F(Tabs, RememberedFocusOfAWindowThatIsGone)
{
    ASSERT_NO_FATAL_FAILURE(three_pages_first_current());
    HWND e0a = GetDlgItem(pages[0], 100), e1a = GetDlgItem(pages[1], 110), e1b = GetDlgItem(pages[1], 111);

    // The remembered window was destroyed: the first tab stop instead.
    tabctl_set_page_focus(tab, 1, e1b);
    DestroyWindow(e1b);
    SetFocus(e0a);
    tabctl_select(tab, 1, true);
    EXPECT_EQ(GetFocus(), e1a);

    // A remembered window in another page is not followed into it.
    tabctl_set_page_focus(tab, 2, e0a);
    tabctl_select(tab, 2, true);
    EXPECT_EQ(GetFocus(), GetDlgItem(pages[2], 120));
    EXPECT_FALSE(IsWindowVisible(pages[0]));

    // The page window itself is gone: the strip takes the focus and the
    // page that had it is hidden.
    DestroyWindow(pages[0]);
    tabctl_select(tab, 0, true);
    EXPECT_EQ(tabctl_current(tab), 0);
    EXPECT_EQ(GetFocus(), tabctl_strip(tab));
    EXPECT_FALSE(IsWindowVisible(pages[2]));
    // Resizing with a page that is gone places the others.
    SetWindowPos(tab, nullptr, 10, 10, 310, 210, SWP_NOZORDER);
    EXPECT_EQ(rect_in_tab(pages[1]).right, 310 - inset);
}

TEST_F(Tabs, SixteenPagesSwitchAndWrapBeyondTheVisibleStrip)
{
    ASSERT_NE(make_tabs(), nullptr);
    for (int i = 0; i < TABCTL_MAX_PAGES; i++) ASSERT_NE(add_page(L"A long title", 1000 + 10 * i), nullptr) << i;
    HWND extra = win_create(tab, nullptr, nullptr, nullptr, WS_CHILD, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr);
    EXPECT_EQ(tabctl_add_page(tab, extra, nullptr, L"Seventeenth"), -1);
    // The tabs go far beyond the control's 300 pixels.
    EXPECT_GT(tab_width(TABCTL_MAX_PAGES) * TABCTL_MAX_PAGES, 300);
    tabctl_select(tab, 15, false);
    SetForegroundWindow(window);
    SetFocus(tabctl_strip(tab));
    ASSERT_TRUE(xdo("key Right"));
    EXPECT_EQ(tabctl_current(tab), 0);
    ASSERT_TRUE(xdo("key Left"));
    EXPECT_EQ(tabctl_current(tab), 15);
    for (int i = 0; i < TABCTL_MAX_PAGES; i++) EXPECT_EQ(IsWindowVisible(pages[i]) != FALSE, i == 15) << i;
    // The refused window was left alone.
    EXPECT_FALSE(IsWindowVisible(extra));
}


TEST_F(Tabs, RememberedFocusOfAWindowThatCannotTakeIt)
{
    ASSERT_NO_FATAL_FAILURE(three_pages_first_current());
    HWND e0a = GetDlgItem(pages[0], 100), e1a = GetDlgItem(pages[1], 110), e1b = GetDlgItem(pages[1], 111);
    HWND e2a = GetDlgItem(pages[2], 120), e2b = GetDlgItem(pages[2], 121);

    // Disabled while its page was hidden: the first tab stop instead, never
    // the edit left behind in the page now hidden.
    tabctl_set_page_focus(tab, 1, e1b);
    EnableWindow(e1b, FALSE);
    SetFocus(e0a);
    ASSERT_EQ(GetFocus(), e0a);
    tabctl_select(tab, 1, true);
    EXPECT_EQ(GetFocus(), e1a);

    // Hidden by its owner: likewise.
    tabctl_set_page_focus(tab, 2, e2b);
    ShowWindow(e2b, SW_HIDE);
    tabctl_select(tab, 2, true);
    EXPECT_EQ(GetFocus(), e2a);

    // Nothing in the page can take the focus: the strip.
    EnableWindow(e0a, FALSE);
    EnableWindow(GetDlgItem(pages[0], 101), FALSE);
    tabctl_set_page_focus(tab, 0, e0a);
    tabctl_select(tab, 0, true);
    EXPECT_EQ(GetFocus(), tabctl_strip(tab));
    EXPECT_FALSE(IsWindowVisible(pages[2]));
}


TEST_F(Tabs, ClicksHitTheTabsAt144DpiAfterALayoutRun)
{
    DestroyWindow(window);
    win_set_forced_dpi(144);
    ASSERT_NE(make_active_window(420, 300), nullptr);
    ASSERT_EQ(ui()->scale, 384);
    // A tab control of a layout, measured at 96 DPI for the record and at
    // the window's 144 for itself.
    layout = layout_create(window, nullptr);
    LayoutElement* e = layout_add_tabs(layout_root(layout), LAYOUT_STRETCH_V | LAYOUT_FILL_WIDTH | LAYOUT_FILL_HEIGHT,
                                       6, nullptr, 0, 0);
    ASSERT_NE(e, nullptr);
    tab = e->window;
    const wchar_t* titles[] = {L"First", L"Second page", L"Third"};
    for (const wchar_t* t : titles) {
        HWND page = win_create(tab, nullptr, nullptr, nullptr, WS_CHILD, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr);
        ASSERT_NE(page, nullptr);
        pages.push_back(page);
        ASSERT_EQ(tabctl_add_page(tab, page, nullptr, t), 0);
    }
    layout_run(layout);
    layout_resize(layout, 420, 300);
    tabctl_select(tab, 0, false);
    auto tab_value = [&](u32 i) { return skin_part_value_by_id(ui(), CTL_PART_TAB, i); };
    // Each tab's width at 144 DPI: the header of a control holding only it.
    i32 widths[3];
    for (int i = 0; i < 3; i++) {
        HWND one = tabctl_create(window, nullptr, nullptr, WS_CHILD, 0, 0, 0, 0, 10, 10, 0);
        ASSERT_EQ(tabctl_add_page(one, nullptr, nullptr, titles[i]), 0);
        MeasureRequest req{ui(), 0, 0, 0, 0};
        win_send_handler(one, UIM_MEASURE, 0, (LPARAM)&req);
        DestroyWindow(one);
        widths[i] = req.width - tab_value(3) - tab_value(4) - tab_value(5);
    }
    const i32 gap144 = tab_value(4), left144 = tab_value(3);
    ASSERT_GT(gap144, gap);
    // The last pixels of the last tab, then the first of the middle one.
    const i32 third_left = left144 + widths[0] + gap144 + widths[1] + gap144;
    click_strip(third_left + widths[2] - 2, 12);
    EXPECT_EQ(tabctl_current(tab), 2);
    click_strip(left144 + widths[0] + gap144 + 1, 12);
    EXPECT_EQ(tabctl_current(tab), 1);
    // The page area follows the scaled insets.
    const RECT r = rect_in_tab(pages[1]);
    EXPECT_EQ(r.left, tab_value(0));
    EXPECT_EQ(r.top, tab_value(1));
}

} // namespace
