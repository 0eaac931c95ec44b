// Per-worker records of tile jobs: one for every worker of the session
// thread's pool, handed to each job as the worker's argument, so a tile
// worker finds its scratch tiles without allocating or sharing.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;

// The tile a layer's composite hook writes into (worker, tile position, the
// canvas and the layers being combined).
struct TileCompositeTarget {
    u32 worker;
    i32 column, row;
    u8 alpha; // 255
    Canvas* canvas;
    Layer** layers; // a copy of the caller's layer array header
    i32 layer_count;
};

#define TILEWORK_LEVEL_SCRATCH 5

struct alignas(16) TileWorkRecord {
    u32 worker;
    u64 pixel;          // one-pixel scratch of a uniform result
    u16* coverage;      // 32 x 32 one-channel scratch tile
    void* scratch;      // 32 x 32 scratch tile of the largest format (8 bytes a pixel)
    void* raster;       // the worker's rasteriser coverage context (CoverageContext, cells of one tile)
    TileCompositeTarget target;
    // Levels 1 to 5 of the quadtree rebuild: the four children of a tile are
    // reduced into the quadrants of the scratch of its level.
    void* level_scratch[TILEWORK_LEVEL_SCRATCH];
    u64 bytes; // a counter a job may keep per worker
};

// Makes one record per worker (n at most the pool's limit); 0, or -1 with
// nothing left made. A second call replaces the records.
int tilework_create(i32 n);
void tilework_destroy();
i32 tilework_count();
TileWorkRecord* tilework_record(i32 index);
// The records as the per-worker arguments of job_run (count entries).
void** tilework_args();
