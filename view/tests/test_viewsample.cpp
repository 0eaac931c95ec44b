// Tile sampling: the kernel and tap-table choice by zoom, the tap table
// against an independent supersampling of each phase's footprint, 100 %
// views that copy the level exactly, bottom-up rows equal to top-down ones,
// block and direct mode alike, and the same tiles with 1, 2, 3 and 8 workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/disp.h"
#include "view/image32.h"
#include "view/tests/support/viewtest.h"
#include "view/viewsample.h"

namespace {

struct Levels {
    Image32* im[VIEW_LEVELS] = {};
    Levels(i32 w, i32 h, u32 seed)
    {
        u32 s = seed;
        for (i32 l = 0; l < 6; l++) {
            const i32 lw = (w + (1 << l) - 1) >> l, lh = (h + (1 << l) - 1) >> l;
            im[l] = image32_create(lw, lh, nullptr, 0x00406080);
            std::vector<u32> px((size_t)lw * lh);
            for (auto& v : px) v = (s = s * 1664525u + 1013904223u) >> 8;
            image32_write_block(im[l], 0, 0, lw, lh, px.data(), lw);
        }
    }
    ~Levels()
    {
        for (auto& i : im) image32_release(&i);
    }
};

struct Sampling : ::testing::Test {
    bool pool = false;
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
    void start(i32 workers)
    {
        stop();
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        pool = true;
        ASSERT_EQ(view_module_init(), 0);
    }
    void stop()
    {
        view_module_term();
        if (pool) job_pool_stop();
        pool = false;
    }
    void TearDown() override
    {
        stop();
        view_sample_force_top_down(false);
        job_set_worker_count_exact(1);
    }
};

// The view of a cw x ch canvas in a client_w x client_h client; the centre
// defaults to the canvas's middle.
ViewTransform transform_for(i32 cw, i32 ch, u32 zoom, i32 angle, i32 client_w, i32 client_h, u8 mx = 0, u8 my = 0,
                            double cx = -1e300, double cy = -1e300)
{
    ViewTransform t = viewtest_transform(cw, ch, client_w, client_h, 4000, 3000);
    double c[2] = {cx == -1e300 ? cw / 2.0 : cx, cy == -1e300 ? ch / 2.0 : cy};
    view_xform_set(&t, zoom, angle, mx, my, c);
    view_xform_set_client(&t, client_w / 2, client_h / 2, client_w, client_h, &t.visible);
    return t;
}

// The visible render pixels of a laid-out, rendered record.
std::vector<u32> visible_pixels(const ViewRender* r)
{
    const DisplayTileMap* m = r->map;
    std::vector<u32> out;
    for (i32 y = m->visible.top; y < m->visible.bottom; y++)
        for (i32 x = m->visible.left; x < m->visible.right; x++) {
            const DisplayBlock* b = *tilemap_block_at(const_cast<DisplayTileMap*>(m), x >> 8, y >> 8);
            if (b <= VIEW_BLOCK_OUTSIDE) {
                // Block mode paints a block outside the canvas in the
                // surround colour, which direct mode samples.
                out.push_back(b == VIEW_BLOCK_OUTSIDE ? view_render_surround(r) : 0x2000000u);
                continue;
            }
            i32 stride;
            const u32* p = view_block_pixels(r, b, &stride);
            out.push_back(p[(ptrdiff_t)(y & 255) * stride + (x & 255)]);
        }
    return out;
}

std::vector<u32> render(const Levels& lv, const ViewTransform& t, bool direct, bool outline = false)
{
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
    EXPECT_NE(r, nullptr);
    if (!r) return {};
    if (outline) view_set_selection_outline(r, 1, 1, 1);
    view_render_set_geometry(r, 2, &t);
    if (direct) view_render_set_direct(r, 1);
    view_compose_setup(r);
    view_render_all(r);
    std::vector<u32> px = visible_pixels(r);
    view_render_set_direct(r, 0);
    view_render_free(&r);
    return px;
}

// Independent tap entry: the output pixel's footprint at phase (col, row)
// supersampled 16 x 16 by the sampling formula, hits counted by level pixel
// of a 32 x 32 grid whose pixel 16 holds the phase point.
std::vector<std::pair<i32, i32>> reference_entry(const double a[2], const double b[2], i32 row, i32 col)
{
    const double ax = a[0], ay = a[1], bx = b[0], by = b[1];
    std::map<std::pair<i32, i32>, i32> hits; // (py, px) -> count, row-major
    for (i32 j = 0; j < 16; j++)
        for (i32 i = 0; i < 16; i++) {
            const double x = col / 16.0 + 16 - ax / 2 - bx / 2 + ax / 32 + bx / 32 + i * ax / 16 + j * bx / 16;
            const double y = row / 16.0 + 16 - ay / 2 - by / 2 + ay / 32 + by / 32 + i * ay / 16 + j * by / 16;
            hits[{(i32)std::floor(y), (i32)std::floor(x)}]++;
        }
    std::vector<std::pair<i32, i32>> taps;
    for (auto& h : hits) taps.push_back({h.second, (h.first.first - 16) * 256 + (h.first.second - 16)});
    return taps;
}

TEST_F(Sampling, KernelFollowsTheZoom)
{
    start(2);
    Levels lv(600, 400, 1);
    struct Case {
        u32 zoom;
        i32 angle;
        bool outline;
        DispResampleFn want;
        i32 words;
    } cases[] = {
        {0x40000, 0, false, disp_area_resample_16, 16},      // exactly 400 %: the filter
        {0x40001, 0, false, disp_magnify_resample, 0},       // just above: the pixel kernel
        {0x40001, 0, true, disp_magnify_resample_sel, 0},
        {0x10000, 0, true, disp_area_resample_sel_16, 16},
        {0x10000, 0x2000, false, disp_area_resample_16, 16}, // 100 % at 45 degrees: up to 4 taps
        {512, 0x2000, false, disp_area_resample_64, 64},     // 1/128 at 45 degrees
        {512, 0x2000, true, disp_area_resample_sel_64, 64},
    };
    for (const Case& c : cases) {
        ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
        ASSERT_NE(r, nullptr);
        if (c.outline) view_set_selection_outline(r, 1, 1, 1);
        const ViewTransform t = transform_for(600, 400, c.zoom, c.angle, 300, 200);
        view_render_set_geometry(r, 2, &t);
        view_compose_setup(r);
        EXPECT_EQ(r->kernel, reinterpret_cast<void*>(c.want)) << c.zoom << " " << c.angle;
        EXPECT_EQ(r->tap_words, c.words) << c.zoom << " " << c.angle;
        if (c.zoom == 512) {
            EXPECT_EQ(r->tap_max, 28);
        }
        view_render_free(&r);
    }
}

TEST_F(Sampling, TapTableEqualsIndependentSupersampling)
{
    Levels lv(800, 800, 2);
    struct Case {
        u32 zoom;
        i32 angle;
    } cases[] = {{0x10000, 0}, {0x8000, 0}, {0x5555, 0}, {0x2000, 0}, {0x10000, 0x2000}, {0x8000, 0x2000}, {512, 0x2000}};
    for (i32 workers : {1, 3}) {
        start(workers);
        for (const Case& c : cases) {
            ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
            ASSERT_NE(r, nullptr);
            const ViewTransform t = transform_for(800, 800, c.zoom, c.angle, 200, 200);
            view_render_set_geometry(r, 2, &t);
            view_compose_setup(r);
            // The sampler's steps (the transform's, in 16.16).
            const double a[2] = {r->step[0], r->step[1]}, b[2] = {r->step[2], r->step[3]};
            for (i32 i = 0; i < 4; i++) EXPECT_NEAR(r->step[i], t.level_inv[i], 1.0 / 65536);
            const u16* table = reinterpret_cast<const u16*>(r->taps);
            i32 most = 0, mismatches = 0;
            for (i32 row = 0; row < 16; row++)
                for (i32 col = 0; col < 16; col++) {
                    const auto want = reference_entry(a, b, row, col);
                    most = (i32)want.size() > most ? (i32)want.size() : most;
                    const u16* e = table + (size_t)(row * 16 + col) * r->tap_words;
                    i32 sum = 0;
                    bool same = e[0] == want.size();
                    for (i32 k = 0; same && k < e[0]; k++) {
                        i16 off;
                        std::memcpy(&off, &e[2 + 2 * k], 2);
                        same = e[1 + 2 * k] == want[k].first && off == want[k].second;
                        sum += e[1 + 2 * k];
                    }
                    if (same) {
                        EXPECT_EQ(sum, 256);
                    }
                    mismatches += !same;
                }
            EXPECT_EQ(mismatches, 0) << "zoom " << c.zoom << " angle " << c.angle << " workers " << workers;
            EXPECT_EQ(r->tap_max, most);
            view_render_free(&r);
        }
    }
}

// At 100 % every visible render pixel inside the canvas is its level pixel.
TEST_F(Sampling, HundredPercentCopiesTheLevel)
{
    start(3);
    Levels lv(700, 500, 3);
    for (bool direct : {false, true}) {
        const ViewTransform t = transform_for(700, 500, 0x10000, 0, 900, 640);
        const std::vector<u32> px = render(lv, t, direct);
        ASSERT_FALSE(px.empty());
        i32 inside = 0, wrong = 0;
        size_t k = 0;
        for (i32 y = t.visible.top; y < t.visible.bottom; y++)
            for (i32 x = t.visible.left; x < t.visible.right; x++, k++) {
                const double rp[2] = {x + 0.5, y + 0.5};
                double cp[2];
                view_xform_point_inv(&t, rp, cp);
                const i32 cx = (i32)std::floor(cp[0]), cy = (i32)std::floor(cp[1]);
                if (cx < 0 || cy < 0 || cx >= 700 || cy >= 500) continue;
                inside++;
                wrong += px[k] != image32_pixel(lv.im[0], cx, cy);
            }
        EXPECT_EQ(inside, 700 * 500) << direct;
        EXPECT_EQ(wrong, 0) << direct;
    }
}

// Rows run bottom-up above half a turn; a forced top-down pass of the same
// transform gives the same pixels, in block and in direct mode.
TEST_F(Sampling, BottomUpEqualsTopDown)
{
    start(2);
    Levels lv(900, 700, 4);
    const struct {
        u32 zoom;
        i32 angle;
    } cases[] = {{0x10000, 0x9000}, {0x6000, 0xA345}, {0x50000, 0xC000 + 77}, {0x20000, 0x8000 + 1}};
    for (const auto& c : cases)
        for (bool direct : {false, true})
            for (bool outline : {false, true}) {
                const ViewTransform t = transform_for(900, 700, c.zoom, c.angle, 500, 380);
                ViewRender* probe = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
                view_render_set_geometry(probe, 2, &t);
                view_compose_setup(probe);
                EXPECT_EQ(probe->bottom_up, 1);
                view_render_free(&probe);
                const std::vector<u32> up = render(lv, t, direct, outline);
                view_sample_force_top_down(true);
                const std::vector<u32> down = render(lv, t, direct, outline);
                view_sample_force_top_down(false);
                ASSERT_EQ(up.size(), down.size());
                size_t diff = 0;
                for (size_t i = 0; i < up.size(); i++) diff += up[i] != down[i];
                EXPECT_EQ(diff, 0u) << c.zoom << " " << c.angle << " direct " << direct << " outline " << outline;
            }
}

// The same tiles whatever the worker count, in both modes; block and direct
// mode agree too.
TEST_F(Sampling, SameTilesForAnyWorkerCount)
{
    Levels lv(1500, 1100, 5);
    const struct {
        u32 zoom;
        i32 angle;
    } cases[] = {{0x10000, 0}, {0x4000, 0x2000}, {0x80000, 0x1234}, {0x9000, 0xB000}};
    for (const auto& c : cases) {
        std::vector<u32> reference;
        for (i32 workers : {1, 2, 3, 8}) {
            start(workers);
            for (bool direct : {false, true}) {
                const ViewTransform t = transform_for(1500, 1100, c.zoom, c.angle, 1100, 800);
                const std::vector<u32> px = render(lv, t, direct);
                if (reference.empty()) reference = px;
                EXPECT_TRUE(px == reference) << c.zoom << " " << c.angle << " workers " << workers << " direct " << direct;
            }
        }
    }
}

// Marked rendering samples only the flagged tiles and leaves them to be
// painted (0x10); the rectangle form grows nothing without an outline.
TEST_F(Sampling, MarkedAndRectSampleOnlyFlaggedTiles)
{
    start(3);
    Levels lv(800, 600, 6);
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
    const ViewTransform t = transform_for(800, 600, 0x10000, 0, 640, 480);
    view_render_set_geometry(r, 2, &t);
    view_compose_setup(r);
    view_render_all(r);
    DisplayTileMap* m = r->map;
    const Rect& v = m->visible_tiles;
    // Spoil every visible pixel, then flag two tiles for sampling.
    for (i32 y = v.top * 16; y < v.bottom * 16; y++)
        for (i32 x = v.left * 16; x < v.right * 16; x++) {
            DisplayBlock* b = *tilemap_block_at(m, x >> 8, y >> 8);
            if (b > VIEW_BLOCK_OUTSIDE) b->pixels[(y & 255) * 256 + (x & 255)] = 0xDEAD;
        }
    const i32 ax = v.left + 5, ay = v.top + 4, bx = v.left + 20, by = v.top + 10;
    m->flags[tilemap_index(m, ax, ay)] |= DTILE_SAMPLE;
    m->flags[tilemap_index(m, bx, by)] |= DTILE_CHANGED;
    view_render_marked(r, false);
    for (i32 ty = v.top; ty < v.bottom; ty++)
        for (i32 tx = v.left; tx < v.right; tx++) {
            const bool hit = (tx == ax && ty == ay) || (tx == bx && ty == by);
            DisplayBlock* b = *tilemap_block_at(m, tx >> 4, ty >> 4);
            const u32 p = b->pixels[((ty & 15) * 16 + 7) * 256 + (tx & 15) * 16 + 7];
            EXPECT_EQ(p != 0xDEAD, hit) << tx << "," << ty;
            EXPECT_EQ(tilemap_flag(m, tx, ty) & 0xF0, hit ? DTILE_CHANGED : 0) << tx << "," << ty;
        }
    // The rectangle form: only flagged tiles inside the rectangle.
    m->flags[tilemap_index(m, ax, ay)] = DTILE_SAMPLE;
    m->flags[tilemap_index(m, bx, by)] = DTILE_SAMPLE;
    DisplayBlock* b = *tilemap_block_at(m, bx >> 4, by >> 4);
    b->pixels[((by & 15) * 16 + 7) * 256 + (bx & 15) * 16 + 7] = 0xDEAD;
    Rect rect = {ax, ay, ax + 1, ay + 1};
    view_render_rect(r, 0, &rect);
    EXPECT_EQ(tilemap_flag(m, ax, ay) & 0xF0, DTILE_CHANGED);
    EXPECT_EQ(tilemap_flag(m, bx, by) & 0xF0, DTILE_SAMPLE);
    EXPECT_EQ(b->pixels[((by & 15) * 16 + 7) * 256 + (bx & 15) * 16 + 7], 0xDEADu);
    view_render_free(&r);
}

} // namespace

