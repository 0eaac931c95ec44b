// The baseline JFIF encoder.
//
// An image is cut into bands of whole MCU rows; each band is coded on a
// worker into a stream of its own with its DC predictors restarted, and the
// file joins the bands with RST0..RST7 between them, so the restart interval
// is one band's MCUs. Every block is also dequantised and inverse-transformed
// again, and the reconstruction goes to the caller's sink: 4:4:4 and grey
// MCUs at once, subsampled layouts through the decoder's MCU assembly (chroma
// upsampling needs the neighbouring band). The sink therefore sees exactly
// what a decoder of this program shows for the file.
#include "fileio/jpegenc.h"
#include "fileio/jpeg_simd.h"

#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/thread.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

static inline i32 ceil_div(i32 a, i32 b) { return (a + b - 1) / b; }

// ---- quantisation tables ----
//
// Every anchor value depends only on the anti-diagonal d = row + column.
static const u8 LUMA_ANCHORS[5][15] = {
    {30, 35, 40, 45, 50, 70, 90, 110, 130, 130, 130, 130, 130, 130, 130},
    {13, 10, 10, 14, 19, 26, 32, 40, 49, 58, 68, 80, 91, 104, 109},
    {6, 4, 4, 6, 8, 10, 13, 16, 19, 23, 27, 31, 36, 41, 43},
    {1, 1, 1, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 7},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};
static const u8 CHROMA_ANCHORS[5][15] = {
    {30, 40, 50, 60, 80, 100, 120, 140, 140, 140, 140, 140, 140, 140, 140},
    {27, 23, 23, 33, 44, 58, 73, 91, 110, 110, 110, 110, 110, 110, 110},
    {15, 13, 13, 19, 25, 33, 42, 51, 62, 74, 87, 102, 102, 102, 102},
    {3, 3, 3, 4, 4, 5, 7, 8, 10, 11, 13, 15, 15, 15, 15},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};
// Rounding offsets x 256: at low quality high frequencies truncate towards 0.
static const u8 OFFSET_ANCHORS[3][15] = {
    {128, 128, 128, 128, 128, 96, 64, 32, 16, 0, 0, 0, 0, 0, 0},
    {128, 128, 128, 128, 128, 128, 128, 112, 96, 80, 64, 48, 32, 16, 0},
    {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
};

// Q = rint(lo + (hi - lo) x) between two anchors, x the quality's place
// between them: 0-24 anchors 0-1, 25-49 1-2, 50-89 2-3, 90-100 3-4.
void jpegenc_quant_tables(int q, i16 luma[64], i16 chroma[64], float reciprocal[2][64], float offset[64])
{
    q = q < 0 ? 0 : q > 100 ? 100 : q;
    int a;
    double x;
    if (q < 25) {
        a = 0;
        x = q / 25.0;
    } else if (q < 50) {
        a = 1;
        x = (q - 25) / 25.0;
    } else if (q < 90) {
        a = 2;
        x = (q - 50) / 40.0;
    } else {
        a = 3;
        x = (q - 90) / 10.0;
    }
    int oa = q < 50 ? 0 : 1;
    double ox = q < 50 ? q / 50.0 : (q - 50) / 50.0;
    for (int i = 0; i < 64; i++) {
        int d = (i >> 3) + (i & 7);
        double lo = LUMA_ANCHORS[a][d], hi = LUMA_ANCHORS[a + 1][d];
        luma[i] = (i16)rint(lo + (hi - lo) * x);
        lo = CHROMA_ANCHORS[a][d];
        hi = CHROMA_ANCHORS[a + 1][d];
        chroma[i] = (i16)rint(lo + (hi - lo) * x);
        reciprocal[0][i] = (float)(1.0 / luma[i]);
        reciprocal[1][i] = (float)(1.0 / chroma[i]);
        lo = OFFSET_ANCHORS[oa][d];
        hi = OFFSET_ANCHORS[oa + 1][d];
        offset[i] = (float)((lo + (hi - lo) * ox) / 256.0);
    }
}

// Canonical codes: within a length codes count up; each new length doubles.
void jpegenc_huff_codes(const u8* dht, JpegHuffCode* codes)
{
    u32 code = 0, k = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < dht[len]; i++) codes[dht[17 + k++]] = {(u16)code++, (u16)len};
        code <<= 1;
    }
}

// ---- bit writer ----

