// Per-worker tile pools: the four slots of each format, second frees, refill
// failure, the idle-time helpers (balance, refill within a budget, trims,
// distribution, zeroing), and many workers sharing blocks at random.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/dapool.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/tests/memtest_reports.h"
#include "pixel/pixel_format.h"

namespace {

struct Pools : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
    }
    void TearDown() override
    {
        tilepool_set_session_poll(nullptr);
        tilepool_term();
    }
};

bool all_zero(const void* p, size_t n)
{
    const u8* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

Dapool* pool(u32 set, u32 worker) { return tilepool_set(set)->pools[worker]; }

// Every block of the first n pools of a set, in list order.
std::vector<void*> walk(u32 set, u32 n)
{
    std::vector<void*> v;
    for (u32 w = 0; w < n; w++)
        for (void* b = pool(set, w)->head; b; b = *(void**)b) v.push_back(b);
    return v;
}

void set_wants(u32 set, std::initializer_list<i64> wants)
{
    u32 w = 0;
    for (i64 x : wants) tilepool_set_wanted(pool(set, w++), x);
}

const PixelFormat* const k_formats[] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

} // namespace

TEST_F(Pools, SlotsOfEachFormat)
{
    for (const PixelFormat* pf : k_formats) {
        SCOPED_TRACE(pf->format_id);
        TilePoolSet* primary = tilepool_primary_for_format(pf->format_id);
        TilePoolSet* zeroed = tilepool_zeroed_for_format(pf->format_id);
        EXPECT_EQ(primary->block_size, pf->bytes_per_tile);
        EXPECT_EQ(zeroed->block_size, pf->bytes_per_tile);
        void* a = pf->tile_alloc(3);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((uintptr_t)a % 16, 0u);
        memset(a, 0xFF, pf->bytes_per_tile); // the whole block is ours
        // The first take refilled the worker's own pool by one batch.
        EXPECT_EQ(primary->pools[3]->count, (u64)TILEPOOL_REFILL_BATCH - 1);
        EXPECT_EQ(primary->pools[4]->count, 0u);
        pf->tile_free(3, a);
        pf->tile_free(3, nullptr);
        EXPECT_EQ(primary->pools[3]->count, (u64)TILEPOOL_REFILL_BATCH);
        // The pre-zeroed pool is empty: null although the primary pool has blocks.
        EXPECT_EQ(pf->tile_take(3), nullptr);
        // alloc_zero clears the whole block (the last freed one comes back first).
        void* z = pf->tile_alloc_zero(3);
        EXPECT_EQ(z, a);
        EXPECT_TRUE(all_zero(z, pf->bytes_per_tile));
        memset(z, 0xA5, pf->bytes_per_tile);
        pf->tile_free(3, z);
        // Zeroing moves blocks into the pre-zeroed pool only up to its want.
        tilepool_set_wanted(zeroed->pools[3], 3);
        int moved = 0;
        while (tilepool_zero_one(3, pf->bytes_per_tile)) moved++;
        EXPECT_EQ(moved, 3);
        std::set<void*> seen;
        for (int i = 0; i < 3; i++) {
            void* t = pf->tile_take(3);
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(all_zero(t, pf->bytes_per_tile)); // link and marker cleared too
            EXPECT_TRUE(seen.insert(t).second);
        }
        EXPECT_EQ(pf->tile_take(3), nullptr);
        for (void* t : seen) pf->tile_free(3, t);
        EXPECT_EQ(primary->pools[3]->count, (u64)TILEPOOL_REFILL_BATCH);
    }
}

TEST_F(Pools, SecondFreeIsReportedAndNotLinkedTwice)
{
    ReportWatch watch;
    void* a = pf_color16x4.tile_alloc(0);
    ASSERT_NE(a, nullptr);
    pf_color16x4.tile_free(0, a);
    u64 count = pool(TILEPOOL_PRIMARY_8192, 0)->count;
    // Again on the same worker, and on another worker's pool.
    pf_color16x4.tile_free(0, a);
    pf_color16x4.tile_free(1, a);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenReport& r : seen) {
        EXPECT_EQ(r.category, ERRCAT_INCOHERENT);
        EXPECT_EQ(r.text, fmt(L"dapool_push(): Memory block already freed. mb=%p", a));
    }
    EXPECT_EQ(pool(TILEPOOL_PRIMARY_8192, 0)->count, count);
    EXPECT_EQ(pool(TILEPOOL_PRIMARY_8192, 1)->count, 0u);
    std::vector<void*> blocks = walk(TILEPOOL_PRIMARY_8192, 2);
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), a), 1);
}

