// Box-sum kernels against a scalar reference, and the cases that show the
// count and the written values stay sound.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/boxsum.h"
#include "pixel/boxsum_simd.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

struct RefAcc {
    u32 s[4];
    u32 n;
};

void ref_widen(int fmt, u64 px, u32 x[4])
{
    if (fmt == 0) {
        for (int k = 0; k < 4; k++) x[k] = (u32)(px >> (16 * k) & 0xFFFF);
    } else if (fmt == 1) {
        x[0] = x[1] = x[2] = (u32)(px & 0xFFFF);
        x[3] = (u32)(px >> 16 & 0xFFFF);
    } else {
        x[0] = x[1] = x[2] = x[3] = (u32)(px & 0xFFFF);
    }
}

void ref_step(RefAcc& a, int fmt, u64 px, int sign)
{
    u32 x[4];
    ref_widen(fmt, px, x);
    for (int k = 0; k < 4; k++) a.s[k] += (u32)sign * (x[k] >> 1);
    if (x[3] > 0) a.n += (u32)sign;
}

// kind 0 average, 1 opaque, 2 normalised.
u64 ref_out(const RefAcc& a, int fmt, int kind, u64 fallback)
{
    u32 o[4] = {0, 0, 0, 0};
    if (a.n != 0) {
        float s[4], v[4];
        for (int k = 0; k < 4; k++) s[k] = (float)(i32)a.s[k];
        u32 fw[4];
        u64 fb = fmt == 0 ? fallback
                 : fmt == 1 ? ((fallback >> 32 & 0xFFFF) | (fallback >> 48) << 16)
                            : (fallback >> 48);
        ref_widen(fmt, fb, fw);
        for (int k = 0; k < 4; k++) {
            float q;
            if (kind == 0) {
                q = s[k] / (float)(i32)a.n;
            } else if (kind == 1) {
                for (int j = 0; j < 4; j++) v[j] = (i32)a.s[3] > 0 ? s[j] : (float)fw[j];
                q = (v[k] / std::fmax(v[3], 1.0f)) * 8192.0f;
            } else {
                q = (s[k] / std::fmax(s[3], 1.0f)) * 8192.0f;
            }
            q = q < 8192.0f ? q : 8192.0f;
            i32 r = (i32)std::nearbyint(q);
            r = r < -32768 ? -32768 : r > 32767 ? 32767 : r;
            i32 m = 2 * r + 1;
            o[k] = (u32)(m < 0 ? 0 : m > 0x4000 ? 0x4000 : m);
        }
        for (int k = 0; k < 3; k++) o[k] = o[k] < o[3] ? o[k] : o[3];
    }
    if (fmt == 0) return (u64)o[0] | (u64)o[1] << 16 | (u64)o[2] << 32 | (u64)o[3] << 48;
    if (fmt == 1) return (u64)o[2] | (u64)o[3] << 16;
    return o[3];
}

struct Slots {
    BoxSumAdd add[2];        // columns, rows
    BoxSumSlide slide[2][3]; // [columns, rows][average, opaque, normalised]
};

Slots slots_of(const PixelFormat* pf)
{
    return {{pf->boxsum_columns_add, pf->boxsum_rows_add},
            {{pf->boxsum_columns_average, pf->boxsum_columns_average_opaque, pf->boxsum_columns_average_normalized},
             {pf->boxsum_rows_average, pf->boxsum_rows_average_opaque, pf->boxsum_rows_average_normalized}}};
}

const PixelFormat* const kFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

bool valid(u64 px, int fmt)
{
    u32 bpp = pixtest_bpp(fmt);
    if (bpp == 2) return px <= 0x4000;
    u32 a = (u32)(px >> (bpp == 8 ? 48 : 16) & 0xFFFF);
    if (a > 0x4000) return false;
    for (u32 c = 0; c + 1 < bpp / 2; c++)
        if ((px >> (16 * c) & 0xFFFF) > a) return false;
    return true;
}

} // namespace

