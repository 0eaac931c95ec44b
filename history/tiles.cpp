// Recorded tiles of pixel actions: taking the snapshots, undo and redo in
// memory, repair, roll-back and the flush of pending tiles.
#include "history/tiles.h"

#include <windows.h>

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/snapshot.h"
#include "history/stepfile.h"
#include "history/tilecode.h"
#include "history/undo.h"
#include "pixel/pixel_format.h"

namespace {

// A slot or content word is a pointer only when its state says block; otherwise it is the pixel
// value itself. Check the state before calling this.
inline void* block_of(u64 v) { return (void*)(uintptr_t)v; }
inline i32 max32(i32 a, i32 b) { return a > b ? a : b; }
inline i32 min32(i32 a, i32 b) { return a < b ? a : b; }

// The slot state of a content for an entry: 1 block, 2 a value, 0 empty.
// A transitional state 3 still shows its value.
inline u8 entry_state(u32 tile_state, u64 content)
{
    if (tile_state == TILE_BLOCK) return 1;
    return tile_state && content ? 2 : 0;
}

// The first byte an entry keeps: a block's own first byte, a value's low byte.
inline u8 first_byte_of(u8 state, u64 content) { return state & 1 ? *(const u8*)block_of(content) : (u8)content; }

// Shared by all snapshot workers without a lock: each row belongs to one worker, which alone
// appends to that row's three streams, and each worker writes only its own element of bytes.
struct SnapJob {
    Layer* layer;
    TileSnapshot* before;
    TileSnapshot* after;
    TileSnapshot* swap;
    u64 bytes[TILEPOOL_MAX_WORKERS];
};

SnapshotEntry* new_entry(TileSnapshot* s, i32 row_index)
{
    auto* e = (SnapshotEntry*)memstream_write_ptr(s->rows[row_index], sizeof(SnapshotEntry));
    if (!e) err_abort();
    return e;
}

// Moves the tiles an action has replaced from the grid's kept plane into the snapshots. The
// before, after and swap entries of a tile are appended together, so index k of a row means the
// same tile in all three; rollback and the size count rely on this.
void snap_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (SnapJob*)data;
    TileGrid* g = job->layer->levels[0];
    const TileSnapshot* s = job->swap;
    const PixelFormat* pf = g->format;
    const i32 c0 = max32(s->first_column, g->left), c1 = min32(s->end_column, g->right);
    const i32 r1 = min32(s->end_row, g->bottom);
    u64 bytes = 0;
    for (i32 r = job_stripe_first(n, i, max32(s->first_row, g->top)); r < r1; r += n) {
        const i32 ri = r - s->first_row;
        u8* flags = g->flag_plane[r];
        u64* slots = g->slot_plane[r];
        u64* kept = g->kept_plane[r];
        u8* counts = g->refcount_plane ? g->refcount_plane[r] : nullptr;
        for (i32 c = c0; c < c1; c++) {
            const u8 f = flags[c];
            // Tiles the action did not touch have no kept flag. A tile that is already pending
            // belongs to an earlier recording, and its kept word is an entry address, not content.
            if ((f & TILE_ENTRY_PENDING) || !(f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE))) continue;
            const bool kept_block = f & TILE_KEPT_BLOCK;
            const u8 before_state = kept_block ? 1 : kept[c] ? 2 : 0;
            const u8 after_state = entry_state(f & TILE_STATE_MASK, slots[c]);
            // The grid lets the kept block go; the before and swap entries
            // take it: one holder more.
            u32 count = 0;
            if (kept_block) {
                // The grid gives up its hold (-1) and two entries take one each (+2), so the count
                // rises by one: a block held once goes to 2. Without a count plane the grid is
                // taken as the only holder.
                const u32 held = counts ? counts[c] : 1;
                if (held >= TILE_REFCOUNT_MAX) {
                    err_app(ERRCAT_INCOHERENT, L"Reference count is reached to the limit.");
                    err_abort();
                }
                count = held + 1;
            }
            SnapshotEntry* eb = new_entry(job->before, ri);
            SnapshotEntry* ea = new_entry(job->after, ri);
            SnapshotEntry* es = new_entry(job->swap, ri);
            *eb = SnapshotEntry{};
            eb->kind = SNAP_TILE;
            eb->state = before_state;
            eb->column = (i16)c;
            // The first byte must be read here, before the count is written over it further down.
            eb->first_byte = first_byte_of(before_state, kept[c]);
            eb->content.value = kept[c];
            *ea = SnapshotEntry{};
            ea->kind = SNAP_TILE;
            ea->state = after_state;
            ea->column = (i16)c;
            ea->content.value = after_state ? slots[c] : 0;
            ea->first_byte = first_byte_of(after_state, ea->content.value);
            *es = *eb;
            // Outside the grid a block carries its reference count in its own first byte. The real
            // byte now lives only in the first_byte of the before and swap entries.
            if (kept_block) *(u8*)block_of(kept[c]) = (u8)count;
            // The grid and the after entry hold a block in the slot.
            if (counts) counts[c] = after_state == 1 ? 2 : 0;
            // From here on the kept word is the address of the after entry, and TILE_ENTRY_PENDING
            // is what tells a reader so. The entry must therefore stay in place until the tile is
            // settled.
            kept[c] = (u64)(uintptr_t)ea;
            flags[c] = (u8)((f & ~(TILE_KEPT_BLOCK | TILE_KEPT_VALUE)) | TILE_ENTRY_PENDING);
            // A tile counts as a full tile when either side is a block, else as one pixel, the
            // same rule as in history_snapshot_data_size.
            bytes += after_state == 1 || kept_block ? pf->bytes_per_tile : pf->bytes_per_pixel;
        }
    }
    job->bytes[i] = bytes;
}

