// Masked paints against a plain per-channel reference, plus the convergence
// and edge behaviour that the brush engine relies on.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/maskpaint.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

struct MpFns {
    MaskPaintFn f[3][13]; // [format_id][slot]
};

const MpFns kFns = {{
    {pf_color16x4_maskpaint_color, pf_color16x4_maskpaint_color_keep_alpha, pf_color16x4_maskpaint_multiply,
     pf_color16x4_maskpaint_multiply_keep_alpha, pf_color16x4_maskpaint_source,
     pf_color16x4_maskpaint_source_keep_alpha, pf_color16x4_maskpaint_color_even,
     pf_color16x4_maskpaint_color_alpha_floor, pf_color16x4_maskpaint_color_alpha_floor_plane,
     pf_color16x4_maskpaint_max_alpha, pf_color16x4_maskpaint_max_alpha_plane,
     pf_color16x4_maskpaint_max_alpha_source, pf_color16x4_maskpaint_over},
    {pf_dual16x2_maskpaint_color, pf_dual16x2_maskpaint_color_keep_alpha, pf_dual16x2_maskpaint_multiply,
     pf_dual16x2_maskpaint_multiply_keep_alpha, pf_dual16x2_maskpaint_source,
     pf_dual16x2_maskpaint_source_keep_alpha, pf_dual16x2_maskpaint_color_even,
     pf_dual16x2_maskpaint_color_alpha_floor, pf_dual16x2_maskpaint_color_alpha_floor_plane,
     pf_dual16x2_maskpaint_max_alpha, pf_dual16x2_maskpaint_max_alpha_plane,
     pf_dual16x2_maskpaint_max_alpha_source, pf_dual16x2_maskpaint_over},
    {pf_mono16_maskpaint_color, pf_mono16_maskpaint_color, pf_mono16_maskpaint_color, pf_mono16_maskpaint_color,
     pf_mono16_maskpaint_source, pf_mono16_maskpaint_source, pf_mono16_maskpaint_color_even,
     pf_mono16_maskpaint_color_alpha_floor, pf_mono16_maskpaint_color_alpha_floor_plane,
     pf_mono16_maskpaint_color_alpha_floor, pf_mono16_maskpaint_color_alpha_floor_plane,
     pf_mono16_maskpaint_max_alpha_source, pf_mono16_maskpaint_over},
}};

// ---- Reference: one pixel, one channel at a time, straight from the rules.

u16 rmul(u32 a, u32 b) { return (u16)(((u32)(u16)(a * 2) * (u32)(u16)(b * 2)) >> 16); }

u16 rstep(u16 d, u16 t, u32 m, bool min_step)
{
    i32 p = (i32)m * (i32)(i16)(u16)(t - d);
    u16 q = (u16)(p >> 14);
    if (min_step && q == 0 && p > 0) q = 1;
    return (u16)(d + q);
}

i16 rsat(float v)
{
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return (i16)(int)v;
}

