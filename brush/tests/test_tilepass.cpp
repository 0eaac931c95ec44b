#include <gtest/gtest.h>

#include "brush/blot.h"
#include "brush/pixelpen.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "brush/tilepass.h"
#include "document/canvaslevels.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/tests/fuzz_rounds.h"
#include "foundation/tests/rng.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <cstring>
#include <thread>

namespace {

const u64 kColour = px4(0x1000, 0x2000, 0x3000, 0x4000);

// One batch of the given dabs through the tile pass and the batch finish.
void paint_batch(PassFixture& f, const std::vector<DabNode*>& dabs)
{
    StrokeCopy* c = f.copy();
    set_batch(c, dabs);
    brush_tile_pass_run(f.stroke(), c);
    brush_batch_finish_run(f.stroke());
}

// Queues the dabs as pending and paints them batch by batch to the end of
// the stroke, as the rasterise loop does.
void paint_stroke(PassFixture& f, const std::vector<DabNode*>& dabs)
{
    BrushStroke* s = f.stroke();
    StrokeCopy* c = f.copy();
    for (DabNode* d : dabs) dab_list_append(&c->pending, d);
    c->dabs_added = 4;
    s->first_step = 1;
    for (int guard = 0; guard < 10000; guard++) {
        c->batch_rect_valid = 0;
        if (!s->batch_prepare(s, c)) {
            if (s->final_pass) break;
            s->final_pass = 1;
            continue;
        }
        brush_tile_pass_run(s, c);
        brush_batch_finish_run(s);
        batch_trim(s, c);
        s->first_step = 0;
    }
}

// A tile of the selection grid made a block of the given values.
void selection_block(TileGrid* sel, i32 col, i32 row, u16 (*value)(i32 x, i32 y))
{
    u16* b = (u16*)pf_mono16.tile_alloc(0);
    for (i32 i = 0; i < 1024; i++) b[i] = value(i % 32, i / 32);
    tilegrid_row_need(sel, row);
    sel->slot_plane[row][col] = (u64)(uintptr_t)b;
    tilegrid_row_need(sel, row);
    sel->flag_plane[row][col] = TILE_BLOCK;
}

// A selection of every third tile unselected, every third a solid value and
// the rest graded blocks.
void select_thirds(TileGrid* sel)
{
    for (i32 row = 0; row < sel->bottom; row++)
        for (i32 col = 0; col < sel->right; col++) {
            if ((col + row) % 3 == 0) continue; // unselected
            if ((col + row) % 3 == 1) {
                tilegrid_row_need(sel, row);
                sel->slot_plane[row][col] = 0x2800;
                sel->flag_plane[row][col] = TILE_SOLID;
            } else {
                selection_block(sel, col, row, [](i32 x, i32 y) -> u16 { return (u16)((x * 512 + y * 97) & 0x3fff); });
            }
        }
}

// A selection of ramp blocks over the fixture's tiles, but for the tiles
// whose col + 2 row is a multiple of nth, which stay unselected.
void ramp_selection(PassFixture& f, i32 nth)
{
    TileGrid* sel = f.add_selection();
    for (i32 row = 0; row < sel->bottom; row++)
        for (i32 col = 0; col < sel->right; col++) {
            if ((col + 2 * row) % nth == 0) continue;
            selection_block(sel, col, row, [](i32 x, i32 y) -> u16 { return (u16)((x * 700 + y * 333) & 0x3fff); });
        }
}

u64 mono16_free_total(u32 workers)
{
    u64 n = 0;
    for (u32 w = 0; w < workers; w++) n += tilepool_free_count(TILEPOOL_PRIMARY_2048, w);
    return n;
}

// A round-dab stroke painting the canvas's current layer through the tile
// pass, with its work planes bound; the layer, or null when there is none.
Layer* canvas_stroke_set(BrushStroke* s, Canvas* canvas, StrokeWorkPlanes* planes)
{
    Layer* layer = canvas->current_pixel_layer ? canvas->current_pixel_layer : canvas->current_layer;
    if (!layer) return nullptr;
    stroke_work_planes_bind(planes, canvas);
    s->canvas = canvas;
    s->canvas_rect = canvas->rect;
    s->layer = layer;
    s->pixel_format = layer->levels[0]->format;
    s->planes = planes;
    s->multi_thread = 1;
    s->batch_bounds = dab_batch_bounds;
    s->tile_touch = dab_tile_touch;
    s->tile_paint = round_tile_paint;
    s->cover_own = dab_cover_own_tile;
    s->cover_free = dab_cover_free_tile;
    s->masked_paint = layer->levels[0]->format->maskpaint_color;
    s->tile_pass = brush_tile_pass;
    s->tile_composite = brush_tile_composite;
    return layer;
}

// The end of such a stroke: the layer's kept copies belong to the (absent)
// history and are dropped, then the canvas goes.
void canvas_stroke_end(Layer* layer, StrokeCopy* copy, Canvas** canvas)
{
    TileGrid* g = layer->levels[0];
    for (i32 row = g->top; row < g->bottom; row++)
        if (tilegrid_row_present(g, row))
            for (i32 col = g->left; col < g->right; col++) g->flag_plane[row][col] &= ~(TILE_KEPT_BLOCK | TILE_KEPT_VALUE);
    copy->batch_first = nullptr;
    canvas_destroy(canvas);
}

} // namespace

TEST(TilePass, PaintsTheLayerThroughCoverageAndKeepsTheOldTile)
{
    EngineScope e;
    PassFixture f(96, 96);
    TileGrid* g = f.grid();
    // A tile that already holds a block of its own keeps it as the old content.
    u64* old = (u64*)pf_color16x4.tile_alloc(0);
    for (int i = 0; i < 1024; i++) old[i] = px4(0, 0, 0x4000, 0x4000);
    tilegrid_row_need(g, 1);
    g->slot_plane[1][2] = (u64)(uintptr_t)old;
    tilegrid_row_need(g, 1);
    g->flag_plane[1][2] = TILE_BLOCK;
    const u64 mono_before = mono16_free_total(1);
    paint_batch(f, {round_dab(f.copy(), 48.5, 48.5, 18, 20)});
    EXPECT_EQ(grid_pixel(g, 48, 48), kColour);
    EXPECT_EQ(grid_pixel(g, 48, 80), 0u);
    EXPECT_EQ(grid_pixel(g, 70, 48), px4(0, 0, 0x4000, 0x4000)); // beyond the dab: unchanged
    EXPECT_EQ(grid_pixel(g, 64, 48), kColour);
    // The empty tile became a block of its own with its old (empty) value kept.
    const u32 f11 = g->flag_plane[1][1];
    EXPECT_EQ(f11 & TILE_STATE_MASK, TILE_BLOCK);
    EXPECT_TRUE(f11 & TILE_KEPT_VALUE);
    EXPECT_EQ(g->kept_plane[1][1], 0u);
    EXPECT_TRUE(f11 & TILE_LEVELS_DIRTY); // nothing propagated the levels here
    // The block tile was copied: the kept copy is the untouched old block.
    EXPECT_TRUE(g->flag_plane[1][2] & TILE_KEPT_BLOCK);
    EXPECT_EQ(g->kept_plane[1][2], (u64)(uintptr_t)old);
    EXPECT_EQ(old[16 * 32 + 0], px4(0, 0, 0x4000, 0x4000));
    EXPECT_NE(g->slot_plane[1][2], (u64)(uintptr_t)old);
    // Tiles the dab does not reach are not touched.
    EXPECT_EQ(g->flag_plane[0][0], 0);
    EXPECT_EQ(g->slot_plane[0][0], 0u);
    // Coverage lives for one batch: every coverage block went back.
    for (i32 k = 0; k < 9; k++) EXPECT_EQ(plane_flags(f.planes, k) & 3, 0) << k;
    EXPECT_EQ(f.planes->level0[1][1], 0xe0);
    EXPECT_EQ(mono16_free_total(1), mono_before);
}

TEST(TilePass, ATileMadeWritableIsNotCopiedAgain)
{
    EngineScope e;
    PassFixture f(96, 96);
    TileGrid* g = f.grid();
    paint_batch(f, {round_dab(f.copy(), 20.5, 20.5, 2, 4, 0x4000)});
    const u64 block = g->slot_plane[0][0];
    const u32 flags = g->flag_plane[0][0];
    ASSERT_TRUE(flags & TILE_KEPT_VALUE);
    const u64 before = grid_pixel(g, 20, 20);
    const u64 colour_free = tilepool_free_count(TILEPOOL_PRIMARY_8192, 0);
    paint_batch(f, {round_dab(f.copy(), 20.5, 20.5, 2, 4, 0x4000)});
    EXPECT_EQ(g->slot_plane[0][0], block);
    EXPECT_EQ(g->kept_plane[0][0], 0u);
    EXPECT_EQ(g->flag_plane[0][0] & (TILE_KEPT_VALUE | TILE_KEPT_BLOCK), TILE_KEPT_VALUE);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_8192, 0), colour_free); // no block taken
    // Half the amount twice: the pixel moved on toward the colour.
    EXPECT_NE(grid_pixel(g, 20, 20), before);
    EXPECT_EQ(before, px4(0x0800, 0x1000, 0x1800, 0x2000));
    EXPECT_EQ(grid_pixel(g, 20, 20), px4(0x0C00, 0x1800, 0x2400, 0x3000));
}

TEST(TilePass, SelectionClipsCoverage)
{
    EngineScope e;
    PassFixture f(128, 64);
    TileGrid* sel = f.add_selection();
    TileGrid* g = f.grid();
    // Tile 0 unselected (empty), tile 1 left half selected, tile 2 a quarter
    // selected everywhere, tile 3 fully selected (solid 0x4000).
    selection_block(sel, 1, 0, [](i32 x, i32) -> u16 { return x < 16 ? 0x4000 : 0; });
    tilegrid_row_need(sel, 0);
    sel->slot_plane[0][2] = 0x1000;
    tilegrid_row_need(sel, 0);
    sel->flag_plane[0][2] = TILE_SOLID;
    tilegrid_row_need(sel, 0);
    sel->slot_plane[0][3] = 0x4000;
    tilegrid_row_need(sel, 0);
    sel->flag_plane[0][3] = TILE_SOLID;
    // One dab covering all four tiles wholly: solid coverage everywhere.
    paint_batch(f, {round_dab(f.copy(), 64, 16, 70, 72)});
    EXPECT_EQ(g->flag_plane[0][0], 0); // untouched, flags too
    EXPECT_EQ(g->slot_plane[0][0], 0u);
    EXPECT_EQ(grid_pixel(g, 32 + 5, 7), kColour);
    EXPECT_EQ(grid_pixel(g, 32 + 20, 7), 0u);
    EXPECT_EQ(grid_pixel(g, 64 + 9, 30), px4(0x0400, 0x0800, 0x0C00, 0x1000));
    EXPECT_EQ(grid_pixel(g, 96 + 31, 31), kColour);
    // A solid selection value below full on an own coverage block scales it.
    PassFixture h(64, 64);
    TileGrid* sel2 = h.add_selection();
    tilegrid_row_need(sel2, 0);
    sel2->slot_plane[0][0] = 0x2000;
    tilegrid_row_need(sel2, 0);
    sel2->flag_plane[0][0] = TILE_SOLID;
    paint_batch(h, {round_dab(h.copy(), 16.5, 16.5, 2, 4)});
    EXPECT_EQ(grid_pixel(h.grid(), 16, 16), px4(0x0800, 0x1000, 0x1800, 0x2000));
    pf_mono16.tile_free(0, (void*)(uintptr_t)sel->slot_plane[0][1]);
    tilegrid_row_need(sel, 0);
    sel->slot_plane[0][1] = 0;
    tilegrid_row_need(sel, 0);
    sel->flag_plane[0][1] = 0;
}

TEST(TilePass, SameLayerPixelsWithAnyWorkerCount)
{
    // Round dabs; blot-map dabs with a brush texture through a selection; round
    // dabs with a level rebuild hook, whose barriers every worker meets.
    for (int variant : {0, 1, 2}) {
        static int rebuilds;
        rebuilds = 0;
        if (variant == 2)
            brush_canvas_hooks.levels_rebuild = [](Layer*, const Rect*) {
                rebuilds++;
                return false;
            };
        std::vector<std::vector<u64>> results;
        for (i32 workers : {1, 2, 3, 8}) {
            EngineScope e(workers);
            const u32 n = job_worker_count();
            const u64 mono_before = mono16_free_total(n);
            {
                PassFixture f(320, 200);
                BrushStroke* s = f.stroke();
                s->multi_thread = 1;
                s->fade = 1;
                s->deferred_coverage = 1;
                s->fixed_batch = 1;
                s->base_batch_size = 4;
                s->effective_kind = KIND_PENCIL;
                if (variant == 1) {
                    s->tile_paint = blot_tile_paint;
                    s->has_texture = 1;
                    s->blot_factors = {0.5f / 255.0f, 0.05f, 1.0f, 16384.0f};
                    select_thirds(f.add_selection());
                }
                // A wavy line of soft dabs, dense enough to overlap in every batch.
                std::vector<DabNode*> dabs;
                for (int i = 0; i < 90; i++) {
                    const double x = 15.0 + i * 3.2, y = 100.0 + 60.0 * std::sin(i * 0.11);
                    DabNode* d = round_dab(f.copy(), x, y, 3.0 + (i % 7), 14.0 + (i % 7), 0x3000 + 64 * i);
                    d->k1 = 0.3f;
                    d->k2 = 0.5f;
                    d->texture_gain = 1.3f;
                    d->mask_gain = 200;
                    dabs.push_back(d);
                }
                paint_stroke(f, dabs);
                EXPECT_EQ(f.stroke()->workers, n);
                results.push_back(grid_pixels(f.grid(), {0, 0, 320, 200}));
                // Nothing deferred is left after the final pass.
                for (i32 k = 0; k < f.planes->tiles_x * f.planes->tiles_y; k++) ASSERT_EQ(plane_flags(f.planes, k), 0) << k;
            }
            EXPECT_EQ(mono16_free_total(n), mono_before) << workers;
        }
        brush_canvas_hooks.levels_rebuild = nullptr;
        if (variant == 2) {
            EXPECT_GT(rebuilds, 4); // new tiles appeared in several batches of each run
        }
        ASSERT_EQ(results.size(), 4u);
        u64 painted = 0;
        for (u64 p : results[0]) painted += p != 0;
        EXPECT_GT(painted, 3000u) << variant;
        for (size_t i = 1; i < results.size(); i++) EXPECT_TRUE(results[i] == results[0]) << variant << " " << i;
    }
}

TEST(TilePass, SolidTilesStartFromTheirValue)
{
    EngineScope e;
    const u64 red = px4(0, 0, 0x4000, 0x4000);
    for (bool kept_plane : {true, false}) {
        PassFixture f(64, 64);
        TileGrid* g = f.grid();
        tilegrid_row_need(g, 0);
        u64** kept_rows = g->kept_plane;
        if (!kept_plane) g->kept_plane = nullptr; // a grid that records nothing
        g->slot_plane[0][0] = red;
        g->flag_plane[0][0] = TILE_SOLID;
        paint_batch(f, {round_dab(f.copy(), 10.5, 10.5, 2, 3)});
        EXPECT_EQ(grid_pixel(g, 10, 10), kColour);
        EXPECT_EQ(grid_pixel(g, 20, 20), red);
        EXPECT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, TILE_BLOCK);
        if (kept_plane) {
            EXPECT_TRUE(g->flag_plane[0][0] & TILE_KEPT_VALUE);
            EXPECT_EQ(g->kept_plane[0][0], red);
        } else {
            // Nothing recorded: a second batch paints the same block in place.
            const u64 block = g->slot_plane[0][0];
            paint_batch(f, {round_dab(f.copy(), 20.5, 20.5, 2, 3)});
            EXPECT_EQ(g->slot_plane[0][0], block);
            EXPECT_EQ(grid_pixel(g, 20, 20), kColour);
        }
        g->kept_plane = kept_rows;
    }
}

