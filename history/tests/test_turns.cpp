// Quarter turns and flips with history, on an image that looks different
// after any turn or mirror: flipping twice restores every pixel and the
// bounds; a quarter turn of a 300 x 200 canvas gives 200 x 300 with each
// pixel where the turn puts it, clockwise and counter-clockwise as seen on
// screen, recorded under the tool named after the direction; undo and redo,
// also when an abort interrupts them or the turn itself; the same levels
// with 1, 2, 3 and 8 workers; and cropping to the canvas.
#include <gtest/gtest.h>

#include <vector>

#include "document/compose.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "document/targets.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/sarray.h"
#include "history/history_api.h"
#include "history/turn.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/pixel_format.h"

namespace {

constexpr u32 k_session_turn_layers = 59; // "layrvrt*"
constexpr u32 k_session_turn_canvas = 9;  // "cvrevrot"

struct Turns : ::testing::Test {
    void SetUp() override
    {
        histcanvas_start();
        turn_install();
    }
    void TearDown() override
    {
        history_fault_countdown = 0;
        history_set_undo_hooks(nullptr);
        history_set_action_appliers(HAT_LAYURVRT, nullptr, nullptr);
        history_set_action_appliers(HAT_LAYRRVRT, nullptr, nullptr);
        histcanvas_stop();
    }
};

// An asymmetric image: random tiles over the top left 13 x 10 tiles, plus a
// marker pixel near the top left corner and a bar along the top edge.
void paint(HistCanvas& hc, Layer* l, u64 seed)
{
    canvas_rebuild_composition(hc.c);
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(seed, 0, 0, 9, 6, 30));
    std::vector<u64> bar(40 * 3, 0x4000300020001000ull);
    layer_write_rect(l, 5, 0, 45, 3, bar.data(), 40);
    const u64 marker = 0x4000000000004000ull;
    layer_write_rect(l, 2, 7, 3, 8, &marker, 1);
    layer_refresh_rect(hc.c, l, nullptr);
}

// Old pixel (x, y) -> new pixel, for a canvas of w x h turned about its
// centre onto the centre of the new size.
struct Mapping {
    u32 kind;
    i32 w, h;
    void map(i32 x, i32 y, i32* nx, i32* ny) const
    {
        switch (kind) {
        case qturn_mirror_x: *nx = w - 1 - x, *ny = y; break;
        case qturn_mirror_y: *nx = x, *ny = h - 1 - y; break;
        case qturn_cw: *nx = h - 1 - y, *ny = x; break; // top left corner to top right
        default: *nx = y, *ny = w - 1 - x; break;       // top left corner to bottom left
        }
    }
};

::testing::AssertionResult turned(const Layer* now, const Layer* model, const Mapping& m, const Rect& area)
{
    int bad = 0;
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) {
            i32 nx, ny;
            m.map(x, y, &nx, &ny);
            const u64 want = tilegrid_read_pixel(model->levels[0], x, y);
            const u64 got = tilegrid_read_pixel(now->levels[0], nx, ny);
            if (got != want && bad++ < 4)
                r << "pixel " << x << "," << y << " -> " << nx << "," << ny << ": " << std::hex << got << " want "
                  << want << std::dec << "; ";
        }
    return bad ? r : ::testing::AssertionSuccess();
}

::testing::AssertionResult same_pixels(const Layer* a, const Layer* b, const Rect& area)
{
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++)
            if (tilegrid_read_pixel(a->levels[0], x, y) != tilegrid_read_pixel(b->levels[0], x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    return ::testing::AssertionSuccess();
}

// The content of the 300 x 200 test image lies in this rectangle.
const Rect k_area = {0, 0, 288, 192};

void turn_layers(HistCanvas& hc, u32 kind)
{
    history_begin_session(hc.c, k_session_turn_layers, 0);
    layer_collect_targets(hc.c);
    const Vec2 centre = {hc.c->width / 2.0, hc.c->height / 2.0};
    doc_layers_rotate_flip(hc.c, kind, &centre, &centre);
    ASSERT_EQ(history_end_session(hc.c), 1);
}

} // namespace