static_assert(sizeof(JpegBitWriter) <= 1024, "bit writer fits its place in the work area");
// A block takes at most JPEG_BLOCK_BYTES_MAX bytes with stuffing.
#define JPEG_WRITER_DRAIN (sizeof(((JpegBitWriter*)0)->buf) - JPEG_BLOCK_BYTES_MAX)

void jpeg_bits_reset(JpegBitWriter* w)
{
    memset(w->dc_pred, 0, sizeof w->dc_pred);
    w->acc = 0;
    w->pending = 0;
    w->count = 0;
}

// acc = acc << length | code; every whole byte goes out, 0xFF followed by 0.
static inline void put_bits(JpegBitWriter* w, u32 code, u32 length)
{
    w->acc = w->acc << length | code;
    w->pending += length;
    while (w->pending >= 8) {
        w->pending -= 8;
        u8 b = (u8)(w->acc >> w->pending);
        w->buf[w->count++] = b;
        if (b == 0xFF) w->buf[w->count++] = 0;
    }
}

// The last partial byte is filled with 1 bits.
void jpeg_bits_flush(JpegBitWriter* w)
{
    if (w->pending) put_bits(w, 0xFFu >> w->pending, 8 - w->pending);
    w->acc = 0;
}

static inline u32 bit_size(i32 v)
{
    u32 a = (u32)(v < 0 ? -v : v);
    return a ? 32 - (u32)__builtin_clz(a) : 0;
}

// DC: the size category of the difference, then its low bits (of diff - 1
// when negative). AC in zigzag order: ZRL (0xF0) per 16 zeros before a
// value, then (run << 4 | size) and the value's bits; EOB after a last zero.
void jpegenc_block_code(JpegBitWriter* w, const JpegHuffCode* dc, const JpegHuffCode* ac, i16* pred, const i16* q)
{
    i32 diff = (i32)q[0] - *pred;
    *pred = q[0];
    u32 s = bit_size(diff);
    u32 bits = (u32)(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1);
    put_bits(w, (u32)dc[s].code << s | bits, dc[s].length + s);
    u32 run = 0;
    for (int k = 1; k < 64; k++) {
        i32 v = q[JPEG_ZIGZAG[k]];
        if (!v) {
            run++;
            continue;
        }
        for (; run > 15; run -= 16) put_bits(w, ac[0xF0].code, ac[0xF0].length);
        s = bit_size(v);
        bits = (u32)(v < 0 ? v - 1 : v) & ((1u << s) - 1);
        const JpegHuffCode& c = ac[run << 4 | s];
        put_bits(w, (u32)c.code << s | bits, c.length + s);
        run = 0;
    }
    if (run) put_bits(w, ac[0].code, ac[0].length);
}

// Forward DCT and quantisation. AC values are held to the 10 bits baseline
// coding can carry (8-bit samples never reach it; this only guards).
void jpegenc_block_quantise(const JpegEncTables* t, i32 tq, const i16* samples, i16* q, i16* scratch)
{
    alignas(16) i16 coef[64];
    jpeg_fdct8x8(coef, scratch, samples);
    jpeg_quantise(t->reciprocal[tq], t->offset, coef, q);
    i16 dc = q[0];
    const __m128i lo = _mm_set1_epi16(-1023), hi = _mm_set1_epi16(1023);
    for (int i = 0; i < 64; i += 8) {
        __m128i v = _mm_loadu_si128((const __m128i*)(q + i));
        _mm_storeu_si128((__m128i*)(q + i), _mm_min_epi16(_mm_max_epi16(v, lo), hi));
    }
    q[0] = dc;
}

// ---- band coding ----

struct BandContext {
    JpegCodec* codec;
    JpegEncTables* t;
    JpegWorkArea* area;
    JpegBitWriter* w;
    SectorMemoryStream* stream;  // null when nothing is written
    bool reconstruct;
};

static void drain(BandContext* b)
{
    if (b->w->count) {
        memstream_write(b->stream, b->w->buf, b->w->count);
        b->w->count = 0;
    }
}

// Codes a block of samples in place: afterwards it holds the reconstruction.
static void encode_block(BandContext* b, i32 tq, i32 entry, i16* block)
{
    alignas(16) i16 q[64];
    jpegenc_block_quantise(b->t, tq, block, q, b->area->scratch);
    if (b->stream) {
        jpegenc_block_code(b->w, b->t->dc[tq], b->t->ac[tq], &b->w->dc_pred[entry], q);
        if (b->w->count > JPEG_WRITER_DRAIN) drain(b);
    }
    if (b->reconstruct) jpeg_block_transform(b->codec, tq, q, block, b->area->scratch);
}

