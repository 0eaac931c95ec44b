// Blend kernels against the scalar reference, the worked cases of each form,
// and the mode tags and names.
#include <cstdio>
#include <cstring>
#include <string>

#include "pixel/blend.h"
#include "pixel/blend_simd.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/blend_ref.h"
#include "pixel/tests/support/pixtest.h"

namespace {

const BlendKernel (*const kBanks[3])[BLEND_MODE_COUNT] = {blend_banks_color16x4, blend_banks_dual16x2,
                                                           blend_banks_mono16};
const u32 kPpv[3] = {2, 4, 8};
const u32 kNch[3] = {4, 2, 1};

BlendKernel kernel(int fmt, bool over, int slot) { return kBanks[fmt][over ? 0 : 1][slot]; }

// Expected tile: the destination with the reference applied inside the rectangle.
void ref_rect(int fmt, bool over, int slot, u16* dst, const u16* src, u32 w, u32 rows, u32 start, u32 op)
{
    const u32 n = kNch[fmt];
    for (u32 y = 0; y < rows; y++)
        for (u32 x = 0; x < w; x++) {
            u32 i = start + y * 32 + x;
            u16 out[4];
            blendref::pixel(fmt, over, slot, dst + i * n, src + i * n, op, out);
            memcpy(dst + i * n, out, n * 2);
        }
}

std::string pixel_str(const u16* p, u32 n)
{
    std::string s = "(";
    char b[8];
    for (u32 c = 0; c < n; c++) {
        snprintf(b, sizeof b, c ? " %04X" : "%04X", p[c]);
        s += b;
    }
    return s + ")";
}

// Colour never above alpha, alpha never above 0x4000.
::testing::AssertionResult valid_tile(const u16* t, u32 n)
{
    for (u32 i = 0; i < 1024; i++) {
        const u16* p = t + i * n;
        u16 a = p[n - 1];
        bool ok = a <= 0x4000;
        for (u32 c = 0; c + 1 < n; c++) ok = ok && p[c] <= a;
        if (!ok) return ::testing::AssertionFailure() << "invalid pixel " << i << " " << pixel_str(p, n);
    }
    return ::testing::AssertionSuccess();
}

const char* kModeNames[36] = {"pass", "normal", "multiply", "screen", "overlay", "shade", "shine", "shade_shine",
                              "burn", "dodge", "burn_dodge", "darken", "ts_color_burn", "ts_linear_burn",
                              "darken_color", "lighten", "ts_color_dodge", "ts_linear_dodge", "lighten_color",
                              "soft_light", "hard_light", "ts_vivid_light", "ts_linear_light", "pin_light",
                              "ts_hard_mix", "ts_difference", "exclude", "subtract", "divide", "hue", "saturation",
                              "color", "luminosity", "hard_mix", "difference", "erase"};

} // namespace

