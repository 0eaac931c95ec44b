// Tile transfer actions: whole tiles moved between a layer and its float.
#include "history/swaptile.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/levels.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/memstream.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/undo.h"

namespace {

inline i32 max32(i32 a, i32 b) { return a > b ? a : b; }
inline i32 min32(i32 a, i32 b) { return a < b ? a : b; }

// Set on both cells of a move, the one that gains the tile and the one that loses it.
constexpr u8 MARKS = TILE_CHANGED | TILE_LEVELS_DIRTY;
// The marks a cell keeps as its own when a tile arrives or leaves; the other bits are replaced.
constexpr u8 HIGH_BITS = TILE_CHANGED | TILE_EFFECT_DIRTY | TILE_LEVELS_DIRTY;

// A grid may have no count plane: its counts then read as 0, and set_count drops the write.
inline u8 count_of(const TileGrid* g, i32 r, i32 c) { return g->refcount_plane ? g->refcount_plane[r][c] : 0; }
inline void set_count(TileGrid* g, i32 r, i32 c, u8 v)
{
    if (g->refcount_plane) g->refcount_plane[r][c] = v;
}

// The tile of `from` at (c, r) with its state, count and slot goes to `to`;
// `from` is left empty. Both are marked for their levels. A source that is
// already empty is left alone, so that moving a tile twice (a repair after
// an interrupted move) never overwrites the tile that arrived first.
void move_tile(TileGrid* to, TileGrid* from, i32 r, i32 c)
{
    const u8 u = from->flag_plane[r][c];
    if (!(u & TILE_STATE_MASK)) return;
    // The row must be made ready before its flags are read or its planes written.
    tilegrid_row_need(to, r);
    const u8 v = to->flag_plane[r][c];
    to->flag_plane[r][c] = (u8)((v & HIGH_BITS) | (u & TILE_STATE_MASK) | MARKS);
    set_count(to, r, c, count_of(from, r, c));
    to->slot_plane[r][c] = from->slot_plane[r][c];
    // The grid's hold on the block passes from one grid to the other, so the count moves along
    // unchanged. Clearing the source leaves a single owner of the slot.
    from->flag_plane[r][c] = (u8)((u & HIGH_BITS) | MARKS);
    set_count(from, r, c, 0);
    from->slot_plane[r][c] = 0;
}

bool inside(const TileGrid* g, i32 r, i32 c) { return r >= g->top && r < g->bottom && c >= g->left && c < g->right; }

} // namespace

void history_tiles_list_changed(Canvas* canvas, Layer* layer, Layer* other, HistoryAction* a, const Rect* rect)
{
    (void)canvas;
    (void)other;
    SectorMemoryStream* ms = a->payload;
    if (!ms) err_abort();
    // The payload starts over, so listing again for the same action replaces the old list. Without
    // a grid it stays empty, and history_tiles_swap then does nothing.
    memstream_set_error(ms, 0);
    memstream_set_size(ms, 0);
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    const TileGrid* g = layer->levels[0];
    if (!g || !g->flag_plane) return;
    i32 c0 = g->left, r0 = g->top, c1 = g->right, r1 = g->bottom;
    if (rect) {
        // Pixels become tiles, the near edges rounded down and the far edges up: 40 to 70 gives 40
        // >> 5 = 1 and 101 >> 5 = 3, so columns 1 and 2. The 64-bit sum keeps the addition of 31
        // from overflowing near the largest coordinate.
        c0 = max32(c0, rect->left >> 5);
        r0 = max32(r0, rect->top >> 5);
        c1 = min32(c1, (i32)(((i64)rect->right + 31) >> 5));
        r1 = min32(r1, (i32)(((i64)rect->bottom + 31) >> 5));
    }
    for (i32 r = r0; r < r1; r++)
        for (i32 c = c0; c < c1; c++) {
            const u8 f = g->flag_plane[r][c];
            // The tile state is not tested, because a cell whose tile was moved out is empty but
            // marked, and has to be listed.
            if (!(f & TILE_LEVELS_DIRTY) || (f & (TILE_KEPT_BLOCK | TILE_KEPT_VALUE))) continue;
            // Columns and rows are stored in 16 bits, so they must lie within -32768 to 32767.
            const SwapTileEntry e = {(i16)c, (i16)r};
            if (memstream_write(ms, &e, sizeof(e))) err_abort();
        }
}

