// The canvas's four cell grids: 1024-byte cells (32 x 32 one-byte samples),
// one per tile of the canvas plus a margin of 9 tiles on every side, in which
// the morphology workers of the fill and filter services gather a layer's
// tiles. The cells are carved from the start of the process-wide work stream,
// which the area fill's work units share, so they are scratch space.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct SectorMemoryStream;

#define CANVAS_CELL_GRIDS 4
#define CANVAS_CELL_MARGIN 9
#define CANVAS_CELL_BYTES 1024u

struct CanvasCells {
    i32 origin_x, origin_y; // -9, -9 (tiles)
    i32 right, bottom;      // ceil(width / 32) + 9, ceil(height / 32) + 9
    i32 margin;
    i32 columns, rows;
    // grid[g][row][column] is the cell of tile (column, row), from -9 on.
    u8*** grid[CANVAS_CELL_GRIDS];
    u8** storage[CANVAS_CELL_GRIDS];
};

// 0, or -1 on exhausted memory (nothing left allocated). Rewinds the stream
// and raises the canvas's scratch_stream_size to the stream's size.
int canvas_cells_create(Canvas* canvas, SectorMemoryStream* work);
void canvas_cells_destroy(Canvas* canvas);
