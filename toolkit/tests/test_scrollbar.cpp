// Skinned scroll bars: the geometry (arrows, track, thumb, the two-piece
// mapping of ranges below zero), the hit test, the scroll calls with their
// DPI-independent position on real windows, thumb dragging and step repeat
// with the messages a window receives, and the drawn states read back from
// the drawing strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "toolkit/scrollbar.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/tests/window_fixture.h"

using namespace window_test;

static bool operator==(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
static void PrintTo(const Rect& r, std::ostream* os)
{
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

class ScrollBarGeometry : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui_context_init(&context, 96, nullptr, false), 0);
        owner.ui_context = &context;
        bar.owner = &owner;
        bar.head.part = skin_part(&context, SCROLL_PART_HORZ);
        ASSERT_NE(bar.head.part, nullptr);
    }
    ScrollBarElement& set(i32 minimum, i32 maximum, i32 page, double position)
    {
        bar.minimum = minimum;
        bar.maximum = maximum;
        bar.page = page;
        bar.position = position;
        bar.dragging = 0;
        return bar;
    }
    UiContext context{};
    WININFO owner{};
    ScrollBarElement bar{};
};

// Handler of the windows under test: records WM_HSCROLL and WM_VSCROLL.
LRESULT record_scrolls(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_HSCROLL || m == WM_VSCROLL) {
        seen.push_back({w, m, wp, lp});
        return 0;
    }
    return win_default_proc(w, m, wp, lp);
}

} // namespace

// The built-in skin's bar values at 96 DPI, which the cases below rely on.
TEST_F(ScrollBarGeometry, BuiltInValues)
{
    const i32 expected[] = {15, 1, 16, 6, 15, 6};
    for (u32 k = 0; k < 6; k++) EXPECT_EQ(skin_part_value(bar.head.part, k), expected[k]) << k;
}

TEST_F(ScrollBarGeometry, ArrowsTrackAndThumb)
{
    struct Case {
        i32 minimum, maximum, page;
        double position;
        i32 length;
        i32 arrow, thumb_start, thumb_end;
    } cases[] = {
        // 0..99, page 10, 200 pixels: thumb trunc(168 x 9 / 99 + 0.5) = 15;
        // free travel 153 over positions 0..90.
        {0, 99, 10, 0, 200, 16, 16, 31},
        {0, 99, 10, 45, 200, 16, 16 + 76, 16 + 76 + 15}, // rint(45 x 153 / 90) = rint(76.5) = 76
        {0, 99, 10, 90, 200, 16, 169, 184},
        {0, 99, 10, 500, 200, 16, 169, 184}, // held to the highest position
        {0, 99, 10, -7, 200, 16, 16, 31},    // and to the minimum
        // A 20-pixel bar: arrows of 10 and no room for the thumb.
        {0, 99, 10, 0, 20, 10, 10, 10},
        // 10 pixels: arrows of 5 are below the smallest (6) and vanish.
        {0, 99, 10, 50, 10, 0, 0, 0},
        // Page 0: the thumb has the fixed length 15.
        {0, 100, 0, 0, 200, 16, 16, 31},
        {0, 100, 0, 100, 200, 16, 169, 184},
        // A small page keeps the smallest thumb (6): 168 x 1 / 1000 rounds to 0.
        {0, 1000, 2, 0, 200, 16, 16, 22},
        // -50..50 with page 1: the zero point g = trunc(153 x 50 / 100 + 0.5) =
        // 77 sits mid-travel; each side maps linearly onto its own piece.
        {-50, 50, 1, 0, 200, 16, 16 + 77, 16 + 77 + 15},
        {-50, 50, 1, -50, 200, 16, 16, 31},
        {-50, 50, 1, -25, 200, 16, 16 + 38, 16 + 38 + 15}, // rint(77 x 25 / 50) = rint(38.5) = 38
        {-50, 50, 1, 25, 200, 16, 16 + 77 + 38, 16 + 77 + 38 + 15}, // 77 + rint(25 x 76 / 50)
        {-50, 50, 1, 50, 200, 16, 169, 184},
        // Uneven sides: -10..90, g = trunc(153 x 10 / 100 + 0.5) = 15.
        {-10, 90, 0, 0, 200, 16, 16 + 15, 16 + 15 + 15},
        {-10, 90, 0, 40, 200, 16, 16 + 15 + 61, 16 + 15 + 61 + 15}, // r = 50, l = 90: 15 + rint(40 x 138 / 90)
        // An empty span puts the thumb at the track start.
        {5, 5, 0, 0, 200, 16, 16, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " page " << c.page << " at "
                                        << c.position << " in " << c.length);
        ScrollBarElement& e = set(c.minimum, c.maximum, c.page, c.position);
        scroll_bar_measure(&e, c.length);
        EXPECT_EQ(e.arrow1_start, 0);
        EXPECT_EQ(e.arrow1_end, c.arrow);
        EXPECT_EQ(e.arrow2_start, c.length - c.arrow);
        EXPECT_EQ(e.arrow2_end, c.length);
        EXPECT_EQ(e.track_start, c.arrow);
        EXPECT_EQ(e.track_end, c.length - c.arrow);
        EXPECT_EQ(e.thumb_start, c.thumb_start);
        EXPECT_EQ(e.thumb_end, c.thumb_end);
    }
}

