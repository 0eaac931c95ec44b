// Layer pixel operations: the release of a shared pending tile, fill values,
// clearing a layer, and the operation pattern giving the same tiles with any
// number of workers.
#include <gtest/gtest.h>

#include "document/tilework.h"
#include "foundation/job.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/snapshot.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/pixel_format.h"

namespace {

// Every test gets its own start and stop of the shared test set-up, so a test that tears down the
// tile workers has to create them again before TearDown runs.
struct PixelOps : ::testing::Test {
    void SetUp() override { histcanvas_start(); }
    void TearDown() override { histcanvas_stop(); }
};

// Free tiles in the primary pool that serves this pixel format, for one worker. The pool size
// follows the bytes per pixel of a 32 x 32 tile: 1024 pixels of 8 bytes need 8192. Counts are kept
// per worker, so pass the index that frees the block.
u64 primary_free(const PixelFormat* pf, u32 worker)
{
    return tilepool_free_count(pf->format_id == PF_FORMAT_COLOR16X4 ? TILEPOOL_PRIMARY_8192
                               : pf->format_id == PF_FORMAT_DUAL16X2 ? TILEPOOL_PRIMARY_4096
                                                                     : TILEPOOL_PRIMARY_2048,
                               worker);
}

} // namespace

TEST_F(PixelOps, ReleaseOfASharedPendingTile)
{
    const PixelFormat* pf = &pf_color16x4;
    struct Case {
        const char* name;
        u64 fill;        // the block's pixels
        bool uniform;    // else one pixel differs
        u64 want_slot;   // for a uniform block
        u32 want_flags;
    } cases[] = {
        {"uniform colour", 0x4000200010000800ull, true, 0x4000200010000800ull, TILE_SOLID | TILE_CHANGED},
        {"uniform transparent", 0, true, 0, TILE_CHANGED},
        {"not uniform", 0x4000200010000800ull, false, 0, TILE_BLOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* block = pf->tile_alloc(2);
        pf->fill_tile(block, c.fill);
        // The odd pixel lies well inside the block, so comparing just the first pixels would
        // wrongly call the tile uniform.
        if (!c.uniform) pf->set_pixel(block, 333, 0x4000000000000000ull);
        // The step's after entry holds the block with the grid: count 2.
        SnapshotEntry entry = {};
        entry.kind = SNAP_TILE;
        // State 1 means the entry holds a block; after the release 2 stands for a single value and
        // 0 for an empty tile.
        entry.state = 1;
        entry.first_byte = *(u8*)block;
        entry.content.block = block;
        // Both plane words are plain 64-bit integers carrying pointers: the slot refers to the
        // block, the kept word to the entry still waiting for its final content.
        u64 slot = (u64)(uintptr_t)block, kept = (u64)(uintptr_t)&entry;
        u8 count = 2;
        // Read after the allocation above, so that returning the block raises the count by exactly
        // one.
        const u64 pooled = primary_free(pf, 2);
        const u32 f = tile_release_shared(&slot, &kept, &count, TILE_BLOCK | TILE_ENTRY_PENDING | TILE_LEVELS_DIRTY,
                                          pf, 2);
        EXPECT_EQ(kept, 0u);
        // The pending bit is gone in every case, while the dirty-levels bit passes through
        // untouched.
        EXPECT_EQ(f, c.want_flags | TILE_LEVELS_DIRTY);
        // A uniform block collapses to its value in the slot and in the entry alike. Neither
        // refers to the block any more, so it goes back to the pool.
        if (c.uniform) {
            EXPECT_EQ(slot, c.want_slot);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(primary_free(pf, 2), pooled + 1);
            EXPECT_EQ(entry.state, c.want_slot ? 2 : 0);
            EXPECT_EQ(entry.content.value, c.want_slot);
            EXPECT_EQ(entry.first_byte, (u8)c.want_slot);
        } else {
            // Here grid and entry go on sharing the block with count 2, so the test frees it once
            // itself.
            EXPECT_EQ(slot, (u64)(uintptr_t)block);
            EXPECT_EQ(count, 2);
            EXPECT_EQ(entry.content.block, block);
            pf->tile_free(2, block);
        }
    }
}

TEST_F(PixelOps, FillValues)
{
    HistCanvas hc;
    Layer* l = hc.layer;
    u64 v = 0;
    // 128 -> (128 << 6) + 32 = 8224; 255 -> 0x4000; 0 -> 0.
    PixelFillColor fill = {0xff0080ffu, 0x00000000u};
    pixop_fill_value_for_layer(hc.c, l, &fill, &v);
    // The 8-bit channels keep their order, alpha on top: ff, 00, 80, ff become 0x4000, 0, 8224,
    // 0x4000.
    EXPECT_EQ(v, 0x4000ull << 48 | 0ull << 32 | 8224ull << 16 | 0x4000ull);
    // The transparent colour erases, unless the layer keeps its opacity.
    fill = {0x00123456u, 0x00ff0000u};
    pixop_fill_value_for_layer(hc.c, l, &fill, &v);
    EXPECT_EQ(v, 0u);
    // With this attribute set, a transparent first colour gives way to the second one, made
    // opaque: 0x00ff0000 yields full alpha and full red although its own alpha is 0.
    l->attrs[LAYER_ATTR_LOC0] = 1;
    pixop_fill_value_for_layer(hc.c, l, &fill, &v);
    EXPECT_EQ(v, 0x4000ull << 48 | 0x4000ull << 32);
    EXPECT_EQ(pixop_color_for_depth(2, v), 0x4000u);
    EXPECT_EQ(pixop_color_for_depth(0, v), v);
    u32 grey = 0;
    pf_dual16x2.from_color16x4(&grey, &v, 1);
    EXPECT_EQ(pixop_color_for_depth(1, v), grey);
    // A one-channel layer takes the alpha; a layer mask the grey value,
    // complemented when inverted.
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_LMSK;
    Layer* mask = layer_create(hc.c, &p, 0);
    ASSERT_NE(mask, nullptr);
    fill = {0xff808080u, 0};
    pixop_fill_value_for_layer(hc.c, mask, &fill, &v);
    // The expected grey comes from the same depth conversion; the mask keeps the low 16 bits,
    // which hold the grey.
    const u64 grey_mid = pixop_color_for_depth(1, 0x4000ull << 48 | 8224ull << 32 | 8224ull << 16 | 8224ull) & 0xffff;
    EXPECT_EQ(v, grey_mid);
    mask->inverted = 1;
    pixop_fill_value_for_layer(hc.c, mask, &fill, &v);
    // The complement is taken against 0x4000, the full channel value, not against 0xffff.
    EXPECT_EQ(v, 0x4000 - grey_mid);
    layer_destroy(hc.c, &mask);
    p.type = LAYER_TYPE_MASK;
    Layer* sel = layer_create(hc.c, &p, 0);
    pixop_fill_value_for_layer(hc.c, sel, &fill, &v);
    // The fill is still mid grey, yet this layer type gets 0x4000: its alpha counts, not its
    // colour.
    EXPECT_EQ(v, 0x4000u);
    layer_destroy(hc.c, &sel);
}

TEST_F(PixelOps, ClearRecordsEveryTileWithContent)
{
    HistCanvas hc;
    Layer* l = hc.layer;
    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, l, HAT_PAINT);
    EXPECT_FALSE(pixop_clear_layer(hc.c, l, a)); // nothing to clear
    EXPECT_FALSE(a->modrcf);
    histtest_paint(hc.c, l, nullptr, {{0, 0, TileWrite::DRAW, 3}, {2, 1, TileWrite::VALUE, 0x4000400040004000ull}});
    EXPECT_TRUE(pixop_clear_layer(hc.c, l, a));
    // The rectangle covers whole tiles: columns 0 to 2 end at 3 * 32 = 96, rows 0 to 1 at 2 * 32 =
    // 64.
    EXPECT_EQ(a->modrc.left, 0);
    EXPECT_EQ(a->modrc.right, 96);
    EXPECT_EQ(a->modrc.bottom, 64);
    const TileGrid* g = l->levels[0];
    // Clearing empties the tile state but keeps the old content for the history, as a block for
    // the drawn tile and as a plain value for the uniform one.
    EXPECT_EQ(g->flag_plane[0][0] & (TILE_STATE_MASK | TILE_KEPT_BLOCK), TILE_KEPT_BLOCK);
    EXPECT_EQ(g->flag_plane[1][2] & (TILE_STATE_MASK | TILE_KEPT_VALUE), TILE_KEPT_VALUE);
    EXPECT_EQ(g->kept_plane[1][2], 0x4000400040004000ull);
    EXPECT_EQ(g->flag_plane[1][1] & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE), 0); // empty tiles are left alone
    history_action_finish_pixels(a, hc.c, l);
    history_end_session(hc.c);
    Rect b;
    EXPECT_FALSE(tilegrid_bounds(g, &b));
    EXPECT_TRUE(histtest_counts_hold(hc.c, l));
}