TEST_F(Pools, RefillFailureGivesNull)
{
    // Fresh allocators take their pages only from new chunks: drop the cached
    // ones that earlier tests left, so the limit is met.
    mem_trim_chunks(1 << 20);
    MemStats st;
    mem_stats(&st);
    ReportWatch watch; // the refused chunk is reported
    mem_limits_set(st.normal_limit, 0);
    EXPECT_EQ(pf_color16x4.tile_alloc(0), nullptr);
    EXPECT_EQ(pf_mono16.tile_alloc_zero(0), nullptr);
    mem_limits_set(st.normal_limit, st.moderated_limit);
    void* a = pf_color16x4.tile_alloc(0);
    EXPECT_NE(a, nullptr);
    pf_color16x4.tile_free(0, a);
}

// Outcomes and moves of one balance: the largest surplus gives to the largest
// shortfall until one side runs out; the first pool wins a tie.
TEST_F(Pools, BalanceWithinASet)
{
    const u32 S = TILEPOOL_PRIMARY_2048;
    TilePoolSet* set = tilepool_set(S);
    ASSERT_EQ(dapool_refill(set->pools[0], 700), 0);
    ASSERT_EQ(dapool_refill(set->pools[2], 10), 0);
    set_wants(S, {100, 300, 200, 50});
    u32 outcome = 0;
    ASSERT_TRUE(tilepool_balance(set, set, 4, &outcome));
    // Surplus 600 against shortfalls 300 + 190 + 50: every shortfall is met.
    EXPECT_EQ(outcome, (u32)TILEPOOL_NO_SHORTFALL);
    EXPECT_EQ(set->pools[0]->count, 160u);
    EXPECT_EQ(set->pools[1]->count, 300u);
    EXPECT_EQ(set->pools[2]->count, 200u);
    EXPECT_EQ(set->pools[3]->count, 50u);
    // More wanted than held: the givers run out first.
    set_wants(S, {200, 300, 250, 50});
    ASSERT_TRUE(tilepool_balance(set, set, 4, &outcome));
    EXPECT_EQ(outcome, (u32)TILEPOOL_NO_SURPLUS);
    EXPECT_EQ(tilepool_set_free(set, 4), 710u);
    EXPECT_EQ(tilepool_set_shortfall(set, 4), 90u);
    EXPECT_EQ(tilepool_set_shortfall_bytes(set, 4), 90u * 2048);
    // A waiting session stops the pass after the first step of 256 blocks.
    tilepool_set_clear_wants(set, 4);
    set_wants(S, {0, 0, 0, 0, 0, 710});
    tilepool_set_session_poll([] { return true; });
    EXPECT_FALSE(tilepool_balance(set, set, 6, &outcome));
    EXPECT_EQ(set->pools[5]->count, 256u);
    tilepool_set_session_poll(nullptr);
    ASSERT_TRUE(tilepool_balance(set, set, 6, &outcome));
    EXPECT_EQ(set->pools[5]->count, 710u);
    EXPECT_TRUE(tilepool_set_trim_to(set, 6, 0));
    EXPECT_EQ(tilepool_set_free(set, 6), 0u);
}

TEST_F(Pools, RefillWithinBudgetAndTrimSurplus)
{
    const u32 S = TILEPOOL_PRIMARY_4096;
    TilePoolSet* set = tilepool_set(S);
    set_wants(S, {300, 100, 0});
    // Budget for 250 blocks: worker 0 gets 128, worker 1 gets 100; the next
    // step of worker 0 (128 more) no longer fits, 22 blocks' worth is left.
    i64 budget = 250 * 4096;
    EXPECT_TRUE(tilepool_set_refill(set, 3, &budget));
    EXPECT_EQ(set->pools[0]->count, 128u);
    EXPECT_EQ(set->pools[1]->count, 100u);
    EXPECT_EQ(set->pools[2]->count, 0u);
    EXPECT_EQ(budget, 22 * 4096);
    // Trim gives back what is above the wants, in steps, whatever the number.
    set_wants(S, {28, 0, 0});
    EXPECT_TRUE(tilepool_set_trim_surplus(set, 3));
    EXPECT_EQ(set->pools[0]->count, 28u);
    EXPECT_EQ(set->pools[1]->count, 0u);
    // A session arriving during a refill stops it after the first step; what
    // moved stays.
    set_wants(S, {28 + 200, 0, 0});
    budget = 1 << 30;
    tilepool_set_session_poll([] { return true; });
    EXPECT_FALSE(tilepool_set_refill(set, 3, &budget));
    EXPECT_EQ(set->pools[0]->count, 28u + 128);
    tilepool_set_session_poll(nullptr);
    tilepool_set_clear_wants(set, 3);
    EXPECT_TRUE(tilepool_set_trim_surplus(set, 3));
    EXPECT_EQ(tilepool_set_free(set, 3), 0u);
}