// Every slot of every bank and format equals the reference bit for bit on
// random valid tiles, random opacities and random rectangles, touches nothing
// outside the rectangle, and leaves valid premultiplied pixels.
TEST(Blend, KernelsMatchReferenceOnRandomTiles)
{
    PixRng rng(0xB1E4D);
    for (int fmt = 0; fmt < 3; fmt++) {
        const u32 n = kNch[fmt], bpp = n * 2, ppv = kPpv[fmt];
        PixBuf src(1024 * bpp), dst(1024 * bpp), want(1024 * bpp);
        for (int over = 1; over >= 0; over--)
            for (int slot = 0; slot < BLEND_MODE_COUNT; slot++) {
                for (int round = 0; round < 64; round++) {
                    pixtest_random_pixels(src.p, 1024, rng, fmt);
                    pixtest_random_pixels(dst.p, 1024, rng, fmt);
                    u32 op = round == 0 ? 0x4000 : round == 1 ? 0 : rng.value();
                    u32 w = 32, rows = 32, x0 = 0, y0 = 0;
                    if (round >= 4) {
                        x0 = rng.below(32 / ppv) * ppv;
                        w = (1 + rng.below((32 - x0) / ppv)) * ppv;
                        y0 = rng.below(32);
                        rows = 1 + rng.below(32 - y0);
                    }
                    u32 start = y0 * 32 + x0;
                    memcpy(want.p, dst.p, 1024 * bpp);
                    PixBuf before(1024 * bpp);
                    memcpy(before.p, dst.p, 1024 * bpp);
                    ref_rect(fmt, over, slot, want.as<u16>(), src.as<u16>(), w, rows, start, op);
                    kernel(fmt, over, slot)(dst.p, src.p, w, rows, start, op);
                    auto describe = [&](i32 i) {
                        return std::string("fmt ") + std::to_string(fmt) + (over ? " over " : " atop ") +
                               kModeNames[slot] + " opacity " + std::to_string(op) + " d " +
                               pixel_str(before.as<u16>() + i * n, n) + " s " + pixel_str(src.as<u16>() + i * n, n);
                    };
                    ASSERT_TRUE(pixtest_compare(dst.p, want.p, 1024, bpp, describe));
                    ASSERT_TRUE(valid_tile(dst.as<u16>(), n)) << kModeNames[slot] << (over ? " over" : " atop");
                }
            }
    }
}

// The banks hold the shared kernels where modes have none of their own.
TEST(Blend, BankContents)
{
    for (int slot = 0; slot < 36; slot++) {
        EXPECT_EQ(blend_banks_mono16[0][slot], &pf_mono16_blend_union);
        EXPECT_EQ(blend_banks_mono16[1][slot], &pf_mono16_blend_union);
        bool grey_normal = slot <= 1 || slot == 14 || slot == 18 || (slot >= 29 && slot <= 32);
        EXPECT_EQ(blend_banks_dual16x2[0][slot] == &pf_dual16x2_over_normal, grey_normal) << slot;
        EXPECT_EQ(blend_banks_dual16x2[1][slot] == &pf_dual16x2_atop_normal, grey_normal || slot == 35) << slot;
        EXPECT_EQ(blend_banks_color16x4[0][slot] == &pf_color16x4_over_normal, slot <= 1) << slot;
        EXPECT_EQ(blend_banks_color16x4[1][slot] == &pf_color16x4_atop_normal, slot <= 1 || slot == 35) << slot;
    }
    EXPECT_EQ(blend_banks_color16x4[0][35], &pf_color16x4_over_erase);
    EXPECT_EQ(blend_banks_dual16x2[0][35], &pf_dual16x2_over_erase);
    EXPECT_EQ(blend_banks_color16x4[0][29], &pf_color16x4_over_hue);
    EXPECT_EQ(blend_banks_color16x4[1][33], &pf_color16x4_atop_hard_mix);
}

namespace {

struct Case {
    const char* what;
    int mode;
    bool over;
    u16 d[4], s[4];
    u32 opacity;
    u16 want[4];
};

// Runs one colour pixel through the kernel (in a full tile, pixel 0, width 2).
void run_color(const Case& c)
{
    PixBuf dst(8192), src(8192);
    memcpy(dst.p, c.d, 8);
    memcpy(src.p, c.s, 8);
    memcpy(dst.bytes() + 8, c.d, 8);
    memcpy(src.bytes() + 8, c.s, 8);
    kernel(0, c.over, c.mode)(dst.p, src.p, 2, 1, 0, c.opacity);
    const u16* got = dst.as<u16>();
    EXPECT_EQ(pixel_str(got, 4), pixel_str(c.want, 4)) << c.what;
    EXPECT_EQ(pixel_str(got + 4, 4), pixel_str(c.want, 4)) << c.what << " (second pixel of the vector)";
}

} // namespace

