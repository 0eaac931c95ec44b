// Bit-mask writers: a rectangle of a tile written from a coverage bit mask
// (one, 2 x 2, 4 x 4 or 8 x 8 samples per pixel) with one pixel value or the
// pixels of a reference tile, counting the covered samples and summing the
// written colour; and the one-channel row converters between 8-bit mask rows
// and 16-bit values.
#pragma once

#include "foundation/base.h"

// The two fields of the caller's fill record that the writers read.
struct CoverageFill {
    u64 substitute; // expanded pixel (four 16-bit words) used for sources at or below the threshold
    i32 threshold;  // compared, signed, with the source's word 3 (alpha or one-channel value)
};

// Added to, never reset: four equal sample counts, then the sums of the four
// words of the expanded written pixels (B, G, R, A; grey V, V, V, A; one
// channel 0, 0, 0, V).
struct CoverageStats {
    u32 count[4];
    u64 sum[4];
};

#define COVERAGE_MODE_BITS 1u // coverage from the bit mask
#define COVERAGE_MODE_FULL 2u // without bit 0: every pixel written
#define COVERAGE_SOURCE_REFERENCE 1u // with bit 1 clear: per-pixel colour from the reference tile
#define COVERAGE_SUB_AVERAGE 0x10u   // k > 1: every pixel averaged from the sub-sample tile

// (mode, source flags, width, rows, x, y, sub-sample flags, reference slot,
//  destination block, bit rows, single value or sub-sample slot, sample
//  width, sample height, first bit column, first bit row, fill, stats).
// A null destination counts and sums without writing.
typedef void (*PfCoverageWrite)(u32 mode, u32 source_flags, i32 width, i32 rows, i32 x, i32 y, u32 sub_flags,
                                const u64* reference_slot, void* dst, const u32* bit_rows, const void* value_or_sub,
                                i32 sample_width, i32 sample_height, i32 first_bit_column, i32 first_bit_row,
                                const CoverageFill* fill, CoverageStats* stats);

#define BITMASK_DECLARE(fmt, k)                                                                                    \
    void pf_##fmt##_coverage_write_##k(u32, u32, i32, i32, i32, i32, u32, const u64*, void*, const u32*, const void*, \
                                       i32, i32, i32, i32, const CoverageFill*, CoverageStats*);
#define BITMASK_DECLARE_ALL(fmt) BITMASK_DECLARE(fmt, 1x1) BITMASK_DECLARE(fmt, 2x2) BITMASK_DECLARE(fmt, 4x4) \
    BITMASK_DECLARE(fmt, 8x8)
BITMASK_DECLARE_ALL(color16x4)
BITMASK_DECLARE_ALL(dual16x2)
BITMASK_DECLARE_ALL(mono16)
#undef BITMASK_DECLARE_ALL
#undef BITMASK_DECLARE

// b -> b * 64 + (b >> 2) + ((b + 1) >> 8): 255 gives 0x4000 exactly.
void pxconv_u8_to_mono16_rows(u16* dst, const u8* src, i32 width, i32 rows, i32 dst_stride, i32 src_stride);
// The same of 255 - b.
void pxconv_u8_to_mono16_rows_inverted(u16* dst, const u8* src, i32 width, i32 rows, i32 dst_stride,
                                       i32 src_stride);
// m -> ((m + 32) * 1020) >> 16 (signed), clamped to 0..255. Source stride in
// values, destination stride in bytes.
void pxconv_mono16_to_u8_rows(u8* dst, const u16* src, i32 width, i32 rows, i32 src_stride, i32 dst_stride);
// 255 - that value.
void pxconv_mono16_to_u8_rows_inverted(u8* dst, const u16* src, i32 width, i32 rows, i32 src_stride,
                                       i32 dst_stride);
// dst = dst (1 - src c): t = (src c) >> 14, dst = (dst (0x4000 - t)) >> 14 over
// whole rows of 8 values from the first index, rows 32 values apart.
void pf_mono16_erase_rect(void* dst, const void* src, i32 width, i32 rows, i32 first_index, u32 c);
