// Floating-point blend kernels: the modes that divide, take roots or reorder
// channels. Every value is a single-precision number with 1.0 = 0x4000,
// rounded after each operation in the order written (the order fixes the last
// bit). Four lanes hold one colour pixel (B G R A) or two grey pixels (V A V A).
//
//   d, s   destination and opacity-scaled source, da and sa their alphas
//   dsa = d * sa, sda = s * da, A = da * sa
//   standard form: T + clamp(X, 0, A), T = (1 - sa) d + (1 - da) s  (atop: (1 - sa) d)
//   strength form: O + clamp(X, 0, da), O = (1 - da) s              (atop: 0)
// Divisors are raised to eps = 2^-23 (1 on the alpha lane where noted) so no
// division by zero happens on valid pixels.
#include <smmintrin.h>

#include "pixel/blend.h"
#include "pixel/blend_simd.h"
#include "pixel/pixel_format.h"

namespace {

struct Fx {
    __m128 d, s, da, sa, dsa, sda, a;
    __m128 amask;   // all ones on alpha lanes
    __m128 one, eps;
    __m128 gfloor;  // eps on colour lanes, 1 on alpha lanes
};

inline __m128 sel(__m128 m, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(m, yes), _mm_andnot_ps(m, no)); }
// clamp(x, lo, hi) = min(max(x, lo), hi) with max(x, y) = x > y ? x : y.
inline __m128 clampf(__m128 x, __m128 lo, __m128 hi) { return _mm_min_ps(_mm_max_ps(x, lo), hi); }
inline __m128 absf(__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
inline __m128 colour_only(const Fx& p, __m128 x) { return _mm_andnot_ps(p.amask, x); }

// ---- standard modes ----
struct TsColorBurn {
    static constexpr bool strength = false;
    static __m128 x(const Fx& p)
    {
        return _mm_sub_ps(p.a, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(p.a, p.dsa), p.sa), _mm_max_ps(p.s, p.eps)));
    }
};
struct TsColorDodge {
    static constexpr bool strength = false;
    static __m128 x(const Fx& p)
    {
        return _mm_div_ps(_mm_mul_ps(p.dsa, p.sa), _mm_max_ps(_mm_sub_ps(p.sa, p.s), p.eps));
    }
};
struct Divide {
    static constexpr bool strength = false;
    static __m128 x(const Fx& p) { return _mm_div_ps(_mm_mul_ps(p.dsa, p.sa), _mm_max_ps(p.s, p.eps)); }
};
// Cb = d / max(da, g); W = (2s - sa) da; Q = Cb - Cb^2 for s <= sa/2, else
// D(Cb) - Cb with D = ((16 Cb - 12) Cb + 4) Cb up to 0.25 and sqrt(Cb) above;
// X = Q W + dsa.
struct SoftLight {
    static constexpr bool strength = false;
    static __m128 x(const Fx& p)
    {
        __m128 cb = _mm_div_ps(p.d, _mm_max_ps(p.da, p.gfloor));
        __m128 w = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(p.s, p.s), p.sa), p.da);
        __m128 poly = _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(cb, _mm_set1_ps(16.0f)), _mm_set1_ps(12.0f)), cb),
                       _mm_set1_ps(4.0f)),
            cb);
        __m128 dc = sel(_mm_cmple_ps(cb, _mm_set1_ps(0.25f)), poly, _mm_sqrt_ps(cb));
        __m128 qlow = _mm_sub_ps(cb, _mm_mul_ps(cb, cb));
        __m128 qhigh = _mm_sub_ps(dc, cb);
        __m128 q = sel(_mm_cmple_ps(p.s, _mm_mul_ps(p.sa, _mm_set1_ps(0.5f))), qlow, qhigh);
        return _mm_add_ps(_mm_mul_ps(q, w), p.dsa);
    }
};
// Burn half for s <= sa/2, dodge half above; saturated where v = 2 sda + dsa
// leaves (A, 2A).
struct TsVividLight {
    static constexpr bool strength = false;
    static __m128 x(const Fx& p)
    {
        __m128 h = _mm_mul_ps(p.sa, _mm_set1_ps(0.5f));
        __m128 sh = _mm_sub_ps(p.s, h);
        __m128 g = colour_only(p, absf(_mm_add_ps(sh, sh)));
        __m128 base = _mm_and_ps(_mm_cmple_ps(p.s, h), p.a);
        __m128 x0 = _mm_sub_ps(base, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(base, p.dsa), p.sa),
                                                _mm_max_ps(_mm_sub_ps(p.sa, g), p.eps)));
        __m128 v = _mm_add_ps(_mm_add_ps(p.sda, p.sda), p.dsa);
        __m128 mid = _mm_and_ps(_mm_cmpgt_ps(v, p.a), x0);
        return sel(_mm_cmplt_ps(v, _mm_add_ps(p.a, p.a)), mid, p.a);
    }
};
// Signed tie term: (da / 512) sa with the sign of 2d - da.
inline __m128 tie_term(const Fx& p)
{
    __m128 t = _mm_mul_ps(_mm_mul_ps(p.da, _mm_set1_ps(1.0f / 512.0f)), p.sa);
    __m128 sign = _mm_and_ps(_mm_sub_ps(_mm_add_ps(p.d, p.d), p.da), _mm_set1_ps(-0.0f));
    return colour_only(p, _mm_or_ps(t, sign));
}
struct TsHardMix {
    static constexpr bool strength = false;
    static __m128 x(const Fx& p)
    {
        __m128 n = _mm_add_ps(_mm_sub_ps(_mm_add_ps(p.dsa, p.sda), p.a), tie_term(p));
        __m128 x = _mm_add_ps(_mm_mul_ps(_mm_div_ps(n, p.eps), p.a), p.dsa);
        return sel(p.amask, p.a, x);
    }
};

