// Moved-layer tile sources: for random shifts and levels, what the moved
// tile source gives equals the level grid physically shifted by the level-0
// shift >> level; above the level threshold, successive 2:1 reductions of
// the threshold level shifted that way. Also the cases the reads treat
// specially: aligned shifts, uniform neighbours, inverted masks.
#include <gtest/gtest.h>

#include <vector>

#include "document/canvas.h"
#include "document/compose.h"
#include "document/layertiles.h"
#include "document/move.h"
#include "document/movesrc.h"
#include "document/quadtree.h"
#include "document/render.h"
#include "document/tilework.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"
#include "support/docfix.h"
#include "support/levelimage.h"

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

// Rebuilds all six levels from level 0 (through a new set, as a move does
// with no shift).
void build_levels(Layer* l)
{
    ASSERT_EQ(tilegrid_set_create(l->new_levels, l->depth, l->type, nullptr, l->levels, 0), 0);
    tile_quadtree_rebuild_set(l, layer_read_level0_shifted);
    tilegrid_set_replace(l->levels, l->new_levels);
}

// Random level-0 content: empty tiles, solids of two values (so equal
// neighbours meet), random blocks and partly covered blocks.
void fill_random(Layer* l, u64 seed, i32 c0, i32 r0, i32 c1, i32 r1)
{
    std::vector<u32> px(1024);
    for (i32 r = r0; r < r1; r++)
        for (i32 c = c0; c < c1; c++) {
            const u64 h = mix(seed + (u64)(c * 131 + r * 7919));
            switch (h % 4) {
            case 1: layer_fill_rect(l, c * 32, r * 32, c * 32 + 32, r * 32 + 32, h & 16 ? 0x40002000 : 0x30001000); break;
            case 2:
            case 3: {
                for (int i = 0; i < 1024; i++) px[i] = grey_pixel(mix(h + (u64)i));
                const i32 inset = h % 4 == 3 ? (i32)(h >> 40) % 20 : 0;
                layer_write_rect(l, c * 32 + inset, r * 32 + inset, c * 32 + 32, r * 32 + 32, px.data(), 32);
                break;
            }
            default: break;
            }
        }
}

LevelImage shifted_image(const TileGrid* g, i32 x0, i32 y0, i32 w, i32 h, i32 dx, i32 dy)
{
    LevelImage im{x0, y0, w, h, std::vector<u32>((size_t)w * h)};
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) im.px[(size_t)y * w + x] = (u32)tilegrid_read_pixel(g, x0 + x - dx, y0 + y - dy);
    return im;
}

struct MoveSources : ::testing::Test {
    TestCanvas tc{300, 200, 1};
    std::vector<Layer*> layers;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        ASSERT_EQ(compose_init(1), 0);
        ASSERT_EQ(tilework_create(1), 0);
    }
    void TearDown() override
    {
        for (Layer*& l : layers) layer_destroy(&tc.c, &l);
        tilework_destroy();
        compose_term();
        tilepool_term();
    }
    Layer* make(u32 type, const Rect& rect)
    {
        LayerCreateParams p = {};
        p.type = type;
        p.has_rect = 1;
        p.rect = rect;
        Layer* l = layer_create(&tc.c, &p, 0);
        EXPECT_NE(l, nullptr);
        layer_setup_render(&tc.c, l); // the layer's own sources
        layers.push_back(l);
        return l;
    }
    // Puts the layer in a move with the shift and threshold.
    static void move(Layer* l, i32 sx, i32 sy, i32 threshold)
    {
        LayerMoveRecord* rec = layer_move_record(l);
        if (!rec->moving) layer_install_moved_sources(l);
        rec->moving = 1;
        rec->shift_x = sx;
        rec->shift_y = sy;
        rec->level_threshold = threshold;
    }
    // The moved source's tile at a level as pixels (all zero for nothing).
    static std::vector<u32> source_tile(Layer* l, u32 level, i32 column, i32 row)
    {
        RenderContext* rc = compose_context(0);
        rc->level = level;
        rc->column = column;
        rc->row = row;
        rc->worker = 0;
        rc->canvas = nullptr;
        std::vector<u32> out(1024, 0);
        const void* t = l->tile_source(rc->slots[0].buffer, l, rc, RENDER_REQUEST_ALL);
        if (t)
            for (int i = 0; i < 1024; i++) out[i] = (u32)l->pixel_format->get_pixel(t, i);
        return out;
    }
};

