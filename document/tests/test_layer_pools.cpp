// Layers with pixels: every type made, filled, refitted and destroyed gives
// every tile block back to the pools; bounds of layers and folders.
#include <gtest/gtest.h>

#include "document/tilegrid.h"
#include "document/canvas.h"
#include "document/layertree.h"
#include "foundation/dapool.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "support/docfix.h"

namespace {

struct LayerPools : ::testing::Test {
    u32 workers = 1;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        workers = job_worker_count() ? job_worker_count() : 1;
        // Make every primary pool take its first batch now, so that the
        // counts below only move by the blocks the layers hold.
        for (const PixelFormat* pf : {&pf_mono16, &pf_dual16x2, &pf_color16x4})
            for (u32 w = 0; w < workers; w++) pf->tile_free(w, pf->tile_alloc(w));
    }
    void TearDown() override { tilepool_term(); }

    u64 pooled()
    {
        u64 n = 0;
        for (u32 id = 0; id < TILEPOOL_SET_COUNT; id++) n += tilepool_set_free(tilepool_set(id), workers);
        return n;
    }

    // A block (or a solid value on odd columns) at tile (c, r) of level 0,
    // taken from the pool of the worker that owns the row.
    void put(Layer* l, i32 c, i32 r, bool solid = false)
    {
        TileGrid* g = l->levels[0];
        if (solid) {
            tilegrid_row_need(g, r);
            g->flag_plane[r][c] = TILE_SOLID;
            tilegrid_row_need(g, r);
            g->slot_plane[r][c] = 0x4000;
            return;
        }
        void* b = g->format->tile_alloc(job_stripe_owner((i32)workers, r));
        ASSERT_NE(b, nullptr);
        g->format->fill_tile(b, 0x2000);
        tilegrid_row_need(g, r);
        g->flag_plane[r][c] = TILE_BLOCK;
        tilegrid_row_need(g, r);
        g->slot_plane[r][c] = (u64)(uintptr_t)b;
        if (g->refcount_plane) g->refcount_plane[r][c] = 1; // the grid is the only holder
    }
};

TEST_F(LayerPools, EveryTypeGivesItsBlocksBack)
{
    const u64 before = pooled();
    for (u32 color_mode : {0u, 1u}) {
        TestCanvas tc(100, 70, color_mode);
        for (u32 type = LAYER_TYPE_MASK; type <= LAYER_TYPE_INTERNAL; type++) {
            SCOPED_TRACE(type);
            LayerCreateParams p = {};
            p.type = type;
            p.option = type == LAYER_TYPE_INTERNAL ? 2 : 0;
            Layer* l = layer_create(&tc.c, &p, LAYER_CREATE_DEFAULT_NAME);
            ASSERT_NE(l, nullptr);
            canvas_layer_insert(&tc.c, nullptr, l);
            if (!l->levels[0] || !l->levels[0]->flag_plane) continue;
            for (i32 r = 0; r < 3; r++)
                for (i32 c = 0; c < 4; c++) put(l, c, r, (c & 1) != 0);
            ASSERT_LT(pooled(), before);
            // Grow to the top left (the tiles move along), then refit to the
            // canvas: both keep every block, and the last one frees none.
            Rect grown = {-300, -64, 100, 70};
            ASSERT_EQ(layer_resize_grid(&tc.c, l, &grown), 0);
            EXPECT_EQ(l->levels[0]->left, -10);
            EXPECT_EQ(l->levels[0]->top, -2);
            Rect b;
            if (type == LAYER_TYPE_LIWK || type == LAYER_TYPE_SHAP) {
                // Vector layers render their tiles again; none move over.
                EXPECT_FALSE(layer_bounds(l, &b));
            } else {
                ASSERT_TRUE(layer_bounds(l, &b));
                EXPECT_EQ(b.left, 0);
                EXPECT_EQ(b.top, 0);
                EXPECT_EQ(b.right, 128);
                EXPECT_EQ(b.bottom, 96);
            }
            Rect canvas_rect = {0, 0, 100, 70};
            ASSERT_EQ(layer_fit_grid(&tc.c, l, &canvas_rect), 0);
        }
        // Masks and floats hang off layers and go with them.
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_LMSK;
        Layer* mask = layer_create(&tc.c, &p, 0);
        p.type = LAYER_TYPE_NORM;
        Layer* fl = layer_create(&tc.c, &p, 0);
        Layer* owner = canvas_find_layer(&tc.c, 4);
        ASSERT_NE(owner, nullptr);
        canvas_attach_layer_mask(&tc.c, owner, mask);
        canvas_attach_float(&tc.c, owner, fl);
        put(mask, 1, 1);
        put(fl, 2, 2);
        canvas_destroy_layers(&tc.c);
        EXPECT_EQ(tc.c.layers.count, 0);
        EXPECT_EQ(tc.c.thumbnail_queue.first, nullptr);
        for (u32 b = 0; b < LAYER_ID_BUCKETS; b++) ASSERT_EQ(tc.table[b], nullptr) << b;
    }
    EXPECT_EQ(pooled(), before);
}

