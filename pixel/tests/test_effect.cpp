// Edge and texture effect kernels against a scalar reference written per
// channel, plus the behaviours the effects promise.
#include <cstring>
#include <string>

#include "pixel/effect.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// ---- 16-bit lane arithmetic ----
i32 s16(i32 x) { return (i16)(u16)x; }
// Keeps the low 16 bits, so a negative result wraps: -1 becomes 0xFFFF.
u32 u16w(i32 x) { return (u16)x; }
// Signed saturation. Doubling a full 0x4000 gives 0x7FFF here, not 0x8000, and several results
// below carry that one-unit loss.
i32 sat(i32 x) { return x < -32768 ? -32768 : x > 32767 ? 32767 : x; }
// Both operands are reread as signed 16-bit values first, so a wrapped 0xFFFF counts as -1.
i32 smin(i32 a, i32 b) { return s16(a) < s16(b) ? s16(a) : s16(b); }
i32 smax(i32 a, i32 b) { return s16(a) > s16(b) ? s16(a) : s16(b); }
// Limits to 0..0x4000, where 0x4000 is full scale. Wrapped values from 0x8000 up count as negative
// and become 0.
i32 clamp01(i32 x) { return smin(smax(x, 0), 0x4000); }
u32 subu(u32 a, u32 b) { return a > b ? a - b : 0; }
// High half of the unsigned product. With full scale at 0x4000, both factors must be doubled for a
// true product: 0x8000 * 0x8000 gives 0x4000, while doubling only one gives half of it.
u32 mulhu(u32 a, u32 b) { return (u16(a) * (u32)(u16)b) >> 16; }
// The shift rounds towards minus infinity, so a tiny negative product gives -1 rather than 0.
i32 mulhs(i32 a, i32 b) { return (s16(a) * s16(b)) >> 16; }

// One pixel: nc colour channels then alpha, as wrapped 16-bit values in i32.
struct Px {
    // 3 for colour and 1 for grey, which puts alpha at c[3] or c[1].
    int nc;
    i32 c[4];
    i32& alpha() { return c[nc]; }
    i32 alpha() const { return c[nc]; }
    i32 hi() const { i32 h = c[0]; for (int k = 1; k < nc; k++) h = smax(h, c[k]); return h; }
    i32 lo() const { i32 l = c[0]; for (int k = 1; k < nc; k++) l = smin(l, c[k]); return l; }
};

// Pulls colours below the brightest channel further down while raising alpha, then takes any alpha
// above full scale off every channel. Results can wrap below zero, so callers pass them through
// clamped.
Px deep(const Px& f, bool with_e)
{
    const i32 a = f.alpha(), hi = f.hi();
    // An eighth of the spread between brightest and darkest channel. With one colour channel the
    // spread is 0, so the flag changes nothing for grey.
    const i32 e = with_e ? (i32)(u16w(hi - f.lo()) >> 3) : 0;
    Px g = f, n = f;
    for (int k = 0; k < f.nc; k++) g.c[k] = smax(s16(f.c[k] - e), 0);
    for (int k = 0; k <= f.nc; k++) {
        // Twice the distance below the brightest channel, but at most half of alpha. Alpha itself
        // gets no such cut.
        i32 h = k < f.nc ? smin(a >> 1, sat(2 * s16(hi - g.c[k]))) : 0;
        i32 j = (i32)(u16w(smin(g.c[k], hi) + g.c[k]) >> 1);
        n.c[k] = (i32)u16w(g.c[k] + j - h);
    }
    if ((u32)n.alpha() > 0x4000) {
        i32 over = n.alpha() - 0x4000;
        for (int k = 0; k <= f.nc; k++) n.c[k] = (i32)u16w(n.c[k] - over);
    }
    return n;
}