TEST_F(Turns, FlippingTwiceRestoresEveryPixelAndTheBounds)
{
    for (u32 kind : {(u32)qturn_mirror_x, (u32)qturn_mirror_y}) {
        SCOPED_TRACE(kind);
        HistCanvas hc(300, 200), model(300, 200);
        paint(hc, hc.layer, 3);
        paint(model, model.layer, 3);
        Rect before;
        ASSERT_TRUE(tilegrid_exact_bounds(hc.layer->levels[0], &before));
        turn_layers(hc, kind);
        EXPECT_TRUE(turned(hc.layer, model.layer, {kind, 300, 200}, k_area));
        turn_layers(hc, kind);
        EXPECT_TRUE(same_pixels(hc.layer, model.layer, {-32, -32, 352, 232}));
        Rect after;
        ASSERT_TRUE(tilegrid_exact_bounds(hc.layer->levels[0], &after));
        EXPECT_EQ(memcmp(&after, &before, sizeof(Rect)), 0);
        // Undo of the second flip gives the flipped image back, of the first the original.
        history_undo_step(hc.c);
        EXPECT_TRUE(turned(hc.layer, model.layer, {kind, 300, 200}, k_area));
        history_undo_step(hc.c);
        EXPECT_TRUE(same_pixels(hc.layer, model.layer, {-32, -32, 352, 232}));
        history_redo_step(hc.c);
        EXPECT_TRUE(turned(hc.layer, model.layer, {kind, 300, 200}, k_area));
    }
}

TEST_F(Turns, QuarterTurnOfTheCanvas)
{
    struct Case {
        u32 kind;
        const char* tool;
    } cases[] = {{qturn_cw, "rot90cw*"}, {qturn_ccw, "rot90cc*"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tool);
        HistCanvas hc(300, 200), model(300, 200);
        paint(hc, hc.layer, 9);
        paint(model, model.layer, 9);
        const u64 props = hc.layer->props_stamp;
        history_begin_session(hc.c, k_session_turn_canvas, 0);
        canvas_rotate_flip(hc.c, k.kind, 200, 300);
        CanvasFormat f = hc.c->format;
        f.width = 200;
        f.height = 300;
        ASSERT_EQ(canvas_apply_format(hc.c, &f, false), 0);
        ASSERT_EQ(history_end_session(hc.c), 1);
        EXPECT_EQ(hc.c->width, 200);
        EXPECT_EQ(hc.c->height, 300);
        HistorySession* step = (HistorySession*)hc.h()->steps.last;
        EXPECT_EQ(step->tool_id, (u32)history_tool_id_find(k.tool));
        EXPECT_EQ(hc.layer->props_stamp, step->step_id);
        EXPECT_TRUE(turned(hc.layer, model.layer, {k.kind, 300, 200}, {0, 0, 300, 200}));
        // The marker near the top left corner: clockwise it goes to the top
        // right, counter-clockwise to the bottom left.
        const u64 marker = tilegrid_read_pixel(model.layer->levels[0], 2, 7);
        if (k.kind == qturn_cw) EXPECT_EQ(tilegrid_read_pixel(hc.layer->levels[0], 192, 2), marker);
        else EXPECT_EQ(tilegrid_read_pixel(hc.layer->levels[0], 7, 297), marker);
        // The selection was turned too (it has no content here).
        EXPECT_EQ(hc.c->selection_layer->turn_state, 3u);

        history_undo_step(hc.c);
        EXPECT_TRUE(same_pixels(hc.layer, model.layer, {0, 0, 300, 200}));
        EXPECT_EQ(hc.layer->props_stamp, props);
        history_redo_step(hc.c);
        EXPECT_TRUE(turned(hc.layer, model.layer, {k.kind, 300, 200}, {0, 0, 300, 200}));
    }
}

