// The history API on a headless canvas: steps opened, actions added with
// their rectangles and finished, steps closed and handed to the writer, and
// the refusals that end an operation.
#include <gtest/gtest.h>

#include "document/layertree.h"
#include "foundation/err.h"
#include "foundation/memstream.h"
#include "foundation/tests/errlog_fixture.h"
#include "history/history_api.h"
#include "history/snapshot.h"
#include "history/tiles.h"
#include "history/tests/support/histcanvas.h"

namespace {

// Each test body runs between these two calls. The HistCanvas objects are locals of the body, so
// they are destroyed before histcanvas_stop runs.
struct HistoryApi : ::testing::Test {
    void SetUp() override { histcanvas_start(); }
    void TearDown() override { histcanvas_stop(); }
};

// Runs f and returns true only if it ended with ErrAbort. Statements in f after the throwing call
// don't run, and an exception of another type passes through and fails the test.
template <class F> bool aborts(F f)
{
    try {
        f();
    } catch (const ErrAbort&) {
        return true;
    }
    return false;
}

// Counts whole lines equal to the prefix plus text, so a line that merely contains the text
// doesn't count. An expected 1 therefore also proves the message wasn't logged twice.
int reports(const ErrLogScratch& log, const std::string& text)
{
    int n = 0;
    for (const std::string& line : log.lines())
        if (line == "!AppError: " + text) n++;
    return n;
}

} // namespace

TEST_F(HistoryApi, PaintStepsAreRecordedAndClosed)
{
    HistCanvas hc;
    Layer* l = hc.layer;
    // Starting from a known stamp makes content_before 0 and content_after 1 predictable below.
    l->content_stamp = 0;
    EXPECT_EQ(history_begin_session(hc.c, 2, 0), HISTORY_BEGIN_OPENED);
    HistorySession* s = history_open_session(hc.c);
    ASSERT_NE(s, nullptr);
    // The first step of a history has id 1 and no parent, which reads as 0. Ids run one ahead of
    // sequence numbers, which start at 0.
    EXPECT_EQ(s->step_id, 1u);
    EXPECT_EQ(s->parent_id, 0u);
    EXPECT_EQ(s->sequence, 0);
    EXPECT_EQ(history_open_step_id(hc.c), 1u);
    EXPECT_EQ(history_open_session_type(hc.c), 2u);
    EXPECT_EQ(s->layer_before, l->id);
    EXPECT_EQ(s->unqueued, 1);
    history_set_tool(hc.c, 7);
    history_name_from_layer(hc.c, l);
    EXPECT_EQ(s->tool_id, 7u);
    ASSERT_NE(s->name, nullptr);

    HistoryAction* a = history_add_action(hc.c, l, HAT_PAINT);
    EXPECT_EQ(a->layid, l->id);
    EXPECT_EQ(a->fields.pixel.refid, l->id);
    EXPECT_EQ(a->fields.pixel.laytkey, (u32)LAYER_TYPE_NORM);
    EXPECT_EQ(a->content_after, 1u); // "paint***" changes the content stamp
    EXPECT_EQ(a->content_before, 0u);
    // Tiles are 32 pixels wide and high. Column 1, row 1 starts at (32, 32); column 3, row 2 ends
    // at (4 * 32, 3 * 32) = (128, 96). The action's rectangle is the union of both.
    histtest_paint(hc.c, l, a, {{1, 1, TileWrite::DRAW, 5}, {3, 2, TileWrite::VALUE, 0x4000100010001000ull}});
    EXPECT_TRUE(a->modrcf);
    EXPECT_EQ(a->modrc.left, 32);
    EXPECT_EQ(a->modrc.top, 32);
    EXPECT_EQ(a->modrc.right, 128);
    EXPECT_EQ(a->modrc.bottom, 96);
    EXPECT_TRUE(hc.c->dirty_valid);
    // Finishing completes the action and builds its swap snapshot. The drawn tile counts 32 * 32
    // pixels of 8 bytes, 8192 in all, and the solid one adds a single 8-byte pixel.
    history_action_finish_pixels(a, hc.c, l);
    EXPECT_EQ(a->state, -1);
    EXPECT_NE(a->snap_swap, nullptr);
    // A tile with a block on one side counts whole, an empty tile made solid one pixel.
    EXPECT_EQ(a->snap_bytes, 8192u + 8u);
    EXPECT_TRUE(l->on_dirty_list);
    EXPECT_TRUE(l->thumb_queued);
    // After finishing, the tile no longer carries the marks for kept old contents, but its entry
    // stays pending because the layer is still on the dirty list.
    const u8 f = l->levels[0]->flag_plane[1][1];
    EXPECT_TRUE(f & TILE_ENTRY_PENDING);
    EXPECT_FALSE(f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE));

    EXPECT_EQ(history_end_session(hc.c), 1);
    EXPECT_EQ(history_open_session(hc.c), nullptr);
    EXPECT_EQ(hc.h()->steps.last, s);
    // The history's sequence advances when a step is kept, not when it is opened: s took 0 and the
    // next step will take 1.
    EXPECT_EQ(hc.h()->sequence, 1);
    EXPECT_EQ(s->layer_after, l->id);
    EXPECT_EQ(l->content_stamp, 1u);
    EXPECT_EQ(s->mergeable, 0);

    // The next step follows the first.
    history_begin_session(hc.c, 2, 0);
    HistorySession* s2 = history_open_session(hc.c);
    EXPECT_EQ(s2->step_id, 2u);
    EXPECT_EQ(s2->parent_id, 1u);
    EXPECT_EQ(s2->sequence, 1);
    // Nothing recorded: the step is dropped.
    history_add_action(hc.c, l, HAT_PAINT);
    // The action was never finished, so the step counts as empty. Its sequence number isn't used
    // up, and s remains the last step.
    EXPECT_EQ(history_end_session(hc.c), 0);
    EXPECT_EQ(hc.h()->steps.last, s);
    EXPECT_EQ(hc.h()->sequence, 1);
    EXPECT_TRUE(histtest_counts_hold(hc.c, l));
}

