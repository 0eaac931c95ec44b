// The export composite: alpha kept or flattened by file type and option, the
// background a flattened export starts from, sharing the canvas's display
// levels when they hold the same pixels, the previews' checker backdrop, and
// the same bytes for any worker count.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "fileio/exportcomp.h"
#include "document/tests/support/plainimage.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

// Packs four 16-bit channels with blue in the lowest bits and alpha in the highest. Nothing is
// masked, so an argument above 0xFFFF would spill into the next channel. Full intensity is 0x4000,
// not 0xFFFF.
u64 bgra(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

struct Export : ::testing::Test {
    Canvas* c = nullptr;
    bool core = false;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        plain_images_install();
        start(2);
    }
    // Can be called again in the middle of a test to change the worker count. The canvas and the
    // canvas core go first, then the pool is stopped before the count changes. A test that
    // restarts must make its canvas again.
    void start(i32 n)
    {
        if (c) canvas_destroy(&c);
        if (core) canvas_core_term();
        job_pool_stop();
        job_set_worker_count_exact(n);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(compose_init(n), 0);
        ASSERT_EQ(canvas_core_init(), 0);
        core = true;
    }
    // Runs even when an assertion in SetUp ended it early, so the canvas and the core are ended on
    // condition. The worker count goes back to 1 for whatever test comes next.
    void TearDown() override
    {
        if (c) canvas_destroy(&c);
        compose_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
        if (core) canvas_core_term();
        plain_images_uninstall();
        tilepool_term();
    }
    // A canvas with one raster layer: `pixel` over the left half of the first
    // tile row; the rest of the canvas is uncovered.
    Canvas* make(i32 w, i32 h, u8 background, u32 colour_bgr, u64 pixel, u8 colour_mode = 0)
    {
        CanvasCreateParams p = {};
        p.format.width = w;
        p.format.height = h;
        p.format.background_mode = background;
        p.format.color_mode = colour_mode;
        p.format.resolution = 1857713;
        p.background_color = colour_bgr;
        Canvas* k = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY);
        EXPECT_NE(k, nullptr);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        Layer* l = layer_create(k, &lp, 0);
        EXPECT_NE(l, nullptr);
        canvas_layer_insert(k, nullptr, l);
        // A pixel of 0 means an empty layer: the fill is skipped and the whole canvas stays
        // uncovered.
        if (pixel) {
            u64 value = pixel;
            // A grey canvas stores two 16-bit channels per pixel, so the four-channel value is
            // converted before the fill.
            if (colour_mode == 1) {
                u32 g = 0;
                pf_dual16x2.from_color16x4(&g, &pixel, 1);
                value = g;
            }
            EXPECT_EQ(layer_fill_rect(l, 0, 0, w / 2, 32, value), 0);
        }
        // The fill touches just the layer. The composition is rebuilt from it, and the smaller
        // levels then follow for the whole canvas rectangle.
        layer_refresh_rect(k, l, nullptr);
        canvas_rebuild_composition(k);
        canvas_update_mip_levels(k, &k->rect);
        return k;
    }
    static void job_for(FileJob& job, Canvas* k, u32 type, u8 colour_option = 0, u8 grey_option = 0)
    {
        file_job_init(&job);
        progress_init(&job.progress, nullptr, 1); // a reporting record (message id set) counts its units
        job.canvas = k;
        job.file_type = type;
        // The options hold two bytes per file type, the colour option at 2 x type and the grey
        // option right after it.
        job.file_options[2 * type] = colour_option;
        job.file_options[2 * type + 1] = grey_option;
    }
};

