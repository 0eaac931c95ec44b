// Level quadtree rebuild: a rebuild from level-0 tiles gives at every level
// what successive 2x2 reductions of the whole image give, with flat areas
// kept solid, whatever the number of workers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "document/tilegrid.h"
#include "document/canvas.h"
#include "document/levels.h"
#include "document/quadtree.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memaligned.h"
#include "support/docfix.h"
#include "support/levelimage.h"
#include "support/sparsegrids.h"

namespace {

u64 mix(u64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A valid grey-and-alpha pixel: grey at most alpha.
u32 grey_pixel(u64 h)
{
    const u32 alpha = (u32)(h % 0x4001);
    const u32 grey = alpha ? (u32)((h >> 20) % (alpha + 1)) : 0;
    return grey | alpha << 16;
}

// Level-0 content by tile: what the producer gives and what the reference
// image holds.
struct Content {
    struct Tile {
        u32 state; // 0, 1, 2
        u64 value;
        void* block;
    };
    std::map<std::pair<i32, i32>, Tile> tiles;
    ~Content()
    {
        for (auto& t : tiles) mem_aligned_free(t.second.block);
    }
    void solid(i32 c, i32 r, u64 v) { tiles[{c, r}] = {2, v, nullptr}; }
    void block(i32 c, i32 r, u64 seed, bool uniform = false)
    {
        auto* b = (u32*)mem_aligned_alloc(4096);
        for (int i = 0; i < 1024; i++) b[i] = grey_pixel(mix(seed + (uniform ? 0 : (u64)i)));
        tiles[{c, r}] = {1, 0, b};
    }
    u64 pixel(i32 x, i32 y) const
    {
        auto it = tiles.find({x >> 5, y >> 5});
        if (it == tiles.end()) return 0;
        if (it->second.state == 2) return it->second.value;
        return ((const u32*)it->second.block)[(y & 31) * 32 + (x & 31)];
    }
};

const Content* g_content;

u32 produce(Layer*, const Rect* rect, TileWorkRecord*, u64* out)
{
    auto it = g_content->tiles.find({rect->left >> 5, rect->top >> 5});
    if (it == g_content->tiles.end()) return 0;
    if (it->second.state == 1) *out = (u64)(uintptr_t)it->second.block;
    else *out = it->second.value;
    return it->second.state;
}

struct Quadtree : ::testing::Test {
    TestCanvas tc{100, 70, 1};
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
    }
    void TearDown() override
    {
        tilework_destroy();
        tilepool_term();
    }
    Layer* make_layer(const Rect& rect)
    {
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_NORM;
        p.has_rect = 1;
        p.rect = rect;
        Layer* l = layer_create(&tc.c, &p, 0);
        EXPECT_NE(l, nullptr);
        EXPECT_EQ(l->pixel_format, &pf_dual16x2);
        return l;
    }
};

// Every level's tiles, as (state, pixels) in tile order.
std::vector<u64> snapshot_levels(Layer* l)
{
    std::vector<u64> out;
    for (int lv = 0; lv < TILEGRID_LEVELS; lv++) {
        const TileGrid* g = l->levels[lv];
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 c = g->left; c < g->right; c++) {
                const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
                out.push_back(s);
                if (s == TILE_SOLID) out.push_back(g->slot_plane[r][c]);
                if (s == TILE_BLOCK)
                    for (int i = 0; i < 1024; i++)
                        out.push_back(g->format->get_pixel((void*)(uintptr_t)g->slot_plane[r][c], i));
            }
    }
    return out;
}