namespace {

// Every visible render pixel whose centre falls on a canvas pixel at least
// `margin` canvas pixels inside that pixel's edges; returns how many were
// checked and counts the ones that differ from the level pixel.
struct InsideCheck {
    i32 checked = 0, wrong = 0;
};
InsideCheck check_inside(const Levels& lv, const ViewTransform& t, const std::vector<u32>& px, double margin)
{
    InsideCheck out;
    size_t k = 0;
    for (i32 y = t.visible.top; y < t.visible.bottom; y++)
        for (i32 x = t.visible.left; x < t.visible.right; x++, k++) {
            const double rp[2] = {x + 0.5, y + 0.5};
            double cp[2];
            view_xform_point_inv(&t, rp, cp);
            const double fx = std::floor(cp[0]), fy = std::floor(cp[1]);
            if (fx < 0 || fy < 0 || fx >= t.canvas_width || fy >= t.canvas_height) continue;
            if (cp[0] - fx < margin || fx + 1 - cp[0] < margin || cp[1] - fy < margin || fy + 1 - cp[1] < margin) continue;
            out.checked++;
            out.wrong += px[k] != image32_pixel(lv.im[0], (i32)fx, (i32)fy);
        }
    return out;
}

} // namespace

// At 100 % a quarter turn or a mirror is a permutation of pixels: every
// visible pixel inside the canvas is its level pixel, whichever way the rows
// run and in block and direct mode alike.
TEST_F(Sampling, QuarterTurnsAndMirrorsAtHundredCopyTheLevel)
{
    start(3);
    Levels lv(333, 211, 11);
    for (i32 angle : {0, 0x4000, 0x8000, 0xC000})
        for (i32 mirrors = 0; mirrors < 4; mirrors++)
            for (bool direct : {false, true}) {
                const ViewTransform t = transform_for(333, 211, 0x10000, angle, 640, 480, mirrors & 1, mirrors >> 1);
                const std::vector<u32> px = render(lv, t, direct);
                ASSERT_FALSE(px.empty());
                const InsideCheck r = check_inside(lv, t, px, 0);
                EXPECT_EQ(r.checked, 333 * 211) << angle << " mirrors " << mirrors << " direct " << direct;
                EXPECT_EQ(r.wrong, 0) << angle << " mirrors " << mirrors << " direct " << direct;
            }
}

