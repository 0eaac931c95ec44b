// The flattened canvas of a canvas file ("intg"): the 8-bit blue, green,
// red, alpha pixels in blocks of 256 x 256 (partial at the right and bottom),
// row-major. The chunk: u32 codec "dpcm", u32 size of each block, then per
// block row its blocks left to right and an end marker {0xFF, block columns
// & 255}, zero padding to 4 bytes. A block is {0xFF, block column & 255} and
// one coded row per pixel row: the 8-bit gradient differences of the row
// (the row above a block's first row is zero) through the dpcm coder, four
// channels with a transparent background, else three (alpha not stored).
#pragma once

#include "fileio/codebatch.h"

struct Image32;

#define IMAGE_BLOCK 256

// The image being coded: a block image whose 256 x 256 blocks (row stride
// 256) the display services hand out (missing blocks read as zero; decoding
// needs every block).
struct ImageChunkJob {
    Image32* image;
    i32 width, height;
    u32 channels; // 4 or 3
    FileJobWorkerArea* areas;
    const volatile u8* cancel;
    ProgressRecord* progress;
};

inline i32 image_block_columns(i32 width) { return (width + IMAGE_BLOCK - 1) / IMAGE_BLOCK; }
inline i32 image_block_rows(i32 height) { return (height + IMAGE_BLOCK - 1) / IMAGE_BLOCK; }

// One block (marker included) appended to out.
ErrorCode image_block_encode(CodeBuffer* out, const ImageChunkJob* job, i32 bx, i32 by, FileJobWorkerArea* area);
// One block of size bytes (TILE_CODE_SLACK zero bytes after) into its cell.
ErrorCode image_block_decode(const u8* data, u32 size, const ImageChunkJob* job, i32 bx, i32 by,
                             FileJobWorkerArea* area);

// The same into a cell of w x h pixels (row stride 256 pixels) of the
// caller's.
ErrorCode image_block_decode_cell(const u8* data, u32 size, u8* cell, i32 w, i32 h, u32 channels, i32 bx,
                                  const volatile u8* cancel, FileJobWorkerArea* area);
// Largest coded block: its marker and every row at its longest.
u64 image_block_code_max();

// The codec tag, the block table, the blocks; 0 or the first error.
ErrorCode image_chunk_write_dpcm(Stream* s, const ImageChunkJob* job);
// The same read back into the job's image.
ErrorCode image_chunk_read_dpcm(Stream* s, const ImageChunkJob* job);
