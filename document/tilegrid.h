// Tile grid: every raster of a canvas (each level of a layer, masks, scratch
// rasters, imported images) is a grid of 32 x 32-pixel tiles. A tile is one
// flag byte and one 8-byte slot word: the address of a pixel block from the
// tile pools, a solid pixel value, or 0 (empty, fully transparent).
//
// Planes are reached as plane[tile row][tile column] in the grid's tile
// coordinates (pixel >> 5). Their row tables are pre-offset by the aligned
// origin, so negative tile coordinates index directly: two loads, no
// subtraction. Every plane covers the aligned rectangle (the bounds rounded
// out to multiples of 8 tiles), so a grid can be refitted without moving its
// storage unless the bounds move by 8 tiles or more.
//
// A grid whose level-0 rectangle spans TILEGRID_SPARSE_MIN_TILES tiles or
// more (at every level of the set) is sparse by rows: a row gets storage in
// every plane only when something is written into it, and until then reads
// as empty tiles. Whatever writes a tile, a
// flag or a count of a grid first calls tilegrid_row_need (or _make, or
// tilegrid_rows_make for a band) for that row; reading needs nothing.
#pragma once

#include "foundation/base.h"
#include "pixel/tilegrid_record.h"
#include "raster/rect.h"

struct PixelFormat;
struct DibInfo;

// About 32000 x 32000 pixels (some 27 MB of planes for a raster layer):
// grids below stay dense; a layer that reaches the far corners of the
// working area (its tiles span some 40 million) is sparse.
#define TILEGRID_SPARSE_MIN_TILES (1ull << 20)

// Pixel format of a layer type (1 to 14) and depth: selections and layer
// masks are one-channel whatever the depth; types 3 to 8 and 14 by depth
// (1 two channels, 2 one, else four); ruler layers have none (null).
const PixelFormat* pixel_format_for(u32 type, u32 depth);

// New grid for a layer type (1 to 14), pixel depth (0 four channels, 1 two,
// 2 one), the pixel rectangle of level 0 and the level (0 to 5); every tile
// empty. Null when memory is exhausted or the type is unknown (reported).
// Folder (3) and ruler (9 to 13) grids have no planes and zero bounds.
TileGrid* tilegrid_create(u32 type, u32 depth, const Rect* rect, u32 flags, u32 level);
// Releases every tile (blocks back to the pool of the worker owning their
// row), leaving the planes empty; shared blocks only lose the grid's count.
// Also releases the scaled texture. Null is a no-op.
void tilegrid_release(TileGrid* grid);
// Gives back the block of a tile slot that leaves the grid. With a count
// (the reference-count plane's byte of the tile, or null): the last holder
// frees it, otherwise the remaining holders' count moves into the block's
// first byte for the history entries; the count is cleared.
void tilegrid_drop_block(const PixelFormat* pf, u32 worker, void* block, u8* count);
// tilegrid_release, then frees the planes, the halftone reference and the
// record. Null is a no-op.
void tilegrid_destroy(TileGrid* grid);

// Fills six grid pointers for levels 0 to 5. The rectangle is the given one,
// or else the old set's level-0 tile bounds (pixels); flags are ORed with the
// old grids' creation flags. With an old set, its render settings are copied;
// TILEGRID_MOVE_TILES and TILEGRID_MOVE_SCALED move its tiles and textures.
// 0, or -1 (nothing is left allocated, the old set is unchanged).
int tilegrid_set_create(TileGrid** set, u32 depth, u32 type, const Rect* rect, TileGrid* const* old_set, u32 flags);
void tilegrid_set_destroy(TileGrid** set);
void tilegrid_set_release(TileGrid** set);
// Destroys the six grids of set and moves other's six pointers into it.
void tilegrid_set_replace(TileGrid** set, TileGrid** other);
// Copies every level's flag plane (bounds area) into its saved-flags plane.
void tilegrid_set_save_flags(TileGrid** set);

// Tile rectangle of the tiles whose flag byte has a bit of mask; false when
// the grid is null or nothing matches (out untouched). out may be null.
bool tilegrid_content_rect(const TileGrid* grid, u32 mask, Rect* out);
// The content tile rectangle (blocks and solid tiles) in pixels.
bool tilegrid_bounds(const TileGrid* grid, Rect* out);
// Exact pixel rectangle of the non-zero pixels; false when there are none.
bool tilegrid_exact_bounds(const TileGrid* grid, Rect* out);
// A colour grid (internal scratch type) holding a DIB; null on failure.
TileGrid* tilegrid_from_image(DibInfo* image, const u8* data);

// The pixel at level-0 coordinates: 0 outside the grid or in an empty tile,
// the solid value, or the block's pixel.
u64 tilegrid_read_pixel(const TileGrid* grid, i32 x, i32 y);

// First index in [start, end), or last index in [low, end), whose byte has a
// bit of mask; -1 when none.
i32 flagrow_find_first(const u8* row, i32 start, i32 end, u32 mask);
i32 flagrow_find_last(const u8* row, i32 low, i32 end, u32 mask);


// Whether the row has storage (always for dense grids). The row must lie in
// the aligned rows of a grid with planes.
inline bool tilegrid_row_present(const TileGrid* g, i32 row)
{
    return !g->sparse_rows ||
           __atomic_load_n(&g->plane_storage[TILEGRID_PLANE_FLAGS][row - g->aligned_top], __ATOMIC_ACQUIRE) != nullptr;
}
// Gives the row storage in every plane (zeroed); false when memory is
// exhausted or the grid has no such row. Safe from several threads.
bool tilegrid_row_make(TileGrid* grid, i32 row);
// The same for the rows top to bottom (exclusive) within the bounds; stops at
// the first failure and answers false.
bool tilegrid_rows_make(TileGrid* grid, i32 top, i32 bottom);
void tilegrid_row_need_slow(TileGrid* grid, i32 row);
// tilegrid_row_make for passes that may abort (workers, with the pools):
// exhausted memory raises err_abort.
inline void tilegrid_row_need(TileGrid* grid, i32 row)
{
    if (!tilegrid_row_present(grid, row)) tilegrid_row_need_slow(grid, row);
}
// The size from which new grids are sparse (aligned tiles); tests set 0 to
// run every grid sparse.
void tilegrid_sparse_min_tiles_set(u64 tiles);
u64 tilegrid_sparse_min_tiles();
