// Progress records: what is posted (only changed percentages, nothing without
// a total), counting from many workers, and the wait that reports while a
// pool job runs, with and without its waitable timer.
#include <gtest/gtest.h>

#include "foundation/cpu.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/progress.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace {

std::mutex posted_lock;
std::vector<ProgressReply> posted;

void record_reply(const ProgressReply* r)
{
    std::lock_guard<std::mutex> g(posted_lock);
    posted.push_back(*r);
}

std::vector<i32> percents()
{
    std::vector<i32> out;
    for (const ProgressReply& r : posted) out.push_back(r.percent);
    return out;
}

TEST(ProgressRecord, NothingIsPostedWithoutATotalOrAReply)
{
    posted.clear();
    ProgressRecord p;
    progress_init(&p, record_reply, 7);
    EXPECT_EQ(p.last, -1);
    progress_add(&p, 5);
    progress_update(&p);
    progress_finish(&p);
    EXPECT_TRUE(posted.empty()) << "a total of 0 posts nothing, also at the finish";
    // No reply function and no default: nothing either.
    ProgressReplyFn saved = progress_default_reply;
    progress_default_reply = nullptr;
    progress_init(&p, nullptr, 7);
    p.total = 10;
    progress_add(&p, 5);
    progress_update(&p);
    progress_finish(&p);
    progress_default_reply = saved;
    EXPECT_TRUE(posted.empty());
    // A message id of 0 does not count.
    progress_init(&p, record_reply, 0);
    p.total = 10;
    progress_add(&p, 5);
    progress_add_unlocked(&p, 5);
    EXPECT_EQ(p.done, 0);
}

TEST(ProgressRecord, PostsEachPercentOnceThenFinishesAndClears)
{
    posted.clear();
    ProgressRecord p;
    progress_init_value(&p, record_reply, 9, 0xABCDEF0123ull);
    p.total = 400;
    for (int i = 0; i < 400; i++) {
        progress_add_unlocked(&p, 1);
        progress_update(&p);
    }
    std::vector<i32> want;
    for (i32 v = 0; v <= 100; v++) want.push_back(v);
    EXPECT_EQ(percents(), want);
    for (const ProgressReply& r : posted) {
        ASSERT_EQ(r.user, 0xABCDEF0123ull);
        ASSERT_EQ(r.message, 9u);
    }
    posted.clear();
    progress_finish(&p);
    EXPECT_EQ(percents(), std::vector<i32>{100});
    EXPECT_EQ(p.total, 0);
    EXPECT_EQ(p.reply, nullptr);
    EXPECT_EQ(p.message, 0u);
}

TEST(ProgressRecord, PercentStaysInRangeForHugeTotalsAndOvercounting)
{
    ProgressRecord p;
    progress_init(&p, record_reply, 1);
    p.total = (i64)1 << 62;
    p.done = (i64)1 << 61;
    EXPECT_EQ(progress_percent(&p), 50);
    p.done = p.total - 1;
    EXPECT_EQ(progress_percent(&p), 99);
    p.done = p.total + 5;
    EXPECT_EQ(progress_percent(&p), 100);
    p.done = -3;
    EXPECT_EQ(progress_percent(&p), 0);
}

class ProgressWait : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        cpu_exit();
        ASSERT_EQ(cpu_init(), 0);
        // Eight workers whatever the machine has (a 2-core machine would
        // get two from the count by cores).
        job_set_worker_count_exact(8);
        u32 ids[64] = {};
        ASSERT_EQ(job_pool_start(ids, JOB_AFFINITY_NONE), 0);
    }
    static void TearDownTestSuite() { job_pool_stop(); }
    void SetUp() override
    {
        posted.clear();
        progress_timer_create = saved_timer;
    }
    void TearDown() override { progress_timer_create = saved_timer; }
    void* (*saved_timer)() = progress_timer_create;
};

struct CountJob {
    ProgressRecord* record;
    i32 units;      // per worker
    DWORD sleep_ms; // after every unit
    // Count only once the wait has posted its first reply (or after two
    // seconds): a loaded machine may otherwise run units before the owner
    // reaches the wait, and the first reply would not be 0.
    bool after_first_reply;
};

void count_units(i32, i32, void* data, void*)
{
    auto* job = (CountJob*)data;
    for (int waited = 0; job->after_first_reply && waited < 2000; waited++) {
        {
            std::lock_guard<std::mutex> g(posted_lock);
            if (!posted.empty()) break;
        }
        Sleep(1);
    }
    for (i32 i = 0; i < job->units; i++) {
        progress_add(job->record, 1);
        if (job->sleep_ms) Sleep(job->sleep_ms);
    }
}

