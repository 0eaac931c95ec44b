// Tile helpers shared by the layer pixel operations (fills, selections,
// transfers, merges, the filter apply): reading a tile of a grid, writing it
// with or without history, and walking the tiles a finished rasteriser
// covers. Everything here runs on a worker over the rows it owns.
#pragma once

#include "foundation/base.h"
#include "document/tilegrid.h"

struct Canvas;
struct RenderContext;
struct TileWorkRecord;
struct VectorRasteriser;
struct CoverageContext;

// State of a tile: 0 empty (also outside the grid or without a grid), 1 a
// block (*word its address), 2 solid (*word the value).
u32 pixtile_read(const TileGrid* g, i32 column, i32 row, u64* word);
inline void* pixtile_block(u64 word) { return (void*)(uintptr_t)word; }

// Writes tile (column, row) of g: with history (the grid keeps old contents
// and history is asked) through copy-on-write access, otherwise in place.
// need_block: a private block to draw into (returned); else the slot takes
// value (0 empties) and null is returned. The flag byte is stored.
void* pixtile_write(TileGrid* g, i32 column, i32 row, bool need_block, u64 value, u32 worker, bool history);
// Collapses the tile's block when uniform; stores the flag byte.
void pixtile_collapse(TileGrid* g, i32 column, i32 row, u32 worker);
// A block installed without history has the grid as its one holder.
void pixtile_own_count(TileGrid* g, i32 column, i32 row);

// Coverage of one tile: kind 0 none, 1 the block (32 x 32 one-channel
// values, 0x4000 full), 2 solid value.
struct TileCoverage {
    u32 kind;
    u16 value;
    u16* block;
};
enum { TILECOV_NONE = 0, TILECOV_BLOCK = 1, TILECOV_SOLID = 2 };

// Called for each tile of the walk.
struct CoverageVisit {
    void (*tile)(void* data, TileWorkRecord* w, i32 column, i32 row, const TileCoverage* cov);
    void* data;
};

// Walks tile row `row` of a finished rasteriser whose cells are tiles
// (shift 5), columns [first, end): every tile the shape covers is visited
// with its coverage (a block in the worker's coverage scratch, or a solid
// value; a uniform block is reported solid). With every_column, tiles the
// shape does not reach are visited too, with kind 0. With binary, coverage
// above 0 becomes 0x4000. A rasteriser may hold one path only: a second run
// of a row would be visited again.
void pixtile_walk_coverage(const VectorRasteriser* r, CoverageContext* ctx, TileWorkRecord* w, i32 row, i32 first,
                           i32 end, bool every_column, bool binary, const CoverageVisit* visit);
// The worker's coverage context made ready for the rasteriser (abort when
// it cannot be).
CoverageContext* pixtile_coverage_context(TileWorkRecord* w, const VectorRasteriser* r);

// The worker's render context set up for composing tile (c, r) of level 0
// with its accumulator holding the tile's content (state and word as
// pixtile_read gives them; state 0 starts empty). Aborts without contexts.
RenderContext* pixtile_compose_begin(Canvas* canvas, TileWorkRecord* w, i32 c, i32 r, u32 state, u64 word);
