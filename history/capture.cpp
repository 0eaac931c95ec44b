// Recovery captures of a layer's tiles.
#include "history/capture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "document/canvas.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/history.h"
#include "history/pixop.h"
#include "history/snapshot.h"
#include "history/stepfile.h"

namespace {

// Copies a layer's level 0 tiles into the after snapshot of an action, taking one more hold on a
// block instead of copying its pixels. history_copy_layer_tiles spreads the rows over the workers,
// for a rectangle or for everything. history_snapshot_collect walks them on the calling thread
// from a->tile_row and can stop between rows. Both go through copy_groups, whose marks keep a
// group from being copied twice, so the two may be mixed until tile_snapshot_drop_marks ends the
// capture. a->state is 1 while the snapshot is made, 2 while it fills and 3 when complete.
inline i32 max32(i32 a, i32 b) { return a > b ? a : b; }
inline i32 min32(i32 a, i32 b) { return a < b ? a : b; }

// The mark sits in the row stream's error value, so tile_snapshot_drop_marks resets it to 0 before
// it reads the row back.
bool row_done(const TileSnapshot* s, i32 ri) { return memstream_get_error(s->rows[ri]) == CAPTURE_ROW_DONE; }

// The group bitmap of a row, made on first use; null on exhausted memory.
u32* row_marks(TileSnapshot* s, i32 ri)
{
    if (!s->row_marks[ri]) {
        // One bit per group, rounded up to whole words: 300 columns give 38 groups, hence 2 words
        // or 8 bytes.
        const i32 groups = (s->end_column - s->first_column + 7) / 8;
        s->row_marks[ri] = (u32*)mem_alloc_moderated_zero((size_t)((groups + 31) / 32) * 4);
    }
    return s->row_marks[ri];
}

// Copies one tile into the snapshot: 1 copied, 0 nothing to copy, -1 refused.
int copy_tile(TileGrid* g, TileSnapshot* s, i32 ri, i32 r, i32 c, u32 worker)
{
    // A reference, so the flags returned by the settling below are stored in the grid and the
    // tests after it see the settled tile.
    u8& f = g->flag_plane[r][c];
    if (f & TILE_ENTRY_PENDING)
        f = (u8)tile_release_shared(&g->slot_plane[r][c], &g->kept_plane[r][c],
                                    g->refcount_plane ? &g->refcount_plane[r][c] : nullptr, f, g->format, worker);
    u8 state;
    u64 content;
    // Kept content wins over the slot. A kept value of 0 means the tile was empty, so nothing is
    // copied even if the slot holds something by now.
    if (f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE)) {
        content = g->kept_plane[r][c];
        state = (f & TILE_KEPT_BLOCK) ? 1 : content ? 2 : 0;
    } else {
        const u32 st = f & TILE_STATE_MASK;
        content = g->slot_plane[r][c];
        state = st == TILE_BLOCK ? 1 : st && content ? 2 : 0;
    }
    if (!state) return 0;
    SnapshotEntry e = {};
    e.kind = SNAP_TILE;
    e.state = state;
    e.column = (i16)c;
    e.content.value = content;
    e.first_byte = state == 1 ? *(const u8*)(uintptr_t)content : (u8)content;
    if (state == 1) {
        // The grid keeps holding the block; the entry is one holder more.
        u8* count = g->refcount_plane ? &g->refcount_plane[r][c] : nullptr;
        // Tested before the count moves, so this refusal has nothing to undo.
        if (count && *count >= TILE_REFCOUNT_MAX) {
            err_app(ERRCAT_INCOHERENT, L"Reference count is reached to the limit.");
            return -1;
        }
        if (count) (*count)++;
    }
    // The hold was taken before the append, so a failed append has to give it back.
    if (tile_snapshot_append(s, ri, &e)) {
        if (state == 1 && g->refcount_plane) g->refcount_plane[r][c]--;
        return -1;
    }
    return 1;
}

// Copies the unmarked groups of a row within [c0, c1), marking them.
int copy_groups(TileGrid* g, TileSnapshot* s, i32 ri, i32 c0, i32 c1, u32 worker)
{
    const i32 r = s->first_row + ri;
    if (r < g->top || r >= g->bottom || row_done(s, ri)) return 0;
    u32* marks = row_marks(s, ri);
    if (!marks) return -1;
    // c0 rounds down to its group and must not lie left of first_column. With first_column 4, c0
    // 21 and c1 30, groups 2 and 3 are visited, which is columns 20 to 35.
    for (i32 grp = (c0 - s->first_column) / 8; s->first_column + grp * 8 < c1; grp++) {
        if (marks[grp / 32] & (1u << (grp % 32))) continue;
        // The group is clipped to the grid and the snapshot but not to c0 and c1, because its bit
        // stands for all of its columns.
        const i32 a = max32(s->first_column + grp * 8, g->left);
        const i32 b = min32(min32(s->first_column + grp * 8 + 8, s->end_column), g->right);
        for (i32 c = a; c < b; c++)
            if (copy_tile(g, s, ri, r, c, worker) < 0) return -1;
        // Set after the last tile, so a set bit means that each tile of the group with content has
        // its entry.
        marks[grp / 32] |= 1u << (grp % 32);
    }
    return 0;
}

