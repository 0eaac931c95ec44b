// 8-bit export and import of tile pixels, power-of-two reducers, and the
// 8-bit image utilities (2 x 2 reduce, copies, 24-bit packing, predictor).
#include "pixel/convert.h"

#include <cstring>

#include "pixel/convert_simd.h"
#include "pixel/convert_wide.h"

namespace {

// Straight colour byte of a premultiplied value: s = round-half-even(c *
// 16384 / A), saturated to 32767, narrowed. The quotient of two integers
// below 2^31 divided in double lands on a tie only when it is one and never
// crosses one, so this is the exact rounding on every processor.
inline u8 unpremultiply(u32 c, u32 a)
{
    double q = (double)(c << 14) / (double)a;
    i32 s = _mm_cvtsd_si32(_mm_set_sd(q));
    if (s > 32767) s = 32767;
    return cv_sat8((i32)cv_narrow8((u32)s));
}

} // namespace

// Vector form of unpremultiply for the four lanes (B, G, R, A) of a pixel:
// a float quotient rounded to an integer is within one of the answer, and one
// integer correction step against the exact remainder gives round-half-even
// of c * 16384 / A. The alpha lane becomes ((A + 32) * 1020) >> 16; a pixel
// with alpha 0 gives zeros.
inline __m128i unpremultiply_px(__m128i c)
{
    const __m128i a = _mm_shuffle_epi32(c, 0xFF), one = _mm_set1_epi32(1);
    const __m128i num = _mm_slli_epi32(c, 14);
    __m128i q = _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(num), _mm_cvtepi32_ps(a)));
    __m128i r2 = _mm_slli_epi32(_mm_sub_epi32(num, _mm_mullo_epi32(q, a)), 1);
    __m128i odd = _mm_and_si128(q, one);
    __m128i up = _mm_or_si128(_mm_cmpgt_epi32(r2, a), _mm_and_si128(_mm_cmpeq_epi32(r2, a), _mm_cmpeq_epi32(odd, one)));
    __m128i na = _mm_sub_epi32(_mm_setzero_si128(), a);
    __m128i down =
        _mm_or_si128(_mm_cmplt_epi32(r2, na), _mm_and_si128(_mm_cmpeq_epi32(r2, na), _mm_cmpeq_epi32(odd, one)));
    q = _mm_add_epi32(_mm_sub_epi32(q, up), down); // masks are -1
    q = _mm_min_epi32(q, _mm_set1_epi32(32767));
    q = _mm_blend_epi16(q, a, 0xC0);
    __m128i b = _mm_srai_epi32(_mm_mullo_epi32(_mm_add_epi32(q, _mm_set1_epi32(32)), _mm_set1_epi32(1020)), 16);
    return _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), b);
}