TEST(Blend, WorkedColourCases)
{
    const Case cases[] = {
        // Multiply atop: K and mul(Da, Sa) floor separately.
        {"multiply atop floors alpha", BLEND_MULTIPLY, false, {0, 0, 0, 0x3000}, {0, 0, 0, 0x1001}, 0x4000,
         {0, 0, 0, 0x2FFF}},
        // Strength against standard form.
        {"shade, black half source", BLEND_SHADE, true, {0x2000, 0x2000, 0x2000, 0x4000}, {0, 0, 0, 0x2000}, 0x4000,
         {0, 0, 0, 0x4000}},
        {"linear burn, black half source", BLEND_TS_LINEAR_BURN, true, {0x2000, 0x2000, 0x2000, 0x4000},
         {0, 0, 0, 0x2000}, 0x4000, {0x1000, 0x1000, 0x1000, 0x4000}},
        {"shade, d 0x800", BLEND_SHADE, false, {0x0800, 0x0800, 0x0800, 0x4000}, {0, 0, 0, 0x2000}, 0x4000,
         {0, 0, 0, 0x4000}},
        {"linear burn, d 0x800", BLEND_TS_LINEAR_BURN, false, {0x0800, 0x0800, 0x0800, 0x4000}, {0, 0, 0, 0x2000},
         0x4000, {0x0400, 0x0400, 0x0400, 0x4000}},
        {"shade, grey half source", BLEND_SHADE, true, {0x2000, 0x2000, 0x2000, 0x4000},
         {0x1000, 0x1000, 0x1000, 0x2000}, 0x4000, {0x1000, 0x1000, 0x1000, 0x4000}},
        {"linear burn, grey half source", BLEND_TS_LINEAR_BURN, false, {0x2000, 0x2000, 0x2000, 0x4000},
         {0x1000, 0x1000, 0x1000, 0x2000}, 0x4000, {0x1000, 0x1000, 0x1000, 0x4000}},
        // Erase.
        {"erase opaque", BLEND_ERASE, true, {0x1001, 0x2000, 0x3001, 0x3001}, {0x4000, 0x4000, 0x4000, 0x4000},
         0x4000, {0, 0, 0, 0}},
        {"erase half", BLEND_ERASE, true, {0x1001, 0x1001, 0x1001, 0x3001}, {0x2000, 0x2000, 0x2000, 0x2000},
         0x4000, {0x0800, 0x0800, 0x0800, 0x1800}},
        // Transparent destination: integer modes write S, float modes round.
        {"integer over empty", BLEND_MULTIPLY, true, {0, 0, 0, 0}, {0x1001, 0x2003, 0x3005, 0x4000}, 0x3000,
         {0x0C00, 0x1802, 0x2403, 0x3000}},
        {"float over empty", BLEND_DIVIDE, true, {0, 0, 0, 0}, {0x1001, 0x2003, 0x3005, 0x4000}, 0x3000,
         {0x0C01, 0x1802, 0x2404, 0x3000}},
        {"float atop empty", BLEND_DIVIDE, false, {0, 0, 0, 0}, {0x1001, 0x2003, 0x3005, 0x4000}, 0x3000,
         {0, 0, 0, 0}},
        // Overlay and pin light branch on strict inequality.
        {"overlay 2d == Da multiplies", BLEND_OVERLAY, false, {0x2000, 0x2000, 0x2000, 0x4000},
         {0x1000, 0x1000, 0x1000, 0x4000}, 0x4000, {0x1000, 0x1000, 0x1000, 0x4000}},
        {"overlay on full channel screens", BLEND_OVERLAY, false, {0x4000, 0x4000, 0x4000, 0x4000},
         {0x1000, 0x1000, 0x1000, 0x4000}, 0x4000, {0x4000, 0x4000, 0x4000, 0x4000}},
        // At the ties the two branches floor differently, so these tell them apart:
        // the multiply side gives 0x1000 where the screen side would give 0x1002.
        {"overlay tie, odd source", BLEND_OVERLAY, false, {0x2000, 0x2000, 0x2000, 0x4000},
         {0x1001, 0x1001, 0x1001, 0x4000}, 0x4000, {0x1000, 0x1000, 0x1000, 0x4000}},
        {"overlay one above the tie screens", BLEND_OVERLAY, false, {0x2001, 0x2001, 0x2001, 0x4000},
         {0x1001, 0x1001, 0x1001, 0x4000}, 0x4000, {0x1004, 0x1004, 0x1004, 0x4000}},
        {"hard light tie multiplies", BLEND_HARD_LIGHT, false, {0x1001, 0x1001, 0x1001, 0x4000},
         {0x2000, 0x2000, 0x2000, 0x4000}, 0x4000, {0x1000, 0x1000, 0x1000, 0x4000}},
        {"hard light one above the tie screens", BLEND_HARD_LIGHT, false, {0x1001, 0x1001, 0x1001, 0x4000},
         {0x2001, 0x2001, 0x2001, 0x4000}, 0x4000, {0x1004, 0x1004, 0x1004, 0x4000}},
        // Pin light tie takes the min side: min(0x3001, 2 x 0x1800); the max side would keep 0x3001.
        {"pin light tie takes the darker side", BLEND_PIN_LIGHT, false, {0x3001, 0x3001, 0x3001, 0x3001},
         {0x2000, 0x2000, 0x2000, 0x4000}, 0x4000, {0x3000, 0x3000, 0x3000, 0x3001}},
        // Burn and dodge with opaque black and white.
        {"burn black", BLEND_BURN, true, {0x1000, 0x2000, 0x4000, 0x4000}, {0, 0, 0, 0x4000}, 0x4000,
         {0, 0, 0x4000, 0x4000}},
        {"dodge white", BLEND_DODGE, true, {0, 0x1000, 0x3000, 0x4000}, {0x4000, 0x4000, 0x4000, 0x4000}, 0x4000,
         {0, 0x4000, 0x4000, 0x4000}},
        // Hard mix ties.
        {"ts hard mix tie", BLEND_TS_HARD_MIX, true, {0x2000, 0x1FFF, 0x2001, 0x4000}, {0x2000, 0x2001, 0x1FFF, 0x4000},
         0x4000, {0x4000, 0, 0x4000, 0x4000}},
        {"hard mix tie", BLEND_HARD_MIX, false, {0x2000, 0x1FFF, 0x2001, 0x4000}, {0x2000, 0x2001, 0x1FFF, 0x4000},
         0x4000, {0x4000, 0, 0x4000, 0x4000}},
        {"hard mix half source", BLEND_HARD_MIX, true, {0x3000, 0x1000, 0x2000, 0x4000},
         {0x1000, 0x1000, 0x1000, 0x2000}, 0x4000, {0x4000, 0, 0x2000, 0x4000}},
        {"ts hard mix half source", BLEND_TS_HARD_MIX, true, {0x3000, 0x1000, 0x2000, 0x4000},
         {0x1000, 0x1000, 0x1000, 0x2000}, 0x4000, {0x3800, 0x0800, 0x3000, 0x4000}},
        // Hue family on opaque pure red with an exact grey source.
        {"hue grey", BLEND_HUE, true, {0, 0, 0x4000, 0x4000}, {0x2000, 0x2000, 0x2000, 0x4000}, 0x4000,
         {0, 0, 0x4000, 0x4000}},
        {"saturation grey", BLEND_SATURATION, true, {0, 0, 0x4000, 0x4000}, {0x2000, 0x2000, 0x2000, 0x4000},
         0x4000, {0x1333, 0x1333, 0x1333, 0x4000}},
        {"color grey", BLEND_COLOR, true, {0, 0, 0x4000, 0x4000}, {0x2000, 0x2000, 0x2000, 0x4000}, 0x4000,
         {0x1333, 0x1333, 0x1333, 0x4000}},
        {"luminosity grey", BLEND_LUMINOSITY, false, {0, 0, 0x4000, 0x4000}, {0x2000, 0x2000, 0x2000, 0x4000},
         0x4000, {0x1249, 0x1249, 0x4000, 0x4000}},
        {"hue greener", BLEND_HUE, true, {0, 0, 0x4000, 0x4000}, {0x2000, 0x2001, 0x2000, 0x4000}, 0x4000,
         {0, 0x208B, 0, 0x4000}},
        // Equal lumas: Darken Color keeps the destination, Lighten Color takes the source.
        {"darken color tie", BLEND_DARKEN_COLOR, true, {0x1000, 0x2000, 0x3000, 0x4000},
         {0x1000, 0x2000, 0x3000, 0x4000}, 0x4000, {0x1000, 0x2000, 0x3000, 0x4000}},
        {"darken color picks source", BLEND_DARKEN_COLOR, true, {0x1000, 0x2000, 0x3000, 0x4000},
         {0x3000, 0x0800, 0x0800, 0x4000}, 0x4000, {0x3000, 0x0800, 0x0800, 0x4000}},
        {"lighten color picks dest", BLEND_LIGHTEN_COLOR, true, {0x1000, 0x2000, 0x3000, 0x4000},
         {0x3000, 0x0800, 0x0800, 0x4000}, 0x4000, {0x1000, 0x2000, 0x3000, 0x4000}},
    };
    for (const Case& c : cases) run_color(c);
}

