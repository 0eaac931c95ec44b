// Scratch pad files.
#include "fileio/spad.h"

#include <cstring>

#include "document/canvas.h"
#include "document/layertag.h"
#include "document/tilegrid.h"
#include "fileio/codebatch.h"
#include "fileio/dpcm.h"
#include "fileio/filejob.h"
#include "fileio/nev2.h"
#include "fileio/pixchunk.h"
#include "foundation/file.h"
#include "foundation/memstream.h"
#include "foundation/msgtab.h"
#include "foundation/stream.h"
#include "pixel/pixel_format.h"
#include "raster/imgbuf.h"

namespace {

// Writes, reads and previews a tile file made of a header, a directory, one layer record and the
// layer's tiles. Both writers reserve the header and directory as zeros, write the payload, then
// return to offset 0 and fill them in once the offsets are known. The full reader builds the layer
// in the job's canvas through the layer_record and pixel_chunk functions. The thumbnail reader
// parses the same bytes itself and paints straight into an image, with no canvas. Readers need the
// layer entry ahead of the tile entry. Both thumbnail functions end in tile_square, which converts
// and clips one tile.
constexpr u32 kTagLayr = make_tag("layr"), kTagLpix = make_tag("lpix");
// Header plus exactly two directory entries; the payload starts at this offset. It has to change
// together with the entry_count of 2 in header_of.
constexpr u32 kDirBytes = NEV2_HEADER_SIZE + 2 * NEV2_DIR_ENTRY_SIZE;
// 32 x 32 pixels of 8 bytes each.
constexpr u32 kTileBytes = 8192;
// "Layer": the default name of a raster layer.
constexpr StringId kLayerName = 0x20529;

// The result of nev2_magic_form is the index into the table, so the order of the codes has to
// follow its return values 0, 1 and 2.
ErrorCode spad_magic(const char magic[16])
{
    static const ErrorCode codes[3] = {0, Error_FioSpadSignature, Error_FioSpadNewVer};
    return codes[nev2_magic_form(magic, "NEV-SPAD---")];
}

void header_of(Nev2Header* h, const CanvasFormat& f)
{
    memset(h, 0, sizeof(*h));
    // The 16 characters fill the field exactly; the literal's terminating zero is not copied.
    memcpy(h->magic, SPAD_MAGIC, 16);
    h->format = f;
    h->entry_count = 2;
}

ErrorCode put(FileObject* f, const void* p, u32 n) { return file_write(f, p, n); }

} // namespace

// Payload goes straight to the file while the header and directory collect in
// job->directory_stream, which is copied over the reserved zeros at the end. After the first error
// each later write is skipped, but the stream, the buffer and the file are still released on the
// way out.
ErrorCode spad_write(FileJob* job, const wchar_t* path, u64 creation_time)
{
    Canvas* c = job->canvas;
    Layer* l = c ? c->current_layer : nullptr;
    if (!l) return STREAM_ERR_BADARG;
    pixel_chunk_plan(job, l);
    memstream_destroy(&job->directory_stream);
    if (!(job->directory_stream = memstream_create(256, true))) return Error_Memory;
    ErrorCode e = file_open(&job->file, 1, 0, CREATE_ALWAYS, 0, path);
    if (!e) e = file_set_buffered(job->file, 256u << 10);
    u8 zeros[kDirBytes] = {};
    if (!e) e = put(job->file, zeros, kDirBytes);
    Nev2Header h;
    header_of(&h, c->format);
    if (!e) e = memstream_write(job->directory_stream, &h, sizeof(h));
    // The layer entry goes in first because spad_read looks up the owner of the tiles among layers
    // already read, and spad_thumb_read refuses tiles that come before a layer.
    if (!e && !(e = nev2_dir_add(job->directory_stream, job, kTagLayr, l->id))) e = layer_record_write(job, l);
    if (!e && l->type == LAYER_TYPE_NORM && !(e = nev2_dir_add(job->directory_stream, job, kTagLpix, l->id)))
        e = pixel_chunk_write(job, l);
    // Without pixels the second entry stays zero.
    u64 size = 0;
    if (!e) e = memstream_get_size(job->directory_stream, &size);
    if (!e && size < kDirBytes) e = memstream_write(job->directory_stream, zeros, (u32)(kDirBytes - size));
    if (!e) e = memstream_get_error(job->directory_stream);
    // The real header is written last, so a write that stops early leaves zeros where the magic
    // belongs.
    if (!e) e = file_seek(job->file, 0, STREAM_ORIGIN_SET);
    if (!e) e = file_write_from_memstream(job->file, job->directory_stream);
    memstream_destroy(&job->directory_stream);
    // Runs even after an earlier error, and its own result counts only if nothing failed before.
    // The file is null when opening it failed.
    const ErrorCode flushed = job->file ? file_set_buffered(job->file, 0) : 0;
    if (!e) e = flushed;
    if (!e && creation_time) {
        // The 64-bit time is split low word first: 0x01DA000000000005 gives low 5 and high
        // 0x01DA0000.
        const FILETIME t = {(DWORD)creation_time, (DWORD)(creation_time >> 32)};
        e = file_set_times(job->file, &t, nullptr, nullptr);
    }
    const ErrorCode closed = file_close(&job->file);
    return e ? e : closed;
}

