// Row conversions between the tile formats and 8-bit layouts: the row and
// tile slots of the format records, the DIB row converter tables of the BMP
// and TGA readers, 8-bit export and import, power-of-two reducers, the 8-bit
// image utilities (2 x 2 reduce, thumbnail rows, 24-bit packing) and the
// byte gradient predictor of the canvas file.
//
// 8-bit layouts: BGRA8 (blue, green, red, alpha; premultiplied unless called
// straight), BGR0 (fourth byte 0), GA8 (grey, alpha). 8-bit values widen to
// 0..0x4000 as v * 64 + (v >> 2) + ((v + 1) >> 8) and narrow back as
// ((v + 32) * 1020) >> 16. Nothing here allocates or checks its arguments.
#pragma once

#include "foundation/base.h"

// Row and tile slots: (destination, source, n pixels) in the slot's format.
void pf_color16x4_from_color16x4(void* dst, const void* src, i32 n);
void pf_dual16_from_color16x4(void* dst, const void* src, i32 n);
void pf_mono16_from_color16x4(void* dst, const void* src, i32 n);
void pf_color16x4_from_bgra8(void* dst, const void* src, i32 n);
void pf_dual16x2_from_bgra8(void* dst, const void* src, i32 n);
void pf_mono16_from_bgra8(void* dst, const void* src, i32 n);
void pf_color16x4_from_dual16(void* dst, const void* src, i32 n);
void pf_dual16x2_from_dual16(void* dst, const void* src, i32 n);
void pf_mono16_from_dual16(void* dst, const void* src, i32 n);
void pf_color16x4_from_mono16(void* dst, const void* src, i32 n);
void pf_dual16x2_from_mono16(void* dst, const void* src, i32 n);
void pf_mono16_from_mono16(void* dst, const void* src, i32 n);
// Brings a tile of a first-generation canvas into range; dst may be src.
void pf_color16x4_normalize_tile(void* dst, const void* src);
void pf_mono16_normalize_tile(void* dst, const void* src);

// count 4-byte entries (blue, green, red, ignored) to opaque colour pixels;
// entries count..255 set to 0; count 0 leaves dst untouched. Returns dst.
u64* pf_color16x4_palette_from_bgra8(u64* dst, const u8* src, i32 count);

// What a DIB row converter reads besides the rows; filled by the image
// readers. Channel order in the arrays: alpha, red, green, blue.
struct DibRowFormat {
    const void* palette; // u64 colour pixels (colour, grey tables) or 4-byte BGRA8 (thumbnail table)
    u32 masks[4];
    u32 shifts[4]; // position of each mask's lowest bit
    u32 bits[4];   // bits in each mask
};

enum DibSourceFormat : u8 {
    DIB_FMT_PAL1 = 0,
    DIB_FMT_PAL4 = 1,
    DIB_FMT_PAL8 = 2,
    DIB_FMT_MONO1 = 3,
    DIB_FMT_GREY4 = 4,
    DIB_FMT_GREY8 = 5,
    DIB_FMT_RGB555 = 6,
    DIB_FMT_RGB565 = 7,
    DIB_FMT_BGR24 = 8,
    DIB_FMT_BGRX32 = 9,
    DIB_FMT_BGRA32 = 10,
    DIB_FMT_FIELDS16 = 11,
    DIB_FMT_FIELDS32 = 12,
    DIB_FMT_RGB101010 = 13,
    DIB_FMT_COUNT = 14,
};

// A DIB in memory as an image reader describes it (offsets from the base of
// its bytes). Codes 7 and 11 to 13 need the masks of row.
struct DibInfo {
    DibRowFormat row; // palette (converted colour pixels) and masks
    u32 format;       // DibSourceFormat
    i32 width, height;
    i32 stride; // bytes from one stored row to the next
    u32 bits_per_pixel;
    u32 palette_count; // 4-byte BGRA entries at palette_offset (at most 256 used)
    u32 palette_offset;
    u32 pixel_offset;
    u8 top_down; // 0: the first stored row is the bottom one
};

// (destination, source row, width, rows, destination stride in pixels,
// source stride in bytes, format); rows advance by the strides (the source
// stride may be negative for bottom-up images).
typedef void (*DibRowConverter)(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride,
                                const DibRowFormat* fmt);

// Indexed by DibSourceFormat; a null entry means the format cannot go that way.
extern const DibRowConverter dib_row_converters_color[DIB_FMT_COUNT]; // to pf_color16x4
extern const DibRowConverter dib_row_converters_grey[DIB_FMT_COUNT];  // to pf_dual16x2
extern const DibRowConverter dib_row_converters_thumb[DIB_FMT_COUNT]; // to BGR0

