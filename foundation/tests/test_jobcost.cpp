#include <gtest/gtest.h>

#include "foundation/jobcost.h"
#include "foundation/tests/fuzz_rounds.h"
#include "foundation/tests/rng.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// The costs most tests start from: eight workers, a known unit cost, the
// scheduled tries 1024 batches apart, and a cold hand-off (0: none measured).
JobCosts costs_on_eight(double unit_ns, double handoff_ns)
{
    JobCosts c = {};
    c.unit_ns = unit_ns;
    c.workers = 8;
    c.try_every = 1024;
    c.handoff_ns = handoff_ns;
    return c;
}

// Estimates of `cold_readings` cold and `warm_readings` warm readings, all
// alike, as a stroke carries them from the last one.
JobCosts measured_on_eight(double cold, u32 cold_readings, double warm, u32 warm_readings, u32 try_every)
{
    JobCosts c = costs_on_eight(1.0, cold);
    c.unit_recent[0] = c.unit_recent[1] = 1.0;
    c.unit_recent_count = 2;
    c.recent[0] = c.recent[1] = cold;
    c.recent_count = cold_readings;
    c.try_every = try_every;
    c.warm_ns = warm;
    c.warm_recent[0] = c.warm_recent[1] = warm;
    c.warm_recent_count = warm_readings;
    c.warm_tried = warm_readings > 0;
    return c;
}

} // namespace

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

