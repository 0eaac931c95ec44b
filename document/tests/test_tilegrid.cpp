// Tile grids: geometry and planes by layer type, release of plain and shared
// blocks to the pools of the row owners, level sets moving their tiles, and
// the content and exact bounds.
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "document/tests/support/sparsegrids.h"
#include "document/tilegrid.h"
#include "foundation/dapool.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/tests/quiet_log.h"
#include "pixel/pixel_format.h"

namespace {

struct Grids : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        workers = job_worker_count() ? job_worker_count() : 1;
    }
    void TearDown() override { tilepool_term(); }
    u32 workers = 1;

    // Free blocks of the primary pool of a format that owns tile row r.
    u64 pool_count(const PixelFormat* pf, i32 row)
    {
        return tilepool_primary_for_format(pf->format_id)->pools[job_stripe_owner((i32)workers, row)]->count;
    }
};

struct GridHolder {
    TileGrid* g;
    explicit GridHolder(TileGrid* grid) : g(grid) {}
    ~GridHolder() { tilegrid_destroy(g); }
    TileGrid* operator->() { return g; }
};

// Installs a block of the grid's format at tile (c, r), filled with value.
void* put_block(TileGrid* g, i32 c, i32 r, u64 value, u8 extra_flags = 0)
{
    void* b = g->format->tile_alloc(0);
    g->format->fill_tile(b, value);
    tilegrid_row_need(g, r);
    g->flag_plane[r][c] = TILE_BLOCK | extra_flags;
    g->slot_plane[r][c] = (u64)(uintptr_t)b;
    return b;
}

bool has(void* plane) { return plane != nullptr; }

} // namespace

TEST_F(Grids, GeometryFromRectAndLevel)
{
    struct Case {
        Rect rect;
        u32 level;
        Rect tiles, aligned;
    } cases[] = {
        // A negative origin rounds down: x0 = -1 is tile column -1, aligned -8.
        {{-1, 0, 100, 40}, 0, {-1, 0, 4, 2}, {-8, 0, 8, 8}},
        // Level 2 of 100 pixels from 0: (100 + 3) >> 2 = 25 pixels, one column.
        {{0, 0, 100, 100}, 2, {0, 0, 1, 1}, {0, 0, 8, 8}},
        {{-33, -70, 300, 257}, 1, {-1, -2, 5, 5}, {-8, -8, 8, 8}},
        {{256, 512, 257, 513}, 0, {8, 16, 9, 17}, {8, 16, 16, 24}},
    };
    for (const Case& c : cases) {
        GridHolder g(tilegrid_create(4, 0, &c.rect, 0, c.level));
        ASSERT_NE(g.g, nullptr);
        EXPECT_EQ(g->left, c.tiles.left);
        EXPECT_EQ(g->top, c.tiles.top);
        EXPECT_EQ(g->right, c.tiles.right);
        EXPECT_EQ(g->bottom, c.tiles.bottom);
        EXPECT_EQ(g->width, c.tiles.right - c.tiles.left);
        EXPECT_EQ(g->height, c.tiles.bottom - c.tiles.top);
        EXPECT_EQ(g->aligned_left, c.aligned.left);
        EXPECT_EQ(g->aligned_top, c.aligned.top);
        EXPECT_EQ(g->aligned_right, c.aligned.right);
        EXPECT_EQ(g->aligned_bottom, c.aligned.bottom);
        EXPECT_EQ(g->neg_aligned_left, -c.aligned.left);
        EXPECT_EQ(g->level, c.level);
        // Every tile of the aligned rectangle is reachable and starts empty
        // (rows made first, for runs where every grid is sparse).
        for (i32 r = g->aligned_top; r < g->aligned_bottom; r++) {
            ASSERT_TRUE(tilegrid_row_make(g.g, r));
            for (i32 col = g->aligned_left; col < g->aligned_right; col++) {
                ASSERT_EQ(g->flag_plane[r][col], 0);
                ASSERT_EQ(g->slot_plane[r][col], 0u);
                g->flag_plane[r][col] = 0xFF; // writable, no overlap with the slots
                g->slot_plane[r][col] = ~0ull;
            }
        }
        for (i32 r = g->aligned_top; r < g->aligned_bottom; r++) memset(&g->flag_plane[r][g->aligned_left], 0, g->aligned_width);
    }
}

