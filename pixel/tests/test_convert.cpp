// Row conversions: the conversion slots of the three formats, 8-bit import
// and export, the DIB row converter tables, power-of-two reducers and the
// 8-bit image utilities, against references written from the formulas and
// against fixed known rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <smmintrin.h>

#include "pixel/convert.h"
#include "pixel/convert_wide.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// Maps a byte to the 0..0x4000 scale used throughout these tests. The extra 1 at 255 is what makes
// the top end exact: 255 * 64 + 63 = 16383, plus 1 gives 0x4000. 128 gives 8192 + 32 = 8224.
u32 widen(u32 v) { return v * 64 + (v >> 2) + (v == 255 ? 1 : 0); }
// The same arithmetic as the (v + 32) * 1020 >> 16 written out elsewhere here, since 8160 = 32 *
// 255 and 1020 = 4 * 255. There is no clamp, so v must not exceed 0x4000, which gives 255.
u32 narrow(u32 v) { return (v * 255 + 8160) >> 14; }
// Packs blue into the lowest 16 bits, then green, red and alpha on top. The arguments are not
// masked, so each must fit in 16 bits or it would spill into the channel above.
u64 color(u32 b, u32 g, u32 r, u32 a) { return (u64)b | (u64)g << 16 | (u64)r << 32 | (u64)a << 48; }
u64 opaque8(u32 b, u32 g, u32 r) { return color(widen(b), widen(g), widen(r), 0x4000); }
// The grouping of the sum is part of the reference: floating-point addition is not associative, so
// adding blue first could round a borderline value the other way. nearbyint follows the current
// rounding mode, which by default takes halves to even.
u16 luma(u32 b, u32 g, u32 r) { return (u16)std::nearbyint(((double)g * 0.587 + (double)r * 0.299) + (double)b * 0.114); }

// Exact round-half-even of c * 16384 / a, saturated to 32767, then narrowed.
u8 unpremultiply_exact(u32 c, u32 a)
{
    // a must not be zero, so callers test it first. With c = 0x1000 and a = 0x2000 the quotient is
    // 8192 with remainder 0, and (8192 + 32) * 1020 >> 16 gives byte 127.
    u64 num = (u64)c << 14, q = num / a, rem = num % a;
    if (2 * rem > a || (2 * rem == a && (q & 1))) q++;
    // The cap keeps the next product within 32 bits: c = 65535 over a = 1 gives a quotient near
    // 2^30. It cannot change the byte, because a quotient of 16352 or more already narrows to at
    // least 255.
    if (q > 32767) q = 32767;
    u32 b = (u32)((q + 32) * 1020 >> 16);
    return (u8)(b > 255 ? 255 : b);
}

} // namespace

TEST(Convert, EightBitWideningAndNarrowingForAllValues)
{
    // Import: every byte value through the colour, grey and one-channel slots.
    u8 px[256 * 4];
    // Alpha takes the same byte as the colours, so the 256 pixels run from fully clear to fully
    // opaque while staying valid as premultiplied values.
    for (u32 v = 0; v < 256; v++) px[4 * v] = px[4 * v + 1] = px[4 * v + 2] = px[4 * v + 3] = (u8)v;
    u64 col[256];
    u32 grey[256];
    u16 mono[256];
    pf_color16x4.from_bgra8(col, px, 256);
    pf_dual16x2.from_bgra8(grey, px, 256);
    pf_mono16.from_bgra8(mono, px, 256);
    for (u32 v = 0; v < 256; v++) {
        u32 w = widen(v);
        ASSERT_EQ(col[v], color(w, w, w, w)) << v;
        ASSERT_EQ(grey[v], (u32)luma(w, w, w) | w << 16) << v;
        // With all four bytes equal this cannot tell which channel the slot reads.
        // RowSlotsOfEveryFormat uses random bytes and pins it to alpha.
        ASSERT_EQ(mono[v], w) << v;
    }
    EXPECT_EQ(grey[255] & 0xFFFF, 0x4000u); // opaque white stays white
    // Export: every 16-bit value 0..0x4000 of an opaque pixel narrows by
    // (v * 255 + 8160) >> 14, straight and over white alike.
    std::vector<u64> src(0x4001);
    std::vector<u8> straight(4 * 0x4001), white(4 * 0x4001);
    for (u32 v = 0; v <= 0x4000; v++) src[v] = color(v, v, v, 0x4000);
    // Alpha 0x4000 makes the division by alpha an identity and the white share zero, so both
    // exports reduce to plain narrowing. The strides can be 0 because there is a single row.
    img_color16x4_to_bgra8_straight(src.data(), straight.data(), 0x4001, 1, 0, 0);
    img_color16x4_to_bgra8_over_white(src.data(), white.data(), 0x4001, 1, 0, 0);
    for (u32 v = 0; v <= 0x4000; v++) {
        ASSERT_EQ(straight[4 * v], narrow(v)) << v;
        ASSERT_EQ(straight[4 * v + 3], 255) << v;
        ASSERT_EQ(white[4 * v + 2], narrow(v)) << v;
        ASSERT_EQ(white[4 * v + 3], 255) << v;
    }
}

