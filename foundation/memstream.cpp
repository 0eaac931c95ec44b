// The sector memory stream: the stream slots, record pointers and maps.
//
// Sectors are made on first touch. Every byte of a sector that no write has
// given a value is kept zero, so that holes, ranges grown by set_size and the
// bytes a record skips all read as zeros.
#include "foundation/memstream.h"

#include "foundation/err.h"
#include "foundation/mem.h"

#include <cstring>

// Drops the fast-path windows, so the next access goes through the slots.
void memstream_clear_rooms(SectorMemoryStream* ms)
{
    // The bounce buffer stays allocated with its bytes intact. memstream_map_write_commit relies
    // on this: it passes a pointer into that buffer to memstream_write, which may call this
    // function before it copies.
    ms->window_start = ms->window_end = 0;
    ms->window_data = nullptr;
    ms->write_room = ms->read_room = 0;
    ms->bounce_write_room = ms->bounce_read_room = 0;
}

// Points the window at one whole sector; data is null when the sector is a hole. The rooms are
// left alone, so the caller sets the matching room afterwards, and until then the fast paths stay
// off.
void memstream_set_window(SectorMemoryStream* ms, i64 sector_no, u8* data)
{
    ms->window_start = sector_no << ms->sector_shift;
    ms->window_end = ms->window_start + ms->sector_size;
    ms->window_data = data;
}

namespace {

inline i64 min64(i64 a, i64 b) { return a < b ? a : b; }


// Returns null for a hole, whether the directory has no slot for the number or the slot is empty.
// It creates nothing, so reading does not use up memory.
u8* find_sector(SectorMemoryStream* ms, i64 sector_no)
{
    void** slot = radix_find(&ms->dir, (u64)sector_no);
    return slot ? (u8*)*slot : nullptr;
}

// The sector, made when missing; a new sector is zeroed except for the
// [keep_from, keep_to) range that the caller is about to fill. Null when
// memory is exhausted (the sticky error is then kept).
u8* make_sector(SectorMemoryStream* ms, i64 sector_no, u32 keep_from = 0, u32 keep_to = 0)
{
    void** slot = radix_slot(&ms->dir, (u64)sector_no);
    // An existing sector comes back untouched and the keep range is ignored, since its other bytes
    // may be stream data.
    if (slot && *slot) return (u8*)*slot;
    u8* s = slot ? (u8*)ms->alloc(ms->sector_size) : nullptr;
    if (!s) {
        if (!ms->error) ms->error = ERR_NOMEM;
        memstream_clear_rooms(ms);
        return nullptr;
    }
    // With a keep range of 100 to 300, bytes 0 to 99 and 300 to the sector end are cleared. The
    // default range of 0 to 0 clears the whole sector. A caller that passes a range must fill all
    // of it, or leftover heap bytes show up in the stream.
    memset(s, 0, keep_from);
    memset(s + keep_to, 0, ms->sector_size - keep_to);
    *slot = s;
    return s;
}

ErrorCode keep_eof(SectorMemoryStream* ms)
{
    // The code is stored in the stream, so later calls fail with it until the error is reset.
    ms->error = 38;
    return err_sys(38);
}

// Frees the sectors whose numbers are first and above, walking only the
// nodes that exist.
void free_sectors_from(SectorMemoryStream* ms, void** slot, int depth, u64 base, u64 first)
{
    if (!*slot) return;
    // At depth 0 the slot holds a sector and base is its number; above that it holds a node of 16
    // slots.
    if (depth == 0) {
        if (base >= first) {
            ms->free(*slot);
            *slot = nullptr;
        }
        return;
    }
    // Each child of a node at this depth covers 16^(depth - 1) sector numbers. At depth 2 with
    // base 0 and first 18, child 0 (0 to 15) is skipped, child 1 (16 to 31) is entered and loses
    // 18 to 31, and the later children lose all their sectors. The nodes themselves stay in place.
    u64 span = 1ull << (4 * (depth - 1));
    void** node = (void**)*slot;
    for (u64 i = 0; i < 16; i++) {
        u64 b = base + i * span;
        if (b + span <= first) continue;
        free_sectors_from(ms, &node[i], depth - 1, b, first);
    }
}

bool refuse_borrowed(SectorMemoryStream* ms) { return ms->borrowed; }

} // namespace

