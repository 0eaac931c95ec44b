// Mask derivation and threshold extraction: the documented examples per
// format, conservation properties on random tiles, solid sources, and the
// one-channel helpers.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/mask.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {
// The index into this table is the `fid` that the tests pass around; nch_of, opaque_alpha and the
// pixtest generators are keyed by the same number, so the order 4, 2, 1 channels must stay.
const PixelFormat* const kPf[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
int nch_of(int fid) { return fid == 0 ? 4 : fid == 1 ? 2 : 1; }
// Builds a pixel whose topmost channel is `a` and whose other channels are 0. With a = 0x4000 the
// results are 0x4000000000000000, 0x40000000 and 0x4000; in one channel the value itself serves as
// alpha.
u64 opaque_alpha(int fid, u16 a) { return fid == 0 ? (u64)a << 48 : fid == 1 ? (u64)a << 16 : a; }
} // namespace

// Checks the whole range 0..0x4000 by brute force against the formula, then pins two results by
// hand.
TEST(Mask, EightBitFormEqualsNarrowing)
{
    for (u32 v = 0; v <= 0x4000; v++) ASSERT_EQ(mask8_of((u16)v), (v * 255 + 8160) >> 14) << v;
    EXPECT_EQ(mask8_of(0x4000), 255);
    // The rounding term is 8160, not half of 16384: 8192 * 255 + 8160 = 2097120, just under 128 *
    // 16384 = 2097152, so half scale gives 127. A term of 8192 would give 128.
    EXPECT_EQ(mask8_of(0x2000), 127);
}

// The new alpha is the old alpha minus luma, and the colour channels become 0. Hand-worked pixels
// come first; then the single form, called with count 1, serves as the reference for the
// whole-tile form.
TEST(Mask, LumaToTransparency)
{
    // Alpha is the top 16 bits. In the third case alpha 0x4000 less luma 0x2000 leaves 0x2000,
    // since three equal channels have that same value as their luma.
    struct Case {
        u64 in, want;
    } cases[] = {
        {0x4000400040004000ull, 0},
        {0x4000000000000000ull, 0x4000000000000000ull},
        {0x4000200020002000ull, 0x2000000000000000ull},
        {0x1000300030003000ull, 0}, // luma above alpha (invalid): saturates at 0
    };
    for (const Case& c : cases) {
        // Starts non-zero so that a low channel left unwritten would show up in the comparison.
        u64 out = 0x5555;
        pf_color16x4_luma_to_transparency(&out, &c.in, 1);
        EXPECT_EQ(out, c.want) << std::hex << c.in;
    }
    // Alpha 0x3000 and value 0x1000: the difference 0x2000 lands in the upper half.
    u64 grey = 0x30001000, out = 0;
    pf_dual16x2_luma_to_transparency(&out, &grey, 1);
    EXPECT_EQ(out, 0x20000000u);
    // Whole tiles: every pixel as in the single form; the one-channel member copies.
    PixRng rng(2);
    // 8192 bytes hold 1024 pixels of the widest format, 8 bytes each; the narrower formats use
    // only the first 4096 or 2048.
    PixBuf src(8192), dst(8192);
    for (int fid = 0; fid < 3; fid++) {
        const int bpp = 2 * nch_of(fid);
        pixtest_random_pixels(src.p, 1024, rng, fid);
        kPf[fid]->luma_to_transparency(dst.p, src.p, 0);
        for (int i = 0; i < 1024; i++) {
            u64 p = pixtest_load(src.p, i, bpp), one = 0;
            kPf[fid]->luma_to_transparency(&one, &p, 1);
            ASSERT_EQ(pixtest_load(dst.p, i, bpp), one) << fid << " " << i;
        }
        if (fid == 2) {
            EXPECT_EQ(std::memcmp(dst.p, src.p, 2048), 0);
        }
    }
}