// Settles the pending tiles of the rows each worker owns in a tile range.
struct SettleJob {
    Layer* layer;
    i32 c0, r0, c1, r1;
};

// Releases go to the pool of the worker that runs them, hence the worker index in the call. The
// returned flags replace the old ones, which takes the tile out of the pending state.
void settle_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (SettleJob*)data;
    TileGrid* g = job->layer->levels[0];
    const PixelFormat* pf = g->format;
    for (i32 r = job_stripe_first(n, i, job->r0); r < job->r1; r += n) {
        u8* flags = g->flag_plane[r];
        for (i32 c = job->c0; c < job->c1; c++)
            if (flags[c] & TILE_ENTRY_PENDING)
                flags[c] = (u8)tile_release_shared(&g->slot_plane[r][c], &g->kept_plane[r][c],
                                                   g->refcount_plane ? &g->refcount_plane[r][c] : nullptr,
                                                   flags[c], pf, (u32)i);
    }
}

// The level-0 tile range of a pixel rectangle, clipped to the grid; false
// when empty.
bool grid_tiles(const TileGrid* g, const Rect* rect, SettleJob* out)
{
    if (!g || !g->flag_plane) return false;
    // Left and top round down and right and bottom round up, so partly covered tiles are included:
    // pixels 40 to 100 give tiles 1 up to but not including 4. The sum is done in 64 bits so that
    // a right edge near the 32-bit limit does not overflow.
    out->c0 = max32(g->left, rect->left >> 5);
    out->r0 = max32(g->top, rect->top >> 5);
    out->c1 = min32(g->right, (i32)(((i64)rect->right + 31) >> 5));
    out->r1 = min32(g->bottom, (i32)(((i64)rect->bottom + 31) >> 5));
    return out->c0 < out->c1 && out->r0 < out->r1;
}

void settle_pending(Layer* layer, const Rect* rect)
{
    SettleJob job = {layer};
    if (!layer->levels[0]->kept_plane || !grid_tiles(layer->levels[0], rect, &job)) return;
    // The job record lives on this stack frame, so the function must wait for the workers before
    // it returns.
    job_run(settle_worker, &job, tilework_args());
    job_wait();
}

// Rounds outward to tile borders: 40 to 100 becomes 32 to 128. Masking also rounds negative
// coordinates down, so -1 becomes -32.
Rect whole_tiles(const Rect& r)
{
    return {r.left & ~31, r.top & ~31, (i32)((((i64)r.right + 31) >> 5) << 5), (i32)((((i64)r.bottom + 31) >> 5) << 5)};
}

// Entries index the grid planes directly by row and column, so the grid must cover the whole
// action before any entry is exchanged. The planes may change here: fetch grid pointers
// afterwards.
void fit_to_action(Canvas* canvas, Layer* layer, const HistoryAction* a)
{
    const Rect r = whole_tiles(a->modrc);
    if (layer_fit_grid(canvas, layer, &r)) err_abort();
}

// False for an absent snapshot, an absent row or a failed read. Callers then leave the rest of
// that row.
bool entry_at(const TileSnapshot* s, i32 ri, u32 k, SnapshotEntry* e)
{
    return s && s->rows && s->rows[ri] && tile_snapshot_row_read(s, ri, k, e) == 0;
}

