// Remaining pixel kernels: 16-to-8-bit conversions of composed tiles, the
// selection tint, JPEG-preview widening and narrowing, the detail plane, mip
// flag propagation, the view's outline, marching ants and overlay painting
// and compositing, and the 8-bit morphology steps.
// None of them allocates, reports or keeps state.
#pragma once

#include "foundation/base.h"

struct ViewResampleParams;

// Composed colour tile (rows of 32 pixels) to 8-bit pixels, width x rows;
// the destination stride is in pixels.
void pxconv_color16x4_to_bgra8(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride);
void pxconv_color16x4_to_bgra8_keep4(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride);
void pxconv_color16x4_to_bgra8_straight(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride);
void pxconv_color16x4_to_bgra8_white(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride);
// 16-bit value (0..0x4000) to a byte: ((v + 32) * 1020) >> 16, saturated.
u8 pxconv_narrow(u32 v);

// Tints the selected pixels of a composed tile: blue where bit 14 of the mask
// value is set, else violet, at a strength of m / 0x8000, over the pixel.
void tile_tint_marked(u64* tile, const u16* mask);

// JPEG preview: 8-bit pixels (rows of 256) to words (tile rows of 32 pixels of
// four u16) as b * 256, and back as v >> 8.
void img_bgra8_to_word16(u16* tile, const u8* src, i32 width, i32 rows);
void img_word16_to_bgra8(u8* dst, const u16* tile, i32 width, i32 rows);

// Detail plane: out = max(8 * ((s - box blur) - 32), 0) over a box of radius r,
// saturating in 16 bits; src and tmp have rows of src_width values, out rows
// of 32 values.
void plane_highpass_box(i32 src_width, i32 x_offset, i32 out_width, i32 out_rows, i32 radius, const i16* src, i16* tmp,
                        i16* out);

// Propagates the tile flags of two fine mip rows into the coarse row, in groups
// of eight coarse tiles from the one holding `first` to the one holding end - 1.
void level_flags_propagate(u8* coarse, u8* const* fine_rows, i32 first, i32 end, u8 carry_mask);
// Bit k set where byte k of the 16 bytes at position & ~15 has a bit of mask.
u32 flags16_find(const u8* flags, i32 position, u8 test_mask);

// Inner boundary of a 16 x 16 mask (bit j of a row word = pixel j from the
// left) with its neighbour blocks; 0 without writing when the block is empty.
int outline_block16(u16* out, const u16* block, const u16* above, const u16* below, const u16* left, const u16* right);
// Marching ants over a 16 x 16 window block.
void outline_ants16(u8* window, const ViewResampleParams* p, i32 x, i32 y, const u16* outline, const u32* colours, u32 phase,
                    u32 speed, u32 period);

// Paints a colour into a window block (rows of 64 bytes) by 8-bit coverage.
void overlay_paint_cov8(u16* row_mask, u8* block, const u8* coverage, i32 coverage_row_advance, i32 x, i32 y, i32 width,
                        i32 height, u32 colour);
// Paints by rasterised coverage cells (cover step, running step per pixel).
int overlay_paint_cells(u16* row_mask, u8* block, i32* running, const u32* edge_bits, const i32* cells, u32 colour, u32 flags);

// Composites an overlay block (16 x 16 premultiplied 8-bit pixels, rows of 64
// bytes) into a window block where the row mask has bits: kinds 0, 1, 2.
typedef void (*OverlayCompositeFn)(u8* window, i32 window_row_advance, const u16* row_mask, const u8* overlay);
void overlay_comp_visible(u8* window, i32 window_row_advance, const u16* row_mask, const u8* overlay);
void overlay_comp_over(u8* window, i32 window_row_advance, const u16* row_mask, const u8* overlay);
void overlay_comp_contrast(u8* window, i32 window_row_advance, const u16* row_mask, const u8* overlay);

// Inner boundary of a 32 x 32 bit mask: input rows 0..33 (0 above, 33 below)
// hold a row's pixels in bits 16..47.
void outline_tile32(u32* out, const u64* in);

// 8-bit morphology. The padded source has 32 rows of 64 bytes, the tile's 32
// bytes at byte 16, with valid margin bytes and rows around it.
void morph8_dilate_plus(u8* result, const u8* padded);
void morph8_erode_plus(u8* result, const u8* padded);
void morph8_max4(const u8* a, const u8* b, const u8* c, const u8* d, u8* result);
void morph8_min4(const u8* a, const u8* b, const u8* c, const u8* d, u8* result);
void morph8_max2(u8* a, const u8* b);
void morph8_min2(u8* a, const u8* b);