// tile + out gives back the original exactly; mask 0x4000 moves everything,
// mask 0 nothing; apply_mask + apply_inverse_mask never exceed the source.
TEST(Mask, CutAndApply)
{
    PixRng rng(3);
    // The mask is one u16 per pixel in every format, hence 2048 bytes whatever the size of the
    // pixels.
    PixBuf tile(8192), out(8192), orig(8192), mask(2048), a(8192), b(8192);
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid);
        // Iterations 0 to 3 use a random mask tile, 4 the constant 0x4000 and 5 the constant 0.
        for (int iter = 0; iter < 6; iter++) {
            pixtest_random_pixels(orig.p, 1024, rng, fid);
            for (int i = 0; i < 1024; i++) mask.as<u16>()[i] = (u16)rng.value();
            std::memcpy(tile.p, orig.p, 8192);
            // The slot holds either the address of a mask tile or the constant itself; the third
            // argument of cut_by_mask, 1 or 0, says which. cut_by_mask takes the address of the
            // slot, while apply_mask further down takes its content directly.
            u64 mslot = iter < 4 ? (u64)(uintptr_t)mask.p : (iter == 4 ? 0x4000 : 0);
            kPf[fid]->cut_by_mask(tile.p, out.p, iter < 4 ? 1 : 0, &mslot, 0);
            for (int i = 0; i < 1024 * n; i++) {
                const u16 o = orig.as<u16>()[i], m = iter < 4 ? mask.as<u16>()[i / n] : (u16)mslot;
                // All channels of a pixel share one mask value, so value i uses mask entry i / n.
                ASSERT_EQ(out.as<u16>()[i], (u16)(((u32)o * m) >> 14)) << fid << " value " << i;
                // The tile must keep the source minus what was cut, not a second rounded product;
                // that is what makes the sum exact.
                ASSERT_EQ((u16)(tile.as<u16>()[i] + out.as<u16>()[i]), o);
                if (iter == 4) {
                    ASSERT_EQ(tile.as<u16>()[i], 0);
                } else if (iter == 5) {
                    ASSERT_EQ(tile.as<u16>()[i], o);
                }
            }
            void* r1 = kPf[fid]->apply_mask(a.p, orig.p, 1, mask.p, 0);
            void* r2 = kPf[fid]->apply_inverse_mask(b.p, orig.p, 1, mask.p, 0);
            // Both functions return their destination pointer.
            EXPECT_EQ(r1, a.p);
            EXPECT_EQ(r2, b.p);
            for (int i = 0; i < 1024 * n; i++) {
                const u32 o = orig.as<u16>()[i], m = mask.as<u16>()[i / n];
                ASSERT_EQ(a.as<u16>()[i], (o * m) >> 14);
                ASSERT_EQ(b.as<u16>()[i], (o * (0x4000 - m)) >> 14);
                ASSERT_LE(a.as<u16>()[i] + b.as<u16>()[i], o);
                // The two exact products add up to o * 0x4000, but each is rounded down, so the
                // sum may fall short by 1 and no more. With o = 1 and m = 0x2000 both give 8192 >>
                // 14 = 0.
                ASSERT_GE(a.as<u16>()[i] + b.as<u16>()[i] + 1, o);
            }
            // A constant mask is the low 16 bits of the mask argument.
            kPf[fid]->apply_mask(a.p, orig.p, 0, (const void*)(uintptr_t)0x2000, 0);
            for (int i = 0; i < 1024 * n; i++) ASSERT_EQ(a.as<u16>()[i], orig.as<u16>()[i] >> 1);
        }
        // Single forms: one pixel, then zeros up to 8 bytes.
        u64 px = pixtest_random_pixel(rng, fid), part = ~0ull, m = 0x4000;
        u64 keep = px;
        // `part` starts as all ones, so the comparison with the 64-bit pixel also proves that the
        // bytes after a 2- or 4-byte pixel were zeroed.
        kPf[fid]->cut_by_mask(&px, &part, 0, &m, 1);
        EXPECT_EQ(part, keep);
        EXPECT_EQ(px, 0u);
        u64 r = ~0ull;
        // An inverse mask of 0 scales by 0x4000, so the pixel comes through unchanged.
        kPf[fid]->apply_inverse_mask(&r, &keep, 0, (const void*)(uintptr_t)0, 1);
        EXPECT_EQ(r, keep);
    }
}

