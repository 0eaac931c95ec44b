// The in-memory byte stream: bytes live in power-of-two sectors made on first
// touch and found through a radix directory, so the stream grows without ever
// moving its data and sectors never written read as zeros. It fills the same
// 19-slot operation table as a file.
#pragma once

#include "foundation/sarray.h"
#include "foundation/stream.h"

#include <windows.h>

#define MEMSTREAM_SECTOR_MIN 64u
#define MEMSTREAM_SECTOR_MAX 262144u
#define MEMSTREAM_ERR_MISSING 9u // a record read met a sector that does not exist

struct FileObject;

struct SectorMemoryStream {
    Stream head;              // memory-stream table, tag 'ms'
    RadixDirectory dir;       // sector number -> sector
    i64 size;
    i64 position;             // 0 .. size
    void* (*alloc)(size_t n); // mem_alloc or mem_alloc_moderated
    void (*free)(void* block);
    i64 sector_mask;          // -sector size
    u32 sector_size;          // power of two, 64 .. 262144
    u32 sector_shift;
    u32 sector_low;           // sector size - 1
    // The sector that holds the position; data is null for a sector that does
    // not exist (it reads as zeros). At most one room is non-zero.
    i64 window_start, window_end;
    u8* window_data;
    u32 write_room, read_room;
    // Maps that straddle a sector end are served from a bounce buffer of a
    // quarter sector.
    i64 bounce_position;
    u8* bounce_data;
    u32 bounce_write_room, bounce_read_room;
    u32 error;                // sticky
    u8 moderated;             // sectors come from the moderated pool set
    u8 borrowed;              // sectors belong to another stream (read only)
};

extern const StreamOperationTable memstream_table;

// Life.
SectorMemoryStream* memstream_create(u32 sector_size, bool moderated);
ErrorCode memstream_destroy(SectorMemoryStream** var);
// Makes stream a reader of source's bytes (same sector size); source must
// outlive it and must not change meanwhile. Writes to a borrowed stream are
// refused with 50.
ErrorCode memstream_share_sectors(SectorMemoryStream* stream, SectorMemoryStream* source);
u32 memstream_sector_size(SectorMemoryStream* ms);
// Drops the fast-path windows (used by the file transfers too).
void memstream_clear_rooms(SectorMemoryStream* ms);
// Points the window at a sector (the rooms are the caller's to set).
void memstream_set_window(SectorMemoryStream* ms, i64 sector_no, u8* data);
// 0 before the end, 38 at it.
ErrorCode memstream_at_end(SectorMemoryStream* ms);

inline Stream* memstream_stream(SectorMemoryStream* ms) { return ms ? &ms->head : nullptr; }

// The 19 slots, callable by name.
ErrorCode memstream_get_error(SectorMemoryStream* ms);
ErrorCode memstream_set_error(SectorMemoryStream* ms, u32 code);
ErrorCode memstream_get_size(SectorMemoryStream* ms, u64* size);
ErrorCode memstream_set_size(SectorMemoryStream* ms, u64 size);
ErrorCode memstream_seek(SectorMemoryStream* ms, i64 offset, i32 origin);
ErrorCode memstream_tell(SectorMemoryStream* ms, u64* position);
ErrorCode memstream_remaining(SectorMemoryStream* ms, u64* count);
ErrorCode memstream_write(SectorMemoryStream* ms, const void* data, u32 n);
ErrorCode memstream_read(SectorMemoryStream* ms, void* buffer, u32 n);
ErrorCode memstream_read_some(SectorMemoryStream* ms, void* buffer, u32 n, u32* count);
ErrorCode memstream_write_zeros(SectorMemoryStream* ms, u32 alignment, i32* count);
ErrorCode memstream_skip(SectorMemoryStream* ms, u32 alignment, i32* count);
ErrorCode memstream_map_write(SectorMemoryStream* ms, u32 n, void** ptr);
ErrorCode memstream_map_read(SectorMemoryStream* ms, u32 n, const void** ptr);
ErrorCode memstream_map_write_commit(SectorMemoryStream* ms, u32 n);
ErrorCode memstream_map_read_commit(SectorMemoryStream* ms, u32 n);
// Slot 17: n bytes from the position into a new stream of the given sector
// size (the moderated flag is the source's).
ErrorCode memstream_copy_range(SectorMemoryStream* ms, i64 n, u32 sector_size, u8 moderated,
                               SectorMemoryStream** out);
// Slot 18: the whole of source written at the position; holes stay holes.
ErrorCode memstream_append(SectorMemoryStream* ms, SectorMemoryStream* source);

// Record access: n contiguous bytes inside one sector. A record never
// straddles two sectors: where it does not fit, the rest of the sector is
// zeroed (writer) or skipped (reader).
void* memstream_write_ptr(SectorMemoryStream* ms, u32 n);
const void* memstream_read_ptr(SectorMemoryStream* ms, u32 n);

// Transfers with host files.
ErrorCode memstream_fill_from_file(SectorMemoryStream* ms, FileObject* file, u64 n, u64* count);
ErrorCode memstream_drain_to_file(SectorMemoryStream* ms, FileObject* file, u64 n, u64* count);
// File slots 17 and 18.
ErrorCode file_read_to_memstream(FileObject* file, i64 n, u32 sector_size, u8 moderated,
                                 SectorMemoryStream** out);
ErrorCode file_write_from_memstream(FileObject* file, SectorMemoryStream* ms);

// Internal to the memory stream's files: the sector, or null when it does not
// exist; with create it is made (zero-filled) when missing, and a failure
// keeps the memory error.
u8* memstream_sector_at(SectorMemoryStream* ms, i64 sector_no, bool create);

// The contents in a movable global memory block behind a header: the given
// header bytes, or with none a non-zero header_size gives a 4-byte size.
ErrorCode memstream_to_hglobal(SectorMemoryStream* ms, const void* header, u32 header_size, HGLOBAL* out);