u8* memstream_sector_at(SectorMemoryStream* ms, i64 sector_no, bool create)
{
    return create ? make_sector(ms, sector_no) : find_sector(ms, sector_no);
}

SectorMemoryStream* memstream_create(u32 sector_size, bool moderated)
{
    // The size must be a power of two, because positions are split into sector number and offset
    // by shift and mask.
    if (sector_size < MEMSTREAM_SECTOR_MIN || sector_size > MEMSTREAM_SECTOR_MAX ||
        (sector_size & (sector_size - 1))) {
        err_app(ERRCAT_INVALID_DATA, L"Illegal sector size.");
        return nullptr;
    }
    // No sector is allocated here. The zeroed block already stands for an empty stream with
    // position 0, no error, no rooms and no bounce buffer.
    SectorMemoryStream* ms = (SectorMemoryStream*)mem_alloc_zero(sizeof(SectorMemoryStream));
    if (!ms) return nullptr;
    ms->head.ops = &memstream_table;
    ms->head.tag = STREAM_TAG_MS;
    radix_init(&ms->dir, 0);
    ms->alloc = moderated ? mem_alloc_moderated : mem_alloc;
    ms->free = mem_free;
    ms->sector_size = sector_size;
    // For 4096-byte sectors the shift is 12 and sector_low is 0xFFF, so position 5000 is sector 1,
    // offset 904.
    ms->sector_shift = (u32)__builtin_ctz(sector_size);
    ms->sector_low = sector_size - 1;
    ms->sector_mask = -(i64)sector_size;
    ms->moderated = moderated;
    return ms;
}

ErrorCode memstream_destroy(SectorMemoryStream** var)
{
    if (!var || !*var) return 0;
    SectorMemoryStream* ms = *var;
    *var = nullptr;
    // A borrowed stream shares the source's directory nodes as well as its
    // sectors: both stay with the source.
    if (!ms->borrowed) radix_free(&ms->dir); // nodes and sectors
    if (ms->bounce_data) mem_free(ms->bounce_data);
    // The sticky error is handed back as the last result, so a caller that ignored earlier return
    // codes can still learn of a failure here.
    ErrorCode e = ms->error;
    mem_free(ms);
    return e;
}

ErrorCode memstream_share_sectors(SectorMemoryStream* ms, SectorMemoryStream* source)
{
    if (!ms || !source) return STREAM_ERR_NULL;
    if (ms == source || ms->sector_size != source->sector_size) return STREAM_ERR_BADARG;
    if (!ms->borrowed) radix_free(&ms->dir); // nodes and sectors
    // This copies the directory header, not the nodes, so both streams reach the same sectors. The
    // source must outlive this stream's use of them, and must not free sectors meanwhile. The size
    // is a snapshot: later growth of the source does not show here.
    ms->dir = source->dir;
    ms->size = source->size;
    ms->position = 0;
    memstream_clear_rooms(ms);
    ms->error = 0;
    // From here on the writing calls refuse to work, and destroying or re-sharing this stream
    // leaves the directory alone.
    ms->borrowed = 1;
    return 0;
}

u32 memstream_sector_size(SectorMemoryStream* ms) { return ms ? ms->sector_size : 0; }

ErrorCode memstream_at_end(SectorMemoryStream* ms)
{
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    // The end is reported without being stored, so asking does not block later calls, unlike a
    // short memstream_read.
    return ms->position < ms->size ? 0 : STREAM_ERR_EOF;
}

ErrorCode memstream_get_error(SectorMemoryStream* ms) { return ms ? ms->error : STREAM_ERR_NULL; }

ErrorCode memstream_set_error(SectorMemoryStream* ms, u32 code)
{
    if (!ms) return STREAM_ERR_NULL;
    // Overwrites whatever was stored; a code of 0 clears the sticky error and lets the stream work
    // again.
    ms->error = code;
    return code;
}

ErrorCode memstream_get_size(SectorMemoryStream* ms, u64* size)
{
    if (size) *size = 0;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    *size = (u64)ms->size;
    return 0;
}