// Takes only the magic and the entry count from the header; the stored format is not applied, so
// the canvas keeps the size its caller gave it. Layers are added directly to the canvas as entries
// are read, which is why a failure has to remove them again.
ErrorCode spad_read(FileJob* job, const wchar_t* path)
{
    Canvas* c = job->canvas;
    if (!c) return STREAM_ERR_BADARG;
    ErrorCode e = file_open(&job->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, path);
    u64 file_size = 0;
    Nev2Header h;
    if (!e) e = file_get_size(job->file, &file_size);
    if (!e) e = file_set_buffered(job->file, 256u << 10);
    // A file too short to hold a header is reported as not being a scratch pad rather than as a
    // broken one.
    if (!e && (e = file_read(job->file, &h, sizeof(h)))) e = e == STREAM_ERR_EOF ? Error_FioSpadSignature : e;
    if (!e) e = spad_magic(h.magic);
    // Widened to 64 bits before multiplying, so a huge entry count cannot wrap round and pass the
    // test.
    if (!e && NEV2_HEADER_SIZE + (u64)h.entry_count * NEV2_DIR_ENTRY_SIZE > file_size) e = Error_FioBroken;
    // A failed read leaves its directory stream in the job, so a second read with the same job
    // drops the old one here.
    memstream_destroy(&job->directory_stream);
    if (!e && h.entry_count)
        e = file_read_to_memstream(job->file, (i64)h.entry_count * NEV2_DIR_ENTRY_SIZE, 256, 1, &job->directory_stream);
    file_job_clear_broken_tiles();
    Layer* layer = nullptr;
    for (u32 i = 0; !e && i < h.entry_count; i++) {
        u32 tag = 0, id = 0;
        u64 start = 0, end = 0;
        if ((e = nev2_entry_read(job, h.entry_count, file_size, i, &tag, &id, &start, &end))) break;
        // Entries with other tags are skipped, including the zero entry spad_write leaves when
        // there are no pixels.
        if (tag != kTagLayr && tag != kTagLpix) continue;
        if ((e = file_seek(job->file, (i64)start, STREAM_ORIGIN_SET))) break;
        if (tag == kTagLayr) {
            // A second layer record is an error: a pad holds one layer.
            if (c->layers.first) {
                e = Error_FioBroken;
                break;
            }
            // The record reader takes the absolute end offset, while pixel_chunk_read below takes
            // a length.
            e = layer_record_read(job, c, end);
            layer = c->layers.first;
            // The pad's layer is a four-channel raster layer.
            if (!e && (layer->type != LAYER_TYPE_NORM || layer->pixel_format != &pf_color16x4)) e = Error_FioBroken;
        } else {
            Layer* l = canvas_find_top_layer(c, id);
            // Also fails when the tiles come before the layer record, since the canvas is still
            // empty then.
            if (!l || l != c->layers.first) {
                e = Error_FioBroken;
                break;
            }
            e = pixel_chunk_read(job, l, end - start);
        }
    }
    if (!e) memstream_destroy(&job->directory_stream);
    file_close(&job->file);
    if (e) {
        // Removes whatever was read and clears the current pointers, which would otherwise point
        // at destroyed layers. The caller can then read another file into the same canvas, as
        // spad_load does with the safety copy.
        while (Layer* l = c->layers.first) {
            canvas_layer_remove(l);
            layer_destroy(c, &l);
        }
        c->current_layer = c->current_pixel_layer = nullptr;
        return e == STREAM_ERR_EOF ? Error_FioBroken : e;
    }
    if (layer) canvas_set_current_layer(c, layer);
    return 0;
}