TEST(TilePass, EachCopyPaintsOnlyItsOwnDeferredCoverage)
{
    EngineScope e;
    PassFixture f(64, 32, 2);
    BrushStroke* s = f.stroke();
    s->deferred_coverage = 1;
    const u64 red = px4(0, 0, 0x4000, 0x4000), blue = px4(0x4000, 0, 0, 0x4000);
    f.copy(0)->paint_pixel = red;
    f.copy(1)->paint_pixel = blue;
    // Copy 0 paints half and defers a quarter; copy 1 then paints in the same
    // tile before copy 0's next (empty, final) batch takes its deferral.
    paint_batch(f, {round_dab(f.copy(0), 10.5, 10.5, 2, 4, 0x4000, 0x4000)});
    EXPECT_EQ(grid_pixel(f.grid(), 10, 10), px4(0, 0, 0x2000, 0x2000));
    ASSERT_NE(f.copy(0)->deferred_chunks, nullptr);
    StrokeCopy* c1 = f.copy(1);
    set_batch(c1, {round_dab(c1, 20.5, 10.5, 1, 2)});
    brush_tile_pass_run(s, c1);
    EXPECT_EQ(grid_pixel(f.grid(), 20, 10), blue);
    EXPECT_EQ(grid_pixel(f.grid(), 10, 10), px4(0, 0, 0x2000, 0x2000));
    s->final_pass = 1;
    set_batch(f.copy(0), {});
    brush_tile_pass_run(s, f.copy(0));
    EXPECT_EQ(grid_pixel(f.grid(), 10, 10), px4(0, 0, 0x3000, 0x3000));
    EXPECT_EQ(grid_pixel(f.grid(), 20, 10), blue);
    EXPECT_EQ(f.copy(0)->deferred_chunks, nullptr);
}

TEST(TilePass, ACancelledStrokeGivesItsCoverageBack)
{
    EngineScope e;
    PassFixture f(96, 64);
    const u64 mono_before = mono16_free_total(1);
    paint_batch(f, {round_dab(f.copy(), 30.5, 30.5, 3, 9, 0x4000, 0x4000)});
    // The deferred part waits in the planes as blocks of their own.
    u32 deferred_blocks = 0;
    for (i32 k = 0; k < 6; k++) deferred_blocks += ((plane_flags(f.planes, k) >> 2) & 3) == COVER_OWN;
    EXPECT_EQ(deferred_blocks, 4u);
    EXPECT_EQ(mono16_free_total(1), mono_before - 4);
    stroke_work_planes_clear(f.stroke());
    EXPECT_EQ(mono16_free_total(1), mono_before);
    for (i32 k = 0; k < 6; k++) EXPECT_EQ(plane_flags(f.planes, k), 0);
}

TEST(TilePass, AStrokeOnACanvasUsesItsPlanesAndMarksItsLevels)
{
    EngineScope e(2);
    Canvas* canvas = blank_canvas(150, 100);
    ASSERT_NE(canvas, nullptr);
    TestStroke t(10.0);
    BrushStroke* s = &t.stroke;
    StrokeWorkPlanes planes{};
    Layer* layer = canvas_stroke_set(s, canvas, &planes);
    ASSERT_NE(layer, nullptr);
    t.copy()->paint_pixel = kColour;
    set_batch(t.copy(), {round_dab(t.copy(), 100.5, 70.5, 5, 8)});
    brush_tile_pass_run(s, t.copy());
    brush_batch_finish_run(s);
    EXPECT_EQ(grid_pixel(layer->levels[0], 100, 70), kColour);
    EXPECT_EQ(canvas_level_flag(canvas, 0, 3, 2) & LEVEL_TILE_CHANGED, LEVEL_TILE_CHANGED & ~LEVEL_TILE_PROPAGATE);
    EXPECT_TRUE(canvas_level_flag(canvas, 1, 1, 1) & LEVEL_TILE_DISPLAY);
    EXPECT_EQ(canvas_level_flag(canvas, 0, 0, 0), 0);
    // The layer's reduced levels follow.
    EXPECT_EQ(grid_pixel(layer->levels[1], 50, 35), kColour);
    EXPECT_EQ(grid_pixel(layer->levels[2], 25, 17), kColour);
    EXPECT_FALSE(layer->levels[0]->flag_plane[2][3] & TILE_LEVELS_DIRTY);
    // Effect result tiles of a rectangle go back to their pools.
    canvas->level0_blocks[0][1][2] = (u64)(uintptr_t)pf_color16x4.tile_alloc(1);
    canvas->level0_blocks[0][3][0] = (u64)(uintptr_t)pf_color16x4.tile_alloc(1);
    const u64 free1 = tilepool_free_count(TILEPOOL_PRIMARY_8192, 1);
    const Rect effect = {70, 40, 100, 60};
    work_tiles_free(s, &effect);
    EXPECT_EQ(canvas->level0_blocks[0][1][2], 0u);
    EXPECT_NE(canvas->level0_blocks[0][3][0], 0u);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_8192, 1), free1 + 1);
    pf_color16x4.tile_free(1, (void*)(uintptr_t)canvas->level0_blocks[0][3][0]);
    canvas->level0_blocks[0][3][0] = 0;
    // The canvas's planes are left clean for the fill engine.
    for (i32 row = 0; row < canvas->tiles_y; row++)
        for (i32 col = 0; col < canvas->tiles_x; col++) {
            ASSERT_EQ(canvas->tile_bytes[row][col], 0);
            ASSERT_EQ(canvas->tile_words[0][row][col], 0u);
        }
    canvas_stroke_end(layer, t.copy(), &canvas);
}

// Each batch's propagation takes only the level-0 tile's propagation bit
// and leaves the compose's: the next batch over the same tile marks it for
// the coarser levels again, which show its change. On any worker count.
TEST(TilePass, EveryBatchOverATileOnACanvasMarksTheCoarserLevels)
{
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        EngineScope e(workers);
        Canvas* canvas = blank_canvas(150, 100);
        ASSERT_NE(canvas, nullptr);
        TestStroke t(10.0);
        BrushStroke* s = &t.stroke;
        s->multi_thread = 1;
        StrokeWorkPlanes planes{};
        Layer* layer = canvas_stroke_set(s, canvas, &planes);
        ASSERT_NE(layer, nullptr);
        const u64 colours[3] = {kColour, px4(0x2000, 0x1000, 0x0800, 0x4000), px4(0x0400, 0x3000, 0x1000, 0x5000)};
        for (int b = 0; b < 3; b++) {
            t.copy()->paint_pixel = colours[b];
            set_batch(t.copy(), {round_dab(t.copy(), 100.5, 70.5, 5, 8), round_dab(t.copy(), 20.5, 20.5, 5, 8)});
            brush_tile_pass_run(s, t.copy());
            brush_batch_finish_run(s);
            EXPECT_EQ(grid_pixel(layer->levels[0], 100, 70), colours[b]) << b;
            EXPECT_EQ(grid_pixel(layer->levels[1], 50, 35), colours[b]) << b;
            for (const auto& tile : {std::array<i32, 2>{3, 2}, std::array<i32, 2>{0, 0}}) {
                EXPECT_EQ(canvas_level_flag(canvas, 0, tile[0], tile[1]) & LEVEL_TILE_CHANGED,
                          LEVEL_TILE_CHANGED & ~LEVEL_TILE_PROPAGATE)
                    << b;
                EXPECT_TRUE(canvas_level_flag(canvas, 1, tile[0] / 2, tile[1] / 2) & LEVEL_TILE_DISPLAY) << b;
            }
            // The views drew the coarser levels; the compose of level 0 is
            // still to come.
            for (u32 level = 1; level < CANVAS_LEVELS; level++) canvas_clear_level_tiles(canvas, &canvas->rect, level, 0xFF);
        }
        canvas_stroke_end(layer, t.copy(), &canvas);
    }
}

// A batch runs inline or on the workers, as the costs say: the pixels are
// the same either way, and batches of one stroke may change between them.
TEST(TilePass, ABatchInlineOrOnTheWorkersGivesTheSamePixels)
{
    const u32 modes[4] = {BRUSH_HAND_OFF_NEVER, BRUSH_HAND_OFF_NEVER, BRUSH_HAND_OFF_ALWAYS, BRUSH_HAND_OFF_ALTERNATE};
    const i32 workers[4] = {1, 8, 8, 8};
    std::vector<u64> results[4];
    for (int k = 0; k < 4; k++) {
        EngineScope e(workers[k]);
        brush_pass_hand_off_mode_set(modes[k]);
        PassFixture f(256, 128);
        f.stroke()->multi_thread = 1;
        // A batch inside tile row 1 (y 36 .. 60), then one across rows 0 to 2.
        paint_batch(f, {round_dab(f.copy(), 40.0, 48.0, 4.0, 12.0), round_dab(f.copy(), 90.0, 46.0, 4.0, 12.0)});
        paint_batch(f, {round_dab(f.copy(), 150.0, 40.0, 10.0, 30.0)});
        paint_batch(f, {round_dab(f.copy(), 60.0, 70.0, 20.0, 40.0), round_dab(f.copy(), 200.0, 90.0, 2.0, 20.0)});
        results[k] = grid_pixels(f.grid(), {0, 0, 256, 128});
    }
    for (int k = 1; k < 4; k++) EXPECT_TRUE(results[k] == results[0]) << k;
}

// The canvas's pixels after paint (given the fixture, its stroke on
// several threads) on 1 worker inline and on 2, 3 and 8 workers with every
// batch handed off, in that order.
const i32 kWorkerCounts[4] = {1, 2, 3, 8};

template <class Paint>
std::array<std::vector<u64>, 4> pixels_on_worker_counts(i32 w, i32 h, Paint paint)
{
    std::array<std::vector<u64>, 4> results;
    for (int k = 0; k < 4; k++) {
        EngineScope e(kWorkerCounts[k]);
        brush_pass_hand_off_mode_set(k == 0 ? BRUSH_HAND_OFF_NEVER : BRUSH_HAND_OFF_ALWAYS);
        PassFixture f(w, h);
        f.stroke()->multi_thread = 1;
        paint(f);
        results[k] = grid_pixels(f.grid(), {0, 0, w, h});
    }
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    return results;
}

// A large batch on the workers is cut into bins of several tiles along a row
// (the last bin of a row shorter), claimed dearest first: every tile is
// painted once, whatever the worker count, the bin width and the order. A
// bin lost leaves tiles unpainted, one painted twice moves them twice toward
// the colour, a bin cut wrong at the row's end misses the last columns.
TEST(TilePass, ABatchCutIntoBinsOfSeveralTilesPaintsEveryTileOnce)
{
    // 40 x 20 tiles: bins 13, 9 and 4 tiles wide on 2, 3 and 8 workers.
    const auto results = pixels_on_worker_counts(1280, 640, [](PassFixture& f) {
        // Corner to corner: the work rectangle is the whole canvas, most of
        // its tiles reached by no dab, a few by several.
        paint_batch(f, {round_dab(f.copy(), 6.0, 6.0, 2.0, 5.0), round_dab(f.copy(), 1275.0, 634.0, 4.0, 9.0),
                        round_dab(f.copy(), 300.0, 200.0, 30.0, 90.0), round_dab(f.copy(), 330.0, 210.0, 20.0, 70.0),
                        round_dab(f.copy(), 1250.0, 40.0, 10.0, 40.0), round_dab(f.copy(), 15.0, 620.0, 5.0, 25.0)});
        // Over the first batch's tiles again, and a band along the last row.
        paint_batch(f, {round_dab(f.copy(), 310.0, 205.0, 40.0, 100.0), round_dab(f.copy(), 640.0, 630.0, 6.0, 12.0),
                        round_dab(f.copy(), 1000.0, 631.0, 6.0, 12.0), round_dab(f.copy(), 1270.0, 320.0, 8.0, 16.0)});
    });
    u64 painted = 0;
    for (u64 p : results[0]) painted += p != 0;
    EXPECT_GT(painted, 30000u);
    for (int k = 1; k < 4; k++) EXPECT_TRUE(results[k] == results[0]) << kWorkerCounts[k];
}