TEST_F(Grids, PlanesByLayerType)
{
    const Rect rect = {0, 0, 64, 64};
    struct Case {
        u32 type, flags, level;
        bool kept, effect, saved, refcount, extra, level_source;
        const PixelFormat* format;
    } cases[] = {
        {1, 0, 0, true, false, true, true, false, true, &pf_mono16},
        {2, 0, 3, true, false, true, false, false, true, &pf_mono16},
        {2, 0, 4, true, false, true, false, false, false, &pf_mono16},
        {4, 0, 0, true, true, true, true, false, true, &pf_color16x4},
        {4, TILEGRID_NO_REFCOUNT, 0, true, true, true, false, false, true, &pf_color16x4},
        {5, 0, 0, false, true, false, false, false, false, &pf_color16x4},
        {6, TILEGRID_EXTRA_PLANE, 0, true, true, false, false, true, false, &pf_color16x4},
        {7, 0, 1, true, true, false, false, false, false, &pf_color16x4},
        {8, 0, 0, false, true, false, false, false, false, &pf_color16x4},
        {14, 0, 0, false, false, false, false, false, false, &pf_color16x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        GridHolder g(tilegrid_create(c.type, 0, &rect, c.flags, c.level));
        ASSERT_NE(g.g, nullptr);
        EXPECT_TRUE(has(g->flag_plane) && has(g->slot_plane));
        EXPECT_EQ(has(g->kept_plane), c.kept);
        EXPECT_EQ(has(g->effect_plane), c.effect);
        EXPECT_EQ(has(g->saved_flags_plane), c.saved);
        EXPECT_EQ(has(g->refcount_plane), c.refcount);
        EXPECT_EQ(has(g->extra_plane), c.extra);
        EXPECT_EQ(g->level_source != nullptr, c.level_source);
        EXPECT_EQ(g->format, c.format);
        EXPECT_EQ(g->render_flags, 1);
    }
    EXPECT_EQ(pixel_format_for(4, 1), &pf_dual16x2);
    EXPECT_EQ(pixel_format_for(14, 2), &pf_mono16);
    EXPECT_EQ(pixel_format_for(1, 0), &pf_mono16);
    EXPECT_EQ(pixel_format_for(10, 0), nullptr);
}

TEST_F(Grids, FolderAndRulerGridsHaveNoPlanesAndUnknownTypesFail)
{
    const Rect rect = {0, 0, 640, 480};
    for (u32 type : {3u, 9u, 13u}) {
        GridHolder g(tilegrid_create(type, 0, &rect, TILEGRID_EXTRA_PLANE, 0));
        ASSERT_NE(g.g, nullptr);
        EXPECT_EQ(g->flag_plane, nullptr);
        EXPECT_EQ(g->extra_plane, nullptr);
        EXPECT_EQ(g->width, 0);
        EXPECT_EQ(g->render_flags, 0);
        Rect out = {1, 2, 3, 4};
        EXPECT_FALSE(tilegrid_bounds(g.g, &out));
        EXPECT_FALSE(tilegrid_exact_bounds(g.g, &out));
        tilegrid_release(g.g); // touches no plane
    }
    err_clear_categories();
    EXPECT_EQ(tilegrid_create(0, 0, &rect, 0, 0), nullptr);
    EXPECT_EQ(tilegrid_create(15, 0, &rect, 0, 0), nullptr);
    ErrorSummary s;
    err_summary_peek(&s);
    ASSERT_GE(s.count, 1u);
    EXPECT_EQ(s.category[0], ERRCAT_INVALID_DATA);
    tilegrid_release(nullptr);
    tilegrid_destroy(nullptr);
}

// A grid whose slot plane cannot be made (its rows of 8 bytes per tile are
// too long for one block while the flag rows are not) fails cleanly: the
// clean-up must not walk the tiles of planes that were never made.
TEST_F(Grids, FailedPlaneLeavesNothingToRelease)
{
    const i32 tiles = (2 << 20) / 8 + 8; // one slot row past 2 MB
    const Rect wide = {0, 0, tiles * 32, 32};
    EXPECT_EQ(tilegrid_create(4, 0, &wide, 0, 0), nullptr);
    // A grid of the same width with one row still works when it fits.
    const Rect fits = {0, 0, ((1 << 20) / 8) * 32, 32};
    GridHolder g(tilegrid_create(4, 0, &fits, 0, 0));
    ASSERT_NE(g.g, nullptr);
    EXPECT_TRUE(has(g->slot_plane));
}

// A block shared with the history keeps the other holders' count in its
// first byte when the grid lets it go; the last holder frees it.
TEST_F(Grids, ReleaseOfCountedBlocks)
{
    const Rect rect = {0, 0, 32 * 6, 32 * 6};
    GridHolder g(tilegrid_create(4, 0, &rect, 0, 0));
    ASSERT_NE(g->refcount_plane, nullptr);
    void* shared = put_block(g.g, 1, 2, 0x1000100010001000ull);
    g->refcount_plane[2][1] = 3;
    void* alone = put_block(g.g, 4, 3, 0x2000200020002000ull);
    g->refcount_plane[3][4] = 1;
    // A tile being changed: the count belongs to the kept block, the new block
    // in the slot is the grid's own.
    void* fresh = put_block(g.g, 0, 5, 0x0400040004000400ull, TILE_KEPT_BLOCK);
    void* kept = pf_color16x4.tile_alloc(0);
    pf_color16x4.fill_tile(kept, 0x0800080008000800ull);
    g->kept_plane[5][0] = (u64)(uintptr_t)kept;
    g->refcount_plane[5][0] = 2;
    tilegrid_row_need(g.g, 0);
    g->flag_plane[0][0] = TILE_SOLID;
    g->slot_plane[0][0] = 0x4000400040004000ull;

    const u64 row3 = pool_count(&pf_color16x4, 3), row5 = pool_count(&pf_color16x4, 5);
    const u64 row2 = pool_count(&pf_color16x4, 2);
    tilegrid_release(g.g);
    // Count 3: still allocated, 2 in its first byte, the plane byte cleared.
    EXPECT_EQ(*(u8*)shared, 2);
    EXPECT_EQ(((u8*)shared)[1], 0x10);
    EXPECT_EQ(g->refcount_plane[2][1], 0);
    // Count 1: back to the pool of the worker owning row 3.
    if (job_stripe_owner((i32)workers, 3) != job_stripe_owner((i32)workers, 5)) {
        EXPECT_EQ(pool_count(&pf_color16x4, 3), row3 + 1);
        EXPECT_EQ(pool_count(&pf_color16x4, 5), row5 + 1);
    } else {
        EXPECT_EQ(pool_count(&pf_color16x4, 3), row3 + 2);
    }
    if (job_stripe_owner((i32)workers, 2) != job_stripe_owner((i32)workers, 3) &&
        job_stripe_owner((i32)workers, 2) != job_stripe_owner((i32)workers, 5)) {
        EXPECT_EQ(pool_count(&pf_color16x4, 2), row2);
    }
    // The kept block keeps one holder; the slot's new block was freed.
    EXPECT_EQ(*(u8*)kept, 1);
    (void)fresh;
    (void)alone;
    for (i32 r = g->aligned_top; r < g->aligned_bottom; r++)
        for (i32 c = g->aligned_left; c < g->aligned_right; c++) {
            ASSERT_EQ(g->flag_plane[r][c], 0);
            ASSERT_EQ(g->slot_plane[r][c], 0u);
            ASSERT_EQ(g->kept_plane[r][c], 0u);
            ASSERT_EQ(g->refcount_plane[r][c], 0);
        }
    EXPECT_FALSE(tilegrid_bounds(g.g, nullptr));
    pf_color16x4.tile_free(0, shared);
    pf_color16x4.tile_free(0, kept);
}

TEST_F(Grids, ReleaseWithoutCountsAndKeptNotOwned)
{
    const Rect rect = {0, 0, 64, 64};
    GridHolder g(tilegrid_create(2, 0, &rect, TILEGRID_NO_REFCOUNT | TILEGRID_KEPT_NOT_OWNED, 0));
    ASSERT_EQ(g->refcount_plane, nullptr);
    put_block(g.g, 1, 1, 0x1234, TILE_KEPT_BLOCK);
    void* kept = pf_mono16.tile_alloc(1);
    g->kept_plane[1][1] = (u64)(uintptr_t)kept;
    const u64 before = pool_count(&pf_mono16, 1);
    tilegrid_release(g.g);
    EXPECT_EQ(pool_count(&pf_mono16, 1), before + 1); // the slot block only
    EXPECT_EQ(g->kept_plane[1][1], 0u);
    pf_mono16.tile_free(1, kept); // still ours: not freed by the release
}

TEST_F(Grids, ContentRectMatchesAScan)
{
    std::mt19937 rng(7);
    const Rect rect = {-300, -100, 900, 700};
    GridHolder g(tilegrid_create(14, 0, &rect, 0, 0));
    for (int round = 0; round < 200; round++) {
        for (i32 r = g->aligned_top; r < g->aligned_bottom; r++)
            if (tilegrid_row_present(g.g, r)) memset(&g->flag_plane[r][g->aligned_left], 0, g->aligned_width);
        const int n = round % 7;
        for (int i = 0; i < n; i++) {
            i32 c = g->left + (i32)(rng() % g->width), r = g->top + (i32)(rng() % g->height);
            tilegrid_row_need(g.g, r);
            g->flag_plane[r][c] = (u8)(1u << (rng() % 8));
        }
        for (u32 mask : {0x03u, 0x20u, 0xFFu}) {
            Rect want = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            bool any = false;
            for (i32 r = g->top; r < g->bottom; r++)
                for (i32 c = g->left; c < g->right; c++)
                    if (g->flag_plane[r][c] & mask) {
                        any = true;
                        want.left = std::min(want.left, c);
                        want.top = std::min(want.top, r);
                        want.right = std::max(want.right, c + 1);
                        want.bottom = std::max(want.bottom, r + 1);
                    }
            Rect got = {7, 7, 7, 7};
            ASSERT_EQ(tilegrid_content_rect(g.g, mask, &got), any);
            ASSERT_EQ(tilegrid_content_rect(g.g, mask, nullptr), any);
            if (any) {
                ASSERT_EQ(got.left, want.left);
                ASSERT_EQ(got.top, want.top);
                ASSERT_EQ(got.right, want.right);
                ASSERT_EQ(got.bottom, want.bottom);
            } else {
                ASSERT_EQ(got.left, 7); // untouched
            }
        }
    }
    const u8 row[] = {0, 0x10, 0, 0x01, 0x10, 0};
    EXPECT_EQ(flagrow_find_first(row, 0, 6, 0x10), 1);
    EXPECT_EQ(flagrow_find_first(row, 2, 6, 0x10), 4);
    EXPECT_EQ(flagrow_find_first(row, 5, 6, 0x10), -1);
    EXPECT_EQ(flagrow_find_last(row, 0, 6, 0x11), 4);
    EXPECT_EQ(flagrow_find_last(row, 0, 4, 0x10), 1);
    EXPECT_EQ(flagrow_find_last(row, 2, 4, 0x10), -1);
}

TEST_F(Grids, ExactBounds)
{
    const Rect rect = {-64, -64, 320, 320};
    GridHolder g(tilegrid_create(4, 0, &rect, 0, 0));
    Rect out;
    // The only content a solid non-zero tile at column 2, row 1.
    tilegrid_row_need(g.g, 1);
    g->flag_plane[1][2] = TILE_SOLID;
    g->slot_plane[1][2] = 0x4000000000000000ull;
    ASSERT_TRUE(tilegrid_exact_bounds(g.g, &out));
    EXPECT_EQ(out.left, 64);
    EXPECT_EQ(out.top, 32);
    EXPECT_EQ(out.right, 96);
    EXPECT_EQ(out.bottom, 64);
    tilegrid_release(g.g);
    // A block of zeros: tile bounds, but no exact bounds.
    put_block(g.g, 3, 3, 0);
    ASSERT_TRUE(tilegrid_bounds(g.g, &out));
    EXPECT_EQ(out.left, 96);
    EXPECT_EQ(out.bottom, 128);
    out = Rect{1, 1, 1, 1};
    EXPECT_FALSE(tilegrid_exact_bounds(g.g, &out));
    EXPECT_EQ(out.left, 1);
    // Single pixels in blocks: the edges come from different tiles, including
    // negative ones, and a zero block in the outer band is looked through.
    void* a = put_block(g.g, -1, 0, 0);
    pf_color16x4.set_pixel(a, 7 * 32 + 5, 0x0001000000000000ull); // (-27, 7)
    void* b = put_block(g.g, 4, -2, 0);
    pf_color16x4.set_pixel(b, 30 * 32 + 31, 0x0000000000010000ull); // (159, -34)
    void* c = put_block(g.g, 1, 5, 0);
    pf_color16x4.set_pixel(c, 20 * 32 + 0, 0x1ull); // (32, 180)
    ASSERT_TRUE(tilegrid_exact_bounds(g.g, &out));
    EXPECT_EQ(out.left, -27);
    EXPECT_EQ(out.top, -34);
    EXPECT_EQ(out.right, 160);
    EXPECT_EQ(out.bottom, 181);
    // A solid tile in the bottom band gives the tile edge.
    g->flag_plane[5][3] = TILE_SOLID;
    g->slot_plane[5][3] = 0x10;
    ASSERT_TRUE(tilegrid_exact_bounds(g.g, &out));
    EXPECT_EQ(out.bottom, 192);
    EXPECT_EQ(out.right, 160);
}

TEST_F(Grids, LevelSetsMoveTilesAndSaveFlags)
{
    TileGrid* old_set[TILEGRID_LEVELS] = {};
    const Rect r0 = {0, 0, 32 * 10, 32 * 10};
    EXPECT_EQ(tilegrid_set_create(old_set, 0, 4, nullptr, nullptr, 0), -1);
    ASSERT_EQ(tilegrid_set_create(old_set, 0, 4, &r0, nullptr, TILEGRID_EXTRA_PLANE), 0);
    EXPECT_EQ(old_set[5]->width, 1);
    EXPECT_NE(old_set[3]->extra_plane, nullptr);
    void* inside = put_block(old_set[0], 9, 9, 0x1111);
    old_set[0]->refcount_plane[9][9] = 2;
    old_set[0]->extra_plane[9][9] = 77;
    put_block(old_set[0], 0, 0, 0x2222); // outside the new bounds: stays with the old set
    tilegrid_row_need(old_set[1], 4);
    old_set[1]->flag_plane[4][4] = TILE_SOLID;
    old_set[1]->slot_plane[4][4] = 5;
    old_set[2]->render_flags = 0x1b;
    old_set[2]->effect_param = 99;

    // Shifted by 8 tiles, so both the origin and the storage differ.
    TileGrid* set[TILEGRID_LEVELS] = {};
    const Rect r1 = {256, 256, 32 * 20, 32 * 20};
    ASSERT_EQ(tilegrid_set_create(set, 0, 4, &r1, old_set, TILEGRID_MOVE_TILES), 0);
    EXPECT_NE(set[3]->extra_plane, nullptr); // the old set's creation flags
    EXPECT_EQ(set[0]->flags & TILEGRID_MOVE_TILES, 0u);
    EXPECT_EQ(set[2]->render_flags, 0x1b);
    EXPECT_EQ(set[2]->effect_param, 99u);
    EXPECT_EQ(set[0]->flag_plane[9][9], TILE_BLOCK);
    EXPECT_EQ(set[0]->slot_plane[9][9], (u64)(uintptr_t)inside);
    EXPECT_EQ(set[0]->refcount_plane[9][9], 2);
    EXPECT_EQ(set[0]->extra_plane[9][9], 77u);
    EXPECT_EQ(set[1]->flag_plane[4][4], TILE_SOLID);
    EXPECT_EQ(old_set[0]->flag_plane[9][9], 0);
    EXPECT_EQ(old_set[0]->slot_plane[9][9], 0u);
    EXPECT_EQ(old_set[0]->flag_plane[0][0], TILE_BLOCK);
    const u64 before = pool_count(&pf_color16x4, 0);
    tilegrid_set_destroy(old_set); // frees only the block that did not move
    EXPECT_EQ(old_set[0], nullptr);
    EXPECT_EQ(pool_count(&pf_color16x4, 0), before + 1);

    tilegrid_row_need(set[0], 8);
    set[0]->flag_plane[8][12] = TILE_SOLID | TILE_CHANGED;
    tilegrid_set_save_flags(set);
    EXPECT_EQ(set[0]->saved_flags_plane[8][12], TILE_SOLID | TILE_CHANGED);
    EXPECT_EQ(set[0]->saved_flags_plane[9][9], TILE_BLOCK);

    // Replace: the other set's grids move over, the replaced ones are destroyed.
    TileGrid* other[TILEGRID_LEVELS] = {};
    ASSERT_EQ(tilegrid_set_create(other, 2, 1, nullptr, set, 0), 0); // rect from set's level 0
    EXPECT_EQ(other[0]->left, 8);
    EXPECT_EQ(other[0]->right, 20);
    EXPECT_EQ(other[0]->format, &pf_mono16);
    TileGrid* keep0 = other[0];
    *(u8*)inside = 0x55;
    set[0]->refcount_plane[9][9] = 2; // another holder keeps the block alive
    tilegrid_set_replace(set, other);
    EXPECT_EQ(set[0], keep0);
    EXPECT_EQ(other[0], nullptr);
    EXPECT_EQ(*(u8*)inside, 1);
    pf_color16x4.tile_free(0, inside);
    tilegrid_set_destroy(set);
}

namespace {

// A DIB of BGRX or BGRA pixels (4 bytes each) built row by row from a function.
struct Dib {
    std::vector<u8> bytes;
    DibInfo info{};
    Dib(i32 w, i32 h, u32 format, bool top_down, u32 (*px)(i32, i32))
    {
        info.format = format;
        info.width = w;
        info.height = h;
        info.stride = w * 4 + 4; // padded rows
        info.bits_per_pixel = 32;
        info.pixel_offset = 16;
        info.top_down = top_down;
        bytes.assign(16 + (size_t)info.stride * h, 0xEE);
        for (i32 y = 0; y < h; y++) {
            u8* row = bytes.data() + 16 + (size_t)info.stride * (top_down ? y : h - 1 - y);
            for (i32 x = 0; x < w; x++) {
                u32 v = px(x, y);
                memcpy(row + 4 * x, &v, 4);
            }
        }
    }
};

u64 cell(TileGrid* g, i32 c, i32 r, u8* flags) { return *flags = g->flag_plane[r][c], g->slot_plane[r][c]; }

} // namespace

TEST_F(Grids, GridFromImage)
{
    // Uniform opaque red, whole tiles: solid tiles only.
    Dib red(64, 96, DIB_FMT_BGRX32, false, [](i32, i32) { return 0x00FF0000u; });
    GridHolder g(tilegrid_from_image(&red.info, red.bytes.data()));
    ASSERT_NE(g.g, nullptr);
    EXPECT_EQ(g->width, 2);
    EXPECT_EQ(g->height, 3);
    EXPECT_EQ(g->format, &pf_color16x4);
    for (i32 r = 0; r < 3; r++)
        for (i32 c = 0; c < 2; c++) {
            u8 f;
            EXPECT_EQ(cell(g.g, c, r, &f), 0x4000400000000000ull);
            EXPECT_EQ(f, TILE_SOLID);
        }
    // Fully transparent: every tile empty.
    Dib clear(70, 40, DIB_FMT_BGRA32, true, [](i32, i32) { return 0x00123456u; });
    GridHolder e(tilegrid_from_image(&clear.info, clear.bytes.data()));
    ASSERT_NE(e.g, nullptr);
    EXPECT_EQ(e->width, 3);
    EXPECT_FALSE(tilegrid_bounds(e.g, nullptr));
    // Bottom-up rows with one distinct pixel; the partial edge tiles hold
    // zeros outside the image.
    Dib dot(40, 33, DIB_FMT_BGRX32, false, [](i32 x, i32 y) { return x == 35 && y == 32 ? 0x000000FFu : 0x00FFFFFFu; });
    GridHolder d(tilegrid_from_image(&dot.info, dot.bytes.data()));
    ASSERT_NE(d.g, nullptr);
    u8 f;
    EXPECT_EQ(cell(d.g, 0, 0, &f), 0x4000400040004000ull);
    EXPECT_EQ(f, TILE_SOLID);
    const void* b = (const void*)(uintptr_t)cell(d.g, 1, 1, &f);
    ASSERT_EQ(f, TILE_BLOCK);
    EXPECT_EQ(pf_color16x4.get_pixel(b, 3), 0x4000000000004000ull);     // (35, 32): blue
    EXPECT_EQ(pf_color16x4.get_pixel(b, 2), 0x4000400040004000ull);     // (34, 32): white
    EXPECT_EQ(pf_color16x4.get_pixel(b, 8), 0u);                        // beyond the width
    EXPECT_EQ(pf_color16x4.get_pixel(b, 32), 0u);                       // beyond the height
    Rect out;
    ASSERT_TRUE(tilegrid_exact_bounds(d.g, &out));
    EXPECT_EQ(out.right, 40);
    EXPECT_EQ(out.bottom, 33);
    // An 8-bit palette image.
    std::vector<u8> pal(16 + 8 + 1024 + 64, 0);
    const u8 entries[8] = {0, 0, 0, 0, 255, 0, 0, 0}; // black, blue
    memcpy(pal.data() + 16, entries, 8);
    for (int i = 0; i < 64; i++) pal[24 + 1024 + i] = (u8)(i & 1);
    DibInfo pi{};
    pi.format = DIB_FMT_PAL8;
    pi.width = 8;
    pi.height = 8;
    pi.stride = 8;
    pi.bits_per_pixel = 8;
    pi.palette_count = 2;
    pi.palette_offset = 16;
    pi.pixel_offset = 24 + 1024;
    pi.top_down = 1;
    GridHolder p(tilegrid_from_image(&pi, pal.data()));
    ASSERT_NE(p.g, nullptr);
    b = (const void*)(uintptr_t)cell(p.g, 0, 0, &f);
    ASSERT_EQ(f, TILE_BLOCK);
    EXPECT_EQ(pf_color16x4.get_pixel(b, 0), 0x4000000000000000ull);
    EXPECT_EQ(pf_color16x4.get_pixel(b, 1), 0x4000000000004000ull);
    EXPECT_EQ(pi.row.palette, nullptr); // the reader's palette pointer is back
    // Descriptions that do not hold together are refused.
    DibInfo bad = red.info;
    bad.stride = 63 * 4;
    EXPECT_EQ(tilegrid_from_image(&bad, red.bytes.data()), nullptr);
    bad = red.info;
    bad.format = DIB_FMT_COUNT;
    EXPECT_EQ(tilegrid_from_image(&bad, red.bytes.data()), nullptr);
    bad = red.info;
    bad.height = 0;
    EXPECT_EQ(tilegrid_from_image(&bad, red.bytes.data()), nullptr);
}

namespace {

// The working area of a canvas: some 6250 x 6250 tiles.
const Rect kWorkArea = {-100000, -100000, 100000, 100000};

u64 mapped_now()
{
    MemStats m = {};
    mem_stats(&m);
    return m.mapped;
}

} // namespace

// A raster grid spanning the whole working area with two tiles at opposite
// corners: storage only for their two rows, every other tile reads empty,
// and the content bounds, the pixels and the release are those of a dense
// grid.
TEST_F(Grids, GridAcrossTheWorkingAreaTakesRowsOnlyWhereWritten)
{
    const u64 base = mapped_now();
    GridHolder g(tilegrid_create(4, 0, &kWorkArea, 0, 0));
    ASSERT_NE(g.g, nullptr);
    EXPECT_EQ(g->sparse_rows, 1);
    EXPECT_EQ(g->width, 6250);
    // Row tables only (about 0.7 MB), mapped in the allocator's chunks of
    // some megabytes; the dense planes were about 1 GB.
    const u64 allowed = mem_guard_enabled() ? 64ull << 20 : 16ull << 20;
    EXPECT_LT(mapped_now(), base + allowed);
    for (i32 r : {g->top, 0, g->bottom - 1}) {
        EXPECT_FALSE(tilegrid_row_present(g.g, r));
        EXPECT_EQ(g->flag_plane[r][g->left], 0);
        EXPECT_EQ(g->slot_plane[r][g->right - 1], 0u);
        EXPECT_EQ(g->kept_plane[r][0], 0u);
        EXPECT_EQ(g->refcount_plane[r][0], 0);
    }
    EXPECT_FALSE(tilegrid_bounds(g.g, nullptr));

    ASSERT_TRUE(tilegrid_row_make(g.g, g->top));
    tilegrid_row_need(g.g, g->bottom - 1);
    EXPECT_TRUE(tilegrid_row_present(g.g, g->top));
    EXPECT_TRUE(tilegrid_row_present(g.g, g->bottom - 1));
    EXPECT_FALSE(tilegrid_row_present(g.g, g->top + 1));
    const u64 with_rows = mapped_now();
    void* a = put_block(g.g, g->left, g->top, 0x1000200030004000ull);
    g->refcount_plane[g->top][g->left] = 1;
    g->flag_plane[g->bottom - 1][g->right - 1] = TILE_SOLID;
    g->slot_plane[g->bottom - 1][g->right - 1] = 0x0101020203030404ull;
    g->kept_plane[g->bottom - 1][g->right - 2] = 9; // a row takes every plane at once
    EXPECT_EQ(tilegrid_read_pixel(g.g, -100000, -100000), 0x1000200030004000ull);
    EXPECT_EQ(tilegrid_read_pixel(g.g, 99999, 99999), 0x0101020203030404ull);
    EXPECT_EQ(tilegrid_read_pixel(g.g, 0, 0), 0u);
    // The rows of the other planes are separate storage: nothing showed up
    // in a row that was not made.
    EXPECT_EQ(g->kept_plane[g->top + 1][g->right - 2], 0u);
    Rect b;
    ASSERT_TRUE(tilegrid_content_rect(g.g, TILE_BLOCK | TILE_SOLID, &b));
    EXPECT_EQ(b.left, g->left);
    EXPECT_EQ(b.top, g->top);
    EXPECT_EQ(b.right, g->right);
    EXPECT_EQ(b.bottom, g->bottom);
    ASSERT_TRUE(tilegrid_exact_bounds(g.g, &b));
    EXPECT_EQ(b.left, -100000);
    EXPECT_EQ(b.bottom, 100000);
    EXPECT_LT(with_rows, base + allowed);

    const u64 pool = pool_count(&pf_color16x4, g->top);
    tilegrid_release(g.g);
    EXPECT_EQ(pool_count(&pf_color16x4, g->top), pool + 1) << "the block went back to its row owner";
    EXPECT_EQ(g->flag_plane[g->top][g->left], 0);
    EXPECT_EQ(g->slot_plane[g->bottom - 1][g->right - 1], 0u);
    EXPECT_EQ(g->refcount_plane[g->top][g->left], 0);
    EXPECT_FALSE(tilegrid_bounds(g.g, nullptr));
    (void)a;

    // A row outside the grid's storage is refused, not made.
    EXPECT_FALSE(tilegrid_row_make(g.g, g->aligned_bottom));
    EXPECT_FALSE(tilegrid_row_make(g.g, g->aligned_top - 1));
}

// Where grids are sparse: small grids dense (every row there from the
// start), large ones sparse at every level; grids wider than the shared
// empty row stay dense; the threshold can make every grid sparse.
TEST_F(Grids, WhichGridsAreSparse)
{
    struct Case {
        Rect rect;
        u64 from;
        u8 sparse;
    };
    const Case cases[] = {
        {{0, 0, 6000, 4000}, TILEGRID_SPARSE_MIN_TILES, 0},
        {{0, 0, 64, 64}, 0, 1},
        {kWorkArea, TILEGRID_SPARSE_MIN_TILES, 1},
        {{0, 0, 32 * 16400, 32 * 8}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rect.right << " x " << k.rect.bottom << " from " << k.from);
        SparseFrom from(k.from);
        GridHolder g(tilegrid_create(4, 0, &k.rect, 0, 0));
        ASSERT_NE(g.g, nullptr);
        EXPECT_EQ(g->sparse_rows, k.sparse);
        EXPECT_EQ(tilegrid_row_present(g.g, g->top), k.sparse == 0);
        EXPECT_TRUE(tilegrid_row_make(g.g, g->top));
        EXPECT_TRUE(tilegrid_row_present(g.g, g->top));
    }
    // The reduced levels follow level 0: level 3 of the working area (some
    // 600 000 tiles, below the threshold on its own) is sparse too.
    for (u32 level : {3u, 5u}) {
        GridHolder g(tilegrid_create(4, 0, &kWorkArea, 0, level));
        ASSERT_NE(g.g, nullptr);
        EXPECT_EQ(g->sparse_rows, 1) << "level " << level;
    }
}

// Level sets of sparse grids move the tiles of the rows that hold any and
// leave the other rows without storage; saving the flags copies the rows
// that exist.
TEST_F(Grids, SparseLevelSetsMoveOnlyRowsWithTiles)
{
    SparseFrom all(0);
    TileGrid* old_set[TILEGRID_LEVELS] = {};
    const Rect r0 = {0, 0, 32 * 40, 32 * 40};
    ASSERT_EQ(tilegrid_set_create(old_set, 0, 4, &r0, nullptr, 0), 0);
    ASSERT_EQ(old_set[0]->sparse_rows, 1);
    tilegrid_row_need(old_set[0], 12);
    void* moved = put_block(old_set[0], 15, 12, 0x1111);
    old_set[0]->refcount_plane[12][15] = 2;
    tilegrid_row_need(old_set[0], 3);
    old_set[0]->flag_plane[3][3] = TILE_SOLID; // outside the new bounds
    old_set[0]->slot_plane[3][3] = 7;

    TileGrid* set[TILEGRID_LEVELS] = {};
    const Rect r1 = {256, 256, 32 * 30, 32 * 30};
    ASSERT_EQ(tilegrid_set_create(set, 0, 4, &r1, old_set, TILEGRID_MOVE_TILES), 0);
    EXPECT_TRUE(tilegrid_row_present(set[0], 12));
    for (i32 r = set[0]->top; r < set[0]->bottom; r++) {
        if (r == 12) continue;
        EXPECT_FALSE(tilegrid_row_present(set[0], r)) << "row " << r;
    }
    EXPECT_EQ(set[0]->flag_plane[12][15], TILE_BLOCK);
    EXPECT_EQ(set[0]->slot_plane[12][15], (u64)(uintptr_t)moved);
    EXPECT_EQ(set[0]->refcount_plane[12][15], 2);
    EXPECT_EQ(old_set[0]->flag_plane[12][15], 0);
    EXPECT_EQ(old_set[0]->flag_plane[3][3], TILE_SOLID);
    tilegrid_set_destroy(old_set);

    set[0]->flag_plane[12][15] |= TILE_CHANGED;
    tilegrid_set_save_flags(set);
    EXPECT_EQ(set[0]->saved_flags_plane[12][15], TILE_BLOCK | TILE_CHANGED);
    EXPECT_EQ(set[0]->saved_flags_plane[20][20], 0);
    set[0]->refcount_plane[12][15] = 1;
    tilegrid_set_destroy(set);
}

// Rows asked for by several threads at once are made once: every thread
// sees the same storage, a tile written through one thread's view is seen
// by all, and destroying the grid gives back everything it took.
TEST_F(Grids, RowsMadeFromSeveralThreadsAtOnce)
{
    SparseFrom all(0);
    const Rect rect = {0, 0, 32 * 256, 32 * 256};
    const u64 base = mapped_now();
    for (int round = 0; round < 3; round++) {
        GridHolder g(tilegrid_create(4, 0, &rect, 0, 0));
        ASSERT_NE(g.g, nullptr);
        std::atomic<int> go{0};
        std::vector<std::thread> threads;
        std::vector<std::vector<u8*>> seen(8);
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&, t] {
                while (!go.load()) {
                }
                for (i32 r = 0; r < 256; r++) {
                    if (!tilegrid_row_make(g.g, r)) return;
                    seen[t].push_back(g->flag_plane[r]);
                }
            });
        go = 1;
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < 8; t++) {
            ASSERT_EQ(seen[t].size(), 256u);
            EXPECT_EQ(seen[t], seen[0]);
        }
        for (i32 r = 0; r < 256; r++) {
            g->flag_plane[r][r] = TILE_CHANGED;
            ASSERT_EQ(seen[3][r][r], TILE_CHANGED);
        }
    }
    // Pages the allocator keeps for reuse stay mapped; the rows do not pile up.
    EXPECT_LT(mapped_now(), base + (mem_guard_enabled() ? 256ull << 20 : 16ull << 20));
}

