// Image buffers: plain uncompressed images of 1, 2, 4 or 8 bytes per pixel
// outside the tiled canvas (decoded files, thumbnails, papers, textures,
// brush tips), reference counted, with margins around every row and two
// margin rows above and below so that sampling kernels read neighbours
// without bounds tests. Rows live in power-of-two segments of at most 2 MB
// held in a sparse array and are reached through row tables.
//
// Also the resampling kernels that scale or affinely map such an image into
// rows of output pixels (area average for reduction, 16.16 bilinear for
// enlargement).
#pragma once

#include "foundation/base.h"
#include "raster/blk.h"
#include "raster/vec2.h"

struct SparseArray;

#define IMGBUF_MAX_SIDE 65535
// Largest segment block: 2 MB.
#define IMGBUF_SEGMENT_MAX 0x200000
// Pixel x = 0 of a row lies this many bytes into its 64-byte aligned slot.
#define IMGBUF_ROW_OFFSET 32

// Margin fill modes.
#define IMGBUF_MARGIN_CLEAR 0
#define IMGBUF_MARGIN_REPLICATE 1
#define IMGBUF_MARGIN_WRAP 2
// Sides of imgbuf_fill_margins_sides (the left and right margins are always filled).
#define IMGBUF_SIDE_TOP 1
#define IMGBUF_SIDE_BOTTOM 2

struct ImageBuffer {
    // Entry j points at the first margin pixel (x = -margin) of row j - 2.
    u8** margin_rows;
    // Entry y, y from -2 to height + 1, points at pixel x = 0 of row y.
    u8** rows;
    SparseArray* segments;      // the segment blocks, index = segment number
    const BlockOps* ops;        // block operations of the pixel size
    i32 refs;                   // changed with atomic operations only
    i32 width, height;          // 1..65535
    // A narrow image is stored this many times side by side (filled by the
    // wrap-around margin fill) so that a row holds at least 8 pixels of 1 or
    // 2 bytes, or 2 pixels of 4 or 8 bytes.
    i32 repeat;
    i32 margin;      // pixels left and right of a row: 8 for 1 and 2 bytes, 4 for 4 and 8
    i32 pixel_bytes; // 1, 2, 4 or 8
    i32 segment_count;
    i32 row_stride;       // bytes from one row to the next inside a segment
    i32 rows_per_segment; // counting the four margin rows in the sequence
    i32 segment_bytes;
};

// Null when a side is outside 1..65535, the pixel size is not 1, 2, 4 or 8, or
// memory runs out (nothing is left allocated). One reference; pixels and
// margins are not initialised.
ImageBuffer* imgbuf_create(i32 width, i32 height, i32 pixel_bytes);
// Adds a reference; returns the buffer (null stays null).
ImageBuffer* imgbuf_retain(ImageBuffer* buf);
// Clears the holder and drops its reference; the last one frees everything.
// A null holder or a holder of null does nothing. Retain and release may run
// on different threads (thumbnails pass between workers and the interface).
void imgbuf_release(ImageBuffer** var);

inline u8* imgbuf_row(const ImageBuffer* buf, i32 y) { return buf->rows[y]; }
template <class T> inline T* imgbuf_row_as(const ImageBuffer* buf, i32 y) { return reinterpret_cast<T*>(buf->rows[y]); }

// Fills the left and right margins of every row and, per bit of sides, the
// two rows above (IMGBUF_SIDE_TOP) and below (IMGBUF_SIDE_BOTTOM):
// replicating the edge pixels, wrapping around (after first copying a narrow
// image's pixels into its repeats), or with zeros (any other mode).
void imgbuf_fill_margins_sides(ImageBuffer* buf, int mode, int sides);
void imgbuf_fill_margins(ImageBuffer* buf, int mode);

// Fills the part of (x0, y0)-(x1, y1), right and bottom exclusive, inside the
// image with the low pixel_bytes bytes of value.
void imgbuf_fill_box(ImageBuffer* buf, i32 x0, i32 y0, i32 x1, i32 y1, u64 value);
void imgbuf_fill_rect(ImageBuffer* buf, i32 x, i32 y, i32 w, i32 h, u64 value);
// Copies into the part of the rectangle inside the image; the source pixel of
// image pixel (x, y) is src[(y - y0) * src_stride + (x - x0)] (stride in
// pixels of the image's size).
void imgbuf_put_box(ImageBuffer* buf, i32 x0, i32 y0, i32 x1, i32 y1, const void* src, i32 src_stride);
void imgbuf_put_rect(ImageBuffer* buf, i32 x, i32 y, i32 w, i32 h, const void* src, i32 src_stride);

// ---- resampling ----

// Sampling modes of imgbuf_resample_setup: through the margins (edge or zero
// margins), or wrapping (row table from row 0, period w x repeat by h).
#define IMGBUF_SAMPLE_MARGINS 0
#define IMGBUF_SAMPLE_WRAP 2

struct ResampleParams {
    double footprint_w, footprint_h; // the box one output pixel covers in the source
    Vec2 u, v;                       // source step of one output pixel right and one row down
    i32 u_fixed[2], v_fixed[2];      // 16.16, truncated towards zero (saturated to the i32 range)
    i32 lane_offsets[4];             // 0, u.x, 2 u.x, 3 u.x in 16.16
    i32 lane_step[4];                // u.x in 16.16, four times
    i32 lane_step4[4];               // 4 u.x in 16.16, four times
    // Largest power of two not above the integer part of u.x (1 below 2),
    // three times, and twice its base-2 logarithm.
    i32 box_size[3];
    i32 box_log2_twice;
    float out_limit[4];  // output range c
    float area_scale[4]; // (c / r) / (footprint_w * footprint_h)
    float range_scale[4]; // c / r
    Vec2 origin;         // (margin, 2) through the margins, (0, 0) wrapping
    Vec2 clamp;          // largest sample coordinates, in the origin's frame
    u8** rows;           // margin row table, or the row table when wrapping
    i32 oversize;        // 1 when a step component exceeds the source width or height
};

// Clears and fills out for sampling buf with column step u and row step v,
// input value range r and output range c. The footprint is the box of the
// four edge midpoints of the parallelogram spanned by u and v.
void imgbuf_resample_setup(const ImageBuffer* buf, int mode, Vec2 u, Vec2 v, double r, double c,
                           ResampleParams* out);

// One block of output rows: pixel (i, j) of dst covers the source from
// start + i u + j v; dst_stride counts output pixels. No allocation.
typedef void (*ResampleKernel)(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                               Vec2 start);

// 16.16 bilinear at the output pixel's centre; output range = input range.
void imgbuf_scale_bilinear_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                                 Vec2 start);
void imgbuf_scale_bilinear_mono16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                                  Vec2 start);
// Each colour channel limited to the pixel's alpha.
void imgbuf_scale_bilinear_color16x4(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                                     Vec2 start);
// Area average over the footprint, weighted by exact overlap, scaled from
// range r to c and limited to c.
void imgbuf_scale_area_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                             Vec2 start);
void imgbuf_scale_area_mono16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                              Vec2 start);
// Each channel saturated to 0..255.
void imgbuf_scale_area_bgra8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                             Vec2 start);
// Each channel saturated to -32768..32767.
void imgbuf_scale_area_color16x4(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                                 Vec2 start);
// 8-bit source, the grey value in all four bytes of a 32-bit output pixel.
void imgbuf_scale_area_grey8_to_bgra8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                                      Vec2 start);
