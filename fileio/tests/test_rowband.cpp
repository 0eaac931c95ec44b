// Row adapters: rows written into a layer land in its tiles (uniform tiles
// shrink to solid or empty slots), spans are clipped to the transfer, rows
// read back equal what was written, the default converters follow the layer,
// the same tiles come out for any worker count, and the export composite is
// read row by row.
#include <gtest/gtest.h>

#include <random>
#include <string>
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
#include "foundation/memmap.h"
#include "pixel/convert.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"
#include "raster/imgbuf.h"

namespace {

u64 bgra(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

// Codec rows of raw tile pixels: the identity converter.
void copy64(void* dst, const void* src, i32 n, i32, i32, i32, const void*) { memcpy(dst, src, (size_t)n * 8); }
void copy32(void* dst, const void* src, i32 n, i32, i32, i32, const void*) { memcpy(dst, src, (size_t)n * 4); }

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
    thumb_request_set_cancel(&request);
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

// The row reader's render path: every kind of effect and a paper texture,
// content reaching the canvas's right and bottom edges (a partial last band
// and tile column), absent tiles and whole empty bands, dense and sparse
// grids, colour and grey layers, a transfer rectangle off the tile grid:
// every row equals what the compositor makes of the layer alone, for 1, 2, 3
// and 8 workers; a cancel mid-read stops at the next row, and release leaves
// nothing behind.
namespace effects_read {

u8 g_screen;
const HalftoneServices k_screen = {
    [](HalftoneScreen** slot, double, i32, i32, u32, i32) {
        *slot = reinterpret_cast<HalftoneScreen*>(&g_screen);
        return 0;
    },
    [](HalftoneScreen* s) { return s; },
    [](HalftoneScreen** var) { *var = nullptr; },
    // A screen that varies with the position, so a misplaced tile shows.
    [](i16* out, i32 xo, i32 yo, i32 w, i32 h, const HalftoneScreen*, i32 px, i32 py) {
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) out[(yo + y) * 32 + xo + x] = (i16)(((px + x) * 37 + (py + y) * 11) % 0x4000);
    },
};

ImageBuffer* paper(u32 id)
{
    if (id != 5) return nullptr;
    ImageBuffer* img = imgbuf_create(64, 48, 1);
    for (i32 y = 0; y < 48; y++)
        for (i32 x = 0; x < 64; x++) imgbuf_row(img, y)[x] = (u8)(x * 4 + y * 3);
    return img;
}

struct Look {
    const char* name;
    i32 effect;  // LAYER_ATTR_ESEL
    i32 paper;   // LAYER_ATTR_PSEL
};
const Look k_looks[] = {
    {"binary", LAYER_EFFECT_BINARY, 0},
    {"halftone", LAYER_EFFECT_HALFTONE, 0},
    {"fringe", LAYER_EFFECT_FRINGE, 0},
    {"paper", 0, 5},
    {"fringe and paper", LAYER_EFFECT_FRINGE, 5},
    {"binary and paper", LAYER_EFFECT_BINARY, 5},
};

constexpr i32 kW = 161, kH = 83; // a partial last tile column and band

// Content: noise up to the right and bottom edges (and past them), with the
// tile column x 64..95 and the band y 32..63 never written (a sparse grid
// keeps no storage for that band).
void paint(Layer* l, u32 seed, bool grey)
{
    std::mt19937 rng(seed);
    auto fill = [&](i32 x0, i32 y0, i32 x1, i32 y1, u64 v) {
        for (const auto& [a, b] : {std::pair<i32, i32>{x0, x1 < 64 ? x1 : 64}, {x0 > 96 ? x0 : 96, x1}})
            if (a < b) layer_fill_rect(l, a, y0, b, y1, v);
    };
    for (i32 i = 0; i < 60; i++) {
        const bool top = i % 2;
        const i32 x = (i32)(rng() % kW), y = top ? (i32)(rng() % 32) : 64 + (i32)(rng() % (kH - 64));
        const i32 w = 3 + (i32)(rng() % 40), h = 3 + (i32)(rng() % 30);
        const i32 bottom = top ? (y + h < 32 ? y + h : 32) : y + h;
        const u64 a = 0x800 + rng() % 0x3800;
        const u64 v = rng() % (a + 1);
        fill(x, y, x + w, bottom, grey ? a << 16 | v : a << 48 | (a / 2) << 32 | (a / 3) << 16 | v);
    }
    fill(kW - 20, kH - 9, kW + 40, kH + 40, grey ? 0x40001000ull : 0x4000ull << 48 | 0x1000ull << 32 | 0x3000);
}

std::vector<u64> compositor_pixels(Canvas* c)
{
    std::vector<u64> px((size_t)kW * kH);
    RenderContext* rc = compose_context(0);
    for (i32 y = 0; y < kH; y++)
        for (i32 x = 0; x < kW; x++)
            px[(size_t)y * kW + x] = canvas_compose_tile(c, rc, x >> 5, y >> 5, 0, 0)
                                         ? c->pixel_format->get_pixel(rc->slots[0].buffer, (y & 31) * 32 + (x & 31))
                                         : rc->slots[0].value;
    return px;
}

TEST(RowsThroughEffects, EveryLookEdgeAndGridReadsAsTheCompositorShows)
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(tilepool_init(), 0);
    halftone_services = &k_screen;
    effect_paper_image = paper;
    const u64 was_min = tilegrid_sparse_min_tiles();
    for (u8 mode : {0, 1}) // colour, grey
    for (const Look& look : k_looks)
        for (bool sparse : {false, true}) {
            SCOPED_TRACE(std::string(look.name) + (sparse ? " sparse" : " dense") + (mode ? " grey" : " colour"));
            std::vector<std::vector<u64>> first;
            for (i32 workers : {1, 2, 3, 8}) {
                SCOPED_TRACE(workers);
                tilegrid_sparse_min_tiles_set(sparse ? 0 : TILEGRID_SPARSE_MIN_TILES);
                job_set_worker_count_exact(workers);
                ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
                ASSERT_EQ(canvas_core_init(), 0);
                CanvasCreateParams p = {};
                p.format.width = kW;
                p.format.height = kH;
                p.format.resolution = 1857713;
                p.format.color_mode = mode;
                Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
                ASSERT_NE(c, nullptr);
                LayerCreateParams lp = {};
                lp.type = LAYER_TYPE_NORM;
                Layer* l = layer_create(c, &lp, 0);
                ASSERT_NE(l, nullptr);
                canvas_layer_insert(c, nullptr, l);
                ASSERT_EQ(l->levels[0]->sparse_rows != 0, sparse);
                ASSERT_EQ(l->depth, mode ? LAYER_DEPTH_GREY : LAYER_DEPTH_COLOR);
                const u32 bytes = mode ? 4 : 8;
                l->attrs[LAYER_ATTR_ESEL] = look.effect;
                l->attrs[LAYER_ATTR_CBTH] = 40;
                l->attrs[LAYER_ATTR_FRWD] = 5;
                l->attrs[LAYER_ATTR_FRIN] = 100;
                l->attrs[LAYER_ATTR_BHLP] = 20;
                l->attrs[LAYER_ATTR_PSEL] = look.paper;
                l->attrs[LAYER_ATTR_PVAL] = 70;
                l->attrs[LAYER_ATTR_PSCL] = 100;
                layer_setup_render(c, l);
                canvas_rebuild_composition(c);
                paint(l, 7, mode != 0);
                layer_update_effects(c, l, false, true);
                l->attr_changed = 1u << LAYER_ATTR_PSEL; // builds the paper's texture images
                canvas_refresh_layer_effects(c);
                EXPECT_EQ(l->levels[0]->texture != nullptr, look.paper != 0);
                ASSERT_TRUE(layer_renders_through_effects(l));
                if (sparse && look.effect != LAYER_EFFECT_FRINGE) {
                    ASSERT_FALSE(tilegrid_row_present(l->levels[0], 1)) << "the empty band has no storage";
                }

                ASSERT_EQ(compose_init(1), 0);
                const std::vector<u64> want = compositor_pixels(c);

                FileJob job;
                file_job_init(&job);
                progress_init(&job.progress, nullptr, 1);
                job.canvas = c;
                // The whole canvas, then a transfer off the tile grid that
                // starts mid-band and reaches past the canvas.
                const Rect rects[] = {{0, 0, kW, kH}, {5, 37, kW + 9, kH + 6}};
                std::vector<std::vector<u64>> rows(kH, std::vector<u64>(kW));
                for (const Rect& r : rects) {
                    SCOPED_TRACE(r.left);
                    const i32 w = r.right - r.left;
                    std::vector<u8> row((size_t)w * bytes);
                    ASSERT_EQ(row_reader_begin(&job, l, &r, 1, mode ? copy32 : copy64), 0u);
                    for (i32 y = r.top; y < r.bottom; y++) {
                        std::fill(row.begin(), row.end(), 0xAD);
                        ASSERT_EQ(row_reader_read(&job, r.left, r.right, y, row.data(), bytes * 8, nullptr), 0u);
                        for (i32 x = r.left; x < r.right; x++) {
                            u64 got = 0;
                            memcpy(&got, &row[(size_t)(x - r.left) * bytes], bytes);
                            if (x < kW && y < kH) {
                                ASSERT_EQ(got, want[(size_t)y * kW + x]) << x << ", " << y;
                                rows[(size_t)y][(size_t)x] = got;
                            } else {
                                ASSERT_NE(got, 0xADADADADADADADADull >> (64 - 8 * bytes)) << "past the canvas: unwritten " << x << ", " << y;
                            }
                        }
                    }
                    row_reader_end(&job);
                    EXPECT_EQ(job.band_cache, nullptr);
                }
                // The look is not the raw pixels: the comparison above saw the effect.
                i32 changed = 0;
                for (i32 y = 0; y < kH; y++)
                    for (i32 x = 0; x < kW; x++) changed += rows[(size_t)y][(size_t)x] != tilegrid_read_pixel(l->levels[0], x, y);
                EXPECT_GT(changed, 100) << "the layer read as its raw pixels";
                file_job_release(&job);
                EXPECT_EQ(job.band_cache, nullptr) << "the band cache outlived the job";
                EXPECT_EQ(job.band_render_context, nullptr) << "the reader's render context outlived the job";
                if (first.empty()) first = rows;
                EXPECT_EQ(rows, first) << "another worker count read other rows";

                canvas_destroy(&c);
                canvas_core_term();
                compose_term();
                job_pool_stop();
            }
        }
    tilegrid_sparse_min_tiles_set(was_min);
    job_set_worker_count_exact(1);
    halftone_services = nullptr;
    effect_paper_image = nullptr;
    tilepool_term();
}

// A cancel in the middle of a band stops the read at the next row; ending the
// read and releasing the job frees the rendered blocks and the context.
// A binary-colour layer over the test picture, two workers.
struct BinaryLayer : ::testing::Test {
    Canvas* c = nullptr;
    Layer* l = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        job_set_worker_count_exact(2);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(canvas_core_init(), 0);
        ASSERT_EQ(compose_init(1), 0);
        CanvasCreateParams p = {};
        p.format.width = kW;
        p.format.height = kH;
        p.format.resolution = 1857713;
        c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        l = layer_create(c, &lp, 0);
        ASSERT_NE(l, nullptr);
        canvas_layer_insert(c, nullptr, l);
        l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
        l->attrs[LAYER_ATTR_CBTH] = 40;
        layer_setup_render(c, l);
        canvas_rebuild_composition(c);
        paint(l, 3, false);
        layer_update_effects(c, l, false, true);
    }
    void TearDown() override
    {
        if (c) canvas_destroy(&c);
        canvas_core_term();
        compose_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
        tilepool_term();
    }
};

