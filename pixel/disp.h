// View rendering kernels: the display colour lookup applied to composed
// tiles, and the display resampling that fills a view window's 32-bit image
// from the 8-bit display image through the view's affine transform.
// Leaf routines: they allocate nothing, report nothing and keep no state.
#pragma once

#include "foundation/base.h"

// Colour lattice of 33 x 33 x 33 entries of three u16 (blue, green, red,
// 0x4000 = 1.0); entry (b, g, r) is number b * 1089 + g * 33 + r, lattice
// point k standing for the value k * 512. The kernels read 16 bytes at every
// entry they address, and an input of 1.0 addresses the plane or line beyond
// the lattice with a zero weight: a lattice buffer must be DISPLAY_LUT3D_BYTES
// long (6742 readable bytes after the last entry).
enum : u32 {
    DISPLAY_LUT3D_ENTRIES = 33 * 33 * 33,
    DISPLAY_LUT3D_BYTES = DISPLAY_LUT3D_ENTRIES * 6 + 6742,
    DISPLAY_LUT1D_BYTES = 33 * 2 + 14,
};
typedef u16 DisplayLut3d;  // addressed as raw u16 triples
typedef u16 DisplayLut1d;  // 33 grey values

// In place over n pixels (n >= 1).
void disp_lut3d_color16x4(u64* pixels, i32 n, const DisplayLut3d* lut);
// n (value, alpha) pixels at the start of a buffer of 8n bytes become n colour
// pixels (v, v, v, alpha), written from the last pixel backwards.
void disp_lut1d_dual16x2_to_color16x4(void* pixels, i32 n, const DisplayLut1d* lut);
void disp_lut3d_bgra8(u32* pixels, i32 n, const DisplayLut3d* lut);
// Grey 8-bit image: the red byte is the grey value; writes (v, v, v, fourth byte).
void disp_lut1d_grey_bgra8(u32* pixels, i32 n, const DisplayLut1d* lut);

// The area filter of one view: 256 entries (y phase * 16 + x phase) of 32, 64
// or 128 bytes: a u16 tap count, then taps {u16 weight, i16 offset dy*256+dx}
// whose weights sum to 256.
typedef u8 FootprintTable;

// What the view renderer hands the resampling kernels for one frame.
struct ViewResampleParams {
    double footprint_min[2];   // added to a sub-block's source position: lower corner read
    double footprint_max[2];   // upper corner read
    double source_size[2];     // display image width, height
    double source_size_ext[2]; // width + 1, height + 1 (selection forms)
    double subblock_step[2];   // source displacement between 8-pixel sub-blocks
    double eight_row_step[2];  // not read by the kernels
    double band_start[2];      // added to the band's start position
    double half_band_step[2];  // upper to lower eight-row half of a band
    double pixel_centre[2];    // half a per-pixel plus half a per-row step
    i32 dst_band_offset, dst_half_offset, dst_subblock_offset;    // bytes
    i32 mask_band_offset, mask_half_offset, mask_subblock_offset; // bytes
    double pixel_step[2];      // one window pixel to the next in a row
    double next_row_step[2];   // end of a sub-block row to the next row's start
    i32 pixel_step_fx[2];      // the same steps in 16.16 for the area filter
    i32 next_row_step_fx[2];
    i32 dst_row_advance;       // bytes from the end of a sub-block row to the next
    i32 mask_row_advance;      // 2, or -2 bottom-up
    i32 canvas_pixel_step[2];  // 16.16, read by the outline kernel
    i32 canvas_row_step[2];
    i32 window_stride;
    // Magnifying filter: a fraction's weight is round((clamp(f, lower, upper)
    // - lower) * scale), which the scale keeps within 0..16. A neighbour of
    // weight 0 is not read.
    double frac_lower[2], frac_upper[2], frac_scale[2];
    const FootprintTable* footprints;
    // grid[block row][block column]: 256 x 256 pixels, rows of 1024 bytes.
    const u32* const* const* grid;
    // edge_lines[0]: per block column, the first pixel row (above the image);
    // [2] the last pixel row (below); [1] per block row the last pixel column
    // (right); [3] the first pixel column (left).
    const u32* const* const* edge_lines;
    u32 grid_width, grid_height;
    u32 fill_colour;
};

// One band: 16 window rows, 16 * count pixels wide, from source position
// (x, y) of its first window pixel. scratch: 256 x 256 u32 of the worker.
typedef void (*DispResampleFn)(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);

void disp_area_resample_16(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);
void disp_area_resample_32(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);
void disp_area_resample_64(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);
void disp_area_resample_sel_16(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);
void disp_area_resample_sel_32(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);
void disp_area_resample_sel_64(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);
void disp_magnify_resample(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);
void disp_magnify_resample_sel(const ViewResampleParams* p, i32 count, double x, double y, u32* scratch, u8* dst, u8* mask);

// The plain band kernels above choose by processor between these forms
// (area 16, 32, 64 and magnify), which give the same bytes: the 128-bit ones,
// and ones with 256-bit rows that run only where disp_resample_wide_usable().
extern const DispResampleFn disp_resample_narrow[4];
extern const DispResampleFn disp_resample_wide[4];
bool disp_resample_wide_usable();

// One 8 x 8 sub-block from a 256-pixel-wide source (src addresses the
// origin), position s relative to that origin (pixel-centre offset included).
typedef void (*DispBlockFn)(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);
void disp_area_block_16(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);
void disp_area_block_32(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);
void disp_area_block_64(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);
void disp_area_block_sel_16(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);
void disp_area_block_sel_32(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);
void disp_area_block_sel_64(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);
void disp_magnify_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);
void disp_magnify_block_sel(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask);

// Copy [x0, x1) x [y0, y1) of the display image into scratch (256 pixels per
// row, the corner at its start). fill: outside the image is the fill colour;
// clamp: above/below repeat the edge line of the block column, left/right the
// edge pixel of the block row, corners the fill colour.
void disp_gather_fill(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1);
void disp_gather_clamp(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1);