// Adds (3c + a) / 4 to each colour and caps it at alpha. For valid pixels the sum passes 0xFFFF
// only at c = a = 0x4000, where the cap gives 0x4000 whether it saturates or wraps.
Px light(const Px& f, bool limited)
{
    Px l = f;
    for (int k = 0; k < f.nc; k++) {
        u32 t = (u32)(3 * f.c[k] + f.alpha());
        t = limited ? (t > 0xFFFF ? 0xFFFF : t) : (t & 0xFFFF);
        l.c[k] = smin(f.c[k] + (i32)(t >> 2), f.alpha());
    }
    return l;
}

// Lays the pixel over white, squares it, and takes the white share away again. Alpha follows the
// same formula: a = 0x2000 leaves i = 0x2000, and 0x4000 - 0x1000 gives 0x3000.
Px multiply(const Px& f)
{
    Px x = f;
    const i32 i = 0x4000 - f.alpha();
    for (int k = 0; k <= f.nc; k++) {
        u32 w = (u32)(f.c[k] + i);
        x.c[k] = (i32)u16w((i32)((w * w) >> 14) - (i32)(((u32)i * (u32)i) >> 14));
    }
    return x;
}

// Lowers each colour by twice its distance from alpha; what a channel cannot absorb is summed, and
// a quarter of it comes off all channels. Opaque (0x4000, 0x4000, 0) has a shortfall of 0x7FFF, so
// t = 0x1FFF and the result is (0x2001, 0x2001, 0).
Px dark_ver1(const Px& f)
{
    Px v = f;
    const i32 a = f.alpha();
    u32 p[3], sum = 0;
    for (int k = 0; k < f.nc; k++) {
        u32 x = (u32)(u16)sat(2 * s16(a - f.c[k]));
        p[k] = subu((u32)f.c[k], x);
        sum += subu(x, (u32)f.c[k]);
    }
    // For valid pixels the sum exceeds 16 bits only if all three channels fell short, and then
    // each p is already 0, so the wrap does not show.
    u32 t = (sum & 0xFFFF) >> 2;
    for (int k = 0; k < f.nc; k++) v.c[k] = clamp01((i32)subu(p[k], t));
    v.alpha() = clamp01(sat(2 * a));
    return v;
}

// Limits each channel on its own; it does not cap colour at alpha.
Px clamped(Px p)
{
    for (int k = 0; k <= p.nc; k++) p.c[k] = clamp01(p.c[k]);
    return p;
}

// A weight of 0x4000 reaches n exactly. Larger weights overshoot it, which slot 3 uses.
Px lerp(const Px& f, const Px& n, i32 w)
{
    Px r = f;
    for (int k = 0; k <= f.nc; k++) r.c[k] = (i32)u16w(f.c[k] + ((s16(n.c[k] - f.c[k]) * w) >> 14));
    return r;
}

// Takes the high half first and multiplies by 4 afterwards, so changes come in steps of 4. Going
// from 1 to 0 at full weight gives 1 - 4 = -3, which is why the result is floored at 0.
Px lerp4(const Px& f, const Px& n, i32 w)
{
    Px r = f;
    for (int k = 0; k <= f.nc; k++) r.c[k] = smax((i32)u16w(f.c[k] + 4 * mulhs(n.c[k] - f.c[k], w)), 0);
    return r;
}

