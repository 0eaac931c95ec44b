// Per-tile replacement, writable copies and uniform collapse, and reading one
// pixel of a grid.
#include <gtest/gtest.h>

#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "foundation/dapool.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "pixel/pixel_format.h"

namespace {

struct TileAccess : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
    }
    void TearDown() override { tilepool_term(); }
};

u64 primary_free(const PixelFormat* pf, u32 worker)
{
    return tilepool_primary_for_format(pf->format_id)->pools[worker]->count;
}

} // namespace

TEST_F(TileAccess, ReplaceByValue)
{
    const PixelFormat* pf = &pf_dual16x2;
    struct Case {
        u32 flags;
        u64 slot, value;
        u32 want_flags;
        u64 want_slot;
    } cases[] = {
        // The same solid value: only the levels are marked.
        {TILE_SOLID, 0x40002000, 0x40002000, TILE_SOLID | TILE_LEVELS_DIRTY, 0x40002000},
        {TILE_SOLID | TILE_KEPT_VALUE, 0x40002000, 0, TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY, 0},
        {0, 0, 0x1000, TILE_SOLID | TILE_CHANGED | TILE_LEVELS_DIRTY, 0x1000},
        {0, 0, 0, TILE_LEVELS_DIRTY, 0},
    };
    for (const Case& c : cases) {
        u64 slot = c.slot;
        EXPECT_EQ(tile_write_access_discard(&slot, c.flags, false, c.value, pf, 0), c.want_flags);
        EXPECT_EQ(slot, c.want_slot);
    }
    // An owned block goes back to the worker's pool.
    u64 slot = (u64)(uintptr_t)pf->tile_alloc(2);
    const u64 before = primary_free(pf, 2);
    EXPECT_EQ(tile_write_access_discard(&slot, TILE_BLOCK, false, 0x4000, pf, 2),
              TILE_SOLID | TILE_CHANGED | TILE_LEVELS_DIRTY);
    EXPECT_EQ(primary_free(pf, 2), before + 1);
    EXPECT_EQ(slot, 0x4000u);
}

TEST_F(TileAccess, WritableCopies)
{
    const PixelFormat* pf = &pf_color16x4;
    // A solid tile becomes a block of its value, from the pre-zeroed pool first.
    u64 slot = 0x4000100020003000ull;
    u32 f = tile_write_access_discard(&slot, TILE_SOLID | TILE_KEPT_VALUE, true, 0, pf, 1);
    EXPECT_EQ(f, TILE_BLOCK | TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(pf->get_pixel((void*)(uintptr_t)slot, i), 0x4000100020003000ull);
    // An owned block is kept as it is.
    u64 again = slot;
    EXPECT_EQ(tile_write_access_discard(&again, TILE_BLOCK, true, 0, pf, 1), TILE_BLOCK | TILE_LEVELS_DIRTY);
    EXPECT_EQ(again, slot);
    // An empty tile gets a block of zeros even from the primary pool, whose
    // blocks hold old pixels.
    u64 empty = 0;
    f = tile_write_access_discard(&empty, 0, true, 0, pf, 1);
    EXPECT_EQ(f, TILE_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY);
    EXPECT_EQ(pf->get_pixel((void*)(uintptr_t)empty, 1023), 0u);
    EXPECT_EQ(pf->get_pixel((void*)(uintptr_t)empty, 0), 0u);
    // The collapse: 1024 equal transparent pixels give an empty tile.
    pf->fill_tile((void*)(uintptr_t)empty, 0);
    const u64 before = primary_free(pf, 1);
    EXPECT_EQ(tile_collapse_uniform(1, pf, f, &empty), TILE_CHANGED | TILE_LEVELS_DIRTY);
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(primary_free(pf, 1), before + 1);
    // Equal opaque pixels give a solid tile; one differing pixel keeps the block.
    void* b = (void*)(uintptr_t)slot;
    pf->set_pixel(b, 700, 0x4000000000000000ull);
    EXPECT_EQ(tile_collapse_uniform(1, pf, TILE_BLOCK, &slot), (u32)TILE_BLOCK);
    pf->set_pixel(b, 700, 0x4000100020003000ull);
    EXPECT_EQ(tile_collapse_uniform(1, pf, TILE_BLOCK | TILE_KEPT_BLOCK, &slot),
              TILE_SOLID | TILE_KEPT_BLOCK | TILE_CHANGED);
    EXPECT_EQ(slot, 0x4000100020003000ull);
    // Not a block: nothing to collapse.
    EXPECT_EQ(tile_collapse_uniform(1, pf, TILE_SOLID, &slot), (u32)TILE_SOLID);
}

TEST_F(TileAccess, NoBlockGivesTheConstantPixel)
{
    mem_trim_chunks(1 << 20);
    MemStats st;
    mem_stats(&st);
    mem_limits_set(st.normal_limit, 0);
    u64 slot = 0;
    EXPECT_EQ(tile_write_access_discard(&slot, 0, true, 0, &pf_mono16, 0), TILE_SOLID | TILE_LEVELS_DIRTY);
    EXPECT_EQ(slot, pf_mono16.constant_pixel);
    mem_limits_set(st.normal_limit, st.moderated_limit);
}

TEST_F(TileAccess, ReadPixel)
{
    const Rect rect = {-64, 0, 64, 64};
    TileGrid* g = tilegrid_create(2, 0, &rect, 0, 0);
    ASSERT_NE(g, nullptr);
    g->flag_plane[0][-1] = TILE_SOLID;
    g->slot_plane[0][-1] = 0x2000;
    void* b = pf_mono16.tile_alloc_zero(0);
    pf_mono16.set_pixel(b, 5 * 32 + 3, 0x1234);
    g->flag_plane[1][1] = TILE_BLOCK;
    g->slot_plane[1][1] = (u64)(uintptr_t)b;
    EXPECT_EQ(tilegrid_read_pixel(g, -1, 31), 0x2000u);
    EXPECT_EQ(tilegrid_read_pixel(g, 35, 37), 0x1234u);
    EXPECT_EQ(tilegrid_read_pixel(g, 36, 37), 0u);
    EXPECT_EQ(tilegrid_read_pixel(g, 0, 0), 0u);    // empty tile
    EXPECT_EQ(tilegrid_read_pixel(g, -65, 0), 0u);  // outside
    EXPECT_EQ(tilegrid_read_pixel(g, 10, 64), 0u);
    EXPECT_EQ(tilegrid_read_pixel(nullptr, 0, 0), 0u);
    tilegrid_destroy(g);
}
