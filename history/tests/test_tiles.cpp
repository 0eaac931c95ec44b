// Recorded tiles: a random series of steps undone and redone exactly in
// memory with every shared block's count matching its holders, the entries
// of a new block, the count limit, roll-back of an open action, and the
// repair of an interrupted exchange.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "document/tilegrid.h"
#include "document/levels.h"
#include "foundation/err.h"
#include "foundation/tests/errlog_fixture.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/snapshot.h"
#include "history/tiles.h"
#include "history/stepfile.h"
#include "history/tilecode.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/pixop.h"
#include "pixel/tests/support/pixtest.h"
#include "history/tests/support/histcanvas.h"

namespace {

struct Tiles : ::testing::Test {
    void SetUp() override { histcanvas_start(); }
    void TearDown() override { histcanvas_stop(); }
};

// Steps of the random series: the default keeps CI short; NEV_STRESS_STEPS
// runs a longer series locally.
int series_steps()
{
    const char* v = std::getenv("NEV_STRESS_STEPS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 12;
}

HistoryAction* paint_step(HistCanvas& hc, const std::vector<TileWrite>& writes)
{
    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    histtest_paint(hc.c, hc.layer, a, writes);
    history_action_finish_pixels(a, hc.c, hc.layer);
    EXPECT_EQ(history_end_session(hc.c), 1);
    return a;
}

// Undo or redo of one step, its actions in the order of the direction.
void apply_step(HistCanvas& hc, HistorySession* s, u32 direction)
{
    if (direction == 0)
        for (HistoryAction* a = (HistoryAction*)s->actions.last; a; a = a->prev)
            history_tiles_apply(hc.c, hc.layer, a, 0, nullptr);
    else
        for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
            history_tiles_apply(hc.c, hc.layer, a, 1, nullptr);
}

std::vector<u8> flags_of(const Layer* l)
{
    std::vector<u8> out;
    const TileGrid* g = l->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) out.push_back(g->flag_plane[r][c]);
    return out;
}

} // namespace

TEST_F(Tiles, RandomSeriesUndoneAndRedoneExactly)
{
    const u64 pooled = histtest_pooled();
    {
        HistCanvas hc(400, 300);
        histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(99, 0, 0, 13, 10, 60));
        std::vector<std::vector<u64>> states = {histtest_tiles(hc.layer)};
        std::vector<HistorySession*> steps;
        const int n = series_steps();
        for (int k = 0; k < n; k++) {
            // Each step writes some tiles several times; now and then the
            // pending tiles are settled between steps, as the idle pass does.
            paint_step(hc, histtest_random_writes(1000 + k, 0, 0, 13, 10, 40));
            steps.push_back((HistorySession*)hc.h()->steps.last);
            if (k % 3 == 1) canvas_flush_dirty_layers(hc.c);
            states.push_back(histtest_tiles(hc.layer));
            ASSERT_TRUE(histtest_counts_hold(hc.c, hc.layer)) << "step " << k;
        }
        for (int k = n - 1; k >= 0; k--) {
            apply_step(hc, steps[k], 0);
            ASSERT_EQ(histtest_tiles(hc.layer), states[k]) << "undo of step " << k;
            ASSERT_TRUE(histtest_counts_hold(hc.c, hc.layer)) << "undo of step " << k;
        }
        for (int k = 0; k < n; k++) {
            apply_step(hc, steps[k], 1);
            ASSERT_EQ(histtest_tiles(hc.layer), states[k + 1]) << "redo of step " << k;
            ASSERT_TRUE(histtest_counts_hold(hc.c, hc.layer)) << "redo of step " << k;
        }
        // Undo the last three, then record a new step: the undone steps are
        // released and the counts still hold.
        for (int k = n - 1; k >= n - 3; k--) apply_step(hc, steps[k], 0);
        hc.h()->redo_cursor = steps[n - 3];
        hc.h()->sequence = n - 3;
        paint_step(hc, histtest_random_writes(7, 0, 0, 13, 10, 20));
        // The background thread deletes the released steps; their tiles are
        // given back on the session thread.
        bgtask_process_deletes(hc.h());
        canvas_freetds(hc.c);
        EXPECT_EQ(hc.h()->redo_cursor, nullptr);
        EXPECT_EQ(hc.h()->steps.last, (void*)history_undo_target(hc.h()));
        EXPECT_EQ(((HistorySession*)hc.h()->steps.last)->prev, steps[n - 4]);
        EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
    }
    // The history and the canvas together gave every block back. A long
    // series holds more blocks than a pool's first batch, so the pools may
    // have refilled in whole batches meanwhile.
    const u64 now = histtest_pooled();
    EXPECT_GE(now, pooled);
    EXPECT_EQ((now - pooled) % TILEPOOL_REFILL_BATCH, 0u) << now << " " << pooled;
}

