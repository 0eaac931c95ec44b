// Layer moves with history: a drag at a display level moves in steps of the
// level's pixel size and its undo and redo restore offsets and stamps; the
// integration of a moved layer puts every pixel where the shift says, gives
// the same levels when sessions interrupt it at random points and with 1, 2,
// 3 and 8 workers; the integration driver settles the history records.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "document/canvasupdate.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/levels.h"
#include "document/move.h"
#include "document/moveint.h"
#include "document/targets.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/memstream.h"
#include "history/history_api.h"
#include "history/movesession.h"
#include "history/refresh.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/tilepool.h"

namespace {

u64 pack(i32 x, i32 y) { return (u64)(u32)x | (u64)(u32)y << 32; }

struct Moves : ::testing::Test {
    void SetUp() override
    {
        histcanvas_start();
        movesession_install();
    }
    void TearDown() override
    {
        tilepool_set_session_poll(nullptr);
        history_fault_countdown = 0;
        history_set_undo_hooks(nullptr);
        canvas_hooks.step_pending_layers = nullptr;
        canvas_hooks.complete_pending_layers = nullptr;
        histcanvas_stop();
    }
};

// Level-0 pixels of `moved` equal those of `model` displaced by (dx, dy)
// over a rectangle of the model.
::testing::AssertionResult displaced(const Layer* moved, const Layer* model, i32 dx, i32 dy, const Rect& area)
{
    int bad = 0;
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) {
            const u64 want = tilegrid_read_pixel(model->levels[0], x, y);
            const u64 got = tilegrid_read_pixel(moved->levels[0], x + dx, y + dy);
            if (got != want && bad++ < 4)
                r << "pixel " << x << "," << y << ": " << std::hex << got << " want " << want << std::dec << "; ";
        }
    return bad ? r : ::testing::AssertionSuccess();
}

// Random tiles over the first 13 x 10 tiles, or spread sparsely over a
// large canvas (several level-5 tiles, so that integration has items to
// stop between).
void paint(HistCanvas& hc, u64 seed, bool spread = false)
{
    canvas_rebuild_composition(hc.c);
    histtest_paint(hc.c, hc.layer, nullptr,
                   spread ? histtest_random_writes(seed, 0, 0, 66, 34, 150)
                          : histtest_random_writes(seed, 0, 0, 13, 10, 70));
    layer_refresh_rect(hc.c, hc.layer, nullptr);
}

// A drag of the current targets by (dx, dy) at level 0 through the engine
// alone (no history), ended so that integration starts.
void engine_drag(Canvas* c, i32 dx, i32 dy)
{
    layer_collect_targets(c);
    layer_move_begin(c, 0, false);
    canvas_move_state(c)->start_x = canvas_move_state(c)->start_y = 0;
    layer_move_apply_offset(c, pack(dx, dy), nullptr);
    layer_move_redraw(c, nullptr);
    layer_move_end(c);
}

std::atomic<u32> g_polls;
u32 g_seed;
// A session "arrives" at pseudo-random points, about one poll in three.
bool random_poll()
{
    const u32 k = g_polls.fetch_add(1) + g_seed;
    return (k * 2654435761u >> 13) % 3 == 0;
}

} // namespace

