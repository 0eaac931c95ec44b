// Reduced levels: the structure follows level 0 (flat areas stay solid,
// emptied areas give their blocks back), one painted pixel is carried down
// as one pixel of level 5 and 2-pixel regions above it, and a refresh gives
// the same levels with any number of workers.
#include <gtest/gtest.h>

#include <vector>

#include "document/levels.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "support/composefix.h"

namespace {

u64 mix(u64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A valid premultiplied colour pixel.
u64 colour(u64 h)
{
    const u64 a = h % 0x4001;
    return bgra((h >> 16) % (a + 1), (h >> 32) % (a + 1), (h >> 48) % (a + 1), a);
}

u32 state(const TileGrid* g, i32 c, i32 r) { return g->flag_plane[r][c] & TILE_STATE_MASK; }
void* block(const TileGrid* g, i32 c, i32 r) { return (void*)(uintptr_t)g->slot_plane[r][c]; }

// Every level as (state, value or pixels) per tile.
std::vector<u64> snapshot(const Layer* l)
{
    std::vector<u64> out;
    for (const TileGrid* g : l->levels)
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 c = g->left; c < g->right; c++) {
                const u32 s = state(g, c, r);
                out.push_back(s);
                if (s == TILE_SOLID) out.push_back(g->slot_plane[r][c]);
                if (s == TILE_BLOCK)
                    for (int i = 0; i < 1024; i++) out.push_back(g->format->get_pixel(block(g, c, r), i));
            }
    return out;
}

// avg(avg(p, r), avg(q, s)) per channel: the 2:1 box reduction.
u64 reduce4(u64 p, u64 q, u64 r, u64 s)
{
    u64 out = 0;
    for (int i = 0; i < 4; i++) {
        const u32 left = (channel(p, i) + channel(r, i) + 1) >> 1, right = (channel(q, i) + channel(s, i) + 1) >> 1;
        out |= (u64)((left + right + 1) >> 1) << (16 * i);
    }
    return out;
}

} // namespace

using Levels = ComposeFixture;

TEST_F(Levels, EqualSolidChildrenStaySolid)
{
    const u64 v = bgra(0x1000, 0x1000, 0x1000, 0x2000);
    Layer* l = add(LAYER_TYPE_NORM);
    layer_fill_rect(l, 0, 0, 64, 64, v);
    layer_refresh_rect(&tc.c, l, nullptr);
    const TileGrid* g1 = l->levels[1];
    EXPECT_EQ(g1->flag_plane[0][0], TILE_SOLID);
    EXPECT_EQ(g1->slot_plane[0][0], v);
    // Level 2 sees one solid child and three empty ones: a block.
    ASSERT_EQ(state(l->levels[2], 0, 0), TILE_BLOCK);
    EXPECT_EQ(pf_color16x4.get_pixel(block(l->levels[2], 0, 0), 0), v);
    EXPECT_EQ(pf_color16x4.get_pixel(block(l->levels[2], 0, 0), 16), 0u);
    // Every level-0 mark was consumed.
    EXPECT_EQ(l->levels[0]->flag_plane[0][0] & (TILE_CHANGED | TILE_LEVELS_DIRTY), 0u);

    // One child changes colour: the parent gets a block that keeps the old
    // colour in the other quadrants.
    const u64 w = bgra(0x3000, 0, 0, 0x4000);
    layer_fill_rect(l, 32, 0, 64, 32, w);
    layer_refresh_rect(&tc.c, l, nullptr);
    ASSERT_EQ(state(g1, 0, 0), TILE_BLOCK);
    const void* b = block(g1, 0, 0);
    EXPECT_EQ(pf_color16x4.get_pixel(b, 0), v);
    EXPECT_EQ(pf_color16x4.get_pixel(b, 16), w);
    EXPECT_EQ(pf_color16x4.get_pixel(b, 31 * 32 + 31), v);

    // Erasing everything empties every level and gives the blocks back.
    Rect bounds;
    EXPECT_TRUE(layer_clear_level0(l, &bounds));
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.top, 0);
    EXPECT_EQ(bounds.right, 64);
    EXPECT_EQ(bounds.bottom, 64);
    layer_refresh_rect(&tc.c, l, nullptr);
    for (const TileGrid* g : l->levels)
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 c = g->left; c < g->right; c++) EXPECT_EQ(state(g, c, r), 0u) << g->level;
    EXPECT_FALSE(layer_clear_level0(l, &bounds));
    EXPECT_EQ(bounds.left, 0x7fffffff);
}