void history_tiles_swap(Canvas* canvas, Layer* layer, Layer* other, HistoryAction* a, u32 direction)
{
    SectorMemoryStream* ms = a->payload;
    u64 size = 0;
    // With less than one entry nothing moves and the action's state stays as it was.
    if (!ms || memstream_get_size(ms, &size) || size < sizeof(SwapTileEntry)) return;
    const u32 n = (u32)(size / sizeof(SwapTileEntry));
    // The bounding box of the listed tiles.
    i32 c0 = 0x7fffffff, r0 = 0x7fffffff, c1 = -0x7fffffff, r1 = -0x7fffffff;
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    for (u32 k = 0; k < n; k++) {
        SwapTileEntry e;
        if (memstream_read(ms, &e, sizeof(e))) err_abort();
        c0 = min32(c0, e.column), r0 = min32(r0, e.row);
        c1 = max32(c1, e.column + 1), r1 = max32(r1, e.row + 1);
    }
    if (c0 >= c1 || r0 >= r1) return;
    // The box in pixels: columns 2 and 5 alone give left 64 and right 192, the columns between
    // them included.
    const Rect rect = {c0 * 32, r0 * 32, c1 * 32, r1 * 32};
    // Both grids are fitted to the whole box before the first tile moves, and levels[0] is read
    // only afterwards, so that the pointers are those of the fitted grids.
    if (layer_fit_grid(canvas, layer, &rect) || layer_fit_grid(canvas, other, &rect)) err_abort();
    TileGrid* lg = layer->levels[0];
    TileGrid* og = other->levels[0];
    // State 1 stands until the last tile has moved, so an interruption between two tiles can be
    // told from a finished move. Running the same direction again skips the cells already emptied.
    a->state = 1;
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    for (u32 k = 0; k < n; k++) {
        SwapTileEntry e;
        if (memstream_read(ms, &e, sizeof(e))) err_abort();
        if (!inside(lg, e.row, e.column) || !inside(og, e.row, e.column)) continue;
        history_fault_point();
        if (direction) move_tile(og, lg, e.row, e.column);
        else move_tile(lg, og, e.row, e.column);
    }
    a->state = 2;
    canvas_add_layer_dirty_rect(canvas, &rect, layer);
    layer_refresh_rect(canvas, layer, &rect);
    layer_refresh_rect(canvas, other, &rect);
    history_queue_layer_refit(canvas, layer);
}

void history_tiles_swap_back(Canvas* canvas, Layer* layer, Layer* other)
{
    // No list is read here: the overlap of the two grids is scanned, and whatever the other layer
    // holds there moves.
    TileGrid* lg = layer->levels[0];
    TileGrid* og = other->levels[0];
    if (!lg || !og || !lg->flag_plane || !og->flag_plane) return;
    const i32 c0 = max32(lg->left, og->left), r0 = max32(lg->top, og->top);
    const i32 c1 = min32(lg->right, og->right), r1 = min32(lg->bottom, og->bottom);
    if (c0 >= c1 || r0 >= r1) return;
    for (i32 r = r0; r < r1; r++)
        for (i32 c = c0; c < c1; c++) {
            const u8 state = og->flag_plane[r][c] & TILE_STATE_MASK;
            if (!state) continue;
            tilegrid_row_need(lg, r);
            // Unlike move_tile, this drops the earlier flags of both cells and does not look at
            // what the layer's cell held. It relies on that cell having been emptied when its tile
            // was lifted out.
            lg->flag_plane[r][c] = (u8)(state | MARKS);
            set_count(lg, r, c, count_of(og, r, c));
            lg->slot_plane[r][c] = og->slot_plane[r][c];
            og->flag_plane[r][c] = MARKS;
            set_count(og, r, c, 0);
            og->slot_plane[r][c] = 0;
        }
    const Rect rect = {c0 * 32, r0 * 32, c1 * 32, r1 * 32};
    layer_refresh_rect(canvas, layer, &rect);
    layer_refresh_rect(canvas, other, &rect);
}
