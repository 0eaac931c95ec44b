#include <gtest/gtest.h>

#include "brush/batch.h"
#include "brush/bristlepath.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "document/tilegrid.h"
#include "brush/matdata.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// A small tip: a centre hair, four around it and two near the rim.
double kLayout[][2] = {{0.0, 0.0}, {0.5, 0.0}, {-0.5, 0.0}, {0.0, 0.5}, {0.0, -0.5}, {1.2, 0.3}, {-0.7, -1.1}};
constexpr u32 kHairs = sizeof kLayout / sizeof kLayout[0];

// The bristles of the fixture's copy over a tip of kLayout.
void bristle_fixture(PassFixture& f, double randomness)
{
    BrushStroke* s = f.stroke();
    s->form_category = FORM_BRISTLE;
    s->bristle_random = randomness;
    s->tile_touch = bristle_tile_touch;
    s->tile_paint = bristle_tile_paint;
    s->bin_free = tile_bin_free;
    s->batch_bounds = bristle_batch_bounds;
    StrokeCopy* c = f.copy();
    c->bristle_layout = kLayout;
    c->bristle_count = kHairs;
    bristle_copy_init(s, c, 1234);
}

// A spine dab as the batch build leaves it.
DabNode* spine_dab(StrokeCopy* c, double x, double y, double half, double direction, u8 run = 1)
{
    DabNode* d = dab_node_new(c, true);
    d->centre_x = (float)x;
    d->centre_y = (float)y;
    d->half_size = (float)half;
    d->size = (float)(2 * half);
    d->direction = (float)direction;
    d->set_d = {0.5f, 1.0f, 2.0f};
    d->opacity = 1.0f;
    d->fade_start = 1.0f;
    d->spacing = 1.0f;
    d->run_position = run;
    dab_list_append(&c->spine, d);
    return d;
}

std::vector<const PointEntry*> points_of(StrokeCopy* c, u32 i)
{
    std::vector<const PointEntry*> out;
    for (const PointChunk* k = bristle_at(c, i)->points.first; k; k = k->next)
        for (u32 j = 0; j < k->count; j++) out.push_back(&k->entries[j]);
    return out;
}

} // namespace

// Without randomness every bristle keeps its place in the tip (the layout
// turned by a quarter turn), and its points lie on the line that place
// traces along a straight spine.
TEST(BristlePaths, NoRandomnessKeepsTheLayoutOffsets)
{
    EngineScope e;
    PassFixture f(128, 96);
    bristle_fixture(f, 0.0);
    StrokeCopy* c = f.copy();
    spine_dab(c, 20.0, 50.0, 10.0, 0.0);
    spine_dab(c, 80.0, 50.0, 10.0, 0.0);
    for (int batch = 0; batch < 3; batch++) {
        bristle_paths_job(1, 0, f.stroke(), c);
        for (u32 i = 0; i < kHairs; i++) {
            SCOPED_TRACE(i);
            const BristleState* b = bristle_at(c, i);
            EXPECT_EQ(b->cur_x, -kLayout[i][1]);
            EXPECT_EQ(b->cur_y, kLayout[i][0]);
            EXPECT_EQ(b->target_x, -kLayout[i][1]);
            EXPECT_EQ(b->target_y, kLayout[i][0]);
            const auto pts = points_of(c, i);
            ASSERT_GE(pts.size(), 55u);
            for (const PointEntry* p : pts) {
                EXPECT_NEAR(p->y, 50.0 + 10.0 * kLayout[i][0], 1e-4);
                EXPECT_NEAR(p->x, 50.0 - 10.0 * kLayout[i][1], 30.0 + 1e-3);
            }
            // Evenly spaced by the spine's spacing of 1 pixel.
            for (size_t k = 1; k < pts.size(); k++) EXPECT_NEAR(pts[k]->x - pts[k - 1]->x, 1.0, 1e-4);
        }
        // The reset keeps the spine's last dab and drops the points.
        bristle_copy_reset(f.stroke(), c);
        EXPECT_EQ(c->spine.count, 1);
        EXPECT_EQ(bristle_at(c, 0)->points.first, nullptr);
        dab_list_clear(&c->spine);
        spine_dab(c, 20.0, 50.0, 10.0, 0.0);
        spine_dab(c, 80.0, 50.0, 10.0, 0.0);
    }
    bristle_copy_reset(f.stroke(), c);
}

