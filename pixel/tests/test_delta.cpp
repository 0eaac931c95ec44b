// Tile deltas: per-channel references, the history's round trip for every
// block/solid combination, and the predictor's edge cases.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/delta.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// The entry points of one pixel format, so a test body can run unchanged over the formats. The
// tables below fill it by position, and members that share a type, such as enc and enc_raw, can be
// swapped there without a compiler error; TableMembers would report such a swap.
struct Fns {
    PfDeltaOp sub, add_clamped, sub_clamped;
    PfDeltaConst sub_const, const_sub;
    PfDeltaFilter enc, dec, enc_raw, dec_raw;
};
// Indexed by the format number fid: 0 is color16x4, 1 is dual16x2, 2 is mono16. The same number
// goes to nch_of and to the pixtest random pixel helpers, so the rows must keep this order.
const Fns kFns[3] = {
    {pf_color16x4_delta_sub, pf_color16x4_delta_add_clamped, pf_color16x4_delta_sub_clamped,
     pf_color16x4_delta_sub_const, pf_color16x4_delta_const_sub, pf_color16x4_delta_dpcm_encode,
     pf_color16x4_delta_dpcm_decode, pf_color16x4_delta_dpcm_encode_raw, pf_color16x4_delta_dpcm_decode_raw},
    {pf_dual16x2_delta_sub, pf_dual16x2_delta_add_clamped, pf_dual16x2_delta_sub_clamped,
     pf_dual16x2_delta_sub_const, pf_dual16x2_delta_const_sub, pf_dual16x2_delta_dpcm_encode,
     pf_dual16x2_delta_dpcm_decode, pf_dual16x2_delta_dpcm_encode_raw, pf_dual16x2_delta_dpcm_decode_raw},
    {pf_mono16_delta_sub, pf_mono16_delta_add_clamped, pf_mono16_delta_sub_clamped, pf_mono16_delta_sub_const,
     pf_mono16_delta_const_sub, pf_mono16_delta_dpcm_encode, pf_mono16_delta_dpcm_decode,
     pf_mono16_delta_dpcm_encode_raw, pf_mono16_delta_dpcm_decode_raw},
};

// Channels of 16 bits per pixel. A tile of 1024 pixels with four channels takes 1024 * 4 * 2 =
// 8192 bytes, which is why the tile buffers in these tests have that size; the smaller formats use
// the front part.
int nch_of(int fid) { return fid == 0 ? 4 : fid == 1 ? 2 : 1; }

// Clamped pixel, channel by channel.
void ref_clamp(i32* v, int n)
{
    // Alpha is the last channel and is clamped first, because its clamped value is the upper bound
    // of the colours. {0x5000, 0x4800} becomes {0x4000, 0x4000}. With n = 1 the loop below does
    // nothing and the lone value is clamped like an alpha.
    i32 a = std::clamp(v[n - 1], 0, 0x4000);
    v[n - 1] = a;
    for (int c = 0; c < n - 1; c++) v[c] = std::clamp(v[c], 0, a);
}

void ref_apply(u16* out, const u16* a, const u16* b, int n, int count, int sign)
{
    for (int p = 0; p < count; p++) {
        i32 v[4];
        // Both operands are read as signed 16-bit values and the result saturates instead of
        // wrapping. 0x4000 minus 0xC000 is 16384 + 16384 = 32768, held at 32767 and then clamped
        // to 0x4000; a wrapped result would be negative and end up as 0.
        for (int c = 0; c < n; c++) v[c] = std::clamp((i32)(i16)a[p * n + c] + sign * (i32)(i16)b[p * n + c], -32768, 32767);
        ref_clamp(v, n);
        for (int c = 0; c < n; c++) out[p * n + c] = (u16)v[c];
    }
}

