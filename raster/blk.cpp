/*
 * Fills, copies and scans memory blocks. The templates on the element type do the work; BLK_DEFINE
 * wraps them for four element widths, each in a form that starts at the given pointer and one that
 * first adds an x, y offset. blk_op_table gathers the offset forms, so a caller can pick the
 * operation by element size at run time. The widening and the scans stand alone.
 */
#include "raster/blk.h"

#include <cstring>

namespace {

// The row is widened to pointer size before the multiplication, so a large y * stride does not
// overflow 32 bits. With stride 100, x = 3 and y = 2 the result is element 203, which is byte 812
// for 4-byte elements.
template <class E> E* at(void* base, i32 stride, i32 x, i32 y)
{
    return static_cast<E*>(base) + (intptr_t)y * stride + x;
}
template <class E> const E* at(const void* base, i32 stride, i32 x, i32 y)
{
    return static_cast<const E*>(base) + (intptr_t)y * stride + x;
}

// Writes w elements per row and leaves the rest of the stride untouched.
template <class E> void fill(E* d, i32 stride, i32 w, i32 h, u64 value)
{
    if (w <= 0 || h <= 0) return;
    // Only the low bits that fit the element are kept: 0x1234 fills bytes with 0x34.
    const E v = (E)value;
    for (i32 r = 0; r < h; r++, d += stride)
        for (i32 i = 0; i < w; i++) d[i] = v;
}

// The result is always 0; the int return gives the copying operations the one signature that the
// table needs.
template <class E> int copy(E* d, i32 dst_stride, i32 w, i32 h, const E* s, i32 src_stride)
{
    // Must precede the cast to size_t, which would turn a negative width into an enormous byte
    // count.
    if (w <= 0 || h <= 0) return 0;
    for (i32 r = 0; r < h; r++, d += dst_stride, s += src_stride) memcpy(d, s, (size_t)w * sizeof(E));
    return 0;
}

template <class E> int row_repeat(E* d, i32 stride, i32 w, i32 h, const E* row)
{
    // A source stride of 0 makes copy read the same row again for each destination row.
    return copy(d, stride, w, h, row, 0);
}

// Spreads one source element across each destination row. The step is the distance between those
// elements: 1 reads them consecutively, while the source's stride reads down a column, which is
// what the offset form passes.
template <class E> int column_fill(E* d, i32 stride, i32 w, i32 h, const E* s, i32 step)
{
    if (w <= 0 || h <= 0) return 0;
    for (i32 r = 0; r < h; r++, d += stride, s += step) {
        // Read once before the row is written, so the inner loop need not reload it.
        const E v = *s;
        for (i32 i = 0; i < w; i++) d[i] = v;
    }
    return 0;
}

} // namespace

// Generates eight functions per width. The offset forms resolve the corners with at and then call
// the same templates, so both forms behave alike on empty sizes. A new operation also needs its
// declaration in BLK_DECLARE and, to be reachable by size, a field in BlockOps.
#define BLK_DEFINE(bits, E)                                                                                    \
    void blk_fill##bits(void* dst, i32 stride, i32 w, i32 h, u64 value)                                        \
    {                                                                                                          \
        fill(static_cast<E*>(dst), stride, w, h, value);                                                       \
    }                                                                                                          \
    int blk_copy##bits(void* dst, i32 dst_stride, i32 w, i32 h, const void* src, i32 src_stride)               \
    {                                                                                                          \
        return copy(static_cast<E*>(dst), dst_stride, w, h, static_cast<const E*>(src), src_stride);           \
    }                                                                                                          \
    int blk_row_repeat##bits(void* dst, i32 stride, i32 w, i32 h, const void* src_row)                         \
    {                                                                                                          \
        return row_repeat(static_cast<E*>(dst), stride, w, h, static_cast<const E*>(src_row));                 \
    }                                                                                                          \
    int blk_column_fill##bits(void* dst, i32 stride, i32 w, i32 h, const void* src, i32 step)                  \
    {                                                                                                          \
        return column_fill(static_cast<E*>(dst), stride, w, h, static_cast<const E*>(src), step);              \
    }                                                                                                          \
    void blk_fill##bits##_at(void* dst, i32 stride, i32 x, i32 y, i32 w, i32 h, u64 value)                     \
    {                                                                                                          \
        fill(at<E>(dst, stride, x, y), stride, w, h, value);                                                   \
    }                                                                                                          \
    int blk_copy##bits##_at(void* dst, i32 dst_stride, i32 dx, i32 dy, i32 w, i32 h, const void* src,          \
                            i32 src_stride, i32 sx, i32 sy)                                                    \
    {                                                                                                          \
        return copy(at<E>(dst, dst_stride, dx, dy), dst_stride, w, h, at<E>(src, src_stride, sx, sy),          \
                    src_stride);                                                                               \
    }                                                                                                          \
    int blk_row_repeat##bits##_at(void* dst, i32 dst_stride, i32 dx, i32 dy, i32 w, i32 h, const void* src,   \
                                  i32 src_stride, i32 sx, i32 sy)                                              \
    {                                                                                                          \
        return row_repeat(at<E>(dst, dst_stride, dx, dy), dst_stride, w, h, at<E>(src, src_stride, sx, sy));   \
    }                                                                                                          \
    int blk_column_fill##bits##_at(void* dst, i32 dst_stride, i32 dx, i32 dy, i32 w, i32 h, const void* src,   \
                                   i32 src_stride, i32 sx, i32 sy)                                             \
    {                                                                                                          \
        return column_fill(at<E>(dst, dst_stride, dx, dy), dst_stride, w, h, at<E>(src, src_stride, sx, sy),   \
                           src_stride);                                                                        \
    }

