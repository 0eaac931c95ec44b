// The skinned frame: sizing zones, maximised geometry with the strip window,
// the caption layout, the menu bar with its chevron, scroll bars in the frame,
// group activation, the move loop restoring a maximised window, outer sizes,
// and screenshots of a framed window compared with reviewed references.
#include <gtest/gtest.h>

#include <algorithm>

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/msgtab.h"
#include "toolkit/menu.h"
#include "toolkit/menubar.h"
#include "toolkit/scrollbar.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/winframe.h"
#include "toolkit/winutil.h"
#include "toolkit/tests/window_fixture.h"
#include "foundation/tests/test_dirs.h"

using namespace window_test;

// The hit test is called with plain numbers, size, border and a point relative to the frame's own
// corner, so no window is needed and the edge pixels can be named exactly.
TEST(FrameZones, CornersAndEdges)
{
    struct Case {
        i32 w, h, b, x, y;
        LRESULT hit;
    } cases[] = {
        // 80 x 200 with a 6-pixel border: corners 20 wide (80 / 4, as 80 <
        // 96) and 24 high (4 x 6).
        {80, 200, 6, 0, 0, HTTOPLEFT},      {80, 200, 6, 19, 0, HTTOPLEFT},   {80, 200, 6, 20, 0, HTTOP},
        {80, 200, 6, 59, 5, HTTOP},         {80, 200, 6, 60, 5, HTTOPRIGHT},  {80, 200, 6, 0, 23, HTTOPLEFT},
        {80, 200, 6, 0, 24, HTLEFT},        {80, 200, 6, 5, 175, HTLEFT},     {80, 200, 6, 5, 176, HTBOTTOMLEFT},
        {80, 200, 6, 79, 100, HTRIGHT},     {80, 200, 6, 40, 199, HTBOTTOM},  {80, 200, 6, 79, 199, HTBOTTOMRIGHT},
        {80, 200, 6, 40, 100, HTNOWHERE},   {80, 200, 6, 6, 6, HTNOWHERE},
        // Wide enough: corners of 4b.
        {400, 400, 6, 23, 0, HTTOPLEFT},    {400, 400, 6, 24, 0, HTTOP},      {400, 400, 6, 399, 376, HTBOTTOMRIGHT},
        // Tiny: never below the border width.
        {12, 12, 6, 5, 0, HTTOPLEFT},       {12, 12, 6, 6, 11, HTBOTTOMRIGHT},
    };
    // The points sit on both sides of a boundary. For 80 x 200 the right corner starts at 80 - 20
    // = 60 and the bottom corner at 200 - 24 = 176, so y 175 is still HTLEFT and 176 is
    // HTBOTTOMLEFT. For 12 x 12 a quarter would be 3, so the border width of 6 is used, and x 6
    // already belongs to the right corner.
    for (const Case& c : cases)
        EXPECT_EQ(win_frame_border_hit(c.w, c.h, c.b, c.x, c.y), c.hit) << c.w << "x" << c.h << " " << c.x << "," << c.y;
}

TEST(FrameZones, MaximisedGeometry)
{
    const RECT monitor = {0, 0, 1920, 1080}, work = {0, 0, 1920, 1040};
    // The three numbers are the amounts by which the window overhangs the work area on the left,
    // the top and the right. The bottom gets no overhang and ends one pixel early: -8 to 1920 + 8
    // is 1936 wide, and -8 to 1040 - 1 is 1047 high.
    const Rect r = win_frame_maximised_rect(&monitor, &work, 8, 8, 8, false);
    EXPECT_EQ(r.left, -8);
    EXPECT_EQ(r.top, -8);
    EXPECT_EQ(r.right - r.left, 1936);
    EXPECT_EQ(r.bottom - r.top, 1047);
    // With the last argument true the size is that of the whole monitor, 1920 x 1080, and neither
    // the work area nor the overhangs count.
    const Rect full = win_frame_maximised_rect(&monitor, &work, 8, 8, 8, true);
    EXPECT_EQ(full.right - full.left, 1920);
    EXPECT_EQ(full.bottom - full.top, 1080);
    // A work area off the origin (a second monitor, a taskbar on the left).
    const RECT m2 = {1920, 0, 3200, 1024}, w2 = {1980, 0, 3200, 1024};
    // Three different overhangs show which side takes which: left 1980 - 4 = 1976, top 0 - 6 = -6,
    // right 3200 + 5 = 3205, bottom 1024 - 1 = 1023. The left side starts from the work area, not
    // from the monitor's 1920.
    const Rect r2 = win_frame_maximised_rect(&m2, &w2, 4, 6, 5, false);
    EXPECT_EQ(r2.left, 1976);
    EXPECT_EQ(r2.top, -6);
    EXPECT_EQ(r2.right, 3205);
    EXPECT_EQ(r2.bottom, 1023);
}

