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