TEST_F(Pools, CollectDistributeAndWants)
{
    const u32 S = TILEPOOL_PRIMARY_2048;
    TilePoolSet* set = tilepool_set(S);
    Dapool* bag = dapool_create(nullptr, 0, 0);
    ASSERT_EQ(dapool_refill(set->pools[0], 20), 0);
    ASSERT_EQ(dapool_refill(set->pools[1], 5), 0);
    EXPECT_EQ(tilepool_set_collect(set, 3, bag, 22), 22u);
    EXPECT_EQ(set->pools[0]->count, 0u);
    EXPECT_EQ(set->pools[1]->count, 3u);
    // Shortfalls first (4 and 1), then one at a time from worker 0.
    set_wants(S, {4, 4, 0});
    tilepool_set_distribute(set, 3, bag);
    EXPECT_EQ(bag->count, 0u);
    EXPECT_EQ(set->pools[0]->count, 4u + 6);
    EXPECT_EQ(set->pools[1]->count, 4u + 6);
    EXPECT_EQ(set->pools[2]->count, 5u);
    EXPECT_EQ(tilepool_set_collect_surplus(set, 3, bag), 17u);
    EXPECT_EQ(set->pools[0]->count, 4u);
    // Wants: raise, then lower by what the other set holds (at most its want).
    const u32 Z = TILEPOOL_ZEROED_2048;
    set_wants(S, {10, 30, 5});
    tilepool_set_want_at_least(set, 3, 10);
    set_wants(Z, {2, 50, 0});
    ASSERT_EQ(tilepool_set_collect(set, 1, pool(Z, 0), 4), 4u); // holds 4, wants 2
    dapool_take_all(pool(Z, 1), bag);                            // holds 17, wants 50
    tilepool_set_reduce_wants(set, tilepool_set(Z), 3);
    EXPECT_EQ(tilepool_wanted(set->pools[0]), 8);
    EXPECT_EQ(tilepool_wanted(set->pools[1]), 13);
    EXPECT_EQ(tilepool_wanted(set->pools[2]), 10);
    // Pre-zeroed surplus goes back to the primary pool of the same worker.
    tilepool_set_return_surplus(tilepool_set(Z), set, 3);
    EXPECT_EQ(pool(Z, 0)->count, 2u);
    EXPECT_EQ(set->pools[0]->count, 2u);
    dapool_destroy(&bag);
}

TEST_F(Pools, BalancerFillsPreZeroedPoolsAndFinishes)
{
    TilePoolSet* z = tilepool_zeroed_for_format(PF_FORMAT_COLOR16X4);
    TilePoolSet* p = tilepool_primary_for_format(PF_FORMAT_COLOR16X4);
    ASSERT_EQ(dapool_refill(p->pools[0], 200), 0);
    tilepool_set_wanted(z->pools[0], 150);
    TilePoolBalancerRun run{};
    tilepool_balancer_task(1, 0, &run, nullptr);
    EXPECT_EQ(run.finished[0], 1);
    EXPECT_EQ(z->pools[0]->count, 150u);
    EXPECT_EQ(p->pools[0]->count, 50u);
    // A waiting session stops the task after 64 sweeps, unfinished.
    tilepool_set_wanted(z->pools[0], 300);
    ASSERT_EQ(dapool_refill(p->pools[0], 200), 0);
    tilepool_set_session_poll([] { return true; });
    TilePoolBalancerRun cut{};
    tilepool_balancer_task(1, 0, &cut, nullptr);
    EXPECT_EQ(cut.finished[0], 0);
    EXPECT_EQ(z->pools[0]->count, 150u + TILEPOOL_ZERO_SWEEPS);
    tilepool_set_session_poll(nullptr);
    EXPECT_TRUE(tilepool_balancer_run());
    EXPECT_EQ(z->pools[0]->count, 300u);
    for (int i = 0; i < 300; i++) {
        void* b = pf_color16x4.tile_take(0);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(all_zero(b, 8192));
        pf_color16x4.tile_free(0, b);
    }
}

