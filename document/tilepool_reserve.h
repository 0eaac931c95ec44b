// The reserve pass of the tile pools, run by the idle pass between sessions:
// it sets how many free blocks every worker's pools should hold from the
// sizes of the open canvases and the current layers, moves blocks between
// workers, refills from the memory manager within a budget and gives the
// surplus back. Then the zeroing task (tilepool_balancer_run) fills the
// pre-zeroed pools.
#pragma once

#include "foundation/base.h"
#include "pixel/tilepool.h"

struct TileGrid;
struct MemStats;

// An open canvas as the pass sees it: colour mode (0 colour, 1 grey) and its
// level-0 size in tiles.
struct TilePoolCanvas {
    u8 colour_mode;
    i32 tiles_x, tiles_y;
};

// What the pass reserves for: the worker count of the session thread's pool,
// the open canvases in list order, and the level-0 grids of the current
// canvas's selection, current pixel layer (raster or text) and current layer
// mask (each null when there is none).
struct TilePoolDemand {
    u32 workers;
    const TilePoolCanvas* canvases;
    u32 canvas_count;
    const TileGrid* layer_grids[3];
};

// Steps 1 to 4 of the pass: clears the balancing counters of all seven sets
// and sets the wanted counts.
void tilepool_reserve_wants(const TilePoolDemand* demand);
// The whole pass; true when it completed, false when a session arrived first
// (what moved stays moved; the next idle pass runs it again).
bool tilepool_reserve(const TilePoolDemand* demand);

// Bytes the pass may refill: the shortfall, but only while the mapped bytes
// stay below 75 % of the moderated limit, and never beyond that mark
// (counted in whole KB). 0 when nothing may be refilled.
i64 tilepool_refill_budget(u64 shortfall_bytes, const MemStats* stats);

// Blocks a grid's content needs per worker when its tile rows are striped
// over n workers: ceil(rows / n) x columns of the content rectangle; 0
// without content.
i64 tilepool_grid_tiles_per_worker(const TileGrid* grid, u32 workers);

// Brings every worker's pool of the set (workers of the tile work records)
// up to its wanted count: blocks above the wanted counts are pooled first,
// then taken from the source set (null: none), then allocated from memory in
// batches of at most 256, yielding between batches. When memory runs out,
// what was gathered is dealt out and the operation is aborted (err_abort).
// Returns the number of blocks allocated from memory.
u64 tilepool_set_top_up(const TilePoolSet* set, const TilePoolSet* source);
