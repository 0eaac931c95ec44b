// Colour words and the user-interface pixel operations: the fixed examples,
// and the end points of each blend (nothing at weight 0, the source at full
// weight).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "raster/blk.h"

TEST(BlkDib, ColourWords)
{
    EXPECT_EQ(colour_swap_rb(0x80112233u), 0x80332211u);
    EXPECT_EQ(colour_swap_rb(colour_swap_rb(0x12345678u)), 0x12345678u);
    EXPECT_EQ(colour_scale_bytes(0xFF808080u, 128), 0x7F404040u);
    EXPECT_EQ(colour_scale_bytes(0xFF808080u, 256), 0xFF808080u);
    EXPECT_EQ(colour_scale_bytes(0xFF808080u, 0), 0u);
}

TEST(BlkDib, PremultipliedBlend)
{
    // Half-transparent black over white at full opacity: 127, alpha 0.
    u32 d = 0xFFFFFFFFu, s = 0x80000000u;
    dib_blend_premultiplied(&d, &s, 1, 1, 4, 4, 256);
    EXPECT_EQ(d, 0x007F7F7Fu);
    // Full opacity: clear source leaves the destination, opaque one is copied.
    u32 dst[3] = {0x11223344u, 0x55667788u, 0xFFFFFFFFu};
    const u32 src[3] = {0x00FFFFFFu, 0xFF102030u, 0x00000000u};
    dib_blend_premultiplied(dst, src, 3, 1, 12, 12, 256);
    EXPECT_EQ(dst[0], 0x11223344u);
    EXPECT_EQ(dst[1], 0xFF102030u);
    EXPECT_EQ(dst[2], 0xFFFFFFFFu);
    // Other opacities: every pixel is blended, alpha byte 0; opacity 0 keeps
    // the destination colour.
    u32 a = 0xFF405060u, b = 0xFF102030u;
    dib_blend_premultiplied(&a, &b, 1, 1, 4, 4, 0);
    EXPECT_EQ(a, 0x00405060u); // ((d * 257 * 65535) >> 16) >> 8 gives d back
    u32 c = 0xFFFFFFFFu, e = 0xFF000000u;
    dib_blend_premultiplied(&c, &e, 1, 1, 4, 4, 128);
    // s' alpha = ((255 * 257 * 16384) >> 16) * 2 = 32766: (65535 * 32769) >> 16 = 32768, >> 8 = 128
    EXPECT_EQ(c, 0x00808080u);
}

