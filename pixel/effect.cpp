// Layer edge and paper texture effect kernels. One 16-byte vector holds two
// colour pixels (B G R A) or four grey pixels (V A); all arithmetic is on
// 16-bit lanes: wrap unless saturation (sat) is named, signed min and max.
//
// f is the source pixel, a its alpha, hi and lo its largest and smallest
// colour channel, m the effect value and op the strength.
//   deep colour D: e = (hi - lo) >> 3 (0 in the vivid mode); g = max(f - e, 0);
//     h = min(a >> 1, sat(2 (hi - g))) on colour; j = (min(g, hi) + g) >> 1;
//     n = g + j - h; an alpha n_A above 0x4000 is taken off every channel.
//   light colour L = min(f + (3f + a) / 4, a)
//   multiply colour X = W^2 / 2^14 - i^2 / 2^14, i = 1 - a, W = f + i
//   first-generation dark V: x = sat(2 (a - f)); V = (f -u x) -u ((sum of (x -u f)) >> 2),
//     V_A = sat(2a)  (-u: unsigned, floored at 0)
//   I(f, n, w)  = f + ((n - f) w >> 14)           (32-bit product)
//   I4(f, n, w) = max(f + 4 ((n - f) w >> 16), 0)
#include <smmintrin.h>

#include <cstring>

#include "pixel/effect.h"
#include "pixel/pixel_format.h"
#include "pixel/tile_simd.h"

