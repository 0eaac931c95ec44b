// Painting display tiles into a real window under Xvfb: margins by the
// composition flag, the region of flagged tiles and its round trip through
// GDI, small areas painted whole and large ones clipped to their tiles, no
// drawing without flagged tiles, and screenshots of a 100 % view (the level's
// pixels inside the canvas, the surround colour outside it, the checker where
// no block exists) equal from the blocks and from the screen buffer.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/sys.h"
#include "view/image32.h"
#include "view/tests/support/viewtest.h"
#include "toolkit/ui.h"
#include "view/viewpaint.h"
#include "view/viewsample.h"

namespace {

bool g_composition = true;
bool composition() { return g_composition; }

void clear_client(HWND window, i32 w, i32 h)
{
    HDC dc = GetDC(window);
    const RECT rc = {0, 0, w, h};
    FillRect(dc, &rc, (HBRUSH)GetStockObject(BLACK_BRUSH));
    GdiFlush();
    ReleaseDC(window, dc);
}

struct Levels {
    Image32* im[VIEW_LEVELS] = {};
    Levels(i32 w, i32 h, u32 fill)
    {
        u32 s = 77;
        im[0] = image32_create(w, h, nullptr, fill);
        std::vector<u32> px((size_t)w * h);
        for (auto& v : px) v = ((s = s * 1664525u + 1013904223u) >> 8) & 0xFFFFFF;
        image32_write_block(im[0], 0, 0, w, h, px.data(), w);
    }
    ~Levels()
    {
        for (auto& i : im) image32_release(&i);
    }
};

struct Paint : ::testing::Test {
    HWND window = nullptr;
    ViewRender* r = nullptr;
    i32 cw = 0, ch = 0;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        job_set_worker_count_exact(2);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(view_module_init(), 0);
        view_composition_on = composition;
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"nev_paint_view_test";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, L"nev_paint_view_test", L"paint", WS_POPUP | WS_VISIBLE, 0, 0, 900, 700, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        pump();
        RECT rc;
        GetClientRect(window, &rc);
        cw = rc.right, ch = rc.bottom;
    }
    void TearDown() override
    {
        view_render_free(&r);
        if (window) DestroyWindow(window);
        view_composition_on = win_composition_enabled;
        g_composition = true;
        view_module_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
    }
    static void pump()
    {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    void make_view(const Levels& lv, i32 canvas_w, i32 canvas_h, bool direct)
    {
        view_render_free(&r);
        r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
        ASSERT_NE(r, nullptr);
        const ViewTransform t = viewtest_transform(canvas_w, canvas_h, cw, ch, 5000, 3000);
        view_render_set_geometry(r, 2, &t);
        if (direct) view_render_set_direct(r, 1);
        view_compose_setup(r);
        view_render_all(r);
    }
    u32* tile_pixel(i32 tx, i32 ty, i32 x, i32 y)
    {
        DisplayBlock* b = *tilemap_block_at(r->map, tx >> 4, ty >> 4);
        i32 stride;
        u32* p = view_block_pixels(r, b, &stride);
        return p + (ptrdiff_t)((ty & 15) * 16 + y) * stride + (tx & 15) * 16 + x;
    }
    void fill_tile(i32 tx, i32 ty, u32 colour)
    {
        for (i32 y = 0; y < 16; y++)
            for (i32 x = 0; x < 16; x++) *tile_pixel(tx, ty, x, y) = colour;
    }
    u32 client_at(const std::vector<u32>& px, i32 tx, i32 ty)
    {
        const i32 x = tx * 16 + 8 - r->map->visible.left, y = ty * 16 + 8 - r->map->visible.top;
        return px[(size_t)y * cw + x];
    }
};

TEST(PaintMargins, CountOnlyWithComposition)
{
    struct Case {
        bool composition;
        Rect in;
        bool counted;
        Rect want;
    } cases[] = {
        {true, {40, 10, -3, 32}, true, {128, 40, 0, 128}},
        {true, {0, 1, 31, 33}, true, {0, 4, 124, 128}},
        {false, {40, 10, 3, 32}, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        g_composition = c.composition;
        view_composition_on = composition;
        Rect out = {9, 9, 9, 9};
        EXPECT_EQ(view_paint_margins(&c.in, &out), c.counted);
        EXPECT_EQ(std::memcmp(&out, &c.want, sizeof out), 0) << out.left << " " << out.top << " " << out.right << " " << out.bottom;
    }
    g_composition = true;
    Rect out;
    EXPECT_FALSE(view_paint_margins(nullptr, &out));
    view_composition_on = win_composition_enabled;
}

// The region of the flagged tiles: bands of equal rows, one rectangle per
// run; through ExtCreateRegion and GetRegionData it covers exactly those
// tiles.
TEST_F(Paint, RegionOfFlaggedTilesRoundTrips)
{
    Levels lv(2000, 2000, 0x808080);
    make_view(lv, 2000, 2000, false);
    DisplayTileMap* m = r->map;
    const Rect& v = m->visible_tiles;
    auto flag = [&](i32 tx, i32 ty) { m->flags[tilemap_index(m, tx, ty)] |= DTILE_CHANGED; };
    // two rows alike (one band of two runs), a third row different, a gap, a run at the edge
    for (i32 dy : {2, 3}) {
        for (i32 dx = 1; dx < 4; dx++) flag(v.left + dx, v.top + dy);
        for (i32 dx = 9; dx < 11; dx++) flag(v.left + dx, v.top + dy);
    }
    for (i32 dx = 2; dx < 12; dx++) flag(v.left + dx, v.top + 4);
    for (i32 tx = v.right - 3; tx < v.right; tx++) flag(tx, v.top + 9);
    std::vector<u8> before(m->flags, m->flags + (size_t)m->cap_x * 16 * m->cap_y * 16);
    ASSERT_EQ(tilemap_build_region(m, &v, r), 0);
    const auto* h = static_cast<const ViewRegionHeader*>(r->region);
    EXPECT_EQ(h->size, 32u);
    EXPECT_EQ(h->type, 1u);
    EXPECT_EQ(h->count, 4u); // band of rows 2-3: two runs; row 4: one; row 9: one
    EXPECT_EQ(h->bytes, h->count * 16);
    const Rect want_bound = {(v.left + 1) * 16, (v.top + 2) * 16, v.right * 16, (v.top + 10) * 16};
    EXPECT_EQ(std::memcmp(&h->bound, &want_bound, sizeof(Rect)), 0);
    EXPECT_EQ(std::memcmp(before.data(), m->flags, before.size()), 0) << "building leaves the flags";

    HRGN rgn = sys_rgn_from_data(static_cast<const RGNDATA*>(r->region), -m->visible.left, -m->visible.top);
    ASSERT_NE(rgn, nullptr);
    const DWORD size = GetRegionData(rgn, 0, nullptr);
    std::vector<u8> back(size);
    ASSERT_EQ(GetRegionData(rgn, size, reinterpret_cast<RGNDATA*>(back.data())), size);
    const auto* rd = reinterpret_cast<const RGNDATA*>(back.data());
    EXPECT_EQ(rd->rdh.dwSize, 32u);
    EXPECT_EQ(rd->rdh.iType, (DWORD)RDH_RECTANGLES);
    for (i32 ty = v.top; ty < v.bottom; ty++)
        for (i32 tx = v.left; tx < v.right; tx++) {
            const bool in = PtInRegion(rgn, tx * 16 + 8 - m->visible.left, ty * 16 + 8 - m->visible.top);
            const bool corner = PtInRegion(rgn, tx * 16 - m->visible.left, ty * 16 - m->visible.top);
            const bool f = tilemap_flag(m, tx, ty) & DTILE_CHANGED;
            ASSERT_EQ(in, f) << tx << "," << ty;
            ASSERT_EQ(corner, f) << tx << "," << ty;
        }
    DeleteObject(rgn);
}

// Region mode with composition and margins but no flagged tile draws
// nothing and changes no flag.
TEST_F(Paint, NoFlaggedTileDrawsNothing)
{
    Levels lv(2000, 2000, 0x808080);
    make_view(lv, 2000, 2000, false);
    DisplayTileMap* m = r->map;
    std::vector<u8> before(m->flags, m->flags + (size_t)m->cap_x * 16 * m->cap_y * 16);
    // With and without margins, with composition on and off, over all the
    // render tiles and over a rectangle.
    const Rect margins = {40, 40, 40, 40};
    const Rect part = {m->visible_tiles.left + 2, m->visible_tiles.top + 3, m->visible_tiles.left + 30,
                       m->visible_tiles.top + 20};
    for (bool composition_on : {true, false})
        for (const Rect* g : {&margins, (const Rect*)nullptr})
            for (const Rect* tiles : {(const Rect*)nullptr, &part}) {
                g_composition = composition_on;
                clear_client(window, cw, ch);
                view_invalidate_rect(r, window, tiles, true, g);
                EXPECT_EQ(view_paint_trace.kind, 0) << composition_on << " " << (g != nullptr) << " " << (tiles != nullptr);
                EXPECT_EQ(std::memcmp(before.data(), m->flags, before.size()), 0);
                const std::vector<u32> px = viewtest_read_client(window, cw, ch);
                size_t lit = 0;
                for (u32 p : px) lit += p != 0;
                EXPECT_EQ(lit, 0u) << composition_on << " " << (g != nullptr) << " " << (tiles != nullptr);
            }
}

// An area of at most 256 x 256 pixels is painted as its whole rectangle; a
// larger one only over its flagged tiles.
TEST_F(Paint, SmallAreaWholeLargeAreaClippedToTiles)
{
    Levels lv(2000, 2000, 0x808080);
    for (bool direct : {false, true}) {
        make_view(lv, 2000, 2000, direct);
        DisplayTileMap* m = r->map;
        const Rect& v = m->visible_tiles;
        struct Case {
            i32 gap; // tiles between the two flagged ones
            bool between_painted;
        } cases[] = {{5, true}, {14, true}, {15, false}, {30, false}};
        for (const Case& c : cases) {
            const i32 ty = v.top + 5, ax = v.left + 3, bx = ax + c.gap + 1, mid = ax + 1 + c.gap / 2;
            fill_tile(ax, ty, 0x00FF0000);
            fill_tile(bx, ty, 0x0000FF00);
            fill_tile(mid, ty, 0x000000FF);
            tilemap_clear_flags(m, nullptr, &m->render_tiles, DTILE_CHANGED);
            m->flags[tilemap_index(m, ax, ty)] |= DTILE_CHANGED;
            m->flags[tilemap_index(m, bx, ty)] |= DTILE_CHANGED;
            clear_client(window, cw, ch);
            view_invalidate_rect(r, window, nullptr, true, nullptr);
            const std::vector<u32> px = viewtest_read_client(window, cw, ch);
            EXPECT_EQ(view_paint_trace.kind, c.between_painted ? 1 : 2) << c.gap;
            EXPECT_EQ(client_at(px, ax, ty), 0xFF0000u) << c.gap << " direct " << direct;
            EXPECT_EQ(client_at(px, bx, ty), 0x00FF00u) << c.gap << " direct " << direct;
            EXPECT_EQ(client_at(px, mid, ty), c.between_painted ? 0x0000FFu : 0u) << c.gap << " direct " << direct;
            EXPECT_EQ(tilemap_flag(m, ax, ty) & DTILE_CHANGED, 0);
            EXPECT_EQ(tilemap_flag(m, bx, ty) & DTILE_CHANGED, 0);
        }
    }
}

// A canvas smaller than the window at 100 %: the level's pixels inside the
// canvas, the surround colour outside, the checker where a block was never
// made; the screen buffer and the blocks give the same screenshot.
TEST_F(Paint, ScreenshotOfHundredPercentView)
{
    const u32 surround = 0x00336699;
    Levels lv(300, 200, surround);
    std::vector<u32> shots[2];
    for (bool direct : {false, true}) {
        make_view(lv, 300, 200, direct);
        DisplayTileMap* m = r->map;
        // One block of the range that is never made (as when memory ran out).
        const i32 nbx = m->blocks.left, nby = m->blocks.top;
        if (!direct) {
            DisplayBlock** e = tilemap_block_at(m, nbx, nby);
            if (*e > VIEW_BLOCK_OUTSIDE) display_block_release(r, *e);
            *e = VIEW_BLOCK_NONE;
        }
        clear_client(window, cw, ch);
        view_invalidate_rect(r, window, nullptr, false, nullptr);
        std::vector<u32> px = viewtest_read_client(window, cw, ch);
        const ViewTransform& t = r->xform;
        i32 wrong_inside = 0, wrong_surround = 0, wrong_checker = 0, inside = 0, checker = 0;
        i32 checker_parity_mismatch = 0;
        for (i32 y = 0; y < ch; y++)
            for (i32 x = 0; x < cw; x++) {
                const i32 rx = x + m->visible.left, ry = y + m->visible.top;
                const u32 got = px[(size_t)y * cw + x];
                if (!direct && (rx >> 8) == nbx && (ry >> 8) == nby) {
                    // The same piece of the checker surface (squares of 16
                    // pixels in its two greys).
                    const u32 want = view_checker_pixels()[(ry & 255) * 256 + (rx & 255)] & 0xFFFFFF;
                    const u32 square = (((rx & 255) >> 4) + ((ry & 255) >> 4)) & 1;
                    checker++;
                    wrong_checker += got != want || (want != 0xF0F0F0 && want != 0xE0E0E0);
                    checker_parity_mismatch += (want == 0xF0F0F0) != (square == 1);
                    continue;
                }
                const double rp[2] = {rx + 0.5, ry + 0.5};
                double cp[2];
                view_xform_point_inv(&t, rp, cp);
                const i32 cx = (i32)std::floor(cp[0]), cy = (i32)std::floor(cp[1]);
                if (cx >= 0 && cy >= 0 && cx < 300 && cy < 200) {
                    inside++;
                    wrong_inside += got != image32_pixel(lv.im[0], cx, cy);
                } else {
                    wrong_surround += got != surround;
                }
            }
        EXPECT_EQ(inside, 300 * 200) << direct;
        EXPECT_EQ(wrong_inside, 0) << direct;
        EXPECT_EQ(wrong_surround, 0) << direct;
        if (!direct) {
            EXPECT_GT(checker, 0);
            EXPECT_EQ(wrong_checker, 0);
            // One parity of square is light everywhere, the other dark.
            EXPECT_TRUE(checker_parity_mismatch == 0 || checker_parity_mismatch == checker) << checker_parity_mismatch;
        }
        shots[direct] = px;
    }
    // Apart from the block left out in block mode, both screenshots agree.
    const DisplayTileMap* m = r->map;
    size_t diff = 0, compared = 0;
    for (i32 y = 0; y < ch; y++)
        for (i32 x = 0; x < cw; x++) {
            if (((x + m->visible.left) >> 8) == m->blocks.left && ((y + m->visible.top) >> 8) == m->blocks.top) continue;
            compared++;
            diff += shots[0][(size_t)y * cw + x] != shots[1][(size_t)y * cw + x];
        }
    EXPECT_GT(compared, (size_t)cw * ch / 2);
    EXPECT_EQ(diff, 0u);
}

} // namespace


// A piece that ends at a block's last row and starts right of its first
// column is copied from the block alone: with the block's pixels at the very
// end of readable memory (an inaccessible page after them) every piece still
// paints, and paints the block's pixels.
TEST_F(Paint, PiecesNeverReadPastTheirBlock)
{
    Levels lv(2000, 2000, 0x808080);
    make_view(lv, 2000, 2000, false);
    DisplayTileMap* m = r->map;
    const i32 bx = m->visible_tiles.left / 16 + 1, by = m->visible_tiles.top / 16 + 1;
    DisplayBlock* b = *tilemap_block_at(m, bx, by);
    ASSERT_GT(b, VIEW_BLOCK_OUTSIDE);
    // 256 KB of pixels ending where a no-access page begins.
    const size_t bytes = (size_t)VIEW_BLOCK * VIEW_BLOCK * 4, page = 4096;
    u8* area = static_cast<u8*>(VirtualAlloc(nullptr, bytes + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(area, nullptr);
    DWORD was;
    ASSERT_TRUE(VirtualProtect(area + bytes, page, PAGE_NOACCESS, &was));
    u32* guarded = reinterpret_cast<u32*>(area);
    for (i32 i = 0; i < VIEW_BLOCK * VIEW_BLOCK; i++) guarded[i] = (u32)(i * 2654435761u) & 0xFFFFFF;
    u32* own = b->pixels;
    b->pixels = guarded;
    struct Case {
        i32 ox, oy, w, h;
    } cases[] = {{200, 100, 56, 156}, {1, 255, 255, 1}, {128, 0, 128, 256}, {255, 255, 1, 1}, {0, 200, 256, 56}};
    for (const Case& c : cases) {
        ViewtestMemoryDc mem(256, 256);
        const Rect render = {bx * 256 + c.ox, by * 256 + c.oy, bx * 256 + c.ox + c.w, by * 256 + c.oy + c.h};
        const Rect client = {0, 0, c.w, c.h};
        view_blit_blocks(r, mem.dc, &client, &render);
        GdiFlush();
        i32 wrong = 0;
        for (i32 y = 0; y < c.h; y++)
            for (i32 x = 0; x < c.w; x++)
                wrong += (mem.bits[y * 256 + x] & 0xFFFFFF) != guarded[(c.oy + y) * 256 + c.ox + x];
        EXPECT_EQ(wrong, 0) << c.ox << "," << c.oy << " " << c.w << "x" << c.h;
    }
    b->pixels = own;
    VirtualFree(area, 0, MEM_RELEASE);
}

// A checkerboard of flagged tiles makes a rectangle per tile: the region
// buffer grows many times over, and the region painted through it covers
// exactly the flagged tiles.
TEST_F(Paint, CheckerboardRegionGrowsItsBuffer)
{
    Levels lv(3000, 3000, 0x808080);
    make_view(lv, 3000, 3000, false);
    DisplayTileMap* m = r->map;
    const Rect& v = m->visible_tiles;
    tilemap_clear_flags(m, nullptr, &m->render_tiles, 0xF0);
    i32 flagged = 0;
    for (i32 ty = v.top; ty < v.bottom; ty++)
        for (i32 tx = v.left; tx < v.right; tx++)
            if ((tx + ty) & 1) {
                m->flags[tilemap_index(m, tx, ty)] |= DTILE_CHANGED;
                fill_tile(tx, ty, 0x00FF00FF);
                flagged++;
            }
    const i32 capacity = r->region_capacity;
    clear_client(window, cw, ch);
    view_invalidate_rect(r, window, nullptr, true, nullptr);
    EXPECT_EQ(view_paint_trace.kind, 2);
    EXPECT_EQ(view_paint_trace.region_rects, flagged);
    EXPECT_GT(r->region_capacity, capacity);
    const auto* h = static_cast<const ViewRegionHeader*>(r->region);
    EXPECT_EQ(h->count, (u32)flagged);
    EXPECT_EQ(h->bytes, h->count * 16);
    const std::vector<u32> px = viewtest_read_client(window, cw, ch);
    i32 wrong = 0;
    for (i32 ty = v.top; ty < v.bottom; ty++)
        for (i32 tx = v.left; tx < v.right; tx++) {
            const i32 x = tx * 16 + 8 - m->visible.left, y = ty * 16 + 8 - m->visible.top;
            if (x < 0 || y < 0 || x >= cw || y >= ch) continue;
            wrong += px[(size_t)y * cw + x] != (((tx + ty) & 1) ? 0xFF00FFu : 0u);
        }
    EXPECT_EQ(wrong, 0);
    for (i32 ty = v.top; ty < v.bottom; ty++)
        for (i32 tx = v.left; tx < v.right; tx++) EXPECT_EQ(tilemap_flag(m, tx, ty) & DTILE_CHANGED, 0);
}