// Grey and 4:4:4: each component is one block of the worker's planes.
static void mcu_one(BandContext* b, i32 col, i32 row)
{
    JpegCodec* codec = b->codec;
    for (i32 ci = 0; ci < codec->ncomp; ci++) encode_block(b, ci ? 1 : 0, ci, b->area->planes[ci]);
}

// Subsampled: luma blocks and decimated chroma go into the component's
// storage (or a scratch block when nothing is reconstructed) and are coded
// there. Chroma is point-sampled at even positions, co-sited with the luma
// samples the decoder's upsampling aligns it to.
static void mcu_sub(BandContext* b, i32 col, i32 row)
{
    JpegCodec* codec = b->codec;
    JpegWorkArea* a = b->area;
    const JpegComponent* yc = &codec->comp[0];
    i32 stride = codec->mcu_width;
    for (i32 by = 0; by < yc->v; by++)
        for (i32 bx = 0; bx < yc->h; bx++) {
            i16* dst = b->reconstruct ? yc->sample[row * yc->v + by] + (size_t)(col * yc->h + bx) * 64 : a->block;
            const i16* src = a->planes[0] + by * 8 * stride + bx * 8;
            jpeg_decimate_rows(src, dst, stride);
            encode_block(b, 0, 0, dst);
        }
    for (i32 ci = 1; ci < 3; ci++) {
        const JpegComponent* c = &codec->comp[ci];
        i16* dst = b->reconstruct ? c->sample[row] + (size_t)col * 64 : a->block;
        if (yc->h == 2)
            jpeg_decimate_even(a->planes[ci], dst, yc->v == 2 ? 2 * stride : stride);
        else
            jpeg_decimate_rows(a->planes[ci], dst, 2 * stride);
        encode_block(b, 1, ci, dst);
    }
}

static ErrorCode band_encode(JpegCodec* codec, i32 first, i32 end, i32 worker)
{
    JpegEncTables* t = codec->enc;
    BandContext b;
    b.codec = codec;
    b.t = t;
    b.area = jpeg_work_area(worker);
    b.w = (JpegBitWriter*)b.area->bit_writer;
    b.stream = nullptr;
    b.reconstruct = codec->pixel_sink != nullptr;
    bool one = codec->sampling == 0x11;
    i32 band = first / codec->band_rows;
    if (codec->write_streams) {
        b.stream = memstream_create(4096, true);
        if (!b.stream) return ERR_NOMEM;
        t->band_streams[band] = b.stream;
        jpeg_bits_reset(b.w);
    }
    JpegWorkArea* a = b.area;
    for (i32 row = first; row < end; row++) {
        if (!one && b.reconstruct)
            for (i32 ci = 0; ci < codec->ncomp; ci++) {
                JpegComponent* c = &codec->comp[ci];
                for (i32 r = row * c->v; r < (row + 1) * c->v; r++)
                    if (!c->sample[r] && !(c->sample[r] = jpeg_row_take(codec, ci, true))) return ERR_NOMEM;
            }
        for (i32 col = codec->col_first; col < codec->col_end; col++) {
            i32 x = col * codec->mcu_width, y = row * codec->mcu_height;
            codec->pixel_source(codec->user, x, y, codec->mcu_width, codec->mcu_height, a->pixels, codec->mcu_width);
            jpeg_rgb_to_ycc(a->pixels, a->planes[0], a->planes[1], a->planes[2], codec->mcu_pixels);
            if (one)
                mcu_one(&b, col, row);
            else
                mcu_sub(&b, col, row);
            if (b.stream) drain(&b);
            if (one && b.reconstruct) {
                const i16* cb = codec->ncomp == 1 ? jpeg_zero_plane : a->planes[1];
                const i16* cr = codec->ncomp == 1 ? jpeg_zero_plane : a->planes[2];
                jpeg_ycc_to_rgb(a->planes[0], cb, cr, a->pixels, 64);
                codec->pixel_sink(codec->user, x, y, 8, 8, a->pixels, 8);
            }
        }
    }
    // One-phase bands tell the sink that the band is complete.
    if (one && b.reconstruct)
        codec->pixel_sink(codec->user, 0, first * codec->mcu_height, codec->mcu_cols * codec->mcu_width,
                          (end - first) * codec->mcu_height, nullptr, 0);
    if (!b.stream) return 0;
    jpeg_bits_flush(b.w);
    drain(&b);
    return memstream_get_error(b.stream);
}