// While dragging, the drag position picks the track position through the
// same two pieces.
TEST_F(ScrollBarGeometry, DragPositionMapsToTrackPosition)
{
    struct Case {
        i32 minimum, maximum, page;
        i32 drag, track, thumb_start;
    } cases[] = {
        {0, 99, 10, 0, 0, 16},
        {0, 99, 10, 153, 90, 169},
        {0, 99, 10, 400, 90, 169}, // held to the free travel
        {0, 99, 10, -20, 0, 16},
        {0, 99, 10, 17, 10, 16 + 17}, // rint(17 x 90 / 153) = 10
        {-50, 50, 1, 77, 0, 16 + 77},
        {-50, 50, 1, 38, -25, 16 + 38},  // rint(-50 + 38 x 50 / 77) = rint(-25.32)
        {-50, 50, 1, 115, 25, 16 + 115}, // rint(-50 + (38 x 50 / 76 + 50)) = 25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " drag " << c.drag);
        ScrollBarElement& e = set(c.minimum, c.maximum, c.page, 0);
        e.dragging = 1;
        e.drag_position = c.drag;
        scroll_bar_measure(&e, 200);
        EXPECT_EQ(e.track_position, c.track);
        EXPECT_EQ(e.thumb_start, c.thumb_start);
    }
}

TEST_F(ScrollBarGeometry, HitTest)
{
    ScrollBarElement& e = set(0, 99, 10, 45);
    scroll_bar_measure(&e, 200); // thumb [92, 107)
    struct Case {
        i32 x;
        i32 plain, shifted;
    } cases[] = {
        {-1, SCROLL_ITEM_NONE, SCROLL_ITEM_NONE},       {0, SCROLL_ITEM_ARROW1, SCROLL_ITEM_ARROW1},
        {15, SCROLL_ITEM_ARROW1, SCROLL_ITEM_ARROW1},   {16, SCROLL_ITEM_PAGE1, SCROLL_ITEM_THUMB},
        {91, SCROLL_ITEM_PAGE1, SCROLL_ITEM_THUMB},     {92, SCROLL_ITEM_THUMB, SCROLL_ITEM_THUMB},
        {106, SCROLL_ITEM_THUMB, SCROLL_ITEM_THUMB},    {107, SCROLL_ITEM_PAGE2, SCROLL_ITEM_THUMB},
        {183, SCROLL_ITEM_PAGE2, SCROLL_ITEM_THUMB},    {184, SCROLL_ITEM_ARROW2, SCROLL_ITEM_ARROW2},
        {199, SCROLL_ITEM_ARROW2, SCROLL_ITEM_ARROW2},  {200, SCROLL_ITEM_NONE, SCROLL_ITEM_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scroll_bar_hit(&e, 200, c.x, false), c.plain) << c.x;
        EXPECT_EQ(scroll_bar_hit(&e, 200, c.x, true), c.shifted) << c.x;
    }
}

// ---- the calls on real windows ----

namespace {

class ScrollBarCalls : public WindowTest {
protected:
    HWND make(u32 style, u32 framework = 0)
    {
        HWND w = keep(win_create(nullptr, record_scrolls, nullptr, nullptr,
                                 WS_POPUP | WS_VISIBLE | style | framework | WINSTYLE_FOLLOW_DPI, 0, 30, 30, 240,
                                 180, nullptr, 0, 0, L"scroll"));
        return w;
    }
};

} // namespace