TEST_F(BinaryLayer, CancelMidBandFreesEverything)
{
    ThumbRequest request = {};
    FileJob job;
    file_job_init(&job);
    progress_init(&job.progress, nullptr, 1);
    job.canvas = c;
    job.thumb_group = &request;
    const Rect all = {0, 0, kW, kH};
    std::vector<u64> row(kW);
    ASSERT_EQ(row_reader_begin(&job, l, &all, 1, copy64), 0u);
    for (i32 y = 0; y < 10; y++) ASSERT_EQ(row_reader_read(&job, 0, kW, y, row.data(), 64, nullptr), 0u);
    i32 held = 0;
    for (i32 i = 0; i < job.band_cache_columns; i++) held += job.band_cache[i] != nullptr;
    EXPECT_GT(held, 0) << "the first band was not rendered into the cache";
    thumb_request_set_cancel(&request);
    EXPECT_EQ(row_reader_read(&job, 0, kW, 10, row.data(), 64, nullptr), ERR_CANCELLED);
    row_reader_end(&job);
    EXPECT_EQ(job.band_cache, nullptr);
    file_job_release(&job);
    EXPECT_EQ(job.band_render_context, nullptr) << "the reader's render context outlived the job";
}

// A band whose rendered blocks cannot be had fails with 14 and keeps none of
// them; once memory is back the same rows read as the compositor shows them.
TEST_F(BinaryLayer, BandWithoutMemoryFailsAndTheReadRecovers)
{    const std::vector<u64> want = compositor_pixels(c);

    FileJob job;
    file_job_init(&job);
    progress_init(&job.progress, nullptr, 1);
    job.canvas = c;
    const Rect all = {0, 0, kW, kH};
    std::vector<u64> row(kW);
    ASSERT_EQ(row_reader_begin(&job, l, &all, 1, copy64), 0u);
    ASSERT_EQ(row_reader_read(&job, 0, kW, 0, row.data(), 64, nullptr), 0u);

    // The first band's blocks go back to be taken too. Then no new memory,
    // and every free block of the rendered tiles' size taken.
    row_reader_end(&job);
    ASSERT_EQ(row_reader_begin(&job, l, &all, 1, copy64), 0u);
    void* spare[2] = {mem_alloc(8192), mem_alloc(8192)};
    ASSERT_TRUE(spare[0] && spare[1]);
    MemStats st;
    mem_stats(&st);
    mem_limits_set(0, 0);
    std::vector<void*> taken;
    while (taken.size() < 1000000)
        if (void* b = mem_alloc(8192)) taken.push_back(b);
        else break;
    ASSERT_LT(taken.size(), 1000000u);
    // Two blocks to be had: the band renders two tiles and fails at the third
    // (in guard-page mode freed blocks are not reused: it fails at the first).
    for (void* b : spare) mem_free(b);
    EXPECT_EQ(row_reader_read(&job, 0, kW, 70, row.data(), 64, nullptr), 14u);
    for (i32 i = 0; i < job.band_cache_columns; i++) EXPECT_EQ(job.band_cache[i], nullptr) << i;
    for (void* b : taken) mem_free(b);
    mem_limits_set(st.normal_limit, st.moderated_limit);

    for (i32 y : {70, 71, 64, 5, 82}) {
        ASSERT_EQ(row_reader_read(&job, 0, kW, y, row.data(), 64, nullptr), 0u) << y;
        for (i32 x = 0; x < kW; x++) ASSERT_EQ(row[(size_t)x], want[(size_t)y * kW + x]) << x << ", " << y;
    }
    row_reader_end(&job);
    file_job_release(&job);
    EXPECT_EQ(job.band_cache, nullptr);
    EXPECT_EQ(job.band_render_context, nullptr);
}

} // namespace effects_read

} // namespace