// slot 0-12 for format fid; same argument conventions as the kernels.
void ref_maskpaint(int fid, int slot, const Rect& r, u32 flags, const u64* cslot, u16* dst, const void* colour,
                   u32 level)
{
    const int nch = fid == 0 ? 4 : fid == 1 ? 2 : 1;
    const int A = nch - 1;
    // Effective rule of the one-channel members.
    int rule = slot;
    if (fid == 2) {
        if (slot <= 3) rule = 0;
        else if (slot == 5) rule = 4;
        else if (slot == 9) rule = 7;
        else if (slot == 10) rule = 8;
    }
    const bool fl = rule >= 9 && rule <= 11;
    const int g = fl ? (nch == 4 ? 1 : 2) : 8 / nch;
    const int x0 = r.left & 31, y0 = r.top & 31;
    const int xs = x0 / g * g, xe = (x0 + r.right - r.left + g - 1) / g * g;
    // Slot 11 reads constant coverage only, whatever the flag says.
    const bool block = (flags & 1) != 0 && rule != 11;
    const u16* cov = block ? (const u16*)(uintptr_t)cslot[0] : nullptr;
    u32 w0 = (u32)cslot[0], w1 = (u32)(cslot[0] >> 32);
    const u16* c = (const u16*)colour;
    const u16 l2 = (u16)((level & 0xFFFF) >> 1);
    for (int y = y0; y < y0 + r.bottom - r.top; y++) {
        for (int gx = xs; gx < xe; gx += g) {
            if (rule == 12) {
                if (block) {
                    const u16* s = cov + (y * 32 + gx) * nch;
                    bool any = false;
                    for (int i = 0; i < g * nch; i++) any |= s[i] != 0;
                    if (!any) continue;
                }
            } else if (block && rule != 11) {
                bool any = false;
                for (int i = 0; i < g; i++) any |= cov[y * 32 + gx + i] != 0;
                if (!any) continue;
            }
            for (int px = gx; px < gx + g; px++) {
                const int idx = y * 32 + px;
                u16* d = dst + idx * nch;
                if (rule == 12) {
                    const u16* s = block ? cov + idx * nch : (const u16*)cslot;
                    for (int k = 0; k < nch; k++)
                        d[k] = (u16)(s[k] + (((u32)(u16)(d[k] * 2) * (u16)(0x8000 - 2 * s[A])) >> 16));
                    continue;
                }
                u32 m = block ? cov[idx] : (w0 & 0xFFFF);
                u32 v = block ? cov[1024 + idx] : (w1 & 0xFFFF);
                if (fl) {
                    const float rr = 1.0f / 16384;
                    float mf = block ? (float)cov[idx] : (float)(i32)w0;
                    float gsc = rule == 10 ? (block ? (float)cov[1024 + idx] : (float)(i32)w1) * rr : l2 * rr;
                    if (rule == 11) mf = (float)(i32)w0;
                    u16 sp[4];
                    if (rule == 11) {
                        const u16* s4 = (const u16*)colour + idx * 4;
                        if (nch == 4) std::memcpy(sp, s4, 8);
                        else if (nch == 2) {
                            u32 yv = (3735u * s4[0] + 19235u * s4[1] + 9798u * s4[2]) >> 15;
                            sp[0] = (u16)std::min<u32>(yv, s4[3]);
                            sp[1] = s4[3];
                        } else sp[0] = s4[3];
                    } else std::memcpy(sp, c, nch * 2);
                    float D[4], S[4];
                    for (int k = 0; k < nch; k++) D[k] = d[k] * rr, S[k] = (sp[k] * rr) * gsc;
                    float M = std::max(std::max(D[A], S[A]), 1.0f / 8388608);
                    float f = (M - S[A]) / M;
                    for (int k = 0; k < nch; k++) {
                        float T = S[k] + D[k] * f;
                        d[k] = (u16)rsat((D[k] + (T - D[k]) * (mf * rr)) * 16384);
                    }
                    continue;
                }
                const u16 dA = d[A];
                const u16* s = (const u16*)colour + idx * nch;
                for (int k = 0; k < nch; k++) {
                    u16 dk = d[k], t = 0;
                    switch (rule) {
                    case 0: t = c[k]; break;
                    case 1: t = rmul(c[k], dA); break;
                    case 2: t = rmul(c[k], (u16)(dk + 0x4000 - dA)); break;
                    case 3: t = rmul(c[k], dk); break;
                    case 4: t = s[k]; break;
                    case 5: t = rmul(s[k], dA); break;
                    case 6: dk &= 0xFFFE, t = c[k]; break;
                    case 7: t = rmul(c[k], (u16)std::max<i16>((i16)l2, (i16)dA)); break;
                    case 8: t = rmul(c[k], (u16)std::max<i16>((i16)v, (i16)dA)); break;
                    }
                    u16 out = rstep(dk, t, m, rule <= 6);
                    if (nch == 1) out = (u16)std::min<i16>(std::max<i16>((i16)out, 0), 0x4000);
                    d[k] = out;
                }
            }
        }
    }
}

const char* kSlotNames[13] = {"color", "color_keep_alpha", "multiply", "multiply_keep_alpha", "source",
                              "source_keep_alpha", "color_even", "alpha_floor", "alpha_floor_plane",
                              "max_alpha", "max_alpha_plane", "max_alpha_source", "over"};

int nch_of(int fid) { return fid == 0 ? 4 : fid == 1 ? 2 : 1; }

} // namespace

