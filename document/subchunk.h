// Sub-chunk lists of the stored records (canvas files, history payloads):
// {tag, u32 size, size bytes} entries ended by a u32 tag 0. Tags are four
// letters in reading order, sizes little-endian. Readers skip entries they
// do not know, and entries of a size they do not take, by their size.
#pragma once

#include "foundation/base.h"

struct SectorMemoryStream;

ErrorCode subchunk_write(SectorMemoryStream* ms, u32 tag, const void* data, u32 size);
// The head of an entry whose data the caller writes next.
ErrorCode subchunk_head_write(SectorMemoryStream* ms, u32 tag, u32 size);
ErrorCode subchunk_end(SectorMemoryStream* ms);
// The next entry's tag and size; tag 0 (size 0) at the end of the list. 38
// when the stream ends first, or when the size runs past the stream's end.
ErrorCode subchunk_next(SectorMemoryStream* ms, u32* tag, u32* size);
// The entry's first min(size, room) bytes into out (the rest of out zeroed),
// then past the entry.
ErrorCode subchunk_take(SectorMemoryStream* ms, void* out, u32 room, u32 size);
ErrorCode subchunk_skip(SectorMemoryStream* ms, u32 size);