// The same operation gives the same tiles and the same recorded entries on
// 1, 2, 3 and 8 workers.
TEST_F(PixelOps, SameResultWithAnyWorkerCount)
{
    // The fixture's tile workers must go first, since each pass below starts its own job pool and
    // tile workers and stops them in reverse order.
    tilework_destroy();
    std::vector<u64> first_tiles;
    std::vector<u64> first_entries;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(tilework_create(workers), 0);
        {
            // The inner scope destroys the canvas before the workers and the pool it uses are
            // stopped.
            HistCanvas hc(500, 300);
            Layer* l = hc.layer;
            // Painted without an action, so the recorded writes that follow meet existing content.
            // Fixed seeds give each pass the same input.
            histtest_paint(hc.c, l, nullptr, histtest_random_writes(1, 0, 0, 16, 10, 80));
            history_begin_session(hc.c, 2, 0);
            HistoryAction* a = history_add_action(hc.c, l, HAT_PAINT);
            histtest_paint(hc.c, l, a, histtest_random_writes(2, 0, 0, 16, 10, 120));
            history_action_finish_pixels(a, hc.c, l);
            EXPECT_EQ(history_end_session(hc.c), 1);
            std::vector<u64> tiles = histtest_tiles(l);
            std::vector<u64> entries;
            for (TileSnapshot* s : {a->snap_before, a->snap_after})
                for (i32 ri = 0; ri < tile_snapshot_rows(s); ri++)
                    for (u32 k = 0; k < tile_snapshot_row_count(s, ri); k++) {
                        SnapshotEntry e;
                        ASSERT_EQ(tile_snapshot_row_read(s, ri, k, &e), 0u);
                        // The cast to 16 bits stops a negative column from spreading its sign into
                        // the state: column -1 becomes 0xffff in the low half.
                        entries.push_back((u64)e.state << 32 | (u16)e.column);
                        // An odd state means a block, whose address may differ between passes, so
                        // its first byte is compared instead; other states compare their value.
                        entries.push_back(e.state & 1 ? e.first_byte : e.content.value);
                    }
            EXPECT_TRUE(histtest_counts_hold(hc.c, l));
            // The single-worker pass supplies the reference for the later ones.
            if (first_tiles.empty()) {
                first_tiles = tiles;
                first_entries = entries;
            } else {
                EXPECT_EQ(tiles, first_tiles);
                EXPECT_EQ(entries, first_entries);
            }
        }
        tilework_destroy();
        job_pool_stop();
    }
    // Gives TearDown the tile workers it expects to stop.
    ASSERT_EQ(tilework_create(1), 0);
}