namespace {

// The list ends at the MENU_ENTRY_END entry. Its ids must match those in bar_texts, and the menu
// bar test counts on exactly eight items; the disabled eighth one takes its place on the bar like
// the others.
const MenuItemEntry bar_items[] = {
    {0, 0x20001, 0}, {0, 0x20002, 0}, {0, 0x20003, 0}, {0, 0x20004, 0}, {0, 0x20005, 0},
    {0, 0x20006, 0}, {0, 0x20007, 0}, {MENU_ENTRY_DISABLED, 0x20008, 0}, {MENU_ENTRY_END, 0, 0},
};
// A record of nulls ends the table. The letters in the last column are all different: Filter has
// 't', as 'f' is already taken by File.
const MessageRecord bar_texts[] = {
    {L"file", L"File", 0x20001, 'f'},   {L"edit", L"Edit", 0x20002, 'e'},     {L"image", L"Image", 0x20003, 'i'},
    {L"layer", L"Layer", 0x20004, 'l'}, {L"select", L"Select", 0x20005, 's'}, {L"filter", L"Filter", 0x20006, 't'},
    {L"view", L"View", 0x20007, 'v'},   {L"window", L"Window", 0x20008, 'w'}, {nullptr, nullptr, 0, 0},
};

// Notes scroll and group activation messages in the fixture's log, then hands them on like all
// other messages. The default procedure must still get them, since the windows in these tests have
// no other handling of their own.
LRESULT frame_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_HSCROLL || m == WM_VSCROLL || m == WMX_ACTIVATEGROUP) seen.push_back({w, m, wp, lp});
    return win_default_proc(w, m, wp, lp);
}

// Fixture for the tests that need real windows. It holds two pieces of global state for the length
// of a test, the title bar setting and message table 2, and puts both back afterwards so that the
// next test starts from the same state.
class Frame : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        saved_titlebar = win_titlebar_setting;
        // Set before a test creates its first window, so the whole test runs under one setting
        // whatever value was there before.
        win_titlebar_setting = 1;
        texts = msgtab_build(bar_texts, nullptr, 16, 3);
        ASSERT_NE(texts, nullptr);
        // The slot number is the upper half of the ids in bar_items and bar_texts (0x20001 and so
        // on). The table must stay alive as long as it is installed here.
        msgtab_install(2, texts);
    }
    void TearDown() override
    {
        // The base class cleans up first, while the setting and the texts are still in place for
        // whatever it does with the test's windows.
        WindowTest::TearDown();
        win_titlebar_setting = saved_titlebar;
        // The slot is emptied before the table is freed; the other way round it would point at
        // freed memory for a moment.
        msgtab_install(2, nullptr);
        msgtab_free(texts);
    }
    MessageTable* texts = nullptr;
    // Makes a visible top-level window with the full set of caption buttons and a sizing border.
    // The extra bits are added to the style, for example WS_HSCROLL | WS_VSCROLL; w and h are the
    // outer size, not the client's.
    HWND framed(u32 extra, HMENU menu, i32 w = 320, i32 h = 240)
    {
        return keep(win_create(nullptr, frame_handler, nullptr, menu,
                               WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX |
                                   WS_VISIBLE | WINSTYLE_FOLLOW_DPI | extra,
                               0, 40, 40, w, h, nullptr, 0, 0, L"Frame test window"));
    }
    u8 saved_titlebar = 0;
};

// Maximises and waits (at most two seconds) until the window has its
// maximised rectangle: under load Wine may finish the change later.
void maximise(HWND w)
{
    ShowWindow(w, SW_MAXIMIZE);
    for (int k = 0; k < 200; k++) {
        pump();
        RECT r;
        GetWindowRect(w, &r);
        // The zoomed state alone is not enough, as it can be set before the new rectangle is. A
        // negative top shows that the frame already hangs over the upper edge; this relies on a
        // work area that starts at the top of the screen. When the 200 rounds run out the function
        // just returns, and the caller's own checks then fail.
        if (IsZoomed(w) && r.top < 0) return;
        Sleep(10);
    }
}

} // namespace