// At the largest zoom each canvas pixel is a square of 64 render pixels: away
// from its anti-aliased edges every render pixel is the level pixel, for a
// 1 x 1 canvas, a 30000 x 16 strip, nearly a full turn and mirrored.
TEST_F(Sampling, LargestZoomShowsLevelPixelsInside)
{
    start(2);
    const struct {
        i32 w, h;
        i32 angle;
        u8 mx, my;
    } cases[] = {
        {1, 1, 0, 0, 0},       {1, 1, 0xFFFF, 0, 0}, {1, 1, 0x2000, 1, 0},   {30000, 16, 0, 0, 0},
        {30000, 16, 0xFFFF, 0, 1}, {30000, 16, 0x9000, 1, 1}, {7, 5, 0xC000, 1, 0},
    };
    for (const auto& c : cases) {
        Levels lv(c.w, c.h, 12);
        for (bool direct : {false, true}) {
            const ViewTransform t = transform_for(c.w, c.h, VIEW_ZOOM_MAX, c.angle, 700, 500, c.mx, c.my, c.w / 2.0 + 0.3, c.h / 2.0 - 0.2);
            const std::vector<u32> px = render(lv, t, direct);
            ASSERT_FALSE(px.empty());
            // Two render pixels (1/32 canvas pixel) from every edge.
            const InsideCheck r = check_inside(lv, t, px, 2.0 / 64);
            EXPECT_GT(r.checked, 1000) << c.w << "x" << c.h << " angle " << c.angle;
            EXPECT_EQ(r.wrong, 0) << c.w << "x" << c.h << " angle " << c.angle << " direct " << direct;
        }
    }
}