TEST(Convert, StraightExportDividesExactly)
{
    PixRng rng(11);
    std::vector<u64> src(4096);
    std::vector<u8> got(4 * 4096);
    for (int iter = 0; iter < 20; iter++) {
        pixtest_random_pixels(src.data(), 4096, rng, 0);
        // The 4096 pixels go through as 64 rows of 64. The source stride counts pixels and the
        // destination stride counts bytes, hence 64 beside 256.
        img_color16x4_to_bgra8_straight(src.data(), got.data(), 64, 64, 64, 256);
        for (i32 i = 0; i < 4096; i++) {
            u64 p = src[i];
            u32 a = (u32)(p >> 48);
            for (int c = 0; c < 3; c++) {
                u8 want = a ? unpremultiply_exact((u32)(p >> (16 * c)) & 0xFFFF, a) : 0;
                ASSERT_EQ(got[4 * i + c], want) << "pixel " << pixtest_pixel_str(p, 8) << " channel " << c;
            }
            ASSERT_EQ(got[4 * i + 3], a ? narrow(a) : 0);
        }
    }
    // Ties and near-ties: c * 16384 / a exactly k + 1/2 rounds to even. Whole
    // rows, so the vector body sees them as well as the per-pixel tail.
    for (u32 a = 1; a <= 0x4000; a += 7) {
        std::vector<u64> row;
        // The step grows with alpha so that a row holds at most 64 pixels: alpha 63 steps by 1 and
        // gives 64 of them. Blue, green and red take c, c - 1 and a - c, so each stays within
        // 0..a.
        for (u32 c = 0; c <= a; c += 1 + a / 64) row.push_back(color(c, c > 0 ? c - 1 : 0, a - c, a));
        std::vector<u8> out(4 * row.size());
        img_color16x4_to_bgra8_straight(row.data(), out.data(), (i32)row.size(), 1, 0, 0);
        for (size_t i = 0; i < row.size(); i++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(out[4 * i + k], unpremultiply_exact((u32)(row[i] >> (16 * k)) & 0xFFFF, a))
                    << pixtest_pixel_str(row[i], 8) << " channel " << k;
    }
    // Exact halves need alpha >= 0x8000 (never in a valid pixel). With alpha
    // 0x8000, c = 8031 gives 4015.5 -> 4016 (byte 63, not 62) and c = 8289
    // gives 4144.5 -> 4144 (byte 64, not 65): round half to even, in the
    // vector body and the tail.
    {
        // A quotient of k + 1/2 means c * 32768 = a * (2k + 1). The odd factor supplies no power
        // of two, so a must be a multiple of 32768, and 0x8000 is the one nonzero 16-bit value
        // that qualifies.
        u64 half[3] = {color(8031, 8289, 0, 0x8000), color(8289, 8031, 0, 0x8000), color(8031, 8289, 0, 0x8000)};
        u8 o[12];
        img_color16x4_to_bgra8_straight(half, o, 3, 1, 3, 12);
        for (int j = 0; j < 3; j++) {
            // The middle pixel has blue and green swapped, so the index picks whichever channel
            // holds 8031: blue in pixels 0 and 2, green in pixel 1. Both channels are thus tried
            // with both rounding directions.
            EXPECT_EQ(o[4 * j + (j == 1)], 63) << j;
            EXPECT_EQ(o[4 * j + (j != 1)], 64) << j;
        }
    }
    // Out-of-range colour saturates; arbitrary 16-bit words stay defined.
    for (int i = 0; i < 4000; i++) {
        u64 p[2] = {rng.next(), rng.next()};
        u8 o[8];
        img_color16x4_to_bgra8_straight(p, o, 2, 1, 2, 8);
        for (int j = 0; j < 2; j++) {
            u32 a = (u32)(p[j] >> 48);
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(o[4 * j + k], a ? unpremultiply_exact((u32)(p[j] >> (16 * k)) & 0xFFFF, a) : 0)
                    << pixtest_pixel_str(p[j], 8);
            // Alpha can be as large as 65535 here, where the formula gives 1020, so the clamp that
            // narrow() lacks is needed.
            ASSERT_EQ(o[4 * j + 3], a ? std::min<u32>(((a + 32) * 1020) >> 16, 255) : 0);
        }
    }
    u64 clear = color(0x1234, 0, 0, 0);
    // The output starts nonzero so that a pixel skipped because its alpha is 0 would show up.
    // Leftover colour under zero alpha must come out as four zero bytes, without a division.
    u8 out[4] = {1, 2, 3, 4};
    img_color16x4_to_bgra8_straight(&clear, out, 1, 1, 1, 4);
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
    // Grey: value and alpha bytes the same way.
    u32 g[3] = {0x2000u | 0x4000u << 16, 0x1000u | 0x2000u << 16, 0x1234u};
    u8 ga[6];
    img_dual16_to_ga8_straight(g, ga, 3, 1, 3, 6);
    EXPECT_EQ(ga[0], narrow(0x2000));
    EXPECT_EQ(ga[1], 255);
    EXPECT_EQ(ga[2], unpremultiply_exact(0x1000, 0x2000));
    EXPECT_EQ(ga[3], narrow(0x2000));
    EXPECT_EQ(ga[4] | ga[5], 0);
}

TEST(Convert, OverWhiteExportMatchesFormula)
{
    // Valid and arbitrary 16-bit pixels (the clamp at both ends), every width
    // of the vector body and its tail, several rows with padding.
    PixRng rng(25);
    for (i32 w = 1; w <= 7; w++) {
        const i32 rows = 3, ss = w + 1, ds = 4 * w + 3;
        std::vector<u64> src(ss * rows);
        for (size_t i = 0; i < src.size(); i++) src[i] = (i & 1) ? rng.next() : pixtest_random_pixel(rng, 0);
        // want begins as a copy of the filled buffer, so comparing whole vectors also proves that
        // the three padding bytes after each row are left alone.
        std::vector<u8> got(ds * rows, 0x77), want = got;
        for (i32 r = 0; r < rows; r++)
            for (i32 x = 0; x < w; x++) {
                u64 p = src[r * ss + x];
                i32 a = (i32)(p >> 48);
                for (int c = 0; c < 4; c++) {
                    // Signed arithmetic is essential: c = 0 with alpha 65535 makes the sum
                    // negative, and the clamp then gives 0. For channel 3 alpha cancels itself,
                    // leaving 0x4000 + 32, which narrows to 255 whatever the alpha.
                    i32 v = (((i32)(p >> (16 * c) & 0xFFFF) + 0x4000 - a + 32) * 1020) >> 16;
                    want[r * ds + 4 * x + c] = (u8)std::clamp(v, 0, 255);
                }
            }
        img_color16x4_to_bgra8_over_white(src.data(), got.data(), w, rows, ss, ds);
        ASSERT_EQ(got, want) << "width " << w;
    }
}

TEST(Convert, OverWhiteRoundTrip)
{
    // Transparent gives white; back from white gives 0.
    u64 clear = 0;
    u8 out[4];
    img_color16x4_to_bgra8_over_white(&clear, out, 1, 1, 1, 4);
    EXPECT_EQ(out[0] & out[1] & out[2] & out[3], 255);
    const u8 white_clear[4] = {255, 255, 255, 0};
    u64 back = 1;
    img_bgra8_over_white_to_color16x4(&back, white_clear, 1, 1, 1, 4);
    EXPECT_EQ(back, 0u);
    // A colour byte below the white share (255 - a) would wrap to a bright
    // value; it clamps at 0. Widths 1..9 cover the vector path and the tail.
    for (i32 w = 1; w <= 9; w++) {
        std::vector<u8> src(4 * w);
        std::vector<u64> got(w);
        PixRng rng(20 + w);
        for (u8& b : src) b = (u8)rng.below(256);
        src[0] = 10, src[3] = 200; // 10 < 255 - 200
        img_bgra8_over_white_to_color16x4(got.data(), src.data(), w, 1, w, 4 * w);
        for (i32 i = 0; i < w; i++) {
            const u8* p = &src[4 * i];
            i32 white = 255 - p[3];
            // Removes the white that the byte already contains before widening. Pixel 0 has blue
            // 10 and alpha 200, so white is 55 and 10 - 55 clamps to 0.
            auto c = [&](int k) { return widen((u32)std::max(0, p[k] - white)); };
            ASSERT_EQ(got[i], color(c(0), c(1), c(2), widen(p[3]))) << "w " << w << " pixel " << i;
        }
        EXPECT_EQ(got[0] & 0xFFFF, 0u);
    }
    // Over white flattens to opaque bytes; an opaque pixel comes back as its
    // channels narrowed and widened again.
    PixRng rng(30);
    for (int i = 0; i < 2000; i++) {
        // Keeps the random colours and replaces alpha with full opacity, so no white is added on
        // the way out or subtracted on the way back. What remains is the loss from eight bits:
        // 8192 narrows to 127, which widens to 8159.
        u64 p = (pixtest_random_pixel(rng, 0) & 0xFFFFFFFFFFFFull) | 0x4000ull << 48, q;
        u8 b[4];
        img_color16x4_to_bgra8_over_white(&p, b, 1, 1, 1, 4);
        EXPECT_EQ(b[3], 255);
        img_bgra8_over_white_to_color16x4(&q, b, 1, 1, 1, 4);
        for (int c = 0; c < 4; c++)
            ASSERT_EQ(q >> (16 * c) & 0xFFFF, widen(narrow(p >> (16 * c) & 0xFFFF))) << pixtest_pixel_str(p, 8);
    }
    // Grey over white, straight grey, grey bytes and the red byte as grey.
    const u8 ga[4] = {10, 200, 255, 0};
    u32 gd[2];
    // The first pair is value 10 with alpha 200, below the white share of 55, so the value clamps
    // to 0. The second is pure white with alpha 0, which must become a fully zero pixel.
    img_ga8_over_white_to_dual16(gd, ga, 2, 1, 2, 4);
    EXPECT_EQ(gd[0], widen(200) << 16);
    EXPECT_EQ(gd[1], 0u);
    const u8 ga2[4] = {255, 128, 100, 255};
    // Here the value byte is straight and gets multiplied by alpha: 255 at alpha 128 becomes 8224,
    // equal to the widened alpha. At alpha 255 the value 100 is simply widened to 6425.
    img_ga8_to_dual16(gd, ga2, 2, 1, 2, 4);
    EXPECT_EQ(gd[0], widen(128) | widen(128) << 16);
    EXPECT_EQ(gd[1], widen(100) | 0x4000u << 16);
    // The source has two bytes per pixel, not one: the results come from bytes 0 and 2 (255 and
    // 100). The second byte of each pair, 128 and 255, is ignored and both pixels come out opaque.
    img_grey8_to_dual16(gd, ga2, 2, 1, 2, 4);
    EXPECT_EQ(gd[0], widen(255) | 0x4000u << 16);
    EXPECT_EQ(gd[1], widen(100) | 0x4000u << 16);
    const u8 bgrx[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    img_bgrx32_red_to_dual16(gd, bgrx, 2, 1, 2, 8);
    EXPECT_EQ(gd[0], widen(3) | 0x4000u << 16);
    EXPECT_EQ(gd[1], widen(7) | 0x4000u << 16);
}

TEST(Convert, RowSlotsOfEveryFormat)
{
    PixRng rng(40);
    // The lengths sit on either side of a group of four, and 33 adds a long row with one pixel
    // left over. The conversions are repeated for each i, which is harmless because they write the
    // same output.
    for (i32 n : {1, 3, 4, 5, 33}) {
        std::vector<u64> col(n), out64(n);
        std::vector<u32> dual(n), out32(n);
        std::vector<u16> mono(n), out16(n);
        std::vector<u8> bgra(4 * n);
        pixtest_random_pixels(col.data(), n, rng, 0);
        pixtest_random_pixels(dual.data(), n, rng, 1);
        pixtest_random_pixels(mono.data(), n, rng, 2);
        for (u8& b : bgra) b = (u8)rng.below(256);
        for (i32 i = 0; i < n; i++) {
            SCOPED_TRACE(i);
            u64 c = col[i];
            u32 b = c & 0xFFFF, g = c >> 16 & 0xFFFF, r = c >> 32 & 0xFFFF, a = (u32)(c >> 48);
            u32 dv = dual[i] & 0xFFFF, da = dual[i] >> 16;
            const u8* p = &bgra[4 * i];
            pf_color16x4.from_color16x4(out64.data(), col.data(), n);
            EXPECT_EQ(out64[i], c);
            pf_dual16x2.from_color16x4(out32.data(), col.data(), n);
            // Going from colour to grey keeps alpha and replaces the three colours by their
            // weighted sum. Going to one channel keeps alpha alone, so colour is lost there.
            EXPECT_EQ(out32[i], (u32)luma(b, g, r) | a << 16);
            pf_mono16.from_color16x4(out16.data(), col.data(), n);
            EXPECT_EQ(out16[i], a);
            pf_color16x4.from_bgra8(out64.data(), bgra.data(), n);
            EXPECT_EQ(out64[i], color(widen(p[0]), widen(p[1]), widen(p[2]), widen(p[3])));
            pf_dual16x2.from_bgra8(out32.data(), bgra.data(), n);
            EXPECT_EQ(out32[i], (u32)luma(widen(p[0]), widen(p[1]), widen(p[2])) | widen(p[3]) << 16);
            pf_mono16.from_bgra8(out16.data(), bgra.data(), n);
            EXPECT_EQ(out16[i], widen(p[3]));
            pf_color16x4.from_dual16(out64.data(), dual.data(), n);
            EXPECT_EQ(out64[i], color(dv, dv, dv, da));
            pf_dual16x2.from_dual16(out32.data(), dual.data(), n);
            EXPECT_EQ(out32[i], dual[i]);
            pf_mono16.from_dual16(out16.data(), dual.data(), n);
            EXPECT_EQ(out16[i], da);
            pf_color16x4.from_mono16(out64.data(), mono.data(), n);
            // A one-channel value comes back as coverage, not brightness: the colour pixel is
            // black with that alpha. Likewise the grey pixel below has value 0 and the number in
            // its alpha half.
            EXPECT_EQ(out64[i], color(0, 0, 0, mono[i]));
            pf_dual16x2.from_mono16(out32.data(), mono.data(), n);
            EXPECT_EQ(out32[i], (u32)mono[i] << 16);
            pf_mono16.from_mono16(out16.data(), mono.data(), n);
            EXPECT_EQ(out16[i], mono[i]);
        }
    }
}

TEST(Convert, NormalizeTile)
{
    PixBuf t(8192), got(8192);
    u64* p = t.as<u64>();
    PixRng rng(50);
    for (i32 i = 0; i < 1024; i++) p[i] = rng.next();
    // These two pixels sit at the clamp's edges. 65535 * 32833 >> 17 is 16416, which must drop to
    // 0x4000. 65406 is the largest input that still scales below the cap, to 16383. The first
    // product exceeds 2^31, so it needs unsigned arithmetic.
    p[0] = color(0, 0, 0, 65535);
    p[1] = color(65535, 100, 65406, 65406);
    pf_color16x4.normalize_tile(got.p, t.p);
    const u64* g = got.as<u64>();
    EXPECT_EQ(g[0] >> 48, 0x4000u);
    EXPECT_EQ(g[1] >> 48, 16383u);
    EXPECT_EQ(g[1] & 0xFFFF, 16383u); // above the new alpha: lowered to it
    EXPECT_EQ(g[1] >> 32 & 0xFFFF, 16383u);
    EXPECT_EQ(g[1] >> 16 & 0xFFFF, (100u * 32833) >> 17);
    for (i32 i = 0; i < 1024; i++) {
        u32 a = std::min<u32>((u32)(p[i] >> 48) * 32833 >> 17, 0x4000);
        u64 want = (u64)a << 48;
        // Each colour is capped by the new alpha rather than by 0x4000, which keeps the tile valid
        // as premultiplied pixels even when the input had colour above alpha.
        for (int c = 0; c < 3; c++) want |= (u64)std::min<u32>((u32)(p[i] >> (16 * c) & 0xFFFF) * 32833 >> 17, a) << (16 * c);
        ASSERT_EQ(g[i], want) << i;
    }
    pf_color16x4.normalize_tile(t.p, t.p); // in place
    EXPECT_EQ(memcmp(t.p, got.p, 8192), 0);
    u16 m[1024];
    // One-channel tiles are clamped without scaling, unlike colour ones. Entry 255 holds 16323 and
    // passes unchanged, while entry 256 holds 16387 and becomes 0x4000.
    for (i32 i = 0; i < 1024; i++) m[i] = (u16)(i * 64 + 3);
    pf_mono16.normalize_tile(m, m);
    for (i32 i = 0; i < 1024; i++) ASSERT_EQ(m[i], std::min<u32>(i * 64 + 3, 0x4000));
}

namespace {

struct DibCase {
    u8 code;
    std::vector<u8> row;
    // The length of this list sets the row width for the case, so thumb must have the same number
    // of entries and row must hold enough bytes for them.
    std::vector<u64> color; // expected colour pixels
    std::vector<u32> thumb; // expected BGR0 pixels
};

} // namespace

TEST(Convert, DibRowTables)
{
    // Palettes: entry i is grey i * 17 (16 entries) in both kinds; entry 1 of
    // the 1-bit palette is white.
    u8 pal8[256 * 4] = {};
    // The fourth byte of these entries is filled with 0x5A to show that it is not taken as alpha:
    // the expected pixels are opaque.
    for (i32 i = 0; i < 16; i++) pal8[4 * i] = pal8[4 * i + 1] = pal8[4 * i + 2] = (u8)(i * 17), pal8[4 * i + 3] = 0x5A;
    pal8[4 * 200] = 1, pal8[4 * 200 + 1] = 2, pal8[4 * 200 + 2] = 3;
    u64 pal64[256];
    memset(pal64, 0xEE, sizeof pal64);
    EXPECT_EQ(pf_color16x4_palette_from_bgra8(pal64, pal8, 0), pal64); // count 0: untouched
    EXPECT_EQ(pal64[0], 0xEEEEEEEEEEEEEEEEull);
    // Converts entries 0..200 and must zero the rest of the 256, so that a pixel index beyond the
    // supplied count reads a clear pixel instead of the 0xEE fill.
    pf_color16x4_palette_from_bgra8(pal64, pal8, 201);
    EXPECT_EQ(pal64[201], 0u);
    EXPECT_EQ(pal64[255], 0u);
    u8 mono8[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    u64 mono64[256];
    pf_color16x4_palette_from_bgra8(mono64, mono8, 2);
    auto grey = [](u32 v) { return opaque8(v, v, v); };
    auto tgrey = [](u32 v) { return v | v << 8 | v << 16; };
    const u64 W = grey(255), K = grey(0);
    // Packed pixels are read from the high end of each byte: 0xA0 is bits 1, 0, 1, 0, 0 and 0x1F
    // is indices 1 then 15. In 5-5-5, the word 0x801F has its top bit ignored and is pure blue. In
    // the last BGRA pixel 7 widens to 449, and 449 * 449 >> 14 is 12.
    const std::vector<DibCase> cases = {
        {DIB_FMT_PAL1, {0xA0}, {W, K, W, K, K}, {0xFFFFFF, 0, 0xFFFFFF, 0, 0}},
        {DIB_FMT_MONO1, {0xA0}, {W, K, W, K, K}, {0xFFFFFF, 0, 0xFFFFFF, 0, 0}},
        {DIB_FMT_PAL4, {0x1F, 0x30}, {grey(17), grey(255), grey(51), grey(0)}, {tgrey(17), tgrey(255), tgrey(51), 0}},
        {DIB_FMT_GREY4, {0x1F}, {grey(17), grey(255)}, {tgrey(17), tgrey(255)}},
        {DIB_FMT_PAL8, {2, 200, 15}, {grey(34), opaque8(1, 2, 3), grey(255)}, {tgrey(34), 0x030201, tgrey(255)}},
        {DIB_FMT_GREY8, {1}, {grey(17)}, {tgrey(17)}},
        {DIB_FMT_RGB555, {0xFF, 0x7F, 0x1F, 0x80, 0x21, 0x04},
         {W, color(0x4000, 0, 0, 0x4000), color(528, 528, 528, 0x4000)}, {0xFFFFFF, 0x0000FF, 0x080808}},
        {DIB_FMT_BGR24, {1, 2, 3, 255, 128, 0, 9, 9, 9, 10, 20, 30, 40, 50, 60},
         {opaque8(1, 2, 3), opaque8(255, 128, 0), opaque8(9, 9, 9), opaque8(10, 20, 30), opaque8(40, 50, 60)},
         {0x030201, 0x0080FF, 0x090909, 0x1E140A, 0x3C3228}},
        {DIB_FMT_BGRX32, {10, 20, 30, 99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {opaque8(10, 20, 30), opaque8(1, 2, 3), opaque8(5, 6, 7), opaque8(9, 10, 11), opaque8(13, 14, 15)},
         {0x1E140A, 0x030201, 0x070605, 0x0B0A09, 0x0F0E0D}},
        {DIB_FMT_BGRA32, {255, 255, 255, 128, 100, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 255, 7, 7, 7, 7},
         {color(8224, 8224, 8224, 8224), 0, color(0, 0, 0x4000, 0x4000), color(0, 0, 0, 0x4000),
          color(12, 12, 12, 449)},
         // over white: c' = (w(c) w(a)) >> 14, byte of c' + 0x4000 - w(a)
         {0xFFFFFF, 0xFFFFFF, 0xFF0000, 0, 0xF8F8F8}},
    };
    DibRowFormat f{};
    for (const DibCase& c : cases) {
        SCOPED_TRACE((int)c.code);
        i32 w = (i32)c.color.size();
        const bool mono_pal = c.code == DIB_FMT_PAL1 || c.code == DIB_FMT_MONO1;
        // One extra element holds a marker, checked after the call, to catch a converter that
        // writes past the requested width.
        std::vector<u64> got(w + 1, 0x7777);
        f.palette = mono_pal ? mono64 : pal64;
        dib_row_converters_color[c.code](got.data(), c.row.data(), w, 1, w, (i32)c.row.size(), &f);
        for (i32 i = 0; i < w; i++) EXPECT_EQ(got[i], c.color[i]) << "colour pixel " << i;
        EXPECT_EQ(got[w], 0x7777u);
        std::vector<u32> th(w + 1, 0x7777);
        // The same palette field points to different entry types: the thumbnail converters read
        // 4-byte BGR entries, while the colour and grey ones read 8-byte converted pixels. It must
        // be switched between the calls, or indices would land on the wrong data.
        f.palette = mono_pal ? mono8 : pal8;
        dib_row_converters_thumb[c.code](th.data(), c.row.data(), w, 1, w, (i32)c.row.size(), &f);
        for (i32 i = 0; i < w; i++) EXPECT_EQ(th[i], c.thumb[i]) << "thumbnail pixel " << i;
        EXPECT_EQ(th[w], 0x7777u);
        // The grey table is filled for this range of codes and null elsewhere, so a caller has to
        // test the entry before calling. The check depends on the numeric order of the format
        // codes.
        if (c.code >= DIB_FMT_MONO1 && c.code <= DIB_FMT_GREY8) {
            std::vector<u32> gr(w);
            f.palette = mono_pal ? mono64 : pal64;
            dib_row_converters_grey[c.code](gr.data(), c.row.data(), w, 1, w, (i32)c.row.size(), &f);
            for (i32 i = 0; i < w; i++) EXPECT_EQ(gr[i], (u32)(c.color[i] & 0xFFFF) | (u32)(c.color[i] >> 48) << 16);
        } else {
            EXPECT_EQ(dib_row_converters_grey[c.code], nullptr);
        }
    }

    // Bit fields: 5-6-5, true-colour 32-bit with masks in the other order, with
    // an alpha mask, and 10-10-10.
    struct Fields {
        u8 code;
        // Order is alpha, red, green, blue. A zero alpha mask means opaque. With red in the low
        // byte, 0x003264C8 reads as blue 50, green 100, red 200, and the thumbnail has them back
        // in BGR0 order.
        u32 masks[4];
        std::vector<u32> px;
        std::vector<u64> color;
        std::vector<u32> thumb;
    } const fields[] = {
        {DIB_FMT_RGB565, {0, 0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x07E0, 0x0000},
         {W, color(0, 0x4000, 0, 0x4000), K}, {0xFFFFFF, 0x00FF00, 0}},
        {DIB_FMT_FIELDS32, {0, 0x000000FF, 0x0000FF00, 0x00FF0000}, {0x003264C8u, 0x00FF0001u},
         {opaque8(50, 100, 200), opaque8(255, 0, 1)}, {0x00C86432, 0x000100FF}},
        {DIB_FMT_FIELDS32, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}, {0x00FF8040u, 0xFF102030u, 0x80FFFFFFu},
         {0, opaque8(0x30, 0x20, 0x10), color(8224, 8224, 8224, 8224)}, {0xFFFFFF, 0x102030, 0xFFFFFF}},
        {DIB_FMT_FIELDS16, {0, 0x7C00, 0x03E0, 0x001F}, {0x7FFF, 0x0421, 0x7C00},
         {W, color(528, 528, 528, 0x4000), color(0, 0, 0x4000, 0x4000)}, {0xFFFFFF, 0x080808, 0xFF0000}},
        {DIB_FMT_RGB101010, {0, 0x3FF00000, 0x000FFC00, 0x000003FF}, {0x3FFFFFFFu, 0x00000000u, 0x3FF00000u},
         {W, K, color(0, 0, 0x4000, 0x4000)}, {0xFFFFFF, 0, 0xFF0000}},
    };
    for (const Fields& fd : fields) {
        SCOPED_TRACE((int)fd.code);
        DibRowFormat bf{};
        for (int i = 0; i < 4; i++) {
            bf.masks[i] = fd.masks[i];
            // __builtin_ctz is undefined for 0, so an absent alpha mask needs the guard. For the
            // 5-6-5 red mask 0xF800 this gives shift 11 and a width of 5 bits.
            bf.shifts[i] = fd.masks[i] ? (u32)__builtin_ctz(fd.masks[i]) : 0;
            bf.bits[i] = (u32)__builtin_popcount(fd.masks[i]);
        }
        const i32 bytes = fd.code == DIB_FMT_RGB565 || fd.code == DIB_FMT_FIELDS16 ? 2 : 4, w = (i32)fd.px.size();
        std::vector<u8> row(bytes * w);
        // Copies the low bytes of each word, so a 16-bit pixel is the lower half of its u32 on
        // this little-endian platform.
        for (i32 i = 0; i < w; i++) memcpy(&row[bytes * i], &fd.px[i], bytes);
        std::vector<u64> got(w);
        std::vector<u32> th(w);
        dib_row_converters_color[fd.code](got.data(), row.data(), w, 1, w, bytes * w, &bf);
        dib_row_converters_thumb[fd.code](th.data(), row.data(), w, 1, w, bytes * w, &bf);
        for (i32 i = 0; i < w; i++) {
            EXPECT_EQ(got[i], fd.color[i]) << "colour pixel " << i;
            EXPECT_EQ(th[i], fd.thumb[i]) << "thumbnail pixel " << i;
        }
    }
}

TEST(Convert, VectorRowConvertersMatchPerPixelForm)
{
    // Rows of 1..13 pixels over several rows and strides, against the
    // per-pixel definitions; covers the vector bodies and their tails.
    PixRng rng(60);
    for (i32 w = 1; w <= 13; w++) {
        const i32 rows = 3, ss = 4 * w + 5, ds = w + 2;
        std::vector<u8> src(ss * rows);
        for (u8& b : src) b = (u8)rng.below(256);
        // Plants alpha 0, 255 and 1 at the start of the buffer so that the extremes do not depend
        // on the random bytes. The bytes are read as 4-byte pixels by three of the converters and
        // as 3-byte pixels by the other.
        for (i32 i = 0; i < 3 && i < (i32)src.size(); i++) src[4 * i + 3] = (u8)(i == 0 ? 0 : i == 1 ? 255 : 1);
        std::vector<u64> c24(ds * rows), cx(ds * rows), ca(ds * rows);
        std::vector<u32> ow(ds * rows);
        dibrow_bgr24_to_color16x4(c24.data(), src.data(), w, rows, ds, ss, nullptr);
        dibrow_bgrx32_to_color16x4(cx.data(), src.data(), w, rows, ds, ss, nullptr);
        dibrow_bgra32_to_color16x4(ca.data(), src.data(), w, rows, ds, ss, nullptr);
        dibrow_bgra32_over_white(ow.data(), src.data(), w, rows, ds, ss, nullptr);
        for (i32 r = 0; r < rows; r++)
            for (i32 x = 0; x < w; x++) {
                const u8* p3 = &src[r * ss + 3 * x];
                const u8* p4 = &src[r * ss + 4 * x];
                i32 o = r * ds + x;
                ASSERT_EQ(c24[o], opaque8(p3[0], p3[1], p3[2])) << w << " " << r << " " << x;
                ASSERT_EQ(cx[o], opaque8(p4[0], p4[1], p4[2])) << w << " " << r << " " << x;
                u32 a = widen(p4[3]);
                // Premultiplying truncates instead of rounding. The flattening below starts from
                // this truncated value, so doing it in one step from the bytes could differ by
                // one.
                auto m = [&](int k) { return (widen(p4[k]) * a) >> 14; };
                ASSERT_EQ(ca[o], color(m(0), m(1), m(2), a)) << w << " " << r << " " << x;
                u32 want = 0;
                for (int k = 0; k < 3; k++) want |= std::min<u32>(((m(k) + 0x4000 - a + 32) * 1020) >> 16, 255) << (8 * k);
                ASSERT_EQ(ow[o], want) << w << " " << r << " " << x;
            }
    }
    // The canvas thumbnail reader flattens rows in place.
    u32 row[5] = {0x80FFFFFF, 0x00123456, 0xFF102030, 0x40000000, 0x01FFFFFF}, copy[5];
    // The separate copy has to be made first, because the second call overwrites its own source.
    // The clear pixel 0x00123456 becomes white, and the opaque 0xFF102030 keeps its colour but
    // loses its top byte.
    dibrow_bgra32_over_white(copy, reinterpret_cast<u8*>(row), 5, 1, 5, 20, nullptr);
    dibrow_bgra32_over_white(row, reinterpret_cast<u8*>(row), 5, 1, 5, 20, nullptr);
    EXPECT_EQ(memcmp(row, copy, sizeof row), 0);
    EXPECT_EQ(copy[1], 0x00FFFFFFu);
    EXPECT_EQ(copy[2], 0x00102030u);
}

TEST(Convert, ImageUtilities)
{
    // 2 x 2 reduce, vertical first: (0 top-left, 1 bottom-left, 1, 1) -> 1;
    // (0, 0, 0, 1) -> 1.
    u32 s1[4] = {0, 1, 1, 1}, d = 0; // row 0: TL, TR; row 1: BL, BR
    img_reduce2x2_bgra8(&d, 1, 1, 1, s1, 2);
    EXPECT_EQ(d, 1u);
    // Shows that both averages round up: the right column gives (0 + 1 + 1) >> 1 = 1, then (0 + 1
    // + 1) >> 1 = 1. A single sum of four with rounding, (1 + 2) >> 2, would give 0.
    u32 s2[4] = {0, 0, 0, 1};
    img_reduce2x2_bgra8(&d, 1, 1, 1, s2, 2);
    EXPECT_EQ(d, 1u);
    PixRng rng(70);
    for (i32 w = 1; w <= 11; w++) {
        const i32 rows = 3, ss = 2 * w + 1, ds = w + 3;
        std::vector<u32> src(ss * 2 * rows), got(ds * rows, 0x5A5A5A5A), want = got;
        for (u32& p : src) p = (u32)rng.next();
        img_reduce2x2_bgra8(got.data(), ds, w, rows, src.data(), ss);
        for (i32 y = 0; y < rows; y++)
            for (i32 x = 0; x < w; x++) {
                u32 out = 0;
                for (int c = 0; c < 4; c++) {
                    auto b = [&](i32 xx, i32 yy) { return src[yy * ss + xx] >> (8 * c) & 0xFF; };
                    // Columns must be averaged before the pair is joined. For top 1, 1 and bottom
                    // 2, 0 the columns give 2 and 1, which average to 2; rows first would give 1
                    // and 1, hence 1.
                    u32 l = (b(2 * x, 2 * y) + b(2 * x, 2 * y + 1) + 1) >> 1;
                    u32 r = (b(2 * x + 1, 2 * y) + b(2 * x + 1, 2 * y + 1) + 1) >> 1;
                    out |= ((l + r + 1) >> 1) << (8 * c);
                }
                want[y * ds + x] = out;
            }
        ASSERT_EQ(got, want) << w;
    }
    // Copy with running range.
    u8 bytes[13], copy[13];
    for (int i = 0; i < 13; i++) bytes[i] = (u8)(20 + i);
    // Both are inputs as well as outputs, continuing a range from earlier calls. The high bits are
    // deliberate junk: the start values must count as 255 and 0, and the results must come back
    // without the junk.
    u32 lo = 0xABCD00FF, hi = 0x12340000;
    img_copy8_minmax(copy, 13, 13, 1, bytes, 13, &lo, &hi);
    EXPECT_EQ(lo, 20u);
    EXPECT_EQ(hi, 32u);
    EXPECT_EQ(memcmp(copy, bytes, 13), 0);
    // 32-bit rows to 24-bit: over white divides exactly by 255.
    for (u32 a = 0; a < 256; a++)
        for (u32 c = 0; c < 256; c += 1) {
            u32 p = c | (255 - c) << 8 | a << 24;
            u8 out[3];
            img_bgra8_over_white_to_bgr24(&p, out, 1, 1, 1, 3);
            // This path works on bytes and truncates the division, so it need not match the 16-bit
            // export. For c = 100 and a = 128, 12800 / 255 gives 50, and adding 127 gives 177.
            ASSERT_EQ(out[0], std::min<u32>(c * a / 255 + 255 - a, 255)) << c << " " << a;
            ASSERT_EQ(out[1], std::min<u32>((255 - c) * a / 255 + 255 - a, 255)) << c << " " << a;
        }
    u32 px[2] = {0xFF112233, 0x00445566};
    u8 b24[6];
    // Alpha is dropped without flattening, unlike the function above: the second pixel has alpha 0
    // and still yields its own colour bytes.
    img_bgrx32_to_bgr24(px, b24, 2, 1, 2, 6);
    EXPECT_EQ(memcmp(b24, "\x33\x22\x11\x66\x55\x44", 6), 0);
    u32 rows2[2];
    img_copy32_rows(px, reinterpret_cast<u8*>(rows2), 2, 1, 2, 8);
    EXPECT_EQ(rows2[1], px[1]);
    // 5-5-5 white.
    const u8 w555[2] = {0xFF, 0x7F};
    u32 t = 1;
    dibrow_rgb555_to_bgr0(&t, w555, 1, 1, 1, 2, nullptr);
    EXPECT_EQ(t, 0x00FFFFFFu);
    const u8 b24b[3] = {1, 2, 3};
    dibrow_bgr24_to_bgr0(&t, b24b, 1, 1, 1, 3, nullptr);
    EXPECT_EQ(t, 0x00030201u);
}

TEST(Convert, PowerOfTwoReducers)
{
    PixRng rng(80);
    for (i32 k = 0; k <= 3; k++) {
        // n is the block edge, from 1 to 8, so k = 0 is a plain copy. The odd extra pixel in the
        // stride catches code that assumes rows are packed.
        const i32 n = 1 << k, w = 3, rows = 2, ss = w * n + 1;
        std::vector<u32> src(ss * rows * n), got(w * rows);
        for (u32& p : src) p = (u32)rng.next();
        img_reduce_pow2_bgra8(got.data(), w, w, rows, k, src.data(), ss);
        for (i32 y = 0; y < rows; y++)
            for (i32 x = 0; x < w; x++) {
                u32 want = 0;
                for (int c = 0; c < 4; c++) {
                    u32 sum = 0;
                    for (i32 j = 0; j < n; j++)
                        for (i32 i = 0; i < n; i++) sum += src[(y * n + j) * ss + x * n + i] >> (8 * c) & 0xFF;
                    // The mean is truncated, unlike in img_reduce2x2_bgra8. Four bytes 0, 0, 0, 1
                    // give 1 >> 2 = 0 here but 1 there, so the two are not interchangeable even at
                    // k = 1.
                    want |= (sum >> 2 * k) << (8 * c);
                }
                ASSERT_EQ(got[y * w + x], want) << k;
            }
        // In place with one stride.
        std::vector<u32> inplace = src;
        // Reducing in place works in a forward pass because output index y * ss + x is no later
        // than the start of its source block. Checking is limited to the first w pixels of each
        // row, as source data remains beyond them.
        img_reduce_pow2_bgra8(inplace.data(), ss, w, rows, k, inplace.data(), ss);
        for (i32 y = 0; y < rows; y++)
            for (i32 x = 0; x < w; x++) ASSERT_EQ(inplace[y * ss + x], got[y * w + x]) << "in place " << k;
    }
    // Column sums over two source rows, then bytes.
    u8 row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    u32 sums[4] = {0, 0, 0, 0};
    // The 1 and 3 form a half-open range of output columns. The sums are indexed by column, but
    // the source pointer already points at the first column's pixels, so sums[1] starts from
    // row[0].
    img_sum_pow2_grey8(sums, row, 1, 3, 1);
    img_sum_pow2_grey8(sums, row + 4, 1, 3, 1);
    EXPECT_EQ(sums[1], 1u + 2 + 5 + 6);
    EXPECT_EQ(sums[2], 3u + 4 + 7 + 8);
    u8 g8[4] = {9, 9, 9, 9};
    // Shifts by 2 because each sum covers 2 x 2 bytes, so 14 gives 3 and 22 gives 5. It also
    // resets the sums it consumed to zero, leaving the accumulator ready for the next band.
    img_sums_to_grey8(g8 + 1, sums + 1, 2, 2);
    EXPECT_EQ(g8[1], 14 >> 2);
    EXPECT_EQ(g8[2], 22 >> 2);
    EXPECT_EQ(sums[1] | sums[2], 0u);
    u8 px[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    u32 s4[8] = {};
    // Sums are kept per channel, four per pixel: two source pixels merge, so blue is 10 + 50 and
    // alpha 40 + 80. With a single source row the matching shift below is 1, not 2.
    img_sum_pow2_bgra8(s4, px, 0, 1, 1);
    EXPECT_EQ(s4[0], 60u);
    EXPECT_EQ(s4[3], 120u);
    u8 out[4];
    img_sums_to_bgra8(out, s4, 1, 1);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[3], 60);
    u32 s1[2] = {100, 200};
    u8 ch[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Writes one byte in every four, at channel offset 1: 100 >> 2 goes to ch[1] and 200 >> 2 to
    // ch[5]. The other bytes must survive, so that a separate plane can be merged into existing
    // pixels.
    img_sums_to_channel8(ch, s1, 2, 2, 1);
    EXPECT_EQ(ch[1], 25);
    EXPECT_EQ(ch[5], 50);
    EXPECT_EQ(ch[0] + ch[2] + ch[4] + ch[6], 4);
}

TEST(Convert, GradientPredictorRoundTrips)
{
    PixRng rng(90);
    for (i32 count : {1, 2, 7, 256}) {
        std::vector<u8> prev(4 * count), row(4 * count), back(4 * count);
        // Residuals need 16 bits: the difference between a byte and a predicted byte runs from
        // -255 to 255, and negative values are stored modulo 65536.
        std::vector<u16> res(4 * count);
        for (int iter = 0; iter < 50; iter++) {
            for (i32 i = 0; i < 4 * count; i++) {
                // Mostly extremes side by side: 0 next to 255.
                u32 k = rng.below(4);
                row[i] = (u8)(k == 0 ? 0 : k == 1 ? 255 : rng.below(256));
                k = rng.below(4);
                prev[i] = (u8)(k == 0 ? 255 : k == 1 ? 0 : rng.below(256));
            }
            if (iter == 0) std::fill(prev.begin(), prev.end(), 0); // first row of a block
            row_predict_gradient(res.data(), row.data(), prev.data(), count);
            // Decoding gets the previous row and the residuals but not the original row, so it has
            // to rebuild each left neighbour from its own output as it moves along.
            row_unpredict_gradient(back.data(), prev.data(), res.data(), count);
            ASSERT_EQ(back, row) << count;
        }
    }
    // Residuals follow the clamped prediction: left + up - up_left.
    const u8 prev[8] = {0, 0, 0, 0, 200, 10, 255, 0};
    const u8 row[8] = {255, 0, 7, 9, 0, 255, 255, 1};
    u16 res[8];
    // Left means the same channel four bytes earlier. In res[7] left is 9 and both bytes above are
    // 0, so the prediction is 9 and the residual 1 - 9 = -8 is stored as 65528.
    row_predict_gradient(res, row, prev, 2);
    EXPECT_EQ(res[0], 255);          // nothing to the left or above
    EXPECT_EQ(res[4], (u16)(0 - 255)); // 255 + 200 - 0 clamps to 255
    EXPECT_EQ(res[5], (u16)(255 - 10));
    EXPECT_EQ(res[6], (u16)(255 - 255)); // 7 + 255 - 0 clamps
    EXPECT_EQ(res[7], (u16)(1 - 9));
}

namespace {

// The straight export as it was before the four-pixel form: two pixels a
// step, each lane divided in float and corrected against the exact remainder.
__m128i old_unpremultiply_px(__m128i c)
{
    const __m128i a = _mm_shuffle_epi32(c, 0xFF), one = _mm_set1_epi32(1);
    const __m128i num = _mm_slli_epi32(c, 14);
    // A float holds 24 significant bits while the numerator can need 30, so this quotient may be
    // slightly off and is corrected below. Zero alpha gives a meaningless lane here, which the
    // final mask clears.
    __m128i q = _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(num), _mm_cvtepi32_ps(a)));
    __m128i r2 = _mm_slli_epi32(_mm_sub_epi32(num, _mm_mullo_epi32(q, a)), 1);
    __m128i odd = _mm_and_si128(q, one);
    __m128i up = _mm_or_si128(_mm_cmpgt_epi32(r2, a), _mm_and_si128(_mm_cmpeq_epi32(r2, a), _mm_cmpeq_epi32(odd, one)));
    __m128i na = _mm_sub_epi32(_mm_setzero_si128(), a);
    __m128i down =
        _mm_or_si128(_mm_cmplt_epi32(r2, na), _mm_and_si128(_mm_cmpeq_epi32(r2, na), _mm_cmpeq_epi32(odd, one)));
    // Comparison masks are -1 where true, so subtracting up adds one and adding down takes one
    // away. Ties move the quotient only when it is odd, which leaves it even.
    q = _mm_add_epi32(_mm_sub_epi32(q, up), down);
    q = _mm_min_epi32(q, _mm_set1_epi32(32767));
    // Puts the plain alpha back in lane 3. Dividing alpha by itself would give 16384 for every
    // nonzero alpha and lose the pixel's opacity.
    q = _mm_blend_epi16(q, a, 0xC0);
    __m128i b = _mm_srai_epi32(_mm_mullo_epi32(_mm_add_epi32(q, _mm_set1_epi32(32)), _mm_set1_epi32(1020)), 16);
    return _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), b);
}

void old_export_straight_row(const u64* src, u8* dst, i32 w)
{
    i32 x = 0;
    for (; x + 2 <= w; x += 2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        __m128i lo = old_unpremultiply_px(_mm_cvtepu16_epi32(v)), hi = old_unpremultiply_px(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8)));
        // The lanes can exceed 255 for colour above alpha. They fit signed 16 bits, so the first
        // pack keeps them and the unsigned pack saturates them to a byte.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()));
    }
    for (; x < w; x++) {
        u32 a = (u32)(src[x] >> 48);
        for (int c = 0; c < 3; c++) dst[4 * x + c] = a ? unpremultiply_exact((u32)(src[x] >> (16 * c)) & 0xFFFF, a) : 0;
        dst[4 * x + 3] = a ? (u8)std::min<u32>(((a + 32) * 1020) >> 16, 255) : 0;
    }
}

} // namespace