// Every slot of every format equals the reference on random tiles, random
// primed accumulators, random flags and rectangles: the written tile and the
// accumulators after the pass. Every written pixel is valid.
TEST(BoxSum, MatchesReference)
{
    PixRng rng(0xB0C5);
    for (int fmt = 0; fmt < 3; fmt++) {
        const u32 bpp = pixtest_bpp(fmt);
        const Slots sl = slots_of(kFormats[fmt]);
        PixBuf in(1024 * bpp), out(1024 * bpp), prime(1024 * bpp), dst(1024 * bpp), want(1024 * bpp);
        for (int dir = 0; dir < 2; dir++)
            for (int kind = -1; kind < 3; kind++)
                for (int round = 0; round < 40; round++) {
                    pixtest_random_pixels(in.p, 1024, rng, fmt);
                    pixtest_random_pixels(out.p, 1024, rng, fmt);
                    pixtest_random_pixels(prime.p, 1024, rng, fmt);
                    pixtest_random_pixels(dst.p, 1024, rng, fmt);
                    if (round % 5 == 0) // thin content: alphas of 0 and 1 only
                        for (int i = 0; i < 1024; i++)
                            pixtest_store(in.p, i, bpp, rng.below(2) ? (bpp == 8 ? 1ull << 48 : bpp == 4 ? 1u << 16 : 1) : 0);
                    u32 x0 = rng.below(32), y0 = rng.below(32);
                    u32 w = 1 + rng.below(32 - x0), rows = 1 + rng.below(32 - y0), start = y0 * 32 + x0;
                    u8 fa = (u8)(rng.below(4) != 0), fr = (u8)(rng.below(4) != 0);
                    u64 fallback = pixtest_random_pixel(rng, 0);
                    BoxSumAccumulator acc[32];
                    RefAcc ref[32];
                    memset(acc, 0, sizeof acc);
                    memset(ref, 0, sizeof ref);
                    // Prime: the part of the window before the first output, added
                    // through the add slot itself (checked against the reference).
                    sl.add[dir](1, nullptr, w, rows, start, acc, prime.p);
                    for (u32 y = 0; y < rows; y++)
                        for (u32 x = 0; x < w; x++)
                            ref_step(ref[dir == 0 ? x : y], fmt, pixtest_load(prime.p, start + y * 32 + x, bpp), 1);
                    memcpy(want.p, dst.p, 1024 * bpp);
                    if (kind < 0) {
                        sl.add[dir](fa, nullptr, w, rows, start, acc, in.p);
                        if (fa)
                            for (u32 y = 0; y < rows; y++)
                                for (u32 x = 0; x < w; x++)
                                    ref_step(ref[dir == 0 ? x : y], fmt, pixtest_load(in.p, start + y * 32 + x, bpp), 1);
                    } else {
                        sl.slide[dir][kind](fa, fr, w, rows, start, acc, in.p, out.p, fallback, dst.p);
                        for (u32 y = 0; y < rows; y++)
                            for (u32 x = 0; x < w; x++) {
                                u32 idx = start + y * 32 + x;
                                RefAcc& a = ref[dir == 0 ? x : y];
                                if (fa) ref_step(a, fmt, pixtest_load(in.p, idx, bpp), 1);
                                pixtest_store(want.p, idx, bpp, ref_out(a, fmt, kind, fallback));
                                if (fr) ref_step(a, fmt, pixtest_load(out.p, idx, bpp), -1);
                            }
                    }
                    std::string what = "fmt " + std::to_string(fmt) + " dir " + std::to_string(dir) + " kind " +
                                       std::to_string(kind);
                    ASSERT_TRUE(pixtest_compare(dst.p, want.p, 1024, bpp)) << what;
                    for (int i = 0; i < 32; i++) {
                        ASSERT_EQ(memcmp(acc[i].sum, ref[i].s, 16), 0) << what << " acc " << i;
                        ASSERT_EQ(acc[i].count, ref[i].n) << what << " acc " << i;
                    }
                    for (u32 y = 0; y < rows; y++)
                        for (u32 x = 0; x < w; x++) {
                            u64 px = pixtest_load(dst.p, start + y * 32 + x, bpp);
                            ASSERT_TRUE(valid(px, fmt)) << what << " " << pixtest_pixel_str(px, bpp);
                        }
                }
    }
}