// A painted pixel at (37, 7) of level-0 tile (1, 0) is carried down as a
// 2-pixel-wide even-aligned region at levels 1 to 4 and one pixel at level 5;
// nothing else of the reduced blocks is written.
TEST_F(Levels, OnePaintedPixelRecomputesOnePixelOfLevelFive)
{
    Layer* l = add(LAYER_TYPE_NORM);
    std::vector<u64> px(64 * 32);
    for (size_t i = 0; i < px.size(); i++) px[i] = colour(mix(i));
    ASSERT_EQ(layer_write_rect(l, 0, 0, 64, 32, px.data(), 64), 0);
    layer_refresh_rect(&tc.c, l, nullptr);
    // A different marker in every pixel of every level, so that a region
    // reduced from markers of the level below still differs from its own.
    auto poison = [](u32 lv, i32 i) { return bgra(0x100 + (u64)i, lv, 0x2000 - (u64)i, 0x3FFF); };
    for (u32 lv = 1; lv < LAYER_LEVELS; lv++) {
        ASSERT_EQ(state(l->levels[lv], 0, 0), TILE_BLOCK) << lv;
        for (i32 i = 0; i < 1024; i++) pf_color16x4.set_pixel(block(l->levels[lv], 0, 0), i, poison(lv, i));
    }
    TileGrid* g0 = l->levels[0];
    const u64 painted = bgra(0x4000, 0, 0, 0x4000);
    pf_color16x4.set_pixel(block(g0, 1, 0), 7 * 32 + 5, painted);
    const Rect dot = {37, 7, 38, 8};
    const u32 top = layer_levels_update_rect(l, &dot, g0->flag_plane[0][1], &g0->slot_plane[0][1]);
    EXPECT_EQ(top & TILE_STATE_MASK, TILE_BLOCK);

    struct Want {
        i32 x, y; // the region's first pixel at the level; width 2 (1 at level 5)
    } want[LAYER_LEVELS] = {{}, {18, 3}, {8, 1}, {4, 0}, {2, 0}, {1, 0}};
    for (u32 lv = 1; lv < LAYER_LEVELS; lv++) {
        SCOPED_TRACE(lv);
        const void* b = block(l->levels[lv], 0, 0);
        const i32 w = lv == 5 ? 1 : 2;
        int written = 0;
        for (i32 i = 0; i < 1024; i++)
            if (pf_color16x4.get_pixel(b, i) != poison(lv, i)) {
                written++;
                EXPECT_EQ(i / 32, want[lv].y);
                EXPECT_GE(i % 32, want[lv].x);
                EXPECT_LT(i % 32, want[lv].x + w);
            }
        EXPECT_EQ(written, w);
    }
    // Level 1 holds the reduction of the 2x2 pixels under it.
    auto at0 = [&](i32 x, i32 y) { return x == 37 && y == 7 ? painted : px[(size_t)y * 64 + x]; };
    EXPECT_EQ(pf_color16x4.get_pixel(block(l->levels[1], 0, 0), 3 * 32 + 18),
              reduce4(at0(36, 6), at0(37, 6), at0(36, 7), at0(37, 7)));
}

// A pool of exactly that many workers; 0 or the start's failure.
int pool_with_workers(i32 workers)
{
    job_set_worker_count_exact(workers);
    return job_pool_start(nullptr, JOB_AFFINITY_NONE);
}

// A normal layer over the rectangle.
Layer* normal_layer(Canvas* c, Rect r)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    p.has_rect = 1;
    p.rect = r;
    return layer_create(c, &p, 0);
}