// Rows of every length 1..67 (so every start of the four-pixel body and its
// tail), valid pixels, near-half quotients on narrowing steps, and arbitrary
// 16-bit words, against the former two-pixel form.
TEST(Convert, FourPixelStraightExportMatchesTheFormerForm)
{
    PixRng rng(21);
    std::vector<u64> src(67);
    std::vector<u8> got(4 * 67 + 4), want(4 * 67 + 4);
    for (int iter = 0; iter < 3000; iter++) {
        // 67 and 3 share no factor, so the widths and the three kinds of data drift against each
        // other and every width meets each kind within 201 iterations.
        const i32 w = 1 + iter % 67;
        const int kind = iter % 3;
        if (kind == 0) pixtest_random_pixels(src.data(), w, rng, 0);
        for (i32 i = 0; i < w; i++) {
            if (kind == 1) {
                // c * 16384 / a close to a narrowing step's half: q + 1/2 where
                // (q + 32) * 1020 crosses a multiple of 65536
                u32 a = 1 + rng.below(0x4000), b = 1 + rng.below(255);
                // Before the random step back, q is the smallest quotient that narrows to b: for b
                // = 63 it is 4016, and 4015 already gives 62. A colour near (2q + 1) * a / 32768
                // then has a quotient close to q + 1/2, where a rounding slip would change the
                // byte.
                u32 q = (b * 65536 + 1019) / 1020 - 32 - rng.below(2);
                u64 c = ((u64)(2 * q + 1) * a + (rng.below(3) - 1)) / 32768;
                src[i] = color((u32)std::min<u64>(c, 0xFFFF), (u32)std::min<u64>(c + rng.below(2), 0xFFFF), rng.below(a + 1), a);
            } else if (kind == 2) {
                src[i] = rng.next();
            }
        }
        // Both buffers get the same fill, so the full comparison also covers the bytes after the
        // row, including the four spare ones at width 67.
        std::fill(got.begin(), got.end(), 0xA5);
        std::fill(want.begin(), want.end(), 0xA5);
        img_color16x4_to_bgra8_straight(src.data(), got.data(), w, 1, w, 4 * w);
        old_export_straight_row(src.data(), want.data(), w);
        ASSERT_EQ(got, want) << "iteration " << iter << " width " << w;
    }
}

