// Per-tile operations shared by pixel operations, brush passes, file readers
// and the level rebuild: the copy-on-write access of recorded operations,
// replacing a tile's slot by a value or making it writable, and collapsing a
// uniform block. Each returns the new flag byte,
// which the caller stores back into the grid; blocks come from and go back to
// the pools of the worker owning the tile's row.
#pragma once

#include "foundation/base.h"

struct PixelFormat;

// Copy-on-write access of an operation with history. The first touch of a
// tile in an operation (flag bits 2-3 clear) sets the old content aside in
// the kept slot (TILE_KEPT_BLOCK or TILE_KEPT_VALUE); later touches never copy
// again. need_block asks for a private block to draw into (the old content
// copied or filled in), otherwise the slot takes value (0: empty). A private
// block of an earlier touch is freed when a value replaces it. The reference-
// count plane is left alone: while a tile keeps a block, its count is the
// kept block's. Blocks come from the worker's pre-zeroed pool, else its
// primary pool; when both are empty the operation is aborted (err_abort).
// Always adds TILE_LEVELS_DIRTY.
u32 tile_write_access(u64* slot, u64* kept, u32 flags, bool need_block, u64 value, const PixelFormat* pf, u32 worker);

// A private copy of a tile block from the worker's pool (aborts without memory).
void* tile_block_copied(const PixelFormat* pf, u32 worker, const void* from);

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