// Until one inline reading gives the unit cost, the default unit is a guess
// (round dabs cost a fifth of the tile pass's default, Water Color forty
// times it): work that the guess puts just above a warm hand-off is not sent
// to watching workers, tried or made to lead a run on it; only work the
// default cold hand-off pays for goes out. (Batches of 4-pixel dabs on
// workers watching after another job went out on the guess and lost 30-550 us
// each.) After the reading the rules weigh the work as measured.
TEST(JobCosts, TheDefaultUnitSendsOutOnlyWhatTheColdHandOffPaysFor)
{
    struct Case {
        double units;
        u32 watching;
        u32 probe_run;
        bool out;
    } cases[] = {
        {2205, 7, 8, false}, // 4.4 us by the guess: a warm hand-off's default share would pay
        {2205, 7, 0, false}, {2205, 0, 8, false}, {2205, 1, 8, false},
        {100000, 0, 8, true}, // 200 us: pays on sleeping workers
        {100000, 7, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.units << " units, " << k.watching << " watching, runs of " << k.probe_run);
        JobCosts c = {};
        c.probe_run = k.probe_run;
        int pooled = 0;
        for (int i = 0; i < 200; i++) pooled += job_costs_hand_off_seen(&c, k.units, 8, k.watching, 2.0, 30000.0) ? 1 : 0;
        if (k.out)
            EXPECT_GE(pooled, 199); // but for an inline check
        else
            EXPECT_EQ(pooled, 0);
    }
    // Measured at 10 ns a unit, the same 2205 units (22 us) pay on watching
    // workers and go out; measured at 0.4 ns (0.9 us) they stay inline.
    for (double unit : {10.0, 0.4}) {
        JobCosts c = {};
        c.probe_run = 8;
        EXPECT_FALSE(job_costs_hand_off_seen(&c, 2205, 8, 7, 2.0, 30000.0));
        job_costs_inline(&c, unit * 2205, 2205);
        EXPECT_EQ(job_costs_hand_off_seen(&c, 2205, 8, 7, 2.0, 30000.0), unit > 1) << unit << " ns a unit";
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

// A stream of batches far below a hand-off's cost (kept by the check,
// weighed by nothing) with a rarer larger one, still under the hand-off's
// cost, that the schedule tries: what the tries lose stays within 1/256 of
// the time the stream took inline (but for the first try), whether a try
// loses some microseconds or meets a loaded machine and loses milliseconds.
// (Counted by decisions alone, the larger batches were tried at every 16th,
// 32nd, ... of them however little time the small ones between gave, and
// a second try that lost 2 ms came within the time of the first one's
// share.)
TEST(JobCosts, TriesOfRareLargerBatchesLoseWithinAShareOfTheStreamsTime)
{
    struct Case {
        u32 large_every;   // batches
        double try_ns;     // what a try of the larger batch takes
    } cases[] = {{150, 45000.0}, {150, 2e6}, {20, 2e6}, {400, 2e6}, {150, 3e5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "one in " << k.large_every << ", a try taking " << k.try_ns << " ns");
        JobCosts c = measured_on_eight(40000.0, 2, 20000.0, 2, 16);
        EXPECT_FALSE(job_costs_hand_off_seen(&c, 100, 8, 0, 1.0, 30000.0)); // names the default
        const double small = 1000, large = 12000; // units of 1 ns; the larger loses on watching workers too
        double inline_ns = 0, lost_ns = 0, first_loss = 0;
        u32 tries = 0;
        for (u32 i = 0; i < 400000; i++) {
            const double units = i % k.large_every ? small : large;
            if (job_costs_kept_by_check(&c, units, 8, 30000.0)) {
                inline_ns += units;
                continue;
            }
            if (job_costs_hand_off_seen(&c, units, 8, 0, 1.0, 30000.0)) {
                tries++;
                lost_ns += k.try_ns - units;
                if (tries == 1) first_loss = k.try_ns - units;
                job_costs_handed_off(&c, k.try_ns, units, 8, 1.0);
            } else {
                inline_ns += units;
                job_costs_inline(&c, units, units);
            }
        }
        EXPECT_GE(tries, 1u) << "the larger batches are tried";
        EXPECT_LE(lost_ns - first_loss, inline_ns / 256) << tries << " tries";
    }
    // Work a warm hand-off pays for (60 us against 20 us warm, 200 us cold)
    // is tried on the schedule whatever earlier tries owe: a try that finds
    // the workers watching may take back far more than the debt.
    JobCosts c = measured_on_eight(200000.0, 2, 20000.0, 2, 16);
    EXPECT_FALSE(job_costs_hand_off_seen(&c, 100, 8, 0, 1.0, 30000.0));
    u32 tries = 0;
    for (u32 i = 0; i < 20000; i++) {
        const double units = i % 150 ? 1000 : 60000;
        if (job_costs_kept_by_check(&c, units, 8, 30000.0)) continue;
        if (job_costs_hand_off_seen(&c, units, 8, 0, 1.0, 30000.0)) {
            tries++;
            job_costs_handed_off(&c, 2e5, units, 8, 1.0); // a cold try: lost 140 us
        } else {
            job_costs_inline(&c, units, units);
        }
    }
    EXPECT_GE(tries, 3u) << "tries of work that pays on watching workers waited for the debt";
    EXPECT_GT(c.try_debt_ns, 0.0) << "the tries owed";
}

// An estimate of the unit cost that is far too high (taken from other work,
// or under a load that has passed) makes every hand-off look like a win and
// is never measured again while the work stays on the workers: one batch in
// 256 of such work runs inline, and what it measures replaces an estimate
// over twice as high at once, after which the same work stays inline.
TEST(JobCosts, WorkKeptOnTheWorkersIsMeasuredInlineNowAndThen)
{
    JobCosts c = {};
    c.unit_ns = 187.0; // another kind's unit; this work costs 4 ns a unit
    c.handoff_ns = 3000.0;
    c.runners = 2;
    int first_inline = -1;
    for (int i = 0; i < 300 && first_inline < 0; i++) {
        if (!job_costs_hand_off(&c, 100, 2, 1.0, 3000.0)) {
            first_inline = i;
            break;
        }
        // Estimated work 18700 ns, measured 3200 ns on two runners: the
        // hand-off seems to cost nothing.
        job_costs_handed_off(&c, 3200.0, 100, 2, 1.0);
    }
    EXPECT_EQ(first_inline, 255);
    EXPECT_LT(c.handoff_ns, 100.0);
    job_costs_inline(&c, 400.0, 100);
    EXPECT_DOUBLE_EQ(c.unit_ns, 4.0);
    // 400 ns of work against a hand-off measured near 0 still goes out; a
    // hand-off that then costs its real 3 us sends the work back inline.
    for (int i = 0; i < 40; i++) job_costs_handed_off(&c, 3200.0, 100, 2, 1.0);
    int pooled = 0;
    for (int i = 0; i < 100; i++) pooled += job_costs_hand_off(&c, 100, 2, 1.0, 3000.0) ? 1 : 0;
    EXPECT_LE(pooled, 1);
    // A sample near the estimate only moves it by the running average.
    job_costs_inline(&c, 600.0, 100);
    EXPECT_NEAR(c.unit_ns, 4.0 + (6.0 - 4.0) / 8, 1e-9);
}

// The caller's share of work on the workers only ever lowers the unit cost:
// one slowed by the runners beside it (3 ns a unit against 1 ns inline)
// leaves it alone, one under the estimate shows it stale. Work that always
// goes out still runs inline once in 256 batches with a share read at every
// hand-off (taken as inline readings, the shares kept that check from ever
// coming due).
TEST(JobCosts, TheCallersShareOnTheWorkersOnlyLowersTheUnitCost)
{
    JobCosts c = costs_on_eight(1.0, 3000.0);
    job_costs_shared(&c, 3000.0, 1000);
    EXPECT_DOUBLE_EQ(c.unit_ns, 1.0);
    job_costs_shared(&c, 900.0, 1000);
    EXPECT_NEAR(c.unit_ns, 1.0 - 0.1 / 8, 1e-12);
    job_costs_shared(&c, 200.0, 1000);
    EXPECT_DOUBLE_EQ(c.unit_ns, 0.2);
    c.unit_ns = 1.0;
    int first_inline = -1;
    for (int i = 0; i < 300; i++) {
        if (!job_costs_hand_off_seen(&c, 1e6, 8, 7, 1.0, 3000.0)) {
            first_inline = i;
            break;
        }
        job_costs_shared(&c, 3.0 * 1e6 / 8, 1e6 / 8);
        job_costs_handed_off(&c, 3.0 * 1e6 / 8 + 2000.0, 1e6, 8, 1.0);
    }
    EXPECT_EQ(first_inline, 255);
    EXPECT_DOUBLE_EQ(c.unit_ns, 1.0);
}

// A batch of microseconds that lost its core for milliseconds reads as a
// unit thousands of times the usual. Alone, or with usual readings between
// such ones, it leaves the estimate as it was, and the next batch of the
// same work stays inline (taken into the running average it made that batch
// look like 600 us of work, a sure hand-off). Two such readings in a row are
// the machine as it is now and raise the estimate.
TEST(JobCosts, OneHeldUpInlineReadingDoesNotSendWorkOut)
{
    JobCosts c = {};
    c.handoff_ns = 30000.0;
    c.try_every = 1u << 30; // no tries: only the estimates decide
    for (int i = 0; i < 10; i++) job_costs_inline(&c, 2000.0, 2000); // 1 ns a unit
    ASSERT_DOUBLE_EQ(c.unit_ns, 1.0);
    const double held_up = 5e6;
    const char* readings = "xuuxuux"; // held up, usual
    for (const char* r = readings; *r; r++) {
        job_costs_inline(&c, *r == 'x' ? held_up : 2000.0, 2000);
        EXPECT_DOUBLE_EQ(c.unit_ns, 1.0) << (r - readings);
        EXPECT_FALSE(job_costs_hand_off_seen(&c, 2000, 8, 0, 1.0, 30000.0)) << (r - readings);
    }
    job_costs_inline(&c, held_up, 2000);
    EXPECT_GT(c.unit_ns, 100.0);
    // A usual reading under half the raised estimate brings it back at once.
    job_costs_inline(&c, 2000.0, 2000);
    EXPECT_DOUBLE_EQ(c.unit_ns, 1.0);
}

// Readings that scatter evenly around the work's cost (none held up) leave
// the estimate at that cost: only readings far above it are held back, so
// the usual scatter does not pull the average low.
TEST(JobCosts, ScatteredInlineReadingsAverageToTheirMean)
{
    JobCosts c = {};
    const double scatter[] = {0.7, 1.3, 1.0, 0.8, 1.2}; // mean 1
    double sum = 0;
    const int rounds = 200;
    for (int k = 0; k < rounds * 5; k++) {
        job_costs_inline(&c, 1000.0 * scatter[k % 5], 1000);
        if (k >= (rounds - 1) * 5) sum += c.unit_ns; // over the last turn
    }
    EXPECT_NEAR(sum / 5, 1.0, 0.03);
}

// A stroke of small dabs whose hand-offs lose (the batch is over before any
// worker wakes: one runner, the hand-off's cost on top) is followed by large
// dabs, from the same costs. Large batches go to the workers from the first:
// what small batches measured says nothing of the runners a large one gets.
// One large hand-off held up for milliseconds (a runner lost its core) does
// not send the next large batches back inline.
TEST(JobCosts, LosingSmallBatchesDoNotKeepLargeOnesInline)
{
    JobCosts c = {};
    c.unit_ns = 1.0;
    for (int i = 0; i < 20000; i++)
        if (job_costs_hand_off(&c, 20000, 8, 1.0, 30000.0)) job_costs_handed_off(&c, 50000.0, 20000, 1, 1.0);
    EXPECT_EQ(c.try_every, 16384u);
    EXPECT_LT(c.runners, 1.01);
    struct Case {
        double units;
        const char* what;
    } cases[] = {{400000, "0.4 ms"}, {4e6, "4 ms"}};
    for (const Case& k : cases) {
        JobCosts d = c;
        int pooled = 0;
        for (int i = 0; i < 20; i++) pooled += job_costs_hand_off(&d, k.units, 8, 1.0, 30000.0) ? 1 : 0;
        EXPECT_EQ(pooled, 20) << k.what;
    }
    // Large batches on eight runners: 0.4 ms of work in 80 us.
    for (int i = 0; i < 30; i++) {
        ASSERT_TRUE(job_costs_hand_off(&c, 400000, 8, 1.0, 30000.0)) << i;
        job_costs_handed_off(&c, 80000.0, 400000, 8, 1.0);
    }
    job_costs_handed_off(&c, 20e6, 400000, 8, 1.0); // held up 20 ms
    int pooled = 0;
    for (int i = 0; i < 20; i++) {
        if (!job_costs_hand_off(&c, 400000, 8, 1.0, 30000.0)) continue;
        pooled++;
        job_costs_handed_off(&c, 80000.0, 400000, 8, 1.0);
    }
    EXPECT_EQ(pooled, 20);
    EXPECT_LT(c.handoff_ns, 60000.0);
}

// Work many times a hand-off, kept inline while a load made hand-offs cost
// more than the work (every worker held up), is tried again within some
// hundred batches, not thousands, and goes out for good once two tries in a
// row show the load has passed.
TEST(JobCosts, WorkKeptInlineByAPassingLoadIsTakenBackSoon)
{
    JobCosts c = {};
    c.unit_ns = 1.0;
    // 1 ms of work; under the load each hand-off takes 3 ms.
    for (int i = 0; i < 40; i++) job_costs_handed_off(&c, 3e6, 1e6, 8, 1.0);
    c.workers = 8;
    EXPECT_FALSE(job_costs_hand_off(&c, 1e6, 8, 1.0, 30000.0));
    int calls = 0, tries = 0, run = 0;
    for (; calls < 20000 && run < 50; calls++) {
        if (!job_costs_hand_off(&c, 1e6, 8, 1.0, 30000.0)) {
            run = 0;
            continue;
        }
        run++;
        tries += run == 1;
        job_costs_handed_off(&c, 150000.0, 1e6, 8, 1.0); // quiet again: 0.15 ms
    }
    EXPECT_EQ(run, 50);
    EXPECT_LT(calls, 2000);
    EXPECT_LE(tries, 3);
}

// A cold hand-off measured cheap (35 us) while the machine was idle, then a
// load that makes every hand-off to the watching workers lose (1.3 times
// the work inline). Each hand-off leaves the workers watching, so every
// reading after it is a warm one: the cold estimate is never measured
// again, and taken for what a hand-off to watching workers costs it sent
// out every batch, each losing, for good (1993 of 2000). The warm readings
// keep such work inline but for tries.
TEST(JobCosts, WatchingWorkersAreWeighedByTheWarmCostAlone)
{
    JobCosts c = costs_on_eight(1.0, 35000.0);
    c.try_every = 16;
    int out = 0;
    for (int i = 0; i < 2000; i++) {
        if (!job_costs_hand_off_seen(&c, 100000, 8, 7, 1.0, 30000.0)) {
            job_costs_inline(&c, 100000.0, 100000);
            continue;
        }
        out++;
        job_costs_shared(&c, 100000.0 / 8 * 2, 100000.0 / 8);
        job_costs_handed_off(&c, 130000.0, 100000, 8, 1.0);
    }
    EXPECT_GT(c.warm_ns, 100000.0);
    EXPECT_DOUBLE_EQ(c.handoff_ns, 35000.0);
    EXPECT_LE(out, 2000 / 16); // tries, one in 16 batches at the most
    // Nor does work of 16 cold hand-offs (0.56 ms) that loses against the
    // warm cost (0.6 ms) go out, while work a warm hand-off pays for does.
    c.since_try = 0;
    c.warm_ns = 600000.0;
    EXPECT_FALSE(job_costs_hand_off_seen(&c, 16 * 35000, 8, 7, 1.0, 30000.0));
    c.warm_ns = 100000.0;
    EXPECT_TRUE(job_costs_hand_off_seen(&c, 16 * 35000, 8, 7, 1.0, 30000.0));
}

// Work between a warm hand-off's cost and a cold one's (0.3 ms against 0.4
// ms to wake sleeping workers) goes out while workers still watch after the
// last job and stays inline while they sleep. Each kind of hand-off's
// reading moves only its own estimate: cheap warm hand-offs do not make cold
// ones look cheap (nor thin the cold tries), and a cold try that loses does
// not stop the warm hand-offs.
TEST(JobCosts, WarmAndColdHandOffsAreWeighedApart)
{
    JobCosts c = {};
    c.unit_ns = 1.0;
    c.handoff_ns = 400000.0;
    c.try_every = 1024;
    struct Case {
        u32 watching;
        double warm_ns; // 0: not measured yet (an eighth of a cold one)
        bool out;
    } cases[] = {{0, 10000.0, false}, {7, 10000.0, true}, {1, 10000.0, true}, {7, 0.0, true}, {7, 290000.0, false}};
    for (const Case& k : cases) {
        JobCosts d = c;
        d.warm_ns = k.warm_ns;
        int pooled = 0;
        for (int i = 0; i < 100; i++) pooled += job_costs_hand_off_seen(&d, 300000, 8, k.watching, 1.0, 30000.0) ? 1 : 0;
        EXPECT_EQ(pooled, k.out ? 100 : 0) << k.watching << " watching, warm " << k.warm_ns;
    }
    JobCosts d = c;
    ASSERT_TRUE(job_costs_hand_off_seen(&d, 300000, 8, 7, 1.0, 30000.0));
    job_costs_handed_off(&d, 60000.0, 300000, 8, 1.0); // 37.5 us of shared work, 22.5 us of hand-off
    EXPECT_DOUBLE_EQ(d.warm_ns, 22500.0);
    EXPECT_DOUBLE_EQ(d.handoff_ns, 400000.0);
    EXPECT_EQ(d.try_every, 1024u);
    // A cold try that loses (0.9 ms).
    d.since_try = 100000;
    ASSERT_TRUE(job_costs_hand_off_seen(&d, 300000, 8, 0, 1.0, 30000.0));
    job_costs_handed_off(&d, 900000.0, 300000, 8, 1.0);
    EXPECT_GT(d.handoff_ns, 400000.0);
    EXPECT_EQ(d.try_every, 2048u);
    EXPECT_DOUBLE_EQ(d.warm_ns, 22500.0);
    EXPECT_TRUE(job_costs_hand_off_seen(&d, 300000, 8, 7, 1.0, 30000.0));
    // Warm hand-offs that come to lose (the workers watch but lose their
    // cores) send the work back inline.
    for (int i = 0; i < 40; i++) {
        if (!job_costs_hand_off_seen(&d, 300000, 8, 7, 1.0, 30000.0)) break;
        job_costs_handed_off(&d, 400000.0, 300000, 8, 1.0);
    }
    EXPECT_GT(d.warm_ns, 262500.0 * 0.9);
    d.since_try = 0;
    EXPECT_FALSE(job_costs_hand_off_seen(&d, 300000, 8, 7, 1.0, 30000.0));
}

// Work of 0.3 ms loses against a cold hand-off (0.4 ms) and wins against a
// warm one (10 us). After a run of warm hand-offs its caller pauses and the
// workers fall asleep: the next batch goes out once to wake them, and its
// reading is a cold one. A second batch that meets them asleep with no warm
// hand-off between stays inline, as does work a warm hand-off would not pay
// for, and a run too short to show batches coming back to back.
TEST(JobCosts, AfterARunOfWarmHandOffsSleepingWorkersAreWokenOnce)
{
    struct Case {
        u32 warm_run;
        double warm_ns;
        bool out;
    } cases[] = {{0, 10000.0, false}, {3, 10000.0, false}, {4, 10000.0, true}, {40, 10000.0, true},
                 {40, 290000.0, false}, {40, 0.0, false}};
    for (const Case& k : cases) {
        JobCosts c = costs_on_eight(1.0, 400000.0);
        c.recent[0] = c.recent[1] = 400000.0; // measured, not a first reading
        c.recent_count = 2;
        c.warm_ns = k.warm_ns;
        c.warm_run = k.warm_run;
        EXPECT_EQ(job_costs_hand_off_seen(&c, 300000, 8, 0, 1.0, 30000.0), k.out)
            << "run of " << k.warm_run << ", warm " << k.warm_ns;
        if (!k.out) continue;
        EXPECT_FALSE(c.warm);
        job_costs_handed_off(&c, 450000.0, 300000, 8, 1.0);
        EXPECT_DOUBLE_EQ(c.warm_ns, k.warm_ns);
        EXPECT_DOUBLE_EQ(c.recent[1], 450000.0 - 300000.0 / 8); // filed as a cold reading
        int pooled = 0;
        for (int i = 0; i < 100; i++) pooled += job_costs_hand_off_seen(&c, 300000, 8, 0, 1.0, 30000.0) ? 1 : 0;
        EXPECT_EQ(pooled, 0) << "asleep twice in a row";
        // A new run of warm hand-offs wakes them once more.
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(job_costs_hand_off_seen(&c, 300000, 8, 7, 1.0, 30000.0));
            job_costs_handed_off(&c, 300000.0 / 8 + 10000.0, 300000, 8, 1.0);
        }
        EXPECT_TRUE(job_costs_hand_off_seen(&c, 300000, 8, 0, 1.0, 30000.0));
        EXPECT_FALSE(job_costs_hand_off_seen(&c, 300000, 8, 0, 1.0, 30000.0));
    }
}

// The first cold hand-off of a stroke held up by a passing load (3 ms) makes
// the default warm cost, an eighth of it, larger than a batch of 0.17 ms. The
// next batch, while the workers still watch, goes out to measure the warm
// cost (22.5 us), and from then on batches go out while workers watch.
TEST(JobCosts, AWarmHandOffIsMeasuredWhileTheColdEstimateIsHigh)
{
    JobCosts c = costs_on_eight(1.0, 0.0);
    job_costs_handed_off(&c, 3e6 + 170000.0 / 8, 170000, 8, 1.0);
    ASSERT_DOUBLE_EQ(c.handoff_ns, 3e6);
    ASSERT_EQ(c.warm_ns, 0.0);
    int out = 0;
    for (int i = 0; i < 100; i++) {
        if (!job_costs_hand_off_seen(&c, 170000, 8, 7, 1.0, 30000.0)) continue;
        out++;
        job_costs_handed_off(&c, 22500.0 + 170000.0 / 8, 170000, 8, 1.0);
    }
    EXPECT_DOUBLE_EQ(c.warm_ns, 22500.0);
    EXPECT_GE(out, 99); // all but the every-256th inline check
    EXPECT_DOUBLE_EQ(c.handoff_ns, 3e6);
    // Asleep, the same work goes out once to wake them (after that run of
    // warm hand-offs), then stays inline but for rare tries.
    c.since_try = 0;
    EXPECT_TRUE(job_costs_hand_off_seen(&c, 170000, 8, 0, 1.0, 30000.0));
    job_costs_handed_off(&c, 3e6 + 170000.0 / 8, 170000, 8, 1.0);
    EXPECT_FALSE(job_costs_hand_off_seen(&c, 170000, 8, 0, 1.0, 30000.0));
}

// A warm reading can be no hand-off cost at all: with a stale unit estimate
// (10 ns where the work takes 0.5 ns) the work's share alone is more than the
// whole hand-off took. The warm estimate then stays unmeasured, yet that one
// try is all the rule for an unmeasured warm cost may send out: batches
// that lose on the workers (5 us inline against 9.4 us handed off) must not
// keep going out, each taken for the first try, with no inline run left to
// correct the unit cost.
TEST(JobCosts, AWarmReadingOfNoCostDoesNotKeepSendingWorkOut)
{
    JobCosts c = costs_on_eight(10.0, 3e6);
    c.recent[0] = c.recent[1] = 3e6;
    c.recent_count = 2;
    const double units = 10000, true_unit = 0.5, true_warm = 8750.0;
    int out = 0, late = 0;
    for (int i = 0; i < 2000; i++) {
        if (job_costs_hand_off_seen(&c, units, 8, 7, 1.0, 30000.0)) {
            out++;
            late += i >= 1500;
            job_costs_handed_off(&c, true_warm + units * true_unit / 8, units, 8, 1.0);
        } else {
            job_costs_inline(&c, units * true_unit, units);
        }
    }
    EXPECT_NEAR(c.unit_ns, true_unit, 1e-9) << out << " of 2000 went out";
    EXPECT_LE(late, 2) << "of the last 500 batches went out";
}

// A caller that takes no reading of a hand-off (an empty batch, a render
// it counts as cold) leaves the warm cost unmeasured: the first warm
// hand-off is tried at once only once, and the work then stays inline, as
// its estimates say, instead of every batch going out while workers watch.
TEST(JobCosts, TheImmediateWarmTryIsMadeOnce)
{
    JobCosts c = costs_on_eight(1.0, 3e6);
    // (500 batches: fewer than the scheduled tries' spacing here, 256 x
    // the warm default over the work, 564.)
    int out = 0;
    for (int i = 0; i < 500; i++) out += job_costs_hand_off_seen(&c, 170000, 8, 7, 1.0, 30000.0) ? 1 : 0;
    EXPECT_EQ(out, 1);
}

// A warm estimate raised by a passing load (the watching workers lost their
// cores) comes down again once warm hand-offs are cheap, and whatever rule
// sends work out while workers watch, its reading is a warm one: filed as a
// cold reading it made the cold estimate a warm hand-off's cost, and work
// then went out to sleeping workers and lost. The machine here: 0.3 ms of
// work on 8 workers, a hand-off 22.5 us to watching workers and 0.4 ms to
// sleeping ones.
TEST(JobCosts, AWarmEstimateRaisedByALoadComesDownWithoutTouchingTheColdOne)
{
    JobCosts c = costs_on_eight(1.0, 400000.0);
    c.recent[0] = c.recent[1] = 400000.0;
    c.recent_count = 2;
    c.warm_ns = 400000.0;
    c.warm_recent[0] = c.warm_recent[1] = 400000.0;
    c.warm_recent_count = 2;
    auto batches = [&](int count, u32 watching) {
        int out = 0;
        for (int i = 0; i < count; i++) {
            if (!job_costs_hand_off_seen(&c, 300000, 8, watching, 1.0, 30000.0)) continue;
            out++;
            job_costs_handed_off(&c, (watching ? 22500.0 : 400000.0) + 37500.0, 300000, 8, 1.0);
        }
        return out;
    };
    batches(3000, 7);
    EXPECT_LT(c.warm_ns, 30000.0);
    EXPECT_GE(batches(1000, 7), 990);
    EXPECT_GE(c.handoff_ns, 400000.0);
    // The workers asleep: the work stays inline but for rare tries.
    EXPECT_LE(batches(1000, 0), 1000 / 341 + 1);
}

// Workers watch only for a moment after a hand-off, so a decision meets
// them watching only right after another hand-off. Work that pays on
// watching workers (27 us inline; a warm hand-off 6 us, a cold one 52 us, 8
// workers) must reach them from estimates that slow first readings left
// too high, and go out from there on:
// - a warm estimate of one reading, 110 us: the batch after a cold try
//   meets the workers watching and measures the warm cost again;
// - the first cold and warm hand-offs of a process (threads never run
//   yet: 388 and 240 us, one reading each): taken alone, the cold one ruled
//   out every try (the work under a quarter of it), for good.
// (Round-dab strokes of 32 pixels on 5 workers read as both: 6,398 and
// 6,400 of 6,400 batches inline, 0.99x one thread.)
TEST(JobCosts, EstimatesLeftHighBySlowFirstReadingsAreMeasuredAgain)
{
    struct Case {
        double cold_estimate, warm_estimate;
        u32 cold_readings, try_every;
    } cases[] = {{52000.0, 110000.0, 2, 16384}, {388000.0, 240000.0, 1, 32}};
    const double units = 27000, unit = 1.0, cold = 52000.0, warm = 6000.0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "cold " << k.cold_estimate << " warm " << k.warm_estimate);
        JobCosts c = measured_on_eight(k.cold_estimate, k.cold_readings, k.warm_estimate, 1, k.try_every);
        bool watching = false; // after a hand-off only
        int late_out = 0;
        for (int i = 0; i < 20000; i++) {
            const bool out = job_costs_hand_off_seen(&c, units, 8, watching ? 7 : 0, 1.0, 30000.0);
            if (out)
                job_costs_handed_off(&c, (watching ? warm : cold) + units * unit / 8, units, 8, 1.0);
            else
                job_costs_inline(&c, units * unit, units);
            late_out += out && i >= 10000;
            watching = out;
        }
        EXPECT_LT(c.warm_ns, 2 * warm);
        EXPECT_GE(late_out, 9000) << "of the last 10000 batches went out";
        EXPECT_LT(c.handoff_ns, cold * 1.5); // measured again, and left by the warm readings
        EXPECT_GT(c.handoff_ns, cold * 0.9);
    }
}

