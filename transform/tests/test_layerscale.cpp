// Layer resampling: nearest takes the pixel the centre falls in, bilinear
// mixes the neighbours per channel (hand-computed cases), the same pixels
// with any worker count, and a recorded resample that undoes to the old
// tiles.
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/opsfix.h"

#include "document/layertiles.h"
#include "document/tests/support/sparsegrids.h"
#include "document/tilegrid.h"
#include "history/undo.h"
#include "transform/layerscale.h"

namespace {

struct LayerScale : OpsFixture {};

std::vector<u64> grid_pixels(const TileGrid* g, i32 w, i32 h)
{
    std::vector<u64> v;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) v.push_back(tilegrid_read_pixel(g, x, y));
    return v;
}

} // namespace

TEST_F(LayerScale, NearestRepeatsEveryPixel)
{
    HistCanvas hc(64, 64);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(7, 0, 0, 2, 2, 4));
    bool empty = true;
    TileGrid* g = tilegrid_scaled(l->levels[0], l->type, l->depth, 2.0, 3.0, RESAMPLE_NEAREST, &empty);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(empty);
    u32 wrong = 0;
    for (i32 y = 0; y < 192; y++)
        for (i32 x = 0; x < 128; x++)
            wrong += tilegrid_read_pixel(g, x, y) != tilegrid_read_pixel(l->levels[0], x / 2, y / 3);
    EXPECT_EQ(wrong, 0u);
    tilegrid_destroy(g);
}

// A row of 0 then 0x4000 in every channel, doubled: the centres of the new
// pixels fall at -0.25, 0.25, 0.75, 1.25, ... of the old ones.
TEST_F(LayerScale, BilinearMixesTheNeighboursPerChannel)
{
    HistCanvas hc(64, 64);
    Layer* l = hc.layer;
    const u64 full = 0x4000400040004000ull;  // opaque white, premultiplied
    const u64 half = 0x2000100008000400ull;  // four different channels
    ASSERT_EQ(layer_fill_rect(l, 1, 0, 2, 1, full), 0);
    ASSERT_EQ(layer_fill_rect(l, 2, 0, 3, 1, half), 0);
    bool empty = true;
    TileGrid* g = tilegrid_scaled(l->levels[0], l->type, l->depth, 2.0, 1.0, RESAMPLE_BILINEAR, &empty);
    ASSERT_NE(g, nullptr);
    // x' = 1: 0.75 of pixel 0 (empty) and 0.25 of pixel 1.
    EXPECT_EQ(tilegrid_read_pixel(g, 1, 0), 0x1000100010001000ull);
    // x' = 2: 0.25 of pixel 0, 0.75 of pixel 1.
    EXPECT_EQ(tilegrid_read_pixel(g, 2, 0), 0x3000300030003000ull);
    // x' = 3: 0.75 of pixel 1, 0.25 of pixel 2, channel by channel.
    EXPECT_EQ(tilegrid_read_pixel(g, 3, 0), 0x3800340032003100ull);
    // x' = 4: 0.25 of pixel 1, 0.75 of pixel 2.
    EXPECT_EQ(tilegrid_read_pixel(g, 4, 0), 0x28001C0016001300ull);
    // x' = 5: 0.75 of pixel 2 and 0.25 of the empty pixel 3.
    EXPECT_EQ(tilegrid_read_pixel(g, 5, 0), 0x18000C0006000300ull);
    EXPECT_EQ(tilegrid_read_pixel(g, 2, 1), 0u) << "row 1 was empty";
    tilegrid_destroy(g);
    // An empty layer gives no grid and says so.
    HistCanvas blank(32, 32);
    EXPECT_EQ(tilegrid_scaled(blank.layer->levels[0], LAYER_TYPE_NORM, 0, 2, 2, RESAMPLE_BILINEAR, &empty), nullptr);
    EXPECT_TRUE(empty);
}

