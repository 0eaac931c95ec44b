// Recovery captures: a layer's tiles copied into a paint action once each,
// by rectangles and then the rest, or row by row giving way to sessions,
// with every block shared through its count.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "document/tilegrid.h"
#include "document/levels.h"
#include "foundation/memstream.h"
#include "foundation/tests/errlog_fixture.h"
#include "history/capture.h"
#include "history/history_api.h"
#include "history/snapshot.h"
#include "history/stepfile.h"
#include "history/tests/support/histcanvas.h"

namespace {

// Checks a layer capture against a reference read straight from the tile grid. Each test paints a
// canvas, opens a session and adds a paint action. It then fills that action's snap_after through
// history_copy_layer_tiles or history_snapshot_collect. The two content tests compute the
// reference with expected() and compare it through holds_exactly(), which reads the snapshot back
// row by row. They also check the block counts, since a capture shares blocks instead of
// duplicating them.
struct Captures : ::testing::Test {
    void SetUp() override { histcanvas_start(); }
    void TearDown() override
    {
        // The idle check outlives the test that sets it, so it is cleared here; otherwise later
        // tests would run with a callback that reports a waiting session.
        history_set_idle_check(nullptr);
        histcanvas_stop();
    }
};

// A capture action of the open step over the layer's tiles.
HistoryAction* capture_action(HistCanvas& hc)
{
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    const TileGrid* g = hc.layer->levels[0];
    // Tile bounds become pixel bounds: a grid spanning columns 0 to 22 gives 0 to 704, which can
    // reach past a 700 pixel canvas.
    a->modrc = {g->left * 32, g->top * 32, g->right * 32, g->bottom * 32};
    a->modrcf = 1;
    return a;
}

// What a capture must hold: per tile with content, its state and content.
std::map<std::pair<i32, i32>, std::pair<u8, u64>> expected(const Layer* l)
{
    std::map<std::pair<i32, i32>, std::pair<u8, u64>> out;
    const TileGrid* g = l->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            const u8 f = g->flag_plane[r][c];
            u64 v = g->slot_plane[r][c];
            // State 1 is a block and 2 a solid value. A solid tile of value 0 counts as empty, so
            // it gets state 0 and is left out.
            u8 st = (f & TILE_STATE_MASK) == TILE_BLOCK ? 1 : (f & TILE_SOLID) && v ? 2 : 0;
            // Kept content is what the tile held before the running operation changed it, so it
            // replaces both the state and the value read above. A tile that was empty before the
            // operation drops out, even if it has content now.
            if (f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE)) {
                v = g->kept_plane[r][c];
                st = (f & TILE_KEPT_BLOCK) ? 1 : v ? 2 : 0;
            }
            if (st) out[{c, r}] = {st, v};
        }
    return out;
}