// The smallest zoom on canvases of one pixel and of 30000 x 16, at 45
// degrees, nearly a full turn and mirrored: 1, 2, 3 and 8 workers, block and
// direct mode, give the same pixels.
TEST_F(Sampling, SmallestZoomOnTinyAndThinCanvasesAgreesForAnyWorkers)
{
    const struct {
        i32 w, h;
        u32 zoom;
        i32 angle;
        u8 mx;
    } cases[] = {
        {1, 1, VIEW_ZOOM_MIN, 0x2000, 0},    {1, 1, VIEW_ZOOM_MIN, 0xFFFF, 1},  {30000, 16, VIEW_ZOOM_MIN, 0x2000, 0},
        {30000, 16, VIEW_ZOOM_MIN, 0xFFFF, 1}, {30000, 16, 0x1000, 0xA000, 0}, {30000, 16, VIEW_ZOOM_MAX, 0x6000, 1},
    };
    for (const auto& c : cases) {
        Levels lv(c.w, c.h, 13);
        std::vector<u32> reference;
        for (i32 workers : {1, 2, 3, 8}) {
            start(workers);
            for (bool direct : {false, true}) {
                const ViewTransform t = transform_for(c.w, c.h, c.zoom, c.angle, 900, 300, c.mx, 0, c.w / 2.0, c.h / 2.0);
                const std::vector<u32> px = render(lv, t, direct);
                ASSERT_EQ(px.size(), 900u * 300u);
                if (reference.empty()) reference = px;
                EXPECT_TRUE(px == reference) << c.w << "x" << c.h << " zoom " << c.zoom << " angle " << c.angle
                                             << " workers " << workers << " direct " << direct;
            }
        }
        // Not every pixel is the surround: the canvas shows somewhere.
        size_t canvas_pixels = 0;
        for (u32 p : reference) canvas_pixels += p != 0x00406080u;
        EXPECT_GT(canvas_pixels, 0u) << c.w << "x" << c.h << " zoom " << c.zoom;
    }
}

