// Basic tile kernels: the slot types of the tile operation table's pixel,
// fill, copy, composite, lerp, two-level, mapping and quarter-turn members,
// and the per-format functions that fill them.
//
// Tiles are 32 x 32 pixels, row by row, 16-byte aligned; pixel index is
// y * 32 + x. Values are 16-bit with 1.0 = 0x4000, colour premultiplied.
// mul(a, b) = floor(a * b / 0x4000). No kernel checks its arguments.
#pragma once

#include "foundation/base.h"

// Tile-pool members: the calling worker's own pools of tile blocks.
typedef void* (*PfTileTake)(u32 worker);
typedef void (*PfTileFree)(u32 worker, void* block);

typedef void (*PfSetPixel)(void* tile, i32 index, u64 pixel);
typedef u64 (*PfGetPixel)(const void* tile, i32 index);
// 1 when pixels 1..n-1 of the buffer equal pixel 0 (n >= 1).
typedef int (*PfIsUniform)(const void* pixels, i32 n);
typedef void (*PfFillTile)(void* tile, u64 pixel);
// Whole-tile transfer: copies and the quarter turns (separate blocks).
typedef void (*PfTileOp)(void* dst, const void* src);
// state 1: copy the rectangle at index from the block in *slot;
// state 0: fill it with the solid pixel *slot.
typedef void (*PfRectFromSlot)(void* dst, u32 state, i32 w, i32 h, i32 index, const u64* slot);
typedef void (*PfFillRect)(void* tile, i32 x, i32 y, i32 w, i32 h, u64 pixel);
// Copy, 2x2 downsample and value/alpha conversion of a rectangle.
typedef void (*PfRectOp)(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy);
typedef int (*PfHasContent)(const void* tile, i32 line);
// solid 0: three tiles; solid != 0: below and above point at one pixel each
// and one pixel is written.
typedef void (*PfComposite)(void* dst, const void* below, const void* above, u32 solid);
// mask_kind bit 0: mask is a pf_mono16 tile read at the same index; else the
// mask value is the low 16 bits of (uintptr_t)mask.
typedef void (*PfLerpRect)(void* dst, const void* a, i32 w, i32 rows, i32 index, const void* b,
                           u32 mask_kind, const void* mask, u32 opacity);
typedef void (*PfFill2d)(void* dst, i32 stride, i32 x, i32 y, i32 w, i32 rows, u64 value);
typedef int (*PfCopy2d)(void* dst, i32 dst_stride, i32 dx, i32 dy, i32 w, i32 rows, const void* src,
                        i32 src_stride, i32 sx, i32 sy);
typedef void (*PfDownsampleRectFromSlot)(void* dst, i32 x, i32 y, i32 w, i32 h, u32 state, const u64* slot,
                                         i32 sx, i32 sy);
// Strides in pixels.
typedef void (*PfDownsample2x2)(void* dst, i32 dst_stride, i32 w, i32 h, const void* src, i32 src_stride);

struct TableMapParams {
    u64 tint;           // a pixel of the slot's format in its low bytes
    const u64* entries; // 8-byte entries: four channels, bits 0-14 value, bit 15 the extra flag
};
typedef void (*PfMapThroughTable)(void* dst, const void* src, const TableMapParams* params);

typedef void (*PfBinarize)(void* dst, const void* src, i32 w, i32 rows, i32 x, i32 y, u32 ignored,
                           u32 threshold);
typedef void (*PfBinarizeScreen)(void* dst, const void* src, i32 w, i32 rows, i32 x, i32 y,
                                 const void* threshold_tile);
typedef void (*PfCopyRectSame)(void* dst, i32 ignored, i32 w, i32 h, i32 x, i32 y, const void* src);
// n pixels from one layout to another.
typedef void (*PfRowConvert)(void* dst, const void* src, i32 n);

