// The display pyramid written into real block images: idle compositing that
// is interrupted and resumed, tile flags, the whole-canvas integration
// against a flatten done in double precision, the direct render, and the same
// bytes for any worker count.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/integrate.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "pixel/misc.h"
#include "pixel/pixel_format.h"
#include "view/image32.h"
#include "view/viewcore.h"

namespace {

u64 bgra(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

// A random premultiplied pixel: channels at most alpha; some transparent.
u64 random_pixel(std::mt19937& rng)
{
    const u32 a = rng() % 5 == 0 ? 0 : rng() % 0x4001;
    if (!a) return 0;
    return bgra(rng() % (a + 1), rng() % (a + 1), rng() % (a + 1), a);
}

struct Spec {
    u32 type;
    u8 depth;
    i32 blend, opacity, clip;
};

struct Display : ::testing::Test {
    Canvas* c = nullptr;
    i32 workers = 1;

    void start(i32 n)
    {
        workers = n;
        job_set_worker_count_exact(n);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(compose_init(n), 0);
        if (core) canvas_core_term();
        ASSERT_EQ(canvas_core_init(), 0);
        core = true;
    }
    bool core = false;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        ASSERT_EQ(view_module_init(), 0);
    }
    void TearDown() override
    {
        if (c) canvas_destroy(&c);
        canvas_set_session_poll(nullptr);
        compose_term();
        job_pool_stop();
        job_set_worker_count_exact(1);
        if (core) canvas_core_term();
        view_module_term();
        tilepool_term();
    }
    Canvas* make_canvas(i32 w, i32 h, u8 background = 0)
    {
        CanvasCreateParams p = {};
        p.format.width = w;
        p.format.height = h;
        p.format.background_mode = background;
        p.format.resolution = 1857713;
        Canvas* k = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        EXPECT_NE(k, nullptr);
        return k;
    }
    // Layers in list order (topmost first), each with seeded random content:
    // whole random tiles, solid tiles and empty ones.
    std::vector<Layer*> fill_layers(Canvas* k, const std::vector<Spec>& specs, u32 seed)
    {
        std::mt19937 rng(seed);
        std::vector<Layer*> out;
        for (const Spec& s : specs) {
            LayerCreateParams p = {};
            p.type = s.type;
            Layer* l = layer_create(k, &p, 0);
            EXPECT_NE(l, nullptr);
            l->folder_depth = s.depth;
            l->attrs[LAYER_ATTR_BLND] = s.blend;
            l->attrs[LAYER_ATTR_OPAC] = s.opacity;
            l->attrs[LAYER_ATTR_CGRP] = s.clip;
            canvas_layer_insert(k, nullptr, l);
            out.push_back(l);
            if (s.type == LAYER_TYPE_FOLD) continue;
            for (i32 r = 0; r < k->tiles_y; r++)
                for (i32 col = 0; col < k->tiles_x; col++) {
                    const u32 kind = rng() % 4;
                    if (kind == 0) continue;
                    if (kind == 1) {
                        layer_fill_rect(l, col * 32, r * 32, col * 32 + 32, r * 32 + 32, random_pixel(rng));
                        continue;
                    }
                    std::vector<u64> px(1024);
                    for (u64& v : px) v = random_pixel(rng);
                    EXPECT_EQ(layer_write_rect(l, col * 32, r * 32, col * 32 + 32, r * 32 + 32, px.data(), 32), 0);
                }
            layer_refresh_rect(k, l, nullptr);
        }
        canvas_rebuild_composition(k);
        canvas_update_mip_levels(k, &k->rect);
        return out;
    }
    static std::vector<u32> pixels(Canvas* k)
    {
        std::vector<u32> v;
        for (u32 L = 0; L < CANVAS_LEVELS; L++) {
            const Image32* im = k->display_images[L];
            for (i32 y = 0; y < im->height; y++)
                for (i32 x = 0; x < im->width; x++) v.push_back(image32_pixel(im, x, y));
        }
        return v;
    }
    // Runs the idle compositing steps until all finish.
    static void compose_idle(Canvas* k, int* rounds = nullptr)
    {
        canvas_restart_compositing(k);
        int n = 0;
        while (!canvas_compose_level0_step(k)) n++;
        for (u32 L = 1; L < CANVAS_LEVELS; L++)
            while (!canvas_finish_level_step(k, L)) n++;
        if (rounds) *rounds = n;
    }
};

const std::vector<Spec> k_stack = {
    {LAYER_TYPE_NORM, 0, BLEND_SCREEN, 40, 0},
    {LAYER_TYPE_NORM, 0, BLEND_MULTIPLY, 60, 0},
    {LAYER_TYPE_NORM, 0, BLEND_NORMAL, 100, 0},
};

// A session arriving at random tiles stops every worker after its tile; the
// next passes go on where they stopped and the images come out as from an
// uninterrupted run.
std::atomic<i64> g_polls_left;
bool poll_countdown() { return --g_polls_left < 0; }

TEST_F(Display, InterruptedCompositingEqualsUninterrupted)
{
    start(3);
    for (u32 seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        c = make_canvas(300, 170);
        fill_layers(c, k_stack, seed);
        compose_idle(c);
        const std::vector<u32> want = pixels(c);
        canvas_destroy(&c);

        c = make_canvas(300, 170);
        fill_layers(c, k_stack, seed);
        std::mt19937 rng(seed * 77);
        canvas_set_session_poll([] { return poll_countdown(); });
        canvas_restart_compositing(c);
        int stops = 0;
        for (;;) {
            g_polls_left = (i64)(rng() % 12);
            if (canvas_compose_level0_step(c)) break;
            stops++;
        }
        for (u32 L = 1; L < CANVAS_LEVELS; L++)
            for (;;) {
                g_polls_left = (i64)(rng() % 4);
                if (canvas_finish_level_step(c, L)) break;
            }
        canvas_set_session_poll(nullptr);
        EXPECT_GT(stops, 3) << "the run was hardly interrupted";
        EXPECT_EQ(pixels(c), want);
        // Nothing left to compose or present.
        for (u32 L = 0; L < CANVAS_LEVELS; L++) {
            const MipLevel* m = c->levels[L];
            for (i32 y = 0; y < m->full_tiles_y; y++)
                for (i32 x = 0; x < m->full_tiles_x; x++)
                    EXPECT_EQ(m->tile_flags[y][x] & 0xE3, 0) << L << " " << x << "," << y;
        }
        canvas_destroy(&c);
    }
}

// A tile with only the display and view bits is not composed and ends with no
// flags at all; a dirty tile ends with the composed bit presented away.
TEST_F(Display, TileWithoutDirtyBitIsNotComposed)
{
    start(2);
    c = make_canvas(96, 64);
    c->history_thumb_level = -1;
    fill_layers(c, k_stack, 9);
    compose_idle(c);
    const std::vector<u32> before = pixels(c);
    // New content under tile (1, 0) but only 0x41 there; tile (2, 1) dirty.
    layer_fill_rect(c->layers.first, 0, 0, 96, 64, bgra(0x4000, 0, 0, 0x4000));
    u8** f = c->levels[0]->tile_flags;
    f[0][1] = 0x41;
    f[1][2] = LEVEL_TILE_CHANGED;
    c->worker_progress[0].pending = c->worker_progress[1].pending = 0x2;
    ASSERT_TRUE(canvas_compose_level0_step(c));
    EXPECT_EQ(f[0][1], 0);
    EXPECT_EQ(f[1][2], LEVEL_TILE_PROPAGATE);
    const Image32* im = c->display_images[0];
    EXPECT_EQ(image32_pixel(im, 40, 10), before[10 * 96 + 40]) << "tile (1, 0) was composed";
    EXPECT_NE(image32_pixel(im, 70, 40), before[40 * 96 + 70]) << "tile (2, 1) was not composed";
}

// Reference flatten in double precision of the layers of the integration test.
struct Rgba {
    double c[4];
};
Rgba unpack(u64 p)
{
    Rgba r;
    for (int i = 0; i < 4; i++) r.c[i] = (double)((p >> (16 * i)) & 0xFFFF) / 16384.0;
    return r;
}
Rgba blend(const Rgba& d, Rgba s, i32 mode, double op, bool atop)
{
    for (double& v : s.c) v *= op;
    const double sa = s.c[3], da = d.c[3];
    Rgba o;
    for (int i = 0; i < 4; i++) {
        const double S = s.c[i], D = d.c[i];
        double v;
        if (i == 3) v = sa + da - sa * da;
        else if (mode == BLEND_MULTIPLY) v = D * (1 - sa) + S * (1 - da) + D * S;
        else if (mode == BLEND_SCREEN) v = S + D - S * D;
        else v = S + D * (1 - sa);
        o.c[i] = v;
    }
    if (atop) {
        // Atop: mul(S, Da) + mul(d, 1 - Sa), alpha of the destination.
        for (int i = 0; i < 3; i++) o.c[i] = s.c[i] * da + d.c[i] * (1 - sa);
        o.c[3] = da;
    }
    return o;
}

// Writer of the test: every channel of the premultiplied pixel to 8 bits.
void write_all4(u32* dst, const u64* tile, i32 w, i32 rows, i32 stride)
{
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < w; x++) {
            const u64 p = tile[y * 32 + x];
            u32 v = 0;
            for (int i = 0; i < 4; i++) v |= (u32)pxconv_narrow((p >> (16 * i)) & 0xFFFF) << (8 * i);
            dst[y * stride + x] = v;
        }
}