TEST_F(ProgressWait, ThousandUnitsFromEightWorkersPostAtMost101Replies)
{
    ASSERT_EQ(job_worker_count(), 8u);
    ProgressRecord p;
    progress_init(&p, record_reply, 3);
    p.total = 1000;
    CountJob job = {&p, 125, 1, true};
    job_post(count_units, &job, nullptr);
    progress_wait(&p, 0, 1);
    EXPECT_EQ(p.done, 1000);
    std::vector<i32> v = percents();
    ASSERT_FALSE(v.empty());
    EXPECT_LE(v.size(), 101u);
    EXPECT_EQ(v.front(), 0) << "the first update comes before the first wait";
    for (size_t i = 1; i < v.size(); i++) ASSERT_LT(v[i - 1], v[i]) << "every reply is a new percentage";
    EXPECT_GT(v.size(), 2u) << "the timer reported while the job ran";
    // The wait ends with the job; the owner's finish posts the 100 %.
    posted.clear();
    progress_finish(&p);
    EXPECT_EQ(percents(), std::vector<i32>{100});
}

struct StepJob {
    ProgressRecord* record;
    i64 step; // units of every add
};

void add_steps(i32, i32, void* data, void*)
{
    auto* job = (StepJob*)data;
    for (int i = 0; i < 125; i++) {
        progress_add(job->record, job->step);
        Sleep(0);
    }
}

// Eight workers adding 125 times each: with no total nothing is posted; with
// a total of 1, a huge one, or one the workers count past, every reply is a
// new percentage within 0..100, there are at most 101, and the finish posts
// 100 once however often it is called.
TEST_F(ProgressWait, EightWorkersWithTinyHugeAndOvercountedTotals)
{
    ASSERT_EQ(job_worker_count(), 8u);
    struct Case {
        i64 total, step;
        bool posts;
        i32 last_before_finish; // -1: not checked
    } cases[] = {
        {0, 1, false, -1},
        {1, 1, true, 100},
        {(i64)1 << 62, ((i64)1 << 62) / 1000, true, 99}, // 1000 steps fall just short
        {100, 1, true, 100},                             // 1000 units counted against 100
        {(i64)1 << 62, ((i64)1 << 62) / 500, true, 100}, // counted twice over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " by " << c.step);
        posted.clear();
        ProgressRecord p;
        progress_init(&p, record_reply, 4);
        p.total = c.total;
        StepJob job = {&p, c.step};
        job_post(add_steps, &job, nullptr);
        progress_wait(&p, 0, 1);
        progress_update(&p);
        EXPECT_EQ(p.done, 1000 * c.step) << "no add was lost";
        std::vector<i32> v = percents();
        if (!c.posts) {
            EXPECT_TRUE(v.empty());
        } else {
            ASSERT_FALSE(v.empty());
            EXPECT_LE(v.size(), 101u);
            for (size_t i = 0; i < v.size(); i++) {
                ASSERT_GE(v[i], 0);
                ASSERT_LE(v[i], 100);
                if (i) {
                    ASSERT_LT(v[i - 1], v[i]);
                }
            }
            EXPECT_EQ(v.back(), c.last_before_finish);
        }
        posted.clear();
        progress_finish(&p);
        progress_finish(&p);
        progress_update(&p);
        EXPECT_EQ(percents(), c.posts ? std::vector<i32>{100} : std::vector<i32>{});
    }
}

TEST_F(ProgressWait, WithoutATimerAShortJobShowsNothing)
{
    progress_timer_create = []() -> void* { return nullptr; };
    ProgressRecord p;
    progress_init(&p, record_reply, 3);
    p.total = 8;
    CountJob quick = {&p, 1, 0};
    job_post(count_units, &quick, nullptr);
    progress_wait(&p, 2000, 10);
    EXPECT_EQ(p.done, 8);
    EXPECT_TRUE(posted.empty()) << "the job ended within the first delay";

    // A job that runs past the delay is reported, with a last update at its end.
    progress_init(&p, record_reply, 3);
    p.total = 8 * 20;
    CountJob slow = {&p, 20, 10};
    job_post(count_units, &slow, nullptr);
    progress_wait(&p, 50, 20);
    std::vector<i32> v = percents();
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v.back(), 100);
}

TEST_F(ProgressWait, MessageZeroJustWaits)
{
    ProgressRecord p;
    progress_init(&p, record_reply, 0);
    p.total = 8;
    CountJob job = {&p, 3, 1, false};
    job_post(count_units, &job, nullptr);
    progress_wait(&p, 0, 1);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(p.done, 0) << "a record that does not report does not count";
    // The pool is free again: a new job runs.
    progress_init(&p, record_reply, 1);
    p.total = 8;
    job_post(count_units, &job, nullptr);
    progress_wait(&p, 0, 1);
    EXPECT_EQ(p.done, 24);
}

} // namespace
