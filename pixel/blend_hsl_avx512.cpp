// Hue, saturation, colour and luminosity in 512-bit registers: sixteen pixels
// a step, one vector per channel, the same operations in the same order as the
// 128-bit kernels of blend_float.cpp (so the same last bits). Selections are
// mask blends; a row's last pixels are read and written under a pixel mask, so
// there is no separate tail path. Only these functions use AVX-512 (by their
// target attribute), and they run only where blend_hsl_wide512_usable() says so.
//
// As in the 256-bit kernels the lanes are not in pixel order (the transposes
// work within 128-bit quarters), but every operation is per lane and the way
// back undoes the way in.
#include <immintrin.h>

#include "foundation/cpu.h"
#include "pixel/blend_simd.h"

#define NEV_WIDE512 __attribute__((target("avx512f,avx512bw,avx2")))
#define NEV_WIDE512_INLINE inline __attribute__((target("avx512f,avx512bw,avx2"), always_inline))

namespace {

enum { HSL_HUE, HSL_SATURATION, HSL_COLOR, HSL_LUMINOSITY };

struct Bgr16 {
    __m512 b, g, r;
};

// m ? yes : no per lane
NEV_WIDE512_INLINE __m512 sel(__mmask16 m, __m512 yes, __m512 no) { return _mm512_mask_blend_ps(m, no, yes); }
NEV_WIDE512_INLINE __m512 clampf(__m512 x, __m512 lo, __m512 hi) { return _mm512_min_ps(_mm512_max_ps(x, lo), hi); }

// Lum(v) = ((0.11 B + 0.59 G) + 0.30 R)
NEV_WIDE512_INLINE __m512 lum(const Bgr16& v)
{
    return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.11f), v.b), _mm512_mul_ps(_mm512_set1_ps(0.59f), v.g)),
                         _mm512_mul_ps(_mm512_set1_ps(0.30f), v.r));
}
NEV_WIDE512_INLINE __m512 max3(const Bgr16& v) { return _mm512_max_ps(_mm512_max_ps(v.b, v.g), v.r); }
NEV_WIDE512_INLINE __m512 min3(const Bgr16& v) { return _mm512_min_ps(_mm512_min_ps(v.b, v.g), v.r); }

// SetSat(v, k), with the channel order rules of the 128-bit kernel: of equal
// channels the later of B, G, R counts as the larger.
NEV_WIDE512_INLINE Bgr16 set_sat(const Bgr16& v, __m512 k, __m512 eps)
{
    const __mmask16 b0 = _mm512_cmp_ps_mask(v.g, v.b, _CMP_GE_OS), b1 = _mm512_cmp_ps_mask(v.r, v.b, _CMP_GE_OS),
                    b2 = _mm512_cmp_ps_mask(v.r, v.g, _CMP_GE_OS);
    const __mmask16 max_r = b1 & b2, max_g = (__mmask16)(~b2 & b0), max_b = (__mmask16) ~(max_r | max_g);
    const __mmask16 min_b = b0 & b1, min_g = (__mmask16)(~b0 & b2), min_r = (__mmask16) ~(min_b | min_g);
    const __mmask16 mid_b = (__mmask16) ~(max_b | min_b), mid_g = (__mmask16) ~(max_g | min_g);
    const __m512 vmin = min3(v), vmid = sel(mid_b, v.b, sel(mid_g, v.g, v.r));
    const __m512 mid = _mm512_div_ps(_mm512_mul_ps(_mm512_sub_ps(vmid, vmin), k), _mm512_max_ps(_mm512_sub_ps(max3(v), vmin), eps));
    // the largest channel k, the smallest 0, the middle one mid
    return {sel(max_b, k, _mm512_maskz_mov_ps((__mmask16)~min_b, mid)), sel(max_g, k, _mm512_maskz_mov_ps((__mmask16)~min_g, mid)),
            sel(max_r, k, _mm512_maskz_mov_ps((__mmask16)~min_r, mid))};
}

// Where m: L + (ch - L) num / den; elsewhere ch.
NEV_WIDE512_INLINE __m512 clip(__mmask16 m, __m512 ch, __m512 L, __m512 num, __m512 den)
{
    return sel(m, _mm512_add_ps(L, _mm512_div_ps(_mm512_mul_ps(_mm512_sub_ps(ch, L), num), den)), ch);
}

template <int K> NEV_WIDE512_INLINE Bgr16 hsl_x(const Bgr16& x, const Bgr16& y, __m512 a, __m512 eps)
{
    Bgr16 c;
    if constexpr (K == HSL_HUE)
        c = set_sat(y, _mm512_sub_ps(max3(x), min3(x)), eps);
    else if constexpr (K == HSL_SATURATION)
        c = set_sat(x, _mm512_sub_ps(max3(y), min3(y)), eps);
    else if constexpr (K == HSL_COLOR)
        c = y;
    else
        c = x;
    const __m512 delta = _mm512_sub_ps(lum(K == HSL_LUMINOSITY ? y : x), lum(c));
    c = {_mm512_add_ps(c.b, delta), _mm512_add_ps(c.g, delta), _mm512_add_ps(c.r, delta)};
    const __m512 L = lum(c);
    // clip below where the smallest channel n < 0, above where the largest m > A;
    // the divisions are skipped when no lane needs them
    const __m512 n = min3(c);
    const __mmask16 low = _mm512_cmp_ps_mask(n, _mm512_setzero_ps(), _CMP_LT_OS);
    if (low) {
        const __m512 dn = _mm512_max_ps(_mm512_sub_ps(L, n), eps);
        c = {clip(low, c.b, L, L, dn), clip(low, c.g, L, L, dn), clip(low, c.r, L, L, dn)};
    }
    const __m512 m = max3(c);
    const __mmask16 high = _mm512_cmp_ps_mask(m, a, _CMP_GT_OS);
    if (high) {
        const __m512 dm = _mm512_max_ps(_mm512_sub_ps(m, L), eps), al = _mm512_sub_ps(a, L);
        c = {clip(high, c.b, L, al, dm), clip(high, c.g, L, al, dm), clip(high, c.r, L, al, dm)};
    }
    return c;
}

