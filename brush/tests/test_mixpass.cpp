#include <gtest/gtest.h>

#include "brush/batch.h"
#include "brush/mixpass.h"
#include "brush/params.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "brush/tilepass.h"
#include "document/layer.h"
#include "document/canvaslevels.h"
#include "document/levels.h"
#include "document/locks.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The batch colour from given sums

struct Sums {
    u32 count;
    double b, g, r, a; // averages of the covered samples, fractions of 1
};

struct MixCase {
    const char* name;
    Sums sums;
    u64 brush;
    double blend, dilution;
    u8 locked, mask, mode;
    u64 want; // the new paint colour
};

// One mix on worker 0's sums of a colour layer.
u64 mix_once(TestStroke& t, const Sums& s, u64 brush, double blend, double dilution, u64 start_paint = 0x1234)
{
    BrushStroke* st = &t.stroke;
    st->pixel_format = &pf_color16x4;
    StrokeCopy* c = t.copy();
    c->base_colour = brush;
    c->paint_pixel = start_paint;
    c->blend_amount = blend;
    c->dilution_amount = dilution;
    c->persist_amount = 0.25;
    CoverageStats& st0 = brush_work_record(0)->mix_sums;
    st0 = {};
    for (int i = 0; i < 4; i++) st0.count[i] = s.count;
    st0.sum[0] = (u64)std::llround(s.b * 16384.0 * s.count);
    st0.sum[1] = (u64)std::llround(s.g * 16384.0 * s.count);
    st0.sum[2] = (u64)std::llround(s.r * 16384.0 * s.count);
    st0.sum[3] = (u64)std::llround(s.a * 16384.0 * s.count);
    mix_batch_colour(st, c, 1);
    return c->paint_pixel;
}

} // namespace

// The mixing rules on a table of samples: a transparent pick-up keeps the
// brush colour, nothing sampled keeps the last paint colour, no blend with
// full dilution takes the sample, a locked layer counts the sample as
// opaque, multiply gives the product, a layer mask mixes alpha directly.
TEST(MixBatchColour, Rules)
{
    EngineScope e;
    const u64 brush = px4(0x1000, 0x2000, 0x3000, 0x4000);
    const u64 red = px4(0, 0, 0x4000, 0x4000);
    const MixCase cases[] = {
        {"transparent keeps the brush", {200, 0, 0, 0, 0}, brush, 0.3, 1.0, 0, 0, 0, brush},
        {"transparent, diluted: same hue, half alpha", {200, 0, 0, 0, 0}, brush, 0.3, 0.5, 0, 0, 0,
         px4(0x800, 0x1000, 0x1800, 0x2000)},
        {"nothing sampled keeps the paint", {0, 0, 0, 0, 0}, brush, 0.3, 1.0, 0, 0, 0, 0x1234},
        {"no blend takes the sample", {50, 0, 0, 1, 1}, brush, 0.0, 1.0, 0, 0, 0, red},
        {"full blend takes the brush", {50, 0, 0, 1, 1}, brush, 1.0, 1.0, 0, 0, 0, brush},
        {"half blend", {50, 0, 0, 1, 1}, brush, 0.5, 1.0, 0, 0, 0, px4(0x800, 0x1000, 0x3800, 0x4000)},
        // Locked: a half-transparent red sample counts as opaque red.
        {"locked, alpha ignored", {50, 0, 0, 0.5, 0.5}, brush, 0.0, 1.0, 1, 0, 0, red},
        {"locked, nothing there: the brush", {50, 0, 0, 0, 0}, brush, 0.0, 1.0, 1, 0, 0, brush},
        // Multiply with a full sample: the product of brush and source.
        {"multiply", {50, 0.5, 0.5, 0.5, 1}, brush, 1.0, 1.0, 0, 0, 3, px4(0x800, 0x1000, 0x1800, 0x4000)},
        // A layer mask: p + (b - p) d on every channel.
        {"mask", {50, 0, 0, 0.25, 0.25}, px4(0, 0, 0, 0x4000), 0.7, 0.5, 0, 1, 0,
         px4(0, 0, 0x800, 0x2800)},
    };
    for (const MixCase& k : cases) {
        SCOPED_TRACE(k.name);
        TestStroke t(10.0);
        t.stroke.alpha_locked = k.locked;
        t.stroke.target_is_mask = k.mask;
        t.stroke.paint_mode = k.mode;
        const u64 got = mix_once(t, k.sums, k.brush, k.blend, k.dilution);
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR((u16)(got >> (16 * c)), (u16)(k.want >> (16 * c)), 1.0) << c << std::hex << " " << got;
    }
}