// Zero source or zero opacity leaves the destination unchanged; an opaque
// source on an opaque destination gives alpha 0x4000; atop never raises the
// destination alpha, and the float atop kernels keep it exactly.
TEST(Blend, IdentitiesOverAllModes)
{
    PixRng rng(77);
    for (int fmt = 0; fmt < 2; fmt++) {
        const u32 n = kNch[fmt], bpp = n * 2;
        PixBuf src(1024 * bpp), dst(1024 * bpp), orig(1024 * bpp);
        for (int over = 1; over >= 0; over--)
            for (int slot = 0; slot < 35; slot++) {
                pixtest_random_pixels(orig.p, 1024, rng, fmt);
                pixtest_random_pixels(src.p, 1024, rng, fmt);
                memcpy(dst.p, orig.p, 1024 * bpp);
                kernel(fmt, over, slot)(dst.p, src.p, 32, 32, 0, 0);
                EXPECT_EQ(memcmp(dst.p, orig.p, 1024 * bpp), 0) << kModeNames[slot] << " opacity 0";
                memset(src.p, 0, 1024 * bpp);
                kernel(fmt, over, slot)(dst.p, src.p, 32, 32, 0, 0x4000);
                EXPECT_EQ(memcmp(dst.p, orig.p, 1024 * bpp), 0) << kModeNames[slot] << " zero source";
                // Opaque over opaque, and atop alpha bounds.
                pixtest_random_pixels(src.p, 1024, rng, fmt);
                u16* d = dst.as<u16>();
                u16* s = src.as<u16>();
                for (int i = 0; i < 1024; i++) {
                    if (i % 2) d[i * n + n - 1] = 0x4000, s[i * n + n - 1] = 0x4000;
                }
                memcpy(orig.p, dst.p, 1024 * bpp);
                kernel(fmt, over, slot)(dst.p, src.p, 32, 32, 0, 0x4000);
                const u16* o = orig.as<u16>();
                for (int i = 0; i < 1024; i++) {
                    u16 a = d[i * n + n - 1], oa = o[i * n + n - 1];
                    if (i % 2) {
                        ASSERT_EQ(a, 0x4000) << kModeNames[slot] << " pixel " << i;
                    }
                    if (!over) {
                        ASSERT_LE(a, oa) << kModeNames[slot] << " pixel " << i;
                    }
                    if (!over && blendref::is_float_mode(blendref::slot_mode(fmt, false, slot))) {
                        ASSERT_EQ(a, oa) << kModeNames[slot] << " pixel " << i;
                    }
                }
            }
    }
}