// Four pixels at a time, a colour channel per register: q = c * (16384 / A)
// in float is within 2^-8 of c * 16384 / A while that is below 2^15 + 256
// (relative error under 2^-23). Rounded, q - 2^-7 and q + 2^-7 bracket the
// exact quotient's round-half-even (rounding is monotone, ties included), and
// so does the narrowed byte of each bracket the exact byte: where both give
// the same byte that is the answer. Larger quotients give 255 in both. Where
// they differ (a quotient within 2^-7 of a half on a narrowing step, rare),
// the four pixels take the exact per-pixel form.
namespace {

// Four pixels' u16 lanes b g r a b g r a | b g r a b g r a ->
// b0 b1 b2 b3 g0 g1 g2 g3 | r0 r1 r2 r3 a0 a1 a2 a3.
inline void planes_from_pixels(__m128i v0, __m128i v1, __m128i* bg, __m128i* ra)
{
    __m128i t0 = _mm_unpacklo_epi16(v0, v1), t1 = _mm_unpackhi_epi16(v0, v1);
    *bg = _mm_unpacklo_epi16(t0, t1);
    *ra = _mm_unpackhi_epi16(t0, t1);
}

// 16-bit lanes to bytes: min(((v + 32) * 1020) >> 16, 255); v + 32 saturates,
// which changes nothing, since every v from 16352 on gives 255 anyway.
inline __m128i narrow_planes(__m128i v)
{
    return _mm_mulhi_epu16(_mm_adds_epu16(v, _mm_set1_epi16(32)), _mm_set1_epi16(1020));
}

// Returns false when the four pixels need the exact form.
inline bool straight4(const u16* s, u8* d)
{
    __m128i bg, ra;
    planes_from_pixels(_mm_loadu_si128((const __m128i*)s), _mm_loadu_si128((const __m128i*)(s + 8)), &bg, &ra);
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_unpackhi_epi16(ra, zero);
    const __m128 k = _mm_div_ps(_mm_set1_ps(16384.0f), _mm_cvtepi32_ps(a));
    const __m128 delta = _mm_set1_ps(1.0f / 128);
    const __m128 qb = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(bg)), k);
    const __m128 qg = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(bg, zero)), k);
    const __m128 qr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(ra)), k);
    const __m128i lo[3] = {_mm_cvtps_epi32(_mm_sub_ps(qb, delta)), _mm_cvtps_epi32(_mm_sub_ps(qg, delta)),
                           _mm_cvtps_epi32(_mm_sub_ps(qr, delta))};
    const __m128i hi[3] = {_mm_cvtps_epi32(_mm_add_ps(qb, delta)), _mm_cvtps_epi32(_mm_add_ps(qg, delta)),
                           _mm_cvtps_epi32(_mm_add_ps(qr, delta))};
    // alpha 0 gives inf or NaN, converted to 0x80000000 and packed to 0; the
    // pixel is cleared below in any case
    const __m128i bg_lo = narrow_planes(_mm_packus_epi32(lo[0], lo[1])), ra_lo = narrow_planes(_mm_packus_epi32(lo[2], a));
    const __m128i bytes = _mm_packus_epi16(bg_lo, ra_lo); // b0..b3 g0..g3 r0..r3 a0..a3
    const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(lo[0], hi[0]), _mm_cmpeq_epi32(lo[1], hi[1])),
                                       _mm_cmpeq_epi32(lo[2], hi[2]));
    if (_mm_movemask_epi8(same) != 0xFFFF) {
        // the bracket holds two quotients: the same byte from both still decides
        const __m128i bg_hi = narrow_planes(_mm_packus_epi32(hi[0], hi[1])), ra_hi = narrow_planes(_mm_packus_epi32(hi[2], a));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_packus_epi16(bg_hi, ra_hi))) != 0xFFFF) return false;
    }
    const __m128i to_pixels = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i out = _mm_andnot_si128(_mm_cmpeq_epi32(a, zero), _mm_shuffle_epi8(bytes, to_pixels));
    _mm_storeu_si128((__m128i*)d, out);
    return true;
}

} // namespace

// One row of the straight export, any width: four pixels a step where the
// bracket decides, the exact two-pixel form where it does not, then the tail.
void img_straight_row_narrow(const u16* s, u8* dst, i32 w)
{
    i32 x = 0;
    for (; x + 4 <= w; x += 4) {
        if (straight4(s + 4 * x, dst + 4 * x)) continue;
        for (int j = 0; j < 4; j += 2) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * (x + j)));
            __m128i lo = unpremultiply_px(_mm_cvtepu16_epi32(v)), hi = unpremultiply_px(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * (x + j)),
                             _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()));
        }
    }
    for (; x + 2 <= w; x += 2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
        __m128i lo = unpremultiply_px(_mm_cvtepu16_epi32(v)), hi = unpremultiply_px(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()));
    }
    for (; x < w; x++) {
        const u16* p = s + 4 * x;
        u8* d = dst + 4 * x;
        u32 a = p[3];
        if (a == 0) {
            memset(d, 0, 4);
            continue;
        }
        for (int i = 0; i < 3; i++) d[i] = unpremultiply(p[i], a);
        d[3] = cv_sat8((i32)cv_narrow8(a));
    }
}