// The layer's tile of an entry's column back from the transitional state 3
// (a value waiting for a decoded block) to its value.
inline void settle_state3(u8& f, u64 slot)
{
    if ((f & TILE_STATE_MASK) == TILE_STATE_MASK) f = (u8)((f & ~TILE_STATE_MASK) | (slot ? TILE_SOLID : 0));
}

struct CodedJob {
    Layer* layer;
    TileSnapshot* swap;
    u32 direction;
};

// Second pass of an apply from a step file: each worker decodes the coded
// tiles of its rows against the layer (L + delta forward, L - delta back,
// clamped) and exchanges them.
void coded_worker(i32 n, i32 i, void* data, void* arg)
{
    // Each worker decodes in its own scratch and touches only rows of its own stripe, so tiles can
    // be exchanged without locking.
    auto* job = (CodedJob*)data;
    auto* work = (TileWorkRecord*)arg;
    TileGrid* g = job->layer->levels[0];
    const PixelFormat* pf = g->format;
    TileSnapshot* s = job->swap;
    u16* samples = (u16*)work->scratch;
    void* base_tile = work->level_scratch[0];
    for (i32 r = job_stripe_first(n, i, s->first_row); r < s->end_row; r += n) {
        const i32 ri = r - s->first_row;
        const u32 count = tile_snapshot_row_count(s, ri);
        if (count) tilegrid_row_need(g, r);
        for (u32 k = 0; k < count; k++) {
            SnapshotEntry e;
            if (!entry_at(s, ri, k, &e)) break;
            if (e.kind != SNAP_DELTA_BLOCK && e.kind != SNAP_DELTA_HEAP) continue;
            u8& f = g->flag_plane[r][e.column];
            const u64 slot = g->slot_plane[r][e.column];
            settle_state3(f, slot);
            // For SNAP_DELTA_BLOCK the code lies in the very block that receives the delta. That
            // works because the code is fully unpacked into samples before the inverse predictor
            // writes over it. A heap code has its own memory, which is freed after decoding.
            void* block = e.content.code;
            if (e.kind == SNAP_DELTA_HEAP) {
                block = pf->tile_alloc((u32)i);
                if (!block) err_abort();
            }
            // A code that does not unpack leaves the rest of the samples as
            // they were; nothing is reported.
            tile_delta_decode(pf, e.content.code, e.code_length, samples, block);
            if (e.kind == SNAP_DELTA_HEAP) mem_free(e.content.code);
            // A block in the grid has its real first byte, its count being in the count plane, so
            // it can serve as the base directly. A value or empty tile is first spread over a
            // scratch tile.
            const void* base = block_of(slot);
            if ((f & TILE_STATE_MASK) != TILE_BLOCK) {
                pf->fill_tile(base_tile, (f & TILE_STATE_MASK) ? slot : 0);
                base = base_tile;
            }
            bool block_side;
            if (job->direction) {
                pf->delta_add_clamped(block, base, block, 0);
                // Bit 0 of a coded entry's state says that the after side is a block, bit 2 that
                // the before side is one. The side being restored decides which bit counts.
                block_side = e.state & 1;
            } else {
                pf->delta_sub_clamped(block, base, block, 0);
                block_side = (e.state >> 2) & 1;
            }
            // The entry now holds plain content. With this kind a later history_tiles_apply
            // exchanges it like a recorded tile and does not decode it again.
            e.kind = SNAP_EMPTY;
            e.code_length = 0;
            if (block_side) {
                // The entry is the block's only holder until the exchange.
                e.state = 1;
                e.first_byte = *(u8*)block;
                *(u8*)block = 1;
                e.content.block = block;
            } else {
                // This side was recorded as a single value, so pixel 0 stands for the whole tile
                // and the block goes back to the pool. A value of 0 means an empty tile.
                const u64 v = pf->get_pixel(block, 0);
                pf->tile_free((u32)i, block);
                e.state = v ? 2 : 0;
                e.first_byte = (u8)v;
                e.content.value = v;
            }
            snapshot_entry_swap(&e, g->flag_plane[r], g->refcount_plane ? g->refcount_plane[r] : nullptr,
                                g->slot_plane[r]);
            tile_snapshot_row_write(s, ri, k, &e);
        }
    }
}

