// The "jssf" image stream of canvas files: baseline JPEG coding without
// markers. A small header carries the size and the quantisation tables; the
// Huffman tables are always the standard ones and MCUs are always 8 x 8
// (no chroma subsampling). Each MCU row is coded on its own (DC predictors
// restart) and stored after its length, so rows are coded in parallel and a
// reader can skip to the next row whatever a row holds.
//
//   u16 width, u16 height, u16 components (1 grey, else YCbCr)
//   64 bytes luma table, zigzag order; 64 bytes chroma table unless grey
//   per MCU row: length (u16 L, or u16 (L >> 16) | 0x8000 and u16 L & 0xFFFF
//   when L > 0x7FFF), then L bytes of entropy-coded data
// All numbers little-endian.
#include "fileio/jpegenc.h"
#include "fileio/jpeg_simd.h"

#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/stream.h"
#include "foundation/thread.h"

#include <string.h>

#define JSSF_HEADER 6u
#define JSSF_LONG_ROW 0x8000u
// The bit reader's window: one MCU's three blocks at their largest.
#define JSSF_WINDOW (3u * JPEG_BLOCK_BYTES_MAX)

static inline i32 ceil_div(i32 a, i32 b) { return (a + b - 1) / b; }

u64 jpegenc_coef_size(const JpegImageInfo* info)
{
    return (u64)ceil_div(info->width, 8) * (u64)ceil_div(info->height, 8) * 64u * (info->components == 1 ? 1u : 3u);
}

// ---- writer ----

struct JssfSlot {
    SectorMemoryStream* stream;  // null when the slot has no row
    ErrorCode result;
    i32 row;
};

struct JssfWriter {
    JpegEncTables* t;
    const JpegImageInfo* info;
    i32 ncomp;
    i32 cols, rows;
    i32 W;
    JssfSlot* group[2];  // the group being coded and the one being written
};

// Worker i codes the rows of slots i, i + count, ...
static void jssf_row_job(i32 count, i32 index, void* data, void* arg)
{
    JssfWriter* wr = (JssfWriter*)data;
    JssfSlot* slots = (JssfSlot*)arg;
    JpegWorkArea* a = jpeg_work_area(index);
    JpegBitWriter* w = (JpegBitWriter*)a->bit_writer;
    for (i32 i = index; i < wr->W; i += count) {
        JssfSlot* s = &slots[i];
        if (!s->stream) continue;
        jpeg_bits_reset(w);
        for (i32 col = 0; col < wr->cols; col++) {
            wr->info->pixel_source(wr->info->user, col * 8, s->row * 8, 8, 8, a->pixels, 8);
            jpeg_rgb_to_ycc(a->pixels, a->planes[0], a->planes[1], a->planes[2], 64);
            for (i32 ci = 0; ci < wr->ncomp; ci++) {
                alignas(16) i16 q[64];
                i32 tq = ci ? 1 : 0;
                jpegenc_block_quantise(wr->t, tq, a->planes[ci], q, a->scratch);
                jpegenc_block_code(w, wr->t->dc[tq], wr->t->ac[tq], &w->dc_pred[ci], q);
            }
            memstream_write(s->stream, w->buf, w->count);
            w->count = 0;
        }
        jpeg_bits_flush(w);
        memstream_write(s->stream, w->buf, w->count);
        w->count = 0;
        s->result = memstream_get_error(s->stream);
    }
}

static void free_group(JssfWriter* wr, JssfSlot* slots)
{
    for (i32 i = 0; i < wr->W; i++) memstream_destroy(&slots[i].stream);
}

// Lengths, then the rows' bytes, in row order; progress per row.
static ErrorCode write_group(JssfWriter* wr, JssfSlot* slots, Stream* out)
{
    u32 amount = (u32)wr->cols * 64u * (u32)wr->ncomp;
    for (i32 i = 0; i < wr->W; i++) {
        JssfSlot* s = &slots[i];
        if (!s->stream) continue;
        u64 L = 0;
        ErrorCode e = memstream_get_size(s->stream, &L);
        if (e) return e;
        u8 len[4];
        u32 n = 2;
        if (L <= 0x7FFF) {
            len[0] = (u8)L;
            len[1] = (u8)(L >> 8);
        } else {
            u32 hi = (u32)(L >> 16) | JSSF_LONG_ROW;
            len[0] = (u8)hi;
            len[1] = (u8)(hi >> 8);
            len[2] = (u8)L;
            len[3] = (u8)(L >> 8);
            n = 4;
        }
        if ((e = stream_write(out, len, n))) return e;
        if ((e = stream_write_from_memstream(out, s->stream))) return e;
        memstream_destroy(&s->stream);
        if (wr->info->progress && !wr->info->progress(wr->info->user, amount)) return ERR_CANCELLED;
    }
    return 0;
}

