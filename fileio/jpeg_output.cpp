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

ErrorCode jpeg_band_setup(JpegCodec* codec, i32 rows_per_band, i32 shift)
{
    if (shift != 0) return JPEG_ERR_UNSUPPORTED;  // reduced decoding is not built
    codec->shift = 0;
    codec->band_rows = rows_per_band < 1 ? 1 : rows_per_band;
    codec->band_first = 0;
    codec->band_end = ceil_div(codec->mcu_rows, codec->band_rows);
    codec->band_remainder = (u32*)mem_alloc_zero((size_t)codec->band_end * sizeof(u32));
    codec->band_phase2 = (u32*)mem_alloc_zero((size_t)codec->band_end * sizeof(u32));
    if (!codec->band_remainder || !codec->band_phase2) return ERR_NOMEM;
    codec->rhmax = codec->hmax;
    codec->rvmax = codec->vmax;
    bool one_phase = codec->hmax == 1 && codec->vmax == 1;
    codec->phase1 = one_phase ? jpeg_phase_one_full : jpeg_phase1_full;
    codec->phase2 = one_phase ? nullptr : jpeg_phase2;
    for (i32 ci = 0; ci < codec->ncomp; ci++) {
        JpegComponent* c = &codec->comp[ci];
        c->rh = c->h;
        c->rv = c->v;
        c->hs = c->vs = 0;
        c->rup_h = c->up_h;
        c->rup_v = c->up_v;
        c->coef_cols = c->h * codec->mcu_cols;
        c->coef_rows = c->v * codec->mcu_rows;
        c->sample_cols = c->coef_cols;
        c->sample_rows = c->coef_rows;
        c->extent_width = 8 * c->sample_cols;
        c->extent_height = 8 * c->sample_rows;
        c->fetch = c->rup_h == 1 && c->rup_v == 1 ? fetch_copy : fetch_upsample;
        c->coef = (i16**)mem_alloc_moderated_zero((size_t)c->coef_rows * sizeof(i16*));
        c->sample = (i16**)mem_alloc_moderated_zero((size_t)c->sample_rows * sizeof(i16*));
        if (!c->coef || !c->sample) return ERR_NOMEM;
    }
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
        i32 r0 = first * c->rv, r1 = end * c->rv;
        if (r1 > c->sample_rows) r1 = c->sample_rows;
        if (r0 < r1) free_rows(codec, ci, c->sample, r0, r1);
    }
}

// Dequantise (16-bit products), then the inverse transform.
void jpeg_block_transform(const JpegCodec* codec, i32 tq, const i16* coef, i16* out, i16* scratch)
{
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
            for (i32 b = 0; b < c->coef_cols; b++) {
                i16* blk = row + (size_t)b * 64;
                jpeg_block_transform(codec, c->tq, blk, blk, a->scratch);
            }
            c->sample[r] = row;
            c->coef[r] = nullptr;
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

// A full-resolution component's MCU is whole blocks inside its storage:
// block rows are copied as they are.
static void fetch_copy(JpegCodec* codec, i32 ci, i32 col, i32 row, i32 worker, i16* plane)
{
    const JpegComponent* c = &codec->comp[ci];
    i32 stride = codec->mcu_width;
    for (i32 by = 0; by < c->v; by++) {
        const i16* srow = c->sample[row * c->v + by];
        for (i32 bx = 0; bx < c->h; bx++) {
            const i16* b = srow ? srow + (size_t)(col * c->h + bx) * 64 : jpeg_zero_plane;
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
    gather(c, col * w - 1, row * h - 1, w + 2, h + 2, scratch, 64);
    jpeg_upsample_bilinear(plane, codec->mcu_width, 0, 0, codec->mcu_width, codec->mcu_height, scratch, 64, 0x10000,
                           0x10000, 0x10000u / (u32)u, 0x10000u / (u32)v);
}

ErrorCode jpeg_phase2(JpegCodec* codec, i32 first, i32 end, i32 worker)
{
    JpegWorkArea* a = jpeg_work_area(worker);
    for (i32 row = first; row < end; row++)
        for (i32 col = 0; col < codec->mcu_cols; col++) {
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
