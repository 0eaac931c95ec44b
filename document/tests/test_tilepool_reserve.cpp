// The reserve pass: wanted counts from the open canvases and current layers,
// the refill budget, and whole passes that fill, zero, keep and give back.
#include <gtest/gtest.h>

#include "document/tilegrid.h"
#include "document/tilepool_reserve.h"
#include "document/tilework.h"
#include "foundation/dapool.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "pixel/pixel_format.h"

namespace {

struct Reserve : ::testing::Test {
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

i64 want(u32 set, u32 worker) { return tilepool_wanted(tilepool_set(set)->pools[worker]); }
u64 held(u32 set, u32 worker) { return tilepool_free_count(set, worker); }

struct Wants {
    i64 p8192, z8192, p4096, z4096, p2048, z2048, p1024;
};

void expect_wants(const Wants& w, u32 workers)
{
    for (u32 i = 0; i < workers; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want(TILEPOOL_PRIMARY_8192, i), w.p8192);
        EXPECT_EQ(want(TILEPOOL_ZEROED_8192, i), w.z8192);
        EXPECT_EQ(want(TILEPOOL_PRIMARY_4096, i), w.p4096);
        EXPECT_EQ(want(TILEPOOL_ZEROED_4096, i), w.z4096);
        EXPECT_EQ(want(TILEPOOL_PRIMARY_2048, i), w.p2048);
        EXPECT_EQ(want(TILEPOOL_ZEROED_2048, i), w.z2048);
        EXPECT_EQ(want(TILEPOOL_PRIMARY_1024, i), w.p1024);
    }
}

} // namespace

TEST_F(Reserve, WantedCountsFromCanvases)
{
    // A colour canvas of 100 x 80 tiles with 8 workers: need = 100 x 10.
    const TilePoolCanvas colour = {0, 100, 80};
    TilePoolDemand d = {8, &colour, 1, {}};
    tilepool_reserve_wants(&d);
    expect_wants({2000, 1000, 680, 340, 2000, 1000, 2000}, 8);
    EXPECT_EQ(want(TILEPOOL_PRIMARY_8192, 8), 0); // beyond the worker count

    // A grey canvas after the colour one: B = max(1000 x 34 / 100, grey need).
    const TilePoolCanvas grey_big = {1, 50, 160};  // need 50 x 20 = 1000
    const TilePoolCanvas grey_small = {1, 10, 16}; // need 10 x 2 = 20
    TilePoolCanvas list[2] = {colour, grey_big};
    d = {8, list, 2, {}};
    tilepool_reserve_wants(&d);
    expect_wants({2000, 1000, 2000, 1000, 2000, 1000, 2000}, 8);
    list[1] = grey_small;
    tilepool_reserve_wants(&d);
    expect_wants({2000, 1000, 680, 340, 2000, 1000, 2000}, 8);
    // Before it: the colour canvas sets B to its share, the grey need is gone.
    list[0] = grey_big;
    list[1] = colour;
    tilepool_reserve_wants(&d);
    expect_wants({2000, 1000, 680, 340, 2000, 1000, 2000}, 8);
    // Grey only: M is the grey need.
    d = {3, &grey_small, 1, {}}; // need 10 x 6 = 60
    tilepool_reserve_wants(&d);
    expect_wants({0, 0, 120, 60, 120, 60, 120}, 3);
    // No canvas: every want is 0.
    d = {8, nullptr, 0, {}};
    tilepool_reserve_wants(&d);
    expect_wants({0, 0, 0, 0, 0, 0, 0}, 8);
}