// The entry the brush calls keeps small work inline by a quick check before
// any look at the pool; it must come to what the decision comes to (no pool
// here, so nobody watches): with a cold estimate of one slow reading the
// decision tries the work now and then, and the quick check, reading the
// estimate as it stood, kept it inline for good.
TEST(JobCosts, TheQuickCheckReadsTheEstimatesAsTheDecisionDoes)
{
    struct Case {
        double cold, warm;
        u32 cold_readings;
        bool tried;
    } cases[] = {{388000.0, 240000.0, 1, true}, {388000.0, 120000.0, 1, true}, {52000.0, 110000.0, 2, true},
                 {400000.0, 240000.0, 2, false}};
    for (const Case& k : cases) {
        JobCosts a = measured_on_eight(k.cold, k.cold_readings, k.warm, 1, 32);
        JobCosts b = a;
        int via_entry = 0, via_seen = 0;
        for (int i = 0; i < 20000; i++) {
            via_entry += job_costs_hand_off(&a, 27000, 8, 1.0, 30000.0) ? 1 : 0;
            via_seen += job_costs_hand_off_seen(&b, 27000, 8, 0, 1.0, 30000.0) ? 1 : 0;
        }
        EXPECT_EQ(via_entry, via_seen) << "cold " << k.cold << " warm " << k.warm;
        EXPECT_EQ(via_seen > 0, k.tried) << "cold " << k.cold << " warm " << k.warm;
    }
}

// The check without a call keeps inline only work the decision keeps, with
// the same counts and flags after it, along histories of cold, warm and
// inline readings (a made-up random walk of a stroke's costs); and it does
// keep the smallest work once both hand-offs are measured twice. Work it
// leaves to the decision is not counted by it.
TEST(JobCosts, TheCheckWithoutACallKeepsOnlyWhatTheDecisionKeeps)
{
    u32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double)(seed >> 8) / (double)(1u << 24);
    };
    u32 at_once = 0, compared = 0;
    for (int history = 0; history < 40; history++) {
        JobCosts c = {};
        for (int step = 0; step < 400; step++) {
            const double units = std::pow(10.0, 1 + 5 * next());
            JobCosts quick = c, called = c;
            const u32 kept_before = c.kept;
            if (job_costs_kept_at_once(&quick, units, 8)) {
                at_once++;
                EXPECT_FALSE(job_costs_hand_off_full(&called, units, 8, 2.0, 30000.0)) << "units " << units;
                // ...whoever watches.
                for (u32 watching : {0u, 3u, 7u}) {
                    JobCosts seen = c;
                    EXPECT_FALSE(job_costs_hand_off_seen(&seen, units, 8, watching, 2.0, 30000.0))
                        << "units " << units << " watching " << watching;
                }
                EXPECT_EQ(quick.kept, called.kept);
                EXPECT_EQ(quick.workers, called.workers);
                EXPECT_EQ(quick.warm, called.warm);
                EXPECT_EQ(quick.warm_recheck, called.warm_recheck);
                EXPECT_EQ(quick.kept, kept_before + 1);
            } else {
                EXPECT_EQ(quick.kept, kept_before);
                EXPECT_EQ(quick.handed, c.handed);
            }
            compared++;
            // The stroke goes on as the decision says, with readings that
            // wander over two orders of magnitude, and some workers
            // watching or none.
            const u32 watching = (u32)(next() * 9) % 8;
            const bool out = job_costs_hand_off_seen(&c, units, 8, watching, 2.0, 30000.0);
            const double unit = 0.5 + 4 * next();
            if (out)
                job_costs_handed_off(&c, units * unit / 8 + 2000 + 200000 * next() * next(), units, 8, 2.0);
            else
                job_costs_inline(&c, units * unit, units);
        }
    }
    EXPECT_EQ(compared, 40u * 400u);
    EXPECT_GT(at_once, 100u) << "the check never kept anything: every batch still pays for the call";

    // Tests' modes go before any estimate.
    JobCosts c = measured_on_eight(30000.0, 2, 8000.0, 2, 1024);
    job_costs_handed_off(&c, 9000.0, 0, 8, 2.0); // a cold reading brings the bound up to date
    ASSERT_TRUE(job_costs_kept_at_once(&c, 10, 8));
    EXPECT_FALSE(job_costs_kept_at_once(&c, 10, 1)) << "one worker: nothing to decide";
    job_costs_mode_set(JOB_COSTS_ALWAYS);
    EXPECT_FALSE(job_costs_kept_at_once(&c, 10, 8));
    job_costs_mode_set(JOB_COSTS_MEASURED);
    // No unit measured yet: the decision's default stands in, not nothing.
    JobCosts fresh = c;
    fresh.unit_ns = 0;
    EXPECT_FALSE(job_costs_kept_at_once(&fresh, 10, 8));
}