void ref_encode(u16* out, const u16* in, int n, bool limited)
{
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            for (int c = 0; c < n; c++) {
                // Neighbours left of or above the tile count as 0. The first pixel is therefore
                // predicted as 0, the rest of the top row from its left neighbour alone, and the
                // left column from the pixel above alone.
                auto at = [&](int xx, int yy) -> u32 { return xx < 0 || yy < 0 ? 0 : in[(yy * 32 + xx) * n + c]; };
                u32 p;
                if (limited) {
                    // The order of the wrap matters: left + up is cut to 16 bits first, then the
                    // upper left is subtracted as a signed number. Left and up of 0x1000 with an
                    // upper left of 0x3000 give -0x1000, which becomes a prediction of 0. Valid
                    // pixels sum to 0x8000 at most and do not wrap.
                    i32 s = (i32)(u16)(at(x - 1, y) + at(x, y - 1)) - (i32)at(x - 1, y - 1);
                    p = (u32)std::min(std::max(s, 0), 0x4000);
                } else {
                    // The raw prediction is taken modulo 65536 with no clamp, so the decoder can
                    // form the same number whatever the values are.
                    p = (u16)(at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1));
                }
                // The residual wraps modulo 65536 as well; adding the prediction back with the
                // same wrap returns the input.
                out[(y * 32 + x) * n + c] = (u16)(in[(y * 32 + x) * n + c] - p);
            }
}

void random_values(u16* p, int count, PixRng& rng)
{
    for (int i = 0; i < count; i++) p[i] = (u16)rng.next();
}

} // namespace

// Every slot against the per-channel rules, on valid tiles and on arbitrary
// 16-bit values (differences are arbitrary values).
TEST(Delta, MatchesReference)
{
    PixRng rng(0xDE17A);
    PixBuf a(8192), b(8192), out(8192), want(8192), tmp(8192);
    for (int fid = 0; fid < 3; fid++) {
        // A tile is 32 x 32 = 1024 pixels; bpp is bytes per pixel, giving 8, 4 and 2 for the three
        // formats.
        const int n = nch_of(fid), count = 1024, bpp = 2 * n;
        const Fns& f = kFns[fid];
        for (int iter = 0; iter < 40; iter++) {
            pixtest_random_pixels(a.p, count, rng, fid);
            // Odd rounds fill b with arbitrary 16-bit values, even rounds with pixels from the
            // helper. Tile a comes from the pixel helper in both, because the limited round trip
            // further down needs valid input.
            if (iter & 1) random_values(b.as<u16>(), count * n, rng);
            else pixtest_random_pixels(b.p, count, rng, fid);
            u16 *pa = a.as<u16>(), *pb = b.as<u16>(), *pw = want.as<u16>();
            // The last argument is 0 in the calls on whole tiles; the one-pixel calls in the later
            // tests pass 1.
            f.sub(out.p, a.p, b.p, 0);
            for (int i = 0; i < count * n; i++) pw[i] = (u16)(pa[i] - pb[i]);
            ASSERT_TRUE(pixtest_compare(out.p, want.p, count, bpp)) << "sub, format " << fid;
            f.add_clamped(out.p, a.p, b.p, 0);
            // The buffer behind pw is shared by the checks of a round, so the expected tile has to
            // be rebuilt before each comparison.
            ref_apply(pw, pa, pb, n, count, 1);
            ASSERT_TRUE(pixtest_compare(out.p, want.p, count, bpp)) << "add_clamped, format " << fid;
            f.sub_clamped(out.p, a.p, b.p, 0);
            ref_apply(pw, pa, pb, n, count, -1);
            ASSERT_TRUE(pixtest_compare(out.p, want.p, count, bpp)) << "sub_clamped, format " << fid;
            u64 c = pixtest_random_pixel(rng, fid);
            const u16* pc = (const u16*)&c;
            f.sub_const(out.p, a.p, &c);
            // i % n picks the channel of the constant that belongs to value i: with four channels,
            // value 6 is channel 2 of pixel 1. The low 16 bits of c are channel 0.
            for (int i = 0; i < count * n; i++) pw[i] = (u16)(pa[i] - pc[i % n]);
            ASSERT_TRUE(pixtest_compare(out.p, want.p, count, bpp)) << "sub_const, format " << fid;
            // Here the constant is the minuend: the result is c - b, the mirror image of
            // sub_const.
            f.const_sub(out.p, &c, b.p);
            for (int i = 0; i < count * n; i++) pw[i] = (u16)(pc[i % n] - pb[i]);
            ASSERT_TRUE(pixtest_compare(out.p, want.p, count, bpp)) << "const_sub, format " << fid;
            // Writing over an input (the history passes out = b).
            std::memcpy(tmp.p, b.p, 8192);
            // tmp is both second operand and output, so a kernel that stored a pixel before it had
            // finished reading it would differ. The reference reads the untouched b.
            f.add_clamped(tmp.p, a.p, tmp.p, 0);
            ref_apply(pw, pa, pb, n, count, 1);
            ASSERT_TRUE(pixtest_compare(tmp.p, want.p, count, bpp)) << "add_clamped in place, format " << fid;
            // Predictors.
            for (int lim = 0; lim < 2; lim++) {
                (lim ? f.enc : f.enc_raw)(out.p, b.p);
                ref_encode(pw, pb, n, lim);
                ASSERT_TRUE(pixtest_compare(out.p, want.p, count, bpp)) << "encode limited " << lim << " format " << fid;
            }
            // Raw decode inverts raw encode for any values.
            f.enc_raw(tmp.p, b.p);
            f.dec_raw(out.p, tmp.p);
            ASSERT_TRUE(pixtest_compare(out.p, b.p, count, bpp)) << "raw round trip, format " << fid;
            // The limited pair is exact for valid pixels.
            f.enc(tmp.p, a.p);
            // Decoding clamps the pixels it stores, which changes nothing for valid ones, so it
            // predicts from the same neighbours as the encoder did. The arbitrary values in b
            // would not survive this clamp, hence the use of a.
            f.dec(out.p, tmp.p);
            ASSERT_TRUE(pixtest_compare(out.p, a.p, count, bpp)) << "limited round trip, format " << fid;
        }
    }
}

