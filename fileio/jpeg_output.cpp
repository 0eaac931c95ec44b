// JPEG decoder output: block storage and bands, the block transform, MCU
// assembly with chroma upsampling, colour conversion and delivery.
//
// Samples between the transform and the colour conversion are 4 x (sample -
// 128): two fraction bits survive the transform and the upsampling, and the
// only rounding to 8 bits is the colour conversion's.
#include "fileio/jpeg.h"
#include "fileio/jpeg_simd.h"

#include "foundation/mem.h"

#include <emmintrin.h>
#include <string.h>

static inline i32 ceil_div(i32 a, i32 b) { return (a + b - 1) / b; }

static void fetch_copy(JpegCodec* codec, i32 ci, i32 col, i32 row, i32 worker, i16* plane);
static void fetch_upsample(JpegCodec* codec, i32 ci, i32 col, i32 row, i32 worker, i16* plane);

static inline i32 log2_small(i32 v) { return v == 4 ? 2 : v == 2 ? 1 : 0; }

ErrorCode jpeg_band_setup(JpegCodec* codec, i32 rows_per_band, i32 shift)
{
    if (shift < 0 || shift > 3) return JPEG_ERR_INVALID;
    codec->shift = (u8)shift;
    codec->band_rows = rows_per_band < 1 ? 1 : rows_per_band;
    codec->band_first = 0;
    codec->band_end = ceil_div(codec->mcu_rows, codec->band_rows);
    codec->band_remainder = (u32*)mem_alloc_zero((size_t)codec->band_end * sizeof(u32));
    codec->band_phase2 = (u32*)mem_alloc_zero((size_t)codec->band_end * sizeof(u32));
    if (!codec->band_remainder || !codec->band_phase2) return ERR_NOMEM;
    u8 rhmax = 1, rvmax = 1;
    for (i32 ci = 0; ci < codec->ncomp; ci++) {
        JpegComponent* c = &codec->comp[ci];
        c->coef_cols = c->h * codec->mcu_cols;
        c->coef_rows = c->v * codec->mcu_rows;
        if (shift == 0) {
            c->rh = c->h;
            c->rv = c->v;
            c->hs = c->vs = 0;
            c->rup_h = c->up_h;
            c->rup_v = c->up_v;
        } else {
            // Each component's blocks shrink only as far as needed: what its
            // chroma halving already did counts towards the reduction.
            if ((c->up_h != 1 && c->up_h != 2 && c->up_h != 4) || (c->up_v != 1 && c->up_v != 2 && c->up_v != 4))
                return JPEG_ERR_INVALID;
            i32 m = log2_small(c->up_h), t = log2_small(c->up_v);
            c->hs = (u8)(shift > m ? shift - m : 0);
            c->vs = (u8)(shift > t ? shift - t : 0);
            c->rh = (u8)(c->h >> c->hs ? c->h >> c->hs : 1);
            c->rv = (u8)(c->v >> c->vs ? c->v >> c->vs : 1);
            c->rup_h = (u8)(1 << (m + c->hs - shift));
            c->rup_v = (u8)(1 << (t + c->vs - shift));
        }
        c->column_pass = JPEG_COLUMN_PASSES[c->vs];
        c->row_pass = JPEG_ROW_PASSES[c->hs];
        c->sample_cols = ceil_div(c->coef_cols, 1 << c->hs);
        c->sample_rows = ceil_div(c->coef_rows, 1 << c->vs);
        c->extent_width = (8 * c->coef_cols) >> c->hs;
        c->extent_height = (8 * c->coef_rows) >> c->vs;
        if (c->rh > rhmax) rhmax = c->rh;
        if (c->rv > rvmax) rvmax = c->rv;
        c->fetch = c->rup_h == 1 && c->rup_v == 1 ? fetch_copy : fetch_upsample;
        c->coef = (i16**)mem_alloc_moderated_zero((size_t)c->coef_rows * sizeof(i16*));
        c->sample = (i16**)mem_alloc_moderated_zero((size_t)c->sample_rows * sizeof(i16*));
        if (!c->coef || !c->sample) return ERR_NOMEM;
    }
    codec->rhmax = rhmax;
    codec->rvmax = rvmax;
    bool one_phase = rhmax == 1 && rvmax == 1;
    if (one_phase)
        codec->phase1 = shift ? jpeg_phase_one_reduced : jpeg_phase_one_full;
    else
        codec->phase1 = shift ? jpeg_phase1_reduced : jpeg_phase1_full;
    codec->phase2 = one_phase ? nullptr : jpeg_phase2;
    return 0;
}