// The unsigned types only set the width; the bits are moved unchanged whatever they represent. The
// table's rows must keep this order, as the index is the base-2 logarithm of the element size: 0
// for 1 byte, 3 for 8 bytes.
BLK_DEFINE(8, u8)
BLK_DEFINE(16, u16)
BLK_DEFINE(32, u32)
BLK_DEFINE(64, u64)

const BlockOps blk_op_table[4] = {
    {blk_fill8_at, blk_copy8_at, blk_row_repeat8_at, blk_column_fill8_at},
    {blk_fill16_at, blk_copy16_at, blk_row_repeat16_at, blk_column_fill16_at},
    {blk_fill32_at, blk_copy32_at, blk_row_repeat32_at, blk_column_fill32_at},
    {blk_fill64_at, blk_copy64_at, blk_row_repeat64_at, blk_column_fill64_at},
};

// The two strides differ in unit: the destination's counts 32-bit words, the source's counts
// bytes, so source rows may have padding that is no multiple of 3.
int blk_widen24_to32(u32* dst, i32 dst_stride, i32 w, i32 h, const u8* src, i32 src_stride_bytes)
{
    if (w <= 0 || h <= 0) return 0;
    for (i32 r = 0; r < h; r++, dst += dst_stride, src += src_stride_bytes) {
        const u8* s = src;
        // Reading single bytes needs no alignment and touches nothing past the pixel's third byte.
        // The bytes 11, 22, 33 (hex) become 0x00332211.
        for (i32 i = 0; i < w; i++, s += 3) dst[i] = (u32)s[0] | (u32)s[1] << 8 | (u32)s[2] << 16;
    }
    return 0;
}

// The value is cut to its low byte, so 0x141 finds 0x41. A negative length reads nothing and gives
// 0.
i32 blk_find_byte(const void* buf, i32 len, u32 value)
{
    const u8* b = static_cast<const u8*>(buf);
    i32 i = 0;
    while (i < len && b[i] != (u8)value) i++;
    return i;
}

// The result is also the length of the leading run of value: 0, 0, 5 with value 0 gives 2.
i32 blk_skip_byte(const void* buf, i32 len, u32 value)
{
    const u8* b = static_cast<const u8*>(buf);
    i32 i = 0;
    while (i < len && b[i] == (u8)value) i++;
    return i;
}

// Scans down from the end, and running off the front leaves -1. The early return gives an empty
// buffer 0, the same result as a match at index 0, so callers that must tell them apart check the
// length first.
i32 blk_find_byte_last(const void* buf, i32 len, u32 value)
{
    if (len <= 0) return 0;
    const u8* b = static_cast<const u8*>(buf);
    i32 i = len - 1;
    while (i >= 0 && b[i] != (u8)value) i--;
    return i;
}

// For a non-empty buffer the result plus 1 is the length without the trailing run: 5, 0, 0 with
// value 0 gives index 0, so length 1, and all zeros give -1, so length 0.
i32 blk_skip_byte_last(const void* buf, i32 len, u32 value)
{
    if (len <= 0) return 0;
    const u8* b = static_cast<const u8*>(buf);
    i32 i = len - 1;
    while (i >= 0 && b[i] == (u8)value) i--;
    return i;
}

// Both count and result are in 16-bit elements, not bytes, and the value is cut to its low 16
// bits.
i32 blk_find_u16(const u16* buf, i32 count, u32 value)
{
    i32 i = 0;
    while (i < count && buf[i] != (u16)value) i++;
    return i;
}
