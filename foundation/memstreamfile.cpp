// Transfers between sector memory streams and host files, and the two file
// slots (17, 18) that read into and write from a memory stream.
#include "foundation/memstream.h"

#include "foundation/file.h"

#include <cstring>

namespace {

inline i64 min64(i64 a, i64 b) { return a < b ? a : b; }


// The sector for a transfer from a file: made when missing, zero-filled so
// that a short read leaves zeros behind the data. A failure keeps the memory
// error.
u8* sector_for_fill(SectorMemoryStream* ms, i64 sector_no)
{
    // Filling at 64-byte sectors with position 100 asks for sector 1, since 100 >> 6 is 1.
    u8* s = memstream_sector_at(ms, sector_no, true);
    // An error already held is kept; otherwise one must be set here, because the fill loop merely
    // breaks on null and returns ms->error, where 0 would read as success.
    if (!s && !ms->error) ms->error = ERR_NOMEM;
    return s;
}

// Steps the file over a hole of k bytes. A hole that ends the transfer is
// written as zeros, since a seek alone would leave the file short.
ErrorCode pass_hole(FileObject* file, u32 k, bool last)
{
    if (!last) return file_seek(file, k, STREAM_ORIGIN_CUR);
    static const u8 zeros[4096] = {};
    while (k) {
        // A hole of 10000 bytes goes out as 4096, 4096 and 1808.
        u32 piece = k < sizeof zeros ? k : (u32)sizeof zeros;
        ErrorCode r = file_write(file, zeros, piece);
        if (r) return r;
        k -= piece;
    }
    return 0;
}

} // namespace

// Reads straight into the open write window when n fits its room, otherwise sector by sector. A
// short read ends the transfer, and count tells how much arrived.
ErrorCode memstream_fill_from_file(SectorMemoryStream* ms, FileObject* file, u64 n, u64* count)
{
    if (count) *count = 0;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    if (ms->borrowed) return STREAM_ERR_UNSUPPORTED;
    u64 done = 0;
    ErrorCode file_err = 0;
    if (n && n <= ms->write_room) {
        u32 got = 0;
        file_err = file_read_some(file, ms->window_data + (ms->position - ms->window_start), (u32)n, &got);
        ms->position += got;
        if (ms->position > ms->size) ms->size = ms->position;
        ms->write_room -= got;
        ms->bounce_write_room = 0;
        done = got;
    } else if (n) {
        memstream_clear_rooms(ms);
        i64 sector_no = 0;
        u8* sector = nullptr;
        while (done < n) {
            sector_no = ms->position >> ms->sector_shift;
            u32 off = (u32)(ms->position & ms->sector_low);
            // Stops at the sector end: with 64-byte sectors and position 100, off is 36 and at
            // most 28 bytes are asked for.
            u32 want = (u32)min64(ms->sector_size - off, (i64)(n - done));
            sector = sector_for_fill(ms, sector_no);
            if (!sector) break;
            u32 got = 0;
            file_err = file_read_some(file, sector + off, want, &got);
            ms->position += got;
            if (ms->position > ms->size) ms->size = ms->position;
            done += got;
            // Without this exit a read that yields 0 bytes would leave done unchanged and the loop
            // would not end.
            if (file_err || got < want) break;
        }
        // Reopens the window on the last sector used, so that a small fill can follow directly. An
        // exactly full sector gives a room of 0.
        if (sector && !ms->error) {
            memstream_set_window(ms, sector_no, sector);
            ms->write_room = (u32)(ms->window_end - ms->position);
        }
    }
    if (count) *count = done;
    return file_err ? file_err : ms->error;
}

// Stops at the stream's end when n asks for more. After a failed write, position and count cover
// just the pieces that went through.
ErrorCode memstream_drain_to_file(SectorMemoryStream* ms, FileObject* file, u64 n, u64* count)
{
    if (count) *count = 0;
    if (!ms) return STREAM_ERR_NULL;
    if (ms->error) return ms->error;
    u64 done = 0;
    ErrorCode r = 0;
    if (n && n <= ms->read_room) {
        // Null window data is a hole; being the whole transfer, it is written as zeros.
        r = ms->window_data ? file_write(file, ms->window_data + (ms->position - ms->window_start), (u32)n)
                            : pass_hole(file, (u32)n, true);
        if (!r) {
            ms->position += n;
            ms->read_room -= (u32)n;
            ms->bounce_read_room = 0;
            done = n;
        }
    } else if (n) {
        memstream_clear_rooms(ms);
        u64 total = (u64)min64((i64)n, ms->size - ms->position);
        i64 sector_no = 0;
        u8* sector = nullptr;
        while (done < total) {
            sector_no = ms->position >> ms->sector_shift;
            u32 off = (u32)(ms->position & ms->sector_low);
            u32 k = (u32)min64(ms->sector_size - off, (i64)(total - done));
            sector = memstream_sector_at(ms, sector_no, false);
            r = sector ? file_write(file, sector + off, k) : pass_hole(file, k, done + k == total);
            if (r) break;
            ms->position += k;
            done += k;
        }
        // The sector may be null here, as a hole gets a window too. The room ends at the stream's
        // size if that comes before the sector end.
        if (!r && done) {
            memstream_set_window(ms, sector_no, sector);
            ms->read_room = (u32)(min64(ms->size, ms->window_end) - ms->position);
        }
    }
    if (count) *count = done;
    return r;
}

// Hands over a new stream, rewound to its start. An n below 1 gives an empty stream; on a failed
// fill the stream is destroyed and out stays null.
ErrorCode file_read_to_memstream(FileObject* file, i64 n, u32 sector_size, u8 moderated,
                                 SectorMemoryStream** out)
{
    if (out) *out = nullptr;
    if (!file) return STREAM_ERR_NULL;
    if (file->error) return file->error;
    SectorMemoryStream* ms = memstream_create(sector_size, moderated);
    if (!ms) return ERR_NOMEM;
    if (n >= 1) {
        u64 got = 0;
        ErrorCode r = memstream_fill_from_file(ms, file, (u64)n, &got);
        if (r) {
            memstream_destroy(&ms);
            return r;
        }
    }
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    *out = ms;
    return 0;
}

ErrorCode file_write_from_memstream(FileObject* file, SectorMemoryStream* ms)
{
    if (!file || !ms) return STREAM_ERR_NULL;
    if (file->error) return file->error;
    // Rounds up to count a partly filled last sector: 130 bytes in 64-byte sectors make 3, the
    // last with a len of 2.
    i64 sectors = (ms->size + ms->sector_low) >> ms->sector_shift;
    for (i64 no = 0; no < sectors; no++) {
        u32 len = (u32)min64(ms->sector_size, ms->size - (no << ms->sector_shift));
        const u8* sector = memstream_sector_at(ms, no, false);
        ErrorCode r = sector ? file_write(file, sector, len) : pass_hole(file, len, no == sectors - 1);
        if (r) return r;
    }
    if (!ms->error) memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    return 0;
}