// The refresh job gives the same levels (and the same canvas marks) with 1,
// 2, 3 and 8 workers, and inline on the caller while 8 workers wait.
TEST_F(Levels, RefreshIsTheSameForAnyWorkerCount)
{
    Canvas* c = &tc.c;
    std::vector<u64> first;
    const struct {
        i32 workers;
        u32 mode;
    } runs[] = {{1, JOB_COSTS_ALWAYS}, {2, JOB_COSTS_ALWAYS}, {3, JOB_COSTS_ALWAYS}, {8, JOB_COSTS_ALWAYS},
                {8, JOB_COSTS_NEVER}};
    for (const auto& run : runs) {
        const i32 workers = run.workers;
        SCOPED_TRACE(testing::Message() << workers << " workers, mode " << run.mode);
        job_costs_mode_set(run.mode);
        ASSERT_EQ(pool_with_workers(workers), 0);
        Layer* l = normal_layer(c, {-96, -64, 600, 400});
        ASSERT_NE(l, nullptr);
        for (i32 r = -2; r < 13; r++)
            for (i32 col = -3; col < 19; col++) {
                const u64 h = mix((u64)(col * 131 + r * 7919));
                if (h % 4 == 0) {
                    std::vector<u64> px(1024);
                    for (int i = 0; i < 1024; i++) px[i] = colour(mix(h + (u64)i));
                    ASSERT_EQ(layer_write_rect(l, col * 32, r * 32, col * 32 + 32, r * 32 + 32, px.data(), 32), 0);
                } else if (h % 4 == 1) {
                    solid(l, col, r, h % 8 < 4 ? bgra(0x800, 0x800, 0x800, 0x1000) : colour(h));
                }
            }
        layer_refresh_rect(c, l, nullptr);
        std::vector<u64> got = snapshot(l);
        if (first.empty()) first = got;
        else EXPECT_EQ(got, first);
        layer_destroy(c, &l);
        job_pool_stop();
    }
    job_costs_mode_set(JOB_COSTS_MEASURED);
    job_set_worker_count_exact(1);
}

// Many reduced tiles needing a block at once (their blocks are then taken by
// the workers): a layer filled with one colour, then every other level-0
// tile painted and some emptied. Every level-1 tile turns from solid into a
// block that keeps the former colour wherever its child was left alone.
// The levels are the same with 1, 2, 3 and 8 workers.
TEST_F(Levels, ManyNewBlocksAreTheSameForAnyWorkerCount)
{
    Canvas* c = &tc.c;
    const i32 cols = 64, rows = 48;
    const u64 v = bgra(0x1800, 0x1000, 0x0800, 0x2000);
    std::vector<u64> first;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        job_costs_mode_set(JOB_COSTS_ALWAYS);
        ASSERT_EQ(pool_with_workers(workers), 0);
        Layer* l = normal_layer(c, {0, 0, cols * 32, rows * 32});
        ASSERT_NE(l, nullptr);
        layer_fill_rect(l, 0, 0, cols * 32, rows * 32, v);
        layer_refresh_rect(c, l, nullptr);
        ASSERT_EQ(state(l->levels[1], 0, 0), TILE_SOLID);
        std::vector<u64> px(1024);
        for (i32 r = 0; r < rows; r++)
            for (i32 col = 0; col < cols; col++) {
                if ((r + col) % 2) continue;
                const u64 h = mix((u64)(col * 131 + r * 7919));
                if (h % 7 == 0) {
                    solid(l, col, r, 0);
                    continue;
                }
                for (int i = 0; i < 1024; i++) px[i] = colour(mix(h + (u64)i));
                ASSERT_EQ(layer_write_rect(l, col * 32, r * 32, col * 32 + 32, r * 32 + 32, px.data(), 32), 0);
            }
        layer_refresh_rect(c, l, nullptr);
        const TileGrid* g1 = l->levels[1];
        i32 blocks = 0;
        for (i32 r = g1->top; r < g1->bottom; r++)
            for (i32 col = g1->left; col < g1->right; col++) blocks += state(g1, col, r) == TILE_BLOCK;
        EXPECT_EQ(blocks, (cols / 2) * (rows / 2));
        // Level-1 tile (0, 0): its children (1, 0) and (0, 1) kept the
        // colour, its child (0, 0) was painted.
        const void* b = block(g1, 0, 0);
        EXPECT_EQ(pf_color16x4.get_pixel(b, 16), v);
        EXPECT_EQ(pf_color16x4.get_pixel(b, 31 * 32), v);
        const TileGrid* g0 = l->levels[0];
        ASSERT_EQ(state(g0, 0, 0), TILE_BLOCK);
        const void* p0 = block(g0, 0, 0);
        EXPECT_EQ(pf_color16x4.get_pixel(b, 0),
                  reduce4(pf_color16x4.get_pixel(p0, 0), pf_color16x4.get_pixel(p0, 1),
                          pf_color16x4.get_pixel(p0, 32), pf_color16x4.get_pixel(p0, 33)));
        std::vector<u64> got = snapshot(l);
        if (first.empty()) first = got;
        else EXPECT_TRUE(got == first) << "levels differ from 1 worker";
        layer_destroy(c, &l);
        job_pool_stop();
    }
    job_costs_mode_set(JOB_COSTS_MEASURED);
    job_set_worker_count_exact(1);
}

