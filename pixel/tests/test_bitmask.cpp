// Bit-mask writers and the one-channel mask row converters.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/bitmask.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// Runs the coverage writers of three pixel formats, the one-channel row converters and the erase
// call, and compares them with hand-worked values or a plain per-pixel recomputation. Table rows
// are formats of 4, 2 and 1 channels of 16 bits; column ki holds the writer that reduces blocks of
// 1 << ki by 1 << ki samples, so the tests can loop over both. A writer takes its colour through a
// slot, stores covered pixels with the low bit of their channels set, and adds sample counts and
// unmarked channel sums to the caller's statistics. Those add up across calls, so a test starts
// them from known values.
const PfCoverageWrite kWriters[3][4] = {
    {pf_color16x4_coverage_write_1x1, pf_color16x4_coverage_write_2x2, pf_color16x4_coverage_write_4x4,
     pf_color16x4_coverage_write_8x8},
    {pf_dual16x2_coverage_write_1x1, pf_dual16x2_coverage_write_2x2, pf_dual16x2_coverage_write_4x4,
     pf_dual16x2_coverage_write_8x8},
    {pf_mono16_coverage_write_1x1, pf_mono16_coverage_write_2x2, pf_mono16_coverage_write_4x4,
     pf_mono16_coverage_write_8x8},
};

const CoverageFill kNoSub = {0x0000000000000000ull, -1}; // every source is above the threshold

// Buffers of 8192 bytes hold 32 x 32 pixels of the widest format, 8 bytes each; narrower formats
// use the front part. The slots carry buffer addresses as integers and must stay declared after
// the buffers, because members initialise in declaration order.
struct Tiles {
    PixBuf ref{8192}, sub{8192}, dst{8192};
    u64 ref_slot = (u64)(uintptr_t)ref.p, sub_slot = (u64)(uintptr_t)sub.p;
};

} // namespace

// 2 x 2: full coverage takes the reference pixel; three of four samples of
// 0x4000, 0x4000, 0x2000 give 13653 (already odd) and add 3 to the counts.
TEST(BitMask, TwoByTwoFullAndPartial)
{
    Tiles t;
    for (int i = 0; i < 1024; i++) t.ref.as<u16>()[i] = 0x1110, t.sub.as<u16>()[i] = 0x4000;
    t.sub.as<u16>()[32 + 1] = 0x2000; // sample (1, 1)
    t.sub.as<u16>()[32 + 0] = 0x0777; // sample (0, 1), not covered
    u32 bits[32] = {};
    bits[0] = 0x3 | (0x3 << 2); // pixel 0: row 0 samples 0, 1; pixel 1: full
    bits[1] = 0x2 | (0x3 << 2); // pixel 0: row 1 sample 1 only
    CoverageStats st = {{5, 5, 5, 5}, {7, 7, 7, 7}};
    // Width and height (2, 1) are in pixels, while the source size (4, 2) is in samples. The
    // result lands at column 4, row 6.
    pf_mono16_coverage_write_2x2(COVERAGE_MODE_BITS, COVERAGE_SOURCE_REFERENCE, 2, 1, 4, 6, 0, &t.ref_slot, t.dst.p,
                                 bits, &t.sub_slot, 4, 2, 0, 0, &kNoSub, &st);
    const u16* d = t.dst.as<u16>();
    EXPECT_EQ(d[6 * 32 + 4], 13653);
    EXPECT_EQ(d[6 * 32 + 5], 0x1111) << "full pixel: the reference pixel, marked";
    EXPECT_EQ(st.count[0], 5u + 3 + 4);
    EXPECT_EQ(st.count[3], 5u + 3 + 4);
    // The partial pixel adds its three covered samples, 0x4000 + 0x4000 + 0x2000 = 40960, not its
    // average. The full one adds the reference four times without the mark, 4 x 0x1110.
    EXPECT_EQ(st.sum[3], 7u + 40960 + 4 * 0x1110);
    EXPECT_EQ(st.sum[0], 7u) << "one-channel sums live in the fourth word";
}