// Works out one pixel for a slot: 0 to 4 are the edge effects, 5 to 9 the textures, in the order
// of slot_of. m is the effect value and op the strength, with full scale at 0x4000.
Px effect_pixel(int slot, const Px& f, u32 m, u32 op)
{
    // Full m and full op give 0x2000, half the way to the target.
    const i32 w = (i32)mulhu(m, 2 * op);
    // Square of what remains after half of w. For w = 0x2000: 0x6000 * 0x6000 >> 16 = 0x2400, so
    // k2 = 0x3800 and k4 = 0x7000. With w = 0 both are 0.
    const u32 q = mulhu(2 * (0x4000 - (w >> 1)), 2 * (0x4000 - (w >> 1)));
    const i32 k2 = sat(2 * (0x4000 - (i32)q)), k4 = sat(2 * k2);
    // Signed texture weight: negative below 0x4000, positive above. At full strength m = 0 gives
    // -0x2000 and m = 0x8000 gives 0x2000.
    const i32 s = sat(2 * mulhs((i32)m - 0x4000, (i32)op));
    const i32 a = f.alpha();
    switch (slot) {
    case 0: return lerp(f, clamped(deep(f, true)), w);
    case 1: return lerp(f, clamped(deep(f, false)), w);
    case 2: {
        Px x = f;
        const i32 hi = f.hi();
        for (int k = 0; k < f.nc; k++)
            x.c[k] = sat(s16(f.c[k]) - (i32)mulhu(2 * (hi - f.c[k]), 2 * k2));
        // Alpha gains z and the colours half of it. Opaque with k2 = 0x3800: colours gain 0x1C00,
        // alpha passes full scale by 0x3800, and that excess comes off the colours, a net loss of
        // 0x1C00.
        i32 z = smin(a, k2);
        for (int k = 0; k < f.nc; k++) x.c[k] = sat(x.c[k] + (z - (z >> 1)));
        x.alpha() = sat(a + z);
        i32 o = smax(sat(x.alpha() - 0x4000), 0);
        for (int k = 0; k < f.nc; k++) x.c[k] = sat(x.c[k] - o);
        return clamped(x);
    }
    // k4 can reach 0x7000, beyond full weight, so the blend may overshoot its target and needs the
    // outer clamp.
    case 3: return clamped(lerp(f, clamped(multiply(f)), k4));
    case 4: return m == 0 ? f : lerp4(f, dark_ver1(f), (i32)mulhu(m, op));
    case 5:
    case 6: {
        Px target = s < 0 ? deep(f, slot == 5) : light(f, slot == 5);
        return lerp(f, clamped(target), s < 0 ? -s : s);
    }
    case 7: {
        Px r = f;
        for (int k = 0; k < f.nc; k++) {
            // Darkening scales with the distance to twice alpha, lightening with alpha alone.
            // Opaque 0x2000 becomes 0x1400 at s = -0x1000 and 0x2800 at s = 0x1000.
            i32 y = s < 0 ? s16(sat(2 * a) - f.c[k]) : a;
            i32 v = sat(s16(f.c[k]) + s16(2 * mulhs(y, s)));
            r.c[k] = smin(smax(v, 0), a);
        }
        return r;
    }
    case 8:
        if (s < 0) return lerp(f, clamped(multiply(f)), sat(2 * -s));
        return lerp(f, clamped(light(f, true)), s);
    default:
        if (a == 0) return f;
        if (m >= 0x4000) return lerp4(f, light(f, false), (i32)mulhu(m - 0x4000, 2 * op));
        return lerp4(f, dark_ver1(f), (i32)mulhu(0x4000 - m, 2 * op));
    }
}

// idx counts pixels, not bytes: a pixel is four 16-bit values for format 0 and two otherwise.
Px load_px(const void* tile, int fmt, u32 idx)
{
    Px p;
    p.nc = fmt == 0 ? 3 : 1;
    const u16* t = static_cast<const u16*>(tile) + idx * (p.nc + 1);
    for (int k = 0; k <= p.nc; k++) p.c[k] = t[k];
    return p;
}

void store_px(void* tile, u32 idx, const Px& p)
{
    u16* t = static_cast<u16*>(tile) + idx * (p.nc + 1);
    for (int k = 0; k <= p.nc; k++) t[k] = (u16)p.c[k];
}

