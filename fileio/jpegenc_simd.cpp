// The encoder's kernels, scalar reference and SSE2 forms with the same bits.
//
// Forward DCT: the Loeffler-Ligtenberg-Moschytz integer algorithm with the
// 13-bit constants of the inverse. For an 8-point input x the 1-D output is
// out_k = sqrt(2) C(k) sum_n x_n cos((2n + 1) k pi / 16), so the 2-D output
// is 8 F(u, v). The input carries 4x scale and the constants 2^13, so
//   column pass: (sum + 2^12) >> 13  (keeps the 4x scale)
//   row pass:    (sum + 2^17) >> 18  (8 x 4 x 2^13 = 2^18: the true F, rounded)
// each saturated to 16 bits. The vector form multiplies pairs of inputs with
// pre-added constants: the same integer sums, regrouped.
#include "fileio/jpeg_sse2.h"
#include "fileio/jpeg_dct.h"
#include "fileio/jpegenc.h"

#include <emmintrin.h>
#include <math.h>

static void fdct_1d(i16* out, i32 os, const i16* in, i32 s, i32 round, int shift)
{
    i32 d[8];
    for (int i = 0; i < 8; i++) d[i] = in[i * s];
    i32 t0 = d[0] + d[7], t7 = d[0] - d[7], t1 = d[1] + d[6], t6 = d[1] - d[6];
    i32 t2 = d[2] + d[5], t5 = d[2] - d[5], t3 = d[3] + d[4], t4 = d[3] - d[4];
    i32 t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    i32 r[8];
    r[0] = (t10 + t11) * 8192;
    r[4] = (t10 - t11) * 8192;
    i32 z1 = (t12 + t13) * C_0_541;
    r[2] = z1 + t13 * C_0_765;
    r[6] = z1 - t12 * C_1_847;
    i32 q1 = t4 + t7, q2 = t5 + t6, q3 = t4 + t6, q4 = t5 + t7;
    i32 q5 = (q3 + q4) * C_1_175;
    q1 *= -C_0_899;
    q2 *= -C_2_562;
    q3 = q3 * -C_1_961 + q5;
    q4 = q4 * -C_0_390 + q5;
    r[7] = t4 * C_0_298 + q1 + q3;
    r[5] = t5 * C_2_053 + q2 + q4;
    r[3] = t6 * C_3_072 + q2 + q3;
    r[1] = t7 * C_1_501 + q1 + q4;
    for (int i = 0; i < 8; i++) out[i * os] = sat16((r[i] + round) >> shift);
}

void jpeg_fdct8x8_scalar(i16* out, i16* scratch, const i16* samples)
{
    for (int c = 0; c < 8; c++) fdct_1d(scratch + c, 8, samples + c, 8, 4096, 13);
    for (int r = 0; r < 8; r++) fdct_1d(out + r * 8, 1, scratch + r * 8, 1, 131072, 18);
}

static inline __m128i pair(i32 a, i32 b) { return _mm_set1_epi32((i32)(u16)(i16)a | ((i32)b << 16)); }

