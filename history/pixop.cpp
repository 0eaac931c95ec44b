// Shared-tile release, recorded-tile release, fill values, clearing and the
// layer pixel-operation pattern.
#include "history/pixop.h"

#include <cstring>

#include "document/canvas.h"
#include "document/layertree.h"
#include "document/preview.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/progress.h"
#include "history/history_api.h"
#include "history/snapshot.h"
#include "pixel/pixel_format.h"

namespace {

// A slot word holds either a block address or a pixel value, and only the tile's state flags tell
// which, so test the state before using the result as a pointer.
inline void* block_of(u64 v) { return (void*)(uintptr_t)v; }

// Never below 1, so the row striping still has a worker to name as owner when the pool reports
// none.
inline i32 workers()
{
    const i32 n = (i32)job_worker_count();
    return n > 0 ? n : 1;
}

inline i32 max32(i32 a, i32 b) { return a > b ? a : b; }
inline i32 min32(i32 a, i32 b) { return a < b ? a : b; }

// Callers index the planes directly by tile position and so test this first. A null grid or one
// without planes holds nothing; right and bottom are exclusive.
bool grid_has(const TileGrid* g, i32 c, i32 r)
{
    return g && g->flag_plane && c >= g->left && c < g->right && r >= g->top && r < g->bottom;
}

// One holder of a recorded block lets go. A grid holding the block (as its
// slot or kept block) keeps the count in its plane; otherwise the block's
// first byte carries it. The last holder frees the block.
void release_block(void* block, TileGrid* const grids[2], i32 c, i32 r, const PixelFormat* pf, u32 worker)
{
    for (i32 k = 0; k < 2; k++) {
        TileGrid* g = grids[k];
        if (!grid_has(g, c, r)) continue;
        const u8 f = g->flag_plane[r][c];
        // The state is tested along with the word, because a solid tile's pixel value could happen
        // to equal the block's address.
        const bool in_slot = (f & TILE_STATE_MASK) == TILE_BLOCK && block_of(g->slot_plane[r][c]) == block;
        const bool in_kept = g->kept_plane && (f & TILE_KEPT_BLOCK) && block_of(g->kept_plane[r][c]) == block;
        if (!in_slot && !in_kept) continue;
        if (g->refcount_plane) {
            u8& count = g->refcount_plane[r][c];
            if (count <= 1) {
                // The grid still holds the block: a count this low is broken
                // bookkeeping; keep the block rather than free it under the grid.
                count = 1;
            } else {
                count--;
            }
        }
        // One call drops one holder: the first grid found with the block settles it, and the
        // block's pixels stay untouched.
        return;
    }
    // Neither grid shows the block, so its first byte is read as a count and not as pixel data. 0
    // or 1 means this was the last holder; 3 becomes 2.
    u8* count = (u8*)block;
    if (*count <= 1) pf->tile_free(worker, block);
    else (*count)--;
}

} // namespace

u32 tile_release_shared(u64* slot, u64* kept, u8* count, u32 flags, const PixelFormat* pf, u32 worker)
{
    if ((flags & TILE_STATE_MASK) == TILE_BLOCK) {
        void* block = block_of(*slot);
        if (pf->is_uniform(block, 1024)) {
            // Read before the first byte can be overwritten with a count below. A uniform value of
            // 0 is stored as an empty tile, not as a solid one.
            const u64 v = pf->get_pixel(block, 0);
            auto* entry = (SnapshotEntry*)block_of(*kept);
            if (entry) {
                entry->state = v ? TILE_SOLID : 0;
                entry->first_byte = (u8)v;
                entry->content.value = v;
            }
            *slot = v;
            // Neither the grid nor the entry holds the block any more. Any
            // other holder keeps its count in the block's first byte.
            const u32 left = count ? (*count > 2 ? *count - 2u : 0u) : 0u;
            if (count) *count = 0;
            // Grid and entry leave together: a count of 2 leaves 0 and the block is freed, while 3
            // leaves 1, kept in the block itself for the remaining holder.
            if (left) *(u8*)block = (u8)left;
            else pf->tile_free(worker, block);
            flags = (flags & ~TILE_STATE_MASK) | (v ? TILE_SOLID : 0) | TILE_CHANGED;
        }
    }
    *kept = 0;
    // A block that is not uniform gets here with slot and count unchanged, so it is still shared
    // with the entry; only the link to the entry ends.
    return flags & ~TILE_ENTRY_PENDING;
}