// Builds the same window with two, one and no boxes besides the close button, and checks that the
// stored layout, the sizes Windows reports and the hit test all agree.
TEST_F(Frame, CaptionLayout)
{
    struct Case {
        u32 boxes;
        u32 leftmost; // the hot entry of the leftmost button
    } cases[] = {
        {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, NC_PART_MINIMISE},
        {WS_MAXIMIZEBOX, NC_PART_MAXIMISE},
        {0, NC_PART_CLOSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxes);
        HWND w = keep(win_create(nullptr, frame_handler, nullptr, nullptr,
                                 WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE | c.boxes, 0, 40, 40, 300, 200,
                                 nullptr, 0, 0, L"caption"));
        ASSERT_NE(w, nullptr);
        WININFO* info = win_info(w);
        ASSERT_TRUE(info->flags & WINFLAG_SKINNED);
        // A reference into the window's record, not a copy, so the checks further down read the
        // layout as it is at that time.
        const WinFrameLayout& f = info->frame;
        ASSERT_NE(f.frame_part, nullptr);
        // The hot entries are indexed by part code less NC_PART_FIRST. The leftmost button decides
        // where the caption text ends, with a gap of 4 pixels.
        const Rect& leftmost = f.hot[c.leftmost - NC_PART_FIRST].rect;
        EXPECT_EQ(f.caption_text.right, leftmost.left - 4);
        EXPECT_GT(f.caption_text.right, f.caption_text.left);
        // A button the style doesn't ask for has a null part in its entry, which is how the layout
        // marks it as absent.
        EXPECT_EQ(f.hot[NC_PART_MINIMISE - NC_PART_FIRST].part != nullptr, (c.boxes & WS_MINIMIZEBOX) != 0);
        EXPECT_EQ(f.hot[NC_PART_MAXIMISE - NC_PART_FIRST].part != nullptr, (c.boxes & WS_MAXIMIZEBOX) != 0);
        // The client area lies below the caption, inside the borders, and is
        // what Windows reports.
        RECT cr, wr;
        GetClientRect(w, &cr);
        GetWindowRect(w, &wr);
        EXPECT_EQ(f.client.right - f.client.left, cr.right);
        EXPECT_EQ(f.client.bottom - f.client.top, cr.bottom);
        // Without a menu nothing lies between the inner edge of the frame and the client. With a
        // menu bar the client starts at the bar's lower edge instead.
        EXPECT_EQ(f.client.top, f.frame_inner.top);
        // The layout counts from the window's own corner, so its right edge equals the outer
        // width. The hit tests below take the same window coordinates, not screen ones.
        EXPECT_EQ(f.window.right, wr.right - wr.left);
        // Hit tests: caption, buttons, sizing borders, client.
        const i32 mid_caption = (f.caption_text.top + f.caption_text.bottom) / 2;
        EXPECT_EQ(win_frame_hit_test(info, w, 100, mid_caption), HTCAPTION);
        EXPECT_EQ(win_frame_hit_test(info, w, f.close.left + 2, f.close.top + 2), HTCLOSE);
        EXPECT_EQ(win_frame_hit_test(info, w, f.client.left + 5, f.client.top + 5), HTCLIENT);
        EXPECT_EQ(win_frame_hit_test(info, w, 150, f.window.bottom - 1), HTBOTTOM);
        EXPECT_EQ(win_frame_hit_test(info, w, 0, 0), HTTOPLEFT);
        if (c.boxes & WS_MINIMIZEBOX) {
            win_set_caption_buttons(w, 6); // the minimise button's flag cleared
            // A disabled button no longer answers for its place: the same point that lies on the
            // button now counts as caption.
            EXPECT_EQ(win_frame_hit_test(info, w, f.minimise.left + 2, f.minimise.top + 2), HTCAPTION);
        }
    }
}