// Grey layers composite the luma modes as normal; one-channel data is a union.
TEST(Blend, GreyAndOneChannelRules)
{
    PixBuf d(4096), s(4096), w(4096);
    PixRng rng(5);
    for (int slot : {14, 18, 29, 30, 31, 32}) {
        pixtest_random_pixels(d.p, 1024, rng, 1);
        pixtest_random_pixels(s.p, 1024, rng, 1);
        memcpy(w.p, d.p, 4096);
        blend_banks_dual16x2[0][slot](d.p, s.p, 32, 32, 0, 0x2345);
        pf_dual16x2_over_normal(w.p, s.p, 32, 32, 0, 0x2345);
        EXPECT_EQ(memcmp(d.p, w.p, 4096), 0) << slot;
    }
    // Mono: S + mul(d, 1 - S) for a few hand values.
    u16* m = d.as<u16>();
    u16* ms = s.as<u16>();
    memset(d.p, 0, 4096);
    memset(s.p, 0, 4096);
    m[0] = 0x2000, ms[0] = 0x2000;   // 0x2000 + 0x1000
    m[1] = 0x4000, ms[1] = 0x1234;   // full stays full
    m[2] = 0x1000, ms[2] = 0;        // unchanged
    m[3] = 0, ms[3] = 0x3000;        // S
    blend_banks_mono16[1][BLEND_HUE](d.p, s.p, 8, 1, 0, 0x4000);
    EXPECT_EQ(m[0], 0x3000);
    EXPECT_EQ(m[1], 0x4000);
    EXPECT_EQ(m[2], 0x1000);
    EXPECT_EQ(m[3], 0x3000);
}

