// The list control in a real window under Wine: hit tests of the layout
// rules, scrolling (keep scroll, scroll into view, the automatic scroll
// step), the click and key selection rules with the owner's exact
// notification log, item drag feedback and moves, and the dimmed drawing of
// a disabled list read back from the window's pixels.
#include <gtest/gtest.h>

#include "toolkit/skin.h"
#include "toolkit/tests/list_fixture.h"
#include "toolkit/winutil.h"

namespace {

// The fixture members these tests use (list, items, pointers, head, owner, rec()) come from
// ListWindow; this class gives them a suite name. googletest builds a new fixture object for each
// test, so state carries over between the cases of one loop but not between tests. Loops that make
// a list per case therefore destroy it and clear the handle before the next round.
class List : public ListWindow {};

// One layout and one point with the expected answer. An index from 0 to n - 1 is an item, an index
// equal to n is the free slot after the last item, and -1 is no place at all. The last two both
// carry LIST_POS_NO_ITEM. With columns 0 the column count follows from the item width.
struct HitCase {
    const char* what;
    i32 columns, item_width, row_height, margin_h;
    bool clamp;
    i32 n;
    i32 x, y;
    i32 index, flags;
};

TEST_F(List, HitTestsFollowTheLayoutRules)
{
    // The client area is 200 x 100 and a row height of 0 stands for 16. Item width 60 gives 200 /
    // 60 = 3 columns ending at x 180, so x 130 is column 2 and x 185 is outside. With two given
    // columns of 100, the point (150, 45) is row 2, column 1: 2 * 2 + 1 = 5. In the grid of four
    // items, (130, 20) is cell 5, but the answer is the free slot, 4.
    const HitCase cases[] = {
        {"row height 0: first row ends at 15", 0, 0, 0, 0, false, 10, 5, 15, 0, 0},
        {"row height 0: second row starts at 16", 0, 0, 0, 0, false, 10, 5, 16, 1, 0},
        {"row height 0: third row", 0, 0, 0, 0, false, 10, 5, 47, 2, 0},
        {"one column as wide as the client less the margin", 0, 0, 0, 20, false, 10, 179, 0, 0, 0},
        {"right of that column", 0, 0, 0, 20, false, 10, 185, 0, -1, LIST_POS_NO_ITEM},
        {"grid of 60-pixel cells: third column", 0, 60, 0, 0, false, 10, 130, 0, 2, 0},
        {"grid: right of the last column", 0, 60, 0, 0, false, 10, 185, 0, -1, LIST_POS_NO_ITEM},
        {"below the last item: the free slot", 0, 0, 0, 0, false, 3, 5, 90, 3, LIST_POS_NO_ITEM},
        {"below the last item, clamped", 0, 0, 0, 0, true, 3, 5, 90, 2, 0},
        {"grid, after the last item", 0, 60, 0, 0, false, 4, 130, 20, 4, LIST_POS_NO_ITEM},
        {"grid, after the last item, clamped", 0, 60, 0, 0, true, 4, 130, 20, 3, 0},
        {"row height 20, two columns given", 2, 0, 20, 0, false, 10, 150, 45, 5, 0},
        {"empty list", 0, 0, 0, 0, false, 0, 5, 5, 0, LIST_POS_NO_ITEM},
        {"outside the view", 0, 0, 0, 0, false, 10, 5, 100, -1, LIST_POS_NO_ITEM},
    };
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One list serves all the cases, so each round sets the items and every layout value
        // again, zeros included. A setting left out here would carry over from the case before.
        make_items(c.n);
        listctl_set_item_pointers(list, pointers.data(), c.n);
        listctl_set_columns(list, c.columns);
        listctl_set_cell_size(list, c.item_width, c.row_height);
        listctl_set_margins(list, c.margin_h, 0);
        listctl_set_clamp_to_last(list, c.clamp);
        ListItem* item = nullptr;
        EXPECT_EQ(c.index, listctl_hit_test(list, c.x, c.y, &item));
        // The hit test must hand out the item for a real index and null for the free slot and for
        // -1. The range check comes first so that neither of those is used as a subscript.
        EXPECT_EQ(c.index >= 0 && c.index < c.n ? pointers[(size_t)c.index] : nullptr, item);
        owner.log.clear();
        send_click(WM_LBUTTONDOWN, c.x, c.y);
        send_click(WM_LBUTTONUP, c.x, c.y);
        // The press and the release must report the same index and flags as the direct hit test,
        // also when there is no item under the point.
        const std::vector<Note> want = {{CTLN_ITEMCLICK, c.index, c.flags}, {CTLN_ITEMRELEASE, c.index, c.flags}};
        EXPECT_EQ(show_notes(want), show_notes(notes({CTLN_ITEMCLICK, CTLN_ITEMRELEASE})));
    }
}

TEST_F(List, CellSizeAndColumnsReadBack)
{
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    i32 w = -1, h = -1;
    listctl_cell_size(list, &w, &h);
    EXPECT_EQ(0, w); // zero size requests answer 0, not the defaults
    EXPECT_EQ(0, h);
    EXPECT_EQ(1, listctl_columns(list));
    listctl_set_cell_size(list, 45, 0);
    EXPECT_EQ(4, listctl_columns(list)); // 200 / 45
    listctl_set_margins(list, 20, 0);
    // The margin comes off the client width before the division. 180 is exactly 4 * 45, so the
    // fourth column still fits; any larger margin loses it.
    EXPECT_EQ(4, listctl_columns(list)); // 180 / 45
    listctl_set_margins(list, 30, 0);
    EXPECT_EQ(3, listctl_columns(list)); // 170 / 45
    listctl_cell_size(list, &w, &h);
    EXPECT_EQ(45, w);
    EXPECT_EQ(0, h);
    // Not a list: nothing.
    EXPECT_EQ(0, listctl_columns(window));
    // The parent window is not a list, so the hit test gives -1: 0 would name the first item.
    EXPECT_EQ(-1, listctl_hit_test(window, 1, 1, nullptr));
}

