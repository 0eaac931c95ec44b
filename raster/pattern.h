// Periodic pattern kernels: sample a small grey (8-bit) or 16-bit image
// buffer as an endlessly repeated tile (papers, textures, screens), for the
// scaled-pattern records of the document engine. Every position wraps around
// the period P = (width x repeat, height) taken from parameters set up with
// IMGBUF_SAMPLE_WRAP; the buffer's margins must be wrap-filled
// (imgbuf_fill_margins mode IMGBUF_MARGIN_WRAP), since the wide reads run a
// few pixels past the period's end and one row past the last.
//
// All have the ResampleKernel shape. A 15-bit output is 0..0x7FFF in a
// 16-bit word; 8-bit values widen to it as (b * 257) >> 1.
#pragma once

#include "raster/imgbuf.h"

// Area average of an 8-bit tile (any u and v) into 8-bit or 16-bit output.
void pattern_area_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
void pattern_area_grey8_to16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
// Bilinear of an 8-bit tile, columns stepping by u.x only (four lanes of
// 16.16 positions), into 8-bit or 15-bit output.
void pattern_bilinear_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
void pattern_bilinear_grey8_to15(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                                 Vec2 start);
// 1:1 copies from the wrapped integer start, one row down per output row.
void pattern_copy8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
void pattern_copy16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
void pattern_copy_grey8_to15(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
// 2:1 in both directions from the wrapped integer start. 8-bit: the floored
// mean of the four; 16-bit: the vertical pairs averaged rounding up and
// limited to 0x7FFF, then the two results likewise.
void pattern_half_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
void pattern_half16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
void pattern_half_grey8_to15(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start);
