// Row adapters: rows written into a layer land in its tiles (uniform tiles
// shrink to solid or empty slots), spans are clipped to the transfer, rows
// read back equal what was written, the default converters follow the layer,
// the same tiles come out for any worker count, and the export composite is
// read row by row.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/effects.h"
#include "document/layertiles.h"
#include "document/render.h"
#include "document/layertag.h"
#include "document/tilegrid.h"
#include "fileio/rowband.h"
#include "document/tests/support/plainimage.h"
#include "fileio/thumbrec.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/convert.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

u64 bgra(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

// Codec rows of raw tile pixels: the identity converter.
void copy64(void* dst, const void* src, i32 n, i32, i32, i32, const void*) { memcpy(dst, src, (size_t)n * 8); }

struct Rows : ::testing::Test {
    Canvas* c = nullptr;
    FileJob job;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        file_job_init(&job);
        progress_init(&job.progress, nullptr, 1); // a reporting record (message id set) counts its units
    }
    void TearDown() override
    {
        file_job_release(&job);
        if (c) canvas_destroy(&c);
        job_set_worker_count_exact(1);
        tilepool_term();
    }
    Layer* layer(u32 type = LAYER_TYPE_NORM, u64 option = 0, i32 w = 100, i32 h = 70)
    {
        if (!c) {
            CanvasCreateParams p = {};
            p.format.width = w;
            p.format.height = h;
            p.format.resolution = 1857713;
            c = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY);
            EXPECT_NE(c, nullptr);
        }
        LayerCreateParams lp = {};
        lp.type = type;
        lp.option = option;
        Layer* l = layer_create(c, &lp, 0);
        EXPECT_NE(l, nullptr);
        canvas_layer_insert(c, nullptr, l);
        return l;
    }
    // Tiles of level 0 by state: {empty, block, solid}.
    static std::array<int, 3> states(Layer* l)
    {
        std::array<int, 3> n = {};
        const TileGrid* g = l->levels[0];
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 col = g->left; col < g->right; col++) {
                const u32 s = g->flag_plane[r][col] & TILE_STATE_MASK;
                n[s == TILE_BLOCK ? 1 : s == TILE_SOLID ? 2 : 0]++;
            }
        return n;
    }
};

// A 100 x 70 picture: transparent on top, a flat band, then noise.
std::vector<u64> picture(u32 seed)
{
    std::mt19937 rng(seed);
    std::vector<u64> px(100 * 70, 0);
    for (i32 y = 32; y < 64; y++)
        for (i32 x = 0; x < 100; x++) px[y * 100 + x] = x < 64 ? bgra(0x100, 0x200, 0x300, 0x4000) : rng() | 1;
    for (i32 y = 64; y < 70; y++)
        for (i32 x = 0; x < 100; x++) px[y * 100 + x] = rng() % 3 ? (u64)rng() << 20 | rng() : 0;
    return px;
}

TEST_F(Rows, WriteThenReadBackAndUniformTilesShrink)
{
    Layer* l = layer();
    const std::vector<u64> px = picture(1);
    const Rect all = {0, 0, 100, 70};
    ASSERT_EQ(row_sink_begin(&job, l, &all, 3, copy64), 0u);
    for (i32 y = 0; y < 70; y++) ASSERT_EQ(row_sink_write(&job, 0, 100, y, &px[y * 100], 64, nullptr), 0u);
    row_sink_end(&job);
    EXPECT_EQ(job.progress.done, 100 * 70 * 3);
    for (i32 y = 0; y < 70; y++)
        for (i32 x = 0; x < 100; x++) ASSERT_EQ(tilegrid_read_pixel(l->levels[0], x, y), px[y * 100 + x]);
    const TileGrid* g = l->levels[0];
    EXPECT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, 0u) << "transparent rows: empty";
    EXPECT_EQ(g->flag_plane[1][0] & TILE_STATE_MASK, TILE_SOLID) << "a flat tile: solid";
    EXPECT_EQ(g->slot_plane[1][1], bgra(0x100, 0x200, 0x300, 0x4000));
    EXPECT_EQ(g->flag_plane[1][2] & TILE_STATE_MASK, TILE_BLOCK);
    EXPECT_TRUE(g->flag_plane[1][2] & TILE_CHANGED);

    std::vector<u64> back(100);
    ASSERT_EQ(row_reader_begin(&job, l, &all, 1, copy64), 0u);
    for (i32 y = 0; y < 70; y++) {
        ASSERT_EQ(row_reader_read(&job, 0, 100, y, back.data(), 64, nullptr), 0u);
        ASSERT_EQ(memcmp(back.data(), &px[y * 100], 800), 0) << "row " << y;
    }
    row_reader_end(&job);
}