// Work no try ever measures (a fraction of any hand-off) is kept by the
// check once a decision has named the caller's default, by the bound the
// decision keeps such work by: a quarter of the default's warm share when
// workers may watch. Work just above it goes to workers watching (their
// warm cost is tried at once), so the bound can be no higher. A later
// reading moves it.
TEST(JobCosts, BeforeAnyHandOffIsMeasuredTheDefaultBoundsTheCheck)
{
    JobCosts c = {};
    job_costs_inline(&c, 500.0, 1000.0); // 0.5 ns a unit
    EXPECT_FALSE(job_costs_kept_at_once(&c, 100, 8)) << "no decision has named a default yet";
    EXPECT_FALSE(job_costs_hand_off_seen(&c, 100, 8, 0, 2.0, 30000.0));
    // 30 us cold, 3.75 us warm: work under 937.5 ns stays inline whoever watches.
    EXPECT_NEAR(c.keep_below_ns, 937.5, 1e-9);
    const u32 kept = c.kept;
    EXPECT_TRUE(job_costs_kept_at_once(&c, 1800, 8));
    EXPECT_EQ(c.kept, kept + 1);
    EXPECT_FALSE(job_costs_kept_at_once(&c, 1900, 8));
    JobCosts watched = c, unwatched = c;
    EXPECT_TRUE(job_costs_hand_off_seen(&watched, 1900, 8, 3, 2.0, 30000.0)) << "the warm try at once";
    EXPECT_FALSE(job_costs_hand_off_seen(&unwatched, 1900, 8, 0, 2.0, 30000.0));
    // Another default (another caller of the same costs) moves the bound.
    EXPECT_FALSE(job_costs_hand_off_seen(&c, 100, 8, 0, 2.0, 60000.0));
    EXPECT_NEAR(c.keep_below_ns, 1875.0, 1e-9);
    // A cold reading replaces the default: 8 us beyond the work's share.
    job_costs_handed_off(&c, 8000.0 + 1000.0 * 0.5 / 8, 1000, 8, 2.0);
    EXPECT_NEAR(c.handoff_ns, 8000.0, 1e-6);
    EXPECT_NEAR(c.keep_below_ns, 250.0, 1e-6); // min(8, 60) us cold, its warm share 1 us, a quarter
}

// Before both hand-offs are measured the bound says nothing, not "keep work
// below none": work estimated at less than none (a caller's count gone
// wrong) was kept and counted by the check while the decision would weigh
// it. A hand-off reported with no count of runners is no reading (it once
// made the cold estimate no number, where the decision's tries sent such
// work out): the costs stay those of the unit alone.
TEST(JobCosts, TheCheckWithoutACallKeepsNothingBeforeTheBoundIsMeasured)
{
    JobCosts measured_unit = {};
    job_costs_inline(&measured_unit, 1000.0, 1000.0);
    JobCosts undefined_cold = measured_unit;
    job_costs_handed_off(&undefined_cold, 50000.0, 1000.0, NAN, 1.0);
    EXPECT_EQ(undefined_cold.handoff_ns, 0.0);
    EXPECT_EQ(undefined_cold.recent_count, 0u);
    JobCosts cold_only = measured_unit;
    job_costs_handed_off(&cold_only, 30000.0, 0, 8, 1.0);
    job_costs_handed_off(&cold_only, 30000.0, 0, 8, 1.0);
    struct Case {
        const char* what;
        const JobCosts* costs;
        double units;
    } cases[] = {
        {"a unit measured", &measured_unit, -1},
        {"a unit measured", &measured_unit, -HUGE_VAL},
        {"an undefined cold reading", &undefined_cold, -1},
        {"no warm reading", &cold_only, -1},
        {"no warm reading", &cold_only, -1e6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.what << ", " << k.units << " units");
        ASSERT_GT(k.costs->unit_ns, 0.0);
        JobCosts c = *k.costs;
        EXPECT_FALSE(job_costs_kept_at_once(&c, k.units, 8));
        EXPECT_EQ(c.kept, k.costs->kept);
    }
    // ...and the decision weighs it as it weighs work on the unit alone.
    JobCosts c = undefined_cold, d = measured_unit;
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(job_costs_hand_off_seen(&c, -1, 8, 0, 1.0, 30000.0),
                  job_costs_hand_off_seen(&d, -1, 8, 0, 1.0, 30000.0))
            << "at " << i;
        ASSERT_EQ(c.handoff_ns, d.handoff_ns);
    }
}

// A try's flag is for the very next decision: decisions on one worker (a
// stroke whose pass needs no pool) between the try and a batch long after
// must not let that batch be taken for the one after the try, and go out to
// watching workers its measured warm cost says it loses on (30 us of
// hand-off for 27 us of work).
TEST(JobCosts, ATrysFlagLastsOneDecision)
{
    JobCosts c = measured_on_eight(52000, 2, 30000, 2, 16);
    c.since_try = 15;
    ASSERT_TRUE(job_costs_hand_off_seen(&c, 27000, 8, 0, 1.0, 30000.0)); // the scheduled try
    job_costs_handed_off(&c, 52000 + 27000.0 / 8, 27000, 8, 1.0);
    for (int i = 0; i < 1000; i++) EXPECT_FALSE(job_costs_hand_off_seen(&c, 27000, 1, 0, 1.0, 30000.0));
    EXPECT_FALSE(job_costs_hand_off_seen(&c, 27000, 8, 7, 1.0, 30000.0));
    // Right after a try it does go out once, to measure the warm cost.
    c.since_try = 100000;
    ASSERT_TRUE(job_costs_hand_off_seen(&c, 27000, 8, 0, 1.0, 30000.0));
    job_costs_handed_off(&c, 52000 + 27000.0 / 8, 27000, 8, 1.0);
    EXPECT_TRUE(job_costs_hand_off_seen(&c, 27000, 8, 7, 1.0, 30000.0));
    EXPECT_TRUE(c.warm);
}

// A second cold reading held up by a load (5 ms after 52 us) left an
// estimate of 0.67 ms that ruled out every try of work it is a quarter of:
// 160 us of work, which pays on the workers (52 + 20 us), stayed inline.
TEST(JobCosts, ASlowSecondColdReadingDoesNotRuleOutTries)
{
    JobCosts c = costs_on_eight(1.0, 0.0);
    c.try_every = 16;
    job_costs_handed_off(&c, 52000 + 160000.0 / 8, 160000, 8, 1.0);
    job_costs_handed_off(&c, 5000000 + 160000.0 / 8, 160000, 8, 1.0);
    ASSERT_GT(c.handoff_ns, 160000.0 / 4);
    int late_out = 0;
    for (int i = 0; i < 20000; i++) {
        const bool out = job_costs_hand_off_seen(&c, 160000, 8, 0, 1.0, 30000.0);
        if (out)
            job_costs_handed_off(&c, 52000 + 160000.0 / 8, 160000, 8, 1.0);
        else
            job_costs_inline(&c, 160000, 160000);
        late_out += out && i >= 10000;
    }
    EXPECT_GE(late_out, 9900) << "of the last 10000 batches went out";
    EXPECT_LT(c.handoff_ns, 60000.0);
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
    // Whatever counter it reads, it agrees with the performance counter over
    // the same 50 ms (its rate is measured against it over 2 ms only).
    LARGE_INTEGER f, q0, q1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&q0);
    const i64 c0 = job_clock_now();
    Sleep(50);
    const double ns = job_clock_ns_since(c0);
    QueryPerformanceCounter(&q1);
    const double qns = (double)(q1.QuadPart - q0.QuadPart) * 1e9 / (double)f.QuadPart;
    EXPECT_NEAR(ns, qns, qns * 0.01 + 20e3);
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

// Readings no clock can give (a start taken on a core whose counter runs
// ahead reads as time gone backwards; a coarse counter reads 0 for a short
// batch) leave the estimates as they were: a negative unit cost made every
// later batch look free of work, a zero one put the default back, and an
// endless or undefined one stayed for good in the running average.
TEST(JobCosts, ReadingsThatCannotBeTrueLeaveTheEstimatesAlone)
{
    const double bad[] = {-5000.0, 0.0, -0.0, HUGE_VAL, -HUGE_VAL, NAN};
    for (double e : bad) {
        JobCosts c = {};
        c.unit_ns = 4.0;
        c.handoff_ns = 3000.0;
        c.runners = 2;
        job_costs_inline(&c, e, 100);
        EXPECT_EQ(c.unit_ns, 4.0) << e;
        job_costs_handed_off(&c, e, 100, 2, 1.0);
        EXPECT_EQ(c.handoff_ns, 3000.0) << e;
        EXPECT_EQ(c.runners, 2.0) << e;
        // The estimates still decide as before: 400 ns of work stays inline
        // against a 3 us hand-off, 4 ms of work goes out.
        c.since_try = 0;
        c.try_every = 1u << 30;
        EXPECT_FALSE(job_costs_hand_off(&c, 100, 2, 1.0, 3000.0)) << e;
        EXPECT_TRUE(job_costs_hand_off(&c, 1e6, 2, 1.0, 3000.0)) << e;
        // A true reading after them is taken as usual.
        job_costs_inline(&c, 600.0, 100);
        EXPECT_NEAR(c.unit_ns, 4.0 + (6.0 - 4.0) / 8, 1e-9) << e;
    }
}