// The first batch of a copy takes its mix whole; later ones move from the
// last mix by the persistence amount. The stroke's end keeps the alpha of
// the last pick-up.
TEST(MixBatchColour, PersistenceFromTheSecondBatch)
{
    EngineScope e;
    TestStroke t(10.0);
    const u64 brush = px4(0x1000, 0x2000, 0x3000, 0x4000);
    const Sums red = {50, 0, 0, 1, 1}, blue = {50, 1, 0, 0, 1};
    const u64 first = mix_once(t, red, brush, 0.0, 1.0);
    EXPECT_EQ(first, px4(0, 0, 0x4000, 0x4000));
    EXPECT_EQ(t.copy()->mix_count, 1);
    // persistence 0.25: red + (blue - red) / 4
    const u64 second = mix_once(t, blue, brush, 0.0, 1.0);
    EXPECT_EQ(second, px4(0x1000, 0, 0x3000, 0x4000));
}

namespace {

// ---------------------------------------------------------------------------
// Whole strokes

constexpr i32 W = 192, H = 128;

// Opaque colour bands: red on the left, a green-blue ramp on the right.
u64 band_pixel(i32 x)
{
    return x < 96 ? px4(0x400, 0x800, 0x3c00, 0x4000) : px4((u16)(x * 64), (u16)(0x3000 - x * 32), 0x200, 0x4000);
}

void paint_layer(Canvas* c, Layer* layer, i32 width = W, i32 height = H)
{
    TileGrid* g = layer->levels[0];
    for (i32 row = g->top; row < g->bottom; row++)
        for (i32 col = g->left; col < g->right; col++) {
            u64* b = (u64*)pf_color16x4.tile_alloc(0);
            for (i32 y = 0; y < 32; y++)
                for (i32 x = 0; x < 32; x++) b[y * 32 + x] = band_pixel(col * 32 + x);
            tilegrid_row_need(g, row);
            g->slot_plane[row][col] = (u64)(uintptr_t)b;
            tilegrid_row_need(g, row);
            g->flag_plane[row][col] = TILE_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY;
        }
    const Rect all = {0, 0, width, height};
    layer_refresh_rect(c, layer, &all);
}

bool zero_radii_prepare(BrushStroke* s, StrokeCopy* c)
{
    const bool formed = dab_batch_prepare(s, c);
    c->blur_radius[0] = c->blur_radius[1] = 0;
    return formed;
}

std::vector<PenSample> sweep(double y0, double y1)
{
    std::vector<PenSample> out;
    for (int i = 0; i <= 16; i++)
        out.push_back(pen_at(20 + 150 * i / 16.0, y0 + (y1 - y0) * i / 16.0, 0.4 + 0.5 * std::sin(i * 0.4) * 0.5));
    return out;
}

struct StrokeOpts {
    u32 kind = KIND_BRUSH;
    u32 size = 240;
    i32 workers = 0;
    bool painted = true;
    bool zero_radii = false;
    u32 blend = 40, dilution = 0, persist = 30;
    u32 hand_off = BRUSH_HAND_OFF_ALWAYS; // with a pool
    i32 width = W, height = H;
    bool selection = false;    // a selection of partly selected tiles, one tile unselected
    bool locked = false;       // the layer's opacity locked
    bool off_edges = false;    // the path starts and ends outside the canvas
    i32 one_radius = -1;       // the blur radius kept (the other 0), or -1 for both
};

bool first_radius_prepare(BrushStroke* s, StrokeCopy* c)
{
    const bool formed = dab_batch_prepare(s, c);
    c->blur_radius[1] = 0;
    return formed;
}

bool second_radius_prepare(BrushStroke* s, StrokeCopy* c)
{
    const bool formed = dab_batch_prepare(s, c);
    c->blur_radius[0] = 0;
    return formed;
}

// A stroke of the kind over the canvas (painted or empty); the layer pixels.
std::vector<u64> mix_stroke(const StrokeOpts& o)
{
    StrokeWorld w(o.workers);
    if (o.workers > 1) brush_pass_hand_off_mode_set(o.hand_off);
    StrokeCanvas sc(o.width, o.height);
    if (o.painted) paint_layer(sc.c, sc.layer, o.width, o.height);
    if (o.selection) select_all_but(sc.c, o.width, o.height, 1, 1);
    if (o.locked) sc.layer->lock_bits = LAYER_LOCK_OPACITY;
    brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
    ToolRecord tool = stroke_tool(o.kind, o.size);
    tool.brush.blend = o.blend;
    tool.brush.dilution = o.dilution;
    tool.brush.persist = o.persist;
    tool.brush.blurthres = 0;
    std::vector<PenSample> path = sweep(30, 100);
    if (o.off_edges)
        for (PenSample& p : path) {
            p = pen_at((p.x - 95) * o.width / 120.0 + o.width / 2.0, (p.y - 65) * o.height / 50.0 + o.height / 2.0,
                       p.pressure);
        }
    // The first sample lies outside the canvas, so that the hooks can be
    // looked at (and changed) before anything is painted.
    StrokeDrive d(sc.c, tool, pen_at(-400, -400, 0.5));
    d.step({pen_at(-400, -400, 0.5)});
    EXPECT_EQ(d.stroke->refused_kind, 0);
    if (o.zero_radii) d.stroke->batch_prepare = zero_radii_prepare;
    if (o.one_radius == 0) d.stroke->batch_prepare = first_radius_prepare;
    if (o.one_radius == 1) d.stroke->batch_prepare = second_radius_prepare;
    for (size_t i = 0; i < path.size(); i += 2)
        d.step(std::vector<PenSample>(path.begin() + (long)i, path.begin() + (long)std::min(path.size(), i + 2)));
    d.end();
    EXPECT_FALSE(d.failed());
    std::vector<u64> out;
    for (i32 y = 0; y < o.height; y++)
        for (i32 x = 0; x < o.width; x++) out.push_back(tilegrid_read_pixel(sc.layer->levels[0], x, y));
    return out;
}

} // namespace

