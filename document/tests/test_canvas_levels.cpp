// The display pyramid of a canvas and what depends on its size: level sizes,
// tile marks and their propagation, background tiles, thumbnail geometry,
// cell grids, new formats, resizing to a view, colour mode conversion and
// the light preview canvas. Every canvas made here gives every tile block
// back to the pools.
#include <gtest/gtest.h>

#include "document/tilegrid.h"
#include "document/canvascells.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/memstream.h"
#include "raster/vraster.h"
#include "support/docfix.h"

namespace {

CanvasCreateParams params(i32 w, i32 h, u8 background = 0, u8 color_mode = 0)
{
    CanvasCreateParams p = {};
    p.format.color_mode = color_mode;
    p.format.background_mode = background;
    p.format.width = w;
    p.format.height = h;
    p.format.resolution = 1857713;
    return p;
}

struct CanvasLevels : ::testing::Test {
    u32 workers = 1;
    u64 before = 0;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        workers = job_worker_count() ? job_worker_count() : 1;
        // Every primary pool takes its first batch now, so that the counts
        // below only move by the blocks the canvases hold.
        for (const PixelFormat* pf : {&pf_mono16, &pf_dual16x2, &pf_color16x4})
            for (u32 w = 0; w < workers; w++) pf->tile_free(w, pf->tile_alloc(w));
        before = pooled();
    }
    void TearDown() override
    {
        EXPECT_EQ(pooled(), before) << "a tile block was not given back";
        tilepool_term();
    }
    u64 pooled()
    {
        u64 n = 0;
        for (u32 id = 0; id < TILEPOOL_SET_COUNT; id++) n += tilepool_set_free(tilepool_set(id), workers);
        return n;
    }
    // A block filled with value at tile (c, r) of a layer's level 0.
    void put_block(Layer* l, i32 c, i32 r, u64 value)
    {
        TileGrid* g = l->levels[0];
        void* b = g->format->tile_alloc((u32)job_stripe_owner((i32)workers, r));
        ASSERT_NE(b, nullptr);
        g->format->fill_tile(b, value);
        tilegrid_row_need(g, r);
        g->flag_plane[r][c] = TILE_BLOCK;
        tilegrid_row_need(g, r);
        g->slot_plane[r][c] = (u64)(uintptr_t)b;
        if (g->refcount_plane) g->refcount_plane[r][c] = 1;
    }
};

TEST_F(CanvasLevels, ElevenLevelsHalveRoundingUpAndCreationMarksThemAll)
{
    CanvasCreateParams p = params(100, 40);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->work_area.left, -99968);
    EXPECT_EQ(c->work_area.top, -100000);
    EXPECT_EQ(c->work_area.right, 100032);
    EXPECT_EQ(c->work_area.bottom, 100000);
    // Rounded-up widths 100 50 25 13 7 4 2 1 1 1 1, truncated 100 50 25 12 6 3 1 1 ...
    const i32 full_w[CANVAS_LEVELS] = {100, 50, 25, 13, 7, 4, 2, 1, 1, 1, 1};
    const i32 trunc_w[CANVAS_LEVELS] = {100, 50, 25, 12, 6, 3, 1, 1, 1, 1, 1};
    const i32 full_h[CANVAS_LEVELS] = {40, 20, 10, 5, 3, 2, 1, 1, 1, 1, 1};
    for (u32 l = 0; l < CANVAS_LEVELS; l++) {
        const MipLevel* m = c->levels[l];
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->full_width, full_w[l]) << l;
        EXPECT_EQ(m->width, trunc_w[l]) << l;
        EXPECT_EQ(m->full_height, full_h[l]) << l;
        EXPECT_EQ(m->flag_columns % 16, 0);
        EXPECT_EQ(m->flag_rows % 8, 0);
        // Every tile was marked and the marks went up: 0x20 only stays
        // nowhere, since each level passed it on and the top keeps none.
        for (i32 y = 0; y < m->full_tiles_y; y++)
            for (i32 x = 0; x < m->full_tiles_x; x++)
                EXPECT_EQ(canvas_level_flag(c, l, x, y), LEVEL_TILE_DIRTY | LEVEL_TILE_DISPLAY) << l;
    }
    EXPECT_EQ(canvas_level_tile_count(c, 0), 4 * 2);
    EXPECT_EQ(c->level0_flags, c->levels[0]->tile_flags);
    EXPECT_TRUE(c->changed_valid);
    canvas_destroy(&c);

    // A 1 x 1 canvas still has eleven levels, all marked.
    p = params(1, 1);
    c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    for (u32 l = 0; l < CANVAS_LEVELS; l++) {
        EXPECT_EQ(c->levels[l]->full_width, 1);
        EXPECT_EQ(canvas_level_flag(c, l, 0, 0), 0xC0) << l;
    }
    canvas_destroy(&c);
}