// Works in two passes: cheap entries are exchanged on this thread, coded tiles by the workers. The
// snapshot ends up holding the opposite side of every exchanged tile as plain content.
void apply_coded(Canvas* canvas, Layer* layer, HistoryAction* a, u32 direction, ProgressRecord* progress)
{
    TileSnapshot* s = a->snap_swap;
    TileGrid* g = layer->levels[0];
    const PixelFormat* pf = g->format;
    a->state = 1;
    // First pass, here: pixel deltas and applied entries are exchanged at
    // once; a coded tile over a value marks the tile for the second pass.
    for (i32 ri = 0; ri < tile_snapshot_rows(s); ri++) {
        const i32 r = s->first_row + ri;
        const u32 n = tile_snapshot_row_count(s, ri);
        if (n) tilegrid_row_need(g, r); // a tile may come back to a row that has none now
        for (u32 k = 0; k < n; k++) {
            SnapshotEntry e;
            if (!entry_at(s, ri, k, &e)) break;
            u8& f = g->flag_plane[r][e.column];
            const u64 slot = g->slot_plane[r][e.column];
            if (e.kind == SNAP_DELTA_BLOCK || e.kind == SNAP_DELTA_HEAP) {
                // Only the flags change; the slot keeps its value, from which settle_state3 later
                // restores the proper state, in the second pass or in a repair.
                if ((f & TILE_STATE_MASK) != TILE_BLOCK) f = (u8)(f | TILE_STATE_MASK | TILE_CHANGED);
                continue;
            }
            if (e.kind == SNAP_DELTA_PIXEL) {
                const u32 state = f & TILE_STATE_MASK;
                // A pixel delta needs just one current pixel: pixel 0 of a block, the slot of a
                // value, or 0 for an empty tile.
                const u64 current = state == TILE_BLOCK ? pf->get_pixel(block_of(slot), 0) : state ? slot : 0;
                u64 out = 0;
                if (direction) pf->delta_add_clamped(&out, &current, &e.content.value, 1);
                else pf->delta_sub_clamped(&out, &current, &e.content.value, 1);
                e.kind = SNAP_EMPTY;
                e.state = out ? 2 : 0;
                e.first_byte = (u8)out;
                e.content.value = out;
            }
            snapshot_entry_swap(&e, g->flag_plane[r], g->refcount_plane ? g->refcount_plane[r] : nullptr,
                                g->slot_plane[r]);
            tile_snapshot_row_write(s, ri, k, &e);
        }
    }
    CodedJob job = {layer, s, direction};
    job_run(coded_worker, &job, tilework_args());
    job_wait();
    if (progress) progress->done = progress->total;
    // Cleared only after all workers are done. If it stayed set, the next undo or redo would take
    // this path again instead of the plain exchange.
    a->coded = 0;
    a->state = 2;
}

} // namespace

// Called after an action has drawn, while the grid still keeps the replaced tiles. The state tells
// a rollback how far this came: 1 while the snapshots are made, 2 once they exist, 3 when every
// tile is recorded.
void history_snapshot_shared_tiles(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    TileGrid* g = layer->levels[0];
    if (!g || !g->kept_plane) return;
    a->state = 1;
    a->snap_before = tile_snapshot_create(a, false);
    a->snap_after = tile_snapshot_create(a, false);
    a->snap_swap = tile_snapshot_create(a, false);
    if (!a->snap_before || !a->snap_after || !a->snap_swap) err_abort();
    // Set before the workers start, because rollback reads the snapshots only from state 2 on, and
    // entries exist as soon as a worker runs.
    a->state = 2;
    SnapJob job = {layer, a->snap_before, a->snap_after, a->snap_swap, {}};
    job_run(snap_worker, &job, tilework_args());
    job_wait();
    u64 total = 0;
    // The array starts zeroed, so elements of workers that did not run add nothing.
    for (u64 b : job.bytes) total += b;
    a->snap_bytes = total;
    a->state = 3;
}

u64 history_snapshot_data_size(HistoryAction* a)
{
    const TileSnapshot* after = a->snap_after;
    if (!after || !after->rows) return 0;
    const PixelFormat* pf = snapshot_pixel_format(after->depth);
    const TileSnapshot* before = a->snap_before;
    u64 size = 0;
    for (i32 ri = 0; ri < tile_snapshot_rows(after); ri++) {
        const u32 n = tile_snapshot_row_count(after, ri);
        for (u32 k = 0; k < n; k++) {
            SnapshotEntry ea, eb;
            if (!entry_at(after, ri, k, &ea)) break;
            // Without a before snapshot the test is wider: any after side that is not empty counts
            // as a full tile, even a plain value.
            bool block = ea.state & 1;
            if (before) block = block || (entry_at(before, ri, k, &eb) && (eb.state & 1));
            else block = ea.state != 0;
            size += block ? pf->bytes_per_tile : pf->bytes_per_pixel;
        }
    }
    return size;
}

