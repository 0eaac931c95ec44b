// Integer blend kernels: normal, erase, the standard and strength modes that
// compute in 16-bit lanes, and the one-channel union.
//
// Notation per channel: d destination, Da its alpha, S = mul(s, opacity), Sa
// the scaled source alpha, mul(a, b) = floor(a * b / 0x4000) formed as the high
// half of (2a) * (2b).
//   K = mul(d, 1 - Sa)                      backdrop
//   O = mul(S, 1 - Da) over, 0 atop         the only difference of the banks
//   standard form: K + O + B (alpha lane B = mul(Da, Sa))
//   strength form: O + clamp(F, 0, Da)      (alpha lane F = Da)
// One 16-byte vector holds 2 colour pixels (B G R A) or 4 grey pixels (V A).
#include <smmintrin.h>

#include "pixel/blend.h"
#include "pixel/pixel_format.h"
#include "pixel/tile_simd.h"

namespace {

inline __m128i clamp16(__m128i x, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(x, lo), hi); }

// Inputs of one vector, prepared once for every mode.
struct Px {
    __m128i d, da;  // destination and its alpha in every lane of the pixel
    __m128i s, sa;  // opacity-scaled source and its alpha
    __m128i amask;  // 0xFFFF on alpha lanes
};

// L = floor(2 (S - floor(Sa / 2)) * Da / 2^14) as a signed 32-bit product.
inline __m128i half_distance(const Px& p)
{
    __m128i t = _mm_slli_epi16(_mm_sub_epi16(p.s, _mm_srli_epi16(p.sa, 1)), 1);
    __m128i lo = _mm_mullo_epi16(t, p.da);
    __m128i hi = _mm_mulhi_epi16(t, p.da);
    return _mm_or_si128(_mm_slli_epi16(hi, 2), _mm_srli_epi16(lo, 14));
}

// Luma of a side, floor(B*7209/2^16) + floor(G*38666/2^16) + floor(R*19661/2^16),
// in every lane of its pixel.
inline __m128i luma(__m128i x)
{
    const __m128i w = _mm_setr_epi16(7209, (short)38666, 19661, 0, 7209, (short)38666, 19661, 0);
    __m128i p = _mm_mulhi_epu16(x, w);
    p = _mm_add_epi16(p, _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0x4E), 0x4E));
    return _mm_add_epi16(p, _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xB1), 0xB1));
}