void expect_levels_match(Layer* l, const Content& content)
{
    const TileGrid* top = l->levels[TILEGRID_LEVELS - 1];
    // Level 0 over the level-5 range (scaled), zero outside the level-0 grid.
    const TileGrid* g0 = l->levels[0];
    LevelImage img{top->left * 32 * 32, top->top * 32 * 32, (top->right - top->left) * 32 * 32,
              (top->bottom - top->top) * 32 * 32, {}};
    img.px.resize((size_t)img.w * img.h);
    for (i32 y = 0; y < img.h; y++)
        for (i32 x = 0; x < img.w; x++) {
            const i32 ax = img.x0 + x, ay = img.y0 + y;
            const bool in = (ax >> 5) >= g0->left && (ax >> 5) < g0->right && (ay >> 5) >= g0->top &&
                            (ay >> 5) < g0->bottom;
            img.px[(size_t)y * img.w + x] = in ? (u32)content.pixel(ax, ay) : 0;
        }
    for (int lv = 0; lv < TILEGRID_LEVELS; lv++) {
        if (lv) img = level_image_reduce(img);
        const TileGrid* g = l->levels[lv];
        int bad = 0;
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 c = g->left; c < g->right; c++) {
                const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
                for (i32 y = 0; y < 32 && bad < 5; y++)
                    for (i32 x = 0; x < 32 && bad < 5; x++) {
                        const u64 got = s == TILE_BLOCK
                                            ? g->format->get_pixel((void*)(uintptr_t)g->slot_plane[r][c], y * 32 + x)
                                            : s == TILE_SOLID ? g->slot_plane[r][c] : 0;
                        const u32 want = img.at(c * 32 + x, r * 32 + y);
                        if (got != want) {
                            ADD_FAILURE() << "level " << lv << " tile " << c << "," << r << " pixel " << x << ","
                                          << y << ": " << std::hex << got << " want " << want;
                            bad++;
                        }
                    }
            }
    }
}

} // namespace

TEST_F(Quadtree, RebuildEqualsSuccessiveReductions)
{
    Content content;
    g_content = &content;
    // Random tiles over a grid reaching into negative coordinates: blocks,
    // uniform blocks, solids from a few values (so that equal neighbours
    // meet), and empty tiles.
    const Rect rect = {-100, -70, 1100, 900};
    for (i32 r = -4; r < 30; r++)
        for (i32 c = -4; c < 36; c++) {
            const u64 h = mix((u64)(c * 131 + r * 7919));
            switch (h % 5) {
            case 0: content.block(c, r, h); break;
            case 1: content.block(c, r, h, true); break;
            case 2: content.solid(c, r, grey_pixel(h % 3 + 1)); break;
            default: break;
            }
        }
    // A flat corner: a whole level-2 tile of one value must stay solid.
    for (i32 r = 16; r < 20; r++)
        for (i32 c = 16; c < 20; c++) content.solid(c, r, 0x40002000);
    std::vector<u64> first;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(tilework_create(workers), 0);
        Layer* l = make_layer(rect);
        tile_quadtree_rebuild_set(l, produce);
        // The other worker counts are compared with this one below.
        if (workers == 1) expect_levels_match(l, content);
        const TileGrid* g2 = l->levels[2];
        EXPECT_EQ(g2->flag_plane[4][4] & TILE_STATE_MASK, TILE_SOLID);
        EXPECT_EQ(g2->slot_plane[4][4], 0x40002000u);
        // A level-0 block counts the grid as its only holder.
        const TileGrid* g0 = l->levels[0];
        for (i32 r = g0->top; r < g0->bottom; r++)
            for (i32 c = g0->left; c < g0->right; c++)
                if ((g0->flag_plane[r][c] & TILE_STATE_MASK) == TILE_BLOCK) {
                    ASSERT_EQ(g0->refcount_plane[r][c], 1);
                }
        std::vector<u64> got = snapshot_levels(l);
        if (first.empty()) first = got;
        else EXPECT_EQ(got, first);
        layer_free(l);
        job_pool_stop();
    }
}