// Readers on other threads while rows are made and filled: a reader sees a
// tile either still empty or with its value, never another value, and a row
// it finds present has every plane's storage (the kept plane reads zero,
// not a neighbour's data).
TEST_F(Grids, ReadersWhileRowsAreMade)
{
    SparseFrom all(0);
    const Rect rect = {0, 0, 32 * 64, 32 * 512};
    GridHolder g(tilegrid_create(4, 0, &rect, TILEGRID_KEPT_PLANE, 0));
    ASSERT_NE(g.g, nullptr);
    ASSERT_EQ(g->sparse_rows, 1);
    auto value = [](i32 c, i32 r) { return 0x0001000100010001ull * (u64)(1 + ((r * 64 + c) & 0x3FFF)); };
    std::atomic<int> writers_left{2};
    std::atomic<u64> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&, t] {
            for (i32 r = t; r < 512; r += 2) {
                if (!tilegrid_row_make(g.g, r)) break;
                for (i32 c = 0; c < 64; c += 3) {
                    g->slot_plane[r][c] = value(c, r);
                    __atomic_store_n(&g->flag_plane[r][c], (u8)TILE_SOLID, __ATOMIC_RELEASE);
                }
            }
            writers_left--;
        });
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            std::mt19937 rng((u32)t);
            while (writers_left.load() > 0) {
                const i32 r = (i32)(rng() % 512), c = (i32)(rng() % 64);
                // The flag first: a row made after the presence check and
                // filled before the flag read would look like a filled tile
                // of an absent row.
                const u8 f = __atomic_load_n(&g->flag_plane[r][c], __ATOMIC_ACQUIRE);
                const bool present = tilegrid_row_present(g.g, r);
                if (present && g->kept_plane[r][c] != 0) wrong++;
                if (!f) continue;
                if (!present || c % 3 || g->slot_plane[r][c] != value(c, r) ||
                    tilegrid_read_pixel(g.g, c * 32 + 5, r * 32 + 7) != value(c, r))
                    wrong++;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0u);
    for (i32 r = 0; r < 512; r++) {
        ASSERT_TRUE(tilegrid_row_present(g.g, r));
        for (i32 c = 0; c < 64; c++)
            ASSERT_EQ(tilegrid_read_pixel(g.g, c * 32, r * 32), c % 3 ? 0u : value(c, r)) << c << ", " << r;
    }
}