TEST_F(ScrollBarCalls, RangePageAndEnabling)
{
    HWND w = make(WS_HSCROLL | WS_VSCROLL);
    ASSERT_NE(w, nullptr);
    WININFO* info = win_info(w);
    struct Case {
        u32 mask;
        i32 minimum, maximum, page;
        i32 got_min, got_max, got_page;
        u8 enabled;
    } cases[] = {
        {SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 99, 10, 1},
        // A page larger than the range is held to range + 1.
        {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, 50, 0, 9, 10, 0},
        {SIF_RANGE | SIF_PAGE, 0, 9, 50, 0, 9, 10, 1}, // enabled without the flag
        {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 10, 10, 0, 10, 10, 1},
        // Page 0 stays 0; scrolling is possible when maximum > minimum.
        {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 3, 4, 0, 3, 4, 0, 1},
        {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 3, 3, 0, 3, 3, 0, 0},
        // The maximum is raised to the minimum and held to minimum + 2^31 - 1.
        {SIF_RANGE | SIF_PAGE, 40, 10, 0, 40, 40, 0, 1},
        {SIF_RANGE | SIF_PAGE, -2000000000, 2000000000, 0, -2000000000, 147483647, 0, 1},
        // Page 1 of a one-position range.
        {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 7, 0, 0, 1, 0},
        // nPage is unsigned: pages past 2^31 are larger than any range, not
        // small ones.
        {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, (i32)3000000000u, 0, 9, 10, 0},
        {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, (i32)0xFFFFFFFFu, 0, 9, 10, 0},
        // The widest range with a page past it: the page stays positive and
        // covers all but the last position.
        {SIF_RANGE | SIF_PAGE, 0, 2147483647, (i32)0xFFFFFFFFu, 0, 2147483647, 2147483647, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " page " << c.page);
        SCROLLINFO si = {sizeof si, c.mask, c.minimum, c.maximum, (UINT)c.page, 0, 0};
        EXPECT_NE(win_set_scroll_info(w, SB_VERT, &si, FALSE), 0);
        SCROLLINFO out = {sizeof out, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
        EXPECT_NE(win_get_scroll_info(w, SB_VERT, &out), 0);
        EXPECT_EQ(out.nMin, c.got_min);
        EXPECT_EQ(out.nMax, c.got_max);
        EXPECT_EQ((i32)out.nPage, c.got_page);
        EXPECT_EQ(scroll_bar_get(info, SB_VERT)->enabled, c.enabled);
    }
    // win_set_scroll_range always follows the scroll-possible rule.
    EXPECT_NE(win_set_scroll_range(w, SB_HORZ, 0, 9, 10, FALSE), 0);
    EXPECT_EQ(scroll_bar_get(info, SB_HORZ)->enabled, 0);
    EXPECT_NE(win_set_scroll_range(w, SB_HORZ, 0, 10, 10, FALSE), 0);
    EXPECT_EQ(scroll_bar_get(info, SB_HORZ)->enabled, 1);
    // No third bar.
    SCROLLINFO si = {sizeof si, SIF_POS, 0, 0, 0, 3, 0};
    EXPECT_EQ(win_set_scroll_info(w, SB_CTL, &si, FALSE), 0);
    EXPECT_EQ(win_get_scroll_info(w, SB_BOTH, &si), 0);
    EXPECT_EQ(win_get_scroll_pos(w, 7), 0);
    EXPECT_EQ(win_set_scroll_pos(w, 7, 5, FALSE), 0);
    EXPECT_EQ(win_get_scroll_pos_logical(w, 7), 0.0);
}

TEST_F(ScrollBarCalls, PositionsAreClampedAndReturnThePrevious)
{
    HWND w = make(WS_VSCROLL);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(win_set_scroll_range(w, SB_VERT, 0, 99, 10, FALSE), 0);
    struct Case {
        i32 set, previous, read;
    } cases[] = {
        {40, 0, 40}, {95, 40, 90}, {-3, 90, 0}, {90, 0, 90}, {2000000000, 90, 90},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win_set_scroll_pos(w, SB_VERT, c.set, FALSE), c.previous) << c.set;
        EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), c.read) << c.set;
    }
    // The stored value is unclamped: a wider range shows it again.
    ASSERT_NE(win_set_scroll_range(w, SB_VERT, 0, 5000000, 0, FALSE), 0);
    EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), 5000000);
    // The logical calls: the position held to the 32-bit range, read back
    // clamped.
    win_set_scroll_pos_logical(w, SB_VERT, 1e12, FALSE);
    EXPECT_EQ(win_get_scroll_pos_logical(w, SB_VERT), 5000000.0);
    win_set_scroll_pos_logical(w, SB_VERT, 12.5, FALSE);
    EXPECT_EQ(win_get_scroll_pos_logical(w, SB_VERT), 12.5);
    EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), 12); // rint rounds half to even
    win_set_scroll_pos_logical(w, SB_VERT, 13.5, FALSE);
    EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), 14);
    // SIF_POS stores a position too, read back by SIF_POS.
    SCROLLINFO si = {sizeof si, SIF_POS, 0, 0, 0, 777, 0};
    EXPECT_NE(win_set_scroll_info(w, SB_VERT, &si, FALSE), 0);
    SCROLLINFO out = {sizeof out, SIF_POS, 0, 0, 0, 0, 0};
    EXPECT_NE(win_get_scroll_info(w, SB_VERT, &out), 0);
    EXPECT_EQ(out.nPos, 777);
}