// Over a fully transparent layer the Brush picks up nothing and keeps its
// own colour: every painted pixel has the brush's hue.
TEST(MixingStroke, BrushOverTransparentKeepsItsColour)
{
    StrokeOpts o;
    o.painted = false;
    const std::vector<u64> px = mix_stroke(o);
    const double brush[3] = {220 / 255.0, 60 / 255.0, 30 / 255.0}; // blue, green, red
    size_t painted = 0;
    for (u64 p : px) {
        const double a = (u16)(p >> 48);
        if (a < 0x1000) continue;
        painted++;
        for (int c = 0; c < 3; c++) ASSERT_NEAR((u16)(p >> (16 * c)) / a, brush[c], 3.0 / 0x1000) << std::hex << p;
    }
    EXPECT_GT(painted, 1000u);
}

// Water Color whose blur radii are both 0 paints exactly like the Brush
// over colour it picks up. Over an empty layer Water Color at full strength
// picks up its own paint colour where the layer is transparent (the Brush
// picks up nothing), which moves the rounding of the mixed colour by at most
// two steps of 2^-14.
TEST(MixingStroke, WaterWithoutBlurEqualsBrush)
{
    for (bool painted : {true, false}) {
        SCOPED_TRACE(painted);
        StrokeOpts brush;
        brush.painted = painted;
        StrokeOpts water = brush;
        water.kind = KIND_WATER;
        water.zero_radii = true;
        const std::vector<u64> a = mix_stroke(brush), b = mix_stroke(water);
        if (painted) {
            EXPECT_TRUE(a == b);
        } else {
            for (size_t i = 0; i < a.size(); i++)
                for (int c = 0; c < 4; c++)
                    ASSERT_LE(std::abs((int)(u16)(a[i] >> (16 * c)) - (int)(u16)(b[i] >> (16 * c))), 2) << i;
        }
        // With its blur the Water Color paints something else.
        water.zero_radii = false;
        if (painted) {
            EXPECT_FALSE(mix_stroke(water) == a);
        }
    }
}