// An abort at every fault point of the undo and redo of a turn of two
// layers: the repair leaves both as they were before the jump. An abort
// during the turn itself: cancelling the step turns back what was turned.
TEST_F(Turns, InterruptedTurnsAreRolledBack)
{
    HistCanvas hc(300, 200), model(300, 200);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* second = layer_create(hc.c, &p, 0);
    canvas_layer_insert(hc.c, nullptr, second);
    Layer* second_model = layer_create(model.c, &p, 0);
    canvas_layer_insert(model.c, nullptr, second_model);
    paint(hc, hc.layer, 4);
    paint(hc, second, 5);
    paint(model, model.layer, 4);
    paint(model, second_model, 5);
    auto select_both = [&] {
        hc.layer->selected = second->selected = 1;
        canvas_recount_selection(hc.c);
    };
    const Mapping cw = {qturn_cw, 300, 200};
    auto check = [&](bool turned_state, int fault) {
        if (turned_state) {
            EXPECT_TRUE(turned(hc.layer, model.layer, cw, k_area)) << fault;
            EXPECT_TRUE(turned(second, second_model, cw, k_area)) << fault;
        } else {
            EXPECT_TRUE(same_pixels(hc.layer, model.layer, {0, 0, 300, 200})) << fault;
            EXPECT_TRUE(same_pixels(second, second_model, {0, 0, 300, 200})) << fault;
        }
    };

    // The turn itself aborted at each of its points, then cancelled.
    int cancelled = 0;
    for (int fault = 1;; fault++) {
        ASSERT_LT(fault, 100);
        select_both();
        history_begin_session(hc.c, k_session_turn_layers, 0);
        layer_collect_targets(hc.c);
        ASSERT_EQ(sarray_count(hc.c->arrays[0]), 2u);
        const Vec2 from = {150, 100}, to = {100, 150};
        history_fault_countdown = fault;
        bool aborted = false;
        try {
            doc_layers_rotate_flip(hc.c, qturn_cw, &to, &from);
        } catch (const ErrAbort&) {
            aborted = true;
        }
        history_fault_countdown = 0;
        if (!aborted) break;
        cancelled++;
        history_cancel_session(hc.c);
        check(false, fault);
    }
    EXPECT_GE(cancelled, 4); // two layers, two points each
    ASSERT_EQ(history_end_session(hc.c), 1);
    check(true, 0);

    for (bool redo : {false, true}) {
        int aborts = 0;
        for (int fault = 1;; fault++) {
            ASSERT_LT(fault, 100);
            history_fault_countdown = fault;
            bool aborted = false;
            try {
                redo ? history_redo_step(hc.c) : history_undo_step(hc.c);
            } catch (const ErrAbort&) {
                aborted = true;
                redo ? history_abort_redo(hc.c) : history_abort_undo(hc.c);
            }
            history_fault_countdown = 0;
            if (!aborted) break;
            aborts++;
            EXPECT_EQ(hc.h()->open_session, nullptr);
            check(!redo, fault);
        }
        EXPECT_GE(aborts, 4);
        check(redo, -1);
    }
}

// The turn's level rebuild and the crop give the same levels on 1, 2, 3 and
// 8 workers.
TEST_F(Turns, SameLevelsWithAnyWorkerCount)
{
    u64 first = 0;
    histtest_with_workers([&](i32 workers) {
        HistCanvas hc(1500, 1100);
        canvas_rebuild_composition(hc.c);
        histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(8, 0, 0, 47, 35, 200));
        layer_refresh_rect(hc.c, hc.layer, nullptr);
        turn_layers(hc, qturn_ccw);
        // The turned content reaches outside the canvas: crop it too.
        history_begin_session(hc.c, 2, 0);
        canvas_crop_layers(hc.c);
        ASSERT_EQ(history_end_session(hc.c), 1);
        const u64 h = histtest_levels_hash(hc.layer);
        if (workers == 1) first = h;
        else EXPECT_EQ(h, first);
    });
}

TEST_F(Turns, CropToTheCanvas)
{
    HistCanvas hc(100, 70), model(100, 70);
    paint(hc, hc.layer, 12); // reaches well outside the canvas
    paint(model, model.layer, 12);
    history_begin_session(hc.c, 2, 0);
    canvas_crop_layers(hc.c);
    ASSERT_EQ(history_end_session(hc.c), 1);
    for (i32 y = -8; y < 200; y++)
        for (i32 x = -8; x < 300; x++) {
            const bool inside = x >= 0 && y >= 0 && x < 100 && y < 70;
            const u64 want = inside ? tilegrid_read_pixel(model.layer->levels[0], x, y) : 0;
            ASSERT_EQ(tilegrid_read_pixel(hc.layer->levels[0], x, y), want) << x << "," << y;
        }
    Rect b;
    ASSERT_TRUE(tilegrid_bounds(hc.layer->levels[0], &b));
    EXPECT_LE(b.right, 128);
    EXPECT_LE(b.bottom, 96);
    history_undo_step(hc.c);
    EXPECT_TRUE(same_pixels(hc.layer, model.layer, {0, 0, 300, 200}));
}
