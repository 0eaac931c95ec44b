// Non-client part state: the state table, the visual state bits of records,
// and parts drawn into a real window, read back from its pixels. The skin is
// a small table whose colour piece has one colour per state.
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/ncpart.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/tests/ncskin_fixture.h"

TEST(NcPartState, FollowsTheStateTable)
{
    const u32 E = VISUAL_ENABLED, A = VISUAL_ACTIVE;
    const u32 close = NC_PART_CLOSE;
    struct Case {
        u32 v;
        u32 t;
        u32 state;
    } cases[] = {
        // Disabled: 1 when active, else 0, whatever is tracked.
        {0, nc_track_word(close, 2, 0), 0},
        {A, nc_track_word(close, 2, 0), 1},
        {A | VISUAL_HOT | VISUAL_FOCUSED, 0, 1},
        // Enabled and active: level + 1 for the tracked part, else 1.
        {E | A, nc_track_word(close, 0, 0), 1},
        {E | A, nc_track_word(close, 1, 0), 2},
        {E | A, nc_track_word(close, 2, 0), 3},
        {E | A, nc_track_word(close, 3, 0), 4},
        {E | A, nc_track_word(NC_PART_MINIMISE, 1, 0), 1},
        // Enabled, inactive: level + 1 only from level 1 on.
        {E, nc_track_word(close, 1, 0), 2},
        {E, nc_track_word(close, 0, 0), 0},
        {E, nc_track_word(close, 3, -1), 4},
        {E, nc_track_word(NC_PART_MAXIMISE, 2, 0), 0},
        {E, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.v << " " << c.t);
        EXPECT_EQ(nc_part_state(c.v, close, c.t), c.state);
    }
}

TEST(NcPartState, VisualStateOfRecords)
{
    WININFO root{}, frame{}, inner{};
    root.flags = WINFLAG_ROOT;
    root.root = root.frame_owner = &root;
    frame.style = WINSTYLE_CAPTION_FRAME;
    frame.root = &root;
    frame.parent = &root;
    frame.frame_owner = &frame;
    inner.root = &root;
    inner.parent = &frame;
    inner.frame_owner = &frame;
    EXPECT_EQ(wininfo_visual_state(nullptr), 0u);
    EXPECT_EQ(wininfo_visual_state(&inner), VISUAL_ENABLED);
    // A caption frame is active only when it and its root both are.
    frame.frame_active = 1;
    EXPECT_EQ(wininfo_visual_state(&frame) & VISUAL_ACTIVE, 0u);
    EXPECT_EQ(wininfo_visual_state(&inner) & VISUAL_ACTIVE, VISUAL_ACTIVE); // its owner's state
    root.frame_active = 1;
    EXPECT_EQ(wininfo_visual_state(&frame) & VISUAL_ACTIVE, VISUAL_ACTIVE);
    // Hot needs the pointer inside and no disabled window up to the root.
    inner.mouse_inside = 1;
    inner.has_focus = 1;
    EXPECT_EQ(wininfo_visual_state(&inner), VISUAL_ENABLED | VISUAL_ACTIVE | VISUAL_FOCUSED | VISUAL_HOT);
    root.style = WS_DISABLED;
    EXPECT_EQ(wininfo_visual_state(&inner) & VISUAL_HOT, 0u);
    EXPECT_EQ(wininfo_visual_state(&inner) & VISUAL_ENABLED, VISUAL_ENABLED);
    root.style = 0;
    inner.style = WS_DISABLED;
    inner.extra_visual_state = 0x40;
    EXPECT_EQ(wininfo_visual_state(&inner), VISUAL_ACTIVE | VISUAL_FOCUSED | 0x40);
}

namespace {

const u32 state_colour[] = {0x000010, 0x000020, 0x000030, 0x000040, 0x000050};

// The tests set the frame-active flag themselves: the window's answer to the
// activation question keeps what they set, whatever Windows activates.
LRESULT keep_frame_active(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WMX_GETNCACTIVE) return win_info(w) ? win_info(w)->frame_active : 0;
    return win_default_proc(w, m, wp, lp);
}

class NcPartDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_start_on_test_skin();
        if (HasFatalFailure()) return;
        window = win_create(nullptr, keep_frame_active, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 20, 20, 200, 120, nullptr,
                            0, 0, L"nc");
        ASSERT_NE(window, nullptr);
        info = win_info(window);
        piece = (const SkinPiece*)skin_part_piece(skin_part(info->ui_context, 0x30000u), 0);
        ASSERT_NE(piece, nullptr);
        info->frame.window = {0, 0, 200, 120};
        info->frame.frame_inner = {0, 0, 200, 120};
        info->frame.inside_edge = {0, 0, 200, 120};
        info->frame.hot[NC_PART_MINIMISE - NC_PART_FIRST] = {piece, {100, 4, 120, 24}};
        info->frame.hot[NC_PART_CLOSE - NC_PART_FIRST] = {piece, {150, 4, 170, 24}};
        info->frame.hot[NC_PART_VSCROLL - NC_PART_FIRST] = {piece, {180, 30, 190, 110}};
        info->frame.hot[NC_PART_SIZE_BOX - NC_PART_FIRST] = {piece, {20, 60, 40, 80}};
        fill_window(0xFFFFFF);
    }
    void TearDown() override
    {
        nc_track_set(nullptr, 0, 0, 0);
        if (window) DestroyWindow(window);
        ui_exit();
    }
    void fill_window(u32 colour)
    {
        HDC dc = GetWindowDC(window);
        dc_fill_xywh(dc, 0, 0, 200, 120, colour);
        ReleaseDC(window, dc);
    }
    u32 pixel(int x, int y)
    {
        HDC dc = GetWindowDC(window);
        HDC mem = CreateCompatibleDC(dc);
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = 1;
        bi.bmiHeader.biHeight = -1;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mem, bm);
        BitBlt(mem, 0, 0, 1, 1, dc, x, y, SRCCOPY);
        GdiFlush();
        u32 p = *(const u32*)bits & 0xFFFFFF;
        SelectObject(mem, old);
        DeleteObject(bm);
        DeleteDC(mem);
        ReleaseDC(window, dc);
        return p;
    }
    HWND window = nullptr;
    WININFO* info = nullptr;
    const SkinPiece* piece = nullptr;
};

} // namespace

// The drawn caption buttons show the state the table gives for the window's
// enabled and active bits, read back from the window.
TEST_F(NcPartDraw, CaptionButtonsDrawTheirState)
{
    struct Case {
        bool disabled, active;
        u32 level;
        u32 close_state; // the tracked close button
        u32 min_state;   // the other button, drawn at rest
    } cases[] = {
        {true, false, 2, 0, 0},
        {true, true, 2, 1, 1},
        {false, false, 1, 2, 0},
        {false, false, 0, 0, 0},
        {false, true, 2, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.disabled << c.active << c.level);
        info->style = c.disabled ? (info->style | WS_DISABLED) : (info->style & ~(u32)WS_DISABLED);
        info->frame_active = c.active;
        fill_window(0xFFFFFF);
        Surface* dc = surface_window_dc_surface();
        surface_get_window_dc(dc, window);
        const u32 t = nc_track_word(NC_PART_CLOSE, c.level, 0);
        nc_part_draw(info, NC_PART_CLOSE, 0, t);
        nc_part_draw(info, NC_PART_MINIMISE, 0, t);
        surface_release_window_dc(dc);
        EXPECT_EQ(pixel(160, 14), state_colour[c.close_state]);
        EXPECT_EQ(pixel(110, 14), state_colour[c.min_state]);
        EXPECT_EQ(pixel(140, 14), 0xFFFFFFu); // nothing between them
    }
}

// A part taller than wide is composed on the tall strip, a square one on the
// wide strip; both reach the window, clipped to the bounds.
TEST_F(NcPartDraw, TallPartsUseTheVerticalStrip)
{
    Surface* h = surface_scratch_horizontal();
    Surface* v = surface_scratch_vertical();
    ASSERT_TRUE(h && v);
    surface_fill_xywh(h, 0, 0, 40, 40, 0xABCDEF);
    surface_fill_xywh(v, 0, 0, 40, 100, 0xABCDEF);
    auto at = [](Surface* s, int x, int y) { return *(const u32*)(s->pixels + y * s->stride + x * 4) & 0xFFFFFF; };
    Surface* dc = surface_window_dc_surface();
    surface_get_window_dc(dc, window);
    const Rect bounds = {0, 0, 200, 100}; // cuts the scroll bar at 100
    EXPECT_EQ(nc_part_present(&bounds, info->frame.hot, NC_PART_VSCROLL, -1, VISUAL_ENABLED, 0), 0);
    EXPECT_EQ(at(v, 5, 10), state_colour[0]);
    EXPECT_EQ(at(h, 5, 10), 0xABCDEFu);
    EXPECT_EQ(nc_part_present(&bounds, info->frame.hot, NC_PART_SIZE_BOX, -1, VISUAL_ENABLED | VISUAL_ACTIVE, 0), 0);
    EXPECT_EQ(at(h, 5, 10), state_colour[1]);
    surface_release_window_dc(dc);
    EXPECT_EQ(pixel(185, 99), state_colour[0]);
    EXPECT_EQ(pixel(185, 105), 0xFFFFFFu); // outside the bounds
    EXPECT_EQ(pixel(30, 70), state_colour[1]);
    // An absent part draws nothing.
    EXPECT_EQ(nc_part_present(&bounds, info->frame.hot, NC_PART_HSCROLL, -1, VISUAL_ENABLED, 0), 0);
}