// Runs each case through three paths that must agree: a single pixel, a tile source and a solid
// source. The rule itself is spelled out in ref_combine below.
TEST(Mask, MaskFromAlpha)
{
    // Alpha is first stretched to a' = alpha * 32834 >> 15, capped at 0x4000. Op 0 stores a', 1
    // moves the mask towards 0x4000, 2 towards 0 and 3 multiplies. In the last case a' = 8208, the
    // step is 0x2000 * 8208 >> 14 = 0x1008, and the mask ends at 0x3008.
    struct Case {
        u32 op;
        u16 mask, alpha, want;
    } cases[] = {
        {1, 0, 1, 1},            // a' = 1: product 16384 gives 1
        {1, 0x3FFF, 1, 0x4000},  // product 1: the minimum step
        {2, 1, 1, 0},
        {2, 0x4000, 0x4000, 0},
        {1, 0x1000, 0x4000, 0x4000},
        {0, 0x1234, 0x3FE0, 0x4000}, // 16352 and up become 0x4000
        {0, 0x1234, 16351, 16383},
        {0, 0x1234, 0, 0},
        {3, 0x3000, 0x2000, 6156},    // a' = 8208
        {3, 0x3000, 16352, 0x3000},
        {1, 0x2000, 0x2000, 0x3008},
    };
    for (int fid = 0; fid < 3; fid++)
        for (const Case& c : cases) {
            // The 0x10 in the lowest colour channel must not influence the result; only alpha
            // counts.
            u64 src = opaque_alpha(fid, c.alpha) | (fid == 0 ? 0x10 : 0);
            // The upper bits are junk, to show that the operation reads just the low 16 bits as
            // the mask.
            u64 m = c.mask | 0xABCD0000ull;
            kPf[fid]->mask_from_alpha(&m, 0, &src, c.op, 1);
            EXPECT_EQ((u16)m, c.want) << "format " << fid << " op " << c.op << " mask " << c.mask << " alpha " << c.alpha;
            // Whole tile from a block: the same per value.
            PixBuf blk(8192), mk(2048);
            for (int i = 0; i < 1024; i++) pixtest_store(blk.p, i, 2 * nch_of(fid), src), mk.as<u16>()[i] = c.mask;
            u64 slot = (u64)(uintptr_t)blk.p;
            kPf[fid]->mask_from_alpha(mk.p, 1, &slot, c.op, 0);
            EXPECT_EQ(mk.as<u16>()[777], c.want);
            // And from a solid source slot.
            for (int i = 0; i < 1024; i++) mk.as<u16>()[i] = c.mask;
            // With flag 0 the slot is the pixel itself, not an address. The mask had to be
            // refilled first because the previous call updated it in place.
            kPf[fid]->mask_from_alpha(mk.p, 0, &src, c.op, 0);
            EXPECT_EQ(mk.as<u16>()[3], c.want) << "solid source";
        }
}