TEST_F(CanvasLevels, PropagationPerGroupOfEightParents)
{
    CanvasCreateParams p = params(2048, 64);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    for (u32 l = 0; l < CANVAS_LEVELS; l++)
        for (i32 y = 0; y < c->levels[l]->flag_rows; y++)
            for (i32 x = 0; x < c->levels[l]->flag_columns; x++) c->levels[l]->tile_flags[y][x] = 0;
    u8** f0 = c->levels[0]->tile_flags;
    f0[0][0] = 0xA0;  // dirty, to propagate
    f0[1][2] = 0x80;  // dirty only, same group of sixteen children
    f0[0][40] = 0x80; // dirty only, alone in its group: never seen
    f0[1][63] = 0x20;
    canvas_update_mip_levels(c, &c->rect);
    u8** f1 = c->levels[1]->tile_flags;
    u8** f2 = c->levels[2]->tile_flags;
    // Level 0: the propagate bits were taken, the rest stays.
    EXPECT_EQ(f0[0][0], 0x80);
    EXPECT_EQ(f0[1][2], 0x80);
    EXPECT_EQ(f0[0][40], 0x80);
    EXPECT_EQ(f0[1][63], 0x00);
    // Level 1: the parent of a propagated child gets it with the display bit
    // (and passed 0x20 on in turn); a dirty child without 0x20 in a touched
    // group gives 0x80 alone; an untouched group gets nothing.
    EXPECT_EQ(f1[0][0], 0xC0);
    EXPECT_EQ(f1[0][1], 0x80);
    EXPECT_EQ(f1[0][20], 0x00);
    EXPECT_EQ(f1[0][31], 0x40);
    EXPECT_EQ(f2[0][0], 0xC0);
    EXPECT_EQ(f2[0][15], 0x40);
    // The top level keeps no 0x20.
    EXPECT_EQ(c->levels[10]->tile_flags[0][0], 0xC0);
    canvas_destroy(&c);
}

TEST_F(CanvasLevels, MarkAndClearCoverTheLevelTilesOfARectangle)
{
    CanvasCreateParams p = params(2048, 64);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    const Rect all = c->rect;
    for (u32 l = 0; l < CANVAS_LEVELS; l++) canvas_clear_level_tiles(c, &all, l, 0xFF);
    struct Case {
        Rect r;
        u32 level;
        i32 first, last; // tile columns marked in row 0
    } cases[] = {
        {{33, 0, 34, 1}, 1, 0, 0},
        {{100, 0, 300, 10}, 2, 0, 2},   // (300 + 3) >> 2 = 75, (75 + 31) >> 5 = 3
        {{-50, -5, 64, 3}, 0, 0, 1},    // clipped to the canvas
        {{2000, 0, 5000, 64}, 0, 62, 63},
    };
    for (const Case& k : cases) {
        canvas_mark_level_tiles(c, &k.r, k.level, 0x01);
        const MipLevel* m = c->levels[k.level];
        for (i32 x = 0; x < m->full_tiles_x; x++)
            EXPECT_EQ(m->tile_flags[0][x], (x >= k.first && x <= k.last) ? 0x01 : 0x00) << k.level << " " << x;
        canvas_clear_level_tiles(c, &k.r, k.level, 0x01);
        for (i32 x = 0; x < m->full_tiles_x; x++) EXPECT_EQ(m->tile_flags[0][x], 0);
    }
    canvas_destroy(&c);
}

