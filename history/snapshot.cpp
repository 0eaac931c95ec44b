// Tile snapshot records: making, filling and freeing the per-row entry
// streams.
#include "history/snapshot.h"

#include <climits>
#include <cstring>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/history.h"
#include "pixel/pixel_format.h"

// Keeps the recorded tiles of a pixel action as one stream of fixed-size entries per tile row.
// tile_snapshot_make builds the empty streams over a tile rectangle, tile_snapshot_append fills
// them, and the row functions read or replace entries by index. Each stream has one position
// shared by reading and writing, so the row functions seek before they transfer.
// tile_snapshot_free gives coded buffers back before it destroys the streams, because the entries
// hold the sole record of where those buffers are.
const PixelFormat* snapshot_pixel_format(u32 depth)
{
    switch (depth) {
    case PF_FORMAT_COLOR16X4: return &pf_color16x4;
    case PF_FORMAT_DUAL16X2: return &pf_dual16x2;
    case PF_FORMAT_MONO16: return &pf_mono16;
    default: return nullptr;
    }
}

Rect snapshot_tile_rect(const Rect* p)
{
    // Arithmetic shifts round toward minus infinity; widen first so that
    // right + 31 cannot overflow.
    Rect t;
    t.left = p->left >> 5;
    t.top = p->top >> 5;
    // The end is exclusive, so a partly covered tile counts: right 33 gives (33 + 31) >> 5 = 2,
    // while right 32 gives 63 >> 5 = 1.
    t.right = (i32)(((i64)p->right + 31) >> 5);
    t.bottom = (i32)(((i64)p->bottom + 31) >> 5);
    return t;
}

TileSnapshot* tile_snapshot_make(u32 layer_id, u32 layer_type, u32 depth, const Rect* tiles, bool with_marks)
{
    if (!snapshot_pixel_format(depth)) return nullptr;
    // Columns are stored as 16-bit numbers.
    if (tiles->left < SHRT_MIN || tiles->right > SHRT_MAX + 1 || tiles->right < tiles->left ||
        tiles->bottom < tiles->top)
        return nullptr;
    // The zeroed struct and row array let the failure path pass a half-built snapshot to
    // tile_snapshot_free, which skips rows that are still null.
    TileSnapshot* s = (TileSnapshot*)mem_alloc_moderated_zero(sizeof(TileSnapshot));
    if (!s) return nullptr;
    s->layer_id = layer_id;
    s->layer_type = layer_type;
    s->depth = depth;
    s->first_column = tiles->left;
    s->first_row = tiles->top;
    s->end_column = tiles->right;
    s->end_row = tiles->bottom;
    i32 n = tile_snapshot_rows(s);
    if (n > 0) {
        s->rows = (SectorMemoryStream**)mem_alloc_moderated_zero(sizeof(void*) * (size_t)n);
        if (!s->rows) goto fail;
        for (i32 r = 0; r < n; r++)
            if (!(s->rows[r] = memstream_create(SNAPSHOT_ROW_STREAM_BYTES, true))) goto fail;
        // Just the array of row pointers is made here; each row's marks stay null until something
        // else sets them.
        if (with_marks) {
            s->row_marks = (u32**)mem_alloc_moderated_zero(sizeof(void*) * (size_t)n);
            if (!s->row_marks) goto fail;
        }
    }
    return s;
fail:
    tile_snapshot_free(&s);
    return nullptr;
}

TileSnapshot* tile_snapshot_create(HistoryAction* a, bool with_marks)
{
    Rect t = snapshot_tile_rect(&a->modrc);
    return tile_snapshot_make(a->fields.pixel.refid, a->fields.pixel.laytkey, a->fields.pixel.coltype, &t,
                              with_marks);
}

i32 tile_snapshot_rows(const TileSnapshot* s) { return s->end_row > s->first_row ? s->end_row - s->first_row : 0; }

void snapshot_entry_free_code(SnapshotEntry* e, const PixelFormat* pf, u32 worker)
{
    if (e->kind == SNAP_DELTA_BLOCK)
        pf->tile_free(worker, e->content.code);
    else if (e->kind == SNAP_DELTA_HEAP)
        mem_free(e->content.code);
    else
        return;
    // Clearing sets the kind to SNAP_EMPTY, so a second call on the same entry frees nothing.
    std::memset(e, 0, sizeof(*e));
}

void tile_snapshot_free(TileSnapshot** var)
{
    TileSnapshot* s = *var;
    if (!s) return;
    *var = nullptr;
    const PixelFormat* pf = snapshot_pixel_format(s->depth);
    i32 n = tile_snapshot_rows(s);
    i32 workers = (i32)job_worker_count();
    if (workers < 1) workers = 1;
    for (i32 r = 0; s->rows && r < n; r++) {
        if (!s->rows[r]) continue;
        u32 count = tile_snapshot_row_count(s, r);
        // Tile blocks belong to per-worker pools. The owner is computed from the absolute tile
        // row, as history_tiles_read does when it allocates, so the worker count has to be the
        // same at both times.
        u32 owner = (u32)job_stripe_owner(workers, s->first_row + r);
        for (u32 i = 0; i < count; i++) {
            SnapshotEntry e;
            if (tile_snapshot_row_read(s, r, i, &e)) break;
            snapshot_entry_free_code(&e, pf, owner);
        }
        memstream_destroy(&s->rows[r]);
    }
    if (s->row_marks)
        for (i32 r = 0; r < n; r++) mem_free(s->row_marks[r]);
    mem_free(s->row_marks);
    mem_free(s->rows);
    mem_free(s);
}

u32 tile_snapshot_append(TileSnapshot* s, i32 r, const SnapshotEntry* e)
{
    SectorMemoryStream* ms = s->rows[r];
    // Row reads move the same position, so without this seek an append after a read would
    // overwrite an existing entry.
    if (memstream_seek(ms, 0, STREAM_ORIGIN_END)) return HISTORY_ERR_NOMEM;
    return memstream_write(ms, e, sizeof(*e)) ? HISTORY_ERR_NOMEM : 0;
}

u32 tile_snapshot_row_count(const TileSnapshot* s, i32 r)
{
    u64 size = 0;
    memstream_get_size(s->rows[r], &size);
    // A trailing part smaller than one entry is dropped by the division: 40 bytes count as two
    // entries of 16.
    return (u32)(size / sizeof(SnapshotEntry));
}

u32 tile_snapshot_row_read(const TileSnapshot* s, i32 r, u32 index, SnapshotEntry* out)
{
    SectorMemoryStream* ms = s->rows[r];
    if (u32 e = memstream_seek(ms, (i64)index * sizeof(SnapshotEntry), STREAM_ORIGIN_SET)) return e;
    return memstream_read(ms, out, sizeof(*out));
}

u32 tile_snapshot_row_write(TileSnapshot* s, i32 r, u32 index, const SnapshotEntry* e)
{
    SectorMemoryStream* ms = s->rows[r];
    if (u32 err = memstream_seek(ms, (i64)index * sizeof(SnapshotEntry), STREAM_ORIGIN_SET)) return err;
    return memstream_write(ms, e, sizeof(*e));
}
