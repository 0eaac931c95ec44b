// The canvas's cell grids, the scratch of the morphology filters.
#pragma once

#include "document/canvas.h"

// Lays out the four grids of the canvas's size and carves a cell for each
// from the start of stream; raises scratch_stream_size to the end of what it
// carved.
// 0, or -1 when memory runs out (the grids are then freed).
int canvas_cells_create(Canvas* canvas, SectorMemoryStream* stream);
// Clears the grids (the cells belong to the stream).
void canvas_cells_destroy(Canvas* canvas);