// With randomness the bristles drift within the jitter's reach around their
// places, and the drift differs from bristle to bristle.
TEST(BristlePaths, RandomnessDriftsWithinTheJitter)
{
    EngineScope e;
    PassFixture f(128, 96);
    bristle_fixture(f, 0.2);
    StrokeCopy* c = f.copy();
    spine_dab(c, 20.0, 50.0, 10.0, 0.0);
    spine_dab(c, 80.0, 50.0, 10.0, 0.0);
    bool moved = false;
    for (int batch = 0; batch < 8; batch++) {
        bristle_paths_job(1, 0, f.stroke(), c);
        for (u32 i = 0; i < kHairs; i++) {
            const BristleState* b = bristle_at(c, i);
            const double bx = kLayout[i][0], by = kLayout[i][1];
            // |jitter| <= r sqrt(1 - |layout|) / 2 on each axis.
            EXPECT_LE(std::fabs(b->cur_x + by), 0.2 * 0.5 + 1e-12);
            EXPECT_LE(std::fabs(b->cur_y - bx), 0.2 * 0.5 + 1e-12);
            if (std::fabs(b->cur_x + by) > 1e-6 || std::fabs(b->cur_y - bx) > 1e-6) moved = true;
            EXPECT_GE(b->target_spread, 0.7);
            EXPECT_LT(b->target_spread, 0.95);
        }
        point_chunks_free(&bristle_at(c, 0)->points);
        for (u32 i = 1; i < kHairs; i++) point_chunks_free(&bristle_at(c, i)->points);
    }
    EXPECT_TRUE(moved);
    // Rim hairs (|layout| >= 1 on an axis) never jitter along that axis.
    const BristleState* rim = bristle_at(c, 5); // (1.2, 0.3): only across
    EXPECT_EQ(rim->target_y, kLayout[5][0]);
}

// A spine of one dab walks each bristle over a segment of no length: one
// point where the carry is 0.
TEST(BristlePaths, LoneSpineDabGivesOnePointPerBristle)
{
    EngineScope e;
    PassFixture f(64, 64);
    bristle_fixture(f, 0.0);
    StrokeCopy* c = f.copy();
    spine_dab(c, 30.0, 30.0, 6.0, 0.0, 0);
    bristle_paths_job(1, 0, f.stroke(), c);
    for (u32 i = 0; i < kHairs; i++) {
        const auto pts = points_of(c, i);
        ASSERT_EQ(pts.size(), 1u) << i;
        EXPECT_NEAR(pts[0]->x, 30.0 - 6.0 * kLayout[i][1], 1e-4);
        EXPECT_NEAR(pts[0]->y, 30.0 + 6.0 * kLayout[i][0], 1e-4);
        EXPECT_EQ(bristle_at(c, i)->carry, 1.0); // the next point is one step on
    }
    bristle_copy_reset(f.stroke(), c);
}

