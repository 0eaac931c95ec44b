// Fillers for the slots a stream kind does not support.
#include "foundation/stream.h"

// A kept error wins over "unsupported": every slot but set error answers with it.
static ErrorCode stream_unsupported(Stream* s) {
    if (!s) return STREAM_ERR_NULL;
    ErrorCode e = s->ops && s->ops->get_error ? s->ops->get_error(s) : 0;
    return e ? e : STREAM_ERR_UNSUPPORTED;
}

ErrorCode stream_unsupported_seek(Stream* s, i64, i32) { return stream_unsupported(s); }
ErrorCode stream_unsupported_size(Stream* s, u64) { return stream_unsupported(s); }
ErrorCode stream_unsupported_map_write(Stream* s, u32, void** ptr) {
    if (ptr) *ptr = nullptr;
    return stream_unsupported(s);
}
ErrorCode stream_unsupported_map_read(Stream* s, u32, const void** ptr) {
    if (ptr) *ptr = nullptr;
    return stream_unsupported(s);
}
ErrorCode stream_unsupported_commit(Stream* s, u32) { return stream_unsupported(s); }
ErrorCode stream_unsupported_to_memstream(Stream* s, i64, u32, u8, SectorMemoryStream** out) {
    if (out) *out = nullptr;
    return stream_unsupported(s);
}
ErrorCode stream_unsupported_from_memstream(Stream* s, SectorMemoryStream*) { return stream_unsupported(s); }
ErrorCode stream_unsupported_flush(Stream* s) { return stream_unsupported(s); }
