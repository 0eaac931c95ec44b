// Per-tile replacement, writable copies and uniform collapse, and reading one
// pixel of a grid.
#include <gtest/gtest.h>

#include <vector>

#include "document/tileaccess.h"
#include "foundation/err.h"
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
    tilegrid_row_need(g, 0);
    g->flag_plane[0][-1] = TILE_SOLID;
    tilegrid_row_need(g, 0);
    g->slot_plane[0][-1] = 0x2000;
    void* b = pf_mono16.tile_alloc_zero(0);
    pf_mono16.set_pixel(b, 5 * 32 + 3, 0x1234);
    tilegrid_row_need(g, 1);
    g->flag_plane[1][1] = TILE_BLOCK;
    tilegrid_row_need(g, 1);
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

namespace {

void* as_block(u64 slot) { return (void*)(uintptr_t)slot; }

std::vector<u64> pixels_of(const PixelFormat* pf, const void* block)
{
    std::vector<u64> v(1024);
    for (int i = 0; i < 1024; i++) v[i] = pf->get_pixel(block, i);
    return v;
}

} // namespace

// Copy-on-write access: first touch and already touched, times a block or a
// value (or empty) in the slot, times a block or a value asked for.
TEST_F(TileAccess, CopyOnWriteCases)
{
    const PixelFormat* pf = &pf_dual16x2;
    const u64 old_value = 0x40001000, new_value = 0x20003000;
    const u64 kept_before = 0x1234; // what a touched tile already keeps
    enum Slot { EMPTY, VALUE, BLOCK };
    // Expected slot: a copy of the old block, a block of one value, the same
    // block, or a value.
    enum Want { COPY_OF_OLD, BLOCK_OF, SAME_BLOCK, VALUE_OF };
    enum Kept { OLD_SLOT, UNCHANGED };
    struct Case {
        const char* name;
        u32 kept_bits; // 0: first touch
        Slot slot;
        bool need_block;
        u64 value;
        u32 want_flags;
        Kept want_kept;
        Want want;
        u64 want_value;
        int freed; // blocks given back to the worker's pool
    } cases[] = {
        {"first, block, need block", 0, BLOCK, true, 0, TILE_BLOCK | TILE_KEPT_BLOCK | TILE_LEVELS_DIRTY, OLD_SLOT,
         COPY_OF_OLD, 0, 0},
        {"first, block, value", 0, BLOCK, false, new_value,
         TILE_SOLID | TILE_KEPT_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY, OLD_SLOT, VALUE_OF, new_value, 0},
        {"first, block, value 0", 0, BLOCK, false, 0, TILE_KEPT_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY, OLD_SLOT,
         VALUE_OF, 0, 0},
        {"first, value, need block", 0, VALUE, true, 0,
         TILE_BLOCK | TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY, OLD_SLOT, BLOCK_OF, old_value, 0},
        {"first, empty, need block", 0, EMPTY, true, 0,
         TILE_BLOCK | TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY, OLD_SLOT, BLOCK_OF, 0, 0},
        {"first, value, other value", 0, VALUE, false, new_value,
         TILE_SOLID | TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY, OLD_SLOT, VALUE_OF, new_value, 0},
        {"first, value, same value", 0, VALUE, false, old_value, TILE_SOLID | TILE_KEPT_VALUE | TILE_LEVELS_DIRTY,
         OLD_SLOT, VALUE_OF, old_value, 0},
        {"first, empty, value 0", 0, EMPTY, false, 0, TILE_KEPT_VALUE | TILE_LEVELS_DIRTY, OLD_SLOT, VALUE_OF, 0, 0},
        {"touched, block, need block", TILE_KEPT_BLOCK, BLOCK, true, 0,
         TILE_BLOCK | TILE_KEPT_BLOCK | TILE_LEVELS_DIRTY, UNCHANGED, SAME_BLOCK, 0, 0},
        {"touched, value, need block", TILE_KEPT_VALUE, VALUE, true, 0,
         TILE_BLOCK | TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY, UNCHANGED, BLOCK_OF, old_value, 0},
        {"touched, empty, need block", TILE_KEPT_BLOCK, EMPTY, true, 0,
         TILE_BLOCK | TILE_KEPT_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY, UNCHANGED, BLOCK_OF, 0, 0},
        {"touched, block, value", TILE_KEPT_VALUE, BLOCK, false, new_value,
         TILE_SOLID | TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY, UNCHANGED, VALUE_OF, new_value, 1},
        {"touched, value, other value", TILE_KEPT_BLOCK, VALUE, false, 0,
         TILE_KEPT_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY, UNCHANGED, VALUE_OF, 0, 0},
        {"touched, value, same value", TILE_KEPT_VALUE, VALUE, false, old_value,
         TILE_SOLID | TILE_KEPT_VALUE | TILE_LEVELS_DIRTY, UNCHANGED, VALUE_OF, old_value, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* old_block = nullptr;
        u64 slot = 0;
        u32 flags = c.kept_bits | TILE_EFFECT_DIRTY; // a bit the access must leave alone
        if (c.slot == BLOCK) {
            old_block = pf->tile_alloc(3);
            for (int i = 0; i < 1024; i++) pf->set_pixel(old_block, i, 0x40000000u | (u32)i);
            slot = (u64)(uintptr_t)old_block;
            flags |= TILE_BLOCK;
        } else if (c.slot == VALUE) {
            slot = old_value;
            flags |= TILE_SOLID;
        }
        const u64 old_slot = slot;
        const std::vector<u64> old_pixels = old_block ? pixels_of(pf, old_block) : std::vector<u64>();
        u64 kept = c.kept_bits ? kept_before : 0xdeadbeef;
        const u64 pooled = primary_free(pf, 3);
        const u32 got = tile_write_access(&slot, &kept, flags, c.need_block, c.value, pf, 3);
        EXPECT_EQ(got, c.want_flags | TILE_EFFECT_DIRTY);
        EXPECT_EQ(kept, c.want_kept == OLD_SLOT ? old_slot : kept_before);
        switch (c.want) {
        case COPY_OF_OLD:
            EXPECT_NE(as_block(slot), old_block);
            EXPECT_EQ(pixels_of(pf, as_block(slot)), old_pixels);
            break;
        case BLOCK_OF:
            EXPECT_EQ(pixels_of(pf, as_block(slot)), std::vector<u64>(1024, c.want_value));
            break;
        case SAME_BLOCK: EXPECT_EQ(as_block(slot), old_block); break;
        case VALUE_OF: EXPECT_EQ(slot, c.want_value); break;
        }
        // Only a private block of an earlier touch goes back to the pool;
        // the pre-zeroed pool is empty here, so a new block comes from it.
        const u64 taken = (got & TILE_STATE_MASK) == TILE_BLOCK && as_block(slot) != old_block ? 1 : 0;
        EXPECT_EQ(primary_free(pf, 3) + taken, pooled + (u64)c.freed);
        if ((got & TILE_STATE_MASK) == TILE_BLOCK && as_block(slot) != old_block) pf->tile_free(3, as_block(slot));
        if (old_block && c.freed == 0) pf->tile_free(3, old_block);
    }
}

// Two writes to a tile in one operation keep its old content once: the
// second finds the tile touched and neither copies nor keeps again.
TEST_F(TileAccess, SecondWriteKeepsTheFirstCopy)
{
    const PixelFormat* pf = &pf_mono16;
    void* original = pf->tile_alloc(0);
    pf->fill_tile(original, 0x1000);
    u64 slot = (u64)(uintptr_t)original, kept = 0;
    u32 f = tile_write_access(&slot, &kept, TILE_BLOCK, true, 0, pf, 0);
    void* copy = as_block(slot);
    pf->set_pixel(copy, 17, 0x3fff);
    f = tile_write_access(&slot, &kept, f, true, 0, pf, 0);
    EXPECT_EQ(as_block(slot), copy);
    EXPECT_EQ(as_block(kept), original);
    EXPECT_EQ(pf->get_pixel(copy, 17), 0x3fffu);
    EXPECT_EQ(pf->get_pixel(original, 17), 0x1000u);
    // A value over the private copy frees it; the kept block stays.
    const u64 pooled = primary_free(pf, 0);
    f = tile_write_access(&slot, &kept, f, false, 0x2000, pf, 0);
    EXPECT_EQ(f, TILE_SOLID | TILE_KEPT_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY);
    EXPECT_EQ(primary_free(pf, 0), pooled + 1);
    EXPECT_EQ(as_block(kept), original);
    pf->tile_free(0, original);
}

TEST_F(TileAccess, CopyOnWriteWithoutBlocksAborts)
{
    mem_trim_chunks(1 << 20);
    MemStats st;
    mem_stats(&st);
    mem_limits_set(st.normal_limit, 0);
    u64 slot = 0x2000, kept = 0;
    bool aborted = false;
    try {
        tile_write_access(&slot, &kept, TILE_SOLID, true, 0, &pf_mono16, 5);
    } catch (const ErrAbort&) {
        aborted = true;
    }
    mem_limits_set(st.normal_limit, st.moderated_limit);
    EXPECT_TRUE(aborted);
}
