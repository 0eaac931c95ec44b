// JPEG decoder kernels in 256-bit registers: the inverse transform, the
// colour conversion, and 4:2:0 MCUs upsampled and converted in one pass.
// Only these functions use AVX2 (by their target attribute); the dispatching
// forms in jpeg_simd.cpp call them where jpeg_wide_usable() says so.
//
// Each computes, lane by lane, the very operations of its SSE2 and scalar
// forms (same products, same grouping, same roundings, no fused
// multiply-add), so every form gives the same bits.
#include "fileio/jpeg_simd.h"
#include "fileio/jpeg_dct.h"
#include "fileio/jpeg_sse2.h"

#include "foundation/cpu.h"

#include <immintrin.h>

#define NEV_WIDE __attribute__((target("avx2")))
#define NEV_WIDE_INLINE inline __attribute__((target("avx2"), always_inline))

static bool g_wide = cpu_has_avx2();

bool jpeg_wide_usable() { return g_wide; }

bool jpeg_wide_select(bool want)
{
    bool was = g_wide;
    g_wide = want && cpu_has_avx2();
    return was;
}

namespace {

NEV_WIDE_INLINE __m256i pair(i16 a, i16 b) { return _mm256_set1_epi32((i32)(u16)a | ((i32)b << 16)); }

// Row x (eight 16-bit values) as [x0..x3, x0..x3 | x4..x7, x4..x7]: an
// interleave of two such rows pairs columns 0-3 in the low half and 4-7 in
// the high half, so one multiply-add serves all eight columns.
NEV_WIDE_INLINE __m256i spread(__m128i x) { return _mm256_permute4x64_epi64(_mm256_castsi128_si256(x), 0x50); }

// One 8-point pass over eight columns: v[k] holds row k (one column per
// lane); the result rows go back into v, (sum + round) >> shift, saturated.
template <int shift>
NEV_WIDE_INLINE void idct_pass(__m128i* v, i32 round_value)
{
    const __m256i k_e3 = pair(C_0_541 + C_0_765, C_0_541);
    const __m256i k_e2 = pair(C_0_541, C_0_541 - C_1_847);
    const __m256i k_e0 = pair(8192, 8192);
    const __m256i k_e1 = pair(8192, -8192);
    const __m256i k_z3 = pair(C_1_175 - C_1_961, C_1_175);
    const __m256i k_z4 = pair(C_1_175, C_1_175 - C_0_390);
    const __m256i k_t0 = pair(C_0_298 - C_0_899, -C_0_899);
    const __m256i k_t3 = pair(-C_0_899, C_1_501 - C_0_899);
    const __m256i k_t1 = pair(C_2_053 - C_2_562, -C_2_562);
    const __m256i k_t2 = pair(-C_2_562, C_3_072 - C_2_562);
    const __m256i round = _mm256_set1_epi32(round_value);
    __m256i w0 = spread(v[0]), w1 = spread(v[1]), w2 = spread(v[2]), w3 = spread(v[3]);
    __m256i w4 = spread(v[4]), w5 = spread(v[5]), w6 = spread(v[6]), w7 = spread(v[7]);
    __m256i p26 = _mm256_unpacklo_epi16(w2, w6), p04 = _mm256_unpacklo_epi16(w0, w4);
    __m256i p75 = _mm256_unpacklo_epi16(w7, w5), p31 = _mm256_unpacklo_epi16(w3, w1);
    __m256i p71 = _mm256_unpacklo_epi16(w7, w1), p53 = _mm256_unpacklo_epi16(w5, w3);
    __m256i e3 = _mm256_madd_epi16(p26, k_e3);
    __m256i e2 = _mm256_madd_epi16(p26, k_e2);
    __m256i e0 = _mm256_madd_epi16(p04, k_e0);
    __m256i e1 = _mm256_madd_epi16(p04, k_e1);
    __m256i t10 = _mm256_add_epi32(e0, e3), t13 = _mm256_sub_epi32(e0, e3);
    __m256i t11 = _mm256_add_epi32(e1, e2), t12 = _mm256_sub_epi32(e1, e2);
    __m256i z3 = _mm256_add_epi32(_mm256_madd_epi16(p75, k_z3), _mm256_madd_epi16(p31, k_z3));
    __m256i z4 = _mm256_add_epi32(_mm256_madd_epi16(p75, k_z4), _mm256_madd_epi16(p31, k_z4));
    __m256i o0 = _mm256_add_epi32(_mm256_madd_epi16(p71, k_t0), z3);
    __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(p71, k_t3), z4);
    __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(p53, k_t1), z4);
    __m256i o2 = _mm256_add_epi32(_mm256_madd_epi16(p53, k_t2), z3);
    t10 = _mm256_add_epi32(t10, round);
    t11 = _mm256_add_epi32(t11, round);
    t12 = _mm256_add_epi32(t12, round);
    t13 = _mm256_add_epi32(t13, round);
    __m256i r0 = _mm256_srai_epi32(_mm256_add_epi32(t10, o3), shift);
    __m256i r7 = _mm256_srai_epi32(_mm256_sub_epi32(t10, o3), shift);
    __m256i r1 = _mm256_srai_epi32(_mm256_add_epi32(t11, o2), shift);
    __m256i r6 = _mm256_srai_epi32(_mm256_sub_epi32(t11, o2), shift);
    __m256i r2 = _mm256_srai_epi32(_mm256_add_epi32(t12, o1), shift);
    __m256i r5 = _mm256_srai_epi32(_mm256_sub_epi32(t12, o1), shift);
    __m256i r3 = _mm256_srai_epi32(_mm256_add_epi32(t13, o0), shift);
    __m256i r4 = _mm256_srai_epi32(_mm256_sub_epi32(t13, o0), shift);
    // Packing rows i and j gives [i 0-3, j 0-3 | i 4-7, j 4-7]; the quarter
    // order 0, 2, 1, 3 makes that [row i | row j].
    __m256i q01 = _mm256_permute4x64_epi64(_mm256_packs_epi32(r0, r1), 0xD8);
    __m256i q23 = _mm256_permute4x64_epi64(_mm256_packs_epi32(r2, r3), 0xD8);
    __m256i q45 = _mm256_permute4x64_epi64(_mm256_packs_epi32(r4, r5), 0xD8);
    __m256i q67 = _mm256_permute4x64_epi64(_mm256_packs_epi32(r6, r7), 0xD8);
    v[0] = _mm256_castsi256_si128(q01);
    v[1] = _mm256_extracti128_si256(q01, 1);
    v[2] = _mm256_castsi256_si128(q23);
    v[3] = _mm256_extracti128_si256(q23, 1);
    v[4] = _mm256_castsi256_si128(q45);
    v[5] = _mm256_extracti128_si256(q45, 1);
    v[6] = _mm256_castsi256_si128(q67);
    v[7] = _mm256_extracti128_si256(q67, 1);
}