static ErrorCode encode_rows(JssfWriter* wr, Stream* out)
{
    ErrorCode e = 0;
    JssfSlot* prev = nullptr;
    for (i32 start = 0; start < wr->rows && !e; start += wr->W) {
        JssfSlot* cur = wr->group[prev == wr->group[0] ? 1 : 0];
        for (i32 i = 0; i < wr->W; i++) {
            cur[i] = JssfSlot{};
            cur[i].row = start + i;
            if (cur[i].row < wr->rows && !(cur[i].stream = memstream_create(4096, true))) e = ERR_NOMEM;
        }
        if (e) break;
        void* args[THREAD_WORKER_MAX];
        for (i32 i = 0; i < THREAD_WORKER_MAX; i++) args[i] = cur;
        // The previous group goes out while this one is coded.
        job_run(jssf_row_job, wr, args);
        if (prev) {
            e = write_group(wr, prev, out);
            free_group(wr, prev);
        }
        job_wait();
        for (i32 i = 0; i < wr->W && !e; i++) e = cur[i].result;
        prev = cur;
    }
    if (prev && !e) e = write_group(wr, prev, out);
    return e;
}

ErrorCode jpegenc_encode_tiles(Stream* out, JpegImageInfo* info)
{
    if (!info->width || !info->height || (info->components != 1 && info->components != 3) || !info->pixel_source)
        return JPEG_ERR_INVALID;
    if (jpeg_tables_init(nullptr)) return ERR_NOMEM;
    JssfWriter wr{};
    wr.info = info;
    wr.ncomp = info->components;
    wr.cols = ceil_div(info->width, 8);
    wr.rows = ceil_div(info->height, 8);
    wr.W = jpeg_worker_count();
    wr.t = (JpegEncTables*)mem_alloc_zero(sizeof(JpegEncTables));
    wr.group[0] = (JssfSlot*)mem_alloc_zero((size_t)wr.W * sizeof(JssfSlot));
    wr.group[1] = (JssfSlot*)mem_alloc_zero((size_t)wr.W * sizeof(JssfSlot));
    ErrorCode e = 0;
    if (!wr.t || !wr.group[0] || !wr.group[1]) e = ERR_NOMEM;
    if (!e) {
        i16 quant[2][64];
        jpegenc_quant_tables(info->quality, quant[0], quant[1], wr.t->reciprocal, wr.t->offset);
        jpegenc_huff_codes(JPEG_STD_DC_LUMA, wr.t->dc[0]);
        jpegenc_huff_codes(JPEG_STD_AC_LUMA, wr.t->ac[0]);
        jpegenc_huff_codes(JPEG_STD_DC_CHROMA, wr.t->dc[1]);
        jpegenc_huff_codes(JPEG_STD_AC_CHROMA, wr.t->ac[1]);
        u8 head[JSSF_HEADER + 128];
        const u16 dims[3] = {info->width, info->height, info->components};
        for (int i = 0; i < 3; i++) {
            head[2 * i] = (u8)dims[i];
            head[2 * i + 1] = (u8)(dims[i] >> 8);
        }
        u32 n = JSSF_HEADER;
        for (int tq = 0; tq < (wr.ncomp == 1 ? 1 : 2); tq++)
            for (int k = 0; k < 64; k++) head[n++] = (u8)quant[tq][JPEG_ZIGZAG[k]];
        e = stream_write(out, head, n);
    }
    if (!e) {
        try {
            e = encode_rows(&wr, out);
        } catch (...) {
            free_group(&wr, wr.group[0]);
            free_group(&wr, wr.group[1]);
            mem_free(wr.group[0]);
            mem_free(wr.group[1]);
            mem_free(wr.t);
            throw;
        }
    }
    if (wr.group[0]) free_group(&wr, wr.group[0]);
    if (wr.group[1]) free_group(&wr, wr.group[1]);
    mem_free_opt(wr.group[0]);
    mem_free_opt(wr.group[1]);
    mem_free_opt(wr.t);
    return e;
}

// ---- reader ----

static ErrorCode read_le16(Stream* in, u32* v)
{
    u8 b[2];
    ErrorCode e = stream_read(in, b, 2);
    *v = (u32)b[0] | (u32)b[1] << 8;
    return e;
}

// Past the row's data the reader feeds 1 bits, always after every real byte,
// so fill bits are the last ones in its buffer. More fill bits fed than the
// buffer still holds means some were decoded: the row's data did not hold
// its MCUs, and the row is damaged. (A valid row's last byte is padded with
// 1 bits of its own; those are data, not fill.)
static bool read_past_end(const JpegBitReader* r) { return (u64)r->fill * 8u > (u64)r->count; }