namespace {

using StraightExport = void (*)(const void*, u8*, i32, i32, i32, i32);

// The forms that must give the 128-bit form's bytes: the dispatched entry,
// and the 256-bit form itself where this processor can run it.
std::vector<StraightExport> straight_forms_to_check()
{
    std::vector<StraightExport> forms{img_color16x4_to_bgra8_straight};
    // The 256-bit form is called directly only after this check, since running unsupported
    // instructions would crash the test. On other processors the list holds just the dispatched
    // entry.
    if (img_export_wide_usable()) forms.push_back(img_color16x4_to_bgra8_straight_wide);
    return forms;
}

} // namespace

// Every alpha 0..0x4000 with every colour value 0..alpha in each of the three
// colour channels (blue rising, green falling, red scattered), one row per
// alpha so that every width 1..0x4001 and its tail after eight-pixel steps
// is taken; bytes past the row stay untouched.
TEST(Convert, WideStraightExportMatchesNarrowForEveryAlphaAndValue)
{
    const auto forms = straight_forms_to_check();
    std::vector<u64> row(0x4001);
    std::vector<u8> want(4 * 0x4001 + 32), got(want.size());
    for (u32 a = 0; a <= 0x4000; a++) {
        const i32 w = (i32)a + 1;
        // The wrapping 32-bit product is reduced modulo a + 1, so red also stays within 0..a. Over
        // all alphas the loop builds 134,242,305 pixels.
        for (u32 c = 0; c <= a; c++) row[c] = color(c, a - c, (c * 2654435761u) % (a + 1), a);
        // memset: at the test code's optimisation level std::fill stores a byte
        // at a time, and these fills come to 3 GB.
        memset(want.data(), 0xA5, want.size());
        img_color16x4_to_bgra8_straight_narrow(row.data(), want.data(), w, 1, w, 4 * w);
        for (StraightExport f : forms) {
            // Refilled for each form; otherwise the previous form's correct output would hide
            // bytes that this one failed to write.
            memset(got.data(), 0xA5, got.size());
            f(row.data(), got.data(), w, 1, w, 4 * w);
            ASSERT_EQ(0, memcmp(got.data(), want.data(), got.size())) << "alpha " << a;
        }
        // spot check the reference itself against the exact quotient
        const u32 c = a / 3;
        // Blue in pixel c equals c, so the byte at 4 * c must be the exact quotient for c over a.
        // This ties the narrow form, used as reference above, to the integer formula.
        ASSERT_EQ(want[4 * c], a ? unpremultiply_exact(c, a) : 0) << "alpha " << a;
    }
}

