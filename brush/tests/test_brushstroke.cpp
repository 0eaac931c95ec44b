#include <gtest/gtest.h>

#include "brush/tests/support/plainimage.h"
#include "brush/tests/support/strokerun.h"
#include "brush/batch.h"
#include "brush/dab.h"
#include "brush/params.h"
#include "brush/tilepass.h"
#include "document/canvaslevels.h"
#include "document/display.h"
#include "document/effects.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "history/history.h"
#include "history/layerprops.h"
#include "document/ruler_guide.h"
#include "history/undo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const u64 kEmptyTile = 0;

// The recorded path in steps of a few samples, as pen input arrives.
void draw_path(StrokeDrive& d, size_t from, size_t to, size_t per_step = 4)
{
    for (size_t i = from; i < to; i += per_step) {
        const size_t j = std::min(to, i + per_step);
        d.step(std::vector<PenSample>(recorded_path.begin() + (long)i, recorded_path.begin() + (long)j));
    }
}

// A whole stroke of the tool along the recorded path.
void full_stroke(Canvas* c, const ToolRecord& tool)
{
    StrokeDrive d(c, tool, recorded_path[0]);
    draw_path(d, 1, recorded_path.size());
    d.end();
    EXPECT_FALSE(d.failed());
}

// The tile pass of later steps, wrapped to see on how many workers it runs.
std::atomic<u32> g_pass_workers{0};
void counting_pass(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w)
{
    u32 seen = g_pass_workers.load();
    while (workers > seen && !g_pass_workers.compare_exchange_weak(seen, workers)) {
    }
    (void)worker;
    brush_tile_pass(workers, worker, s, c, w);
}

// A stroke whose tile passes after the first step are counted; its digest.
u64 counted_stroke(Canvas* c, const ToolRecord& tool, u8* multi_thread)
{
    StrokeDrive d(c, tool, recorded_path[0]);
    d.step({recorded_path[1]});
    d.stroke->tile_pass = counting_pass;
    *multi_thread = d.stroke->multi_thread;
    draw_path(d, 2, recorded_path.size());
    d.end();
    return layer_digest(c->current_layer);
}

// The canvas mapped 1:1 at level 0 into a view that has shown all of it:
// no tile waits to be rendered.
void show_whole_at_level0(Canvas* c, i32 width, i32 height)
{
    const double identity[6] = {0, 0, 32, 0, 0, 32};
    const Rect view = {0, 0, width, height};
    canvas_set_view_mapping(c, 0, identity, &view, &view);
    for (i32 y = 0; y < (height + 31) / 32; y++)
        for (i32 x = 0; x < (width + 31) / 32; x++) c->levels[0]->tile_flags[y][x] = 0;
}

} // namespace

// The recorded Brush stroke paints the same pixels whatever the worker
// count; the digest is the one these pixels had when the stroke engine was
// written (a change of any dab, kernel or batch rule shows here).
TEST(BrushStroke, RecordedStrokeGivesFixedTilesOnAnyWorkerCount)
{
    // The digest is of the black main colour; tests before this one leave
    // theirs behind.
    brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
    const ToolRecord tool = stroke_tool(KIND_BRUSH, 600);
    u64 digest[4] = {};
    const i32 counts[4] = {1, 2, 3, 8};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(counts[k]);
        StrokeWorld w(counts[k]);
        StrokeCanvas sc(256, 192);
        full_stroke(sc.c, tool);
        digest[k] = layer_digest(sc.layer);
        // Painted along the path, untouched far from it.
        EXPECT_EQ(tilegrid_read_pixel(sc.layer->levels[0], 5, 5), kEmptyTile);
        EXPECT_NE(tilegrid_read_pixel(sc.layer->levels[0], 132, 117), kEmptyTile);
        EXPECT_EQ(sc.steps(), 1u);
    }
    for (int k = 1; k < 4; k++) EXPECT_EQ(digest[k], digest[0]) << counts[k];
    EXPECT_EQ(digest[0], 0x80f5a79ff050945cull) << std::hex << digest[0];
    // Batches of one stroke that change between inline and the workers (as
    // the measured costs choose) paint the same pixels too.
    StrokeWorld w(8);
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_ALTERNATE);
    StrokeCanvas sc(256, 192);
    full_stroke(sc.c, tool);
    EXPECT_EQ(layer_digest(sc.layer), digest[0]);
}

// Below 30 pixels the batches run inline, from 30 pixels on every worker;
// the pixels do not depend on it. The Pencil's batches take the default
// pass, which the counting pass wraps (the mixing Brush's pass hands its
// jobs off itself, and keeps the same choice in pass_pool).
TEST(BrushStroke, ThirtyPixelsAndUpRunOnAllWorkers)
{
    u64 inline_30 = 0;
    {
        StrokeWorld w(0);
        StrokeCanvas sc(256, 192);
        u8 mt = 0;
        g_pass_workers = 0;
        inline_30 = counted_stroke(sc.c, stroke_tool(KIND_PENCIL, 300), &mt);
        EXPECT_EQ(g_pass_workers.load(), 1u);
    }
    StrokeWorld w(3);
    {
        StrokeCanvas sc(256, 192);
        u8 mt = 1;
        g_pass_workers = 0;
        counted_stroke(sc.c, stroke_tool(KIND_PENCIL, 299), &mt);
        EXPECT_EQ(mt, 0);
        EXPECT_EQ(g_pass_workers.load(), 1u);
    }
    {
        StrokeCanvas sc(256, 192);
        u8 mt = 0;
        g_pass_workers = 0;
        const u64 pooled = counted_stroke(sc.c, stroke_tool(KIND_PENCIL, 300), &mt);
        EXPECT_EQ(mt, 1);
        EXPECT_EQ(g_pass_workers.load(), 3u);
        EXPECT_EQ(pooled, inline_30);
    }
}

// Cancel halfway gives back every tile; undo after a whole stroke gives
// them back too, and redo paints the stroke again.
TEST(BrushStroke, CancelUndoAndRedoRestoreEveryTile)
{
    StrokeWorld w(2);
    StrokeCanvas sc(256, 192);
    // Something to paint over: a first stroke along the lower part.
    {
        StrokeDrive d(sc.c, stroke_tool(KIND_BRUSH, 400), pen_at(20, 150, 0.8));
        d.step({pen_at(120, 140, 0.9), pen_at(230, 160, 0.7)});
        d.end();
    }
    const u64 before = layer_digest(sc.layer);
    const u32 steps = sc.steps();
    const ToolRecord tool = stroke_tool(KIND_BRUSH, 500);
    {
        StrokeDrive d(sc.c, tool, recorded_path[0]);
        draw_path(d, 1, recorded_path.size() / 2);
        EXPECT_NE(layer_digest(sc.layer), before);
        d.cancel();
        EXPECT_TRUE(d.failed());
    }
    EXPECT_EQ(layer_digest(sc.layer), before);
    EXPECT_EQ(sc.steps(), steps);
    EXPECT_EQ(sc.c->history->open_session, nullptr);

    full_stroke(sc.c, tool);
    const u64 after = layer_digest(sc.layer);
    EXPECT_NE(after, before);
    EXPECT_EQ(sc.steps(), steps + 1);
    const double end_x = sc.c->stroke_end[0];
    history_undo_step(sc.c);
    EXPECT_EQ(layer_digest(sc.layer), before);
    EXPECT_NE(sc.c->stroke_end[0], end_x); // the first stroke's end again
    history_redo_step(sc.c);
    EXPECT_EQ(layer_digest(sc.layer), after);
    EXPECT_EQ(sc.c->stroke_end[0], end_x);
}