// A partial rectangle changes only its own pixels, in every format.
TEST(Blend, PartialRectangle)
{
    for (int fmt = 0; fmt < 3; fmt++) {
        const u32 bpp = kNch[fmt] * 2;
        PixBuf d(1024 * bpp), s(1024 * bpp);
        u16* dp = d.as<u16>();
        u16* sp = s.as<u16>();
        for (u32 i = 0; i < 1024 * kNch[fmt]; i++) sp[i] = 0x4000; // opaque white
        kernel(fmt, true, BLEND_NORMAL)(d.p, s.p, 8, 3, 40, 0x4000);
        for (int i = 0; i < 1024; i++) {
            bool inside = (i >= 40 && i < 48) || (i >= 72 && i < 80) || (i >= 104 && i < 112);
            EXPECT_EQ(dp[i * kNch[fmt]], inside ? 0x4000 : 0) << "fmt " << fmt << " pixel " << i;
        }
    }
}

TEST(Blend, TagsAndNames)
{
    EXPECT_STREQ(blend_mode_tag(BLEND_SHADE), "sub ");
    EXPECT_STREQ(blend_mode_tag(BLEND_DIFFERENCE), "cdif");
    EXPECT_STREQ(blend_mode_tag(BLEND_ERASE), "norm");
    for (int m = 0; m < 35; m++) EXPECT_EQ(blend_mode_from_tag(blend_mode_tag((BlendMode)m)), m);
    EXPECT_EQ(blend_mode_from_tag("xxxx"), BLEND_NORMAL);
    EXPECT_EQ(blend_mode_from_tag("sub"), BLEND_NORMAL); // "sub\0" is not "sub "
    EXPECT_STREQ(blend_mode_name(BLEND_SHADE, false)->english, "Shade");
    EXPECT_STREQ(blend_mode_name(BLEND_SHADE, true)->english, "Linear Burn");
    EXPECT_STREQ(blend_mode_name(BLEND_BURN_DODGE, true)->key, "BlendMode_VividLight");
    EXPECT_STREQ(blend_mode_name(BLEND_DARKEN, true)->key, "BlendMode_Darken");
    EXPECT_STREQ(blend_mode_name(BLEND_EXCLUDE, false)->key, "BlendMode_Exclution");
    EXPECT_STREQ(blend_mode_name(BLEND_TS_HARD_MIX, false)->japanese, "[TS] ハードミックス");
    EXPECT_EQ(blend_mode_name(BLEND_ERASE, false), nullptr);
}