void img_color16x4_to_bgra8_straight_narrow(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    for (i32 r = 0; r < rows; r++, dst += dst_stride)
        img_straight_row_narrow(static_cast<const u16*>(src) + (intptr_t)r * src_stride * 4, dst, w);
}

void img_color16x4_to_bgra8_straight(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    (img_export_wide_usable() ? img_color16x4_to_bgra8_straight_wide
                              : img_color16x4_to_bgra8_straight_narrow)(src, dst, w, rows, src_stride, dst_stride);
}

// Every byte, alpha included: clamp(((c + 0x4000 - A + 32) * 1020) >> 16, 0, 255),
// in 32-bit lanes so that out-of-range pixels clamp like the formula says.
void img_color16x4_to_bgra8_over_white(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    const __m128i bias = _mm_set1_epi32(0x4000 + 32), k = _mm_set1_epi32(1020);
    for (i32 r = 0; r < rows; r++, dst += dst_stride) {
        const u16* s = static_cast<const u16*>(src) + (intptr_t)r * src_stride * 4;
        i32 x = 0;
        for (; x + 2 <= w; x += 2) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x)), out[2];
            for (int half = 0; half < 2; half++) {
                __m128i c = _mm_cvtepu16_epi32(half ? _mm_srli_si128(v, 8) : v);
                __m128i t = _mm_sub_epi32(_mm_add_epi32(c, bias), _mm_shuffle_epi32(c, 0xFF));
                out[half] = _mm_srai_epi32(_mm_mullo_epi32(t, k), 16);
            }
            __m128i b = _mm_packus_epi16(_mm_packs_epi32(out[0], out[1]), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 4 * x), b);
        }
        for (; x < w; x++) {
            const u16* p = s + 4 * x;
            i32 back = 0x4000 - (i32)p[3] + 32;
            for (int i = 0; i < 4; i++) dst[4 * x + i] = cv_sat8(((i32)p[i] + back) * 1020 >> 16);
        }
    }
}

void img_dual16_to_ga8_straight(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    for (i32 r = 0; r < rows; r++, dst += dst_stride) {
        const u16* s = static_cast<const u16*>(src) + (intptr_t)r * src_stride * 2;
        for (i32 x = 0; x < w; x++, s += 2) {
            u32 a = s[1];
            dst[2 * x] = a ? unpremultiply(s[0], a) : 0;
            dst[2 * x + 1] = a ? cv_sat8((i32)cv_narrow8(a)) : 0;
        }
    }
}

// Back from white: each colour byte c becomes c - (255 - a), clamped at 0
// (a colour below the white share cannot come from a compositing over white;
// it must not wrap to a bright value), then every byte is widened.
void img_bgra8_over_white_to_color16x4(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha_bytes = _mm_setr_epi8(3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u64* d = static_cast<u64*>(dst) + (intptr_t)r * dst_stride;
        i32 x = 0;
        for (; x + 4 <= w; x += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
            __m128i white = _mm_and_si128(_mm_xor_si128(_mm_shuffle_epi8(v, alpha_bytes), colour), colour);
            v = _mm_subs_epu8(v, white);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), cvv_widen8(_mm_unpacklo_epi8(v, zero)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 2), cvv_widen8(_mm_unpackhi_epi8(v, zero)));
        }
        for (; x < w; x++) {
            const u8* p = src + 4 * x;
            i32 white = 255 - p[3];
            u64 out = (u64)cv_widen8(p[3]) << 48;
            for (int i = 0; i < 3; i++) out |= (u64)cv_widen8(cv_sat8(p[i] - white)) << (16 * i);
            d[x] = out;
        }
    }
}