ErrorCode memstream_tell(SectorMemoryStream* ms, u64* position)
{
    if (position) *position = 0;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    *position = (u64)ms->position;
    return 0;
}

ErrorCode memstream_remaining(SectorMemoryStream* ms, u64* count)
{
    if (count) *count = 0;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    *count = (u64)(ms->size - ms->position);
    return 0;
}

ErrorCode memstream_seek(SectorMemoryStream* ms, i64 offset, i32 origin)
{
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    // base lies between 0 and size, so neither -base nor size - base can overflow. With size 100
    // and position 80, an offset of 50 from the current position exceeds the 20 left and lands on
    // 100, while -90 lands on 0.
    i64 base;
    switch (origin) {
    case STREAM_ORIGIN_SET: base = 0; break;
    case STREAM_ORIGIN_CUR: base = ms->position; break;
    case STREAM_ORIGIN_END: base = ms->size; break;
    // An unknown origin leaves the position where it is and still reports success.
    default: memstream_clear_rooms(ms); return 0;
    }
    // base and offset may be far apart; clamp without overflowing.
    i64 target = offset < 0 ? (offset < -base ? 0 : base + offset)
                            : (offset > ms->size - base ? ms->size : base + offset);
    ms->position = target;
    memstream_clear_rooms(ms);
    return 0;
}

ErrorCode memstream_set_size(SectorMemoryStream* ms, u64 n)
{
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (refuse_borrowed(ms)) return STREAM_ERR_UNSUPPORTED;
    // The margin of one largest sector keeps the rounding up to a sector number below from
    // overflowing.
    if (n > (u64)INT64_MAX - MEMSTREAM_SECTOR_MAX) return STREAM_ERR_BADARG;
    i64 size = (i64)n;
    if (size < ms->size) {
        // Rounds up, so a partly used last sector survives. With 4096-byte sectors, a new size of
        // 5000 gives first = 2: sectors 0 and 1 stay, and sector 1 is cleared from offset 904.
        u64 first = ((u64)size + ms->sector_low) >> ms->sector_shift;
        free_sectors_from(ms, &ms->dir.root, ms->dir.levels, ms->dir.low, first);
        // The sector holding the new last byte keeps only stream data, so
        // that growing again shows zeros there.
        if (size & ms->sector_low) {
            u8* s = find_sector(ms, size >> ms->sector_shift);
            if (s) memset(s + (size & ms->sector_low), 0, ms->sector_size - (size & ms->sector_low));
        }
    }
    ms->size = size;
    // The position moves to the new end, also when growing. Growing allocates no sectors; the
    // added range is a hole apart from the rest of an existing last sector.
    ms->position = size;
    memstream_clear_rooms(ms);
    return 0;
}

ErrorCode memstream_write(SectorMemoryStream* ms, const void* data, u32 n)
{
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (n == 0) return 0;
    if (refuse_borrowed(ms)) return STREAM_ERR_UNSUPPORTED;
    // The fast path: the bytes fit in the rest of the window's sector, so no directory lookup is
    // needed.
    if (n <= ms->write_room) {
        memcpy(ms->window_data + (ms->position - ms->window_start), data, n);
        ms->position += n;
        if (ms->position > ms->size) ms->size = ms->position;
        ms->write_room -= n;
        // The bounce buffer still mirrors the bytes after the new position, so its room shrinks
        // along with the window's. Once the window is used up the position is in the next sector,
        // and the bounce mapping is dropped.
        ms->bounce_write_room = ms->write_room && ms->bounce_write_room > n ? ms->bounce_write_room - n : 0;
        return 0;
    }
    memstream_clear_rooms(ms);
    const u8* src = (const u8*)data;
    i64 sector_no = 0;
    u8* sector = nullptr;
    while (n) {
        sector_no = ms->position >> ms->sector_shift;
        u32 off = (u32)(ms->position & ms->sector_low);
        u32 k = ms->sector_size - off < n ? ms->sector_size - off : n;
        // Only the part of a new sector outside the bytes copied next is cleared, so a full-sector
        // write does not touch the memory twice.
        sector = make_sector(ms, sector_no, off, off + k);
        // Pieces copied before the failure stay written, and position and size include them.
        if (!sector) return ms->error;
        memcpy(sector + off, src, k);
        src += k;
        n -= k;
        ms->position += k;
        if (ms->position > ms->size) ms->size = ms->position;
    }
    memstream_set_window(ms, sector_no, sector);
    // The room reaches to the sector end, not to the stream size, because writing may grow the
    // stream. A write that ends on a sector boundary leaves a room of 0.
    ms->write_room = (u32)(ms->window_end - ms->position);
    return 0;
}