// A hand-off reported with a count of runners that no hand-off has (none,
// less than none, endless, no number) says nothing of its cost: the caller
// itself runs. Taken before any decision (no worker count to weigh the
// work's share by), one of no number made the cold estimate no number for
// good, which no later reading could move. Such a report leaves every
// estimate as it was, before a decision and after one, warm or cold, and a
// true reading after it is taken as usual.
TEST(JobCosts, HandOffsReportedWithRunnersThatCannotBeTrueLeaveTheEstimatesAlone)
{
    const double bad[] = {NAN, -NAN, 0.0, -0.0, -3.0, HUGE_VAL, -HUGE_VAL};
    enum Start { kNothing, kCold, kWarm };
    for (Start start : {kNothing, kCold, kWarm})
        for (double runners : bad) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", runners " << runners);
            JobCosts c = {};
            job_costs_inline(&c, 20000.0, 20000); // 1 ns a unit
            if (start != kNothing) {
                c = measured_on_eight(30000.0, 2, 8000.0, 2, 16);
                // A watched batch that pays goes out warm.
                ASSERT_TRUE(job_costs_hand_off_seen(&c, 100000, 8, start == kWarm ? 7 : 0, 1.0, 30000.0));
                ASSERT_EQ(c.warm, start == kWarm);
            }
            const JobCosts before = c;
            job_costs_handed_off(&c, 50000.0, 100000, runners, 1.0);
            EXPECT_EQ(c.handoff_ns, before.handoff_ns);
            EXPECT_EQ(c.warm_ns, before.warm_ns);
            EXPECT_EQ(c.recent_count, before.recent_count);
            EXPECT_EQ(c.warm_recent_count, before.warm_recent_count);
            EXPECT_EQ(c.try_every, before.try_every);
            EXPECT_EQ(c.keep_below_ns, before.keep_below_ns);
            EXPECT_EQ(c.runners, before.runners);
            if (start != kNothing) continue;
            // A true reading after it: 8 us beyond the work's 100 us shared
            // by two runners (no worker count decided yet).
            job_costs_handed_off(&c, 58000.0, 100000, 2, 1.0);
            EXPECT_DOUBLE_EQ(c.handoff_ns, 8000.0);
            EXPECT_EQ(c.runners, 2.0);
        }
}

// The time since a reading is never negative, whatever the reading: one
// taken on another core can be ahead of this core's counter, and a start
// far in the past must not overflow the difference.
TEST(JobCosts, ClockNeverRunsBackwards)
{
    const i64 now = job_clock_now();
    const i64 starts[] = {now + 1000000, now + (i64(1) << 40), INT64_MAX, INT64_MIN, 0};
    for (i64 s : starts) {
        const double ns = job_clock_ns_since(s);
        EXPECT_GE(ns, 0.0) << s;
        EXPECT_TRUE(std::isfinite(ns)) << s;
    }
    EXPECT_EQ(job_clock_ns_since(now + (i64(1) << 40)), 0.0);
}

// The calibration against a counter pair run by the test: a steady 3 GHz
// counter read beside a 10 MHz performance counter, each reading taking
// 100 ns, and the thread held up or moved where the case says.
namespace {
struct FakeCounters {
    i64 ns;
    int tsc_reads;
    i64 tsc_offset;
    // Called before each time stamp reading (1 for the first).
    void (*before_tsc)(FakeCounters*);
} g_fake;

u64 fake_tsc()
{
    g_fake.tsc_reads++;
    if (g_fake.before_tsc) g_fake.before_tsc(&g_fake);
    g_fake.ns += 100;
    return (u64)(g_fake.ns * 3 + g_fake.tsc_offset);
}
i64 fake_qpc()
{
    g_fake.ns += 100;
    return g_fake.ns / 100;
}
} // namespace

TEST(JobCosts, CalibrationSeesThroughPausesAndRefusesUnsteadyCounters)
{
    struct Case {
        const char* what;
        void (*before_tsc)(FakeCounters*);
        i64 qpc_per_s;
        bool steady; // the rate is found (1/3 ns a tick), else 0
    } cases[] = {
        {"steady", nullptr, 10000000, true},
        {"held up 20 ms before the first reading",
         [](FakeCounters* f) {
             if (f->tsc_reads == 1) f->ns += 20000000;
         },
         10000000, true},
        {"held up 20 ms before every other reading",
         [](FakeCounters* f) {
             if (f->tsc_reads % 2) f->ns += 20000000;
         },
         10000000, true},
        {"held up 5 ms before the last reading of each try",
         [](FakeCounters* f) {
             if (f->tsc_reads % 3 == 0) f->ns += 5000000;
         },
         10000000, true},
        {"moved once to a core 1 ms behind",
         [](FakeCounters* f) {
             if (f->tsc_reads == 2) f->tsc_offset -= 3000000;
         },
         10000000, true},
        {"moved at every reading between cores out of step",
         [](FakeCounters* f) { f->tsc_offset = (i64)(f->tsc_reads * f->tsc_reads * 7 % 11) * 300000; }, 10000000,
         false},
        {"counter going backwards",
         [](FakeCounters* f) { f->tsc_offset -= 4 * 100 * 3 * 20000; }, 10000000, false},
        {"counter standing still", [](FakeCounters* f) { f->tsc_offset = -f->ns * 3; }, 10000000, false},
        {"no performance counter rate", nullptr, 0, false},
    };
    for (const Case& k : cases) {
        g_fake = {1000000000, 0, 12345, k.before_tsc};
        const JobClockSource s = {fake_tsc, fake_qpc, k.qpc_per_s};
        const double r = job_clock_calibrate(&s);
        if (k.steady)
            EXPECT_NEAR(r, 1.0 / 3, 1.0 / 3 * 0.005) << k.what;
        else
            EXPECT_EQ(r, 0.0) << k.what;
        EXPECT_LT(g_fake.tsc_reads, 200) << k.what;
    }
}

// Units that no work has (less than none, endless, undefined; none inline)
// say nothing of a unit's cost or a hand-off's: an undefined count made an
// undefined estimate that stayed for good (no later reading compares below
// it), an endless one read as a unit of no cost, put the default back and
// stayed among the last readings, so that the next true reading was weighed
// against it and left the default in place. (A hand-off of no units is a
// true reading: the hand-off's cost alone.)
TEST(JobCosts, UnitsThatCannotBeTrueLeaveTheEstimatesAlone)
{
    const struct {
        double units;
        bool handed_off_too;
    } cases[] = {{0.0, false}, {-100.0, true}, {HUGE_VAL, true}, {NAN, true}};
    for (const auto& k : cases) {
        JobCosts c = {};
        c.unit_ns = 4.0;
        c.handoff_ns = 3000.0;
        c.runners = 2;
        c.workers = 2;
        for (int i = 0; i < 3; i++) job_costs_inline(&c, 400.0, k.units);
        EXPECT_EQ(c.unit_ns, 4.0) << k.units;
        EXPECT_EQ(c.unit_recent_count, 0u) << k.units;
        if (k.handed_off_too) {
            job_costs_handed_off(&c, 5000.0, k.units, 2, 1.0);
            EXPECT_EQ(c.handoff_ns, 3000.0) << k.units;
            EXPECT_EQ(c.recent_count, 0u) << k.units;
            EXPECT_EQ(c.runners, 2.0) << k.units;
        }
        // A true reading after them is taken as usual.
        job_costs_inline(&c, 600.0, 100);
        EXPECT_NEAR(c.unit_ns, 4.0 + (6.0 - 4.0) / 8, 1e-9) << k.units;
    }
}

// A hand-off that met only some of the workers watching (right after a try,
// one watches) also waited for the rest to wake: its readings, of twice a
// warm hand-off and more, kept the warm estimate high and the work inline.
// Such a reading may only bring the estimate down; one with every worker
// the job can take watching moves it either way. (Two readings alike, so
// that the middle of the last three is theirs.)
TEST(JobCosts, AHandOffToSomeWatchersOnlyBringsTheWarmEstimateDown)
{
    struct Case {
        u32 watching;
        double reading; // beyond the work's share
        double warm_after;
    } cases[] = {{7, 200000.0, 10000.0 + (200000.0 - 10000.0) / 8}, {1, 200000.0, 10000.0}, {6, 200000.0, 10000.0},
                 {1, 4000.0, 4000.0}, {7, 4000.0, 4000.0}};
    for (const Case& k : cases) {
        JobCosts c = measured_on_eight(400000.0, 2, 10000.0, 2, 1024);
        for (int i = 0; i < 2; i++) {
            c.warm_recheck = true; // the decision right after a try
            ASSERT_TRUE(job_costs_hand_off_seen(&c, 300000, 8, k.watching, 1.0, 30000.0)) << k.watching;
            job_costs_handed_off(&c, 300000.0 / 8 + k.reading, 300000, 8, 1.0);
        }
        EXPECT_DOUBLE_EQ(c.warm_ns, k.warm_after) << k.watching << " watching, reading " << k.reading;
        EXPECT_DOUBLE_EQ(c.handoff_ns, 400000.0) << k.watching << " watching, reading " << k.reading;
    }
}

// A loaded machine: the workers lose their cores, so a hand-off nearly never
// meets every worker watching, and each one costs 1 ms beyond the work's
// share of 0.3 ms inline work (a loss of 0.74 ms). Whoever watches, the
// work must come back inline after a few such hand-offs, as it does when
// they all watch: a warm estimate that only readings of every worker
// watching could raise stayed at its 10 us of a quiet machine, and every
// batch went out and lost, for good. (Workers watch only after a hand-off;
// the tries between keep losing too, and thin out: some 24 of the 4000
// batches go out, whoever watches.)
TEST(JobCosts, HandOffsThatLoseWithSomeWorkersWatchingBringTheWorkBackInline)
{
    const double units = 300000, loaded = 1e6;
    for (u32 watching_after : {7u, 3u, 1u}) {
        SCOPED_TRACE(testing::Message() << watching_after << " of 7 watching after a hand-off");
        JobCosts c = measured_on_eight(400000.0, 2, 10000.0, 2, 16);
        bool after_out = false;
        int out = 0, late_out = 0;
        for (int i = 0; i < 4000; i++) {
            const bool o = job_costs_hand_off_seen(&c, units, 8, after_out ? watching_after : 0, 1.0, 30000.0);
            if (o)
                job_costs_handed_off(&c, loaded + units / 8, units, 8, 1.0);
            else
                job_costs_inline(&c, units, units);
            out += o;
            late_out += o && i >= 2000;
            after_out = o;
        }
        EXPECT_GT(c.warm_ns + units / 8, units) << "a warm hand-off still looks like a win";
        EXPECT_LE(out, 4000 / 64) << "batches went out";
        EXPECT_LE(late_out, 2000 / 128) << "of the last 2000 batches went out";
    }
}

// Readings of hand-offs to some of the workers watching may only bring the
// warm estimate down, also once earlier readings of every worker watching
// (a load: 200 us against 10 us) are the last two: taken through the middle
// of the last three, a partial reading of 20 us, under the estimate, raised
// it to the middle one, 200 us. (After a try, as such hand-offs come.)
TEST(JobCosts, APartialReadingUnderTheWarmEstimateNeverRaisesIt)
{
    JobCosts c = measured_on_eight(400000.0, 2, 10000.0, 2, 1024);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(job_costs_hand_off_seen(&c, 300000, 8, 7, 1.0, 30000.0));
        job_costs_handed_off(&c, 300000.0 / 8 + 200000.0, 300000, 8, 1.0);
    }
    const double before = c.warm_ns;
    ASSERT_GT(before, 20000.0);
    c.warm_recheck = true;
    ASSERT_TRUE(job_costs_hand_off_seen(&c, 300000, 8, 1, 1.0, 30000.0));
    job_costs_handed_off(&c, 300000.0 / 8 + 20000.0, 300000, 8, 1.0);
    EXPECT_LE(c.warm_ns, before);
}

