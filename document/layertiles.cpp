// Tile helpers over a layer's grids.
#include "document/layertiles.h"

#include <initializer_list>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/layertree.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"

namespace {

// Works on the 32 by 32 pixel tiles of a layer's grids: it turns pixel rectangles into clipped
// tile ranges, then marks, clears, releases, fills or writes the tiles in them. Each tile has a
// flag byte whose state bits say whether its slot is empty, holds a solid value or holds a block
// pointer, so slot and flags have to change together. Block pools are chosen by the worker owning
// the tile's row. Where a reference count plane exists, it is kept in step with the blocks,
// including those still held as kept copies.
inline void* block_of(u64 slot) { return (void*)(uintptr_t)slot; }
// A job system without workers still counts as one, so the stripe lookup never gets a count of 0.
inline i32 worker_count() { return job_worker_count() ? (i32)job_worker_count() : 1; }
inline u32 row_owner(i32 r) { return (u32)job_stripe_owner(worker_count(), r); }

// Half-open range of tile columns and rows; after clipping it may be inverted, and the loops over
// it then do nothing.
struct Tiles {
    i32 c0, r0, c1, r1;
    bool empty() const { return c0 >= c1 || r0 >= r1; }
};

Tiles tiles_of(const Rect& r, const TileGrid* g)
{
    // The shift rounds down, so pixel -1 lies in tile -1. The right and bottom edges round up:
    // left 10 and right 70 give columns 0 to 3, the last excluded. The 64-bit sum keeps right + 31
    // from overflowing near the largest i32.
    Tiles t = {r.left >> 5, r.top >> 5, (i32)(((i64)r.right + 31) >> 5), (i32)(((i64)r.bottom + 31) >> 5)};
    if (t.c0 < g->left) t.c0 = g->left;
    if (t.r0 < g->top) t.r0 = g->top;
    if (t.c1 > g->right) t.c1 = g->right;
    if (t.r1 > g->bottom) t.r1 = g->bottom;
    return t;
}

inline Tiles all_tiles(const TileGrid* g) { return {g->left, g->top, g->right, g->bottom}; }

// Grids without a flag plane are treated like absent ones, because every operation here begins
// with the tile's flags.
inline bool usable(const TileGrid* g) { return g && g->flag_plane; }

// A tile's block leaves the grid; at level 0 shared blocks only lose the
// grid's count. While a tile keeps its old block, the count is the kept one's.
void drop_slot_block(TileGrid* g, i32 c, i32 r, u32 worker)
{
    const u8 f = g->flag_plane[r][c];
    u8* count = g->refcount_plane && !(f & TILE_KEPT_BLOCK) ? &g->refcount_plane[r][c] : nullptr;
    // Only the block is given back; the slot and state bits still describe it, so the callers
    // clear both right afterwards.
    tilegrid_drop_block(g->format, worker, block_of(g->slot_plane[r][c]), count);
}

void mark_where(Canvas* canvas, Layer* layer, const Rect* rect, u32 bits, u32 need)
{
    const TileGrid* g = layer->levels[0];
    if (!usable(g) || !canvas->levels[0]) return;
    // Starting from the canvas rectangle keeps the tile positions inside the canvas's own flag
    // plane, even where the layer's grid reaches beyond it.
    Rect area = canvas->rect;
    if (rect) rect_intersect(&area, &area, rect);
    const Tiles t = tiles_of(area, g);
    u8** cf = canvas->levels[0]->tile_flags;
    for (i32 r = t.r0; r < t.r1; r++)
        for (i32 c = t.c0; c < t.c1; c++) {
            const u8 f = g->flag_plane[r][c];
            // A need of 0 accepts every tile with content; otherwise the layer's tile must also
            // carry at least one of the needed flags.
            if ((f & TILE_STATE_MASK) && (!need || (f & need))) cf[r][c] |= (u8)bits;
        }
}

} // namespace

void layer_clear_tile_flags(Layer* layer, const Rect* rect, u32 bits)
{
    TileGrid* g = layer->levels[0];
    if (!usable(g)) return;
    const Tiles t = tiles_of(*rect, g);
    for (i32 r = t.r0; r < t.r1; r++)
        if (tilegrid_row_present(g, r))
            for (i32 c = t.c0; c < t.c1; c++) g->flag_plane[r][c] &= (u8)~bits;
}

void layer_mark_canvas_tiles(Canvas* canvas, Layer* layer, const Rect* rect, u32 bits)
{
    mark_where(canvas, layer, rect, bits, 0);
}

void layer_mark_canvas_tiles_dirty(Canvas* canvas, Layer* layer, const Rect* rect, u32 bits)
{
    mark_where(canvas, layer, rect, bits, TILE_LEVELS_DIRTY);
}