TEST_F(Rows, TransparentRowsLeaveOnlyEmptyTiles)
{
    Layer* l = layer();
    const Rect all = {0, 0, 100, 70};
    std::vector<u8> zeros(400, 0);
    ASSERT_EQ(row_sink_begin(&job, l, &all, 1, nullptr), 0u);
    for (i32 y = 0; y < 70; y++) ASSERT_EQ(row_sink_write(&job, 0, 100, y, zeros.data(), 32, nullptr), 0u);
    row_sink_end(&job);
    const auto n = states(l);
    EXPECT_EQ(n[1], 0);
    EXPECT_EQ(n[2], 0);
    EXPECT_GT(n[0], 0);
}

TEST_F(Rows, SpansAreClippedToTheTransfer)
{
    Layer* l = layer();
    const Rect part = {10, 5, 60, 40};
    std::vector<u64> row(90);
    for (i32 i = 0; i < 90; i++) row[i] = bgra(i, 1, 2, 0x4000);
    ASSERT_EQ(row_sink_begin(&job, l, &part, 2, copy64), 0u);
    for (i32 y = 0; y < 70; y++) ASSERT_EQ(row_sink_write(&job, -7, 83, y, row.data(), 64, nullptr), 0u);
    row_sink_end(&job);
    EXPECT_EQ(job.progress.done, 50 * 35 * 2) << "only the clipped part counts";
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 10, 5), row[17]);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 59, 39), row[66]);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 9, 5), 0u);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 60, 5), 0u);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 20, 4), 0u);
    EXPECT_EQ(tilegrid_read_pixel(l->levels[0], 20, 40), 0u);
    // Reading a span that starts left of the transfer leaves the destination
    // before it alone.
    std::vector<u64> back(90, 7);
    ASSERT_EQ(row_reader_begin(&job, l, &part, 1, copy64), 0u);
    ASSERT_EQ(row_reader_read(&job, -7, 83, 20, back.data(), 64, nullptr), 0u);
    row_reader_end(&job);
    EXPECT_EQ(back[16], 7u);
    EXPECT_EQ(back[17], row[17]);
    EXPECT_EQ(back[66], row[66]);
    EXPECT_EQ(back[67], 7u);
}

