// The straight export eight pixels a step in 256-bit registers: the same
// bracketed float quotient as the 128-bit form (the same operations on each
// lane, so the same bytes), one division for eight alphas. Each 128-bit half
// holds four pixels: the low half pixels 0, 1, 4, 5 and the high half 2, 3,
// 6, 7 (the unpacks work within halves), put back in order at the store.
// Eight pixels whose bracket does not decide go to the 128-bit form, which
// finds them exactly. Only these functions use AVX2 (by their target
// attribute), and they run only where img_export_wide_usable() says so.
#include <immintrin.h>

#include "foundation/cpu.h"
#include "pixel/convert_wide.h"

namespace {

// 16-bit lanes to bytes: min(((v + 32) * 1020) >> 16, 255), as the 128-bit form.
NEV_WIDE_INLINE __m256i narrow_planes(__m256i v)
{
    return _mm256_mulhi_epu16(_mm256_adds_epu16(v, _mm256_set1_epi16(32)), _mm256_set1_epi16(1020));
}

// Returns false when the eight pixels need the exact form.
NEV_WIDE_INLINE bool straight8(const u16* s, u8* d)
{
    const __m256i v0 = _mm256_loadu_si256((const __m256i*)s), v1 = _mm256_loadu_si256((const __m256i*)(s + 16));
    const __m256i t0 = _mm256_unpacklo_epi16(v0, v1), t1 = _mm256_unpackhi_epi16(v0, v1);
    const __m256i bg = _mm256_unpacklo_epi16(t0, t1), ra = _mm256_unpackhi_epi16(t0, t1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_unpackhi_epi16(ra, zero);
    const __m256 k = _mm256_div_ps(_mm256_set1_ps(16384.0f), _mm256_cvtepi32_ps(a));
    const __m256 delta = _mm256_set1_ps(1.0f / 128);
    const __m256 qb = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(bg, zero)), k);
    const __m256 qg = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(bg, zero)), k);
    const __m256 qr = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(ra, zero)), k);
    const __m256i lo_b = _mm256_cvtps_epi32(_mm256_sub_ps(qb, delta)), hi_b = _mm256_cvtps_epi32(_mm256_add_ps(qb, delta));
    const __m256i lo_g = _mm256_cvtps_epi32(_mm256_sub_ps(qg, delta)), hi_g = _mm256_cvtps_epi32(_mm256_add_ps(qg, delta));
    const __m256i lo_r = _mm256_cvtps_epi32(_mm256_sub_ps(qr, delta)), hi_r = _mm256_cvtps_epi32(_mm256_add_ps(qr, delta));
    // alpha 0 gives inf or NaN, converted to 0x80000000 and packed to 0; the
    // pixel is cleared below in any case
    const __m256i bytes = _mm256_packus_epi16(narrow_planes(_mm256_packus_epi32(lo_b, lo_g)),
                                              narrow_planes(_mm256_packus_epi32(lo_r, a)));
    const __m256i same = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(lo_b, hi_b), _mm256_cmpeq_epi32(lo_g, hi_g)),
                                          _mm256_cmpeq_epi32(lo_r, hi_r));
    if ((u32)_mm256_movemask_epi8(same) != 0xFFFFFFFFu) {
        // the bracket holds two quotients: the same byte from both still decides
        const __m256i bytes_hi = _mm256_packus_epi16(narrow_planes(_mm256_packus_epi32(hi_b, hi_g)),
                                                     narrow_planes(_mm256_packus_epi32(hi_r, a)));
        if ((u32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, bytes_hi)) != 0xFFFFFFFFu) return false;
    }
    const __m256i to_pixels = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                               0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i out = _mm256_andnot_si256(_mm256_cmpeq_epi32(a, zero), _mm256_shuffle_epi8(bytes, to_pixels));
    // pixels 0 1 4 5 | 2 3 6 7 -> 0 1 2 3 | 4 5 6 7
    _mm256_storeu_si256((__m256i*)d, _mm256_permute4x64_epi64(out, 0xD8));
    return true;
}

} // namespace

NEV_WIDE void img_color16x4_to_bgra8_straight_wide(const void* src, u8* dst, i32 w, i32 rows, i32 src_stride, i32 dst_stride)
{
    for (i32 r = 0; r < rows; r++, dst += dst_stride) {
        const u16* s = static_cast<const u16*>(src) + (intptr_t)r * src_stride * 4;
        i32 x = 0;
        for (; x + 8 <= w; x += 8)
            if (!straight8(s + 4 * x, dst + 4 * x)) img_straight_row_narrow(s + 4 * x, dst + 4 * x, 8);
        if (x < w) img_straight_row_narrow(s + 4 * x, dst + 4 * x, w - x);
    }
}

bool img_export_wide_usable()
{
    static const bool usable = cpu_has_avx2();
    return usable;
}