// With symmetry asked for, a stroke paints a copy in every sector of the
// canvas's current symmetric ruler, taken when the stroke starts; without
// the request, or without a current ruler, it paints only where the pen was.
TEST(BrushStroke, SymmetricRulerPaintsEverySector)
{
    StrokeWorld w(0);
    RulerRecord ruler{};
    ruler.layer_type = LAYER_TYPE_SYMM;
    ruler.origin_x = ruler.origin_y = 128.0;
    ruler.divisions = 4;
    Layer holder{};
    holder.ruler = &ruler;
    const ToolRecord tool = stroke_tool(KIND_BRUSH, 60);
    // Alpha where each quarter turn about the centre puts the pen's path.
    auto sectors = [](const Layer* l) {
        std::vector<u32> alpha;
        for (const auto& [x, y] : {std::pair{180, 130}, {126, 180}, {76, 126}, {130, 76}})
            alpha.push_back((u32)(tilegrid_read_pixel(l->levels[0], x, y) >> 48));
        return alpha;
    };
    for (int mode = 0; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        StrokeCanvas sc(256, 256);
        if (mode != 2) canvas_set_current_ruler_layer(sc.c, LAYER_TYPE_SYMM, &holder);
        {
            StrokeDrive d(sc.c, tool, pen_at(170, 130, 1.0), false, mode != 1);
            EXPECT_EQ(d.stroke->symmetric, mode == 0 ? 1 : 0);
            EXPECT_EQ(d.stroke->sym_divisions, mode == 0 ? 4 : 0);
            d.step({pen_at(180, 130, 1.0), pen_at(190, 130, 1.0)});
            // Moving the ruler during the stroke does not move its copies.
            ruler.divisions = 6;
            d.step({pen_at(200, 130, 1.0)});
            d.end();
            EXPECT_EQ(d.stroke->copy_count, mode == 0 ? 4u : 1u);
            EXPECT_FALSE(d.failed());
            ruler.divisions = 4;
        }
        const std::vector<u32> a = sectors(sc.layer);
        EXPECT_GT(a[0], 0x3000u);
        for (int k = 1; k < 4; k++) {
            // The same dabs turned: equal but for the rounding of the turn.
            if (mode == 0) EXPECT_NEAR(a[k], a[0], 2) << k;
            else EXPECT_EQ(a[k], 0u) << k;
        }
        canvas_set_current_ruler_layer(sc.c, LAYER_TYPE_SYMM, nullptr);
    }
}

namespace {
int g_history_pushes;
u64 g_history_colour;
std::wstring g_notice;
} // namespace

// The Eraser erases with an opaque current colour and leaves the colour
// history alone; the Brush adds its colour.
TEST(BrushStroke, EraserErasesAndKeepsTheColourHistory)
{
    StrokeWorld w(0);
    StrokeCanvas sc(256, 192);
    g_history_pushes = 0;
    brush_colour_history_push = [](u64 colour) {
        g_history_pushes++;
        g_history_colour = colour;
    };
    brush_colours = {{200, 40, 10}, {255, 255, 255}, 0};
    full_stroke(sc.c, stroke_tool(KIND_BRUSH, 400));
    EXPECT_EQ(g_history_pushes, 1);
    // The picked colour itself, opaque, whatever the stroke's density laid down.
    EXPECT_EQ(g_history_colour, 0x4000ull << 48 | (u64)(200 * 16384 / 255) << 32 | (u64)(40 * 16384 / 255) << 16 |
                                    (u64)(10 * 16384 / 255));
    const u64 painted = tilegrid_read_pixel(sc.layer->levels[0], 132, 117);
    // Nearly opaque on the centre line, in the current colour (premultiplied
    // channels over alpha).
    const double alpha = (double)(painted >> 48);
    ASSERT_GT(alpha, 0.99 * 0x4000);
    EXPECT_NEAR(((painted >> 32) & 0xFFFF) / alpha, 200.0 / 255.0, 0.002); // red
    EXPECT_NEAR(((painted >> 16) & 0xFFFF) / alpha, 40.0 / 255.0, 0.002);  // green
    full_stroke(sc.c, stroke_tool(KIND_ERASER, 600));
    EXPECT_EQ(g_history_pushes, 1);
    // Dabs accumulate toward their target the way the paint did: what is
    // left is as faint as the paint was short of opaque.
    EXPECT_LT(tilegrid_read_pixel(sc.layer->levels[0], 132, 117) >> 48, 0.01 * 0x4000);
    EXPECT_EQ(sc.steps(), 2u);
    // Undo brings the paint back.
    history_undo_step(sc.c);
    EXPECT_EQ(tilegrid_read_pixel(sc.layer->levels[0], 132, 117), painted);
    brush_colour_history_push = nullptr;
}

// Strokes the target refuses leave no pixels and no step; a locked layer
// says why.
TEST(BrushStroke, RefusedTargetsLeaveNothing)
{
    StrokeWorld w(0);
    StrokeCanvas sc(256, 192);
    const u64 empty = layer_digest(sc.layer);
    {
        sc.c->selected_count = 2;
        StrokeDrive d(sc.c, stroke_tool(KIND_BRUSH, 200), recorded_path[0]);
        draw_path(d, 1, 6);
        d.end();
        EXPECT_TRUE(d.failed());
        sc.c->selected_count = 1;
    }
    EXPECT_EQ(sc.steps(), 0u);
    EXPECT_EQ(sc.c->history->open_session, nullptr);
    EXPECT_EQ(layer_digest(sc.layer), empty);

    g_notice.clear();
    layer_notice_post = [](Canvas*, const wchar_t* key) { g_notice = key; };
    sc.layer->lock_bits = LAYER_LOCK_PAINT;
    {
        StrokeDrive d(sc.c, stroke_tool(KIND_BRUSH, 200), recorded_path[0]);
        draw_path(d, 1, 6);
        d.end();
        EXPECT_TRUE(d.failed());
    }
    EXPECT_EQ(g_notice, L"Notice_PixLock");
    EXPECT_EQ(sc.steps(), 0u);
    EXPECT_EQ(layer_digest(sc.layer), empty);
    sc.layer->lock_bits = 0;
    layer_notice_post = nullptr;
}

// The flush renders the changed area into the display image while the
// stroke is drawn: painted tiles of the display level are rendered directly
// (and marked so for the views), tiles away from the stroke are not.
TEST(BrushStroke, StepsRenderTheDisplayImage)
{
    StrokeWorld w(0);
    stroke_images_install();
    {
        StrokeCanvas sc(256, 192);
        show_whole_at_level0(sc.c, 256, 192);
        const u32 blank = stroke_image_pixel(sc.c, 0, 48, 62);
        StrokeDrive d(sc.c, stroke_tool(KIND_BRUSH, 200), recorded_path[0]);
        draw_path(d, 1, 8);
        // The first samples run through tile (1, 1); (7, 5) is far from them.
        EXPECT_TRUE(sc.c->levels[0]->tile_flags[1][1] & LEVEL_TILE_VIEW);
        EXPECT_FALSE(sc.c->levels[0]->tile_flags[5][7] & LEVEL_TILE_VIEW);
        EXPECT_NE(stroke_image_pixel(sc.c, 0, 48, 62), blank);
        EXPECT_EQ(stroke_image_pixel(sc.c, 0, 240, 180), blank);
        d.end();
    }
    stroke_images_uninstall();
}