// Every slot of every format equals the reference bit for bit on random
// valid tiles, random rectangles, block and constant coverage (with zero
// groups and lone zero pixels), and random levels.
TEST(MaskPaint, MatchesReferenceOnRandomTiles)
{
    PixRng rng(0x6D61736B);
    PixBuf dst(8192), want(8192), src(8192), src4(8192), cov(4096);
    // The four-lane walk and, where the processor has them, the 256-bit groups.
    std::vector<bool> forms = {false};
    if (maskpaint_wide_usable()) forms.push_back(true);
    struct WideBack {
        ~WideBack() { maskpaint_wide_set(true); }
    } wide_back;
    for (bool wide : forms) {
        maskpaint_wide_set(wide);
        for (int fid = 0; fid < 3; fid++) {
            const int nch = nch_of(fid);
            const u32 bpp = 2 * nch;
            for (int slot = 0; slot < 13; slot++) {
                for (int iter = 0; iter < 60; iter++) {
                    pixtest_random_pixels(dst.p, 1024, rng, fid);
                    pixtest_random_pixels(src.p, 1024, rng, fid);
                    pixtest_random_pixels(src4.p, 1024, rng, 0);
                    u16* cv = cov.as<u16>();
                    for (int i = 0; i < 2048; i++) cv[i] = rng.value();
                    // Zero runs so that whole groups are skipped.
                    for (int i = 0; i < 1024; i += 8 + rng.below(24)) {
                        int n = rng.below(12);
                        for (int j = i; j < i + n && j < 1024; j++) cv[j] = 0;
                    }
                    if (slot == 12 && (iter & 1)) // zero source runs for the skip of slot 12
                        for (int i = 0; i < 1024; i += 16) std::memset(src.bytes() + i * bpp, 0, 4 * bpp);
                    const int tx = 32 * (int)rng.below(4), ty = 32 * (int)rng.below(4);
                    int x0 = rng.below(32), x1 = x0 + 1 + rng.below(32 - x0);
                    int y0 = rng.below(32), y1 = y0 + 1 + rng.below(32 - y0);
                    Rect r = {tx + x0, ty + y0, tx + x1, ty + y1};
                    const bool block = (iter % 3) != 0 && slot != 11;
                    u64 cslot;
                    u32 flags = block ? 1u : 0u;
                    if (slot == 12) flags = (iter & 2) ? 1u : 0u;
                    if (slot == 11) flags = iter & 1; // the flag word is not read
                    if (flags & 1) cslot = (u64)(uintptr_t)(slot == 12 ? src.p : cov.p);
                    else if (slot == 12) cslot = pixtest_random_pixel(rng, fid);
                    else cslot = (u64)rng.value() | ((u64)rng.value() << 32);
                    flags |= 0xF0; // other flag bits are ignored
                    u64 colour = pixtest_random_pixel(rng, fid);
                    const void* carg = &colour;
                    if (slot == 4 || slot == 5) carg = src.p;
                    if (slot == 11) carg = src4.p;
                    u32 level = rng.value() * 2;
                    std::memcpy(want.p, dst.p, 8192);
                    kFns.f[fid][slot](&r, flags, &cslot, dst.p, carg, level);
                    ref_maskpaint(fid, slot, r, flags, &cslot, want.as<u16>(), carg, level);
                    ASSERT_TRUE(pixtest_compare(dst.p, want.p, 1024, bpp))
                        << (wide ? "wide " : "narrow ") << "format " << fid << " slot " << kSlotNames[slot]
                        << " iter " << iter << " rect " << x0 << "," << y0 << "-" << x1 << "," << y1 << " flags "
                        << flags;
                }
            }
        }
    }
}

// Repeated stepping with full coverage reaches the target exactly and never
// passes it, from above and from below, for every stepping slot and format.
TEST(MaskPaint, RepeatedFullCoverageConvergesWithoutOvershoot)
{
    PixRng rng(7);
    PixBuf dst(8192);
    for (int fid = 0; fid < 3; fid++) {
        const int nch = nch_of(fid);
        for (u32 cover : {0x4000u, 0x1000u, 1u}) {
            pixtest_random_pixels(dst.p, 1024, rng, fid);
            u64 colour = pixtest_random_pixel(rng, fid);
            const u16* c = (const u16*)&colour;
            u64 cslot = cover;
            Rect r = {0, 0, 32, 32};
            u16* d = dst.as<u16>();
            // Each channel's distance to the target never grows and never changes sign.
            for (int pass = 0; pass < 40000; pass++) {
                std::vector<u16> before(d, d + 1024 * nch);
                kFns.f[fid][0](&r, 0, &cslot, dst.p, &colour, 0);
                bool done = true;
                for (int i = 0; i < 1024 * nch; i++) {
                    int t = c[i % nch], b = before[i], a = d[i];
                    ASSERT_TRUE((b <= t && a <= t && a >= b) || (b >= t && a >= t && a <= b))
                        << "format " << fid << " value " << i << " " << b << " -> " << a << " target " << t;
                    done &= a == t;
                }
                if (done) break;
                if (cover == 0x4000u) {
                    ASSERT_LT(pass, 1) << "full coverage reaches the target in one dab";
                }
            }
            for (int i = 0; i < 1024 * nch; i++) ASSERT_EQ(d[i], c[i % nch]) << "coverage " << cover;
        }
    }
}