TEST_F(Rows, DefaultConvertersFollowTheLayer)
{
    // Colour raster: premultiplied BGRA8 in, straight BGRA8 out.
    Layer* l = layer();
    const Rect all = {0, 0, 100, 70};
    std::vector<u8> in(400);
    for (i32 x = 0; x < 100; x++) {
        const u8 a = (u8)(x * 2 + 50);
        in[x * 4 + 0] = (u8)(a / 3), in[x * 4 + 1] = (u8)(a / 2), in[x * 4 + 2] = a, in[x * 4 + 3] = a;
    }
    ASSERT_EQ(row_sink_begin(&job, l, &all, 1, nullptr), 0u);
    ASSERT_EQ(row_sink_write(&job, 0, 100, 3, in.data(), 32, nullptr), 0u);
    row_sink_end(&job);
    std::vector<u64> want(100);
    pf_color16x4_from_bgra8(want.data(), in.data(), 100);
    for (i32 x = 0; x < 100; x++) ASSERT_EQ(tilegrid_read_pixel(l->levels[0], x, 3), want[x]);
    std::vector<u8> out(400), out_want(400);
    ASSERT_EQ(row_reader_begin(&job, l, &all, 1, nullptr), 0u);
    ASSERT_EQ(row_reader_read(&job, 0, 100, 3, out.data(), 32, nullptr), 0u);
    row_reader_end(&job);
    img_color16x4_to_bgra8_straight(want.data(), out_want.data(), 100, 1, 100, 400);
    EXPECT_EQ(out, out_want);

    // An inverted layer mask stores the complement of the grey bytes.
    Layer* mask = layer(LAYER_TYPE_LMSK, 1);
    ASSERT_EQ(mask->attrs[LAYER_ATTR_IVLM] & 1, 1);
    std::vector<u8> grey(100, 255);
    grey[0] = 0;
    ASSERT_EQ(row_sink_begin(&job, mask, &all, 1, nullptr), 0u);
    ASSERT_EQ(row_sink_write(&job, 0, 100, 0, grey.data(), 8, nullptr), 0u);
    row_sink_end(&job);
    EXPECT_EQ(tilegrid_read_pixel(mask->levels[0], 0, 0), 0x4000u);
    EXPECT_EQ(tilegrid_read_pixel(mask->levels[0], 1, 0), 0u);
    std::vector<u8> grey_back(100);
    ASSERT_EQ(row_reader_begin(&job, mask, &all, 1, nullptr), 0u);
    ASSERT_EQ(row_reader_read(&job, 0, 100, 0, grey_back.data(), 8, nullptr), 0u);
    row_reader_end(&job);
    EXPECT_EQ(grey_back, grey);

    // A folder: the sink counts and discards, the reader refuses.
    Layer* folder = layer(LAYER_TYPE_FOLD);
    ASSERT_EQ(row_sink_begin(&job, folder, &all, 1, nullptr), 0u);
    const i64 before = job.progress.done;
    EXPECT_EQ(row_sink_write(&job, 0, 100, 0, in.data(), 32, nullptr), 0u);
    row_sink_end(&job);
    EXPECT_EQ(job.progress.done - before, 100);
    EXPECT_EQ(row_reader_begin(&job, folder, &all, 1, nullptr), FILE_ERR_NO_PIXELS);
    // A raster layer of a depth without a converter.
    Layer* odd = layer();
    odd->depth = LAYER_DEPTH_MONO;
    EXPECT_EQ(row_sink_begin(&job, odd, &all, 1, nullptr), 87u);
    EXPECT_EQ(row_reader_begin(&job, odd, &all, 1, nullptr), 87u);
    odd->depth = LAYER_DEPTH_COLOR;
}

TEST_F(Rows, SameTilesForAnyWorkerCount)
{
    const std::vector<u64> px = picture(2);
    const Rect all = {0, 0, 100, 70};
    std::vector<u64> first;
    for (i32 n : {1, 2, 3, 8}) {
        job_set_worker_count_exact(n);
        Layer* l = layer();
        ASSERT_EQ(row_sink_begin(&job, l, &all, 1, copy64), 0u);
        for (i32 y = 0; y < 70; y++) ASSERT_EQ(row_sink_write(&job, 0, 100, y, &px[y * 100], 64, nullptr), 0u);
        row_sink_end(&job);
        std::vector<u64> got;
        for (i32 y = 0; y < 70; y++)
            for (i32 x = 0; x < 100; x++) got.push_back(tilegrid_read_pixel(l->levels[0], x, y));
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first) << n << " workers";
    }
}

TEST_F(Rows, CancelledRequestStopsAtTheNextRow)
{
    Layer* l = layer();
    const Rect all = {0, 0, 100, 70};
    ThumbRequest request = {};
    job.thumb_group = &request;
    std::vector<u64> row(100, 5);
    ASSERT_EQ(row_sink_begin(&job, l, &all, 1, copy64), 0u);
    EXPECT_EQ(row_sink_write(&job, 0, 100, 0, row.data(), 64, nullptr), 0u);
    thumb_request_cancel(&request);
    EXPECT_EQ(row_sink_write(&job, 0, 100, 1, row.data(), 64, nullptr), ERR_CANCELLED);
    row_sink_end(&job);
    ASSERT_EQ(row_reader_begin(&job, l, &all, 1, copy64), 0u);
    EXPECT_EQ(row_reader_read(&job, 0, 100, 0, row.data(), 64, nullptr), ERR_CANCELLED);
    row_reader_end(&job);
    job.thumb_group = nullptr;
}