// Uses a ramp of 32 alpha levels in row 0, so that each expected plane can be written as a simple
// condition on x.
TEST(Mask, ThresholdSlots)
{
    PixBuf tile(8192);
    // Rows are 40 bytes apart but at most 32 are written; the gap of 8 reveals writes past the
    // width.
    u8 plane[32 * 40];
    for (int fid = 0; fid < 3; fid++) {
        const int bpp = 2 * nch_of(fid);
        // Pixel x of row 0 has 8-bit alpha x (0..31); row 1 all zero alpha.
        std::memset(tile.p, 0, 8192);
        for (int x = 0; x < 32; x++) {
            // Inverse of mask8_of for these levels. For x = 5 it gives 82047 / 255 = 321, and 321
            // * 255 + 8160 = 90015, which shifted by 14 is 5 again.
            u16 a = (u16)((x * 0x4000 + 127) / 255);
            ASSERT_EQ(mask8_of(a), x);
            pixtest_store(tile.p, x, bpp, opaque_alpha(fid, a));
        }
        u64 slot = (u64)(uintptr_t)tile.p;
        // Level 0, tolerance 0: only 8-bit alpha 0 is dropped. Level from the
        // reference word's top byte, or its low 16 bits in one channel.
        const u32 ref5 = fid == 2 ? 5u : 5u << 24;
        // The limit is the larger of level and tolerance, not their sum, and a pixel survives only
        // above it: level 5 with tolerance 9 keeps from 10. The last entry fills bits that are not
        // part of the level, so the level is 0 and tolerance 3 keeps from 4.
        struct T {
            u32 ref;
            i32 tol;
            int first_kept;
        } ts[] = {{0, 0, 1}, {ref5, 0, 6}, {ref5, 9, 10}, {fid == 2 ? 0xFF000000u : 0xFFu, 3, 4}};
        for (const T& t : ts) {
            std::memset(plane, 0xEE, sizeof plane);
            // The flag is 0x41 here and 1 in the other calls; either way the slot is read as a
            // tile address.
            kPf[fid]->mask8_threshold(plane, 40, 32, 2, 0x41, &slot, t.ref, t.tol);
            for (int x = 0; x < 32; x++) {
                EXPECT_EQ(plane[x], x >= t.first_kept ? x : 0) << "format " << fid << " ref " << t.ref << " x " << x;
                EXPECT_EQ(plane[40 + x], 0);
            }
            EXPECT_EQ(plane[32], 0xEE) << "nothing past the width";
            EXPECT_EQ(plane[80], 0xEE) << "nothing past the rows";
        }
        std::memset(plane, 0xEE, sizeof plane);
        kPf[fid]->mask8_alpha(plane, 40, 20, 1, 1, &slot);
        for (int x = 0; x < 20; x++) EXPECT_EQ(plane[x], x);
        EXPECT_EQ(plane[20], 0xEE);
        // Marks pixels of zero alpha with 0xFF and the rest with 0, so only x = 0 of the ramp is
        // set, while row 1 is set throughout.
        kPf[fid]->mask8_clear(plane, 40, 32, 2, 1, &slot);
        EXPECT_EQ(plane[0], 0xFF);
        EXPECT_EQ(plane[1], 0);
        EXPECT_EQ(plane[41], 0xFF);
        // Distance: tolerance 10 marks a difference of 11, not of 10.
        const u32 ref = fid == 2 ? 20u : fid == 1 ? 0x1400u : 0x14000000u; // alpha byte 20 (value bytes 0)
        kPf[fid]->mask8_distance(plane, 40, 32, 1, 1, &slot, ref, 10);
        // Reference 20 differs by more than 10 from levels 0 to 9 and from 31; 10 and 30 are
        // exactly at the tolerance and stay 0.
        for (int x = 0; x < 32; x++) EXPECT_EQ(plane[x], (x < 10 || x > 30) ? 0xFF : 0) << fid << " x " << x;
        // Solid sources give one result everywhere.
        u64 solid = opaque_alpha(fid, 0x2000);
        kPf[fid]->mask8_alpha(plane, 40, 32, 3, 0, &solid);
        for (int i = 0; i < 3; i++)
            for (int x = 0; x < 32; x++) ASSERT_EQ(plane[i * 40 + x], 127);
    }
}