// The Brush picks up the layer's colour: over the red band its paint turns
// toward red, unlike over an empty layer.
TEST(MixingStroke, BrushPicksUpTheLayerColour)
{
    StrokeOpts o;
    o.blend = 80;
    const std::vector<u64> px = mix_stroke(o);
    // Where the stroke starts over the red band the result is redder than
    // the brush's own blue.
    const u64 p = px[(30 + 3) * W + 24];
    EXPECT_GT((u16)(p >> 32), (u16)p) << std::hex << p;
}

// Every mixing kind gives the same pixels on 1, 2, 3 and 8 workers, at a
// size sampled on level 0 and one sampled on a reduced level.
TEST(MixingStroke, SamePixelsOnAnyWorkerCount)
{
    for (u32 kind : {KIND_BRUSH, KIND_WATER, KIND_MARKER, KIND_BLUR}) {
        for (u32 size : {400u, 900u}) {
            SCOPED_TRACE(kind * 10000 + size);
            StrokeOpts o;
            o.kind = kind;
            o.size = size;
            o.workers = 1;
            const std::vector<u64> one = mix_stroke(o);
            size_t changed = 0;
            for (u64 p : one) changed += p != 0;
            EXPECT_GT(changed, 0u);
            for (i32 n : {2, 3, 8}) {
                o.workers = n;
                EXPECT_TRUE(mix_stroke(o) == one) << n;
            }
        }
    }
}

// Blur softens an edge: across the border of the red band and the ramp the
// pixels next to the border take some of the other side's colour.
TEST(MixingStroke, BlurSoftensAnEdge)
{
    StrokeOpts o;
    o.kind = KIND_BLUR;
    o.size = 300;
    o.blend = 0;
    const std::vector<u64> px = mix_stroke(o);
    const i32 y = 30 + (i32)(70.0 * (96 - 20) / 150.0);
    const u64 left = px[y * W + 94], right = px[y * W + 97];
    EXPECT_LT((u16)(left >> 32), 0x3c00) << std::hex << left;   // less red than the band
    EXPECT_GT((u16)(right >> 32), 0x200) << std::hex << right;  // some red over the ramp
}

namespace {

// The claimed passes' cases: each kind over colour blocks (no tile appears,
// so a reduced level is covered and sampled in one job) and over an empty
// layer (tiles appear: the cover job, the level rebuild, then the sampling
// job), sampled on level 0 and on a reduced level; Water Color and Blur
// with their blur passes.
struct ClaimedCase {
    u32 kind, size;
    bool painted;
};
const ClaimedCase kClaimedCases[] = {
    {KIND_BRUSH, 400, true}, {KIND_BRUSH, 900, true},  {KIND_BRUSH, 900, false}, {KIND_WATER, 400, true},
    {KIND_WATER, 900, true}, {KIND_WATER, 900, false}, {KIND_BLUR, 600, true},
};

StrokeOpts opts_of(const ClaimedCase& k)
{
    StrokeOpts o;
    o.kind = k.kind;
    o.size = k.size;
    o.painted = k.painted;
    o.workers = 1;
    return o;
}

} // namespace