TEST_F(LayerScale, SamePixelsWithAnyWorkerCount)
{
    ops_same_with_workers([] {
        HistCanvas hc(160, 96);
        histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(11, 0, 0, 5, 3, 12));
        bool empty = false;
        TileGrid* g = tilegrid_scaled(hc.layer->levels[0], LAYER_TYPE_NORM, 0, 1.7, 0.6, RESAMPLE_BILINEAR, &empty);
        if (!g) return std::vector<u64>{};
        std::vector<u64> px = grid_pixels(g, 272, 58);
        tilegrid_destroy(g);
        return px;
    });
}

// Recorded into a step: undo gives the old tiles back, redo the scaled ones.
TEST_F(LayerScale, ResampleUndoesToTheOldPixels)
{
    HistCanvas hc(96, 64);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(3, 0, 0, 3, 2, 6));
    const std::vector<u64> before = grid_pixels(l->levels[0], 96, 64);
    HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) { layer_resample(hc.c, l, act, 0.5, 0.5, RESAMPLE_BILINEAR); });
    ASSERT_NE(a, nullptr);
    const std::vector<u64> after = grid_pixels(l->levels[0], 96, 64);
    EXPECT_NE(after, before);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 60, 40), 0u) << "the content shrank into the top-left quarter";
    history_undo_step(hc.c);
    EXPECT_EQ(grid_pixels(l->levels[0], 96, 64), before);
    history_redo_step(hc.c);
    EXPECT_EQ(grid_pixels(l->levels[0], 96, 64), after);
}

// Sparse grids (rows get storage only where written): scaling, and a
// recorded resample with its undo and redo, give the pixels of dense grids,
// and the scaled grid keeps storage only for rows that hold something.
TEST_F(LayerScale, SparseGridsGiveTheDensePixels)
{
    struct Case {
        double sx, sy;
        u32 mode;
    };
    const Case cases[] = {{2.0, 3.0, RESAMPLE_NEAREST}, {1.7, 0.6, RESAMPLE_BILINEAR}, {0.5, 0.5, RESAMPLE_BILINEAR}};
    auto run = [](const Case& k, bool sparse, i32* absent_rows) {
        SparseFrom from(sparse ? 0 : ~0ull);
        HistCanvas hc(160, 320);
        Layer* l = hc.layer;
        // Two bands of content with empty tile rows between them.
        histtest_paint(hc.c, l, nullptr, histtest_random_writes(5, 0, 0, 5, 1, 5));
        histtest_paint(hc.c, l, nullptr, histtest_random_writes(6, 0, 8, 5, 9, 5));
        bool empty = true;
        TileGrid* g = tilegrid_scaled(l->levels[0], l->type, l->depth, k.sx, k.sy, k.mode, &empty);
        EXPECT_NE(g, nullptr);
        std::vector<u64> px;
        if (!g) return px;
        px = grid_pixels(g, 330, 900);
        *absent_rows = 0;
        for (i32 r = g->top; r < g->bottom; r++) *absent_rows += !tilegrid_row_present(g, r);
        tilegrid_destroy(g);
        // The same scale recorded on the layer, undone and redone.
        const std::vector<u64> before = grid_pixels(l->levels[0], 160, 320);
        HistoryAction* a = ops_step(hc.c, l, [&](HistoryAction* act) { layer_resample(hc.c, l, act, k.sx, k.sy, k.mode); });
        EXPECT_NE(a, nullptr);
        const std::vector<u64> after = grid_pixels(l->levels[0], 330, 900);
        px.insert(px.end(), after.begin(), after.end());
        history_undo_step(hc.c);
        EXPECT_EQ(grid_pixels(l->levels[0], 160, 320), before);
        history_redo_step(hc.c);
        EXPECT_EQ(grid_pixels(l->levels[0], 330, 900), after);
        return px;
    };
    for (const Case& k : cases) {
        i32 dense_absent = 0, sparse_absent = 0;
        const std::vector<u64> dense = run(k, false, &dense_absent);
        const std::vector<u64> sparse = run(k, true, &sparse_absent);
        EXPECT_EQ(sparse, dense) << k.sx << " x " << k.sy;
        EXPECT_EQ(dense_absent, 0);
        EXPECT_GT(sparse_absent, 0) << "rows with nothing scaled into them were given storage";
    }
}