// Needs no canvas or job: the record, the tile stream and the directory are built by hand. Id 2
// has to agree between the record and both directory entries, because spad_read finds the layer by
// the id of the tile entry.
ErrorCode spad_create_from_image(const u64* pixels, i32 row_stride, i32 tile_columns, i32 tile_rows,
                                 const wchar_t* path)
{
    if (!pixels || tile_columns <= 0 || tile_rows <= 0 || row_stride < tile_columns * 32) return STREAM_ERR_BADARG;
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 1, 0, CREATE_ALWAYS, 0, path);
    if (e) return e;
    if (!(e = file_set_buffered(f, 256u << 10))) {
        u8 zeros[kDirBytes] = {};
        e = put(f, zeros, kDirBytes);
    }
    // The layer record with its name.
    const u64 layr_at = kDirBytes;
    Nev2LayerRecord r = {};
    tag_to_bytes(kTagLayr, r.tag);
    r.id = 2;
    r.name_number = 1;
    tag_to_bytes(make_tag("norm"), r.type);
    r.tile_width = (u32)tile_columns;
    r.tile_height = (u32)tile_rows;
    tag_to_bytes(make_tag("norm"), r.blend);
    r.opacity = 100;
    r.shown = 1;
    if (!e) e = put(f, &r, sizeof(r));
    const wchar_t* name = msgtab_text(kLayerName);
    if (!name) name = L"Layer";
    const u32 n = (u32)(wcslen(name) < 255 ? wcslen(name) : 255);
    // Layout: 4 bytes of tag, 4 of size, 2 of character count, then the characters. At the limit
    // of 255 characters the size is 512, so 8 + 512 + 4 = 524 bytes still fit.
    u8 sub[8 + 2 + 512 + 4] = {};
    tag_to_bytes(make_tag("name"), sub);
    // Count and text rounded up to a multiple of 4. Five characters need 2 + 10 = 12 bytes and
    // stay at 12; four need 10 and become 12, the last two staying zero.
    const u32 size = (2 + 2 * n + 3) & ~3u;
    memcpy(sub + 4, &size, 4);
    const u16 len = (u16)n;
    memcpy(sub + 8, &len, 2);
    memcpy(sub + 10, name, 2 * n);
    if (!e) e = put(f, sub, 8 + size + 4); // the list's closing zero follows
    // The tiles uncoded, each an owned tile of 8192 bytes.
    u64 lpix_at = 0;
    if (!e) e = file_tell(f, &lpix_at);
    u8 codec[4];
    tag_to_bytes(PIXCHUNK_CODEC_RAW, codec);
    if (!e) e = put(f, codec, 4);
    // One 4-byte size per tile row, zero for now; each is patched once its row has been written.
    for (i32 y = 0; !e && y < tile_rows; y++) {
        const u32 zero = 0;
        e = put(f, &zero, 4);
    }
    u8 tile[kTileBytes];
    for (i32 ty = 0; !e && ty < tile_rows; ty++) {
        u64 row_start = 0;
        if ((e = file_tell(f, &row_start))) break;
        for (i32 tx = 0; !e && tx < tile_columns; tx++) {
            // The marker carries the low four bits of the column, which the reader compares with
            // its own position: column 18 gives 2.
            const u8 m[2] = {0xFF, (u8)(TILE_ITEM_OWNED | (tx & 15))};
            for (i32 py = 0; py < 32; py++)
                memcpy(tile + py * 256, pixels + ((size_t)ty * 32 + py) * row_stride + (size_t)tx * 32, 256);
            if (!(e = put(f, m, 2))) e = put(f, tile, kTileBytes);
        }
        const u8 m[2] = {0xFF, (u8)(TILE_ITEM_END | (tile_columns & 15))};
        if (!e) e = put(f, m, 2);
        u64 row_end = 0;
        if (!e) e = file_tell(f, &row_end);
        // The size covers markers, tiles and the end marker. Two columns give 2 x (2 + 8192) + 2 =
        // 16390.
        const u32 row_size = (u32)(row_end - row_start);
        if (!e) e = file_seek(f, (i64)(lpix_at + 4 + 4 * (u64)ty), STREAM_ORIGIN_SET);
        if (!e) e = put(f, &row_size, 4);
        // Back to the end of the row, or the next row would overwrite the size table.
        if (!e) e = file_seek(f, (i64)row_end, STREAM_ORIGIN_SET);
    }
    i32 padded = 0;
    if (!e) e = file_write_zeros(f, 4, &padded);
    // The header and the directory with the real offsets.
    u8 head[kDirBytes] = {};
    Nev2Header h;
    CanvasFormat cf = {};
    cf.background_mode = 1;
    cf.width = tile_columns * 32;
    cf.height = tile_rows * 32;
    cf.resolution = NEV2_RESOLUTION_DEFAULT;
    header_of(&h, cf);
    memcpy(head, &h, sizeof(h));
    Nev2DirEntry d[2] = {};
    tag_to_bytes(kTagLayr, d[0].tag);
    d[0].layer_id = 2;
    d[0].offset = layr_at;
    tag_to_bytes(kTagLpix, d[1].tag);
    d[1].layer_id = 2;
    d[1].offset = lpix_at;
    memcpy(head + NEV2_HEADER_SIZE, d, sizeof(d));
    if (!e) e = file_seek(f, 0, STREAM_ORIGIN_SET);
    if (!e) e = put(f, head, kDirBytes);
    // Both calls run whatever happened before, so the file is closed on every path from here; the
    // earliest error wins.
    const ErrorCode flushed = file_set_buffered(f, 0);
    const ErrorCode closed = file_close(&f);
    return e ? e : flushed ? flushed : closed;
}

