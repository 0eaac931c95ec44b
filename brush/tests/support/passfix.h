// A stroke over a colour layer with its work planes and the round form's
// hooks, for driving the tile passes with synthetic dab batches.
#pragma once

#include "brush/batch.h"
#include "brush/engine.h"
#include "brush/tests/support/strokefix.h"
#include "brush/tilepass.h"
#include "document/layer.h"

#include <vector>

// Pixel of the colour format: blue, green, red, alpha.
inline u64 px4(u16 b, u16 g, u16 r, u16 a) { return (u64)b | (u64)g << 16 | (u64)r << 32 | (u64)a << 48; }

// Memory, tile pools and the engine, once per test; a worker pool of the
// given size (0: none).
struct EngineScope {
    explicit EngineScope(i32 workers = 0);
    ~EngineScope();
    bool pool;
};

struct PassFixture {
    TestStroke t;
    Layer layer{};
    Layer selection{};
    StrokeWorkPlanes* planes = nullptr;
    i32 width, height;

    PassFixture(i32 width, i32 height, u32 copies = 1);
    ~PassFixture();
    BrushStroke* stroke() { return &t.stroke; }
    StrokeCopy* copy(u32 i = 0) { return t.copy(i); }
    TileGrid* grid() { return layer.levels[0]; }
    // A selection layer (one-channel grid) the stroke is clipped by.
    TileGrid* add_selection();
    // Every coverage and deferred block of the planes back to the pools.
    void release_coverage();
};

// Tile k of the planes counted row by row.
inline u8& plane_flags(StrokeWorkPlanes* p, i32 k) { return p->flags[k / p->tiles_x][k % p->tiles_x]; }
inline u64& plane_deferred(StrokeWorkPlanes* p, i32 k) { return p->deferred[k / p->tiles_x][k % p->tiles_x]; }

// A canvas with one raster layer whose level flags are all clear (creation
// marks every tile), unlisted; null on failure.
Canvas* blank_canvas(i32 width, i32 height);
// Selects the canvas in graded blocks (values along each tile's diagonal,
// different in each column of tiles) but for the tile (skip_col, skip_row),
// left unselected.
void select_all_but(Canvas* c, i32 width, i32 height, i32 skip_col, i32 skip_row);

// A round dab: full coverage inside r_in, falling linearly to 0 at r_out
// (no edge bend or blend), with the given amounts (0x8000 = 1.0).
DabNode* round_dab(StrokeCopy* copy, double x, double y, double r_in, double r_out, u16 now = 0x8000,
                   u16 deferred = 0);
// Links the dabs as the copy's batch (they join the spine, freed with it).
void set_batch(StrokeCopy* copy, const std::vector<DabNode*>& dabs);
// The pixel of a grid at (x, y) (0 in an empty tile).
u64 grid_pixel(const TileGrid* g, i32 x, i32 y);
// Every pixel of the grid's tiles over the rectangle, row by row.
std::vector<u64> grid_pixels(const TileGrid* g, const Rect& r);