// The level refresh after a change of level-0 tiles recomputes the same
// reduced levels as the rebuild, from the level below each.
TEST_F(Quadtree, RefreshAgreesWithRebuild)
{
    Content content;
    g_content = &content;
    ASSERT_EQ(tilework_create(1), 0);
    for (i32 r = -2; r < 10; r++)
        for (i32 c = -3; c < 12; c++) {
            const u64 h = mix((u64)(c * 31 + r * 977));
            if (h % 3 == 0) content.block(c, r, h);
            else if (h % 3 == 1) content.solid(c, r, h % 2 ? 0x40002000 : 0x40001000);
        }
    Layer* l = make_layer({-96, -64, 384, 320});
    tile_quadtree_rebuild_set(l, produce);
    const std::vector<u64> want = snapshot_levels(l);
    // Empty the reduced levels, mark every level-0 tile changed (the refresh
    // only carries marked tiles down), then let the refresh fill them again;
    // a second refresh over a part changes nothing.
    for (int lv = 1; lv < TILEGRID_LEVELS; lv++) tilegrid_release(l->levels[lv]);
    TileGrid* g0 = l->levels[0];
    for (i32 r = g0->top; r < g0->bottom; r++)
        for (i32 c = g0->left; c < g0->right; c++) g0->flag_plane[r][c] |= TILE_CHANGED | TILE_LEVELS_DIRTY;
    layer_refresh_rect(&tc.c, l, nullptr);
    EXPECT_EQ(snapshot_levels(l), want);
    const Rect part = {40, 40, 100, 70};
    layer_refresh_rect(&tc.c, l, &part);
    EXPECT_EQ(snapshot_levels(l), want);
    layer_free(l);
}

TEST_F(Quadtree, ChildrenCombinations)
{
    Content content;
    g_content = &content;
    ASSERT_EQ(tilework_create(1), 0);
    // Level-1 tiles: (0,0) three empty children and one block; (1,0) four
    // solids of different values; (2,0) four equal solids; (3,0) all empty.
    content.block(1, 1, 99);
    content.solid(2, 0, 0x40001000);
    content.solid(3, 0, 0x40002000);
    content.solid(2, 1, 0x40003000);
    content.solid(3, 1, 0x40004000);
    for (i32 r = 0; r < 2; r++)
        for (i32 c = 4; c < 6; c++) content.solid(c, r, 0x30001000);
    Layer* l = make_layer({0, 0, 256, 64});
    tile_quadtree_rebuild_set(l, produce);
    expect_levels_match(l, content);
    const TileGrid* g1 = l->levels[1];
    EXPECT_EQ(g1->flag_plane[0][0] & TILE_STATE_MASK, TILE_BLOCK);
    const void* b = (const void*)(uintptr_t)g1->slot_plane[0][0];
    EXPECT_EQ(pf_dual16x2.get_pixel(b, 0), 0u);          // an empty quadrant
    EXPECT_EQ(pf_dual16x2.get_pixel(b, 17 * 32 + 1), 0u); // the block's quadrant is on the lower right
    EXPECT_EQ(g1->flag_plane[0][1] & TILE_STATE_MASK, TILE_BLOCK);
    const void* q = (const void*)(uintptr_t)g1->slot_plane[0][1];
    EXPECT_EQ(pf_dual16x2.get_pixel(q, 0), 0x40001000u);
    EXPECT_EQ(pf_dual16x2.get_pixel(q, 31), 0x40002000u);
    EXPECT_EQ(pf_dual16x2.get_pixel(q, 31 * 32), 0x40003000u);
    EXPECT_EQ(pf_dual16x2.get_pixel(q, 1023), 0x40004000u);
    EXPECT_EQ(g1->flag_plane[0][2] & TILE_STATE_MASK, TILE_SOLID);
    EXPECT_EQ(g1->slot_plane[0][2], 0x30001000u);
    EXPECT_EQ(g1->flag_plane[0][3] & TILE_STATE_MASK, 0);
    layer_free(l);
}