// The band's progress amount: its samples within the image.
static ErrorCode band_amount(JpegCodec* codec, i32 first, i32 end, u32* amount)
{
    i32 y0 = first * codec->mcu_height, y1 = end * codec->mcu_height;
    if (y0 > codec->height) y0 = codec->height;
    if (y1 > codec->height) y1 = codec->height;
    *amount = (u32)(y1 - y0) * codec->ncomp * (u32)codec->width;
    return 0;
}

// ---- the file ----

static void put16(u8*& p, u32 v)
{
    *p++ = (u8)(v >> 8);
    *p++ = (u8)v;
}

static u32 dht_size(const u8* dht)
{
    u32 n = 17;
    for (int i = 1; i <= 16; i++) n += dht[i];
    return n;
}

static const char JPEG_ENCODER_COMMENT[] = "BRANTOVE JFIF Encoder Ver.2.1";

static ErrorCode write_file(JpegCodec* codec, JpegImageInfo* info)
{
    JpegEncTables* t = codec->enc;
    bool grey = codec->ncomp == 1;
    u8 head[1024];
    u8* p = head;
    *p++ = 0xFF;
    *p++ = 0xD8;
    // JFIF: a density of 0 is not allowed; then the pixels are square.
    u16 xd = info->x_density, yd = info->y_density;
    if (!xd || !yd) xd = yd = 1;
    const u8 app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, info->density_unit};
    memcpy(p, app0, sizeof app0);
    p += sizeof app0;
    put16(p, xd);
    put16(p, yd);
    *p++ = 0;
    *p++ = 0;
    *p++ = 0xFF;
    *p++ = 0xFE;
    put16(p, 2 + sizeof JPEG_ENCODER_COMMENT);
    memcpy(p, JPEG_ENCODER_COMMENT, sizeof JPEG_ENCODER_COMMENT);
    p += sizeof JPEG_ENCODER_COMMENT;
    *p++ = 0xFF;
    *p++ = 0xDB;
    put16(p, grey ? 67 : 132);
    for (int tq = 0; tq < (grey ? 1 : 2); tq++) {
        *p++ = (u8)tq;
        for (int k = 0; k < 64; k++) *p++ = (u8)codec->quant[tq][JPEG_ZIGZAG[k]];
    }
    *p++ = 0xFF;
    *p++ = 0xC0;
    put16(p, 8 + 3 * codec->ncomp);
    *p++ = 8;
    put16(p, (u32)codec->height);
    put16(p, (u32)codec->width);
    *p++ = codec->ncomp;
    for (i32 ci = 0; ci < codec->ncomp; ci++) {
        *p++ = codec->comp[ci].id;
        *p++ = (u8)(codec->comp[ci].h << 4 | codec->comp[ci].v);
        *p++ = codec->comp[ci].tq;
    }
    const u8* tables[4] = {JPEG_STD_DC_LUMA, JPEG_STD_AC_LUMA, JPEG_STD_DC_CHROMA, JPEG_STD_AC_CHROMA};
    u32 dht_length = 2;
    for (int i = 0; i < (grey ? 2 : 4); i++) dht_length += dht_size(tables[i]);
    *p++ = 0xFF;
    *p++ = 0xC4;
    put16(p, dht_length);
    for (int i = 0; i < (grey ? 2 : 4); i++) {
        memcpy(p, tables[i], dht_size(tables[i]));
        p += dht_size(tables[i]);
    }
    *p++ = 0xFF;
    *p++ = 0xDD;
    put16(p, 4);
    put16(p, (u32)(codec->band_rows * codec->mcu_cols));
    *p++ = 0xFF;
    *p++ = 0xDA;
    put16(p, 6 + 2 * codec->ncomp);
    *p++ = codec->ncomp;
    for (i32 ci = 0; ci < codec->ncomp; ci++) {
        *p++ = codec->comp[ci].id;
        *p++ = ci ? 0x11 : 0x00;
    }
    *p++ = 0;
    *p++ = 63;
    *p++ = 0;

    SectorMemoryStream* ms = memstream_create(4096, true);
    if (!ms) return ERR_NOMEM;
    memstream_write(ms, head, (u32)(p - head));
    for (i32 band = codec->band_first; band < codec->band_end; band++) {
        if (band > codec->band_first) {
            const u8 rst[2] = {0xFF, (u8)(0xD0 + ((band - 1) & 7))};
            memstream_write(ms, rst, 2);
        }
        memstream_append(ms, t->band_streams[band]);
        memstream_destroy(&t->band_streams[band]);
    }
    const u8 eoi[2] = {0xFF, 0xD9};
    memstream_write(ms, eoi, 2);
    ErrorCode e = memstream_get_error(ms);
    u64 size = 0;
    if (!e) e = memstream_get_size(ms, &size);
    if (!e && size > 0x7FFFFFFEu) e = JPEG_ERR_TOO_LARGE;
    if (e) {
        memstream_destroy(&ms);
        return e;
    }
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    info->output = ms;
    info->size = (u32)size;
    return 0;
}

