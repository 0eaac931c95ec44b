// Sub-chunk lists over memory streams.
#include "document/subchunk.h"

#include <cstring>

#include "document/layertag.h"
#include "foundation/memstream.h"

// Writes and reads tagged entries in a memory stream. A writer emits an eight-byte head, then the
// data, and closes the list with four zero bytes. A reader calls subchunk_next and must then
// consume exactly the reported size, or the next head is read from inside the data.
ErrorCode subchunk_head_write(SectorMemoryStream* ms, u32 tag, u32 size)
{
    u8 head[8];
    tag_to_bytes(tag, head);
    memcpy(head + 4, &size, 4);
    return memstream_write(ms, head, 8);
}

ErrorCode subchunk_write(SectorMemoryStream* ms, u32 tag, const void* data, u32 size)
{
    const ErrorCode e = subchunk_head_write(ms, tag, size);
    return e || !size ? e : memstream_write(ms, data, size);
}

ErrorCode subchunk_end(SectorMemoryStream* ms)
{
    const u32 zero = 0;
    return memstream_write(ms, &zero, 4);
}

ErrorCode subchunk_next(SectorMemoryStream* ms, u32* tag, u32* size)
{
    *tag = 0;
    *size = 0;
    u8 t[4];
    ErrorCode e = memstream_read(ms, t, 4);
    if (e) return e;
    const u32 v = tag_from_bytes(t);
    if (!v) return 0;
    u32 n = 0;
    if ((e = memstream_read(ms, &n, 4))) return e;
    u64 left = 0;
    memstream_remaining(ms, &left);
    // The outputs are still 0 here, as at the list's end, so callers must check the result first.
    if (n > left) return STREAM_ERR_EOF;
    *tag = v;
    *size = n;
    return 0;
}

ErrorCode subchunk_skip(SectorMemoryStream* ms, u32 size)
{
    return size ? memstream_seek(ms, size, STREAM_ORIGIN_CUR) : 0;
}

ErrorCode subchunk_take(SectorMemoryStream* ms, void* out, u32 room, u32 size)
{
    memset(out, 0, room);
    const u32 n = size < room ? size : room;
    const ErrorCode e = n ? memstream_read(ms, out, n) : 0;
    // With room 8, size 12 reads 8 and skips 4; size 4 reads 4 and leaves four zeros.
    return e ? e : subchunk_skip(ms, size - n);
}