TEST_F(HistoryApi, RefusalsEndTheOperation)
{
    ErrLogScratch log;
    HistCanvas hc;
    history_begin_session(hc.c, 2, 0);
    HistorySession* first = history_open_session(hc.c);
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    // The refused call must leave the open step as it was, with its one action still linked, so
    // that it can still be completed and closed normally.
    EXPECT_TRUE(aborts([&] { history_begin_session(hc.c, 2, 0); }));
    EXPECT_EQ(reports(log, "History session is already existing."), 1);
    EXPECT_EQ(history_open_session(hc.c), first);
    EXPECT_EQ(first->actions.first, a);
    EXPECT_EQ(first->actions.count, 1);
    history_action_done(a);
    EXPECT_EQ(history_end_session(hc.c), 1);

    // No open step: adding aborts, the accessors answer nothing.
    EXPECT_TRUE(aborts([&] { history_add_action(hc.c, hc.layer, HAT_PAINT); }));
    EXPECT_EQ(history_open_step_id(hc.c), 0u);
    // This call isn't wrapped in aborts, so with no open step it has to return quietly; an
    // exception here would fail the test.
    history_set_tool(hc.c, 3);
    EXPECT_EQ(history_close_session(hc.c, 0), 0);

    // An exhausted sequence opens nothing.
    hc.h()->sequence = (i64)HISTORY_SEQUENCE_LIMIT;
    // Reaching the limit is already enough for a refusal; the sequence doesn't have to pass it.
    EXPECT_TRUE(aborts([&] { history_begin_session(hc.c, 2, 0); }));
    EXPECT_EQ(reports(log, "History session ID is exhausted."), 1);
    EXPECT_EQ(history_open_session(hc.c), nullptr);
}