namespace {

// A 16-bit premultiplied channel over white, in 8 bits.
inline u8 to8_over_white(u64 pixel, u32 k)
{
    const u32 a = (u32)(pixel >> 48);
    // Full scale is 0x4000, and the uncovered part 0x4000 - a is added as white. A fully
    // transparent pixel gives v = 16384, so b = 255. Opaque with a channel of 8192 gives (8192 x
    // 255 + 8160) >> 14 = 127.
    const u32 v = (u32)(pixel >> (16 * k) & 0xFFFF) + 0x4000 - a;
    const u32 b = (v * 255 + 8160) >> 14;
    return (u8)(b > 255 ? 255 : b);
}

// Channel 2 lands in bits 16 to 23, channel 1 in 8 to 15 and channel 0 in the lowest byte; alpha
// is 255 because white is already mixed in.
inline u32 to_thumb(u64 pixel)
{
    return 0xFF000000u | (u32)to8_over_white(pixel, 2) << 16 | (u32)to8_over_white(pixel, 1) << 8 | to8_over_white(pixel, 0);
}

// One tile square: a solid value (block null) or a block of 1024 pixels.
// Tile positions come from the file: in pixels they may not fit in 32 bits.
void tile_square(ImageBuffer* im, i64 tx, i64 ty, u64 value, const void* block)
{
    const PixelFormat* pf = &pf_color16x4;
    // A solid tile is converted once instead of 1024 times.
    const u32 solid = block ? 0 : to_thumb(value);
    for (i32 py = 0; py < 32; py++) {
        const i64 y = ty * 32 + py;
        if (y < 0 || y >= im->height) continue;
        u32* row = reinterpret_cast<u32*>(im->rows[y]);
        for (i32 px = 0; px < 32; px++) {
            const i64 x = tx * 32 + px;
            if (x < 0 || x >= im->width) continue;
            row[x] = block ? to_thumb(pf->get_pixel(block, py * 32 + px)) : solid;
        }
    }
}

ErrorCode read_u32(Stream* s, u32* v) { return stream_read(s, v, 4); }

} // namespace