// Works in three steps whose order matters: settle a pending entry, give up a share others still
// hold, then do the plain write. By the last step the slot holds no block that the count plane
// shows as shared.
u32 tile_write_unrecorded(TileGrid* g, i32 c, i32 r, bool partial, u64 value, u32 worker)
{
    const PixelFormat* pf = g->format;
    u8* count = g->refcount_plane ? &g->refcount_plane[r][c] : nullptr;
    u32 f = g->flag_plane[r][c];
    u64& slot = g->slot_plane[r][c];
    // This may turn the slot solid and set the count to 0, so the flags are taken over before the
    // sharing test. A mixed block keeps its count of 2 and goes through the branch below.
    if ((f & TILE_ENTRY_PENDING) && g->kept_plane) f = tile_release_shared(&slot, &g->kept_plane[r][c], count, f, pf, worker);
    if (count && (f & TILE_STATE_MASK) == TILE_BLOCK && *count > 1) {
        void* shared = block_of(slot);
        if (partial) {
            // The copy has to be taken before the remaining count is written into the shared
            // block's first byte, or that byte would end up in the copy's first pixel.
            slot = (u64)(uintptr_t)tile_block_copied(pf, worker, shared);
        } else {
            // The whole tile is replaced, so no copy is needed. Marking it empty keeps the
            // discarding write from freeing a block that others hold.
            slot = 0;
            f = (f & ~TILE_STATE_MASK) | TILE_CHANGED;
        }
        *(u8*)shared = (u8)(*count - 1);
    }
    f = tile_write_access_discard(&slot, f, partial, value, pf, worker);
    if (count) *count = (f & TILE_STATE_MASK) == TILE_BLOCK ? 1 : 0;
    return f;
}

void tile_snapshot_release(TileSnapshot* s, Canvas* canvas)
{
    if (!s || !s->rows) return;
    const PixelFormat* pf = pixel_format_for(s->layer_type, s->depth);
    if (!pf) pf = snapshot_pixel_format(s->depth);
    Layer* layer = canvas ? canvas_find_layer(canvas, s->layer_id) : nullptr;
    // Both grids are looked up once for the whole snapshot. Either may be null, when the layer is
    // gone or has no float, and release_block then skips it.
    TileGrid* grids[2] = {layer ? layer->levels[0] : nullptr,
                          layer && layer->float_layer ? layer->float_layer->levels[0] : nullptr};
    const i32 n = workers();
    const i32 rows = tile_snapshot_rows(s);
    for (i32 i = 0; i < rows; i++) {
        if (!s->rows[i]) continue;
        const i32 r = s->first_row + i;
        // Blocks and code buffers are freed under the index of the worker that owns the row,
        // though this loop runs on the calling thread.
        const u32 owner = (u32)job_stripe_owner(n, r);
        const u32 count = tile_snapshot_row_count(s, i);
        for (u32 k = 0; k < count; k++) {
            SnapshotEntry e;
            if (tile_snapshot_row_read(s, i, k, &e)) break;
            switch (e.kind) {
            case SNAP_DELTA_PIXEL: break;
            case SNAP_DELTA_BLOCK:
            case SNAP_DELTA_HEAP: snapshot_entry_free_code(&e, pf, owner); break;
            default:
                // Without the layer both grids are null: the count is the block's.
                if ((e.state & TILE_BLOCK) && e.content.block)
                    release_block(e.content.block, grids, e.column, r, pf, owner);
                break;
            }
            // The stored entry loses its state and pointer, so the row no longer refers to memory
            // released above.
            std::memset(&e, 0, sizeof(e));
            tile_snapshot_row_write(s, i, k, &e);
        }
    }
}

u64 pixop_color_for_depth(u32 depth, u64 color)
{
    if (depth == 1) {
        u32 grey = 0;
        pf_dual16x2.from_color16x4(&grey, &color, 1);
        return grey;
    }
    if (depth == 2) return color >> 48;
    return color;
}

bool pixop_layer_keeps_opacity(Layer* layer) { return layer_keeps_opacity(layer); }

