#include <gtest/gtest.h>

#include "foundation/jobcost.h"

#include <windows.h>

#include <string>

// Before anything is measured the defaults decide: work far above the
// hand-off goes to the workers, work far below it stays inline and is never
// even tried on them; one worker never hands off.
TEST(JobCosts, DefaultsDecideUntilMeasured)
{
    struct Case {
        double units;
        u32 workers;
        bool pool;
    } cases[] = {{1e6, 8, true}, {1e6, 2, true}, {10, 8, false}, {1e6, 1, false}};
    for (const Case& k : cases) {
        JobCosts c = {};
        int pooled = 0;
        for (int i = 0; i < 100; i++) pooled += job_costs_hand_off(&c, k.units, k.workers, 10.0, 1000.0) ? 1 : 0;
        EXPECT_EQ(pooled, k.pool ? 100 : 0) << k.units << " units on " << k.workers;
    }
}

// The measured inline cost replaces the default: the same units that the
// default called large stay inline once a unit proves cheap.
TEST(JobCosts, MeasuredUnitCostDecides)
{
    JobCosts c = {};
    EXPECT_TRUE(job_costs_hand_off(&c, 1000, 8, 10.0, 2000.0)); // 10 us of work against 2 us
    for (int i = 0; i < 50; i++) job_costs_inline(&c, 100.0, 1000); // 0.1 ns a unit
    EXPECT_NEAR(c.unit_ns, 0.1, 1e-9);
    c.since_try = 0;
    int pooled = 0;
    for (int i = 0; i < 100; i++) pooled += job_costs_hand_off(&c, 1000, 8, 10.0, 2000.0) ? 1 : 0;
    EXPECT_EQ(pooled, 0);
}

// Work near the hand-off's cost is tried on the workers now and then; each
// try that loses makes the next one rarer (down to one in 16384), and a try
// that wins brings the workers back for every such batch.
TEST(JobCosts, LosingTriesBecomeRareAndAWinResetsThem)
{
    JobCosts c = {};
    c.unit_ns = 1.0;
    c.handoff_ns = 3000.0;
    c.runners = 2;
    // 2000 ns of work: 3000 + 1000 on two runners loses, yet is worth a try.
    auto tries_in = [&](int calls) {
        int n = 0;
        for (int i = 0; i < calls; i++)
            if (job_costs_hand_off(&c, 2000, 2, 1.0, 3000.0)) {
                n++;
                job_costs_handed_off(&c, 5000.0, 2000, 2, 1.0); // the try lost
            }
        return n;
    };
    const int early = tries_in(200);
    EXPECT_GE(early, 2);
    // Over ten times as many calls, fewer than a quarter of the rate.
    const int late = tries_in(2000);
    EXPECT_LT(late / 2000.0, early / 200.0 / 4);
    for (int i = 0; i < 40; i++) tries_in(16384);
    EXPECT_EQ(c.try_every, 16384u);
    // A run of winning hand-offs (the machine got quiet) lowers the measured
    // hand-off below the work saved: every batch goes to the workers again.
    for (int i = 0; i < 60; i++) job_costs_handed_off(&c, 1100.0, 2000, 2, 1.0);
    EXPECT_LT(c.handoff_ns, 1000.0);
    EXPECT_EQ(c.try_every, 16u);
    int pooled = 0;
    for (int i = 0; i < 50; i++) pooled += job_costs_hand_off(&c, 2000, 2, 1.0, 3000.0) ? 1 : 0;
    EXPECT_EQ(pooled, 50);
}

// The clock moves forward and measures a sleep in nanoseconds.
TEST(JobCosts, ClockMeasuresNanoseconds)
{
    const i64 t = job_clock_now();
    const double a = job_clock_ns_since(t);
    Sleep(20);
    const double b = job_clock_ns_since(t);
    EXPECT_GE(a, 0.0);
    EXPECT_GT(b, 15e6);
    EXPECT_LT(b, 5e9);
}

// The test seam overrides the costs for every decision (one worker still
// never hands off), and the measured mode decides again afterwards.
TEST(JobCosts, ModeOverridesTheCosts)
{
    JobCosts c = {};
    job_costs_mode_set(JOB_COSTS_ALWAYS);
    EXPECT_TRUE(job_costs_hand_off(&c, 1, 8, 10.0, 1e9));
    EXPECT_FALSE(job_costs_hand_off(&c, 1, 1, 10.0, 1e9));
    job_costs_mode_set(JOB_COSTS_NEVER);
    EXPECT_FALSE(job_costs_hand_off(&c, 1e9, 8, 10.0, 1.0));
    job_costs_mode_set(JOB_COSTS_ALTERNATE);
    std::string seen;
    for (int i = 0; i < 6; i++) seen += job_costs_hand_off(&c, 1, 8, 10.0, 1e9) ? 'p' : 'i';
    EXPECT_EQ(seen, "ipipip");
    job_costs_mode_set(JOB_COSTS_MEASURED);
    EXPECT_FALSE(job_costs_hand_off(&c, 1, 8, 10.0, 1e9));
    EXPECT_TRUE(job_costs_hand_off(&c, 1e9, 8, 10.0, 1.0));
}