// The stored position is logical: at 144 DPI position 150 is 100 units, and
// after the window goes back to 96 DPI the position reads 100.
TEST_F(ScrollBarCalls, PositionSurvivesADpiChange)
{
    HWND w = make(WS_VSCROLL);
    ASSERT_NE(w, nullptr);
    win_rescale(w, 144);
    ASSERT_EQ(win_ui_context(w)->dpi, 144);
    ASSERT_NE(win_set_scroll_range(w, SB_VERT, 0, 1000, 0, FALSE), 0);
    EXPECT_EQ(win_set_scroll_pos(w, SB_VERT, 150, FALSE), 0);
    EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), 150);
    EXPECT_EQ(win_get_scroll_pos_logical(w, SB_VERT), 100.0);
    EXPECT_EQ(scroll_bar_get(win_info(w), SB_VERT)->position, 100.0);
    win_rescale(w, 96);
    ASSERT_EQ(win_ui_context(w)->dpi, 96);
    EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), 100);
    EXPECT_EQ(win_get_scroll_pos_logical(w, SB_VERT), 100.0);
    // And the logical setter takes units, whatever the DPI.
    win_rescale(w, 192);
    win_set_scroll_pos_logical(w, SB_VERT, 30.0, FALSE);
    EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), 60);
}

// Windows without a record use the Win32 scroll bar.
TEST_F(ScrollBarCalls, PlainWindowsUseWin32)
{
    HWND w = keep(CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VSCROLL, 0, 0, 100, 100, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr));
    ASSERT_NE(w, nullptr);
    EXPECT_NE(win_set_scroll_range(w, SB_VERT, 0, 50, 0, FALSE), 0);
    EXPECT_EQ(win_set_scroll_pos(w, SB_VERT, 20, FALSE), 0);
    EXPECT_EQ(GetScrollPos(w, SB_VERT), 20);
    EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), 20);
    SCROLLINFO si = {sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    EXPECT_NE(win_get_scroll_info(w, SB_VERT, &si), 0);
    EXPECT_EQ(si.nMax, 50);
}

// ---- layout, dragging and repeat ----

TEST_F(ScrollBarCalls, LayoutTakesTheStripsAndTheCorner)
{
    struct Case {
        u32 style;
        u32 ex_style;
        u32 framework;
        Rect inside, horz, vert;
        bool corner;
    } cases[] = {
        {WS_HSCROLL | WS_VSCROLL, 0, 0, {0, 0, 185, 135}, {0, 135, 185, 150}, {185, 0, 200, 135}, true},
        // The extra margin of 1 with an edge.
        {WS_HSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE, 0, {0, 0, 184, 134}, {0, 134, 184, 150}, {184, 0, 200, 134}, true},
        {WS_VSCROLL, 0, WINSTYLE_SCROLL_MARGIN, {0, 0, 184, 150}, {0, 150, 184, 150}, {184, 0, 200, 150}, false},
        {WS_HSCROLL, 0, 0, {0, 0, 200, 135}, {0, 135, 200, 150}, {200, 0, 200, 135}, false},
        {0, 0, 0, {0, 0, 200, 150}, {0, 150, 200, 150}, {200, 0, 200, 150}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.style << " " << c.ex_style);
        WININFO info{};
        info.ui_context = ui_default_context();
        info.style = c.style | c.framework;
        info.ex_style = c.ex_style;
        info.frame.window = {0, 0, 200, 150};
        const Rect r = {0, 0, 200, 150};
        Rect in{};
        scroll_bars_layout(&info, &r, &in);
        EXPECT_EQ(in, c.inside);
        EXPECT_EQ(info.frame.hot[NC_PART_HSCROLL - NC_PART_FIRST].rect, c.horz);
        EXPECT_EQ(info.frame.hot[NC_PART_VSCROLL - NC_PART_FIRST].rect, c.vert);
        EXPECT_EQ(info.frame.hot[NC_PART_SIZE_BOX - NC_PART_FIRST].part != nullptr, c.corner);
        EXPECT_EQ(scroll_bar_get(&info, SB_HORZ), info.hscroll);
        EXPECT_EQ(scroll_bar_get(&info, SB_VERT), info.vscroll);
        mem_free_opt(info.hscroll);
        mem_free_opt(info.vscroll);
    }
}

