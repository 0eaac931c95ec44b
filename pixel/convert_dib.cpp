// DIB row converters of the BMP and TGA readers: palette, bit-field, 16-,
// 24- and 32-bit rows to colour pixels, grey pixels or BGR0 thumbnail pixels,
// and the three tables indexed by the source format code.
#include "pixel/convert.h"

#include <cstring>

#include "pixel/convert_simd.h"
#include "pixel/tile_simd.h"
#include "raster/blk.h"

namespace {

enum Target { TO_COLOR, TO_GREY, TO_BGR0 };

// Palette index of pixel x of a 1-, 4- or 8-bit row: the most significant
// bits of each byte are the leftmost pixel.
template <int BITS> inline u32 pal_index(const u8* row, i32 x)
{
    if constexpr (BITS == 1) return row[x >> 3] >> (7 - (x & 7)) & 1;
    else if constexpr (BITS == 4) return row[x >> 1] >> ((x & 1) ? 0 : 4) & 15;
    else return row[x];
}

template <int BITS, Target T>
void palette_rows(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride, const DibRowFormat* fmt)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        for (i32 x = 0; x < w; x++) {
            u32 i = pal_index<BITS>(src, x);
            if constexpr (T == TO_COLOR) {
                static_cast<u64*>(dst)[(intptr_t)r * dst_stride + x] = static_cast<const u64*>(fmt->palette)[i];
            } else if constexpr (T == TO_GREY) {
                u64 e = static_cast<const u64*>(fmt->palette)[i];
                static_cast<u32*>(dst)[(intptr_t)r * dst_stride + x] = (u32)(e & 0xFFFF) | (u32)(e >> 48) << 16;
            } else {
                u32 e;
                memcpy(&e, static_cast<const u8*>(fmt->palette) + 4 * i, 4);
                static_cast<u32*>(dst)[(intptr_t)r * dst_stride + x] = e & 0x00FFFFFF;
            }
        }
    }
}

// Bit field to OUT (16 or 8) bits by replication: e = field << (OUT - n), then
// e |= e >> k for k = n, 2n, 4n, ... below OUT. Wider fields keep their top
// OUT bits; an empty field is 0. (The 8-bit form feeds the 16-bit rows of the
// thumbnail table.)
template <u32 OUT> inline u32 field_to(u32 px, u32 mask, u32 shift, u32 n)
{
    const u32 top = (1u << OUT) - 1;
    if (n == 0 || shift > 31) return 0;
    u32 f = (px & mask) >> shift;
    if (n >= OUT) return (f >> (n - OUT)) & top;
    u32 e = f << (OUT - n) & top;
    for (u32 k = n; k < OUT; k *= 2) e |= e >> k;
    return e;
}

// A 16-bit channel as a value 0..0x4000 (0xFFFF gives 0x4000).
inline u32 value16(u32 e) { return (e + ((e + 1) >> 16)) >> 2; }

inline bool has_alpha(const DibRowFormat* f) { return f->masks[0] != 0 && f->bits[0] != 0; }

template <int BYTES> inline u32 load_px(const u8* p)
{
    if constexpr (BYTES == 2) return (u32)p[0] | (u32)p[1] << 8;
    else return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// Without an alpha mask the alpha is 0x4000; with one every colour channel
// is scaled by it: (c * A) >> 14.
template <int BYTES>
void fields_to_color(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride, const DibRowFormat* f)
{
    const bool alpha = has_alpha(f);
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u64* d = static_cast<u64*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) {
            u32 px = load_px<BYTES>(src + BYTES * x);
            u32 a = alpha ? value16(field_to<16>(px, f->masks[0], f->shifts[0], f->bits[0])) : 0x4000;
            u32 c[3];
            for (int i = 0; i < 3; i++) { // red, green, blue
                c[i] = value16(field_to<16>(px, f->masks[1 + i], f->shifts[1 + i], f->bits[1 + i]));
                if (alpha) c[i] = (c[i] * a) >> 14;
            }
            d[x] = (u64)c[2] | (u64)c[1] << 16 | (u64)c[0] << 32 | (u64)a << 48;
        }
    }
}

