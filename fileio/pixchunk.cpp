// Tile image chunks: row streams of tile items, coded and decoded in worker
// batches.
#include "fileio/pixchunk.h"

#include "fileio/codebatch.h"

#include <cstring>

#include "document/layertag.h"
#include "document/tilegrid.h"
#include "fileio/dpcm.h"
#include "fileio/filejob.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/stream.h"
#include "pixel/pixel_format.h"

namespace {

// Each item of a row starts with 0xFF and a byte with the kind in its high four bits and the low
// four bits of the column below. Column 21 gives 5, column -3 gives 13. The reader knows which
// column comes next, so a wrong nibble shows that it has lost its place.
inline void put_marker(u8* p, u32 kind, i32 x)
{
    p[0] = 0xFF;
    p[1] = (u8)(kind | ((u32)x & 15));
}

inline void put_u16(u8* p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}

inline u32 get_u16(const u8* p) { return p[0] | (u32)p[1] << 8; }

inline u32 tile_state(const TileGrid* g, i32 row, i32 col) { return g->flag_plane[row][col] & TILE_STATE_MASK; }

// The marker of the item at *p for column *x: its kind, with the marker
// taken; a run of empty tiles is taken whole and moves *x past it. False
// when the marker is out of place or the run is cut or too long.
inline bool item_start(const u8** at, const u8* end, i32* x, i32 right, u32* kind)
{
    // Works on a copy, so a refused item leaves the caller's position and column as they were.
    const u8* p = *at;
    if (end - p < 2 || p[0] != 0xFF || (p[1] & 15) != ((u32)*x & 15)) return false;
    *kind = p[1] & 0xF0;
    p += 2;
    if (*kind == TILE_ITEM_EMPTY) {
        if (end - p < 2) return false;
        // The count is stored less one, so 0 stands for one tile and 65535 for 65536.
        const i32 n = (i32)get_u16(p) + 1;
        p += 2;
        if (n > right - *x) return false;
        *x += n;
    }
    *at = p;
    // The kind itself is not checked here; the callers refuse one they do not handle.
    return true;
}

} // namespace

// A null grid, or one without block or solid tiles, gives an empty rectangle. *planned is added
// to, not set, so several grids can be summed. It counts four bytes a row and the uncoded size of
// the tiles, so it is an estimate and not the encoded length. pf is used only when planned is
// given.
Rect pixel_chunk_bounds(const TileGrid* grid, const PixelFormat* pf, u64* planned)
{
    Rect r = {0, 0, 0, 0};
    if (!grid || !tilegrid_content_rect(grid, TILE_BLOCK | TILE_SOLID, &r)) r = {0, 0, 0, 0};
    if (!planned) return r;
    u64 n = 0;
    for (i32 y = r.top; y < r.bottom; y++) {
        n += 4;
        for (i32 x = r.left; x < r.right; x++) {
            const u32 s = tile_state(grid, y, x);
            if (s == TILE_BLOCK) n += pf->bytes_per_tile;
            else if (s == TILE_SOLID) n += pf->bytes_per_pixel;
        }
    }
    *planned += n;
    return r;
}