// The bins' edge cases: a work rectangle away from the canvas origin, one
// row of tiles, a column of tiles too tall for the claim order (bins past its
// table, claimed in turn by row), dabs far apart with empty tiles between,
// and dabs whose boxes end exactly on tile boundaries. Half-strength dabs: a
// tile painted twice differs from one painted once, one never painted is
// blank. Every worker count, and workers that wake late, give the pixels of
// the inline pass.
TEST(TilePass, BinsAtTheEdgesPaintEveryTileOnceOnAnyWorkerCount)
{
    struct Case {
        const char* name;
        i32 w, h;
        std::vector<std::array<double, 4>> dabs; // x, y, inner, outer radius
    };
    const Case cases[] = {
        // Columns 21 to 60 of the second row only.
        {"one row away from the origin", 2048, 128, {{700.0, 48.0, 3.0, 6.0}, {1900.0, 50.0, 3.0, 6.0}}},
        // 2 x 2100 tiles: over 2048 bins on every worker count.
        {"tall column", 64, 32 * 2100, {{20.0, 10.0, 4.0, 8.0}, {40.0, 32.0 * 2100 - 12.0, 4.0, 8.0}}},
        // Far apart, the rest of the rectangle reached by no dab.
        {"far apart", 1600, 1600, {{40.0, 1560.0, 3.0, 7.0}, {1560.0, 40.0, 3.0, 7.0}, {800.0, 800.0, 2.0, 3.0}}},
        // Boxes ending on tile boundaries (64, 96, 128) and one across four tiles' corner.
        {"on tile boundaries", 256, 256, {{80.0, 80.0, 8.0, 16.0}, {128.0, 128.0, 4.0, 8.0}, {32.0, 200.0, 1.0, 2.0}}},
        // Two tiles: the least a batch takes to the workers.
        {"two tiles", 64, 32, {{31.5, 16.0, 2.0, 4.0}}},
    };
    struct LateWorkers {
        explicit LateWorkers(bool on)
        {
            if (on)
                job_set_wake_hook([](i32 worker) {
                    if (worker % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
        }
        ~LateWorkers() { job_set_wake_hook(nullptr); }
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<u64> one;
        const struct {
            i32 workers;
            bool late;
        } runs[] = {{1, false}, {2, false}, {3, false}, {8, false}, {3, true}, {8, true}};
        for (const auto& r : runs) {
            EngineScope e(r.workers);
            brush_pass_hand_off_mode_set(r.workers == 1 ? BRUSH_HAND_OFF_NEVER : BRUSH_HAND_OFF_ALWAYS);
            LateWorkers late(r.late);
            PassFixture f(k.w, k.h);
            f.stroke()->multi_thread = 1;
            for (int round = 0; round < 2; round++) {
                std::vector<DabNode*> dabs;
                for (const auto& d : k.dabs) dabs.push_back(round_dab(f.copy(), d[0], d[1], d[2], d[3], 0x4000));
                paint_batch(f, dabs);
            }
            std::vector<u64> px = grid_pixels(f.grid(), {0, 0, k.w, k.h});
            if (r.workers == 1) {
                one = px;
                u64 painted = 0;
                for (u64 p : px) painted += p != 0;
                EXPECT_GT(painted, 8u * k.dabs.size());
            } else {
                EXPECT_TRUE(px == one) << r.workers << (r.late ? " late" : "");
            }
        }
    }
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
}

// A tile touch of another kind may reach tiles no dab's box meets (here
// every tile of the work rectangle, painted at one solid coverage): the
// workers pass over unreached tiles only for the touches that reach through
// a dab's box, so every such tile is painted on any worker count as inline.
TEST(TilePass, ATouchBeyondTheDabBoxesIsPaintedOnTheWorkersAsInline)
{
    const auto results = pixels_on_worker_counts(256, 256, [](PassFixture& f) {
        BrushStroke* s = f.stroke();
        s->tile_touch = [](u32, const Rect*, BrushStroke*, StrokeCopy*, BrushWorkRecord*, u64*) -> u32 { return 3; };
        s->tile_paint = [](u32, const Rect*, BrushStroke*, StrokeCopy*, BrushWorkRecord*, u32 flags, u8* out,
                           u64* cover, u64*, u64*) -> u32 {
            *cover = 0x1000;
            const u32 f = (flags & ~0xFu) | COVER_SOLID;
            *out = (u8)f;
            return f;
        };
        // Opposite corners: the work rectangle is the whole canvas, the
        // dabs' boxes meet 2 of its 64 tiles.
        paint_batch(f, {round_dab(f.copy(), 8.0, 8.0, 2.0, 5.0), round_dab(f.copy(), 248.0, 248.0, 2.0, 5.0)});
    });
    u64 painted = 0;
    for (u64 p : results[0]) painted += p != 0;
    // The work rectangle, the canvas but for a few pixels at its edges.
    EXPECT_GT(painted, 60000u);
    for (int k = 1; k < 4; k++) EXPECT_TRUE(results[k] == results[0]) << kWorkerCounts[k];
}

// The engine starts without a pool (one record) and a stroke painting
// inline holds that record when a stroke on three workers needs more: the
// set grows around it. The held record keeps its address, buffers and
// contents, the argument array stays where a running job reads it, and the
// held record still paints.
TEST(TilePassRecords, GrowingTheSetLeavesAHeldRecordInPlace)
{
    EngineScope e(0);
    ASSERT_EQ(brush_work_record_count(), 1u);
    BrushWorkRecord* held = brush_work_record(0);
    void** args = brush_work_record_args();
    u8* const buffer_b = held->buffer_b;
    u16* const coverage = held->coverage;
    u8* const mark = buffer_b + BRUSH_BUFFER_B_SIZE - 64;
    memset(mark, 0x5A, 64);

    job_set_worker_count_exact(3);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_ALWAYS);
    std::vector<u64> wide;
    {
        PassFixture f(160, 96);
        f.stroke()->multi_thread = 1;
        paint_batch(f, {round_dab(f.copy(), 60.0, 48.0, 10.0, 30.0)});
        EXPECT_EQ(f.stroke()->workers, 3u);
        wide = grid_pixels(f.grid(), {0, 0, 160, 96});
    }
    EXPECT_EQ(brush_work_record_count(), 3u);
    EXPECT_EQ(brush_work_record(0), held);
    EXPECT_EQ(brush_work_record_args(), args);
    EXPECT_EQ(args[0], (void*)held);
    EXPECT_NE(args[1], nullptr);
    EXPECT_NE(args[2], nullptr);
    EXPECT_EQ(held->buffer_b, buffer_b);
    EXPECT_EQ(held->coverage, coverage);
    // (With guard pages a freed buffer faults here.)
    for (int i = 0; i < 64; i++) ASSERT_EQ(mark[i], 0x5A) << i;

    // The held record paints the same stroke inline to the same pixels.
    {
        PassFixture f(160, 96);
        f.stroke()->multi_thread = 0;
        paint_batch(f, {round_dab(f.copy(), 60.0, 48.0, 10.0, 30.0)});
        EXPECT_EQ(f.stroke()->workers, 1u);
        EXPECT_TRUE(grid_pixels(f.grid(), {0, 0, 160, 96}) == wide);
    }
    EXPECT_EQ(brush_work_record_count(), 3u);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    job_pool_stop();
}

// The pass looks at the calling thread's pool once a batch, for the worker
// count and for the records' buffers alike: after the pool is stopped and
// another started, even within a stroke, the next batch's records hold the
// new pool's buffers (or, with no pool, their own), not the stopped one's
// freed memory, and the stroke paints what it paints on one pool.
TEST(TilePassRecords, ABatchAfterThePoolIsReplacedTakesTheNewPoolsBuffers)
{
    EngineScope e(0);
    job_set_worker_count_exact(3);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_ALWAYS);
    // (Record 0, made before any pool, keeps a buffer of its own.)
    auto lenders = [] {
        std::vector<u64> l;
        for (u32 i = 0; i < brush_work_record_count(); i++) l.push_back(brush_work_record(i)->lent_by);
        return l;
    };
    const double xs[] = {50.0, 70.0, 90.0};
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    std::vector<u64> one_pool;
    {
        PassFixture f(160, 96);
        f.stroke()->multi_thread = 1;
        for (double x : xs) paint_batch(f, {round_dab(f.copy(), x, 48.0, 10.0, 30.0)});
        one_pool = grid_pixels(f.grid(), {0, 0, 160, 96});
    }
    {
        PassFixture f(160, 96);
        f.stroke()->multi_thread = 1;
        paint_batch(f, {round_dab(f.copy(), xs[0], 48.0, 10.0, 30.0)});
        const u64 old_serial = job_pool_serial();
        ASSERT_EQ(lenders(), (std::vector<u64>{0, old_serial, old_serial}));
        job_pool_stop();
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_NE(job_pool_serial(), old_serial);
        paint_batch(f, {round_dab(f.copy(), xs[1], 48.0, 10.0, 30.0)});
        EXPECT_EQ(f.stroke()->workers, 3u);
        EXPECT_EQ(lenders(), (std::vector<u64>{0, job_pool_serial(), job_pool_serial()}));
        job_pool_stop();
        paint_batch(f, {round_dab(f.copy(), xs[2], 48.0, 10.0, 30.0)});
        EXPECT_EQ(f.stroke()->workers, 1u);
        EXPECT_EQ(lenders(), (std::vector<u64>{0, 0, 0}));
        EXPECT_TRUE(grid_pixels(f.grid(), {0, 0, 160, 96}) == one_pool);
    }
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
}

std::atomic<int> g_woken;

namespace {
// (Below, with the tests of passing over unreached tiles.)
u32 touch_walked_whole(u32 w, const Rect* t, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* r, u64* b);
} // namespace

// By the measured costs: a batch whose work is far below what a hand-off
// was measured to cost stays on the calling thread (no worker is woken for
// it); one whose work is far above goes to the workers.
TEST(TilePass, TheMeasuredCostsDecideWhetherABatchGoesToTheWorkers)
{
    EngineScope e(4);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    PassFixture f(256, 128);
    BrushStroke* s = f.stroke();
    s->multi_thread = 1;
    job_set_wake_hook([](i32) { g_woken++; });
    g_woken = 0;
    for (int i = 0; i < 40; i++) {
        s->claimed_costs.unit_ns = 1.0;
        s->claimed_costs.handoff_ns = 1e9;
        s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
        paint_batch(f, {round_dab(f.copy(), 150.0, 40.0 + i, 10.0, 30.0)});
    }
    EXPECT_EQ(g_woken.load(), 0);
    s->claimed_costs.unit_ns = 1e6;
    s->claimed_costs.handoff_ns = 1.0;
    s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
    paint_batch(f, {round_dab(f.copy(), 150.0, 40.0, 10.0, 30.0)});
    // Workers wake in their own time; the job may be over when they do.
    for (int i = 0; i < 200 && g_woken.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(g_woken.load(), 0);
    // The batch measured what it saw: the time until a worker took a part
    // (or the whole batch when none did), and the cost of a unit from its
    // own share of the tiles. On a loaded machine the workers may claim
    // every tile of one batch, so the unit cost may take a few batches.
    EXPECT_NE(s->claimed_costs.handoff_ns, 1.0);
    for (int i = 0; i < 50 && s->claimed_costs.unit_ns == 1e6; i++)
        paint_batch(f, {round_dab(f.copy(), 150.0, 40.0, 10.0, 30.0)});
    EXPECT_NE(s->claimed_costs.unit_ns, 1e6);
    job_set_wake_hook(nullptr);
}

// A stroke that has measured nothing starts from the costs of the last
// stroke of its way of painting and of its size class (a doubling of the
// size), never from a stroke of another size: a large batch's hand-off
// reading holds its runners' uneven finish, and a small stroke that took it
// kept every batch inline.
TEST(TilePass, AStrokeStartsFromTheCostsOfTheLastStrokeOfItsSize)
{
    EngineScope e(1);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    const double kLarge = 310000.0;
    struct Step {
        double size;
        double set_handoff; // the stroke's own reading before its batch (0: none)
        double want_handoff; // after its first batch
    } steps[] = {
        {512, kLarge, kLarge}, // measures a large hand-off
        {32, 0, 0},            // another class: nothing measured yet
        {600, 0, kLarge},      // the large one's class
        {40, 0, 0},            // the 32-pixel stroke's class
        {500, 0, 0},           // 256-511: yet another
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << "size " << st.size);
        PassFixture f(256, 128);
        BrushStroke* s = f.stroke();
        s->size = st.size;
        if (st.set_handoff) {
            s->claimed_costs.unit_ns = 1.0;
            s->claimed_costs.handoff_ns = st.set_handoff;
            s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
        }
        paint_batch(f, {round_dab(f.copy(), 120.0, 60.0, 20.0, 40.0)});
        EXPECT_EQ(s->claimed_costs.handoff_ns, st.want_handoff);
        EXPECT_GT(s->claimed_costs.unit_ns, 0.0) << "the batch measured its work";
    }
}

// The first batch of a 40-pixel stroke of the fixture: one dab over four
// tiles, enough to decide on.
static BrushStroke* paint_first_batch_of_40(PassFixture& f)
{
    BrushStroke* s = f.stroke();
    s->size = 40;
    paint_batch(f, {round_dab(f.copy(), 120.0, 60.0, 20.0, 40.0)});
    return s;
}

// A stroke that starts from the last stroke's costs takes none of a run the
// last one was in the middle of, nor of a wait for one (the workers that
// watched then are no reason to send this stroke's first batches out), but
// keeps what its runs showed (a run that lost holds off the next), and the
// claimed pass asks for runs whatever the last stroke's costs say.
TEST(TilePass, AStrokeTakesNoRunFromTheLastStroke)
{
    EngineScope e(1);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    {
        PassFixture f(256, 128);
        BrushStroke* s = paint_first_batch_of_40(f);
        // The last batch, within one tile, decides nothing and leaves the
        // costs as set for the next stroke.
        s->claimed_costs.probe_run = 3;
        s->claimed_costs.probe_left = 2;
        s->claimed_costs.probe_wait = 5;
        s->claimed_costs.probe_lost = 2;
        s->claimed_costs.probe_hold = 40;
        s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
        paint_batch(f, {round_dab(f.copy(), 40.0, 40.0, 2.0, 4.0)});
    }
    PassFixture f(256, 128);
    const JobCosts& c = paint_first_batch_of_40(f)->claimed_costs;
    EXPECT_EQ(c.probe_left, 0u);
    EXPECT_EQ(c.probe_wait, 0u);
    EXPECT_EQ(c.probe_run, 8u);
    EXPECT_EQ(c.probe_lost, 2u);
    EXPECT_EQ(c.probe_hold, 40u);
}

// Two small dabs at opposite corners of a large layer: their work rectangle
// holds 4096 tiles, but only the two tiles they reach are painted and the
// rest are passed over at a look at their flags. Counted as 4096 painted
// tiles (4 ms of work at 1 ns a unit), or as 4096 tiles each touched (130
// us), such a batch went to the workers against a hand-off of 50 us; the
// tiles merely looked at are some 8 us, which stays inline.
TEST(TilePass, ABatchOfFarApartSmallDabsIsCountedByTheTilesItReaches)
{
    EngineScope e(4);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    PassFixture f(2048, 2048);
    BrushStroke* s = f.stroke();
    s->multi_thread = 1;
    job_set_wake_hook([](i32) { g_woken++; });
    g_woken = 0;
    for (int i = 0; i < 10; i++) {
        s->claimed_costs.unit_ns = 1.0;
        s->claimed_costs.handoff_ns = 50000.0;
        s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
        paint_batch(f, {round_dab(f.copy(), 10.0 + i, 10.0, 2.0, 4.0), round_dab(f.copy(), 2030.0, 2030.0 - i, 2.0, 4.0)});
    }
    EXPECT_EQ(g_woken.load(), 0);
    EXPECT_EQ(s->claimed_costs.handed, 0u);
    EXPECT_EQ(s->claimed_costs.kept, 10u);
    // Both corners were painted.
    EXPECT_NE(grid_pixel(f.grid(), 10, 10), 0u);
    EXPECT_NE(grid_pixel(f.grid(), 2030, 2028), 0u);
    job_set_wake_hook(nullptr);
}

// The same batch where the walk cannot pass over a tile (a touch of another
// kind, the stamps' and bristles' bins):
// every tile of the rectangle is marked and composited, its touch trying
// every dab, some 17-27 ns a tile inline (70-110 us for these 4096 tiles,
// against 2 us passed over). Counted at a look at flags, it stayed inline
// as 4 us of work; it goes to the workers, the walk of a few tiles that the
// touch reaches beside it stays inline.
TEST(TilePass, ABatchWalkedWholeIsCountedByEveryTileItVisits)
{
    EngineScope e(4);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    struct Case {
        const char* what;
        double x1, y1;
        bool out;
    } cases[] = {{"across the layer", 2030.0, 2030.0, true}, {"within a few tiles", 60.0, 70.0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PassFixture f(2048, 2048);
        BrushStroke* s = f.stroke();
        s->multi_thread = 1;
        s->tile_touch = touch_walked_whole;
        // Each batch from the same costs: a hand-off's reading (on a loaded
        // machine, any cost at all) says nothing of the estimate. (The warm
        // hand-off tried at once is taken: workers watching after the last
        // batch would be sent the small one.)
        u32 handed = 0;
        for (int i = 0; i < 10; i++) {
            s->claimed_costs = {};
            s->claimed_costs.unit_ns = 1.0;
            s->claimed_costs.handoff_ns = 50000.0;
            s->claimed_costs.warm_tried = 1;
            s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
            paint_batch(f, {round_dab(f.copy(), 10.0 + i, 10.0, 2.0, 4.0), round_dab(f.copy(), k.x1, k.y1 - i, 2.0, 4.0)});
            handed += s->claimed_costs.handed;
        }
        EXPECT_EQ(handed, k.out ? 10u : 0u);
        EXPECT_NE(grid_pixel(f.grid(), 10, 10), 0u);
        EXPECT_NE(grid_pixel(f.grid(), (i32)k.x1, (i32)k.y1 - 2), 0u);
    }
}

// Batches of several tiles far below the quick check's bound stay inline
// without a look at each dab, and are timed once in eight (a stroke that
// has a unit cost does not need a reading at every batch). The bound they
// are kept by counts every dab's whole box: 40 dabs of 60 pixels over nine
// tiles (15 us of work at 0.1 ns a unit, against hand-offs of 10 us and a
// check's bound of 1.25 us) are weighed by the decision and go to the
// workers, due a reading or not. (Counted by their tiles alone, 0.9 us,
// they stayed inline.)
TEST(TilePass, OnlyBatchesBelowTheCheckStayInlineWithoutAnEstimate)
{
    EngineScope e(4);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    PassFixture f(256, 256);
    BrushStroke* s = f.stroke();
    s->multi_thread = 1;
    auto set_costs = [&] {
        JobCosts& c = s->claimed_costs;
        c = {};
        c.unit_ns = 0.1;
        c.handoff_ns = c.warm_ns = 10000.0;
        c.recent[0] = c.recent[1] = c.warm_recent[0] = c.warm_recent[1] = 10000.0;
        c.recent_count = c.warm_recent_count = 2;
        c.warm_tried = 1;
        c.try_every = c.warm_try_every = 16384;
        c.probe_run = 8;
        // As the readings leave it: a quarter of a hand-off, no more than
        // the cold one's default warm share.
        c.keep_below_runs = true;
        c.keep_below_ns = 1250.0;
        c.default_handoff_ns = 30000.0; // the claimed pass's default
        s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
    };
    // Four 4-pixel dabs at the corner of four tiles: about 4,200 units.
    int readings = 0;
    for (int i = 0; i < 32; i++) {
        set_costs();
        paint_batch(f, {round_dab(f.copy(), 32.0, 32.0, 1.0, 2.0), round_dab(f.copy(), 31.0, 33.0, 1.0, 2.0),
                        round_dab(f.copy(), 33.0, 31.0, 1.0, 2.0), round_dab(f.copy(), 32.5, 32.5, 1.0, 2.0)});
        EXPECT_EQ(s->claimed_costs.handed, 0u) << i;
        readings += s->claimed_costs.unit_ns != 0.1;
    }
    EXPECT_EQ(readings, 4);
    // Two such dabs at opposite corners: the bound counts all 64 tiles of
    // their rectangle as painted (6.6 us), the estimate the two they reach
    // (0.2 us), which the check keeps: no decision and no reading but the
    // one due in eight.
    readings = 0;
    for (int i = 0; i < 32; i++) {
        set_costs();
        paint_batch(f, {round_dab(f.copy(), 4.0, 4.0, 1.0, 2.0), round_dab(f.copy(), 251.0, 251.0, 1.0, 2.0)});
        EXPECT_EQ(s->claimed_costs.handed, 0u) << i;
        readings += s->claimed_costs.unit_ns != 0.1;
    }
    EXPECT_EQ(readings, 4);
    u32 handed = 0;
    for (int i = 0; i < 16; i++) {
        set_costs();
        std::vector<DabNode*> heavy;
        for (int k = 0; k < 40; k++) heavy.push_back(round_dab(f.copy(), 35.0 + k % 5, 35.0 + k / 8, 20.0, 30.0));
        paint_batch(f, heavy);
        handed += s->claimed_costs.handed;
    }
    EXPECT_EQ(handed, 16u);
}

// A batch the measured costs keep inline walks its tiles on the calling
// thread (runner 0), one handed off is cut into bins for the workers, and
// the plain pass marks every tile before it paints any: the reference, run
// on one worker with bounds the pass takes itself (with the serial bounds a
// one-worker batch takes the inline walk). Each leaves the same state
// behind: pixels,
// every tile's flags (kept copies for the history, changed marks, new
// tiles), the kept copies' contents, the work planes, the batch's new-tile
// report and the workers the stroke records. Batches of one tile, none,
// outside the canvas, across its whole width, through a selection and from
// two copies of a symmetric stroke.
TEST(TilePass, AnInlineWalkLeavesTheStateOfTheBinsAndOfOneWorker)
{
    struct Case {
        const char* name;
        i32 w, h;
        u32 copies;
        bool selection;
        // Batches of dabs (x, y, inner, outer radius; copy in the fifth).
        std::vector<std::vector<std::array<double, 5>>> batches;
    };
    const Case cases[] = {
        {"one tile", 128, 96, 1, false, {{{40.0, 40.0, 2.0, 5.0, 0}}, {{44.0, 42.0, 2.0, 5.0, 0}}}},
        {"empty, then one", 128, 96, 1, false, {{}, {{70.0, 20.0, 4.0, 9.0, 0}}, {}}},
        {"outside the canvas", 128, 96, 1, false,
         {{{-60.0, -60.0, 4.0, 9.0, 0}}, {{300.0, 40.0, 4.0, 9.0, 0}}, {{126.0, 94.0, 4.0, 9.0, 0}}}},
        {"across the canvas", 640, 320, 1, false,
         {{{3.0, 3.0, 2.0, 6.0, 0}, {636.0, 316.0, 2.0, 6.0, 0}, {300.0, 160.0, 20.0, 50.0, 0}},
          {{310.0, 150.0, 30.0, 60.0, 0}, {10.0, 310.0, 3.0, 8.0, 0}}}},
        {"through a selection", 256, 192, 1, true,
         {{{60.0, 60.0, 10.0, 40.0, 0}, {180.0, 120.0, 8.0, 30.0, 0}}, {{100.0, 100.0, 20.0, 70.0, 0}}}},
        {"two copies", 256, 160, 2, false,
         {{{60.0, 50.0, 6.0, 20.0, 0}}, {{196.0, 50.0, 6.0, 20.0, 1}}, {{64.0, 120.0, 10.0, 40.0, 0}},
          {{192.0, 120.0, 10.0, 40.0, 1}}}},
    };
    struct Run {
        i32 workers;
        u32 mode;
        bool plain = false; // bounds taken in the pass: the plain pass
    };
    const Run runs[] = {{1, BRUSH_HAND_OFF_NEVER, true}, {1, BRUSH_HAND_OFF_NEVER},    {8, BRUSH_HAND_OFF_NEVER},
                        {2, BRUSH_HAND_OFF_ALWAYS},      {3, BRUSH_HAND_OFF_ALWAYS},  {8, BRUSH_HAND_OFF_ALWAYS},
                        {3, BRUSH_HAND_OFF_ALTERNATE},   {8, BRUSH_HAND_OFF_ALTERNATE}, {8, BRUSH_HAND_OFF_MEASURED}};
    // The same bounds, but not the hook the pass takes on the calling
    // thread before it picks a walk. Counted: the plain pass took them.
    static i32 plain_bounds;
    static const BatchBoundsHook bounds_in_pass = [](u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c,
                                                     BrushWorkRecord* w) {
        plain_bounds++;
        dab_batch_bounds(workers, worker, s, c, w);
    };
    struct State {
        std::vector<u64> pixels, kept;
        std::vector<u32> flags, planes, reports;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        State first;
        for (const Run& r : runs) {
            EngineScope e(r.workers);
            brush_pass_hand_off_mode_set(r.mode);
            const u32 n = job_worker_count();
            State st;
            {
                PassFixture f(k.w, k.h, k.copies);
                BrushStroke* s = f.stroke();
                s->multi_thread = 1;
                s->deferred_coverage = 1;
                plain_bounds = 0;
                if (r.plain) s->batch_bounds = bounds_in_pass;
                if (k.selection) ramp_selection(f, 3);
                // The old tiles the kept copies hold: a solid one and a painted one.
                for (u32 c = 0; c < k.copies; c++) f.copy(c)->paint_pixel = px4(0x0800, 0x1000, 0x0400, 0x2000);
                {
                    StrokeCopy* c = f.copy();
                    set_batch(c, {round_dab(c, 20.0, 20.0, 30.0, 60.0, 0x8000)});
                    brush_tile_pass_run(s, c);
                    brush_batch_finish_run(s);
                }
                TileGrid* g = f.grid();
                for (i32 row = g->top; row < g->bottom; row++)
                    for (i32 col = g->left; col < g->right; col++) {
                        if (g->flag_plane[row][col] & TILE_KEPT_BLOCK) {
                            g->format->tile_free(0, (void*)(uintptr_t)g->kept_plane[row][col]);
                            g->kept_plane[row][col] = 0;
                        }
                        g->flag_plane[row][col] &= ~(TILE_KEPT_BLOCK | TILE_KEPT_VALUE | TILE_CHANGED);
                    }
                f.release_coverage();
                for (u32 c = 0; c < k.copies; c++) f.copy(c)->paint_pixel = px4(0x1000 + 0x2000 * c, 0x2000, 0x3000, 0x4000);
                for (const auto& batch : k.batches) {
                    const u32 c = batch.empty() ? 0 : (u32)batch[0][4];
                    std::vector<DabNode*> dabs;
                    for (const auto& d : batch) dabs.push_back(round_dab(f.copy(c), d[0], d[1], d[2], d[3], 0x5000, 0x1800));
                    StrokeCopy* copy = f.copy(c);
                    set_batch(copy, dabs);
                    brush_tile_pass_run(s, copy);
                    st.reports.push_back((u32)copy->new_tiles);
                    st.reports.push_back((u32)copy->empty_batch);
                    st.reports.push_back(s->workers == n);
                    brush_batch_finish_run(s);
                }
                st.pixels = grid_pixels(g, {0, 0, k.w, k.h});
                for (i32 row = g->top; row < g->bottom; row++)
                    for (i32 col = g->left; col < g->right; col++) {
                        const u8 flag = g->flag_plane[row][col];
                        st.flags.push_back(flag);
                        if (flag & TILE_KEPT_BLOCK) {
                            const u64* b = (const u64*)(uintptr_t)g->kept_plane[row][col];
                            st.kept.insert(st.kept.end(), b, b + 1024);
                        } else if (flag & TILE_KEPT_VALUE) {
                            st.kept.push_back(g->kept_plane[row][col]);
                        }
                    }
                for (i32 t = 0; t < f.planes->tiles_x * f.planes->tiles_y; t++)
                    st.planes.push_back(plane_flags(f.planes, t));
            }
            // Every batch of the reference run took the plain pass.
            EXPECT_EQ(plain_bounds, r.plain ? (i32)k.batches.size() + 1 : 0);
            if (&r == runs) {
                first = st;
                u64 painted = 0;
                for (u64 p : st.pixels) painted += p != 0;
                EXPECT_GT(painted, 100u);
                continue;
            }
            const std::string run = std::to_string(r.workers) + " workers, mode " + std::to_string(r.mode);
            EXPECT_TRUE(st.pixels == first.pixels) << run;
            EXPECT_EQ(st.flags, first.flags) << run;
            EXPECT_TRUE(st.kept == first.kept) << run;
            EXPECT_EQ(st.planes, first.planes) << run;
            EXPECT_EQ(st.reports, first.reports) << run;
        }
    }
}

// The same on a canvas: a batch kept inline marks the canvas's levels and
// brings the layer's reduced levels up to date as one handed off does, and
// as one worker's plain pass does. Batches within one tile, over a tile
// corner, across most of the canvas and partly beyond its edge.
TEST(TilePass, AnInlineWalkMarksTheCanvasLevelsAsTheBinsDo)
{
    struct Run {
        i32 workers;
        u32 mode;
    };
    const Run runs[] = {{1, BRUSH_HAND_OFF_NEVER}, {8, BRUSH_HAND_OFF_NEVER}, {3, BRUSH_HAND_OFF_ALWAYS},
                        {8, BRUSH_HAND_OFF_ALWAYS}, {8, BRUSH_HAND_OFF_ALTERNATE}};
    const i32 w = 300, h = 200;
    std::vector<u64> first_px;
    std::vector<u8> first_flags;
    for (const Run& r : runs) {
        EngineScope e(r.workers);
        brush_pass_hand_off_mode_set(r.mode);
        Canvas* canvas = blank_canvas(w, h);
        ASSERT_NE(canvas, nullptr);
        TestStroke t(10.0);
        BrushStroke* s = &t.stroke;
        StrokeWorkPlanes planes{};
        Layer* layer = canvas_stroke_set(s, canvas, &planes);
        ASSERT_NE(layer, nullptr);
        t.copy()->paint_pixel = kColour;
        const std::vector<std::array<double, 4>> batches[] = {
            {{40.5, 40.5, 3.0, 6.0}},
            {{64.0, 96.0, 6.0, 12.0}},
            {{10.0, 10.0, 4.0, 8.0}, {290.0, 190.0, 4.0, 8.0}, {150.0, 100.0, 30.0, 60.0}},
            {{296.0, 5.0, 10.0, 20.0}},
        };
        for (const auto& b : batches) {
            std::vector<DabNode*> dabs;
            for (const auto& d : b) dabs.push_back(round_dab(t.copy(), d[0], d[1], d[2], d[3], 0x5000));
            set_batch(t.copy(), dabs);
            brush_tile_pass_run(s, t.copy());
            brush_batch_finish_run(s);
        }
        std::vector<u64> px;
        std::vector<u8> flags;
        for (u32 level = 0; level < 3; level++) {
            const std::vector<u64> p = grid_pixels(layer->levels[level], {0, 0, w >> level, h >> level});
            px.insert(px.end(), p.begin(), p.end());
        }
        for (u32 level = 0; level < 4; level++) {
            const MipLevel* m = canvas->levels[level];
            for (i32 row = 0; row < m->flag_rows; row++)
                for (i32 col = 0; col < m->flag_columns; col++) flags.push_back(canvas_level_flag(canvas, level, col, row));
        }
        TileGrid* g = layer->levels[0];
        for (i32 row = g->top; row < g->bottom; row++)
            if (tilegrid_row_present(g, row))
                for (i32 col = g->left; col < g->right; col++) {
                    flags.push_back(g->flag_plane[row][col]);
                    g->flag_plane[row][col] &= ~(TILE_KEPT_BLOCK | TILE_KEPT_VALUE);
                }
        t.copy()->batch_first = nullptr;
        canvas_destroy(&canvas);
        if (&r == runs) {
            first_px = px;
            first_flags = flags;
            u64 painted = 0;
            for (u64 p : px) painted += p != 0;
            EXPECT_GT(painted, 2000u);
            continue;
        }
        EXPECT_TRUE(px == first_px) << r.workers << " workers, mode " << r.mode;
        EXPECT_EQ(flags, first_flags) << r.workers << " workers, mode " << r.mode;
    }
}

namespace {

// The touches that reach a tile only through a batch dab's box, under
// another name: a pass cannot tell them from a touch that reaches further,
// so it walks every tile of the work rectangle with them.
u32 touch_walked_whole(u32 w, const Rect* t, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* r, u64* b)
{
    return dab_tile_touch(w, t, s, c, r, b);
}
u32 touch_two_walked_whole(u32 w, const Rect* t, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* r, u64* b)
{
    return dab_tile_touch_two(w, t, s, c, r, b);
}

// Coverage blocks taken and not yet given back, through the stroke's hooks.
std::atomic<i64> g_cover_live;
u32 cover_own_counted(BrushStroke* s, StrokeCopy* c, u32 worker, u32 flags, u64* slot)
{
    g_cover_live++;
    return dab_cover_own_tile(s, c, worker, flags, slot);
}
void cover_free_counted(u32 worker, void* block)
{
    g_cover_live--;
    dab_cover_free_tile(worker, block);
}

// The tiles of a canvas of the given size.
i32 canvas_tiles(i32 w, i32 h) { return ((w + 31) >> 5) * ((h + 31) >> 5); }

} // namespace

// Passing over the tiles no dab reaches leaves what the walk of every tile
// leaves: pixels (a tile painted twice or not at all differs under
// half-strength dabs), the layer's tile flags, the work planes after each
// batch and the coverage blocks held after each (a deferral skipped leaks
// its block or loses its paint), all given back after the final pass. Far
// apart batches whose deferred coverage waits in tiles the next batch does
// not reach, strokes that turn back, dabs partly or wholly off the canvas
// and boxes ending on tile boundaries, rectangles of one tile row or
// column, 64 and 65 dabs in a batch, column spans out of order and nested,
// a selection, two copies, the flat brush's touch through its secondary
// list, and the plain pass (a level rebuild or the layer's effects, with
// their barriers, or the edge mode); inline, on the workers' bins and in
// stripes, on 1, 2, 3 and 8 workers.
TEST(TilePass, PassingOverUnreachedTilesLeavesTheStateOfTheWholeWalk)
{
    struct Dab {
        double x, y, r_in, r_out;
        u32 copy;
    };
    typedef std::vector<Dab> Batch;
    struct Case {
        const char* name;
        i32 w, h;
        u32 copies;
        bool selection, flat;
        // The plain pass on every worker count: a level rebuild or the
        // layer's effects (every worker's marks before any composite), or
        // the edge mode.
        enum { kClaimed, kLevelRebuild, kEffects, kEdges } plain;
        std::vector<Batch> batches;
    };
    // A grid of small dabs over the canvas, the given count.
    auto scattered = [](i32 count, double step) {
        Batch b;
        for (i32 i = 0; i < count; i++) b.push_back({20.0 + (i % 8) * step, 20.0 + (i / 8) * step * 0.9, 2.0, 5.0, 0});
        return b;
    };
    const std::vector<Batch> far_apart = {
        {{20.0, 20.0, 3.0, 9.0, 0}, {620.0, 460.0, 3.0, 9.0, 0}},
        {{300.0, 240.0, 4.0, 12.0, 0}},
        {{25.0, 30.0, 3.0, 9.0, 0}, {330.0, 250.0, 2.0, 6.0, 0}},
    };
    std::vector<Batch> back_and_forth;
    for (i32 b = 0; b < 6; b++) {
        Batch batch;
        for (i32 i = 0; i < 4; i++) {
            const i32 k = b * 4 + i, x = k < 12 ? 30 + k * 45 : 30 + (23 - k) * 45;
            batch.push_back({(double)x + 0.5, 100.0 + (k % 5) * 7.0, 3.0, 10.0 + (k % 3) * 6.0, 0});
        }
        back_and_forth.push_back(batch);
    }
    // Deferrals left at the first and last tile of flag words (eight tiles
    // a look) and in a row's last, partial word, then batches that reach
    // none of them or only some.
    auto at_tiles = [](std::initializer_list<i32> cols, i32 row) {
        Batch b;
        for (i32 c : cols) b.push_back({c * 32.0 + 16.5, row * 32.0 + 16.5, 2.0, 6.0, 0});
        return b;
    };
    const std::vector<Batch> word_edges = {
        at_tiles({0, 7, 8, 15, 31, 56, 62}, 0), at_tiles({40}, 1), at_tiles({1, 9, 55, 61}, 2), at_tiles({23, 24}, 1),
        at_tiles({62}, 2)};
    const Case cases[] = {
        {"deferrals at flag word edges, full words", 2048, 96, 1, false, false, Case::kClaimed, word_edges},
        {"deferrals at flag word edges, a partial word", 2000, 96, 1, false, false, Case::kClaimed, word_edges},
        {"far apart, deferral left behind", 640, 480, 1, false, false, Case::kClaimed, far_apart},
        {"turning back", 600, 200, 1, false, false, Case::kClaimed, back_and_forth},
        {"partly and wholly off the canvas", 300, 200, 1, false, false, Case::kClaimed,
         {{{-10.0, -10.0, 4.0, 20.0, 0}, {305.0, 100.0, 4.0, 12.0, 0}},
          {{150.0, 207.0, 4.0, 12.0, 0}, {-100.0, -100.0, 4.0, 12.0, 0}, {-3.0, 190.0, 2.0, 8.0, 0}},
          {{450.0, 50.0, 4.0, 12.0, 0}, {299.0, 0.0, 2.0, 5.0, 0}}}},
        {"boxes ending on tile boundaries", 320, 320, 1, false, false, Case::kClaimed,
         {{{48.0, 48.0, 8.0, 16.0, 0}, {160.0, 96.0, 16.0, 32.0, 0}, {256.0, 256.0, 0.25, 0.5, 0}},
          {{288.0, 32.0, 16.0, 32.0, 0}, {64.0, 224.0, 8.0, 32.0, 0}}}},
        {"one tile row", 2048, 32, 1, false, false, Case::kClaimed,
         {{{10.0, 16.0, 2.0, 6.0, 0}, {2040.0, 10.0, 2.0, 6.0, 0}, {1000.0, 20.0, 8.0, 20.0, 0}},
          {{1500.0, 16.0, 3.0, 9.0, 0}}}},
        {"one tile column", 32, 2048, 1, false, false, Case::kClaimed,
         {{{16.0, 10.0, 2.0, 6.0, 0}, {10.0, 2040.0, 2.0, 6.0, 0}, {20.0, 1000.0, 8.0, 20.0, 0}},
          {{16.0, 1500.0, 3.0, 9.0, 0}}}},
        {"64 dabs, then 65", 1200, 1200, 1, false, false, Case::kClaimed, {scattered(64, 140.0), scattered(65, 137.0)}},
        {"column spans out of order and nested", 1024, 128, 1, false, false, Case::kClaimed,
         {{{50.0, 60.0, 2.0, 6.0, 0}, {700.0, 64.0, 2.0, 6.0, 0}, {400.0, 60.0, 60.0, 200.0, 0}, {380.0, 50.0, 3.0, 8.0, 0},
           {990.0, 70.0, 3.0, 30.0, 0}, {130.0, 40.0, 10.0, 40.0, 0}},
          {{900.0, 30.0, 3.0, 9.0, 0}, {20.0, 100.0, 3.0, 9.0, 0}}}},
        {"through a selection", 640, 480, 1, true, false, Case::kClaimed, far_apart},
        {"two copies", 512, 256, 2, false, false, Case::kClaimed,
         {{{30.0, 30.0, 3.0, 9.0, 0}, {480.0, 220.0, 3.0, 9.0, 0}},
          {{482.0, 30.0, 3.0, 9.0, 1}, {30.0, 226.0, 3.0, 9.0, 1}},
          {{256.0, 128.0, 4.0, 12.0, 0}},
          {{256.0, 130.0, 4.0, 12.0, 1}, {35.0, 30.0, 3.0, 9.0, 1}}}},
        {"flat brush, secondary list", 640, 480, 1, false, true, Case::kClaimed, far_apart},
        {"plain pass, level rebuild", 640, 480, 1, false, false, Case::kLevelRebuild, far_apart},
        {"plain pass, level rebuild, turning back", 600, 200, 1, false, false, Case::kLevelRebuild, back_and_forth},
        {"plain pass, layer effects", 640, 480, 1, false, false, Case::kEffects, far_apart},
        {"plain pass, edge mode, turning back", 600, 200, 1, false, false, Case::kEdges, back_and_forth},
    };
    struct Run {
        i32 workers;
        u32 mode;
        bool whole;
    };
    const Run runs[] = {{1, BRUSH_HAND_OFF_NEVER, true},   {3, BRUSH_HAND_OFF_ALWAYS, true},
                        {1, BRUSH_HAND_OFF_NEVER, false},  {8, BRUSH_HAND_OFF_NEVER, false},
                        {2, BRUSH_HAND_OFF_ALWAYS, false}, {3, BRUSH_HAND_OFF_ALWAYS, false},
                        {8, BRUSH_HAND_OFF_ALWAYS, false}, {3, BRUSH_HAND_OFF_ALTERNATE, false}};
    struct State {
        std::vector<u64> pixels;
        std::vector<u32> flags, planes;
        std::vector<i64> held; // coverage blocks held after each batch
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        State first;
        for (const Run& r : runs) {
            EngineScope e(r.workers);
            brush_pass_hand_off_mode_set(r.mode);
            if (k.plain == Case::kLevelRebuild) brush_canvas_hooks.levels_rebuild = [](Layer*, const Rect*) { return false; };
            State st;
            {
                PassFixture f(k.w, k.h, k.copies);
                BrushStroke* s = f.stroke();
                s->multi_thread = 1;
                s->deferred_coverage = 1;
                s->cover_own = cover_own_counted;
                s->cover_free = cover_free_counted;
                s->effect_bits = k.plain == Case::kEffects;
                s->edge_mode = k.plain == Case::kEdges;
                g_cover_live = 0;
                if (k.flat)
                    s->tile_touch = r.whole ? touch_two_walked_whole : dab_tile_touch_two;
                else
                    s->tile_touch = r.whole ? touch_walked_whole : dab_tile_touch;
                if (k.selection) ramp_selection(f, 5);
                for (u32 c = 0; c < k.copies; c++) f.copy(c)->paint_pixel = px4(0x1000 + 0x2000 * c, 0x2000, 0x3000, 0x4000);
                auto pass = [&](u32 c, const Batch& batch) {
                    StrokeCopy* copy = f.copy(c);
                    std::vector<DabNode*> dabs;
                    for (const Dab& d : batch) {
                        DabNode* node = round_dab(copy, d.x, d.y, d.r_in, d.r_out, 0x4000, 0x1800);
                        // The flat brush's secondary reach, short of the box:
                        // the touch leaves some tiles the box meets.
                        const double reach = 0.6 * d.r_out;
                        if (k.flat) node->set_a = {(float)d.r_in, (float)reach, (float)(1.0 / (reach - d.r_in))};
                        dabs.push_back(node);
                    }
                    set_batch(copy, dabs);
                    if (k.flat && !dabs.empty()) {
                        for (DabNode* d : dabs) d->secondary_next = d->batch_next;
                        copy->secondary_first = dabs[0];
                        copy->secondary_in_use = 1;
                    } else {
                        copy->secondary_first = nullptr;
                        copy->secondary_in_use = 0;
                    }
                    brush_tile_pass_run(s, copy);
                    brush_batch_finish_run(s);
                    for (i32 t = 0; t < f.planes->tiles_x * f.planes->tiles_y; t++)
                        st.planes.push_back(plane_flags(f.planes, t));
                    st.held.push_back(g_cover_live.load());
                };
                for (const Batch& b : k.batches) pass(b.empty() ? 0 : b[0].copy, b);
                // The final pass of each copy lets go of what it deferred.
                s->final_pass = 1;
                for (u32 c = 0; c < k.copies; c++) pass(c, {});
                TileGrid* g = f.grid();
                st.pixels = grid_pixels(g, {0, 0, k.w, k.h});
                for (i32 row = g->top; row < g->bottom; row++)
                    if (tilegrid_row_present(g, row))
                        for (i32 col = g->left; col < g->right; col++) st.flags.push_back(g->flag_plane[row][col]);
            }
            brush_canvas_hooks.levels_rebuild = nullptr;
            const std::string run = std::to_string(r.workers) + " workers, mode " + std::to_string(r.mode) +
                                    (r.whole ? ", whole walk" : "");
            // Nothing is left deferred or held after the final pass.
            EXPECT_EQ(st.held.back(), 0) << run;
            const size_t last = st.planes.size() - (size_t)canvas_tiles(k.w, k.h);
            EXPECT_EQ(std::count(st.planes.begin() + (std::ptrdiff_t)last, st.planes.end(), 0u),
                      (std::ptrdiff_t)canvas_tiles(k.w, k.h))
                << run;
            if (&r == runs) {
                first = st;
                u64 painted = 0;
                for (u64 p : st.pixels) painted += p != 0;
                EXPECT_GT(painted, 100u);
                i64 most = 0;
                for (i64 h : st.held) most = std::max(most, h);
                EXPECT_GT(most, 0); // some coverage was deferred to a next batch
                continue;
            }
            EXPECT_TRUE(st.pixels == first.pixels) << run;
            EXPECT_EQ(st.flags, first.flags) << run;
            EXPECT_EQ(st.planes, first.planes) << run;
            EXPECT_EQ(st.held, first.held) << run;
        }
    }
}

// The same over random strokes: canvases of any width (rows of flag bytes
// that end within a look of eight and on one), batches of one to seventy
// dabs (past the 64 spans a row takes: walked whole), clustered, spread
// across the canvas or partly off it, of small and large boxes that nest
// and overlap, each batch leaving deferred coverage where the next does
// not reach. Inline, on the workers' bins, and in stripes (a level rebuild)
// against the walk of every tile inline.
TEST(TilePass, PassingOverUnreachedTilesLeavesTheStateOfTheWholeWalkOnRandomStrokes)
{
    struct Dab {
        double x, y, r_in, r_out;
    };
    struct Run {
        i32 workers;
        u32 mode;
        bool whole, rebuild;
    };
    const Run runs[] = {{1, BRUSH_HAND_OFF_NEVER, true, false},
                        {1, BRUSH_HAND_OFF_NEVER, false, false},
                        {3, BRUSH_HAND_OFF_ALWAYS, false, false},
                        {3, BRUSH_HAND_OFF_ALTERNATE, false, false},
                        {2, BRUSH_HAND_OFF_ALWAYS, false, true}};
    const u32 rounds = fuzz_rounds(24, 400);
    for (u32 seed = 1; seed <= rounds; seed++) {
        TestRng rng(seed);
        const i32 w = 33 + (i32)rng.below(2100), h = 20 + (i32)rng.below(300);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << w << " x " << h);
        std::vector<std::vector<Dab>> batches(2 + rng.below(4));
        for (auto& b : batches) {
            const u32 count = rng.below(6) ? 1 + rng.below(12) : 50 + rng.below(21);
            const bool clustered = rng.below(3) == 0;
            const double cx = rng.unit() * w, cy = rng.unit() * h;
            for (u32 i = 0; i < count; i++) {
                const double x = clustered ? cx + (rng.unit() - 0.5) * 200 : rng.unit() * (w + 80) - 40;
                const double y = clustered ? cy + (rng.unit() - 0.5) * 200 : rng.unit() * (h + 80) - 40;
                const double r_out = rng.below(8) ? 1.0 + 12 * rng.unit() : 20 + 120 * rng.unit();
                b.push_back({std::floor(x) + 0.5, std::floor(y) + 0.5, r_out * 0.3, r_out});
            }
        }
        struct State {
            std::vector<u64> pixels;
            std::vector<u32> flags, planes;
            std::vector<i64> held;
        } first;
        for (const Run& r : runs) {
            EngineScope e(r.workers);
            brush_pass_hand_off_mode_set(r.mode);
            if (r.rebuild) brush_canvas_hooks.levels_rebuild = [](Layer*, const Rect*) { return false; };
            State st;
            {
                PassFixture f(w, h);
                BrushStroke* s = f.stroke();
                s->multi_thread = 1;
                s->deferred_coverage = 1;
                s->cover_own = cover_own_counted;
                s->cover_free = cover_free_counted;
                s->tile_touch = r.whole ? touch_walked_whole : dab_tile_touch;
                g_cover_live = 0;
                f.copy()->paint_pixel = px4(0x1000, 0x2000, 0x3000, 0x4000);
                auto pass = [&](const std::vector<Dab>& batch) {
                    std::vector<DabNode*> dabs;
                    for (const Dab& d : batch) dabs.push_back(round_dab(f.copy(), d.x, d.y, d.r_in, d.r_out, 0x3000, 0x1800));
                    set_batch(f.copy(), dabs);
                    brush_tile_pass_run(s, f.copy());
                    brush_batch_finish_run(s);
                    for (i32 t = 0; t < f.planes->tiles_x * f.planes->tiles_y; t++)
                        st.planes.push_back(plane_flags(f.planes, t));
                    st.held.push_back(g_cover_live.load());
                };
                for (const auto& b : batches) pass(b);
                s->final_pass = 1;
                pass({});
                TileGrid* g = f.grid();
                st.pixels = grid_pixels(g, {0, 0, w, h});
                for (i32 row = g->top; row < g->bottom; row++)
                    if (tilegrid_row_present(g, row))
                        for (i32 col = g->left; col < g->right; col++) st.flags.push_back(g->flag_plane[row][col]);
            }
            brush_canvas_hooks.levels_rebuild = nullptr;
            const std::string run = std::to_string(r.workers) + " workers, mode " + std::to_string(r.mode) +
                                    (r.whole ? ", whole walk" : "") + (r.rebuild ? ", stripes" : "");
            EXPECT_EQ(st.held.back(), 0) << run;
            if (&r == runs) {
                first = st;
                continue;
            }
            EXPECT_TRUE(st.pixels == first.pixels) << run;
            EXPECT_EQ(st.flags, first.flags) << run;
            EXPECT_EQ(st.planes, first.planes) << run;
            EXPECT_EQ(st.held, first.held) << run;
        }
    }
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
}

namespace {

// The default block through a hook of its own: the tile paint then sets the
// whole block, as it did for every stroke before it learnt to set a part.
int g_whole_blocks;
u32 cover_own_whole(BrushStroke* s, StrokeCopy* c, u32 worker, u32 flags, u64* slot)
{
    g_whole_blocks++;
    return dab_cover_own_tile(s, c, worker, flags, slot);
}

// Every worker's free coverage blocks hold the given junk: a block whose
// part the paint did not set shows it.
void poison_coverage_pools(u32 workers, u16 junk)
{
    for (u32 w = 0; w < workers; w++) {
        std::vector<u16*> blocks;
        for (int i = 0; i < 160; i++) {
            u16* b = (u16*)pf_mono16.tile_alloc(w);
            for (int k = 0; k < 1024; k++) b[k] = (u16)(junk ^ (k * 0x9E37u));
            blocks.push_back(b);
        }
        for (u16* b : blocks) pf_mono16.tile_free(w, b);
    }
}

// A claimed pass of 200 items whose item function returns each one's work.
struct WeighedPass {
    PassClaims claims;
    std::atomic<u32> runs[200];
    i64 (*weight)(i32 item, i32 runner);
};

void weighed_job(i32, i32 runner, void* data, void*)
{
    WeighedPass* j = (WeighedPass*)data;
    pass_claim(&j->claims, runner, [&](i32 t) -> i64 {
        j->runs[t]++;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        return j->weight(t, runner);
    });
}

} // namespace

// Coverage blocks taken from pools full of junk give the pixels of blocks set
// whole, on 1, 2, 3 and 8 workers: tiny dabs that reach a few rows and
// columns of a tile, dabs of one batch in other rows and columns of the same
// tile (the tile's rectangle is their union), dabs that cover a tile wholly
// before a partial one comes (the block starts from their value), deferred
// coverage carried into the next batch, a selection of blocks and values,
// the passes with the layer's effects and with a level rebuild, and two
// copies painting the same tiles in turn with their own deferred coverage.
TEST(TilePass, PartlySetCoverageBlocksPaintAsWholeOnes)
{
    for (int variant : {0, 1, 2, 3, 4}) {
        static int rebuilds;
        if (variant == 3)
            brush_canvas_hooks.levels_rebuild = [](Layer*, const Rect*) {
                rebuilds++;
                return false;
            };
        std::vector<std::vector<u64>> results;
        for (bool whole : {false, true})
            for (i32 workers : {1, 2, 3, 8}) {
                EngineScope e(workers);
                const u32 n = job_worker_count();
                poison_coverage_pools(n, whole ? 0x1234 : (u16)(0x3FFF + variant));
                g_whole_blocks = 0;
                PassFixture f(256, 160, variant == 4 ? 2 : 1);
                BrushStroke* s = f.stroke();
                if (whole) s->cover_own = cover_own_whole;
                s->multi_thread = 1;
                s->fade = 1;
                s->deferred_coverage = 1;
                s->fixed_batch = 1;
                s->base_batch_size = 6;
                s->effective_kind = KIND_PENCIL;
                if (variant == 2) s->effect_bits = 1;
                if (variant == 1) {
                    select_thirds(f.add_selection());
                }
                // Two copies: batches of each in turn over the same tiles,
                // each carrying its own deferred coverage, then both finals.
                if (variant == 4) {
                    f.copy(1)->paint_pixel = px4(0x3000, 0x0800, 0x1000, 0x3800);
                    for (int b = 0; b < 24; b++) {
                        StrokeCopy* c = f.copy(b & 1);
                        std::vector<DabNode*> batch;
                        for (int i = 0; i < 5; i++) {
                            const int k = b * 5 + i;
                            const double x = 8.0 + k * 1.9 + (b & 1) * 3.0, y = 24.0 + (k * 29) % 100 + (b & 1) * 9.5;
                            batch.push_back(round_dab(c, x, y, 0.0, 0.7 + 0.4 * (k % 6), (u16)(0x3000 + 90 * k),
                                                      (u16)((k % 3) ? 0x1800 + 40 * k : 0)));
                        }
                        set_batch(c, batch);
                        brush_tile_pass_run(s, c);
                        brush_batch_finish_run(s);
                    }
                    s->final_pass = 1;
                    for (u32 i = 0; i < 2; i++) {
                        set_batch(f.copy(i), {});
                        brush_tile_pass_run(s, f.copy(i));
                        brush_batch_finish_run(s);
                    }
                    EXPECT_EQ(g_whole_blocks > 0, whole) << variant;
                    results.push_back(grid_pixels(f.grid(), {0, 0, 256, 160}));
                    continue;
                }
                std::vector<DabNode*> dabs;
                for (int i = 0; i < 120; i++) {
                    const int kind = i % 6;
                    // Tiny dabs on and off the pixel grid and across tile edges.
                    double x = 3.0 + i * 2.07, y = 20.0 + (i * 37) % 120 + 0.25 * (i % 4);
                    double r_in = 0.0, r_out = 0.6 + 0.35 * (i % 5);
                    if (kind == 3) x = 32.0 * (i % 8) + 0.5 * (i % 3), y = 32.0 * (1 + i % 4) - 0.5; // on a corner
                    if (kind == 4) r_in = 30.0, r_out = 34.0, x = 48.0 + (i % 5) * 32.0, y = 80.0; // whole tiles
                    if (kind == 5) r_in = 1.0, r_out = 4.0 + (i % 3), y = 10.0 + (i % 7) * 20.0; // other rows
                    const u16 deferred = (i % 4 == 1) ? (u16)(0x1000 + 97 * i) : 0;
                    DabNode* d = round_dab(f.copy(), x, y, r_in, r_out, (u16)(0x2800 + 150 * i), deferred);
                    d->k1 = 0.3f;
                    d->k2 = 0.5f;
                    dabs.push_back(d);
                }
                paint_stroke(f, dabs);
                EXPECT_EQ(g_whole_blocks > 0, whole) << variant;
                results.push_back(grid_pixels(f.grid(), {0, 0, 256, 160}));
                for (i32 k = 0; k < f.planes->tiles_x * f.planes->tiles_y; k++)
                    ASSERT_EQ(plane_flags(f.planes, k), 0) << k;
            }
        brush_canvas_hooks.levels_rebuild = nullptr;
        if (variant == 3) {
            EXPECT_GT(rebuilds, 2);
        }
        ASSERT_EQ(results.size(), 8u);
        u64 painted = 0;
        for (u64 p : results[0]) painted += p != 0;
        EXPECT_GT(painted, variant == 4 ? 1000u : 2000u) << variant;
        for (size_t i = 1; i < results.size(); i++)
            EXPECT_TRUE(results[i] == results[0]) << "variant " << variant << (i < 4 ? " part-set" : " whole")
                                                  << " run " << i;
    }
}

// Items that weigh alike, nothing, very much, or nothing on the caller or
// only on the caller: every item runs once, the work of all of them adds up
// on the workers and the caller, and the caller's time goes into the unit
// cost only where its items weighed something (a share of none would read as
// an endless unit cost) and never as more than the whole work.
TEST(PassClaims, WeighedItemsRunOnceAndTheCallersShareStaysWithinTheWork)
{
    StrokeWorld w(3);
    auto stroke = std::make_unique<BrushStroke>();
    stroke->pass_pool = 1;
    struct Case {
        const char* name;
        i64 (*weight)(i32, i32);
    };
    const Case cases[] = {{"alike", [](i32, i32) -> i64 { return 7; }},
                          {"none", [](i32, i32) -> i64 { return 0; }},
                          {"very much", [](i32, i32) -> i64 { return (i64)1 << 52; }},
                          {"none on the caller", [](i32, i32 r) -> i64 { return r ? 5 : 0; }},
                          {"only on the caller", [](i32, i32 r) -> i64 { return r ? 0 : 5; }}};
    for (u32 mode : {BRUSH_HAND_OFF_ALWAYS, BRUSH_HAND_OFF_NEVER})
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (mode == BRUSH_HAND_OFF_ALWAYS ? ", handed off" : ", inline"));
            brush_pass_hand_off_mode_set(mode);
            auto j = std::make_unique<WeighedPass>();
            j->claims.items = 200;
            j->weight = k.weight;
            JobCosts costs{};
            pass_run_measured(weighed_job, j.get(), &j->claims, stroke.get(), &costs, 1000.0, 10.0);
            for (i32 t = 0; t < 200; t++) ASSERT_EQ(j->runs[t].load(), 1u) << t;
            const i64 all = j->claims.weight_all, caller = j->claims.runner0_weight;
            // (Handed off, a caller that lost its core may find every item
            // taken: it then has no time of its own to give.)
            const bool caller_ran = j->claims.runner0_items > 0;
            EXPECT_GE(caller, 0);
            EXPECT_LE(caller, all);
            if (mode == BRUSH_HAND_OFF_NEVER) {
                EXPECT_EQ(j->claims.runner0_items, 200);
            }
            EXPECT_TRUE(std::isfinite(costs.unit_ns));
            // A caller's share of work 0 of a weighed pass gives no reading;
            // any other share of 200 items of 20 us each over 1000 units
            // reads well above 1 ns a unit.
            if (!caller_ran || (all > 0 && caller == 0)) {
                EXPECT_EQ(costs.unit_ns, 0.0);
            } else {
                EXPECT_GT(costs.unit_ns, 1.0);
            }
        }
}