namespace {

const __m128i kZero = _mm_setzero_si128();

inline __m128i clamp01(__m128i x) { return _mm_min_epi16(_mm_max_epi16(x, kZero), _mm_set1_epi16(0x4000)); }
inline __m128i sat2(__m128i x) { return _mm_adds_epi16(x, x); }

#define BC(v, i) _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, i), i)

// Inputs of one vector.
struct Ep {
    __m128i f, a, hi, lo, amask;
};

template <int F> inline Ep prepare(__m128i f)
{
    Ep p;
    p.f = f;
    p.a = pfv_alpha<F>(f);
    p.amask = pfv_alpha_lanes<F>();
    if constexpr (F == PF_FORMAT_COLOR16X4) {
        __m128i b = BC(f, 0x00), g = BC(f, 0x55), r = BC(f, 0xAA);
        p.hi = _mm_max_epi16(_mm_max_epi16(b, g), r);
        p.lo = _mm_min_epi16(_mm_min_epi16(b, g), r);
    } else {
        p.hi = p.lo = BC(f, 0xA0);
    }
    return p;
}

template <int F> inline __m128i deep(const Ep& p, bool with_e)
{
    __m128i e = with_e ? _mm_andnot_si128(p.amask, _mm_srli_epi16(_mm_sub_epi16(p.hi, p.lo), 3)) : kZero;
    __m128i g = _mm_max_epi16(_mm_sub_epi16(p.f, e), kZero);
    __m128i u = sat2(_mm_sub_epi16(p.hi, g));
    __m128i h = _mm_andnot_si128(p.amask, _mm_min_epi16(_mm_srli_epi16(p.a, 1), u));
    __m128i j = _mm_srli_epi16(_mm_add_epi16(_mm_min_epi16(g, p.hi), g), 1);
    __m128i n = _mm_sub_epi16(_mm_add_epi16(g, j), h);
    __m128i over = _mm_subs_epu16(pfv_alpha<F>(n), _mm_set1_epi16(0x4000));
    return _mm_sub_epi16(n, over);
}

template <bool LIMITED> inline __m128i light(const Ep& p)
{
    __m128i f3 = _mm_add_epi16(_mm_add_epi16(p.f, p.f), p.f);
    __m128i t = LIMITED ? _mm_adds_epu16(f3, p.a) : _mm_add_epi16(f3, p.a);
    __m128i l = _mm_min_epi16(_mm_add_epi16(p.f, _mm_srli_epi16(t, 2)), p.a);
    return pfv_select(p.amask, p.a, l);
}

inline __m128i multiply(const Ep& p)
{
    __m128i i = _mm_sub_epi16(_mm_set1_epi16(0x4000), p.a);
    __m128i w2 = _mm_slli_epi16(_mm_add_epi16(p.f, i), 1), i2 = _mm_slli_epi16(i, 1);
    return _mm_sub_epi16(_mm_mulhi_epu16(w2, w2), _mm_mulhi_epu16(i2, i2));
}

template <int F> inline __m128i dark_ver1(const Ep& p)
{
    __m128i x = sat2(_mm_sub_epi16(p.a, p.f));
    __m128i pk = _mm_subs_epu16(p.f, x);
    __m128i r = _mm_andnot_si128(p.amask, _mm_subs_epu16(x, p.f));
    __m128i t;
    if constexpr (F == PF_FORMAT_COLOR16X4) {
        t = _mm_add_epi16(r, BC(r, 0x4E));
        t = _mm_add_epi16(t, BC(t, 0xB1));
    } else {
        t = BC(r, 0xA0);
    }
    __m128i v = _mm_subs_epu16(pk, _mm_srli_epi16(t, 2));
    return clamp01(pfv_select(p.amask, sat2(p.a), v));
}

inline __m128i lerp14(__m128i f, __m128i n, __m128i w)
{
    __m128i d = _mm_sub_epi16(n, f);
    __m128i lo = _mm_mullo_epi16(d, w), hi = _mm_mulhi_epi16(d, w);
    return _mm_add_epi16(f, _mm_or_si128(_mm_slli_epi16(hi, 2), _mm_srli_epi16(lo, 14)));
}

inline __m128i lerp4(__m128i f, __m128i n, __m128i w)
{
    __m128i q = _mm_mulhi_epi16(_mm_sub_epi16(n, f), w);
    return _mm_max_epi16(_mm_add_epi16(f, _mm_slli_epi16(q, 2)), kZero);
}

// Edge weight w = m * 2op >> 16 (unsigned).
inline __m128i edge_weight(__m128i m, __m128i op2) { return _mm_mulhi_epu16(m, op2); }

// Texture weight s = sat(2 ((m - 0x4000) * op >> 16)), signed.
inline __m128i texture_weight(__m128i m, __m128i op)
{
    return sat2(_mm_mulhi_epi16(_mm_sub_epi16(m, _mm_set1_epi16(0x4000)), op));
}

enum {
    EDGE_NORMAL, EDGE_VIVID, EDGE_DEEP, EDGE_MULTIPLY, EDGE_VER1,
    TEX_NORMAL, TEX_VIVID, TEX_DEEP, TEX_MULTIPLY, TEX_VER1
};

template <int F, int K> inline __m128i effect_vec(__m128i f, __m128i m, __m128i op, __m128i op2)
{
    const Ep p = prepare<F>(f);
    if constexpr (K == EDGE_NORMAL || K == EDGE_VIVID) {
        return lerp14(f, clamp01(deep<F>(p, K == EDGE_NORMAL)), edge_weight(m, op2));
    } else if constexpr (K == EDGE_DEEP || K == EDGE_MULTIPLY) {
        __m128i w = edge_weight(m, op2);
        __m128i h = _mm_slli_epi16(_mm_sub_epi16(_mm_set1_epi16(0x4000), _mm_srli_epi16(w, 1)), 1);
        __m128i q = _mm_mulhi_epu16(h, h);
        __m128i k2 = sat2(_mm_sub_epi16(_mm_set1_epi16(0x4000), q));
        if constexpr (K == EDGE_MULTIPLY)
            return clamp01(lerp14(f, clamp01(multiply(p)), sat2(k2)));
        // deep: pull colour toward the brightest channel's shade, raise alpha
        __m128i x = _mm_subs_epi16(f, pfv_mul(_mm_sub_epi16(p.hi, f), k2));
        x = pfv_select(p.amask, p.a, x);
        __m128i z = _mm_min_epi16(p.a, k2);
        __m128i add = pfv_select(p.amask, z, _mm_sub_epi16(z, _mm_srli_epi16(z, 1)));
        x = _mm_adds_epi16(x, add);
        __m128i o = _mm_max_epi16(_mm_subs_epi16(pfv_alpha<F>(x), _mm_set1_epi16(0x4000)), kZero);
        x = _mm_subs_epi16(x, _mm_andnot_si128(p.amask, o));
        return clamp01(x);
    } else if constexpr (K == EDGE_VER1) {
        return lerp4(f, dark_ver1<F>(p), _mm_mulhi_epu16(m, op));
    } else if constexpr (K == TEX_NORMAL || K == TEX_VIVID) {
        __m128i s = texture_weight(m, op);
        __m128i neg = _mm_cmplt_epi16(s, kZero);
        __m128i target = pfv_select(neg, deep<F>(p, K == TEX_NORMAL), light<K == TEX_NORMAL>(p));
        return lerp14(f, clamp01(target), _mm_abs_epi16(s));
    } else if constexpr (K == TEX_DEEP) {
        __m128i s = texture_weight(m, op);
        __m128i neg = _mm_cmplt_epi16(s, kZero);
        __m128i y = pfv_select(neg, _mm_sub_epi16(sat2(p.a), f), p.a);
        __m128i r = _mm_adds_epi16(f, _mm_slli_epi16(_mm_mulhi_epi16(y, s), 1));
        r = _mm_min_epi16(_mm_max_epi16(r, kZero), p.a);
        return pfv_select(p.amask, p.a, r);
    } else if constexpr (K == TEX_MULTIPLY) {
        __m128i s = texture_weight(m, op);
        __m128i neg = _mm_cmplt_epi16(s, kZero);
        __m128i target = pfv_select(neg, multiply(p), light<true>(p));
        __m128i w = pfv_select(neg, sat2(_mm_abs_epi16(s)), s);
        return lerp14(f, clamp01(target), w);
    } else { // TEX_VER1
        __m128i up = _mm_cmpeq_epi16(_mm_max_epu16(m, _mm_set1_epi16(0x4000)), m); // m >= 0x4000
        __m128i dm = pfv_select(up, _mm_sub_epi16(m, _mm_set1_epi16(0x4000)), _mm_sub_epi16(_mm_set1_epi16(0x4000), m));
        __m128i w = _mm_mulhi_epu16(dm, op2);
        return lerp4(f, pfv_select(up, light<false>(p), dark_ver1<F>(p)), w);
    }
}

template <int F, int K>
void effect_run(void* dst, const void* src, u32 width, u32 rows, u32 x, u32 y, const u16* m, u32 strength)
{
    constexpr u32 ppv = F == PF_FORMAT_COLOR16X4 ? 2 : 4;
    const __m128i op = _mm_set1_epi16((short)strength), op2 = _mm_set1_epi16((short)(strength << 1));
    for (u32 r = 0; r < rows; r++) {
        const u32 idx = (y + r) * 32 + x;
        const __m128i* s = reinterpret_cast<const __m128i*>(src) + idx / ppv;
        __m128i* d = reinterpret_cast<__m128i*>(dst) + idx / ppv;
        const u16* mr = m + idx;
        for (u32 i = 0; i < width / ppv; i++) {
            __m128i f = _mm_load_si128(s + i);
            __m128i mv = pfv_load_spread<F>(mr + i * ppv);
            __m128i out;
            if constexpr (K == EDGE_VER1 || K == TEX_VER1) {
                // one pixel per step: pixels without effect (ver1 edge) or
                // without alpha (ver1 texture) are copied
                __m128i skip = K == EDGE_VER1 ? _mm_cmpeq_epi16(mv, kZero) : _mm_cmpeq_epi16(pfv_alpha<F>(f), kZero);
                out = pfv_select(skip, f, effect_vec<F, K>(f, mv, op, op2));
            } else {
                // groups with no effect (edge) or no content (texture) are copied
                __m128i probe = K <= EDGE_MULTIPLY ? mv : f;
                out = _mm_testz_si128(probe, probe) ? f : effect_vec<F, K>(f, mv, op, op2);
            }
            _mm_store_si128(d + i, out);
        }
    }
}

} // namespace