i16* jpeg_row_take(JpegCodec* codec, i32 ci, bool zero)
{
    JpegComponent* c = &codec->comp[ci];
    size_t bytes = (size_t)c->coef_cols * 64 * sizeof(i16);
    EnterCriticalSection(&codec->lock);
    i16* row = (i16*)c->spare;
    if (row) c->spare = *(void**)row;
    LeaveCriticalSection(&codec->lock);
    if (!row) return (i16*)(zero ? mem_alloc_moderated_zero(bytes) : mem_alloc_moderated(bytes));
    if (zero) memset(row, 0, bytes);
    return row;
}

// Rows go back to the component's spare list rather than to the allocator:
// a decode reuses the same few bands' worth of memory, without new pages.
void jpeg_row_give(JpegCodec* codec, i32 ci, i16* row)
{
    JpegComponent* c = &codec->comp[ci];
    EnterCriticalSection(&codec->lock);
    *(void**)row = c->spare;
    c->spare = row;
    LeaveCriticalSection(&codec->lock);
}

static void free_rows(JpegCodec* codec, i32 ci, i16** rows, i32 first, i32 end)
{
    for (i32 r = first; r < end; r++)
        if (rows[r]) {
            jpeg_row_give(codec, ci, rows[r]);
            rows[r] = nullptr;
        }
}

void jpeg_band_storage_free(JpegCodec* codec)
{
    for (i32 ci = 0; ci < 4; ci++) {
        JpegComponent* c = &codec->comp[ci];
        if (c->coef) free_rows(codec, ci, c->coef, 0, c->coef_rows);
        if (c->sample) free_rows(codec, ci, c->sample, 0, c->sample_rows);
        while (void* row = c->spare) {
            c->spare = *(void**)row;
            mem_free(row);
        }
        mem_free_opt(c->coef);
        mem_free_opt(c->sample);
        c->coef = c->sample = nullptr;
    }
    mem_free_opt(codec->band_remainder);
    mem_free_opt(codec->band_phase2);
    codec->band_remainder = codec->band_phase2 = nullptr;
}

void jpeg_free_band_samples(JpegCodec* codec, i32 first, i32 end)
{
    for (i32 ci = 0; ci < codec->ncomp; ci++) {
        JpegComponent* c = &codec->comp[ci];
        i32 r0 = (first * c->v) >> c->vs, r1 = ceil_div(end * c->v, 1 << c->vs);
        if (r1 > c->sample_rows) r1 = c->sample_rows;
        if (r0 < r1) free_rows(codec, ci, c->sample, r0, r1);
    }
}

