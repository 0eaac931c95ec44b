// Tile grid: a raster of 32 x 32-pixel tiles, each a flag byte and an 8-byte
// slot word. This is the part of the record that the pixel kernels read; the
// document engine owns the record and its creation.
#pragma once

#include "foundation/base.h"

// Flag byte bits 0-1: state of the slot word.
#define TILE_BLOCK 1u // the word is the address of a tile block of the grid's format
#define TILE_SOLID 2u // the word is one pixel that all 1024 pixels have
#define TILE_STATE_MASK 3u
// Bits 2-3: the kept copy (history plane) of a tile an operation is changing.
#define TILE_KEPT_BLOCK 0x04u
#define TILE_KEPT_VALUE 0x08u

// Planes are reached as plane[tile row][tile column] in the grid's tile
// coordinates (pixel >> 5); their row tables are pre-offset to the grid's
// origin, so negative tile coordinates index directly.
struct TileGrid {
    u8** flag_plane;
    u64** slot_plane;
    u64** kept_plane; // the copies kept for the history
};