// ---- entry points ----

static void free_band_streams(JpegEncTables* t)
{
    if (!t->band_streams) return;
    for (i32 i = 0; i < t->band_slots; i++) memstream_destroy(&t->band_streams[i]);
    mem_free(t->band_streams);
    t->band_streams = nullptr;
    t->band_slots = 0;
}

ErrorCode jpegenc_create(JpegEncoder** out, JpegImageInfo* info)
{
    *out = nullptr;
    if (!info->width || !info->height || (info->components != 1 && info->components != 3)) return JPEG_ERR_INVALID;
    if (jpeg_tables_init(nullptr)) return ERR_NOMEM;
    JpegCodec* codec = (JpegCodec*)mem_alloc_zero(sizeof(JpegCodec));
    if (!codec) return ERR_NOMEM;
    codec->enc = (JpegEncTables*)mem_alloc_zero(sizeof(JpegEncTables));
    if (!codec->enc) {
        mem_free(codec);
        return ERR_NOMEM;
    }
    InitializeCriticalSection(&codec->lock);
    codec->has_lock = 1;
    codec->width = info->width;
    codec->height = info->height;
    codec->ncomp = info->components;
    codec->density_unit = info->density_unit;
    codec->x_density = info->x_density;
    codec->y_density = info->y_density;
    codec->user = info->user;
    codec->precision = 8;
    codec->width_blocks = ceil_div(codec->width, 8);
    codec->height_blocks = ceil_div(codec->height, 8);
    *out = codec;
    return 0;
}

// Components, MCU size and the storage of the layout the info asks for.
static ErrorCode layout(JpegCodec* codec, const JpegImageInfo* info)
{
    u8 H = 1, V = 1;
    if (codec->ncomp == 3) {
        H = info->chroma_halve_h ? 2 : 1;
        V = info->chroma_halve_v ? 2 : 1;
    }
    codec->hmax = codec->rhmax = H;
    codec->vmax = codec->rvmax = V;
    codec->sampling = (u8)(H << 4 | V);
    codec->mcu_width = 8 * H;
    codec->mcu_height = 8 * V;
    codec->mcu_pixels = codec->mcu_width * codec->mcu_height;
    codec->mcu_cols = ceil_div(codec->width, codec->mcu_width);
    codec->mcu_rows = ceil_div(codec->height, codec->mcu_height);
    bool two = H * V > 1;
    for (i32 ci = 0; ci < codec->ncomp; ci++) {
        JpegComponent* c = &codec->comp[ci];
        *c = JpegComponent{};
        c->id = (u8)(ci + 1);
        c->h = c->rh = ci ? 1 : H;
        c->v = c->rv = ci ? 1 : V;
        c->up_h = c->rup_h = (u8)(H / c->h);
        c->up_v = c->rup_v = (u8)(V / c->v);
        c->tq = ci ? 1 : 0;
        c->coef_cols = c->sample_cols = c->h * codec->mcu_cols;
        c->coef_rows = c->sample_rows = c->v * codec->mcu_rows;
        c->extent_width = 8 * c->sample_cols;
        c->extent_height = 8 * c->sample_rows;
        c->fetch = jpeg_fetch_routine(c->up_h != 1 || c->up_v != 1);
        if (two && codec->pixel_sink) {
            c->sample = (i16**)mem_alloc_moderated_zero((size_t)c->sample_rows * sizeof(i16*));
            if (!c->sample) return ERR_NOMEM;
        }
    }
    codec->phase1 = band_encode;
    codec->phase2 = two && codec->pixel_sink ? jpeg_phase2 : nullptr;
    return 0;
}