ErrorCode spad_thumb_read(FileJob* job, i32 worker, Stream* s)
{
    ImageBuffer* im = job->thumb_image;
    FileJobWorkerArea* area = file_job_worker_area(worker);
    if (!im || im->pixel_bytes != 4 || !area) return STREAM_ERR_BADARG;
    Nev2Header h;
    u64 file_size = 0;
    ErrorCode e = stream_seek(s, 0, STREAM_ORIGIN_SET);
    // Taken right after seeking to the start, so what remains is the whole file size, the bound
    // for the checks below.
    if (!e) e = stream_remaining(s, &file_size);
    if (!e && (e = stream_read(s, &h, sizeof(h)))) return e == STREAM_ERR_EOF ? Error_FioSpadSignature : e;
    if (e || (e = spad_magic(h.magic))) return e;
    if (NEV2_HEADER_SIZE + (u64)h.entry_count * NEV2_DIR_ENTRY_SIZE > file_size) return Error_FioBroken;
    // "layr" (only one) before "lpix".
    Nev2DirEntry layr = {}, lpix = {};
    bool have_layr = false, have_lpix = false;
    // Stops at the first tile entry, so later entries are not looked at.
    for (u32 i = 0; i < h.entry_count && !have_lpix; i++) {
        Nev2DirEntry d;
        if ((e = stream_read(s, &d, sizeof(d)))) return Error_FioBroken;
        const u32 tag = tag_from_bytes(d.tag);
        if (tag == kTagLayr) {
            if (have_layr) return Error_FioBroken;
            layr = d;
            have_layr = true;
        } else if (tag == kTagLpix) {
            if (!have_layr) return Error_FioBroken;
            lpix = d;
            have_lpix = true;
        }
    }
    if (!have_lpix || layr.offset + NEV2_LAYER_RECORD_SIZE > file_size || lpix.offset + 4 > file_size)
        return Error_FioBroken;
    Nev2LayerRecord r;
    if ((e = stream_seek(s, (i64)layr.offset, STREAM_ORIGIN_SET)) || (e = stream_read(s, &r, sizeof(r))))
        return Error_FioBroken;
    if (r.tile_width > 4096 || r.tile_height > 4096) return Error_FioBroken;
    u32 codec = 0;
    if ((e = stream_seek(s, (i64)lpix.offset, STREAM_ORIGIN_SET)) || (e = read_u32(s, &codec))) return Error_FioBroken;
    codec = tag_from_bytes(reinterpret_cast<const u8*>(&codec));
    // A zero codec or an empty grid is a valid pad with nothing to draw; the image stays as the
    // caller made it.
    if (codec == 0 || !r.tile_width || !r.tile_height) return 0;
    if (codec != PIXCHUNK_CODEC_DPCM && codec != PIXCHUNK_CODEC_RAW) return Error_FioBroken;
    // 64-bit, since left plus width from the file may exceed 32 bits.
    const i64 left = r.tile_left, top = r.tile_top, right = left + r.tile_width;
    const u64 table = lpix.offset + 4;
    u64 at = table + 4ull * r.tile_height;
    if (at > file_size) return Error_FioBroken;
    const PixelFormat* pf = &pf_color16x4;
    u8* block = area->image_buffer;
    // Reused from row to row. Errors inside the loops break instead of returning, so that the
    // buffer is freed at the end.
    CodeBuffer code = {};
    for (u32 row = 0; row < r.tile_height && !e; row++) {
        u32 size = 0;
        if ((e = stream_seek(s, (i64)(table + 4ull * row), STREAM_ORIGIN_SET)) || (e = read_u32(s, &size))) break;
        // at never passes file_size, so the subtraction cannot wrap.
        if (size > file_size - at) {
            e = Error_FioBroken;
            break;
        }
        if (!code_buffer_reserve(&code, size)) {
            e = Error_Memory;
            break;
        }
        if ((e = stream_seek(s, (i64)at, STREAM_ORIGIN_SET)) || (e = stream_read(s, code.data, size))) break;
        // The decoder below may read up to TILE_CODE_SLACK bytes past the row, so these must be
        // zeros and not leftovers of a longer earlier row. The reserve call has to provide that
        // extra room.
        memset(code.data + size, 0, TILE_CODE_SLACK);
        at += size;
        const u8* p = code.data;
        const u8* end = code.data + size;
        const i64 ty = top + row;
        // Ends as soon as x reaches the right edge. The end marker is not read, because the next
        // row is found from the size table.
        for (i64 x = left; x < right && !e;) {
            if (file_job_cancelled(job)) {
                e = Error_Cancelled;
                break;
            }
            // Each item starts with 0xFF and a byte holding the kind in its high half and the low
            // four bits of x in its low half. A mismatch means the position in the row has been
            // lost.
            if (end - p < 2 || p[0] != 0xFF || (p[1] & 15) != ((u32)x & 15)) {
                e = Error_FioBroken;
                break;
            }
            const u32 kind = p[1] & 0xF0;
            p += 2;
            if (kind == TILE_ITEM_EMPTY) {
                if (end - p < 2) {
                    e = Error_FioBroken;
                    break;
                }
                // The run is stored less one: bytes 4, 0 skip five tiles, and 0, 0 skip one.
                x += (i64)(p[0] | p[1] << 8) + 1;
                p += 2;
            } else if (kind == TILE_ITEM_SOLID) {
                if (end - p < 8) {
                    e = Error_FioBroken;
                    break;
                }
                u64 v;
                // p may be at an odd address, so the value is copied instead of read through a
                // cast pointer.
                memcpy(&v, p, 8);
                p += 8;
                tile_square(im, x++, ty, v, nullptr);
            } else if (kind == TILE_ITEM_OWNED && codec == PIXCHUNK_CODEC_RAW) {
                if (end - p < (ptrdiff_t)kTileBytes) {
                    e = Error_FioBroken;
                    break;
                }
                // The tile follows its 2-byte marker: copied to an aligned
                // block before its pixels are read as 8-byte words.
                memcpy(block, p, kTileBytes);
                tile_square(im, x++, ty, 0, block);
                p += kTileBytes;
            } else if (kind == TILE_ITEM_OWNED) {
                if (end - p < 2) {
                    e = Error_FioBroken;
                    break;
                }
                u32 stored = p[0] | (u32)p[1] << 8;
                p += 2;
                if (stored > TILE_CODE_MAX) stored = TILE_CODE_MAX;
                const u32 used = dpcm_decode_bounded(p, (u32)(end - p) + TILE_CODE_SLACK, area->values, 1024, 4, 4);
                if (!used) {
                    e = Error_FioBroken;
                    break;
                }
                pf->delta_dpcm_decode(block, area->values);
                tile_square(im, x++, ty, 0, block);
                // When the decoder consumed a different number of bytes than the stored length,
                // tile_resync looks for where the next item starts; a negative answer means it
                // found none.
                const i64 next = used == stored ? stored : tile_resync(p, end, stored, used, (i32)(x & 15));
                if (next < 0) e = Error_FioBroken;
                else p += next;
            } else {
                e = Error_FioBroken;
            }
        }
    }
    code_buffer_free(&code);
    return e == STREAM_ERR_EOF ? Error_FioBroken : e;
}