// Exchanges a tile of the grid with an entry; a second call with the same entry puts the first
// content back. Undo, redo and repair are all built on this. The reference count moves between the
// count plane, for a block in the grid, and the block's first byte, for a block in an entry.
void snapshot_entry_swap(SnapshotEntry* e, u8* flag_row, u8* count_row, u64* slot_row)
{
    const i32 c = e->column;
    // Flags, count and slot are read before anything is written, because the old tile goes into
    // the entry only after the new one has taken its place.
    const u8 b = flag_row[c];
    const u8 count = count_row ? count_row[c] : 0;
    const u64 old = slot_row[c];
    const u8 old_state = b & TILE_STATE_MASK;
    const u8 state = (e->state & 1) ? TILE_BLOCK : e->content.value ? TILE_SOLID : 0;
    // Kept and pending flags are dropped here, so pending tiles must be settled before.
    // TILE_LEVELS_DIRTY also marks the tile as exchanged, which history_tiles_restore_partial
    // looks for.
    flag_row[c] = (u8)(state | (b & (TILE_CHANGED | TILE_EFFECT_DIRTY | TILE_LEVELS_DIRTY)) | TILE_CHANGED |
                       TILE_LEVELS_DIRTY);
    slot_row[c] = e->content.value;
    // A block entering the grid brings its count from its first byte and
    // gets its own first byte back from the entry.
    if (state == TILE_BLOCK) {
        u8* first = (u8*)block_of(e->content.value);
        // Example: an entry's block with first byte 1 and first_byte 200 enters the grid with
        // count 1 and has 200 as its first byte again. The block that leaves goes the other way.
        if (count_row) count_row[c] = *first;
        *first = e->first_byte;
    } else if (count_row) {
        count_row[c] = 0;
    }
    e->content.value = old;
    e->state = old_state;
    if (old_state == TILE_BLOCK) {
        u8* first = (u8*)block_of(old);
        e->first_byte = *first;
        *first = count;
    } else {
        e->first_byte = (u8)old;
    }
}

void history_tiles_apply(Canvas* canvas, Layer* layer, HistoryAction* a, u32 direction, ProgressRecord* progress)
{
    TileSnapshot* s = a->snap_swap;
    if (!s) return;
    if (a->coded && s->depth != layer->depth) {
        // Tiles read back from a file carry their own colour type: decoded
        // into a layer of another depth they would overrun their blocks.
        // Nothing was exchanged, so a repair leaves the action alone.
        a->state = 0;
        err_app(ERRCAT_INVALID_DATA, L"History data does not match the layer.");
        err_abort();
    }
    // The order matters: the grid must reach over the action, then pending tiles must be settled,
    // since their kept words still point to entries and the exchange clears the flag that says so.
    fit_to_action(canvas, layer, a);
    settle_pending(layer, &a->modrc);
    TileGrid* g = layer->levels[0];
    if (a->coded) {
        // Deltas read back from a step file are decoded against the layer
        // once; from then on the action is undone and redone in memory.
        apply_coded(canvas, layer, a, direction, progress);
        canvas_add_layer_dirty_rect(canvas, &a->modrc, layer);
        layer_refresh_rect(canvas, layer, &a->modrc);
        history_queue_layer_refit(canvas, layer);
        return;
    }
    // One exchange serves both directions: after an undo the swap entries
    // hold the after tiles, after a redo the before tiles again.
    (void)progress;
    // State 1 stands for a half-done exchange, in which some tiles show the new side and others
    // the old. It becomes 2 only after the last row.
    a->state = 1;
    for (i32 ri = 0; ri < tile_snapshot_rows(s); ri++) {
        const i32 r = s->first_row + ri;
        const u32 n = tile_snapshot_row_count(s, ri);
        if (n) tilegrid_row_need(g, r); // a tile may come back to a row that has none now
        for (u32 k = 0; k < n; k++) {
            SnapshotEntry e;
            if (!entry_at(s, ri, k, &e)) break;
            if (e.kind != SNAP_TILE && e.kind != SNAP_EMPTY) continue;
            history_fault_point();
            snapshot_entry_swap(&e, g->flag_plane[r], g->refcount_plane ? g->refcount_plane[r] : nullptr,
                                g->slot_plane[r]);
            tile_snapshot_row_write(s, ri, k, &e);
        }
    }
    a->state = 2;
    canvas_add_layer_dirty_rect(canvas, &a->modrc, layer);
    layer_refresh_rect(canvas, layer, &a->modrc);
    history_queue_layer_refit(canvas, layer);
}

