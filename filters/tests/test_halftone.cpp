// Halftone screens: cell sizes and vectors from resolution, line count and
// angle; kept screens; references; thresholds in range and periodic.
#include <gtest/gtest.h>

#include "filters/halftone.h"
#include "foundation/mem.h"

// Builds screens through the halftone calls and checks the results: first the cell size, its
// vector and the reference counts, then the rendered thresholds. Both tests start the memory layer
// before they build, and release each reference they hold.
TEST(Halftone, CellVectorsAndKeptScreens)
{
    ASSERT_EQ(mem_init(), 0);
    struct Case {
        double res;
        i32 lines, angle;
        i32 d, h, m;
    } cases[] = {
        {350, 60, 45, 6, 4, 4}, {350, 60, 0, 6, 6, 0}, {300, 400, 0, 2, 2, 0}, {9000, 60, 0, 64, 64, 0},
        {0.5, 1, 90, 2, 0, 2},  {350, 60, 500, 6, -6, 0},
    };
    for (const Case& k : cases) {
        HalftoneScreen* s = nullptr;
        ASSERT_EQ(halftone_screen_build(&s, k.res, k.lines, k.angle, HALFTONE_ROUND, 0), 0);
        EXPECT_EQ(s->cell, k.d) << k.res << " " << k.lines;
        EXPECT_EQ(s->h, k.h);
        EXPECT_EQ(s->m, k.m);
        halftone_screen_release(&s);
        EXPECT_EQ(s, nullptr);
    }
    // A small resolution change keeps the screen and its references.
    HalftoneScreen* s = nullptr;
    halftone_screen_build(&s, 350, 60, 45, HALFTONE_ROUND, 0);
    HalftoneScreen* shared = halftone_screen_ref(s);
    HalftoneScreen* was = s;
    // 352 / 60 = 5.87 and 46 degrees still round to 6, 4, 4.
    halftone_screen_build(&s, 352, 60, 46, HALFTONE_ROUND, 0);
    EXPECT_EQ(s, was);
    EXPECT_EQ(s->refs, 2);
    // A new shape replaces the screen, dropping only the reference held by s, so shared stays
    // valid.
    halftone_screen_build(&s, 352, 60, 46, HALFTONE_SQUARE, 0);
    EXPECT_NE(s, was);
    EXPECT_EQ(shared->refs, 1);
    halftone_screen_release(&shared);
    halftone_screen_release(&s);
}

TEST(Halftone, ThresholdsAreInRangeAndRepeatByCell)
{
    ASSERT_EQ(mem_init(), 0);
    for (u32 shape = 0; shape <= HALFTONE_CROSS; shape++) {
        HalftoneScreen* s = nullptr;
        ASSERT_EQ(halftone_screen_build(&s, 350, 60, 0, shape, 0), 0);
        i16 a[1024], b[1024];
        halftone_tile_render(a, 0, 0, 32, 32, s, 0, 0);
        halftone_tile_render(b, 0, 0, 32, 32, s, 6, 12); // whole cells further
        int low = 0, high = 0;
        for (int i = 0; i < 1024; i++) {
            EXPECT_GE(a[i], 1);
            EXPECT_LE(a[i], 0x3FFF);
            // A flat tile would pass the range and period checks, so both outer quarters must
            // occur.
            low += a[i] < 0x1000;
            high += a[i] > 0x3000;
            // Keeps the shifted index inside the tile: column 25 + 6 and row 19 + 12 both give 31.
            if ((i & 31) < 26 && i < 20 * 32) {
                EXPECT_EQ(a[i + 12 * 32 + 6], b[i]) << shape << " " << i;
            }
        }
        EXPECT_GT(low, 0) << shape;
        EXPECT_GT(high, 0) << shape;
        halftone_screen_release(&s);
    }
}
