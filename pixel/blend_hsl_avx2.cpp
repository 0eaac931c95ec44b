// Hue, saturation, colour and luminosity in 256-bit registers: eight pixels a
// step, one vector per channel, the same operations in the same order as the
// 128-bit kernels of blend_float.cpp (so the same last bits). Only these
// functions use AVX2 (by their target attribute), and they run only where
// blend_hsl_wide_usable() says so.
//
// The eight pixels' lanes are not in pixel order (the widening and the
// transposes work within 128-bit halves), but every operation is per lane and
// the way back undoes the way in.
#include <immintrin.h>

#include "foundation/cpu.h"
#include "pixel/blend_simd.h"

namespace {

enum { HSL_HUE, HSL_SATURATION, HSL_COLOR, HSL_LUMINOSITY };

struct Bgr8 {
    __m256 b, g, r;
};

NEV_WIDE_INLINE __m256 sel(__m256 m, __m256 yes, __m256 no) { return _mm256_or_ps(_mm256_and_ps(m, yes), _mm256_andnot_ps(m, no)); }
NEV_WIDE_INLINE __m256 clampf(__m256 x, __m256 lo, __m256 hi) { return _mm256_min_ps(_mm256_max_ps(x, lo), hi); }
NEV_WIDE_INLINE __m256 all_ones() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }

// Lum(v) = ((0.11 B + 0.59 G) + 0.30 R)
NEV_WIDE_INLINE __m256 lum(const Bgr8& v)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.11f), v.b), _mm256_mul_ps(_mm256_set1_ps(0.59f), v.g)),
                         _mm256_mul_ps(_mm256_set1_ps(0.30f), v.r));
}
NEV_WIDE_INLINE __m256 max3(const Bgr8& v) { return _mm256_max_ps(_mm256_max_ps(v.b, v.g), v.r); }
NEV_WIDE_INLINE __m256 min3(const Bgr8& v) { return _mm256_min_ps(_mm256_min_ps(v.b, v.g), v.r); }

// SetSat(v, k), with the channel order rules of the 128-bit kernel.
NEV_WIDE_INLINE Bgr8 set_sat(const Bgr8& v, __m256 k, __m256 eps)
{
    const __m256 b0 = _mm256_cmp_ps(v.g, v.b, _CMP_GE_OS), b1 = _mm256_cmp_ps(v.r, v.b, _CMP_GE_OS), b2 = _mm256_cmp_ps(v.r, v.g, _CMP_GE_OS);
    const __m256 max_r = _mm256_and_ps(b1, b2), max_g = _mm256_andnot_ps(b2, b0);
    const __m256 max_b = _mm256_andnot_ps(_mm256_or_ps(max_r, max_g), all_ones());
    const __m256 min_b = _mm256_and_ps(b0, b1), min_g = _mm256_andnot_ps(b0, b2);
    const __m256 min_r = _mm256_andnot_ps(_mm256_or_ps(min_b, min_g), all_ones());
    const __m256 mid_b = _mm256_andnot_ps(_mm256_or_ps(max_b, min_b), all_ones());
    const __m256 mid_g = _mm256_andnot_ps(_mm256_or_ps(max_g, min_g), all_ones());
    const __m256 vmin = min3(v), vmid = sel(mid_b, v.b, sel(mid_g, v.g, v.r));
    const __m256 mid = _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(vmid, vmin), k), _mm256_max_ps(_mm256_sub_ps(max3(v), vmin), eps));
    return {sel(max_b, k, _mm256_andnot_ps(min_b, mid)), sel(max_g, k, _mm256_andnot_ps(min_g, mid)), sel(max_r, k, _mm256_andnot_ps(min_r, mid))};
}

// Where m: L + (ch - L) num / den; elsewhere ch.
NEV_WIDE_INLINE __m256 clip(__m256 m, __m256 ch, __m256 L, __m256 num, __m256 den)
{
    return sel(m, _mm256_add_ps(L, _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(ch, L), num), den)), ch);
}

template <int K> NEV_WIDE_INLINE Bgr8 hsl_x(const Bgr8& x, const Bgr8& y, __m256 a, __m256 eps)
{
    Bgr8 c;
    if constexpr (K == HSL_HUE)
        c = set_sat(y, _mm256_sub_ps(max3(x), min3(x)), eps);
    else if constexpr (K == HSL_SATURATION)
        c = set_sat(x, _mm256_sub_ps(max3(y), min3(y)), eps);
    else if constexpr (K == HSL_COLOR)
        c = y;
    else
        c = x;
    const __m256 delta = _mm256_sub_ps(lum(K == HSL_LUMINOSITY ? y : x), lum(c));
    c = {_mm256_add_ps(c.b, delta), _mm256_add_ps(c.g, delta), _mm256_add_ps(c.r, delta)};
    const __m256 L = lum(c);
    const __m256 n = min3(c);
    const __m256 low = _mm256_cmp_ps(n, _mm256_setzero_ps(), _CMP_LT_OS), dn = _mm256_max_ps(_mm256_sub_ps(L, n), eps);
    if (_mm256_movemask_ps(low))
        c = {clip(low, c.b, L, L, dn), clip(low, c.g, L, L, dn), clip(low, c.r, L, L, dn)};
    const __m256 m = max3(c);
    const __m256 high = _mm256_cmp_ps(m, a, _CMP_GT_OS), dm = _mm256_max_ps(_mm256_sub_ps(m, L), eps), al = _mm256_sub_ps(a, L);
    if (_mm256_movemask_ps(high))
        c = {clip(high, c.b, L, al, dm), clip(high, c.g, L, al, dm), clip(high, c.r, L, al, dm)};
    return c;
}