// The Part's edge cases, as one table per behaviour.
TEST(MaskPaint, EdgeCases)
{
    PixBuf dst(8192), ref(8192), cov(4096);
    Rect full = {0, 0, 32, 32};
    u64 zero = 0;

    // Constant coverage 0 changes nothing, except slot 6 clears bit 0.
    for (int fid = 0; fid < 3; fid++) {
        const int nch = nch_of(fid);
        for (int slot : {0, 1, 2, 3, 6, 7, 8}) {
            u16* d = dst.as<u16>();
            for (int i = 0; i < 1024 * nch; i++) d[i] = (u16)(0x1001 + (i & 0x7FF));
            for (int i = 0; i < 1024 * nch; i += nch) d[i + nch - 1] = 0x3FFF;
            std::memcpy(ref.p, dst.p, 8192);
            u64 colour = 0x3000300030003000ull;
            kFns.f[fid][slot](&full, 0, &zero, dst.p, &colour, 0x4000);
            for (int i = 0; i < 1024 * nch; i++) {
                u16 want = slot == 6 ? (u16)(ref.as<u16>()[i] & ~1) : ref.as<u16>()[i];
                ASSERT_EQ(d[i], want) << fid << "/" << slot << " at " << i;
            }
        }
    }

    // A zero-coverage pixel next to a covered one in its group is processed:
    // unchanged by slot 0, bit 0 cleared by slot 6.
    {
        u16* cv = cov.as<u16>();
        std::memset(cv, 0, 4096);
        cv[1] = 0x4000; // pixel 0 has 0 coverage, pixel 1 full
        u64 slotw = (u64)(uintptr_t)cv;
        u64 colour = 0x4000200010000800ull;
        u16* d = dst.as<u16>();
        for (int i = 0; i < 4096; i++) d[i] = 0x0FFF;
        Rect r = {0, 0, 2, 1};
        pf_color16x4_maskpaint_color(&r, 1, &slotw, dst.p, &colour, 0);
        EXPECT_EQ(d[0], 0x0FFF);
        EXPECT_EQ(d[4], 0x0800);
        for (int i = 0; i < 4096; i++) d[i] = 0x0FFF;
        pf_color16x4_maskpaint_color_even(&r, 1, &slotw, dst.p, &colour, 0);
        EXPECT_EQ(d[0], 0x0FFE);
        EXPECT_EQ(d[5], 0x1000);
        EXPECT_EQ(d[8], 0x0FFF) << "pixel 2 lies in a group with no coverage";
    }

    // x = 3..29 processes columns 2..29 in the colour format, 0..31 in one channel.
    {
        u64 one = 0x4000;
        u64 colour = 0x4000400040004000ull;
        std::memset(dst.p, 0, 8192);
        Rect r = {3, 5, 29, 6};
        pf_color16x4_maskpaint_color(&r, 0, &one, dst.p, &colour, 0);
        const u64* p = dst.as<u64>();
        for (int x = 0; x < 32; x++) EXPECT_EQ(p[5 * 32 + x] != 0, x >= 2 && x < 30) << "colour column " << x;
        std::memset(dst.p, 0, 8192);
        pf_mono16_maskpaint_color(&r, 0, &one, dst.p, &colour, 0);
        for (int x = 0; x < 32; x++) EXPECT_EQ(dst.as<u16>()[5 * 32 + x], 0x4000) << "mono column " << x;
        EXPECT_EQ(dst.as<u16>()[4 * 32], 0) << "rows outside the rectangle";
    }

    // Coverage 1, target one unit above: stepping slots move up one, 7 and 8 do not.
    {
        u64 one = 1 | (1ull << 32);
        u64 colour = 0x4000100110011001ull;
        for (int slot : {0, 7, 8}) {
            u64* p = dst.as<u64>();
            for (int i = 0; i < 1024; i++) p[i] = 0x4000100010001000ull;
            kFns.f[0][slot](&full, 0, &one, dst.p, &colour, 0x8000);
            EXPECT_EQ(p[17], slot == 0 ? 0x4000100110011001ull : 0x4000100010001000ull) << "slot " << slot;
        }
    }

    // Slot 1: an opaque colour keeps the destination alpha; over alpha 0 all go to 0.
    // Slot 2: opaque white leaves an opaque destination, turns a transparent one white.
    // Slot 12: zero source leaves the destination, an opaque source replaces it.
    {
        u64 full_cov = 0x4000;
        struct Case {
            int slot;
            u64 dst, colour, want;
        } cases[] = {
            {1, 0x2000100008000400ull, 0x4000100020003000ull, 0x2000080010001800ull},
            {1, 0x0000000000000000ull, 0x4000100020003000ull, 0},
            {2, 0x4000123423450456ull, 0x4000400040004000ull, 0x4000123423450456ull},
            {2, 0, 0x4000400040004000ull, 0x4000400040004000ull},
        };
        for (const Case& c : cases) {
            u64* p = dst.as<u64>();
            for (int i = 0; i < 1024; i++) p[i] = c.dst;
            kFns.f[0][c.slot](&full, 0, &full_cov, dst.p, &c.colour, 0);
            EXPECT_EQ(p[100], c.want) << "slot " << c.slot << " dst " << std::hex << c.dst;
        }
        u64* p = dst.as<u64>();
        for (int i = 0; i < 1024; i++) p[i] = 0x2000100008000400ull;
        u64 src = 0;
        pf_color16x4_maskpaint_over(&full, 0, &src, dst.p, nullptr, 0);
        EXPECT_EQ(p[3], 0x2000100008000400ull);
        src = 0x4000300020001000ull;
        pf_color16x4_maskpaint_over(&full, 0, &src, dst.p, nullptr, 0);
        EXPECT_EQ(p[3], src);
    }

    // Slot 9 at level 0x4000: alpha stays 0x4000 for any coverage, colour moves
    // halfway with full coverage.
    for (u32 m : {0x4000u, 0x2000u, 0x123u}) {
        u64* p = dst.as<u64>();
        for (int i = 0; i < 1024; i++) p[i] = 0x4000000000000000ull;
        u64 cw = m, colour = 0x4000400040004000ull;
        pf_color16x4_maskpaint_max_alpha(&full, 0, &cw, dst.p, &colour, 0x4000);
        EXPECT_EQ(p[9] >> 48, 0x4000u) << m;
        if (m == 0x4000) {
            EXPECT_EQ(p[9], 0x4000200020002000ull);
        }
    }

    // One-channel slot 0 never goes above 0x4000, even toward a larger colour.
    {
        u16* d = dst.as<u16>();
        for (int i = 0; i < 1024; i++) d[i] = (u16)(i * 16);
        u64 c = 0x7000, cw = 0x4000;
        for (int k = 0; k < 3; k++) pf_mono16_maskpaint_color(&full, 0, &cw, dst.p, &c, 0);
        for (int i = 0; i < 1024; i++) ASSERT_LE(d[i], 0x4000) << i;
    }
}