// ---- strength modes ----
struct Burn {
    static constexpr bool strength = true;
    static __m128 x(const Fx& p)
    {
        __m128 div = _mm_max_ps(_mm_add_ps(_mm_sub_ps(p.one, p.sa), p.s), p.gfloor);
        return _mm_sub_ps(p.da, _mm_div_ps(_mm_sub_ps(p.da, p.d), div));
    }
};
struct Dodge {
    static constexpr bool strength = true;
    static __m128 x(const Fx& p) { return _mm_div_ps(p.d, _mm_max_ps(_mm_sub_ps(p.one, p.s), p.gfloor)); }
};
struct BurnDodge {
    static constexpr bool strength = true;
    static __m128 x(const Fx& p)
    {
        __m128 h = _mm_mul_ps(p.sa, _mm_set1_ps(0.5f));
        __m128 sh = _mm_sub_ps(p.s, h);
        __m128 g2 = colour_only(p, absf(_mm_add_ps(sh, sh)));
        __m128 base = _mm_and_ps(_mm_cmple_ps(p.s, h), p.da);
        __m128 x0 = _mm_sub_ps(base, _mm_div_ps(_mm_sub_ps(base, p.d), _mm_max_ps(_mm_sub_ps(p.one, g2), p.gfloor)));
        __m128 v = _mm_add_ps(_mm_add_ps(p.sda, p.sda), p.dsa);
        __m128 mid = _mm_and_ps(_mm_cmpgt_ps(v, p.a), x0);
        __m128 sat = sel(_mm_cmplt_ps(v, _mm_add_ps(p.a, p.a)), mid, p.da);
        return sel(_mm_cmpeq_ps(p.sa, p.one), sat, x0);
    }
};
struct HardMix {
    static constexpr bool strength = true;
    static __m128 x(const Fx& p)
    {
        __m128 t = _mm_and_ps(_mm_cmpeq_ps(p.sa, p.one), tie_term(p));
        __m128 n = _mm_add_ps(_mm_sub_ps(_mm_add_ps(p.dsa, p.sda), p.a), t);
        __m128 x = _mm_add_ps(p.d, _mm_div_ps(n, _mm_max_ps(_mm_sub_ps(p.one, p.sa), p.eps)));
        return sel(p.amask, p.da, x);
    }
};