NEV_WIDE_INLINE void transpose4(__m256& r0, __m256& r1, __m256& r2, __m256& r3)
{
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Eight colour pixels (four 128-bit vectors) as channel vectors scaled to 1.0.
NEV_WIDE_INLINE void load8(const __m128i* v, __m256 out[4])
{
    const __m256 sc = _mm256_set1_ps(1.0f / 16384.0f);
    for (int k = 0; k < 4; k++) out[k] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_load_si128(v + k))), sc);
    transpose4(out[0], out[1], out[2], out[3]);
}

template <int K, bool OVER> NEV_WIDE_INLINE void hsl8(__m128i* dv, const __m128i* sv, __m256 o)
{
    __m256 d[4], s[4];
    load8(dv, d);
    load8(sv, s);
    for (int c = 0; c < 4; c++) s[c] = _mm256_mul_ps(s[c], o);
    const __m256 one = _mm256_set1_ps(1.0f), eps = _mm256_set1_ps(1.1920928955078125e-07f);
    const __m256 da = d[3], sa = s[3], a = _mm256_mul_ps(da, sa);
    const Bgr8 x = {_mm256_mul_ps(d[0], sa), _mm256_mul_ps(d[1], sa), _mm256_mul_ps(d[2], sa)};
    const Bgr8 y = {_mm256_mul_ps(s[0], da), _mm256_mul_ps(s[1], da), _mm256_mul_ps(s[2], da)};
    const Bgr8 X = hsl_x<K>(x, y, a, eps);
    const __m256 xs[4] = {X.b, X.g, X.r, a};
    __m256 r[4];
    for (int c = 0; c < 4; c++) {
        __m256 t = _mm256_mul_ps(_mm256_sub_ps(one, sa), d[c]);
        if (OVER)
            t = _mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(one, da), s[c]));
        r[c] = _mm256_mul_ps(_mm256_add_ps(t, clampf(xs[c], _mm256_setzero_ps(), a)), _mm256_set1_ps(16384.0f));
    }
    transpose4(r[0], r[1], r[2], r[3]);
    for (int k = 0; k < 4; k++) {
        const __m256i q = _mm256_cvtps_epi32(r[k]);
        _mm_store_si128(dv + k, _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
    }
}

template <int K, bool OVER>
__attribute__((target("avx2"))) void hsl_run(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity)
{
    __m128i* drow = reinterpret_cast<__m128i*>(dst) + start / 2;
    const __m128i* srow = reinterpret_cast<const __m128i*>(src) + start / 2;
    const __m256 o = _mm256_mul_ps(_mm256_set1_ps((float)opacity), _mm256_set1_ps(1.0f / 16384.0f));
    const u32 nvec = width / 2;
    for (u32 y = 0; y < rows; y++, drow += 16, srow += 16) {
        u32 i = 0;
        for (; i + 4 <= nvec; i += 4) hsl8<K, OVER>(drow + i, srow + i, o);
        if (i < nvec) {
            // the last one to three pixel pairs: the group is filled up with
            // copies of the last pair and only the real pairs are kept
            alignas(16) __m128i d[4], s[4];
            for (u32 k = 0; k < 4; k++) {
                const u32 j = i + k < nvec ? i + k : nvec - 1;
                d[k] = _mm_load_si128(drow + j);
                s[k] = _mm_load_si128(srow + j);
            }
            hsl8<K, OVER>(d, s, o);
            for (u32 k = 0; i + k < nvec; k++) _mm_store_si128(drow + i + k, d[k]);
        }
    }
}

} // namespace

const BlendKernel blend_hsl_wide[2][4] = {
    {hsl_run<HSL_HUE, true>, hsl_run<HSL_SATURATION, true>, hsl_run<HSL_COLOR, true>, hsl_run<HSL_LUMINOSITY, true>},
    {hsl_run<HSL_HUE, false>, hsl_run<HSL_SATURATION, false>, hsl_run<HSL_COLOR, false>, hsl_run<HSL_LUMINOSITY, false>}};

bool blend_hsl_wide_usable()
{
    static const bool usable = cpu_has_avx2();
    return usable;
}