TEST_F(LayerPools, BoundsOfLayersFloatsAndFolders)
{
    TestCanvas tc(200, 200);
    auto make = [&](u32 type, u8 depth) {
        LayerCreateParams p = {};
        p.type = type;
        Layer* l = layer_create(&tc.c, &p, 0);
        l->folder_depth = depth;
        canvas_layer_insert(&tc.c, nullptr, l);
        return l;
    };
    Layer* folder = make(LAYER_TYPE_FOLD, 0);
    Layer* a = make(LAYER_TYPE_NORM, 1);
    Layer* b = make(LAYER_TYPE_NORM, 1);
    Layer* empty = make(LAYER_TYPE_FOLD, 0);
    Layer* lone = make(LAYER_TYPE_NORM, 0);

    const Rect untouched = {1, 2, 3, 4};
    Rect out = untouched;
    EXPECT_FALSE(layer_bounds(folder, &out)); // contents without pixels
    EXPECT_FALSE(layer_bounds(empty, &out));  // no contents at all
    EXPECT_FALSE(layer_bounds(lone, &out));
    EXPECT_EQ(out.left, 1);
    EXPECT_EQ(out.bottom, 4);

    put(a, 1, 0);
    put(b, 4, 5, true);
    ASSERT_TRUE(layer_bounds(folder, &out));
    EXPECT_EQ(out.left, 32);
    EXPECT_EQ(out.top, 0);
    EXPECT_EQ(out.right, 160);
    EXPECT_EQ(out.bottom, 192);

    // A float widens its layer's bounds, but only when the layer has content.
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* fl = layer_create(&tc.c, &p, 0);
    canvas_attach_float(&tc.c, lone, fl);
    put(fl, 0, 3);
    EXPECT_FALSE(layer_bounds(lone, &out));
    put(lone, 2, 2);
    ASSERT_TRUE(layer_bounds(lone, &out));
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.top, 64);
    EXPECT_EQ(out.right, 96);
    EXPECT_EQ(out.bottom, 128);

    // Content bounds widen what the caller passes in.
    Rect acc = {-50, -50, -40, -40};
    ASSERT_TRUE(layer_content_bounds(a, &acc));
    EXPECT_EQ(acc.left, -50);
    EXPECT_EQ(acc.right, 64);
    canvas_destroy_layers(&tc.c);
}

TEST_F(LayerPools, FitKeepsContentOutsideTheCanvas)
{
    TestCanvas tc(64, 64);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    p.has_rect = 1;
    p.rect = {-64, 0, 64, 64};
    Layer* l = layer_create(&tc.c, &p, 0);
    canvas_layer_insert(&tc.c, nullptr, l);
    put(l, -2, 1);
    Rect canvas_rect = {0, 0, 64, 64};
    ASSERT_EQ(layer_fit_grid(&tc.c, l, &canvas_rect), 0);
    EXPECT_EQ(l->levels[0]->left, -2); // the content keeps its tile
    EXPECT_EQ(l->levels[0]->flag_plane[1][-2], TILE_BLOCK);

    // A pattern layer is not fitted to its content.
    p.type = LAYER_TYPE_PATT;
    Layer* patt = layer_create(&tc.c, &p, 0);
    canvas_layer_insert(&tc.c, nullptr, patt);
    put(patt, -2, 1);
    ASSERT_EQ(layer_fit_grid(&tc.c, patt, &canvas_rect), 0);
    EXPECT_EQ(patt->levels[0]->left, 0);
    canvas_destroy_layers(&tc.c);
}

} // namespace
