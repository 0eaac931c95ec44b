// Block primitives: fills and copies of rectangular blocks of 1-, 2-, 4- or
// 8-byte elements in strided buffers, the BlockOpTable that reaches them by
// element size, byte and 16-bit scans, and 24-to-32-bit row widening.
// Strides and widths count elements unless named in bytes; a width or row
// count of 0 does nothing. Copies run forward row by row: the blocks must not
// overlap. Nothing allocates, nothing reports.
#pragma once

#include "foundation/base.h"

#define BLK_DECLARE(bits)                                                                                    \
    void blk_fill##bits(void* dst, i32 stride, i32 w, i32 h, u64 value);                                     \
    int blk_copy##bits(void* dst, i32 dst_stride, i32 w, i32 h, const void* src, i32 src_stride);            \
    int blk_row_repeat##bits(void* dst, i32 stride, i32 w, i32 h, const void* src_row);                      \
    int blk_column_fill##bits(void* dst, i32 stride, i32 w, i32 h, const void* src, i32 step);               \
    void blk_fill##bits##_at(void* dst, i32 stride, i32 x, i32 y, i32 w, i32 h, u64 value);                  \
    int blk_copy##bits##_at(void* dst, i32 dst_stride, i32 dx, i32 dy, i32 w, i32 h, const void* src,        \
                            i32 src_stride, i32 sx, i32 sy);                                                 \
    int blk_row_repeat##bits##_at(void* dst, i32 dst_stride, i32 dx, i32 dy, i32 w, i32 h, const void* src, \
                                  i32 src_stride, i32 sx, i32 sy);                                           \
    int blk_column_fill##bits##_at(void* dst, i32 dst_stride, i32 dx, i32 dy, i32 w, i32 h, const void* src, \
                                   i32 src_stride, i32 sx, i32 sy);

BLK_DECLARE(8)
BLK_DECLARE(16)
BLK_DECLARE(32)
BLK_DECLARE(64)

typedef void (*BlkFillAt)(void* dst, i32 stride, i32 x, i32 y, i32 w, i32 h, u64 value);
// Copy, row to rows and column to rows share one shape.
typedef int (*BlkTransferAt)(void* dst, i32 dst_stride, i32 dx, i32 dy, i32 w, i32 h, const void* src,
                             i32 src_stride, i32 sx, i32 sy);

struct BlockOps {
    BlkFillAt fill;
    BlkTransferAt copy;
    BlkTransferAt row_repeat;
    BlkTransferAt column_fill;
};
// Rows for element sizes 1, 2, 4 and 8 bytes.
extern const BlockOps blk_op_table[4];

// Each 3-byte pixel becomes a 32-bit word with a zero high byte.
int blk_widen24_to32(u32* dst, i32 dst_stride, i32 w, i32 h, const u8* src, i32 src_stride_bytes);

// Scans: index of the first byte equal to (find) or different from (skip) the
// value, or len when there is none.
i32 blk_find_byte(const void* buf, i32 len, u32 value);
i32 blk_skip_byte(const void* buf, i32 len, u32 value);
// Backward scans: index of the last such byte, -1 when none, 0 for len 0.
i32 blk_find_byte_last(const void* buf, i32 len, u32 value);
i32 blk_skip_byte_last(const void* buf, i32 len, u32 value);
i32 blk_find_u16(const u16* buf, i32 count, u32 value);

// Colour words (0xAARRGGBB): swap red and blue (to and from COLORREF), and
// scale each of the four bytes by k / 256 (k 0..256).
u32 colour_swap_rb(u32 c);
u32 colour_scale_bytes(u32 c, u32 k);

// Pixel operations of the user-interface drawing surfaces on 32-bit pixels
// (bytes blue, green, red, alpha). Their fixed point widens a byte to 15 bits
// as (v * 257) >> 1 and narrows with >> 7. Opacities are 0..256.
void dib_blend_straight_rgb(u32* dst, const u32* src, i32 w, i32 h, i32 dst_stride_bytes, i32 src_stride_bytes,
                            u32 opacity);
void dib_blend_straight_all(u32* dst, const u32* src, i32 w, i32 h, i32 dst_stride_bytes, i32 src_stride_bytes,
                            u32 opacity);
void dib_blend_premultiplied(u32* dst, const u32* src, i32 w, i32 h, i32 dst_stride_bytes, i32 src_stride_bytes,
                             u32 opacity);
void dib_invert(u32* dst, i32 stride, i32 w, i32 h);
void dib_blend_colour(u32* dst, i32 stride, i32 w, i32 h, u32 colour, u32 weight);
void dib_invert_by_mask(u32* dst, const u8* mask, i32 w, i32 h, i32 dst_stride_bytes, i32 mask_stride_bytes,
                        u32 opacity);
// Mask bits most significant first: where a bit is 1 the pixel becomes value.
void dib_fill_by_bitmask(i32 count, u32 value, u32* pixels, const u8* mask);
void dib_blend_colour_by_coverage(i32 count, u32 colour, u32* pixels, const u8* coverage);