// Without a view taking the changed area, each flush renders only what the
// batches changed since the last one: the stroke's whole area (past the
// render's threshold for the pool) is not rendered again every sample, and
// nothing is left out (rendering the canvas's whole dirty area afterwards,
// as every flush once did, changes no pixel).
TEST(BrushStroke, FlushesRenderOnlyWhatChangedSinceTheLast)
{
    StrokeWorld w(2);
    stroke_images_install();
    {
        StrokeCanvas sc(512, 256);
        show_whole_at_level0(sc.c, 512, 256);
        StrokeDrive d(sc.c, stroke_tool(KIND_PENCIL, 80), pen_at(20, 100, 0.8));
        int pooled_late = 0, late = 0;
        for (int i = 1; i <= 220; i++) {
            d.step({pen_at(20 + 2.0 * i, 100 + 0.05 * i, 0.8)});
            // From here on the stroke spans well over 128 pixels, while a
            // step changes a few tiles.
            if (i > 100) {
                late++;
                pooled_late += display_render_used_pool ? 1 : 0;
            }
        }
        EXPECT_EQ(late, 120);
        EXPECT_EQ(pooled_late, 0);
        ASSERT_TRUE(sc.c->dirty_valid);
        EXPECT_GT(sc.c->dirty_rect.right - sc.c->dirty_rect.left, 400);
        std::vector<u32> shown, again;
        for (i32 y = 0; y < 256; y += 3)
            for (i32 x = 0; x < 512; x += 3) shown.push_back(stroke_image_pixel(sc.c, 0, x, y));
        EXPECT_NE(stroke_image_pixel(sc.c, 0, 400, 110), stroke_image_pixel(sc.c, 0, 400, 200));
        display_render_launch(sc.c, 0, &sc.c->dirty_rect, false, 0);
        for (i32 y = 0; y < 256; y += 3)
            for (i32 x = 0; x < 512; x += 3) again.push_back(stroke_image_pixel(sc.c, 0, x, y));
        EXPECT_EQ(shown, again);
        d.end();
    }
    stroke_images_uninstall();
}

// A deferred stroke that ends before any real sample leaves nothing.
TEST(BrushStroke, DeferredStrokeWithoutARealSampleLeavesNothing)
{
    StrokeWorld w(0);
    StrokeCanvas sc(256, 192);
    const u64 empty = layer_digest(sc.layer);
    StrokeDrive d(sc.c, stroke_tool(KIND_BRUSH, 200), recorded_path[0], true);
    d.step({recorded_path[1], recorded_path[5]}, true);
    d.step({recorded_path[1], recorded_path[9]}, true);
    d.end();
    EXPECT_TRUE(d.failed());
    EXPECT_EQ(layer_digest(sc.layer), empty);
    EXPECT_EQ(sc.steps(), 0u);
}

// The colour a stroke paints with, by kind, layer lock and current colour.
TEST(BrushStroke, PaintColourFollowsKindLockAndColour)
{
    StrokeWorld w(0);
    const u64 red = (u64)(200u * 16384u / 255u) << 32 | (u64)0x4000 << 48;
    const u64 sub = (u64)(10u * 16384u / 255u) | (u64)(20u * 16384u / 255u) << 16 | (u64)(30u * 16384u / 255u) << 32 |
                    (u64)0x4000 << 48;
    struct Case {
        u32 kind;
        bool transparent, locked;
        u64 paint;
        bool keeps_alpha;
    } cases[] = {
        {KIND_BRUSH, false, false, red, false}, {KIND_BRUSH, true, false, 0, false},
        {KIND_BRUSH, true, true, sub, true},    {KIND_PENCIL, false, true, red, true},
        {KIND_ERASER, false, false, 0, false},  {KIND_ERASER, false, true, sub, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.kind << " " << k.transparent << " " << k.locked);
        StrokeCanvas sc(128, 96);
        brush_colours = {{200, 0, 0}, {30, 20, 10}, (u8)k.transparent};
        sc.layer->lock_bits = k.locked ? LAYER_LOCK_OPACITY : 0;
        StrokeDrive d(sc.c, stroke_tool(k.kind, 100), pen_at(40, 40, 1.0));
        d.step({pen_at(44, 41, 1.0)});
        ASSERT_FALSE(d.failed());
        EXPECT_EQ(d.stroke->copies[0]->paint_pixel, k.paint);
        const PixelFormat* pf = sc.layer->levels[0]->format;
        EXPECT_EQ(d.stroke->masked_paint, k.keeps_alpha ? pf->maskpaint_color_keep_alpha : pf->maskpaint_color);
        d.end();
    }
    brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
}

// The selection pens paint the selection as a step of their own type and
// the selection eraser takes it away again.
TEST(BrushStroke, SelectionPensPaintTheSelection)
{
    StrokeWorld w(0);
    StrokeCanvas sc(256, 192);
    ASSERT_NE(sc.c->selection_layer, nullptr);
    const TileGrid* sel = sc.c->selection_layer->levels[0];
    const u64 layer_before = layer_digest(sc.layer);
    full_stroke(sc.c, stroke_tool(KIND_SELECTION_PEN, 300));
    // Selected on the centre line (the dabs' accumulation stops within a few
    // steps of full).
    EXPECT_NEAR((double)tilegrid_read_pixel(sel, 132, 117), 0x4000, 4);
    EXPECT_EQ(tilegrid_read_pixel(sel, 5, 5), 0u);
    EXPECT_EQ(layer_digest(sc.layer), layer_before); // the raster layer is not the target
    ASSERT_EQ(sc.steps(), 1u);
    EXPECT_EQ(((HistorySession*)sc.c->history->steps.last)->session_type, 64u);
    full_stroke(sc.c, stroke_tool(KIND_SELECTION_ERASER, 300));
    EXPECT_EQ(tilegrid_read_pixel(sel, 132, 117), 0u);
    EXPECT_EQ(sc.steps(), 2u);
}

namespace {

struct FlushSeen {
    i32 lock_depth = 0;
    i32 paints = 0;
    i32 paints_unlocked = 0;
    i32 with_margins = 0;
    i32 margins[4] = {};
    double last_ring[2] = {};
    bool map = true;
    BrushStroke* stroke = nullptr;
    i32 max_margin[4] = {};
} g_flush;

} // namespace