// Half the workers wake a millisecond after every job has started: the
// calling thread and the others cover, sample, blur and paint the items
// they find, the late ones join wherever the job is or find it closed. The
// pixels are one worker's.
TEST(MixingStroke, SamePixelsWhenWorkersWakeLate)
{
    struct LateWorkers {
        LateWorkers()
        {
            job_set_wake_hook([](i32 worker) {
                if (worker % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        }
        ~LateWorkers() { job_set_wake_hook(nullptr); }
    };
    for (const ClaimedCase& k : kClaimedCases) {
        SCOPED_TRACE(k.kind * 100000 + k.size * 10 + k.painted);
        StrokeOpts o = opts_of(k);
        const std::vector<u64> one = mix_stroke(o);
        for (i32 n : {3, 8}) {
            o.workers = n;
            LateWorkers late;
            EXPECT_TRUE(mix_stroke(o) == one) << n;
        }
    }
}

// Each job of a batch decided on its own: a job kept inline after one
// handed off and the other way round (every other decision), as measured,
// or never handed off, on 2, 3 and 8 workers, gives one worker's pixels.
TEST(MixingStroke, SamePixelsWhetherEachJobIsHandedOffOrKept)
{
    for (const ClaimedCase& k : kClaimedCases) {
        SCOPED_TRACE(k.kind * 100000 + k.size * 10 + k.painted);
        StrokeOpts o = opts_of(k);
        const std::vector<u64> one = mix_stroke(o);
        for (u32 mode : {BRUSH_HAND_OFF_ALTERNATE, BRUSH_HAND_OFF_MEASURED, BRUSH_HAND_OFF_NEVER})
            for (i32 n : {2, 3, 8}) {
                o.workers = n;
                o.hand_off = mode;
                EXPECT_TRUE(mix_stroke(o) == one) << n << " workers, mode " << mode;
            }
    }
}

// The claimed passes where the batch is not a plain band over the canvas:
// a path that leaves the canvas on both sides, a selection of partly
// selected tiles with one tile unselected, an opacity-locked layer, one
// blur radius alone, and a canvas of many tiles under a large brush. Every
// job handed off, or every other one, on 2, 3 and 8 workers (half of them
// late), gives one worker's pixels.
TEST(MixingStroke, SamePixelsOverEdgesSelectionsAndLocks)
{
    struct Case {
        const char* name;
        u32 kind, size;
        bool painted, off_edges, selection, locked;
        i32 one_radius, width, height;
    };
    const Case cases[] = {
        {"brush off edges", KIND_BRUSH, 900, true, true, false, false, -1, W, H},
        {"water off edges", KIND_WATER, 900, false, true, false, false, -1, W, H},
        {"brush selection", KIND_BRUSH, 400, true, false, true, false, -1, W, H},
        {"brush selection reduced", KIND_BRUSH, 900, false, false, true, false, -1, W, H},
        {"water selection", KIND_WATER, 900, true, false, true, false, -1, W, H},
        {"blur selection", KIND_BLUR, 600, true, false, true, false, -1, W, H},
        {"brush locked", KIND_BRUSH, 900, true, false, false, true, -1, W, H},
        {"water locked", KIND_WATER, 400, true, true, false, true, -1, W, H},
        {"water first radius", KIND_WATER, 900, true, false, false, false, 0, W, H},
        {"water second radius", KIND_WATER, 900, false, false, false, false, 1, W, H},
        {"blur second radius", KIND_BLUR, 600, true, true, false, false, 1, W, H},
        {"brush many tiles", KIND_BRUSH, 2400, true, true, false, false, -1, 704, 480},
        {"water many tiles", KIND_WATER, 2400, false, true, true, false, -1, 704, 480},
        {"brush small", KIND_BRUSH, 70, true, false, false, false, -1, W, H},
        {"marker edges off edges", KIND_MARKER, 900, true, true, false, false, -1, W, H},
        {"marker locked", KIND_MARKER, 900, true, false, true, true, -1, W, H},
    };
    struct LateWorkers {
        LateWorkers()
        {
            job_set_wake_hook([](i32 worker) {
                if (worker % 2) std::this_thread::sleep_for(std::chrono::microseconds(300));
            });
        }
        ~LateWorkers() { job_set_wake_hook(nullptr); }
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StrokeOpts o;
        o.kind = k.kind;
        o.size = k.size;
        o.painted = k.painted;
        o.off_edges = k.off_edges;
        o.selection = k.selection;
        o.locked = k.locked;
        o.one_radius = k.one_radius;
        o.width = k.width;
        o.height = k.height;
        o.workers = 1;
        const std::vector<u64> one = mix_stroke(o);
        // The stroke paints: many pixels differ from the layer before it.
        size_t changed = 0;
        for (i32 i = 0; i < (i32)one.size(); i++) changed += one[i] != (o.painted ? band_pixel(i % o.width) : 0);
        EXPECT_GT(changed, 500u);
        for (u32 mode : {BRUSH_HAND_OFF_ALWAYS, BRUSH_HAND_OFF_ALTERNATE})
            for (i32 n : {2, 3, 8}) {
                o.workers = n;
                o.hand_off = mode;
                LateWorkers late;
                EXPECT_TRUE(mix_stroke(o) == one) << n << " workers, mode " << mode;
            }
    }
}

namespace {

// A coverage hook that fails (as a tile allocation does when memory runs
// out) on its n-th call, on whichever runner makes it.
TilePaintHook g_real_tile_paint;
i32 g_fail_at;
volatile i32 g_tile_paints;
u32 failing_tile_paint(u32 owner, const Rect* tile, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w, u32 flags,
                       u8* out_flags, u64* cover, u64* deferred, u64* bin)
{
    if (__atomic_add_fetch(&g_tile_paints, 1, __ATOMIC_ACQ_REL) == g_fail_at) err_abort();
    return g_real_tile_paint(owner, tile, s, c, w, flags, out_flags, cover, deferred, bin);
}

// Working tiles left in the canvas's block planes.
i32 working_tiles_left(const Canvas* c)
{
    i32 n = 0;
    for (const MipLevel* m : c->levels) {
        if (!m) continue;
        for (int k = 0; k < 2; k++)
            for (i32 y = 0; y < m->full_tiles_y; y++)
                for (i32 x = 0; x < m->full_tiles_x; x++) n += m->blocks[k][y][x] != 0;
    }
    return n;
}

} // namespace

// A runner that fails in the middle of a Water Color batch (the session
// thread or a worker) fails the stroke: no working tile stays behind in the
// canvas's planes, and the next stroke paints what it paints on a fresh
// canvas. Marker's edge mode fails the same way out of its barrier pass.
TEST(MixingStroke, AFailedBatchLeavesNoWorkingTiles)
{
    StrokeOpts o;
    o.size = 900;
    for (u32 kind : {KIND_WATER, KIND_MARKER})
    for (i32 n : {1, 3}) {
        o.kind = kind;
        o.workers = n;
        const std::vector<u64> clean = mix_stroke(o);
        for (i32 fail_at : {5, 40}) {
            SCOPED_TRACE(testing::Message() << kind << ", " << n << " workers, failing at " << fail_at);
            StrokeWorld w(n);
            if (n > 1) brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_ALWAYS);
            StrokeCanvas sc(W, H);
            paint_layer(sc.c, sc.layer);
            brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
            ToolRecord tool = stroke_tool(o.kind, o.size);
            tool.brush.blend = o.blend;
            tool.brush.persist = o.persist;
            tool.brush.blurthres = 0;
            const std::vector<PenSample> path = sweep(30, 100);
            {
                StrokeDrive d(sc.c, tool, pen_at(-400, -400, 0.5));
                d.step({pen_at(-400, -400, 0.5)});
                g_real_tile_paint = d.stroke->tile_paint;
                d.stroke->tile_paint = failing_tile_paint;
                g_fail_at = fail_at;
                g_tile_paints = 0;
                const int caught = err_guard([&] {
                    for (size_t i = 0; i < path.size(); i += 2)
                        d.step(std::vector<PenSample>(path.begin() + (long)i,
                                                      path.begin() + (long)std::min(path.size(), i + 2)));
                });
                ASSERT_EQ(caught, 1);
                d.cancel();
            }
            EXPECT_EQ(working_tiles_left(sc.c), 0);
            // The same stroke again on this canvas.
            StrokeDrive d(sc.c, tool, pen_at(-400, -400, 0.5));
            d.step({pen_at(-400, -400, 0.5)});
            for (size_t i = 0; i < path.size(); i += 2)
                d.step(std::vector<PenSample>(path.begin() + (long)i, path.begin() + (long)std::min(path.size(), i + 2)));
            d.end();
            EXPECT_FALSE(d.failed());
            std::vector<u64> again;
            for (i32 y = 0; y < H; y++)
                for (i32 x = 0; x < W; x++) again.push_back(tilegrid_read_pixel(sc.layer->levels[0], x, y));
            EXPECT_TRUE(again == clean);
            EXPECT_EQ(working_tiles_left(sc.c), 0);
        }
    }
}