TEST_F(HistoryApi, RectanglesOutsideTheLayerRecordNothing)
{
    HistCanvas hc;
    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    const Rect away = {100000, 0, 100100, 50};
    EXPECT_FALSE(history_action_add_rect(a, hc.c, hc.layer, &away));
    EXPECT_FALSE(a->modrcf);
    // With no rectangle added there is nothing to snapshot, so the state stays 0 instead of
    // becoming -1, and closing the step then drops it.
    history_action_finish_pixels(a, hc.c, hc.layer);
    EXPECT_EQ(a->state, 0);
    EXPECT_EQ(a->snap_swap, nullptr);
    EXPECT_EQ(history_end_session(hc.c), 0); // its only action was incomplete
    EXPECT_EQ(hc.h()->steps.first, nullptr);
    // A rectangle partly on the layer is clipped to its tiles.
    history_begin_session(hc.c, 2, 0);
    a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    // Only the sides beyond the grid move: left -500 and bottom 20000 go to the grid's edges. Top
    // 100 and right 20 stay exact and aren't rounded to multiples of 32.
    const Rect part = {-500, 100, 20, 20000};
    const TileGrid* g = hc.layer->levels[0];
    EXPECT_TRUE(history_action_add_rect(a, hc.c, hc.layer, &part));
    EXPECT_EQ(a->modrc.left, g->left * 32);
    EXPECT_EQ(a->modrc.top, 100);
    EXPECT_EQ(a->modrc.right, 20);
    EXPECT_EQ(a->modrc.bottom, g->bottom * 32);
    history_action_done(a);
    history_end_session(hc.c);
}

TEST_F(HistoryApi, ActionOrderAndSessionKinds)
{
    HistCanvas hc;
    history_begin_session(hc.c, HST_LAYMOVE, 0);
    HistorySession* s = history_open_session(hc.c);
    EXPECT_EQ(s->mergeable, 1);
    HistoryAction* a1 = history_add_action(hc.c, nullptr, HAT_LAYUMOVE);
    // While this mark is set, later actions are linked in before a1, giving a2, a3, a1. Once it is
    // cleared, a4 goes to the end as usual.
    a1->stays_last = 1;
    HistoryAction* a2 = history_add_action(hc.c, nullptr, HAT_LAYUATTR);
    HistoryAction* a3 = history_add_action(hc.c, nullptr, HAT_LAYRATTR);
    EXPECT_EQ(s->actions.first, a2);
    EXPECT_EQ(a2->next, a3);
    EXPECT_EQ(a3->next, a1);
    a1->stays_last = 0;
    HistoryAction* a4 = history_add_action(hc.c, nullptr, HAT_LAYUPROP);
    EXPECT_EQ(s->actions.last, a4);
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) history_action_done(a);
    // A mergeable step stays open for merging until the next step seals it.
    EXPECT_EQ(history_end_session(hc.c), 1);
    EXPECT_EQ(s->mergeable, 1);
    history_begin_session(hc.c, 2, 0);
    EXPECT_EQ(history_open_session(hc.c)->mergeable, 0);
    HistoryAction* p = history_add_action(hc.c, nullptr, HAT_LAYUATTR);
    ASSERT_NE(p->payload, nullptr);
    const u32 word = 77;
    // Closing the step takes the sizes from the payload stream: the 4 bytes written here become
    // the action's payload_len and, as it is the only action, the step's data_size.
    memstream_write(p->payload, &word, 4);
    history_action_done(p);
    // The pointer is fetched before closing because history_open_session returns null afterwards.
    HistorySession* s2 = history_open_session(hc.c);
    EXPECT_EQ(history_end_session(hc.c), 1);
    EXPECT_EQ(s->mergeable, 0);
    EXPECT_EQ(s2->mergeable, 0);
    EXPECT_EQ(p->payload_len, 4u);
    EXPECT_EQ(s2->data_size, 4u);
}