// ---- standard modes: blend term B of the colour lanes ----
struct Multiply {
    static __m128i b(const Px& p) { return pfv_mul(p.d, p.s); }
};
struct Screen {
    static __m128i b(const Px& p)
    {
        return _mm_sub_epi16(pfv_mul(p.da, p.sa), pfv_mul(_mm_sub_epi16(p.da, p.d), _mm_sub_epi16(p.sa, p.s)));
    }
};
// 2d > Da is tested as d > floor(Da / 2), which is the same for integers and
// cannot overflow the signed lane at d = 0x4000.
struct Overlay {
    static __m128i b(const Px& p)
    {
        __m128i hi = _mm_cmpgt_epi16(p.d, _mm_srli_epi16(p.da, 1));
        __m128i scr = _mm_sub_epi16(pfv_mul(p.sa, p.da),
                                    _mm_slli_epi16(pfv_mul(_mm_sub_epi16(p.da, p.d), _mm_sub_epi16(p.sa, p.s)), 1));
        __m128i m = _mm_slli_epi16(pfv_mul(p.s, p.d), 1);
        return pfv_select(hi, scr, m);
    }
};
struct HardLight {
    static __m128i b(const Px& p)
    {
        __m128i hi = _mm_cmpgt_epi16(p.s, _mm_srli_epi16(p.sa, 1));
        __m128i scr = _mm_sub_epi16(pfv_mul(p.da, p.sa),
                                    _mm_slli_epi16(pfv_mul(_mm_sub_epi16(p.da, p.d), _mm_sub_epi16(p.sa, p.s)), 1));
        __m128i m = _mm_slli_epi16(pfv_mul(p.d, p.s), 1);
        return pfv_select(hi, scr, m);
    }
};
struct Darken {
    static __m128i b(const Px& p) { return _mm_min_epi16(pfv_mul(p.d, p.sa), pfv_mul(p.s, p.da)); }
};
struct Lighten {
    static __m128i b(const Px& p) { return _mm_max_epi16(pfv_mul(p.d, p.sa), pfv_mul(p.s, p.da)); }
};
struct TsLinearBurn {
    static __m128i b(const Px& p)
    {
        __m128i v = _mm_subs_epi16(pfv_mul(p.d, p.sa), pfv_mul(_mm_sub_epi16(p.sa, p.s), p.da));
        return clamp16(v, _mm_setzero_si128(), pfv_mul(p.da, p.sa));
    }
};
struct TsLinearDodge {
    static __m128i b(const Px& p)
    {
        __m128i v = _mm_adds_epi16(pfv_mul(p.d, p.sa), pfv_mul(p.s, p.da));
        return clamp16(v, _mm_setzero_si128(), pfv_mul(p.da, p.sa));
    }
};
struct TsLinearLight {
    static __m128i b(const Px& p)
    {
        __m128i v = _mm_adds_epi16(half_distance(p), pfv_mul(p.d, p.sa));
        return clamp16(v, _mm_setzero_si128(), pfv_mul(p.da, p.sa));
    }
};
struct PinLight {
    static __m128i b(const Px& p)
    {
        __m128i hi = _mm_cmpgt_epi16(p.s, _mm_srli_epi16(p.sa, 1));
        __m128i dsa = pfv_mul(p.d, p.sa);
        __m128i s2 = _mm_slli_epi16(pfv_mul(p.da, p.s), 1);
        __m128i up = _mm_max_epi16(dsa, _mm_sub_epi16(s2, pfv_mul(p.da, p.sa)));
        __m128i down = _mm_min_epi16(dsa, s2);
        return pfv_select(hi, up, down);
    }
};
struct TsDifference {
    static __m128i b(const Px& p) { return _mm_abs_epi16(_mm_sub_epi16(pfv_mul(p.d, p.sa), pfv_mul(p.s, p.da))); }
};
struct Exclude {
    static __m128i b(const Px& p)
    {
        return _mm_add_epi16(pfv_mul(p.d, _mm_sub_epi16(p.sa, p.s)), pfv_mul(p.s, _mm_sub_epi16(p.da, p.d)));
    }
};
struct Subtract {
    static __m128i b(const Px& p)
    {
        return _mm_max_epi16(_mm_sub_epi16(pfv_mul(p.d, p.sa), pfv_mul(p.s, p.da)), _mm_setzero_si128());
    }
};
// Darken Color: the source side when Yd > Ys, else the destination side.
struct DarkenColor {
    static __m128i b(const Px& p)
    {
        __m128i x = pfv_mul(p.d, p.sa), y = pfv_mul(p.s, p.da);
        return pfv_select(_mm_cmpgt_epi16(luma(x), luma(y)), y, x);
    }
};
// Lighten Color: the destination side when Yd > Ys, else the source side.
struct LightenColor {
    static __m128i b(const Px& p)
    {
        __m128i x = pfv_mul(p.d, p.sa), y = pfv_mul(p.s, p.da);
        return pfv_select(_mm_cmpgt_epi16(luma(x), luma(y)), x, y);
    }
};