// Takes back an exchange that stopped midway. Tiles already exchanged are swapped a second time,
// which returns both grid and entry to where they were; the others are left alone.
void history_tiles_restore_partial(Canvas* canvas, Layer* layer, HistoryAction* a, u32 direction)
{
    TileSnapshot* s = a->snap_swap;
    TileGrid* g = layer->levels[0];
    if (s && g && g->flag_plane) {
        for (i32 ri = 0; ri < tile_snapshot_rows(s); ri++) {
            const i32 r = s->first_row + ri;
            // The grid may not have been fitted to the action yet, so rows and columns outside it
            // are skipped.
            if (r < g->top || r >= g->bottom) continue;
            const u32 n = tile_snapshot_row_count(s, ri);
            for (u32 k = 0; k < n; k++) {
                SnapshotEntry e;
                if (!entry_at(s, ri, k, &e)) break;
                if (e.column < g->left || e.column >= g->right) continue;
                u8& f = g->flag_plane[r][e.column];
                // A tile marked by the first pass for decoding, but not reached by the second,
                // gets its value state back first.
                settle_state3(f, g->slot_plane[r][e.column]);
                if (!(f & TILE_LEVELS_DIRTY)) continue;
                snapshot_entry_swap(&e, g->flag_plane[r], g->refcount_plane ? g->refcount_plane[r] : nullptr,
                                    g->slot_plane[r]);
                tile_snapshot_row_write(s, ri, k, &e);
            }
        }
    }
    if (a->type == HAT_RESAMPLE && a->fields.pixel.oldfrgsiz != a->fields.pixel.newfrgsiz) {
        // This is the opposite of the direction that failed: a broken redo goes back to the old
        // size, a broken undo to the new one.
        layer->attrs[LAYER_ATTR_FRWD] = direction ? a->fields.pixel.oldfrgsiz : a->fields.pixel.newfrgsiz;
        layer->attr_changed |= 0x20000;
    }
    if (s) {
        const Rect r = {s->first_column * 32, s->first_row * 32, s->end_column * 32, s->end_row * 32};
        layer_refresh_rect(canvas, layer, &r);
    }
}