// Transforms 8 lanes: v[k] holds input k of every lane; outputs replace them.
static inline void fdct_pass_sse2(__m128i* v, __m128i round, int shift)
{
    // Odd outputs as sums over (t4, t7) and (t5, t6) with the shared terms
    // folded into the constants.
    const __m128i k_e0 = pair(8192, 8192), k_e4 = pair(8192, -8192);
    const __m128i k_e2 = pair(C_0_541, C_0_541 + C_0_765);           // (t12, t13)
    const __m128i k_e6 = pair(C_0_541 - C_1_847, C_0_541);
    const __m128i k_o7a = pair(C_0_298 - C_0_899 - C_1_961 + C_1_175, C_1_175 - C_0_899);  // (t4, t7)
    const __m128i k_o7b = pair(C_1_175, C_1_175 - C_1_961);                               // (t5, t6)
    const __m128i k_o5a = pair(C_1_175, C_1_175 - C_0_390);
    const __m128i k_o5b = pair(C_2_053 - C_2_562 - C_0_390 + C_1_175, C_1_175 - C_2_562);
    const __m128i k_o3a = pair(C_1_175 - C_1_961, C_1_175);
    const __m128i k_o3b = pair(C_1_175 - C_2_562, C_3_072 - C_2_562 - C_1_961 + C_1_175);
    const __m128i k_o1a = pair(C_1_175 - C_0_899, C_1_501 - C_0_899 - C_0_390 + C_1_175);
    const __m128i k_o1b = pair(C_1_175 - C_0_390, C_1_175);
    __m128i t0 = _mm_add_epi16(v[0], v[7]), t7 = _mm_sub_epi16(v[0], v[7]);
    __m128i t1 = _mm_add_epi16(v[1], v[6]), t6 = _mm_sub_epi16(v[1], v[6]);
    __m128i t2 = _mm_add_epi16(v[2], v[5]), t5 = _mm_sub_epi16(v[2], v[5]);
    __m128i t3 = _mm_add_epi16(v[3], v[4]), t4 = _mm_sub_epi16(v[3], v[4]);
    __m128i t10 = _mm_add_epi16(t0, t3), t13 = _mm_sub_epi16(t0, t3);
    __m128i t11 = _mm_add_epi16(t1, t2), t12 = _mm_sub_epi16(t1, t2);
    __m128i sh = _mm_cvtsi32_si128(shift);
    __m128i res[8][2];
    for (int half = 0; half < 2; half++) {
        __m128i p1011 = half ? _mm_unpackhi_epi16(t10, t11) : _mm_unpacklo_epi16(t10, t11);
        __m128i p1213 = half ? _mm_unpackhi_epi16(t12, t13) : _mm_unpacklo_epi16(t12, t13);
        __m128i p47 = half ? _mm_unpackhi_epi16(t4, t7) : _mm_unpacklo_epi16(t4, t7);
        __m128i p56 = half ? _mm_unpackhi_epi16(t5, t6) : _mm_unpacklo_epi16(t5, t6);
        __m128i r[8];
        r[0] = _mm_madd_epi16(p1011, k_e0);
        r[4] = _mm_madd_epi16(p1011, k_e4);
        r[2] = _mm_madd_epi16(p1213, k_e2);
        r[6] = _mm_madd_epi16(p1213, k_e6);
        r[7] = _mm_add_epi32(_mm_madd_epi16(p47, k_o7a), _mm_madd_epi16(p56, k_o7b));
        r[5] = _mm_add_epi32(_mm_madd_epi16(p47, k_o5a), _mm_madd_epi16(p56, k_o5b));
        r[3] = _mm_add_epi32(_mm_madd_epi16(p47, k_o3a), _mm_madd_epi16(p56, k_o3b));
        r[1] = _mm_add_epi32(_mm_madd_epi16(p47, k_o1a), _mm_madd_epi16(p56, k_o1b));
        for (int i = 0; i < 8; i++) res[i][half] = _mm_sra_epi32(_mm_add_epi32(r[i], round), sh);
    }
    for (int i = 0; i < 8; i++) v[i] = _mm_packs_epi32(res[i][0], res[i][1]);
}

void jpeg_fdct8x8(i16* out, i16* scratch, const i16* samples)
{
    (void)scratch;
    __m128i v[8];
    for (int i = 0; i < 8; i++) v[i] = _mm_loadu_si128((const __m128i*)(samples + 8 * i));
    fdct_pass_sse2(v, _mm_set1_epi32(4096), 13);
    jpeg_transpose8(v);
    fdct_pass_sse2(v, _mm_set1_epi32(131072), 18);
    jpeg_transpose8(v);
    for (int i = 0; i < 8; i++) _mm_storeu_si128((__m128i*)(out + 8 * i), v[i]);
}

// ---- quantisation ----

void jpeg_quantise_scalar(const float* reciprocal, const float* offset, const i16* coef, i16* out)
{
    for (int i = 0; i < 64; i++) {
        float t = (float)coef[i] * reciprocal[i];
        t = t + copysignf(1.0f, t) * offset[i];
        float tr = truncf(t);
        out[i] = tr < -32768.0f ? (i16)-32768 : tr > 32767.0f ? (i16)32767 : (i16)tr;
    }
}

void jpeg_quantise(const float* reciprocal, const float* offset, const i16* coef, i16* out)
{
    const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32((i32)0x80000000u));
    for (int i = 0; i < 64; i += 8) {
        __m128i c = _mm_loadu_si128((const __m128i*)(coef + i));
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16);
        __m128 tl = _mm_mul_ps(_mm_cvtepi32_ps(lo), _mm_loadu_ps(reciprocal + i));
        __m128 th = _mm_mul_ps(_mm_cvtepi32_ps(hi), _mm_loadu_ps(reciprocal + i + 4));
        // Adding the offset with t's sign equals adding (1.0 with t's sign) x offset.
        tl = _mm_add_ps(tl, _mm_or_ps(_mm_and_ps(tl, sign), _mm_loadu_ps(offset + i)));
        th = _mm_add_ps(th, _mm_or_ps(_mm_and_ps(th, sign), _mm_loadu_ps(offset + i + 4)));
        _mm_storeu_si128((__m128i*)(out + i), _mm_packs_epi32(_mm_cvttps_epi32(tl), _mm_cvttps_epi32(th)));
    }
}