#define EFFECT_ARGS void *dst, const void *src, u32 width, u32 rows, u32 x, u32 y, const u16 *m, u32 strength
#define EFFECT_PASS dst, src, width, rows, x, y, m, strength
#define EFFECT_DEFINE(fmt, F)                                                                                   \
    void pf_##fmt##_effect_edge_normal(EFFECT_ARGS) { effect_run<F, EDGE_NORMAL>(EFFECT_PASS); }                 \
    void pf_##fmt##_effect_edge_vivid(EFFECT_ARGS) { effect_run<F, EDGE_VIVID>(EFFECT_PASS); }                   \
    void pf_##fmt##_effect_edge_deep(EFFECT_ARGS) { effect_run<F, EDGE_DEEP>(EFFECT_PASS); }                     \
    void pf_##fmt##_effect_edge_multiply(EFFECT_ARGS) { effect_run<F, EDGE_MULTIPLY>(EFFECT_PASS); }             \
    void pf_##fmt##_effect_edge_ver1(EFFECT_ARGS) { effect_run<F, EDGE_VER1>(EFFECT_PASS); }                     \
    void pf_##fmt##_effect_texture_normal(EFFECT_ARGS) { effect_run<F, TEX_NORMAL>(EFFECT_PASS); }               \
    void pf_##fmt##_effect_texture_vivid(EFFECT_ARGS) { effect_run<F, TEX_VIVID>(EFFECT_PASS); }                 \
    void pf_##fmt##_effect_texture_deep(EFFECT_ARGS) { effect_run<F, TEX_DEEP>(EFFECT_PASS); }                   \
    void pf_##fmt##_effect_texture_multiply(EFFECT_ARGS) { effect_run<F, TEX_MULTIPLY>(EFFECT_PASS); }           \
    void pf_##fmt##_effect_texture_ver1(EFFECT_ARGS) { effect_run<F, TEX_VER1>(EFFECT_PASS); }

EFFECT_DEFINE(color16x4, PF_FORMAT_COLOR16X4)
EFFECT_DEFINE(dual16x2, PF_FORMAT_DUAL16X2)

u32 effect_mode_from_tag(const char tag[4])
{
    static const char kTags[5][5] = {"norm", "vivd", "deep", "mult", "ver1"};
    for (u32 i = 0; i < 5; i++)
        if (memcmp(kTags[i], tag, 4) == 0)
            return i;
    return 0;
}