u64 grey4(u64 v) { return v | v << 16 | v << 32 | 0x4000ull << 48; }

TEST_F(CanvasLevels, BackgroundTilesPerModeAndLevel)
{
    struct Case {
        u8 mode;
        u64 first, second;
    } cases[] = {
        {0, grey4(0x4000), grey4(0x3800)},
        {8, grey4(0x4000), grey4(0x3800)}, // any other value: stored as 0
        {16, grey4(0x2000), grey4(0x1800)},
        {32, grey4(0x4000), grey4(0x4000)},
        {48, grey4(0), grey4(0)},
        // Blue FF, green 80, red 01.
        {64, (0x4000ull << 48) | (1ull * 0x4000 / 255) << 32 | (0x80ull * 0x4000 / 255) << 16 | 0x4000,
         (0x4000ull << 48) | (1ull * 0x4000 / 255) << 32 | (0x80ull * 0x4000 / 255) << 16 | 0x4000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE((int)k.mode);
        CanvasCreateParams p = params(64, 64, k.mode);
        p.background_color = 0x000180FF;
        Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->background_pixel, 0u);
        auto px = [&](u32 level, int x, int y) { return static_cast<const u64*>(c->levels[level]->background)[y * 32 + x]; };
        // Squares of 16 pixels at level 0 down to 1 at level 4, first colour top left.
        EXPECT_EQ(px(0, 0, 0), k.first);
        EXPECT_EQ(px(0, 15, 15), k.first);
        EXPECT_EQ(px(0, 16, 0), k.second);
        EXPECT_EQ(px(0, 16, 16), k.first);
        EXPECT_EQ(px(3, 2, 0), k.second);
        EXPECT_EQ(px(3, 2, 2), k.first);
        EXPECT_EQ(px(4, 1, 0), k.second);
        EXPECT_EQ(px(4, 31, 31), k.first);
        // From level 5 on one colour: the per-channel mean.
        u64 mean = 0;
        for (int s = 0; s < 64; s += 16) mean |= ((((k.first >> s) & 0xffff) + ((k.second >> s) & 0xffff)) / 2) << s;
        for (u32 l = 5; l < CANVAS_LEVELS; l++) {
            EXPECT_EQ(px(l, 0, 0), mean);
            EXPECT_EQ(px(l, 17, 30), mean);
        }
        canvas_destroy(&c);
    }
    // Grey canvases hold two-channel 32-bit values.
    CanvasCreateParams p = params(64, 64, 16, 1);
    Canvas* g = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(g, nullptr);
    u32 a = 0, b = 0;
    u64 first = grey4(0x2000), second = grey4(0x1800);
    pf_dual16x2.from_color16x4(&a, &first, 1);
    pf_dual16x2.from_color16x4(&b, &second, 1);
    const u32* t0 = static_cast<const u32*>(g->levels[0]->background);
    EXPECT_EQ(t0[0], a);
    EXPECT_EQ(t0[16], b);
    EXPECT_EQ(t0[32 * 16 + 16], a);
    // An opaque mode leaves the tiles alone; switching back to a transparent
    // one fills them again.
    canvas_set_background(g, 1);
    EXPECT_EQ(g->background_pixel, 0x40004000u);
    canvas_set_background(g, 48);
    EXPECT_EQ(g->background_pixel, 0u);
    u64 black = grey4(0);
    u32 bk = 0;
    pf_dual16x2.from_color16x4(&bk, &black, 1);
    EXPECT_EQ(t0[16], bk);
    canvas_destroy(&g);
}