ErrorCode jpegenc_encode(JpegEncoder* codec, JpegImageInfo* info, const Rect* rect)
{
    JpegEncTables* t = codec->enc;
    if (!info->pixel_source) return JPEG_ERR_INVALID;
    info->output = nullptr;
    info->size = 0;
    codec->stop = 0;
    codec->failure = 0;
    free_band_streams(t);
    jpeg_band_storage_free(codec);
    codec->pixel_source = info->pixel_source;
    codec->pixel_sink = info->pixel_sink;
    codec->progress = info->progress;
    codec->user = info->user;
    codec->worker = 0;
    codec->workers = jpeg_worker_count();
    jpeg_select_queue(codec, codec->workers == 1);

    ErrorCode e = layout(codec, info);
    if (e) return e;
    jpegenc_quant_tables(info->quality, codec->quant[0], codec->quant[1], t->reciprocal, t->offset);
    jpegenc_huff_codes(JPEG_STD_DC_LUMA, t->dc[0]);
    jpegenc_huff_codes(JPEG_STD_AC_LUMA, t->ac[0]);
    jpegenc_huff_codes(JPEG_STD_DC_CHROMA, t->dc[1]);
    jpegenc_huff_codes(JPEG_STD_AC_CHROMA, t->ac[1]);

    // Bands of at least 32 rows; the restart interval (a band's MCUs) must
    // fit its 16-bit field.
    i32 band_height = info->band_height < 32 ? 32 : info->band_height;
    i32 R = band_height / codec->mcu_height;
    if (R * codec->mcu_cols > 0xFFFF) R = 0xFFFF / codec->mcu_cols;
    if (R < 1) R = 1;
    codec->band_rows = R;
    band_height = R * codec->mcu_height;
    i32 bands = ceil_div(codec->mcu_rows, R);
    t->band_height = band_height;
    codec->band_remainder = (u32*)mem_alloc_zero((size_t)bands * sizeof(u32));
    codec->band_phase2 = (u32*)mem_alloc_zero((size_t)bands * sizeof(u32));
    if (!codec->band_remainder || !codec->band_phase2) return ERR_NOMEM;

    if (rect) {
        // Chroma upsampling reaches 2 pixels past the area.
        Rect r = *rect;
        i32 mh = codec->sampling >> 4 == 2 ? 2 : 0, mv = (codec->sampling & 15) == 2 ? 2 : 0;
        r.left -= mh;
        r.right += mh;
        r.top -= mv;
        r.bottom += mv;
        if (r.left < 0) r.left = 0;
        if (r.top < 0) r.top = 0;
        if (r.right > codec->width) r.right = codec->width;
        if (r.bottom > codec->height) r.bottom = codec->height;
        if (r.left >= r.right || r.top >= r.bottom) return 0;
        codec->write_streams = 0;
        codec->band_first = r.top / band_height;
        codec->band_end = ceil_div(r.bottom, band_height);
        codec->col_first = r.left / codec->mcu_width;
        codec->col_end = ceil_div(r.right, codec->mcu_width);
    } else {
        codec->write_streams = 1;
        codec->band_first = 0;
        codec->band_end = bands;
        codec->col_first = 0;
        codec->col_end = codec->mcu_cols;
        t->band_streams = (SectorMemoryStream**)mem_alloc_zero((size_t)bands * sizeof(SectorMemoryStream*));
        if (!t->band_streams) return ERR_NOMEM;
        t->band_slots = bands;
    }
    codec->restarts_on = 1;

    if (!codec->inline_queue && (e = jpeg_start_workers(codec))) return e;
    e = jpeg_band_run(codec, band_amount);
    jpeg_stop_workers(codec);
    if (!e && codec->write_streams) e = write_file(codec, info);
    free_band_streams(t);
    jpeg_band_storage_free(codec);
    return e;
}

ErrorCode jpegenc_destroy(JpegEncoder** var)
{
    JpegCodec* codec = *var;
    if (!codec) return 0;
    if (codec->enc) {
        free_band_streams(codec->enc);
        mem_free(codec->enc);
        codec->enc = nullptr;
    }
    jpegdec_destroy(var);
    return 0;
}
