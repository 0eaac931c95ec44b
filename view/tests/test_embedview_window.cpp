// Embedded views on screen: a child over an image of known pixels opens at
// 100 % centred on the image and pans with the left button (real input).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "view/embedview.h"
#include "view/image32.h"
#include "view/tests/support/viewtest.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewwin.h"

namespace {

constexpr i32 k_image_w = 600, k_image_h = 400;

// Each pixel names its place: red x, green y (both modulo 256), blue the
// 256-pixel square it lies in.
u32 pattern(i32 x, i32 y) { return 0xFF000000u | (u32)(x & 255) << 16 | (u32)(y & 255) << 8 | (u32)((x >> 8) + 4 * (y >> 8)) * 40; }

LRESULT parent_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) { return win_default_proc(w, m, wp, lp); }

class EmbeddedView : public ::testing::Test {
protected:
    void SetUp() override
    {
        viewtest_modules_start(2);
        if (HasFatalFailure()) return;
        SetCursorPos(0, 0);
        for (i32 i = 0; i < VIEW_LEVELS; i++) {
            const i32 w = (k_image_w + (1 << i) - 1) >> i, h = (k_image_h + (1 << i) - 1) >> i;
            levels[i] = image32_create(w > 0 ? w : 1, h > 0 ? h : 1, nullptr, 0xFF808080u);
            ASSERT_NE(levels[i], nullptr);
        }
        std::vector<u32> row(k_image_w);
        for (i32 y = 0; y < k_image_h; y++) {
            for (i32 x = 0; x < k_image_w; x++) row[x] = pattern(x, y);
            image32_write_block(levels[0], 0, y, k_image_w, 1, row.data(), k_image_w);
        }
        parent = win_create(nullptr, parent_proc, nullptr, nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 80, 80, 320,
                            240, nullptr, 0, 0, L"Embedded");
        ASSERT_NE(parent, nullptr);
        view = embedded_view_create(parent, levels, k_image_w, k_image_h, nullptr, after_render, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->window, nullptr);
        RECT rc;
        GetClientRect(view->window, &rc);
        cw = rc.right, ch = rc.bottom;
        viewtest_pump(50);
    }
    void TearDown() override
    {
        if (parent) DestroyWindow(parent);
        viewtest_pump(20);
        for (Image32*& l : levels) image32_release(&l);
        viewtest_modules_stop();
    }
    static void after_render(ViewRecord*) { after_renders++; }
    // The image point under client (0, 0) when every client pixel shows the
    // pattern at that offset; reports the first pixel that does not.
    void expect_image_at(i32 left, i32 top)
    {
        const std::vector<u32> px = viewtest_read_client(view->window, cw, ch);
        ASSERT_EQ(px.size(), (size_t)cw * ch);
        for (i32 y = 0; y < ch; y++)
            for (i32 x = 0; x < cw; x++) {
                const u32 want = pattern(left + x, top + y) & 0xFFFFFF;
                if ((px[(size_t)y * cw + x] & 0xFFFFFF) != want) {
                    ADD_FAILURE() << "client (" << x << ", " << y << ") shows " << std::hex << px[(size_t)y * cw + x]
                                  << ", want " << want;
                    return;
                }
            }
    }
    POINT screen(i32 x, i32 y) const
    {
        POINT p = {x, y};
        ClientToScreen(view->window, &p);
        return p;
    }
    Image32* levels[VIEW_LEVELS] = {};
    HWND parent = nullptr;
    ViewRecord* view = nullptr;
    i32 cw = 0, ch = 0;
    static int after_renders;
};

int EmbeddedView::after_renders;

TEST_F(EmbeddedView, OpensAtFullSizeCentredOnItsImage)
{
    EXPECT_EQ(view->kind, VIEW_KIND_EMBEDDED);
    EXPECT_EQ(view->transform.zoom, 0x10000u);
    // Both bars take room from the parent's client.
    RECT prc;
    GetClientRect(parent, &prc);
    EXPECT_LT(cw, prc.right);
    EXPECT_LT(ch, prc.bottom);
    expect_image_at(k_image_w / 2 - cw / 2, k_image_h / 2 - ch / 2);
}

// A drag with the left button moves the image with the pointer; the release
// ends the drag, and a move afterwards leaves the view where it is.
TEST_F(EmbeddedView, PansWithTheLeftButton)
{
    const i32 left = k_image_w / 2 - cw / 2, top = k_image_h / 2 - ch / 2;
    const POINT a = screen(cw / 2, ch / 2);
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld mousedown 1", a.x, a.y));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_HAND);
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld", a.x - 30, a.y - 10));
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld", a.x - 50, a.y - 20));
    ASSERT_TRUE(viewtest_xdo(80, "mouseup 1"));
    EXPECT_EQ(view->behaviour_kind, 0u);
    EXPECT_EQ(GetCapture(), nullptr);
    viewtest_pump(50);
    expect_image_at(left + 50, top + 20);
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld", a.x + 40, a.y + 40));
    viewtest_pump(30);
    expect_image_at(left + 50, top + 20);
    EXPECT_GT(after_renders, 0);
}