TEST_F(Display, IntegrationMatchesDoubleFlatten)
{
    start(2);
    c = make_canvas(100, 70);
    // Topmost first: a screen layer at 40 %, a folder at 80 % holding a
    // normal layer at 70 %, a clipped layer at 50 % on a base at 90 %, a
    // multiply layer at 60 %, and an opaque-ish bottom layer.
    const std::vector<Spec> specs = {
        {LAYER_TYPE_NORM, 0, BLEND_SCREEN, 40, 0},   {LAYER_TYPE_FOLD, 0, BLEND_NORMAL, 80, 0},
        {LAYER_TYPE_NORM, 1, BLEND_NORMAL, 70, 0},   {LAYER_TYPE_NORM, 0, BLEND_NORMAL, 50, 1},
        {LAYER_TYPE_NORM, 0, BLEND_NORMAL, 90, 0},   {LAYER_TYPE_NORM, 0, BLEND_MULTIPLY, 60, 0},
        {LAYER_TYPE_NORM, 0, BLEND_NORMAL, 100, 0},
    };
    std::vector<Layer*> L = fill_layers(c, specs, 5);
    Image32* target = image32_create(100, 70, nullptr, 0x12345678);
    ASSERT_NE(target, nullptr);
    IntegrationJob job = {};
    job.canvas = c;
    job.tile_writer = write_all4;
    job.targets[0] = target;
    canvas_integrate(&job);
    auto px = [](Layer* l, i32 x, i32 y) { return unpack(tilegrid_read_pixel(l->levels[0], x, y)); };
    i32 worst = 0;
    for (i32 y = 0; y < 70; y++)
        for (i32 x = 0; x < 100; x++) {
            Rgba acc = {};
            acc = blend(acc, px(L[6], x, y), BLEND_NORMAL, 1.0, false);
            acc = blend(acc, px(L[5], x, y), BLEND_MULTIPLY, 0.6, false);
            Rgba group = blend(px(L[4], x, y), px(L[3], x, y), BLEND_NORMAL, 0.5, true);
            acc = blend(acc, group, BLEND_NORMAL, 0.9, false);
            Rgba folder = blend(Rgba{}, px(L[2], x, y), BLEND_NORMAL, 0.7, false);
            acc = blend(acc, folder, BLEND_NORMAL, 0.8, false);
            acc = blend(acc, px(L[0], x, y), BLEND_SCREEN, 0.4, false);
            const u32 got = image32_pixel(target, x, y);
            for (int i = 0; i < 4; i++) {
                const i32 want = (i32)std::lround(acc.c[i] * 255.0);
                const i32 d = std::abs((i32)((got >> (8 * i)) & 0xFF) - want);
                worst = d > worst ? d : worst;
            }
        }
    EXPECT_LE(worst, 1);
    // Beyond the canvas the edge blocks keep the target's fill.
    const u32* block = image32_block(target, 0, 64);
    EXPECT_EQ(block[69 * 256 + 100], 0x12345678u);
    EXPECT_EQ(block[80 * 256 + 10], 0x12345678u);
    image32_release(&target);
}

