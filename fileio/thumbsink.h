// The thumbnail sink: decoded rows averaged down into a small ImageBuffer by
// a power of two, 2^s x 2^s source pixels per thumbnail pixel. The thumbnail
// is (width >> s) x (height >> s): the pixels of a partial last column and
// row are dropped. The planar form takes one 8-bit channel per call (PSD
// thumbnails) into one byte of each 4-byte thumbnail pixel.
#pragma once

#include "fileio/filejob.h"

// In the limiting dimension (width when target height / height >= target
// width / width, else height) the halvings after which the size is below
// twice the target, at most limit and at most 12 (a 32-bit column sum holds
// 2^24 pixels of 255).
u32 thumb_reduction_level(i32 width, i32 height, i32 target_width, i32 target_height, u32 limit);
// The shift for the job's target size, lowered until neither reduced side is
// 0, and the thumbnail image (job->thumb_image). 14 when it cannot be made.
ErrorCode thumb_sink_create(FileJob* job, u32 limit, i32 width, i32 height, u32 bytes_per_pixel);
// Creates the sink for 1 (grey) or 4 (B, G, R, A) bytes per pixel with the
// converter from the codec's rows (null: rows come in that layout) and its
// two buffers. 14 when memory runs out, 87 for another pixel size.
ErrorCode thumb_sink_begin(FileJob* job, u32 limit, i32 width, i32 height, u32 bytes_per_pixel,
                           RowConverter converter);
// Adds source row y, pixels [x0, x1) (bits per pixel of the codec's layout);
// a null source only moves to y's band. ERR_CANCELLED once the request is
// cancelled; rows at or beyond the height are ignored.
ErrorCode thumb_sink_row(FileJob* job, i32 x0, i32 x1, i32 y, const void* source, u32 bits_per_pixel,
                         const void* argument);
// Writes the last summed row.
void thumb_sink_flush(FileJob* job);
// Frees both buffers; the image stays with the job (and its item).
void thumb_sink_free(FileJob* job);

// Planar form: a 4-byte thumbnail cleared to zero; each call brings the
// first `count` pixels of row y of one channel (0..3).
ErrorCode thumb_sink_begin_planar(FileJob* job, u32 limit, i32 width, i32 height);
ErrorCode thumb_sink_row_planar(FileJob* job, i32 count, i32 y, const u8* source, u32 channel);
void thumb_sink_flush_planar(FileJob* job, u32 channel);
void thumb_sink_free_planar(FileJob* job);
// Copies byte `from` of every thumbnail pixel (stride bytes apart) to byte `to`.
void thumb_copy_channel(FileJob* job, u32 from, u32 to, u32 stride);