// Reference of a whole call, with the group skips of the kernels.
void ref_effect(int fmt, int slot, void* dst, const void* src, u32 w, u32 rows, u32 x0, u32 y0, const u16* m, u32 op)
{
    // 16 bytes of pixels either way. x0 and w must be multiples of this, or the last group would
    // run past the rectangle.
    const u32 group = fmt == 0 ? 2 : 4;
    for (u32 r = 0; r < rows; r++)
        for (u32 g = 0; g < w; g += group) {
            const u32 base = (y0 + r) * 32 + x0 + g;
            bool skip = false;
            // Edge slots 0 to 3 skip a group when all its effect values are 0, texture slots 5 to
            // 8 when all its source pixels are 0. Slots 4 and 9 have no group test. One non-zero
            // entry sends the whole group through the arithmetic.
            if (slot <= 3) {
                skip = true;
                for (u32 i = 0; i < group; i++) skip = skip && m[base + i] == 0;
            } else if (slot >= 5 && slot <= 8) {
                skip = true;
                for (u32 i = 0; i < group; i++) {
                    Px f = load_px(src, fmt, base + i);
                    for (int k = 0; k <= f.nc; k++) skip = skip && f.c[k] == 0;
                }
            }
            for (u32 i = 0; i < group; i++) {
                Px f = load_px(src, fmt, base + i);
                // A skipped group still writes its source pixels, so dst is filled in either case.
                store_px(dst, base + i, skip ? f : effect_pixel(slot, f, m[base + i], op));
            }
        }
}

// Maps a slot number to the format's kernel: edges first, then textures, each in the order normal,
// vivid, deep, multiply, ver1.
PfEffect slot_of(const PixelFormat* pf, int slot)
{
    const PfEffect s[10] = {pf->effect_edge_normal,    pf->effect_edge_vivid,    pf->effect_edge_deep,
                            pf->effect_edge_multiply,  pf->effect_edge_ver1,     pf->effect_texture_normal,
                            pf->effect_texture_vivid,  pf->effect_texture_deep,  pf->effect_texture_multiply,
                            pf->effect_texture_ver1};
    return s[slot];
}

const PixelFormat* const kFormats[2] = {&pf_color16x4, &pf_dual16x2};

// Favours the special values 0 and 0x4000. One draw in six gives textures values up to 0xBFFF,
// past their usual 0x8000, and edges values of 0 to 2.
u16 random_effect_value(PixRng& rng, int slot)
{
    switch (rng.below(6)) {
    case 0: return 0;
    case 1: return 0x4000;
    case 2: return slot >= 5 ? (u16)(0x4000 + rng.below(0x8000)) : (u16)rng.below(3);
    default: return (u16)rng.below(slot >= 5 ? 0x8001 : 0x4001);
    }
}

} // namespace

TEST(Effect, KernelsMatchReference)
{
    PixRng rng(0xEFFEC7);
    for (int fmt = 0; fmt < 2; fmt++) {
        const u32 bpp = fmt == 0 ? 8 : 4, ppv = fmt == 0 ? 2 : 4;
        PixBuf src(8192), dst(8192), want(8192), m(2048);
        for (int slot = 0; slot < 10; slot++)
            for (int round = 0; round < 40; round++) {
                pixtest_random_pixels(src.p, 1024, rng, fmt);
                pixtest_random_pixels(dst.p, 1024, rng, fmt);
                u16* mv = m.as<u16>();
                for (int i = 0; i < 1024; i++) mv[i] = random_effect_value(rng, slot);
                if (round % 4 == 0) // stretches with no effect, so group skips happen
                    for (int i = 0; i < 1024; i++)
                        if (rng.below(3) == 0) mv[i] = slot <= 4 ? 0 : mv[i];
                // The first two rounds pin the strength to full and to zero; the rest draw it at
                // random.
                u32 op = round == 0 ? 0x4000 : round == 1 ? 0 : rng.value();
                u32 x0 = 0, y0 = 0, w = 32, rows = 32;
                // Rounds 0 to 3 cover the whole tile, later ones a random rectangle inside it. x0
                // and w stay on group boundaries, as the kernels work in whole groups.
                if (round >= 4) {
                    x0 = rng.below(32 / ppv) * ppv;
                    w = (1 + rng.below((32 - x0) / ppv)) * ppv;
                    y0 = rng.below(32);
                    rows = 1 + rng.below(32 - y0);
                }
                // Starts from the same random contents as dst, so comparing all 1024 pixels also
                // catches writes outside the rectangle.
                memcpy(want.p, dst.p, 8192);
                ref_effect(fmt, slot, want.p, src.p, w, rows, x0, y0, mv, op);
                slot_of(kFormats[fmt], slot)(dst.p, src.p, w, rows, x0, y0, mv, op);
                auto describe = [&](i32 i) {
                    return "slot " + std::to_string(slot) + " m " + std::to_string(mv[i]) + " op " +
                           std::to_string(op) + " src " + pixtest_pixel_str(pixtest_load(src.p, i, bpp), bpp);
                };
                ASSERT_TRUE(pixtest_compare(dst.p, want.p, 1024, bpp, describe)) << "fmt " << fmt;
            }
    }
}