// Eight pixels: y = Y / 4 + 128, B = Cb 0.443 + y, R = Cr 0.3505 + y,
// G = (Cb -0.086034 + Cr -0.178534) + y, each rounded to even and limited
// to 0..255; pixel = B | G << 8 | R << 16.
NEV_WIDE_INLINE __m256i colour8(__m128i y16, __m128i cb16, __m128i cr16)
{
    const __m256 quarter = _mm256_set1_ps(0.25f), c128 = _mm256_set1_ps(128.0f);
    const __m256 kb = _mm256_set1_ps(0.443f), kr = _mm256_set1_ps(0.3505f);
    const __m256 kgb = _mm256_set1_ps(-0.086034f), kgr = _mm256_set1_ps(-0.178534f);
    __m256 yf = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(y16)), quarter), c128);
    __m256 bf = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(cb16));
    __m256 rf = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(cr16));
    __m256i b = _mm256_cvtps_epi32(_mm256_add_ps(_mm256_mul_ps(bf, kb), yf));
    __m256i r = _mm256_cvtps_epi32(_mm256_add_ps(_mm256_mul_ps(rf, kr), yf));
    __m256i g = _mm256_cvtps_epi32(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(bf, kgb), _mm256_mul_ps(rf, kgr)), yf));
    // Saturating to 16 bits and then to 0..255 is the limit to 0..255. Per
    // half: bytes B0-3 R0-3 G0-3 0 0 0 0, then shuffled to B G R 0 per pixel.
    __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b, r), _mm256_packs_epi32(g, _mm256_setzero_si256()));
    const __m256i order = _mm256_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15,  //
                                           0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15);
    return _mm256_shuffle_epi8(bytes, order);
}

// a + 2 mulhi(b - a, 1/2 in 15 bits): the halfway value of the upsampling.
NEV_WIDE_INLINE __m256i lerp_half(__m256i a, __m256i b)
{
    __m256i m = _mm256_mulhi_epi16(_mm256_sub_epi16(b, a), _mm256_set1_epi16(0x4000));
    return _mm256_add_epi16(a, _mm256_add_epi16(m, m));
}