// 16-bit fields narrow to 8 bits by replication, 32-bit fields take the top
// byte of the 16-bit widening; with an alpha mask each colour byte is the
// channel over white: ((mul(c, A) + 0x4000 - A + 32) * 1020) >> 16.
template <int BYTES>
void fields_to_bgr0(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride, const DibRowFormat* f)
{
    const bool alpha = has_alpha(f);
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u32* d = static_cast<u32*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) {
            u32 px = load_px<BYTES>(src + BYTES * x);
            u32 b[3];
            if (alpha) {
                u32 a = value16(field_to<16>(px, f->masks[0], f->shifts[0], f->bits[0]));
                for (int i = 0; i < 3; i++) {
                    u32 c = value16(field_to<16>(px, f->masks[1 + i], f->shifts[1 + i], f->bits[1 + i]));
                    b[i] = cv_sat8((i32)cv_narrow8(cv_mul(c, a) + 0x4000 - a));
                }
            } else {
                for (int i = 0; i < 3; i++)
                    b[i] = BYTES == 2 ? field_to<8>(px, f->masks[1 + i], f->shifts[1 + i], f->bits[1 + i])
                                      : field_to<16>(px, f->masks[1 + i], f->shifts[1 + i], f->bits[1 + i]) >> 8;
            }
            d[x] = b[2] | b[1] << 8 | b[0] << 16;
        }
    }
}

// Four 8-bit pixels (16 bytes) to colour pixels, the alpha lanes replaced by
// 0x4000 (opaque) or used to premultiply the colour lanes (straight alpha).
template <bool STRAIGHT> inline void bgra_vec_to_color(u64* d, __m128i v)
{
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi16(0x4000);
    for (int half = 0; half < 2; half++) {
        __m128i w = cvv_widen8(half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero));
        if constexpr (STRAIGHT) {
            __m128i c = pfv_mul(w, pfv_alpha<0>(w));
            w = _mm_blend_epi16(c, w, 0x88);
        } else {
            w = _mm_blend_epi16(w, opaque, 0x88);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * half), w);
    }
}

template <bool STRAIGHT> inline u64 bgra_px_to_color(const u8* p)
{
    u32 a = STRAIGHT ? cv_widen8(p[3]) : 0x4000;
    u32 c[3];
    for (int i = 0; i < 3; i++) c[i] = STRAIGHT ? cv_mul(cv_widen8(p[i]), a) : cv_widen8(p[i]);
    return (u64)c[0] | (u64)c[1] << 16 | (u64)c[2] << 32 | (u64)a << 48;
}

template <bool STRAIGHT>
void bgr32_to_color(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u64* d = static_cast<u64*>(dst) + (intptr_t)r * dst_stride;
        i32 x = 0;
        for (; x + 4 <= w; x += 4)
            bgra_vec_to_color<STRAIGHT>(d + x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x)));
        for (; x < w; x++) d[x] = bgra_px_to_color<STRAIGHT>(src + 4 * x);
    }
}

} // namespace

#define DIBROW_ARGS void *dst, const u8 *src, i32 w, i32 rows, i32 dst_stride, i32 src_stride, const DibRowFormat *fmt

void dibrow_1bpp_to_color16x4(DIBROW_ARGS) { palette_rows<1, TO_COLOR>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_4bpp_to_color16x4(DIBROW_ARGS) { palette_rows<4, TO_COLOR>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_8bpp_to_color16x4(DIBROW_ARGS) { palette_rows<8, TO_COLOR>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_1bpp_to_dual16(DIBROW_ARGS) { palette_rows<1, TO_GREY>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_4bpp_to_dual16(DIBROW_ARGS) { palette_rows<4, TO_GREY>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_8bpp_to_dual16(DIBROW_ARGS) { palette_rows<8, TO_GREY>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_1bpp_to_bgr0(DIBROW_ARGS) { palette_rows<1, TO_BGR0>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_4bpp_to_bgr0(DIBROW_ARGS) { palette_rows<4, TO_BGR0>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_8bpp_to_bgr0(DIBROW_ARGS) { palette_rows<8, TO_BGR0>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_fields16_to_color16x4(DIBROW_ARGS) { fields_to_color<2>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_fields32_to_color16x4(DIBROW_ARGS) { fields_to_color<4>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_fields16_to_bgr0(DIBROW_ARGS) { fields_to_bgr0<2>(dst, src, w, rows, dst_stride, src_stride, fmt); }
void dibrow_fields32_to_bgr0(DIBROW_ARGS) { fields_to_bgr0<4>(dst, src, w, rows, dst_stride, src_stride, fmt); }

// 5-bit fields replicated to 16 bits (e), value (e >> 2) + (((e >> 2) + 1) >> 14).
void dibrow_rgb555_to_color16x4(DIBROW_ARGS)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u64* d = static_cast<u64*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) {
            u32 px = load_px<2>(src + 2 * x);
            u64 out = 0x4000ull << 48;
            for (int i = 0; i < 3; i++) { // blue, green, red
                u32 e = field_to<16>(px, 0x1Fu << (5 * i), 5 * i, 5) >> 2;
                out |= (u64)(e + ((e + 1) >> 14)) << (16 * i);
            }
            d[x] = out;
        }
    }
}

void dibrow_bgr24_to_color16x4(DIBROW_ARGS)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u64* d = static_cast<u64*>(dst) + (intptr_t)r * dst_stride;
        i32 x = 0;
        // A vector load reads 16 bytes for 4 pixels (12 bytes): stay inside the row.
        for (; 3 * x + 16 <= 3 * w; x += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
            bgra_vec_to_color<false>(d + x, _mm_shuffle_epi8(v, spread));
        }
        for (; x < w; x++) {
            const u8* p = src + 3 * x;
            d[x] = (u64)cv_widen8(p[0]) | (u64)cv_widen8(p[1]) << 16 | (u64)cv_widen8(p[2]) << 32 | 0x4000ull << 48;
        }
    }
}

void dibrow_bgrx32_to_color16x4(DIBROW_ARGS) { bgr32_to_color<false>(dst, src, w, rows, dst_stride, src_stride); }
void dibrow_bgra32_to_color16x4(DIBROW_ARGS) { bgr32_to_color<true>(dst, src, w, rows, dst_stride, src_stride); }

// Each 5-bit field f becomes (f << 3) | (f >> 2); bit 15 is ignored.
void dibrow_rgb555_to_bgr0(DIBROW_ARGS)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u32* d = static_cast<u32*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) {
            u32 px = load_px<2>(src + 2 * x), out = 0;
            for (int i = 0; i < 3; i++) {
                u32 f = px >> (5 * i) & 31;
                out |= ((f << 3) | (f >> 2)) << (8 * i);
            }
            d[x] = out;
        }
    }
}

void dibrow_bgr24_to_bgr0(DIBROW_ARGS) { blk_widen24_to32(static_cast<u32*>(dst), dst_stride, w, rows, src, src_stride); }

void dibrow_bgrx32_to_bgr0(DIBROW_ARGS)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u32* d = static_cast<u32*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) d[x] = load_px<4>(src + 4 * x) & 0x00FFFFFF;
    }
}