TEST_F(CanvasLevels, ThumbnailGeometry)
{
    const i32 saved = layer_thumbnail_size;
    struct Case {
        i32 w, h, size, level, tw, th;
    } cases[] = {
        {100, 40, 64, 0, 64, 25},     // no level from 5 down reaches 64 except level 0
        {100, 40, 200, 0, 100, 40},   // larger than the canvas: its own size
        {4096, 1024, 64, 5, 64, 16},  // level 5 is 128 x 32
        {40, 4096, 100, 5, 1, 100},   // a side never drops below 1
    };
    for (const Case& k : cases) {
        layer_thumbnail_size = k.size;
        CanvasCreateParams p = params(k.w, k.h);
        Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->thumb_level, k.level) << k.w;
        EXPECT_EQ(c->thumb_width, k.tw) << k.w;
        EXPECT_EQ(c->thumb_height, k.th) << k.w;
        EXPECT_DOUBLE_EQ(c->thumb_scale_x, (double)c->levels[k.level]->width / k.tw);
        canvas_destroy(&c);
    }
    layer_thumbnail_size = saved;
}

TEST_F(CanvasLevels, CellGridsCoverTheTilesWithANineTileMargin)
{
    CanvasCreateParams p = params(100, 70);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    const CanvasCells& k = c->cells;
    EXPECT_EQ(k.origin_x, -9);
    EXPECT_EQ(k.origin_y, -9);
    EXPECT_EQ(k.columns, 22);
    EXPECT_EQ(k.rows, 21);
    EXPECT_GE(c->scratch_stream_size, (u64)22 * 21 * 4 * CANVAS_CELL_BYTES);
    // Every cell of every grid is its own writable 1024 bytes.
    for (u32 g = 0; g < CANVAS_CELL_GRIDS; g++)
        for (i32 r = -9; r < k.bottom; r++)
            for (i32 col = -9; col < k.right; col++) {
                u8* cell = k.table[g][r][col];
                ASSERT_NE(cell, nullptr);
                cell[0] = (u8)(g * 31 + r * 7 + col);
                cell[CANVAS_CELL_BYTES - 1] = (u8)g;
            }
    for (u32 g = 0; g < CANVAS_CELL_GRIDS; g++)
        for (i32 r = -9; r < k.bottom; r++)
            for (i32 col = -9; col < k.right; col++) {
                ASSERT_EQ(k.table[g][r][col][0], (u8)(g * 31 + r * 7 + col));
                ASSERT_EQ(k.table[g][r][col][CANVAS_CELL_BYTES - 1], (u8)g);
            }
    canvas_destroy(&c);
}

TEST_F(CanvasLevels, NewFormatWithOnlyANewResolutionKeepsGridsAndLevels)
{
    CanvasCreateParams p = params(100, 40);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    Layer* l = c->layers.first;
    l->effect_flags = 8; // halftone
    TileGrid* grid = l->levels[0];
    MipLevel* level0 = c->levels[0];
    CanvasFormat f = c->format;
    f.resolution = 350 * 65536 / 254 * 100; // about 350 dpi
    f.size_unit = 2;
    f.resolution_unit = 1;
    ASSERT_EQ(canvas_apply_format(c, &f, false), 0);
    EXPECT_EQ(l->levels[0], grid);
    EXPECT_EQ(c->levels[0], level0);
    EXPECT_EQ(c->format.resolution, f.resolution);
    EXPECT_EQ(c->format.size_unit, 2);
    EXPECT_NEAR(c->pixels_per_inch, f.resolution / 65536.0 * 2.54, 1e-9);
    EXPECT_TRUE(l->attr_changed & 0x200000u);
    canvas_destroy(&c);
}