#define PF_TILE_DECLARE(fmt)                                                                                  \
    void pf_##fmt##_set_pixel(void* tile, i32 index, u64 pixel);                                              \
    u64 pf_##fmt##_get_pixel(const void* tile, i32 index);                                                    \
    int pf_##fmt##_is_uniform(const void* pixels, i32 n);                                                     \
    void pf_##fmt##_fill_tile(void* tile, u64 pixel);                                                         \
    void pf_##fmt##_copy_tile(void* dst, const void* src);                                                    \
    void pf_##fmt##_stream_copy_tile(void* dst, const void* src);                                             \
    void pf_##fmt##_rect_from_slot(void* dst, u32 state, i32 w, i32 h, i32 index, const u64* slot);           \
    void pf_##fmt##_fill_rect(void* tile, i32 x, i32 y, i32 w, i32 h, u64 pixel);                             \
    void pf_##fmt##_copy_rect(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy);        \
    void pf_##fmt##_downsample_rect(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy);  \
    int pf_##fmt##_row_has_content(const void* tile, i32 row);                                                \
    int pf_##fmt##_column_has_content(const void* tile, i32 column);                                          \
    void pf_##fmt##_composite_over(void* dst, const void* below, const void* above, u32 solid);               \
    void pf_##fmt##_lerp_rect(void* dst, const void* a, i32 w, i32 rows, i32 index, const void* b,            \
                              u32 mask_kind, const void* mask, u32 opacity);                                  \
    void pf_##fmt##_downsample_rect_from_slot(void* dst, i32 x, i32 y, i32 w, i32 h, u32 state,               \
                                              const u64* slot, i32 sx, i32 sy);                               \
    void pf_##fmt##_downsample_2x2(void* dst, i32 dst_stride, i32 w, i32 h, const void* src, i32 src_stride); \
    void pf_##fmt##_map_through_table(void* dst, const void* src, const TableMapParams* params);              \
    void pf_##fmt##_mirror_tile(void* dst, const void* src);                                                  \
    void pf_##fmt##_flip_tile(void* dst, const void* src);                                                    \
    void pf_##fmt##_rotate_tile_ccw(void* dst, const void* src);                                              \
    void pf_##fmt##_rotate_tile_cw(void* dst, const void* src);

PF_TILE_DECLARE(color16x4)
PF_TILE_DECLARE(dual16x2)
PF_TILE_DECLARE(mono16)

// Members that only the colour and grey formats have.
#define PF_TILE_DECLARE_CG(fmt)                                                                               \
    void pf_##fmt##_map_through_table_tinted(void* dst, const void* src, const TableMapParams* params);       \
    void pf_##fmt##_binarize(void* dst, const void* src, i32 w, i32 rows, i32 x, i32 y, u32 ignored,          \
                             u32 threshold);                                                                  \
    void pf_##fmt##_binarize_screen(void* dst, const void* src, i32 w, i32 rows, i32 x, i32 y,                \
                                    const void* threshold_tile);                                              \
    void pf_##fmt##_copy_rect_same(void* dst, i32 ignored, i32 w, i32 h, i32 x, i32 y, const void* src);      \
    void pf_##fmt##_widen_to_color16x4(void* dst, const void* src, i32 n);

PF_TILE_DECLARE_CG(color16x4)
PF_TILE_DECLARE_CG(dual16x2)

u64 pf_color16x4_get_alpha(const void* tile, i32 index);
u64 pf_dual16x2_get_alpha(const void* tile, i32 index);
void pf_color16x4_composite_atop(void* dst, const void* below, const void* above, u32 solid);
void pf_dual16x2_composite_atop(void* dst, const void* below, const void* above, u32 solid);
void pf_color16x4_rect_to_dual16(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy);
void pf_mono16_rect_to_dual16(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy);
void pf_color16x4_copy_rect_from_dual16(void* dst, i32 ignored, i32 w, i32 h, i32 x, i32 y, const void* src);
void pf_dual16x2_narrow_from_color16x4(void* dst, const void* src, i32 n);
void pf_color16x4_to_gray(void* dst, const void* src, i32 n);

// One-channel rectangle put: from_block != 0 copies the rectangle at (sx, sy)
// of the block whose address is src to (x, y); otherwise fills (x, y, w, h)
// with the value src.
void pf_mono16_subrect_put(void* tile, i32 x, i32 y, i32 w, i32 h, u32 from_block, u64 src, i32 sx, i32 sy);