// The bit plane has one bit per pixel, bit x of a row's first word for column x, set where the
// 8-bit colour matches. Everything outside the given width and height counts as set.
TEST(Mask, BitsAndBlock)
{
    PixBuf tile(8192);
    for (int fid = 0; fid < 3; fid++) {
        const int bpp = 2 * nch_of(fid);
        std::memset(tile.p, 0, 8192);
        // Colour 0x10 (8-bit) everywhere in the alpha / value channel; two pixels differ.
        const u16 v = (u16)((0x10 * 0x4000 + 127) / 255);
        for (int i = 0; i < 1024; i++) pixtest_store(tile.p, i, bpp, opaque_alpha(fid, v));
        pixtest_store(tile.p, 3, bpp, 0);
        pixtest_store(tile.p, 32 + 7, bpp, opaque_alpha(fid, 0x4000));
        u64 slot = (u64)(uintptr_t)tile.p;
        const u32 colour = fid == 0 ? 0x10000000u : fid == 1 ? 0x1000u : 0x10u;
        u32 bits[32 * 8];
        // Even words start at 0 and odd ones at 0x100, so the row words show purely the new bits
        // and the words in between show stray writes.
        for (int i = 0; i < 32 * 8; i++) bits[i] = 0x100 * (i & 1);
        // Rows are 8 words apart, so row r starts at bits[r * 8].
        kPf[fid]->bits_equal_colour(nullptr, bits, 20, 10, 1, &slot, colour);
        // Pixel 3 is the only mismatch in row 0. Bits 20 to 31 are set because they lie beyond the
        // width of 20.
        EXPECT_EQ(bits[0], 0xFFFFFFFFu & ~(1u << 3));
        EXPECT_EQ(bits[8], 0xFFFFFFFFu & ~(1u << 7));
        for (int r = 2; r < 10; r++) EXPECT_EQ(bits[r * 8], 0xFFFFFFFFu);
        for (int r = 10; r < 32; r++) EXPECT_EQ(bits[r * 8], 0xFFFFFFFFu);
        EXPECT_EQ(bits[1], 0x100u) << "words between the rows are not touched";
        // Width 20 with no equal pixel: bits 20..31 only, ORed into the old word.
        for (int i = 0; i < 32 * 8; i++) bits[i] = 0;
        bits[8] = 1;
        // Flipping one bit moves the reference one 8-bit step away: in alpha for colour, in the
        // value byte for the two-channel format, and in the sole channel for grey. No pixel then
        // matches.
        kPf[fid]->bits_equal_colour(nullptr, bits, 20, 10, 1, &slot, colour ^ (fid == 0 ? 0x01000000u : 1u));
        EXPECT_EQ(bits[0], 0xFFF00000u);
        // Bit 0 was seeded before the call and has to survive, which shows that the result is ORed
        // in rather than stored.
        EXPECT_EQ(bits[8], 0xFFF00001u);
        EXPECT_EQ(bits[10 * 8], 0xFFFFFFFFu);

        // mask8_block: column 19 repeated to 31, row 9 repeated down to 31.
        for (int i = 0; i < 1024; i++) pixtest_store(tile.p, i, bpp, opaque_alpha(fid, (u16)((i % 32) * 0x200)));
        u8 blk[1024];
        std::memset(blk, 0xEE, sizeof blk);
        kPf[fid]->mask8_block(blk, 1, 20, 10, &slot);
        // The tile has the same ramp in every row, so the expected byte depends on x alone.
        // Columns 20 to 31 repeat column 19: 19 * 0x200 = 9728, which narrows to 151.
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) ASSERT_EQ(blk[y * 32 + x], mask8_of((u16)(std::min(x, 19) * 0x200))) << x << "," << y;
    }
}