// A tiny rectangle never turns inside out.
TEST_F(ScrollBarCalls, LayoutOfATinyRectangle)
{
    WININFO info{};
    info.ui_context = ui_default_context();
    info.style = WS_HSCROLL | WS_VSCROLL | WS_THICKFRAME;
    info.frame.window = {0, 0, 10, 8};
    const Rect r = {0, 0, 10, 8};
    Rect in{};
    scroll_bars_layout(&info, &r, &in);
    EXPECT_EQ(in, (Rect{0, 0, 0, 0}));
    EXPECT_EQ(info.frame.size_box, (Rect{0, 0, 10, 8}));
    mem_free_opt(info.hscroll);
    mem_free_opt(info.vscroll);
}

TEST_F(ScrollBarCalls, ThumbDragReportsTrackPositions)
{
    HWND w = make(WS_VSCROLL);
    ASSERT_NE(w, nullptr);
    WININFO* info = win_info(w);
    const Rect whole = {0, 0, 240, 216};
    scroll_bars_layout(info, &whole, nullptr);
    ASSERT_NE(win_set_scroll_range(w, SB_VERT, 0, 99, 10, FALSE), 0);
    ScrollBarElement* e = scroll_bar_get(info, SB_VERT);
    const Rect bar = info->frame.hot[NC_PART_VSCROLL - NC_PART_FIRST].rect; // 216 long: track 184
    ASSERT_EQ(bar.bottom - bar.top, 216);
    // thumb trunc(184 x 9 / 99 + 0.5) = 17, free travel 167
    ASSERT_EQ(e->thumb_start, 16);
    ASSERT_EQ(e->thumb_end, 33);
    const i32 x = bar.left + 5;
    seen.clear();
    // Grab the thumb 4 pixels below its top and move it 50 pixels down.
    scroll_thumb_track(info, e, &bar, WM_LBUTTONDOWN, {x, 20}, 20);
    scroll_thumb_track(info, e, &bar, WM_MOUSEMOVE, {x, 70}, 70);
    EXPECT_EQ(e->thumb_start, 66);
    // Far to the right (more than an eighth of the screen) the thumb goes
    // back to where the drag began.
    const i32 away = std::min(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)) / 8 + 1;
    scroll_thumb_track(info, e, &bar, WM_MOUSEMOVE, {bar.right + away, 70}, 70);
    EXPECT_EQ(e->thumb_start, 16);
    scroll_thumb_track(info, e, &bar, WM_MOUSEMOVE, {x, 200}, 200);
    scroll_thumb_track(info, e, &bar, WM_LBUTTONUP, {x, 200}, 200);
    const WPARAM expected[] = {
        MAKEWPARAM(SB_THUMBTRACK, 0),
        MAKEWPARAM(SB_THUMBTRACK, 27), // drag 50: rint(50 x 90 / 167) = 27
        MAKEWPARAM(SB_THUMBTRACK, 0),
        MAKEWPARAM(SB_THUMBTRACK, 90), // past the end
        MAKEWPARAM(SB_THUMBPOSITION, 90),
        SB_ENDSCROLL,
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t k = 0; k < seen.size(); k++) {
        EXPECT_EQ(seen[k].message, (UINT)WM_VSCROLL);
        EXPECT_EQ(seen[k].wp, expected[k]) << k;
    }
    // The stored position is the window's to set; the drag left it alone.
    EXPECT_EQ(win_get_scroll_pos(w, SB_VERT), 0);
    EXPECT_EQ(e->dragging, 0);
    EXPECT_EQ(e->track_position, 0);
    SCROLLINFO si = {sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
    EXPECT_NE(win_get_scroll_info(w, SB_VERT, &si), 0);
    EXPECT_EQ(si.nTrackPos, 0);
}