// Whether a reading met every worker watching is its own decision's: a
// decision that met some watching and took no reading (an empty batch, a
// reading no clock gives), then the quick inline check, a copy into the next
// stroke's costs, a test mode or one worker must not make a later reading
// of a hand-off to every worker (or more than the pool has: a count read as
// workers come and go) count as a partial one, which a reading above the
// estimate would then leave unmoved.
TEST(JobCosts, APartialHandOffsMarkStaysWithItsOwnDecision)
{
    enum Between { kNothing, kQuickCheck, kCopied, kModeAlways, kOneWorker };
    struct Case {
        Between between;
        u32 watching; // at the decision whose reading counts
    } cases[] = {{kNothing, 7}, {kQuickCheck, 7}, {kCopied, 7}, {kModeAlways, 7}, {kOneWorker, 7}, {kNothing, 12}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "between " << k.between << ", " << k.watching << " watching");
        JobCosts c = measured_on_eight(400000.0, 2, 10000.0, 2, 1024);
        ASSERT_TRUE(job_costs_hand_off_seen(&c, 300000, 8, 1, 1.0, 30000.0));
        job_costs_handed_off(&c, 0.0, 300000, 8, 1.0); // no reading
        switch (k.between) {
        case kNothing: break;
        case kQuickCheck: ASSERT_FALSE(job_costs_hand_off(&c, 10, 8, 1.0, 30000.0)); break;
        case kCopied: {
            JobCosts d = c;
            d.handed = d.kept = 0;
            d.warm_recheck = false;
            c = d;
            break;
        }
        case kModeAlways:
            job_costs_mode_set(JOB_COSTS_ALWAYS);
            EXPECT_TRUE(job_costs_hand_off_seen(&c, 300000, 8, 1, 1.0, 30000.0));
            job_costs_mode_set(JOB_COSTS_MEASURED);
            break;
        case kOneWorker: ASSERT_FALSE(job_costs_hand_off_seen(&c, 300000, 1, 0, 1.0, 30000.0)); break;
        }
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(job_costs_hand_off_seen(&c, 300000, 8, k.watching, 1.0, 30000.0));
            job_costs_handed_off(&c, 300000.0 / 8 + 200000.0, 300000, 8, 1.0);
        }
        EXPECT_DOUBLE_EQ(c.warm_ns, 10000.0 + (200000.0 - 10000.0) / 8);
    }
}

namespace {

// A stroke on five workers whose batches come back to back, decided one at
// a time against a made-up machine: a hand-off to sleeping workers costs
// `cold` beyond the work's share, the workers it wakes come two batches
// later and watch for sixteen batches after the last hand-off, and a
// hand-off to watching workers costs `first_warm` for the first two after a
// wake (the woken workers still cold) and `warm` after them. Returns the
// batches handed off of `batches`; *time the whole stroke's time.
struct RunMachine {
    double cold, first_warm, warm;
    bool always_watched; // other work keeps the workers watching throughout
};
u32 run_stroke(JobCosts* c, const RunMachine& m, double units, u32 batches, double* time)
{
    const u32 n = 5;
    u32 handed = 0, since_out = 1000, since_wake = 1000, warm_since_wake = 0;
    *time = 0;
    for (u32 i = 0; i < batches; i++) {
        u32 watching = 0;
        if (m.always_watched || (since_out < 16 && since_wake >= 2)) watching = n - 1;
        bool out = false;
        if (!job_costs_kept_at_once(c, units, n)) out = job_costs_hand_off_seen(c, units, n, watching, 1.0, 30000.0);
        const double work = units * 1.0;
        if (out) {
            handed++;
            double extra = m.cold;
            if (watching) {
                extra = warm_since_wake < 2 ? m.first_warm : m.warm;
                warm_since_wake++;
            } else {
                since_wake = 0;
                warm_since_wake = 0;
            }
            const double elapsed = extra + work / n;
            job_costs_handed_off(c, elapsed, units, watching ? n : 1, 1.0);
            *time += elapsed;
            since_out = 0;
        } else {
            job_costs_inline(c, work, units);
            *time += work;
            since_out++;
        }
        since_wake++;
    }
    return handed;
}

} // namespace

// A try of work a quarter of a cold hand-off (batches of 32-pixel dabs
// against a wake under Wine) meets sleeping workers, and a warm estimate
// left high (readings of the one-at-a-time hand-offs right after such
// tries) keeps it inline: weighed one batch at a time, the work never meets
// the workers warm, where it pays twice over. With runs asked for, a try
// leads hand-offs in a row once the woken workers watch; their later
// readings bring the warm estimate down and the work goes out from then on.
// Work no warm hand-off can pay for is decided as without runs.
TEST(JobCosts, ATryLeadsARunThatMeasuresWhatWorkMeetsOnWarmWorkers)
{
    const RunMachine pays = {70000.0, 30000.0, 4000.0, false};
    const double work = 15000.0; // 15 us inline; 4 + 3 us out on warm workers
    const u32 batches = 4000;
    for (u32 run : {0u, 8u}) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        JobCosts c = measured_on_eight(70000.0, 2, 80000.0, 2, 16);
        c.probe_run = run;
        double time = 0;
        const u32 handed = run_stroke(&c, pays, work, batches, &time);
        if (run == 0) {
            // The fixture is the trap: without runs nothing goes out.
            EXPECT_LT(handed, batches / 100);
        } else {
            EXPECT_GT(handed, batches * 9 / 10);
            EXPECT_LT(c.warm_ns, 10000.0);
            EXPECT_LT(time, batches * work * 0.6) << "out on warm workers the stroke takes half its inline time";
        }
    }
    // Work of 1.5 us against a warm hand-off of 4 us, with the workers kept
    // watching: runs change no decision (a try of such work that led a run
    // kept the workers watching for the next try, and batches of 4-pixel
    // dabs went out ten to fifty times as often).
    const RunMachine loses = {70000.0, 4000.0, 4000.0, true};
    u32 handed[2];
    for (u32 k = 0; k < 2; k++) {
        JobCosts c = measured_on_eight(70000.0, 2, 4000.0, 2, 16);
        c.probe_run = k ? 8 : 0;
        double time = 0;
        handed[k] = run_stroke(&c, loses, 1500.0, batches, &time);
    }
    EXPECT_EQ(handed[1], handed[0]);
    // Within a run too: work a warm hand-off cannot pay for that comes
    // while the run lasts is decided as without it, and the run goes on
    // for the work after it that may pay.
    JobCosts c = measured_on_eight(70000.0, 2, 80000.0, 2, 1 << 14);
    c.probe_run = 8;
    c.probe_left = 5;
    for (double units : {1500.0, 100.0, 3000.0}) {
        JobCosts without = c;
        without.probe_left = 0;
        EXPECT_EQ(job_costs_hand_off_seen(&c, units, 5, 4, 1.0, 30000.0),
                  job_costs_hand_off_seen(&without, units, 5, 4, 1.0, 30000.0))
            << units << " units";
    }
    EXPECT_TRUE(job_costs_hand_off_seen(&c, 15000, 5, 4, 1.0, 30000.0));
    EXPECT_EQ(c.probe_left, 4u);
}

namespace {

// A stroke on eight workers against a machine in time: a hand-off to
// sleeping workers costs `cold` beyond its share of the work and the workers
// it wakes come `arrive` after it starts (after it ended: the caller did the
// work while they woke), a hand-off to watching ones costs `warm`, and the
// workers watch for `watch` after their last job. Batches of `big` units of
// work (1 ns a unit) each followed by `small_after` batches of `small`.
// Returns the stroke's time over its time inline.
double timed_stroke(JobCosts* c, double big, double small, u32 small_after, u32 batches, double cold, double warm,
                    double arrive, double watch)
{
    const u32 n = 8;
    double t = 0, inline_time = 0, watch_from = HUGE_VAL, watch_until = -1;
    for (u32 i = 0; i < batches; i++) {
        const double units = i % (small_after + 1) == 0 ? big : small;
        const u32 watching = t >= watch_from && t < watch_until ? n - 1 : 0;
        bool out = false;
        if (!job_costs_kept_at_once(c, units, n))
            out = job_costs_hand_off_seen(c, units, n, watching, 1.0, 30000.0);
        double elapsed = units;
        if (out) {
            elapsed = (watching ? warm : cold) + units / n;
            if (!watching) watch_from = t + arrive;
            watch_until = std::max(watch_until, t + elapsed + watch);
            job_costs_handed_off(c, elapsed, units, watching ? n : 1, 1.0);
        } else {
            job_costs_inline(c, elapsed, units);
        }
        t += elapsed;
        inline_time += units;
    }
    return t / inline_time;
}

} // namespace

// Batches of 20 us that pay five times over on warm workers, against a warm
// estimate left high: the run a try leads brings it down, if the run starts.
// The workers the try wakes come 100 us after it (after the try's own batch
// ended), and the run waits for them some decisions. Batches of a few small
// dabs between the large ones (1.5 us each, kept inline without a look at
// the pool) are decisions too: counted down by them, the wait was over in
// some microseconds, long before the workers came, no run ever started and
// the work stayed inline for good, where the same stroke without the small
// batches took a third of its inline time.
TEST(JobCosts, SmallBatchesBetweenDoNotEndTheWaitForARun)
{
    for (u32 small_after : {0u, 3u, 6u, 12u}) {
        SCOPED_TRACE(testing::Message() << small_after << " small batches after each large one");
        JobCosts c = measured_on_eight(70000.0, 2, 80000.0, 2, 16);
        c.warm_try_every = 16;
        c.probe_run = 8;
        job_costs_handed_off(&c, 70000.0, 0, 8, 1.0); // the bounds for runs
        const double share = timed_stroke(&c, 20000, 1500, small_after, 40000, 70000, 4000, 100000, 60000);
        // (Of the large batches' 20 us, 6.5 us on warm workers; the small
        // ones stay inline: 0.33, 0.45, 0.54, 0.65 of the inline time.)
        EXPECT_LT(share, 0.8) << "handed " << c.handed << " of " << c.handed + c.kept << ", warm estimate "
                              << c.warm_ns;
    }
}

// A stroke on a loaded machine (the run machine), started from estimates
// measured on eight workers, or from none: its time and the batches it
// handed out, with runs of run hand-offs asked for.
struct LoadedStroke {
    const char* what;
    RunMachine m;
    double units;
    double cold, warm;      // estimates the stroke starts from (0: none)
    bool free_cold = false; // one of the last two cold readings was of no cost
};
u32 loaded_stroke_run(const LoadedStroke& k, u32 run, u32 batches, double* time)
{
    JobCosts c = {};
    if (k.cold > 0) c = measured_on_eight(k.cold, 2, k.warm, 2, 16);
    if (k.free_cold) c.recent[0] = 0;
    c.probe_run = run;
    return run_stroke(&c, k.m, k.units, batches, time);
}