// Compares a level tile with the expected image; reports the first few
// differing pixels.
::testing::AssertionResult tile_matches(const std::vector<u32>& got, const LevelImage& want, i32 column, i32 row)
{
    int bad = 0;
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) {
            const u32 w = want.at(column * 32 + x, row * 32 + y);
            if (got[(size_t)y * 32 + x] != w && bad++ < 4)
                r << "tile " << column << "," << row << " pixel " << x << "," << y << ": " << std::hex
                  << got[(size_t)y * 32 + x] << " want " << w << std::dec << "; ";
        }
    return bad ? r : ::testing::AssertionSuccess();
}

} // namespace

TEST_F(MoveSources, DirectReadsEqualTheShiftedLevel)
{
    Layer* l = make(LAYER_TYPE_NORM, {-96, -64, 416, 288});
    fill_random(l, 7, -3, -2, 13, 9);
    build_levels(l);
    u64 seed = 99;
    for (int trial = 0; trial < 40; trial++) {
        const u64 h = mix(++seed);
        const i32 sx = (i32)(h % 401) - 200, sy = (i32)((h >> 16) % 301) - 150;
        const u32 level = (u32)((h >> 32) % LAYER_LEVELS);
        SCOPED_TRACE(testing::Message() << "shift " << sx << "," << sy << " level " << level);
        move(l, sx, sy, (i32)level);
        const i32 dx = sx >> level, dy = sy >> level;
        // Tiles around the content at this level, including ones the shift
        // moves content into from outside the grid and out of it.
        const i32 t0 = -8 >> level, t1 = (448 >> level) / 32 + 2;
        const LevelImage want = shifted_image(l->levels[level], t0 * 32, t0 * 32, (t1 - t0) * 32, (t1 - t0) * 32, dx, dy);
        for (i32 r = t0; r < t1; r++)
            for (i32 c = t0; c < t1; c++) ASSERT_TRUE(tile_matches(source_tile(l, level, c, r), want, c, r));
    }
}

TEST_F(MoveSources, CoarseReadsReduceTheShiftedThresholdLevel)
{
    Layer* l = make(LAYER_TYPE_NORM, {-96, -64, 416, 288});
    fill_random(l, 11, -3, -2, 13, 9);
    build_levels(l);
    struct Case {
        i32 sx, sy, threshold;
        u32 level;
    } cases[] = {{3, 0, 0, 2}, {-5, 7, 0, 1}, {37, -41, 1, 3}, {-100, 66, 0, 5}, {64, 32, 2, 4}, {1, 1, 3, 5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << k.sx << "," << k.sy << " threshold " << k.threshold
                                        << " level " << k.level);
        move(l, k.sx, k.sy, k.threshold);
        const u32 steps = k.level - (u32)k.threshold;
        const i32 scale = 1 << steps;
        for (i32 r = -1; r < 2; r++)
            for (i32 c = -1; c < 2; c++) {
                LevelImage want = shifted_image(l->levels[k.threshold], c * 32 * scale, r * 32 * scale, 32 * scale,
                                           32 * scale, k.sx >> k.threshold, k.sy >> k.threshold);
                for (u32 s = 0; s < steps; s++) want = level_image_reduce(want);
                ASSERT_TRUE(tile_matches(source_tile(l, k.level, c, r), want, c, r));
            }
    }
}

