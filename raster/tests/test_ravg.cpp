/*
 * Checks a ring of the last 32 samples and the means taken over its newest entries. Pushes advance
 * a write index that wraps at 32 while the count stops there, and both means read backwards from
 * that index, so the tests push past the wrap and then compare means on either side of it. Filling
 * replaces count and index together.
 */
#include <gtest/gtest.h>

#include "raster/ravg.h"

TEST(RunningAverage, RingKeepsTheLast32)
{
    RunningAverage avg = {};
    // The push returns the number of valid samples, itself included, so it climbs 1, 2, 3 and
    // stays at 32 once old samples are overwritten.
    for (int i = 1; i <= 40; i++) EXPECT_EQ(ravg_push(&avg, i), i < 32 ? i : 32);
    EXPECT_EQ(avg.count, 32);
    EXPECT_EQ(avg.write_index, 40u % 32);
    EXPECT_EQ(ravg_mean(&avg, 32), (9 + 40) / 2.0);
    EXPECT_EQ(ravg_mean(&avg, 100), (9 + 40) / 2.0);  // clamped to 32
    EXPECT_EQ(ravg_mean(&avg, 1), 40);
    EXPECT_EQ(ravg_mean(&avg, 0), 40);   // behaves as 1
    EXPECT_EQ(ravg_mean(&avg, -7), 40);
    EXPECT_EQ(ravg_mean(&avg, 2), 39.5);  // across the wrap: slots 7 and 6
    EXPECT_EQ(ravg_mean(&avg, 9), 36);    // 32..40, crossing slot 0
}

TEST(RunningAverage, MeansOverFewerSamplesThanAsked)
{
    RunningAverage avg = {};
    ravg_push(&avg, 3);
    ravg_push(&avg, 6);
    ravg_push(&avg, 12);
    // Only three samples exist, so the divisor is 3 and not 8: (3 + 6 + 12) / 3 = 7.
    EXPECT_EQ(ravg_mean(&avg, 8), 7);
    EXPECT_EQ(ravg_mean(&avg, 2), 9);
    struct Case {
        int n;
        double value, expect;
    } with[] = {
        {1, 100, 100}, {0, 100, 100}, {-3, 100, 100},  // the value alone
        {2, 100, 56},                                   // (100 + 12) / 2
        {3, 6, 8},                                      // (6 + 12 + 6) / 3
        {40, 3, 6},                                     // all three samples: (3 + 21) / 4
    };
    // The extra value counts as one of the n, so at most n - 1 stored samples join it.
    for (const Case& c : with) EXPECT_EQ(ravg_mean_with(&avg, c.n, c.value), c.expect) << c.n;
    RunningAverage one = {};
    ravg_push(&one, 5);
    EXPECT_EQ(ravg_mean_with(&one, 4, 9), 7);
    RunningAverage empty = {};
    EXPECT_EQ(ravg_mean_with(&empty, 10, 4), 4);
}

TEST(RunningAverage, FillResets)
{
    RunningAverage avg = {};
    // 37 pushes leave the ring full and the index at 5, so the fill has both to reset.
    for (int i = 0; i < 37; i++) ravg_push(&avg, 1000);
    ravg_fill(&avg, -5, 2);
    EXPECT_EQ(avg.count, 0);
    EXPECT_EQ(avg.write_index, 0u);
    EXPECT_EQ(ravg_mean_with(&avg, 8, 3), 3);  // nothing of the old samples is left
    ravg_fill(&avg, 40, 2);
    EXPECT_EQ(avg.count, 32);
    EXPECT_EQ(avg.write_index, 0u);
    EXPECT_EQ(ravg_mean(&avg, 32), 2);
    ravg_fill(&avg, 3, 2);
    EXPECT_EQ(avg.count, 3);
    // The index must follow the filled slots, or the next push would overwrite one of them.
    EXPECT_EQ(avg.write_index, 3u);
    ravg_push(&avg, 10);
    EXPECT_EQ(ravg_mean(&avg, 4), 4);  // (2 + 2 + 2 + 10) / 4
    EXPECT_EQ(ravg_mean(&avg, 32), 4); // only the four valid samples
}