// 40 rows of 16 are 640 pixels, so the furthest scroll in a view of 100 is 540. Cutting the list
// to 10 rows leaves 160: without keep scroll the position falls back to 160 - 100 = 60, with it
// the position stays and the extent is held at 540 + 100 = 640.
TEST_F(List, KeepScrollNeverScrollsBackWhenItemsGo)
{
    struct Case {
        bool keep;
        i32 scroll_after;
    } cases[] = {{true, 540}, {false, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep ? "keep" : "no keep");
        ASSERT_NE(make_list(WS_VSCROLL, 0, 200, 100), nullptr);
        make_items(40);
        link_items();
        listctl_set_keep_scroll(list, c.keep);
        // The position is passed divided by the DPI factor, so scroll_y comes out at 540 device
        // pixels whatever the scale of the screen. The assertion below makes sure that the
        // starting point is really the end of the range.
        listctl_set_scroll_pos(list, 1, 540 / (double)ui()->dpi_factor);
        ASSERT_EQ(540, rec()->scroll_y);
        i32 ew = 0, eh = 0;
        listctl_scroll_extent(list, &ew, &eh);
        EXPECT_EQ(640, eh);
        while (head.count > 10) list_items_remove(&head, (ListItem*)head.last);
        // The items were taken out through the list head and not through the control, so the
        // relayout is what brings the scroll position and the extent in line with the new count.
        listctl_relayout(list);
        EXPECT_EQ(c.scroll_after, rec()->scroll_y);
        listctl_scroll_extent(list, &ew, &eh);
        EXPECT_EQ(c.keep ? 640 : 160, eh);
        DestroyWindow(list);
        list = nullptr;
    }
}

TEST_F(List, ScrollIntoViewKeepsTheMarginOfTheFreeSpace)
{
    // The order of the cases matters, because each starts at the scroll position the one before
    // left: 0, 240, 28, 540, 0, 236. Item 39 would need 624 - 80 = 544 for its 4 pixels, but the
    // scroll ends at 540, which puts its top at 84. Item 0 would need -4 and stops at 0.
    ASSERT_NE(make_list(WS_VSCROLL, 0, 200, 100), nullptr);
    make_items(40);
    link_items();
    // Free space (100 - 16) / 2 = 42; 10 % of it is 4 pixels.
    struct Case {
        i32 index, margin;
        i32 top_in_view; // the item's top in the client area afterwards
    } cases[] = {
        {20, 10, 100 - 4 - 16}, // from above: its bottom 4 pixels from the bottom edge
        {2, 10, 4},             // from below: its top 4 pixels from the top edge
        {39, 10, 100 - 16},     // the last one: the extent ends the scroll
        {0, 10, 0},
        {20, 0, 100 - 16}, // no margin: flush with the edge
        {30, -1, 0},       // a negative margin does nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        owner.log.clear();
        const i32 before = rec()->scroll_y;
        listctl_ensure_visible(list, c.index, c.margin);
        if (c.margin < 0) EXPECT_EQ(before, rec()->scroll_y);
        else EXPECT_EQ(c.top_in_view, c.index * 16 - rec()->scroll_y);
        // A scroll made by the program reports the new position and then the end of the scroll at
        // once, since no scroll bar message will follow to end it.
        if (c.margin >= 0 && before != rec()->scroll_y) {
            const std::vector<Note> want = {{CTLN_SCROLLED, 0, rec()->scroll_y}, {CTLN_SCROLLEND, 0, rec()->scroll_y}};
            EXPECT_EQ(show_notes(want), show_notes(notes({CTLN_SCROLLED, CTLN_SCROLLEND})));
        }
    }
}

// A line is one row of 16 and a page is the client height of 100. The cases run on from each
// other: 0 + 16 = 16, + 100 = 116, - 16 = 100, and so on until 500 + 100 is cut to 640 - 100 =
// 540.
TEST_F(List, ScrollMessagesMoveByLinePageAndThumb)
{
    ASSERT_NE(make_list(WS_VSCROLL, 0, 200, 100), nullptr);
    make_items(40);
    link_items();
    struct Case {
        WPARAM request;
        i32 after;
    } cases[] = {
        {SB_LINEDOWN, 16}, {SB_PAGEDOWN, 116}, {SB_LINEUP, 100}, {SB_PAGEDOWN, 200}, {SB_PAGEDOWN, 300},
        {SB_PAGEDOWN, 400}, {SB_PAGEDOWN, 500},
        {SB_PAGEDOWN, 540}, // clamped to the extent less the page
        {SB_PAGEUP, 440},
    };
    for (const Case& c : cases) {
        owner.log.clear();
        SendMessageW(list, WM_VSCROLL, c.request, 0);
        EXPECT_EQ(c.after, rec()->scroll_y);
        const std::vector<Note> want = {{CTLN_SCROLLED, 0, c.after}};
        EXPECT_EQ(show_notes(want), show_notes(notes({CTLN_SCROLLED, CTLN_SCROLLEND})));
    }
    // The line and page requests above reported only CTLN_SCROLLED; the end notice waits for
    // SB_ENDSCROLL, which leaves the position at 440.
    owner.log.clear();
    SendMessageW(list, WM_VSCROLL, SB_ENDSCROLL, 0);
    EXPECT_EQ(show_notes({{CTLN_SCROLLEND, 0, 440}}), show_notes(notes({CTLN_SCROLLED, CTLN_SCROLLEND})));
}