// The flush paints the view under the view's lock, with how far the pen
// area moved out on each side in view pixels (here twice the canvas
// distance); without a view mapping no margins are given.
TEST(BrushStroke, FlushPaintsUnderTheViewLockWithPenMargins)
{
    StrokeWorld w(0);
    stroke_images_install();
    g_flush = {};
    brush_view_link.lock = [] { g_flush.lock_depth++; };
    brush_view_link.unlock = [] { g_flush.lock_depth--; };
    brush_view_link.map_point = [](Canvas*, const double in[2], double out[2]) {
        if (!g_flush.map) return false;
        out[0] = in[0] * 2, out[1] = in[1] * 2;
        return true;
    };
    brush_view_paint_now = [](Canvas*, const Rect*, const i32* m) {
        g_flush.paints++;
        if (g_flush.lock_depth != 1) g_flush.paints_unlocked++;
        if (!m) return;
        g_flush.with_margins++;
        for (int i = 0; i < 4; i++) {
            g_flush.margins[i] = m[i];
            g_flush.max_margin[i] = std::max(g_flush.max_margin[i], m[i]);
        }
    };
    {
        StrokeCanvas sc(256, 192);
        StrokeDrive d(sc.c, stroke_tool(KIND_BRUSH, 200), recorded_path[0]);
        // One step moving right by 10 canvas pixels from the pen-down point.
        PenSample a = recorded_path[0];
        PenSample b = a;
        b.x += 10;
        d.step({b});
        ASSERT_GE(g_flush.paints, 1);
        EXPECT_EQ(g_flush.paints_unlocked, 0);
        EXPECT_EQ(g_flush.lock_depth, 0);
        ASSERT_EQ(g_flush.with_margins, g_flush.paints);
        // Every flush's margins together cover the 20 view pixels moved to
        // the right; nothing moved left, up or down.
        EXPECT_EQ(g_flush.max_margin[0], 0);
        EXPECT_EQ(g_flush.max_margin[1], 0);
        EXPECT_EQ(g_flush.max_margin[3], 0);
        EXPECT_GE(g_flush.max_margin[2], 1);
        EXPECT_LE(g_flush.max_margin[2], 20);
        const StrokeCopy* c = d.stroke->copies[0];
        EXPECT_EQ(c->flush_position.x, c->ring[0].x);
        EXPECT_EQ(c->flush_position.y, c->ring[0].y);
        // Without a mapping (no view, or no desktop composition) the paint
        // comes without margins.
        g_flush.map = false;
        const i32 before = g_flush.with_margins;
        PenSample e = b;
        e.y += 12;
        d.step({e});
        EXPECT_GT(g_flush.paints, before);
        EXPECT_EQ(g_flush.with_margins, before);
        d.end();
    }
    brush_view_paint_now = nullptr;
    brush_view_link = {};
    stroke_images_uninstall();
}

// A stroke made while a view shows the canvas takes the view's factors: its
// start gate counts screen pixels of that view.
TEST(BrushStroke, NewStrokeTakesTheViewFactors)
{
    StrokeWorld w(0);
    brush_view_link.factors = [](Canvas*, double out[3], u8* mirror) {
        out[0] = 1.5, out[1] = 0.25, out[2] = 4.0;
        *mirror = 1;
        return true;
    };
    {
        StrokeCanvas sc(64, 64);
        const ToolRecord tool = stroke_tool(KIND_BRUSH, 200);
        PenSample pen = pen_at(10, 10, 0.5);
        BrushStroke* s = brush_stroke_new(sc.c, &tool, &pen, 0, 0, 0, 0, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->display_scale, 1.5);
        EXPECT_EQ(s->view_zoom, 0.25);
        EXPECT_EQ(s->view_factor2, 4.0);
        EXPECT_EQ(s->mirror_view, 1);
        EXPECT_EQ(s->gate_distance, 4.5); // 3 screen pixels for a pen, scaled
        brush_stroke_free(s);
        brush_view_link.factors = nullptr;
        s = brush_stroke_new(sc.c, &tool, &pen, 0, 0, 0, 0, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->view_zoom, 1.0);
        EXPECT_EQ(s->gate_distance, 3.0);
        brush_stroke_free(s);
    }
    brush_view_link = {};
}

// The dabs every batch of a stroke painted, in order, as the tile pass saw
// them (worker 0 of one).
struct PaintedDab {
    float x, y, size;
    u16 now, deferred;
    bool operator==(const PaintedDab& o) const
    {
        return x == o.x && y == o.y && size == o.size && now == o.now && deferred == o.deferred;
    }
};
std::vector<PaintedDab> g_painted;
TilePassHook g_recorded_pass;
void recording_pass(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w)
{
    if (worker == 0)
        for (DabNode* d = c->batch_first; d; d = d->batch_next)
            g_painted.push_back({d->centre_x, d->centre_y, d->size, d->amount_now, d->amount_deferred});
    g_recorded_pass(workers, worker, s, c, w);
}

// Pen samples reach a step in groups of whatever size the session thread
// found queued (one at a time while it keeps up, more after it gave way to
// another session). The dabs do not depend on the grouping: the spacing
// carries over step boundaries. The batches do (their length follows the
// dabs per step), and each batch composites its coverage once, so the
// pixels may differ in the rounding of that composite only: a few units of
// 0x8000, far below one step of an 8-bit display.
TEST(BrushStroke, GroupingOfSamplesIntoStepsChangesOnlyTheRounding)
{
    StrokeWorld w(1);
    const ToolRecord tools[] = {stroke_tool(KIND_BRUSH, 600), stroke_tool(KIND_PENCIL, 80),
                                stroke_tool(KIND_BRUSH, 200)};
    for (const ToolRecord& tool : tools) {
        SCOPED_TRACE(tool.brush.cursize);
        const size_t groups[4] = {1, 2, 4, 7};
        std::vector<PaintedDab> dabs[4];
        std::vector<u64> pixels[4];
        for (int k = 0; k < 4; k++) {
            StrokeCanvas sc(256, 192);
            StrokeDrive d(sc.c, tool, recorded_path[0]);
            g_painted.clear();
            d.step({});
            g_recorded_pass = d.stroke->tile_pass;
            d.stroke->tile_pass = recording_pass;
            draw_path(d, 1, recorded_path.size(), groups[k]);
            d.end();
            dabs[k] = g_painted;
            pixels[k].resize(256 * 192);
            for (i32 y = 0; y < 192; y++) grid_row_pixels(sc.layer->levels[0], 0, y, 256, pixels[k].data() + y * 256);
        }
        ASSERT_GT(dabs[0].size(), 20u);
        for (int k = 1; k < 4; k++) {
            SCOPED_TRACE(groups[k]);
            EXPECT_TRUE(dabs[k] == dabs[0]) << dabs[k].size() << " dabs against " << dabs[0].size();
            i32 worst = 0;
            for (size_t i = 0; i < pixels[0].size(); i++)
                for (int ch = 0; ch < 4; ch++) {
                    const i32 a = (i32)(pixels[0][i] >> (16 * ch) & 0xFFFF), b = (i32)(pixels[k][i] >> (16 * ch) & 0xFFFF);
                    worst = std::max(worst, std::abs(a - b));
                }
            EXPECT_LE(worst, 16);
        }
    }
}

namespace {

// Tiles of the stroke's work planes still holding coverage deferred to a
// later batch, counted after every pass of a one-worker stroke.
i32 g_deferred_left = -1;
void deferred_counting_pass(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w)
{
    brush_tile_pass(workers, worker, s, c, w);
    i32 left = 0;
    for (i32 y = 0; y < s->planes->tiles_y; y++)
        for (i32 x = 0; x < s->planes->tiles_x; x++) left += (s->planes->flags[y][x] & STROKE_DEFER_MASK) != 0;
    g_deferred_left = left;
}

} // namespace