// A chroma row of Cb (low half) and Cr (high half), eight samples each, and
// the same row one sample on (the eighth taken from the block on the right,
// whose row starts 64 values further).
NEV_WIDE_INLINE void chroma_row(const i16* cb, const i16* cr, __m256i* row, __m256i* next)
{
    __m256i r = _mm256_set_m128i(_mm_loadu_si128((const __m128i*)cr), _mm_loadu_si128((const __m128i*)cb));
    __m256i right = _mm256_set_m128i(_mm_cvtsi32_si128((u16)cr[64]), _mm_cvtsi32_si128((u16)cb[64]));
    *row = r;
    *next = _mm256_alignr_epi8(right, r, 2);
}

// One output row of 16 pixels from a chroma row a (Cb | Cr) and its
// one-on form a1: even outputs are the samples, odd ones halfway.
NEV_WIDE_INLINE void mcu420_row(const i16* y, __m256i a, __m256i a1, u32* out)
{
    __m256i mid = lerp_half(a, a1);
    __m256i lo = _mm256_unpacklo_epi16(a, mid), hi = _mm256_unpackhi_epi16(a, mid);
    _mm256_storeu_si256((__m256i*)out, colour8(_mm_loadu_si128((const __m128i*)y), _mm256_castsi256_si128(lo),
                                               _mm256_extracti128_si256(lo, 1)));
    _mm256_storeu_si256((__m256i*)(out + 8), colour8(_mm_loadu_si128((const __m128i*)(y + 64)),
                                                     _mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1)));
}

} // namespace

NEV_WIDE void jpeg_idct8x8_avx2(i16* out, i16* scratch, const i16* coef)
{
    (void)scratch;
    __m128i v[8];
    for (int i = 0; i < 8; i++) v[i] = _mm_loadu_si128((const __m128i*)(coef + 8 * i));
    idct_pass<11>(v, 1024);
    jpeg_transpose8(v);
    idct_pass<16>(v, 32768);
    jpeg_transpose8(v);
    for (int i = 0; i < 8; i++) _mm_storeu_si128((__m128i*)(out + 8 * i), v[i]);
}

NEV_WIDE void jpeg_dequantise_idct_avx2(const i16* table, const i16* coef, i16* out)
{
    __m128i v[8], any = _mm_setzero_si128();
    for (int i = 0; i < 8; i++) {
        __m128i c = _mm_loadu_si128((const __m128i*)(coef + 8 * i));
        any = _mm_or_si128(any, i ? c : _mm_srli_si128(c, 2));
        v[i] = _mm_mullo_epi16(c, _mm_loadu_si128((const __m128i*)(table + 8 * i)));
    }
    if (_mm_testz_si128(any, any)) {
        // DC alone: 4 dc (saturated) out of the column pass, then
        // (that 8192 + 2^15) >> 16 everywhere.
        i32 col = 4 * (i32)(i16)_mm_extract_epi16(v[0], 0);
        col = col < -32768 ? -32768 : col > 32767 ? 32767 : col;
        __m256i level = _mm256_set1_epi16((i16)((col * 8192 + 32768) >> 16));
        for (int i = 0; i < 64; i += 16) _mm256_storeu_si256((__m256i*)(out + i), level);
        return;
    }
    idct_pass<11>(v, 1024);
    jpeg_transpose8(v);
    idct_pass<16>(v, 32768);
    jpeg_transpose8(v);
    for (int i = 0; i < 8; i++) _mm_storeu_si128((__m128i*)(out + 8 * i), v[i]);
}

NEV_WIDE void jpeg_ycc_to_rgb_avx2(const i16* y, const i16* cb, const i16* cr, u32* pixels, i32 count)
{
    i32 i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_si256((__m256i*)(pixels + i), colour8(_mm_loadu_si128((const __m128i*)(y + i)),
                                                            _mm_loadu_si128((const __m128i*)(cb + i)),
                                                            _mm_loadu_si128((const __m128i*)(cr + i))));
    if (i < count) jpeg_ycc_to_rgb_scalar(y + i, cb + i, cr + i, pixels + i, count - i);
}

NEV_WIDE void jpeg_mcu420_to_rgb_avx2(const i16* y_top, const i16* y_bottom, const i16* cb, const i16* cb_below,
                                      const i16* cr, const i16* cr_below, u32* pixels)
{
    __m256i a, a1;
    chroma_row(cb, cr, &a, &a1);
    for (int j = 0; j < 8; j++) {
        __m256i b, b1;
        if (j < 7)
            chroma_row(cb + 8 * (j + 1), cr + 8 * (j + 1), &b, &b1);
        else
            chroma_row(cb_below, cr_below, &b, &b1);
        const i16* y = (j < 4 ? y_top : y_bottom) + (2 * j & 7) * 8;
        mcu420_row(y, a, a1, pixels + 32 * j);
        mcu420_row(y + 8, lerp_half(a, b), lerp_half(a1, b1), pixels + 32 * j + 16);
        a = b;
        a1 = b1;
    }
}