// A pixel of any level from its tile: a block's pixel, a solid tile's value, 0.
u64 level_pixel(const TileGrid* g, i32 x, i32 y)
{
    const i32 c = x >> 5, r = y >> 5;
    const u32 s = state(g, c, r);
    if (s == TILE_BLOCK) return g->format->get_pixel(block(g, c, r), (y & 31) * 32 + (x & 31));
    return s == TILE_SOLID ? g->slot_plane[r][c] : 0;
}

// A layer of one colour painted over whole, every tile at once: each reduced
// tile turns from solid into a new block, and every pixel of it must be the
// reduction of the four pixels below it (nothing of the former colour, nor
// of what the block held before, may remain).
TEST_F(Levels, RepaintedWholeLayerReducesEveryPixel)
{
    Canvas* c = &tc.c;
    const i32 side = 1024; // 32 x 32 tiles: every level covers its grid exactly
    const u64 v = bgra(0x1800, 0x1000, 0x0800, 0x2000);
    std::vector<u64> px((size_t)side * side);
    for (size_t i = 0; i < px.size(); i++) px[i] = colour(mix(i * 3 + 1));
    for (i32 workers : {1, 8}) {
        SCOPED_TRACE(workers);
        job_costs_mode_set(JOB_COSTS_ALWAYS);
        ASSERT_EQ(pool_with_workers(workers), 0);
        Layer* l = normal_layer(c, {0, 0, side, side});
        ASSERT_NE(l, nullptr);
        layer_fill_rect(l, 0, 0, side, side, v);
        layer_refresh_rect(c, l, nullptr);
        ASSERT_EQ(state(l->levels[1], 0, 0), TILE_SOLID);
        ASSERT_EQ(layer_write_rect(l, 0, 0, side, side, px.data(), side), 0);
        layer_refresh_rect(c, l, nullptr);
        i32 wrong = 0;
        for (u32 lv = 1; lv < LAYER_LEVELS; lv++) {
            const TileGrid* g = l->levels[lv];
            const TileGrid* below = l->levels[lv - 1];
            const i32 n = side >> lv;
            for (i32 y = 0; y < n; y++)
                for (i32 x = 0; x < n; x++) {
                    const u64 want = reduce4(level_pixel(below, 2 * x, 2 * y), level_pixel(below, 2 * x + 1, 2 * y),
                                             level_pixel(below, 2 * x, 2 * y + 1),
                                             level_pixel(below, 2 * x + 1, 2 * y + 1));
                    if (level_pixel(g, x, y) != want && ++wrong <= 5)
                        ADD_FAILURE() << "level " << lv << " pixel " << x << "," << y;
                }
        }
        EXPECT_EQ(wrong, 0);
        layer_destroy(c, &l);
        job_pool_stop();
    }
    job_costs_mode_set(JOB_COSTS_MEASURED);
    job_set_worker_count_exact(1);
}