::testing::AssertionResult holds_exactly(const HistoryAction* a,
                                         const std::map<std::pair<i32, i32>, std::pair<u8, u64>>& want)
{
    std::map<std::pair<i32, i32>, std::pair<u8, u64>> got;
    const TileSnapshot* s = a->snap_after;
    for (i32 ri = 0; ri < tile_snapshot_rows(s); ri++) {
        // Lower than any column these tests use, so the first entry of a row passes the order
        // check.
        i32 last = -100000;
        for (u32 k = 0; k < tile_snapshot_row_count(s, ri); k++) {
            SnapshotEntry e;
            if (tile_snapshot_row_read(s, ri, k, &e)) return ::testing::AssertionFailure() << "read";
            if (e.column <= last) return ::testing::AssertionFailure() << "row " << ri << " out of order";
            last = e.column;
            // Snapshot rows count from 0; adding first_row gives the grid row that expected() uses
            // as key.
            if (!got.insert({{e.column, s->first_row + ri}, {e.state, e.content.value}}).second)
                return ::testing::AssertionFailure() << "tile copied twice";
        }
    }
    // The message gives only the sizes, so equal numbers here mean that a key, state or value
    // differs.
    if (got != want) return ::testing::AssertionFailure() << got.size() << " entries, want " << want.size();
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(Captures, RectanglesThenTheRest)
{
    HistCanvas hc(700, 300);
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(41, 0, 0, 22, 10, 150));
    history_begin_session(hc.c, 2, 0);
    HistoryAction* cap = capture_action(hc);
    // An operation under way on the layer: the capture takes the old content
    // of the tiles it changed.
    HistoryAction* op = history_add_action(hc.c, hc.layer, HAT_PAINT);
    histtest_paint(hc.c, hc.layer, op, histtest_random_writes(42, 0, 0, 22, 10, 20));
    // Read after the operation has painted, so that the kept planes are filled and the old content
    // is what the capture is held to.
    const auto want = expected(hc.layer);
    // In tiles of 32 pixels, the first touches columns 1 to 3 and rows 1 to 3, the second columns
    // 1 to 12 and rows 0 to 2. They share columns 1 to 3 of rows 1 and 2, which must be copied
    // once only.
    const Rect first = {40, 40, 100, 100}, second = {60, 0, 400, 70};
    ASSERT_EQ(history_copy_layer_tiles(hc.c, hc.layer, cap, &first), 0);
    ASSERT_EQ(history_copy_layer_tiles(hc.c, hc.layer, cap, &second), 0);
    EXPECT_EQ(cap->state, 2);
    // A null rectangle takes every tile not yet copied and completes the capture: state goes from
    // 2 to 3 and the row marks are gone.
    ASSERT_EQ(history_copy_layer_tiles(hc.c, hc.layer, cap, nullptr), 0);
    EXPECT_EQ(cap->state, 3);
    EXPECT_EQ(cap->snap_after->row_marks, nullptr);
    EXPECT_TRUE(holds_exactly(cap, want));
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
}

TEST_F(Captures, CollectGivesWayAndResumes)
{
    HistCanvas hc(500, 400);
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(43, 0, 0, 16, 13, 120));
    history_begin_session(hc.c, 2, 0);
    HistoryAction* cap = capture_action(hc);
    // A rectangle copied first is not copied again by the pass.
    const Rect part = {0, 100, 200, 200};
    ASSERT_EQ(history_copy_layer_tiles(hc.c, hc.layer, cap, &part), 0);
    history_set_idle_check([] { return true; }); // a session always waits
    const auto want = expected(hc.layer);
    int calls = 0, r;
    while ((r = history_snapshot_collect(hc.c, hc.layer, cap)) == 0) calls++;
    EXPECT_EQ(r, 1);
    // With a session always waiting, each call handles one row and the last returns 1 instead of
    // 0: 13 rows give 12 counted calls.
    EXPECT_EQ(calls, tile_snapshot_rows(cap->snap_after) - 1);
    EXPECT_EQ(cap->state, 3);
    EXPECT_TRUE(holds_exactly(cap, want));
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
}

TEST_F(Captures, BlockWithTooManyHoldersFails)
{
    ErrLogScratch log;
    HistCanvas hc;
    histtest_paint(hc.c, hc.layer, nullptr, {{2, 1, TileWrite::DRAW, 5}});
    tilegrid_row_need(hc.layer->levels[0], 1);
    // Forces the count of the block drawn at column 2, row 1 to its limit, so the capture cannot
    // add itself as a holder.
    hc.layer->levels[0]->refcount_plane[1][2] = TILE_REFCOUNT_MAX;
    history_begin_session(hc.c, 2, 0);
    HistoryAction* cap = capture_action(hc);
    EXPECT_EQ(history_copy_layer_tiles(hc.c, hc.layer, cap, nullptr), -1);
    int n = 0;
    for (const std::string& line : log.lines()) n += line == "!AppError: Reference count is reached to the limit.";
    EXPECT_EQ(n, 1);
    // The failed copy must leave the count as it was, neither wrapped nor raised.
    EXPECT_EQ(hc.layer->levels[0]->refcount_plane[1][2], TILE_REFCOUNT_MAX);
    tilegrid_row_need(hc.layer->levels[0], 1);
    // Puts back the layer's own single hold before hc is torn down, as the forced count matches no
    // real holders.
    hc.layer->levels[0]->refcount_plane[1][2] = 1;
}