TEST_F(CanvasLevels, NewSizeSwapsLevelsAndFitsGridsKeepingPixels)
{
    for (u8 mode : {0, 1}) {
        SCOPED_TRACE((int)mode);
        CanvasCreateParams p = params(100, 40, 0, mode);
        Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
        ASSERT_NE(c, nullptr);
        Layer* l = c->layers.first;
        put_block(l, 1, 1, mode ? 0x40002000 : grey4(0x2000));
        CanvasFormat f = c->format;
        f.width = 300;
        f.height = 200;
        ASSERT_EQ(canvas_apply_format(c, &f, true), 0);
        EXPECT_EQ(c->width, 300);
        EXPECT_EQ(c->format.width, 300);
        EXPECT_EQ(c->tiles_x, 10);
        EXPECT_EQ(c->tiles_y, 7);
        EXPECT_EQ(c->levels[0]->full_width, 300);
        EXPECT_EQ(c->work_area.left, ((300 >> 1) - 100000) & ~31);
        EXPECT_EQ(c->cells.columns, 10 + 18);
        Rect clip;
        vraster_get_clip(c->rasteriser, &clip);
        EXPECT_EQ(clip.right, 300);
        EXPECT_EQ(clip.bottom, 200);
        Rect r;
        ASSERT_TRUE(tilegrid_content_rect(l->levels[0], TILE_BLOCK, &r));
        EXPECT_EQ(r.left, 1);
        EXPECT_EQ(r.top, 1);
        EXPECT_EQ(l->levels[0]->right, 10);
        EXPECT_GE(c->selection_layer->levels[0]->bottom, 7);
        // The new levels show the whole canvas changed.
        EXPECT_EQ(canvas_level_flag(c, 0, 9, 6) & LEVEL_TILE_DIRTY, LEVEL_TILE_DIRTY);
        EXPECT_TRUE(c->update_flags & CANVAS_UPDATE_LEVEL0);

        // Too large: refused, nothing changes.
        {
            ErrLogScratch log;
            CanvasFormat huge = f;
            huge.width = CANVAS_SIZE_MAX + 1;
            EXPECT_EQ(canvas_apply_format(c, &huge, false), -1);
            EXPECT_EQ(app_reports(log, "Canvas size is larger than limit."), 1);
            EXPECT_EQ(c->width, 300);
            EXPECT_EQ(c->levels[0]->full_width, 300);
        }
        // Smaller again, then a view-sized canvas.
        f.width = 50;
        f.height = 20;
        ASSERT_EQ(canvas_apply_format(c, &f, false), 0);
        EXPECT_EQ(c->tiles_x, 2);
        ASSERT_TRUE(tilegrid_content_rect(l->levels[0], TILE_BLOCK, &r)); // pixels outside are kept
        EXPECT_FALSE(canvas_resize_to_view(c, 50, 20));
        EXPECT_TRUE(canvas_resize_to_view(c, 640, 480));
        EXPECT_EQ(c->width, 640);
        EXPECT_EQ(c->levels[3]->full_width, 80);
        EXPECT_GE(l->levels[0]->right, 20);
        canvas_destroy(&c);
    }
    EXPECT_EQ(canvas_update_list.first, nullptr); // destruction took them off the update list
}

TEST_F(CanvasLevels, ColourModeSwitchConvertsPixelsBothWays)
{
    CanvasCreateParams p = params(100, 40, 0, 0);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    Layer* l = c->layers.first;
    const u64 colour = 0x4000ull << 48 | 0x1000ull << 32 | 0x2000ull << 16 | 0x3000; // R G B
    put_block(l, 0, 0, colour);
    TileGrid* g = l->levels[0];
    tilegrid_row_need(g, 1);
    g->flag_plane[1][2] = TILE_SOLID;
    tilegrid_row_need(g, 1);
    g->slot_plane[1][2] = colour;
    tilegrid_row_need(g, 1);
    g->flag_plane[1][3] = TILE_SOLID;
    tilegrid_row_need(g, 1);
    g->slot_plane[1][3] = 0x1000; // transparent in grey: no alpha

    ASSERT_EQ(canvas_set_color_mode(c, 1, true), 0);
    g = l->levels[0];
    EXPECT_EQ(g->format, &pf_dual16x2);
    EXPECT_EQ(l->pixel_format, &pf_dual16x2);
    u32 grey = 0;
    pf_dual16x2.from_color16x4(&grey, &colour, 1);
    EXPECT_NE(grey, 0u);
    ASSERT_EQ(g->flag_plane[0][0], TILE_BLOCK);
    const u32* block = (const u32*)(uintptr_t)g->slot_plane[0][0];
    EXPECT_EQ(block[0], grey);
    EXPECT_EQ(block[1023], grey);
    EXPECT_EQ(g->flag_plane[1][2], TILE_SOLID);
    EXPECT_EQ(g->slot_plane[1][2], grey);
    u64 faint = 0x1000;
    u32 faint_grey = 0;
    pf_dual16x2.from_color16x4(&faint_grey, &faint, 1);
    EXPECT_EQ(g->flag_plane[1][3], faint_grey ? TILE_SOLID : 0u);

    ASSERT_EQ(canvas_set_color_mode(c, 0, true), 0);
    g = l->levels[0];
    EXPECT_EQ(g->format, &pf_color16x4);
    u64 back = 0;
    pf_color16x4.from_dual16(&back, &grey, 1);
    ASSERT_EQ(g->flag_plane[0][0], TILE_BLOCK);
    EXPECT_EQ(((const u64*)(uintptr_t)g->slot_plane[0][0])[5], back);
    EXPECT_EQ(g->slot_plane[1][2], back);
    // The selection stays one-channel whatever the mode.
    EXPECT_EQ(c->selection_layer->levels[0]->format, &pf_mono16);
    canvas_destroy(&c);
}