TEST_F(Tiles, NewBlockEntries)
{
    HistCanvas hc;
    HistoryAction* a = paint_step(hc, {{2, 1, TileWrite::DRAW, 11}});
    ASSERT_EQ(tile_snapshot_rows(a->snap_before), 1);
    SnapshotEntry before, after, swap;
    ASSERT_EQ(tile_snapshot_row_read(a->snap_before, 0, 0, &before), 0u);
    ASSERT_EQ(tile_snapshot_row_read(a->snap_after, 0, 0, &after), 0u);
    ASSERT_EQ(tile_snapshot_row_read(a->snap_swap, 0, 0, &swap), 0u);
    EXPECT_EQ(before.kind, SNAP_TILE);
    EXPECT_EQ(before.state, 0);
    EXPECT_EQ(before.column, 2);
    EXPECT_EQ(before.first_byte, 0);
    EXPECT_EQ(before.content.value, 0u);
    EXPECT_EQ(after.kind, SNAP_TILE);
    EXPECT_EQ(after.state, 1);
    EXPECT_EQ(after.column, 2);
    const TileGrid* g = hc.layer->levels[0];
    EXPECT_EQ(after.content.value, g->slot_plane[1][2]);
    EXPECT_EQ(after.first_byte, *(const u8*)after.content.block);
    EXPECT_EQ(g->refcount_plane[1][2], 2);
    EXPECT_EQ(memcmp(&swap, &before, sizeof(swap)), 0);
    // The tile waits with the after entry until the flush settles it.
    EXPECT_TRUE(g->flag_plane[1][2] & TILE_ENTRY_PENDING);
    EXPECT_NE(g->kept_plane[1][2], 0u);
    canvas_flush_dirty_layers(hc.c);
    EXPECT_FALSE(g->flag_plane[1][2] & TILE_ENTRY_PENDING);
    EXPECT_EQ(g->kept_plane[1][2], 0u);
    EXPECT_EQ(g->refcount_plane[1][2], 2); // not uniform: still shared
    EXPECT_FALSE(hc.layer->on_dirty_list);
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
}

// A block that already has 254 holders cannot be recorded again: the
// operation is refused and rolling the action back restores every tile.
TEST_F(Tiles, CountLimitRefusesAndRollsBack)
{
    ErrLogScratch log;
    HistCanvas hc;
    histtest_paint(hc.c, hc.layer, nullptr, {{1, 1, TileWrite::DRAW, 4}, {2, 3, TileWrite::DRAW, 8}});
    TileGrid* g = hc.layer->levels[0];
    tilegrid_row_need(g, 1);
    g->refcount_plane[1][1] = TILE_REFCOUNT_MAX;
    const std::vector<u64> tiles = histtest_tiles(hc.layer);
    const std::vector<u8> flags = flags_of(hc.layer);
    history_begin_session(hc.c, 2, 0);
    HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
    histtest_paint(hc.c, hc.layer, a,
                   {{2, 3, TileWrite::DRAW, 1}, {1, 1, TileWrite::DRAW, 2}, {0, 0, TileWrite::VALUE, 0x4000ull << 48}});
    bool aborted = false;
    try {
        history_action_finish_pixels(a, hc.c, hc.layer);
    } catch (const ErrAbort&) {
        aborted = true;
    }
    EXPECT_TRUE(aborted);
    int reported = 0;
    for (const std::string& line : log.lines()) reported += line == "!AppError: Reference count is reached to the limit.";
    EXPECT_EQ(reported, 1);
    history_tiles_rollback(hc.c, hc.layer, a);
    EXPECT_EQ(histtest_tiles(hc.layer), tiles);
    EXPECT_EQ(g->refcount_plane[1][1], TILE_REFCOUNT_MAX);
    EXPECT_EQ(g->refcount_plane[3][2], 1);
    const std::vector<u8> now = flags_of(hc.layer);
    for (size_t i = 0; i < now.size(); i++)
        EXPECT_EQ(now[i] & (TILE_STATE_MASK | TILE_KEPT_BLOCK | TILE_KEPT_VALUE | TILE_ENTRY_PENDING), flags[i] & TILE_STATE_MASK) << i;
    EXPECT_EQ(a->snap_swap, nullptr);
    tilegrid_row_need(g, 1);
    g->refcount_plane[1][1] = 1;
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
    // Cancelled: the rolled-back action counts as never recorded.
    a->state = 0;
    EXPECT_EQ(history_end_session(hc.c), 0);
}