// A history kept on disk hands its closed steps to the writer once the
// dirty layers are flushed; any other keeps its last 100 steps.
TEST_F(HistoryApi, StepsGoToTheWriterOrAreKeptToOneHundred)
{
    HistCanvas hc;
    hc.h()->disk_history = hc.h()->keep_history = 1;
    hc.h()->disk_started = 1;
    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    histtest_paint(hc.c, hc.layer, a, {{1, 0, TileWrite::DRAW, 3}});
    history_action_finish_pixels(a, hc.c, hc.layer);
    HistorySession* s = history_open_session(hc.c);
    // The paint left the layer on the dirty list, so the closed step isn't queued yet. Only the
    // flush below moves it to the write queue.
    EXPECT_EQ(history_end_session(hc.c), 1);
    EXPECT_EQ(s->unqueued, 1);
    EXPECT_EQ(s->on_write_queue, 0);
    canvas_flush_dirty_layers(hc.c);
    EXPECT_EQ(s->unqueued, 0);
    EXPECT_EQ(s->on_write_queue, 1);

    HistCanvas mem;
    // Sequences 0 to 101 are created and the two oldest dropped, so the first one left is 2. The
    // dropped steps had ids 1 and 2, and base_step_id holds the last of them.
    for (int k = 0; k < 102; k++) {
        history_begin_session(mem.c, 2, 0);
        history_action_done(history_add_action(mem.c, nullptr, HAT_LAYUATTR));
        ASSERT_EQ(history_end_session(mem.c), 1);
    }
    int n = 0;
    for (HistorySession* x = (HistorySession*)mem.h()->steps.first; x; x = x->next) n++;
    EXPECT_EQ(n, 100);
    EXPECT_EQ(((HistorySession*)mem.h()->steps.first)->sequence, 2);
    EXPECT_EQ(mem.h()->base_step_id, 2u);
}

TEST_F(HistoryApi, SelectionAtBeginAndFlushes)
{
    HistCanvas hc;
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* second = layer_create(hc.c, &p, 0);
    canvas_layer_insert(hc.c, nullptr, second);
    // Without selected layers the current pixel layer is recorded alone.
    history_begin_session(hc.c, 2, 0);
    HistorySession* s = history_open_session(hc.c);
    EXPECT_EQ(s->sel_records, nullptr);
    u32 id;
    // The record is a byte array with the layer id in bytes 0 to 3 and its visibility in byte 4,
    // hence the copy instead of a cast.
    memcpy(&id, s->sel_single, 4);
    EXPECT_EQ(id, hc.layer->id);
    EXPECT_EQ(s->sel_single[4], hc.layer->visible);
    // A paint action settles the layer's pending tiles first; a brush
    // action leaves them to the stroke.
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    histtest_paint(hc.c, hc.layer, a, {{0, 0, TileWrite::DRAW, 9}});
    history_action_finish_pixels(a, hc.c, hc.layer);
    history_end_session(hc.c);
    EXPECT_TRUE(hc.layer->on_dirty_list);
    history_begin_session(hc.c, HST_BRUSH, 0);
    history_add_action(hc.c, hc.layer, HAT_BRUSH);
    EXPECT_TRUE(hc.layer->on_dirty_list);
    EXPECT_TRUE(hc.layer->levels[0]->flag_plane[0][0] & TILE_ENTRY_PENDING);
    // Adding a paint action to the same step flushes the tiles that the brush action left pending.
    // Neither action is finished, so the step is dropped at the end.
    history_add_action(hc.c, hc.layer, HAT_PAINT);
    EXPECT_FALSE(hc.layer->on_dirty_list);
    EXPECT_FALSE(hc.layer->levels[0]->flag_plane[0][0] & TILE_ENTRY_PENDING);
    EXPECT_EQ(history_end_session(hc.c), 0);

    // With selected layers, one record each in list order.
    second->selected = 1;
    hc.layer->selected = 1;
    // The selected fields were set directly, so the canvas must recount before has_selected
    // reflects them and the next step records the selection.
    canvas_recount_selection(hc.c);
    ASSERT_TRUE(hc.c->has_selected);
    history_begin_session(hc.c, 2, 0);
    s = history_open_session(hc.c);
    ASSERT_NE(s->sel_records, nullptr);
    u64 size = 0;
    memstream_get_size(s->sel_records, &size);
    // Two records of 8 bytes each, so the second layer's id starts at byte 8.
    ASSERT_EQ(size, 16u);
    u8 rec[16];
    // Reading must start at the first record, wherever the stream position was left.
    memstream_seek(s->sel_records, 0, STREAM_ORIGIN_SET);
    memstream_read(s->sel_records, rec, 16);
    u32 ids[2];
    memcpy(&ids[0], rec, 4);
    memcpy(&ids[1], rec + 8, 4);
    EXPECT_EQ(ids[0], hc.c->layers.first->id);
    EXPECT_EQ(ids[1], hc.c->layers.first->next->id);
    EXPECT_EQ(rec[5], 1);
    EXPECT_EQ(history_end_session(hc.c), 0);
}