// Averaging flag without coverage bits: a k x k box reduction, uniform blocks included.
TEST(BitMask, AveragingIsBoxReduction)
{
    PixRng rng(6);
    for (int fid = 0; fid < 3; fid++) {
        const int n = fid == 0 ? 4 : fid == 1 ? 2 : 1, bpp = 2 * n;
        for (int ki = 1; ki < 4; ki++) {
            const int k = 1 << ki, w = 32 / k;
            Tiles t;
            pixtest_random_pixels(t.sub.p, 1024, rng, fid);
            // Repeating sample 0 at every third place mixes equal values into otherwise random
            // blocks.
            for (int i = 0; i < 1024; i += 3) pixtest_store(t.sub.p, i, bpp, pixtest_load(t.sub.p, 0, bpp));
            // Fills the leftmost k columns of the first rows with one value, which makes two
            // uniform blocks at k = 2 and one at k = 4. The mask shifts in two steps because a
            // single shift by 64 is undefined for 8-byte pixels; this way the 1 drops out and
            // subtracting 1 leaves all bits set.
            for (int b = 0; b < 4 * k; b++) pixtest_store(t.sub.p, (b / k) * 32 + b % k, bpp, 0x0100010001000100ull & ((1ull << (8 * bpp - 1) << 1) - 1));
            u32 bits[32] = {};
            CoverageStats st = {};
            // Mode 0 with an all-zero mask shows that the averaging flag makes every sample count.
            kWriters[fid][ki](0, COVERAGE_SOURCE_REFERENCE, w, w, 0, 0, COVERAGE_SUB_AVERAGE, &t.ref_slot, t.dst.p, bits,
                              &t.sub_slot, 32, 32, 0, 0, &kNoSub, &st);
            u64 total = 0;
            for (int py = 0; py < w; py++)
                for (int px = 0; px < w; px++) {
                    u32 s[4] = {};
                    for (int v = 0; v < k; v++)
                        for (int u = 0; u < k; u++) {
                            const u16* p = t.sub.as<u16>() + ((py * k + v) * 32 + px * k + u) * n;
                            for (int c = 0; c < n; c++) s[c] += p[c];
                        }
                    const u16* got = t.dst.as<u16>() + (py * 32 + px) * n;
                    for (int c = 0; c < n; c++) {
                        // The sum is at most 64 x 65535, which a float holds exactly. Setting the
                        // low bit hides how ties round: 2.5 ends as 3 whether it goes to 2 or 3,
                        // while 3.5 goes to 4 and ends as 5.
                        u16 want = (u16)((int)std::nearbyint((float)s[c] / (float)(k * k)) | 1);
                        ASSERT_EQ(got[c], want) << "format " << fid << " k " << k << " pixel " << px << "," << py;
                    }
                    total += s[n - 1];
                }
            // (32 / k) squared pixels of k x k samples make 1024 for every k.
            EXPECT_EQ(st.count[0], 1024u);
            EXPECT_EQ(st.sum[3], total);
        }
    }
}