TEST_F(Tiles, RollbackOfAnOpenAction)
{
    HistCanvas hc;
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(5, 0, 0, 7, 5, 25));
    layer_refresh_rect(hc.c, hc.layer, nullptr); // the reduced levels hold their blocks before we count
    const std::vector<u64> tiles = histtest_tiles(hc.layer);
    const u64 pooled = histtest_pooled();
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished);
        history_begin_session(hc.c, 2, 0);
        HistoryAction* a = history_add_action(hc.c, hc.layer, HAT_PAINT);
        histtest_paint(hc.c, hc.layer, a, histtest_random_writes(6 + finished, 0, 0, 7, 5, 30));
        if (finished) history_action_finish_pixels(a, hc.c, hc.layer);
        history_tiles_rollback(hc.c, hc.layer, a);

        EXPECT_EQ(histtest_tiles(hc.layer), tiles);
        EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
        EXPECT_EQ(histtest_pooled(), pooled); // every private copy given back
        a->state = 0;
        EXPECT_EQ(history_end_session(hc.c), 0);
    }
}

// An undo interrupted after half of its tiles were exchanged is put back:
// exactly the exchanged tiles (those marked for the levels) go back.
TEST_F(Tiles, InterruptedExchangeIsRepaired)
{
    HistCanvas hc;
    histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(8, 0, 0, 7, 5, 25));
    HistoryAction* a = paint_step(hc, histtest_random_writes(9, 0, 0, 7, 5, 30));
    canvas_flush_dirty_layers(hc.c);
    const std::vector<u64> after = histtest_tiles(hc.layer);
    TileGrid* g = hc.layer->levels[0];
    TileSnapshot* s = a->snap_swap;
    u32 total = 0, done = 0;
    for (i32 ri = 0; ri < tile_snapshot_rows(s); ri++) total += tile_snapshot_row_count(s, ri);
    ASSERT_GT(total, 4u);
    for (i32 ri = 0; ri < tile_snapshot_rows(s) && done < total / 2; ri++)
        for (u32 k = 0; k < tile_snapshot_row_count(s, ri) && done < total / 2; k++, done++) {
            SnapshotEntry e;
            ASSERT_EQ(tile_snapshot_row_read(s, ri, k, &e), 0u);
            const i32 r = s->first_row + ri;
            snapshot_entry_swap(&e, g->flag_plane[r], g->refcount_plane[r], g->slot_plane[r]);
            tile_snapshot_row_write(s, ri, k, &e);
        }
    EXPECT_NE(histtest_tiles(hc.layer), after);
    a->state = 1;
    history_tiles_restore_partial(hc.c, hc.layer, a, 0);
    EXPECT_EQ(histtest_tiles(hc.layer), after);
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
    // The action still undoes and redoes as a whole afterwards.
    history_tiles_apply(hc.c, hc.layer, a, 0, nullptr);
    history_tiles_apply(hc.c, hc.layer, a, 1, nullptr);
    EXPECT_EQ(histtest_tiles(hc.layer), after);
}

namespace {

// The swap snapshot as a step file gives it back: per tile a pixel delta, or
// the code of the delta tile in a tile block (a heap buffer when longer).
TileSnapshot* coded_swap(HistoryAction* a)
{
    const TileSnapshot* b = a->snap_before;
    const TileSnapshot* f = a->snap_after;
    const PixelFormat* pf = snapshot_pixel_format(f->depth);
    const Rect tiles = {f->first_column, f->first_row, f->end_column, f->end_row};
    TileSnapshot* c = tile_snapshot_make(f->layer_id, f->layer_type, f->depth, &tiles, false);
    PixBuf delta(8192), samples(16384), code(tile_code_max_bytes(4) + 8);
    const i32 n = job_worker_count() ? (i32)job_worker_count() : 1;
    for (i32 ri = 0; ri < tile_snapshot_rows(f); ri++)
        for (u32 k = 0; k < tile_snapshot_row_count(f, ri); k++) {
            SnapshotEntry eb, ea, e{};
            EXPECT_EQ(tile_snapshot_row_read(b, ri, k, &eb), 0u);
            EXPECT_EQ(tile_snapshot_row_read(f, ri, k, &ea), 0u);
            e.state = (u8)((ea.state & 3) | (eb.state & 3) << 2);
            e.column = ea.column;
            if (!((ea.state | eb.state) & 1)) {
                e.kind = SNAP_DELTA_PIXEL;
                e.content.value = tile_delta_pixel(pf, &eb, &ea);
            } else {
                tile_delta_compute(pf, &eb, &ea, delta.p);
                const u32 len = tile_delta_encode(pf, delta.p, samples.as<u16>(), code.bytes());
                const bool heap = len > pf->bytes_per_tile;
                e.kind = heap ? SNAP_DELTA_HEAP : SNAP_DELTA_BLOCK;
                e.content.code = heap ? (u8*)mem_alloc(len) : (u8*)pf->tile_alloc(job_stripe_owner(n, f->first_row + ri));
                memcpy(e.content.code, code.p, len);
                e.code_length = (u16)len;
            }
            EXPECT_EQ(tile_snapshot_append(c, ri, &e), 0u);
        }
    return c;
}

// The action as after an unload and a reload from its step file: its own
// snapshots released, the coded one in their place.
void reload_coded(HistCanvas& hc, HistoryAction* a)
{
    TileSnapshot* coded = coded_swap(a);
    for (TileSnapshot** s : {&a->snap_swap, &a->snap_before, &a->snap_after}) {
        tile_snapshot_release(*s, hc.c);
        tile_snapshot_free(s);
    }
    a->snap_swap = coded;
    a->coded = 1;
}

} // namespace

