// The flattened canvas in coded 256 x 256 blocks.
#include "fileio/imgchunk.h"

#include <cstring>

#include "document/display.h"
#include "document/layertag.h"
#include "fileio/dpcm.h"
#include "fileio/filejob.h"
#include "fileio/pixchunk.h"
#include "foundation/stream.h"
#include "pixel/convert.h"

namespace {

// Returns null when the display service is not set or hands out no block. Encoding then codes the
// block as zeros, while decoding stops with Error_Memory because it has nowhere to write.
u8* cell_of(const ImageChunkJob* j, i32 bx, i32 by)
{
    u32* b = display_services.image_block ? display_services.image_block(j->image, bx * IMAGE_BLOCK, by * IMAGE_BLOCK)
                                          : nullptr;
    return reinterpret_cast<u8*>(b);
}

// Pixels of block b that lie inside the image along one axis. For a width of 600, blocks 0 and 1
// give 256 and block 2 gives 600 - 512 = 88.
inline i32 block_extent(i32 size, i32 b) { return size - b * IMAGE_BLOCK < IMAGE_BLOCK ? size - b * IMAGE_BLOCK : IMAGE_BLOCK; }

struct BlockCtx {
    const ImageChunkJob* job;
    i32 columns;
};

// Items number the blocks row by row, so with 3 columns item 5 is column 2 of block row 1. Reading
// splits the number the same way.
ErrorCode block_encode(void* ctx, i32 item, CodeBuffer* out, FileJobWorkerArea* area)
{
    const BlockCtx* c = static_cast<BlockCtx*>(ctx);
    return image_block_encode(out, c->job, item % c->columns, item / c->columns, area);
}

ErrorCode block_decode(void* ctx, i32 item, const u8* data, u32 size, u32, FileJobWorkerArea* area)
{
    const BlockCtx* c = static_cast<BlockCtx*>(ctx);
    return image_block_decode(data, size, c->job, item % c->columns, item / c->columns, area);
}

// After the last block of a block row: {0xFF, block columns & 255}.
ErrorCode row_end_written(void* ctx, Stream* s, i32 item)
{
    const BlockCtx* c = static_cast<BlockCtx*>(ctx);
    // With 3 columns only items 2, 5 and 8 and so on are followed by a marker.
    if (item % c->columns != c->columns - 1) return 0;
    const u8 m[2] = {0xFF, (u8)c->columns};
    return stream_write(s, m, 2);
}

ErrorCode row_end_read(void* ctx, Stream* s, i32 item)
{
    const BlockCtx* c = static_cast<BlockCtx*>(ctx);
    if (item % c->columns != c->columns - 1) return 0;
    u8 m[2];
    const ErrorCode e = stream_read(s, m, 2);
    if (e) return e;
    // Only the low byte of the column count is stored, so 300 columns are compared as 44.
    return m[0] == 0xFF && m[1] == (u8)c->columns ? 0 : Error_FioBroken;
}

} // namespace

ErrorCode image_block_encode(CodeBuffer* out, const ImageChunkJob* job, i32 bx, i32 by, FileJobWorkerArea* area)
{
    const i32 w = block_extent(job->width, bx), h = block_extent(job->height, by);
    const u8* cell = cell_of(job, bx, by);
    if (!code_buffer_reserve(out, 2)) return Error_Memory;
    out->data[out->size] = 0xFF;
    out->data[out->size + 1] = (u8)bx;
    out->size += 2;
    const u8* prev = area->zero_row;
    // The worker's value row is filled as u16 differences here and handed to the coder as i16,
    // sharing the same memory.
    u16* res = reinterpret_cast<u16*>(area->values);
    for (i32 y = 0; y < h; y++) {
        // A missing block reads its rows from the zero row, which also stands above each block's
        // first row, so nothing here may write to it.
        const u8* row = cell ? cell + (size_t)y * IMAGE_BLOCK * 4 : area->zero_row;
        row_predict_gradient(res, row, prev, w);
        // Space for the longest possible row is reserved first, since the coder writes straight
        // into the buffer. The write address is formed only after the reserve.
        if (!code_buffer_reserve(out, dpcm_bound((u32)w, job->channels))) return Error_Memory;
        out->size += dpcm_encode(out->data + out->size, area->values, (u32)w, 4, job->channels);
        prev = row;
    }
    return 0;
}

ErrorCode image_block_decode(const u8* data, u32 size, const ImageChunkJob* job, i32 bx, i32 by,
                             FileJobWorkerArea* area)
{
    u8* cell = cell_of(job, bx, by);
    if (!cell) return Error_Memory;
    return image_block_decode_cell(data, size, cell, block_extent(job->width, bx), block_extent(job->height, by),
                                   job->channels, bx, job->cancel, area);
}

ErrorCode image_block_decode_cell(const u8* data, u32 size, u8* cell, i32 w, i32 h, u32 channels, i32 bx,
                                  const volatile u8* cancel, FileJobWorkerArea* area)
{
    // The marker carries the column modulo 256, so block column 256 is checked against 0.
    if (size < 2 || data[0] != 0xFF || data[1] != (u8)bx) return Error_FioBroken;
    u32 at = 2;
    const u8* prev = area->zero_row;
    for (i32 y = 0; y < h; y++) {
        if (cancel && *cancel) return Error_Cancelled;
        u8* row = cell + (size_t)y * IMAGE_BLOCK * 4;
        // The limit includes the slack bytes after the block, so a damaged row may end beyond
        // size. The next row is then refused here, before size - at could wrap.
        const u32 used = at <= size ? dpcm_decode_bounded(data + at, size - at + TILE_CODE_SLACK, area->values,
                                                          (u32)w, 4, channels)
                                    : 0;
        if (!used) return Error_FioBroken;
        at += used;
        row_unpredict_gradient(row, prev, reinterpret_cast<const u16*>(area->values), w);
        // The next row's differences are relative to this finished row, so rows must be decoded
        // from top to bottom.
        prev = row;
    }
    // Catches a last row that ran into the slack; unused bytes at the end of the block are
    // accepted.
    return at <= size ? 0 : Error_FioBroken;
}

ErrorCode image_chunk_write_dpcm(Stream* s, const ImageChunkJob* job)
{
    u8 tag[4];
    tag_to_bytes(PIXCHUNK_CODEC_DPCM, tag);
    ErrorCode e = stream_write(s, tag, 4);
    BlockCtx ctx = {job, image_block_columns(job->width)};
    ItemBatchJob b = {&ctx, block_encode, nullptr, row_end_written, nullptr, job->areas, job->cancel, job->progress,
                      batch_worker_count(), 0};
    if (!e) e = items_write_with_table(s, &b, ctx.columns * image_block_rows(job->height));
    return e;
}

ErrorCode image_chunk_read_dpcm(Stream* s, const ImageChunkJob* job)
{
    u8 tag[4];
    ErrorCode e = stream_read(s, tag, 4);
    if (e) return e;
    if (tag_from_bytes(tag) != PIXCHUNK_CODEC_DPCM) return Error_FioBroken;
    BlockCtx ctx = {job, image_block_columns(job->width)};
    ItemBatchJob b = {&ctx, nullptr, block_decode, nullptr, row_end_read, job->areas, job->cancel, job->progress,
                      batch_worker_count(), 0};
    return items_read_with_table(s, &b, ctx.columns * image_block_rows(job->height), image_block_code_max());
}

// Counts a full block with four channels, so one limit serves partial and three-channel blocks
// too.
u64 image_block_code_max() { return 2 + (u64)IMAGE_BLOCK * dpcm_bound(IMAGE_BLOCK, 4); }
