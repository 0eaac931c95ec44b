// The colour adjustment kernels on premultiplied pixels (1.0 = 16384): the
// cases where the result is known exactly, and identities that must hold
// for any pixel.
#include "filters/adjust.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr u64 kOne = 16384;

u64 px(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }
u64 ch(u64 p, int i) { return (p >> (16 * i)) & 0xFFFF; }

// Random premultiplied pixels, some transparent, some opaque.
std::vector<u64> random_pixels(u32 seed, size_t n)
{
    std::mt19937 rng(seed);
    std::vector<u64> v(n);
    for (u64& p : v) {
        const u32 k = rng() % 8;
        const u64 a = k == 0 ? 0 : k < 4 ? kOne : 1 + rng() % kOne;
        p = px(a ? rng() % (a + 1) : 0, a ? rng() % (a + 1) : 0, a ? rng() % (a + 1) : 0, a);
    }
    return v;
}

u64 bricon(double b, double c, double d, u64 p)
{
    const BriconParams k = {b, c, d};
    u64 out;
    adjust_bricon_kernel(&k, 1, &out, &p);
    return out;
}

u64 huesat(double h, double s, double l, bool colorize, u64 p)
{
    const HuesatParams k = {h, s, l, colorize ? 1u : 0u, 0};
    u64 out;
    adjust_huesat_kernel(&k, 1, &out, &p);
    return out;
}

} // namespace

// Every value 0 gives the input back; a transparent pixel becomes all 0
// whatever it held.
TEST(AdjustKernels, NoChangeGivesTheInputBack)
{
    const std::vector<u64> in = random_pixels(3, 4000);
    std::vector<u64> out(in.size());
    const BriconParams b = {};
    adjust_bricon_kernel(&b, (u32)in.size(), out.data(), in.data());
    EXPECT_EQ(out, in);
    const HuesatParams h = {};
    adjust_huesat_kernel(&h, (u32)in.size(), out.data(), in.data());
    for (size_t i = 0; i < in.size(); i++) {
        // Hue and saturation rebuild the colour from its chroma: equal within
        // one step of the pixel's alpha count.
        for (int k = 0; k < 4; k++)
            ASSERT_NEAR((double)ch(out[i], k), (double)ch(in[i], k), 1.0) << i << " channel " << k;
    }
    const u64 junk = px(500, 600, 700, 0);
    EXPECT_EQ(bricon(0.3, 0.2, -0.4, junk), 0u);
    EXPECT_EQ(huesat(1, 0.5, 0.2, true, junk), 0u);
}

TEST(AdjustKernels, KnownResults)
{
    const u64 half = kOne / 2;
    struct Case {
        const char* what;
        u64 got, want;
    } cases[] = {
        // (x - 0.5) x 0 + 0.5 at alpha 16384 and at alpha 1000.
        {"contrast -100 is mid grey", bricon(0, -1, 0, px(100, 9000, 16000, kOne)), px(half, half, half, kOne)},
        {"mid grey keeps the pixel's alpha", bricon(0, -1, 0, px(0, 300, 1000, 1000)), px(500, 500, 500, 1000)},
        // k = 5: just above 0.6 -> 1, 0.5625 -> 0.8125, just below 0.4 -> 0.
        {"contrast +100 scales the distance from 0.5 by 5",
         bricon(0, 1, 0, px(kOne * 6 / 10 + 1, 9216, kOne * 4 / 10, kOne)), px(kOne, 13312, 0, kOne)},
        // b = 0.5: x + x/4 + 1/4; 0.2 -> 0.5.
        {"brightness +50", bricon(0.5, 0, 0, px(3277, 0, kOne, kOne)), px(8192, 4096, kOne, kOne)},
        {"depth -100 is the luma", bricon(0, 0, -1, px(0, 0, kOne, kOne)), px(4899, 4899, 4899, kOne)},
        {"hue +120 degrees turns red into green", huesat(2, 0, 0, false, px(0, 0, kOne, kOne)), px(0, kOne, 0, kOne)},
        {"saturation -100 is grey at the middle of max and min", huesat(0, -1, 0, false, px(0, 4096, 12288, kOne)),
         px(6144, 6144, 6144, kOne)},
        {"luminance -100 is black", huesat(0, 0, -1, false, px(0, 4096, 12288, kOne)), px(0, 0, 0, kOne)},
        {"luminance +100 is white", huesat(0, 0, 1, false, px(0, 4096, 12288, kOne)), px(kOne, kOne, kOne, kOne)},
        // Colorize, S = 0: grey at the pixel's HSL lightness (0 + 0.75) / 2.
        {"colorize without saturation keeps the lightness", huesat(1, -1, 0, true, px(0, 4096, 12288, kOne)),
         px(6144, 6144, 6144, kOne)},
        // Colorize at hue 4 (blue), S = 1, L = 0.5: pure blue.
        {"colorize paints the hue", huesat(4, 1, 0, true, px(0, 0, kOne, kOne)), px(kOne, 0, 0, kOne)},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
}

// Half a turn either way is the same turn; a turn of 6 sextants is none.
TEST(AdjustKernels, HueTurnsWrap)
{
    const std::vector<u64> in = random_pixels(9, 2000);
    std::vector<u64> plus(in.size()), minus(in.size());
    const HuesatParams p = {3, 0.2, -0.1, 0, 0}, m = {-3, 0.2, -0.1, 0, 0};
    adjust_huesat_kernel(&p, (u32)in.size(), plus.data(), in.data());
    adjust_huesat_kernel(&m, (u32)in.size(), minus.data(), in.data());
    EXPECT_EQ(plus, minus);
}
