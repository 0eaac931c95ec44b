// Display tile maps: the flag grid operations, relayouts in modes 0 to 2,
// the spare block pool, and direct mode with the shared screen buffers
// (entry and leave, following the origin with 1, 2, 3 and 8 workers, growth
// with the virtual screen and with a client larger than it).
#include <gtest/gtest.h>

#include <vector>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "view/tests/support/viewtest.h"
#include "view/viewcore.h"

namespace {

struct TileMap : ::testing::Test {
    bool pool = false;
    ViewRender* r = nullptr;
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    void start(i32 workers, i32 screen_w = 1600, i32 screen_h = 1000)
    {
        stop();
        screen_buffer_set_virtual_screen(screen_w, screen_h);
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        pool = true;
        ASSERT_EQ(view_module_init(), 0);
        r = view_render_create(VIEW_RENDER_CANVAS, nullptr, 96);
        ASSERT_NE(r, nullptr);
    }
    void stop()
    {
        view_render_free(&r);
        view_module_term();
        if (pool) job_pool_stop();
        pool = false;
    }
    void TearDown() override
    {
        stop();
        screen_buffer_set_virtual_screen(0, 0);
        job_set_worker_count_exact(1);
    }
};

bool inside(const Rect& r, i32 x, i32 y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

u32 pattern(i32 bx, i32 by, i32 i) { return (u32)(bx * 0x10001 + by * 0x3F00 + i * 2654435761u); }

// Writes a block's pattern where its pixels live now, and its selection bits.
void paint_block(ViewRender* r, DisplayBlock* b)
{
    i32 stride;
    u32* p = view_block_pixels(r, b, &stride);
    for (i32 y = 0; y < 256; y++)
        for (i32 x = 0; x < 256; x++) p[(ptrdiff_t)y * stride + x] = pattern(b->bx, b->by, y * 256 + x);
}

bool block_has_pattern(ViewRender* r, DisplayBlock* b)
{
    i32 stride;
    const u32* p = view_block_pixels(r, b, &stride);
    for (i32 y = 0; y < 256; y++)
        for (i32 x = 0; x < 256; x++)
            if (p[(ptrdiff_t)y * stride + x] != pattern(b->bx, b->by, y * 256 + x)) return false;
    return true;
}

TEST_F(TileMap, FlagOperations)
{
    start(1);
    DisplayTileMap* m = tilemap_new(2, 1);
    ASSERT_NE(m, nullptr);
    m->blocks = {0, 0, 2, 1};
    m->tiles = {0, 0, 32, 16};
    const Rect all = m->tiles, a = {2, 2, 6, 5}, inner = {3, 3, 5, 4};
    Rect rel;
    EXPECT_TRUE(tilemap_clip(m, nullptr, &a, &rel));
    const Rect outside = {40, 0, 50, 5};
    EXPECT_FALSE(tilemap_clip(m, nullptr, &outside, &rel));
    const Rect clip = {4, 0, 32, 16};
    tilemap_set_flags(m, &clip, &a, 0x11); // only columns 4 and 5
    EXPECT_EQ(tilemap_flag(m, 3, 3), 0);
    EXPECT_EQ(tilemap_flag(m, 4, 3), 0x11);
    tilemap_set_flags(m, nullptr, &all, 0);
    tilemap_set_flags_ring(m, nullptr, &a, &inner, 0x80);
    EXPECT_EQ(tilemap_flag(m, 2, 2), 0x80);
    EXPECT_EQ(tilemap_flag(m, 3, 3), 0);
    EXPECT_EQ(tilemap_flag(m, 5, 4), 0x80);
    EXPECT_EQ(tilemap_flag(m, 6, 4), 0);
    tilemap_or_flags_ring(m, nullptr, &a, &inner, 0x01);
    EXPECT_EQ(tilemap_flag(m, 2, 2), 0x81);
    tilemap_or_flags(m, nullptr, &inner, 0x06);
    EXPECT_EQ(tilemap_flag(m, 3, 3), 0x06);
    tilemap_clear_flags(m, nullptr, &a, 0x81);
    EXPECT_EQ(tilemap_flag(m, 2, 2), 0);
    EXPECT_EQ(tilemap_flag(m, 3, 3), 0x06);
    tilemap_replace_flags(m, nullptr, &all, 0x02, 0x10); // byte with 0x02: 0x10 | (byte & ~0x02)
    EXPECT_EQ(tilemap_flag(m, 3, 3), 0x14);
    EXPECT_EQ(tilemap_flag(m, 2, 2), 0);
    tilemap_or_flags_where(m, &all, 0x14, 0x14, 0x20);
    EXPECT_EQ(tilemap_flag(m, 3, 3), 0x34);
    EXPECT_EQ(tilemap_flag(m, 2, 2), 0);
    // Spread from a marked tile to its four neighbours only; the corner
    // tile's neighbours lie on the tile range's edge, outside the clip.
    tilemap_set_flags(m, nullptr, &all, 0);
    const Rect one = {10, 8, 11, 9};
    tilemap_set_flags(m, nullptr, &one, 0x08);
    const Rect edge = {0, 0, 1, 1};
    tilemap_set_flags(m, nullptr, &edge, 0x08);
    tilemap_spread_flags(m, nullptr, &all, 0x08, 0x40);
    for (i32 y = 0; y < 16; y++)
        for (i32 x = 0; x < 32; x++) {
            const bool near = (x == 10 && y >= 7 && y <= 9) || (y == 8 && x >= 9 && x <= 11);
            const bool in_clip = x >= 1 && x < 31 && y >= 1 && y < 15;
            const u8 f = tilemap_flag(m, x, y) & 0x40;
            ASSERT_EQ(f != 0, near && in_clip) << x << "," << y;
        }
    tilemap_free(&m);
    EXPECT_EQ(m, nullptr);
}

TEST_F(TileMap, ZeroWidthVisibleAreaGivesTwoRenderColumns)
{
    start(1);
    ViewTransform t = viewtest_transform(2000, 2000, 600, 400, 1000, 1000);
    t.visible = {96, 40, 96, 200};
    view_render_set_geometry(r, 2, &t);
    const DisplayTileMap* m = r->map;
    EXPECT_EQ(m->visible_tiles.left, 6);
    EXPECT_EQ(m->visible_tiles.right, 6);
    EXPECT_EQ(m->render_tiles.left, 5);
    EXPECT_EQ(m->render_tiles.right, 7);
    EXPECT_EQ(m->visible_tiles.top, 2);
    EXPECT_EQ(m->visible_tiles.bottom, 13);
    EXPECT_EQ(r->render_tiles.left, 5);
    EXPECT_EQ(r->geometry_pending, 0);
    EXPECT_EQ(r->layout_stale, 0);
    EXPECT_EQ(r->screen_valid, 1);
}

TEST_F(TileMap, ModeOneWithSameRenderTilesOnlyStoresTheArea)
{
    start(1);
    ViewTransform t = viewtest_transform(4000, 4000, 640, 480, 2000, 2000);
    t.visible = {5, 5, 645, 485};
    view_render_set_geometry(r, 2, &t);
    DisplayTileMap* m = r->map;
    DisplayTileMap* spare = r->spare;
    const Rect one = {3, 3, 4, 4};
    tilemap_set_flags(m, nullptr, &one, 0x01);
    t.visible = {3, 2, 643, 482};
    view_render_set_geometry(r, 1, &t);
    EXPECT_EQ(r->map, m);
    EXPECT_EQ(r->spare, spare);
    EXPECT_EQ(m->visible.left, 3);
    EXPECT_EQ(m->visible.top, 2);
    EXPECT_EQ(tilemap_flag(m, 3, 3), 0x01);
    // Mode 2 with the same area lays out afresh.
    view_render_set_geometry(r, 2, &t);
    EXPECT_NE(r->map, m);
    EXPECT_EQ(tilemap_flag(r->map, 3, 3), 0xC0);
}

TEST_F(TileMap, ModeOneMovesFlagsTilesAndBlocks)
{
    start(1);
    ViewTransform t = viewtest_transform(8000, 8000, 800, 600, 4000, 4000);
    view_render_set_geometry(r, 2, &t);
    DisplayTileMap* m = r->map;
    const Rect ort = m->render_tiles, ovt = m->visible_tiles;
    // Fresh layout: 0x80 on the ring, 0xC0 on the visible tiles, 0 beyond.
    for (i32 ty = m->tiles.top; ty < m->tiles.bottom; ty++)
        for (i32 tx = m->tiles.left; tx < m->tiles.right; tx++) {
            const u8 want = inside(ovt, tx, ty) ? 0xC0 : inside(ort, tx, ty) ? 0x80 : 0;
            ASSERT_EQ(tilemap_flag(m, tx, ty), want) << tx << "," << ty;
        }
    // Everything rendered: flags 0x01 (a marker that must move), a tile
    // record on every other render tile.
    std::vector<DisplayTile*> tiles;
    for (i32 ty = ort.top; ty < ort.bottom; ty++)
        for (i32 tx = ort.left; tx < ort.right; tx++) {
            m->flags[tilemap_index(m, tx, ty)] = 0x01;
            if ((tx + ty) & 1) continue;
            DisplayTile* d = display_tile_take(ty);
            ASSERT_NE(d, nullptr);
            d->planes = (u16)(tx & 0x7FFF);
            m->tile[tilemap_index(m, tx, ty)] = d;
        }
    std::vector<std::pair<i32, DisplayBlock*>> blocks;
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock* b = *tilemap_block_at(m, bx, by);
            ASSERT_GT(b, VIEW_BLOCK_OUTSIDE);
            EXPECT_EQ(b->bx, bx);
            blocks.push_back({by * 1000 + bx, b});
        }
    const Rect oblocks = m->blocks;
    // The visible area moves 3 tiles right and 2 down (plus a few pixels).
    viewtest_scroll(&t, -50, -35, 800, 600);
    view_render_set_geometry(r, 1, &t);
    DisplayTileMap* n = r->map;
    ASSERT_NE(n, m);
    const Rect nrt = n->render_tiles, nvt = n->visible_tiles;
    EXPECT_EQ(nvt.left, ovt.left + 3);
    EXPECT_EQ(nvt.top, ovt.top + 2);
    for (i32 ty = n->tiles.top; ty < n->tiles.bottom; ty++)
        for (i32 tx = n->tiles.left; tx < n->tiles.right; tx++) {
            u8 want;
            if (!inside(nrt, tx, ty)) want = 0;
            else if (inside(ort, tx, ty)) want = (u8)(0x01 | (inside(nvt, tx, ty) && !inside(ovt, tx, ty) ? 0x40 : 0));
            else want = inside(nvt, tx, ty) ? 0xC0 : 0x80;
            DisplayTile* d = n->tile[tilemap_index(n, tx, ty)];
            // Records outside the new visible tiles are dropped with their
            // blocks' binding (flags reduced to 0xE0).
            const bool had = inside(ort, tx, ty) && inside(nrt, tx, ty) && !((tx + ty) & 1);
            const bool kept = had && inside(nvt, tx, ty);
            if (had && !kept) want &= 0xE0;
            ASSERT_EQ(tilemap_flag(n, tx, ty), want) << tx << "," << ty;
            ASSERT_EQ(d != nullptr, kept) << tx << "," << ty;
            if (d) {
                EXPECT_EQ(d->planes, tx & 0x7FFF);
            }
        }
    // The blocks of both ranges are the same records; the spare map is empty.
    for (auto& [key, b] : blocks) {
        const i32 bx = key % 1000, by = key / 1000;
        if (inside(n->blocks, bx, by)) {
            EXPECT_EQ(*tilemap_block_at(n, bx, by), b);
        }
    }
    EXPECT_TRUE(rect_is_empty(&r->spare->tiles));
    for (i32 i = 0; i < r->spare->cap_x * r->spare->cap_y; i++) EXPECT_EQ(r->spare->block[i], nullptr);
    (void)oblocks;
}

TEST_F(TileMap, ModeZeroWipesHiddenTilesAndMarksTheLayoutStale)
{
    start(1);
    ViewTransform t = viewtest_transform(8000, 8000, 500, 400, 4000, 4000);
    view_render_set_geometry(r, 2, &t);
    DisplayTileMap* m = r->map;
    const Rect vt = m->visible_tiles;
    for (i32 i = 0; i < m->cap_x * m->cap_y; i++)
        if (m->block[i] > VIEW_BLOCK_OUTSIDE) paint_block(r, m->block[i]);
    viewtest_scroll(&t, 100, 0, 500, 400);
    view_render_set_geometry(r, 0, &t);
    EXPECT_EQ(r->map, m);
    EXPECT_EQ(m->visible.left, t.visible.left);
    EXPECT_EQ(r->layout_stale, 1);
    EXPECT_EQ(r->screen_valid, 0);
    const u32* checker = view_checker_pixels();
    for (i32 ty = m->tiles.top; ty < m->tiles.bottom; ty++)
        for (i32 tx = m->tiles.left; tx < m->tiles.right; tx++) {
            const DisplayBlock* b = *tilemap_block_at(m, tx >> 4, ty >> 4);
            const u32 px = b->pixels[(ty & 15) * 16 * 256 + (tx & 15) * 16];
            if (inside(vt, tx, ty)) {
                ASSERT_EQ(px, pattern(b->bx, b->by, (ty & 15) * 16 * 256 + (tx & 15) * 16));
                ASSERT_EQ(tilemap_flag(m, tx, ty), 0xC0);
            } else {
                ASSERT_EQ(px, checker[(ty & 15) * 16 * 256 + (tx & 15) * 16]);
                ASSERT_EQ(tilemap_flag(m, tx, ty), 0);
            }
        }
    // The next relayout takes the old visible tiles as its source.
    view_render_set_geometry(r, 1, &t);
    EXPECT_EQ(r->layout_stale, 0);
    const DisplayTileMap* n = r->map;
    for (i32 ty = n->render_tiles.top; ty < n->render_tiles.bottom; ty++)
        for (i32 tx = n->render_tiles.left; tx < n->render_tiles.right; tx++) {
            const u8 want = inside(vt, tx, ty) ? 0xC0 : inside(n->visible_tiles, tx, ty) ? 0xC0 : 0x80;
            ASSERT_EQ(tilemap_flag(n, tx, ty), want);
        }
}

TEST_F(TileMap, SparePoolKeepsAtMost1023Blocks)
{
    start(1);
    r->direct_requested = 1; // every position gets a buffer
    std::vector<DisplayBlock*> blocks;
    for (i32 i = 0; i < 1024; i++) {
        DisplayBlock* b = display_block_acquire(r, i, 0);
        ASSERT_GT(b, VIEW_BLOCK_OUTSIDE);
        blocks.push_back(b);
    }
    for (i32 i = 0; i < 1023; i++) display_block_release(r, blocks[i]);
    EXPECT_EQ(view_module.spare_blocks.count, 1023);
    display_block_release(r, blocks[1023]); // freed at once
    EXPECT_EQ(view_module.spare_blocks.count, 1023);
    EXPECT_EQ(view_module.spare_blocks.last, blocks[1022]);
    EXPECT_EQ(view_module.spare_blocks.first, blocks[0]);
    // Reuse is oldest first, with the position set and the bits cleared.
    blocks[0]->sel[5] = 9;
    DisplayBlock* b = display_block_acquire(r, 7, -3);
    EXPECT_EQ(b, blocks[0]);
    EXPECT_EQ(b->bx, 7);
    EXPECT_EQ(b->by, -3);
    EXPECT_EQ(b->tx, 112);
    EXPECT_EQ(b->ty, -48);
    EXPECT_EQ(b->sel[5], 0);
    display_block_release(r, b);
    display_block_pool_free();
    EXPECT_EQ(view_module.spare_blocks.count, 0);
}

// A canvas of 600 x 400 at 100 %, its centre at render (128, 128): blocks
// around it lie wholly outside. Block mode leaves those without a buffer;
// direct mode gives every block one; leaving turns them back into entry 1
// and gives the other blocks their pixels back unchanged.
TEST_F(TileMap, DirectModeEntryAndLeave)
{
    start(3);
    ViewTransform t = viewtest_transform(600, 400, 1400, 1000, 128, 128);
    view_render_set_geometry(r, 2, &t);
    DisplayTileMap* m = r->map;
    i32 outside = 0, real = 0;
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock* b = *tilemap_block_at(m, bx, by);
            EXPECT_EQ(b == VIEW_BLOCK_OUTSIDE, view_block_outside_canvas(r, bx, by)) << bx << "," << by;
            if (b == VIEW_BLOCK_OUTSIDE) {
                outside++;
                for (i32 j = 0; j < 16; j++) EXPECT_EQ(m->sel[tilemap_index(m, bx * 16, by * 16 + j)], nullptr);
            } else {
                ASSERT_NE(b, nullptr);
                real++;
                paint_block(r, b);
                for (i32 k = 0; k < 8192; k++) b->sel[k] = (u8)(k * 7 + bx);
                EXPECT_EQ(m->sel[tilemap_index(m, bx * 16 + 3, by * 16 + 2)], b->sel + (2 * 16 + 3) * 32);
            }
        }
    ASSERT_GT(outside, 0);
    ASSERT_GT(real, 0);
    std::vector<DisplayBlock*> before(m->block, m->block + m->cap_x * m->cap_y);
    view_render_set_direct(r, 1);
    EXPECT_EQ(r->direct_active, 1);
    const ScreenBuffer* s = view_module.front;
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock* b = *tilemap_block_at(m, bx, by);
            ASSERT_GT(b, VIEW_BLOCK_OUTSIDE);
            i32 stride;
            const u32* p = view_block_pixels(r, b, &stride);
            EXPECT_EQ(stride, s->stride);
            if (view_block_outside_canvas(r, bx, by)) {
                EXPECT_EQ(p[stride * 100 + 7], view_render_surround(r));
            }
            else EXPECT_TRUE(block_has_pattern(r, b));
            // Tiles point into the screen buffer's bits.
            u8* sel = m->sel[tilemap_index(m, bx * 16 + 1, by * 16 + 1)];
            EXPECT_GE(sel, s->sel);
            EXPECT_LT(sel, s->sel + (size_t)s->tiles_per_row * (2 * s->half_h / 16) * 32);
        }
    viewtest_expect_blocks_inside_buffer(r);
    // Turning it on again changes nothing.
    view_render_set_direct(r, 1);
    EXPECT_EQ(view_module.front, s);
    view_render_set_direct(r, 0);
    EXPECT_EQ(r->direct_active, 0);
    EXPECT_EQ(r->screen_valid, 0);
    for (i32 i = 0; i < m->cap_x * m->cap_y; i++) EXPECT_EQ(m->block[i], before[i]);
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
            DisplayBlock* b = *tilemap_block_at(m, bx, by);
            if (b == VIEW_BLOCK_OUTSIDE) continue;
            EXPECT_TRUE(block_has_pattern(r, b));
            EXPECT_EQ(b->sx, 0);
            for (i32 k = 0; k < 8192; k += 97) ASSERT_EQ(b->sel[k], (u8)(k * 7 + bx));
        }
}