// A canvas without visible layers integrates to the background pixel, over
// the default background tile when the kind asks for it.
TEST_F(Display, IntegrationOfEmptyCanvasIsTheBackground)
{
    start(1);
    c = make_canvas(40, 40);
    Image32* target = image32_create(40, 40, nullptr, 0);
    IntegrationJob job = {};
    job.canvas = c;
    job.tile_writer = write_all4;
    job.targets[0] = target;
    job.background_pixel = bgra(0x2000, 0x1000, 0, 0x4000);
    canvas_integrate(&job);
    EXPECT_EQ(image32_pixel(target, 39, 39), 0xFF00407Fu);
    job.background_pixel = 0;
    job.background_kind = INTEGRATE_BG_DEFAULT;
    CanvasProgress progress = {};
    progress.message = 1; // a reporting record counts its units
    job.progress = &progress;
    canvas_integrate(&job);
    EXPECT_EQ(image32_pixel(target, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(progress.done, 2 * 2 * 1024) << "a row of two tiles, twice";
    image32_release(&target);
}

// Idle compositing, integration with levels and the direct render give the
// same bytes with 1, 2, 3 and 8 workers.
TEST_F(Display, SameBytesForAnyWorkerCount)
{
    std::vector<u32> first_idle, first_integ, first_direct;
    for (i32 n : {1, 2, 3, 8}) {
        SCOPED_TRACE(n);
        start(n);
        c = make_canvas(333, 290);
        c->selection_visible = 0;
        fill_layers(c, k_stack, 21);
        compose_idle(c);
        std::vector<u32> idle = pixels(c);

        Image32* targets[11];
        i32 w = 333, h = 290;
        for (i32 L = 0; L < 11; L++) {
            targets[L] = image32_create(w, h, nullptr, 0);
            w = (w + 1) / 2 > 1 ? (w + 1) / 2 : 1;
            h = (h + 1) / 2 > 1 ? (h + 1) / 2 : 1;
        }
        IntegrationJob job = {};
        job.canvas = c;
        job.tile_writer = pxconv_color16x4_to_bgra8;
        job.build_levels = 1;
        for (i32 L = 0; L < 11; L++) job.targets[L] = targets[L];
        canvas_integrate(&job);
        std::vector<u32> integ;
        for (Image32* t : targets)
            for (i32 y = 0; y < t->height; y++)
                for (i32 x = 0; x < t->width; x++) integ.push_back(image32_pixel(t, x, y));
        for (Image32*& t : targets) image32_release(&t);

        // Direct render of level 1 over the whole canvas after a change.
        layer_fill_rect(c->layers.first, 10, 10, 300, 250, bgra(0x800, 0x1000, 0x1800, 0x2000));
        canvas_invalidate_rect(c, &c->rect);
        canvas_update_mip_levels(c, &c->rect);
        c->display_level = 1;
        display_render_launch(c, 1, &c->rect, false, LEVEL_TILE_VIEW);
        std::vector<u32> direct = pixels(c);

        if (first_idle.empty()) {
            first_idle = idle;
            first_integ = integ;
            first_direct = direct;
        } else {
            EXPECT_EQ(idle, first_idle);
            EXPECT_EQ(integ, first_integ);
            EXPECT_EQ(direct, first_direct);
        }
        // The integrated level 0 is the idle pass's level 0 (no selection,
        // opaque white background mode... here transparent: both over the
        // same background) when the background kind matches.
        canvas_destroy(&c);
        compose_term();
        job_pool_stop();
    }
}

// The direct render: on the calling thread below 128 level pixels, on the
// pool from there (after aligning to 4); coarse levels write only where
// level 0 is still dirty, keep 0x80 for the idle pass, and a rectangle
// outside the canvas renders nothing.
TEST_F(Display, DirectRenderThresholdsAndCoarseLevels)
{
    start(2);
    c = make_canvas(512, 256);
    fill_layers(c, k_stack, 4);
    compose_idle(c);
    struct Case {
        Rect r;
        bool pool;
    } cases[] = {{{0, 0, 100, 100}, false}, {{0, 0, 200, 100}, true}, {{2, 0, 126, 10}, true}};
    for (const Case& k : cases) {
        canvas_mark_level_tiles(c, &k.r, 0, LEVEL_TILE_CHANGED);
        display_render_launch(c, 0, &k.r, false, 0);
        EXPECT_EQ(display_render_used_pool, k.pool) << k.r.right;
    }
    const std::vector<u32> before = pixels(c);
    const Rect outside = {600, 0, 700, 50};
    display_render_launch(c, 0, &outside, false, 0);
    EXPECT_EQ(pixels(c), before);

    // A change shown at once at level 2; level 0 keeps its dirty bit.
    const Rect change = {64, 64, 128, 128};
    layer_fill_rect(c->layers.last, 64, 64, 128, 128, bgra(0, 0, 0x4000, 0x4000));
    layer_refresh_rect(c, c->layers.last, &change);
    c->display_level = 2;
    canvas_update_mip_levels(c, &change);
    const u32 at = image32_pixel(c->display_images[2], 24, 24);
    display_render_launch(c, 2, &change, false, LEVEL_TILE_VIEW);
    const u32 shown = image32_pixel(c->display_images[2], 24, 24);
    EXPECT_NE(shown, at);
    EXPECT_TRUE(c->levels[0]->tile_flags[2][2] & LEVEL_TILE_DIRTY);
    EXPECT_EQ(c->levels[2]->tile_flags[0][0] & (LEVEL_TILE_DISPLAY | LEVEL_TILE_VIEW), LEVEL_TILE_VIEW);
    // The idle pass then replaces the level-2 pixels with its reduction.
    compose_idle(c);
    EXPECT_FALSE(c->levels[0]->tile_flags[2][2] & LEVEL_TILE_DIRTY);
    const std::vector<u32> idle = pixels(c);
    canvas_destroy(&c);
    c = make_canvas(512, 256);
    fill_layers(c, k_stack, 4);
    layer_fill_rect(c->layers.last, 64, 64, 128, 128, bgra(0, 0, 0x4000, 0x4000));
    layer_refresh_rect(c, c->layers.last, nullptr);
    compose_idle(c);
    EXPECT_EQ(pixels(c), idle);
}

// History thumbnail pixels: the full form writes the whole source level
// after rendering the tracking level; the changes form writes one rectangle
// per run of thumb-marked tiles and clears the marks.
TEST_F(Display, HistoryThumbnailPixels)
{
    start(2);
    c = make_canvas(300, 200);
    fill_layers(c, k_stack, 8);
    compose_idle(c);
    c->history_thumb_level = 0;
    c->history_thumb_source_level = 1;
    c->history_thumb_size[0] = 150;
    c->history_thumb_size[1] = 100;
    SectorMemoryStream* ms = memstream_create(4096, false);
    ASSERT_NE(ms, nullptr);
    ASSERT_EQ(history_thumb_write_full(c, ms), 0);
    u64 size = 0;
    memstream_get_size(ms, &size);
    EXPECT_EQ(size, 16u + 150u * 100u * 4u);
    memstream_seek(ms, 0, 0);
    i32 head[4];
    ASSERT_EQ(memstream_read(ms, head, 16), 0);
    EXPECT_EQ(std::vector<i32>(head, head + 4), (std::vector<i32>{0, 0, 150, 100}));
    std::vector<u32> px(150 * 100);
    ASSERT_EQ(memstream_read(ms, px.data(), (u32)(px.size() * 4)), 0);
    EXPECT_EQ(px[99 * 150 + 149], image32_pixel(c->display_images[1], 149, 99));
    EXPECT_EQ(px[10 * 150 + 20], image32_pixel(c->display_images[1], 20, 10));
    memstream_destroy(&ms);

    // Two runs in tile row 1 of level 0: columns 1-2 and column 5.
    ms = memstream_create(4096, false);
    for (MipLevel* m : c->levels)
        for (i32 y = 0; y < m->full_tiles_y; y++)
            for (i32 x = 0; x < m->full_tiles_x; x++) m->tile_flags[y][x] = 0;
    u8* row = c->levels[0]->tile_flags[1];
    row[1] = row[2] = row[5] = LEVEL_TILE_THUMB;
    c->changed_rect = {32, 32, 192, 64};
    c->changed_valid = 1;
    ASSERT_EQ(history_thumb_write_changes(c, ms), 0);
    EXPECT_EQ(row[1] | row[2] | row[5], 0);
    memstream_seek(ms, 0, 0);
    ASSERT_EQ(memstream_read(ms, head, 16), 0);
    EXPECT_EQ(std::vector<i32>(head, head + 4), (std::vector<i32>{16, 16, 48, 32}));
    std::vector<u32> run(32 * 16);
    ASSERT_EQ(memstream_read(ms, run.data(), (u32)(run.size() * 4)), 0);
    EXPECT_EQ(run[0], image32_pixel(c->display_images[1], 16, 16));
    ASSERT_EQ(memstream_read(ms, head, 16), 0);
    EXPECT_EQ(std::vector<i32>(head, head + 4), (std::vector<i32>{80, 16, 96, 32}));
    memstream_destroy(&ms);
}

// A new fill colour refills every display image of listed canvases and
// recomposes them.
TEST_F(Display, DisplayFillChangeRefillsAndRecomposes)
{
    start(1);
    CanvasCreateParams p = {};
    p.format.width = 70;
    p.format.height = 40;
    p.format.resolution = 1857713;
    c = canvas_create(&p, 0);
    ASSERT_NE(c, nullptr);
    fill_layers(c, k_stack, 3);
    compose_idle(c);
    const u32 old_fill = display_fill;
    canvas_display_fill_changed(0xFF00FF00u);
    EXPECT_EQ(c->display_fill, 0xFF00FF00u);
    // Beyond the canvas inside its block: the new fill at once, its fourth
    // byte clear (the surround is never selected).
    EXPECT_EQ(image32_block(c->display_images[0], 0, 0)[10 * 256 + 100], 0x0000FF00u);
    EXPECT_TRUE(c->update_flags & CANVAS_UPDATE_LEVEL0);
    EXPECT_TRUE(c->levels[0]->tile_flags[0][0] & LEVEL_TILE_DIRTY);
    canvas_display_fill_changed(old_fill);
}

// Background modes: a transparent canvas shows its level's checkerboard
// where no layer has content; a white one shows white.
TEST_F(Display, EmptyTilesShowTheBackground)
{
    start(1);
    c = make_canvas(64, 64, 0);
    compose_idle(c);
    const Image32* im = c->display_images[0];
    EXPECT_NE(image32_pixel(im, 2, 2), image32_pixel(im, 18, 2)) << "no checkerboard at level 0";
    EXPECT_EQ(image32_pixel(im, 2, 2), image32_pixel(im, 18, 18));
    canvas_destroy(&c);
    c = make_canvas(64, 64, 1);
    EXPECT_EQ(c->background_pixel, bgra(0x4000, 0x4000, 0x4000, 0x4000));
    compose_idle(c);
    EXPECT_EQ(image32_pixel(c->display_images[0], 18, 2) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image32_pixel(c->display_images[3], 3, 3) & 0xFFFFFF, 0xFFFFFFu);
}

} // namespace