// Substitution at the threshold; single-value pixels are written whole,
// whatever their coverage; a null destination only counts.
TEST(BitMask, SubstitutionSingleValueAndNullDestination)
{
    Tiles t;
    const CoverageFill fill = {0x4000300020001000ull, 0x2000};
    // Alpha is the top 16 bits, so these two pixels sit at the threshold 0x2000 and one above it.
    // The slot holds the pixel value itself here, not an address.
    u64 at = 0x2000000000000000ull, above = 0x2001000000000000ull;
    u32 bits[32];
    for (u32& b : bits) b = ~0u;
    CoverageStats st = {};
    pf_color16x4_coverage_write_1x1(COVERAGE_MODE_BITS, 0, 1, 1, 0, 0, 0, &t.ref_slot, t.dst.p, bits, &at, 1, 1, 0, 0,
                                    &fill, &st);
    EXPECT_EQ(t.dst.as<u64>()[0], 0x4001300120011001ull) << "alpha equal to the threshold: substituted";
    pf_color16x4_coverage_write_1x1(COVERAGE_MODE_BITS, 0, 1, 1, 0, 0, 0, &t.ref_slot, t.dst.p, bits, &above, 1, 1, 0,
                                    0, &fill, &st);
    EXPECT_EQ(t.dst.as<u64>()[0], 0x2001000100010001ull) << "one above: used as it is";
    EXPECT_EQ(st.count[0], 2u);
    // A substituted pixel counts with the alpha of the fill, 0x4000, and not with the 0x2000 it
    // replaced.
    EXPECT_EQ(st.sum[3], 0x4000u + 0x2001u);

    // 4x4, one value, 5 of 16 samples: the full value, counts + 5, sums + 5 x value.
    u32 part[32] = {};
    part[0] = 0x7, part[1] = 0x3;
    u64 v = 0x3000100010001000ull;
    CoverageStats s2 = {};
    pf_color16x4_coverage_write_4x4(COVERAGE_MODE_BITS, 2, 1, 1, 3, 3, 0, &t.ref_slot, t.dst.p, part, &v, 4, 4, 0, 0,
                                    &kNoSub, &s2);
    EXPECT_EQ(t.dst.as<u64>()[3 * 32 + 3], 0x3001100110011001ull);
    EXPECT_EQ(s2.count[2], 5u);
    EXPECT_EQ(s2.sum[3], 5u * 0x3000);
    CoverageStats s3 = {};
    pf_color16x4_coverage_write_4x4(COVERAGE_MODE_BITS, 2, 1, 1, 3, 3, 0, &t.ref_slot, nullptr, part, &v, 4, 4, 0, 0,
                                    &kNoSub, &s3);
    EXPECT_EQ(s3.count[0], 5u);
    EXPECT_EQ(s3.sum[0], 5u * 0x1000);
}

// 1x1 against the rule on a random bit mask with reference colour; the full
// and the empty modes over a rectangle.
TEST(BitMask, OneByOneModes)
{
    PixRng rng(8);
    for (int fid = 0; fid < 3; fid++) {
        const int n = fid == 0 ? 4 : fid == 1 ? 2 : 1, bpp = 2 * n;
        Tiles t;
        pixtest_random_pixels(t.ref.p, 1024, rng, fid);
        u32 bits[32];
        for (u32& b : bits) b = (u32)rng.next();
        const i32 x = 5, y = 3, w = 20, h = 9, fc = 7, fr = 4;
        for (int mode = 0; mode < 3; mode++) {
            // The 0xCC pattern tells pixels never written from those cleared to zero.
            std::memset(t.dst.p, 0xCC, 8192);
            CoverageStats st = {};
            kWriters[fid][0](mode, COVERAGE_SOURCE_REFERENCE, w, h, x, y, 0, &t.ref_slot, t.dst.p, bits, nullptr, w, h, fc,
                             fr, &kNoSub, &st);
            u32 count = 0;
            u64 sum3 = 0;
            for (int i = 0; i < 1024; i++) {
                const int px = i & 31, py = i >> 5;
                const bool in = px >= x && px < x + w && py >= y && py < y + h;
                u64 want = 0xCCCCCCCCCCCCCCCCull & ((1ull << (8 * bpp - 1) << 1) - 1);
                // Uncovered pixels inside the rectangle must become 0, while those outside keep
                // the pattern.
                if (in) {
                    // The mask is read from its own origin (fc, fr): pixel (5, 3) tests bit 7 of
                    // word 4, and the last one, (24, 11), bit 26 of word 12.
                    const bool on = mode == 1 ? (bits[fr + py - y] >> (fc + px - x)) & 1 : mode == 2;
                    const u64 r = pixtest_load(t.ref.p, i, bpp);
                    want = 0;
                    if (on) {
                        // A covered pixel whose reference is 0 comes out as 1 in its channels,
                        // which keeps it distinct from an uncovered one.
                        for (int c = 0; c < n; c++) want |= (((r >> (16 * c)) & 0xFFFF) | 1) << (16 * c);
                        count++;
                        sum3 += (r >> (16 * (n - 1))) & 0xFFFF;
                    }
                }
                ASSERT_EQ(pixtest_load(t.dst.p, i, bpp), want) << "format " << fid << " mode " << mode << " pixel " << i;
            }
            EXPECT_EQ(st.count[1], count);
            EXPECT_EQ(st.sum[3], sum3);
        }
    }
}