// ---- strength modes: term F of the colour lanes ----
struct Shade {
    static __m128i f(const Px& p) { return _mm_subs_epi16(p.d, pfv_mul(_mm_sub_epi16(p.sa, p.s), p.da)); }
};
struct Shine {
    static __m128i f(const Px& p) { return _mm_adds_epi16(p.d, pfv_mul(p.s, p.da)); }
};
struct ShadeShine {
    static __m128i f(const Px& p) { return _mm_adds_epi16(p.d, half_distance(p)); }
};
struct Difference {
    static __m128i f(const Px& p) { return _mm_abs_epi16(_mm_sub_epi16(p.d, pfv_mul(p.s, p.da))); }
};

enum { FORM_STANDARD, FORM_STRENGTH, FORM_NORMAL, FORM_ERASE };

template <int F, int FORM, class M, bool OVER>
inline __m128i blend_vec(__m128i d, __m128i s, __m128i op2, __m128i one, __m128i amask)
{
    Px p;
    p.d = d;
    p.s = _mm_mulhi_epu16(_mm_slli_epi16(s, 1), op2);
    p.da = pfv_alpha<F>(d);
    p.sa = pfv_alpha<F>(p.s);
    p.amask = amask;
    __m128i k = pfv_mul(d, _mm_sub_epi16(one, p.sa));
    if constexpr (FORM == FORM_ERASE) {
        return k;
    } else if constexpr (FORM == FORM_NORMAL) {
        return _mm_add_epi16(OVER ? p.s : pfv_mul(p.s, p.da), k);
    } else {
        __m128i o = OVER ? pfv_mul(p.s, _mm_sub_epi16(one, p.da)) : _mm_setzero_si128();
        if constexpr (FORM == FORM_STANDARD) {
            __m128i b = pfv_select(amask, pfv_mul(p.da, p.sa), M::b(p));
            return _mm_add_epi16(_mm_add_epi16(k, o), b);
        } else {
            __m128i f = pfv_select(amask, p.da, M::f(p));
            return _mm_add_epi16(o, clamp16(f, _mm_setzero_si128(), p.da));
        }
    }
}

template <int F, int FORM, class M, bool OVER>
inline void blend_run(void* dst, const void* src, u32 width, u32 rows, u32 start, u32 opacity)
{
    constexpr u32 ppv = F == PF_FORMAT_COLOR16X4 ? 2 : 4;
    __m128i* drow = reinterpret_cast<__m128i*>(dst) + start / ppv;
    const __m128i* srow = reinterpret_cast<const __m128i*>(src) + start / ppv;
    const __m128i op2 = _mm_set1_epi16((short)(opacity << 1));
    const __m128i one = _mm_set1_epi16(0x4000);
    const __m128i amask = pfv_alpha_lanes<F>();
    const u32 nvec = width / ppv;
    for (u32 y = 0; y < rows; y++, drow += 32 / ppv, srow += 32 / ppv)
        for (u32 i = 0; i < nvec; i++)
            _mm_store_si128(drow + i, blend_vec<F, FORM, M, OVER>(_mm_load_si128(drow + i),
                                                                    _mm_load_si128(srow + i), op2, one, amask));
}

struct NoMode {};

} // namespace

#define BLEND_ARGS void *dst, const void *src, u32 width, u32 rows, u32 start, u32 opacity
#define BLEND_PASS_ARGS dst, src, width, rows, start, opacity
#define BLEND_DEFINE(fmt, F, name, FORM, M)                                                              \
    void pf_##fmt##_over_##name(BLEND_ARGS) { blend_run<F, FORM, M, true>(BLEND_PASS_ARGS); }              \
    void pf_##fmt##_atop_##name(BLEND_ARGS) { blend_run<F, FORM, M, false>(BLEND_PASS_ARGS); }
#define BLEND_DEFINE_BOTH(name, FORM, M)                                                                 \
    BLEND_DEFINE(color16x4, PF_FORMAT_COLOR16X4, name, FORM, M)                                                     \
    BLEND_DEFINE(dual16x2, PF_FORMAT_DUAL16X2, name, FORM, M)