TEST_F(Reserve, CurrentLayersRaiseTheirPools)
{
    const Rect rect = {0, 0, 32 * 40, 32 * 40};
    TileGrid* sel = tilegrid_create(1, 0, &rect, 0, 0);
    TileGrid* raster = tilegrid_create(4, 1, &rect, 0, 0); // grey raster layer
    ASSERT_TRUE(sel && raster);
    // Selection content: columns 2..31, rows 5..14 (30 x 10 tiles).
    tilegrid_row_need(sel, 5);
    sel->flag_plane[5][2] = TILE_SOLID;
    tilegrid_row_need(sel, 5);
    sel->slot_plane[5][2] = 1;
    tilegrid_row_need(sel, 14);
    sel->flag_plane[14][31] = TILE_SOLID;
    tilegrid_row_need(sel, 14);
    sel->slot_plane[14][31] = 1;
    tilegrid_row_need(raster, 0);
    raster->flag_plane[0][0] = TILE_SOLID;
    tilegrid_row_need(raster, 0);
    raster->slot_plane[0][0] = 1;
    EXPECT_EQ(tilepool_grid_tiles_per_worker(sel, 4), 3 * 30);
    EXPECT_EQ(tilepool_grid_tiles_per_worker(raster, 4), 1);
    EXPECT_EQ(tilepool_grid_tiles_per_worker(nullptr, 4), 0);
    const TilePoolCanvas colour = {0, 40, 40}; // need 40 x 10 = 400 with 4 workers
    TilePoolDemand d = {4, &colour, 1, {sel, raster, nullptr}};
    tilepool_reserve_wants(&d);
    // The selection asks 90 of the one-channel pools, below 2 x 400 already;
    // the grey layer asks 1, below 2 x 136.
    EXPECT_EQ(want(TILEPOOL_PRIMARY_2048, 0), 800);
    EXPECT_EQ(want(TILEPOOL_PRIMARY_4096, 0), 272);
    const TilePoolCanvas tiny = {1, 1, 1};
    d = {4, &tiny, 1, {sel, raster, nullptr}};
    tilepool_reserve_wants(&d);
    EXPECT_EQ(want(TILEPOOL_PRIMARY_2048, 3), 90);
    EXPECT_EQ(want(TILEPOOL_PRIMARY_4096, 3), 2);
    tilegrid_destroy(sel);
    tilegrid_destroy(raster);
}

TEST_F(Reserve, RefillBudget)
{
    const u64 MB = 1 << 20;
    struct Case {
        u64 shortfall, limit, mapped;
        i64 budget;
    } cases[] = {
        {10 * MB, 100 * MB, 10 * MB, 10 * MB},          // plenty of room
        {100 * MB, 100 * MB, 10 * MB, 65 * MB},         // up to 75 % of the limit
        {100 * MB, 100 * MB, 75 * MB, 0},               // at the mark
        {100 * MB, 100 * MB, 90 * MB, 0},               // beyond it
        {100 * MB, 1000 * 1024 + 3, 0, 750 * 1024}, // whole KB
        {5, 100 * MB, 0, 5},
    };
    for (const Case& c : cases) {
        MemStats st = {};
        st.moderated_limit = c.limit;
        st.mapped = c.mapped;
        EXPECT_EQ(tilepool_refill_budget(c.shortfall, &st), c.budget) << c.shortfall << " " << c.mapped;
    }
}