// value = mul(w(grey), w(alpha)), alpha = w(alpha).
void img_ga8_to_dual16(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u32* d = static_cast<u32*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) {
            u32 a = cv_widen8(src[2 * x + 1]);
            d[x] = cv_mul(cv_widen8(src[2 * x]), a) | a << 16;
        }
    }
}

void img_ga8_over_white_to_dual16(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u32* d = static_cast<u32*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) {
            u32 g = src[2 * x], a = src[2 * x + 1];
            d[x] = cv_widen8(cv_sat8((i32)g - (i32)(255 - a))) | cv_widen8(a) << 16;
        }
    }
}

void img_grey8_to_dual16(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u32* d = static_cast<u32*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) d[x] = cv_widen8(src[2 * x]) | 0x4000u << 16;
    }
}

void img_bgrx32_red_to_dual16(void* dst, const u8* src, i32 w, i32 rows, i32 dst_stride, i32 src_stride)
{
    for (i32 r = 0; r < rows; r++, src += src_stride) {
        u32* d = static_cast<u32*>(dst) + (intptr_t)r * dst_stride;
        for (i32 x = 0; x < w; x++) d[x] = cv_widen8(src[4 * x + 2]) | 0x4000u << 16;
    }
}

void img_reduce_pow2_bgra8(u32* dst, i32 dst_stride, i32 w, i32 rows, i32 k, const u32* src, i32 src_stride)
{
    const i32 n = 1 << k;
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < w; x++) {
            u32 sum[4] = {0, 0, 0, 0};
            for (i32 j = 0; j < n; j++) {
                const u8* p = reinterpret_cast<const u8*>(src + ((intptr_t)y * n + j) * src_stride + (intptr_t)x * n);
                for (i32 i = 0; i < n; i++, p += 4)
                    for (int c = 0; c < 4; c++) sum[c] += p[c];
            }
            dst[(intptr_t)y * dst_stride + x] =
                (sum[0] >> 2 * k) | (sum[1] >> 2 * k) << 8 | (sum[2] >> 2 * k) << 16 | (sum[3] >> 2 * k) << 24;
        }
}

void img_sum_pow2_grey8(u32* sums, const u8* src, i32 first, i32 end, i32 k)
{
    const i32 n = 1 << k;
    for (i32 c = first; c < end; c++)
        for (i32 i = 0; i < n; i++) sums[c] += *src++;
}

void img_sum_pow2_bgra8(u32* sums, const u8* src, i32 first, i32 end, i32 k)
{
    const i32 n = 1 << k;
    for (i32 c = first; c < end; c++)
        for (i32 i = 0; i < n; i++, src += 4)
            for (int b = 0; b < 4; b++) sums[4 * c + b] += src[b];
}

void img_sums_to_grey8(u8* dst, u32* sums, i32 n, i32 shift)
{
    for (i32 i = 0; i < n; i++) {
        u32 v = sums[i] >> shift;
        dst[i] = (u8)(v > 255 ? 255 : v);
        sums[i] = 0;
    }
}

void img_sums_to_bgra8(u8* dst, u32* sums, i32 n, i32 shift) { img_sums_to_grey8(dst, sums, 4 * n, shift); }

void img_sums_to_channel8(u8* dst, u32* sums, i32 n, i32 shift, i32 channel)
{
    for (i32 i = 0; i < n; i++) {
        u32 v = sums[i] >> shift;
        dst[4 * i + channel] = (u8)(v > 255 ? 255 : v);
        sums[i] = 0;
    }
}