// Running out of memory half way leaves every layer as it was.
TEST_F(CanvasLevels, ColourModeSwitchOutOfMemoryChangesNothing)
{
    ErrLogScratch log;
    CanvasCreateParams p = params(32 * 3000, 32, 0, 0);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    // A small layer that converts, then one with more blocks in one tile row
    // (one worker's pool) than a pool holds, so its conversion must refill.
    Layer* small = c->layers.first;
    for (i32 x = 0; x < 3; x++) put_block(small, x, 0, grey4(0x2000));
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(c, &lp, 0);
    ASSERT_NE(l, nullptr);
    canvas_layer_insert(c, nullptr, l);
    for (i32 x = 0; x < 3000; x++) put_block(l, x, 0, grey4(0x1000 + x));
    // Chunks an earlier run left free are taken again without a look at the
    // limit, and a refused request gets back what the pools and caches hold:
    // all of it goes back to the system first, so that the limit holds.
    mem_pools_trim();
    mem_trim_chunks(0x7FFFFFFF);
    MemStats st;
    mem_stats(&st);
    mem_limits_set(st.normal_limit, st.mapped);
    EXPECT_EQ(canvas_set_color_mode(c, 1, true), -1);
    mem_limits_set(st.normal_limit, st.moderated_limit);
    EXPECT_EQ(c->format.color_mode, 0);
    EXPECT_EQ(c->pixel_format, &pf_color16x4);
    EXPECT_EQ(l->pixel_format, &pf_color16x4);
    TileGrid* g = l->levels[0];
    EXPECT_EQ(g->format, &pf_color16x4);
    EXPECT_EQ(((const u64*)(uintptr_t)g->slot_plane[0][2999])[17], grey4(0x1000 + 2999));
    EXPECT_EQ(small->levels[0]->format, &pf_color16x4);
    // With memory it goes through.
    ASSERT_EQ(canvas_set_color_mode(c, 1, true), 0);
    EXPECT_EQ(l->levels[0]->format, &pf_dual16x2);
    canvas_destroy(&c);
    // So many blocks in one worker's pools made them refill by whole
    // batches: every block came back when the surplus is whole batches.
    const u64 now = pooled();
    EXPECT_EQ((now - before) % TILEPOOL_REFILL_BATCH, 0u);
    before = now;
}

