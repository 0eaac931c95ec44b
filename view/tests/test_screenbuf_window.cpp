// Direct mode with a real window wider than the virtual screen: the shared
// screen buffers grow so that every block of the view stays inside them, and
// the picture the blocks hold reaches the window. The window's pixels are
// read back and compared with what the blocks were given, before and after
// scrolling (the buffer following the origin by whole blocks).
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "toolkit/surface.h"
#include "view/tests/support/viewtest.h"
#include "view/viewcore.h"

namespace {

// The pixel a render position gets (red, green, blue from the position).
u32 colour_at(i32 x, i32 y) { return (u32)(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y) & 0xFF)); }

void paint_blocks(ViewRender* r)
{
    const DisplayTileMap* m = r->map;
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock* b = m->block[(by - m->blocks.top) * m->cap_x + (bx - m->blocks.left)];
            if (b <= VIEW_BLOCK_OUTSIDE) continue;
            i32 stride;
            u32* p = view_block_pixels(r, b, &stride);
            for (i32 y = 0; y < 256; y++)
                for (i32 x = 0; x < 256; x++) p[(ptrdiff_t)y * stride + x] = colour_at(bx * 256 + x, by * 256 + y);
        }
}

// Copies the visible area from the front buffer into the client area.
void present(HWND window, const ViewRender* r)
{
    const ScreenBuffer* s = view_module.front;
    const Rect& v = r->xform.visible;
    const i32 sx = v.left - s->origin_bx * 256 + s->half_w, sy = v.top - s->origin_by * 256 + s->half_h;
    HDC dc = GetDC(window);
    BitBlt(dc, 0, 0, v.right - v.left, v.bottom - v.top, s->surface->dc->dc, sx, sy, SRCCOPY);
    GdiFlush();
    ReleaseDC(window, dc);
}


struct WideWindow : ::testing::Test {
    HWND window = nullptr;
    ViewRender* r = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        job_set_worker_count_exact(3);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(view_module_init(), 0);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"nev_wide_view_test";
        RegisterClassW(&wc);
    }
    void TearDown() override
    {
        view_render_free(&r);
        if (window) DestroyWindow(window);
        view_module_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
    }
    void pump()
    {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
};

TEST_F(WideWindow, DirectModeBlocksStayInsideTheBuffersAndReachTheWindow)
{
    const i32 screen_w = GetSystemMetrics(SM_CXVIRTUALSCREEN), screen_h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const i32 want_w = screen_w + 1400, want_h = 700;
    window = CreateWindowExW(0, L"nev_wide_view_test", L"wide", WS_POPUP | WS_VISIBLE, 0, 0, want_w, want_h, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    pump();
    RECT cr;
    GetClientRect(window, &cr);
    const i32 cw = cr.right, ch = cr.bottom;
    ASSERT_GT(cw, screen_w) << "the client must be wider than the virtual screen " << screen_w << "x" << screen_h;
    i32 hw, hh;
    screen_buffer_metrics(&hw, &hh);
    ASSERT_LT(hw, cw / 2 + 256) << "the sizing from the virtual screen alone would not hold this client";

    r = view_render_create(VIEW_RENDER_CANVAS, nullptr, 96);
    ASSERT_NE(r, nullptr);
    ViewTransform t = viewtest_transform(40000, 40000, cw, ch, 20000, 20000);
    view_render_set_geometry(r, 2, &t);
    view_render_set_direct(r, 1);
    ASSERT_EQ(r->direct_active, 1);

    const i32 steps[][2] = {{0, 0}, {-700, 0}, {900, -300}, {-129, 257}};
    for (auto& s : steps) {
        if (s[0] || s[1]) {
            viewtest_scroll(&t, s[0], s[1], cw, ch);
            view_render_set_geometry(r, 1, &t);
            ASSERT_EQ(r->direct_active, 1);
        }
        viewtest_expect_blocks_inside_buffer(r);
        // Kept blocks carry their pixels across the scroll; the new ones are painted.
        paint_blocks(r);
        // Only the part of a window on the screen can be read back: the left
        // part with the window at x 0, then the right part with the window
        // moved left until its right edge meets the screen's.
        const i32 shift = cw - screen_w;
        for (i32 part = 0; part < 2; part++) {
            SetWindowPos(window, nullptr, part ? -shift : 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            pump();
            present(window, r);
            const std::vector<u32> px = viewtest_read_client(window, cw, ch);
            const i32 x0 = part ? shift : 0, x1 = part ? cw : screen_w;
            i32 checked = 0, wrong = 0;
            for (i32 y = 0; y < ch; y += 7)
                for (i32 x = x0; x < x1; x += 11) {
                    const u32 want = colour_at(t.visible.left + x, t.visible.top + y);
                    checked++;
                    if (px[(size_t)y * cw + x] != want && wrong++ < 5)
                        ADD_FAILURE() << "client " << x << "," << y << ": " << std::hex << px[(size_t)y * cw + x]
                                      << " want " << want;
                }
            EXPECT_EQ(wrong, 0) << "of " << checked << " in part " << part;
            EXPECT_GT(checked, 1000);
        }
    }
}

} // namespace