// A Pencil or Air Brush with a blend mode fades each batch's dabs: part of
// their opacity is deferred to the next batch. Whatever the next batch does
// not reach, and the last batch's, is painted before the stroke ends:
// nothing is left in the planes for the end of the stroke to throw away.
TEST(BrushStroke, CoverageDeferredByAFadingBatchIsAllPainted)
{
    StrokeWorld w(1);
    RulerRecord ruler{};
    ruler.layer_type = LAYER_TYPE_SYMM;
    ruler.origin_x = 128.0;
    ruler.origin_y = 96.0;
    ruler.divisions = 3;
    Layer holder{};
    holder.ruler = &ruler;
    for (const u32 kind : {KIND_PENCIL, KIND_AIRBRUSH})
        for (const bool symmetry : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " symmetry " << symmetry);
            StrokeCanvas sc(256, 192);
            if (symmetry) canvas_set_current_ruler_layer(sc.c, LAYER_TYPE_SYMM, &holder);
            ToolRecord tool = stroke_tool(kind, 80);
            tool.brush.modnum = 3;
            {
                StrokeDrive d(sc.c, tool, recorded_path[0], false, symmetry);
                d.step({recorded_path[1]});
                ASSERT_TRUE(d.stroke->fade);
                ASSERT_EQ(d.stroke->copy_count, symmetry ? 3u : 1u);
                d.stroke->tile_pass = deferred_counting_pass;
                g_deferred_left = -1;
                draw_path(d, 2, recorded_path.size());
                d.end();
                EXPECT_FALSE(d.failed());
                EXPECT_EQ(g_deferred_left, 0);
            }
            canvas_set_current_ruler_layer(sc.c, LAYER_TYPE_SYMM, nullptr);
        }
}

namespace {

// Every level-0 effect tile of the layer, as values (0 for a missing tile).
std::vector<u16> level0_effects(const Layer* l)
{
    std::vector<u16> v;
    const TileGrid* g = l->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 k = g->left; k < g->right; k++) {
            const u64 e = g->effect_plane[r][k];
            for (int i = 0; i < 1024; i++) v.push_back(e ? ((const u16*)(uintptr_t)e)[i] : 0);
        }
    return v;
}

} // namespace

// A stroke on a layer with the water fringe rebuilds the fringe where it
// painted, and as far as the fringe reaches beyond: what the display shows
// after the stroke is what a whole rebuild of the layer's effects gives.
TEST(BrushStroke, AStrokeOnALayerWithAFringeRebuildsTheFringeItChanged)
{
    for (const i32 workers : {1, 3}) {
        SCOPED_TRACE(workers);
        StrokeWorld w(workers);
        StrokeCanvas sc(256, 192);
        Layer* l = sc.layer;
        effects_init(); // as the program's start does
        l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_FRINGE;
        l->attrs[LAYER_ATTR_FRWD] = 6;
        l->attrs[LAYER_ATTR_FRIN] = 100;
        layer_setup_render(sc.c, l);
        ASSERT_NE(l->effect_builder, nullptr);
        layer_rebuild_effects(sc.c, l, false, true);
        const std::vector<u16> before = level0_effects(l);
        // Kinds of every pass, at sizes below and above the one from which
        // batches go to the workers; the Eraser takes paint away.
        for (const u32 kind : {KIND_PENCIL, KIND_BRUSH, KIND_WATER, KIND_MARKER, KIND_EFFECT_PEN, KIND_BLUR,
                               KIND_SMUDGE, KIND_PIXEL_PEN, KIND_ERASER})
            for (const u32 size : {80u, 400u}) {
                full_stroke(sc.c, stroke_tool(kind, size));
                const std::vector<u16> painted = level0_effects(l);
                layer_rebuild_effects(sc.c, l, false, true);
                EXPECT_EQ(painted, level0_effects(l)) << "kind " << kind << " size " << size;
            }
        EXPECT_NE(level0_effects(l), before);
    }
}

namespace {

// Coverage blocks taken through the stroke's hooks and not yet given back.
std::atomic<i64> g_cover_held{0};
u32 cover_own_counted(BrushStroke* s, StrokeCopy* c, u32 worker, u32 flags, u64* slot)
{
    g_cover_held++;
    return dab_cover_own_tile(s, c, worker, flags, slot);
}
void cover_free_counted(u32 worker, void* block)
{
    g_cover_held--;
    dab_cover_free_tile(worker, block);
}

// What the stroke holds deferred to a later batch: tiles of the work planes
// and entries of the copies' saved lists; the blocks among them; and the
// most list chunks one copy holds.
struct Deferred {
    i64 tiles = 0, blocks = 0, chunks = 0;
};
Deferred deferred_held(const BrushStroke* s)
{
    Deferred d;
    const StrokeWorkPlanes* p = s->planes;
    for (i32 y = 0; p && y < p->tiles_y; y++)
        for (i32 x = 0; x < p->tiles_x; x++) {
            d.tiles += (p->flags[y][x] & STROKE_DEFER_MASK) != 0;
            d.blocks += ((p->flags[y][x] >> 2) & 3) == COVER_OWN;
        }
    for (u32 i = 0; i < s->copy_count; i++) {
        i64 chunks = 0;
        for (const DeferredChunk* c = s->copies[i]->deferred_chunks; c; c = c->next, chunks++)
            for (u32 j = 0; j < c->count; j++) {
                d.tiles++;
                d.blocks += ((c->entries[j].state >> 2) & 3) == COVER_OWN;
            }
        d.chunks = std::max(d.chunks, chunks);
    }
    return d;
}

// After every pass of a stroke on one worker: what is left deferred, in the
// planes and in every copy's list.
i64 g_deferred_after_pass = -1;
void deferred_after_pass(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w)
{
    brush_tile_pass(workers, worker, s, c, w);
    g_deferred_after_pass = deferred_held(s).tiles;
}

// The recorded path scaled about the canvas origin, each sample given the
// given number of times.
std::vector<PenSample> path_scaled(double f, int times = 1)
{
    std::vector<PenSample> v;
    for (const PenSample& p : recorded_path)
        for (int i = 0; i < times; i++) {
            PenSample q = p;
            q.x *= f;
            q.y *= f;
            v.push_back(q);
        }
    return v;
}

// A symmetric ruler of the given sectors about (x, y), made current.
struct SymmetryRuler {
    RulerRecord ruler{};
    Layer holder{};
    Canvas* canvas;
    SymmetryRuler(Canvas* c, double x, double y, i32 divisions, bool line) : canvas(c)
    {
        ruler.layer_type = LAYER_TYPE_SYMM;
        ruler.origin_x = x;
        ruler.origin_y = y;
        ruler.divisions = divisions;
        ruler.line_symmetry = line;
        holder.ruler = &ruler;
        canvas_set_current_ruler_layer(c, LAYER_TYPE_SYMM, &holder);
    }
    ~SymmetryRuler() { canvas_set_current_ruler_layer(canvas, LAYER_TYPE_SYMM, nullptr); }
};

// The tool of a fading batch: the blend mode on a Pencil or Air Brush, with
// the edge profile of the largest batches.
ToolRecord fading_tool(u32 kind, u32 size_tenths, u32 form)
{
    ToolRecord t = stroke_tool(kind, size_tenths);
    t.brush.modnum = 3;
    t.brush.wavno = 4;
    t.brush.fomcat = form;
    return t;
}

// Pixels of the layer's rows [top, bottom), hashed.
u64 rows_digest(const Layer* l, i32 width, i32 top, i32 bottom)
{
    u64 h = 1469598103934665603ull;
    std::vector<u64> row((size_t)width);
    for (i32 y = top; y < bottom; y++) {
        grid_row_pixels(l->levels[0], 0, y, width, row.data());
        for (const u64 p : row) {
            h ^= p;
            h *= 1099511628211ull;
        }
    }
    return h;
}

} // namespace

