// Surfaces given extreme sizes, coordinates and crafted images and texts:
// nothing may be read or written outside the buffers (this runs with
// guard pages in the checked build).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "surface_fixture.h"

namespace {

// A size whose row of bytes does not fit 32 bits must not make a buffer
// smaller than its rows.
TEST(SurfaceCrafted, SizesWhoseStrideOverflowsAreRefused)
{
    const struct {
        int bits, width;
    } cases[] = {{32, 0x40000000}, {32, 0x7FFFFFFF}, {24, 0x55555556}, {16, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        for (u32 kind : {SURFACE_MEMORY, SURFACE_HIDDEN}) {
            Owned s(kind, c.bits, c.width, 1);
            if (!s.s) continue;
            const i64 width = kind == SURFACE_HIDDEN ? s->own_width : s->width;
            EXPECT_GE((i64)s->stride, width * (c.bits / 8)) << c.bits << " bits, width " << c.width;
        }
    }
}

// Widths and heights up to INT_MAX mean "to the edge": the far edge must not
// wrap around to a negative coordinate.
TEST(SurfaceCrafted, HugeBlocksStopAtTheEdges)
{
    Owned src(SURFACE_MEMORY, 32, 8, 3), dst(SURFACE_MEMORY, 32, 8, 3);
    src.number();
    auto row = [&](i32 y) {
        std::string out;
        for (i32 x = 0; x < 8; x++) out += std::to_string(dst.at(x, y) & 0xFFFFFF) + " ";
        return out;
    };
    auto clear = [&] { surface_fill_xywh(dst, 0, 0, 8, 3, 0); };

    clear();
    surface_blit(dst, 1, 0, INT_MAX, 1, src, 0, 0);
    EXPECT_EQ(row(0), "0 1 2 3 4 5 6 7 ");
    surface_blit(dst, 0, 1, 2, INT_MAX, src, 5, 0);
    EXPECT_EQ(row(1), "6 7 0 0 0 0 0 0 ");
    EXPECT_EQ(row(2), "106 107 0 0 0 0 0 0 ");

    clear();
    for (i32 y = 0; y < 3; y++)
        for (i32 x = 0; x < 8; x++) {
            const u32 v = (100 * y + x + 1) | 0xFF000000u;
            memcpy(src->pixels + (size_t)y * src->stride + (size_t)x * 4, &v, 4);
        }
    surface_blend_blit(dst, 2, 0, 6, 1, src, 0, 0, SURFACE_BLEND_ALL | SURFACE_OPACITY(256));
    const std::string blended = row(0);
    clear();
    surface_blend_blit(dst, 2, 0, INT_MAX, 1, src, 0, 0, SURFACE_BLEND_ALL | SURFACE_OPACITY(256));
    EXPECT_EQ(row(0), blended);
    EXPECT_NE(dst.at(7, 0), 0u);

    clear();
    surface_fill_xywh(dst, 3, 0, INT_MAX, 1, 9);
    EXPECT_EQ(row(0), "0 0 0 9 9 9 9 9 ");
    surface_invert_rect(dst, 6, 1, INT_MAX, 1);
    EXPECT_EQ(row(1), "0 0 0 0 0 0 16777215 16777215 ");
    surface_blend_xywh(dst, 5, 2, INT_MAX, 1, 4, 0);
    EXPECT_EQ(row(2), "0 0 0 0 0 4 4 4 ");

    clear();
    const u32 pixels[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    surface_put_pixels_xywh(dst, 4, 0, INT_MAX, 1, pixels, 8);
    EXPECT_EQ(row(0), "0 0 0 0 11 12 13 14 ");

    // The right column lies beyond the surface; the top and bottom rows and
    // the left column are drawn.
    clear();
    surface_frame_xywh(dst, 1, 0, INT_MAX, 3, 5);
    EXPECT_EQ(row(0), "0 5 5 5 5 5 5 5 ");
    EXPECT_EQ(row(1), "0 5 0 0 0 0 0 0 ");
    EXPECT_EQ(row(2), "0 5 5 5 5 5 5 5 ");
}

// A mask placed near the largest coordinate lies outside every surface.
TEST(SurfaceCrafted, MaskNearTheCoordinateLimitDrawsNothing)
{
    Owned s(SURFACE_MEMORY, 32, 8, 4);
    surface_fill_xywh(s, 0, 0, 8, 4, 0);
    const u8 mask[8 + 2] = {'P', 'D', 1, 0, 3, 0, 2, 0, 0xE0, 0xE0};
    for (const Rect r : {Rect{INT_MAX - 2, 0, INT_MAX, 4}, Rect{0, INT_MAX - 1, 8, INT_MAX}}) {
        surface_draw_mask(s, &r, mask, 0, 0, 0xFF);
        for (i32 y = 0; y < 4; y++)
            for (i32 x = 0; x < 8; x++) EXPECT_EQ(s.at(x, y), 0u) << x << "," << y;
    }
}

// A 'BM' image of exactly its own size from the memory manager: pixel (x, y)
// of the picture is byte value 16 y + x + 1 in every byte of its depth.
struct Bm {
    u8* p = nullptr;
    size_t size = 0;
    Bm(int bits, i32 w, i32 h, u32 palette = 0, u32 used = 0)
    {
        const i32 aw = w < 0 ? -w : w, ah = h < 0 ? -h : h;
        const size_t stride = (((size_t)aw * bits + 7) / 8 + 3) & ~(size_t)3;
        const size_t off = 14 + 40 + palette * 4;
        size = off + stride * ah;
        p = (u8*)mem_alloc_zero(size);
        memcpy(p, "BM", 2);
        const u32 fsize = (u32)size, off32 = (u32)off;
        memcpy(p + 2, &fsize, 4);
        memcpy(p + 10, &off32, 4);
        const BITMAPINFOHEADER hd = {40, w, h, 1, (WORD)bits, BI_RGB, 0, 0, 0, used, 0};
        memcpy(p + 14, &hd, 40);
        for (u32 i = 0; i < palette; i++) {
            const u32 grey = i * 0x010101u;
            memcpy(p + 54 + i * 4, &grey, 4);
        }
        if (bits < 8) return;
        for (i32 y = 0; y < ah; y++) {
            u8* row = p + off + stride * (size_t)(h > 0 ? ah - 1 - y : y);
            for (i32 x = 0; x < aw; x++) memset(row + (size_t)x * (bits / 8), 16 * y + x + 1, bits / 8);
        }
    }
    ~Bm() { mem_free(p); }
};

// Images of every depth, either row order and odd widths, placed partly
// outside the surface: the visible part lands pixel for pixel and nothing
// past the image is read.
TEST(SurfaceCrafted, BitmapsOfOddShapesAtTheEdges)
{
    const struct {
        int bits, surface_bits;
        i32 w, h;
    } cases[] = {{24, 32, 3, 5}, {24, 32, 5, -3}, {24, 24, 1, 2}, {16, 16, 1, 3}, {16, 16, 3, -2},
                 {8, 8, 5, 3},   {8, 8, 3, -4},  {32, 32, 3, 3}, {32, 32, 1, -1}};
    for (const auto& c : cases) {
        const Bm bm(c.bits, c.w, c.h);
        const i32 aw = c.w, ah = c.h < 0 ? -c.h : c.h;
        for (const i32 at : {-1, 0, 2}) {
            Owned s(SURFACE_MEMORY, c.surface_bits, 4, 4);
            memset(s->pixels, 0, (size_t)s->stride * 4);
            const Rect r = {at, at, at + 10, at + 10};
            surface_draw_bitmap(s, &r, bm.p, 0, 0);
            const int bpp = c.surface_bits / 8;
            for (i32 y = 0; y < 4; y++)
                for (i32 x = 0; x < 4; x++) {
                    const i32 ix = x - at, iy = y - at;
                    const bool inside = ix >= 0 && iy >= 0 && ix < aw && iy < ah;
                    const u8 want = inside ? (u8)(16 * iy + ix + 1) : 0;
                    const u8 got = s->pixels[(size_t)y * s->stride + (size_t)x * bpp];
                    EXPECT_EQ(got, want) << c.bits << " bits " << c.w << "x" << c.h << " at " << at << ": " << x
                                         << "," << y;
                }
        }
        ImageInfo info;
        image_info(bm.p, &info);
        EXPECT_EQ(info.height, ah);
    }
}

// DT_MODIFYSTRING with a path ellipsis writes into the caller's buffer of the
// text's length and four more characters, never past it, for separators at
// and beyond the reach of the search and file parts longer than the kept 255.
TEST(SurfaceCrafted, PathEllipsisRewritesWithinTheCallersRoom)
{
    Owned s(SURFACE_DIB, 32, 300, 30);
    const struct {
        int folder, file;
        i32 width;
    } cases[] = {{995, 300, 100}, {1000, 20, 250}, {1001, 20, 250}, {1000, 300, 60}, {0, 400, 80},
                 {0, 1, 1},       {5, 1, 2},       {1500, 10, 200}};
    for (const auto& c : cases) {
        const int length = c.folder + c.file;
        auto* text = (wchar_t*)mem_alloc((size_t)(length + 4) * sizeof(wchar_t));
        for (int i = 0; i < c.folder; i++) text[i] = (wchar_t)(L'a' + i % 26);
        text[c.folder] = L'\\';
        for (int i = 1; i < c.file; i++) text[c.folder + i] = L'x';
        text[length] = 0;
        const Rect r = {0, 0, c.width, 30};
        surface_draw_text(s, &r, 0xFFFFFF, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING, text, length);
        const size_t n = wcsnlen(text, (size_t)length + 4);
        EXPECT_LT(n, (size_t)length + 4) << c.folder << "+" << c.file;
        mem_free(text);
    }
    wchar_t empty[4] = {};
    const Rect r = {0, 0, 10, 10};
    surface_draw_text(s, &r, 0, DT_PATH_ELLIPSIS | DT_MODIFYSTRING, empty, 0);
    EXPECT_EQ(empty[0], 0);
}

// Heights that cannot be made positive, and negative widths, describe no
// image: nothing is drawn and the image has no size.
TEST(SurfaceCrafted, BitmapSizesThatDescribeNoImage)
{
    for (const auto& wh : {std::pair<i32, i32>{3, INT_MIN}, {-3, 2}, {INT_MIN, 2}}) {
        Bm bm(32, 1, 1);
        memcpy(bm.p + 18, &wh.first, 4);
        memcpy(bm.p + 22, &wh.second, 4);
        Owned s(SURFACE_MEMORY, 32, 4, 4);
        memset(s->pixels, 0, (size_t)s->stride * 4);
        const Rect r = {0, 0, 4, 4};
        surface_draw_bitmap(s, &r, bm.p, 0, 0);
        surface_tile_bitmap(s, &r, bm.p, &r);
        for (i32 y = 0; y < 4; y++)
            for (i32 x = 0; x < 4; x++) EXPECT_EQ(s.at(x, y), 0u);
        ImageInfo info;
        image_info(bm.p, &info);
        EXPECT_GE(info.width, 0) << wh.first << "x" << wh.second;
        EXPECT_GE(info.height, 0) << wh.first << "x" << wh.second;
    }
}

// A disc larger than the coordinate range still covers the surface.
TEST(SurfaceCrafted, HugeDiscCoversTheSurface)
{
    Owned s(SURFACE_MEMORY, 32, 4, 4);
    for (const double radius : {1e6, 3e9, 1e300}) {
        memset(s->pixels, 0, (size_t)s->stride * 4);
        surface_fill_disc(s, 2, 2, radius, 0x00FFFFFF);
        for (i32 y = 0; y < 4; y++)
            for (i32 x = 0; x < 4; x++) EXPECT_EQ(s.at(x, y), 0x00FFFFFFu) << radius;
    }
}

// Paletted images go to a DIB surface through GDI: the part taken is the
// same for bottom-up and top-down rows.
TEST(SurfaceCrafted, PalettedPartsThroughGdi)
{
    for (const i32 h : {4, -4}) {
        const Bm bm(8, 5, h, 256, 0);
        Owned s(SURFACE_DIB, 32, 6, 6);
        surface_fill_xywh(s, 0, 0, 6, 6, 0);
        surface_blend_bitmap(s, 1, 2, 3, 2, bm.p, 1, 1, 0);
        GdiFlush();
        for (i32 y = 0; y < 6; y++)
            for (i32 x = 0; x < 6; x++) {
                const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
                const u32 v = inside ? (u32)(16 * (y - 1) + (x) + 1) : 0;
                EXPECT_EQ(s.at(x, y) & 0xFFFFFF, v * 0x010101u) << "height " << h << ": " << x << "," << y;
            }
    }
}

// Masks of every width up to 40 in blocks of exactly their size: drawing
// reads no byte past the last row.
TEST(SurfaceCrafted, MasksReadNoFurtherThanTheirRows)
{
    Owned s(SURFACE_MEMORY, 32, 48, 6);
    for (const u8 bits : {(u8)1, (u8)8})
        for (u16 w = 1; w <= 40; w++) {
            const u16 h = 3;
            const size_t row = ((size_t)w * bits + 7) / 8, size = 8 + row * h;
            u8* m = (u8*)mem_alloc(size);
            memset(m, 0xFF, size);
            memcpy(m, "PD", 2);
            m[2] = bits;
            m[3] = 0;
            memcpy(m + 4, &w, 2);
            memcpy(m + 6, &h, 2);
            const Rect r = {1, 1, 47, 5};
            for (const u32 mode : {0u, (u32)SURFACE_MASK_INVERT | SURFACE_OPACITY(256)}) {
                surface_fill_xywh(s, 0, 0, 48, 6, 0);
                surface_draw_mask(s, &r, m, 0, mode, 0x00FFFFFF);
                EXPECT_EQ(s.at(w, 3) & 0xFFFFFF, 0xFFFFFFu) << (int)bits << " bits, width " << w;
                EXPECT_EQ(s.at(w + 1, 3), 0u) << (int)bits << " bits, width " << w;
            }
            mem_free(m);
        }
}

// Every drawing operation clips a kind-4 surface's buffer away, and a
// kind-5 surface without a DC takes them all without effect.
TEST(SurfaceCrafted, EveryOperationOnHiddenAndDcLessSurfaces)
{
    Owned hidden(SURFACE_HIDDEN, 32, 8, 8), bare(SURFACE_WINDOW_DC, 32, 8, 8), src(SURFACE_MEMORY, 32, 8, 8);
    ASSERT_NE(hidden.s, nullptr);
    ASSERT_NE(bare.s, nullptr);
    src.number();
    const Rect all = {0, 0, 8, 8};
    const u8 mask[8 + 8] = {'P', 'D', 8, 0, 2, 0, 2, 0, 255, 255, 255, 255};
    const u32 pixels[64] = {1, 2, 3};
    wchar_t text[] = L"C:\\a\\b.txt";
    for (Surface* s : {hidden.s, bare.s}) {
        surface_fill(s, &all, 0xFFFFFFFF);
        surface_frame_rect_thick(s, &all, 0xFFFFFFFF, 2, 2);
        surface_fill_checker(s, 1, 1, 2);
        surface_invert_rect(s, 0, 0, 8, 8);
        surface_blend_rect(s, &all, 0xFF, 0);
        surface_fill_disc(s, 4, 4, 3, 0xFFFFFF);
        surface_blit(s, 0, 0, 8, 8, src, 0, 0);
        surface_blend_blit(s, 0, 0, 8, 8, src, 0, 0, SURFACE_BLEND_PREMUL | SURFACE_OPACITY(256));
        surface_blit(src, 0, 0, 8, 8, s, 0, 0);
        surface_put_pixels(s, &all, pixels, 8);
        surface_draw_mask(s, &all, mask, 0, 0, 0xFFFFFF);
        surface_draw_text(s, &all, 0xFFFFFF, DT_PATH_ELLIPSIS | DT_MODIFYSTRING, text, -1);
        EXPECT_EQ(surface_calc_text(s, text, -1, 0, nullptr), 0);
        EXPECT_EQ(surface_fit_text(s, text, 100), 0);
    }
    for (i32 i = 0; i < 64; i++) EXPECT_EQ(((const u32*)hidden->pixels)[i], 0u) << i;
    EXPECT_EQ(src.at(7, 7), 100u * 7 + 8);
    EXPECT_STREQ(text, L"C:\\a\\b.txt");
}

}  // namespace
