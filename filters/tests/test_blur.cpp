// The blur filter's pixels: edges carried on (a flat picture stays flat to
// its border, for sizes off the tile grid), the spread of a Gaussian of the
// sigma, the same bits with 1, 2, 3 and 8 workers, and sigmas outside the
// range held to it.
#include "filters/blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "filters/filter.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/pixtile.h"
#include "pixel/tilepool.h"

namespace {

std::vector<u16> blurred(const std::vector<u16>& src, i32 w, i32 h, i32 n, double sigma)
{
    std::vector<u16> out(src.size(), 0xEEEE);
    EXPECT_TRUE(blur_pixels(src.data(), w, h, n, sigma, out.data()));
    return out;
}

// Premultiplied noise with hard edges, colour never above the alpha.
std::vector<u16> noise(i32 w, i32 h, i32 n, u32 seed)
{
    std::mt19937 rng(seed);
    std::vector<u16> v((size_t)w * h * n);
    for (i32 i = 0; i < w * h; i++) {
        const u32 a = (i / w) % 40 < 13 ? 0 : rng() % 16385;
        for (i32 ch = 0; ch < n; ch++) v[(size_t)i * n + ch] = (u16)(ch == n - 1 || n == 1 ? a : rng() % (a + 1));
    }
    return v;
}

class BlurPixels : public testing::Test {
protected:
    static void SetUpTestSuite() { mem_init(); }
    void run_with_workers(i32 workers)
    {
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ((i32)job_worker_count(), workers);
    }
    void stop_workers()
    {
        job_pool_stop();
        job_set_worker_count_exact(1);
    }
};

} // namespace

// A flat picture stays flat to the last pixel in each format: nothing dark or
// transparent creeps in at the border, also where the canvas ends inside a
// tile and where the margin runs over several tiles.
TEST_F(BlurPixels, FlatPictureStaysFlatToItsBorder)
{
    const struct {
        i32 n;
        u16 pixel[4];
    } formats[] = {{4, {3000, 8000, 12000, 16384}}, {2, {5000, 9000}}, {1, {7000}}};
    for (const auto& f : formats)
        for (double sigma : {0.5, 3.0, 12.0, 30.0}) {
            SCOPED_TRACE(testing::Message() << f.n << " channels, sigma " << sigma);
            const i32 w = 45, h = 70;
            std::vector<u16> src((size_t)w * h * f.n);
            for (size_t i = 0; i < src.size(); i++) src[i] = f.pixel[i % f.n];
            const std::vector<u16> out = blurred(src, w, h, f.n, sigma);
            i32 worst = 0;
            for (size_t i = 0; i < out.size(); i++) worst = std::max(worst, std::abs((i32)out[i] - (i32)src[i]));
            EXPECT_LE(worst, 2);
        }
}

// A square block in the middle of an empty picture: the total stays, the
// result is symmetric about the block, and its spread along a row is the
// block's own variance plus sigma^2.
TEST_F(BlurPixels, BlockSpreadsByTheSigma)
{
    for (double sigma : {2.0, 4.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << "sigma " << sigma);
        const i32 w = 161, h = 161, c = 80;
        std::vector<u16> src((size_t)w * h, 0);
        for (i32 y = c - 4; y <= c + 4; y++)
            for (i32 x = c - 4; x <= c + 4; x++) src[(size_t)y * w + x] = 16384;
        const std::vector<u16> out = blurred(src, w, h, 1, sigma);
        double sum = 0, var = 0, asym = 0;
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) {
                const double v = out[(size_t)y * w + x];
                sum += v;
                var += v * (x - c) * (x - c);
                asym = std::max(asym, std::fabs(v - out[(size_t)(2 * c - y) * w + (2 * c - x)]));
            }
        EXPECT_NEAR(sum / (81.0 * 16384), 1.0, 0.02);
        EXPECT_NEAR(std::sqrt(var / sum), std::sqrt(80.0 / 12 + sigma * sigma), 0.05 * sigma);
        EXPECT_LE(asym, 2.0);
        EXPECT_GT(out[(size_t)c * w + c], out[(size_t)c * w + c + 6]);
    }
}

