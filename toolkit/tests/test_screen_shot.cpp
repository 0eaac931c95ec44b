// The shots window tests read their pixels from: a read outside a shot
// fails the test that made it, with the place and the size, and compares
// unequal to every pixel.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "toolkit/tests/layout_fixture.h"
#include "toolkit/tests/screen_shot.h"

namespace {

ScreenShot shot_3x2()
{
    ScreenShot s;
    s.width = 3;
    s.height = 2;
    // The fourth byte as a screen read may leave it.
    s.pixels = {0xAA000001, 0x000002, 0x000003, 0x000004, 0x000005, 0xFF000006};
    return s;
}

TEST(ShotRead, InsideGivesTheColourWithoutItsFourthByte)
{
    const ScreenShot s = shot_3x2();
    EXPECT_EQ(s.at(0, 0), 0x000001u);
    EXPECT_EQ(s.at(2, 0), 0x000003u);
    EXPECT_EQ(s.at(0, 1), 0x000004u);
    EXPECT_EQ(s.at(2, 1), 0x000006u);
}

TEST(ShotRead, OutsideFailsTheTestAndMatchesNoPixel)
{
    const ScreenShot s = shot_3x2();
    const struct {
        i32 x, y;
    } outside[] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {3, 1}, {-100000, 100000}, {0x7FFFFFFF, 0}};
    for (const auto& c : outside) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        u32 got = 0;
        EXPECT_NONFATAL_FAILURE(got = s.at(c.x, c.y), "outside a shot of 3 x 2");
        EXPECT_EQ(got, k_shot_outside);
        for (u32 p : s.pixels) EXPECT_NE(got, p & 0xFFFFFF);
    }
    // A shot that could not be taken has no pixel at all.
    const ScreenShot none;
    EXPECT_NONFATAL_FAILURE(none.at(0, 0), "outside a shot of 0 x 0");
    // Nor may a size that says more than the pixels taken be trusted.
    ScreenShot short_one = shot_3x2();
    short_one.pixels.resize(4);
    EXPECT_NONFATAL_FAILURE(short_one.at(2, 1), "4 pixels taken");
}

TEST(ShotRead, WindowShotsCheckTheirReadsToo)
{
    Shot s;
    s.width = 2;
    s.height = 1;
    s.pixels = {0x123456, 0xFF654321};
    EXPECT_EQ(s.at(1, 0), 0x654321u);
    EXPECT_NONFATAL_FAILURE(s.at(0, 1), "outside a shot of 2 x 1");
}

} // namespace