ErrorCode memstream_read_some(SectorMemoryStream* ms, void* buffer, u32 n, u32* count)
{
    if (count) *count = 0;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (n == 0) return 0;
    u8* dst = (u8*)buffer;
    if (n <= ms->read_room) {
        // A null window with room left is a hole that the slow path has found before; it reads as
        // zeros without a lookup.
        if (ms->window_data) memcpy(dst, ms->window_data + (ms->position - ms->window_start), n);
        else memset(dst, 0, n);
        ms->position += n;
        ms->read_room -= n;
        ms->bounce_read_room = ms->read_room && ms->bounce_read_room > n ? ms->bounce_read_room - n : 0;
        *count = n;
        return 0;
    }
    memstream_clear_rooms(ms);
    // At the end this succeeds with a count of 0; it is memstream_read that turns a short count
    // into an error.
    if (ms->position >= ms->size) return 0;
    u32 total = (u32)min64(n, ms->size - ms->position);
    u32 left = total;
    i64 sector_no = 0;
    u8* sector = nullptr;
    while (left) {
        sector_no = ms->position >> ms->sector_shift;
        u32 off = (u32)(ms->position & ms->sector_low);
        u32 k = ms->sector_size - off < left ? ms->sector_size - off : left;
        sector = find_sector(ms, sector_no);
        if (sector) memcpy(dst, sector + off, k);
        else memset(dst, 0, k);
        dst += k;
        left -= k;
        ms->position += k;
    }
    memstream_set_window(ms, sector_no, sector);
    // Reading stops at the stream size or the sector end, whichever comes first, so the fast path
    // needs no size test.
    ms->read_room = (u32)(min64(ms->size, ms->window_end) - ms->position);
    *count = total;
    return 0;
}

ErrorCode memstream_read(SectorMemoryStream* ms, void* buffer, u32 n)
{
    u32 got = 0;
    ErrorCode r = memstream_read_some(ms, buffer, n, &got);
    if (r) return r;
    // The bytes that were there have been copied and the position has moved past them, even though
    // the call fails.
    return got < n ? keep_eof(ms) : 0;
}

ErrorCode memstream_write_zeros(SectorMemoryStream* ms, u32 alignment, i32* count)
{
    if (count) *count = 0;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    u32 k = stream_align_count((u64)ms->position, alignment);
    // The count is set before writing, so after a failure it tells the planned number, not the
    // number written.
    if (count) *count = (i32)k;
    static const u8 zeros[STREAM_PAD_PIECE] = {};
    while (k) {
        u32 piece = k < STREAM_PAD_PIECE ? k : STREAM_PAD_PIECE;
        ErrorCode r = memstream_write(ms, zeros, piece);
        if (r) return r;
        k -= piece;
    }
    return 0;
}

ErrorCode memstream_skip(SectorMemoryStream* ms, u32 alignment, i32* count)
{
    if (count) *count = 0;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    u32 k = stream_align_count((u64)ms->position, alignment);
    if (count) *count = (i32)k;
    // The bytes are read and thrown away instead of seeking, because a seek would clamp at the end
    // silently while a short read is detected.
    u8 scratch[STREAM_PAD_PIECE];
    while (k) {
        u32 piece = k < STREAM_PAD_PIECE ? k : STREAM_PAD_PIECE, got = 0;
        ErrorCode r = memstream_read_some(ms, scratch, piece, &got);
        if (r) return r;
        if (got < piece) return keep_eof(ms);
        k -= piece;
    }
    return 0;
}