TEST_F(Export, KeepAlphaByTypeAndOption)
{
    c = make(40, 40, 0, 0, 0);
    Canvas* opaque = make(40, 40, 0x21, 0, 0);
    Canvas* grey = make(40, 40, 0, 0, 0, 1);
    u8 o[FILE_JOB_OPTIONS_BYTES] = {};
    // The three results belong to a transparent colour canvas, an opaque colour canvas and a
    // transparent grey one, all asked with the same option bytes. Colour canvases follow the first
    // byte and grey ones the second: PNG with 3 and 0 keeps alpha for colour but not for grey, and
    // with 0 and 5 it is the other way round.
    struct Case {
        u32 type;
        u8 colour, grey_opt;
        bool transparent_colour, opaque_colour, transparent_grey;
    } cases[] = {
        {FILE_TYPE_NEV2, 0, 0, true, false, true},  {FILE_TYPE_PSD, 0, 0, true, false, true},
        {FILE_TYPE_PSB, 0, 0, true, false, true},   {FILE_TYPE_BMP, 0, 0, false, false, false},
        {FILE_TYPE_BMP, 3, 0, true, true, false},   {FILE_TYPE_PNG, 0, 0, false, false, false},
        {FILE_TYPE_PNG, 3, 0, true, true, false},   {FILE_TYPE_PNG, 0, 5, false, false, true},
        {FILE_TYPE_TGA, 3, 0, true, true, false},   {FILE_TYPE_TGA, 2, 0, false, false, false},
        {FILE_TYPE_JPEG, 3, 5, false, false, false}, {FILE_TYPE_NEV1, 3, 5, false, false, false},
    };
    for (const Case& k : cases) {
        // Clearing first leaves no option from the previous row, so the answer depends on this
        // type's two bytes alone.
        memset(o, 0, sizeof o);
        o[2 * k.type] = k.colour;
        o[2 * k.type + 1] = k.grey_opt;
        EXPECT_EQ(export_keeps_alpha(k.type, o, c), k.transparent_colour) << k.type << " " << (int)k.colour;
        EXPECT_EQ(export_keeps_alpha(k.type, o, opaque), k.opaque_colour) << k.type << " " << (int)k.colour;
        EXPECT_EQ(export_keeps_alpha(k.type, o, grey), k.transparent_grey) << k.type << " " << (int)k.grey_opt;
    }
    // TearDown knows just the fixture's canvas, so the two extra ones are destroyed here.
    canvas_destroy(&opaque);
    canvas_destroy(&grey);
}

TEST_F(Export, BackgroundPixelByCode)
{
    const u64 white = bgra(0x4000, 0x4000, 0x4000, 0x4000), black = bgra(0, 0, 0, 0x4000);
    // User colour B 10, G 128, R 255: floor(c x 16384 / 255).
    const u64 user = bgra(10 * 16384 / 255, 128 * 16384 / 255, 16384, 0x4000);
    // Black and the user colour have two codes each; the other codes listed, transparent ones
    // among them, fall back to white.
    struct Case {
        u8 code;
        u64 want;
    } cases[] = {{0x00, white}, {0x01, white}, {0x10, white}, {0x11, black}, {0x30, black},
                 {0x21, user},  {0x40, user},  {0x20, white}, {0x31, white}};
    c = make(8, 8, 0, 0, 0);
    for (const Case& k : cases) {
        c->format.background_mode = k.code;
        // The colour has blue in the low byte, then green, then red. Blue 10 becomes 642 and green
        // 128 becomes 8224, both rounded down.
        c->background_color = 10 | 128 << 8 | 255 << 16;
        EXPECT_EQ(export_background_pixel(c), k.want) << std::hex << (int)k.code;
    }
    // A grey canvas gets the two-channel form.
    c->format.color_mode = 1;
    c->format.background_mode = 0x11;
    // Grey value 0 sits in the low 16 bits and alpha 0x4000 in the high 16.
    EXPECT_EQ(export_background_pixel(c), (u64)0x40000000u);
}