// Canvases carve their cells from one shared scratch stream. A canvas
// refused because the stream found no memory for its cells (a file of
// 300 x 65000 pixels opened while memory is short) must leave later
// canvases buildable: the stream's sticky memory error refused every
// canvas made after it, for the rest of the session.
TEST_F(CanvasLevels, CanvasRefusedForScratchMemoryLeavesLaterCanvasesBuildable)
{
    ErrLogScratch log;
    CanvasCreateParams small = params(64, 64);
    Canvas* c = canvas_create(&small, CANVAS_CREATE_LAYER);
    ASSERT_NE(c, nullptr);
    canvas_destroy(&c);
    // With no canvas open the stream gives its sectors back (what the
    // session's memory step does), so the tall canvas must make new ones.
    ASSERT_EQ(memstream_set_size(canvas_memory_stream_get(), 0), 0u);
    mem_pools_trim();
    mem_trim_chunks(0x7FFFFFFF);
    MemStats st;
    mem_stats(&st);
    // Room for the tall canvas's levels and cell tables (some 40 MB), not
    // for the 230 MB of cells it carves from the stream.
    mem_limits_set(st.normal_limit, st.mapped + (96u << 20));
    CanvasCreateParams tall = params(300, 65000);
    c = canvas_create(&tall, CANVAS_CREATE_LAYER);
    mem_limits_set(st.normal_limit, st.moderated_limit);
    EXPECT_EQ(c, nullptr) << "the limit was meant to refuse the tall canvas";
    canvas_destroy(&c);
    for (int i = 0; i < 2; i++) {
        c = canvas_create(&small, CANVAS_CREATE_LAYER);
        ASSERT_NE(c, nullptr) << "canvas " << i << " after the refused one";
        EXPECT_NE(c->cells.table[0], nullptr);
        canvas_destroy(&c);
    }
    // The session's memory step can shrink the stream again.
    EXPECT_EQ(memstream_set_size(canvas_memory_stream_get(), 0), 0u);
}

// Display images come from the views; every one made is released, also
// across a change of size.
TEST_F(CanvasLevels, DisplayImagesOfTheViewsAreReleased)
{
    static int made, released;
    static i32 widths[CANVAS_LEVELS];
    made = released = 0;
    canvas_hooks.image_create = [](i32 w, i32, u32 fill) -> Image32* {
        EXPECT_EQ(fill, display_fill);
        if (made < CANVAS_LEVELS) widths[made] = w;
        made++;
        return reinterpret_cast<Image32*>(mem_alloc(16));
    };
    canvas_hooks.image_release = [](Image32** var) {
        released++;
        mem_free(*var);
        *var = nullptr;
    };
    CanvasCreateParams p = params(100, 40);
    Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(made, CANVAS_LEVELS);
    EXPECT_EQ(widths[0], 100);
    EXPECT_EQ(widths[3], 13);
    EXPECT_EQ(widths[10], 1);
    ASSERT_TRUE(canvas_resize_to_view(c, 30, 30));
    EXPECT_EQ(made, 2 * CANVAS_LEVELS);
    EXPECT_EQ(released, CANVAS_LEVELS);
    canvas_destroy(&c);
    EXPECT_EQ(released, 2 * CANVAS_LEVELS);
    canvas_hooks = {};
}

TEST_F(CanvasLevels, LightPreviewCanvas)
{
    CanvasCreateParams p = params(64, 48, 0, 1);
    p.format.resolution = 100;
    p.format.size_unit = 3;
    const u32 ids = canvas_id_counter;
    Canvas* c = canvas_create_light(&p, CANVAS_LIGHT_SELECTION | CANVAS_LIGHT_LAYER);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(canvas_id_counter, ids); // no id taken
    EXPECT_EQ(c->id, 0u);
    EXPECT_EQ(c->format.resolution, 1857713u);
    EXPECT_EQ(c->format.size_unit, 0);
    EXPECT_FALSE(c->listed);
    ASSERT_NE(c->selection_layer, nullptr);
    EXPECT_EQ(c->selection_layer->id, 1u);
    ASSERT_NE(c->layers.first, nullptr);
    EXPECT_EQ(c->current_layer, c->layers.first);
    EXPECT_EQ(c->layers.first->pixel_format, &pf_dual16x2);
    EXPECT_EQ(canvas_level_flag(c, 0, 1, 1), LEVEL_TILE_CHANGED);
    EXPECT_EQ(c->cells.table[0], nullptr);
    put_block(c->layers.first, 1, 0, 0x40004000);
    canvas_destroy_light(&c);
    EXPECT_EQ(c, nullptr);
    canvas_destroy_light(&c);
    EXPECT_EQ(canvas_create_light(&(p = params(0, 4)), 0), nullptr);
}

} // namespace