// Items left to right: runs of empty tiles, solid tiles, owned tiles coded
// from the gradient differences; the end marker carries the end column.
ErrorCode tile_row_encode(CodeBuffer* out, const TileGrid* g, const PixelFormat* pf, i32 row, i32 left, i32 right,
                          FileJobWorkerArea* area)
{
    const u32 ch = pf->channels, bpp = pf->bytes_per_pixel;
    i32 x = left;
    while (x < right) {
        const u32 s = tile_state(g, row, x);
        // Any state other than block or solid is written as empty.
        if (s != TILE_BLOCK && s != TILE_SOLID) {
            i32 n = 1;
            // The run stops at 65536 because its length less one must fit 16 bits. A gap of 70000
            // tiles becomes two items, of 65536 and 4464.
            while (x + n < right && n < 65536) {
                const u32 t = tile_state(g, row, x + n);
                if (t == TILE_BLOCK || t == TILE_SOLID) break;
                n++;
            }
            if (!code_buffer_reserve(out, 4)) return Error_Memory;
            put_marker(out->data + out->size, TILE_ITEM_EMPTY, x);
            put_u16(out->data + out->size + 2, (u32)(n - 1));
            out->size += 4;
            x += n;
            continue;
        }
        // The slot holds the pixel value itself for a solid tile and the address of the block for
        // an owned one, so the state must be known before the word is used.
        const u64 word = g->slot_plane[row][x];
        if (s == TILE_SOLID) {
            if (!code_buffer_reserve(out, 2 + bpp)) return Error_Memory;
            put_marker(out->data + out->size, TILE_ITEM_SOLID, x);
            // Takes the low bytes of the word, which come first in memory on this platform. The
            // decoder clears its word before copying them back.
            memcpy(out->data + out->size + 2, &word, bpp);
            out->size += 2 + bpp;
        } else {
            pf->delta_dpcm_encode(area->values, reinterpret_cast<const void*>((uintptr_t)word));
            // Coded into the worker's buffer first, because the length goes ahead of the code and
            // is known only afterwards.
            const u32 n = dpcm_encode(area->code_buffer, area->values, 1024, ch, ch);
            if (!code_buffer_reserve(out, 4 + n)) return Error_Memory;
            put_marker(out->data + out->size, TILE_ITEM_OWNED, x);
            put_u16(out->data + out->size + 2, n);
            memcpy(out->data + out->size + 4, area->code_buffer, n);
            out->size += 4 + n;
        }
        x++;
    }
    // Written for every row, so even a row with no columns takes two bytes.
    if (!code_buffer_reserve(out, 2)) return Error_Memory;
    put_marker(out->data + out->size, TILE_ITEM_END, right);
    out->size += 2;
    return 0;
}

// Finds the next item after a tile whose two lengths disagree, as an offset from data, or -1. The
// stored size is tried first and wins if both fit; tile_row_scan relies on that order. With next_x
// 18 it looks for 0xFF followed by a byte whose low four bits are 2.
i64 tile_resync(const u8* data, const u8* end, u32 stored_size, u32 decoded_size, i32 next_x)
{
    auto match = [&](u32 at) {
        return data + at + 2 <= end && data[at] == 0xFF && (data[at + 1] & 15) == ((u32)next_x & 15);
    };
    if (match(stored_size)) return stored_size;
    if (match(decoded_size)) return decoded_size;
    return -1;
}

// Appends eight bytes: the layer id in four, then column and row in two each. The list is made
// with the first broken tile, so a null list means none was found.
ErrorCode broken_tile_add(SectorMemoryStream** list, u32 layer_id, i32 column, i32 row)
{
    if (!*list && !(*list = memstream_create(256, false))) return Error_Memory;
    u8 e[8];
    memcpy(e, &layer_id, 4);
    const i16 c = (i16)column, r = (i16)row;
    memcpy(e + 4, &c, 2);
    memcpy(e + 6, &r, 2);
    return memstream_write(*list, e, 8);
}