// Walks the finest level only. The slot holds the pixel value itself for a solid tile and the
// address of the pixels for a block; tiles in other states are not drawn. Cancelling leaves the
// image partly painted.
ErrorCode spad_thumb_from_canvas(FileJob* job, i32, Canvas* canvas)
{
    ImageBuffer* im = job->thumb_image;
    Layer* l = canvas ? canvas->current_layer : nullptr;
    if (!im || im->pixel_bytes != 4 || !l || !l->levels[0] || l->pixel_format != &pf_color16x4) return STREAM_ERR_BADARG;
    const TileGrid* g = l->levels[0];
    for (i32 y = g->top; y < g->bottom; y++)
        for (i32 x = g->left; x < g->right; x++) {
            if (file_job_cancelled(job)) return Error_Cancelled;
            const u32 st = g->flag_plane[y][x] & TILE_STATE_MASK;
            if (st == TILE_SOLID) tile_square(im, x, y, g->slot_plane[y][x], nullptr);
            else if (st == TILE_BLOCK) tile_square(im, x, y, 0, reinterpret_cast<const void*>((uintptr_t)g->slot_plane[y][x]));
        }
    return 0;
}

namespace {
wchar_t g_spad_folder[FILE_JOB_PATH_MAX];
}

void spad_set_folder(const wchar_t* folder)
{
    wcsncpy(g_spad_folder, folder ? folder : L"", FILE_JOB_PATH_MAX - 1);
    // wcsncpy adds no terminator when the folder fills the buffer, so one is set here.
    g_spad_folder[FILE_JOB_PATH_MAX - 1] = 0;
}
const wchar_t* spad_folder() { return g_spad_folder; }