namespace {

// Slides one column pass over a tile filled with `px` (window = the tile's
// 32 rows, primed), returns the pixel written at row 0 column 0.
u64 blur_uniform(int fmt, int kind, u64 px, u64 fallback = 0)
{
    const u32 bpp = pixtest_bpp(fmt);
    PixBuf t(1024 * bpp), dst(1024 * bpp);
    for (int i = 0; i < 1024; i++) pixtest_store(t.p, i, bpp, px);
    BoxSumAccumulator acc[32];
    memset(acc, 0, sizeof acc);
    Slots sl = slots_of(kFormats[fmt]);
    sl.add[0](1, nullptr, 32, 32, 0, acc, t.p);
    sl.slide[0][kind](0, 0, 32, 32, 0, acc, nullptr, nullptr, fallback, dst.p);
    return pixtest_load(dst.p, 0, bpp);
}

} // namespace

// Opaque pure colours keep their colour and stay opaque: pixels with content
// are counted by their alpha, not by their first channel. Averages are
// marked by the lowest bit but never exceed 0x4000 or the alpha.
TEST(BoxSum, UniformWindows)
{
    struct Case {
        int fmt, kind;
        u64 px, want;
    } cases[] = {
        {0, 0, 0x4000400000000000ull, 0x4000400000010001ull}, // opaque red
        {0, 1, 0x4000400000000000ull, 0x4000400000010001ull},
        {0, 2, 0x4000400000000000ull, 0x4000400000010001ull},
        {0, 0, 0x4000000000000000ull, 0x4000000100010001ull}, // opaque black
        {0, 0, 0x4000000040000000ull, 0x4000000140000001ull}, // opaque green
        {1, 0, 0x40000000ull, 0x40000001ull},                 // grey: opaque black
        {1, 1, 0x40000000ull, 0x40000001ull},
        {0, 0, 0x4000200120000000ull, 0x4000200120010001ull}, // 0x2000 and 0x2001 both give 0x2001
        {0, 0, 0x2000100010001000ull, 0x2001100110011001ull}, // half transparent grey keeps its alpha
        {0, 1, 0x2000100010001000ull, 0x4000200120012001ull}, // opaque form un-premultiplies
        {0, 0, 0, 0},                                         // transparent window writes 0
        {2, 0, 0x2000, 0x2001},
        {2, 1, 0x2000, 0x4000},
        {2, 0, 0x4000, 0x4000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pixtest_pixel_str(blur_uniform(c.fmt, c.kind, c.px), pixtest_bpp(c.fmt)),
                  pixtest_pixel_str(c.want, pixtest_bpp(c.fmt)))
            << "fmt " << c.fmt << " kind " << c.kind << " in " << pixtest_pixel_str(c.px, pixtest_bpp(c.fmt));
}

// A window whose counted pixels all have alpha 1 has an alpha sum of 0: the
// opaque kernels write the fallback colour over its own alpha, and a
// transparent fallback writes no colour instead of dividing by zero.
TEST(BoxSum, OpaqueFallback)
{
    EXPECT_EQ(pixtest_pixel_str(blur_uniform(0, 1, 1ull << 48, 0x4000300020001000ull), 8),
              pixtest_pixel_str(0x4000300120011001ull, 8));
    EXPECT_EQ(pixtest_pixel_str(blur_uniform(1, 1, 1u << 16, 0x4000300020001000ull), 4),
              pixtest_pixel_str(0x40003001ull, 4));
    EXPECT_EQ(pixtest_pixel_str(blur_uniform(0, 1, 1ull << 48, 0), 8), pixtest_pixel_str(0x0001000100010001ull, 8));
}

// Both flags 0: the average of the unchanged accumulators is written and the
// accumulators stay as they were.
TEST(BoxSum, NoFlagsWritesCurrentAverage)
{
    BoxSumAccumulator acc[4] = {{{0x1000, 0x2000, 0x3000, 0x4000}, 2},
                                {{0, 0, 0, 0}, 0},
                                {{8192, 8192, 8192, 8192}, 1},
                                {{100, 200, 300, 400}, 4}};
    BoxSumAccumulator before[4];
    memcpy(before, acc, sizeof acc);
    PixBuf dst(8192);
    pf_color16x4.boxsum_rows_average(0, 0, 2, 4, 0, acc, nullptr, nullptr, 0, dst.p);
    EXPECT_EQ(memcmp(acc, before, sizeof acc), 0);
    const u64 want[3] = {0x4000300120011001ull, 0, 0x4000400040004000ull};
    EXPECT_EQ(pixtest_pixel_str(pixtest_load(dst.p, 0, 8), 8), pixtest_pixel_str(want[0], 8));
    EXPECT_EQ(pixtest_pixel_str(pixtest_load(dst.p, 32, 8), 8), pixtest_pixel_str(want[1], 8));
    EXPECT_EQ(pixtest_pixel_str(pixtest_load(dst.p, 64, 8), 8), pixtest_pixel_str(want[2], 8));
    // 100/4 = 25 -> 51, 200/4 = 50 -> 101, 300/4 = 75 -> 151, 400/4 = 100 -> 201
    EXPECT_EQ(pixtest_pixel_str(pixtest_load(dst.p, 96, 8), 8), pixtest_pixel_str(0x00C9009700650033ull, 8));
}

// Averages of any accumulator state, against the reference's float division:
// quotients at and next to halves, counts that change from window to window
// and back, wrapped and negative sums, every kind and both directions.
TEST(BoxSum, AveragesOfAnyWindowStateMatchTheDivision)
{
    PixRng rng(0xA7E);
    for (int fmt = 0; fmt < 3; fmt++) {
        const u32 bpp = pixtest_bpp(fmt);
        const Slots sl = slots_of(kFormats[fmt]);
        PixBuf dst(1024 * bpp), want(1024 * bpp);
        for (int round = 0; round < 300; round++) {
            BoxSumAccumulator acc[32];
            RefAcc ref[32];
            const u32 shared = 1 + rng.below(1200);
            for (int i = 0; i < 32; i++) {
                u32 n = rng.below(4) ? shared : rng.below(8) == 0 ? (u32)rng.next() : 1 + rng.below(2000);
                if (rng.below(16) == 0) n = 0;
                for (int k = 0; k < 4; k++) {
                    u32 q = rng.below(8200), s;
                    switch (rng.below(4)) {
                    case 0: s = (u32)(((u64)(2 * q + 1) * n) / 2); break;        // a half, or just below one
                    case 1: s = (u32)((u64)q * n + n / 2 + rng.below(3) - 1); break; // next to a half
                    case 2: s = (u32)((u64)q * n + rng.below(n ? n : 1)); break;
                    default: s = (u32)rng.next(); break;
                    }
                    acc[i].sum[k] = ref[i].s[k] = s;
                }
                acc[i].count = ref[i].n = n;
            }
            const int kind = round % 3, dir = (round / 3) % 2;
            const u64 fallback = pixtest_random_pixel(rng, 0);
            // both flags 0: every pixel writes its window's average as it stands
            const u32 w = dir == 0 ? 32 : 1 + rng.below(32), rows = dir == 0 ? 1 + rng.below(32) : 32;
            memset(dst.p, 0, 1024 * bpp);
            memset(want.p, 0, 1024 * bpp);
            sl.slide[dir][kind](0, 0, w, rows, 0, acc, nullptr, nullptr, fallback, dst.p);
            for (u32 y = 0; y < rows; y++)
                for (u32 x = 0; x < w; x++)
                    pixtest_store(want.p, y * 32 + x, bpp, ref_out(ref[dir == 0 ? x : y], fmt, kind, fallback));
            ASSERT_TRUE(pixtest_compare(dst.p, want.p, 1024, bpp))
                << "fmt " << fmt << " dir " << dir << " kind " << kind << " round " << round;
        }
    }
}

// The colour slots' two implementations (one pixel a 128-bit register, two
// pixels a 256-bit register) give the same tile and accumulators: random
// valid and arbitrary pixels (alphas of 0 included), accumulators primed
// with any values (wrapped sums, counts of 0, 1 and huge), every flag pair,
// odd and even widths and offsets.
TEST(BoxSum, WideColourKernelsEqualTheNarrowOnes)
{
    if (!boxsum_wide_usable()) GTEST_SKIP() << "no AVX2 here";
    PixRng rng(0xB0C6);
    PixBuf in(8192), out(8192), dst_a(8192), dst_b(8192);
    for (int round = 0; round < 1200; round++) {
        const int k = round % 6;
        const bool arbitrary = round % 4 == 3;
        for (PixBuf* b : {&in, &out, &dst_a}) {
            pixtest_random_pixels(b->p, 1024, rng, 0);
            if (arbitrary)
                for (int i = 0; i < 1024; i++) pixtest_store(b->p, i, 8, (u64)rng.next() << 32 | rng.next());
            if (round % 5 == 0) // patches without content
                for (int i = 0; i < 1024; i++)
                    if (rng.below(3) == 0) pixtest_store(b->p, i, 8, pixtest_load(b->p, i, 8) & 0x0000FFFFFFFFFFFFull);
        }
        memcpy(dst_b.p, dst_a.p, 8192);
        const u32 x0 = rng.below(32), y0 = rng.below(32);
        const u32 w = 1 + rng.below(32 - x0), rows = 1 + rng.below(32 - y0);
        const u8 fa = (u8)(rng.below(4) != 0), fr = (u8)(rng.below(4) != 0);
        const u64 fallback = rng.below(2) ? pixtest_random_pixel(rng, 0) : (u64)rng.next() << 32 | rng.next();
        BoxSumAccumulator a[32], b[32];
        for (auto& acc : a) {
            for (u32& v : acc.sum) v = round % 3 == 0 ? rng.next() : rng.below(1 << 20);
            const u32 c = rng.below(8);
            acc.count = c == 0 ? 0 : c == 1 ? 1 : c == 2 ? 0xFFFFFFFFu - rng.below(4) : c == 3 ? rng.next() : rng.below(400);
        }
        memcpy(b, a, sizeof a);
        boxsum_color16x4_narrow[k](fa, fr, w, rows, y0 * 32 + x0, a, in.p, out.p, fallback, dst_a.p);
        // the 256-bit kernels, and every other pass the 512-bit ones where they run
        const BoxSumSlide* wide = (round / 6) % 2 && boxsum_wide512_usable() ? boxsum_color16x4_wide512 : boxsum_color16x4_wide;
        wide[k](fa, fr, w, rows, y0 * 32 + x0, b, in.p, out.p, fallback, dst_b.p);
        ASSERT_EQ(memcmp(dst_a.p, dst_b.p, 8192), 0) << "round " << round << " kernel " << k << " at " << x0 << "," << y0 << " size " << w << "x" << rows;
        for (int i = 0; i < 32; i++) {
            ASSERT_EQ(memcmp(a[i].sum, b[i].sum, 16), 0) << "round " << round << " kernel " << k << " accumulator " << i;
            ASSERT_EQ(a[i].count, b[i].count) << "round " << round << " kernel " << k << " accumulator " << i;
        }
    }
}

namespace {

// The written value of one lane for sum s over count n, as the reference
// divides: 2 * round(min(s / n, 8192)) + 1 within 0..0x4000.
u32 lane_average(i32 s, i32 n)
{
    float q = (float)s / (float)n;
    q = q < 8192.0f ? q : 8192.0f;
    i32 r = (i32)std::nearbyint(q);
    i32 m = 2 * r + 1;
    return (u32)(m < 0 ? 0 : m > 0x4000 ? 0x4000 : m);
}

} // namespace

// Every sum a window of n pixels can round at, through the average kernels of
// both directions of every wide implementation that runs here, for every
// count the colour kernels serve without a
// division (odd 3 .. BOXSUM_RECIP_MAX) and counts next to them: sums from -2n
// (where the quotient rounds past 0 towards -1) to 8193n + n (past the limit
// 8192). Beyond that range both the quotient and the kernels' rounding are
// monotone in the sum and already at their extremes (0 and 0x4000), so this
// covers every sum. The tiles add 1 to every lane and remove 0 at every pixel
// (all pixels with content), so the 32 x 32 windows of one call walk 4096
// consecutive sums: lane k of column (or row) c starts at s0 + (4c + k) 32.
TEST(BoxSum, AverageOfEveryReachableSumMatchesTheDivision)
{
    PixBuf in(8192), out(8192), dst(8192);
    for (int i = 0; i < 1024; i++) {
        pixtest_store(in.p, i, 8, 0x0002000200020002ull);
        pixtest_store(out.p, i, 8, 0x0001000100010001ull);
    }
    std::vector<i32> counts;
    for (i32 n = 3; n <= BOXSUM_RECIP_MAX + 2; n += 2) counts.push_back(n);
    for (i32 n : {1, 2, 4, 6, 14, 28, 254, 256, 258}) counts.push_back(n);
    // every implementation that runs here (the narrow one divides)
    std::vector<const BoxSumSlide*> impls;
    if (boxsum_wide_usable()) impls.push_back(boxsum_color16x4_wide);
    if (boxsum_wide512_usable()) impls.push_back(boxsum_color16x4_wide512);
    if (impls.empty()) GTEST_SKIP() << "no AVX2 here";
    // The expected values depend on the count and the sums alone, not on the
    // implementation: they are worked out once and every implementation's
    // tile of both directions is compared with them whole (a lane by lane
    // search only names the first difference when there is one). Lane k of
    // pixel p is element 4p + k of a tile (colours below the alpha).
    std::vector<u16> expected[2] = {std::vector<u16>(4096), std::vector<u16>(4096)};
    u16* const along[2] = {expected[0].data(), expected[1].data()};
    for (i32 n : counts) {
        for (i64 s0 = -2 * (i64)n - 1; s0 <= 8194 * (i64)n; s0 += 4096) {
            // lane k of column (dir 0) or row (dir 1) c at step holds sum
            // s0 + (4c + k) 32 + step + 1
            u16* e = along[0];
            for (int step = 0; step < 32; step++)
                for (int c = 0; c < 32; c++)
                    for (int k = 0; k < 4; k++) *e++ = (u16)lane_average((i32)(s0 + 1 + (4 * c + k) * 32 + step), n);
            for (int c = 0; c < 32; c++)
                for (int step = 0; step < 32; step++) memcpy(&along[1][(c * 32 + step) * 4], &along[0][(step * 32 + c) * 4], 8);
            for (const BoxSumSlide* impl : impls)
                for (int dir = 0; dir < 2; dir++) {
                    BoxSumAccumulator acc[32];
                    for (int c = 0; c < 32; c++) {
                        for (int k = 0; k < 4; k++) acc[c].sum[k] = (u32)(i32)(s0 + (4 * c + k) * 32);
                        acc[c].count = (u32)(n - 1);
                    }
                    impl[dir == 0 ? 0 : 3](1, 1, 32, 32, 0, acc, in.p, out.p, 0, dst.p);
                    u64 tile[1024];
                    memcpy(tile, dst.p, sizeof tile);
                    if (memcmp(tile, along[dir], sizeof tile) != 0) {
                        for (int c = 0; c < 32; c++)
                            for (int step = 0; step < 32; step++) {
                                const u64 px = tile[dir == 0 ? step * 32 + c : c * 32 + step];
                                for (int k = 0; k < 4; k++) {
                                    const u32 got = (u32)(px >> (16 * k) & 0xFFFF), w = along[0][(step * 32 + c) * 4 + k];
                                    if (got != w)
                                        FAIL() << "implementation " << (impl == boxsum_color16x4_wide ? 256 : 512) << " count " << n << " sum "
                                               << s0 + (4 * c + k) * 32 + step + 1 << " dir " << dir << " wrote " << got << " want " << w;
                                }
                            }
                        FAIL() << "the tile differs where no lane does";
                    }
                    for (int c = 0; c < 32; c++) ASSERT_EQ(acc[c].sum[0], (u32)(i32)(s0 + 4 * c * 32 + 32)) << "count " << n;
                }
        }
    }
}

// The blur's common case in the colour kernels: average slots with both
// flags over pixels with content, windows of one count (odd and even, 1, 9,
// large) or of mixed counts, rectangles of every width and offset (widths
// of four pixels and multiples of four often, as a blur's edge lines); a pixel
// without content here and there (the whole pass is then redone the general
// way), and output written over its own input. The 256-bit kernels equal the
// 128-bit ones, tile and accumulators.
TEST(BoxSum, WideBlurStepsEqualTheNarrowOnes)
{
    if (!boxsum_wide_usable()) GTEST_SKIP() << "no AVX2 here";
    PixRng rng(0xB1E5);
    PixBuf in(8192), out(8192), dst_a(8192), dst_b(8192);
    const u32 windows[] = {1, 2, 3, 9, 33, 65, 254, 255, 256, 257, 1001};
    for (int round = 0; round < 3000; round++) {
        const int k = (round % 2) * 3; // columns, rows average
        const u32 window = windows[rng.below(sizeof windows / sizeof windows[0])];
        pixtest_random_pixels(in.p, 1024, rng, 0);
        pixtest_random_pixels(out.p, 1024, rng, 0);
        pixtest_random_pixels(dst_a.p, 1024, rng, 0);
        for (PixBuf* b : {&in, &out}) // content everywhere (alpha 0 raised to 1)
            for (int i = 0; i < 1024; i++)
                if (!(pixtest_load(b->p, i, 8) >> 48)) pixtest_store(b->p, i, 8, pixtest_load(b->p, i, 8) | 1ull << 48);
        if (round % 7 == 3) // one pixel without content
            pixtest_store((rng.below(2) ? &in : &out)->p, (int)rng.below(1024), 8, rng.below(2) ? 0 : 0x0000000100020003ull);
        if (round % 11 == 5) // arbitrary values (colours above alpha, above 0x4000)
            for (int i = 0; i < 1024; i++)
                if (rng.below(4) == 0) pixtest_store(in.p, i, 8, ((u64)rng.next() << 32 | rng.next()) | 1ull << 48);
        const u32 x0 = rng.below(4) ? 0 : rng.below(32), y0 = rng.below(4) ? 0 : rng.below(32);
        u32 w = rng.below(3) ? 32 - x0 : 1 + rng.below(32 - x0);
        const u32 rows = rng.below(3) ? 32 - y0 : 1 + rng.below(32 - y0);
        if (rng.below(3) == 0 && 32 - x0 >= 4) // a multiple of four pixels (eight-pixel steps and a last four)
            w = 4 * (1 + rng.below((32 - x0) / 4));
        BoxSumAccumulator a[32], b[32];
        for (auto& acc : a) {
            // a window of `window` pixels of valid values, or of any count
            const u32 n = round % 4 >= 2 || rng.below(8) ? window : 1 + rng.below(300); // often one count for all
            for (u32& v : acc.sum) v = (n - 1) * rng.below(0x2001);
            acc.count = n - 1;
        }
        memcpy(b, a, sizeof a);
        memcpy(dst_b.p, dst_a.p, 8192);
        const bool in_place = round % 13 == 6; // dst is the incoming tile
        PixBuf in_b(8192);
        memcpy(in_b.p, in.p, 8192);
        const u32 start = y0 * 32 + x0;
        boxsum_color16x4_narrow[k](1, 1, w, rows, start, a, in.p, out.p, 0, in_place ? in.p : dst_a.p);
        const BoxSumSlide* wide = (round / 2) % 2 && boxsum_wide512_usable() ? boxsum_color16x4_wide512 : boxsum_color16x4_wide;
        wide[k](1, 1, w, rows, start, b, in_b.p, out.p, 0, in_place ? in_b.p : dst_b.p);
        const std::string what = "round " + std::to_string(round) + " kernel " + std::to_string(k) + " window " +
                                 std::to_string(window) + " at " + std::to_string(x0) + "," + std::to_string(y0) +
                                 " size " + std::to_string(w) + "x" + std::to_string(rows);
        ASSERT_EQ(memcmp(in_place ? in.p : dst_a.p, in_place ? in_b.p : dst_b.p, 8192), 0) << what;
        for (int i = 0; i < 32; i++) {
            ASSERT_EQ(memcmp(a[i].sum, b[i].sum, 16), 0) << what << " accumulator " << i;
            ASSERT_EQ(a[i].count, b[i].count) << what << " accumulator " << i;
        }
    }
}