void pixop_fill_value_for_layer(Canvas* canvas, Layer* layer, const PixelFillColor* fill, u64* out)
{
    u32 rgb;
    // A nonzero top byte marks a real colour; only the transparent colour depends on whether the
    // layer keeps its opacity.
    if (fill->color >> 24) rgb = fill->color;
    else if (pixop_layer_keeps_opacity(layer)) rgb = fill->second;
    else {
        *out = 0;
        return;
    }
    // 8-bit v -> (v << 6) + (v >> 2), plus 1 at 255, so 255 gives 0x4000.
    auto widen = [](u32 v) -> u64 { v &= 0xff; return (v << 6) + (v >> 2) + (v == 255); };
    // Blue fills the low 16 bits, then green, red and an alpha of 0x4000, which is full opacity. A
    // channel of 128 widens to 8192 + 32 = 8224.
    const u64 color = widen(rgb) | widen(rgb >> 8) << 16 | widen(rgb >> 16) << 32 | 0x4000ull << 48;
    if (layer->depth == LAYER_DEPTH_MONO) {
        if (layer->type == LAYER_TYPE_LMSK) {
            // The mask keeps the low half, the grey, and drops the alpha. On an inverted layer a
            // grey of 0x1000 is stored as 0x3000.
            const u64 grey = pixop_color_for_depth(1, color) & 0xffff;
            *out = layer->inverted ? 0x4000 - grey : grey;
        } else {
            *out = color >> 48;
        }
        return;
    }
    *out = pixop_color_for_depth(layer->depth, color);
}

bool pixop_worker_tiles(const PixelOpJob* job, const TileGrid* g, i32 n, i32 i, PixelOpTiles* out)
{
    if (!g || !g->flag_plane) return false;
    // Pixels become 32-pixel tiles, rounding outwards: pixels 40 to 100 give tiles 1 to 3, with
    // end 4. The 64-bit sum keeps the added 31 from overflowing near the top of the range.
    const i32 top = max32(g->top, job->top >> 5);
    const i32 bottom = min32(g->bottom, (i32)(((i64)job->bottom + 31) >> 5));
    out->first_column = max32(g->left, job->left >> 5);
    out->end_column = min32(g->right, (i32)(((i64)job->right + 31) >> 5));
    out->first_row = job_stripe_first(n, i, top);
    out->end_row = bottom;
    out->step = n;
    return out->first_row < out->end_row && out->first_column < out->end_column;
}

// Returns only after the wait, which lets callers keep the job record on their stack while the
// workers use it.
void pixop_run(PixelOpJob* job, JobFunction worker, ProgressRecord* progress)
{
    job_run(worker, job, tilework_args());
    if (!progress) {
        job_wait();
        return;
    }
    progress_wait(progress, 0, 100);
    progress_update(progress);
}

// The unrecorded path finds the tile through g, so flag_row and slot_row must be the planes' own
// rows at `row`. Tiles without content are skipped and leave no history.
i32 grid_clear_span(TileGrid* g, u8* flag_row, u64* slot_row, u64* kept_row, i32 first, i32 end, i32 row)
{
    const PixelFormat* pf = g->format;
    const u32 owner = (u32)job_stripe_owner(workers(), row);
    for (i32 c = first; c < end; c++) {
        const u8 f = flag_row[c];
        if (!(f & (TILE_BLOCK | TILE_SOLID))) continue;
        flag_row[c] = (u8)(kept_row ? tile_write_access(&slot_row[c], &kept_row[c], f, false, 0, pf, owner)
                                    : tile_write_unrecorded(g, c, row, false, 0, owner));
    }
    return end;
}

namespace {

// base stays the first field: pixop_run passes its address on, and the worker casts that back to
// the whole record.
struct ClearJob {
    PixelOpJob base;
    bool history;
};

void clear_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (ClearJob*)data;
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    // An action alone is not enough; without a kept plane there is nowhere to put old contents,
    // and the clear goes unrecorded.
    const bool history = job->history && g->kept_plane;
    for (i32 r = t.first_row; r < t.end_row; r += t.step) {
        if (!tilegrid_row_present(g, r)) continue; // nothing to clear
        grid_clear_span(g, g->flag_plane[r], g->slot_plane[r], history ? g->kept_plane[r] : nullptr, t.first_column,
                        t.end_column, r);
    }
}

} // namespace

bool pixop_clear_layer(Canvas* canvas, Layer* layer, HistoryAction* action, const Rect* within)
{
    Rect rect;
    if (!tilegrid_bounds(layer->levels[0], &rect)) return false;
    // The narrowed rectangle serves both the job and the action, so an empty intersection leaves
    // before anything is changed.
    if (within && !rect_intersect(&rect, &rect, within)) return false;
    ClearJob job = {{rect.left, rect.top, rect.right, rect.bottom, 0, canvas, layer}, action != nullptr};
    pixop_run(&job.base, clear_worker);
    // A clear limited to a rectangle may leave content elsewhere, so only a full clear resets the
    // flag.
    if (layer == canvas->selection_layer && !within) canvas->selection_has_content = 0;
    if (!action) return true;
    return history_action_add_rect(action, canvas, layer, &rect);
}