// ---- hue, saturation, colour, luminosity (colour format only) ----
// These mix channels within a pixel, so they run four pixels at a time with
// one vector per channel (lane i = pixel i) instead of one pixel per vector.
struct Bgr {
    __m128 b, g, r;
};

// The Win64 convention passes and returns vectors through memory: the HSL
// helpers are inlined into the pixel loop so their vectors stay in registers.
#define HSL_INLINE inline __attribute__((always_inline))

// Lum(v) = ((0.11 B + 0.59 G) + 0.30 R)
HSL_INLINE __m128 lum(const Bgr& v)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.11f), v.b), _mm_mul_ps(_mm_set1_ps(0.59f), v.g)),
                      _mm_mul_ps(_mm_set1_ps(0.30f), v.r));
}
HSL_INLINE __m128 max3(const Bgr& v) { return _mm_max_ps(_mm_max_ps(v.b, v.g), v.r); }
HSL_INLINE __m128 min3(const Bgr& v) { return _mm_min_ps(_mm_min_ps(v.b, v.g), v.r); }

// SetSat(v, k): largest channel k, smallest 0, middle (mid - min) k / max(max - min, eps).
// Order index bits: 0 G >= B, 1 R >= B, 2 R >= G; of equal channels the later
// of B, G, R counts as the larger (all equal: B smallest, G middle, R largest).
HSL_INLINE Bgr set_sat(const Bgr& v, __m128 k, __m128 eps)
{
    const __m128 b0 = _mm_cmpge_ps(v.g, v.b), b1 = _mm_cmpge_ps(v.r, v.b), b2 = _mm_cmpge_ps(v.r, v.g);
    const __m128 max_r = _mm_and_ps(b1, b2), max_g = _mm_andnot_ps(b2, b0);
    const __m128 max_b = _mm_andnot_ps(_mm_or_ps(max_r, max_g), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const __m128 min_b = _mm_and_ps(b0, b1), min_g = _mm_andnot_ps(b0, b2);
    const __m128 min_r = _mm_andnot_ps(_mm_or_ps(min_b, min_g), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    // one division for the middle channel of each pixel
    const __m128 mid_b = _mm_andnot_ps(_mm_or_ps(max_b, min_b), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const __m128 mid_g = _mm_andnot_ps(_mm_or_ps(max_g, min_g), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const __m128 vmin = min3(v), vmid = sel(mid_b, v.b, sel(mid_g, v.g, v.r));
    const __m128 mid = _mm_div_ps(_mm_mul_ps(_mm_sub_ps(vmid, vmin), k), _mm_max_ps(_mm_sub_ps(max3(v), vmin), eps));
    auto channel = [&](__m128 is_max, __m128 is_min) { return sel(is_max, k, _mm_andnot_ps(is_min, mid)); };
    return {channel(max_b, min_b), channel(max_g, min_g), channel(max_r, min_r)};
}

enum { HSL_HUE, HSL_SATURATION, HSL_COLOR, HSL_LUMINOSITY };

// The composed colour X of four pixels from the scaled backdrop x = dsa and
// source y = sda, with A = da sa (A stands in for 1 in the upper clip).
template <int K> HSL_INLINE Bgr hsl_x(const Bgr& x, const Bgr& y, __m128 a, __m128 eps)
{
    Bgr c;
    if constexpr (K == HSL_HUE)
        c = set_sat(y, _mm_sub_ps(max3(x), min3(x)), eps);
    else if constexpr (K == HSL_SATURATION)
        c = set_sat(x, _mm_sub_ps(max3(y), min3(y)), eps);
    else if constexpr (K == HSL_COLOR)
        c = y;
    else
        c = x;
    const __m128 delta = _mm_sub_ps(lum(K == HSL_LUMINOSITY ? y : x), lum(c));
    c = {_mm_add_ps(c.b, delta), _mm_add_ps(c.g, delta), _mm_add_ps(c.r, delta)};
    const __m128 L = lum(c);
    // clip below: L + (C - L) L / max(L - n, eps) where the smallest channel n < 0
    const __m128 n = min3(c);
    const __m128 low = _mm_cmplt_ps(n, _mm_setzero_ps()), dn = _mm_max_ps(_mm_sub_ps(L, n), eps);
    auto below = [&](__m128 ch) { return sel(low, _mm_add_ps(L, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(ch, L), L), dn)), ch); };
    // The clips are rare and cost three divisions each: skipped when no
    // pixel of the four needs them (the selection would keep c anyway).
    if (_mm_movemask_ps(low))
        c = {below(c.b), below(c.g), below(c.r)};
    // clip above: L + (C - L)(A - L) / max(m - L, eps) where the largest channel m > A
    const __m128 m = max3(c);
    const __m128 high = _mm_cmpgt_ps(m, a), dm = _mm_max_ps(_mm_sub_ps(m, L), eps), al = _mm_sub_ps(a, L);
    auto above = [&](__m128 ch) { return sel(high, _mm_add_ps(L, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(ch, L), al), dm)), ch); };
    if (_mm_movemask_ps(high))
        c = {above(c.b), above(c.g), above(c.r)};
    return c;
}

