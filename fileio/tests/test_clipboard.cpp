// Clipboard images of the copy buffer: the V5 and 24-bit headers, rows
// bottom-up from the integrated image, transparent pixels over white in the
// 24-bit forms, padded rows, the forms derived from CF_DIBV5 equal to those
// rendered from the copy buffer (also through the session thread), refused
// V5 blocks, and the same bytes with any number of workers.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "document/session.h"
#include "fileio/clipboard.h"
#include "fileio/tests/clipfix.h"

namespace {

struct Clipboard : ::testing::Test {
    void SetUp() override { clipfix_start(2); }
    void TearDown() override { clipfix_stop(); }
};

u32 rd32(const std::vector<u8>& b, size_t at)
{
    u32 v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
u16 rd16(const std::vector<u8>& b, size_t at)
{
    u16 v;
    memcpy(&v, b.data() + at, 2);
    return v;
}

// A copy buffer of the whole canvas: random tiles, one opaque square and a
// fully transparent but coloured-free gap; the content bounds are the canvas.
struct Source {
    HistCanvas hc;
    CopyBuffer* buffer = nullptr;
    Source(i32 w, i32 h, u32 resolution = 1857713) : hc(w, h)
    {
        hc.c->format.resolution = resolution;
        histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(163, 0, 0, (w + 31) / 32, (h + 31) / 32, 40));
        layer_fill_rect(hc.layer, 0, 0, w < 8 ? w : 8, h < 8 ? h : 8, 0x4000400040004000ull);
        if (w > 1 && h > 1) layer_fill_rect(hc.layer, w - 1, h - 1, w, h, 0);
        buffer = clipfix_copy_all(hc.c, hc.layer);
    }
    ~Source() { copybuf_free(&buffer); }
};

// floor(c * a / 255) + 255 - a, by plain division.
u8 over_white(u32 c, u32 a) { return (u8)(c * a / 255 + 255 - a); }

// The three forms of one copy buffer rendered on this thread.
struct Rendered {
    std::vector<u8> v5, dib, from_v5, bitmap_rows, bitmap_from_v5_rows;
    std::vector<u32> image; // integrated pixels, top row first
};

std::vector<u8> bitmap_rows(HBITMAP b, i32 w, i32 h)
{
    std::vector<u8> rows((size_t)((w * 24 + 31) / 32 * 4) * h);
    BITMAPINFOHEADER bi = {sizeof bi, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = GetDC(nullptr);
    const int got = GetDIBits(dc, b, 0, (UINT)h, rows.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(got, h);
    return rows;
}

Rendered render(CopyBuffer* b)
{
    Rendered r;
    Canvas* c = copybuf_make_canvas(b);
    EXPECT_NE(c, nullptr);
    if (!c) return r;
    r.image = plain_image_pixels(c->display_images[0]);
    HGLOBAL v5 = clipboard_render_dibv5(c);
    HGLOBAL dib = clipboard_render_dib(c, nullptr);
    HBITMAP bm = clipboard_render_bitmap(c, nullptr);
    HGLOBAL derived = clipboard_dib_from_dibv5(v5);
    HBITMAP bm_derived = clipboard_bitmap_from_dibv5(v5);
    EXPECT_TRUE(v5 && dib && bm && derived && bm_derived);
    r.v5 = clipfix_bytes(v5);
    r.dib = clipfix_bytes(dib);
    r.from_v5 = clipfix_bytes(derived);
    if (bm) r.bitmap_rows = bitmap_rows(bm, c->width, c->height);
    if (bm_derived) r.bitmap_from_v5_rows = bitmap_rows(bm_derived, c->width, c->height);
    GlobalFree(v5);
    GlobalFree(dib);
    GlobalFree(derived);
    DeleteObject(bm);
    DeleteObject(bm_derived);
    canvas_destroy(&c);
    return r;
}

} // namespace

TEST_F(Clipboard, HeadersCarryTheSizeResolutionAndLayout)
{
    struct Case {
        i32 w, h;
        u32 resolution;
        i32 ppm;
        u32 stride24;
    };
    const Case cases[] = {
        {100, 50, 1857713, 2835, 300}, // 72 pixels per inch
        {1, 3, 1857713, 2835, 4},      // 3 bytes and 1 of padding
        {7, 2, 23222895, 35435, 24},   // 900 pixels per inch
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.w);
        EXPECT_EQ(clipboard_pels_per_metre(k.resolution), k.ppm);
        Source s(k.w, k.h, k.resolution);
        const Rendered r = render(s.buffer);
        ASSERT_EQ(r.v5.size(), 136u + (size_t)k.w * 4 * k.h);
        ASSERT_EQ(r.dib.size(), 40u + (size_t)k.stride24 * k.h);
        // {offset, value} of the 32-bit fields (16-bit at 12 and 14).
        const u32 w = (u32)k.w, h = (u32)k.h, ppm = (u32)k.ppm;
        const std::vector<std::pair<size_t, u32>> v5_fields = {
            {0, 124}, {4, w}, {8, h}, {12, 1}, {14, 32}, {16, 3}, {20, 0}, {24, ppm}, {28, ppm}, {32, 0}, {36, 0},
            {40, 0x00FF0000}, {44, 0x0000FF00}, {48, 0x000000FF}, {52, 0xFF000000}, {56, 0x73524742},
            {108, 4}, {112, 0}, {116, 0}, {120, 0}, {124, 0x00FF0000}, {128, 0x0000FF00}, {132, 0x000000FF}};
        const std::vector<std::pair<size_t, u32>> dib_fields = {
            {0, 40}, {4, w}, {8, h}, {12, 1}, {14, 24}, {16, 0}, {20, 0}, {24, ppm}, {28, ppm}, {32, 0}, {36, 0}};
        for (const auto& [block, fields] : {std::make_pair(&r.v5, &v5_fields), std::make_pair(&r.dib, &dib_fields)})
            for (const auto& [at, value] : *fields) {
                const u32 got = at == 12 || at == 14 ? rd16(*block, at) : rd32(*block, at);
                EXPECT_EQ(got, value) << "field at " << at << " of the " << block->size() << "-byte block";
            }
        for (size_t at = 60; at < 108; at += 4) EXPECT_EQ(rd32(r.v5, at), 0u) << at; // end points, gammas
    }
}

TEST_F(Clipboard, RowsAreBottomUpAndTransparencyIsWhiteOnlyInTheOpaqueForms)
{
    // Several blocks of the integrated image each way, odd width.
    const i32 w = 301, h = 270;
    Source s(w, h);
    const Rendered r = render(s.buffer);
    ASSERT_EQ(r.image.size(), (size_t)w * h);
    const u32 stride = (w * 3 + 3) & ~3u;
    bool saw_clear = false, saw_partial = false;
    for (i32 y = 0; y < h; y++) {
        const i32 row = h - 1 - y; // stored bottom-up
        for (i32 x = 0; x < w; x++) {
            const u32 p = r.image[(size_t)y * w + x];
            const u32 a = p >> 24;
            saw_clear |= a == 0;
            saw_partial |= a > 0 && a < 255;
            u32 v5;
            memcpy(&v5, r.v5.data() + 136 + ((size_t)row * w + x) * 4, 4);
            ASSERT_EQ(v5, p) << x << "," << y;
            const u8* d = r.dib.data() + 40 + (size_t)row * stride + (size_t)x * 3;
            for (int c = 0; c < 3; c++) ASSERT_EQ(d[c], over_white((p >> (8 * c)) & 0xFF, a)) << x << "," << y;
            if (a == 0) {
                ASSERT_TRUE(d[0] == 255 && d[1] == 255 && d[2] == 255);
            }
        }
        for (u32 pad = (u32)w * 3; pad < stride; pad++) ASSERT_EQ(r.dib[40 + (size_t)row * stride + pad], 0) << row;
    }
    EXPECT_TRUE(saw_clear);
    EXPECT_TRUE(saw_partial);
    // The opaque white square at the top-left corner, the cleared corner.
    EXPECT_EQ(r.image[0], 0xFFFFFFFFu);
    EXPECT_EQ(r.image[(size_t)h * w - 1] >> 24, 0u);
    // The derived forms and the bitmap hold the same rows.
    EXPECT_EQ(r.from_v5, r.dib);
    EXPECT_EQ(r.bitmap_rows, std::vector<u8>(r.dib.begin() + 40, r.dib.end()));
    EXPECT_EQ(r.bitmap_from_v5_rows, r.bitmap_rows);
}

TEST_F(Clipboard, SameBytesWithAnyWorkerCount)
{
    Source s(530, 300);
    std::vector<u8> v5, dib;
    for (i32 workers : {1, 2, 3, 8}) {
        clipfix_pool(workers);
        const Rendered r = render(s.buffer);
        ASSERT_FALSE(r.v5.empty());
        if (v5.empty()) {
            v5 = r.v5;
            dib = r.dib;
            continue;
        }
        EXPECT_TRUE(r.v5 == v5) << workers;
        EXPECT_TRUE(r.dib == dib) << workers;
        EXPECT_TRUE(r.from_v5 == dib) << workers;
    }
}

TEST_F(Clipboard, SessionRenderingMatchesAndDerivedDibIsIdentical)
{
    Source s(260, 40);
    const Rendered r = render(s.buffer);
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(nullptr);
    HGLOBAL v5 = clipboard_render_dibv5_sync(s.buffer);
    HGLOBAL dib = clipboard_render_dib_sync(s.buffer);
    HBITMAP bm = clipboard_render_bitmap_sync(s.buffer);
    EXPECT_EQ(clipboard_render_dibv5_sync(nullptr), nullptr);
    session_system_shutdown();
    session_system_stop();
    ASSERT_TRUE(v5 && dib && bm);
    EXPECT_EQ(clipfix_bytes(v5), r.v5);
    EXPECT_EQ(clipfix_bytes(dib), r.dib);
    HGLOBAL derived = clipboard_dib_from_dibv5(v5);
    EXPECT_EQ(clipfix_bytes(derived), clipfix_bytes(dib));
    EXPECT_EQ(bitmap_rows(bm, 260, 40), std::vector<u8>(r.dib.begin() + 40, r.dib.end()));
    GlobalFree(v5);
    GlobalFree(dib);
    GlobalFree(derived);
    DeleteObject(bm);
}

TEST_F(Clipboard, RefusesV5BlocksThatDoNotHoldTheirRows)
{
    Source s(16, 8);
    const Rendered r = render(s.buffer);
    ASSERT_FALSE(r.v5.empty());
    struct Case {
        size_t at;
        u32 value;
        size_t cut; // bytes taken off the end
    };
    const Case cases[] = {
        {8, (u32)-8, 0},   // top-down
        {4, 0, 0},         // no width
        {4, 17, 0},        // wider than the rows held
        {0, 40, 0},        // not a V5 header
        {14, 24, 0},       // not 32 bits
        {0, 124, 4},       // one row short
        {0, 124, r.v5.size() - 100},
    };
    for (const Case& k : cases) {
        std::vector<u8> b = r.v5;
        memcpy(b.data() + k.at, &k.value, 4);
        b.resize(b.size() - k.cut);
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, b.size());
        memcpy(GlobalLock(g), b.data(), b.size());
        GlobalUnlock(g);
        EXPECT_EQ(clipboard_dib_from_dibv5(g), nullptr) << k.at << " " << k.value << " " << k.cut;
        EXPECT_EQ(clipboard_bitmap_from_dibv5(g), nullptr) << k.at;
        GlobalFree(g);
    }
    EXPECT_EQ(clipboard_dib_from_dibv5(nullptr), nullptr);
}