// Reserves n bytes that lie within one sector and returns their address for the caller to fill.
// Position and size advance at once, so there is no commit step. memstream_read_ptr must be called
// with the same sequence of lengths to find the same records.
void* memstream_write_ptr(SectorMemoryStream* ms, u32 n)
{
    if (!ms || ms->error || n == 0 || ms->borrowed) return nullptr;
    if (n <= ms->write_room) {
        u8* p = ms->window_data + (ms->position - ms->window_start);
        ms->position += n;
        if (ms->position > ms->size) ms->size = ms->position;
        ms->write_room -= n;
        // The caller writes straight into the sector, which the bounce copy would not reflect.
        ms->bounce_write_room = 0;
        return p;
    }
    memstream_clear_rooms(ms);
    if (n > ms->sector_size) {
        ms->error = STREAM_ERR_BADARG;
        return nullptr;
    }
    // Two passes at most: the second starts at offset 0, where n fits. With 4096-byte sectors,
    // position 4000 and n = 200, the 96 bytes left are skipped and the record starts at 4096.
    for (;;) {
        i64 sector_no = ms->position >> ms->sector_shift;
        u32 off = (u32)(ms->position & ms->sector_low);
        u8* sector = make_sector(ms, sector_no);
        if (!sector) return nullptr;
        u32 left = ms->sector_size - off;
        if (left >= n) {
            ms->position += n;
            if (ms->position > ms->size) ms->size = ms->position;
            memstream_set_window(ms, sector_no, sector);
            ms->write_room = left - n;
            return sector + off;
        }
        // The tail is cleared explicitly because an existing sector may hold older data there.
        memset(sector + off, 0, left);
        ms->position += left;
        if (ms->position > ms->size) ms->size = ms->position;
    }
}

const void* memstream_read_ptr(SectorMemoryStream* ms, u32 n)
{
    if (!ms || ms->error || n == 0) return nullptr;
    if ((i64)n > ms->size - ms->position) return nullptr;
    // A window over a hole has no memory to point at, so it falls through to the lookup below.
    if (n <= ms->read_room && ms->window_data) {
        const u8* p = ms->window_data + (ms->position - ms->window_start);
        ms->position += n;
        ms->read_room -= n;
        ms->bounce_read_room = 0;
        return p;
    }
    memstream_clear_rooms(ms);
    if (n > ms->sector_size) {
        ms->error = STREAM_ERR_BADARG;
        return nullptr;
    }
    for (;;) {
        u32 off = (u32)(ms->position & ms->sector_low);
        u32 left = ms->sector_size - off;
        if (left < n) {
            // The writer zeroed this tail and moved on to the next sector.
            if ((i64)(left + n) > ms->size - ms->position) return nullptr;
            // Skips the same tail that memstream_write_ptr skipped; the second pass starts at
            // offset 0 and cannot come here again.
            ms->position += left;
            continue;
        }
        i64 sector_no = ms->position >> ms->sector_shift;
        u8* sector = find_sector(ms, sector_no);
        // A pointer cannot stand for the zeros of a hole, so this is a sticky error here, whereas
        // memstream_read_some supplies zeros.
        if (!sector) {
            ms->error = MEMSTREAM_ERR_MISSING;
            err_sys(MEMSTREAM_ERR_MISSING);
            return nullptr;
        }
        ms->position += n;
        memstream_set_window(ms, sector_no, sector);
        ms->read_room = (u32)(min64(ms->size, ms->window_end) - ms->position);
        return sector + off;
    }
}

namespace {

// Fills the bounce buffer with the k bytes left in the sector at the position
// and n bytes from the start of the next sector (zeros when it is missing).
ErrorCode fill_bounce(SectorMemoryStream* ms, const u8* sector, u32 k, u32 n)
{
    if (!ms->bounce_data) {
        // A quarter sector is enough: the map calls limit n to an eighth and come here only when k
        // < n, so k + n stays below a quarter.
        ms->bounce_data = (u8*)mem_alloc(ms->sector_size / 4);
        if (!ms->bounce_data) {
            memstream_clear_rooms(ms);
            return ms->error = ERR_NOMEM;
        }
    }
    memcpy(ms->bounce_data, sector + (ms->position & ms->sector_low), k);
    const u8* next = find_sector(ms, (ms->position >> ms->sector_shift) + 1);
    if (next) memcpy(ms->bounce_data + k, next, n);
    else memset(ms->bounce_data + k, 0, n);
    // Later calls find their place in the buffer as position - bounce_position, so partial commits
    // need no refill.
    ms->bounce_position = ms->position;
    return 0;
}

} // namespace

