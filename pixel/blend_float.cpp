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

namespace {

enum { FMT_COLOR = 0, FMT_DUAL = 1 };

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
// Lum(v) = ((0.11 B + 0.59 G) + 0.30 R) in every lane.
inline __m128 lum(__m128 v)
{
    __m128 p = _mm_mul_ps(v, _mm_setr_ps(0.11f, 0.59f, 0.30f, 0.0f));
    __m128 s = _mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, 0x55)), _mm_shuffle_ps(p, p, 0xAA));
    return _mm_shuffle_ps(s, s, 0);
}
inline __m128 max3(__m128 v)
{
    __m128 m = _mm_max_ps(_mm_max_ps(v, _mm_shuffle_ps(v, v, 0x55)), _mm_shuffle_ps(v, v, 0xAA));
    return _mm_shuffle_ps(m, m, 0);
}
inline __m128 min3(__m128 v)
{
    __m128 m = _mm_min_ps(_mm_min_ps(v, _mm_shuffle_ps(v, v, 0x55)), _mm_shuffle_ps(v, v, 0xAA));
    return _mm_shuffle_ps(m, m, 0);
}

// Lanes of the largest and the smallest channel for each order index
// (bit 0 G >= B, bit 1 R >= B, bit 2 R >= G); equal channels count the later
// of B, G, R as the larger.
alignas(16) const u32 kOrderMax[8][4] = {
    {~0u, 0, 0, 0}, {0, ~0u, 0, 0}, {~0u, 0, 0, 0}, {0, ~0u, 0, 0},
    {~0u, 0, 0, 0}, {~0u, 0, 0, 0}, {0, 0, ~0u, 0}, {0, 0, ~0u, 0}};
alignas(16) const u32 kOrderMin[8][4] = {
    {0, 0, ~0u, 0}, {0, 0, ~0u, 0}, {0, 0, ~0u, 0}, {~0u, 0, 0, 0},
    {0, ~0u, 0, 0}, {0, 0, ~0u, 0}, {0, ~0u, 0, 0}, {~0u, 0, 0, 0}};

// SetSat(v, k): largest channel k, smallest 0, middle (mid - min) k / max(max - min, eps).
inline __m128 set_sat(__m128 v, __m128 k, __m128 eps)
{
    __m128 hi = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 2, 1)); // G R R
    __m128 lo = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 0)); // B B G
    int idx = _mm_movemask_ps(_mm_cmpge_ps(hi, lo)) & 7;
    __m128 vmin = min3(v), vmax = max3(v);
    __m128 mid = _mm_div_ps(_mm_mul_ps(_mm_sub_ps(v, vmin), k), _mm_max_ps(_mm_sub_ps(vmax, vmin), eps));
    __m128 mmax = _mm_load_ps(reinterpret_cast<const float*>(kOrderMax[idx]));
    __m128 mmin = _mm_load_ps(reinterpret_cast<const float*>(kOrderMin[idx]));
    __m128 r = sel(mmax, k, _mm_andnot_ps(mmin, mid));
    return _mm_shuffle_ps(r, _mm_shuffle_ps(r, v, _MM_SHUFFLE(3, 3, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
}

enum { HSL_HUE, HSL_SATURATION, HSL_COLOR, HSL_LUMINOSITY };

template <int K> struct Hsl {
    static constexpr bool strength = false;
    static __m128 x(const Fx& p)
    {
        __m128 bx = p.dsa, by = p.sda, c;
        if constexpr (K == HSL_HUE)
            c = set_sat(by, _mm_sub_ps(max3(bx), min3(bx)), p.eps);
        else if constexpr (K == HSL_SATURATION)
            c = set_sat(bx, _mm_sub_ps(max3(by), min3(by)), p.eps);
        else if constexpr (K == HSL_COLOR)
            c = by;
        else
            c = bx;
        __m128 l = lum(K == HSL_LUMINOSITY ? by : bx);
        c = _mm_add_ps(c, _mm_sub_ps(l, lum(c)));
        __m128 L = lum(c);
        __m128 n = min3(c);
        __m128 below = _mm_add_ps(L, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(c, L), L), _mm_max_ps(_mm_sub_ps(L, n), p.eps)));
        c = sel(_mm_cmplt_ps(n, _mm_setzero_ps()), below, c);
        __m128 m = max3(c);
        __m128 above = _mm_add_ps(
            L, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(c, L), _mm_sub_ps(p.a, L)), _mm_max_ps(_mm_sub_ps(m, L), p.eps)));
        c = sel(_mm_cmpgt_ps(m, p.a), above, c);
        return sel(p.amask, p.a, c);
    }
};

template <int F> inline __m128 alpha_bcast(__m128 v)
{
    if constexpr (F == FMT_COLOR)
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
    constexpr u32 ppv = F == FMT_COLOR ? 2 : 4;
    __m128i* drow = reinterpret_cast<__m128i*>(dst) + start / ppv;
    const __m128i* srow = reinterpret_cast<const __m128i*>(src) + start / ppv;
    Fx c;
    c.amask = F == FMT_COLOR ? _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1))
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
    BLENDF_DEFINE(color16x4, FMT_COLOR, name, M)                                                          \
    BLENDF_DEFINE(dual16x2, FMT_DUAL, name, M)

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
BLENDF_DEFINE(color16x4, FMT_COLOR, hue, Hsl<HSL_HUE>)
BLENDF_DEFINE(color16x4, FMT_COLOR, saturation, Hsl<HSL_SATURATION>)
BLENDF_DEFINE(color16x4, FMT_COLOR, color, Hsl<HSL_COLOR>)
BLENDF_DEFINE(color16x4, FMT_COLOR, luminosity, Hsl<HSL_LUMINOSITY>)
