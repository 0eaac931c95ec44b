// Coding in worker batches: the items of a chunk (tile rows, image blocks)
// are coded by the worker pool one item per worker while the calling thread
// writes the batch before to the stream; reading runs the other way round,
// the thread reading the next batch while the workers decode the last one.
// Only the calling thread touches the stream.
#pragma once

#include "foundation/base.h"

struct Stream;

// "The contents of this file is broken."
#define Error_FioBroken 0xE002003Du
// "Insufficient memory."
#define Error_Memory 0xE0030001u
// Cancelled.
#define Error_Cancelled 0x80004004u

// Zero bytes behind every buffer a decoder reads: the bit coder may look up
// to 8 bytes past its code, and the last item of a file may be followed by
// fewer.
#define TILE_CODE_SLACK 8u

// The coders use the per-worker areas of the file jobs (fileio/filejob.h):
// the work values, the code buffer, the zero row and the broken-tile list.
struct FileJobWorkerArea;
struct ProgressRecord;

// A growable byte buffer: one coded item on its way to the stream, or one
// read from it; TILE_CODE_SLACK bytes of room always follow its size.
struct CodeBuffer {
    u8* data;
    size_t capacity;
    u32 size;
};
// Room for n more bytes (and the slack); false when memory runs out.
bool code_buffer_reserve(CodeBuffer* b, size_t n);
void code_buffer_free(CodeBuffer* b);

// Item coders. encode appends item's bytes to out; decode takes them (size
// bytes and TILE_CODE_SLACK zero bytes after); written runs on the calling
// thread after an item's bytes went to the stream (null: nothing).
typedef ErrorCode (*ItemEncodeFn)(void* ctx, i32 item, CodeBuffer* out, FileJobWorkerArea* area);
typedef ErrorCode (*ItemDecodeFn)(void* ctx, i32 item, const u8* data, u32 size, u32 worker, FileJobWorkerArea* area);
typedef ErrorCode (*ItemWrittenFn)(void* ctx, Stream* s, i32 item);
// Runs on the calling thread after an item's bytes were read (null: nothing).
typedef ErrorCode (*ItemReadFn)(void* ctx, Stream* s, i32 item);

struct ItemBatchJob {
    void* ctx;
    ItemEncodeFn encode;
    ItemDecodeFn decode;
    ItemWrittenFn written;
    ItemReadFn read;
    FileJobWorkerArea* areas; // one per worker
    const volatile u8* cancel;
    ProgressRecord* progress; // bytes written or read are added here (may be null)
    u32 workers;          // batch size: batch_worker_count(), or 1
    // Item i belongs to worker (i + stripe_base) mod workers, which codes it
    // with its own area and, decoding, takes tile blocks from its own pools
    // (tile rows: the absolute row, so that a row's blocks come from the
    // pools of the worker that owns the row).
    i32 stripe_base;
};

// Workers of the calling thread's pool (1 without one).
u32 batch_worker_count();

// A table of count u32 sizes (zeros first, patched at the end), then the
// items; the stream ends positioned after the last item, padded to 4 bytes.
// The table's bytes are added to the progress at the end.
ErrorCode items_write_with_table(Stream* s, const ItemBatchJob* job, i32 count);
// The table, then the items decoded; an item above item_max bytes is broken.
// Skips to the next multiple of 4 at the end.
ErrorCode items_read_with_table(Stream* s, const ItemBatchJob* job, i32 count, u64 item_max);