BLEND_DEFINE_BOTH(normal, FORM_NORMAL, NoMode)
BLEND_DEFINE_BOTH(multiply, FORM_STANDARD, Multiply)
BLEND_DEFINE_BOTH(screen, FORM_STANDARD, Screen)
BLEND_DEFINE_BOTH(overlay, FORM_STANDARD, Overlay)
BLEND_DEFINE_BOTH(shade, FORM_STRENGTH, Shade)
BLEND_DEFINE_BOTH(shine, FORM_STRENGTH, Shine)
BLEND_DEFINE_BOTH(shade_shine, FORM_STRENGTH, ShadeShine)
BLEND_DEFINE_BOTH(darken, FORM_STANDARD, Darken)
BLEND_DEFINE_BOTH(ts_linear_burn, FORM_STANDARD, TsLinearBurn)
BLEND_DEFINE_BOTH(lighten, FORM_STANDARD, Lighten)
BLEND_DEFINE_BOTH(ts_linear_dodge, FORM_STANDARD, TsLinearDodge)
BLEND_DEFINE_BOTH(hard_light, FORM_STANDARD, HardLight)
BLEND_DEFINE_BOTH(ts_linear_light, FORM_STANDARD, TsLinearLight)
BLEND_DEFINE_BOTH(pin_light, FORM_STANDARD, PinLight)
BLEND_DEFINE_BOTH(ts_difference, FORM_STANDARD, TsDifference)
BLEND_DEFINE_BOTH(exclude, FORM_STANDARD, Exclude)
BLEND_DEFINE_BOTH(subtract, FORM_STANDARD, Subtract)
BLEND_DEFINE_BOTH(difference, FORM_STRENGTH, Difference)
BLEND_DEFINE(color16x4, PF_FORMAT_COLOR16X4, darken_color, FORM_STANDARD, DarkenColor)
BLEND_DEFINE(color16x4, PF_FORMAT_COLOR16X4, lighten_color, FORM_STANDARD, LightenColor)

void pf_color16x4_over_erase(BLEND_ARGS) { blend_run<PF_FORMAT_COLOR16X4, FORM_ERASE, NoMode, true>(BLEND_PASS_ARGS); }
void pf_dual16x2_over_erase(BLEND_ARGS) { blend_run<PF_FORMAT_DUAL16X2, FORM_ERASE, NoMode, true>(BLEND_PASS_ARGS); }

// Coverage union: S = mul(s, opacity); result S + mul(d, 1 - S), 8 values a vector.
void pf_mono16_blend_union(BLEND_ARGS)
{
    __m128i* drow = reinterpret_cast<__m128i*>(dst) + start / 8;
    const __m128i* srow = reinterpret_cast<const __m128i*>(src) + start / 8;
    const __m128i op2 = _mm_set1_epi16((short)(opacity << 1));
    const __m128i one = _mm_set1_epi16(0x4000);
    const u32 nvec = width / 8;
    for (u32 y = 0; y < rows; y++, drow += 4, srow += 4)
        for (u32 i = 0; i < nvec; i++) {
            __m128i s = _mm_mulhi_epu16(_mm_slli_epi16(_mm_load_si128(srow + i), 1), op2);
            __m128i d = _mm_load_si128(drow + i);
            _mm_store_si128(drow + i, _mm_add_epi16(s, pfv_mul(d, _mm_sub_epi16(one, s))));
        }
}

const BlendKernel blend_banks_color16x4[2][BLEND_MODE_COUNT] = {BLEND_BANK_COLOR16X4_OVER,
                                                                 BLEND_BANK_COLOR16X4_ATOP};
const BlendKernel blend_banks_dual16x2[2][BLEND_MODE_COUNT] = {BLEND_BANK_DUAL16X2_OVER, BLEND_BANK_DUAL16X2_ATOP};
const BlendKernel blend_banks_mono16[2][BLEND_MODE_COUNT] = {BLEND_BANK_MONO16, BLEND_BANK_MONO16};