void layer_invalidate_one(Canvas* canvas, Layer* layer)
{
    // The float has its own grid and bounds, so it is handled as a second layer; either one
    // without content is skipped.
    for (Layer* l : {layer, layer->float_layer}) {
        if (!l) continue;
        Rect bounds;
        if (!tilegrid_bounds(l->levels[0], &bounds)) continue;
        layer_mark_canvas_tiles(canvas, l, nullptr, LEVEL_TILE_CHANGED);
        canvas_add_dirty_rect(canvas, &bounds);
    }
}

void layer_invalidate(Canvas* canvas, Layer* layer)
{
    if (layer->type != LAYER_TYPE_FOLD) {
        layer_invalidate_one(canvas, layer);
        return;
    }
    Layer* end = layer_after_subtree(layer);
    // The folder's own grid is not visited. Nested folders need no recursion, because their
    // entries lie in the same stretch of the list before end.
    for (Layer* l = layer->next; l && l != end; l = l->next) layer_invalidate_one(canvas, l);
}

bool layer_clear_level0(Layer* layer, Rect* out)
{
    TileGrid* g = layer->levels[0];
    Rect bounds;
    // The bounds are taken first because they come from the content that the loop below removes.
    if (!usable(g) || !tilegrid_bounds(g, &bounds)) {
        // Left and top at the largest value and right and bottom at the smallest: the same empty
        // rectangle from which layer_bounds starts its unions.
        if (out) *out = {0x7fffffff, 0x7fffffff, (i32)0x80000000, (i32)0x80000000};
        return false;
    }
    const Tiles t = tiles_of(bounds, g);
    for (i32 r = t.r0; r < t.r1; r++) {
        const u32 owner = row_owner(r);
        for (i32 c = t.c0; c < t.c1; c++) {
            u8& f = g->flag_plane[r][c];
            const u32 s = f & TILE_STATE_MASK;
            // Empty tiles are left alone and do not gain the changed flags, so later work covers
            // only tiles that had content.
            if (!s) continue;
            // The drop reads both the slot and the flags, so it has to come before they are
            // overwritten.
            if (s == TILE_BLOCK) drop_slot_block(g, c, r, owner);
            g->slot_plane[r][c] = 0;
            f = (u8)((f & ~TILE_STATE_MASK) | TILE_CHANGED | TILE_LEVELS_DIRTY);
        }
    }
    if (out) *out = bounds;
    return true;
}

void layer_release_all_tiles(Layer* layer)
{
    for (TileGrid* g : layer->levels) {
        if (!usable(g)) continue;
        for (i32 r = g->top; r < g->bottom; r++) {
            const u32 owner = row_owner(r);
            for (i32 c = g->left; c < g->right; c++) {
                u8& f = g->flag_plane[r][c];
                const u32 s = f & TILE_STATE_MASK;
                if (!s) continue;
                if (s & TILE_BLOCK) drop_slot_block(g, c, r, owner);
                g->slot_plane[r][c] = 0;
                // Only the state bits go. Unlike layer_clear_level0 nothing is marked as changed,
                // and kept copies stay with their flags until layer_release_kept_copies takes
                // them.
                f &= (u8)~TILE_STATE_MASK;
            }
        }
    }
}

void layer_release_kept_copies(Layer* layer)
{
    for (TileGrid* g : layer->levels) {
        if (!usable(g) || !g->kept_plane) continue;
        // When the grid does not own its kept blocks, the entries are only forgotten; dropping the
        // blocks would take them from their holder.
        const bool owned = !(g->flags & TILEGRID_KEPT_NOT_OWNED);
        for (i32 r = g->top; r < g->bottom; r++) {
            const u32 owner = row_owner(r);
            for (i32 c = g->left; c < g->right; c++) {
                u8& f = g->flag_plane[r][c];
                if (!(f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE))) continue;
                if ((f & TILE_KEPT_BLOCK) && owned) {
                    // While TILE_KEPT_BLOCK is set the count belongs to the kept block, not to the
                    // one in the slot, so it is used for this drop.
                    u8* count = g->refcount_plane ? &g->refcount_plane[r][c] : nullptr;
                    tilegrid_drop_block(g->format, owner, block_of(g->kept_plane[r][c]), count);
                    // The block in the slot, if any, now has the grid alone.
                    if (count && (f & TILE_STATE_MASK) == TILE_BLOCK) *count = 1;
                }
                g->kept_plane[r][c] = 0;
                f &= (u8)~(TILE_KEPT_BLOCK | TILE_KEPT_VALUE);
            }
        }
    }
}