// Same bits whoever runs which tile line: single and double precision
// (sigma below and above 8), colour and one channel, a grid that is not
// square and a canvas off the tile grid.
TEST_F(BlurPixels, SameBitsWithAnyWorkerCount)
{
    const struct {
        i32 n;
        double sigma;
    } cases[] = {{4, 2.0}, {4, 12.0}, {2, 5.0}, {1, 20.0}};
    const i32 w = 150, h = 97;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " channels, sigma " << c.sigma);
        const std::vector<u16> src = noise(w, h, c.n, 3);
        std::vector<u16> want;
        for (i32 workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            run_with_workers(workers);
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<u16> out = blurred(src, w, h, c.n, c.sigma);
            stop_workers();
            if (want.empty()) {
                want = out;
                ASSERT_NE(want, src) << "the blur changed the picture";
            } else {
                EXPECT_TRUE(out == want);
            }
        }
    }
}

// Sigmas from a settings record may be any bit pattern: they are held to
// 0.1 .. 1000 and give the held sigma's pixels; sizes and channel counts the
// blur does not take, and pictures it has no memory for, are refused without
// touching the output.
TEST_F(BlurPixels, SigmasOutsideTheRangeAreHeld)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    const struct {
        double sigma, held;
    } cases[] = {{nan, 0.1}, {-inf, 0.1}, {-5.0, 0.1}, {0.0, 0.1}, {1e-300, 0.1},
                 {inf, 1000.0}, {1e300, 1000.0}, {2500.0, 1000.0}, {0.25, 0.25}, {999.5, 999.5}};
    const i32 w = 40, h = 33;
    const std::vector<u16> src = noise(w, h, 4, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma);
        EXPECT_EQ(blur_sigma_held(c.sigma), c.held);
        EXPECT_TRUE(blurred(src, w, h, 4, c.sigma) == blurred(src, w, h, 4, c.held));
    }

    std::vector<u16> out(src.size(), 0x1234);
    const struct {
        i32 w, h, n;
    } refused[] = {{0, 33, 4}, {40, 0, 4}, {-3, 33, 4}, {40, 33, 3}, {40, 33, 0}, {40, 33, 8},
                   // Too large for the memory there is: its tile table alone
                   // is 2^50 entries (the source is never read).
                   {1 << 30, 1 << 30, 4}};
    for (const auto& r : refused) {
        const u32 told = err_told();
        EXPECT_FALSE(blur_pixels(src.data(), r.w, r.h, r.n, 2.0, out.data())) << r.w << " " << r.h << " " << r.n;
        EXPECT_EQ(out[0], 0x1234);
        // Only the want of memory is the user's to hear of.
        EXPECT_EQ(err_told() - told, r.w == 1 << 30 ? 1u : 0u) << r.w << " " << r.h << " " << r.n;
    }
}

// ---------------------------------------------------------------------------
// The filter's preview on a layer: the views get the blur at their display
// level at once, the idle pass completes the level-0 result in slices, and
// what OK writes (level 0 through the tile hook) is the whole blur of the
// layer, bit for bit, however much the background had done and with any
// worker count.