NEV_WIDE512_INLINE void transpose4(__m512& r0, __m512& r1, __m512& r2, __m512& r3)
{
    const __m512 t0 = _mm512_unpacklo_ps(r0, r1), t1 = _mm512_unpacklo_ps(r2, r3);
    const __m512 t2 = _mm512_unpackhi_ps(r0, r1), t3 = _mm512_unpackhi_ps(r2, r3);
    r0 = _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Sixteen colour pixels (two registers of eight, lanes past the mask zero) as
// channel vectors scaled to 1.0.
NEV_WIDE512_INLINE void load16(const u16* p, __mmask8 m0, __mmask8 m1, __m512 out[4])
{
    const __m512 sc = _mm512_set1_ps(1.0f / 16384.0f);
    const __m512i v0 = _mm512_maskz_loadu_epi64(m0, p), v1 = _mm512_maskz_loadu_epi64(m1, p + 32);
    const __m256i q[4] = {_mm512_castsi512_si256(v0), _mm512_extracti64x4_epi64(v0, 1), _mm512_castsi512_si256(v1),
                          _mm512_extracti64x4_epi64(v1, 1)};
    for (int k = 0; k < 4; k++) out[k] = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(q[k])), sc);
    transpose4(out[0], out[1], out[2], out[3]);
}

// result = T + clamp(X, 0, A), T = (1 - sa) d + (1 - da) s (atop: (1 - sa) d)
template <int K, bool OVER> NEV_WIDE512_INLINE void hsl16(u16* dp, const u16* sp, __mmask8 m0, __mmask8 m1, __m512 o)
{
    __m512 d[4], s[4];
    load16(dp, m0, m1, d);
    load16(sp, m0, m1, s);
    for (int c = 0; c < 4; c++) s[c] = _mm512_mul_ps(s[c], o);
    const __m512 one = _mm512_set1_ps(1.0f), eps = _mm512_set1_ps(1.1920928955078125e-07f);
    const __m512 da = d[3], sa = s[3], a = _mm512_mul_ps(da, sa);
    const Bgr16 x = {_mm512_mul_ps(d[0], sa), _mm512_mul_ps(d[1], sa), _mm512_mul_ps(d[2], sa)};
    const Bgr16 y = {_mm512_mul_ps(s[0], da), _mm512_mul_ps(s[1], da), _mm512_mul_ps(s[2], da)};
    const Bgr16 X = hsl_x<K>(x, y, a, eps);
    const __m512 xs[4] = {X.b, X.g, X.r, a};
    __m512 r[4];
    for (int c = 0; c < 4; c++) {
        __m512 t = _mm512_mul_ps(_mm512_sub_ps(one, sa), d[c]);
        if (OVER)
            t = _mm512_add_ps(t, _mm512_mul_ps(_mm512_sub_ps(one, da), s[c]));
        r[c] = _mm512_mul_ps(_mm512_add_ps(t, clampf(xs[c], _mm512_setzero_ps(), a)), _mm512_set1_ps(16384.0f));
    }
    transpose4(r[0], r[1], r[2], r[3]);
    // signed saturation to 16 bits, as the 128-bit kernels' pack
    __m256i q[4];
    for (int k = 0; k < 4; k++) q[k] = _mm512_cvtsepi32_epi16(_mm512_cvtps_epi32(r[k]));
    _mm512_mask_storeu_epi64(dp, m0, _mm512_inserti64x4(_mm512_castsi256_si512(q[0]), q[1], 1));
    _mm512_mask_storeu_epi64(dp + 32, m1, _mm512_inserti64x4(_mm512_castsi256_si512(q[2]), q[3], 1));
}

template <int K, bool OVER> NEV_WIDE512 void hsl_run(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity)
{
    u16* drow = static_cast<u16*>(dst) + start * 4;
    const u16* srow = static_cast<const u16*>(src) + start * 4;
    if (width == 0) return;
    const __m512 o = _mm512_mul_ps(_mm512_set1_ps((float)opacity), _mm512_set1_ps(1.0f / 16384.0f));
    // pixel masks of the last group of a row (1 to 16 pixels)
    const u32 tail = width - (width - 1) / 16 * 16;
    const __mmask8 t0 = (__mmask8)(tail >= 8 ? 0xFF : (1u << tail) - 1), t1 = (__mmask8)(tail > 8 ? (1u << (tail - 8)) - 1 : 0);
    for (u32 y = 0; y < rows; y++, drow += 128, srow += 128) {
        u32 i = 0;
        for (; i + 16 < width; i += 16) hsl16<K, OVER>(drow + i * 4, srow + i * 4, 0xFF, 0xFF, o);
        hsl16<K, OVER>(drow + i * 4, srow + i * 4, t0, t1, o);
    }
}

} // namespace

const BlendKernel blend_hsl_wide512[2][4] = {
    {hsl_run<HSL_HUE, true>, hsl_run<HSL_SATURATION, true>, hsl_run<HSL_COLOR, true>, hsl_run<HSL_LUMINOSITY, true>},
    {hsl_run<HSL_HUE, false>, hsl_run<HSL_SATURATION, false>, hsl_run<HSL_COLOR, false>, hsl_run<HSL_LUMINOSITY, false>}};

bool blend_hsl_wide512_usable()
{
    static const bool usable = cpu_has_avx512bw();
    return usable;
}