// The record outlives its window while a holder keeps it, and the view
// records are counted as every view's are: a hold taken before the window
// goes leaves a record with no window, and the holder's release frees it.
TEST_F(EmbeddedView, HeldRecordOutlivesItsWindowAndIsCounted)
{
    const i32 before = view_record_count();
    ViewRecord* second = embedded_view_create(parent, levels, k_image_w, k_image_h, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(view_record_count(), before + 1);
    view_record_hold(second);
    DestroyWindow(second->window);
    viewtest_pump(10);
    EXPECT_EQ(second->window, nullptr);
    EXPECT_EQ(second->render, nullptr);
    EXPECT_EQ(view_record_count(), before + 1) << "held";
    view_record_release(second);
    EXPECT_EQ(view_record_count(), before);
    // Without a holder the window's end frees it.
    ViewRecord* third = embedded_view_create(parent, levels, k_image_w, k_image_h, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(view_record_count(), before + 1);
    DestroyWindow(third->window);
    viewtest_pump(10);
    EXPECT_EQ(view_record_count(), before);
}

// A one-pixel image: the pixel at the centre, the surround everywhere else,
// also after a drag. A size larger than its levels
// (a caller's mistake) shows what the levels hold and reads nothing past them.
TEST_F(EmbeddedView, OnePixelImageAndASizeBeyondItsLevels)
{
    DestroyWindow(view->window);
    viewtest_pump(10);
    view = nullptr;
    Image32* dot[VIEW_LEVELS] = {};
    const u32 red_pixel = 0xFFFF0000u;
    for (Image32*& l : dot) {
        l = image32_create(1, 1, nullptr, 0xFF808080u);
        ASSERT_NE(l, nullptr);
        image32_write_block(l, 0, 0, 1, 1, &red_pixel, 1);
    }
    view = embedded_view_create(parent, dot, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    viewtest_pump(50);
    std::vector<u32> px = viewtest_read_client(view->window, cw, ch);
    ASSERT_EQ(px.size(), (size_t)cw * ch);
    const u32 surround = view_render_surround(view->render) & 0xFFFFFF;
    ASSERT_NE(surround, 0xFF0000u);
    i32 red = 0, rx = -1, ry = -1;
    for (i32 y = 0; y < ch; y++)
        for (i32 x = 0; x < cw; x++)
            if ((px[(size_t)y * cw + x] & 0xFFFFFF) == 0xFF0000u) red++, rx = x, ry = y;
    EXPECT_EQ(red, 1);
    EXPECT_LE(std::abs(rx - cw / 2), 1);
    EXPECT_LE(std::abs(ry - ch / 2), 1);
    EXPECT_EQ(px[0] & 0xFFFFFF, surround);
    const POINT a = screen(cw / 2, ch / 2);
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld mousedown 1", a.x, a.y));
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld", a.x - 20, a.y - 10));
    ASSERT_TRUE(viewtest_xdo(80, "mouseup 1"));
    viewtest_pump(50);
    // The scrolling keeps an image smaller than the view where it is; the
    // drag leaves one red pixel and no trail.
    px = viewtest_read_client(view->window, cw, ch);
    ASSERT_EQ(px.size(), (size_t)cw * ch);
    EXPECT_EQ(std::count_if(px.begin(), px.end(), [](u32 p) { return (p & 0xFFFFFF) == 0xFF0000u; }), 1);
    EXPECT_EQ(view->behaviour_kind, 0u);
    DestroyWindow(view->window);
    viewtest_pump(10);

    // Claimed far larger than the levels: shown, panned and closed without
    // reading past them.
    view = embedded_view_create(parent, dot, 1 << 20, 1 << 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    viewtest_pump(50);
    const POINT b = screen(cw / 2, ch / 2);
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld mousedown 1", b.x, b.y));
    ASSERT_TRUE(viewtest_xdo(80, "mousemove %ld %ld", b.x + 60, b.y + 40));
    ASSERT_TRUE(viewtest_xdo(80, "mouseup 1"));
    viewtest_pump(50);
    px = viewtest_read_client(view->window, cw, ch);
    EXPECT_EQ(px.size(), (size_t)cw * ch);
    DestroyWindow(view->window);
    viewtest_pump(10);
    view = nullptr;
    for (Image32*& l : dot) image32_release(&l);
}

} // namespace
