// The common stream interface: every stream object (host files, memory
// streams, the font engine's streams) starts with a pointer to one table of 19
// operations and a four-character tag, so code written against the table reads
// and writes memory and files alike.
#pragma once

#include "foundation/base.h"

struct Stream;
struct SectorMemoryStream;

// Four-character tags, most significant byte first.
#define STREAM_TAG_FILE 0x66696C65u // 'file'
#define STREAM_TAG_FMAP 0x666D6170u // 'fmap'
#define STREAM_TAG_MS 0x00006D73u   // 'ms'
#define STREAM_TAG_GFF 0x00676666u  // 'gff'
#define STREAM_TAG_MF 0x00006D66u   // 'mf'

// Results shared by every stream kind.
#define STREAM_ERR_NULL 6u          // null stream
#define STREAM_ERR_BADMAP 13u       // bad mapping request
#define STREAM_ERR_NOMEM 14u        // out of memory
#define STREAM_ERR_EOF 38u          // end of stream
#define STREAM_ERR_DISKFULL 39u     // fewer bytes written than asked
#define STREAM_ERR_UNSUPPORTED 50u  // the stream kind lacks the operation
#define STREAM_ERR_BADARG 87u       // bad argument
#define STREAM_ERR_NEGATIVE 131u    // negative position
#define STREAM_ERR_BEYOND_END 132u  // position beyond the end of a read-only stream
#define STREAM_ERR_BADPATH 161u     // bad path
#define STREAM_ERR_BUSY 170u        // buffer busy
#define STREAM_ERR_NOMAP 5023u      // commit without a matching map

// Seek origins (named apart from the COM header's STREAM_SEEK_* enumerators).
#define STREAM_ORIGIN_SET 0
#define STREAM_ORIGIN_CUR 1
#define STREAM_ORIGIN_END 2

// The 19 operations, in slot order. The stream is always the first argument
// and every slot returns an ErrorCode.
struct StreamOperationTable {
    ErrorCode (*get_error)(Stream* s);                                            // 0
    ErrorCode (*set_error)(Stream* s, u32 code);                                  // 1
    ErrorCode (*get_size)(Stream* s, u64* size);                                  // 2
    ErrorCode (*set_size)(Stream* s, u64 size);                                   // 3
    ErrorCode (*seek)(Stream* s, i64 offset, i32 origin);                         // 4
    ErrorCode (*tell)(Stream* s, u64* position);                                  // 5
    ErrorCode (*remaining)(Stream* s, u64* count);                                // 6
    ErrorCode (*flush)(Stream* s);                                                // 7
    ErrorCode (*write)(Stream* s, const void* data, u32 n);                       // 8
    ErrorCode (*read)(Stream* s, void* buffer, u32 n);                            // 9
    ErrorCode (*read_some)(Stream* s, void* buffer, u32 n, u32* count);           // 10
    ErrorCode (*write_zeros)(Stream* s, u32 alignment, i32* count);               // 11
    ErrorCode (*skip)(Stream* s, u32 alignment, i32* count);                      // 12
    ErrorCode (*map_write)(Stream* s, u32 n, void** ptr);                         // 13
    ErrorCode (*map_read)(Stream* s, u32 n, const void** ptr);                    // 14
    ErrorCode (*map_write_commit)(Stream* s, u32 n);                              // 15
    ErrorCode (*map_read_commit)(Stream* s, u32 n);                               // 16
    ErrorCode (*read_to_memstream)(Stream* s, i64 n, u32 sector_size, u8 moderated,
                                   SectorMemoryStream** out);                     // 17
    ErrorCode (*write_from_memstream)(Stream* s, SectorMemoryStream* ms);         // 18
};

static_assert(sizeof(StreamOperationTable) == 19 * sizeof(void*), "19 slots");

// The head of every stream object.
struct Stream {
    const StreamOperationTable* ops;
    u32 tag;
};

// Pad and skip: the alignment is the largest power of two not above the given
// value (0 counts as 1), and the count is the distance from the position to
// the next multiple of it.
inline u32 stream_align_count(u64 position, u32 alignment) {
    if (alignment <= 1) return 0;
    u32 a = 1u << (31 - __builtin_clz(alignment));
    return (u32)((a - (position & (a - 1))) & (a - 1));
}