// Before any hand-off is measured, a try that meets the workers asleep
// leads a run only where the run can win back what the try costs by the
// same figures (the default share of a warm hand-off, the cold estimate):
// work of a few microseconds against a cold hand-off of 30 us by the
// default (batches of 4-pixel dabs) was tried cold for runs that could win
// some 3 us in all, and some such tries that met a busy machine lost
// milliseconds. Work a run pays for is still led into one, and once a
// hand-off is measured the runs' own rule decides: work that pays on warm
// workers after cold readings of a loaded machine, over five times the work,
// still meets them watching. Each case: a stroke with its unit cost
// measured and nothing else (or two cold readings), on a machine of
// sleeping workers (cold, first warm, warm hand-offs).
TEST(JobCosts, AColdTryLeadsARunOnlyWhereTheRunPaysItBack)
{
    struct Case {
        const char* what;
        RunMachine m;
        double units;
        bool led;        // the run is led (and pays), or nothing goes out
        double cold = 0; // two cold readings of this (0: none)
    };
    const Case cases[] = {
        {"5 us, cold hand-offs of 60 us", {60000, 30000, 20000, false}, 5000, false},
        {"7 us, cold hand-offs of 60 us", {60000, 30000, 20000, false}, 7000, false},
        {"5 us, cold hand-offs of 6 ms", {6000000, 30000, 20000, false}, 5000, false},
        {"15 us, warm hand-offs of 4 us", {60000, 6000, 4000, false}, 15000, true},
        {"40 us, warm hand-offs of 8 us", {200000, 30000, 8000, false}, 40000, true},
        {"25 us after cold readings of 140 us", {140000, 6000, 4000, false}, 25000, true, 140000},
    };
    const u32 batches = 20000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        JobCosts c = k.cold > 0 ? measured_on_eight(k.cold, 2, 0, 0, 16) : costs_on_eight(1.0, 0);
        c.try_every = 0; // the first rate, as a stroke starts
        c.probe_run = 8;
        double time = 0;
        const u32 handed = run_stroke(&c, k.m, k.units, batches, &time);
        if (k.led) {
            EXPECT_GT(handed, batches / 2);
            EXPECT_LT(time, batches * k.units * 0.7);
        } else {
            EXPECT_EQ(handed, 0u);
            EXPECT_EQ(time, batches * k.units);
        }
    }
}

// Runs on a loaded machine: the workers watch (other work, or the run's own
// hand-offs, keep them at it) but lose their cores, so that a warm hand-off
// measures several times the work it shares, and each run's readings say
// so. Runs that keep losing are no reason to lead more of them: the stroke
// takes no more than a few hundredths longer than it does without runs.
// Cases: heavy steal on warm workers measured from the last stroke; the
// same, the workers kept watching by other work; a stroke that starts with
// nothing measured; and batches of a tenth of a warm hand-off after a cold
// reading of no cost at all (a stale unit estimate took the whole hand-off
// for the work's share), which the tries read as a free hand-off.
TEST(JobCosts, RunsThatMeasureWarmHandOffsLosingThinOut)
{
    const LoadedStroke cases[] = {
        {"heavy steal, watched after the runs", {70000, 40000, 40000, false}, 15000, 70000, 40000, false},
        {"heavy steal, watched throughout", {70000, 40000, 40000, true}, 15000, 70000, 40000, false},
        {"steal, watched throughout", {70000, 30000, 25000, true}, 15000, 70000, 25000, false},
        {"steal, nothing measured", {70000, 20000, 20000, true}, 15000, 0, 0, false},
        {"small work, a free cold reading", {70000, 4000, 4000, true}, 1500, 70000, 4000, true},
        {"work of 3 us, a free cold reading", {70000, 8000, 8000, true}, 3000, 70000, 8000, true},
    };
    const u32 batches = 20000;
    for (const LoadedStroke& k : cases) {
        SCOPED_TRACE(k.what);
        double time[2];
        u32 handed[2];
        for (u32 r = 0; r < 2; r++) handed[r] = loaded_stroke_run(k, r ? 8 : 0, batches, &time[r]);
        EXPECT_LT(time[1], time[0] * 1.02) << handed[1] << " batches out with runs, " << handed[0] << " without";
    }
}

// A scheduled try that meets workers watching (other work, or the try's
// own run, keeps them at it) and loses is a losing try all the same: tries
// thin out after it as after one that met sleeping workers. Counted as
// neither, it left the tries at their first rate for good, one in 16
// batches each a loss: on a loaded machine (a warm hand-off of 25-40 us for
// 15 us of work) the stroke took 1.05-1.12 times its inline time with runs
// and without. What tries may lose is a few hundredths of it at most.
TEST(JobCosts, TriesThatMeetWatchingWorkersAndLoseThinOut)
{
    const LoadedStroke cases[] = {
        {"heavy steal", {70000, 40000, 40000, true}, 15000, 70000, 40000},
        {"steal", {70000, 25000, 25000, true}, 15000, 70000, 25000},
        {"steal, nothing measured", {70000, 20000, 20000, true}, 15000, 0, 0},
        {"small work, steal", {70000, 8000, 8000, true}, 3000, 70000, 8000},
    };
    const u32 batches = 20000;
    for (const LoadedStroke& k : cases)
        for (u32 run : {0u, 8u}) {
            SCOPED_TRACE(testing::Message() << k.what << ", run " << run);
            double time = 0;
            const u32 handed = loaded_stroke_run(k, run, batches, &time);
            EXPECT_LT(time, batches * k.units * 1.02) << handed << " batches out";
        }
    // A try that meets watching workers and wins (its reading and the one
    // before it say 1 us) brings such tries back to their first rate, as a
    // winning cold try does the cold ones, and leaves the cold tries' rate.
    JobCosts c = measured_on_eight(70000.0, 2, 40000.0, 2, 1024);
    c.warm_try_every = 1024;
    c.warm_recent[1] = 1000.0;
    c.since_try = 1023;
    ASSERT_TRUE(job_costs_hand_off_seen(&c, 15000, 5, 4, 1.0, 30000.0));
    job_costs_handed_off(&c, 1000.0 + 15000.0 / 5, 15000, 5, 1.0);
    ASSERT_EQ(c.warm_ns, 1000.0);
    EXPECT_EQ(c.warm_try_every, 16u);
    EXPECT_EQ(c.try_every, 1024u);
}

// Decisions with runs asked for, fed readings and work that cannot be true
// (none, less than none, endless, no number), worker counts of none and
// one, watchers coming and going and the test modes switched in between:
// the estimates and the inline bound stay numbers of no less than none, a
// run never holds more hand-offs than it was asked for nor lasts past a
// batch that meets no watcher, and one worker never hands off.
TEST(JobCosts, RunsStayBoundedUnderReadingsThatCannotBeTrue)
{
    const double odd[] = {0.0, -0.0, -5000.0, HUGE_VAL, -HUGE_VAL, NAN, 1e300, 1e-300, 3.0, 15000.0, 70000.0};
    // The mode is put back however the test ends.
    struct ModeBack {
        ~ModeBack() { job_costs_mode_set(JOB_COSTS_MEASURED); }
    } mode_back;
    const u32 rounds = fuzz_rounds(40, 400);
    for (u32 seed = 1; seed <= rounds; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        TestRng rng(seed);
        JobCosts c = {};
        if (rng.below(2)) c = measured_on_eight(70000.0, 2, 4000.0 + rng.below(60000), 2, 16);
        c.probe_run = 8;
        for (u32 i = 0; i < 3000; i++) {
            const u32 pick = rng.below(100);
            if (pick == 0) job_costs_mode_set(1 + rng.below(3));
            if (pick == 1) job_costs_mode_set(JOB_COSTS_MEASURED);
            const u32 n = pick < 3 ? rng.below(2) : 2 + rng.below(7);
            const u32 watching = rng.below(3) ? 0 : 1 + rng.below(8);
            double units = rng.below(20) ? 100.0 + rng.below(30000) : odd[rng.below(11)];
            const bool odd_reading = rng.below(10) == 0;
            const u32 left_before = c.probe_left;
            bool out = false;
            const bool kept = job_costs_kept_at_once(&c, units, n);
            if (!kept) out = job_costs_hand_off_seen(&c, units, n, watching, 1.0, 30000.0);
            if (n <= 1) {
                ASSERT_FALSE(out);
            }
            ASSERT_LE(c.probe_left, c.probe_run);
            // (Work the quick check keeps never looks at the pool.)
            if (left_before && !kept && job_costs_mode == JOB_COSTS_MEASURED && n > 1) {
                if (!watching) {
                    ASSERT_EQ(c.probe_left, 0u) << "a run lasts only while workers watch";
                }
                ASSERT_LE(c.probe_left, left_before);
            }
            const double time = odd_reading ? odd[rng.below(11)] : 1000.0 + rng.below(80000);
            if (out)
                job_costs_handed_off(&c, time, units, odd_reading ? odd[rng.below(6)] : n, 1.0);
            else
                job_costs_inline(&c, time, units);
            for (double v : {c.unit_ns, c.handoff_ns, c.warm_ns, c.keep_below_ns, c.runners}) {
                ASSERT_TRUE(v >= 0 && v < HUGE_VAL) << v << " at " << i;
            }
        }
        job_costs_mode_set(JOB_COSTS_MEASURED);
    }
}

namespace {

// Whether the check without a call keeps work the decision would send out
// from these costs, to any count of watchers, or leaves other counts and
// flags than the decision: a message saying how, or empty.
std::string quick_check_fault(const JobCosts& c, double units, u32 n, double default_unit_ns,
                              double default_handoff_ns)
{
    JobCosts quick = c;
    if (!job_costs_kept_by_check(&quick, units, n, default_handoff_ns)) {
        if (quick.kept != c.kept || quick.handed != c.handed) return "counted work it left to the decision";
        return "";
    }
    for (u32 watching = 0; watching <= 8; watching++) {
        JobCosts seen = c;
        if (job_costs_hand_off_seen(&seen, units, n, watching, default_unit_ns, default_handoff_ns))
            return "kept work the decision sends to " + std::to_string(watching) + " watching";
        if (seen.kept != quick.kept || seen.workers != quick.workers || seen.warm != quick.warm ||
            seen.warm_recheck != quick.warm_recheck)
            return "left other counts or flags than the decision, " + std::to_string(watching) + " watching";
    }
    JobCosts full = c;
    if (job_costs_hand_off_full(&full, units, n, default_unit_ns, default_handoff_ns))
        return "kept work the full decision sends out";
    return "";
}

} // namespace