// Four colour pixels (two vectors) as channel vectors scaled to 1.0.
HSL_INLINE void load4(__m128i v0, __m128i v1, __m128 out[4])
{
    const __m128i z = _mm_setzero_si128();
    const __m128 sc = _mm_set1_ps(1.0f / 16384.0f);
    out[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v0, z)), sc);
    out[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v0, z)), sc);
    out[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v1, z)), sc);
    out[3] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v1, z)), sc);
    _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
}

// result = T + clamp(X, 0, A), T = (1 - sa) d + (1 - da) s (atop: (1 - sa) d)
template <int K, bool OVER> HSL_INLINE void hsl4(__m128i& dv0, __m128i& dv1, __m128i sv0, __m128i sv1, __m128 o)
{
    __m128 d[4], s[4];
    load4(dv0, dv1, d);
    load4(sv0, sv1, s);
    for (int c = 0; c < 4; c++) s[c] = _mm_mul_ps(s[c], o);
    const __m128 one = _mm_set1_ps(1.0f), eps = _mm_set1_ps(1.1920928955078125e-07f);
    const __m128 da = d[3], sa = s[3], a = _mm_mul_ps(da, sa);
    const Bgr x = {_mm_mul_ps(d[0], sa), _mm_mul_ps(d[1], sa), _mm_mul_ps(d[2], sa)};
    const Bgr y = {_mm_mul_ps(s[0], da), _mm_mul_ps(s[1], da), _mm_mul_ps(s[2], da)};
    const Bgr X = hsl_x<K>(x, y, a, eps);
    const __m128 xs[4] = {X.b, X.g, X.r, a};
    __m128 r[4];
    for (int c = 0; c < 4; c++) {
        __m128 t = _mm_mul_ps(_mm_sub_ps(one, sa), d[c]);
        if (OVER)
            t = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(one, da), s[c]));
        r[c] = _mm_mul_ps(_mm_add_ps(t, clampf(xs[c], _mm_setzero_ps(), a)), _mm_set1_ps(16384.0f));
    }
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    dv0 = _mm_packs_epi32(_mm_cvtps_epi32(r[0]), _mm_cvtps_epi32(r[1]));
    dv1 = _mm_packs_epi32(_mm_cvtps_epi32(r[2]), _mm_cvtps_epi32(r[3]));
}