// The history's use: difference, raw predictor, decode, apply forward gives
// the new content and backward the old, for every block/solid combination.
TEST(Delta, HistoryRoundTripEveryCombination)
{
    PixRng rng(0x4157);
    PixBuf oldt(8192), newt(8192), diff(8192), coded(8192), restored(8192), cur(8192), expect(8192);
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid), bpp = 2 * n;
        const Fns& f = kFns[fid];
        for (int iter = 0; iter < 40; iter++) {
            // Bit 0 of the round makes the old content a block, bit 1 the new content. Four rounds
            // thus cover the combinations, and the next four repeat them with the solid old value
            // set to 0.
            const bool old_block = iter & 1, new_block = iter & 2;
            u64 oldv = pixtest_random_pixel(rng, fid), newv = pixtest_random_pixel(rng, fid);
            if (iter % 8 >= 4) oldv = 0; // an empty tile is the solid value 0
            pixtest_random_pixels(oldt.p, 1024, rng, fid);
            pixtest_random_pixels(newt.p, 1024, rng, fid);
            // Extremes: 0 <-> 0x4000 in some pixels.
            for (int i = 0; i < 1024; i += 97) {
                // Pixels 0, 97, 194 and so on up to 970 go from 0 to 0x4000 in their channels, so
                // a redo has to climb the full range there and an undo has to fall by it.
                std::memset(oldt.bytes() + i * bpp, 0, bpp);
                for (int c = 0; c < n; c++) newt.as<u16>()[i * n + c] = 0x4000;
            }
            if (!old_block && !new_block) {
                // The results start as all ones because the checks compare whole 64-bit values:
                // for a two- or four-byte pixel, upper bytes left unwritten would show up as a
                // mismatch.
                u64 d = 0xFFFFFFFFFFFFFFFFull, back = 0xFFFFFFFFFFFFFFFFull, fwd = 0xFFFFFFFFFFFFFFFFull;
                f.sub(&d, &newv, &oldv, 1);
                f.add_clamped(&fwd, &oldv, &d, 1);
                f.sub_clamped(&back, &newv, &d, 1);
                ASSERT_EQ(fwd, newv) << "solid redo, format " << fid;
                ASSERT_EQ(back, oldv) << "solid undo, format " << fid;
                continue;
            }
            // In the three forms the difference is new minus old; what varies is which side is a
            // full tile and which a single pixel value.
            if (old_block && new_block) f.sub(diff.p, newt.p, oldt.p, 0);
            else if (new_block) f.sub_const(diff.p, newt.p, &oldv);
            else f.const_sub(diff.p, &newv, oldt.p);
            // Differences may be negative, so the raw pair is needed. A change from 0x4000 to 0 is
            // 0xC000, which the limited decoder would clamp to 0.
            f.enc_raw(coded.p, diff.p);
            f.dec_raw(restored.p, coded.p);
            ASSERT_TRUE(pixtest_compare(restored.p, diff.p, 1024, bpp));
            // Redo: old content (a solid old content as a filled tile) plus the difference.
            for (int i = 0; i < 1024; i++) {
                // add_clamped takes two tiles, so a solid old content is written out pixel by
                // pixel before the difference is added.
                if (!old_block) pixtest_store(cur.p, i, bpp, oldv);
                else pixtest_store(cur.p, i, bpp, pixtest_load(oldt.p, i, bpp));
                pixtest_store(expect.p, i, bpp, new_block ? pixtest_load(newt.p, i, bpp) : newv);
            }
            // The redo writes over its first operand. cur then holds the new content, and that is
            // what the undo below starts from, so the two steps cannot change places.
            f.add_clamped(cur.p, cur.p, restored.p, 0);
            ASSERT_TRUE(pixtest_compare(cur.p, expect.p, 1024, bpp))
                << "redo, format " << fid << " old block " << old_block << " new block " << new_block;
            // Undo: new content minus the difference.
            for (int i = 0; i < 1024; i++)
                pixtest_store(expect.p, i, bpp, old_block ? pixtest_load(oldt.p, i, bpp) : oldv);
            f.sub_clamped(cur.p, cur.p, restored.p, 0);
            ASSERT_TRUE(pixtest_compare(cur.p, expect.p, 1024, bpp))
                << "undo, format " << fid << " old block " << old_block << " new block " << new_block;
        }
    }
}