// Walks the items of one row and sets the tiles straight into the grid. An error or a cancel does
// not undo the tiles already set.
ErrorCode tile_row_decode(const u8* data, u32 size, u32 codec, const PixelChunkJob* job, i32 row, u32 worker,
                          FileJobWorkerArea* area)
{
    TileGrid* g = job->grid;
    const PixelFormat* pf = job->pf;
    const u32 ch = pf->channels, bpp = pf->bytes_per_pixel;
    const i32 left = job->tiles.left, right = job->tiles.right;
    const u8* p = data;
    const u8* end = data + size;
    // The grid covers the tiles the rows set, which may be fewer rows and
    // columns than the rectangle the rows are coded over.
    const bool row_in = g && row >= g->top && row < g->bottom;
    // Null when the row lies outside the grid. Such a row may still hold empty tiles and solid
    // tiles of value 0, as these set nothing.
    u8* flags = row_in ? g->flag_plane[row] : nullptr;
    u64* slots = row_in ? g->slot_plane[row] : nullptr;
    // A row of a sparse grid gets its storage with its first tile; until
    // then the pointers above read the shared empty row.
    auto own_row = [&]() {
        if (tilegrid_row_present(g, row)) return true;
        if (!tilegrid_row_make(g, row)) return false;
        flags = g->flag_plane[row];
        slots = g->slot_plane[row];
        return true;
    };
    i32 x = left;
    while (x < right) {
        if (job->cancel && *job->cancel) return Error_Cancelled;
        u32 kind = 0;
        if (!item_start(&p, end, &x, right, &kind)) return Error_FioBroken;
        // item_start has already moved x past the run.
        if (kind == TILE_ITEM_EMPTY) continue;
        // Only a tile the item sets must lie in the grid.
        const bool in_grid = flags && x >= g->left && x < g->right;
        if (kind == TILE_ITEM_SOLID) {
            // The cast cannot wrap: item_start succeeded, so p is at most end.
            if ((u32)(end - p) < bpp) return Error_FioBroken;
            u64 v = 0;
            memcpy(&v, p, bpp);
            p += bpp;
            if (v) {
                if (!in_grid) return Error_FioBroken;
                if (!own_row()) return Error_Memory;
                // The slot is about to be overwritten with a pixel value, so a block it points to
                // has to be freed first or its address is lost.
                if ((flags[x] & TILE_STATE_MASK) == TILE_BLOCK)
                    pf->tile_free(worker, reinterpret_cast<void*>((uintptr_t)slots[x]));
                slots[x] = v;
                flags[x] = (u8)((flags[x] & ~TILE_STATE_MASK) | TILE_SOLID | TILE_CHANGED | TILE_LEVELS_DIRTY);
            }
            x++;
            continue;
        }
        if (kind != TILE_ITEM_OWNED || !in_grid) return Error_FioBroken;
        if (!own_row()) return Error_Memory;
        // A block already in the slot is reused and overwritten; otherwise the worker allocates
        // one.
        void* block = (flags[x] & TILE_STATE_MASK) == TILE_BLOCK ? reinterpret_cast<void*>((uintptr_t)slots[x])
                                                                   : pf->tile_alloc(worker);
        if (!block) return Error_Memory;
        // The block is entered in the grid before its bytes are decoded. The error returns below
        // therefore need not free it: the grid already holds it.
        slots[x] = (u64)(uintptr_t)block;
        flags[x] = (u8)((flags[x] & ~TILE_STATE_MASK) | TILE_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY);
        if (g->refcount_plane) g->refcount_plane[row][x] = 1;
        if (codec == PIXCHUNK_CODEC_RAW) {
            // Raw tiles have no length field; their size follows from the pixel format.
            if ((u32)(end - p) < pf->bytes_per_tile) return Error_FioBroken;
            memcpy(block, p, pf->bytes_per_tile);
            p += pf->bytes_per_tile;
            x++;
            continue;
        }
        if (end - p < 2) return Error_FioBroken;
        u32 stored = get_u16(p);
        p += 2;
        const u32 limit = dpcm_bound(1024, ch);
        // A damaged size is cut to the longest possible code, so the search for the next marker
        // goes no further than that.
        if (stored > limit) stored = limit;
        // The row buffer carries TILE_CODE_SLACK zero bytes behind its end.
        const u32 avail = (u32)(end - p) + TILE_CODE_SLACK;
        const u32 used = dpcm_decode_bounded(p, avail, area->values, 1024, ch, ch);
        if (!used) return Error_FioBroken;
        pf->delta_dpcm_decode(block, area->values);
        // Moved on before the lengths are compared, so below x is the next column and x - 1 this
        // tile. If tile 20 is broken, 20 is reported and the marker of column 21 is looked for.
        x++;
        if (used == stored) {
            // With the slack counted in, p may land past end. The signed end - p < 2 tests, in
            // item_start and after the loop, then refuse the row.
            p += stored;
            continue;
        }
        // A tile whose code is not as long as its size says: keep what was
        // decoded, report it, and go on where the next item is found.
        ErrorCode e = broken_tile_add(&area->broken_tiles, job->layer_id, x - 1, row);
        if (e) return e;
        const i64 at = tile_resync(p, end, stored, used, x);
        if (at < 0) return Error_FioBroken;
        p += at;
    }
    // The row must close with the end marker for column right, so right = 40 needs a low nibble of
    // 8. Bytes after it are not looked at.
    if (end - p < 2 || p[0] != 0xFF || (p[1] & 15) != ((u32)right & 15) || p[1] < TILE_ITEM_END)
        return Error_FioBroken;
    return 0;
}