// A bristle whose path turns far away from the spine fades by a tenth per
// segment; one that follows it stays at full strength, and its points carry
// the amounts of the spine dabs.
TEST(BristlePaths, PathAwayFromTheSpineFades)
{
    EngineScope e;
    PassFixture f(128, 128);
    bristle_fixture(f, 0.0);
    StrokeCopy* c = f.copy();
    // A short chord with a wide tip that turns a quarter: hair 4 (offset
    // (0.5, 0)) swings backwards against the spine, hairs 0 and 3 stay near it.
    spine_dab(c, 60.0, 60.0, 20.0, 0.0);
    spine_dab(c, 62.0, 60.0, 20.0, std::numbers::pi / 2);
    bristle_paths_job(1, 0, f.stroke(), c);
    EXPECT_NEAR(bristle_at(c, 4)->ramp, 0.9, 1e-12);
    EXPECT_NEAR(bristle_at(c, 4)->ramp_step, -0.1, 1e-12);
    EXPECT_NEAR(bristle_at(c, 0)->ramp, 1.0, 1e-12);
    EXPECT_NEAR(bristle_at(c, 3)->ramp, 1.0, 1e-12);
    // Along the fading path the amounts fall from 1 toward 0.9.
    const auto pts = points_of(c, 4);
    ASSERT_GE(pts.size(), 2u);
    EXPECT_EQ(pts.front()->bristle.amount_total, 0x8000);
    EXPECT_LT(pts.back()->bristle.amount_total, 0x8000);
    EXPECT_GE(pts.back()->bristle.amount_total, (u16)std::floor(0.9 * 0x8000));
    EXPECT_EQ(pts.front()->bristle.amount_now, pts.front()->bristle.amount_total); // fade 1: all now
    bristle_copy_reset(f.stroke(), c);
}

// Binning: every point is referenced by each tile its box reaches, the batch
// rectangle holds every box, and painting empties the bins.
TEST(BristlePaths, PointsAreBinnedPerTileAndPainted)
{
    EngineScope e;
    PassFixture f(96, 96);
    bristle_fixture(f, 0.0);
    StrokeCopy* c = f.copy();
    spine_dab(c, 10.0, 40.0, 8.0, 0.0);
    spine_dab(c, 70.0, 40.0, 8.0, 0.0);
    bristle_paths_job(1, 0, f.stroke(), c);
    bristle_points_bin(f.stroke(), c);
    ASSERT_TRUE(c->batch_rect_valid);
    StrokeWorkPlanes* p = f.planes;
    u64 refs = 0, expected = 0;
    for (u32 i = 0; i < kHairs; i++)
        for (const PointEntry* e : points_of(c, i)) {
            const Rect box = {dab_floor(e->x - e->radius), dab_floor(e->y - e->radius), dab_ceil(e->x + e->radius),
                              dab_ceil(e->y + e->radius)};
            EXPECT_TRUE(box.left >= c->batch_rect.left && box.right <= c->batch_rect.right);
            expected += (u64)(((box.right + 31) >> 5) - (box.left >> 5)) * (((box.bottom + 31) >> 5) - (box.top >> 5));
        }
    for (i32 row = 0; row < p->tiles_y; row++)
        for (i32 col = 0; col < p->tiles_x; col++)
            for (auto* b = (const TileBinBlock*)(uintptr_t)p->bins[row][col]; b; b = b->next) refs += b->count;
    EXPECT_EQ(refs, expected);
    // The copy's batch through the tile pass: painted along y = 40 +- 8.
    f.stroke()->work_rect = {0, 0, 96, 96};
    brush_batch_dirty_rect(f.stroke(), c);
    brush_tile_mark_pass(1, 0, f.stroke(), c, brush_work_record(0));
    brush_tile_composite(1, 0, f.stroke(), c, brush_work_record(0));
    for (i32 row = 0; row < p->tiles_y; row++)
        for (i32 col = 0; col < p->tiles_x; col++) EXPECT_EQ(p->bins[row][col], 0u);
    EXPECT_NE(grid_pixel(f.grid(), 40, 40), 0u);
    EXPECT_NE(grid_pixel(f.grid(), 40, 44), 0u);
    EXPECT_EQ(grid_pixel(f.grid(), 40, 60), 0u);
    bristle_copy_reset(f.stroke(), c);
}