namespace {

// Fills a whole tile with one pixel and one effect value, so every group is uniform. It reads back
// index 517, row 16 column 5, though any other pixel would serve.
u64 run_one(int fmt, int slot, u64 px, u16 mval, u32 op)
{
    const u32 bpp = fmt == 0 ? 8 : 4;
    PixBuf src(8192), dst(8192), m(2048);
    for (int i = 0; i < 1024; i++) {
        pixtest_store(src.p, i, bpp, px);
        m.as<u16>()[i] = mval;
    }
    slot_of(kFormats[fmt], slot)(dst.p, src.p, 32, 32, 0, 0, m.as<u16>(), op);
    return pixtest_load(dst.p, 517, bpp);
}

} // namespace

// No effect: an edge tile of zeros or a texture of 0x4000 returns the source;
// transparent pixels pass through the textures whatever the texture value.
TEST(Effect, NeutralInputsPassThrough)
{
    PixRng rng(3);
    for (int fmt = 0; fmt < 2; fmt++)
        for (int slot = 0; slot < 10; slot++)
            for (int i = 0; i < 50; i++) {
                u64 px = pixtest_random_pixel(rng, fmt);
                u32 op = rng.value();
                EXPECT_EQ(run_one(fmt, slot, px, slot < 5 ? 0 : 0x4000, op), px) << fmt << " " << slot;
                if (slot >= 5) {
                    // The expected 0 is the transparent source pixel itself.
                    EXPECT_EQ(run_one(fmt, slot, 0, (u16)rng.below(0x8000), op), 0u) << slot;
                }
            }
}

// Edge slot 0 at full strength moves halfway to the deep colour; slot 4 a
// quarter of the way to its dark colour.
TEST(Effect, EdgeStrengths)
{
    // Opaque grey 0x2000: hi = lo, e = 0, g = 0x2000, h = min(0x2000, 0) = 0,
    // j = 0x2000, n = 0x4000 on colour; alpha n = 0x4000 + 0x3000 -> 0x7000,
    // over by 0x3000: colour 0x1000, alpha 0x4000. Halfway: 0x1800.
    EXPECT_EQ(pixtest_pixel_str(run_one(0, 0, 0x4000200020002000ull, 0x4000, 0x4000), 8),
              pixtest_pixel_str(0x4000180018001800ull, 8));
    // Dark colour of opaque 0x3000: x = 0x2000, p = 0x1000, r = 0, V = 0x1000;
    // a quarter of the way: 0x3000 - 0x800 = 0x2800 (alpha target 0x4000).
    EXPECT_EQ(pixtest_pixel_str(run_one(0, 4, 0x4000300030003000ull, 0x4000, 0x4000), 8),
              pixtest_pixel_str(0x4000280028002800ull, 8));
    // Deep edge at its strongest: alpha rises to 0x4000 and no further.
    PixRng rng(11);
    for (int i = 0; i < 2000; i++) {
        u64 px = pixtest_random_pixel(rng, 0);
        u64 r = run_one(0, 2, px, 0x4000, 0x4000);
        u32 a = (u32)(r >> 48);
        ASSERT_LE(a, 0x4000u);
        ASSERT_GE(a, (u32)(px >> 48));
        // Colour may not exceed the new alpha, or the pixel would no longer be valid.
        for (int k = 0; k < 3; k++) ASSERT_LE((u32)(r >> (16 * k) & 0xFFFF), a) << pixtest_pixel_str(px, 8);
        EXPECT_EQ(run_one(0, 2, px, 0, 0x4000), px);
        EXPECT_EQ(run_one(0, 2, px, 0x4000, 0), px);
    }
}