TEST_F(Rows, CompositeRowsAcrossBlocks)
{
    plain_images_install();
    job.levels[0] = canvas_hooks.image_create(600, 40, 0);
    for (i32 y = 0; y < 40; y++)
        for (i32 x = 0; x < 600; x++)
            plain_image_block(job.levels[0], x, y)[(y & 255) * 256 + (x & 255)] = (u32)(y << 16 | x);
    row_reader_set_weight(&job, 2);
    std::vector<u32> row(400);
    for (i32 y = 0; y < 40; y++) {
        ASSERT_EQ(composite_read_row(&job, 200, 600, y, row.data(), 32), 0u);
        for (i32 i = 0; i < 400; i++) ASSERT_EQ(row[i], (u32)(y << 16 | (200 + i)));
    }
    EXPECT_EQ(job.progress.done, 400 * 40 * 2);
    file_job_release(&job);
    plain_images_uninstall();
}



// A layer seen through an effect is read as it looks, tile for tile what the
// compositor makes of it alone over nothing: binary colour at 50 % keeps the
// left half (alpha above the threshold) and drops the right half, whose raw
// pixels are not empty. Any worker count reads the same rows.
TEST(RowsThroughEffects, LayerIsReadAsItLooks)
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(tilepool_init(), 0);
    std::vector<std::vector<u64>> first;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(canvas_core_init(), 0);
        CanvasCreateParams p = {};
        p.format.width = 150;
        p.format.height = 70;
        p.format.resolution = 1857713;
        Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        Layer* l = layer_create(c, &lp, 0);
        ASSERT_NE(l, nullptr);
        canvas_layer_insert(c, nullptr, l);
        l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
        l->attrs[LAYER_ATTR_CBTH] = 50;
        layer_setup_render(c, l);
        canvas_rebuild_composition(c);
        layer_fill_rect(l, 0, 0, 64, 70, 0x3000ull << 48 | 0x3000ull << 32 | 0x100);
        layer_fill_rect(l, 64, 0, 150, 70, 0x1000ull << 48 | 0x1000ull << 32);
        layer_update_effects(c, l, false, true);
        ASSERT_TRUE(layer_renders_through_effects(l));

        FileJob job;
        file_job_init(&job);
        progress_init(&job.progress, nullptr, 1); // a reporting record (message id set) counts its units
        job.canvas = c;
        const Rect all = {0, 0, 150, 70};
        std::vector<std::vector<u64>> rows(70, std::vector<u64>(150));
        ASSERT_EQ(row_reader_begin(&job, l, &all, 1, copy64), 0u);
        for (i32 y = 0; y < 70; y++) ASSERT_EQ(row_reader_read(&job, 0, 150, y, rows[y].data(), 64, nullptr), 0u);
        row_reader_end(&job);
        file_job_release(&job);

        ASSERT_EQ(compose_init(1), 0);
        RenderContext* rc = compose_context(0);
        for (i32 y = 0; y < 70; y++)
            for (i32 x = 0; x < 150; x++) {
                const u64 want = canvas_compose_tile(c, rc, x >> 5, y >> 5, 0, 0)
                                     ? pf_color16x4.get_pixel(rc->slots[0].buffer, (y & 31) * 32 + (x & 31))
                                     : rc->slots[0].value;
                ASSERT_EQ(rows[y][x], want) << x << ", " << y;
            }
        EXPECT_NE(rows[5][5], 0u) << "the kept half";
        EXPECT_EQ(rows[5][100], 0u) << "the dropped half";
        EXPECT_NE(tilegrid_read_pixel(l->levels[0], 100, 5), 0u) << "raw pixels under the dropped half";
        if (first.empty()) first = rows;
        EXPECT_EQ(rows, first);

        canvas_destroy(&c);
        canvas_core_term();
        compose_term();
        job_pool_stop();
    }
    job_set_worker_count_exact(1);
    tilepool_term();
}

} // namespace