// The sharp-turn test: a hairpin is sharp, a gentle curve is not; the
// spacing factor follows the mean curvature.
TEST(BristlePaths, TurnTestFindsHairpins)
{
    TestStroke t(100.0);
    BrushStroke* s = &t.stroke;
    s->bristle_turn = 1;
    StrokeCopy* c = t.copy();
    c->ring[0] = test_sample(0, 0);
    double spacing = 0.0;
    const Vec2 p0 = {0, 0}, c0 = {10, 0}, n0 = {20, 0.1};
    for (int i = 0; i < 4; i++) EXPECT_FALSE(bristle_turn_step(s, c, &c0, &p0, &n0, &spacing));
    EXPECT_LE(spacing, 0.05);
    const Vec2 p1 = {0, 0}, c1 = {10, 0}, n1 = {0, 0.001};
    EXPECT_TRUE(bristle_turn_step(s, c, &c1, &p1, &n1, &spacing));
    EXPECT_EQ(c->new_run, 0); // one sharp step is not yet a new run
    EXPECT_TRUE(bristle_turn_step(s, c, &c1, &p1, &n1, &spacing));
    EXPECT_EQ(c->new_run, 1);
    // A point that did not move is never a turn.
    EXPECT_FALSE(bristle_turn_step(s, c, &c1, &c1, &n1, &spacing));
    EXPECT_EQ(spacing, 0.05);
}

namespace {

// A Pencil with a bristle tip of the layout above.
struct BristleTool {
    double points[kHairs][2];
    MaterialData md{};
    BrushToolRuntime rt{};
    ToolRecord tool;
    BristleTool(u32 randomness, u32 dir, u32 kind = KIND_PENCIL) : tool(stroke_tool(kind, 240))
    {
        for (u32 i = 0; i < kHairs; i++) points[i][0] = kLayout[i][0], points[i][1] = kLayout[i][1];
        md.points = points;
        md.point_count = kHairs;
        rt.form_category = FORM_BRISTLE;
        rt.form_data = &md;
        tool.runtime = &rt;
        tool.brush.fomcat = FORM_BRISTLE;
        tool.brush.brslmin = 30;
        tool.brush.brslsiz = 60;
        tool.brush.brslrnd = randomness;
        tool.brush.brsldir = dir;
        tool.brush.hardness = 50;
    }
};

void symmetric_3(BrushStroke* s)
{
    s->symmetric = 1;
    s->sym_cx = 128.0;
    s->sym_cy = 96.0;
    s->sym_c0 = 1.0;
    s->sym_s0 = 0.0;
    s->sym_divisions = 3;
}

u64 bristle_stroke(Canvas* c, const ToolRecord& tool, bool symmetric = false)
{
    StrokeDrive d(c, tool, recorded_path[0]);
    d.stroke->start_time = 0x5eed;
    if (symmetric) symmetric_3(d.stroke);
    for (size_t i = 1; i < recorded_path.size(); i += 3) {
        std::vector<PenSample> s(recorded_path.begin() + (long)i,
                                 recorded_path.begin() + (long)std::min(i + 3, recorded_path.size()));
        d.step(s);
    }
    d.end();
    return layer_digest(c->current_layer);
}

} // namespace

// A bristle stroke paints the same pixels with 1, 2, 3 and 8 workers, with
// and without bristle randomness and direction-following bristles.
TEST(BristleStroke, SamePixelsOnAnyWorkerCount)
{
    const struct {
        u32 randomness, dir;
        bool symmetric;
        u32 kind;
    } cases[] = {{0, 0, false, KIND_PENCIL},
                 {20, 0, false, KIND_PENCIL},
                 {20, 1, false, KIND_PENCIL},
                 {20, 0, true, KIND_PENCIL},
                 {10, 0, false, KIND_BRUSH}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.randomness * 10 + k.dir + (k.symmetric ? 1000 : 0) + k.kind * 10000);
        BristleTool bt(k.randomness, k.dir, k.kind);
        u64 digest[4] = {};
        const i32 counts[4] = {1, 2, 3, 8};
        for (int w = 0; w < 4; w++) {
            StrokeWorld world(counts[w]);
            StrokeCanvas sc(256, 192);
            digest[w] = bristle_stroke(sc.c, bt.tool, k.symmetric);
            const TileGrid* g = sc.layer->levels[0];
            EXPECT_EQ(tilegrid_read_pixel(g, 5, 5), 0u);
            EXPECT_NE(tilegrid_read_pixel(g, 132, 117), 0u);
            if (k.symmetric) {
                // The sector turned by a third of a turn about (128, 96) is
                // painted too: (132, 117) lands near (107.8, 89).
                bool near = false;
                for (i32 y = 83; y < 95 && !near; y++)
                    for (i32 x = 102; x < 114 && !near; x++) near = tilegrid_read_pixel(g, x, y) != 0;
                EXPECT_TRUE(near);
            }
        }
        for (int w = 1; w < 4; w++) EXPECT_EQ(digest[w], digest[0]) << counts[w];
    }
}

