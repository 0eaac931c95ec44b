// Per-tile operations shared by pixel operations, brush passes, file readers
// and the level rebuild: replacing a tile's slot by a value or making it
// writable, and collapsing a uniform block. Each returns the new flag byte,
// which the caller stores back into the grid; blocks come from and go back to
// the pools of the worker owning the tile's row.
#pragma once

#include "foundation/base.h"

struct PixelFormat;

// Always adds TILE_LEVELS_DIRTY.
// Not partial (the whole tile becomes value): an owned block is freed; the
// slot takes the value, TILE_SOLID when it is not 0; TILE_CHANGED when the
// content differs (a freed block, or another value).
// Partial (the caller writes part of the tile): an owned block is kept;
// otherwise a block is taken (pre-zeroed first) and filled with the old solid
// value or 0, giving TILE_BLOCK | TILE_CHANGED. When no block can be had the
// slot shows the format's constant pixel as a solid tile.
u32 tile_write_access_discard(u64* slot, u32 flags, bool partial, u64 value, const PixelFormat* pf, u32 worker);
// When all 1024 pixels of the owned block are equal: the slot takes that
// value (empty when 0), the block goes back to the pool, TILE_CHANGED is set.
// Otherwise the flags come back unchanged.
u32 tile_collapse_uniform(u32 worker, const PixelFormat* pf, u32 flags, u64* slot);