// A press on a page area with Shift grabs the thumb by its middle, so the
// first move puts the thumb's middle under the pointer.
TEST_F(ScrollBarCalls, ShiftClickGrabsTheThumbMiddle)
{
    HWND w = make(WS_HSCROLL);
    ASSERT_NE(w, nullptr);
    WININFO* info = win_info(w);
    const Rect whole = {0, 0, 200, 100};
    scroll_bars_layout(info, &whole, nullptr);
    ASSERT_NE(win_set_scroll_range(w, SB_HORZ, 0, 99, 10, FALSE), 0);
    ScrollBarElement* e = scroll_bar_get(info, SB_HORZ);
    const Rect bar = info->frame.hot[NC_PART_HSCROLL - NC_PART_FIRST].rect;
    ASSERT_EQ(scroll_bar_hit(e, 200, 120, true), SCROLL_ITEM_THUMB);
    seen.clear();
    scroll_thumb_track(info, e, &bar, WM_LBUTTONDOWN, {120, bar.top + 3}, 120);
    EXPECT_EQ(e->grab_offset, 7);
    scroll_thumb_track(info, e, &bar, WM_MOUSEMOVE, {120, bar.top + 3}, 120);
    EXPECT_EQ(e->thumb_start, 113);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].wp, (WPARAM)MAKEWPARAM(SB_THUMBTRACK, 57)); // rint(97 x 90 / 153) = 57
    scroll_thumb_track(info, e, &bar, WM_LBUTTONUP, {120, bar.top + 3}, 120);
}

TEST_F(ScrollBarCalls, RepeatSendsTheStepOfTheTrackedItem)
{
    HWND w = make(WS_HSCROLL | WS_VSCROLL);
    ASSERT_NE(w, nullptr);
    WININFO* info = win_info(w);
    struct Case {
        u32 code;
        i32 item;
        UINT message;
        WPARAM step; // ~0: nothing
    } cases[] = {
        {NC_PART_HSCROLL, SCROLL_ITEM_ARROW1, WM_HSCROLL, SB_LINEUP},
        {NC_PART_HSCROLL, SCROLL_ITEM_PAGE1, WM_HSCROLL, SB_PAGEUP},
        {NC_PART_VSCROLL, SCROLL_ITEM_PAGE2, WM_VSCROLL, SB_PAGEDOWN},
        {NC_PART_VSCROLL, SCROLL_ITEM_ARROW2, WM_VSCROLL, SB_LINEDOWN},
        {NC_PART_VSCROLL, SCROLL_ITEM_THUMB, WM_VSCROLL, ~(WPARAM)0},
        {NC_PART_VSCROLL, SCROLL_ITEM_NONE, WM_VSCROLL, ~(WPARAM)0},
        {NC_PART_CLOSE, SCROLL_ITEM_ARROW1, WM_VSCROLL, ~(WPARAM)0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " item " << c.item);
        seen.clear();
        info->nc_track = nc_track_word(c.code, NC_LEVEL_PRESSED, c.item);
        scroll_bar_repeat(info);
        if (c.step == ~(WPARAM)0) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].message, c.message);
            EXPECT_EQ(seen[0].wp, c.step);
        }
    }
    // The timer steps only while the part is pressed with the pointer inside,
    // and after its first tick marks the repeat.
    seen.clear();
    info->nc_repeat = 0;
    info->nc_track = nc_track_word(NC_PART_VSCROLL, NC_LEVEL_HOT, SCROLL_ITEM_ARROW2);
    scroll_repeat_timer(w, WM_TIMER, SCROLL_REPEAT_TIMER, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(info->nc_repeat, 1);
    info->nc_track = nc_track_word(NC_PART_VSCROLL, NC_LEVEL_PRESSED, SCROLL_ITEM_ARROW2);
    scroll_repeat_timer(w, WM_TIMER, SCROLL_REPEAT_TIMER, 0);
    EXPECT_EQ(seen.size(), 1u);
    KillTimer(w, SCROLL_REPEAT_TIMER);
    info->nc_track = 0;
}

namespace {

// A window whose first line step starts a scroll loop on another window's
// horizontal bar (as a handler that runs a modal dialog with scroll bars
// would); that inner loop ends at its button-up.
HWND nested_other;
bool nested_started;
LRESULT nest_scrolls(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    const LRESULT r = record_scrolls(w, m, wp, lp, ui, data);
    if (m == WM_VSCROLL && LOWORD(wp) == SB_LINEDOWN && !nested_started && nested_other) {
        nested_started = true;
        const Rect bar = win_info(nested_other)->frame.hot[NC_PART_HSCROLL - NC_PART_FIRST].rect;
        RECT wr;
        GetWindowRect(nested_other, &wr);
        PostMessageW(nested_other, WM_LBUTTONUP, 0, 0);
        SendMessageW(nested_other, WM_SYSCOMMAND, SC_HSCROLL + HTHSCROLL,
                     MAKELPARAM(wr.left + bar.left + 3, wr.top + bar.top + 3));
        PostMessageW(w, WM_LBUTTONUP, 0, 0); // then the outer loop's own button-up
    }
    return r;
}

} // namespace