template <int K, bool OVER> void hsl_run(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity)
{
    __m128i* drow = reinterpret_cast<__m128i*>(dst) + start / 2;
    const __m128i* srow = reinterpret_cast<const __m128i*>(src) + start / 2;
    const __m128 o = _mm_mul_ps(_mm_set1_ps((float)opacity), _mm_set1_ps(1.0f / 16384.0f));
    const u32 nvec = width / 2;
    for (u32 y = 0; y < rows; y++, drow += 16, srow += 16) {
        u32 i = 0;
        for (; i + 2 <= nvec; i += 2) {
            __m128i d0 = _mm_load_si128(drow + i), d1 = _mm_load_si128(drow + i + 1);
            hsl4<K, OVER>(d0, d1, _mm_load_si128(srow + i), _mm_load_si128(srow + i + 1), o);
            _mm_store_si128(drow + i, d0);
            _mm_store_si128(drow + i + 1, d1);
        }
        if (i < nvec) { // a last pair of pixels: run it twice, keep one
            __m128i d0 = _mm_load_si128(drow + i), d1 = d0, s0 = _mm_load_si128(srow + i);
            hsl4<K, OVER>(d0, d1, s0, s0, o);
            _mm_store_si128(drow + i, d0);
        }
    }
}

template <int F> inline __m128 alpha_bcast(__m128 v)
{
    if constexpr (F == PF_FORMAT_COLOR16X4)
        return _mm_shuffle_ps(v, v, 0xFF);
    else
        return _mm_shuffle_ps(v, v, 0xF5);
}

template <int F, class M, bool OVER> inline __m128 blend_px(__m128 d, __m128 sraw, const Fx& c, __m128 o)
{
    Fx p = c;
    p.d = d;
    p.s = _mm_mul_ps(sraw, o);
    p.da = alpha_bcast<F>(d);
    p.sa = alpha_bcast<F>(p.s);
    p.dsa = _mm_mul_ps(p.d, p.sa);
    p.sda = _mm_mul_ps(p.s, p.da);
    p.a = _mm_mul_ps(p.da, p.sa);
    __m128 x = M::x(p);
    if constexpr (M::strength) {
        __m128 r = clampf(x, _mm_setzero_ps(), p.da);
        return OVER ? _mm_add_ps(_mm_mul_ps(_mm_sub_ps(p.one, p.da), p.s), r) : r;
    } else {
        __m128 t = _mm_mul_ps(_mm_sub_ps(p.one, p.sa), p.d);
        if (OVER)
            t = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(p.one, p.da), p.s));
        return _mm_add_ps(t, clampf(x, _mm_setzero_ps(), p.a));
    }
}

template <int F, class M, bool OVER>
void blendf_run(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity)
{
    constexpr u32 ppv = F == PF_FORMAT_COLOR16X4 ? 2 : 4;
    __m128i* drow = reinterpret_cast<__m128i*>(dst) + start / ppv;
    const __m128i* srow = reinterpret_cast<const __m128i*>(src) + start / ppv;
    Fx c;
    c.amask = F == PF_FORMAT_COLOR16X4 ? _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1))
                             : _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
    c.one = _mm_set1_ps(1.0f);
    c.eps = _mm_set1_ps(1.1920928955078125e-07f);
    c.gfloor = sel(c.amask, c.one, c.eps);
    const __m128 scale = _mm_set1_ps(1.0f / 16384.0f), unscale = _mm_set1_ps(16384.0f);
    const __m128 o = _mm_mul_ps(_mm_set1_ps((float)opacity), scale);
    const __m128i zero = _mm_setzero_si128();
    const u32 nvec = width / ppv;
    for (u32 y = 0; y < rows; y++, drow += 32 / ppv, srow += 32 / ppv)
        for (u32 i = 0; i < nvec; i++) {
            __m128i dv = _mm_load_si128(drow + i), sv = _mm_load_si128(srow + i);
            __m128 d0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(dv, zero)), scale);
            __m128 d1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(dv, zero)), scale);
            __m128 s0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(sv, zero)), scale);
            __m128 s1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(sv, zero)), scale);
            __m128i r0 = _mm_cvtps_epi32(_mm_mul_ps(blend_px<F, M, OVER>(d0, s0, c, o), unscale));
            __m128i r1 = _mm_cvtps_epi32(_mm_mul_ps(blend_px<F, M, OVER>(d1, s1, c, o), unscale));
            _mm_store_si128(drow + i, _mm_packs_epi32(r0, r1));
        }
}

} // namespace

