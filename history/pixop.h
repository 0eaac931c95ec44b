// Layer pixel operations with history: the release of shared tiles, the
// release of a dropped step's recorded tiles, fill values, clearing, and the
// pattern every layer pixel operation follows. A launcher on the session
// thread fills a PixelOpJob and runs a worker on every worker of the pool
// (each with its TileWorkRecord); each worker takes the tile rows it owns
// (rows i, i + n, ... of worker i of n), writes tiles only through
// tile_write_access and takes blocks only from its own pools; the launcher
// then adds the rectangle to the layer's "paint***" action.
#pragma once

#include "foundation/base.h"
#include "foundation/job.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct TileGrid;
struct TileSnapshot;
struct HistoryAction;
struct PixelFormat;

// For a tile with TILE_ENTRY_PENDING (its kept slot points at the step's
// after entry, the count byte is 2): a block that turned out uniform becomes
// that solid value (or empty) in the slot and in the entry and loses both
// holders, freed when its count reaches 0, with TILE_CHANGED. In every case
// the kept slot is cleared and TILE_ENTRY_PENDING removed. Returns the flags.
u32 tile_release_shared(u64* slot, u64* kept, u8* count, u32 flags, const PixelFormat* pf, u32 worker);
// A write to grid tile (c, r) that keeps no history
// (tile_write_access_discard, same partial and value). A block the history
// still holds (a pending tile, a count above 1) is never freed or drawn into:
// the grid gives its share up (the other holders keep their count in the
// block's first byte) and a partial write goes on in a private copy. The
// count plane is left at the grid's own share. Returns the flags.
u32 tile_write_unrecorded(TileGrid* g, i32 c, i32 r, bool partial, u64 value, u32 worker);
// Releases every entry of a snapshot whose step is dropped: code buffers are
// freed, and each block reference loses one holder, counted in the grid of
// the recorded layer (or its float) when the block is still there, else in
// the block's first byte; the last holder frees it. Entries are cleared.
void tile_snapshot_release(TileSnapshot* snapshot, Canvas* canvas);

// A colour pixel (four channels) in the layer depth's form: depth 1 the grey
// value and alpha, depth 2 the alpha.
u64 pixop_color_for_depth(u32 depth, u64 color);
// The fill colour of a command: a 24-bit colour (blue in the low byte) whose
// top byte is 0 for the transparent colour, then a second colour.
struct PixelFillColor {
    u32 color;
    u32 second;
};
// The value to fill the layer with: the colour, or for the transparent colour
// the second colour on a layer that preserves its opacity, else 0.
void pixop_fill_value_for_layer(Canvas* canvas, Layer* layer, const PixelFillColor* fill, u64* out);
// True when the layer, or a folder it lies in, preserves pixel opacity.
bool pixop_layer_keeps_opacity(Layer* layer);

// The data of one operation's job. Operations with more fields put this
// record first in their own.
struct PixelOpJob {
    i32 left, top, right, bottom; // pixels, right and bottom exclusive
    u64 value;
    Canvas* canvas;
    Layer* layer;
};

// The tiles worker i of n takes of a grid within the job's rectangle: rows
// from the first one it owns, in steps of n; columns [first_column,
// end_column). False when it has none.
struct PixelOpTiles {
    i32 first_row, end_row, step;
    i32 first_column, end_column;
};
bool pixop_worker_tiles(const PixelOpJob* job, const TileGrid* grid, i32 n, i32 i, PixelOpTiles* out);
// Runs the worker on every worker of the calling thread's pool with the
// TileWorkRecords as arguments and waits (an abort is raised again here).
// With a progress record the wait posts its percentage meanwhile and once
// more at the end.
struct ProgressRecord;
void pixop_run(PixelOpJob* job, JobFunction worker, ProgressRecord* progress = nullptr);

// Empties every tile of the span with content, with history when the grid
// keeps old contents (kept_row not null); returns the end column.
i32 grid_clear_span(TileGrid* grid, u8* flag_row, u64* slot_row, u64* kept_row, i32 first, i32 end, i32 row);
// Empties the layer (the tiles that meet `within`, when given) with
// history; false (nothing recorded) when it had no content there.
bool pixop_clear_layer(Canvas* canvas, Layer* layer, HistoryAction* action, const Rect* within = nullptr);