// Scrolling in direct mode: the buffer follows the origin by whole blocks
// with the parallel block copy. Every block kept across a step keeps its
// pixels (new ones get theirs), and the buffer bytes are the same for 1, 2, 3
// and 8 workers.
TEST_F(TileMap, DirectModeScrollFollowsTheOriginWithAnyWorkerCount)
{
    std::vector<u32> reference;
    for (i32 workers : {1, 2, 3, 8}) {
        start(workers);
        ViewTransform t = viewtest_transform(20000, 20000, 1500, 900, 10000, 10000);
        view_render_set_geometry(r, 2, &t);
        view_render_set_direct(r, 1);
        DisplayTileMap* m = r->map;
        for (i32 i = 0; i < m->cap_x * m->cap_y; i++)
            if (m->block[i] > VIEW_BLOCK_OUTSIDE) paint_block(r, m->block[i]);
        const i32 steps[][2] = {{300, 0}, {0, -700}, {-1000, 520}, {40, 40}, {-530, 260}};
        for (auto& s : steps) {
            const i32 ox = view_module.front->origin_bx;
            const Rect old_blocks = m->blocks;
            viewtest_scroll(&t, s[0], s[1], 1500, 900);
            view_render_set_geometry(r, 1, &t);
            m = r->map;
            viewtest_expect_blocks_inside_buffer(r);
            if (s[0] == 300) {
                EXPECT_EQ(view_module.front->origin_bx, ox - 1); // the origin moved left by 300
            }
            i32 kept = 0;
            for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
                for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) {
                    DisplayBlock* b = *tilemap_block_at(m, bx, by);
                    ASSERT_GT(b, VIEW_BLOCK_OUTSIDE);
                    if (!inside(old_blocks, bx, by)) {
                        paint_block(r, b);
                        continue;
                    }
                    kept++;
                    ASSERT_TRUE(block_has_pattern(r, b)) << bx << "," << by << " workers " << workers;
                }
            EXPECT_GT(kept, 4);
        }
        // The visible area's bytes in the front buffer, relative to the origin.
        const ScreenBuffer* f = view_module.front;
        std::vector<u32> px;
        for (i32 y = t.visible.top; y < t.visible.bottom; y += 3)
            for (i32 x = t.visible.left; x < t.visible.right; x += 5)
                px.push_back(f->centre[(ptrdiff_t)(y - f->origin_by * 256) * f->stride + (x - f->origin_bx * 256)]);
        if (reference.empty()) reference = px;
        EXPECT_EQ(px, reference) << workers;
    }
}