// Cancels an action in two steps. Recorded tiles are first turned back into kept tiles from their
// before entries; then one walk over the grid moves every kept content into its slot. An action
// that was never recorded needs only the second step.
void history_tiles_rollback(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    if (a->modrcf) fit_to_action(canvas, layer, a);
    TileGrid* g = layer->levels[0];
    if (!g || !g->flag_plane || !g->kept_plane) return;
    const PixelFormat* pf = g->format;
    const i32 workers = job_worker_count() ? (i32)job_worker_count() : 1;
    // The snapshots hold the tiles once their streams are made (state 2 and
    // 3 while they are taken, -1 once the action is complete).
    const bool recorded = a->state >= 2 || a->state < 0;
    if (recorded && a->snap_swap && a->snap_before && a->snap_after) {
        TileSnapshot* s = a->snap_swap;
        for (i32 ri = 0; ri < tile_snapshot_rows(s); ri++) {
            const i32 r = s->first_row + ri;
            const u32 n = tile_snapshot_row_count(s, ri);
            if (n) tilegrid_row_need(g, r);
            for (u32 k = 0; k < n; k++) {
                SnapshotEntry eb;
                if (!entry_at(a->snap_before, ri, k, &eb)) break;
                const i32 c = eb.column;
                u8& f = g->flag_plane[r][c];
                // Replaces the address of the after entry by the old content, so the walk below
                // can treat this tile like one that was never recorded.
                g->kept_plane[r][c] = eb.content.value;
                u32 kept_bits;
                if (eb.state & 1) {
                    // The first byte holds the count with two entries and no grid. Two holds go
                    // and one comes back, so a block that was held once and recorded as 2 returns
                    // to 1.
                    u8* first = (u8*)block_of(eb.content.value);
                    // The before and swap entries let go; the grid holds it again.
                    if (g->refcount_plane) g->refcount_plane[r][c] = (u8)(*first - 1);
                    *first = eb.first_byte;
                    kept_bits = TILE_KEPT_BLOCK;
                } else {
                    if (g->refcount_plane) g->refcount_plane[r][c] = 0;
                    kept_bits = TILE_KEPT_VALUE;
                }
                f = (u8)((f & ~(TILE_ENTRY_PENDING | TILE_KEPT_BLOCK | TILE_KEPT_VALUE)) | kept_bits | TILE_CHANGED |
                         TILE_LEVELS_DIRTY);
            }
        }
        // The snapshots may go only now: until this point the pending tiles' kept words pointed
        // into them.
        tile_snapshot_free(&a->snap_swap);
        tile_snapshot_free(&a->snap_before);
        tile_snapshot_free(&a->snap_after);
    }
    for (i32 r = g->top; r < g->bottom; r++) {
        const u32 owner = (u32)job_stripe_owner(workers, r);
        for (i32 c = g->left; c < g->right; c++) {
            u8& f = g->flag_plane[r][c];
            // Tiles still pending here belong to another recorded action, and their kept word is
            // an entry address that must not land in a slot.
            if (f & TILE_ENTRY_PENDING) continue;
            settle_state3(f, g->slot_plane[r][c]);
            if (!(f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE))) continue;
            u64& slot = g->slot_plane[r][c];
            // The slot's block holds the cancelled drawing. It is freed before the slot is
            // overwritten, into the pool of the worker that owns the row.
            if ((f & TILE_STATE_MASK) == TILE_BLOCK) pf->tile_free(owner, block_of(slot));
            const u64 kept = g->kept_plane[r][c];
            slot = kept;
            const u32 state = (f & TILE_KEPT_BLOCK) ? TILE_BLOCK : kept ? TILE_SOLID : 0;
            g->kept_plane[r][c] = 0;
            f = (u8)((f & ~(TILE_STATE_MASK | TILE_KEPT_BLOCK | TILE_KEPT_VALUE)) | state | TILE_CHANGED |
                     TILE_LEVELS_DIRTY);
        }
    }
    if (a->type == HAT_RESAMPLE && a->fields.pixel.oldfrgsiz != a->fields.pixel.newfrgsiz) {
        layer->attrs[LAYER_ATTR_FRWD] = a->fields.pixel.oldfrgsiz;
        layer->attr_changed |= 0x20000;
    }
    // Kept tiles may lie anywhere in the grid, so no rectangle is given.
    layer_refresh_rect(canvas, layer, nullptr);
}

namespace {

// The end of a layer's flush: levels brought up to date over the rectangle
// (flags cleared), grids refitted when asked, the layer off the list.
void finish_flush(Canvas* canvas, Layer* layer, const Rect* r)
{
    if (r) layer_refresh_rect(canvas, layer, r);
    if (layer->dirty_kinds & LAYER_DIRTY_REFIT) layer_fit_grid(canvas, layer, &canvas->rect);
    // The flush loops take the first layer of the list until none is left, so they end only
    // because each finished flush removes its layer.
    layer_dirty_remove(canvas, layer);
    layer->on_dirty_list = 0;
    layer->dirty_pass = 0;
    layer->dirty_kinds = 0;
}

struct IdleFlushJob {
    Canvas* canvas;
    Layer* layer;
    i32 c0, r0, c1, r1;
};

// Each worker goes on from its cursor, tile by tile, and stops as soon as a
// session waits, keeping the cursor for the next idle pass.
void idle_flush_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (IdleFlushJob*)data;
    TileGrid* g = job->layer->levels[0];
    const PixelFormat* pf = g->format;
    Canvas* canvas = job->canvas;
    // Without a progress record for this worker there is no cursor, and each pass begins again at
    // the first row of its stripe.
    WorkerProgress* p = canvas->worker_progress && (u32)i < canvas->worker_count ? &canvas->worker_progress[i] : nullptr;
    i32 c = p ? (i32)p->snapshot[0] : job->c0;
    i32 r = p ? (i32)p->snapshot[1] : job_stripe_first(n, i, job->r0);
    for (; r < job->r1; r += n, c = job->c0) {
        for (; c < job->c1; c++) {
            u8& f = g->flag_plane[r][c];
            if (f & TILE_ENTRY_PENDING)
                f = (u8)tile_release_shared(&g->slot_plane[r][c], &g->kept_plane[r][c],
                                            g->refcount_plane ? &g->refcount_plane[r][c] : nullptr, f, pf, (u32)i);
            // Tested after the tile, so even a pass that is interrupted at once moves on by one
            // tile. With c1 = 10, a stop at column 9 saves c0 and row r + n; a stop at column 4
            // saves column 5 of the same row.
            if (history_session_waits()) {
                if (p) {
                    const bool row_end = c + 1 >= job->c1;
                    p->snapshot[0] = (u64)(row_end ? job->c0 : c + 1);
                    p->snapshot[1] = (u64)(u32)(row_end ? r + n : r);
                }
                return;
            }
        }
        SwitchToThread();
    }
    // The cursor is parked beyond the worker's last row. If other workers are interrupted, this
    // one finds nothing left to do in the next pass, unless the rectangle has grown downward.
    if (p) {
        p->snapshot[0] = (u64)job->c0;
        p->snapshot[1] = (u64)(u32)r;
    }
    thread_fanout_done((u32)i);
}