// A scroll loop that runs inside another window's scroll loop leaves the
// outer loop its own bar: the outer one still ends with its window's
// SB_ENDSCROLL on its own bar.
TEST_F(ScrollBarCalls, ScrollLoopInsideAnotherOneKeepsItsBar)
{
    HWND inner = make(WS_HSCROLL);
    HWND outer = keep(win_create(nullptr, nest_scrolls, nullptr, nullptr, WS_POPUP | WS_VISIBLE | WS_VSCROLL, 0, 300,
                                 30, 240, 180, nullptr, 0, 0, L"outer"));
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(win_set_scroll_range(inner, SB_HORZ, 0, 99, 10, FALSE), 0);
    ASSERT_NE(win_set_scroll_range(outer, SB_VERT, 0, 99, 10, FALSE), 0);
    nested_other = inner;
    nested_started = false;
    seen.clear();
    const Rect bar = win_info(outer)->frame.hot[NC_PART_VSCROLL - NC_PART_FIRST].rect;
    RECT wr;
    GetWindowRect(outer, &wr);
    // Never hang: both loops are ended late should the steps not come.
    static HWND guarded[2];
    guarded[0] = outer;
    guarded[1] = inner;
    const UINT_PTR guard = SetTimer(nullptr, 0, 3000, [](HWND, UINT, UINT_PTR, DWORD) {
        for (HWND g : guarded) PostMessageW(g, WM_LBUTTONUP, 0, 0);
    });
    SendMessageW(outer, WM_SYSCOMMAND, SC_VSCROLL + HTVSCROLL,
                 MAKELPARAM(wr.left + bar.left + 3, wr.top + bar.bottom - 3)); // the lower arrow
    KillTimer(nullptr, guard);
    nested_other = nullptr;
    EXPECT_TRUE(nested_started);
    std::vector<std::pair<UINT, WPARAM>> got_outer, got_inner;
    for (const Seen& k : seen) (k.window == outer ? got_outer : got_inner).push_back({k.message, k.wp});
    const std::vector<std::pair<UINT, WPARAM>> want_outer = {{WM_VSCROLL, SB_LINEDOWN}, {WM_VSCROLL, SB_ENDSCROLL}};
    const std::vector<std::pair<UINT, WPARAM>> want_inner = {{WM_HSCROLL, SB_LINEUP}, {WM_HSCROLL, SB_ENDSCROLL}};
    EXPECT_EQ(got_outer, want_outer);
    EXPECT_EQ(got_inner, want_inner);
    EXPECT_EQ(GetCapture(), nullptr);
}

namespace {

// A handler that takes the capture away when a scroll ends (as one that
// opens a popup or starts a drag there would).
bool release_at_end;
LRESULT end_takes_capture(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    const LRESULT r = record_scrolls(w, m, wp, lp, ui, data);
    if (release_at_end && (m == WM_HSCROLL || m == WM_VSCROLL) && LOWORD(wp) == SB_ENDSCROLL) ReleaseCapture();
    return r;
}

} // namespace