TEST_F(Export, DisplayLevelsAreSharedOnlyWhenTheyHoldTheExport)
{
    // One condition at a time is changed and put back, so a refusal can be traced to a single
    // cause.
    c = make(8, 8, 0x21, 0, 0);
    EXPECT_TRUE(export_display_reusable(c));
    u16 table[4] = {};
    c->color_lut = table;
    EXPECT_FALSE(export_display_reusable(c)) << "a display colour table";
    // The table lives on this function's stack while the canvas lives on until TearDown, so the
    // pointer is taken out again.
    c->color_lut = nullptr;
    // The selection blocks sharing when a selection layer is set, it is visible and it is drawn as
    // more than an outline. Like the table, this layer is on the stack and is detached before the
    // test ends.
    Layer fake = {};
    c->selection_layer = &fake;
    c->selection_visible = 1;
    EXPECT_FALSE(export_display_reusable(c)) << "the selection tints the display";
    c->selection_outline_only = 1;
    EXPECT_TRUE(export_display_reusable(c));
    c->selection_outline_only = 0;
    c->selection_visible = 0;
    EXPECT_TRUE(export_display_reusable(c));
    c->selection_layer = nullptr;
    c->format.background_mode = 0x20;
    EXPECT_FALSE(export_display_reusable(c)) << "transparent";
}