namespace {

// What the batch callbacks need besides the item number; it lives on the caller's stack while the
// batch runs.
struct RowCtx {
    const PixelChunkJob* job;
    u32 codec;
};

// Items count from 0, rows from tiles.top: with top -2, item 3 is row 1.
ErrorCode row_encode(void* ctx, i32 item, CodeBuffer* out, FileJobWorkerArea* area)
{
    const PixelChunkJob* j = static_cast<RowCtx*>(ctx)->job;
    return tile_row_encode(out, j->grid, j->pf, j->tiles.top + item, j->tiles.left, j->tiles.right, area);
}

ErrorCode row_decode(void* ctx, i32 item, const u8* data, u32 size, u32 worker, FileJobWorkerArea* area)
{
    const RowCtx* c = static_cast<RowCtx*>(ctx);
    return tile_row_decode(data, size, c->codec, c->job, c->job->tiles.top + item, worker, area);
}

} // namespace

ErrorCode pixel_chunk_write_stream(Stream* s, const PixelChunkJob* job)
{
    const Rect& t = job->tiles;
    u8 tag[4];
    // An empty rectangle is four zero bytes in place of the codec tag, with no table or rows. The
    // reader stops at that zero.
    if (rect_is_empty(&t)) {
        const u32 zero = 0;
        return stream_write(s, &zero, 4);
    }
    const i32 rows = t.bottom - t.top;
    tag_to_bytes(PIXCHUNK_CODEC_DPCM, tag);
    ErrorCode e = stream_write(s, tag, 4);
    RowCtx ctx = {job, PIXCHUNK_CODEC_DPCM};
    ItemBatchJob b = {&ctx, row_encode, nullptr, nullptr, nullptr, job->areas, job->cancel, job->progress, batch_worker_count(), t.top};
    if (!e) e = items_write_with_table(s, &b, rows);
    return e;
}

// Reads what pixel_chunk_write_stream writes, and raw tiles too. The rectangle is not in the
// stream, so job->tiles must be the one the rows were coded over.
ErrorCode pixel_chunk_read_stream(Stream* s, const PixelChunkJob* job)
{
    u8 tag[4];
    ErrorCode e = stream_read(s, tag, 4);
    if (e) return e;
    const u32 codec = tag_from_bytes(tag);
    if (codec == 0) return 0;
    if (codec != PIXCHUNK_CODEC_DPCM && codec != PIXCHUNK_CODEC_RAW) return Error_FioBroken;
    const Rect& t = job->tiles;
    // A real codec tag promises rows, so there must be a rectangle and a grid to put them in.
    if (rect_is_empty(&t) || !job->grid) return Error_FioBroken;
    // Raw tiles are decoded by one worker.
    RowCtx ctx = {job, codec};
    ItemBatchJob b = {&ctx, nullptr, row_decode, nullptr, nullptr, job->areas, job->cancel, job->progress,
                      codec == PIXCHUNK_CODEC_RAW ? 1u : batch_worker_count(), t.top};
    // A row cannot be longer than its tiles coded at their longest.
    const u64 most = (u64)(t.right - t.left) * (4 + job->pf->bytes_per_tile + TILE_CODE_MAX) + 2;
    return items_read_with_table(s, &b, t.bottom - t.top, most);
}

// Finds the first and last columns that decoding would set, from markers and sizes alone. A row
// that sets nothing gives first = right and last = left - 1, so with columns 0 to 9 the result is
// 10 and -1. The end marker is not checked here.
ErrorCode tile_row_scan(const u8* data, u32 size, u32 codec, const PixelFormat* pf, i32 left, i32 right, i32* first,
                        i32* last)
{
    *first = right;
    *last = left - 1;
    const u32 bpp = pf->bytes_per_pixel;
    const u8* p = data;
    const u8* end = data + size;
    auto set = [&](i32 a, i32 b) {
        if (a < *first) *first = a;
        if (b > *last) *last = b;
    };
    i32 x = left;
    while (x < right) {
        u32 kind = 0;
        if (!item_start(&p, end, &x, right, &kind)) return Error_FioBroken;
        if (kind == TILE_ITEM_EMPTY) continue;
        if (kind == TILE_ITEM_SOLID) {
            if ((u32)(end - p) < bpp) return Error_FioBroken;
            u64 v = 0;
            memcpy(&v, p, bpp);
            p += bpp;
            // The decoder leaves a tile of value 0 empty.
            if (v) set(x, x);
            x++;
            continue;
        }
        // An owned tile counts whatever its pixels are, as the decoder gives it a block in any
        // case.
        if (kind != TILE_ITEM_OWNED) return Error_FioBroken;
        set(x, x);
        x++;
        if (codec == PIXCHUNK_CODEC_RAW) {
            if ((u32)(end - p) < pf->bytes_per_tile) return Error_FioBroken;
            p += pf->bytes_per_tile;
            continue;
        }
        if (end - p < 2) return Error_FioBroken;
        u32 stored = get_u16(p);
        p += 2;
        // The same cap as in tile_row_decode; without it the two could look for the next marker in
        // different places.
        const u32 limit = dpcm_bound(1024, pf->channels);
        if (stored > limit) stored = limit;
        // When the next marker follows the stored size, the decoder goes on
        // there whatever the code's length (the stored size wins). Otherwise
        // it may go on after the decoded length, which only decoding tells.
        if ((u32)(end - p) < stored + 2 || p[stored] != 0xFF || (p[stored + 1] & 15) != ((u32)x & 15)) {
            // The rest of the row is taken as set, so the range may be too wide but not too
            // narrow. In columns 0 to 9, if tile 3 is the first set and its size does not fit, the
            // result is 3 to 9.
            if (x < right) set(x, right - 1);
            return 0;
        }
        p += stored;
    }
    return 0;
}