// ---- colour conversion ----
//
// The JFIF matrix times 4, in floats, products summed left to right:
//   Y  =  1.196 R + 2.348 G + 0.456 B - 512
//   Cb = -0.674944 R - 1.325056 G + 2 B
//   Cr =  2 R - 1.674752 G - 0.325248 B
// rounded to nearest (ties to even) and saturated to 16 bits.

void jpeg_rgb_to_ycc_scalar(const u32* pixels, i16* y, i16* cb, i16* cr, i32 count)
{
    for (i32 i = 0; i < count; i++) {
        float b = (float)(pixels[i] & 255), g = (float)((pixels[i] >> 8) & 255), r = (float)((pixels[i] >> 16) & 255);
        y[i] = sat16((i32)lrintf(1.196f * r + 2.348f * g + 0.456f * b - 512.0f));
        cb[i] = sat16((i32)lrintf(-0.674944f * r + -1.325056f * g + 2.0f * b));
        cr[i] = sat16((i32)lrintf(2.0f * r + -1.674752f * g + -0.325248f * b));
    }
}

void jpeg_rgb_to_ycc(const u32* pixels, i16* y, i16* cb, i16* cr, i32 count)
{
    const __m128i mask = _mm_set1_epi32(255);
    const __m128 yr = _mm_set1_ps(1.196f), yg = _mm_set1_ps(2.348f), yb = _mm_set1_ps(0.456f), y0 = _mm_set1_ps(512.0f);
    const __m128 br = _mm_set1_ps(-0.674944f), bg = _mm_set1_ps(-1.325056f), bb = _mm_set1_ps(2.0f);
    const __m128 rr = _mm_set1_ps(2.0f), rg = _mm_set1_ps(-1.674752f), rb = _mm_set1_ps(-0.325248f);
    i32 i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i oy[2], ob[2], orr[2];
        for (int h = 0; h < 2; h++) {
            __m128i p = _mm_loadu_si128((const __m128i*)(pixels + i + 4 * h));
            __m128 b = _mm_cvtepi32_ps(_mm_and_si128(p, mask));
            __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 8), mask));
            __m128 r = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 16), mask));
            __m128 vy = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(yr, r), _mm_mul_ps(yg, g)), _mm_mul_ps(yb, b)), y0);
            __m128 vb = _mm_add_ps(_mm_add_ps(_mm_mul_ps(br, r), _mm_mul_ps(bg, g)), _mm_mul_ps(bb, b));
            __m128 vr = _mm_add_ps(_mm_add_ps(_mm_mul_ps(rr, r), _mm_mul_ps(rg, g)), _mm_mul_ps(rb, b));
            oy[h] = _mm_cvtps_epi32(vy);
            ob[h] = _mm_cvtps_epi32(vb);
            orr[h] = _mm_cvtps_epi32(vr);
        }
        _mm_storeu_si128((__m128i*)(y + i), _mm_packs_epi32(oy[0], oy[1]));
        _mm_storeu_si128((__m128i*)(cb + i), _mm_packs_epi32(ob[0], ob[1]));
        _mm_storeu_si128((__m128i*)(cr + i), _mm_packs_epi32(orr[0], orr[1]));
    }
    if (i < count) jpeg_rgb_to_ycc_scalar(pixels + i, y + i, cb + i, cr + i, count - i);
}

// ---- chroma decimation ----

void jpeg_decimate_even(const i16* src, i16* dst, i32 stride)
{
    for (int r = 0; r < 8; r++, src += stride) {
        // Even values of 16: shift the odd ones out of each 32-bit lane, then pack.
        __m128i a = _mm_srai_epi32(_mm_slli_epi32(_mm_loadu_si128((const __m128i*)src), 16), 16);
        __m128i b = _mm_srai_epi32(_mm_slli_epi32(_mm_loadu_si128((const __m128i*)(src + 8)), 16), 16);
        _mm_storeu_si128((__m128i*)(dst + 8 * r), _mm_packs_epi32(a, b));
    }
}

void jpeg_decimate_rows(const i16* src, i16* dst, i32 stride)
{
    for (int r = 0; r < 8; r++, src += stride)
        _mm_storeu_si128((__m128i*)(dst + 8 * r), _mm_loadu_si128((const __m128i*)src));
}