// A step read back from its file holds deltas: the first undo or redo
// decodes them against the layer, and from then on the step is undone and
// redone in memory, with any number of workers.
TEST_F(Tiles, CodedStepsApplyAgainstTheLayer)
{
    for (i32 workers : {1, 3}) {
        SCOPED_TRACE(workers);
        tilework_destroy();
        job_set_worker_count_exact(workers);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        ASSERT_EQ(tilework_create((i32)job_worker_count()), 0);
        for (u32 direction : {0u, 1u}) {
            SCOPED_TRACE(direction);
            HistCanvas hc(300, 200);
            histtest_paint(hc.c, hc.layer, nullptr, histtest_random_writes(31, 0, 0, 10, 7, 50));
            layer_refresh_rect(hc.c, hc.layer, nullptr);
            const std::vector<u64> before = histtest_tiles(hc.layer);
            HistoryAction* a = paint_step(hc, histtest_random_writes(32, 0, 0, 10, 7, 60));
            canvas_flush_dirty_layers(hc.c);
            const std::vector<u64> after = histtest_tiles(hc.layer);
            // Redo from the file starts from the undone layer.
            if (direction == 1) history_tiles_apply(hc.c, hc.layer, a, 0, nullptr);
            reload_coded(hc, a);
            ASSERT_TRUE(histtest_counts_hold(hc.c, hc.layer));
            history_tiles_apply(hc.c, hc.layer, a, direction, nullptr);
            EXPECT_EQ(a->coded, 0);
            EXPECT_EQ(histtest_tiles(hc.layer), direction ? after : before);
            EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
            history_tiles_apply(hc.c, hc.layer, a, 1 - direction, nullptr);
            EXPECT_EQ(histtest_tiles(hc.layer), direction ? before : after);
            history_tiles_apply(hc.c, hc.layer, a, direction, nullptr);
            EXPECT_EQ(histtest_tiles(hc.layer), direction ? after : before);
            EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
        }
        tilework_destroy();
        job_pool_stop();
    }
    ASSERT_EQ(tilework_create(1), 0);
}

namespace {

int g_checks_left;
bool waits_after_a_few() { return g_checks_left-- <= 0; }

} // namespace

// The idle pass settles pending tiles from per-worker cursors, stops when a
// session waits and goes on from there the next time.
TEST_F(Tiles, IdleFlushGivesWayAndResumes)
{
    HistCanvas hc(500, 400);
    std::vector<TileWrite> writes;
    for (i32 r = 0; r < 13; r++)
        for (i32 c = 0; c < 16; c += 2) writes.push_back({c, r, TileWrite::DRAW, (u64)(r * 16 + c)});
    paint_step(hc, writes);
    const std::vector<u64> tiles = histtest_tiles(hc.layer);
    const int pending = histtest_pending_tiles(hc.layer);
    ASSERT_GT(pending, 50);
    g_checks_left = 20;
    history_set_idle_check(waits_after_a_few);
    int calls = 0;
    while (!canvas_flush_dirty_idle(hc.c)) {
        ASSERT_LT(++calls, 1000);
        const int left = histtest_pending_tiles(hc.layer);
        EXPECT_GT(left, 0);
        EXPECT_TRUE(hc.layer->on_dirty_list);
        g_checks_left = 20;
    }
    history_set_idle_check(nullptr);
    EXPECT_GE(calls, pending / 21);
    EXPECT_EQ(histtest_pending_tiles(hc.layer), 0);
    EXPECT_FALSE(hc.layer->on_dirty_list);
    EXPECT_EQ(histtest_tiles(hc.layer), tiles);
    EXPECT_TRUE(histtest_counts_hold(hc.c, hc.layer));
}