// Texture slot 7 keeps alpha and colour within it; slot 8 darkens twice as
// strongly as it lightens; grey modes 0 and 1 agree on valid pixels.
TEST(Effect, TextureRules)
{
    PixRng rng(12);
    for (int i = 0; i < 2000; i++) {
        u64 px = pixtest_random_pixel(rng, 0);
        u16 mval = (u16)rng.below(0x8000);
        u64 r = run_one(0, 7, px, mval, rng.value());
        ASSERT_EQ(r >> 48, px >> 48);
        for (int k = 0; k < 3; k++) ASSERT_LE(r >> (16 * k) & 0xFFFF, r >> 48);
        u64 g = pixtest_random_pixel(rng, 1);
        u32 op = rng.value();
        // Slot 0 is compared with 1 and slot 5 with 6. One grey channel has no spread, so the
        // pairs differ only in steps that cannot show.
        for (int slot : {0, 5}) {
            // Edge values stop at 0x4000, so the texture value is not reused for slot 0.
            u16 mv = slot == 0 ? (u16)rng.below(0x4001) : mval;
            ASSERT_EQ(run_one(1, slot, g, mv, op), run_one(1, slot + 1, g, mv, op)) << slot;
        }
    }
    // Weight: m = 0x2000, op = 0x4000 -> s = -0x1000, darkening weight 0x2000;
    // m = 0x6000 -> s = 0x1000, lightening weight 0x1000. Opaque grey 0x2000:
    // multiply target 0x1000, light target 0x4000.
    EXPECT_EQ(run_one(1, 8, 0x40002000, 0x2000, 0x4000), 0x40001800u);
    // A quarter of the way from 0x2000 to 0x4000 adds 0x800.
    EXPECT_EQ(run_one(1, 8, 0x40002000, 0x6000, 0x4000), 0x40002800u);
}

TEST(Effect, WiredIntoFormatRecords)
{
    EXPECT_EQ(pf_color16x4.effect_edge_deep, &pf_color16x4_effect_edge_deep);
    EXPECT_EQ(pf_dual16x2.effect_texture_ver1, &pf_dual16x2_effect_texture_ver1);
    // The one-channel format has no effect kernels, so a caller must expect null entries.
    for (int slot = 0; slot < 10; slot++) EXPECT_EQ(slot_of(&pf_mono16, slot), nullptr) << slot;
    EXPECT_EQ(effect_mode_from_tag("deep"), 2u);
    EXPECT_EQ(effect_mode_from_tag("ver1"), 4u);
    // An unknown tag falls back to mode 0.
    EXPECT_EQ(effect_mode_from_tag("abcd"), 0u);
}

// Valid pixels stay valid (alpha at most 0x4000, colour at most alpha) for
// edge values 0..0x4000 and texture values 0..0x8000 at any strength.
TEST(Effect, OutputsStayValid)
{
    PixRng rng(99);
    for (int fmt = 0; fmt < 2; fmt++) {
        const u32 bpp = fmt == 0 ? 8 : 4;
        for (int slot = 0; slot < 10; slot++)
            for (int i = 0; i < 400; i++) {
                u64 px = pixtest_random_pixel(rng, fmt);
                u16 mv = (u16)rng.below(slot < 5 ? 0x4001 : 0x8001);
                u32 op = rng.value();
                u64 r = run_one(fmt, slot, px, mv, op);
                u32 a = (u32)(r >> (bpp == 8 ? 48 : 16) & 0xFFFF);
                bool ok = a <= 0x4000;
                // bpp / 2 counts the channels with alpha, so the loop visits three colours or one.
                for (u32 c = 0; c + 1 < bpp / 2; c++) ok = ok && (r >> (16 * c) & 0xFFFF) <= a;
                ASSERT_TRUE(ok) << "fmt " << fmt << " slot " << slot << " m " << mv << " op " << op << " in "
                                << pixtest_pixel_str(px, bpp) << " out " << pixtest_pixel_str(r, bpp);
            }
    }
}