namespace {

// FNV-1a over the layer's pixels and tile flags and the stroke planes' state
// (flags, level-0 bits, which coverage and deferred slots hold something and
// what a deferred or a solid coverage holds), so that two runs that leave any
// plane entry different give different digests.
u64 pass_state_digest(PassFixture& f)
{
    u64 h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ ((const u8*)p)[i]) * 1099511628211ull;
    };
    const TileGrid* g = f.grid();
    const std::vector<u64> px = grid_pixels(g, {0, 0, f.width, f.height});
    mix(px.data(), px.size() * 8);
    for (i32 row = g->top; row < g->bottom; row++) {
        const u8 present = tilegrid_row_present(g, row);
        mix(&present, 1);
        if (!present) continue;
        for (i32 col = g->left; col < g->right; col++) {
            mix(&g->flag_plane[row][col], 1);
            if (g->refcount_plane) mix(&g->refcount_plane[row][col], 1);
            const u8 kept = g->kept_plane && g->kept_plane[row][col] != 0;
            mix(&kept, 1);
        }
    }
    StrokeWorkPlanes* p = f.planes;
    for (i32 row = 0; row < p->tiles_y; row++)
        for (i32 col = 0; col < p->tiles_x; col++) {
            const u8 fl = p->flags[row][col];
            mix(&fl, 1);
            mix(&p->level0[row][col], 1);
            const u8 held[2] = {p->cover[row][col] != 0, p->deferred[row][col] != 0};
            mix(held, 2);
            if (((fl >> 2) & 3) == COVER_OWN && p->deferred[row][col])
                mix((const void*)(uintptr_t)p->deferred[row][col], 2048);
            else
                mix(&p->deferred[row][col], 8);
            if ((fl & 3) != COVER_OWN) mix(&p->cover[row][col], 8);
        }
    return h;
}