TEST_F(Moves, DragAtLevelTwoMovesInStepsOfFourAndUndoRestores)
{
    HistCanvas hc(400, 300), model(400, 300);
    paint(hc, 5);
    paint(model, 5);
    Layer* l = hc.layer;
    const u64 props = l->props_stamp, content = l->content_stamp;
    hc.c->display_level = 2;
    ASSERT_TRUE(move_session_begin(hc.c, MOVE_KIND_LAYERS, pack(100, 100)));
    struct Step {
        i32 x, y, want_x, want_y;
    } steps[] = {{101, 99, 0, -4}, {105, 98, 4, -4}, {111, 113, 8, 12}, {90, 117, -12, 16}, {109, 114, 8, 12}};
    for (const Step& s : steps) {
        Rect r;
        canvas_move_apply_offset(hc.c, pack(s.x, s.y), &r);
        EXPECT_EQ(l->offset_x, s.want_x) << s.x;
        EXPECT_EQ(l->offset_y, s.want_y) << s.y;
    }
    doc_layers_record_positions(hc.c);
    history_end_move_session(hc.c);
    const u64 q = ((HistorySession*)hc.h()->steps.last)->step_id;
    EXPECT_EQ(l->props_stamp, q);
    EXPECT_EQ(l->content_stamp, q);
    EXPECT_EQ(hc.c->move_record_count, 1u);
    // While the integration is pending the moved source shows the content.
    EXPECT_TRUE(layer_is_moving(l));

    history_undo_step(hc.c);
    EXPECT_EQ(l->offset_x, 0);
    EXPECT_EQ(l->offset_y, 0);
    EXPECT_EQ(l->props_stamp, props);
    EXPECT_EQ(l->content_stamp, content);
    history_redo_step(hc.c);
    EXPECT_EQ(l->offset_x, 8);
    EXPECT_EQ(l->offset_y, 12);
    EXPECT_EQ(l->props_stamp, q);

    // An undo or redo aborted at any of its points keeps the positions.
    for (bool redo : {false, true}) {
        const i32 x = l->offset_x, y = l->offset_y;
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
            EXPECT_EQ(l->offset_x, x) << fault;
            EXPECT_EQ(l->offset_y, y) << fault;
        }
        EXPECT_GE(aborts, 4);
        EXPECT_EQ(l->offset_x, redo ? 8 : 0);
    }

    // The driver integrates and commits the records.
    EXPECT_TRUE(canvas_complete_pending_layers(hc.c));
    EXPECT_FALSE(layer_is_moving(l));
    EXPECT_FALSE(l->on_moving_list);
    EXPECT_EQ(hc.c->move_record_count, 0u);
    EXPECT_TRUE(displaced(l, model.layer, 8, 12, {0, 0, 416, 320}));

    // Undoing the integrated move moves the pixels back.
    history_undo_step(hc.c);
    EXPECT_TRUE(canvas_complete_pending_layers(hc.c));
    EXPECT_EQ(l->offset_x, 0);
    EXPECT_TRUE(displaced(l, model.layer, 0, 0, {-32, -32, 448, 352}));
}

TEST_F(Moves, NudgeAndMovingEverything)
{
    HistCanvas hc(200, 150);
    canvas_rebuild_composition(hc.c);
    Layer* l = hc.layer;
    hc.c->display_level = 2;
    ASSERT_EQ(nudge_layers(hc.c, 1, 0, true), 0);
    EXPECT_EQ(l->offset_x, 4);
    ASSERT_EQ(nudge_layers(hc.c, 0, -1, true), 0);
    EXPECT_EQ(l->offset_y, -4);
    // Two nudges of the same layer became one step.
    int steps = 0;
    for (HistorySession* s = (HistorySession*)hc.h()->steps.first; s; s = s->next) steps++;
    EXPECT_EQ(steps, 1);
    history_undo_step(hc.c);
    EXPECT_EQ(l->offset_x, 0);
    EXPECT_EQ(l->offset_y, 0);
    EXPECT_TRUE(canvas_complete_pending_layers(hc.c));

    // A locked layer does not move and its step is cancelled.
    l->lock_bits |= 0x04;
    EXPECT_EQ(nudge_layers(hc.c, 1, 1, true), -1);
    EXPECT_EQ(l->offset_x, 0);
    EXPECT_EQ(hc.h()->open_session, nullptr);
    l->lock_bits &= ~0x04u;

    // Moving everything by (0, 0) records nothing; another offset moves the
    // selection and every layer.
    history_begin_session(hc.c, 8, 0);
    doc_layers_move(hc.c, 0, 0);
    EXPECT_EQ(history_open_session(hc.c)->actions.first, nullptr);
    doc_layers_move(hc.c, 10, -3);
    EXPECT_EQ(history_end_session(hc.c), 1);
    EXPECT_EQ(l->offset_x, 10);
    EXPECT_EQ(hc.c->selection_layer->offset_y, -3);
    EXPECT_TRUE(canvas_complete_pending_layers(hc.c));
}