// At 900 pixels all eight items fit. At 200 some must go into the chevron's list, and the test
// checks that none is lost or given the wrong code, without fixing how many fit.
TEST_F(Frame, MenuBarEndsInAChevron)
{
    struct Case {
        i32 width;
        int shown; // items laid out before the chevron (all: no chevron)
    } cases[] = {{900, 8}, {200, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        HMENU menu = menu_create(nullptr, bar_items, nullptr, false);
        ASSERT_NE(menu, nullptr);
        HWND w = framed(0, menu, c.width, 200);
        ASSERT_NE(w, nullptr);
        WININFO* info = win_info(w);
        auto* bar = (MenuBarElement*)info->menu_bar;
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(info->flags & WINFLAG_MENU_BAR);
        const Rect bar_rect = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
        EXPECT_EQ(bar_rect.bottom - bar_rect.top, 20);
        EXPECT_EQ(info->frame.client.top, bar_rect.bottom);
        int laid = 0;
        const MenuItemRecord* chevron = nullptr;
        const MenuItemRecord* extra = nullptr;
        // Sorts the bar's records into three sorts: the extra one by its code, the chevron by its
        // label, and the rest as ordinary items. Record rectangles count from the bar's left edge,
        // so they are compared with the bar's width. The extra record is left out of that limit.
        for (const MenuItemRecord* r = bar->items.first; r; r = r->next) {
            if (r->code == MENU_BAR_EXTRA_CODE) extra = r;
            else if (wcscmp(r->label, L"...") == 0) chevron = r;
            else laid++;
            if (r->code != MENU_BAR_EXTRA_CODE) {
                EXPECT_LE(r->rect.right, bar_rect.right - bar_rect.left);
            }
        }
        ASSERT_NE(extra, nullptr);
        EXPECT_EQ(extra->type, MENU_BAR_EXTRA_TYPE);
        EXPECT_EQ(extra->mnemonic, (u32)L' ');
        if (c.shown == 8) {
            EXPECT_EQ(laid, 8);
            EXPECT_EQ(chevron, nullptr);
            continue;
        }
        ASSERT_NE(chevron, nullptr);
        EXPECT_LT(laid, 8);
        // The chevron opens the rest: the bar's own menu, with the hidden
        // items in its sub-list, the first of them carrying its code.
        EXPECT_EQ(chevron->submenu, menu);
        // Codes run on from the laid out items into the hidden ones. With 3 items laid out the
        // chevron has code 5 and the five hidden items have 5 to 9, so the chevron and the first
        // hidden item share a code.
        EXPECT_EQ(chevron->code, laid + 2);
        int hidden = 0;
        for (const MenuItemRecord* r = chevron->sub_first; r; r = r->next) {
            EXPECT_EQ(r->code, laid + 2 + hidden);
            hidden++;
        }
        EXPECT_EQ(laid + hidden, 8);
        // The bar's hit test answers item codes.
        const POINT in_chevron = {bar_rect.left + chevron->rect.left + 2, bar_rect.top + 5};
        // The bar gets its rectangle and a point, both in window coordinates, and answers with an
        // item code. The frame's own hit test for the same point says just HTMENU.
        EXPECT_EQ(bar->head.hit_test(&bar->head, &bar_rect, in_chevron), chevron->code);
        EXPECT_EQ(win_frame_hit_test(info, w, in_chevron.x, in_chevron.y), HTMENU);
    }
}

// A child window with a thin border and both scroll bars. The client is what is left: 200 - 2 - 15
// = 183 wide and 150 - 2 - 15 = 133 high.
TEST_F(Frame, ScrollBarsTakeTheirRoom)
{
    HWND root = framed(0, nullptr);
    ASSERT_NE(root, nullptr);
    HWND child = keep(win_create(root, frame_handler, nullptr, nullptr,
                                 WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | WS_BORDER, 0, 10, 10, 200, 150,
                                 nullptr, 0, 7, L""));
    ASSERT_NE(child, nullptr);
    WININFO* info = win_info(child);
    RECT cr;
    GetClientRect(child, &cr);
    // One-pixel thin border, then the bars of 15.
    EXPECT_EQ(cr.right, 200 - 2 - 15);
    EXPECT_EQ(cr.bottom, 150 - 2 - 15);
    const Rect v = info->frame.hot[NC_PART_VSCROLL - NC_PART_FIRST].rect;
    // The bar starts right after the border and the client, at 1 + 183 = 184. It is as high as the
    // client, so it stops where the horizontal bar's row begins.
    EXPECT_EQ(v.left, 1 + cr.right);
    EXPECT_EQ(v.bottom - v.top, cr.bottom);
    EXPECT_EQ(win_frame_hit_test(info, child, v.left + 3, v.top + 30), HTVSCROLL);
    EXPECT_EQ(win_frame_hit_test(info, child, 30, v.bottom + 3), HTHSCROLL);
    EXPECT_EQ(win_frame_hit_test(info, child, 30, 30), HTCLIENT);
    // The calls find the bars the layout made.
    EXPECT_NE(win_set_scroll_range(child, SB_VERT, 0, 99, 10, TRUE), 0);
    EXPECT_EQ(scroll_bar_get(info, SB_VERT), info->vscroll);
    EXPECT_EQ(scroll_bar_get(info, SB_VERT)->thumb_start, 16);
}

// Windows too small for their frame (down to nothing), at 96 and 144 DPI:
// the client never turns inside out or leaves the window, the frame paints,
// and only the client's points hit-test as client.
TEST_F(Frame, WindowsTooSmallForTheirFrame)
{
    HMENU menu = menu_create(nullptr, bar_items, nullptr, false);
    HWND w = framed(WS_HSCROLL | WS_VSCROLL, menu);
    ASSERT_NE(w, nullptr);
    HWND child = keep(win_create(w, frame_handler, nullptr, nullptr,
                                 WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | WS_BORDER, 0, 0, 0, 50, 50,
                                 nullptr, 0, 7, L""));
    ASSERT_NE(child, nullptr);
    EXPECT_NE(win_set_scroll_range(w, SB_VERT, -50, 50, 1, FALSE), 0);
    EXPECT_NE(win_set_scroll_range(child, SB_HORZ, 0, 99, 10, FALSE), 0);
    for (u32 dpi : {96u, 144u}) {
        SendMessageW(w, WMX_SETCUSTOMDPI, dpi, 0);
        // The root goes through its sizes first and keeps the last one, 120 x 30, while the child
        // goes through the same list inside it.
        for (HWND target : {w, child})
            for (SIZE size : {SIZE{0, 0}, SIZE{1, 1}, SIZE{7, 3}, SIZE{40, 12}, SIZE{3, 90}, SIZE{120, 30}}) {
                SCOPED_TRACE(testing::Message() << dpi << " dpi " << (target == w ? "root " : "child ")
                                                << size.cx << " x " << size.cy);
                SetWindowPos(target, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                // RDW_UPDATENOW makes the frame paint inside this call, so a failure in painting
                // shows up under the size named in the trace and not at some later one.
                RedrawWindow(target, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
                pump();
                WININFO* info = win_info(target);
                ASSERT_NE(info, nullptr);
                RECT wr, cr;
                GetWindowRect(target, &wr);
                GetClientRect(target, &cr);
                EXPECT_GE(cr.right, 0);
                EXPECT_GE(cr.bottom, 0);
                EXPECT_LE(cr.right, wr.right - wr.left);
                EXPECT_LE(cr.bottom, wr.bottom - wr.top);
                // The stored client rectangle may be empty, with left equal to right, but must
                // never be reversed; the comparison below depends on that.
                const Rect& c = info->frame.client;
                EXPECT_LE(c.left, c.right);
                EXPECT_LE(c.top, c.bottom);
                // Only points of the client hit-test as client.
                for (i32 y = 0; y < wr.bottom - wr.top; y++)
                    for (i32 x = 0; x < wr.right - wr.left; x += std::max<i32>(1, (wr.right - wr.left) / 9)) {
                        // The right and bottom edges are outside, so an empty client contains no
                        // point and no place may answer HTCLIENT. All rows are tested but columns
                        // in ninths of the width: 120 pixels give a step of 13, a width of 7 a
                        // step of 1. A window of size 0 runs neither loop.
                        const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                        EXPECT_EQ(win_frame_hit_test(info, target, x, y) == HTCLIENT, in) << x << "," << y;
                    }
            }
    }
    SendMessageW(w, WMX_SETCUSTOMDPI, 96, 0);
}

// A window closed while its own move loop runs: the loop ends, and the
// cursor is no longer held to the area the move confined it to.
TEST_F(Frame, WindowClosedDuringItsMoveLoopFreesTheCursor)
{
    win_set_own_move_loops(true);
    // Drops a confinement left from before, so that free_area is the full area to compare with at
    // the end.
    ClipCursor(nullptr);
    RECT free_area;
    GetClipCursor(&free_area);
    HWND root = framed(0, nullptr, 400, 300);
    ASSERT_NE(root, nullptr);
    // Static because the timer callback is a lambda without captures, the kind that converts to
    // the plain function pointer SetTimer takes. The same holds for held_during.
    static HWND child;
    child = keep(win_create(root, frame_handler, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 20, 20, 100,
                            80, nullptr, 0, 7, L""));
    ASSERT_NE(child, nullptr);
    RECT cr;
    GetWindowRect(child, &cr);
    static RECT held_during;
    held_during = RECT{};
    // The timer belongs to the root and not to the child, as a timer goes away with its window. It
    // fires from inside the move loop, reads the confinement while it is in force, and then
    // destroys the window being moved.
    SetTimer(root, 78, 100, [](HWND w, UINT, UINT_PTR id, DWORD) {
        KillTimer(w, id);
        GetClipCursor(&held_during);
        DestroyWindow(child);
    });
    // Doesn't return until the move loop has ended. If the loop missed the destruction of its
    // window, the test would hang here instead of failing.
    SendMessageW(child, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(cr.left + 5, cr.top + 5));
    win_set_own_move_loops(false);
    EXPECT_FALSE(IsWindow(child));
    // The move held the cursor to the parent's client area...
    EXPECT_LT(held_during.right - held_during.left, free_area.right - free_area.left);
    // ...and lets it go with the window.
    RECT after;
    GetClipCursor(&after);
    EXPECT_EQ(after.left, free_area.left);
    EXPECT_EQ(after.top, free_area.top);
    EXPECT_EQ(after.right, free_area.right);
    EXPECT_EQ(after.bottom, free_area.bottom);
    ClipCursor(nullptr);
}

// A level-2 dialog that loses the activation to another level-2 window keeps
// the group drawn active; losing it to a window of another level does not.
TEST_F(Frame, GroupActivation)
{
    const u32 level2 = 2u << WINLEVEL_DIALOG_SHIFT;
    // Both dialogs are made at the same level and differ just in their x position, so they form
    // one group.
    auto dialog = [&](i32 x) {
        return keep(win_create(nullptr, frame_handler, nullptr, nullptr, WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, x,
                               300, 200, 120, nullptr, level2, 0, L"dialog"));
    };
    HWND a = dialog(20), b = dialog(260);
    HWND plain = keep(win_create(nullptr, frame_handler, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 500, 300, 100,
                                 100, nullptr, 0, 0, L"plain"));
    ASSERT_TRUE(a && b && plain);
    WININFO* ia = win_info(a);
    WININFO* ib = win_info(b);
    SendMessageW(a, WM_NCACTIVATE, TRUE, 0);
    EXPECT_EQ(ia->frame_active, 1);
    EXPECT_EQ(ib->frame_active, 1); // the whole group
    // For these messages lParam names the window that gains the activation. Here it is b, of the
    // same level, so both stay drawn active; with plain, of level 0, both go inactive.
    SendMessageW(a, WM_NCACTIVATE, FALSE, (LPARAM)b);
    EXPECT_EQ(ia->frame_active, 1);
    EXPECT_EQ(ib->frame_active, 1);
    SendMessageW(a, WM_NCACTIVATE, FALSE, (LPARAM)plain);
    EXPECT_EQ(ia->frame_active, 0);
    EXPECT_EQ(ib->frame_active, 0);
    // A level-0 window follows the request.
    WININFO* ip = win_info(plain);
    SendMessageW(plain, WM_NCACTIVATE, TRUE, 0);
    EXPECT_EQ(ip->frame_active, 1);
    SendMessageW(plain, WM_NCACTIVATE, FALSE, 0);
    EXPECT_EQ(ip->frame_active, 0);
}

TEST_F(Frame, MaximisedRootCoversTheWorkAreaAndShowsTheStrip)
{
    HWND w = framed(0, nullptr, 300, 200);
    ASSERT_NE(w, nullptr);
    maximise(w);
    WININFO* info = win_info(w);
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi));
    // The overhang comes from the skin's left frame value and is expected on the left, top and
    // right alike, so this check needs a skin with equal values there.
    const i32 b = skin_part_value(skin_part(info->ui_context, 0x30001u), FRAME_VALUE_LEFT);
    ASSERT_GT(b, 0);
    RECT wr;
    GetWindowRect(w, &wr);
    EXPECT_EQ(wr.left, mi.rcWork.left - b);
    EXPECT_EQ(wr.top, mi.rcWork.top - b);
    EXPECT_EQ(wr.right, mi.rcWork.right + b);
    // The window leaves the last row of the work area free and the strip window fills it. With a
    // work area of 1920 x 1040 and a border of 8 the window would run from -8,-8 to 1928,1039 and
    // the strip would lie on row 1039.
    EXPECT_EQ(wr.bottom, mi.rcWork.bottom - 1);
    ASSERT_NE(info->strip_window, nullptr);
    EXPECT_TRUE(IsWindowVisible(info->strip_window));
    RECT sr;
    GetWindowRect(info->strip_window, &sr);
    EXPECT_EQ(sr.left, mi.rcWork.left);
    EXPECT_EQ(sr.right, mi.rcWork.right);
    EXPECT_EQ(sr.top, mi.rcWork.bottom - 1);
    EXPECT_EQ(sr.bottom - sr.top, 1);
    ShowWindow(w, SW_RESTORE);
    pump();
    EXPECT_FALSE(IsWindowVisible(info->strip_window));
}

// Dragging a maximised window by its caption: nothing moves within the drag
// distance; the first move past it gives the window its normal size under
// the cursor.
TEST_F(Frame, DraggingAMaximisedWindowRestoresItsSize)
{
    win_set_own_move_loops(true);
    HWND w = framed(0, nullptr, 300, 200);
    ASSERT_NE(w, nullptr);
    maximise(w);
    RECT before;
    GetWindowRect(w, &before);
    const POINT start = {before.left + 60, before.top + 14};
    SetCursorPos(start.x, start.y);
    struct Step {
        // The distance from the start of the drag, not from the step before: 3, then 30, then 30
        // again for the release.
        i32 dx;
        UINT message;
    } steps[] = {{3, WM_MOUSEMOVE}, {30, WM_MOUSEMOVE}, {30, WM_LBUTTONUP}};
    RECT after_small{}, after_drag{};
    // The loop reads the cursor: each step moves it and posts the message.
    static const Step* step;
    static int left;
    static HWND target;
    static RECT* shots[2];
    step = steps;
    left = 3;
    target = w;
    shots[0] = &after_small;
    shots[1] = &after_drag;
    // One step is played per tick while the move loop runs. Timer messages come after posted ones,
    // so a tick finds the move posted by the tick before already handled. The second tick
    // therefore records the rectangle left by the 3-pixel move.
    SetTimer(w, 77, 30, [](HWND, UINT, UINT_PTR id, DWORD) {
        if (left <= 0) {
            KillTimer(target, id);
            return;
        }
        // With left at 2 the index is 0, with left at 1 it is 1. The first tick, with left at 3,
        // has no earlier step to record.
        if (left < 3) GetWindowRect(target, shots[3 - left - 1]);
        RECT r;
        GetWindowRect(target, &r);
        POINT c;
        GetCursorPos(&c);
        // Turns the distances from the start into relative moves: 3, then 30 - 3 = 27, then 30 -
        // 30 = 0. step[-1] is read from the second tick on, so it never reaches before the array.
        SetCursorPos(c.x + (left == 3 ? step->dx : step->dx - step[-1].dx), c.y);
        PostMessageW(target, step->message, step->message == WM_MOUSEMOVE ? MK_LBUTTON : 0, 0);
        step++;
        left--;
    });
    // The call stays in the move loop until the posted WM_LBUTTONUP ends it; the timer drives
    // everything in between.
    SendMessageW(w, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(start.x, start.y));
    // The loop can end before the tick that would stop the timer, so it is stopped here as well.
    // The callback uses static pointers to rectangles on this test's stack and must not run after
    // the test returns.
    KillTimer(w, 77);
    win_set_own_move_loops(false);
    // After the 3-pixel move nothing had changed.
    EXPECT_EQ(after_small.left, before.left);
    EXPECT_EQ(after_small.right, before.right);
    // Past the distance: the normal size, no longer maximised.
    RECT now;
    GetWindowRect(w, &now);
    EXPECT_EQ(now.right - now.left, 300);
    EXPECT_EQ(now.bottom - now.top, 200);
    EXPECT_FALSE(win_style(w) & WS_MAXIMIZE);
    // The cursor stays over the same place of the caption (within the left
    // half of the normal width: x stays, then the window moves by 30).
    EXPECT_EQ(now.left, before.left + 30);
}

TEST_F(Frame, OuterSizeMatchesTheLayout)
{
    struct Case {
        u32 style;
        bool menu;
    } cases[] = {
        {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, false},
        {WS_CAPTION | WS_SYSMENU | WS_VSCROLL | WS_HSCROLL, false},
        {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.style << c.menu);
        HMENU menu = c.menu ? menu_create(nullptr, bar_items, nullptr, false) : nullptr;
        HWND w = keep(win_create(nullptr, frame_handler, nullptr, menu, c.style | WS_VISIBLE, 0, 30, 30, 900, 300,
                                 nullptr, 0, 0, L"outer"));
        ASSERT_NE(w, nullptr);
        // Goes from a wanted client size to an outer size, while the layout goes from the outer
        // size to the client. Reading back exactly 400 x 250 shows that both count the same
        // borders, caption, scroll bars and menu bar.
        win_set_client_size(w, 400, 250);
        RECT cr;
        GetClientRect(w, &cr);
        EXPECT_EQ(cr.right, 400);
        EXPECT_EQ(cr.bottom, 250);
    }
}

// ---- screenshots ----

namespace {

// The window's pixels, read back from its window DC.
std::vector<u32> window_pixels(HWND w, int* width, int* height)
{
    RECT r;
    GetWindowRect(w, &r);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    std::vector<u32> out((size_t)*width * *height);
    HDC dc = GetWindowDC(w);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = *width;
    // A negative height puts the top row first in memory, the same order as in the PNG data it is
    // compared with.
    bi.bmiHeader.biHeight = -*height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bm);
    BitBlt(mem, 0, 0, *width, *height, dc, 0, 0, SRCCOPY);
    // GDI may still hold the copy in its batch; the bits can be read directly once it is flushed.
    GdiFlush();
    const u32* p = (const u32*)bits;
    // The copy leaves no useful alpha in the top byte. It is set to opaque so that a written PNG
    // isn't transparent. Rows of 32-bit pixels have no padding, so one running index covers the
    // whole picture.
    for (size_t k = 0; k < out.size(); k++) out[k] = p[k] | 0xFF000000u;
    // A bitmap can't be deleted while it is selected into a DC, so the old one goes back in first.
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(w, dc);
    return out;
}

// Compares with the reference PNG (or writes it where NEV_FRAME_SHOTS_OUT
// names a folder).
void compare_shot(HWND w, const char* name)
{
    int width = 0, height = 0;
    std::vector<u32> shot = window_pixels(w, &width, &height);
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.format = PNG_FORMAT_BGRA;
    image.width = (u32)width;
    image.height = (u32)height;
    // In this mode nothing is compared: the picture is written and the function returns, so a run
    // with the variable set tells nothing about whether the frame still matches.
    if (const char* out = std::getenv("NEV_FRAME_SHOTS_OUT")) {
        const std::string path = std::string(out) + "/" + name;
        EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, shot.data(), width * 4, nullptr)) << path;
        return;
    }
    const std::string path = test_source_path("toolkit/tests/data") + "/" + name;
    png_image ref;
    memset(&ref, 0, sizeof ref);
    ref.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&ref, path.c_str())) << path;
    // The format is set between the two read calls: the first reads the header and fills in the
    // size, the second converts the pixels to the format asked for here.
    ref.format = PNG_FORMAT_BGRA;
    std::vector<u32> pixels(PNG_IMAGE_SIZE(ref) / 4);
    ASSERT_TRUE(png_image_finish_read(&ref, nullptr, pixels.data(), 0, nullptr));
    // Both sizes must match before the loop, which uses the window's width to index both arrays. A
    // fatal check leaves just this function, so the calling test goes on to its next picture.
    ASSERT_EQ((int)ref.width, width);
    ASSERT_EQ((int)ref.height, height);
    int differing = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const u32 a = shot[(size_t)y * width + x] & 0xFFFFFF, b = pixels[(size_t)y * width + x] & 0xFFFFFF;
            // The count goes up for all differing pixels, but just the first five are reported one
            // by one, so a completely different picture doesn't flood the output.
            if (a != b && differing++ < 5) ADD_FAILURE() << name << ": pixel " << x << "," << y << std::hex << " " << a << " vs " << b;
        }
    EXPECT_EQ(differing, 0);
}

} // namespace