namespace {

// Tiles still holding coverage deferred to a later batch, in the work
// planes and in the copies' lists, after the latest pass of a stroke on one
// worker.
i64 g_deferred_left = -1;
void deferred_counting_pass(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w)
{
    brush_tile_pass(workers, worker, s, c, w);
    i64 left = 0;
    for (i32 y = 0; y < s->planes->tiles_y; y++)
        for (i32 x = 0; x < s->planes->tiles_x; x++) left += (s->planes->flags[y][x] & STROKE_DEFER_MASK) != 0;
    for (u32 i = 0; i < s->copy_count; i++)
        for (const DeferredChunk* k = s->copies[i]->deferred_chunks; k; k = k->next) left += k->count;
    g_deferred_left = left;
}

} // namespace

// The other copies of a symmetric bristle stroke paint copy 0's bristles,
// batch for batch; with a blend mode each batch defers part of its paint to
// the next. A stroke that leaves the canvas and ends there (the pen held
// still: the end adds no dab) gives copy 0 no batch to end with, and its last
// batch, off the canvas, nothing to take over: the other copies still paint
// what their own last batches deferred. The lower copy paints the same
// pixels whether copy 0 ends off a narrow canvas or on a wide one, inline
// and on three workers, and nothing is left deferred after the last pass.
TEST(BristleStroke, ACopyEndingOffTheCanvasLeavesNoOtherCopysPaintDeferred)
{
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    std::vector<PenSample> path;
    for (int i = 0; i <= 20; i++) path.push_back(pen_at(120 + i * 10, 40 + i % 3, 0.8));
    for (int i = 0; i < 4; i++) path.push_back(pen_at(320, 40, 0.8));
    for (const u32 kind : {KIND_PENCIL, KIND_AIRBRUSH})
        for (const i32 workers : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", workers " << workers);
            BristleTool bt(0, 0, kind);
            bt.tool.brush.modnum = 3;
            std::vector<u64> lower[2];
            for (const i32 width : {256, 400}) {
                StrokeWorld world(workers);
                StrokeCanvas sc(width, 192);
                {
                    StrokeDrive d(sc.c, bt.tool, path[0]);
                    d.stroke->start_time = 0x5eed;
                    // Two copies half a turn about (200, 96): copy 0 above,
                    // leaving a canvas 256 wide at its right edge; copy 1
                    // below, on the canvas.
                    d.stroke->symmetric = 1;
                    d.stroke->sym_cx = 200.0;
                    d.stroke->sym_cy = 96.0;
                    d.stroke->sym_c0 = 1.0;
                    d.stroke->sym_s0 = 0.0;
                    d.stroke->sym_divisions = 2;
                    d.step({path[1]});
                    ASSERT_TRUE(d.stroke->fade);
                    ASSERT_EQ(d.stroke->copy_count, 2u);
                    if (workers == 0) d.stroke->tile_pass = deferred_counting_pass;
                    g_deferred_left = -1;
                    for (size_t i = 2; i < path.size(); i += 3)
                        d.step(std::vector<PenSample>(path.begin() + (long)i,
                                                      path.begin() + (long)std::min(i + 3, path.size())));
                    d.end();
                    EXPECT_FALSE(d.failed());
                }
                if (workers == 0) {
                    EXPECT_EQ(g_deferred_left, 0) << width;
                }
                lower[width == 400].resize(256 * 96);
                for (i32 y = 96; y < 192; y++)
                    grid_row_pixels(sc.layer->levels[0], 0, y, 256, lower[width == 400].data() + (y - 96) * 256);
            }
            EXPECT_NE(std::count(lower[0].begin(), lower[0].end(), 0u), (std::ptrdiff_t)lower[0].size());
            EXPECT_TRUE(lower[0] == lower[1]);
        }
}