TEST(Mask, OneChannelHelpers)
{
    PixBuf a(2048), b(2048), m(2048);
    PixRng rng(9);
    for (int i = 0; i < 1024; i++) a.as<u16>()[i] = (u16)rng.value();
    // Fixed edge values: zero, the smallest positive value, and one that is negative when read as
    // signed.
    a.as<u16>()[0] = 0, a.as<u16>()[1] = 1, a.as<u16>()[2] = 0x8000;
    pf_mono16_binarize_tile(b.p, a.p);
    // The test is a signed one, so 0x8000 becomes 0 although it is large as an unsigned number.
    for (int i = 0; i < 1024; i++) ASSERT_EQ(b.as<u16>()[i], (i16)a.as<u16>()[i] > 0 ? 0x4000 : 0);
    pf_mono16_invert_tile(b.p, a.p);
    // The sum is taken modulo 65536, which lets the check hold for the out-of-range 0x8000 as
    // well: its inverse is 0xC000.
    for (int i = 0; i < 1024; i++) ASSERT_EQ((u16)(b.as<u16>()[i] + a.as<u16>()[i]), 0x4000);
    // Rectangle taken modulo 32.
    std::memcpy(b.p, a.p, 2048);
    // Reduces to columns 3 to 8 and rows 5 and 6; right and bottom are exclusive. The negative top
    // checks that the reduction also works below zero.
    Rect r = {64 + 3, -32 + 5, 64 + 9, -32 + 7};
    pf_mono16_invert_rect(&r, b.p);
    for (int i = 0; i < 1024; i++) {
        int x = i & 31, y = i >> 5;
        bool in = x >= 3 && x < 9 && y >= 5 && y < 7;
        ASSERT_EQ(b.as<u16>()[i], in ? (u16)(0x4000 - a.as<u16>()[i]) : a.as<u16>()[i]) << i;
    }
    // mul_rect widens to groups of 8 columns.
    for (int i = 0; i < 1024; i++) m.as<u16>()[i] = (u16)rng.value();
    // State 0 passes a constant factor in the last argument, state 1 the address of a mask tile.
    for (int state = 0; state < 2; state++) {
        std::memcpy(b.p, a.p, 2048);
        // Columns 10 to 16 widen to 8 to 23, as the left edge rounds down and the right edge up to
        // a multiple of 8. Rows are not widened.
        Rect q = {10, 2, 17, 4};
        pf_mono16_mul_rect(&q, b.p, state, state ? (u64)(uintptr_t)m.p : 0x2000);
        for (int i = 0; i < 1024; i++) {
            int x = i & 31, y = i >> 5;
            u32 mv = state ? m.as<u16>()[i] : 0x2000;
            bool in = x >= 8 && x < 24 && y >= 2 && y < 4;
            ASSERT_EQ(b.as<u16>()[i], in ? (u16)((a.as<u16>()[i] * mv) >> 14) : a.as<u16>()[i]) << state << " " << i;
        }
    }
}

// Spot checks that table entries point to the function of the same name and format, so that two
// swapped members of equal signature would be noticed.
TEST(Mask, TableMembers)
{
    for (int fid = 0; fid < 3; fid++) {
        const PixelFormat* pf = kPf[fid];
        EXPECT_NE(pf->luma_to_transparency, nullptr);
        EXPECT_NE(pf->mask8_block, nullptr);
    }
    EXPECT_EQ(pf_color16x4.mask_from_alpha, pf_color16x4_mask_from_alpha);
    EXPECT_EQ(pf_dual16x2.apply_inverse_mask, pf_dual16x2_apply_inverse_mask);
    EXPECT_EQ(pf_mono16.bits_equal_colour, pf_mono16_bits_equal_colour);
    EXPECT_EQ(pf_mono16.mask8_distance, pf_mono16_mask8_distance);
    EXPECT_EQ(pf_dual16x2.cut_by_mask, pf_dual16x2_cut_by_mask);
    EXPECT_EQ(pf_color16x4.mask8_threshold, pf_color16x4_mask8_threshold);
}

namespace {
// Reference for one mask value `m` and source alpha `a`, kept as plain scalar arithmetic for the
// whole-tile comparison.
u16 ref_combine(u16 m, u16 a, u32 op)
{
    // The factor is slightly above 1, so alphas from 16352 up already reach 0x4000; the cap also
    // takes care of out-of-range alphas.
    u32 ap = std::min<u32>(((u32)a * 32834) >> 15, 0x4000);
    if (op == 1 || op == 2) {
        // The signed distance to the target, 0x4000 for op 1 and 0 for op 2, times a'. For op 2 it
        // is negative or zero as long as the mask is in range.
        i32 p = (i32)(i16)(u16)((op == 1 ? 0x4000 : 0) - m) * (i32)ap;
        u16 q = (u16)(p >> 14);
        // A small positive product would shift to 0 and the mask would never reach full, so it
        // moves by at least 1. Negative products need no such help: -1 >> 14 is already -1.
        if (q == 0 && p != 0) q = 1;
        return (u16)(m + q);
    }
    if (op == 3) return (u16)((m * ap) >> 14);
    // Op 0 and any number above 3 replace the mask with a'.
    return (u16)ap;
}
} // namespace