// Rows of widths 1..80 at source offsets 0..3, several rows with gaps in both
// strides: valid pixels, quotients close to a narrowing step's half (where
// the bracket falls back to the exact form), and arbitrary 16-bit words.
TEST(Convert, WideStraightExportMatchesNarrowOnRandomRows)
{
    const auto forms = straight_forms_to_check();
    PixRng rng(57);
    const i32 rows = 3;
    std::vector<u64> src(rows * 90);
    std::vector<u8> want(rows * 4 * 90), got(want.size());
    for (int iter = 0; iter < 4000; iter++) {
        // The offset changes once per full cycle of widths, so each width is seen at all four
        // source offsets. The largest case ends at pixel 253 of 270 and byte 984 of 1080, so
        // larger widths or gaps would need larger buffers.
        const i32 w = 1 + iter % 80, off = (iter / 80) % 4, src_stride = w + 5, dst_stride = 4 * w + 12;
        const int kind = iter % 3;
        u64* p = src.data() + off;
        if (kind == 0) pixtest_random_pixels(src.data(), (i32)src.size(), rng, 0);
        for (size_t i = 0; i < src.size(); i++) {
            if (kind == 1) {
                u32 a = 1 + rng.below(0x4000), b = 1 + rng.below(255);
                u32 q = (b * 65536 + 1019) / 1020 - 32 - rng.below(2);
                u64 c = ((u64)(2 * q + 1) * a + (rng.below(3) - 1)) / 32768;
                // Colours are capped at alpha here, so these rows remain valid premultiplied
                // pixels; values above alpha are left to the arbitrary words of the third kind.
                src[i] = color((u32)std::min<u64>(c, a), rng.below(a + 1), (u32)std::min<u64>(c + rng.below(2), a), a);
            } else if (kind == 2) {
                src[i] = rng.next();
            }
        }
        std::fill(want.begin(), want.end(), 0xA5);
        img_color16x4_to_bgra8_straight_narrow(p, want.data(), w, rows, src_stride, dst_stride);
        for (StraightExport f : forms) {
            std::fill(got.begin(), got.end(), 0xA5);
            f(p, got.data(), w, rows, src_stride, dst_stride);
            ASSERT_EQ(got, want) << "iteration " << iter << " width " << w;
        }
    }
}