TEST(Delta, EdgeCases)
{
    PixBuf a(8192), b(8192), out(8192);
    // 0 -> 0x4000 is 0x4000; 0x4000 -> 0 is 0xC000; undo restores 0x4000 from 0.
    u64 zero = 0, opaque = 0x4000400040004000ull, d = 0;
    pf_color16x4_delta_sub(&d, &opaque, &zero, 1);
    EXPECT_EQ(d, opaque);
    // 0 - 0x4000 wraps to 0xC000 in each channel. Read as signed it is -0x4000, so subtracting it
    // from 0 below gives 0x4000 again.
    pf_color16x4_delta_sub(&d, &zero, &opaque, 1);
    EXPECT_EQ(d, 0xC000C000C000C000ull);
    u64 back = 0;
    pf_color16x4_delta_sub_clamped(&back, &zero, &d, 1);
    EXPECT_EQ(back, opaque);

    // Sum above the alpha: colour cut to the alpha; a negative result becomes 0.
    struct Case {
        // The top 16 bits are alpha. In the first case channel 2 is 0x1000 + 0x2000 = 0x3000, cut
        // to the alpha 0x2000; in the second 0xE000 is -0x2000 and the channel drops to 0. The
        // third takes alpha from 0x5000 to 0x4000, the fourth from -0x1000 to 0.
        u64 a, b, want;
    } add_cases[] = {
        {0x2000100010001000ull, 0x0000200000000000ull, 0x2000200010001000ull},
        {0x2000100010001000ull, 0x0000E00000000000ull, 0x2000000010001000ull},
        {0x3000000000000000ull, 0x2000000000000000ull, 0x4000000000000000ull},
        {0x1000000000000000ull, 0xE000000000000000ull, 0},
    };
    for (const Case& c : add_cases) {
        u64 r = 0;
        pf_color16x4_delta_add_clamped(&r, &c.a, &c.b, 1);
        EXPECT_EQ(r, c.want) << std::hex << c.a << " + " << c.b;
    }

    // Equal tiles differ by zeros, and adding zeros gives the tile back.
    PixRng rng(1);
    pixtest_random_pixels(a.p, 1024, rng, 0);
    pf_color16x4_delta_sub(out.p, a.p, a.p, 0);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(out.as<u16>()[i], 0);
    pf_color16x4_delta_add_clamped(b.p, a.p, out.p, 0);
    EXPECT_EQ(std::memcmp(a.p, b.p, 8192), 0);

    // A tile of one colour: the first pixel keeps its value, everything else is 0.
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid);
        for (int lim = 0; lim < 2; lim++) {
            // Channel c holds 0x1234 + c. Inside the tile left + up - upper left is that same
            // value, and along the top and left edges the one neighbour is, so the residuals
            // vanish. The values lie below 0x4000, so the limited prediction is not cut and both
            // encoders agree.
            for (int i = 0; i < 1024 * n; i++) a.as<u16>()[i] = (u16)(0x1234 + i % n);
            (lim ? kFns[fid].enc : kFns[fid].enc_raw)(out.p, a.p);
            for (int i = 0; i < 1024 * n; i++)
                ASSERT_EQ(out.as<u16>()[i], i < n ? (u16)(0x1234 + i) : 0) << "format " << fid << " value " << i;
        }
    }

    // Values above 0x4000: predictions stay at or below 0x4000, decode clamps.
    for (int i = 0; i < 1024; i++) a.as<u16>()[i] = (u16)(0x6000 + (i & 7));
    pf_mono16_delta_dpcm_encode(out.p, a.p);
    // Input minus residual gives back the prediction. For pixel 1 the left neighbour is 0x6000,
    // the prediction is held at 0x4000 and the residual is 0x2001.
    for (int i = 1; i < 1024; i++) ASSERT_EQ((u16)(a.as<u16>()[i] - out.as<u16>()[i]) <= 0x4000, true) << i;
    pf_mono16_delta_dpcm_decode(b.p, out.p);
    for (int i = 0; i < 1024; i++) ASSERT_LE(b.as<u16>()[i], 0x4000) << i;
    // Pixel 0 is predicted as 0, so its residual is the full 0x6000, and the decoder clamps that
    // to 0x4000.
    EXPECT_EQ(b.as<u16>()[0], 0x4000);

    // One-pixel forms write exactly 8 bytes: the pixel, then zeros.
    u64 slots[3] = {0x5555555555555555ull, 0x5555555555555555ull, 0x5555555555555555ull};
    u64 pa = 0x0000000000002000ull, pb = 0x0000000000000800ull;
    // The middle slot is written and its neighbours keep their pattern, which shows a store wider
    // than 8 bytes. 0x2000 - 0x0800 = 0x1800, and the six bytes above the pixel must read as zero.
    pf_mono16_delta_sub(&slots[1], &pa, &pb, 1);
    EXPECT_EQ(slots[0], 0x5555555555555555ull);
    EXPECT_EQ(slots[1], 0x1800ull);
    EXPECT_EQ(slots[2], 0x5555555555555555ull);
    pa = 0x3000000020003000ull | 0x00000000ull;
    u64 dual_a = 0x20001000ull | (0x7777ull << 32), dual_b = 0x10000800ull;
    // The pixel is the low 32 bits: 0x1000 + 0x0800 = 0x1800 and 0x2000 + 0x1000 = 0x3000. The
    // 0x7777 above it in dual_a must leave no trace in the result.
    pf_dual16x2_delta_add_clamped(&slots[1], &dual_a, &dual_b, 1);
    EXPECT_EQ(slots[1], 0x30001800ull) << "upper bytes of the inputs are not read";
}