// The check without a call against the decision along random strokes of
// every kind this code meets: runs asked for or not, one cold reading or
// several, warm readings or none, hand-offs left unreported (an empty
// batch), decisions on one worker between, the test modes switched in and
// out, watchers coming and going, and work from none to many hand-offs,
// each stroke with a default hand-off of its own (a few microseconds to a
// second), some with a second caller of another default, runs asked for
// now and then or no longer. At every step the check may keep only what
// the decision keeps, whoever watches.
TEST(JobCosts, TheCheckWithoutACallKeepsOnlyWhatTheDecisionKeepsAlongAnyStroke)
{
    struct ModeBack {
        ~ModeBack() { job_costs_mode_set(JOB_COSTS_MEASURED); }
    } mode_back;
    const double defaults[] = {30000.0, 150000.0, 4000.0, 1e9};
    const double odd[] = {0.0, -5000.0, HUGE_VAL, NAN, 1e300, 1e-300};
    const u32 rounds = fuzz_rounds(60, 2000);
    u32 kept_at_once = 0, figures = 0;
    for (u32 seed = 1; seed <= rounds; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        TestRng rng(seed);
        const double first_default = defaults[rng.below(4)];
        const double second_default = rng.below(3) ? first_default : defaults[rng.below(4)];
        const double def_unit = rng.below(2) ? 2.0 : 0.5;
        JobCosts c = {};
        if (rng.below(2))
            c = measured_on_eight(5000.0 + rng.below(200000), rng.below(3), rng.below(2) ? 1000.0 + rng.below(60000) : 0,
                                  rng.below(3), 16 << rng.below(6));
        if (c.warm_recent_count == 0) c.warm_ns = 0;
        const u32 runs[] = {0, 3, 8};
        c.probe_run = runs[rng.below(3)];
        const double unit = 0.3 + 3 * rng.unit();
        for (u32 i = 0; i < 1500; i++) {
            const u32 pick = rng.below(200);
            if (pick == 0) job_costs_mode_set(1 + rng.below(3));
            if (pick < 8) job_costs_mode_set(JOB_COSTS_MEASURED);
            const u32 n = rng.below(30) ? 2 + rng.below(7) : rng.below(2);
            const double def = rng.below(4) ? first_default : second_default;
            // (A third of the work near the check's bound, where the two
            // may part.)
            double units = rng.below(40) ? std::pow(10.0, 6 * rng.unit()) : odd[rng.below(6)];
            if (rng.below(3) == 0 && c.keep_below_ns > 0 && c.unit_ns > 0)
                units = c.keep_below_ns / c.unit_ns * (0.97 + 0.06 * rng.unit());
            if (job_costs_mode == JOB_COSTS_MEASURED) {
                const std::string fault = quick_check_fault(c, units, n, def_unit, def);
                ASSERT_EQ(fault, "") << units << " units on " << n << " at step " << i;
                JobCosts probe = c;
                kept_at_once += job_costs_kept_by_check(&probe, units, n, def);
                // Work under the caller's kept figure (up to the figure
                // itself) is work the check keeps, and the check changes
                // nothing then but its count.
                const double figure = job_costs_keep_units(&c, n, def);
                ASSERT_TRUE(figure >= 0 && figure < HUGE_VAL) << figure;
                if (figure > 0) {
                    figures++;
                    for (double under : {figure, figure * rng.unit()}) {
                        if (!(under > 0)) continue;
                        JobCosts q = c;
                        ASSERT_TRUE(job_costs_kept_by_check(&q, under, n, def)) << under << " units, figure " << figure;
                        EXPECT_EQ(q.kept, c.kept + 1);
                        EXPECT_EQ(q.workers, c.workers);
                        EXPECT_EQ(q.warm, c.warm);
                        EXPECT_EQ(q.warm_recheck, c.warm_recheck);
                        JobCosts counted = c;
                        job_costs_kept_counted(&counted, under);
                        EXPECT_EQ(counted.kept, q.kept);
                        EXPECT_EQ(counted.try_debt_ns, q.try_debt_ns);
                    }
                }
            } else {
                EXPECT_EQ(job_costs_keep_units(&c, n, def), 0.0) << "a test mode keeps nothing by the figure";
            }
            // The stroke goes on as its caller decides: the check, then the
            // decision with some watchers or none.
            const u32 watching = rng.below(3) ? 0 : 1 + rng.below(n > 1 ? n - 1 : 1);
            const bool kept = job_costs_kept_by_check(&c, units, n, def);
            const bool out = !kept && job_costs_hand_off_seen(&c, units, n, watching, def_unit, def);
            // Now and then runs asked for or no longer (costs a stroke takes
            // from the last one, of another way of painting).
            if (rng.below(50) == 0) {
                c.probe_run = c.probe_run ? 0 : 8;
                c.probe_left = c.probe_wait = 0;
                c.warm_recheck = false;
            }
            if (rng.below(12) == 0) continue; // no reading (an empty batch)
            const double work = (units > 0 && units < HUGE_VAL ? units : 100.0) * unit * (0.8 + 0.4 * rng.unit());
            if (out) {
                const double cost = c.warm ? 2000.0 + 30000.0 * rng.unit() * rng.unit() : 20000.0 + 200000.0 * rng.unit();
                job_costs_handed_off(&c, cost + work / n, units, rng.below(4) ? n : 1 + rng.below(n), def_unit);
            } else {
                job_costs_inline(&c, work, units);
            }
        }
        job_costs_mode_set(JOB_COSTS_MEASURED);
    }
    EXPECT_GT(kept_at_once, rounds * 100) << "the check kept almost nothing: the search saw little of it";
    EXPECT_GT(figures, rounds * 50) << "the kept figure was hardly ever given: the search saw little of it";
}

// The kept figure a caller keeps between decisions: the check's bound in
// units, a little under it, and none where the check would do more than
// count (a flag the last decision left, another pool), where it keeps
// nothing (one worker, a test mode, runs asked for after the bound was
// made, nothing measured) or where the bound stands on another default.
TEST(JobCosts, TheKeptFigureIsTheChecksBoundWhereTheCheckOnlyCounts)
{
    JobCosts base = measured_on_eight(30000.0, 2, 8000.0, 2, 1024);
    job_costs_inline(&base, 400.0, 1000.0); // 0.4 ns a unit (under half the estimate: taken at once)
    EXPECT_FALSE(job_costs_hand_off_seen(&base, 100, 8, 0, 2.0, 30000.0)); // names the default
    ASSERT_NEAR(base.keep_below_ns, 2000.0, 1e-9);                // a quarter of the warm 8 us
    const double figure = job_costs_keep_units(&base, 8, 30000.0);
    EXPECT_LT(figure, 5000.0);
    EXPECT_GT(figure, 5000.0 * (1 - 1e-6));
    JobCosts q = base;
    EXPECT_TRUE(job_costs_kept_at_once(&q, figure, 8));
    q = base;
    EXPECT_FALSE(job_costs_kept_at_once(&q, 5000.0, 8)) << "the bound itself is the decision's";

    struct Case {
        const char* what;
        void (*change)(JobCosts*);
        u32 n;
        double default_handoff_ns;
    } cases[] = {
        {"one worker", [](JobCosts*) {}, 1, 30000.0},
        {"another pool", [](JobCosts*) {}, 4, 30000.0},
        {"another caller's default", [](JobCosts*) {}, 8, 60000.0},
        {"the warm flag of a decision", [](JobCosts* c) { c->warm = true; }, 8, 30000.0},
        {"a try's recheck flag", [](JobCosts* c) { c->warm_recheck = true; }, 8, 30000.0},
        {"runs asked for after the bound", [](JobCosts* c) { c->probe_run = 8; }, 8, 30000.0},
        {"no unit measured", [](JobCosts* c) { c->unit_ns = 0; }, 8, 30000.0},
        {"no bound", [](JobCosts* c) { c->keep_below_ns = 0; }, 8, 30000.0},
    };
    for (const Case& k : cases) {
        JobCosts c = base;
        k.change(&c);
        EXPECT_EQ(job_costs_keep_units(&c, k.n, k.default_handoff_ns), 0.0) << k.what;
    }
    struct ModeBack {
        ~ModeBack() { job_costs_mode_set(JOB_COSTS_MEASURED); }
    } mode_back;
    for (u32 mode : {JOB_COSTS_ALWAYS, JOB_COSTS_NEVER, JOB_COSTS_ALTERNATE}) {
        job_costs_mode_set(mode);
        EXPECT_EQ(job_costs_keep_units(&base, 8, 30000.0), 0.0) << "mode " << mode;
    }
}

// Two callers of the same costs with defaults of their own (60 and 30 us):
// the bound the last decision left comes from the other caller's default,
// and the check kept work the decision by this caller's default tries on
// the workers (10 us of work against one cold reading of 100 us, which the
// tries read as the default where lower, and a warm estimate of 80 us: work
// over a quarter of 30 us is tried). Whether the callers take turns or one
// follows the other, the entry decides as the decision does.
TEST(JobCosts, TheCheckWithoutACallKeepsByTheCallersOwnDefault)
{
    for (bool turns : {false, true}) {
        SCOPED_TRACE(turns ? "callers taking turns" : "one caller after the other");
        JobCosts base = measured_on_eight(100000.0, 1, 80000.0, 1, 16);
        EXPECT_FALSE(job_costs_hand_off_seen(&base, 100, 8, 0, 1.0, 60000.0)); // the other caller's decision
        ASSERT_NEAR(base.keep_below_ns, 15000.0, 1e-9);
        JobCosts entry = base, seen = base;
        int via_entry = 0, via_seen = 0;
        for (int i = 0; i < 4000; i++) {
            if (turns) {
                EXPECT_FALSE(job_costs_hand_off(&entry, 100, 8, 1.0, 60000.0));
                EXPECT_FALSE(job_costs_hand_off_seen(&seen, 100, 8, 0, 1.0, 60000.0));
            }
            via_entry += job_costs_hand_off(&entry, 10000, 8, 1.0, 30000.0) ? 1 : 0;
            via_seen += job_costs_hand_off_seen(&seen, 10000, 8, 0, 1.0, 30000.0) ? 1 : 0;
        }
        EXPECT_GT(via_seen, 0) << "the fixture: the decision tries such work";
        EXPECT_EQ(via_entry, via_seen);
        EXPECT_EQ(entry.since_try, seen.since_try);
    }
}

// Runs asked for after the bound was made (a caller that sets probe_run on
// costs measured without them, as a stroke does on the costs it takes from
// the last one): the bound of no runs keeps work up to a quarter of both
// hand-offs, where runs try work above the cold one's warm share (12 us
// against 70 us cold, 80 us warm). The check keeps nothing the decision
// would try, until a reading brings the bound up to date.
TEST(JobCosts, RunsAskedAfterTheBoundWasMadeAreTheDecisions)
{
    JobCosts c = measured_on_eight(70000.0, 2, 80000.0, 2, 16);
    EXPECT_FALSE(job_costs_hand_off_seen(&c, 100, 8, 0, 1.0, 30000.0));
    ASSERT_NEAR(c.keep_below_ns, 17500.0, 1e-9);
    c.probe_run = 8;
    JobCosts entry = c, seen = c;
    int via_entry = 0, via_seen = 0;
    for (int i = 0; i < 32; i++) {
        if (!job_costs_kept_at_once(&entry, 12000, 8)) via_entry += job_costs_hand_off_seen(&entry, 12000, 8, 4, 1.0, 30000.0);
        via_seen += job_costs_hand_off_seen(&seen, 12000, 8, 4, 1.0, 30000.0);
    }
    EXPECT_GT(via_seen, 0) << "the fixture: runs try such work";
    EXPECT_EQ(via_entry, via_seen);
    // A reading brings the bound up to date, runs and all.
    job_costs_handed_off(&c, 70000.0, 0, 8, 1.0);
    EXPECT_NEAR(c.keep_below_ns, 8750.0, 1e-9);
    EXPECT_TRUE(job_costs_kept_at_once(&c, 8000, 8));
}

// A caller that takes no share reading of its hand-offs (the vector renders,
// the level refresh, the vector compose) has its unit cost measured only by
// an inline run. Before that, work the default cold hand-off pays for goes
// out; but once workers watching have shown a warm hand-off that loses
// (280 us beyond the share of 300 us of work, a loaded machine), such work
// is the warm readings' to weigh: sent out on the cold rule at every batch,
// it lost each time and ran inline only at the inline check, 256 hand-offs
// later.
TEST(JobCosts, AWarmLossShownBeforeAnyUnitReadingKeepsTheWorkInline)
{
    const double unit = 20000.0, handoff = 200000.0, shapes = 15;
    JobCosts c = {};
    int out = 0, first_inline = -1;
    for (int i = 0; i < 300; i++) {
        const bool pool = job_costs_hand_off_seen(&c, shapes, 8, 7, unit, handoff);
        if (pool) {
            out++;
            job_costs_handed_off(&c, (c.warm ? 280000.0 : 400000.0) + shapes * unit / 8, shapes, 8, unit);
        } else {
            if (first_inline < 0) first_inline = i;
            job_costs_inline(&c, shapes * unit, shapes);
        }
    }
    EXPECT_GE(first_inline, 1) << "the first batch meets no warm reading: it goes out";
    EXPECT_LE(first_inline, 16) << "the warm loss was shown at the first batch";
    EXPECT_LT(out, 20);
}