// The tile operation tables carry the same banks.
TEST(Blend, WiredIntoFormatRecords)
{
    const PixelFormat* pf[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
    for (int f = 0; f < 3; f++)
        for (int slot = 0; slot < 36; slot++) {
            EXPECT_EQ(pf[f]->blend_over[slot], kBanks[f][0][slot]) << f << " " << slot;
            EXPECT_EQ(pf[f]->blend_atop[slot], kBanks[f][1][slot]) << f << " " << slot;
        }
}

// On a transparent destination every integer over kernel but erase writes
// the opacity-scaled source S = mul(s, opacity) exactly; every atop kernel
// writes zeros.
TEST(Blend, TransparentDestination)
{
    PixRng rng(31);
    for (int fmt = 0; fmt < 2; fmt++) {
        const u32 n = kNch[fmt], bpp = n * 2;
        PixBuf src(1024 * bpp), dst(1024 * bpp);
        for (int slot = 0; slot < 35; slot++)
            for (int over = 0; over < 2; over++) {
                const int mode = blendref::slot_mode(fmt, over, slot);
                if (over && blendref::is_float_mode(mode)) continue;
                pixtest_random_pixels(src.p, 1024, rng, fmt);
                memset(dst.p, 0, 1024 * bpp);
                const u32 op = rng.value();
                kernel(fmt, over, slot)(dst.p, src.p, 32, 32, 0, op);
                for (u32 i = 0; i < 1024 * n; i++) {
                    const u16 want = over ? (u16)blendref::mul(src.as<u16>()[i], (i32)op) : 0;
                    ASSERT_EQ(dst.as<u16>()[i], want) << kModeNames[slot] << (over ? " over" : " atop") << " value " << i;
                }
            }
    }
}

// On a transparent destination every floating-point over kernel writes the
// opacity-scaled source rounded to nearest (the integer kernels floor), in
// both formats; Soft Light's divisor floor keeps the empty backdrop at 0.
TEST(Blend, FloatOverTransparentDestinationRounds)
{
    const u16 s4[4] = {0x1001, 0x2003, 0x3005, 0x4000}, want4[4] = {0x0C01, 0x1802, 0x2404, 0x3000};
    const u16 s2[2] = {0x3005, 0x4000}, want2[2] = {0x2404, 0x3000};
    for (int fmt = 0; fmt < 2; fmt++) {
        const u32 n = kNch[fmt], bpp = n * 2;
        const u16* s = fmt == 0 ? s4 : s2;
        const u16* want = fmt == 0 ? want4 : want2;
        int tested = 0;
        for (int slot = 0; slot < 35; slot++) {
            if (!blendref::is_float_mode(blendref::slot_mode(fmt, true, slot))) continue;
            PixBuf dst(1024 * bpp), src(1024 * bpp);
            for (int i = 0; i < 1024; i++) memcpy(src.bytes() + i * bpp, s, bpp);
            kernel(fmt, true, slot)(dst.p, src.p, 32, 32, 0, 0x3000);
            for (int i = 0; i < 1024; i++)
                ASSERT_EQ(pixel_str(dst.as<u16>() + i * n, n), pixel_str(want, n))
                    << "fmt " << fmt << " " << kModeNames[slot] << " pixel " << i;
            tested++;
        }
        EXPECT_EQ(tested, fmt == 0 ? 14 : 10);
    }
}

// Hue, saturation, colour and luminosity: the 256-bit and 512-bit kernels
// write what the 128-bit ones write, bit for bit, on random valid tiles, on
// tiles of edge pixels (empty and full alpha, equal channels that decide the
// channel order, channels at 0, 1 and the alpha) and on arbitrary 16-bit
// values, at any opacity, over rectangles of any even width and offset
// (whole groups and the pixels left over, which the 512-bit kernels read and
// write under a mask: nothing outside the rectangle may change).
TEST(Blend, WideHslKernelsEqualTheNarrowOnes)
{
    struct Impl {
        const char* name;
        const BlendKernel (*k)[4];
        bool usable;
    };
    const Impl impls[2] = {{"256-bit", blend_hsl_wide, blend_hsl_wide_usable()},
                           {"512-bit", blend_hsl_wide512, blend_hsl_wide512_usable()}};
    static const char* names[4] = {"hue", "saturation", "colour", "luminosity"};
    PixRng rng(0xB1E4E);
    PixBuf src(8192), a(8192), b(8192);
    // A pixel whose channels come from a few values where order ties and
    // clipping decide the result.
    auto edge_pixel = [&](u16* p) {
        static const u16 alphas[6] = {0, 1, 2, 0x2000, 0x3FFF, 0x4000};
        const u16 al = rng.below(3) ? alphas[rng.below(6)] : (u16)rng.value();
        const u16 pick[5] = {0, (u16)(al ? 1 : 0), (u16)(al / 2), (u16)(al ? al - 1 : 0), al};
        for (int c = 0; c < 3; c++) p[c] = pick[rng.below(5)];
        if (rng.below(4) == 0) p[1] = p[0];  // two or three equal channels
        if (rng.below(4) == 0) p[2] = p[1];
        p[3] = al;
    };
    int ran = 0;
    for (const Impl& impl : impls) {
        if (!impl.usable) continue;
        ran++;
        for (int round = 0; round < 1200; round++) {
            const int over = round & 1, mode = (round >> 1) & 3, kind = (round >> 3) % 3;
            pixtest_random_pixels(src.p, 1024, rng, 0);
            pixtest_random_pixels(a.p, 1024, rng, 0);
            if (kind == 1) // any 16-bit values
                for (u32 i = 0; i < 4096; i++) a.as<u16>()[i] = (u16)rng.next(), src.as<u16>()[i] = (u16)rng.next();
            if (kind == 2)
                for (u32 i = 0; i < 1024; i++) edge_pixel(a.as<u16>() + i * 4), edge_pixel(src.as<u16>() + i * 4);
            memcpy(b.p, a.p, 8192);
            const u32 op = round % 5 == 0 ? 0x4000 : rng.value();
            // the first rounds sweep every offset and width of one row, then random rectangles
            u32 x0, w, y0, rows;
            if (round < 16 * 17 / 2 * 2) {
                u32 r = round / 2, xs = 0;
                while (r >= 16 - xs) r -= 16 - xs, xs++;
                x0 = xs * 2, w = (r + 1) * 2, y0 = round % 32, rows = 1 + round % 3;
                if (y0 + rows > 32) y0 = 32 - rows;
            } else {
                x0 = rng.below(16) * 2, w = (1 + rng.below((32 - x0) / 2)) * 2, y0 = rng.below(32), rows = 1 + rng.below(32 - y0);
            }
            blend_hsl_narrow[over ? 0 : 1][mode](a.p, src.p, w, rows, y0 * 32 + x0, op);
            impl.k[over ? 0 : 1][mode](b.p, src.p, w, rows, y0 * 32 + x0, op);
            if (memcmp(a.p, b.p, 8192) != 0) {
                u32 i = 0;
                while (a.as<u16>()[i] == b.as<u16>()[i]) i++;
                const u32 px = i / 4;
                FAIL() << impl.name << " " << names[mode] << (over ? " over" : " atop") << " round " << round << " at " << x0 << "," << y0
                       << " size " << w << "x" << rows << ": pixel " << px % 32 << "," << px / 32 << " narrow "
                       << pixel_str(a.as<u16>() + px * 4, 4) << " wide " << pixel_str(b.as<u16>() + px * 4, 4);
            }
        }
    }
    if (!ran) GTEST_SKIP() << "no AVX2 here";
}
