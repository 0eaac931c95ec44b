// Row adapters between image codecs (rows of pixels) and layers (grids of
// 32 x 32 tiles), one band of 32 rows (a tile row) at a time:
//   the row sink writes decoded rows into a layer (import);
//   the row reader reads rows out of a layer for an encoder (export);
//   the composite row reader reads rows of the job's export composite.
// All state lives in the job's band fields. Tiles that end up uniform when a
// band is released shrink back to solid (or empty) slots at once, so
// importing a flat image costs no tile memory.
#pragma once

#include "fileio/filejob.h"

// Default converters when none is given. Codec rows: 8-bit B, G, R, A
// premultiplied for colour layers, grey and alpha for grey layers, one grey
// byte for layer masks (inverted masks store the complement).
extern const RowConverter row_sink_bgra8_to_color;
extern const RowConverter row_sink_bgra8_to_grey;
extern const RowConverter row_sink_grey8_to_mask;
extern const RowConverter row_sink_grey8_to_mask_inverted;
extern const RowConverter row_reader_color_to_bgra8; // straight alpha
extern const RowConverter row_reader_grey_to_ga8;    // straight alpha
extern const RowConverter row_reader_mask_to_grey8;
extern const RowConverter row_reader_mask_to_grey8_inverted;

// Import. begin: the converter (picked by the layer when null: a layer mask
// by bit 0 of its "ivlm" attribute; a raster layer by depth, 87 for a depth
// without one; any other type discards its rows, still counting progress).
ErrorCode row_sink_begin(FileJob* job, Layer* layer, const Rect* rect, u32 weight, RowConverter converter);
// Row y, pixels [x0, x1) of the source (bits per pixel of its layout),
// clipped to the rectangle. ERR_CANCELLED once the request is cancelled,
// ERR_NOMEM when a band's blocks cannot be had.
ErrorCode row_sink_write(FileJob* job, i32 x0, i32 x1, i32 y, const void* source, u32 bits_per_pixel,
                         const void* argument);
void row_sink_end(FileJob* job);
// Parallel import into the sink's layer (decoders that write tiles from
// several workers): worker `index` of `count` makes its stripe of the
// transfer's tile rows writable (open) or shrinks their uniform tiles back
// (close). Between the two, row_sink_block gives the 32 x 32 block of a tile
// (tile column and row), or null outside the layer's grid.
ErrorCode row_sink_open_rows(FileJob* job, i32 count, i32 index);
void row_sink_close_rows(FileJob* job, i32 count, i32 index);
void* row_sink_block(FileJob* job, i32 column, i32 row);

// Export. begin: the converter (picked by the layer when null: layer masks
// by "ivlm", raster, linework, shape and text layers by depth, 87 for other
// depths; other types FILE_ERR_NO_PIXELS).
ErrorCode row_reader_begin(FileJob* job, Layer* layer, const Rect* rect, u32 weight, RowConverter converter);
ErrorCode row_reader_read(FileJob* job, i32 x0, i32 x1, i32 y, void* destination, u32 bits_per_pixel,
                          const void* argument);
void row_reader_end(FileJob* job);
void row_reader_set_weight(FileJob* job, u32 weight);
void row_reader_progress(FileJob* job);

// The 32-bit pixels [x0, x1) of row y of level 0 of the export composite.
ErrorCode composite_read_row(FileJob* job, i32 x0, i32 x1, i32 y, void* destination, u32 bits_per_pixel);
// The same pixels [0, width) as planes of bytes: planes[i][x] is byte
// components[i] (0 to 3: B, G, R, A) of pixel x, for a writer that codes one
// channel at a time (no interleaved row is made and taken apart again).
ErrorCode composite_read_row_planes(FileJob* job, i32 width, i32 y, u8* const* planes, const i8* components, u32 n);