// Dequantise (16-bit products), then the inverse transform.
void jpeg_block_transform(const JpegCodec* codec, i32 tq, const i16* coef, i16* out, i16* scratch)
{
    if (jpeg_wide_usable()) {
        jpeg_dequantise_idct_avx2(codec->quant[tq], coef, out);
        return;
    }
    // A block with no AC coefficients (common in smooth areas) is flat: its
    // one level is what the transform makes of the DC alone: 4 dc (saturated)
    // out of the column pass, then (that 8192 + 2^15) >> 16.
    __m128i any = _mm_srli_si128(_mm_loadu_si128((const __m128i*)coef), 2);
    for (int i = 8; i < 64; i += 8) any = _mm_or_si128(any, _mm_loadu_si128((const __m128i*)(coef + i)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
        i32 col = 4 * (i16)(coef[0] * codec->quant[tq][0]);
        col = col < -32768 ? -32768 : col > 32767 ? 32767 : col;  // the column pass saturates
        __m128i level = _mm_set1_epi16((i16)((col * 8192 + 32768) >> 16));
        for (int i = 0; i < 64; i += 8) _mm_storeu_si128((__m128i*)(out + i), level);
        return;
    }
    alignas(16) i16 dequantised[64];
    jpeg_dequantise(codec->quant[tq], coef, dequantised);
    jpeg_idct8x8(out, scratch, dequantised);
}

static void free_coef_row(JpegCodec* codec, i32 ci, i32 row)
{
    JpegComponent* c = &codec->comp[ci];
    if (row < c->coef_rows && c->coef[row]) {
        jpeg_row_give(codec, ci, c->coef[row]);
        c->coef[row] = nullptr;
    }
}

// All components 1 x 1: each block goes straight from its coefficients to
// the worker's planes and out, without sample storage.
ErrorCode jpeg_phase_one_full(JpegCodec* codec, i32 first, i32 end, i32 worker)
{
    JpegWorkArea* a = jpeg_work_area(worker);
    for (i32 row = first; row < end; row++) {
        for (i32 col = 0; col < codec->mcu_cols; col++) {
            for (i32 ci = 0; ci < codec->ncomp; ci++) {
                JpegComponent* c = &codec->comp[ci];
                const i16* coef = c->coef[row];
                if (coef)
                    jpeg_block_transform(codec, c->tq, coef + (size_t)col * 64, a->planes[ci], a->scratch);
                else
                    memset(a->planes[ci], 0, 64 * sizeof(i16));
            }
            if (codec->ncomp == 1)
                jpeg_ycc_to_rgb(a->planes[0], jpeg_zero_plane, jpeg_zero_plane, a->pixels, 64);
            else
                jpeg_ycc_to_rgb(a->planes[0], a->planes[1], a->planes[2], a->pixels, 64);
            codec->pixel_sink(codec->user, col * 8, row * 8, 8, 8, a->pixels, 8);
        }
        for (i32 ci = 0; ci < codec->ncomp; ci++) free_coef_row(codec, ci, row);
    }
    return 0;
}

// Transforms the band's blocks in place; their rows move to sample storage.
ErrorCode jpeg_phase1_full(JpegCodec* codec, i32 first, i32 end, i32 worker)
{
    JpegWorkArea* a = jpeg_work_area(worker);
    for (i32 ci = 0; ci < codec->ncomp; ci++) {
        JpegComponent* c = &codec->comp[ci];
        i32 r1 = end * c->v;
        if (r1 > c->coef_rows) r1 = c->coef_rows;
        for (i32 r = first * c->v; r < r1; r++) {
            i16* row = c->coef[r];
            if (!row) continue;
            for (i32 b = 0; b < c->coef_cols && !codec->transform_in_step; b++) {
                i16* blk = row + (size_t)b * 64;
                jpeg_block_transform(codec, c->tq, blk, blk, a->scratch);
            }
            c->sample[r] = row;
            c->coef[r] = nullptr;
        }
    }
    return 0;
}

// ---- reduced size ----

// One coefficient block to its (8 >> hs) x (8 >> vs) piece at out (stride 8);
// a block never produced gives a zero piece.
static inline void reduced_piece(const JpegCodec* codec, const JpegComponent* c, const i16* coef, i16* out,
                                 i16* scratch)
{
    i32 pw = 8 >> c->hs, ph = 8 >> c->vs;
    if (!coef) {
        for (i32 r = 0; r < ph; r++) memset(out + r * 8, 0, (size_t)pw * sizeof(i16));
        return;
    }
    alignas(16) i16 dequantised[64];
    jpeg_dequantise(codec->quant[c->tq], coef, dequantised);
    c->column_pass(scratch, dequantised, pw);
    c->row_pass(out, scratch, 0, ph);
}

// Fills the 8 x 8 block at out from the 2^vs x 2^hs coefficient blocks whose
// pieces make it up, starting at coefficient block (row, col). Blocks past
// the storage's edge leave zeros.
static void reduced_block(const JpegCodec* codec, const JpegComponent* c, i32 row, i32 col, i16* out, i16* scratch)
{
    i32 nr = 1 << c->vs, nc = 1 << c->hs, pw = 8 >> c->hs, ph = 8 >> c->vs;
    if (row + nr > c->coef_rows || col + nc > c->coef_cols) memset(out, 0, 64 * sizeof(i16));
    for (i32 i = 0; i < nr && row + i < c->coef_rows; i++) {
        const i16* crow = c->coef[row + i];
        for (i32 j = 0; j < nc && col + j < c->coef_cols; j++)
            reduced_piece(codec, c, crow ? crow + (size_t)(col + j) * 64 : nullptr, out + i * ph * 8 + j * pw,
                          scratch);
    }
}

// Every component down to one block per MCU: each output block is gathered
// from its components' pieces in the worker's planes and delivered.
ErrorCode jpeg_phase_one_reduced(JpegCodec* codec, i32 first, i32 end, i32 worker)
{
    JpegWorkArea* a = jpeg_work_area(worker);
    i32 s = codec->shift;
    i32 r0 = (first * codec->vmax) >> s, r1 = ceil_div(end * codec->vmax, 1 << s);
    i32 cols = ceil_div(codec->hmax * codec->mcu_cols, 1 << s);
    for (i32 r = r0; r < r1; r++) {
        for (i32 col = 0; col < cols; col++) {
            for (i32 ci = 0; ci < codec->ncomp; ci++) {
                const JpegComponent* c = &codec->comp[ci];
                reduced_block(codec, c, r << c->vs, col << c->hs, a->planes[ci], a->scratch);
            }
            if (codec->ncomp == 1)
                jpeg_ycc_to_rgb(a->planes[0], jpeg_zero_plane, jpeg_zero_plane, a->pixels, 64);
            else
                jpeg_ycc_to_rgb(a->planes[0], a->planes[1], a->planes[2], a->pixels, 64);
            codec->pixel_sink(codec->user, col * 8, r * 8, 8, 8, a->pixels, 8);
        }
        for (i32 ci = 0; ci < codec->ncomp; ci++) {
            JpegComponent* c = &codec->comp[ci];
            for (i32 k = r << c->vs; k < (r + 1) << c->vs; k++) free_coef_row(codec, ci, k);
        }
    }
    return 0;
}

// Reduced samples of the band's rows into sample storage.
ErrorCode jpeg_phase1_reduced(JpegCodec* codec, i32 first, i32 end, i32 worker)
{
    JpegWorkArea* a = jpeg_work_area(worker);
    for (i32 ci = 0; ci < codec->ncomp; ci++) {
        JpegComponent* c = &codec->comp[ci];
        i32 r0 = (first * c->v) >> c->vs, r1 = ceil_div(end * c->v, 1 << c->vs);
        if (r1 > c->sample_rows) r1 = c->sample_rows;
        for (i32 r = r0; r < r1; r++) {
            i16* row = jpeg_row_take(codec, ci, false);
            if (!row) return ERR_NOMEM;
            for (i32 b = 0; b < c->sample_cols; b++)
                reduced_block(codec, c, r << c->vs, b << c->hs, row + (size_t)b * 64, a->scratch);
            if (c->sample[r]) jpeg_row_give(codec, ci, c->sample[r]);
            c->sample[r] = row;
            for (i32 k = r << c->vs; k < (r + 1) << c->vs; k++) free_coef_row(codec, ci, k);
        }
    }
    return 0;
}

// Copies the rectangle of the component's samples into dst; parts outside
// the sample extent repeat the nearest edge sample, missing blocks read 0.
static void gather(const JpegComponent* c, i32 x0, i32 y0, i32 w, i32 h, i16* dst, i32 stride)
{
    i32 cx0 = x0 < 0 ? 0 : x0, cy0 = y0 < 0 ? 0 : y0;
    i32 cx1 = x0 + w > c->extent_width ? c->extent_width : x0 + w;
    i32 cy1 = y0 + h > c->extent_height ? c->extent_height : y0 + h;
    if (cx0 >= cx1 || cy0 >= cy1) {
        for (i32 j = 0; j < h; j++) memset(dst + j * stride, 0, (size_t)w * sizeof(i16));
        return;
    }
    for (i32 y = cy0; y < cy1; y++) {
        const i16* srow = c->sample[y >> 3];
        i16* d = dst + (y - y0) * stride + (cx0 - x0);
        for (i32 x = cx0; x < cx1;) {
            i32 n = 8 - (x & 7);
            if (n > cx1 - x) n = cx1 - x;
            const i16* from = srow ? srow + (size_t)(x >> 3) * 64 + (y & 7) * 8 + (x & 7) : jpeg_zero_plane;
            if (n == 8)
                _mm_storeu_si128((__m128i*)d, _mm_loadu_si128((const __m128i*)from));
            else
                for (i32 k = 0; k < n; k++) d[k] = from[k];
            d += n;
            x += n;
        }
        i16* line = dst + (y - y0) * stride;
        for (i32 x = x0; x < cx0; x++) line[x - x0] = line[cx0 - x0];
        for (i32 x = cx1; x < x0 + w; x++) line[x - x0] = line[cx1 - 1 - x0];
    }
    for (i32 y = y0; y < cy0; y++) memcpy(dst + (y - y0) * stride, dst + (cy0 - y0) * stride, (size_t)w * sizeof(i16));
    for (i32 y = cy1; y < y0 + h; y++)
        memcpy(dst + (y - y0) * stride, dst + (cy1 - 1 - y0) * stride, (size_t)w * sizeof(i16));
}

// A component at the output's resolution: inside its sample extent the MCU
// is whole blocks, copied as they are; at the edge of a reduced image the
// gather replicates the edge samples.
static void fetch_copy(JpegCodec* codec, i32 ci, i32 col, i32 row, i32 worker, i16* plane)
{
    const JpegComponent* c = &codec->comp[ci];
    i32 stride = codec->mcu_width;
    i32 bw = codec->mcu_width >> 3, bh = codec->mcu_height >> 3;
    if ((col + 1) * codec->mcu_width > c->extent_width || (row + 1) * codec->mcu_height > c->extent_height) {
        gather(c, col * codec->mcu_width, row * codec->mcu_height, codec->mcu_width, codec->mcu_height, plane, stride);
        return;
    }
    for (i32 by = 0; by < bh; by++) {
        const i16* srow = c->sample[row * bh + by];
        for (i32 bx = 0; bx < bw; bx++) {
            const i16* b = srow ? srow + (size_t)(col * bw + bx) * 64 : jpeg_zero_plane;
            i16* d = plane + by * 8 * stride + bx * 8;
            for (int y = 0; y < 8; y++)
                _mm_storeu_si128((__m128i*)(d + y * stride), _mm_loadu_si128((const __m128i*)(b + y * 8)));
        }
    }
}

// Chroma is taken as co-sited with the even luma samples: output x samples
// chroma position x / u. One sample of margin on each side feeds the filter.
static void fetch_upsample(JpegCodec* codec, i32 ci, i32 col, i32 row, i32 worker, i16* plane)
{
    const JpegComponent* c = &codec->comp[ci];
    i32 u = c->rup_h, v = c->rup_v;
    i32 w = codec->mcu_width / u, h = codec->mcu_height / v;
    i16* scratch = jpeg_work_area(worker)->scratch;
    i32 x0 = col * w, y0 = row * h;
    if (u <= 2 && v <= 2 && x0 + w < c->extent_width && y0 + h < c->extent_height) {
        // Inside the extent only the right and bottom margins are read (the
        // filter starts at the MCU's first sample and steps forward): whole
        // block rows, plus the first sample of the block on the right.
        i32 bx0 = x0 >> 3, nb = w >> 3;
        for (i32 r = 0; r <= h; r++) {
            i32 y = y0 + r;
            const i16* srow = c->sample[y >> 3];
            i16* d = scratch + r * 64;
            if (!srow) {
                memset(d, 0, (size_t)(w + 1) * sizeof(i16));
                continue;
            }
            const i16* from = srow + (size_t)bx0 * 64 + (y & 7) * 8;
            for (i32 b = 0; b < nb; b++)
                _mm_storeu_si128((__m128i*)(d + 8 * b), _mm_loadu_si128((const __m128i*)(from + 64 * b)));
            d[w] = from[64 * nb];
        }
        jpeg_upsample_2x(plane, codec->mcu_width, scratch, 64, u, v, codec->mcu_width, codec->mcu_height);
        return;
    }
    gather(c, col * w - 1, row * h - 1, w + 2, h + 2, scratch, 64);
    jpeg_upsample_bilinear(plane, codec->mcu_width, 0, 0, codec->mcu_width, codec->mcu_height, scratch, 64, 0x10000,
                           0x10000, 0x10000u / (u32)u, 0x10000u / (u32)v);
}

// Full-size 4:2:0 (the common photograph): Y blocks 2 x 2, Cb and Cr one
// block each upsampled by two both ways.
static bool is_full_420(const JpegCodec* codec)
{
    if (codec->shift || codec->ncomp != 3 || codec->mcu_width != 16 || codec->mcu_height != 16) return false;
    const JpegComponent* c = codec->comp;
    return c[0].h == 2 && c[0].v == 2 && c[0].fetch == fetch_copy && c[1].h == 1 && c[1].v == 1 &&
           c[1].rup_h == 2 && c[1].rup_v == 2 && c[2].h == 1 && c[2].v == 1 && c[2].rup_h == 2 && c[2].rup_v == 2;
}

// The MCUs of one row of a full-size 4:2:0 image whose chroma has a block on
// the right and a row below (all but the last column, and the last row):
// upsampled and converted straight from sample storage. Returns the number
// of MCUs done from the row's start; the rest take the general path.
static i32 phase2_row_420(JpegCodec* codec, i32 row, u32* pixels)
{
    const JpegComponent* c = codec->comp;
    if ((row + 1) * 8 >= c[1].extent_height || (row + 1) * 8 >= c[2].extent_height) return 0;
    const i16* y0 = c[0].sample[2 * row];
    const i16* y1 = c[0].sample[2 * row + 1];
    const i16* cb = c[1].sample[row];
    const i16* cb1 = c[1].sample[row + 1];
    const i16* cr = c[2].sample[row];
    const i16* cr1 = c[2].sample[row + 1];
    if (!y0 || !y1 || !cb || !cb1 || !cr || !cr1) return 0;
    i32 cols = codec->mcu_cols;
    if (c[1].extent_width < 8 * cols || c[2].extent_width < 8 * cols) return 0;
    i32 n = cols - 1;
    for (i32 col = 0; col < n; col++) {
        size_t b = (size_t)col * 64;
        jpeg_mcu420_to_rgb_avx2(y0 + 2 * b, y1 + 2 * b, cb + b, cb1 + b, cr + b, cr1 + b, pixels);
        codec->pixel_sink(codec->user, col * 16, row * 16, 16, 16, pixels, 16);
    }
    return n < 0 ? 0 : n;
}

ErrorCode jpeg_phase2(JpegCodec* codec, i32 first, i32 end, i32 worker)
{
    JpegWorkArea* a = jpeg_work_area(worker);
    i32 s = codec->shift;
    i32 rows_end = ceil_div(end, 1 << s), cols = ceil_div(codec->mcu_cols, 1 << s);
    bool fused = jpeg_wide_usable() && is_full_420(codec);
    for (i32 row = first >> s; row < rows_end; row++)
        for (i32 col = fused ? phase2_row_420(codec, row, a->pixels) : 0; col < cols; col++) {
            for (i32 ci = 0; ci < codec->ncomp; ci++) codec->comp[ci].fetch(codec, ci, col, row, worker, a->planes[ci]);
            if (codec->ncomp == 1)
                jpeg_ycc_to_rgb(a->planes[0], jpeg_zero_plane, jpeg_zero_plane, a->pixels, codec->mcu_pixels);
            else
                jpeg_ycc_to_rgb(a->planes[0], a->planes[1], a->planes[2], a->pixels, codec->mcu_pixels);
            codec->pixel_sink(codec->user, col * codec->mcu_width, row * codec->mcu_height, codec->mcu_width,
                              codec->mcu_height, a->pixels, codec->mcu_width);
        }
    return 0;
}

JpegFetch jpeg_fetch_routine(bool upsample) { return upsample ? fetch_upsample : fetch_copy; }