ErrorCode memstream_map_write(SectorMemoryStream* ms, u32 n, void** ptr)
{
    if (ptr) *ptr = nullptr;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (n == 0) return 0;
    if (ms->borrowed) return STREAM_ERR_UNSUPPORTED;
    // The bounce buffer is tried first: while it is active its room is the larger one, and bytes
    // the caller has put there are not yet in the sector.
    if (n <= ms->bounce_write_room) {
        *ptr = ms->bounce_data + (ms->position - ms->bounce_position);
        return 0;
    }
    if (n <= ms->write_room) {
        *ptr = ms->window_data + (ms->position - ms->window_start);
        return 0;
    }
    ms->write_room = ms->bounce_write_room = 0;
    // The limit keeps a request that crosses a sector boundary within the bounce buffer.
    if (n > ms->sector_size / 8) return ms->error = STREAM_ERR_BADARG;
    i64 sector_no = ms->position >> ms->sector_shift;
    u8* sector = make_sector(ms, sector_no);
    if (!sector) return ms->error;
    memstream_set_window(ms, sector_no, sector);
    u32 k = (u32)(ms->window_end - ms->position);
    ms->write_room = k;
    ms->read_room = 0;
    if (n <= k) {
        *ptr = sector + (ms->position & ms->sector_low);
        ms->bounce_write_room = 0;
        return 0;
    }
    ErrorCode r = fill_bounce(ms, sector, k, n);
    if (r) return r;
    ms->bounce_read_room = 0;
    // k is at least 1, so the room covers the requested n. With k = 10 and n = 30 the buffer holds
    // 40 bytes and the room is 39.
    ms->bounce_write_room = k + n - 1;
    *ptr = ms->bounce_data;
    return 0;
}

ErrorCode memstream_map_write_commit(SectorMemoryStream* ms, u32 n)
{
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (n == 0) return 0;
    // Bounce bytes must be copied into the real sectors, and memstream_write splits them at the
    // boundary and advances position and rooms.
    if (n <= ms->bounce_write_room)
        return memstream_write(ms, ms->bounce_data + (ms->position - ms->bounce_position), n);
    if (ms->write_room < n) {
        memstream_clear_rooms(ms);
        return ms->error = STREAM_ERR_NOMAP;
    }
    // The caller has already written into the sector itself, so committing only moves the
    // position.
    ms->position += n;
    ms->bounce_write_room = 0;
    if (ms->position > ms->size) ms->size = ms->position;
    ms->write_room -= n;
    return 0;
}

ErrorCode memstream_map_read(SectorMemoryStream* ms, u32 n, const void** ptr)
{
    if (ptr) *ptr = nullptr;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (n == 0) return 0;
    if (n <= ms->bounce_read_room) {
        *ptr = ms->bounce_data + (ms->position - ms->bounce_position);
        return 0;
    }
    if (n <= ms->read_room && ms->window_data) {
        *ptr = ms->window_data + (ms->position - ms->window_start);
        return 0;
    }
    memstream_clear_rooms(ms);
    if (n > ms->sector_size / 8) return ms->error = STREAM_ERR_BADARG;
    if (ms->position >= ms->size) return STREAM_ERR_EOF;
    i64 sector_no = ms->position >> ms->sector_shift;
    u8* sector = find_sector(ms, sector_no);
    if (!sector) return STREAM_ERR_EOF;
    memstream_set_window(ms, sector_no, sector);
    ms->read_room = (u32)(min64(ms->size, ms->window_end) - ms->position);
    // k counts to the sector end, not to the stream size, so a mapping may reach past the last
    // stream byte while read_room does not.
    u32 k = (u32)(ms->window_end - ms->position);
    if (n <= k) {
        *ptr = sector + (ms->position & ms->sector_low);
        return 0;
    }
    ErrorCode r = fill_bounce(ms, sector, k, n);
    if (r) return r;
    ms->bounce_write_room = 0;
    ms->bounce_read_room = k + n - 1;
    *ptr = ms->bounce_data;
    return 0;
}