TEST_F(MoveSources, AlignedAndUniformReads)
{
    Layer* l = make(LAYER_TYPE_NORM, {0, 0, 256, 128});
    std::vector<u32> px(1024);
    for (int i = 0; i < 1024; i++) px[i] = grey_pixel(mix((u64)i));
    layer_write_rect(l, 32, 32, 64, 64, px.data(), 32);
    // Four solid tiles of one value around (128, 64), then three of them
    // with an empty fourth at (64, 0).
    layer_fill_rect(l, 96, 32, 160, 96, 0x40003000);
    layer_fill_rect(l, 160, 0, 224, 64, 0x40003000);
    layer_fill_rect(l, 160, 0, 192, 32, 0);
    TileGrid* g = l->levels[0];
    u8 scratch[8192];
    u64 v;
    // A shift that is a multiple of 32 reads the one block as it is.
    EXPECT_EQ(tilegrid_read_shifted(g, 32, 32, &v, scratch), 1u);
    EXPECT_EQ(v, g->slot_plane[1][1]);
    EXPECT_EQ(tilegrid_read_shifted(g, 112, 48, &v, scratch), 2u);
    EXPECT_EQ(v, 0x40003000u);
    EXPECT_EQ(tilegrid_probe_shifted(g, 176, 16, &v), 1u); // three solid, one empty
    EXPECT_EQ(tilegrid_read_shifted(g, 176, 16, &v, scratch), 1u);
    EXPECT_EQ(v, (u64)(uintptr_t)scratch);
    EXPECT_EQ(pf_dual16x2.get_pixel(scratch, 0), 0u);
    EXPECT_EQ(pf_dual16x2.get_pixel(scratch, 31 * 32 + 31), 0x40003000u);
    EXPECT_EQ(tilegrid_probe_shifted(g, -40, 300, &v), 0u);
    // The moved source of an aligned shift hands the block itself out.
    move(l, 64, -32, 0);
    RenderContext* rc = compose_context(0);
    rc->level = 0;
    rc->column = 3;
    rc->row = 0;
    EXPECT_EQ(l->tile_source(rc->slots[0].buffer, l, rc, RENDER_REQUEST_ALL), (void*)(uintptr_t)g->slot_plane[1][1]);
    // The layer's own source comes back.
    layer_restore_sources(l);
    EXPECT_EQ(l->tile_source, layer_tile_source_common);
}

TEST_F(MoveSources, MovedMasks)
{
    Layer* m = make(LAYER_TYPE_LMSK, {0, 0, 128, 128});
    layer_fill_rect(m, 0, 0, 32, 32, 0x4000);
    RenderContext* rc = compose_context(0);
    u16 mask_out[1024];
    rc->mask_out = mask_out;
    rc->level = 0;
    // An inverted mask: empty tiles under the shifted area read as solid
    // 0x4000 (everything shows), the stored full tile as nothing.
    m->inverted = 1;
    move(m, 40, 0, 0);
    EXPECT_EQ(m->mask_value_hook, layer_mask_value_moved);
    u64 v;
    rc->column = 3, rc->row = 2;
    EXPECT_EQ(m->mask_state_hook(m, rc), 2u);
    EXPECT_EQ(m->mask_value_hook(m, rc, &v), 2u);
    EXPECT_EQ(v, 0x4000u);
    rc->column = 1, rc->row = 0; // the full tile, seen 40 pixels right: its left 8 columns come from outside
    EXPECT_EQ(m->mask_state_hook(m, rc), 1u);
    ASSERT_EQ(m->mask_value_hook(m, rc, &v), 1u);
    // x 32 to 39 read x -8 to -1 (nothing stored), x 40 to 63 the full tile.
    const u16* block = (const u16*)(uintptr_t)v;
    EXPECT_EQ(block[0], 0x4000);
    EXPECT_EQ(block[7], 0x4000);
    EXPECT_EQ(block[8], 0);
    EXPECT_EQ(block[31 * 32 + 31], 0);
    m->inverted = 0;
    ASSERT_EQ(m->mask_value_hook(m, rc, &v), 1u);
    block = (const u16*)(uintptr_t)v;
    EXPECT_EQ(block[7], 0);
    EXPECT_EQ(block[8], 0x4000);
    layer_restore_sources(m);
    EXPECT_EQ(m->mask_value_hook, layer_mask_value);
}