// An opaque canvas with the user background red exports red where no layer
// covers it, twice from the canvas's own display levels, which keep their
// pixels; a composition that never shares them gives the same bytes.
TEST_F(Export, UserBackgroundAndSharedDisplayLevels)
{
    // The layer covers x 0 to 149 and y 0 to 31. The rest shows the background, red in bits 16 to
    // 23.
    c = make(300, 70, 0x21, 0x00FF0000u, bgra(0x1000, 0x2000, 0x3000, 0x4000));
    canvas_compose_all(c, nullptr);
    const std::vector<u32> before = plain_image_pixels(c->display_images[0]);
    // The second round finds the count at 2 again, not 3, so the first release gave its references
    // back.
    for (int round = 0; round < 2; round++) {
        FileJob job;
        job_for(job, c, FILE_TYPE_BMP);
        ASSERT_EQ(export_composite_prepare(&job, true), 0u);
        for (u32 L = 0; L < FILE_JOB_LEVELS; L++) {
            EXPECT_EQ(job.levels[L], c->display_images[L]);
            // One reference belongs to the canvas and one to the job.
            EXPECT_EQ(plain_image_refs(job.levels[L]), 2);
        }
        EXPECT_EQ(job.intg_image, job.levels[0]);
        EXPECT_EQ(job.intg_width, 300u);
        EXPECT_EQ(job.intg_height, 70u);
        // A width of 300 takes two block columns, while 70 rows fit in one block row.
        EXPECT_EQ(job.intg_block_columns, 2u);
        EXPECT_EQ(job.intg_block_rows, 1u);
        EXPECT_EQ(job.intg_channels, 3u);
        // The last pixel of the image, in the corner. The mask drops the top byte, which does not
        // matter for a flattened export.
        EXPECT_EQ(plain_image_pixel(job.levels[0], 299, 69) & 0xFFFFFF, 0xFF0000u) << "R 255, G 0, B 0";
        EXPECT_EQ(plain_image_pixel(job.levels[0], 200, 10) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(plain_image_pixel(job.levels[0], 10, 10) & 0xFFFFFF, 0xBF7F40u) << "the layer";
        // Sharing the levels must still count all the planned work, or the progress would stop
        // short of its end.
        EXPECT_EQ(job.progress.done, job.progress.total);
        export_composite_release(&job);
        EXPECT_EQ(job.levels[0], nullptr);
        EXPECT_EQ(plain_image_refs(c->display_images[0]), 1);
        file_job_release(&job);
    }
    EXPECT_EQ(plain_image_pixels(c->display_images[0]), before);

    // The same composite built into images made here, with no sharing, serves as an independent
    // check of the shared levels.
    PreviewCompositeRecord r = {};
    r.canvas = c;
    r.file_type = FILE_TYPE_BMP;
    for (u32 L = 0; L < FILE_JOB_LEVELS; L++)
        r.levels[L] = canvas_hooks.image_create(c->levels[L]->full_width, c->levels[L]->full_height, display_fill);
    ASSERT_EQ(preview_composite_build(&r), 0u);
    // Inside each level's truncated size (the rest of a block keeps the fill).
    for (u32 L = 0; L < FILE_JOB_LEVELS; L++) {
        const MipLevel* m = c->levels[L];
        // The count rises just for pixels that differ, as the comparison is evaluated first. Three
        // failures per level are reported at most, which keeps a broken level from flooding the
        // output.
        int differ = 0;
        for (i32 y = 0; y < m->height; y++)
            for (i32 x = 0; x < m->width; x++)
                if (plain_image_pixel(r.levels[L], x, y) != plain_image_pixel(c->display_images[L], x, y) &&
                    differ++ < 3)
                    ADD_FAILURE() << "level " << L << " (" << x << ", " << y << "): " << std::hex
                                  << plain_image_pixel(r.levels[L], x, y) << " shared "
                                  << plain_image_pixel(c->display_images[L], x, y);
        canvas_hooks.image_release(&r.levels[L]);
    }
}

// A transparent canvas keeps straight alpha as its own format and is
// flattened onto white as a BMP with the automatic option.
TEST_F(Export, TransparentCanvasStraightOrFlattened)
{
    // Colours are premultiplied: blue 0x1000 at alpha 0x2000 is a straight blue of 0x2000, half of
    // full intensity.
    const u64 half_blue = bgra(0x1000, 0, 0, 0x2000);
    c = make(64, 64, 0x00, 0, half_blue);
    FileJob job;
    job_for(job, c, FILE_TYPE_NEV2);
    ASSERT_EQ(export_composite_prepare(&job, true), 0u);
    // The display levels cannot hold straight alpha, so the job gets images of its own and the
    // canvas's count stays at 1.
    EXPECT_NE(job.levels[0], c->display_images[0]);
    EXPECT_EQ(plain_image_refs(c->display_images[0]), 1);
    EXPECT_EQ(job.intg_channels, 4u);
    EXPECT_EQ(job.intg_alpha, 1);
    const u32 straight = plain_image_pixel(job.levels[0], 5, 5);
    EXPECT_EQ(straight >> 24, 0x7Fu);
    EXPECT_EQ(straight & 0xFF, 0x7Fu) << "0x1000 / 0x2000 -> 0x2000, narrowed";
    EXPECT_EQ(plain_image_pixel(job.levels[0], 50, 50), 0u) << "uncovered stays transparent";
    // Levels 1..10 over white: level 1 at (2, 2) averages four covered pixels.
    const u32 level1 = plain_image_pixel(job.levels[1], 2, 2);
    // From level 1 on the colour is already over white, yet the alpha byte still holds the
    // coverage.
    EXPECT_EQ(level1 >> 24, 0x7Fu);
    EXPECT_EQ((level1 >> 16) & 0xFF, 0x80u) << "red over white: 0 + 255 - 127";
    EXPECT_EQ(level1 & 0xFF, 0xC0u) << "blue over white: 64 + 255 - 127";
    EXPECT_EQ(job.progress.done, job.progress.total);
    // Progress counts whole tiles of 32 x 32 pixels: 64 x 64 is four tiles of 1024, and level 5
    // adds one more.
    EXPECT_EQ(job.progress.total, (i64)(4 + 1) * 1024) << "levels 0 and 5";
    file_job_release(&job);

    job_for(job, c, FILE_TYPE_BMP);
    ASSERT_EQ(export_composite_prepare(&job, false), 0u);
    EXPECT_EQ(job.levels[1], nullptr) << "level 0 only";
    const u32 flat = plain_image_pixel(job.levels[0], 5, 5);
    // Here the blend happens at 16 bits before narrowing. Red is 0 + 0x4000 - 0x2000 = 0x2000,
    // narrowed to 0x7F, and blue is 0x1000 + 0x2000 = 0x3000, narrowed to 0xBF.
    EXPECT_EQ(flat, 0x007F7FBFu) << "colour over white, alpha byte 0";
    EXPECT_EQ(plain_image_pixel(job.levels[0], 50, 50), 0x00FFFFFFu);
    EXPECT_EQ(job.intg_channels, 3u);
    file_job_release(&job);
    EXPECT_EQ(job.levels[0], nullptr);
}

TEST_F(Export, SameBytesForAnyWorkerCount)
{
    std::vector<u32> first[2];
    for (i32 n : {1, 2, 3, 8}) {
        // Ends the previous round's canvas along with the pool, which is why the canvas is made
        // anew below.
        start(n);
        c = make(300, 300, 0x00, 0, bgra(0x0800, 0x1000, 0x1800, 0x2000));
        FileJob job;
        job_for(job, c, FILE_TYPE_PNG, 3);
        ASSERT_EQ(export_composite_prepare(&job, true), 0u);
        const std::vector<u32> l0 = plain_image_pixels(job.levels[0]), l3 = plain_image_pixels(job.levels[3]);
        // The single-worker run comes first and becomes the reference for the other counts.
        if (first[0].empty()) {
            first[0] = l0;
            first[1] = l3;
        } else {
            EXPECT_EQ(l0, first[0]) << n << " workers";
            EXPECT_EQ(l3, first[1]) << n << " workers";
        }
        // The job refers to the canvas, so it is released before the next start destroys that
        // canvas.
        file_job_release(&job);
    }
}

TEST_F(Export, CheckerTilesByBackgroundCode)
{
    c = make(8, 8, 0x11, 0, 0);
    u64 tile[1024];
    // Returns the colours of the two kinds of square, at x 0 and x 16 of the first row, after
    // checking that the 32 x 32 tile repeats them diagonally. The code and colour stay set on the
    // canvas afterwards.
    auto pair = [&](u8 code, u32 bgr) {
        c->format.background_mode = code;
        c->background_color = bgr;
        preview_checker_fill(tile, c);
        EXPECT_EQ(tile[0], tile[15 * 32 + 15]);
        EXPECT_EQ(tile[16], tile[16 * 32]) << "squares of 16";
        EXPECT_EQ(tile[16 * 32 + 16], tile[0]);
        return std::make_pair(tile[0], tile[16]);
    };
    // The two squares lie 1024 above and below the base colour. Black is first lifted to 1024,
    // which gives 2048 (0x800) and 0.
    EXPECT_EQ(pair(0x11, 0), std::make_pair(bgra(0x800, 0x800, 0x800, 0x4000), bgra(0, 0, 0, 0x4000)));
    EXPECT_EQ(pair(0x30, 0), std::make_pair(bgra(0x800, 0x800, 0x800, 0x4000), bgra(0, 0, 0, 0x4000)));
    // White is pulled down to 15360, black up to 1024 (B, G, R of the code).
    EXPECT_EQ(pair(0x21, 0xFFFFFF), std::make_pair(bgra(16384, 16384, 16384, 0x4000), bgra(14336, 14336, 14336, 0x4000)));
    EXPECT_EQ(pair(0x40, 0x000000), std::make_pair(bgra(2048, 2048, 2048, 0x4000), bgra(0, 0, 0, 0x4000)));
    // Red: its own channel scaled to 15360, the others 0 + 1024 / clamped.
    EXPECT_EQ(pair(0x21, 0xFF0000), std::make_pair(bgra(1024, 1024, 16384, 0x4000), bgra(0, 0, 14336, 0x4000)));
    // A dark colour: its brightest channel (blue 8 -> 514) is lifted to 1024,
    // the others to 16384 - 16384 x 15360 / 15870 = 526.52 -> 527.
    EXPECT_EQ(pair(0x40, 0x000008), std::make_pair(bgra(2048, 1551, 1551, 0x4000), bgra(0, 0, 0, 0x4000)));
    // This code counts as white whatever the user colour: 15360 plus and minus 1024 is 0x4000 and
    // 0x3800.
    EXPECT_EQ(pair(0x20, 0), std::make_pair(bgra(0x4000, 0x4000, 0x4000, 0x4000), bgra(0x3800, 0x3800, 0x3800, 0x4000)));
    // The transparent codes take the canvas's own checker.
    c->format.background_mode = 0x10;
    // The canvas's own tiles must be refilled after the code changes, or the comparison would meet
    // the checker of an earlier code.
    canvas_fill_background_tiles(c);
    preview_checker_fill(tile, c);
    EXPECT_EQ(memcmp(tile, c->levels[0]->background, LEVEL_BACKGROUND_BYTES), 0);
    // A grey canvas gets its two-channel pixels.
    c->format.background_mode = 0x11;
    c->format.color_mode = 1;
    // Grey pixels take four bytes instead of eight, so the same 1024 pixels need half the room.
    u32 grey[1024];
    preview_checker_fill(grey, c);
    EXPECT_EQ(grey[0], 0x40000800u);
    EXPECT_EQ(grey[16], 0x40000000u);
}

// The dialog's preview of a transparent canvas shows the checker where no
// layer covers it; of an opaque one, the display levels are shared.
TEST_F(Export, PreviewOverTheChecker)
{
    c = make(64, 64, 0x00, 0, bgra(0, 0, 0x4000, 0x4000));
    FileJob job;
    job_for(job, c, FILE_TYPE_PNG);
    ASSERT_EQ(preview_composite_prepare(&job), 0u);
    for (u32 L = 0; L < FILE_JOB_LEVELS; L++) ASSERT_NE(job.preview_levels[L], nullptr);
    EXPECT_EQ(plain_image_pixel(job.preview_levels[0], 5, 5), 0x00FF0000u);
    u64 checker[1024];
    preview_checker_fill(checker, c);
    // Repeats the narrowing from 16 to 8 bits, without alpha: 0x2000 gives (8192 + 32) x 1020 >>
    // 16 = 127, and 0x4000 gives 255.
    auto narrow = [](u64 p) {
        auto n = [](u32 v) { return (u32)(((v + 32) * 1020) >> 16) > 255 ? 255u : (((v + 32) * 1020) >> 16); };
        return n(p & 0xFFFF) | n((p >> 16) & 0xFFFF) << 8 | n((p >> 32) & 0xFFFF) << 16;
    };
    // The layer ends at x 31 and y 31, so this pixel is uncovered. Its position is a multiple of
    // 32 and so falls on the tile's first pixel; x 48 falls on pixel 16.
    EXPECT_EQ(plain_image_pixel(job.preview_levels[0], 32, 32), narrow(checker[0]));
    EXPECT_EQ(plain_image_pixel(job.preview_levels[0], 48, 32), narrow(checker[16]));
    // If both squares narrowed to one colour, the two checks above could not tell a checker from a
    // flat fill.
    EXPECT_NE(narrow(checker[0]), narrow(checker[16]));
    file_job_release(&job);

    Canvas* opaque = make(64, 64, 0x01, 0, 0);
    job_for(job, opaque, FILE_TYPE_PNG);
    ASSERT_EQ(preview_composite_prepare(&job), 0u);
    EXPECT_EQ(job.preview_levels[0], opaque->display_images[0]);
    file_job_release(&job);
    // Releasing the job returned its shared reference, leaving the canvas as the owner before it
    // is destroyed.
    EXPECT_EQ(plain_image_refs(opaque->display_images[0]), 1);
    canvas_destroy(&opaque);
}

} // namespace