#define DIBROW_DECLARE(name)                                                                             \
    void name(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride, const DibRowFormat* fmt);
DIBROW_DECLARE(dibrow_1bpp_to_color16x4)
DIBROW_DECLARE(dibrow_4bpp_to_color16x4)
DIBROW_DECLARE(dibrow_8bpp_to_color16x4)
DIBROW_DECLARE(dibrow_rgb555_to_color16x4)
DIBROW_DECLARE(dibrow_fields16_to_color16x4)
DIBROW_DECLARE(dibrow_bgr24_to_color16x4)
DIBROW_DECLARE(dibrow_bgrx32_to_color16x4)
DIBROW_DECLARE(dibrow_bgra32_to_color16x4)
DIBROW_DECLARE(dibrow_fields32_to_color16x4)
DIBROW_DECLARE(dibrow_1bpp_to_dual16)
DIBROW_DECLARE(dibrow_4bpp_to_dual16)
DIBROW_DECLARE(dibrow_8bpp_to_dual16)
DIBROW_DECLARE(dibrow_1bpp_to_bgr0)
DIBROW_DECLARE(dibrow_4bpp_to_bgr0)
DIBROW_DECLARE(dibrow_8bpp_to_bgr0)
DIBROW_DECLARE(dibrow_fields16_to_bgr0)
DIBROW_DECLARE(dibrow_fields32_to_bgr0)
// Also callable without a format (it may be null).
DIBROW_DECLARE(dibrow_rgb555_to_bgr0)
DIBROW_DECLARE(dibrow_bgr24_to_bgr0)
DIBROW_DECLARE(dibrow_bgrx32_to_bgr0)
DIBROW_DECLARE(dibrow_bgra32_over_white)
#undef DIBROW_DECLARE

// 8-bit export: (source, destination, width, rows, source stride in pixels,
// destination stride in bytes). Straight export divides exactly by alpha.
void img_color16x4_to_bgra8_straight(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);
void img_color16x4_to_bgra8_over_white(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);
void img_dual16_to_ga8_straight(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);
// 8-bit import: (destination, source, width, rows, destination stride in
// pixels, source stride in bytes).
void img_bgra8_over_white_to_color16x4(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride);
void img_ga8_to_dual16(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride);
void img_ga8_over_white_to_dual16(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride);
void img_grey8_to_dual16(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride);
void img_bgrx32_red_to_dual16(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride);

// Each destination pixel is the per-byte sum over a 2^k x 2^k source block
// >> 2k; strides in pixels; dst may be src (same stride).
void img_reduce_pow2_bgra8(u32* dst, i32 dst_stride, i32 w, i32 rows, i32 k, const u32* src, i32 src_stride);
// For columns first..end-1, sums[c] (four sums per column for BGRA8) gains
// the next 2^k source bytes (pixels), read in order from src.
void img_sum_pow2_grey8(u32* sums, const u8* src, i32 first, i32 end, i32 k);
void img_sum_pow2_bgra8(u32* sums, const u8* src, i32 first, i32 end, i32 k);
// byte = sum >> shift, and the sum is cleared.
void img_sums_to_grey8(u8* dst, u32* sums, i32 n, i32 shift);
void img_sums_to_bgra8(u8* dst, u32* sums, i32 n, i32 shift);
// Writes only byte `channel` (0..3) of each 4-byte destination pixel.
void img_sums_to_channel8(u8* dst, u32* sums, i32 n, i32 shift, i32 channel);

// 8-bit image utilities.
// out (x, y) = avg(avg(s(2x, 2y), s(2x, 2y+1)), avg(s(2x+1, 2y), s(2x+1, 2y+1))) per byte.
void img_reduce2x2_bgra8(u32* dst, i32 dst_stride, i32 w, i32 rows, const u32* src, i32 src_stride);
// Copies bytes and widens the running range (low 16 bits of *min and *max).
void img_copy8_minmax(u8* dst, i32 dst_stride, i32 w, i32 rows, const u8* src, i32 src_stride, u32* min, u32* max);
void img_copy32_rows(const u32* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);
void img_bgra8_over_white_to_bgr24(const u32* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);
void img_bgrx32_to_bgr24(const u32* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride);

// Clamped gradient predictor over the 4 bytes of each pixel: prediction =
// clamp(left + up - up_left, 0, 255), residual = byte - prediction as 16 bits.
void row_predict_gradient(u16* residuals, const u8* row, const u8* prev, i32 count);
void row_unpredict_gradient(u8* row, const u8* prev, const u16* residuals, i32 count);
