// Region reads: a rectangle of a tile grid (or of rows of tile pointers) as
// one strided image of pixels, alpha values or bits, with zeros or the
// repeated edge outside the readable bounds.
//
// Rectangles are (x0, y0, x1, y1) in the grid's pixel coordinates, x1 and y1
// exclusive. Strides are in destination elements (pixels, 16-bit values, or
// bytes for the bit form).
#pragma once

#include "foundation/base.h"
#include "pixel/tilegrid_record.h"
#include "raster/rect.h"

// Plane selector: 0 the slot plane, anything else the history (kept) plane.
// Zero-outside reads: returns 1 when any of the rectangle lies inside the
// bounds, else 0 (with the clear flag set the destination rectangle is then
// zeroed, otherwise left unchanged). The biased alpha slots ignore the plane
// selector and the clear flag (callers pass 0 for both) and read the slot plane.
typedef int (*PfGridRead)(const TileGrid* grid, u32 plane, const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1,
                          void* dst, i32 stride, i32 dst_x, i32 dst_y, u32 clear);
typedef void (*PfGridReadExtend)(const TileGrid* grid, u32 plane, const Rect* bounds, i32 x0, i32 y0, i32 x1,
                                 i32 y1, void* dst, i32 stride, i32 dst_x, i32 dst_y);
// Rows of tile pointers: rows[tile row][tile column], null for an empty tile.
// dst_offset counts pixels from the start of the destination.
typedef int (*PfTilesRead)(const void* const* const* rows, const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1,
                           void* dst, i32 stride, i32 dst_offset, u32 clear);
typedef void (*PfTilesReadExtend)(const void* const* const* rows, const Rect* bounds, i32 x0, i32 y0, i32 x1,
                                  i32 y1, void* dst, i32 stride, i32 dst_offset);

#define REGION_DECLARE(fmt)                                                                                        \
    int pf_##fmt##_grid_read(const TileGrid*, u32, const Rect*, i32, i32, i32, i32, void*, i32, i32, i32, u32);   \
    void pf_##fmt##_grid_read_extend(const TileGrid*, u32, const Rect*, i32, i32, i32, i32, void*, i32, i32, i32); \
    int pf_##fmt##_tiles_read(const void* const* const*, const Rect*, i32, i32, i32, i32, void*, i32, i32, u32);  \
    void pf_##fmt##_tiles_read_extend(const void* const* const*, const Rect*, i32, i32, i32, i32, void*, i32, i32); \
    int pf_##fmt##_grid_read_bits(const TileGrid*, u32, const Rect*, i32, i32, i32, i32, void*, i32, i32, i32, u32);

REGION_DECLARE(color16x4)
REGION_DECLARE(dual16x2)
REGION_DECLARE(mono16)
#undef REGION_DECLARE

// Alpha forms of the colour and grey formats (pf_mono16 uses its pixel reads).
#define REGION_ALPHA_DECLARE(fmt)                                                                                    \
    int pf_##fmt##_grid_read_alpha(const TileGrid*, u32, const Rect*, i32, i32, i32, i32, void*, i32, i32, i32, u32); \
    void pf_##fmt##_grid_read_alpha_extend(const TileGrid*, u32, const Rect*, i32, i32, i32, i32, void*, i32, i32,   \
                                           i32);                                                                     \
    int pf_##fmt##_grid_read_alpha_biased(const TileGrid*, u32, const Rect*, i32, i32, i32, i32, void*, i32, i32,    \
                                          i32, u32);                                                                 \
    void pf_##fmt##_grid_read_alpha_biased_extend(const TileGrid*, u32, const Rect*, i32, i32, i32, i32, void*, i32, \
                                                  i32, i32);

REGION_ALPHA_DECLARE(color16x4)
REGION_ALPHA_DECLARE(dual16x2)
#undef REGION_ALPHA_DECLARE