// A client of no size lays out an empty visible area: every render
// operation runs on it without touching memory it does not own, and the next
// relayout to a real client samples it right.
TEST_F(Sampling, EmptyClientThenRealOne)
{
    start(3);
    Levels lv(500, 400, 14);
    for (bool direct : {false, true}) {
        ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
        ASSERT_NE(r, nullptr);
        ViewTransform t = transform_for(500, 400, 0x10000, 0, 0, 0);
        EXPECT_TRUE(rect_is_empty(&t.visible));
        view_render_set_geometry(r, 2, &t);
        if (direct) view_render_set_direct(r, 1);
        view_compose_setup(r);
        view_render_all(r);
        view_render_tiles(r);
        view_render_marked(r, false);
        view_render_marked(r, true);
        Rect all = {-100000, -100000, 100000, 100000};
        view_render_rect(r, 0, &all);
        EXPECT_TRUE(rect_is_empty(&r->map->visible_tiles));
        // Now a real client, as a resize does it.
        view_xform_set_client(&t, 320, 240, 640, 480, &t.visible);
        view_render_set_geometry(r, 1, &t);
        view_compose_setup(r);
        view_render_marked(r, true);
        const std::vector<u32> px = visible_pixels(r);
        const InsideCheck c = check_inside(lv, t, px, 0);
        EXPECT_EQ(c.checked, 500 * 400) << direct;
        EXPECT_EQ(c.wrong, 0) << direct;
        view_render_set_direct(r, 0);
        view_render_free(&r);
    }
}