// Eight workers allocate, pass blocks to each other at random and free what
// they receive into their own pools, as striped jobs do. No block may be
// handed out twice while live, none may be lost, and after balancing back to
// the starting wants every pool holds what it held at the start.
TEST_F(Pools, EightWorkersShareBlocksAtRandom)
{
    constexpr u32 N = 8;
    const int rounds = getenv("NEV_STRESS_LONG") ? 400000 : 20000;
    const PixelFormat* pf = &pf_mono16;
    const u32 S = TILEPOOL_PRIMARY_2048;
    TilePoolSet* set = tilepool_set(S);
    for (u32 w = 0; w < N; w++) {
        ASSERT_EQ(dapool_refill(set->pools[w], 256), 0);
        tilepool_set_wanted(set->pools[w], 256);
    }
    const std::vector<void*> start = walk(S, N);

    std::mutex lock;
    std::unordered_set<void*> live, ever;
    std::vector<std::vector<void*>> inbox(N);
    std::atomic<int> faults{0};
    auto worker = [&](u32 w) {
        std::mt19937 rng(1234 + w);
        std::vector<void*> held;
        for (int i = 0; i < rounds; i++) {
            u32 op = rng() % 8;
            if (op < 3 && held.size() < 64) {
                void* b = (i & 1) ? pf->tile_alloc(w) : pf->tile_alloc_zero(w);
                if (!b) {
                    faults++;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(lock);
                    if (!live.insert(b).second) faults++;
                    ever.insert(b);
                }
                memset(b, (int)w + 1, 2048); // overwrites any stale link or marker
                held.push_back(b);
            } else if (op < 5 && !held.empty()) {
                // Hand a block to another worker, which will free it.
                u32 to = rng() % N;
                std::lock_guard<std::mutex> g(lock);
                inbox[to].push_back(held.back());
                held.pop_back();
            } else {
                std::vector<void*> mine;
                {
                    std::lock_guard<std::mutex> g(lock);
                    mine.swap(inbox[w]);
                }
                if (op == 7 && !held.empty()) mine.push_back(held.back()), held.pop_back();
                for (void* b : mine) {
                    {
                        std::lock_guard<std::mutex> g(lock);
                        if (live.erase(b) != 1) faults++;
                    }
                    pf->tile_free(w, b);
                }
            }
        }
        std::lock_guard<std::mutex> g(lock);
        for (void* b : held) inbox[w].push_back(b);
    };
    std::vector<std::thread> threads;
    for (u32 w = 0; w < N; w++) threads.emplace_back(worker, w);
    for (auto& t : threads) t.join();
    for (u32 w = 0; w < N; w++)
        for (void* b : inbox[w]) {
            live.erase(b);
            pf->tile_free(w, b);
        }
    EXPECT_EQ(faults.load(), 0);
    EXPECT_TRUE(live.empty());

    // Every block ever seen is back in exactly one pool (pools that ran dry
    // refilled a batch, so there may be more).
    std::vector<void*> end = walk(S, N);
    std::set<void*> end_set(end.begin(), end.end());
    EXPECT_EQ(end_set.size(), end.size()) << "a block is linked twice";
    std::set<void*> all(start.begin(), start.end());
    all.insert(ever.begin(), ever.end());
    EXPECT_TRUE(std::includes(end_set.begin(), end_set.end(), all.begin(), all.end())) << "a block was lost";
    EXPECT_EQ((end.size() - start.size()) % TILEPOOL_REFILL_BATCH, 0u);
    // Blocks drifted between workers; balancing and trimming bring every
    // pool back to its starting count.
    u32 outcome = 0;
    ASSERT_TRUE(tilepool_balance(set, set, N, &outcome));
    ASSERT_TRUE(tilepool_set_trim_surplus(set, N));
    for (u32 w = 0; w < N; w++) EXPECT_EQ(set->pools[w]->count, 256u) << "worker " << w;
    EXPECT_EQ(tilepool_set_free(set, N), start.size());
}