// Any differences, also ones no encoder makes: each pixel is the wrapped sum
// of its difference and the prediction from its stored (clamped)
// neighbours, clamped to a valid pixel.
TEST(Delta, LimitedDecodePredictsFromStoredNeighbours)
{
    PixRng rng(31);
    PixBuf in(8192), out(8192);
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid);
        for (int round = 0; round < 8; round++) {
            i16* d = in.as<i16>();
            // Four rounds use full-range differences, which hit the clamps often; the other four
            // stay within -0x1800 to 0x17FF, so more predictions fall between the limits.
            for (int i = 0; i < 1024 * n; i++) d[i] = (i16)(round < 4 ? rng.next() : rng.below(0x3000) - 0x1800);
            kFns[fid].dec(out.p, in.p);
            // Holds pixels after clamping. The loops run in raster order, so the left, upper and
            // upper-left entries are final by the time a pixel reads them.
            std::vector<i32> want(1024 * n);
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 32; x++) {
                    i32 v[4];
                    for (int c = 0; c < n; c++) {
                        const i32 l = x ? want[(y * 32 + x - 1) * n + c] : 0;
                        const i32 u = y ? want[((y - 1) * 32 + x) * n + c] : 0;
                        const i32 ul = x && y ? want[((y - 1) * 32 + x - 1) * n + c] : 0;
                        // Stored neighbours are at most 0x4000, so l + u cannot exceed 0x8000 and
                        // the 16-bit wrap in ref_encode has no counterpart here.
                        const i32 p = std::clamp(l + u - ul, 0, 0x4000);
                        // The sum wraps before it is clamped. A difference of 0x7000 on a
                        // prediction of 0x2000 gives 0x9000, negative as a signed value, so it
                        // ends as 0 and not as 0x4000.
                        v[c] = (i16)(u16)(d[(y * 32 + x) * n + c] + p);
                    }
                    ref_clamp(v, n);
                    for (int c = 0; c < n; c++) want[(y * 32 + x) * n + c] = v[c];
                }
            const u16* got = out.as<u16>();
            for (int i = 0; i < 1024 * n; i++)
                ASSERT_EQ(got[i], (u16)want[i]) << "format " << fid << " round " << round << " value " << i;
        }
    }
}

TEST(Delta, TableMembers)
{
    // Same order as kFns. The pointers are compared for identity, so what the tests above
    // establish about the functions holds for calls made through the format tables too.
    const PixelFormat* pf[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
    for (int fid = 0; fid < 3; fid++) {
        EXPECT_EQ(pf[fid]->delta_sub, kFns[fid].sub);
        EXPECT_EQ(pf[fid]->delta_sub_const, kFns[fid].sub_const);
        EXPECT_EQ(pf[fid]->delta_const_sub, kFns[fid].const_sub);
        EXPECT_EQ(pf[fid]->delta_add_clamped, kFns[fid].add_clamped);
        EXPECT_EQ(pf[fid]->delta_sub_clamped, kFns[fid].sub_clamped);
        EXPECT_EQ(pf[fid]->delta_dpcm_encode, kFns[fid].enc);
        EXPECT_EQ(pf[fid]->delta_dpcm_decode, kFns[fid].dec);
        EXPECT_EQ(pf[fid]->delta_dpcm_encode_raw, kFns[fid].enc_raw);
        EXPECT_EQ(pf[fid]->delta_dpcm_decode_raw, kFns[fid].dec_raw);
    }
}