// The copies of a symmetric stroke share the work planes, so each copy's
// deferred coverage is kept in lists of its own between its batches. Two
// copies half a turn apart that never meet: the upper half of the canvas
// (copy 0) is the stroke drawn without symmetry, whose deferral stays in the
// planes, inline and on three workers; nothing is left deferred after the
// last pass. The largest brush defers more tiles per copy than one list
// chunk holds.
TEST(BrushStroke, EachCopyOfAFadingSymmetricStrokePaintsAsTheStrokeAlone)
{
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    const struct {
        const char* name;
        i32 w, h;
        double scale;
        u32 size, kind, form;
        i64 chunks; // the most one copy holds at least
    } cases[] = {
        {"Pencil", 256, 192, 0.5, 300, KIND_PENCIL, FORM_ROUND, 1},
        {"Air Brush, blot", 256, 192, 0.5, 300, KIND_AIRBRUSH, FORM_BLOT, 1},
        {"1500-pixel Pencil, several chunks", 2048, 3072, 2.0, 15000, KIND_PENCIL, FORM_ROUND, 2},
    };
    for (const auto& k : cases)
        for (const i32 workers : {0, 3}) {
            SCOPED_TRACE(testing::Message() << k.name << ", workers " << workers);
            u64 upper[2] = {};
            StrokeWorld w(workers); // one engine and pool for both strokes, as the program has
            for (const bool symmetric : {false, true}) {
                StrokeCanvas sc(k.w, k.h);
                const u64 blank = layer_digest(sc.layer), blank_lower = rows_digest(sc.layer, k.w, k.h / 2, k.h);
                SymmetryRuler ruler(sc.c, k.w / 2, k.h / 2, 2, false);
                const std::vector<PenSample> path = path_scaled(k.scale);
                Deferred most;
                {
                    StrokeDrive d(sc.c, fading_tool(k.kind, k.size, k.form), path[0], false, symmetric);
                    d.step({path[1], path[2], path[3]});
                    ASSERT_TRUE(d.stroke->fade);
                    ASSERT_EQ(d.stroke->copy_count, symmetric ? 2u : 1u);
                    if (workers == 0) d.stroke->tile_pass = deferred_after_pass;
                    g_deferred_after_pass = -1;
                    for (size_t i = 4; i < path.size(); i += 3) {
                        d.step(std::vector<PenSample>(path.begin() + (long)i,
                                                      path.begin() + (long)std::min(path.size(), i + 3)));
                        const Deferred now = deferred_held(d.stroke);
                        most.tiles = std::max(most.tiles, now.tiles);
                        most.chunks = std::max(most.chunks, now.chunks);
                    }
                    d.end();
                    EXPECT_FALSE(d.failed());
                }
                EXPECT_GT(most.tiles, 0);
                if (symmetric) {
                    EXPECT_GE(most.chunks, k.chunks);
                }
                if (workers == 0) {
                    EXPECT_EQ(g_deferred_after_pass, 0);
                }
                upper[symmetric] = rows_digest(sc.layer, k.w, 0, k.h / 2);
                // The stroke alone stays in the upper half; the second copy
                // paints the lower one.
                const u64 lower = rows_digest(sc.layer, k.w, k.h / 2, k.h);
                if (symmetric)
                    EXPECT_NE(lower, blank_lower);
                else
                    EXPECT_EQ(lower, blank_lower);
                const u64 after = layer_digest(sc.layer);
                expect_undo_redo(sc, blank, after);
            }
            EXPECT_EQ(upper[1], upper[0]);
        }
}

// Symmetric strokes of fading batches paint the same pixels inline and on
// 1, 2, 3 and 8 workers (each batch handed off, or handed off and kept
// inline in turn), with two to eight copies: mirrored copies, copies turned
// off the canvas, and pen samples that repeat a point (steps that add no
// dab while deferred coverage waits). A stroke cancelled half way gives back
// every coverage block it held, in the planes and in the copies' lists, and
// leaves the layer as it was.
TEST(BrushStroke, AFadingSymmetricStrokeGivesTheSamePixelsOnAnyWorkerCount)
{
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    const struct {
        const char* name;
        u32 kind, size, copies;
        i32 divisions;
        bool line;
        double x, y; // the ruler's origin
        int times;   // each pen sample given so often
    } cases[] = {
        {"three sectors", KIND_PENCIL, 300, 3, 3, false, 128, 96, 1},
        {"four sectors mirrored", KIND_AIRBRUSH, 400, 8, 4, true, 128, 96, 1},
        {"copies off the canvas", KIND_PENCIL, 300, 5, 5, false, 250, 10, 1},
        {"repeated samples", KIND_AIRBRUSH, 200, 2, 2, false, 128, 96, 3},
    };
    const struct {
        i32 workers;
        u32 mode;
    } runs[] = {{0, BRUSH_HAND_OFF_ALWAYS},
                {1, BRUSH_HAND_OFF_ALWAYS},
                {2, BRUSH_HAND_OFF_ALWAYS},
                {3, BRUSH_HAND_OFF_ALWAYS},
                {8, BRUSH_HAND_OFF_ALWAYS},
                {8, BRUSH_HAND_OFF_ALTERNATE}};
    for (const auto& k : cases) {
        u64 first = 0;
        for (const auto& r : runs) {
            // One engine and pool for the stroke and the cancelled one, as
            // the program has.
            StrokeWorld w(r.workers);
            if (r.workers) brush_pass_hand_off_mode_set(r.mode);
            for (const bool cancel : {false, true}) {
                SCOPED_TRACE(testing::Message() << k.name << ", workers " << r.workers << ", mode " << r.mode
                                                << (cancel ? ", cancelled" : ""));
                StrokeCanvas sc(256, 192);
                const u64 blank = layer_digest(sc.layer);
                SymmetryRuler ruler(sc.c, k.x, k.y, k.divisions, k.line);
                const std::vector<PenSample> path = path_scaled(1.0, k.times);
                const size_t stop = cancel ? path.size() / 2 : path.size();
                i64 most = 0;
                {
                    StrokeDrive d(sc.c, fading_tool(k.kind, k.size, FORM_ROUND), path[0], false, true);
                    d.step({path[1]});
                    ASSERT_EQ(d.stroke->copy_count, k.copies);
                    // Counted from here on: what the first step left deferred
                    // is held already.
                    g_cover_held = deferred_held(d.stroke).blocks;
                    d.stroke->cover_own = cover_own_counted;
                    d.stroke->cover_free = cover_free_counted;
                    for (size_t i = 2; i < stop; i += 3) {
                        d.step(std::vector<PenSample>(path.begin() + (long)i,
                                                      path.begin() + (long)std::min(stop, i + 3)));
                        most = std::max(most, deferred_held(d.stroke).tiles);
                    }
                    if (cancel) {
                        EXPECT_GT(g_cover_held.load(), 0);
                        d.cancel();
                    } else {
                        d.end();
                        EXPECT_FALSE(d.failed());
                    }
                    EXPECT_EQ(g_cover_held.load(), 0);
                }
                EXPECT_GT(most, 0);
                const u64 digest = layer_digest(sc.layer);
                if (cancel) {
                    EXPECT_EQ(digest, blank);
                    continue;
                }
                if (&r == runs) first = digest;
                EXPECT_EQ(digest, first);
                expect_undo_redo(sc, blank, digest);
            }
        }
    }
}