TEST(BlkDib, StraightBlends)
{
    // Opacity 0 keeps the destination colour (alpha byte cleared by rgb form).
    u32 d = 0x80C08040u, s = 0xFF000000u;
    dib_blend_straight_rgb(&d, &s, 1, 1, 4, 4, 0);
    EXPECT_EQ(d, 0x00C08040u);
    // Opaque white source at full opacity over black: nearly white (15-bit
    // steps lose at most one unit).
    u32 k = 0xFF000000u, w = 0xFFFFFFFFu;
    dib_blend_straight_all(&k, &w, 1, 1, 4, 4, 256);
    for (int c = 0; c < 4; c++) EXPECT_GE((k >> (8 * c)) & 0xFF, 254u) << c;
    // A transparent source changes nothing but the alpha byte.
    u32 d2 = 0x12345678u, s2 = 0x00FFFFFFu;
    dib_blend_straight_rgb(&d2, &s2, 1, 1, 4, 4, 256);
    EXPECT_EQ(d2, 0x00345678u);
    // Strides in bytes: only the first pixel of each row.
    u32 rows[4] = {0xFF000000u, 0xAAAAAAAAu, 0xFF000000u, 0xAAAAAAAAu}, src[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    dib_blend_straight_rgb(rows, src, 1, 2, 8, 4, 256);
    EXPECT_EQ(rows[1], 0xAAAAAAAAu);
    EXPECT_EQ(rows[3], 0xAAAAAAAAu);
    EXPECT_EQ(rows[0] & 0xFF000000u, 0u);
    EXPECT_GE(rows[2] & 0xFF, 254u);
}

TEST(BlkDib, InvertAndColourOps)
{
    u32 px[4] = {0x80123456u, 0x00000000u, 0xFFFFFFFFu, 0x7F7F7F7Fu};
    dib_invert(px, 2, 1, 2);
    EXPECT_EQ(px[0], 0x80EDCBA9u);
    EXPECT_EQ(px[1], 0u);
    EXPECT_EQ(px[2], 0xFF000000u);
    u32 b = 0x12345678u;
    dib_blend_colour(&b, 1, 1, 1, 0xAB000000u, 256);
    EXPECT_EQ(b, 0xAB345678u);
    dib_blend_colour(&b, 1, 1, 1, 0xCD102030u, 0);
    EXPECT_EQ(b, 0xCD102030u);
    // Mask inversion: mask 0 leaves the colour; full mask at full opacity
    // moves each channel to about 255 - d.
    u32 m[2] = {0xFF204060u, 0xFF204060u};
    const u8 mask[2] = {0, 255};
    dib_invert_by_mask(m, mask, 2, 1, 8, 2, 256);
    EXPECT_EQ(m[0], 0x00204060u);
    for (int c = 0; c < 3; c++) {
        i32 want = 255 - (i32)((0x00204060u >> (8 * c)) & 0xFF);
        EXPECT_NEAR((i32)((m[1] >> (8 * c)) & 0xFF), want, 1) << c;
    }
    EXPECT_EQ(m[1] >> 24, 0u);
}

TEST(BlkDib, BitmaskAndCoverage)
{
    std::vector<u32> px(12, 7);
    const u8 bits[2] = {0x80, 0xC0};
    dib_fill_by_bitmask(10, 0xAB, px.data(), bits);
    for (int i = 0; i < 12; i++) EXPECT_EQ(px[i], (i == 0 || i == 8 || i == 9) ? 0xABu : 7u) << i;
    u32 row[3] = {0xFF102030u, 0xFF102030u, 0xFF000000u};
    const u8 cov[3] = {0, 255, 128};
    dib_blend_colour_by_coverage(3, 0x00FFFFFFu, row, cov);
    EXPECT_EQ(row[0], 0xFF102030u);
    for (int c = 0; c < 3; c++) EXPECT_GE((row[1] >> (8 * c)) & 0xFF, 254u);
    EXPECT_EQ(row[1] >> 24, 0u);
    for (int c = 0; c < 3; c++) EXPECT_NEAR((i32)((row[2] >> (8 * c)) & 0xFF), 128, 1);
}

// A 'BM' image drawn where it lies has its pixels 2 bytes past a word
// boundary (after the 14-byte file header); any offset blends as the same
// pixels at an aligned address do.
TEST(BlkDib, BlendSourceAtAnyByteAddress)
{
    using Blend = void (*)(u32*, const u32*, i32, i32, i32, i32, u32);
    const struct {
        const char* name;
        Blend blend;
    } kernels[] = {{"straight rgb", dib_blend_straight_rgb},
                   {"straight all", dib_blend_straight_all},
                   {"premultiplied", dib_blend_premultiplied}};
    // Two rows of three pixels, 16 bytes apart: clear, opaque, half and a
    // near-clear pixel, so every branch of each kernel is taken.
    const u32 pixels[8] = {0x00FFFFFFu, 0xFF102030u, 0x80406080u, 0x00000000u,
                           0x01FF00FFu, 0x7F7F7F7Fu, 0xFFFFFFFFu, 0x00000000u};
    const u32 back[8] = {0xFF808080u, 0x11223344u, 0xFF000000u, 0xDEADBEEFu,
                         0x00FFFFFFu, 0x80C08040u, 0x12345678u, 0xDEADBEEFu};
    for (const auto& k : kernels) {
        for (u32 opacity : {256u, 128u, 0u}) {
            u32 want[8];
            memcpy(want, back, sizeof want);
            k.blend(want, pixels, 3, 2, 16, 16, opacity);
            for (size_t offset = 1; offset < 4; offset++) {
                alignas(16) u8 raw[sizeof pixels + 4];
                memcpy(raw + offset, pixels, sizeof pixels);
                u32 got[8];
                memcpy(got, back, sizeof got);
                k.blend(got, reinterpret_cast<const u32*>(raw + offset), 3, 2, 16, 16, opacity);
                for (int i = 0; i < 8; i++)
                    EXPECT_EQ(got[i], want[i]) << k.name << " opacity " << opacity << " offset " << offset
                                               << " pixel " << i;
            }
        }
    }
}