int layer_fill_rect(Layer* layer, i32 left, i32 top, i32 right, i32 bottom, u64 value)
{
    TileGrid* g = layer->levels[0];
    if (!usable(g)) return 0;
    const PixelFormat* pf = g->format;
    const Rect rect = {left, top, right, bottom};
    const Tiles t = tiles_of(rect, g);
    for (i32 r = t.r0; r < t.r1; r++) {
        // The row needs storage before its flags and slots can be referenced below.
        if (!tilegrid_row_make(g, r)) return -1;
        const u32 owner = row_owner(r);
        for (i32 c = t.c0; c < t.c1; c++) {
            // The part of the tile inside the rectangle: for left 10 and right 70, tile 0 covers
            // 10 to 32, tile 1 covers 32 to 64 and tile 2 covers 64 to 70.
            const i32 x0 = c * 32 > left ? c * 32 : left, x1 = c * 32 + 32 < right ? c * 32 + 32 : right;
            const i32 y0 = r * 32 > top ? r * 32 : top, y1 = r * 32 + 32 < bottom ? r * 32 + 32 : bottom;
            // An empty rectangle can still yield a tile: left and right both 10 round to column 0,
            // and this test drops it.
            if (x0 >= x1 || y0 >= y1) continue;
            u8& f = g->flag_plane[r][c];
            u64& slot = g->slot_plane[r][c];
            const bool whole = x1 - x0 == 32 && y1 - y0 == 32;
            // Read before the call below replaces the flags, so that the count can follow a block
            // gained or lost.
            const bool had_block = (f & TILE_STATE_MASK) == TILE_BLOCK;
            f = (u8)tile_write_access_discard(&slot, f, !whole, value, pf, owner);
            // A block taken or given back here has the grid as its one holder.
            if (g->refcount_plane && had_block != ((f & TILE_STATE_MASK) == TILE_BLOCK))
                g->refcount_plane[r][c] = had_block ? 0 : 1;
            if (!whole && (f & TILE_STATE_MASK) == TILE_BLOCK)
                pf->fill_rect(block_of(slot), x0 - c * 32, y0 - r * 32, x1 - x0, y1 - y0, value);
        }
    }
    return 0;
}

int layer_write_rect(Layer* layer, i32 left, i32 top, i32 right, i32 bottom, const void* source, i32 stride)
{
    TileGrid* g = layer->levels[0];
    if (!usable(g)) return 0;
    const PixelFormat* pf = g->format;
    const Tiles t = tiles_of({left, top, right, bottom}, g);
    for (i32 r = t.r0; r < t.r1; r++) {
        if (!tilegrid_row_make(g, r)) return -1;
        const u32 owner = row_owner(r);
        for (i32 c = t.c0; c < t.c1; c++) {
            const i32 x0 = c * 32 > left ? c * 32 : left, x1 = c * 32 + 32 < right ? c * 32 + 32 : right;
            const i32 y0 = r * 32 > top ? r * 32 : top, y1 = r * 32 + 32 < bottom ? r * 32 + 32 : bottom;
            if (x0 >= x1 || y0 >= y1) continue;
            u8& f = g->flag_plane[r][c];
            u64& slot = g->slot_plane[r][c];
            if ((f & TILE_STATE_MASK) != TILE_BLOCK) {
                // A solid tile's slot is the pixel value itself; an empty tile counts as 0. The
                // value is saved here because the slot is about to receive a pointer.
                const u64 old = (f & TILE_STATE_MASK) == TILE_SOLID ? slot : 0;
                void* b = pf->tile_take(owner);
                const bool zeroed = b != nullptr;
                if (!b) b = pf->tile_alloc(owner);
                // Slot and flags have not been touched yet, so this tile keeps its old state;
                // tiles written earlier keep their new pixels.
                if (!b) return -1;
                // The new block must show the old value where the rectangle does not cover it. The
                // fill is skipped only for value 0 in a block from tile_take, which is counted as
                // already zeroed.
                if (old || !zeroed) pf->fill_tile(b, old);
                slot = (u64)(uintptr_t)b;
                if (g->refcount_plane) g->refcount_plane[r][c] = 1;
                // Only the listed flags survive the change to a block; the old state bits have to
                // go before TILE_BLOCK is set.
                f = (u8)((f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE | TILE_ENTRY_PENDING | TILE_EFFECT_DIRTY |
                               TILE_LEVELS_DIRTY)) |
                         TILE_BLOCK | TILE_CHANGED);
            }
            // Both offsets start from the clipped corner: with left 10, tile 1 has x0 32, so it is
            // written from x 0 and read from source column 22.
            pf->copy_2d(block_of(slot), 32, x0 - c * 32, y0 - r * 32, x1 - x0, y1 - y0, source, stride, x0 - left,
                        y0 - top);
            f |= TILE_LEVELS_DIRTY;
        }
    }
    return 0;
}