// Vertical averages first, then the two columns: avg(a, b) = (a + b + 1) >> 1 per byte.
void img_reduce2x2_bgra8(u32* dst, i32 dst_stride, i32 w, i32 rows, const u32* src, i32 src_stride)
{
    for (i32 y = 0; y < rows; y++) {
        const u32* s0 = src + (intptr_t)2 * y * src_stride;
        const u32* s1 = s0 + src_stride;
        u32* d = dst + (intptr_t)y * dst_stride;
        i32 x = 0;
        for (; x + 4 <= w; x += 4) {
            __m128i a = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 2 * x)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 2 * x)));
            __m128i b = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 2 * x + 4)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 2 * x + 4)));
            __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
            __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, 0x88));
            __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, 0xDD));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_avg_epu8(even, odd));
        }
        for (; x < w; x++) {
            u32 out = 0;
            for (int c = 0; c < 4; c++) {
                auto byte = [&](const u32* row, i32 i) { return (row[i] >> (8 * c)) & 0xFF; };
                u32 left = (byte(s0, 2 * x) + byte(s1, 2 * x) + 1) >> 1;
                u32 right = (byte(s0, 2 * x + 1) + byte(s1, 2 * x + 1) + 1) >> 1;
                out |= ((left + right + 1) >> 1) << (8 * c);
            }
            d[x] = out;
        }
    }
}

void img_copy8_minmax(u8* dst, i32 dst_stride, i32 w, i32 rows, const u8* src, i32 src_stride, u32* min, u32* max)
{
    u32 lo = *min & 0xFFFF, hi = *max & 0xFFFF;
    for (i32 r = 0; r < rows; r++, dst += dst_stride, src += src_stride) {
        memcpy(dst, src, (size_t)w);
        for (i32 i = 0; i < w; i++) {
            if (src[i] < lo) lo = src[i];
            if (src[i] > hi) hi = src[i];
        }
    }
    *min = lo;
    *max = hi;
}

void img_copy32_rows(const u32* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    for (i32 r = 0; r < rows; r++, src += src_stride, dst += dst_stride) memcpy(dst, src, (size_t)w * 4);
}

// Per colour byte: floor(c * a / 255) + 255 - a, saturated, with the exact
// division done as (c * a * 32897) >> 23.
void img_bgra8_over_white_to_bgr24(const u32* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    for (i32 r = 0; r < rows; r++, src += src_stride, dst += dst_stride)
        for (i32 x = 0; x < w; x++) {
            u32 p = src[x], a = p >> 24;
            for (int c = 0; c < 3; c++) {
                u32 v = (((p >> (8 * c) & 0xFF) * a * 32897u) >> 23) + 255 - a;
                dst[3 * x + c] = (u8)(v > 255 ? 255 : v);
            }
        }
}

void img_bgrx32_to_bgr24(const u32* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    for (i32 r = 0; r < rows; r++, src += src_stride, dst += dst_stride)
        for (i32 x = 0; x < w; x++) {
            u32 p = src[x];
            dst[3 * x] = (u8)p;
            dst[3 * x + 1] = (u8)(p >> 8);
            dst[3 * x + 2] = (u8)(p >> 16);
        }
}

namespace {

inline i32 predict(i32 left, i32 up, i32 up_left)
{
    i32 p = left + up - up_left;
    return p < 0 ? 0 : p > 255 ? 255 : p;
}

} // namespace

void row_predict_gradient(u16* residuals, const u8* row, const u8* prev, i32 count)
{
    for (int c = 0; c < 4; c++) {
        i32 left = 0, up_left = 0;
        for (i32 i = 0; i < count; i++) {
            i32 up = prev[4 * i + c], v = row[4 * i + c];
            residuals[4 * i + c] = (u16)(v - predict(left, up, up_left));
            left = v;
            up_left = up;
        }
    }
}

// The rebuilt 16-bit value, taken as signed, is the next pixel's left; the
// stored byte is that value saturated to 0..255.
void row_unpredict_gradient(u8* row, const u8* prev, const u16* residuals, i32 count)
{
    for (int c = 0; c < 4; c++) {
        i32 left = 0, up_left = 0;
        for (i32 i = 0; i < count; i++) {
            i32 up = prev[4 * i + c];
            i32 v = (i16)(u16)(predict(left, up, up_left) + residuals[4 * i + c]);
            row[4 * i + c] = cv_sat8(v);
            left = v;
            up_left = up;
        }
    }
}
