// Resolution values to and from 16.16 pixels per centimetre.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/resolution.h"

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
    EXPECT_NEAR(res_from_fixed(RES_UNIT_INCH, 1857713), 72.0, 1e-4);
    EXPECT_DOUBLE_EQ(res_from_fixed(RES_UNIT_CM, 65536), 1.0);
    for (double dpi : {1.0, 72.0, 96.0, 300.0, 350.0, 600.0, 1200.0})
        EXPECT_NEAR(res_from_fixed(RES_UNIT_INCH, res_to_fixed(RES_UNIT_INCH, dpi)), dpi, 2.54 / 65536);
}

TEST(Resolution, SizeToPixelsByUnit)
{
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