// Whole passes on small canvases: the first fills the primary pools, the
// zeroing task moves the pre-zeroed share over, a second pass counts the
// zeroed blocks toward the primary wants, and closing the canvas gives every
// block back.
TEST_F(Reserve, PassesFillZeroAndGiveBack)
{
    const TilePoolCanvas colour = {0, 4, 3}; // 2 workers: need 4 x 2 = 8
    TilePoolDemand d = {2, &colour, 1, {}};
    ASSERT_TRUE(tilepool_reserve(&d));
    for (u32 w = 0; w < 2; w++) {
        EXPECT_EQ(held(TILEPOOL_PRIMARY_8192, w), 16u);
        EXPECT_EQ(held(TILEPOOL_PRIMARY_4096, w), 4u); // B = 8 x 34 / 100 = 2
        EXPECT_EQ(held(TILEPOOL_PRIMARY_2048, w), 16u);
        EXPECT_EQ(held(TILEPOOL_PRIMARY_1024, w), 16u);
        EXPECT_EQ(held(TILEPOOL_ZEROED_8192, w), 0u);
    }
    for (u32 w = 0; w < 2; w++) {
        TilePoolBalancerRun run{};
        tilepool_balancer_task(2, (i32)w, &run, nullptr);
        EXPECT_EQ(run.finished[w], 1);
        EXPECT_EQ(held(TILEPOOL_ZEROED_8192, w), 8u);
        EXPECT_EQ(held(TILEPOOL_PRIMARY_8192, w), 8u);
        EXPECT_EQ(held(TILEPOOL_ZEROED_4096, w), 2u);
    }
    // Worker 1 used up its pre-zeroed blocks and freed them into worker 0.
    void* taken[8];
    for (void*& b : taken) b = pf_color16x4.tile_take(1);
    for (void* b : taken) pf_color16x4.tile_free(0, b);
    ASSERT_TRUE(tilepool_reserve(&d));
    // Worker 0's surplus moved to worker 1; the zeroed blocks still count.
    EXPECT_EQ(held(TILEPOOL_PRIMARY_8192, 0), 8u);
    EXPECT_EQ(held(TILEPOOL_ZEROED_8192, 0), 8u);
    EXPECT_EQ(held(TILEPOOL_PRIMARY_8192, 1), 16u);
    EXPECT_EQ(held(TILEPOOL_ZEROED_8192, 1), 0u);
    // A session arriving stops the pass; the next pass finishes the work.
    const TilePoolCanvas bigger = {0, 40, 3};
    d.canvases = &bigger;
    tilepool_set_session_poll([] { return true; });
    EXPECT_FALSE(tilepool_reserve(&d));
    tilepool_set_session_poll(nullptr);
    ASSERT_TRUE(tilepool_reserve(&d));
    EXPECT_EQ(held(TILEPOOL_PRIMARY_8192, 0) + held(TILEPOOL_ZEROED_8192, 0), 160u);
    // No open canvas: everything goes back to the allocators.
    d = {2, nullptr, 0, {}};
    ASSERT_TRUE(tilepool_reserve(&d));
    for (u32 s = 0; s < TILEPOOL_SET_COUNT; s++)
        for (u32 w = 0; w < 2; w++) EXPECT_EQ(held(s, w), 0u) << s << " " << w;
}

// Topping up before a move integration: the surplus of other workers is
// dealt first, then the source set's blocks, then memory; every worker ends
// with at least its wanted count.
TEST_F(Reserve, TopUpForAMove)
{
    ASSERT_EQ(tilework_create(4), 0);
    TilePoolSet* set = tilepool_set(TILEPOOL_PRIMARY_4096);
    TilePoolSet* zeroed = tilepool_set(TILEPOOL_ZEROED_4096);
    // Empty pools and a shortfall of 600: all from memory.
    for (u32 w = 0; w < 4; w++) tilepool_set_wanted(set->pools[w], 150);
    EXPECT_EQ(tilepool_set_top_up(set, nullptr), 600u);
    for (u32 w = 0; w < 4; w++) EXPECT_EQ(held(TILEPOOL_PRIMARY_4096, w), 150u) << w;
    // Nothing short: nothing happens.
    EXPECT_EQ(tilepool_set_top_up(set, nullptr), 0u);
    // Worker 0 wants 250 more; worker 3 holds 100 above its new want of 50;
    // the source gives 40; memory the remaining 110.
    tilepool_set_wanted(set->pools[0], 400);
    tilepool_set_wanted(set->pools[3], 50);
    for (int i = 0; i < 40; i++) dapool_push(zeroed->pools[1], pf_dual16x2.tile_alloc(5));
    EXPECT_EQ(tilepool_set_top_up(set, zeroed), 110u);
    EXPECT_EQ(held(TILEPOOL_PRIMARY_4096, 0), 400u);
    EXPECT_EQ(held(TILEPOOL_PRIMARY_4096, 3), 50u);
    EXPECT_EQ(held(TILEPOOL_ZEROED_4096, 1), 0u);
    tilework_destroy();
}
