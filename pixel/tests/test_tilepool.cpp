// Per-worker tile pools: sizes, zeroed blocks, reuse, refill failure, and the
// null result that makes a tile fall back to the constant pixel.
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "pixel/pixel_format.h"

namespace {

int g_allocs_left = -1; // < 0: unlimited
void* counting_alloc(size_t bytes)
{
    if (g_allocs_left == 0) return nullptr;
    if (g_allocs_left > 0) g_allocs_left--;
    return mem_alloc(bytes);
}

struct PoolGuard {
    PoolGuard() { tilepool_set_alloc(counting_alloc); }
    ~PoolGuard()
    {
        g_allocs_left = -1;
        tilepool_exit();
        tilepool_set_alloc(nullptr);
    }
};

bool all_zero(const void* p, size_t n)
{
    const u8* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

} // namespace

TEST(TilePool, AllocFreeAndReserve)
{
    PoolGuard guard;
    for (const PixelFormat* pf : {&pf_color16x4, &pf_dual16x2, &pf_mono16}) {
        u32 id = pf->format_id;
        // An empty reserve gives null without refilling.
        EXPECT_EQ(pf->tile_take(3), nullptr);
        void* a = pf->tile_alloc(3);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((uintptr_t)a % 16, 0u);
        memset(a, 0xFF, pf->bytes_per_tile); // the whole block is ours
        EXPECT_EQ(tilepool_free_count(3, id, false), (u32)TILEPOOL_REFILL_BATCH - 1);
        pf->tile_free(3, a);
        pf->tile_free(3, nullptr);
        EXPECT_EQ(tilepool_free_count(3, id, false), (u32)TILEPOOL_REFILL_BATCH);
        // Freed blocks come back, and alloc_zero clears the whole block.
        void* z = pf->tile_alloc_zero(3);
        EXPECT_EQ(z, a);
        EXPECT_TRUE(all_zero(z, pf->bytes_per_tile));
        pf->tile_free(3, z);
        // Pre-zeroed reserve: blocks are entirely 0 when taken, link included.
        EXPECT_EQ(tilepool_reserve_zeroed(3, id, 5), 5u);
        std::set<void*> seen;
        for (int i = 0; i < 5; i++) {
            void* t = pf->tile_take(3);
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(all_zero(t, pf->bytes_per_tile));
            EXPECT_TRUE(seen.insert(t).second);
        }
        EXPECT_EQ(pf->tile_take(3), nullptr);
        for (void* t : seen) pf->tile_free(3, t);
        // Workers do not share pools.
        EXPECT_EQ(tilepool_free_count(4, id, false), 0u);
    }
}

TEST(TilePool, RefillFailureGivesNull)
{
    PoolGuard guard;
    g_allocs_left = 2;
    void* a = pf_color16x4.tile_alloc(0);
    void* b = pf_color16x4.tile_alloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(pf_color16x4.tile_alloc(0), nullptr);
    EXPECT_EQ(pf_color16x4.tile_alloc_zero(0), nullptr);
    // A block returned by free is handed out again without the memory manager.
    pf_color16x4.tile_free(0, a);
    EXPECT_EQ(pf_color16x4.tile_alloc(0), a);
    pf_color16x4.tile_free(0, a);
    pf_color16x4.tile_free(0, b);
}

// The caller's fallback when no block can be had: the slot takes the
// format's constant pixel, which reads back as opaque red in colour.
TEST(TilePool, ConstantPixelWhenNoBlock)
{
    PoolGuard guard;
    g_allocs_left = 0;
    u64 slot = 0;
    void* block = pf_color16x4.tile_take(1);
    if (!block) block = pf_color16x4.tile_alloc(1);
    ASSERT_EQ(block, nullptr);
    slot = pf_color16x4.constant_pixel;
    PixelFormat const* pf = &pf_color16x4;
    u64 tile[1024];
    pf->rect_from_slot(tile, 0, 32, 32, 0, &slot);
    for (u64 p : tile) ASSERT_EQ(p, 0x4000400000000000ull);
}
