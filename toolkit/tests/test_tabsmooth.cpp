// The stroke stabilizer: window sizes of each level, the pen's pressure
// ramp, the two-stage levels and the tail counts.
#include <gtest/gtest.h>

#include "toolkit/tabsmooth.h"

static PenSample sample(double x, double y, double pressure, u8 source = PEN_SOURCE_TABLET)
{
    PenSample s = {};
    s.source = source;
    s.buttons = 1;
    s.x = x;
    s.y = y;
    s.pressure = pressure;
    s.azimuth = 0.25;
    return s;
}

TEST(TabletSmooth, LevelOneAndZeroPassTheInputThrough)
{
    for (u32 level : {0u, 1u}) {
        PenSample out, first = sample(3, 4, 0.7);
        tablet_smooth_start(level, &first, &out);
        EXPECT_EQ(out.pressure, 0.7) << level; // no ramp below level 2, even for a pen
        const double xs[] = {10, -5, 7.25, 100};
        for (double x : xs) {
            PenSample in = sample(x, x * 2, x / 200 + 0.5);
            tablet_smooth_sample(level, &in, &out);
            EXPECT_EQ(out.x, in.x);
            EXPECT_EQ(out.y, in.y);
            EXPECT_EQ(out.pressure, in.pressure);
            EXPECT_EQ(out.azimuth, in.azimuth); // the rest is copied
            EXPECT_EQ(out.buttons, 1);
        }
    }
    EXPECT_EQ(tablet_smooth_tail_count(1), 1u);
}

TEST(TabletSmooth, LevelFourAveragesFourPositionsAndRampsAPensPressure)
{
    PenSample first = sample(0, 0, 0.9);
    PenSample out;
    tablet_smooth_start(4, &first, &out);
    EXPECT_EQ(out.pressure, 0.0); // a pen starts from nothing
    EXPECT_EQ(out.x, 0.0);
    // Full pressure from here on: the pressure window holds 8 samples at the
    // first step and one fewer per step down to 4, over 8 zeros at the start.
    const double want_pressure[] = {1 / 8.0, 2 / 7.0, 3 / 6.0, 4 / 5.0, 1, 1};
    const double want_x[] = {1, 2, 3, 4, 4, 4}; // mean of the last 4 x
    for (int k = 0; k < 6; k++) {
        PenSample in = sample(4, 8, 1);
        tablet_smooth_sample(4, &in, &out);
        EXPECT_DOUBLE_EQ(out.pressure, want_pressure[k]) << k;
        EXPECT_EQ(out.x, want_x[k]) << k;
        EXPECT_EQ(out.y, 2 * want_x[k]) << k;
    }
    EXPECT_EQ(tablet_smooth_tail_count(4), 4u);
    // A mouse sample starts at its own pressure.
    PenSample mouse = sample(5, 5, 0.6, PEN_SOURCE_MOUSE);
    tablet_smooth_start(4, &mouse, &mouse); // out may be the sample
    EXPECT_EQ(mouse.pressure, 0.6);
    PenSample in = sample(5, 5, 0.6, PEN_SOURCE_MOUSE);
    tablet_smooth_sample(4, &in, &out);
    EXPECT_DOUBLE_EQ(out.pressure, 0.6);
}

TEST(TabletSmooth, TwoStageLevelsAverageFifteenThenTheirLastResults)
{
    // "S-1": stage one over 15, stage two over the last 2 results.
    PenSample out;
    PenSample first = sample(0, 0, 1);
    tablet_smooth_start(129, &first, &out);
    EXPECT_EQ(out.pressure, 0.0);
    PenSample in = sample(15, 30, 1);
    tablet_smooth_sample(129, &in, &out);
    EXPECT_DOUBLE_EQ(out.x, (1 + 0) / 2.0);        // stage one 15/15, stage two with the start
    EXPECT_DOUBLE_EQ(out.y, (2 + 0) / 2.0);
    EXPECT_DOUBLE_EQ(out.pressure, (1 / 15.0) / 6); // pressure window 2 + 4 over zeros
    tablet_smooth_sample(129, &in, &out);
    EXPECT_DOUBLE_EQ(out.x, (2 + 0.5) / 2);
    EXPECT_DOUBLE_EQ(out.pressure, (2 / 15.0 + 1 / 90.0) / 5); // the window shrank by one
    EXPECT_EQ(tablet_smooth_tail_count(129), 30u);
    EXPECT_EQ(tablet_smooth_tail_count(135), 120u);
    // "S-7": stage two over the last 8.
    tablet_smooth_start(135, &first, &out);
    tablet_smooth_sample(135, &in, &out);
    EXPECT_DOUBLE_EQ(out.x, 1 / 8.0);
    // Stage two feeds on its own results, so the tail brings a still pen's
    // position most of the way, never past it.
    u32 tail = tablet_smooth_tail_count(135);
    double before = out.x;
    for (u32 i = 0; i <= tail; i++) {
        tablet_smooth_sample(135, &in, &out);
        ASSERT_GE(out.x, before);
        before = out.x;
    }
    EXPECT_GT(out.x, 14.5);
    EXPECT_LT(out.x, 15.0);
}

TEST(TabletSmooth, ResetEmptiesTheFiltersAndLongLevelsStopAt32)
{
    PenSample out;
    PenSample first = sample(100, 100, 0.5, PEN_SOURCE_MOUSE);
    tablet_smooth_start(4, &first, &out);
    tablet_smooth_reset();
    PenSample a = sample(8, 2, 0.5, PEN_SOURCE_MOUSE), b = sample(4, 6, 0.5, PEN_SOURCE_MOUSE);
    tablet_smooth_sample(4, &a, &out);
    EXPECT_EQ(out.x, 8.0); // only what came after the reset
    tablet_smooth_sample(4, &b, &out);
    EXPECT_EQ(out.x, 6.0);
    EXPECT_EQ(out.y, 4.0);
    // Level 40 averages over the 32 values a filter holds.
    PenSample zero = sample(0, 0, 0, PEN_SOURCE_MOUSE);
    tablet_smooth_start(40, &zero, &out);
    PenSample big = sample(32, 0, 0, PEN_SOURCE_MOUSE);
    tablet_smooth_sample(40, &big, &out);
    EXPECT_EQ(out.x, 1.0);
    EXPECT_EQ(tablet_smooth_tail_count(40), 40u);
}
