// Block image: the reference-counted 32-bit image a canvas keeps each display
// level in, as 256 x 256 blocks of pixels (row stride 256) plus four edge
// strips that the samplers read with them.
#pragma once

#include "foundation/base.h"
#include "raster/cellgrid.h"

#define IMAGE32_BLOCK 256

struct Image32 {
    CellGrid* pixels; // blocks of 256 x 256 u32
    CellGrid* strips; // four rows of 256 x 1 blocks, at least the longer side long
    i32 refs;
    i32 width, height;
    u32 fill;
};

// With a source its size is used and its blocks copied; otherwise every block
// is filled with `fill`. Null when memory runs out (nothing is kept).
Image32* image32_create(i32 width, i32 height, const Image32* source, u32 fill);
Image32* image32_retain(Image32* image);
// Null is a no-op; clears the variable; the last reference frees everything.
void image32_release(Image32** var);
// Stores the fill colour and fills every pixel and strip block with it.
void image32_fill(Image32* image, u32 fill);
// The block holding pixel (x, y) with the pixel's row at (y & 255) * 256 and
// column x & 255; null outside the block grid.
u32* image32_block(Image32* image, i32 x, i32 y);
// The pixel at (x, y); the fill colour outside the image.
u32 image32_pixel(const Image32* image, i32 x, i32 y);
// Rectangles of 32-bit pixels (stride in pixels) into and out of the pixel
// blocks: writing skips what lies outside the blocks; reading gives the
// nearest image pixel for positions outside the image.
void image32_write_block(Image32* image, i32 x, i32 y, i32 w, i32 h, const u32* src, i32 stride);
void image32_read_block(Image32* image, i32 x, i32 y, i32 w, i32 h, u32* dst, i32 stride);