TEST_F(Moves, ReplayRefusesBadRecords)
{
    HistCanvas hc(200, 150);
    history_begin_session(hc.c, HST_LAYMOVE, 0);
    HistoryAction* a = history_add_action(hc.c, nullptr, HAT_LAYUMOVE);
    a->fields.move.cnt = 2;
    LayerPositionRecord r = {1, 1, hc.layer->id, 1, 0, 0, 5, 5};
    memstream_write(a->payload, &r, sizeof(r));
    EXPECT_THROW(doc_layers_restore_order(hc.c, a), ErrAbort); // one record of two
    a->fields.move.cnt = 1;
    memstream_seek(a->payload, 0, STREAM_ORIGIN_SET);
    r.layer_id = 9999;
    memstream_write(a->payload, &r, sizeof(r));
    EXPECT_THROW(doc_layers_restore_order(hc.c, a), ErrAbort); // no such layer
    layer_move_cancel(hc.c);
    history_cancel_session(hc.c);
}

// The integration stopped by sessions at random points, on 1, 2, 3 and 8
// workers, gives the same levels as one uninterrupted run; level 0 holds
// the content at the shifted position.
TEST_F(Moves, InterruptedIntegrationEqualsUninterrupted)
{
    u64 first = 0;
    histtest_with_workers([&](i32 workers) {
        HistCanvas plain(2112, 1088), stopped(2112, 1088), model(2112, 1088);
        for (HistCanvas* hc : {&plain, &stopped, &model}) paint(*hc, 17, true);
        for (HistCanvas* hc : {&plain, &stopped}) engine_drag(hc->c, -37, 53);
        ASSERT_TRUE(layer_integrate_step(plain.c, plain.layer, false, false));
        layer_integration_done(plain.c, plain.layer);

        g_polls = 0;
        g_seed = (u32)workers * 7;
        tilepool_set_session_poll(random_poll);
        int stops = 0;
        while (!layer_integrate_step(stopped.c, stopped.layer, false, true)) {
            ASSERT_LT(++stops, 10000);
            // A session runs in between: the moved source still serves
            // the old pixels at the shift.
            EXPECT_TRUE(layer_is_moving(stopped.layer));
        }
        tilepool_set_session_poll(nullptr);
        EXPECT_GT(stops, 0);
        layer_integration_done(stopped.c, stopped.layer);

        const u64 a = histtest_levels_hash(plain.layer), b = histtest_levels_hash(stopped.layer);
        EXPECT_EQ(a, b);
        EXPECT_TRUE(displaced(plain.layer, model.layer, -37, 53, {-64, -64, 2176, 1152}));
        EXPECT_EQ(plain.layer->offset_x, -37);
        EXPECT_FALSE(plain.layer->on_moving_list);
        if (workers == 1) first = a;
        else EXPECT_EQ(a, first);
    });
}

// A second drag while the first is still being integrated continues from
// the shifted position; cancelling a drag puts the layer back where it
// began; finishing everything at once settles every layer.
TEST_F(Moves, DragDuringIntegrationCancelAndFinishAll)
{
    HistCanvas hc(2112, 1088), model(2112, 1088);
    paint(hc, 23, true);
    paint(model, 23, true);
    Layer* l = hc.layer;
    engine_drag(hc.c, 40, 8);
    g_polls = 0;
    g_seed = 3;
    tilepool_set_session_poll(random_poll);
    ASSERT_FALSE(layer_integrate_step(hc.c, l, false, true)); // stopped part-way
    tilepool_set_session_poll(nullptr);

    engine_drag(hc.c, -10, 20);
    EXPECT_EQ(l->offset_x, 30);
    EXPECT_EQ(l->offset_y, 28);

    // A third drag, cancelled: back to (30, 28), still moving.
    layer_collect_targets(hc.c);
    layer_move_begin(hc.c, 0, false);
    canvas_move_state(hc.c)->start_x = canvas_move_state(hc.c)->start_y = 0;
    layer_move_apply_offset(hc.c, pack(100, 100), nullptr);
    EXPECT_EQ(l->offset_x, 130);
    layer_move_cancel(hc.c);
    EXPECT_EQ(l->offset_x, 30);
    EXPECT_EQ(l->offset_y, 28);
    EXPECT_TRUE(layer_is_moving(l));

    layer_move_finish_all(hc.c);
    EXPECT_FALSE(layer_is_moving(l));
    EXPECT_FALSE(l->on_moving_list);
    EXPECT_TRUE(displaced(l, model.layer, 30, 28, {-32, -32, 2144, 1120}));
}