ErrorCode memstream_map_read_commit(SectorMemoryStream* ms, u32 n)
{
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (n == 0) return 0;
    // Without a bounce mapping that covers n, the bytes must come from the window; if that is too
    // short as well, nothing suitable was mapped.
    if (ms->bounce_read_room < n) {
        if (ms->read_room < n) {
            memstream_clear_rooms(ms);
            return ms->error = STREAM_ERR_NOMAP;
        }
        ms->position += n;
        ms->read_room -= n;
        ms->bounce_read_room = 0;
        return 0;
    }
    ms->position += n;
    // The commit went past the window's sector, so the next access must look up the new one. The
    // bounce room is not limited by the size, hence the clamp, which reports the end without
    // storing an error.
    if (ms->read_room < n) {
        memstream_clear_rooms(ms);
        if (ms->position > ms->size) {
            ms->position = ms->size;
            return STREAM_ERR_EOF;
        }
        return 0;
    }
    // With a window room of 10 and a bounce room of 39, committing 4 leaves 6 and 35; committing
    // 10 instead uses up the window and drops the bounce mapping.
    ms->bounce_read_room = n == ms->read_room ? 0 : ms->bounce_read_room - n;
    ms->read_room -= n;
    return 0;
}

ErrorCode memstream_copy_range(SectorMemoryStream* ms, i64 n, u32 sector_size, u8 moderated,
                               SectorMemoryStream** out)
{
    (void)moderated;
    if (out) *out = nullptr;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    SectorMemoryStream* copy = memstream_create(sector_size, ms->moderated);
    if (!copy) return ERR_NOMEM;
    i64 done = 0;
    while (done < n) {
        u32 want = (u32)min64(copy->sector_size, n - done);
        i64 sector_no = done >> copy->sector_shift;
        // The whole wanted range is left uncleared because the read below fills it directly,
        // without an intermediate buffer.
        u8* sector = make_sector(copy, sector_no, 0, want);
        if (!sector) {
            memstream_destroy(&copy);
            return ERR_NOMEM;
        }
        u32 got = 0;
        // Reading starts at the source's current position and advances it, so only the bytes from
        // there on are copied.
        ErrorCode r = memstream_read_some(ms, sector, want, &got);
        if (r) {
            memstream_destroy(&copy);
            return r;
        }
        // The source ended early; the unread part still holds heap bytes and must be zero like the
        // rest of the tail.
        if (got < want) memset(sector + got, 0, want - got);
        done += got;
        if (got < want) break;
    }
    // The sectors were filled without going through the copy's write path, so its size is set by
    // hand. Its position is still 0, ready for reading.
    copy->size = done;
    *out = copy;
    return 0;
}

ErrorCode memstream_append(SectorMemoryStream* ms, SectorMemoryStream* source)
{
    if (!ms || !source) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (ms->borrowed) return STREAM_ERR_UNSUPPORTED;
    i64 size = source->size;
    i64 sectors = (size + source->sector_low) >> source->sector_shift;
    for (i64 no = 0; no < sectors; no++) {
        u32 len = (u32)min64(source->sector_size, size - (no << source->sector_shift));
        // Sectors are looked up directly, so the source is taken from its first byte, whatever its
        // position or rooms.
        const u8* sector = find_sector(source, no);
        if (sector) {
            ErrorCode r = memstream_write(ms, sector, len);
            if (r) return r;
        } else {
            // A hole stays a hole: the size grows over it so that the bytes
            // after it keep their offsets.
            memstream_clear_rooms(ms);
            ms->position += len;
            if (ms->position > ms->size) ms->size = ms->position;
        }
    }
    // The source is left rewound to its start, unless it carries an error.
    if (!source->error) {
        memstream_clear_rooms(source);
        source->position = 0;
    }
    return 0;
}