TEST_F(TileMap, GrownVirtualScreenReplacesBothBuffersAtNextEntry)
{
    start(2, 1000, 700);
    const ScreenBuffer* f0 = view_module.front;
    const ScreenBuffer* b0 = view_module.back;
    EXPECT_EQ(f0->half_w, ((1001 / 2 + 15) & ~255) + 512);
    EXPECT_EQ(f0->half_h, ((701 / 2 + 15) & ~255) + 512);
    ViewTransform t = viewtest_transform(5000, 5000, 800, 600, 2500, 2500);
    view_render_set_geometry(r, 2, &t);
    // A monitor added: block-mode layouts leave the shared buffers alone.
    screen_buffer_set_virtual_screen(3840, 2160);
    view_render_set_geometry(r, 2, &t);
    EXPECT_EQ(view_module.front, f0);
    view_render_set_direct(r, 1);
    EXPECT_NE(view_module.front, f0);
    EXPECT_NE(view_module.back, b0);
    i32 hw, hh;
    screen_buffer_metrics(&hw, &hh);
    EXPECT_GE(view_module.front->half_w, hw);
    EXPECT_GE(view_module.back->half_h, hh);
    EXPECT_EQ(r->direct_active, 1);
    viewtest_expect_blocks_inside_buffer(r);
}