// A centre far beyond the canvas (up to the clamp of 8388608 pixels past an
// edge) shows nothing but the surround colour, at any zoom and angle; level
// positions that large are no fixed-point overflow.
TEST_F(Sampling, FarCentreShowsOnlyTheSurround)
{
    start(3);
    Levels lv(1000, 700, 15);
    const struct {
        double cx, cy;
        u32 zoom;
        i32 angle;
    } cases[] = {
        {-8388608.0, 350, 0x10000, 0},        {1000 + 8388608.0, -8388608.0, 0x10000, 0x2000},
        {-40000, 350, 0x10000, 0},            {500, 700 + 70000.0, 0x8000, 0x9000},
        {-8388608.0, -8388608.0, VIEW_ZOOM_MAX, 0x1234}, {1000 + 8388608.0, 350, VIEW_ZOOM_MIN, 0xC000},
        {-100000, -100000, 0x2000, 0x2000},
    };
    for (const auto& c : cases)
        for (bool direct : {false, true}) {
            const ViewTransform t = transform_for(1000, 700, c.zoom, c.angle, 600, 400, 0, 0, c.cx, c.cy);
            const std::vector<u32> px = render(lv, t, direct);
            ASSERT_EQ(px.size(), 600u * 400u);
            size_t other = 0;
            for (u32 p : px) other += (p & 0xFFFFFF) != 0x406080u;
            EXPECT_EQ(other, 0u) << c.cx << "," << c.cy << " zoom " << c.zoom << " angle " << c.angle << " direct " << direct;
        }
}