bool flushed_by_idle(u32 type) { return type == LAYER_TYPE_MASK || type == LAYER_TYPE_LMSK || type == LAYER_TYPE_NORM; }

} // namespace

// Settles and finishes one layer in a single go, without watching for waiting sessions. A layer
// whose dirty rectangle covers no tiles still leaves the list. Null layers and layers not on the
// list are ignored.
void layer_flush_dirty(Canvas* canvas, Layer* layer)
{
    if (!layer || !layer->on_dirty_list) return;
    TileGrid* g = layer->levels[0];
    SettleJob job = {layer};
    if (grid_tiles(g, &layer->dirty_rect, &job)) {
        const Rect r = {job.c0 * 32, job.r0 * 32, job.c1 * 32, job.r1 * 32};
        settle_pending(layer, &r);
        finish_flush(canvas, layer, &r);
    } else {
        finish_flush(canvas, layer, nullptr);
    }
}

void canvas_flush_dirty_layers(Canvas* canvas)
{
    while (Layer* l = (Layer*)canvas->dirty_layers.first) layer_flush_dirty(canvas, l);
    // The steps whose tiles are now settled may be written.
    if (canvas->history && canvas->history->disk_history) history_queue_unwritten(canvas);
}

// Does the work of canvas_flush_dirty_layers in pieces. False means it was interrupted: the layer
// stays on the list with its cursors, and the next call goes on from there.
bool canvas_flush_dirty_idle(Canvas* canvas)
{
    const i32 n = job_worker_count() ? (i32)job_worker_count() : 1;
    while (Layer* l = (Layer*)canvas->dirty_layers.first) {
        SettleJob t = {l};
        // Layers of other types, without kept tiles or with an empty range are flushed whole,
        // since there is nothing to resume for them.
        if (!flushed_by_idle(l->type) || !l->levels[0]->kept_plane || !grid_tiles(l->levels[0], &l->dirty_rect, &t)) {
            layer_flush_dirty(canvas, l);
            continue;
        }
        IdleFlushJob job = {canvas, l, t.c0, t.r0, t.c1, t.r1};
        for (i32 i = 0; canvas->worker_progress && i < n && (u32)i < canvas->worker_count; i++) {
            WorkerProgress& p = canvas->worker_progress[i];
            const i32 first = job_stripe_first(n, i, t.r0);
            // On the first visit each cursor starts at the worker's own first row. Later visits
            // keep it and only move it forward when the rectangle now begins further down or
            // further right.
            if (!l->dirty_pass) {
                p.snapshot[0] = (u64)t.c0;
                p.snapshot[1] = (u64)(u32)first;
            } else if ((i32)p.snapshot[1] < first) {
                // The rectangle moved on since the last visit.
                p.snapshot[0] = (u64)t.c0;
                p.snapshot[1] = (u64)(u32)first;
            } else if ((i32)p.snapshot[0] < t.c0) {
                p.snapshot[0] = (u64)t.c0;
            }
        }
        // Set before the workers run, so that an interrupted pass is continued and not started
        // anew. finish_flush clears it.
        l->dirty_pass = 1;
        if (!thread_fanout(idle_flush_worker, &job, tilework_args())) return false;
        const Rect r = {t.c0 * 32, t.r0 * 32, t.c1 * 32, t.r1 * 32};
        finish_flush(canvas, l, &r);
    }
    // Reached only when the list is empty, because steps may be written only once their tiles are
    // settled.
    if (canvas->history && canvas->history->disk_history) history_queue_unwritten(canvas);
    return true;
}
