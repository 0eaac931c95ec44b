// Resolution values to and from 16.16 pixels per centimetre.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/resolution.h"

// A value per centimetre is multiplied by 65536, and one per inch is first divided by 2.54. The
// result is held between 1 and 655360000 (10000 pixels per centimetre), so zero, negative and NaN
// inputs give 1 and never a zero resolution.
TEST(Resolution, ToFixedRoundsAndClamps)
{
    struct Case {
        u32 unit;
        double value;
        u32 want;
    } cases[] = {
        {RES_UNIT_INCH, 72, 1857713},  // 72 / 2.54 x 65536 = 1857713.4
        {RES_UNIT_INCH, 350, 9030551}, // 9030551.2
        {RES_UNIT_CM, 1, 65536},
        {RES_UNIT_CM, 0.5 / 65536, 1},   // a half rounds to even: 0, then at least 1
        {RES_UNIT_CM, 1.5 / 65536, 2},   // 1.5 -> 2
        {RES_UNIT_INCH, 0, 1},
        {RES_UNIT_INCH, -300, 1},
        {RES_UNIT_CM, 10000, 655360000},
        {RES_UNIT_CM, 20000, 655360000},
        {RES_UNIT_INCH, 1e300, 655360000},
        {RES_UNIT_CM, std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(res_to_fixed(c.unit, c.value), c.want) << c.unit << " " << c.value;
}

TEST(Resolution, FromFixedIsTheReverse)
{
    // The fixed value is 1857713 where the exact product is 1857713.4, so 72 comes back as about
    // 71.999985; the tolerance allows for that.
    EXPECT_NEAR(res_from_fixed(RES_UNIT_INCH, 1857713), 72.0, 1e-4);
    EXPECT_DOUBLE_EQ(res_from_fixed(RES_UNIT_CM, 65536), 1.0);
    // Rounding moves a value by at most half a fixed step, and one step is 2.54 / 65536 per inch.
    for (double dpi : {1.0, 72.0, 96.0, 300.0, 350.0, 600.0, 1200.0})
        EXPECT_NEAR(res_from_fixed(RES_UNIT_INCH, res_to_fixed(RES_UNIT_INCH, dpi)), dpi, 2.54 / 65536);
}

// Pixels pass through without the resolution, while lengths are multiplied by it and become 0 when
// it is 0. The result is held within a million pixels either way, whatever the unit.
TEST(Resolution, SizeToPixelsByUnit)
{
    // Wanted values are worked out from this rounded number, so two inches give slightly less than
    // 600 pixels. The divisors are 65536 / 2.54 for inches and 65536 x 10 for millimetres.
    const u32 ppi300 = res_to_fixed(RES_UNIT_INCH, 300); // 7740472
    struct Case {
        u32 unit;
        u32 resolution;
        double value;
        double want;
    } cases[] = {
        {SIZE_UNIT_PIXELS, 0, 512, 512},
        {SIZE_UNIT_PIXELS, ppi300, -3, -3},
        {SIZE_UNIT_INCH, ppi300, 2, 2 * 7740472 / 25801.574803149604},
        {SIZE_UNIT_CM, 65536 * 100, 2.5, 250},
        {SIZE_UNIT_MM, 65536 * 100, 25, 250},
        {SIZE_UNIT_MM, ppi300, 182, 182 * 7740472 / 655360.0}, // B5 width, 2149.6
        {SIZE_UNIT_INCH, 0, 5, 0},
        {SIZE_UNIT_MM, 0, 5, 0},
        {SIZE_UNIT_PIXELS, 0, 2e6, 1000000},
        {SIZE_UNIT_PIXELS, 0, -2e6, -1000000},
        {SIZE_UNIT_CM, RES_FIXED_MAX, 1e6, 1000000},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(size_to_pixels(c.unit, c.resolution, c.value), c.want) << c.unit << " " << c.value;
}

// Pixels back to lengths, the resolution a print size asks for, and the
// values as the dialogs show them.
TEST(Resolution, PrintSizesAndShownValues)
{
    const u32 ppi72 = res_to_fixed(RES_UNIT_INCH, 72);
    // The result is about 352.77785, which is only 0.00085 from the value written here.
    EXPECT_NEAR(pixels_to_length(SIZE_UNIT_MM, ppi72, 1000), 352.777, 1e-3);
    EXPECT_NEAR(pixels_to_length(SIZE_UNIT_INCH, ppi72, 144), 2.0, 1e-6);
    EXPECT_EQ(pixels_to_length(SIZE_UNIT_CM, 0, 500), 0.0) << "no resolution: no division by zero";

    // 100 pixels over 4 cm, over 1 inch, 50 % of a canvas at 72 per inch.
    EXPECT_EQ(res_fixed_for_print_size(SIZE_UNIT_CM, 100, 0, 4), 25u * 65536u);
    EXPECT_EQ(res_fixed_for_print_size(SIZE_UNIT_INCH, 100, 0, 1), res_to_fixed(RES_UNIT_INCH, 100));
    // Half the size needs twice the density. The canvas's fixed value itself is doubled, to
    // 3715426; converting 144 per inch afresh would round to 3715427.
    EXPECT_EQ(res_fixed_for_print_size(SIZE_UNIT_PERCENT, 100, ppi72, 50), 2 * ppi72);
    EXPECT_EQ(res_fixed_for_print_size(SIZE_UNIT_PIXELS, 100, 0, 3), ppi72);
    EXPECT_EQ(res_fixed_for_print_size(SIZE_UNIT_CM, 100, 0, 0), RES_FIXED_MAX) << "a zero size";

    struct Case {
        u32 unit;
        double value;
        const wchar_t* want;
    } lengths[] = {{SIZE_UNIT_INCH, 2.54, L"2.54"}, {SIZE_UNIT_INCH, 3.0, L"3"},   {SIZE_UNIT_CM, 0.5, L"0.5"},
                   {SIZE_UNIT_MM, 352.777, L"352.8"}, {SIZE_UNIT_PIXELS, 99.6, L"100"}, {SIZE_UNIT_CM, 10.0, L"10"}};
    for (const Case& c : lengths) {
        wchar_t s[32];
        length_value_format(c.unit, c.value, s, 32);
        EXPECT_STREQ(s, c.want) << c.unit << " " << c.value;
    }
    wchar_t s[32];
    // The stored 72 reads back slightly below 72 and must still be shown as a whole number.
    res_value_format(RES_UNIT_INCH, res_from_fixed(RES_UNIT_INCH, ppi72), s, 32);
    EXPECT_STREQ(s, L"72");
    res_value_format(RES_UNIT_CM, 25.04, s, 32);
    EXPECT_STREQ(s, L"25");
    // 25.25 is exact in binary, so one decimal is a true tie and goes to the even digit.
    res_value_format(RES_UNIT_CM, 25.25, s, 32);
    EXPECT_STREQ(s, L"25.2");
}