// Scrolling keeps the sampled tiles and samples only the new ones: after any
// series of scrolls the visible pixels are those of a fresh render of the
// final transform, so no seam shows between kept and new tiles.
TEST_F(Sampling, ScrolledViewEqualsAFreshRender)
{
    start(3);
    Levels lv(3000, 2400, 16);
    const struct {
        u32 zoom;
        i32 angle;
        u8 mx;
    } cases[] = {{0x10000, 0, 0}, {0x5555, 0x2000, 0}, {0x18000, 0x1234, 1}, {0x3000, 0xA000, 0}, {0x60000, 0xE123, 1}};
    const i32 steps[][2] = {{37, 0}, {0, -291}, {-513, 77}, {3, 3}, {260, -1}};
    for (const auto& c : cases)
        for (bool direct : {false, true}) {
            ViewTransform t = transform_for(3000, 2400, c.zoom, c.angle, 800, 600, c.mx, 0, 1400.3, 1100.7);
            ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
            ASSERT_NE(r, nullptr);
            view_render_set_geometry(r, 2, &t);
            if (direct) view_render_set_direct(r, 1);
            view_compose_setup(r);
            view_render_all(r);
            // The fixed steps, then a long run of small ones.
            u32 seed = 99;
            for (i32 i = 0; i < 5 + 60; i++) {
                i32 dx, dy;
                if (i < 5) {
                    dx = steps[i][0], dy = steps[i][1];
                } else {
                    seed = seed * 1664525u + 1013904223u;
                    dx = (i32)(seed >> 24) % 41 - 20;
                    dy = (i32)(seed >> 16 & 255) % 41 - 20;
                }
                viewtest_scroll(&t, dx, dy, 800, 600);
                view_render_set_geometry(r, 1, &t);
                view_compose_setup(r);
                view_render_marked(r, false);
            }
            const std::vector<u32> scrolled = visible_pixels(r);
            view_render_set_direct(r, 0);
            view_render_free(&r);
            const std::vector<u32> fresh = render(lv, t, direct);
            ASSERT_EQ(scrolled.size(), fresh.size());
            size_t diff = 0;
            for (size_t i = 0; i < fresh.size(); i++) diff += scrolled[i] != fresh[i];
            EXPECT_EQ(diff, 0u) << "zoom " << c.zoom << " angle " << c.angle << " mirror " << (int)c.mx << " direct " << direct;
        }
}

// Marked and rectangle rendering over scattered flagged tiles, with the
// selection bits written: 1, 2, 3 and 8 workers give the same pixels and the
// same bits, in block and direct mode.
TEST_F(Sampling, MarkedAndRectRenderingAgreeForAnyWorkerCount)
{
    Levels lv(2600, 1900, 17);
    // Selection bytes in the level: the top bit of every other pixel's alpha.
    for (i32 y = 0; y < 1900; y += 7)
        for (i32 x = 0; x < 2600; x++) {
            u32* b = image32_block(lv.im[0], x, y);
            if (b && (x / 3 + y) % 2) b[(y & 255) * 256 + (x & 255)] |= 0x80000000u;
        }
    struct Result {
        std::vector<u32> px;
        std::vector<u8> bits;
    };
    for (bool direct : {false, true}) {
        Result reference;
        for (i32 workers : {1, 2, 3, 8}) {
            start(workers);
            const ViewTransform t = transform_for(2600, 1900, 0xC000, 0x0E00, 1300, 900, 0, 1, 1290.5, 951.25);
            ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
            ASSERT_NE(r, nullptr);
            view_set_selection_outline(r, 1, 0, 1);
            view_render_set_geometry(r, 2, &t);
            if (direct) view_render_set_direct(r, 1);
            view_compose_setup(r);
            DisplayTileMap* m = r->map;
            // Every render pixel known first; then scattered flags, sampled
            // by the marked pass, then a rectangle.
            for (i32 i = 0; i < m->cap_x * m->cap_y; i++) {
                DisplayBlock* b = m->block[i];
                if (b <= VIEW_BLOCK_OUTSIDE) continue;
                i32 stride;
                u32* p = view_block_pixels(r, b, &stride);
                for (i32 y = 0; y < VIEW_BLOCK; y++)
                    for (i32 x = 0; x < VIEW_BLOCK; x++) p[(ptrdiff_t)y * stride + x] = 0x01020304;
            }
            tilemap_clear_flags(m, nullptr, &m->render_tiles, 0xF0);
            u32 s = 5;
            for (i32 ty = m->render_tiles.top; ty < m->render_tiles.bottom; ty++)
                for (i32 tx = m->render_tiles.left; tx < m->render_tiles.right; tx++)
                    if (((s = s * 1664525u + 1013904223u) >> 28) < 5) m->flags[tilemap_index(m, tx, ty)] |= DTILE_SAMPLE;
            view_render_marked(r, false);
            tilemap_or_flags(m, nullptr, &m->render_tiles, DTILE_SAMPLE);
            Rect rect = {m->visible_tiles.left + 7, m->visible_tiles.top + 5, m->visible_tiles.left + 61,
                         m->visible_tiles.top + 41};
            view_render_rect(r, 0, &rect);
            Result got;
            got.px = visible_pixels(r);
            for (i32 ty = m->visible_tiles.top; ty < m->visible_tiles.bottom; ty++)
                for (i32 tx = m->visible_tiles.left; tx < m->visible_tiles.right; tx++) {
                    const u8* b = m->sel[tilemap_index(m, tx, ty)];
                    for (i32 i = 0; i < 32; i++) got.bits.push_back(b ? b[i] : 0xEE);
                }
            view_render_set_direct(r, 0);
            view_render_free(&r);
            if (reference.px.empty()) {
                reference = got;
                size_t set = 0;
                for (u8 v : got.bits) set += v != 0 && v != 0xEE;
                EXPECT_GT(set, 0u) << "selection bits were written";
                size_t kept = 0;
                for (u32 v : got.px) kept += v == 0x01020304u;
                EXPECT_GT(kept, 0u) << "tiles not flagged stay as they were";
                EXPECT_LT(kept, got.px.size() / 2) << "the flagged tiles were sampled";
            }
            EXPECT_TRUE(got.px == reference.px) << "workers " << workers << " direct " << direct;
            EXPECT_TRUE(got.bits == reference.bits) << "workers " << workers << " direct " << direct;
        }
    }
}