// Finds the rectangle of tiles a chunk would set, without a grid, so that one can be sized before
// decoding. On success the stream is back where it started, ready for pixel_chunk_read_stream;
// after an error its position is not restored.
ErrorCode pixel_chunk_scan(Stream* s, u64 size, const Rect* tiles, const PixelFormat* pf, Rect* content)
{
    *content = {0, 0, 0, 0};
    if (size < 4 || rect_is_empty(tiles)) return 0;
    u64 start = 0;
    ErrorCode e = stream_tell(s, &start);
    if (e) return e;
    u8 tag[4];
    if ((e = stream_read(s, tag, 4))) return e;
    const u32 codec = tag_from_bytes(tag);
    if (codec == 0) return stream_seek(s, (i64)start, STREAM_ORIGIN_SET);
    if (codec != PIXCHUNK_CODEC_DPCM && codec != PIXCHUNK_CODEC_RAW) return Error_FioBroken;
    const i32 rows = tiles->bottom - tiles->top;
    // The table and the rows lie inside the chunk, so what is allocated
    // here follows the chunk's size.
    if (size < 4 + 4 * (u64)rows) return Error_FioBroken;
    u32* sizes = static_cast<u32*>(mem_alloc(4 * (size_t)rows));
    if (!sizes) return Error_Memory;
    CodeBuffer row = {};
    e = stream_read(s, sizes, 4u * (u32)rows);
    u64 total = 0;
    // Summed in 64 bits, as the 32-bit sizes together may exceed 32 bits.
    for (i32 i = 0; !e && i < rows; i++) total += sizes[i];
    // Bounds each single size as well, before any row buffer is reserved. The subtraction cannot
    // wrap, because the size was checked against the table above.
    if (!e && total > size - 4 - 4 * (u64)rows) e = Error_FioBroken;
    // Starts inside out, left at the right edge and top at the bottom, so the first row with a
    // tile sets all four sides.
    Rect found = {tiles->right, tiles->bottom, tiles->left, tiles->top};
    for (i32 i = 0; !e && i < rows; i++) {
        // One buffer serves all rows; emptying it makes the reserve count from its start.
        row.size = 0;
        if (!code_buffer_reserve(&row, sizes[i])) e = Error_Memory;
        else e = stream_read(s, row.data, sizes[i]);
        i32 first = 0, last = 0;
        if (!e) e = tile_row_scan(row.data, sizes[i], codec, pf, tiles->left, tiles->right, &first, &last);
        // A row without set tiles does not widen the rectangle. An error ends the loop at its next
        // test.
        if (e || first > last) continue;
        const i32 r = tiles->top + i;
        if (first < found.left) found.left = first;
        if (last + 1 > found.right) found.right = last + 1;
        if (r < found.top) found.top = r;
        if (r + 1 > found.bottom) found.bottom = r + 1;
    }
    // Errors are kept in e up to here so that every path after the allocation frees both buffers.
    code_buffer_free(&row);
    mem_free(sizes);
    if (e) return e;
    // If no row set a tile, found is still inside out and content stays empty.
    if (found.left < found.right) *content = found;
    return stream_seek(s, (i64)start, STREAM_ORIGIN_SET);
}