namespace {

struct BlurLayer : BlurPixels {
    Canvas* c = nullptr;
    const FilterDescriptor* d = blur_gauss_descriptor();
    void* state = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(tilepool_init(), 0);
        state = blur_gauss_state_new();
        ASSERT_NE(state, nullptr);
    }
    void TearDown() override
    {
        if (state) d->free_state(state);
        if (c) canvas_destroy(&c);
        tilepool_term();
    }
    // A canvas (colour or grey) and the layer of the kind with noise over
    // all of it but a band of empty tiles.
    Layer* make_layer(i32 w, i32 h, u8 colour_mode, bool mask)
    {
        CanvasCreateParams p = {};
        p.format.width = w;
        p.format.height = h;
        p.format.color_mode = colour_mode;
        p.format.resolution = 1857713;
        c = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_LAYER);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        Layer* l = c->current_layer;
        if (mask) {
            LayerCreateParams lp = {};
            lp.type = 2;
            l = layer_create(c, &lp, 0);
            EXPECT_NE(l, nullptr);
            if (!l) return nullptr;
        }
        TileGrid* g = l->levels[0];
        const i32 n = g->format->bytes_per_pixel / 2;
        const std::vector<u16> px = noise(w, h, n, 11);
        for (i32 row = 0; row * 32 < h; row++)
            for (i32 col = 0; col * 32 < w; col++) {
                if (row == 1) continue; // empty tiles in the source
                auto* block = static_cast<u16*>(pixtile_write(g, col, row, true, 0, 0, false));
                EXPECT_NE(block, nullptr);
                if (!block) return nullptr;
                std::memset(block, 0, (size_t)g->format->bytes_per_tile);
                for (i32 y = 0; y < 32 && row * 32 + y < h; y++)
                    for (i32 x = 0; x < 32 && col * 32 + x < w; x++)
                        std::memcpy(&block[((size_t)y * 32 + x) * n], &px[((size_t)(row * 32 + y) * w + col * 32 + x) * n],
                                    (size_t)n * 2);
            }
        return l;
    }
    // The layer's pixels, channels interleaved (empty tiles 0).
    std::vector<u16> layer_pixels(Layer* l, i32 n)
    {
        std::vector<u16> v((size_t)c->width * c->height * n);
        for (i32 y = 0; y < c->height; y++)
            for (i32 x = 0; x < c->width; x++) {
                const u64 p = tilegrid_read_pixel(l->levels[0], x, y);
                for (i32 ch = 0; ch < n; ch++) v[((size_t)y * c->width + x) * n + ch] = (u16)(p >> (16 * ch));
            }
        return v;
    }
    // Level 0 as the tile hook gives it (what OK writes into the layer).
    std::vector<u16> hooked_level0(Layer* l, i32 n)
    {
        std::vector<u16> v((size_t)c->width * c->height * n, 0xEEEE);
        alignas(16) u16 out[32 * 32 * 4];
        for (i32 row = 0; row * 32 < c->height; row++)
            for (i32 col = 0; col * 32 < c->width; col++) {
                u64 value = 0;
                EXPECT_EQ(d->tile_hook(state, l, 0, col, row, nullptr, out, &value), 1u) << col << "," << row;
                for (i32 y = 0; y < 32 && row * 32 + y < c->height; y++)
                    for (i32 x = 0; x < 32 && col * 32 + x < c->width; x++)
                        std::memcpy(&v[((size_t)(row * 32 + y) * c->width + col * 32 + x) * n], &out[((size_t)y * 32 + x) * n],
                                    (size_t)n * 2);
            }
        return v;
    }
};

} // namespace

// The result completed by the idle pass (after a view asked for a coarse
// level) and the one completed by OK after only a few idle slices are the
// whole blur of the layer, for each layer kind, single and double precision
// and start levels 0 to 5, with 1, 2, 3 and 8 workers.
TEST_F(BlurLayer, BackgroundResultIsTheWholeBlur)
{
    const struct {
        u8 colour_mode;
        bool mask;
        i32 n;
    } kinds[] = {{0, false, 4}, {1, false, 2}, {0, true, 1}};
    const double radii[] = {0.1, 2.0, 9.5, 50.0, 400.0};
    const i32 w = 300, h = 170;
    for (const auto& k : kinds)
        for (double radius : radii)
            for (i32 workers : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << k.n << " channels, radius " << radius << ", " << workers << " workers");
                run_with_workers(workers);
                ASSERT_FALSE(HasFatalFailure());
                Layer* l = make_layer(w, h, k.colour_mode, k.mask);
                ASSERT_NE(l, nullptr);
                ASSERT_EQ(l->levels[0]->format->bytes_per_pixel / 2, (u32)k.n);
                const std::vector<u16> src = layer_pixels(l, k.n);
                const std::vector<u16> whole = blurred(src, w, h, k.n, radius);
                for (bool by_ok : {false, true}) {
                    ASSERT_TRUE(d->begin(state, c, l, &radius));
                    Rect r = c->rect;
                    ASSERT_TRUE(d->update_preview(state, true, &radius, &r));
                    EXPECT_EQ(d->preview_margin(state, 0), (u32)std::ceil(3 * radius));
                    // A zoomed-out view first: its level's pixels come at once.
                    const Rect view = {0, 0, w, h};
                    d->level_hook(state, 2, &view);
                    alignas(16) u16 out[32 * 32 * 4];
                    u64 value = 0;
                    ASSERT_EQ(d->tile_hook(state, l, 2, 0, 0, nullptr, out, &value), 1u);
                    // ... close to the whole blur reduced to that level (the
                    // level's own blur of the reduced source, not the same bits;
                    // at radius 400 the whole blur of so small a canvas carries
                    // its edges on for less than the tail, the preview for all of
                    // it).
                    std::vector<u16> levels[3] = {whole};
                    filter_planes_reduce(levels, 3, w, h, k.n, true);
                    const i32 lw = filter_level_size(w, 2);
                    double diff = 0;
                    for (i32 y = 0; y < 32; y++)
                        for (i32 x = 0; x < 32; x++)
                            for (i32 ch = 0; ch < k.n; ch++)
                                diff += std::abs((i32)out[(y * 32 + x) * k.n + ch] -
                                                 (i32)levels[2][((size_t)y * lw + x) * k.n + ch]);
                    if (radius < 100) {
                        EXPECT_LT(diff / (32 * 32 * k.n), 16384 * 0.02) << "the level-2 preview is not the blur";
                    }
                    i32 steps = 0;
                    if (by_ok) {
                        EXPECT_FALSE(d->idle_step(state)) << "the first slice leaves work";
                        Rect fr = c->rect;
                        ASSERT_TRUE(d->finish(state, &radius, &fr));
                    } else {
                        while (!d->idle_step(state)) ASSERT_LT(++steps, 100000);
                        EXPECT_GT(steps, 0) << "the background works in slices";
                    }
                    EXPECT_TRUE(hooked_level0(l, k.n) == whole) << (by_ok ? "finished by OK" : "finished in the idle pass");
                    // The same radius again is nothing to redraw; a new one starts over.
                    r = c->rect;
                    EXPECT_FALSE(d->update_preview(state, true, &radius, &r));
                    d->end(state);
                }
                canvas_destroy(&c);
                stop_workers();
            }
}