TEST(BitMask, RowConverters)
{
    u8 bytes[2][260];
    u16 vals[2][260];
    for (int i = 0; i < 256; i++) bytes[0][i] = (u8)i, bytes[1][i] = (u8)(255 - i);
    // Both strides are 260 for a width of 256, so the second row is found only if the stride is
    // honoured.
    pxconv_u8_to_mono16_rows(vals[0], bytes[0], 256, 2, 260, 260);
    EXPECT_EQ(vals[0][255], 0x4000);
    // Widening floors: 254 x 16384 / 255 is 16319.75.
    EXPECT_EQ(vals[0][254], 16319);
    EXPECT_EQ(vals[0][128], 8224);
    EXPECT_EQ(vals[0][1], 64);
    EXPECT_EQ(vals[0][0], 0);
    u8 back[2][260];
    pxconv_mono16_to_u8_rows(back[0], vals[0], 256, 2, 260, 260);
    for (int r = 0; r < 2; r++)
        for (int i = 0; i < 256; i++) ASSERT_EQ(back[r][i], bytes[r][i]) << "round trip of " << (int)bytes[r][i];
    // Narrowing is no plain truncation: 64 x 255 / 16384 is about 0.996 and must return to 1, or
    // the round trip fails. The exact half 0x2000, 127.5, goes down to 127.
    u16 some[3] = {0x4000, 0x2000, 64};
    u8 out[3];
    pxconv_mono16_to_u8_rows(out, some, 3, 1, 3, 3);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 127);
    EXPECT_EQ(out[2], 1);
    u16 over[2] = {0x7000, 0xF000}; // above range and negative
    // Input is taken as signed, so 0xF000 is -4096 and clamps to 0 instead of 255.
    pxconv_mono16_to_u8_rows(out, over, 2, 1, 2, 2);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    // Inverted forms: the same of 255 - b, and 255 minus the narrowed value.
    u16 inv[260];
    pxconv_u8_to_mono16_rows_inverted(inv, bytes[0], 256, 1, 260, 260);
    for (int i = 0; i < 256; i++) ASSERT_EQ(inv[i], vals[0][255 - i]);
    // inv[i] narrows to 255 - i, and inverting that again gives i.
    pxconv_mono16_to_u8_rows_inverted(back[0], inv, 256, 1, 260, 260);
    for (int i = 0; i < 256; i++) ASSERT_EQ(back[0][i], i);
    // Widths that are not multiples of 8 leave the rest of the row alone.
    u16 part[16];
    for (u16& p : part) p = 0xBEEF;
    // Five bytes, 250 to 254, are fewer than a group of 8; the sixth value must keep its filler.
    pxconv_u8_to_mono16_rows(part, bytes[0] + 250, 5, 1, 16, 16);
    EXPECT_EQ(part[4], vals[0][254]);
    EXPECT_EQ(part[5], 0xBEEF);
}

TEST(BitMask, EraseRect)
{
    PixBuf d(2048), s(2048);
    for (int i = 0; i < 1024; i++) d.as<u16>()[i] = 0x4000, s.as<u16>()[i] = (u16)(i % 2 ? 0x4000 : 0x2000);
    // Start index 72 is column 8 of row 2. At full opacity a source of 0x4000 clears the
    // destination, and 0x2000 leaves half of it, 0x2000.
    pf_mono16_erase_rect(d.p, s.p, 8, 2, 2 * 32 + 8, 0x4000);
    for (int i = 0; i < 1024; i++) {
        const int x = i & 31, y = i >> 5;
        const bool in = x >= 8 && x < 16 && y >= 2 && y < 4;
        ASSERT_EQ(d.as<u16>()[i], in ? (i % 2 ? 0 : 0x2000) : 0x4000) << i;
    }
}

// Compares function pointers, so a format record with two block sizes swapped fails here.
TEST(BitMask, TableMembers)
{
    const PixelFormat* pf[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
    for (int fid = 0; fid < 3; fid++) {
        EXPECT_EQ(pf[fid]->coverage_write_1x1, kWriters[fid][0]);
        EXPECT_EQ(pf[fid]->coverage_write_2x2, kWriters[fid][1]);
        EXPECT_EQ(pf[fid]->coverage_write_4x4, kWriters[fid][2]);
        EXPECT_EQ(pf[fid]->coverage_write_8x8, kWriters[fid][3]);
    }
}