// One batch of dabs through the tile pass and the batch's finish, its
// digest added.
void batch_digest(PassFixture& f, BrushStroke* s, StrokeCopy* copy, const std::vector<DabNode*>& dabs,
                  std::vector<u64>* digests)
{
    set_batch(copy, dabs);
    brush_tile_pass_run(s, copy);
    brush_batch_finish_run(s);
    digests->push_back(pass_state_digest(f));
}

// The pixels of the fixture's layer that hold any paint.
u64 painted_pixels(PassFixture& f)
{
    u64 painted = 0;
    for (u64 v : grid_pixels(f.grid(), {0, 0, f.width, f.height})) painted += v != 0;
    return painted;
}

// A run of the pass: its workers, the hand-off mode, and whether the plain
// pass (bounds inside the pass) runs instead of the claimed one.
struct PassRun {
    i32 workers;
    u32 mode;
    bool plain;
};

} // namespace

// The mark and composite steps store a plane entry only when it changes:
// after every batch, the pixels and every plane entry are the same on any
// worker count, for round and two-coverage dabs with deferred coverage, two
// copies, a selection, a grid sparse by rows (rows that get storage in the
// middle of a stroke), and tiles still shared with the history (pending
// entries settled by the mark step), over strokes that repaint the same
// tiles with unchanged flags batch after batch.
TEST(TilePass, EveryBatchLeavesThePlanesTheSameOnAnyWorkerCount)
{
    struct Case {
        const char* name;
        bool flat, selection, sparse, shared;
        // Levels brought up to date after every other batch: the grid's
        // changed and levels bits cleared, and one or all of the planes'
        // level-0 bits.
        bool rebuilt;
        u32 copies;
    };
    const Case cases[] = {
        {"round", false, false, false, false, false, 1},
        {"two coverages", true, false, false, false, false, 1},
        {"two copies", false, false, false, false, false, 2},
        {"selection", false, true, false, false, false, 1},
        {"sparse rows", false, false, true, false, false, 1},
        {"shared with the history", false, false, false, true, false, 1},
        {"levels rebuilt", false, false, false, false, true, 1},
        {"levels rebuilt, two coverages, selection", true, true, false, false, true, 1},
        {"all of them", true, true, true, true, true, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::vector<u64>> runs;
        for (i32 workers : {1, 2, 3, 8}) {
            EngineScope e(workers);
            const u64 sparse_was = tilegrid_sparse_min_tiles();
            if (k.sparse) tilegrid_sparse_min_tiles_set(0);
            std::vector<u64> digests;
            {
                PassFixture f(288, 224, k.copies);
                tilegrid_sparse_min_tiles_set(sparse_was);
                BrushStroke* s = f.stroke();
                s->multi_thread = 1;
                s->deferred_coverage = 1;
                if (k.flat) {
                    s->flat = 1;
                    s->tile_touch = dab_tile_touch_two;
                    s->tile_paint = round_tile_paint_two;
                }
                if (k.selection) ramp_selection(f, 3);
                TileGrid* g = f.grid();
                EXPECT_EQ(g->sparse_rows != 0, k.sparse);
                if (k.shared) {
                    // Solid-painted blocks and edged ones, then handed to the
                    // history: pending entries whose blocks the grid alone holds.
                    for (u32 c = 0; c < k.copies; c++) f.copy(c)->paint_pixel = px4(0x0800, 0x1000, 0x0400, 0x2000);
                    StrokeCopy* c = f.copy();
                    set_batch(c, {round_dab(c, 40.0, 40.0, 40.0, 60.0, 0x8000), round_dab(c, 200.0, 150.0, 30.0, 50.0)});
                    brush_tile_pass_run(s, c);
                    brush_batch_finish_run(s);
                    f.release_coverage();
                    i32 pending = 0;
                    for (i32 row = g->top; row < g->bottom; row++) {
                        if (!tilegrid_row_present(g, row)) continue;
                        for (i32 col = g->left; col < g->right; col++) {
                            u8& lf = g->flag_plane[row][col];
                            if (lf & TILE_KEPT_BLOCK) g->format->tile_free(0, (void*)(uintptr_t)g->kept_plane[row][col]);
                            g->kept_plane[row][col] = 0;
                            lf &= ~(TILE_KEPT_BLOCK | TILE_KEPT_VALUE | TILE_CHANGED | TILE_LEVELS_DIRTY);
                            if ((lf & TILE_STATE_MASK) == TILE_BLOCK) {
                                lf |= TILE_ENTRY_PENDING;
                                g->refcount_plane[row][col] = 0;
                                pending++;
                            }
                        }
                    }
                    for (i32 row = 0; row < f.planes->tiles_y; row++)
                        for (i32 col = 0; col < f.planes->tiles_x; col++) f.planes->level0[row][col] = 0;
                    EXPECT_GT(pending, 4);
                }
                for (u32 c = 0; c < k.copies; c++) f.copy(c)->paint_pixel = px4(0x1000 + 0x2000 * c, 0x2000, 0x3000, 0x4000);
                // A line that comes back over its own tiles, then one far down
                // (new rows of a sparse grid), a batch that reaches nothing
                // new, and an empty one.
                std::vector<std::vector<std::array<double, 3>>> batches;
                for (int b = 0; b < 6; b++) {
                    std::vector<std::array<double, 3>> dabs;
                    for (int i = 0; i < 5; i++) dabs.push_back({30.0 + 40.0 * b + 6.0 * i, 40.0 + 20.0 * std::sin(b + i), 8.0 + i});
                    batches.push_back(dabs);
                }
                batches.push_back({{60.0, 190.0, 12.0}, {120.0, 200.0, 20.0}});
                batches.push_back({{40.0, 40.0, 5.0}, {44.0, 42.0, 5.0}});
                batches.push_back({});
                batches.push_back({{250.0, 30.0, 25.0}, {150.0, 100.0, 40.0}});
                for (size_t b = 0; b < batches.size(); b++) {
                    const u32 c = k.copies > 1 ? (u32)(b % k.copies) : 0;
                    StrokeCopy* copy = f.copy(c);
                    std::vector<DabNode*> dabs;
                    for (const auto& d : batches[b])
                        dabs.push_back(round_dab(copy, d[0], d[1], d[2] * 0.4, d[2], 0x5000, b % 3 ? 0x1800 : 0));
                    const std::vector<u64> before = grid_pixels(g, {0, 0, f.width, f.height});
                    batch_digest(f, s, copy, dabs, &digests);
                    // A tile whose pixels the batch changed is marked for the
                    // levels in the grid and in the planes.
                    const std::vector<u64> after = grid_pixels(g, {0, 0, f.width, f.height});
                    for (i32 row = 0; row < f.planes->tiles_y; row++)
                        for (i32 col = 0; col < f.planes->tiles_x; col++) {
                            bool changed = false;
                            for (i32 y = row * 32; y < std::min(f.height, row * 32 + 32) && !changed; y++)
                                for (i32 x = col * 32; x < std::min(f.width, col * 32 + 32); x++)
                                    changed = changed || before[(size_t)y * f.width + x] != after[(size_t)y * f.width + x];
                            if (!changed) continue;
                            EXPECT_TRUE(g->flag_plane[row][col] & TILE_LEVELS_DIRTY) << "batch " << b << " tile " << col << "," << row;
                            EXPECT_EQ(f.planes->level0[row][col] & LEVEL_TILE_CHANGED, LEVEL_TILE_CHANGED)
                                << "batch " << b << " tile " << col << "," << row;
                            EXPECT_EQ(g->flag_plane[row][col] & TILE_STATE_MASK, TILE_BLOCK) << "batch " << b;
                        }
                    if (k.rebuilt && b % 2 == 1) {
                        for (i32 row = g->top; row < g->bottom; row++)
                            if (tilegrid_row_present(g, row))
                                for (i32 col = g->left; col < g->right; col++)
                                    g->flag_plane[row][col] &= ~(TILE_CHANGED | TILE_LEVELS_DIRTY);
                        // Each user of the level-0 marks takes its own bit: the
                        // pyramid its propagation bit, the compose its dirty one.
                        static const u8 taken[3] = {LEVEL_TILE_PROPAGATE, LEVEL_TILE_DIRTY, LEVEL_TILE_CHANGED};
                        for (i32 row = 0; row < f.planes->tiles_y; row++)
                            for (i32 col = 0; col < f.planes->tiles_x; col++)
                                f.planes->level0[row][col] &= (u8)~taken[(b / 2) % 3];
                    }
                }
                EXPECT_GT(painted_pixels(f), 4000u);
                f.release_coverage();
            }
            runs.push_back(digests);
        }
        for (size_t i = 1; i < runs.size(); i++) EXPECT_EQ(runs[i], runs[0]) << "run " << i;
    }
}

// The claimed pass over batch shapes whose bins and claim order take their
// edge cases: bins several tiles wide (large batches), bin counts just under,
// at and over the order's table (a column two tiles wide), a single row or
// column of tiles, dabs partly off the canvas, and a batch far from the
// tiles an earlier one left coverage in (bins no dab reaches but whose
// tiles hold something), with deferred coverage, fading dabs and two
// copies. After every batch the pixels and every plane entry are those of
// the inline walk on 2, 3 and 8 workers.
TEST(TilePass, ClaimedBinsOfEveryShapeLeaveThePlanesOfTheInlineWalk)
{
    struct Case {
        const char* name;
        i32 w, h;
        u32 copies;
        bool fade;
        // Batches of (x, y, outer radius) dabs.
        std::vector<std::vector<std::array<double, 3>>> batches;
    };
    const i32 tall = 32 * 2048;
    const Case cases[] = {
        {"wide bins", 2048, 1024, 1, false,
         {{{10, 10, 8}, {2040, 1015, 9}, {700, 500, 60}, {720, 520, 40}},
          {{1500, 40, 20}, {30, 1000, 12}},
          {{1024, 512, 3}},
          {{5, 5, 4}, {2043, 1019, 4}}}},
        {"wide bins, two copies, fading", 2048, 1024, 2, true,
         {{{10, 10, 8}, {2040, 1015, 9}, {700, 500, 60}},
          {{1500, 40, 20}, {30, 1000, 12}},
          {{1024, 512, 3}, {1030, 515, 5}},
          {{2043, 1019, 4}, {5, 5, 4}}}},
        {"2047 bins", 64, tall - 32, 1, false, {{{20, 10, 6}, {40, tall - 50, 6}}, {{60, tall / 2, 8}, {2, 3, 2}}}},
        {"2048 bins", 64, tall, 1, false, {{{20, 10, 6}, {40, tall - 10, 6}}, {{60, tall / 2, 8}, {2, 3, 2}}}},
        {"2049 bins", 64, tall + 32, 1, false, {{{20, 10, 6}, {40, tall + 20, 6}}, {{60, tall / 2, 8}, {2, 3, 2}}}},
        {"one row", 4096, 32, 1, false, {{{5, 16, 6}, {4090, 16, 6}, {2000, 10, 30}}, {{100, 20, 4}, {3000, 4, 4}}}},
        {"one column", 32, 4096, 1, true, {{{16, 5, 6}, {16, 4090, 6}, {10, 2000, 30}}, {{20, 100, 4}, {4, 3000, 4}}}},
        {"off the canvas", 512, 512, 2, false,
         {{{-20, -20, 40}, {530, 530, 40}, {-30, 256, 35}}, {{256, -30, 35}, {540, 100, 45}}, {{-100, -100, 20}, {40, 40, 8}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::vector<u64>> runs;
        for (i32 workers : {1, 2, 3, 8}) {
            EngineScope e(workers);
            std::vector<u64> digests;
            {
                PassFixture f(k.w, k.h, k.copies);
                BrushStroke* s = f.stroke();
                s->multi_thread = 1;
                s->deferred_coverage = 1;
                s->fade = k.fade;
                for (u32 c = 0; c < k.copies; c++) f.copy(c)->paint_pixel = px4(0x1000 + 0x2000 * c, 0x2000, 0x3000, 0x4000);
                for (size_t b = 0; b < k.batches.size(); b++) {
                    StrokeCopy* copy = f.copy(k.copies > 1 ? (u32)(b % k.copies) : 0);
                    std::vector<DabNode*> dabs;
                    for (const auto& d : k.batches[b])
                        dabs.push_back(round_dab(copy, d[0], d[1], d[2] * 0.4, d[2], 0x3000, 0x1800));
                    batch_digest(f, s, copy, dabs, &digests);
                }
                EXPECT_GT(painted_pixels(f), 100u);
                f.release_coverage();
            }
            runs.push_back(digests);
        }
        for (size_t i = 1; i < runs.size(); i++) EXPECT_EQ(runs[i], runs[0]) << "run " << i;
    }
}

// The caller's own bins of a claimed batch are read as a share of the
// batch's estimated work: their time against that share gives a unit cost
// of the order of the inline walk's over the same batches. A share left in
// raw units (not a fraction of the batch) made the unit cost thousands of
// times too small, and with it every later batch look cheap enough to keep
// inline.
TEST(TilePass, TheCallersShareOfAClaimedBatchCostsAboutWhatTheInlineWalkDoes)
{
    EngineScope e(3);
    PassFixture f(1024, 512);
    BrushStroke* s = f.stroke();
    s->multi_thread = 1;
    auto batch = [&](int b) {
        std::vector<DabNode*> dabs;
        for (int i = 0; i < 12; i++) dabs.push_back(round_dab(f.copy(), 40.0 + 80 * i, 60.0 + 30 * ((i + b) % 12), 16.0, 40.0, 0x800));
        paint_batch(f, dabs);
    };
    // The least unit cost of fresh readings, inline then on the workers.
    auto least_unit = [&](u32 mode, int* readings) {
        brush_pass_hand_off_mode_set(mode);
        double least = 0;
        for (int b = 0; b < 10; b++) {
            s->claimed_costs = BrushStroke::PassCosts{};
            s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
            batch(b);
            const double u = s->claimed_costs.unit_ns;
            if (u > 0) (*readings)++;
            if (u > 0 && (!least || u < least)) least = u;
        }
        return least;
    };
    int inline_readings = 0, shared_readings = 0;
    const double inline_unit = least_unit(BRUSH_HAND_OFF_NEVER, &inline_readings);
    const double shared_unit = least_unit(BRUSH_HAND_OFF_ALWAYS, &shared_readings);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_ALWAYS);
    ASSERT_EQ(inline_readings, 10);
    ASSERT_GT(shared_readings, 0);
    printf("unit ns inline %.4g, caller's share %.4g (%d readings)\n", inline_unit, shared_unit, shared_readings);
    // Far apart only through a share out of scale: runner 0 paints as the
    // inline walk does, slower (the runners beside it) rather than faster.
    EXPECT_GT(shared_unit, inline_unit / 20);
    f.release_coverage();
}

namespace {

// The dabs of batch t of a stroke over a 288 x 160 layer: three of them at
// places and sizes that move from batch to batch, so that batches reach
// one tile or several and overlap earlier ones.
std::vector<DabNode*> wandering_batch(PassFixture& f, int t, bool deferred)
{
    std::vector<DabNode*> dabs;
    for (int i = 0; i < 3; i++) {
        const int k = 3 * t + i;
        const double x = 20.0 + (k * 37) % 248, y = 18.0 + (k * 53) % 124;
        const double r = 2.0 + (k * 7) % 19;
        dabs.push_back(round_dab(f.copy(), x, y, r * 0.4, r, (u16)(0x1800 + 0x100 * (k % 9)),
                                 deferred ? (u16)(0x0c00 + 0x80 * (k % 5)) : 0));
    }
    return dabs;
}

// (Below, with the tests of the last strokes' costs.)
template <int K>
void composite_named(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w);

} // namespace

// A stroke may be painted on one thread for some batches and on every
// worker for the next ones (multi_thread changed between batches, as the
// dab benchmark's two strokes trade ways): what a pass keeps per stroke
// (work planes, deferred coverage, blocks drawn from one worker's pool and
// given back through another's, the worker count) must follow, so that
// both strokes paint what one stroke on one thread paints, their planes end
// the same, and every block taken is given back; in the claimed pass and
// in the plain one, with coverage painted at once or deferred.
TEST(TilePass, StrokesThatTradeWaysBetweenBatchesPaintWhatOneThreadPaints)
{
    const int kBatches = 24;
    const struct {
        const char* name;
        bool deferred;
        bool plain; // another composite: the plain pass, with its barriers
    } cases[] = {{"claimed", false, false}, {"claimed, deferred coverage", true, false}, {"plain", false, true},
                 {"plain, deferred coverage", true, true}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        const bool deferred = cs.deferred;
        auto set = [&](PassFixture& f) {
            f.stroke()->deferred_coverage = deferred;
            if (cs.plain) f.stroke()->tile_composite = composite_named<9>;
        };
        u64 want = 0;
        {
            EngineScope e(0);
            PassFixture f(288, 160);
            f.stroke()->multi_thread = 0;
            set(f);
            for (int t = 0; t < kBatches; t++) paint_batch(f, wandering_batch(f, t, deferred));
            u64 painted = 0;
            for (u64 p : grid_pixels(f.grid(), {0, 0, 288, 160})) painted += p != 0;
            ASSERT_GT(painted, 4000u); // dabs over many tiles, compared below
            want = pass_state_digest(f);
        }
        for (i32 workers : {1, 2, 3, 8}) {
            for (int every : {1, 3}) {
                SCOPED_TRACE(testing::Message() << workers << " workers, trading every " << every << " batches");
                EngineScope e(workers);
                const u32 n = job_worker_count();
                const u64 mono_before = mono16_free_total(n);
                {
                    PassFixture a(288, 160), b(288, 160);
                    PassFixture* both[2] = {&a, &b};
                    for (PassFixture* f : both) set(*f);
                    for (int t = 0; t < kBatches; t++) {
                        const int on_all = (t / every) & 1;
                        for (int k = 0; k < 2; k++) {
                            // Which stroke goes first alternates too.
                            PassFixture& f = *both[(t + k) & 1];
                            f.stroke()->multi_thread = (&f == both[on_all]);
                            paint_batch(f, wandering_batch(f, t, deferred));
                            EXPECT_EQ(f.stroke()->workers, f.stroke()->multi_thread ? n : 1u) << t;
                        }
                    }
                    EXPECT_EQ(pass_state_digest(a), want);
                    EXPECT_EQ(pass_state_digest(b), want);
                }
                EXPECT_EQ(mono16_free_total(n), mono_before);
            }
        }
    }
}

namespace {

// The default composite under other names: to the table of the last
// strokes' costs each is a way of painting of its own (and takes the plain
// pass, the claimed one being the default composite's alone).
template <int K>
void composite_named(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w)
{
    brush_tile_composite(workers, worker, s, c, w);
}

} // namespace

// The last costs are kept for the 16 ways of painting and size classes met
// last since the table was cleared: a stroke that measured nothing starts
// from the last stroke of its own way and class while that is among them,
// and from nothing once 16 others came after it or the table was cleared;
// never from a stroke of another way or class, nor with the costs of the
// pass it did not take. Strokes of 3 ways and 8 classes (24 in all, more
// than the table holds) in a seeded random order, checked against that.
TEST(TilePass, EveryStrokeStartsFromTheLastCostsOfItsOwnWayAndSize)
{
    EngineScope e(1);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    typedef void (*Composite)(u32, u32, BrushStroke*, StrokeCopy*, BrushWorkRecord*);
    const Composite composites[3] = {brush_tile_composite, composite_named<1>, composite_named<2>};
    const double sizes[8] = {4, 12, 20, 40, 100, 200, 400, 700}; // one of each class
    struct Entry {
        int way, size;
        double handoff; // left by the last stroke of the two
    };
    std::vector<Entry> put; // the table's entries in the order they were put in
    auto lookup = [&](int way, int size) -> Entry* {
        const size_t from = put.size() > 16 ? put.size() - 16 : 0;
        for (size_t i = from; i < put.size(); i++)
            if (put[i].way == way && put[i].size == size) return &put[i];
        return nullptr;
    };
    TestRng rng(52);
    for (int i = 0; i < 300; i++) {
        if (rng.below(50) == 0) {
            brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
            put.clear();
        }
        const int way = (int)rng.below(3), size = (int)rng.below(8);
        const bool measures = rng.below(3) == 0;
        const double mark = 1000.0 + i;
        SCOPED_TRACE(testing::Message() << "stroke " << i << " way " << way << " size " << sizes[size]
                                        << (measures ? " measured" : ""));
        Entry* entry = lookup(way, size);
        if (!entry) {
            put.push_back({way, size, 0.0});
            entry = &put.back();
        }
        PassFixture f(256, 128);
        BrushStroke* s = f.stroke();
        s->size = sizes[size];
        s->tile_composite = composites[way];
        BrushStroke::PassCosts& own = way == 0 ? s->claimed_costs : s->plain_costs;
        const BrushStroke::PassCosts& other = way == 0 ? s->plain_costs : s->claimed_costs;
        if (measures) {
            own.unit_ns = 1.0;
            own.handoff_ns = mark;
        }
        paint_batch(f, {round_dab(f.copy(), 120.0, 60.0, 20.0, 40.0)});
        // One worker: the batch ran inline and read no hand-off.
        EXPECT_EQ(own.handoff_ns, measures ? mark : entry->handoff);
        EXPECT_GT(own.unit_ns, 0.0) << "the batch measured its work";
        EXPECT_EQ(other.handoff_ns, 0.0);
        EXPECT_EQ(other.unit_ns, 0.0);
        entry->handoff = own.handoff_ns;
    }
}

// The default pass paints its tiles through the stroke's paint hook, and
// the hooks cost very differently: a blot-map tile took 3.4-3.8 times a
// round one (unit_ns 1.7-2.6 against 0.5-0.7, inline, 40-pixel dabs). A
// stroke must not start from the costs of a stroke of another paint hook
// of the default pass, any more than from another pass's or composite's;
// and the last stroke of its own hook is still there after the other one.
TEST(TilePass, AStrokeStartsFromNoCostsOfAnotherPaintHook)
{
    EngineScope e(1);
    const TilePaintHook paints[] = {round_tile_paint, blot_tile_paint, blot_tile_paint_sharp};
    const double kMark = 77000.0;
    for (int first = 0; first < 3; first++)
        for (int next = 0; next < 3; next++) {
            if (next == first) continue;
            SCOPED_TRACE(testing::Message() << "hook " << first << " then hook " << next);
            brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
            const struct {
                int hook;
                bool measures;
                double want;
            } strokes[] = {{first, true, kMark}, {next, false, 0.0}, {first, false, kMark}};
            for (const auto& st : strokes) {
                PassFixture f(256, 128);
                BrushStroke* s = f.stroke();
                s->size = 40;
                s->tile_paint = paints[st.hook];
                s->blot_factors = {0.5f / 255.0f, 0.05f, 1.0f, 16384.0f};
                if (st.measures) {
                    s->claimed_costs.unit_ns = 1.0;
                    s->claimed_costs.handoff_ns = kMark;
                    s->claimed_keep_units = 0; // costs set by hand: the pass's kept figure is read anew
                }
                paint_batch(f, {round_dab(f.copy(), 120.0, 60.0, 20.0, 40.0)});
                EXPECT_EQ(s->claimed_costs.handoff_ns, st.want) << "stroke of hook " << st.hook;
            }
        }
}

namespace {

// What the claimed pass reported: batches of several tiles, those whose
// bound fell below the estimate, and the first such (for the message).
struct BoundSeen {
    u64 batches = 0, below = 0, big = 0;
    double exact = 0, bound = 0;
} g_bound_seen;

void bound_note(const BrushStroke*, const StrokeCopy*, double exact, double bound)
{
    g_bound_seen.batches++;
    g_bound_seen.big += exact > 20000;
    if (!(exact <= bound) && !g_bound_seen.below++) {
        g_bound_seen.exact = exact;
        g_bound_seen.bound = bound;
    }
}

// A touch of another kind than the box's own (it tries the dabs alike):
// the walks then visit every tile, and the estimate counts the visits.
u32 wrapped_touch(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                  u64* bin_slot)
{
    return dab_tile_touch(worker, tile, stroke, copy, work, bin_slot);
}

// Every copy's dabs pending, painted as the rasterise loop paints them:
// each copy's batch in turn, one finish per round.
void paint_copies(PassFixture& f, u32 copies, const std::vector<std::vector<DabNode*>>& dabs)
{
    BrushStroke* s = f.stroke();
    for (u32 k = 0; k < copies; k++) {
        for (DabNode* d : dabs[k]) dab_list_append(&f.copy(k)->pending, d);
        f.copy(k)->dabs_added = 4;
    }
    s->first_step = 1;
    for (int guard = 0; guard < 10000; guard++) {
        bool active = false;
        for (u32 k = 0; k < copies; k++) {
            StrokeCopy* c = f.copy(k);
            c->empty_batch = 0;
            c->batch_rect_valid = 0;
            c->new_tiles = 0;
            if (!s->batch_prepare(s, c)) continue;
            active = true;
            brush_tile_pass_run(s, c);
            batch_trim(s, c);
        }
        brush_batch_finish_run(s);
        s->first_step = 0;
        if (!active) {
            if (s->final_pass) break;
            s->final_pass = 1;
        }
    }
}

} // namespace

// The bound that keeps a claimed-pass batch inline without a look at its
// dabs is never below the estimate that look gives, whatever the batch:
// dabs partly or wholly off the canvas, boxes of no width, jumps that leave
// most of the work rectangle unreached, deferred coverage widening the
// rectangle by the last batch's, several copies taking turns, the final
// batch of no dabs, walks that pass over unreached tiles or visit them.
// And the layer's pixels are those of one worker, on 2, 3 and 8.
TEST(TilePass, TheBoundWithoutALookIsNeverBelowTheEstimate)
{
    struct ProbeBack {
        ~ProbeBack() { brush_claimed_estimate_probe = nullptr; }
    } probe_back;
    g_bound_seen = {};
    brush_claimed_estimate_probe = bound_note;
    const u32 rounds = fuzz_rounds(40, 1000);
    const i32 kWorkers[] = {1, 2, 3, 8};
    std::vector<std::vector<std::vector<u64>>> results(4);
    for (int k = 0; k < 4; k++) {
        EngineScope e(kWorkers[k]);
        for (u32 seed = 1; seed <= rounds; seed++) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << kWorkers[k] << " workers");
            TestRng rng(seed);
            const i32 w = 64 + (i32)rng.below(400), h = 64 + (i32)rng.below(300);
            const u32 copies = 1 + rng.below(3);
            PassFixture f(w, h, copies);
            BrushStroke* s = f.stroke();
            s->multi_thread = 1;
            s->deferred_coverage = rng.below(2);
            s->fixed_batch = 1;
            s->base_batch_size = 1 + rng.below(40);
            s->effective_kind = KIND_PENCIL;
            if (rng.below(3) == 0) s->tile_touch = wrapped_touch;
            std::vector<std::vector<DabNode*>> dabs(copies);
            for (u32 c = 0; c < copies; c++) {
                double x = rng.unit() * w, y = rng.unit() * h;
                const u32 count = 10 + rng.below(120);
                for (u32 i = 0; i < count; i++) {
                    if (rng.below(10) == 0) {
                        // A jump, at times off the canvas.
                        x = rng.unit() * (w + 200) - 100;
                        y = rng.unit() * (h + 200) - 100;
                    } else {
                        x += rng.unit() * 8 - 4;
                        y += rng.unit() * 8 - 4;
                    }
                    const double r_in = rng.unit() * 12, r_out = r_in + 0.5 + rng.unit() * (rng.below(5) ? 6 : 40);
                    DabNode* d = round_dab(f.copy(c), x, y, r_in, r_out, (u16)(0x1000 + rng.below(0x6000)),
                                           s->deferred_coverage ? (u16)rng.below(0x2000) : 0);
                    if (rng.below(15) == 0) d->bounds.right = d->bounds.left; // a box of no width
                    dabs[c].push_back(d);
                }
            }
            paint_copies(f, copies, dabs);
            results[k].push_back(grid_pixels(f.grid(), {0, 0, w, h}));
            f.release_coverage();
        }
    }
    EXPECT_EQ(g_bound_seen.below, 0u) << "first: estimate " << g_bound_seen.exact << " over bound " << g_bound_seen.bound;
    EXPECT_GT(g_bound_seen.batches, 40u * rounds) << "the fixture: few batches of several tiles";
    EXPECT_GT(g_bound_seen.big, 0u) << "the fixture: no batch large enough to weigh";
    for (int k = 1; k < 4; k++)
        for (u32 i = 0; i < rounds; i++) EXPECT_TRUE(results[k][i] == results[0][i]) << kWorkers[k] << " workers, seed " << i + 1;
}

namespace {

// The hooks of a failing tile: each counts down a shared count and aborts
// where it reaches 0, after the real hook (the tile's coverage painted,
// blocks taken) or in its place (no block: memory ran out; no paint).
// Every coverage block is counted out and back in, so that a block lost or
// given back twice shows (the pools' free counts move by whole refills).
std::atomic<i32> g_fail_after{0};
bool g_fail_own = false;
bool fail_now() { return g_fail_after.fetch_sub(1) == 1; }

struct BlockLedger {
    std::mutex lock;
    std::set<u64> live;
    i32 unknown_frees = 0;
};
BlockLedger g_ledger;

u32 counted_own(BrushStroke* stroke, StrokeCopy* copy, u32 worker, u32 flags, u64* slot)
{
    if (g_fail_own && fail_now()) err_abort();
    const u32 f = dab_cover_own_tile(stroke, copy, worker, flags, slot);
    std::lock_guard<std::mutex> l(g_ledger.lock);
    g_ledger.live.insert(*slot);
    return f;
}

void counted_free(u32 worker, void* block)
{
    {
        std::lock_guard<std::mutex> l(g_ledger.lock);
        if (!g_ledger.live.erase((u64)(uintptr_t)block)) {
            g_ledger.unknown_frees++;
            return; // not ours, or ours twice: the pool must not see it
        }
    }
    dab_cover_free_tile(worker, block);
}

u32 paint_then_fail(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                    u32 flags, u8* out, u64* cover, u64* deferred, u64* bin)
{
    const u32 f = round_tile_paint(worker, tile, stroke, copy, work, flags, out, cover, deferred, bin);
    if (fail_now()) err_abort();
    return f;
}

void mask_paint_or_fail(const Rect* rect, u32 cov_flags, const u64* cov_slot, void* dst, const void* colour, u32 level)
{
    if (fail_now()) err_abort();
    pf_color16x4.maskpaint_color(rect, cov_flags, cov_slot, dst, colour, level);
}

} // namespace

// A hook that aborts in the middle of a tile (its coverage painted, its
// deferred coverage moved into the first slot, a block of its own taken,
// the layer tile made writable) leaves in the planes only what the stroke's
// clean-up gives back: every coverage block once, none lost, every entry
// cleared after it. On the claimed pass (inline and on the workers) and on
// the plain pass, at every point of a batch, with two copies whose deferred
// coverage the pass takes back first.
TEST(TilePass, AnAbortInsideATileLeavesPlanesTheCleanUpEmpties)
{
    enum Where { kAfterPaint, kNoBlock, kInThePaint };
    const Where wheres[] = {kAfterPaint, kNoBlock, kInThePaint};
    const PassRun runs[] = {{1, BRUSH_HAND_OFF_NEVER, true},  {1, BRUSH_HAND_OFF_NEVER, false},
                        {8, BRUSH_HAND_OFF_NEVER, false}, {3, BRUSH_HAND_OFF_ALWAYS, false},
                        {8, BRUSH_HAND_OFF_ALWAYS, false}, {8, BRUSH_HAND_OFF_ALWAYS, true}};
    static const BatchBoundsHook bounds_in_pass = [](u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c,
                                                     BrushWorkRecord* w) { dab_batch_bounds(workers, worker, s, c, w); };
    i32 aborts = 0;
    for (const PassRun& r : runs)
        for (Where where : wheres)
            for (i32 k = 1; k <= 40; k += 3) {
                SCOPED_TRACE(std::to_string(r.workers) + " workers, mode " + std::to_string(r.mode) +
                             (r.plain ? " plain" : " claimed") + ", where " + std::to_string(where) + ", event " +
                             std::to_string(k));
                EngineScope e(r.workers);
                brush_pass_hand_off_mode_set(r.mode);
                g_ledger.live.clear();
                g_ledger.unknown_frees = 0;
                {
                    PassFixture f(256, 192, 2);
                    BrushStroke* s = f.stroke();
                    s->multi_thread = 1;
                    s->deferred_coverage = 1;
                    s->cover_own = counted_own;
                    s->cover_free = counted_free;
                    if (r.plain) s->batch_bounds = bounds_in_pass;
                    ramp_selection(f, 4);
                    // Deferred coverage of both copies waits in the planes
                    // (the copy that is not painting holds its own aside).
                    for (u32 c = 0; c < 2; c++) {
                        StrokeCopy* copy = f.copy(c);
                        set_batch(copy, {round_dab(copy, 60.0 + 100 * c, 60.0, 10.0, 40.0, 0x3000, 0x2000),
                                         round_dab(copy, 80.0 + 100 * c, 120.0, 4.0, 30.0, 0x3000, 0x1800)});
                        brush_tile_pass_run(s, copy);
                        brush_batch_finish_run(s);
                    }
                    ASSERT_NE(f.copy(1)->deferred_chunks, nullptr);
                    ASSERT_FALSE(g_ledger.live.empty());
                    if (where == kAfterPaint) s->tile_paint = paint_then_fail;
                    g_fail_own = where == kNoBlock;
                    if (where == kInThePaint) s->masked_paint = mask_paint_or_fail;
                    g_fail_after = k;
                    StrokeCopy* copy = f.copy(0);
                    set_batch(copy, {round_dab(copy, 70.0, 70.0, 6.0, 50.0, 0x4000, 0x1000),
                                     round_dab(copy, 150.0, 100.0, 3.0, 45.0, 0x4000, 0x1000),
                                     round_dab(copy, 30.0, 160.0, 3.0, 20.0, 0x4000, 0)});
                    bool aborted = false;
                    try {
                        brush_tile_pass_run(s, copy);
                    } catch (const ErrAbort&) {
                        aborted = true;
                    }
                    g_fail_after = 0;
                    g_fail_own = false;
                    s->tile_paint = round_tile_paint;
                    s->masked_paint = pf_color16x4.maskpaint_color;
                    aborts += aborted;
                    f.release_coverage();
                    EXPECT_EQ(g_ledger.live.size(), 0u) << (aborted ? "aborted" : "not aborted");
                    EXPECT_EQ(g_ledger.unknown_frees, 0) << (aborted ? "aborted" : "not aborted");
                    for (i32 t = 0; t < f.planes->tiles_x * f.planes->tiles_y; t++) {
                        EXPECT_EQ(plane_flags(f.planes, t), 0) << "tile " << t;
                        EXPECT_EQ(plane_deferred(f.planes, t), 0u) << "tile " << t;
                    }
                }
            }
    // More than half of the points (14 a run and place) fall inside the batch.
    EXPECT_GT(aborts, 6 * 3 * 7);
}

// The claimed pass over every paint hook it takes (round with texture,
// two coverages, blot maps resampled and sharp, the pixel pen), through a
// selection of unselected, solid and graded tiles, with deferred coverage
// and two copies: after every batch the pixels and plane entries are those
// of the plain pass on one worker, inline and on the workers.
TEST(TilePass, EveryPaintHookLeavesOnTheClaimedPassThePlanesOfThePlainPass)
{
    struct Case {
        const char* name;
        void (*set)(BrushStroke*);
    };
    const Case cases[] = {
        {"round, textured",
         [](BrushStroke* s) {
             s->has_texture = 1;
         }},
        {"two coverages",
         [](BrushStroke* s) {
             s->flat = 1;
             s->tile_touch = dab_tile_touch_two;
             s->tile_paint = round_tile_paint_two;
         }},
        {"blot map",
         [](BrushStroke* s) {
             blot_factors_set(s);
             s->tile_paint = blot_tile_paint;
         }},
        {"blot map, sharp",
         [](BrushStroke* s) {
             blot_factors_set(s);
             s->tile_paint = blot_tile_paint_sharp;
         }},
        {"pixel pen", [](BrushStroke* s) { s->tile_paint = pixel_tile_paint; }},
    };
    const PassRun runs[] = {{1, BRUSH_HAND_OFF_NEVER, true},       {1, BRUSH_HAND_OFF_NEVER, false},
                        {8, BRUSH_HAND_OFF_NEVER, false},      {3, BRUSH_HAND_OFF_ALWAYS, false},
                        {8, BRUSH_HAND_OFF_ALWAYS, false},     {8, BRUSH_HAND_OFF_ALTERNATE, false}};
    static i32 plain_bounds;
    static const BatchBoundsHook bounds_in_pass = [](u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c,
                                                     BrushWorkRecord* w) {
        plain_bounds++;
        dab_batch_bounds(workers, worker, s, c, w);
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<u64> first;
        for (const PassRun& r : runs) {
            EngineScope e(r.workers);
            brush_pass_hand_off_mode_set(r.mode);
            std::vector<u64> digests;
            plain_bounds = 0;
            {
                PassFixture f(320, 224, 2);
                BrushStroke* s = f.stroke();
                s->multi_thread = 1;
                s->deferred_coverage = 1;
                k.set(s);
                if (r.plain) s->batch_bounds = bounds_in_pass;
                select_thirds(f.add_selection());
                for (u32 c = 0; c < 2; c++) f.copy(c)->paint_pixel = px4(0x1000 + 0x2000 * c, 0x2000, 0x3000, 0x4000);
                for (int b = 0; b < 8; b++) {
                    StrokeCopy* copy = f.copy((u32)(b % 2));
                    std::vector<DabNode*> dabs;
                    for (int i = 0; i < 5; i++) {
                        const double x = 20.0 + 35.0 * b + 9.0 * i, y = 50.0 + 40.0 * std::sin(b * 0.7 + i);
                        DabNode* d = round_dab(copy, x, y, 2.0 + i, 10.0 + 4 * i, 0x4000, b % 3 ? 0x1800 : 0);
                        d->mask_gain = 0x180 + 0x40 * i;
                        d->texture_gain = 1.1f + 0.1f * i;
                        dabs.push_back(d);
                    }
                    if (b == 5) dabs.push_back(round_dab(copy, 160.0, 112.0, 60.0, 90.0, 0x3000, 0x1000));
                    batch_digest(f, s, copy, dabs, &digests);
                }
                EXPECT_GT(painted_pixels(f), 4000u);
                f.release_coverage();
            }
            EXPECT_EQ(plain_bounds, r.plain ? 8 : 0);
            if (&r == runs) {
                first = digests;
                continue;
            }
            EXPECT_EQ(digests, first) << r.workers << " workers, mode " << r.mode;
        }
    }
}