// The records hold the kernels in table order, the one-channel record with
// its shared members.
TEST(MaskPaint, TableMembers)
{
    const PixelFormat* pf[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
    for (int fid = 0; fid < 3; fid++) {
        const MaskPaintFn got[13] = {
            pf[fid]->maskpaint_color, pf[fid]->maskpaint_color_keep_alpha, pf[fid]->maskpaint_multiply,
            pf[fid]->maskpaint_multiply_keep_alpha, pf[fid]->maskpaint_source,
            pf[fid]->maskpaint_source_keep_alpha, pf[fid]->maskpaint_color_even,
            pf[fid]->maskpaint_color_alpha_floor, pf[fid]->maskpaint_color_alpha_floor_plane,
            pf[fid]->maskpaint_max_alpha, pf[fid]->maskpaint_max_alpha_plane,
            pf[fid]->maskpaint_max_alpha_source, pf[fid]->maskpaint_over};
        for (int slot = 0; slot < 13; slot++) EXPECT_EQ(got[slot], kFns.f[fid][slot]) << fid << "/" << slot;
    }
}

// The four-channel colour paint over a coverage block, the 256-bit groups
// against the four-lane walk and the reference, bit for bit, on every column
// span of a tile (each left edge with each right edge past it) over one row,
// a few and all: coverage with lone zero pixels, zero pairs and zero
// quadruples among values from 1 to 0xFFFF (the reference to 0x7FFF),
// destinations and colours with
// channels anywhere in 16 bits (0x4000, 0x7FFF, 0x8000, 0xFFFF), pixels of
// the tile outside the span untouched.
TEST(MaskPaint, WideColourPaintMatchesOnEverySpanAndExtremeValues)
{
    if (!maskpaint_wide_usable()) GTEST_SKIP() << "no AVX2";
    struct WideBack {
        ~WideBack() { maskpaint_wide_set(true); }
    } wide_back;
    const u16 extremes[] = {0, 1, 0x2000, 0x3FFF, 0x4000, 0x4001, 0x7FFF, 0x8000, 0xC000, 0xFFFF};
    PixRng rng(0x77AC);
    PixBuf narrow(8192), wide(8192), want(8192), start(8192), cov(4096);
    int spans = 0;
    for (int round = 0; round < 3; round++)
        for (int x0 = 0; x0 < 32; x0++)
            for (int x1 = x0 + 1; x1 <= 32; x1++) {
                u16* d = start.as<u16>();
                for (int i = 0; i < 4096; i++) d[i] = rng.below(2) ? extremes[rng.below(10)] : (u16)rng.next();
                u16* cv = cov.as<u16>();
                const int pattern = (x0 + x1 + round) % 4;
                for (int i = 0; i < 1024; i++) {
                    cv[i] = rng.below(3) ? extremes[1 + rng.below(9)] : (u16)(1 + rng.below(0xFFFF));
                    // The reference takes coverage as unsigned, the kernels
                    // as a signed 16-bit factor: they agree to 0x7FFF.
                    if (round < 2) cv[i] = (u16)std::min<u32>(cv[i], 0x7FFF);
                    // Zero pixels alone, in pairs (a four-lane vector) and in fours (a 256-bit one).
                    const int run = pattern == 0 ? 1 : pattern == 1 ? 2 : 4;
                    if (pattern < 3 && (i / run) % 3 == (int)rng.below(3)) cv[i] = 0;
                    if (pattern == 3 && rng.below(2)) cv[i] = 0;
                }
                u16 colour[4];
                for (u16& c : colour) c = rng.below(2) ? extremes[rng.below(10)] : (u16)rng.next();
                const int rows[][2] = {{0, 32}, {5, 6}, {30, 32}, {9, 20}};
                const auto& rr = rows[(x0 * 3 + x1 + round) % 4];
                const int tx = 32 * (int)rng.below(3);
                const Rect r = {tx + x0, rr[0], tx + x1, rr[1]};
                u64 cslot = (u64)(uintptr_t)cov.p;
                std::memcpy(narrow.p, start.p, 8192);
                std::memcpy(wide.p, start.p, 8192);
                std::memcpy(want.p, start.p, 8192);
                maskpaint_wide_set(false);
                pf_color16x4_maskpaint_color(&r, 1, &cslot, narrow.p, colour, 0);
                maskpaint_wide_set(true);
                pf_color16x4_maskpaint_color(&r, 1, &cslot, wide.p, colour, 0);
                ref_maskpaint(0, 0, r, 1, &cslot, want.as<u16>(), colour, 0);
                SCOPED_TRACE(testing::Message() << "span " << x0 << "-" << x1 << " rows " << rr[0] << "-" << rr[1]
                                                << " zeros " << pattern);
                ASSERT_EQ(std::memcmp(wide.p, narrow.p, 8192), 0) << "wide against four-lane";
                if (round < 2) {
                    ASSERT_TRUE(pixtest_compare(wide.p, want.p, 1024, 8)) << "wide against the reference";
                }
                spans++;
            }
    EXPECT_EQ(spans, 3 * 528);
}
