#include <gtest/gtest.h>

#include "brush/material.h"
#include "foundation/mem.h"

#include <cmath>

namespace {

struct Moments {
    double count, cx, cy, total;
};

// Coverage-weighted centre of a mask, in pixel units (a pixel's centre is
// at +0.5).
Moments moments(BrushTipMask* m)
{
    Moments r{};
    const u8* p = brush_tip_mask_pixels(m);
    for (u32 y = 0; y < m->height; y++)
        for (u32 x = 0; x < m->width; x++) {
            const double v = p[y * m->width + x];
            if (v) r.count++;
            r.cx += v * (x + 0.5);
            r.cy += v * (y + 0.5);
            r.total += v;
        }
    if (r.total) {
        r.cx /= r.total;
        r.cy /= r.total;
    }
    return r;
}

} // namespace

TEST(BrushTipMask, AliasedTipCentresOddSizesOnAPixelAndEvenSizesOnACorner)
{
    struct Case {
        double size;
        double centre;
        double pixels;
    } cases[] = {
        {3.0, 2.5, 9.0},  // the middle pixel and its eight neighbours
        {4.0, 2.0, 12.0}, // a 4 x 4 block less its corners, around a pixel corner
        {1.0, 2.5, 1.0},
        {0.2, 2.5, 1.0}, // raised to one pixel
    };
    for (const Case& c : cases) {
        BrushTipMask* m = brush_tip_mask_new(5, 5, 5, c.size);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->magic, 0x84450u);
        EXPECT_EQ(m->width, 5);
        EXPECT_EQ(m->height, 5);
        const Moments mo = moments(m);
        EXPECT_DOUBLE_EQ(mo.cx, c.centre) << c.size;
        EXPECT_DOUBLE_EQ(mo.cy, c.centre) << c.size;
        EXPECT_EQ(mo.count, c.pixels) << c.size;
        // Aliased: every pixel is in or out.
        const u8* p = brush_tip_mask_pixels(m);
        for (int i = 0; i < 25; i++) EXPECT_TRUE(p[i] == 0 || p[i] == 255) << c.size << " " << i;
        mem_free(m);
    }
}

TEST(BrushTipMask, SoftProfilesAreCentredFallOffAndGrowWithSoftness)
{
    // A 40 x 40 mask spans two tiles in each direction: the tile walk must
    // join them without a seam.
    double prev_count = 0, prev_total = 1e18;
    for (u32 k = 0; k <= 4; k++) {
        BrushTipMask* m = brush_tip_mask_new(40, 40, 4 - k, 20.0);
        ASSERT_NE(m, nullptr);
        const Moments mo = moments(m);
        EXPECT_NEAR(mo.cx, 20.5, 1e-9) << k;
        EXPECT_NEAR(mo.cy, 20.5, 1e-9) << k;
        const u8* p = brush_tip_mask_pixels(m);
        EXPECT_EQ(p[20 * 40 + 20], 255) << k; // full at the centre
        EXPECT_EQ(p[0], 0) << k;              // nothing in the corner
        // Monotone from the centre out along the row through it.
        for (int x = 21; x < 40; x++) EXPECT_LE(p[20 * 40 + x], p[20 * 40 + x - 1]) << k << " " << x;
        // Mirror symmetric about the centre pixel.
        for (int d = 1; d < 20; d++) EXPECT_EQ(p[20 * 40 + 20 + d], p[20 * 40 + 20 - d]) << k << " " << d;
        // Softer profiles (from hard 4 to soft 0) reach further out but hold
        // less coverage in all.
        EXPECT_GT(mo.count, prev_count) << k;
        EXPECT_LT(mo.total, prev_total) << k;
        prev_count = mo.count;
        prev_total = mo.total;
        mem_free(m);
    }
}

TEST(BrushTipMask, EmptyAndInvalidSizes)
{
    BrushTipMask* m = brush_tip_mask_new(0, 7, 0, 3.0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width, 0);
    EXPECT_EQ(m->height, 7);
    mem_free(m);
    EXPECT_EQ(brush_tip_mask_new(5, 5, 0, NAN), nullptr);
    EXPECT_EQ(brush_tip_mask_new(70000, 1, 0, 3.0), nullptr);
    // An unknown profile is drawn as the hardest smooth one, not read past the table.
    m = brush_tip_mask_new(9, 9, 17, 5.0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(brush_tip_mask_pixels(m)[4 * 9 + 4], 255);
    mem_free(m);
}
