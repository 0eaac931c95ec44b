// The JPEG codec's arithmetic kernels. Each has a plain scalar form (the
// reference, used by the tests) and a vector form that gives the same bits.
// Blocks are 64 signed 16-bit values in natural order; samples are
// 4 x (sample - 128).
#pragma once

#include "foundation/base.h"

// 64 values = 4 x the inverse DCT of the dequantised coefficients, rounded.
void jpeg_idct8x8(i16* out, i16* scratch, const i16* coef);
void jpeg_idct8x8_scalar(i16* out, i16* scratch, const i16* coef);
// The vector forms jpeg_idct8x8 and jpeg_ycc_to_rgb choose between: AVX2
// where jpeg_wide_usable() (the processor and the system keep 256-bit
// registers), else SSE2. The _avx2 forms may only run where it says so.
bool jpeg_wide_usable();
// Tests: the AVX2 forms on (where usable) or off; returns the previous choice.
// Only while no decode runs.
bool jpeg_wide_select(bool want);
void jpeg_idct8x8_sse2(i16* out, i16* scratch, const i16* coef);
void jpeg_idct8x8_avx2(i16* out, i16* scratch, const i16* coef);

// Reduced inverse transforms, a column pass then a row pass, for 8, 4, 2 or 1
// output points per direction (1/1, 1/2, 1/4, 1/8 size). The column pass
// writes its output rows (stride 8) into scratch for the first `columns`
// columns; the row pass turns `rows` rows of scratch into pieces of 8, 4, 2
// or 1 samples (stride 8). 4 points: the 8-point outputs at 0, 2, 4, 6 from
// coefficients 0 to 3; 2 points: rows 1 and 5, columns 2 and 6 from
// coefficients 0 and 1; 1 point: the DC alone.
typedef void (*JpegColumnPassFn)(i16* scratch, const i16* coef, i32 columns);
typedef void (*JpegRowPassFn)(i16* out, const i16* scratch, i32 unused, i32 rows);
void jpeg_idct_col8(i16* scratch, const i16* coef, i32 columns);
void jpeg_idct_col4(i16* scratch, const i16* coef, i32 columns);
void jpeg_idct_col2(i16* scratch, const i16* coef, i32 columns);
void jpeg_idct_col1(i16* scratch, const i16* coef, i32 columns);
void jpeg_idct_row8(i16* out, const i16* scratch, i32 unused, i32 rows);
void jpeg_idct_row4(i16* out, const i16* scratch, i32 unused, i32 rows);
void jpeg_idct_row2(i16* out, const i16* scratch, i32 unused, i32 rows);
void jpeg_idct_row1(i16* out, const i16* scratch, i32 unused, i32 rows);
// Indexed by the reduction shift 0 to 3 (8, 4, 2, 1 points); the scalar
// tables are the reference forms.
extern const JpegColumnPassFn JPEG_COLUMN_PASSES[4];
extern const JpegRowPassFn JPEG_ROW_PASSES[4];
extern const JpegColumnPassFn JPEG_COLUMN_PASSES_SCALAR[4];
extern const JpegRowPassFn JPEG_ROW_PASSES_SCALAR[4];

// out[i] = coef[i] x table[i], low 16 bits.
void jpeg_dequantise(const i16* table, const i16* coef, i16* out);
// jpeg_dequantise then jpeg_idct8x8 in one (AVX2 only); a block without AC
// coefficients takes the transform's flat result directly.
void jpeg_dequantise_idct_avx2(const i16* table, const i16* coef, i16* out);

// count pixels (a multiple of 4) from the three planes; y = Y/4 + 128,
// B = Cb 0.443 + y, R = Cr 0.3505 + y, G = (Cb -0.086034 + Cr -0.178534) + y.
void jpeg_ycc_to_rgb(const i16* y, const i16* cb, const i16* cr, u32* pixels, i32 count);
void jpeg_ycc_to_rgb_scalar(const i16* y, const i16* cb, const i16* cr, u32* pixels, i32 count);
void jpeg_ycc_to_rgb_sse2(const i16* y, const i16* cb, const i16* cr, u32* pixels, i32 count);
void jpeg_ycc_to_rgb_avx2(const i16* y, const i16* cb, const i16* cr, u32* pixels, i32 count);

// A whole 16 x 16 MCU of 2 x 2 sampled chroma, upsampled as jpeg_upsample_2x
// does (factors 2 and 2) and converted as jpeg_ycc_to_rgb, in one pass (AVX2
// only). Y: the top pair of 8 x 8 blocks at y_top (the right one 64 values
// on), the bottom pair at y_bottom. Cb and Cr: the MCU's block, whose right
// neighbour starts 64 values on, and the block below (with its right
// neighbour likewise), whose first row feeds the MCU's last rows. Pixels:
// 16 x 16, stride 16.
void jpeg_mcu420_to_rgb_avx2(const i16* y_top, const i16* y_bottom, const i16* cb, const i16* cb_below,
                             const i16* cr, const i16* cr_below, u32* pixels);

// Bilinear upsampling in 16.16 steps with 15-bit weights (see the .cpp).
void jpeg_upsample_bilinear(i16* dst, i32 dst_stride, i32 x, i32 y, i32 width, i32 height, const i16* src,
                            i32 src_stride, u32 x_start, u32 y_start, u32 x_step, u32 y_step);
void jpeg_upsample_bilinear_scalar(i16* dst, i32 dst_stride, i32 x, i32 y, i32 width, i32 height, const i16* src,
                                   i32 src_stride, u32 x_start, u32 y_start, u32 x_step, u32 y_step);

// The common case of the above: up-factors u and v of 1 or 2 (not both 1)
// from (1.0, 1.0) with steps 1/u and 1/v, over a source whose (0, 0) is the
// sample at (1.0, 1.0). Reads (width / u + 1) x (height / v + 1) values
// (plus up to 7 more per row); width / u a multiple of 8. Gives the bits of
// jpeg_upsample_bilinear with those arguments.
void jpeg_upsample_2x(i16* dst, i32 dst_stride, const i16* src, i32 src_stride, i32 u, i32 v, i32 width,
                      i32 height);