static ErrorCode tell_progress(const JpegImageInfo* info, u32 amount)
{
    return info->progress && !info->progress(info->user, amount) ? ERR_CANCELLED : 0;
}

ErrorCode jpegdec_decode_raw(Stream* in, JpegImageInfo* info, i32 worker)
{
    if (!info->pixel_sink) return JPEG_ERR_INVALID;
    // The bit reader maps one MCU's data at a time; a memory stream maps at
    // most an eighth of its sector, so one of small sectors cannot serve it.
    if (in && in->tag == STREAM_TAG_MS &&
        memstream_sector_size((SectorMemoryStream*)in) / 8u < JSSF_WINDOW + 64u)
        return STREAM_ERR_BADARG;
    if (jpeg_tables_init(nullptr)) return ERR_NOMEM;
    u8 head[JSSF_HEADER + 128];
    ErrorCode e = stream_read(in, head, JSSF_HEADER);
    if (e) return e == STREAM_ERR_EOF ? JPEG_ERR_INVALID : e;
    i32 width = head[0] | head[1] << 8, height = head[2] | head[3] << 8;
    i32 ncomp = (head[4] | head[5] << 8) == 1 ? 1 : 3;
    if (!width || !height) return JPEG_ERR_INVALID;
    u32 tables = ncomp == 1 ? 64u : 128u;
    if ((e = stream_read(in, head + JSSF_HEADER, tables))) return e == STREAM_ERR_EOF ? JPEG_ERR_INVALID : e;
    alignas(16) i16 quant[2][64];
    for (int tq = 0; tq < 2; tq++)
        for (int k = 0; k < 64; k++)
            quant[tq][JPEG_ZIGZAG[k]] = head[JSSF_HEADER + (ncomp == 1 ? 0 : 64 * tq) + k];
    if ((e = tell_progress(info, JSSF_HEADER + tables))) return e;

    JpegWorkArea* a = jpeg_work_area(worker);
    const JpegHuffTable* dc[2] = {jpeg_std_tables[0], jpeg_std_tables[1]};
    const JpegHuffTable* ac[2] = {jpeg_std_tables[4], jpeg_std_tables[5]};
    i32 cols = ceil_div(width, 8), rows = ceil_div(height, 8);
    JpegBitReader r;
    for (i32 row = 0; row < rows; row++) {
        u32 w0, w1 = 0, n = 2;
        if ((e = read_le16(in, &w0))) return e == STREAM_ERR_EOF ? JPEG_ERR_INVALID : e;
        u32 L = w0;
        if (w0 & JSSF_LONG_ROW) {
            if ((e = read_le16(in, &w1))) return e == STREAM_ERR_EOF ? JPEG_ERR_INVALID : e;
            L = (w0 & 0x7FFF) << 16 | w1;
            n = 4;
        }
        // A row always holds data, and never more than the stream has left:
        // a damaged length is refused before anything is read through it.
        u64 left = 0, pos = 0;
        if ((e = stream_remaining(in, &left)) || (e = stream_tell(in, &pos))) return e;
        if (!L || L > left) return JPEG_ERR_INVALID;
        if ((e = jpeg_reader_start(&r, in, JSSF_WINDOW, L))) return e;
        for (i32 col = 0; col < cols; col++) {
            for (i32 ci = 0; ci < ncomp; ci++) {
                i32 tq = ci ? 1 : 0;
                if ((e = jpeg_decode_block(&r, dc[tq], ac[tq], &r.dc_pred[ci], a->block))) return e;
                alignas(16) i16 deq[64];
                jpeg_dequantise(quant[tq], a->block, deq);
                jpeg_idct8x8(a->planes[ci], a->scratch, deq);
            }
            if (read_past_end(&r)) return JPEG_ERR_INVALID;
            if ((e = jpeg_reader_advance(&r, in))) return e;
            const i16* cb = ncomp == 1 ? jpeg_zero_plane : a->planes[1];
            const i16* cr = ncomp == 1 ? jpeg_zero_plane : a->planes[2];
            jpeg_ycc_to_rgb(a->planes[0], cb, cr, a->pixels, 64);
            info->pixel_sink(info->user, col * 8, row * 8, 8, 8, a->pixels, 8);
        }
        if ((e = stream_seek(in, (i64)(pos + L), STREAM_ORIGIN_SET))) return e;
        info->pixel_sink(info->user, 0, row * 8, cols * 8, 8, nullptr, 0);
        if ((e = tell_progress(info, L + n))) return e;
    }
    return 0;
}