TEST_F(List, AutomaticScrollStepFollowsTheSpeed)
{
    // The step is the whole part of the square root of the speed, with the speed's sign: 9 gives
    // 3, -9 gives -3, and 15 gives 3 from 3.87. Shift adds 2 to the speed instead, but the step
    // stops at the row height: 11 fits in the default 16 and is cut to 8 in rows of 8. Ctrl gives
    // 0.
    struct Case {
        const char* what;
        i32 speed;
        bool shift, ctrl;
        i32 row_height;
        i32 step;
    } cases[] = {
        {"speed 9: the square root", 9, false, false, 0, 3},
        {"speed 9 with Shift: speed + 2", 9, true, false, 0, 11},
        {"upwards", -9, false, false, 0, -3},
        {"Shift, capped at the row height", 9, true, false, 8, 8},
        {"speed 1", 1, false, false, 0, 1},
        {"speed 15: integer part", 15, false, false, 0, 3},
        {"Ctrl stops it", 9, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(make_list(WS_VSCROLL, 0, 200, 100), nullptr);
        make_items(100);
        link_items();
        listctl_set_cell_size(list, 0, c.row_height);
        // Starting at 200 leaves room both ways, so that no step is cut by the ends of the range:
        // 100 rows are 1600 pixels, or 800 with rows of 8.
        listctl_set_scroll_pos(list, 1, 200 / (double)ui()->dpi_factor);
        listctl_set_autoscroll(list, 0, c.speed);
        set_keys(c.shift, c.ctrl);
        // The timer message is sent by hand and handled before the call returns, which gives
        // exactly one step. A real timer's message would need a message loop, and none runs here.
        SendMessageW(list, WM_TIMER, LIST_AUTOSCROLL_TIMER, 0);
        EXPECT_EQ(200 + c.step, rec()->scroll_y);
        // The keys are let go and the scroll stopped before the list is destroyed, so that a held
        // Shift or Ctrl does not reach the next case.
        set_keys(false, false);
        listctl_set_autoscroll(list, 0, 0);
        DestroyWindow(list);
        list = nullptr;
    }
}

// A list that leaves items mode while it scrolls by itself (an owner that
// shows a message when a filter empties it mid-drag) stops scrolling: back
// in items mode it stays where it is.
TEST_F(List, LeavingItemsModeStopsTheAutomaticScroll)
{
    for (i32 mode : {LIST_MODE_BLANK, LIST_MODE_MESSAGE}) {
        SCOPED_TRACE(mode);
        ASSERT_NE(make_list(WS_VSCROLL, 0, 200, 100), nullptr);
        make_items(100);
        link_items();
        // The scroll is started and the mode changed twice with no messages pumped in between, so
        // the stop has to come from the mode change itself and not from a timer that finds the
        // list in another mode.
        listctl_set_autoscroll(list, 0, 9);
        listctl_set_mode(list, mode, L"Nothing here");
        listctl_set_mode(list, LIST_MODE_ITEMS, nullptr);
        const i32 before = rec()->scroll_y;
        // A timer that was still running would need a message loop to deliver its message, so the
        // queue is pumped for about 200 ms before the position is compared.
        for (int i = 0; i < 10; i++) {
            Sleep(20);
            pump_messages();
        }
        EXPECT_EQ(before, rec()->scroll_y);
        EXPECT_EQ(0, rec()->autoscroll_y);
        DestroyWindow(list);
        list = nullptr;
    }
}

// An owner that closes the list from a click or a key (opening what was
// chosen, say) and still answers 1: the list stops with it and the owner
// hears nothing more from the freed record.
std::string closing_log;
// The code on which close_on destroys the list. At 0 the handler neither logs nor closes, which
// keeps the creation and any preparing press out of the log.
UINT closing_on;

// Destroys the list from inside its own notification. The notices of the destruction come back
// into this handler before DestroyWindow returns, and are logged because closing_on is still set.
// The answer 1 would normally have the list make the clicked place current, so it tests that the
// list looks for its own end before it acts on the answer.
i64 close_on(HWND w, i32, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    if (!closing_on) return 0;
    closing_log += std::to_string(code) + " ";
    if (code != closing_on) return 0;
    DestroyWindow(w);
    return 1;
}

TEST_F(List, AnOwnerClosingTheListFromAClickOrAKeyHearsNothingMore)
{
    struct Case {
        UINT message;
        WPARAM wp;
        UINT closing_on;
    } cases[] = {
        {WM_LBUTTONDOWN, MK_LBUTTON, CTLN_ITEMCLICK},
        {WM_LBUTTONUP, 0, CTLN_ITEMRELEASE},
        {WM_RBUTTONDOWN, MK_RBUTTON, CTLN_ITEMRCLICK},
        {WM_KEYDOWN, VK_DOWN, CTLN_ITEMKEY},
    };
    // The items belong to the fixture and not to a list, so one set serves the four lists that are
    // closed in turn.
    make_items(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closing_on);
        closing_on = 0;
        HWND w = listctl_create(window, close_on, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 200, 100, 7);
        ASSERT_NE(w, nullptr);
        listctl_set_item_pointers(w, pointers.data(), 5);
        // A release follows its press.
        if (c.message == WM_LBUTTONUP) SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
        closing_log.clear();
        closing_on = c.closing_on;
        // The point (10, 20) lies on item 1, in the row from 16 to 31. The list is gone by the
        // time this call returns, so the code after the notification runs with its record already
        // freed.
        SendMessageW(w, c.message, c.wp, c.message == WM_KEYDOWN ? 0 : MAKELPARAM(10, 20));
        closing_on = 0;
        EXPECT_FALSE(IsWindow(w));
        // The destruction's last notice ends the log.
        const std::string last = std::to_string(CTLN_NCDESTROY) + " ";
        // The length is checked first because the subtraction below is unsigned: a log shorter
        // than the last notice would wrap round to a huge start and make substr throw.
        ASSERT_GE(closing_log.size(), last.size());
        EXPECT_EQ(last, closing_log.substr(closing_log.size() - last.size())) << closing_log;
    }
}