// A fading bristle stroke whose copy 0 leaves the canvas and ends off it,
// alone or with 3 to 8 copies (turned, and mirrored), paints on the canvas
// what it paints on a wider canvas where copy 0 stays on; also a stroke
// that comes onto the canvas from beyond its edge. Inline and on 2, 3 and
// 8 workers alike; nothing is left deferred after the last pass.
TEST(BristleStroke, AFadingBristleStrokeOverTheCanvasEdgePaintsAsOnAWiderCanvas)
{
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    const struct {
        const char* name;
        i32 divisions;
        u8 line;
        double x0, x1;
    } cases[] = {
        {"alone, leaving", 0, 0, 120, 330}, {"alone, coming in", 0, 0, 330, 120},
        {"three copies", 3, 0, 120, 330},   {"four copies mirrored", 4, 1, 120, 330},
        {"five copies, coming in", 5, 0, 330, 120}, {"eight copies", 8, 0, 120, 330},
    };
    for (const auto& k : cases)
        for (const u32 kind : {KIND_PENCIL, KIND_AIRBRUSH}) {
            std::vector<u64> first;
            for (const i32 workers : {0, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << k.name << ", kind " << kind << ", workers " << workers);
                std::vector<PenSample> path;
                for (int i = 0; i <= 21; i++)
                    path.push_back(pen_at(k.x0 + (k.x1 - k.x0) * i / 21.0, 40 + i % 3, 0.8));
                for (int i = 0; i < 4; i++) path.push_back(pen_at(k.x1, 40, 0.8));
                BristleTool bt(20, 0, kind);
                bt.tool.brush.modnum = 3;
                std::vector<u64> seen[2];
                // One engine and pool for both canvases, as the program has:
                // each pool's start was a thread start per worker, most of
                // this test's run under Wine.
                StrokeWorld world(workers);
                for (const i32 width : {256, 420}) {
                    StrokeCanvas sc(width, 192);
                    {
                        StrokeDrive d(sc.c, bt.tool, path[0]);
                        d.stroke->start_time = 0x5eed;
                        if (k.divisions) {
                            d.stroke->symmetric = 1;
                            d.stroke->sym_cx = 200.0;
                            d.stroke->sym_cy = 96.0;
                            d.stroke->sym_c0 = 1.0;
                            d.stroke->sym_s0 = 0.0;
                            d.stroke->sym_divisions = k.divisions;
                            d.stroke->sym_line = k.line;
                        }
                        d.step({path[1]});
                        ASSERT_TRUE(d.stroke->fade);
                        if (workers == 0) d.stroke->tile_pass = deferred_counting_pass;
                        g_deferred_left = -1;
                        for (size_t i = 2; i < path.size(); i += 3)
                            d.step(std::vector<PenSample>(path.begin() + (long)i,
                                                          path.begin() + (long)std::min(i + 3, path.size())));
                        d.end();
                        EXPECT_FALSE(d.failed());
                    }
                    if (workers == 0) {
                        EXPECT_EQ(g_deferred_left, 0) << width;
                    }
                    seen[width != 256].resize(256 * 192);
                    for (i32 y = 0; y < 192; y++)
                        grid_row_pixels(sc.layer->levels[0], 0, y, 256, seen[width != 256].data() + y * 256);
                }
                EXPECT_NE(std::count(seen[0].begin(), seen[0].end(), 0u), (std::ptrdiff_t)seen[0].size());
                EXPECT_TRUE(seen[0] == seen[1]);
                if (first.empty()) first = seen[0];
                EXPECT_TRUE(seen[0] == first);
            }
        }
}