// Bytes move in pieces of at most this many during pad and skip.
#define STREAM_PAD_PIECE 256u

// Fillers for slots a stream kind lacks: each returns 50 (or 6 for null, or
// the kept error), by the common rules.
ErrorCode stream_unsupported_seek(Stream* s, i64 offset, i32 origin);
ErrorCode stream_unsupported_size(Stream* s, u64 size);
ErrorCode stream_unsupported_map_write(Stream* s, u32 n, void** ptr);
ErrorCode stream_unsupported_map_read(Stream* s, u32 n, const void** ptr);
ErrorCode stream_unsupported_commit(Stream* s, u32 n);
ErrorCode stream_unsupported_to_memstream(Stream* s, i64 n, u32 sector_size, u8 moderated,
                                          SectorMemoryStream** out);
ErrorCode stream_unsupported_from_memstream(Stream* s, SectorMemoryStream* ms);
ErrorCode stream_unsupported_flush(Stream* s);

// Dispatch through the table. A null stream (or one with no table, such as a
// mapped file object) gives 6; out arguments are cleared first.
#define STREAM_DISPATCH_(slot, ...)                                        \
    if (!s || !s->ops) return STREAM_ERR_NULL;                             \
    return s->ops->slot(s, ##__VA_ARGS__)

inline ErrorCode stream_get_error(Stream* s) { STREAM_DISPATCH_(get_error); }
inline ErrorCode stream_set_error(Stream* s, u32 code) { STREAM_DISPATCH_(set_error, code); }
inline ErrorCode stream_get_size(Stream* s, u64* size) {
    if (size) *size = 0;
    STREAM_DISPATCH_(get_size, size);
}
inline ErrorCode stream_set_size(Stream* s, u64 size) { STREAM_DISPATCH_(set_size, size); }
inline ErrorCode stream_seek(Stream* s, i64 offset, i32 origin) { STREAM_DISPATCH_(seek, offset, origin); }
inline ErrorCode stream_tell(Stream* s, u64* position) {
    if (position) *position = 0;
    STREAM_DISPATCH_(tell, position);
}
inline ErrorCode stream_remaining(Stream* s, u64* count) {
    if (count) *count = 0;
    STREAM_DISPATCH_(remaining, count);
}
inline ErrorCode stream_flush(Stream* s) { STREAM_DISPATCH_(flush); }
inline ErrorCode stream_write(Stream* s, const void* data, u32 n) { STREAM_DISPATCH_(write, data, n); }
inline ErrorCode stream_read(Stream* s, void* buffer, u32 n) { STREAM_DISPATCH_(read, buffer, n); }
inline ErrorCode stream_read_some(Stream* s, void* buffer, u32 n, u32* count) {
    if (count) *count = 0;
    STREAM_DISPATCH_(read_some, buffer, n, count);
}
inline ErrorCode stream_write_zeros(Stream* s, u32 alignment, i32* count) {
    STREAM_DISPATCH_(write_zeros, alignment, count);
}
inline ErrorCode stream_skip(Stream* s, u32 alignment, i32* count) { STREAM_DISPATCH_(skip, alignment, count); }
inline ErrorCode stream_map_write(Stream* s, u32 n, void** ptr) {
    if (ptr) *ptr = nullptr;
    STREAM_DISPATCH_(map_write, n, ptr);
}
inline ErrorCode stream_map_read(Stream* s, u32 n, const void** ptr) {
    if (ptr) *ptr = nullptr;
    STREAM_DISPATCH_(map_read, n, ptr);
}
inline ErrorCode stream_map_write_commit(Stream* s, u32 n) { STREAM_DISPATCH_(map_write_commit, n); }
inline ErrorCode stream_map_read_commit(Stream* s, u32 n) { STREAM_DISPATCH_(map_read_commit, n); }
inline ErrorCode stream_read_to_memstream(Stream* s, i64 n, u32 sector_size, u8 moderated,
                                          SectorMemoryStream** out) {
    if (out) *out = nullptr;
    STREAM_DISPATCH_(read_to_memstream, n, sector_size, moderated, out);
}
inline ErrorCode stream_write_from_memstream(Stream* s, SectorMemoryStream* ms) {
    STREAM_DISPATCH_(write_from_memstream, ms);
}

#undef STREAM_DISPATCH_