// Cell sizes come from the skin, a file the user may have edited: a metric
// it lacks measures 0 and the list must still lay out, hit-test, paint and
// move by keys without dividing by it.
TEST_F(List, CellSizesTheSkinLacksNeverDivideByZero)
{
    const u32 missing = 0x8003FFF0u;
    // The test depends on the skin having no such metric. If the number ever gets a size, this
    // stops the test instead of letting it pass without trying a zero.
    ASSERT_EQ(0, skin_size(ui(), missing));
    struct Case {
        const char* what;
        i32 item_width, row_height;
        i32 columns;
    } cases[] = {
        {"row height", 0, (i32)missing, 0},
        {"item width", (i32)missing, 0, 0},
        {"both, in a grid", (i32)missing, (i32)missing, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(make_list(WS_VSCROLL, 0, 200, 100), nullptr);
        make_items(5);
        link_items();
        listctl_set_columns(list, c.columns);
        listctl_set_cell_size(list, c.item_width, c.row_height);
        // What a layout with zero sizes should look like is left open; the index only has to stay
        // between -1 and the free slot, 5.
        const i32 index = listctl_hit_test(list, 10, 10, nullptr);
        EXPECT_GE(index, -1);
        EXPECT_LE(index, 5);
        // Each call from here on uses the cell sizes in its own way: the forced paint, the page
        // key, scrolling into view and the visible range. UpdateWindow paints at once, without
        // waiting for a message loop.
        InvalidateRect(list, nullptr, FALSE);
        UpdateWindow(list);
        SendMessageW(list, WM_KEYDOWN, VK_NEXT, 0);
        listctl_ensure_visible(list, 4, 10);
        i32 range[2];
        listctl_visible_range(list, range);
        EXPECT_LE(range[0], range[1]);
        DestroyWindow(list);
        list = nullptr;
    }
}

// The owner removes the pressed item while the button is still down (a
// reply of the session took it away) and lays the list out again: no place
// the list hands to the owner may keep the removed item.
TEST_F(List, PlacesFollowTheItemsWhenTheOwnerRemovesOneDuringAPress)
{
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    make_items(5);
    link_items();
    // The move sets the hot place, the press the pressed one, and the click rule run by hand the
    // current place and the range end. All four then have to do with item 1 when it is removed.
    send_click(WM_MOUSEMOVE, 10, 20);
    send_click(WM_LBUTTONDOWN, 10, 20, MK_LBUTTON);
    listctl_fire_item(list, 1, 0, CTLN_ITEMCLICK);
    ASSERT_EQ(&items[1].head, rec()->pressed.item);
    // The item leaves the list but its memory stays in the fixture's items, so its address can
    // still be compared below.
    list_items_remove(&head, &items[1].head);
    listctl_relayout(list);
    for (const ListPosition* p : {&rec()->hot, &rec()->pressed, &rec()->current, &rec()->range_end}) {
        EXPECT_NE(&items[1].head, p->item);
        // A place may keep its index, but the item in it must then be the one that has this index
        // now. After the removal index 1 belongs to the former item 2. A place past the end is
        // only checked for not naming the removed item.
        if (p->index >= 0 && p->index < listctl_count(list)) {
            ListItem* at = nullptr;
            for (auto* it = (ListItem*)head.first; it; it = it->next)
                if (it->index == p->index) at = it;
            EXPECT_EQ(at, p->item) << p->index;
        }
    }
    send_click(WM_LBUTTONUP, 10, 20);
}

// The distance counts only while x is within the rectangle; at x 9 or 110 it is 0 however far y
// is. Above it is negative: 10 - 20 = -10. The bottom edge is already outside, so y 70 gives 1 and
// y 80 gives 11, while 69 gives 0.
TEST_F(List, RectBandDistance)
{
    const Rect r{10, 20, 110, 70};
    struct Case {
        i32 x, y, d;
    } cases[] = {{50, 10, -10}, {50, 20, 0}, {50, 69, 0}, {50, 70, 1}, {50, 80, 11}, {9, 0, 0}, {110, 100, 0}};
    for (const Case& c : cases) EXPECT_EQ(c.d, rect_band_distance(&r, win_point(c.x, c.y))) << c.x << "," << c.y;
}

TEST_F(List, PressOnAMarkedItemKeepsTheSelectionAndTheReleaseSelectsIt)
{
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    make_items(5);
    link_items();
    owner.fire = true;
    // One step of a running script: the marks and the current item depend on the steps before.
    // Marks are the names of the marked items, so "BCD" stands for items 1 to 3.
    struct Step {
        UINT message;
        i32 item;
        u32 keys;
        const char* marks;
        i32 current;
    } steps[] = {
        {WM_LBUTTONDOWN, 1, 0, "B", 1},
        {WM_LBUTTONUP, 1, 0, "B", 1},
        {WM_LBUTTONDOWN, 3, MK_SHIFT, "BCD", 1},
        {WM_LBUTTONUP, 3, MK_SHIFT, "BCD", 1},
        {WM_LBUTTONDOWN, 2, 0, "BCD", 1}, // the press keeps all three
        {WM_LBUTTONUP, 2, 0, "C", 2},     // the release without drag selects it alone
        {WM_LBUTTONDOWN, 2, MK_CONTROL, "", 2}, // Ctrl on the current item unmarks it
        {WM_LBUTTONUP, 2, MK_CONTROL, "", 2},
    };
    for (const Step& s : steps) {
        send_click(s.message, 10, s.item * 16 + 5, s.keys);
        EXPECT_EQ(s.marks, marks()) << s.message << " on " << s.item;
        EXPECT_EQ(s.current, listctl_current(list));
    }
    EXPECT_EQ(1, rec()->multiple); // the current item is not marked
    // Eight messages give five notices, each with the event behind it and the current item. The
    // release that ends the Shift click, the press on an item already marked and the release after
    // Ctrl change nothing and send none. The Shift press reports 1, since it extends the range
    // from the current item without moving it.
    const std::vector<Note> want = {{CTLN_SELCHANGED, CTLN_ITEMCLICK, 1}, {CTLN_SELCHANGED, CTLN_ITEMRELEASE, 1},
                                    {CTLN_SELCHANGED, CTLN_ITEMCLICK, 1}, {CTLN_SELCHANGED, CTLN_ITEMRELEASE, 2},
                                    {CTLN_SELCHANGED, CTLN_ITEMCLICK, 2}};
    EXPECT_EQ(show_notes(want), show_notes(notes({CTLN_SELCHANGED})));
    ListPosition first;
    EXPECT_EQ(0, listctl_selection(list, &first));
}

TEST_F(List, AnOwnerAnsweringOneMakesTheClickedItemCurrent)
{
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    make_items(5);
    items[3].head.flags = LIST_ITEM_DISABLED;
    link_items();
    // An answer of 1 hands the click back to the list, which makes the place current but marks
    // nothing. The five rows end at 80, so y 90 is the free slot: the current index can equal the
    // item count, and code that reads it must not take it for an item unchecked.
    owner.click_answer = 1;
    struct Click {
        i32 y, current;
    } clicks[] = {
        {2 * 16 + 3, 2},
        {3 * 16 + 3, 2}, // unselectable: stays
        {90, 5},         // the free slot has no item: it becomes current
    };
    for (const Click& k : clicks) {
        send_click(WM_LBUTTONDOWN, 10, k.y);
        EXPECT_EQ(k.current, listctl_current(list)) << k.y;
        send_click(WM_LBUTTONUP, 10, k.y);
    }
    EXPECT_EQ("", marks()); // the list marks nothing by itself
    // The release answers 1 as well: on a selectable item (or none) it makes
    // the place current again; on the unselectable one nothing happens.
    const std::vector<Note> want = {{CTLN_SELCHANGED, CTLN_ITEMCLICK, 2}, {CTLN_SELCHANGED, CTLN_ITEMRELEASE, 2},
                                    {CTLN_SELCHANGED, CTLN_ITEMCLICK, 5},
                                    {CTLN_SELCHANGED, CTLN_ITEMRELEASE, 5}};
    EXPECT_EQ(show_notes(want), show_notes(notes({CTLN_SELCHANGED})));
}

TEST_F(List, ShiftDownExtendsTheRangeAndScrollsWithTheMargin)
{
    ASSERT_NE(make_list(WS_VSCROLL, 0, 200, 100), nullptr);
    make_items(40);
    items[6].head.flags = LIST_ITEM_NOSELECT;
    link_items();
    listctl_fire_item(list, 4, 0, CTLN_ITEMCLICK);
    EXPECT_EQ("E", marks());
    owner.log.clear();
    // listctl_move_selection gets only the key; whether Shift is down comes from the key state set
    // here.
    set_keys(true, false);
    listctl_move_selection(list, VK_DOWN);
    EXPECT_EQ("EF", marks());
    EXPECT_EQ(0, rec()->scroll_y); // item 5 ends at 96: already 4 pixels clear
    listctl_move_selection(list, VK_DOWN); // skips the unselectable item 6
    EXPECT_EQ("EFGH", marks());            // the range marks 4..7, the unselectable item too
    i32 cur = -1, end = -1;
    listctl_range(list, &cur, &end);
    EXPECT_EQ(4, cur);
    EXPECT_EQ(7, end);
    // Item 7 ends at 128, and 4 pixels clear of the bottom edge makes the scroll 128 + 4 - 100 =
    // 32. The margin is the 4 pixels of the test on scrolling into view, 10 % of the free 84 / 2.
    EXPECT_EQ(8 * 16 + 4 - 100, rec()->scroll_y); // item 7's bottom 4 pixels above the bottom edge
    set_keys(false, false);
    // The move starts at the current item, 4, and not at the range end, 7, so it lands on 5 and
    // the range shrinks to that item.
    listctl_move_selection(list, VK_DOWN); // without Shift: the current item moves on
    EXPECT_EQ(5, listctl_current(list));
    EXPECT_EQ("F", marks());
    const std::vector<Note> want = {{CTLN_SELCHANGED, CTLN_ITEMKEY, 4},
                                    {CTLN_SELCHANGED, CTLN_ITEMKEY, 4},
                                    {CTLN_SELCHANGED, CTLN_ITEMKEY, 5}};
    EXPECT_EQ(show_notes(want), show_notes(notes({CTLN_SELCHANGED})));
}

TEST_F(List, DownOnTheLastSelectableItemSendsNothing)
{
    ASSERT_NE(make_list(WS_VSCROLL, 0, 200, 100), nullptr);
    make_items(5);
    items[4].head.flags = LIST_ITEM_SEPARATOR;
    link_items();
    listctl_select(list, 2, false, 10);
    owner.log.clear();
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(3, listctl_current(list));
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0); // 4 is a separator
    EXPECT_EQ(3, listctl_current(list));
    listctl_move_selection(list, VK_DOWN);
    EXPECT_EQ(3, listctl_current(list));
    // The key notice comes before the move and carries the old current item, 2; the selection
    // notice follows with the new one, 3. The second key finds nothing selectable below and sends
    // only its key notice. The direct call to listctl_move_selection goes past the key notice and
    // so sends nothing.
    const std::vector<Note> want = {{CTLN_ITEMKEY, VK_DOWN, 2}, {CTLN_SELCHANGED, CTLN_ITEMKEY, 3},
                                    {CTLN_ITEMKEY, VK_DOWN, 3}};
    EXPECT_EQ(show_notes(want), show_notes(owner.log));
    // An owner answering 0 keeps the default navigation from running.
    owner.key_answer = 0;
    SendMessageW(list, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(3, listctl_current(list));
}

TEST_F(List, GridKeysKeepTheColumn)
{
    ASSERT_NE(make_list(0, 0, 300, 100), nullptr);
    make_items(12);
    listctl_set_item_pointers(list, pointers.data(), 12);
    listctl_set_cell_size(list, 60, 0);
    ASSERT_EQ(5, listctl_columns(list));
    // Twelve items in five columns fill rows 0 and 1 and two cells of row 2. The column is kept
    // apart from the index: Down from 8 (column 3) aims at 13 and is held at 11, yet the column
    // stays 3, so Up returns to 8. With no current item, Down goes to the first item and Up to the
    // last.
    struct Step {
        i32 select; // -2 keep
        u32 key;
        i32 index, column, row;
    } steps[] = {
        {9, VK_RIGHT, 10, 0, 2},  {8, VK_DOWN, 11, 3, 2},  {-2, VK_UP, 8, 3, 1},     {4, VK_RIGHT, 5, 0, 1},
        {5, VK_LEFT, 4, 4, 0},    {0, VK_LEFT, 0, 0, 0},   {11, VK_RIGHT, 11, 2, 2}, {-2, VK_HOME, 0, 0, 0},
        {-2, VK_END, 11, 1, 2},   {7, VK_NEXT, 11, 2, 2},  {-1, VK_DOWN, 0, 0, 0},   {-1, VK_UP, 11, 1, 2},
    };
    for (const Step& s : steps) {
        if (s.select != -2) listctl_select(list, s.select, false, 10);
        SendMessageW(list, WM_KEYDOWN, s.key, 0);
        ListPosition p;
        listctl_current_position(list, &p);
        EXPECT_EQ(s.index, p.index) << s.select << " key " << s.key;
        EXPECT_EQ(s.column, p.column) << s.select << " key " << s.key;
        EXPECT_EQ(s.row, p.row) << s.select << " key " << s.key;
    }
}

// A detector in the dragging state and the pressed place on the item.
struct Drag {
    DragDetector detector{};
    ListPosition pressed{};
};

TEST_F(List, DropFeedbackOfASingleItem)
{
    ASSERT_NE(make_list(0, LIST_FLAG_HOVERNOTIFY, 200, 100), nullptr);
    make_items(5);
    listctl_set_item_pointers(list, pointers.data(), 5);
    listctl_fire_item(list, 1, 0, CTLN_ITEMCLICK);
    Drag d;
    // The state is set by hand, so the feedback is tested without moving the pointer past the drag
    // threshold.
    d.detector.state = DRAG_DRAGGING;
    d.pressed.event = CTLN_ITEMCLICK;
    d.pressed.item = pointers[1];
    d.pressed.index = 1;
    // The target is the gap before that index. State 2 is a drop that changes the order, 1 one
    // that would leave it as it is, and 0 no drop place. For item 1 the gaps 1 and 2 are both its
    // own place, but when holes are kept, gap 2 is a real move, because the item leaves an empty
    // cell behind.
    struct Case {
        const char* what;
        bool keep_holes;
        i32 target;
        i32 state;
    } cases[] = {
        {"the gap right after itself", false, 2, 1}, {"the same gap, keeping holes", true, 2, 2},
        {"before itself", false, 1, 1},              {"one further", false, 3, 2},
        {"the top", false, 0, 2},                    {"outside", false, -1, 0},
    };
    for (const Case& c : cases) {
        ListPosition hit{};
        hit.index = c.target;
        hit.item = c.target >= 0 ? pointers[(size_t)c.target] : nullptr;
        listctl_drop_feedback(list, &d.detector, c.keep_holes, &hit, &d.pressed);
        EXPECT_EQ(c.state, hit.drop_state) << c.what;
    }
    listctl_set_autoscroll(list, 0, 0);
    // Not dragging yet: no state.
    d.detector.state = DRAG_STARTS;
    ListPosition hit{};
    hit.index = 3;
    listctl_drop_feedback(list, &d.detector, false, &hit, &d.pressed);
    EXPECT_EQ(0, hit.drop_state);
}

TEST_F(List, DropMovesTheMarkedItems)
{
    enum Source { Pointers, Linked };
    // With holes kept, B moved down to the gap before E leaves its old cell empty and pushes E on:
    // "A_CDBE" has six cells, which a limit of 5 or none refuses. Moving D up to gap 1 shifts B
    // and C into the cell D left, so the count stays 5 and no limit is needed. A refused or
    // needless drop must leave the order and the marks alone.
    struct Case {
        const char* what;
        Source source;
        bool keep_holes;
        std::vector<i32> marked;
        i32 target, max_count;
        ErrorCode result;
        const char* order;
        const char* marks_after; // in list order
    } cases[] = {
        {"keep holes: B before E", Pointers, true, {1}, 4, 13, 0, "A_CDBE", "B"},
        {"without holes: B before E", Pointers, false, {1}, 4, 13, 0, "ACDBE", "B"},
        {"linked list ignores holes", Linked, true, {1}, 4, 0, 0, "ACDBE", "B"},
        {"two items to the top", Pointers, false, {2, 3}, 0, 13, 0, "CDABE", "CD"},
        {"two items to the end", Linked, false, {0, 1}, 5, 0, 0, "CDEAB", "AB"},
        {"over the limit", Pointers, true, {1}, 4, 5, 0xE0030003u, "ABCDE", "B"},
        // No limit given: a pointer array cannot grow past the items it holds.
        {"keep holes, no limit, pointers", Pointers, true, {1}, 4, 0, 0xE0030003u, "ABCDE", "B"},
        {"keep holes, no limit, pointers, no growth", Pointers, true, {3}, 1, 0, 0, "ADBCE", "D"},
        {"no change: the gap after itself", Pointers, false, {1}, 2, 13, 50, "ABCDE", "B"},
        {"inside the marked run", Pointers, false, {1, 2, 3}, 2, 13, 50, "ABCDE", "BCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
        make_items(5);
        if (c.source == Linked) link_items();
        else listctl_set_item_pointers(list, pointers.data(), 5);
        // A click on the first item and a Shift click on the last mark the run between them, so
        // the marked items of a case have to be neighbours.
        listctl_fire_item(list, c.marked.front(), 0, CTLN_ITEMCLICK);
        if (c.marked.size() > 1) listctl_fire_item(list, c.marked.back(), MK_SHIFT, CTLN_ITEMCLICK);
        Drag d;
        d.detector.state = DRAG_DRAGGING;
        ListPosition hit{};
        hit.index = c.target;
        EXPECT_EQ(c.result, listctl_drop_move(list, &d.detector, c.keep_holes, &hit, nullptr, c.max_count));
        std::string order, marked;
        if (c.source == Linked) {
            for (auto* it = (ListItem*)head.first; it; it = it->next) {
                order += ((TestItem*)it)->name;
                if (it->selected) marked += ((TestItem*)it)->name;
            }
            EXPECT_EQ((i32)order.size(), listctl_count(list));
        } else {
            // The count is read again after the drop, because a kept hole makes the array one cell
            // longer. Holes are null and appear as "_" in the names, so the loop below tests the
            // pointer before it reads the mark.
            order = pointer_names(listctl_count(list));
            for (i32 i = 0; i < listctl_count(list); i++)
                if (pointers[(size_t)i] && pointers[(size_t)i]->selected) marked += ((TestItem*)pointers[(size_t)i])->name;
        }
        EXPECT_EQ(c.order, order);
        EXPECT_EQ(c.marks_after, marked);
        DestroyWindow(list);
        list = nullptr;
    }
}

TEST_F(List, DragCheckMovesThePointByHalfTheItem)
{
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    make_items(5);
    link_items();
    ListPosition pressed{};
    pressed.index = 1;
    pressed.item = &items[1].head;
    DragDetector d;
    drag_detect_begin(&d, list, 10, 20, 4);
    // The press was at (10, 20) with a threshold of 4: two pixels away gives 0, ten pixels starts
    // the drag with 1, and the next move gives 2. Only then does y move down by half the row, 8.
    // This makes the hit test find the nearest gap: y 60, in the lower half of row 3, becomes 68
    // and so the gap after that row.
    struct Step {
        i32 x, y;
        bool no_shift;
        i32 result, y_after;
    } steps[] = {{12, 22, false, 0, 22}, {10, 30, false, 1, 30}, {10, 31, false, 2, 31 + 8}, {10, 31, true, 2, 31}};
    for (const Step& s : steps) {
        POINT p{s.x, s.y};
        EXPECT_EQ(s.result, listctl_drag_check(list, &d, s.no_shift, &p, &pressed));
        EXPECT_EQ(s.y_after, p.y);
    }
    // A fixed item gives 0 although the detector is already dragging, and y 60 is far past the
    // threshold.
    items[1].head.flags = LIST_ITEM_FIXED;
    POINT p{10, 60};
    EXPECT_EQ(0, listctl_drag_check(list, &d, false, &p, &pressed));
}

// The expected dimmed colour, one channel at a time. The weights 176 and 80 add up to 256, so a
// channel never runs over into the next one and two equal colours stay as they are. For shade 255
// over 0 it is 255 * 176 >> 8 = 175. The top byte of the result is 0.
u32 blend(u32 shade, u32 pixel)
{
    u32 out = 0;
    for (int k = 0; k < 24; k += 8) out |= ((((shade >> k) & 0xFF) * 176 + ((pixel >> k) & 0xFF) * 80) >> 8) << k;
    return out;
}

TEST_F(List, ADisabledListDimsEveryCell)
{
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    make_items(4);
    listctl_set_item_pointers(list, pointers.data(), 4);
    owner.even_colour = 0xC02010; // odd cells and the cells past the free slot are left to the list
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // The enabled list is the reference: each dimmed pixel is worked out from the same pixel of
    // this picture, so the test need not know what the cells contain.
    const Shot on = window_shot(list);
    EnableWindow(list, FALSE);
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const Shot off = window_shot(list);
    ASSERT_EQ(200, on.width);
    ASSERT_EQ(100, off.height);
    const u32 shade = layout_colours[18] & 0xFFFFFF;
    EXPECT_EQ(0xC02010u, on.at(50, 8));                        // drawn by the owner
    EXPECT_EQ(ui()->colours[UI_COLOUR_LIST_BACKGROUND] & 0xFFFFFF, on.at(50, 24)); // left undrawn
    // Steps of 7 pixels put at least two samples in each of the first six rows: the four items,
    // the free slot in row 4 and the empty row below it. Cells the owner paints and cells left to
    // the list must both be dimmed.
    for (i32 y = 2; y < 100; y += 7)
        for (i32 x = 3; x < 200; x += 31) ASSERT_EQ(blend(shade, on.at(x, y)), off.at(x, y)) << x << "," << y;
}

TEST_F(List, VariableHeightRowsAndBands)
{
    ASSERT_NE(make_list(WS_VSCROLL, LIST_FLAG_VARHEIGHT, 200, 100), nullptr);
    make_items(6);
    // A height of -1 stands for the default row height of 16, which is how item 1 comes to start
    // at 16 and item 4 at 72.
    const i32 heights[] = {-1, 30, 10, -1, 40, 5};
    for (i32 i = 0; i < 6; i++) items[(size_t)i].head.height_spec = heights[i];
    link_items();
    // Tops: 0, 16, 46, 56, 72, 112; content 117.
    struct Case {
        i32 y, index;
    } cases[] = {{0, 0}, {15, 0}, {16, 1}, {45, 1}, {46, 2}, {71, 3}, {72, 4}, {99, 4}};
    for (const Case& c : cases) EXPECT_EQ(c.index, listctl_hit_test(list, 5, c.y, nullptr)) << c.y;
    i32 range[2];
    // The range ends one past the last visible item.
    listctl_visible_range(list, range);
    EXPECT_EQ(0, range[0]);
    EXPECT_EQ(5, range[1]); // 100 lies in item 4
    // 117 - 100 = 17 is the furthest scroll. It takes item 0 out of view, as that ends at 16, and
    // brings the end of item 5 exactly to the bottom edge, so the range becomes 1 to 6.
    listctl_set_scroll_pos(list, 1, 17 / (double)ui()->dpi_factor);
    EXPECT_EQ(4, listctl_hit_test(list, 5, 94, nullptr)); // content 111
    EXPECT_EQ(5, listctl_hit_test(list, 5, 99, nullptr)); // content 116: item 5 ends at 117
    listctl_visible_range(list, range);
    EXPECT_EQ(1, range[0]);
    EXPECT_EQ(6, range[1]);
}

TEST_F(List, ModesTakeOverTheWindow)
{
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    make_items(3);
    link_items();
    listctl_set_mode(list, LIST_MODE_MESSAGE, L"Nothing here");
    EXPECT_EQ(LIST_MODE_MESSAGE, listctl_mode(list));
    EXPECT_EQ(-1, listctl_hit_test(list, 5, 5, nullptr));
    wchar_t text[32];
    GetWindowTextW(list, text, 32);
    EXPECT_STREQ(L"Nothing here", text);
    owner.log.clear();
    send_click(WM_LBUTTONDOWN, 5, 5);
    EXPECT_TRUE(notes({CTLN_ITEMCLICK}).empty());
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const Shot s = window_shot(list);
    EXPECT_EQ(0xFFFFFFu, s.at(2, 2));
    // Where the letters fall depends on the font, so a single black pixel anywhere in the 20 rows
    // around the middle is enough.
    bool black = false;
    for (i32 x = 0; x < 200; x++)
        for (i32 y = 40; y < 60; y++) black |= s.at(x, y) == 0;
    EXPECT_TRUE(black); // the text in the middle band
    // The items were not given again: the message mode only covers them, and going back shows them
    // and clears the window text.
    listctl_set_mode(list, LIST_MODE_ITEMS, nullptr);
    EXPECT_EQ(0, listctl_hit_test(list, 5, 5, nullptr));
    GetWindowTextW(list, text, 32);
    EXPECT_STREQ(L"", text);
}

// An owner that drives item drags as the drag protocol has it: the press
// starts the detector and applies the click rules, the hit point is checked
// for a drag, the hit filter sets the drop state and the release moves the
// marked items (or applies the release rule).
struct DragOwner {
    DragDetector detector{};
    bool keep_holes = false;
    std::vector<Note> filters; // CTLN_HITFILTER: index, drop state
    std::vector<Note> log;     // the other notifications: code, index
    // A start value that the drop results expected in these tests do not use, so a 0 at the end
    // shows that the drop really ran and succeeded.
    ErrorCode moved = 99;
};

// What wp and lp hold depends on the code: wp is the place for clicks, the filter and the hot
// notices, but a POINT for CTLN_HITPOINT, and a lost capture brings its place in lp. So place may
// be read only in the cases where wp is one.
i64 drag_owner(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* o = (DragOwner*)data;
    auto* place = (ListPosition*)wp;
    switch (code) {
    case CTLN_ITEMCLICK:
        o->log.push_back({code, place->index, 0});
        drag_detect_begin(&o->detector, w, place->x, place->y, 4);
        listctl_fire_item(w, place->index, (u32)place->key_flags, code);
        return 0;
    // The drag check changes the point in place, and the list then looks for the item at the moved
    // point. That is how the half-item shift reaches the filter below.
    case CTLN_HITPOINT: listctl_drag_check(w, &o->detector, false, (POINT*)wp, (const ListPosition*)lp); return 0;
    case CTLN_HITFILTER:
        // The feedback writes the drop state into the place, so it has to run before the state is
        // logged.
        listctl_drop_feedback(w, &o->detector, o->keep_holes, place, (const ListPosition*)lp);
        o->filters.push_back({code, place->index, place->drop_state});
        return 0;
    case CTLN_HOTCHANGED:
    case CTLN_HOTMOVED: o->log.push_back({code, place->index, place->drop_state}); return 0;
    case CTLN_ITEMRELEASE:
        o->log.push_back({code, place->index, 0});
        // A release that ends a drag moves the marked items and leaves out the click rule, which
        // would otherwise reduce a marked group to the item under the pointer. The limit of 0 does
        // no harm here, since the items are linked and no array has to grow.
        if (o->detector.state == DRAG_DRAGGING)
            o->moved = listctl_drop_move(w, &o->detector, o->keep_holes, place, (const ListPosition*)lp, 0);
        else listctl_fire_item(w, place->index, (u32)place->key_flags, code);
        return 0;
    case CTLN_CAPTURELOST:
        o->log.push_back({code, ((const ListPosition*)lp)->index, 0});
        drag_detect_reset(&o->detector);
        return 0;
    case CTLN_MOUSELEAVE: o->log.push_back({code, 0, 0}); return 0;
    }
    return 0;
}

TEST_F(List, DraggingAnItemThroughTheHoverNotificationsMovesIt)
{
    DragOwner o;
    list = listctl_create(window, drag_owner, &o, WS_CHILD | WS_VISIBLE, 0, LIST_FLAG_HOVERNOTIFY, 0, 0, 200, 100, 7);
    ASSERT_NE(list, nullptr);
    make_items(5);
    link_items();
    o.filters.clear(); // the source's reset took the hot place from the pointer, outside the list
    o.log.clear();
    send_click(WM_LBUTTONDOWN, 10, 20, MK_LBUTTON);
    EXPECT_EQ("B", marks());
    send_click(WM_MOUSEMOVE, 10, 40, MK_LBUTTON); // the drag starts
    // With the half-item shift y 70 becomes 78, which lies in row 4 (64 to 79). The target is
    // therefore the gap before E, and the drop state turns to 2.
    send_click(WM_MOUSEMOVE, 10, 70, MK_LBUTTON); // moved down half an item: the gap before E
    send_click(WM_LBUTTONUP, 10, 70);
    const std::vector<Note> filters = {
        {CTLN_HITFILTER, 1, 0}, {CTLN_HITFILTER, 1, 0}, // before and after the press is recorded
        {CTLN_HITFILTER, 2, 0},                         // the start: not yet dragging
        {CTLN_HITFILTER, 4, 2}, {CTLN_HITFILTER, 4, 2}, // dragging over the gap before E; the release
    };
    EXPECT_EQ(show_notes(filters), show_notes(o.filters));
    // The release filters the place once more but finds the same hot place, so it adds no hot
    // notice and there are three pairs for the press and the two moves.
    const std::vector<Note> hot = {{CTLN_HOTCHANGED, 1, 0}, {CTLN_HOTMOVED, 1, 0}, {CTLN_HOTCHANGED, 2, 0},
                                   {CTLN_HOTMOVED, 2, 0},   {CTLN_HOTCHANGED, 4, 2}, {CTLN_HOTMOVED, 4, 2}};
    std::vector<Note> seen;
    for (const Note& n : o.log)
        if (n.code == CTLN_HOTCHANGED || n.code == CTLN_HOTMOVED) seen.push_back(n);
    EXPECT_EQ(show_notes(hot), show_notes(seen));
    EXPECT_EQ(0u, o.moved);
    std::string order;
    for (auto* it = (ListItem*)head.first; it; it = it->next) order += ((TestItem*)it)->name;
    EXPECT_EQ("ACDBE", order);
    EXPECT_EQ("B", marks());
    // The current place goes with the moved item: B was at index 1 and is now at 3.
    EXPECT_EQ(3, listctl_current(list));
    // Capture lost: the owner hears it with the pressed place, which is then cleared.
    o.log.clear();
    send_click(WM_LBUTTONDOWN, 10, 5, MK_LBUTTON);
    // The message is sent by hand in place of another window taking the capture. The owner must
    // still be told index 0, the pressed item, so the list may clear the place only after the
    // notice.
    SendMessageW(list, WM_CAPTURECHANGED, 0, 0);
    ASSERT_GE(o.log.size(), 2u);
    EXPECT_EQ(show_notes({{CTLN_CAPTURELOST, 0, 0}}), show_notes({o.log.back()}));
    EXPECT_EQ(-1, rec()->pressed.index);
    SendMessageW(list, WMX_MOUSELEAVE, 0, 0);
    EXPECT_EQ(show_notes({{CTLN_MOUSELEAVE, 0, 0}}), show_notes({o.log.back()}));
    EXPECT_EQ(-1, rec()->hot.index);
}

TEST_F(List, ResizeReflowsTheGridAndKeepsTheCurrentItem)
{
    ASSERT_NE(make_list(0, 0, 200, 100), nullptr);
    make_items(20);
    listctl_set_item_pointers(list, pointers.data(), 20);
    // 200 / 50 gives 4 columns, so item 5 is in row 1, column 1. At a width of 300 there are 6
    // columns and the same item moves to row 0, column 5. The index stays while the row and column
    // are worked out again, and x 260 then hits that item.
    listctl_set_cell_size(list, 50, 0);
    listctl_select(list, 5, false, 10);
    ListPosition p;
    listctl_current_position(list, &p);
    EXPECT_EQ(1, p.column);
    EXPECT_EQ(1, p.row);
    owner.log.clear();
    SetWindowPos(list, nullptr, 0, 0, 300, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(show_notes({{CTLN_LISTRESIZED, 0, 0}}), show_notes(notes({CTLN_LISTRESIZED})));
    EXPECT_EQ(6, listctl_columns(list));
    listctl_current_position(list, &p);
    EXPECT_EQ(5, p.index);
    EXPECT_EQ(5, p.column);
    EXPECT_EQ(0, p.row);
    EXPECT_EQ(5, listctl_hit_test(list, 260, 5, nullptr));
}

} // namespace