// Radius changes, the Preview box off and on, and views asking for levels and
// rectangles past the canvas's edges in the middle of the background pass:
// what OK writes is still the whole blur of the last radius, also on canvases
// of one pixel and of sides just past a block.
TEST_F(BlurLayer, InterruptedBackgroundStillGivesTheWholeBlur)
{
    const struct {
        i32 w, h;
    } sizes[] = {{1, 1}, {257, 33}, {40, 520}};
    const double radii[] = {3.0, 0.1, 120.0, 7.5};
    for (const auto& sz : sizes)
        for (i32 workers : {1, 3}) {
            SCOPED_TRACE(testing::Message() << sz.w << " x " << sz.h << ", " << workers << " workers");
            run_with_workers(workers);
            ASSERT_FALSE(HasFatalFailure());
            Layer* l = make_layer(sz.w, sz.h, 0, false);
            ASSERT_NE(l, nullptr);
            const std::vector<u16> src = layer_pixels(l, 4);
            ASSERT_TRUE(d->begin(state, c, l, &radii[0]));
            for (bool by_ok : {false, true}) {
                for (double radius : radii) {
                    Rect r = c->rect;
                    d->update_preview(state, true, &radius, &r);
                    const Rect views[] = {{-500, -500, 3, 3}, {sz.w - 1, sz.h - 1, sz.w + 900, sz.h + 900},
                                          {0, 0, sz.w, sz.h}, {sz.w + 10, 0, sz.w + 20, 5}};
                    for (u32 level = 0; level < 8; level++) {
                        d->level_hook(state, level, &views[level % 4]);
                        d->idle_step(state);
                    }
                    // The box off and on again mid-way.
                    r = c->rect;
                    d->update_preview(state, false, &radius, &r);
                    d->idle_step(state);
                    r = c->rect;
                    d->update_preview(state, true, &radius, &r);
                    d->idle_step(state);
                }
                const double last = radii[3];
                if (by_ok) {
                    Rect fr = c->rect;
                    ASSERT_TRUE(d->finish(state, &last, &fr));
                } else {
                    for (i32 steps = 0; !d->idle_step(state);) ASSERT_LT(++steps, 100000);
                }
                EXPECT_TRUE(hooked_level0(l, 4) == blurred(src, sz.w, sz.h, 4, last)) << (by_ok ? "by OK" : "idle");
            }
            d->end(state);
            canvas_destroy(&c);
            stop_workers();
        }
}
