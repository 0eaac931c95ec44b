// The filter apply: the tile function a filter installed on a layer as its
// live preview (document/preview.h) runs for real over every tile of a
// rectangle on the session thread's worker pool, limited to the selection
// and the rectangle, and the results are written copy-on-write so that the
// open pixel action keeps the old tiles for undo.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct HistoryAction;
struct TileWorkRecord;

// What the tile function gets as its request during an apply.
struct FilterTileRequest {
    TileWorkRecord* work;
    u32 worker;
    i32 column, row;
    u32 coverage_kind; // 1 the coverage block, 2 solid (0x4000 full)
    u64 coverage;      // the block's address or the value
    Canvas* canvas;
};

// Runs the job on every worker and waits (an abort in a worker is raised
// again here), then adds the rectangle to the action. The rectangle is in
// pixels, right and bottom exclusive; pixels outside it are never changed.
void filter_apply_tiles(Canvas* canvas, Layer* layer, HistoryAction* action, const Rect* rect,
                        bool through_selection);
// The job function: worker i of n takes tile rows i, i + n, ... of the range.
void filter_apply_tile_job(i32 n, i32 i, void* job, void* worker_record);