// One window goes through three states in a row, normal, maximised and restored at 144 DPI. The
// order matters, as each picture starts from the state the one before left behind.
TEST_F(Frame, Screenshots)
{
    HMENU menu = menu_create(nullptr, bar_items, nullptr, false);
    ASSERT_NE(menu, nullptr);
    HWND w = framed(WS_HSCROLL | WS_VSCROLL, menu, 330, 240);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(win_set_scroll_range(w, SB_VERT, 0, 99, 10, FALSE), 0);
    win_set_scroll_pos(w, SB_VERT, 30, FALSE);
    ASSERT_NE(win_set_scroll_range(w, SB_HORZ, -50, 50, 20, FALSE), 0);
    SetForegroundWindow(w);
    // Windows may refuse the foreground request above, so the active look is also asked for
    // directly; the reference comparison needs the same caption state on each run.
    SendMessageW(w, WM_NCACTIVATE, TRUE, 0);
    RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    pump();
    compare_shot(w, "frame_normal.png");
    maximise(w);
    RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    pump();
    compare_shot(w, "frame_maximised.png");
    ShowWindow(w, SW_RESTORE);
    pump();
    win_rescale(w, 144);
    pump();
    RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    pump();
    // Stops here if the scale did not change, as a picture at the wrong DPI would give a size
    // mismatch that hides the real cause.
    ASSERT_EQ(win_ui_context(w)->dpi, 144);
    compare_shot(w, "frame_144dpi.png");
}