// After a failed integration the driver does nothing until a history
// operation settles it: every pending move is finished, the records are
// committed and the asking operation is aborted.
TEST_F(Moves, FailedIntegrationIsSettledByTheNextHistoryOperation)
{
    HistCanvas hc(300, 200), model(300, 200);
    paint(hc, 31);
    paint(model, 31);
    Layer* l = hc.layer;
    ASSERT_TRUE(move_session_begin(hc.c, MOVE_KIND_LAYERS, 0));
    canvas_move_apply_offset(hc.c, pack(-21, 13), nullptr);
    doc_layers_record_positions(hc.c);
    history_end_move_session(hc.c);
    hc.c->move_failed = 1;
    EXPECT_TRUE(canvas_step_pending_layers(hc.c));
    EXPECT_TRUE(layer_is_moving(l)); // untouched
    EXPECT_THROW(history_undo_step(hc.c), ErrAbort);
    EXPECT_EQ(hc.c->move_failed, 0);
    EXPECT_FALSE(layer_is_moving(l));
    EXPECT_EQ(hc.c->move_record_count, 0u);
    EXPECT_TRUE(displaced(l, model.layer, -21, 13, {0, 0, 416, 320}));
    // The history still undoes the move afterwards.
    history_undo_step(hc.c);
    EXPECT_TRUE(canvas_complete_pending_layers(hc.c));
    EXPECT_TRUE(displaced(l, model.layer, 0, 0, {0, 0, 416, 320}));
}

// The redraw marks the canvas tiles where the content is now or was at the
// previous redraw, and gives the rectangle covering both; the work area
// stops the drag at its edges, the right edge winning over the left.
TEST_F(Moves, RedrawMarksAndTheWorkAreaStopsTheDrag)
{
    HistCanvas hc(400, 300);
    paint(hc, 41);
    Layer* l = hc.layer;
    Rect exact;
    ASSERT_TRUE(tilegrid_exact_bounds(l->levels[0], &exact));
    layer_collect_targets(hc.c);
    layer_move_begin(hc.c, 0, false);
    LayerMoveState* st = canvas_move_state(hc.c);
    st->start_x = st->start_y = 0;
    const Rect b = st->moved_bounds;
    EXPECT_EQ(b.left, exact.left & ~31);
    EXPECT_EQ(b.right, (exact.right + 31) & ~31);
    MipLevel* m = hc.c->levels[0];
    for (i32 y = 0; y < m->flag_rows; y++)
        for (i32 x = 0; x < m->flag_columns; x++) m->tile_flags[y][x] = 0;

    layer_move_apply_offset(hc.c, pack(64, 32), nullptr);
    Rect r;
    layer_move_redraw(hc.c, &r);
    Rect want = {b.left, b.top, b.right + 64, b.bottom + 32};
    rect_intersect(&want, &want, &hc.c->rect);
    EXPECT_EQ(memcmp(&r, &want, sizeof(Rect)), 0);
    const TileGrid* g = l->levels[0];
    auto had = [g](i32 c, i32 row) {
        return c >= g->left && c < g->right && row >= g->top && row < g->bottom &&
               (g->flag_plane[row][c] & TILE_STATE_MASK) != 0;
    };
    for (i32 row = 0; row < m->full_tiles_y; row++)
        for (i32 c = 0; c < m->full_tiles_x; c++) {
            const bool in = c * 32 >= r.left && c * 32 < r.right && row * 32 >= r.top && row * 32 < r.bottom;
            const bool want_mark = in && (had(c, row) || had(c - 2, row - 1));
            EXPECT_EQ(m->tile_flags[row][c], want_mark ? MOVE_REDRAW_BITS : 0u) << c << "," << row;
        }

    hc.c->work_area = {-64, -64, 640, 480};
    layer_move_apply_offset(hc.c, pack(1000, 10), nullptr);
    EXPECT_EQ(l->offset_x, 640 - b.right);
    EXPECT_EQ(l->offset_y, 10);
    layer_move_apply_offset(hc.c, pack(-1000, -1000), nullptr);
    EXPECT_EQ(l->offset_x, -64 - b.left);
    EXPECT_EQ(l->offset_y, -64 - b.top);
    layer_move_cancel(hc.c);
    EXPECT_EQ(l->offset_x, 0);
    EXPECT_EQ(l->offset_y, 0);
    EXPECT_FALSE(layer_is_moving(l));
    EXPECT_FALSE(l->on_moving_list);
}
