// Moved-layer tile sources: while a layer moves, its level grids stay as they
// were and its shift says how far the content must appear displaced. These
// sources stand in for the layer's tile source, texture hook, selection
// outline hook and mask hooks for that time, reading every requested tile
// from the unchanged grids at the shifted position, assembled from up to four
// source tiles. Levels coarser than the layer's level threshold are rebuilt
// from the tiles of the threshold level.
//
// Tile (x, y) at level n reads the 32 x 32 region of the level-n grid at
// (32x - (sx >> n), 32y - (sy >> n)), (sx, sy) the shift; the arithmetic shift
// rounds negative shifts toward minus infinity. Tiles outside a grid count as
// empty.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Layer;
struct TileGrid;
struct RenderContext;
struct TileWorkRecord;

// Bytes a coarse read needs as scratch: two tiles of the largest format.
#define MOVESRC_SCRATCH_BYTES 16384

// Looks at the tiles the region at (x0, y0) overlaps: 0 when all are empty;
// 2 with *value when all are solid with one value; 1 otherwise.
u32 tilegrid_probe_shifted(const TileGrid* grid, i32 x0, i32 y0, u64* value);
// As the probe; for 1 the region is assembled in the scratch tile (or, when
// it is exactly one block, that block is handed back as it is) and *out is
// its address; for 2 *out is the value; 0: empty.
u32 tilegrid_read_shifted(const TileGrid* grid, i32 x0, i32 y0, u64* out, void* scratch);
// The same assembly from the effect cache tiles (0 where a tile has none),
// in the effect format; null when none of the tiles has a state.
void* tilegrid_read_shifted_effect(const TileGrid* grid, i32 x0, i32 y0, void* scratch);

// Above the level threshold L: 1 when any of the level-L tiles that tile
// (x, y) of the level covers has content at the shift, else 0.
u32 layer_probe_shifted_coarse(Layer* layer, u32 level, i32 x, i32 y);
// Reads each covered level-L tile at the shift and reduces it 2:1 (n - L)
// times into its sub-square of out; 1 when any had content, else 0 (out
// untouched). Scratch: MOVESRC_SCRATCH_BYTES.
u32 layer_read_shifted_coarse(Layer* layer, u32 level, i32 x, i32 y, void* out, void* scratch);
// The same over the effect cache tiles (effect format); 1 or 0.
u32 layer_read_shifted_effect_coarse(Layer* layer, u32 level, i32 x, i32 y, void* out, void* scratch);
// The texture samples (1024) of tile (x, y) of the level at the shifted
// position; 0x4000 everywhere when the level has no texture.
void layer_texture_shifted(Layer* layer, u32 level, i32 x, i32 y, u16* out);

// Producer of the level quadtree (document/quadtree.h): the level-0 tile of
// the rectangle read at the point shifted back by the layer's shift.
u32 layer_read_level0_shifted(Layer* layer, const Rect* rect, TileWorkRecord* work, u64* out);
// The OR of the states of the tiles the shifted region overlaps at the level,
// with the current shift or (previous) the drawn shift; 0 nothing.
u32 layer_probe_moved(Layer* layer, u32 level, i32 x, i32 y, bool previous);

// The moved hooks that layer_move_begin installs.
void* layer_tile_source_moved(void* out, Layer* layer, RenderContext* rc, u32 mask);
void* layer_texture_source_moved(void* out, const void* tile, Layer* layer, RenderContext* rc);
u32 layer_mask_state_moved(Layer* mask, RenderContext* rc);
u32 layer_mask_value_moved(Layer* mask, RenderContext* rc, u64* value);
void layer_selection_outline_moved(Layer* selection, RenderContext* rc, void* pixels);
// Installs them (keeping the own ones to restore).
void layer_install_moved_sources(Layer* layer);
