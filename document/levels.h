// Reduced levels: besides level 0 every raster layer keeps levels 1 to 5,
// each at half the resolution of the one below; level n tile (i, j) stands
// for the level n-1 tiles (2i, 2j) to (2i+1, 2j+1). Their tile structure
// follows level 0 in a structure pass on the session thread; their pixels
// are carried down tile by tile from each changed level-0 tile.
//
// Flags read and written (document/tilegrid.h): TILE_CHANGED marks a tile
// whose structure changed and whose parent must be looked at;
// TILE_LEVELS_DIRTY a level-0 tile whose pixels must be carried down;
// TILE_ENTRY_PENDING on a reduced tile a rebuild that ran out of blocks and
// must be retried (its slot shows the format's constant pixel). A reduced
// tile of state 3 owns a block still to be filled with the value kept in its
// first 8 bytes (the prepare pass does it).
//
// Blocks of tile row r at any level come from and go back to the pools of
// worker r mod n, n the workers of the session thread's pool.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;

// One refresh: the rectangle in level-0 pixels, whether the structure pass
// changed anything, and the barrier between preparing and propagating.
// `propagates`: the job carries its dirty level-0 tiles down after preparing,
// so a new block that they will cover whole need not be filled first.
struct LevelRefreshJob {
    Rect rect;
    Canvas* canvas;
    Layer* layer;
    u8 changed;
    u8 propagates;
    volatile i32 barrier;
};

// The structure pass over the job's rectangle (session thread); true when a
// reduced-level tile changed.
bool layer_levels_rebuild(LevelRefreshJob* job);
// The prepare pass: worker `index` of `count` takes its tile rows at levels
// 1 to 5 and fills the new blocks, clearing TILE_CHANGED.
void layer_levels_rebuild_worker(i32 count, i32 index, LevelRefreshJob* job);
// Carries the pixels of one level-0 tile's rectangle (level-0 pixels inside
// that tile) down levels 1 to 5, from the tile's flags and slot; a level
// tile that owns a block gets the region recomputed (2:1 box reduction, or
// the source's solid value). Returns the flags of the level-5 tile reached.
u32 layer_levels_update_rect(Layer* layer, const Rect* rect, u32 flags, const u64* slot);
// The full refresh of a rectangle (null: the level-0 grid): structure pass,
// then one pool job that prepares, meets at a barrier and propagates every
// level-0 tile with TILE_LEVELS_DIRTY, marking the canvas's level-0 tile of
// the same position (inside the canvas) with the change bits; clears
// TILE_CHANGED and TILE_LEVELS_DIRTY of the level-0 tiles. Waits.
void layer_refresh_rect(Canvas* canvas, Layer* layer, const Rect* rect);
// Structure pass, then the prepare pass as a pool job when it changed
// anything (the pixels were already carried down by the brush passes).
void layer_levels_sync(Layer* layer, const Rect* rect);