ErrorCode memstream_to_hglobal(SectorMemoryStream* ms, const void* header, u32 header_size, HGLOBAL* out)
{
    if (out) *out = nullptr;
    u64 size = ms && !ms->error ? (u64)ms->size : 0;
    SIZE_T total = (SIZE_T)(header_size + size);
    // A movable block of 0 bytes would come back discarded and could not be locked, so at least 1
    // byte is requested.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, total ? total : 1);
    if (!h) return err_sys(GetLastError() ? GetLastError() : 14);
    u8* p = (u8*)GlobalLock(h);
    if (!p) {
        ErrorCode e = err_sys(GetLastError() ? GetLastError() : 14);
        GlobalFree(h);
        return e;
    }
    if (header) memcpy(p, header, header_size);
    else if (header_size) {
        // Without a header to copy, its space is zeroed and starts with the low 32 bits of the
        // stream size: with header_size 8, four size bytes and then four zeros. A header shorter
        // than 4 gets just as many size bytes as fit.
        memset(p, 0, header_size);
        u32 low = (u32)size;
        memcpy(p, &low, header_size < 4 ? header_size : 4);
    }
    ErrorCode r = 0;
    if (!ms) r = STREAM_ERR_NULL;
    else {
        ms->error = 0;
        memstream_clear_rooms(ms);
        ms->position = 0;
        u8* dst = p + header_size;
        // memstream_read takes a 32-bit count, so larger streams are read in pieces of up to 1
        // GiB.
        for (u64 left = size; left && !r;) {
            u32 piece = left > 0x40000000u ? 0x40000000u : (u32)left;
            r = memstream_read(ms, dst, piece);
            dst += piece;
            left -= piece;
        }
    }
    GlobalUnlock(h);
    // The handle passes to the caller only on success; on failure it is freed here and out stays
    // null.
    if (r) {
        GlobalFree(h);
        return r;
    }
    *out = h;
    return 0;
}

// The cast needs the stream's head to lie at the very start of SectorMemoryStream.
#define MS(s) ((SectorMemoryStream*)(s))

// The entries are matched to the table's fields by position, so their order must follow the
// declaration of StreamOperationTable. memstream_create stores the table's address in the head,
// through which generic stream code can reach the functions above. memstream_get_error fills two
// of the slots.
const StreamOperationTable memstream_table = {
    [](Stream* s) { return memstream_get_error(MS(s)); },
    [](Stream* s, u32 code) { return memstream_set_error(MS(s), code); },
    [](Stream* s, u64* size) { return memstream_get_size(MS(s), size); },
    [](Stream* s, u64 size) { return memstream_set_size(MS(s), size); },
    [](Stream* s, i64 offset, i32 origin) { return memstream_seek(MS(s), offset, origin); },
    [](Stream* s, u64* position) { return memstream_tell(MS(s), position); },
    [](Stream* s, u64* count) { return memstream_remaining(MS(s), count); },
    [](Stream* s) { return memstream_get_error(MS(s)); },
    [](Stream* s, const void* data, u32 n) { return memstream_write(MS(s), data, n); },
    [](Stream* s, void* buffer, u32 n) { return memstream_read(MS(s), buffer, n); },
    [](Stream* s, void* buffer, u32 n, u32* count) { return memstream_read_some(MS(s), buffer, n, count); },
    [](Stream* s, u32 alignment, i32* count) { return memstream_write_zeros(MS(s), alignment, count); },
    [](Stream* s, u32 alignment, i32* count) { return memstream_skip(MS(s), alignment, count); },
    [](Stream* s, u32 n, void** ptr) { return memstream_map_write(MS(s), n, ptr); },
    [](Stream* s, u32 n, const void** ptr) { return memstream_map_read(MS(s), n, ptr); },
    [](Stream* s, u32 n) { return memstream_map_write_commit(MS(s), n); },
    [](Stream* s, u32 n) { return memstream_map_read_commit(MS(s), n); },
    [](Stream* s, i64 n, u32 sector_size, u8 moderated, SectorMemoryStream** out) {
        return memstream_copy_range(MS(s), n, sector_size, moderated, out);
    },
    [](Stream* s, SectorMemoryStream* source) { return memstream_append(MS(s), source); },
};