struct CopyJob {
    TileGrid* grid;
    TileSnapshot* snap;
    i32 c0, r0, c1, r1;
    // Goes only from 0 to 1, so the workers set it without a lock; it is read after job_wait.
    volatile i32 failed;
};

void copy_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (CopyJob*)data;
    const TileSnapshot* s = job->snap;
    // Stepping by n gives a row to one worker, so its stream and its bitmap need no lock.
    for (i32 r = job_stripe_first(n, i, job->r0); r < job->r1; r += n)
        if (copy_groups(job->grid, job->snap, r - s->first_row, job->c0, job->c1, (u32)i) < 0) job->failed = 1;
}

} // namespace

int history_capture_snapshot_create(HistoryAction* a)
{
    // Later visits add to the same snapshot. After a failure the pointer is still null, so the
    // next call tries again.
    if (a->snap_after) return 0;
    a->state = 1;
    a->snap_after = tile_snapshot_create(a, true);
    if (!a->snap_after) return -1;
    a->state = 2;
    return 0;
}

int history_copy_layer_tiles(Canvas* canvas, Layer* layer, HistoryAction* a, const Rect* rect)
{
    TileGrid* g = layer->levels[0];
    if (!g || !g->flag_plane) return -1;
    if (history_capture_snapshot_create(a)) return -1;
    TileSnapshot* s = a->snap_after;
    // Starts as the whole snapshot; a rectangle can only narrow it. Snapshot columns 2 to 10 and
    // rectangle tiles 5 to 14 leave 5 to 10.
    CopyJob job = {g, s, s->first_column, s->first_row, s->end_column, s->end_row, 0};
    if (rect) {
        const Rect t = snapshot_tile_rect(rect);
        job.c0 = max32(job.c0, t.left);
        job.r0 = max32(job.r0, t.top);
        job.c1 = min32(job.c1, t.right);
        job.r1 = min32(job.r1, t.bottom);
    }
    if (job.c0 < job.c1 && job.r0 < job.r1) {
        job_run(copy_worker, &job, tilework_args());
        job_wait();
    }
    // A failed copy stays in state 2 and keeps its marks.
    if (job.failed) return -1;
    if (!rect) {
        a->state = 3;
        tile_snapshot_drop_marks(a);
    }
    return 0;
}

int history_snapshot_collect(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    TileGrid* g = layer->levels[0];
    if (!g || !g->flag_plane) return -1;
    if (history_capture_snapshot_create(a)) return -1;
    TileSnapshot* s = a->snap_after;
    const i32 rows = tile_snapshot_rows(s);
    const i32 n = job_worker_count() ? (i32)job_worker_count() : 1;
    while ((i32)a->tile_row < rows) {
        const i32 ri = (i32)a->tile_row;
        if (!row_done(s, ri)) {
            // Runs on the calling thread but passes the number of the worker that owns the row's
            // stripe.
            if (copy_groups(g, s, ri, s->first_column, s->end_column, (u32)job_stripe_owner(n, s->first_row + ri)) < 0)
                return -1;
            memstream_set_error(s->rows[ri], CAPTURE_ROW_DONE);
        }
        a->tile_row++;
        // Asked after a row is finished, so each call makes progress, and not after the last one.
        // With three rows and a session always waiting, two calls return 0 and the third returns
        // 1.
        if ((i32)a->tile_row < rows && history_session_waits()) return 0;
    }
    a->state = 3;
    tile_snapshot_drop_marks(a);
    return 1;
}

void tile_snapshot_drop_marks(HistoryAction* a)
{
    TileSnapshot* s = a->snap_after;
    if (!s) return;
    const i32 rows = tile_snapshot_rows(s);
    for (i32 ri = 0; ri < rows; ri++) {
        if (s->row_marks) mem_free_clear(&s->row_marks[ri]);
        memstream_set_error(s->rows[ri], 0);
        // Visits by rectangle append groups out of order; the step file and
        // the readers want each row in column order.
        const u32 n = tile_snapshot_row_count(s, ri);
        std::vector<SnapshotEntry> row(n);
        for (u32 k = 0; k < n; k++) tile_snapshot_row_read(s, ri, k, &row[k]);
        // Rows already in order, empty ones included, are not written back.
        if (std::is_sorted(row.begin(), row.end(), [](const SnapshotEntry& x, const SnapshotEntry& y) { return x.column < y.column; }))
            continue;
        std::sort(row.begin(), row.end(), [](const SnapshotEntry& x, const SnapshotEntry& y) { return x.column < y.column; });
        for (u32 k = 0; k < n; k++) tile_snapshot_row_write(s, ri, k, &row[k]);
    }
    // Nothing may be copied into this snapshot afterwards, since row_marks indexes this array
    // without a null test.
    mem_free_clear(&s->row_marks);
}