// Whole tiles of random masks and source alphas (some out of range) against
// the per-value rule, for every operation and format.
TEST(Mask, MaskFromAlphaRandomTiles)
{
    PixRng rng(0xA1FA);
    PixBuf src(8192), mk(2048), want(2048);
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid), bpp = 2 * n;
        // Runs to 4 so that a number past the named operations is covered too; it must act like op
        // 0.
        for (u32 op = 0; op < 5; op++) {
            pixtest_random_pixels(src.p, 1024, rng, fid);
            // Every 41st pixel gets an alpha far above 0x4000, from 0xFFFF downwards, to exercise
            // the cap.
            for (int i = 0; i < 1024; i += 41) pixtest_store(src.p, i, bpp, opaque_alpha(fid, (u16)(0xFFFF - i)));
            for (int i = 0; i < 1024; i++) mk.as<u16>()[i] = (u16)rng.value();
            for (int i = 0; i < 1024; i++) {
                // Alpha is the last channel, so the shift is 48, 16 or 0 bits.
                u16 a = (u16)(pixtest_load(src.p, i, bpp) >> (16 * (n - 1)));
                want.as<u16>()[i] = ref_combine(mk.as<u16>()[i], a, op);
            }
            u64 slot = (u64)(uintptr_t)src.p;
            kPf[fid]->mask_from_alpha(mk.p, 1, &slot, op, 0);
            ASSERT_TRUE(pixtest_compare(mk.p, want.p, 1024, 2)) << "format " << fid << " op " << op;
        }
    }
}

// 8-bit planes of random tiles (every alpha value reachable) against the
// per-pixel rules, for random widths, rows and thresholds.
TEST(Mask, ThresholdPlanesRandomTiles)
{
    PixRng rng(0x7E5);
    PixBuf tile(8192);
    std::vector<u8> plane(40 * 32), want;
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid), bpp = 2 * n;
        for (int iter = 0; iter < 60; iter++) {
            pixtest_random_pixels(tile.p, 1024, rng, fid);
            const i32 w = 1 + (i32)rng.below(32), rows = 1 + (i32)rng.below(32);
            const u32 level = rng.below(256), ref = fid == 2 ? level : level << 24;
            // Reaches from below zero to above 255: a negative tolerance leaves the level in
            // charge, and one of 255 or more drops every pixel.
            const i32 tol = (i32)rng.below(300) - 20;
            const int slot_kind = iter % 3;
            u64 slot = (u64)(uintptr_t)tile.p;
            std::fill(plane.begin(), plane.end(), 0xEE);
            // The expected plane starts from the same 0xEE filling, so comparing whole planes also
            // catches writes outside the w by rows area.
            want = plane;
            for (i32 y = 0; y < rows; y++)
                for (i32 x = 0; x < w; x++) {
                    u16 a = (u16)(pixtest_load(tile.p, y * 32 + x, bpp) >> (16 * (n - 1)));
                    u8 b = mask8_of(a);
                    i32 t = std::max<i32>((i16)level, (i16)tol);
                    // mask8_clear looks at the full 16-bit alpha, not the narrowed one. An alpha
                    // of 1 narrows to 0 (8415 >> 14) yet is not clear, so it gives 0 here, not
                    // 0xFF.
                    want[y * 40 + x] = slot_kind == 0 ? b : slot_kind == 1 ? ((i32)b > t ? b : 0) : (a == 0 ? 0xFF : 0);
                }
            if (slot_kind == 0) kPf[fid]->mask8_alpha(plane.data(), 40, w, rows, 1, &slot);
            else if (slot_kind == 1) kPf[fid]->mask8_threshold(plane.data(), 40, w, rows, 1, &slot, ref, tol);
            else kPf[fid]->mask8_clear(plane.data(), 40, w, rows, 1, &slot);
            ASSERT_EQ(plane, want) << "format " << fid << " kind " << slot_kind << " width " << w << " rows " << rows;
        }
    }
}