namespace {

// A pen path across the canvas at about y = 96, from x0 to x1, the pen then
// held still at x1 (the end adds no dab).
std::vector<PenSample> line_path(double x0, double x1)
{
    std::vector<PenSample> v;
    for (int i = 0; i <= 24; i++) v.push_back(pen_at(x0 + (x1 - x0) * i / 24.0, 90 + (i % 4) * 3, 0.8));
    for (int i = 0; i < 4; i++) v.push_back(pen_at(x1, 90, 0.8));
    return v;
}

// Pixels of columns [0, width) and every row of the layer.
std::vector<u64> columns(const Layer* l, i32 width, i32 height)
{
    std::vector<u64> v((size_t)width * height);
    for (i32 y = 0; y < height; y++) grid_row_pixels(l->levels[0], 0, y, width, v.data() + (size_t)y * width);
    return v;
}

} // namespace

// A fading stroke that leaves the canvas and ends off it, or comes onto it
// from beyond its edge, paints on the canvas what the same stroke paints on
// a wider canvas where it stays on: no batch's deferred share is lost at
// the edge or at the end. Every form of the round hooks, both fading kinds,
// inline and on 2, 3 and 8 workers; nothing is left deferred at the end.
TEST(BrushStroke, AFadingStrokeOverTheCanvasEdgePaintsAsOnAWiderCanvas)
{
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    const struct {
        const char* name;
        double x0, x1;
    } paths[] = {{"leaving", 40, 330}, {"coming in", 330, 40}, {"beyond and back", 200, 300}};
    for (const auto& p : paths)
        for (const u32 kind : {KIND_PENCIL, KIND_AIRBRUSH})
            for (const u32 form : {FORM_ROUND, FORM_BLOT})
                for (const u32 profile : {0u, 4u}) {
                    std::vector<u64> first;
                    for (const i32 workers : {0, 2, 3, 8}) {
                        SCOPED_TRACE(testing::Message() << p.name << ", kind " << kind << ", form " << form
                                                        << ", profile " << profile << ", workers " << workers);
                        std::vector<u64> seen[2];
                        // One engine and pool for both canvases, as the
                        // program has: each pool's start was a thread start
                        // per worker, most of this test's run under Wine.
                        StrokeWorld w(workers);
                        for (const i32 width : {256, 420}) {
                            StrokeCanvas sc(width, 192);
                            const u64 blank = layer_digest(sc.layer);
                            std::vector<PenSample> path = line_path(p.x0, p.x1);
                            if (std::string(p.name) == "beyond and back") {
                                std::vector<PenSample> back = line_path(p.x1, 100);
                                path.insert(path.end(), back.begin(), back.end());
                            }
                            ToolRecord tool = fading_tool(kind, 240, form);
                            tool.brush.wavno = profile;
                            {
                                StrokeDrive d(sc.c, tool, path[0]);
                                d.step({path[1]});
                                ASSERT_TRUE(d.stroke->fade);
                                if (workers == 0) d.stroke->tile_pass = deferred_after_pass;
                                g_deferred_after_pass = -1;
                                for (size_t i = 2; i < path.size(); i += 3)
                                    d.step(std::vector<PenSample>(path.begin() + (long)i,
                                                                  path.begin() + (long)std::min(path.size(), i + 3)));
                                d.end();
                                EXPECT_FALSE(d.failed());
                            }
                            if (workers == 0) {
                                EXPECT_EQ(g_deferred_after_pass, 0) << width;
                            }
                            seen[width != 256] = columns(sc.layer, 256, 192);
                            expect_undo_redo(sc, blank, layer_digest(sc.layer));
                        }
                        EXPECT_NE(std::count(seen[0].begin(), seen[0].end(), 0u), (std::ptrdiff_t)seen[0].size());
                        EXPECT_TRUE(seen[0] == seen[1]);
                        if (first.empty()) first = seen[0];
                        EXPECT_TRUE(seen[0] == first);
                    }
                }
}

namespace {

// Every effect tile of every level of the layer, as bytes (a missing tile
// as a tile of zeros); with the level-0 pixels in front.
void all_effects(const Layer* l, i32 width, i32 height, std::vector<u8>& v)
{
    // Sized and written whole in a vector the caller keeps: the test reads
    // these bytes some ten thousand times, and growing a vector by 8 bytes at
    // a time, then a fresh zeroed one each time (its memory faulted in anew),
    // was most of its run.
    size_t size = (size_t)width * height * 8;
    for (u32 lv = 0; lv < LAYER_LEVELS; lv++) {
        const TileGrid* g = l->levels[lv];
        if (g && g->effect_plane && g->effect_format)
            size += (size_t)g->effect_format->bytes_per_tile * (g->bottom - g->top) * (g->right - g->left);
    }
    v.resize(size);
    u8* at = v.data();
    std::vector<u64> row((size_t)width);
    for (i32 y = 0; y < height; y++, at += (size_t)width * 8) {
        grid_row_pixels(l->levels[0], 0, y, width, row.data());
        memcpy(at, row.data(), (size_t)width * 8);
    }
    for (u32 lv = 0; lv < LAYER_LEVELS; lv++) {
        const TileGrid* g = l->levels[lv];
        if (!g || !g->effect_plane || !g->effect_format) continue;
        const u32 bytes = g->effect_format->bytes_per_tile;
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 k = g->left; k < g->right; k++, at += bytes) {
                const u64 e = g->effect_plane[r] ? g->effect_plane[r][k] : 0;
                if (e) memcpy(at, (const void*)(uintptr_t)e, bytes);
                else memset(at, 0, bytes); // a missing tile
            }
    }
}

} // namespace