// Tracking moves the hot state: the new part is drawn hot, the old one at
// rest, and tracking on another window returns the first to rest.
TEST_F(NcPartDraw, TrackingRedrawsOldAndNewParts)
{
    info->frame_active = 1;
    nc_track_set(info, NC_PART_CLOSE, 1, 0);
    EXPECT_EQ(nc_hot_window(), window);
    EXPECT_EQ(info->nc_track, nc_track_word(NC_PART_CLOSE, 1, 0));
    EXPECT_EQ(pixel(160, 14), state_colour[2]);
    nc_track_set(info, NC_PART_MINIMISE, 2, 0);
    EXPECT_EQ(pixel(110, 14), state_colour[3]);
    EXPECT_EQ(pixel(160, 14), state_colour[1]); // back at rest (active)
    HWND other = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 240, 20, 100, 60, nullptr,
                            0, 0, L"other");
    ASSERT_NE(other, nullptr);
    nc_track_set(win_info(other), 0, 0, 0);
    EXPECT_EQ(nc_hot_window(), other);
    EXPECT_EQ(info->nc_track, 0u);
    EXPECT_EQ(pixel(110, 14), state_colour[1]);
    nc_track_set(nullptr, 0, 0, 0);
    EXPECT_EQ(nc_hot_window(), nullptr);
    DestroyWindow(other);
}

// A custom element asked for item 0 draws nothing and reports a partial
// draw; one that narrows its rectangle is copied only there.
TEST_F(NcPartDraw, CustomElementsDrawThemselves)
{
    static i32 items_seen;
    NcElement e{};
    e.kind = NC_ELEMENT_KIND;
    e.draw = [](NcElement*, i32 item, u32, u32, Rect* r) -> Surface* {
        items_seen++;
        Surface* s = surface_scratch_horizontal();
        surface_fill_xywh(s, 0, 0, r->right, r->bottom, 0x00FF00);
        if (item == 2) *r = {10, 0, 20, r->bottom}; // only the second item
        return s;
    };
    info->frame.hot[NC_PART_HSCROLL - NC_PART_FIRST] = {&e, {0, 100, 100, 110}};
    Surface* dc = surface_window_dc_surface();
    surface_get_window_dc(dc, window);
    const Rect bounds = {0, 0, 200, 120};
    items_seen = 0;
    EXPECT_EQ(nc_part_present(&bounds, info->frame.hot, NC_PART_HSCROLL, 0, VISUAL_ENABLED, 0), 1);
    EXPECT_EQ(items_seen, 0);
    EXPECT_EQ(nc_part_present(&bounds, info->frame.hot, NC_PART_HSCROLL, 2, VISUAL_ENABLED, 0), 1);
    surface_release_window_dc(dc);
    EXPECT_EQ(items_seen, 1);
    EXPECT_EQ(pixel(15, 105), 0x00FF00u);
    EXPECT_EQ(pixel(5, 105), 0xFFFFFFu);
    EXPECT_EQ(pixel(25, 105), 0xFFFFFFu);
}

// Until the skinned frame paints them, framework windows show their
// context's background colour (colour-table entry 18 of this skin).
TEST_F(NcPartDraw, WindowsPaintTheirContextBackground)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    EXPECT_EQ(info->ui_context->background_colour, 0x123456u);
    EXPECT_EQ(pixel(50, 50), 0x123456u);
    EXPECT_EQ(pixel(199, 119), 0x123456u);
}

// A menu bar element draws single items: moving between its items redraws
// exactly the old item and the new one; moving on to the close button
// returns the menu bar to rest.
TEST_F(NcPartDraw, TrackingWithinAnElementRedrawsTwoItems)
{
    static std::vector<std::pair<i32, u32>> draws; // item, tracking level
    NcElement bar{};
    bar.kind = NC_ELEMENT_KIND;
    bar.draw = [](NcElement*, i32 item, u32, u32 t, Rect* r) -> Surface* {
        draws.push_back({item, (t >> 8) & 0xFF});
        *r = {item * 10, 0, item * 10 + 10, r->bottom}; // each item 10 wide
        return surface_scratch_horizontal();
    };
    info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST] = {&bar, {0, 30, 100, 40}};
    info->frame_active = 1;
    nc_track_set(info, NC_PART_MENU_BAR, 1, 1);
    draws.clear();
    nc_track_set(info, NC_PART_MENU_BAR, 1, 2);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0], std::make_pair(2, 1u)); // the new item, hot
    EXPECT_EQ(draws[1], std::make_pair(1, 1u)); // the old one, with the new word (not tracked now)
    draws.clear();
    nc_track_set(info, NC_PART_CLOSE, 1, 0);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0], std::make_pair(2, 0u)); // the menu bar at rest
    EXPECT_EQ(pixel(160, 14), state_colour[2]);
}