TEST_F(Quadtree, SolidEverywhereStaysSolid)
{
    Content content;
    g_content = &content;
    ASSERT_EQ(tilework_create(1), 0);
    // Level 0 covers whole level-5 tiles, so no tile of a subtree lies
    // outside the grid.
    for (i32 r = 0; r < 32; r++)
        for (i32 c = -32; c < 64; c++) content.solid(c, r, 0x20001000);
    Layer* l = make_layer({-1024, 0, 2048, 1024});
    const u64 before = tilepool_set_free(tilepool_set(TILEPOOL_PRIMARY_4096), 1);
    tile_quadtree_rebuild_set(l, produce);
    EXPECT_EQ(tilepool_set_free(tilepool_set(TILEPOOL_PRIMARY_4096), 1), before); // no block taken
    for (int lv = 0; lv < TILEGRID_LEVELS; lv++) {
        const TileGrid* g = l->levels[lv];
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 c = g->left; c < g->right; c++) {
                ASSERT_EQ(g->flag_plane[r][c] & TILE_STATE_MASK, TILE_SOLID) << lv << " " << c << "," << r;
                ASSERT_EQ(g->slot_plane[r][c], 0x20001000u);
            }
    }
    layer_free(l);
}

namespace {

u32 render_everywhere(Layer*, const Rect* rect, TileWorkRecord*, u64* out)
{
    // The renderer would paint every tile; the rebuild asks only where the
    // shapes reach.
    auto it = g_content->tiles.find({rect->left >> 5, rect->top >> 5});
    if (it == g_content->tiles.end()) {
        *out = 0x40001000;
        return 2;
    }
    *out = it->second.state == 1 ? (u64)(uintptr_t)it->second.block : it->second.value;
    return it->second.state;
}

} // namespace

TEST_F(Quadtree, VectorLayersRenderOnlyWhereShapesReach)
{
    ASSERT_EQ(tilework_create(1), 0);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_SHAP;
    p.has_rect = 1;
    p.rect = {0, 0, 512, 256};
    Layer* l = layer_create(&tc.c, &p, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->pixel_format, &pf_dual16x2);
    Content content;
    g_content = &content;
    // Marked tiles: the renderer's content; unmarked ones stay empty.
    Content want;
    for (i32 r = 0; r < 8; r++)
        for (i32 c = 0; c < 16; c++) {
            const u64 h = mix((u64)(c * 17 + r * 131));
            if (h % 2) content.block(c, r, h);
            if (h % 3 == 0) {
                tilegrid_row_need(l->levels[0], r);
                l->levels[0]->flag_plane[r][c] |= 0x10;
                if (h % 2) want.block(c, r, h);
                else want.solid(c, r, 0x40001000);
            }
        }
    LayerVectorServices services = {};
    services.tile_render = render_everywhere;
    const LayerVectorServices* saved = layer_vector_services;
    layer_vector_services = &services;
    tile_quadtree_rebuild_set(l, nullptr);
    layer_vector_services = saved;
    expect_levels_match(l, want);
    EXPECT_EQ(l->levels[0]->flag_plane[0][0] & 0x10, (mix(0) % 3 == 0) ? 0x10 : 0); // the marks stay
    layer_free(l);
}

// A rebuild walks every tile of the bounds; on sparse grids the rows where
// nothing lands at any level keep no storage, and the levels are those the
// content gives.
TEST_F(Quadtree, RebuildOfSparseGridsMakesOnlyRowsWithContent)
{
    SparseFrom all(0);
    Content content;
    g_content = &content;
    ASSERT_EQ(tilework_create(1), 0);
    content.block(5, 3, 11);
    content.solid(40, 70, 0x30001000);
    Layer* l = make_layer({0, 0, 32 * 64, 32 * 96});
    ASSERT_EQ(l->levels[0]->sparse_rows, 1);
    tile_quadtree_rebuild_set(l, produce);
    expect_levels_match(l, content);
    for (int lv = 0; lv < TILEGRID_LEVELS; lv++) {
        const TileGrid* g = l->levels[lv];
        for (i32 r = g->top; r < g->bottom; r++) {
            const bool holds = r == 3 >> lv || r == 70 >> lv;
            EXPECT_EQ(tilegrid_row_present(g, r), holds) << "level " << lv << " row " << r;
        }
    }
    layer_free(l);
}