// A client far larger than the virtual screen plus the margins: the buffers
// grow so that every block stays inside them, through scrolls and resizes.
TEST_F(TileMap, ClientLargerThanTheVirtualScreenStaysInsideTheBuffers)
{
    start(3, 800, 600);
    ViewTransform t = viewtest_transform(30000, 30000, 4000, 2600, 15000, 15000);
    view_render_set_geometry(r, 2, &t);
    view_render_set_direct(r, 1);
    ASSERT_EQ(r->direct_active, 1);
    viewtest_expect_blocks_inside_buffer(r);
    EXPECT_GT(view_module.front->half_w, 2000);
    DisplayTileMap* m = r->map;
    for (i32 i = 0; i < m->cap_x * m->cap_y; i++)
        if (m->block[i] > VIEW_BLOCK_OUTSIDE) paint_block(r, m->block[i]);
    for (i32 k = 0; k < 12; k++) {
        viewtest_scroll(&t, (k % 3 - 1) * 389, (k % 4 - 1) * 251, 4000, 2600);
        view_render_set_geometry(r, 1, &t);
        viewtest_expect_blocks_inside_buffer(r);
    }
    // Wider still: a resize lays out anew (mode 2).
    view_xform_set_client(&t, 3000, 1500, 6000, 3000, &t.visible);
    view_render_set_geometry(r, 2, &t);
    EXPECT_EQ(r->direct_active, 1);
    viewtest_expect_blocks_inside_buffer(r);
}

} // namespace