// The selection bit of a displayed pixel: the top bit of its fourth byte,
// which the kernels keep while the selection outline is shown (the level
// pixel's at 100 %), in block and direct mode; 0 outside the block range and
// in blocks wholly outside the canvas.
TEST_F(Sampling, PixelSelectedReadsTheDisplayedPixel)
{
    start(2);
    Levels lv(500, 300, 18);
    for (i32 y = 0; y < 300; y++)
        for (i32 x = 0; x < 500; x++) {
            u32* b = image32_block(lv.im[0], x, y);
            u32& p = b[(y & 255) * 256 + (x & 255)];
            p = (p & 0xFFFFFF) | ((x / 5 + y / 3) % 2 ? 0x80000000u : 0x7F000000u);
        }
    for (bool direct : {false, true}) {
        const ViewTransform t = transform_for(500, 300, 0x10000, 0, 1400, 900);
        ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, lv.im, 96);
        ASSERT_NE(r, nullptr);
        view_set_selection_outline(r, 1, 0, 1);
        view_render_set_geometry(r, 2, &t);
        if (direct) view_render_set_direct(r, 1);
        view_compose_setup(r);
        view_render_all(r);
        i32 inside = 0, wrong = 0, outside_set = 0;
        for (i32 y = t.visible.top; y < t.visible.bottom; y += 2)
            for (i32 x = t.visible.left; x < t.visible.right; x += 3) {
                const double rp[2] = {x + 0.5, y + 0.5};
                double cp[2];
                view_xform_point_inv(&t, rp, cp);
                const i32 cx = (i32)std::floor(cp[0]), cy = (i32)std::floor(cp[1]);
                const u32 got = view_pixel_selected(r, x, y);
                if (cx >= 0 && cy >= 0 && cx < 500 && cy < 300) {
                    inside++;
                    wrong += got != ((cx / 5 + cy / 3) % 2 ? 1u : 0u);
                } else if (!direct) {
                    // Around the canvas, in blocks that are the surround entry.
                    DisplayBlock* b = *tilemap_block_at(r->map, x >> 8, y >> 8);
                    if (b == VIEW_BLOCK_OUTSIDE) outside_set += got != 0;
                }
            }
        EXPECT_GT(inside, 10000) << direct;
        EXPECT_EQ(wrong, 0) << direct;
        EXPECT_EQ(outside_set, 0) << direct;
        const Rect& bl = r->map->blocks;
        EXPECT_EQ(view_pixel_selected(r, bl.left * 256 - 1, bl.top * 256), 0u);
        EXPECT_EQ(view_pixel_selected(r, bl.right * 256, bl.top * 256), 0u);
        EXPECT_EQ(view_pixel_selected(r, bl.left * 256, bl.bottom * 256 + 5), 0u);
        EXPECT_EQ(view_pixel_selected(nullptr, 0, 0), 0u);
        view_render_set_direct(r, 0);
        view_render_free(&r);
    }
}