#define BLEND_ARGS void *dst, const void *src, u32 width, u32 rows, u32 start, u32 opacity
#define BLEND_PASS_ARGS dst, src, width, rows, start, opacity
#define BLENDF_DEFINE(fmt, F, name, M)                                                                   \
    void pf_##fmt##_over_##name(BLEND_ARGS) { blendf_run<F, M, true>(BLEND_PASS_ARGS); }                   \
    void pf_##fmt##_atop_##name(BLEND_ARGS) { blendf_run<F, M, false>(BLEND_PASS_ARGS); }
#define BLENDF_DEFINE_BOTH(name, M)                                                                      \
    BLENDF_DEFINE(color16x4, PF_FORMAT_COLOR16X4, name, M)                                                          \
    BLENDF_DEFINE(dual16x2, PF_FORMAT_DUAL16X2, name, M)

BLENDF_DEFINE_BOTH(burn, Burn)
BLENDF_DEFINE_BOTH(dodge, Dodge)
BLENDF_DEFINE_BOTH(burn_dodge, BurnDodge)
BLENDF_DEFINE_BOTH(ts_color_burn, TsColorBurn)
BLENDF_DEFINE_BOTH(ts_color_dodge, TsColorDodge)
BLENDF_DEFINE_BOTH(soft_light, SoftLight)
BLENDF_DEFINE_BOTH(ts_vivid_light, TsVividLight)
BLENDF_DEFINE_BOTH(ts_hard_mix, TsHardMix)
BLENDF_DEFINE_BOTH(divide, Divide)
BLENDF_DEFINE_BOTH(hard_mix, HardMix)
// The widest kernels the processor runs: blend_hsl_avx512.cpp, blend_hsl_avx2.cpp
// or the 128-bit ones above.
#define HSL_DEFINE(name, K)                                                                              \
    void pf_color16x4_over_##name(BLEND_ARGS)                                                            \
    {                                                                                                    \
        if (blend_hsl_wide512_usable()) blend_hsl_wide512[0][K](BLEND_PASS_ARGS);                        \
        else if (blend_hsl_wide_usable()) blend_hsl_wide[0][K](BLEND_PASS_ARGS);                         \
        else hsl_run<K, true>(BLEND_PASS_ARGS);                                                          \
    }                                                                                                    \
    void pf_color16x4_atop_##name(BLEND_ARGS)                                                            \
    {                                                                                                    \
        if (blend_hsl_wide512_usable()) blend_hsl_wide512[1][K](BLEND_PASS_ARGS);                        \
        else if (blend_hsl_wide_usable()) blend_hsl_wide[1][K](BLEND_PASS_ARGS);                         \
        else hsl_run<K, false>(BLEND_PASS_ARGS);                                                         \
    }
HSL_DEFINE(hue, HSL_HUE)
HSL_DEFINE(saturation, HSL_SATURATION)
HSL_DEFINE(color, HSL_COLOR)
HSL_DEFINE(luminosity, HSL_LUMINOSITY)

const BlendKernel blend_hsl_narrow[2][4] = {
    {hsl_run<HSL_HUE, true>, hsl_run<HSL_SATURATION, true>, hsl_run<HSL_COLOR, true>, hsl_run<HSL_LUMINOSITY, true>},
    {hsl_run<HSL_HUE, false>, hsl_run<HSL_SATURATION, false>, hsl_run<HSL_COLOR, false>, hsl_run<HSL_LUMINOSITY, false>}};