// Straight alpha over white: c' = (w(c) * w(a)) >> 14, c'' = c' + 0x4000 -
// w(a), byte = ((c'' + 32) * 1020) >> 16 saturated; fourth byte 0. Works in
// place (the canvas thumbnail reader flattens its rows so).
void dibrow_bgra32_over_white(DIBROW_ARGS)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(0x4000), rgb = _mm_set1_epi32(0x00FFFFFF);
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u32* d = static_cast<u32*>(dst) + (intptr_t)r * dst_stride;
        i32 x = 0;
        for (; x + 4 <= w; x += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x)), out[2];
            for (int half = 0; half < 2; half++) {
                __m128i c = cvv_widen8(half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero));
                __m128i a = pfv_alpha<0>(c);
                __m128i p = pfv_mul(c, a);
                out[half] = cvv_narrow8(_mm_sub_epi16(_mm_add_epi16(p, one), a));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_and_si128(_mm_packus_epi16(out[0], out[1]), rgb));
        }
        for (; x < w; x++) {
            const u8* p = src + 4 * x;
            u32 a = cv_widen8(p[3]), out = 0;
            for (int i = 0; i < 3; i++) out |= (u32)cv_sat8((i32)cv_narrow8(((cv_widen8(p[i]) * a) >> 14) + 0x4000 - a)) << (8 * i);
            d[x] = out;
        }
    }
}

const DibRowConverter dib_row_converters_color[DIB_FMT_COUNT] = {
    dibrow_1bpp_to_color16x4,     dibrow_4bpp_to_color16x4,   dibrow_8bpp_to_color16x4,   dibrow_1bpp_to_color16x4,
    dibrow_4bpp_to_color16x4,     dibrow_8bpp_to_color16x4,   dibrow_rgb555_to_color16x4, dibrow_fields16_to_color16x4,
    dibrow_bgr24_to_color16x4,    dibrow_bgrx32_to_color16x4, dibrow_bgra32_to_color16x4, dibrow_fields16_to_color16x4,
    dibrow_fields32_to_color16x4, dibrow_fields32_to_color16x4,
};

const DibRowConverter dib_row_converters_grey[DIB_FMT_COUNT] = {
    nullptr, nullptr, nullptr, dibrow_1bpp_to_dual16, dibrow_4bpp_to_dual16, dibrow_8bpp_to_dual16,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const DibRowConverter dib_row_converters_thumb[DIB_FMT_COUNT] = {
    dibrow_1bpp_to_bgr0,     dibrow_4bpp_to_bgr0,     dibrow_8bpp_to_bgr0,   dibrow_1bpp_to_bgr0,
    dibrow_4bpp_to_bgr0,     dibrow_8bpp_to_bgr0,     dibrow_rgb555_to_bgr0, dibrow_fields16_to_bgr0,
    dibrow_bgr24_to_bgr0,    dibrow_bgrx32_to_bgr0,   dibrow_bgra32_over_white, dibrow_fields16_to_bgr0,
    dibrow_fields32_to_bgr0, dibrow_fields32_to_bgr0,
};