// The loop ends by a break it posts, read after what was queued before it:
// a second button-up, or a capture loss that comes between the end and its
// break, ends nothing again. Each kind of loop item: an arrow (line steps)
// and the thumb (a drag).
TEST_F(ScrollBarCalls, ASecondEndBeforeTheBreakEndsTheScrollOnce)
{
    struct Case {
        const char* name;
        int button_ups;
        bool release;
        bool thumb;
    } cases[] = {
        {"two button-ups queued, arrow", 2, false, false},
        {"the end's handler releases the capture, arrow", 1, true, false},
        {"two button-ups queued, thumb", 2, false, true},
        {"the end's handler releases the capture, thumb", 1, true, true},
    };
    HWND w = keep(win_create(nullptr, end_takes_capture, nullptr, nullptr, WS_POPUP | WS_VISIBLE | WS_HSCROLL, 0, 30,
                             30, 240, 180, nullptr, 0, 0, L"scroll"));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(win_set_scroll_range(w, SB_HORZ, 0, 99, 10, FALSE), 0);
    ASSERT_EQ(win_set_scroll_pos(w, SB_HORZ, 0, FALSE), 0);
    WININFO* info = win_info(w);
    const Rect bar = info->frame.hot[NC_PART_HSCROLL - NC_PART_FIRST].rect;
    ScrollBarElement* e = scroll_bar_get(info, SB_HORZ);
    ASSERT_NE(e, nullptr);
    RECT wr;
    GetWindowRect(w, &wr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The thumb starts right after the first arrow at position 0.
        const i32 x = c.thumb ? bar.left + e->thumb_start + 2 : bar.left + 3;
        seen.clear();
        release_at_end = c.release;
        for (int i = 0; i < c.button_ups; i++) PostMessageW(w, WM_LBUTTONUP, 0, 0);
        SendMessageW(w, WM_SYSCOMMAND, SC_HSCROLL + HTHSCROLL, MAKELPARAM(wr.left + x, wr.top + bar.top + 3));
        release_at_end = false;
        int ends = 0;
        for (const Seen& k : seen) ends += k.message == WM_HSCROLL && LOWORD(k.wp) == SB_ENDSCROLL;
        EXPECT_EQ(ends, 1);
        // The loop tracked the item meant: its first notice is a line step or
        // the start of a thumb drag.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(LOWORD(seen[0].wp), c.thumb ? SB_THUMBTRACK : SB_LINEUP);
        EXPECT_EQ(GetCapture(), nullptr);
        MSG m;
        while (PeekMessageW(&m, w, WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE)) {
        }
    }
}

// The drawn bar, read back from the drawing strip: the thumb and arrows
// show the state of the tracked item, the page area the enabled flag.
TEST_F(ScrollBarCalls, DrawnStates)
{
    HWND w = make(WS_HSCROLL);
    ASSERT_NE(w, nullptr);
    WININFO* info = win_info(w);
    const Rect whole = {0, 0, 200, 100};
    scroll_bars_layout(info, &whole, nullptr);
    ASSERT_NE(win_set_scroll_range(w, SB_HORZ, 0, 99, 10, FALSE), 0);
    ScrollBarElement* e = scroll_bar_get(info, SB_HORZ);
    const SkinPart* part = e->head.part;
    const u32 E = VISUAL_ENABLED, A = VISUAL_ACTIVE;
    const u32 H = NC_PART_HSCROLL;
    struct Case {
        u32 v, t;
        u8 enabled;
        u32 thumb, arrow1, page;
    } cases[] = {
        {E | A, 0, 1, 1, 1, 1},
        {E | A, nc_track_word(H, 1, SCROLL_ITEM_THUMB), 1, 3, 2, 1},
        {E | A, nc_track_word(H, 2, SCROLL_ITEM_ARROW1), 1, 2, 4, 1},
        {E | A, nc_track_word(NC_PART_VSCROLL, 2, SCROLL_ITEM_ARROW1), 1, 1, 1, 1},
        {E, nc_track_word(H, 1, SCROLL_ITEM_THUMB), 1, 3, 1, 1},
        {E, nc_track_word(H, 0, SCROLL_ITEM_THUMB), 1, 1, 1, 1},
        {A, nc_track_word(H, 1, SCROLL_ITEM_THUMB), 1, 0, 0, 1},
        {E | A, 0, 0, ~0u, 0, 0}, // disabled: no thumb, page area state 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.v << " " << c.t << " " << (int)c.enabled);
        e->enabled = c.enabled;
        Rect r = {0, 0, 200, 15};
        Surface* s = e->head.draw(&e->head, -1, c.v, c.t, &r);
        ASSERT_NE(s, nullptr);
        auto at = [&](int x, int y) { return *(const u32*)(s->pixels + y * s->stride + x * 4) & 0xFFFFFF; };
        // thumb [16, 31) inset by 2 across; arrow 1 [0, 16); page area after the thumb
        const u32 page = skin_part_colour(part, SCROLL_PIECE_PAGE, c.page) & 0xFFFFFF;
        if (c.thumb == ~0u) EXPECT_EQ(at(23, 7), page);
        else EXPECT_EQ(at(23, 7), skin_part_colour(part, SCROLL_PIECE_THUMB, c.thumb) & 0xFFFFFF);
        EXPECT_EQ(at(100, 7), page);
        // The arrow's background (outside its glyph) takes colour-table
        // entry 28, 29 (hot) or 31 (pressed) by state.
        const u32 arrow_entry[] = {28, 28, 28, 29, 31};
        EXPECT_EQ(at(1, 1), skin_table_colour(info->ui_context->colour_table, arrow_entry[c.arrow1]) & 0xFFFFFF);
    }
}