// A tap of a fading bristle brush (the pen put down and lifted at one
// point) paints its one spine dab at once, in a batch that fades nothing:
// the end of the stroke adds no paint, alone or with copies, and leaves
// nothing deferred.
TEST(BristleStroke, TheEndOfAFadingTapPaintsNothingMore)
{
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    for (const u32 kind : {KIND_PENCIL, KIND_AIRBRUSH})
        for (const i32 divisions : {0, 3})
            for (const i32 workers : {0, 3}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << ", copies " << divisions << ", workers "
                                                << workers);
                StrokeWorld world(workers);
                StrokeCanvas sc(256, 192);
                const u64 blank = layer_digest(sc.layer);
                BristleTool bt(20, 0, kind);
                bt.tool.brush.modnum = 3;
                const PenSample at = pen_at(100, 60, 0.8);
                u64 tapped = 0;
                {
                    StrokeDrive d(sc.c, bt.tool, at);
                    d.stroke->start_time = 0x5eed;
                    if (divisions) {
                        d.stroke->symmetric = 1;
                        d.stroke->sym_cx = 128.0;
                        d.stroke->sym_cy = 96.0;
                        d.stroke->sym_c0 = 1.0;
                        d.stroke->sym_s0 = 0.0;
                        d.stroke->sym_divisions = divisions;
                    }
                    d.step({at});
                    ASSERT_TRUE(d.stroke->fade);
                    d.step({at, at});
                    tapped = layer_digest(sc.layer);
                    if (workers == 0) d.stroke->tile_pass = deferred_counting_pass;
                    g_deferred_left = -1;
                    d.end();
                    EXPECT_FALSE(d.failed());
                }
                EXPECT_NE(tapped, blank);
                EXPECT_EQ(layer_digest(sc.layer), tapped);
                if (workers == 0) {
                    EXPECT_LE(g_deferred_left, 0);
                }
            }
}

// With the curve fit, a hairpin of direction-following bristles is a corner:
// the spine dab after it starts a new run (with brslturnf only).
TEST(BristlePaths, CurveFitHairpinStartsANewRun)
{
    for (u8 turn_flag : {(u8)1, (u8)0}) {
        TestStroke t(100.0);
        BrushStroke* s = &t.stroke;
        s->form_category = FORM_BRISTLE;
        s->bristle_dir = 1;
        s->bristle_turn = turn_flag;
        s->gate_enabled = 1;
        s->dab_emit = bristle_dab_emit_turning;
        StrokeCopy* c = t.copy();
        c->step_hook = step_curve_fit;
        c->shape.spacing_step = 0.05;
        c->ring[0] = c->ring[1] = c->ring[2] = c->last_emitted = test_sample(0.0, 0.0);
        c->shape.prev_sample = c->ring[0];
        curve_state_reset(c);
        std::vector<double> xs;
        for (int i = 1; i <= 20; i++) xs.push_back(i * 10.0);
        for (int i = 19; i >= 0; i--) xs.push_back(i * 10.0);
        double y = 0.0;
        for (double x : xs) {
            c->ring[0] = test_sample(x, y);
            y += 0.001;
            c->step_hook(s, c);
            c->ring[2] = c->ring[1];
            c->ring[1] = c->ring[0];
        }
        int runs = 0;
        for (const DabNode* d = c->pending.first; d; d = d->pending_next)
            if (d != c->pending.first && d->run_position == 0) runs++;
        ASSERT_GT(c->pending.count, 10);
        if (turn_flag)
            EXPECT_GE(runs, 1);
        else
            EXPECT_EQ(runs, 0);
        dab_list_clear(&c->pending);
    }
}