// A stroke on a layer with an effect of any kind leaves every level's
// effect as a whole rebuild of the layer gives it: on canvases of one tile,
// of a few tiles and of widths that are not whole tiles, with strokes that
// run over the canvas edges and erasers that empty tiles, on 1, 2, 3 and 8
// workers alike.
TEST(BrushStroke, AStrokeOnALayerWithAnyEffectLeavesTheEffectOfAWholeRebuild)
{
    effects_init();
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    const struct {
        const char* name;
        i32 effect, attr, value;
    } effects[] = {
        {"fringe 1", LAYER_EFFECT_FRINGE, LAYER_ATTR_FRWD, 1},
        {"fringe 15", LAYER_EFFECT_FRINGE, LAYER_ATTR_FRWD, 15},
        {"binary", LAYER_EFFECT_BINARY, LAYER_ATTR_CBTH, 40},
        {"halftone", LAYER_EFFECT_HALFTONE, LAYER_ATTR_BHLP, 60},
    };
    const struct {
        i32 w, h;
    } canvases[] = {{32, 32}, {70, 40}, {250, 190}};
    std::vector<u8> seen, rebuilt;
    for (const auto& e : effects)
        for (const auto& cv : canvases) {
            std::vector<u8> first;
            for (const i32 workers : {1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << e.name << ", canvas " << cv.w << " x " << cv.h << ", workers "
                                                << workers);
                StrokeWorld w(workers);
                StrokeCanvas sc(cv.w, cv.h);
                Layer* l = sc.layer;
                l->attrs[LAYER_ATTR_ESEL] = e.effect;
                l->attrs[LAYER_ATTR_FRIN] = 100;
                l->attrs[e.attr] = e.value;
                layer_setup_render(sc.c, l);
                ASSERT_NE(l->effect_builder, nullptr);
                layer_rebuild_effects(sc.c, l, false, true);
                // Over the corners and edges, and one off the canvas wholly
                // but for its end.
                const double W = cv.w, H = cv.h;
                const std::vector<std::vector<PenSample>> strokes = {
                    {pen_at(-20, H / 2, 0.9), pen_at(W / 2, H / 2 + 3, 0.9), pen_at(W + 20, H / 2, 0.9)},
                    {pen_at(W - 2, -10, 0.9), pen_at(W - 1, H / 3, 0.9), pen_at(W + 15, H + 15, 0.9)},
                    {pen_at(-30, -30, 0.9), pen_at(-5, -5, 0.9), pen_at(2, 2, 0.9)},
                    {pen_at(3, H - 2, 0.9), pen_at(W / 3, H - 1, 0.9), pen_at(W / 2, H + 4, 0.9)},
                };
                const struct {
                    u32 kind, size;
                } tools[] = {{KIND_PENCIL, 60}, {KIND_BRUSH, 400}, {KIND_PIXEL_PEN, 30}, {KIND_ERASER, 300},
                             {KIND_PENCIL, 900}, {KIND_ERASER, 80}};
                for (const auto& t : tools)
                    for (const auto& path : strokes) {
                        {
                            StrokeDrive d(sc.c, stroke_tool(t.kind, t.size), path[0]);
                            for (size_t i = 1; i < path.size(); i++) d.step({path[i]});
                            d.end();
                            EXPECT_FALSE(d.failed());
                        }
                        // After the stroke, after its undo and after its redo.
                        for (const char* when : {"painted", "undone", "redone"}) {
                            if (when[0] == 'u') history_undo_step(sc.c);
                            if (when[0] == 'r') history_redo_step(sc.c);
                            all_effects(l, cv.w, cv.h, seen);
                            layer_rebuild_effects(sc.c, l, false, true);
                            all_effects(l, cv.w, cv.h, rebuilt);
                            EXPECT_TRUE(seen == rebuilt) << when << ", kind " << t.kind << " size " << t.size;
                        }
                    }
                // A stroke cancelled half way gives the layer back with its
                // effect.
                {
                    StrokeDrive d(sc.c, stroke_tool(KIND_PENCIL, 400), strokes[0][0]);
                    d.step({strokes[0][1]});
                    d.cancel();
                }
                all_effects(l, cv.w, cv.h, seen);
                layer_rebuild_effects(sc.c, l, false, true);
                all_effects(l, cv.w, cv.h, rebuilt);
                EXPECT_TRUE(seen == rebuilt) << "cancelled";
                if (first.empty()) first = rebuilt;
                EXPECT_TRUE(rebuilt == first);
            }
        }
}

// The tiles whose composite a stroke changed are carried to the coarser
// levels of the canvas (for the views zoomed out) before the stroke ends:
// on a layer with a fringe also the tiles of the fringe beyond the paint,
// which may lie in the next pair of tile rows or columns.
TEST(BrushStroke, EveryCompositeTileAStrokeChangesReachesTheCoarserLevels)
{
    effects_init();
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    const struct {
        const char* name;
        std::vector<PenSample> path;
    } strokes[] = {
        {"along a row's end", {pen_at(20, 60, 0.9), pen_at(100, 61, 0.9), pen_at(180, 60, 0.9)}},
        {"along a column's end", {pen_at(60, 20, 0.9), pen_at(61, 100, 0.9), pen_at(60, 170, 0.9)}},
        {"a corner", {pen_at(58, 58, 0.9), pen_at(60, 60, 0.9)}},
    };
    for (const bool fringe : {false, true})
        for (const auto& k : strokes)
            for (const i32 workers : {0, 3}) {
                SCOPED_TRACE(testing::Message() << (fringe ? "fringe, " : "no effect, ") << k.name << ", workers "
                                                << workers);
                StrokeWorld w(workers);
                StrokeCanvas sc(256, 192);
                Layer* l = sc.layer;
                if (fringe) {
                    l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_FRINGE;
                    l->attrs[LAYER_ATTR_FRWD] = 15;
                    l->attrs[LAYER_ATTR_FRIN] = 100;
                    layer_setup_render(sc.c, l);
                    ASSERT_NE(l->effect_builder, nullptr);
                    layer_rebuild_effects(sc.c, l, false, true);
                }
                const Rect all = {0, 0, 256, 192};
                canvas_update_mip_levels(sc.c, &all);
                {
                    StrokeDrive d(sc.c, stroke_tool(KIND_PENCIL, 60), k.path[0]);
                    for (size_t i = 1; i < k.path.size(); i++) d.step({k.path[i]});
                    d.end();
                    EXPECT_FALSE(d.failed());
                }
                i32 changed = 0;
                std::string left;
                for (i32 y = 0; y < sc.c->tiles_y; y++)
                    for (i32 x = 0; x < sc.c->tiles_x; x++) {
                        const u8 f = sc.c->levels[0]->tile_flags[y][x];
                        changed += (f & LEVEL_TILE_DIRTY) != 0;
                        if (f & LEVEL_TILE_PROPAGATE) left += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                    }
                EXPECT_GT(changed, 0);
                EXPECT_EQ(left, "");
            }
}

// A fading stroke on a layer of one tile, alone and with 2 to 8 copies
// about the tile's centre, its path running off every side: nothing is left
// deferred after the last pass, the pixels are the same inline and on 1, 2,
// 3 and 8 workers, and undo and redo give the layer back.
TEST(BrushStroke, AFadingStrokeOnALayerOfOneTile)
{
    brush_colours = {{200, 60, 30}, {255, 255, 255}, 0};
    std::vector<PenSample> path;
    for (int i = 0; i <= 30; i++) {
        const double a = i * 0.45;
        path.push_back(pen_at(16 + std::cos(a) * (4 + i * 1.2), 16 + std::sin(a) * (4 + i * 1.2), 0.9));
    }
    for (const i32 divisions : {0, 2, 3, 5, 8})
        for (const u32 kind : {KIND_PENCIL, KIND_AIRBRUSH}) {
            u64 first = 0;
            for (const i32 workers : {0, 1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << "copies " << divisions << ", kind " << kind << ", workers "
                                                << workers);
                StrokeWorld w(workers);
                StrokeCanvas sc(32, 32);
                const u64 blank = layer_digest(sc.layer);
                std::unique_ptr<SymmetryRuler> ruler;
                if (divisions) ruler = std::make_unique<SymmetryRuler>(sc.c, 16.0, 16.0, divisions, false);
                {
                    StrokeDrive d(sc.c, fading_tool(kind, 120, FORM_ROUND), path[0], false, divisions != 0);
                    d.step({path[1]});
                    ASSERT_TRUE(d.stroke->fade);
                    if (workers == 0) d.stroke->tile_pass = deferred_after_pass;
                    g_deferred_after_pass = -1;
                    for (size_t i = 2; i < path.size(); i += 2)
                        d.step(std::vector<PenSample>(path.begin() + (long)i,
                                                      path.begin() + (long)std::min(path.size(), i + 2)));
                    d.end();
                    EXPECT_FALSE(d.failed());
                }
                if (workers == 0) {
                    EXPECT_EQ(g_deferred_after_pass, 0);
                }
                const u64 digest = layer_digest(sc.layer);
                EXPECT_NE(digest, blank);
                if (workers == 0) first = digest;
                EXPECT_EQ(digest, first);
                expect_undo_redo(sc, blank, digest);
            }
        }
}
