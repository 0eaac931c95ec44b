// Two-level conversions and the table mapping.
#include "pixel/tile.h"

#include "pixel/tile_simd.h"

namespace {

// Output of a passing pixel: alpha 0x4000, colour 0x4000 where on.
template <int F> inline __m128i two_level(__m128i pass, __m128i on)
{
    const __m128i one = pfv_splat16(0x4000);
    __m128i lanes = _mm_or_si128(on, pfv_alpha_lanes<F>());
    return _mm_and_si128(_mm_and_si128(pass, lanes), one);
}

// Alpha passes when A > 0x4000 - t; a colour channel is on when C > mul(A, t);
// comparisons signed 16-bit.
template <int F> void binarize(void* dst, const void* src, i32 w, i32 rows, i32 x, i32 y, u32 t)
{
    constexpr i32 bpp = PfTraits<F>::bpp, ppv = PfTraits<F>::ppv;
    const __m128i tv = pfv_splat16(t), limit = pfv_splat16(0x4000 - t);
    for (i32 r = 0; r < rows; r++) {
        i32 index = (y + r) * 32 + x;
        u8* d = static_cast<u8*>(dst) + index * bpp;
        const u8* s = static_cast<const u8*>(src) + index * bpp;
        for (i32 i = 0; i < w; i += ppv, d += 16, s += 16) {
            __m128i v = pfv_load(s), a = pfv_alpha<F>(v);
            __m128i pass = _mm_cmpgt_epi16(a, limit);
            __m128i on = _mm_cmpgt_epi16(v, pfv_mul(a, tv));
            pfv_store(d, two_level<F>(pass, on));
        }
    }
}

// Per pixel luma in every lane: sum of floor(2 * c * w / 65536) over blue,
// green and red with Q15 weights 3735, 19235, 9798.
inline __m128i luma_q15(__m128i v)
{
    const __m128i wt = _mm_set_epi16(0, 2 * 9798, (short)(2 * 19235), 2 * 3735, 0, 2 * 9798, (short)(2 * 19235),
                                     2 * 3735);
    __m128i p = _mm_mulhi_epu16(v, wt);
    __m128i s = _mm_add_epi16(p, _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xB1), 0xB1));
    return _mm_add_epi16(s, _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0x4E), 0x4E));
}

// Alpha passes when A > m (m the threshold tile's value). Colour: all of
// blue, green, red on when luma > min(floor((0x4000 - m) * A / 65536) * 4,
// A - 4). Grey: on when V + (0x4000 - A) + m >= 0x4000, saturating at 0x7FFF.
template <int F> void binarize_screen(void* dst, const void* src, i32 w, i32 rows, i32 x, i32 y,
                                      const void* threshold_tile)
{
    constexpr i32 bpp = PfTraits<F>::bpp, ppv = PfTraits<F>::ppv;
    const __m128i one = pfv_splat16(0x4000);
    for (i32 r = 0; r < rows; r++) {
        i32 index = (y + r) * 32 + x;
        u8* d = static_cast<u8*>(dst) + index * bpp;
        const u8* s = static_cast<const u8*>(src) + index * bpp;
        const u16* m = static_cast<const u16*>(threshold_tile) + index;
        for (i32 i = 0; i < w; i += ppv, d += 16, s += 16, m += ppv) {
            __m128i v = pfv_load(s), a = pfv_alpha<F>(v), mv = pfv_load_spread<F>(m);
            __m128i pass = _mm_cmpgt_epi16(a, mv), on;
            if constexpr (F == 0) {
                __m128i limit = _mm_slli_epi16(_mm_mulhi_epi16(_mm_sub_epi16(one, mv), a), 2);
                limit = _mm_min_epi16(limit, _mm_sub_epi16(a, pfv_splat16(4)));
                on = _mm_cmpgt_epi16(luma_q15(v), limit);
            } else {
                __m128i sum = _mm_adds_epi16(_mm_adds_epi16(v, _mm_sub_epi16(one, a)), mv);
                on = _mm_cmpgt_epi16(sum, pfv_splat16(0x3FFF));
            }
            pfv_store(d, two_level<F>(pass, on));
        }
    }
}

inline u32 mul(u32 a, u32 b) { return ((a << 1 & 0xFFFF) * (b << 1 & 0xFFFF)) >> 16; }

// Per pixel, position p and extra e: i = p >> 4, f = p & 15; per mapped
// channel v = ((E[i] & 0x7FFF) * (16 - f) + (E[i + 1] & 0x7FFF) * f) >> 4,
// plus e (one channel: minus e) where bit 15 of E[i] is set, clamped to
// 0..0x4000 as a signed 16-bit number.
template <int F> void map_through_table(void* dst, const void* src, const TableMapParams* params, bool tinted)
{
    constexpr i32 ch = PfTraits<F>::channels;
    const u16* s = static_cast<const u16*>(src);
    u16* d = static_cast<u16*>(dst);
    const u16* e = reinterpret_cast<const u16*>(params->entries);
    for (i32 n = 0; n < 1024; n++, s += 2, d += ch) {
        u32 p = s[0], extra = s[1], i = p >> 4, f = p & 15;
        const u16* e0 = e + i * 4;
        const u16* e1 = e0 + 4;
        u16 out[4];
        for (i32 c = 0; c < ch; c++) {
            u32 v = ((e0[c] & 0x7FFFu) * (16 - f) + (e1[c] & 0x7FFFu) * f) >> 4;
            if (e0[c] & 0x8000) v = F == 2 ? v - extra : v + extra;
            i32 sv = (i16)(u16)v;
            out[c] = (u16)(sv < 0 ? 0 : sv > 0x4000 ? 0x4000 : sv);
        }
        if (tinted) {
            u32 a = out[ch - 1];
            for (i32 c = 0; c < ch; c++) out[c] = (u16)mul(a, (u32)(params->tint >> (16 * c)) & 0xFFFF);
        }
        memcpy(d, out, ch * 2);
    }
}

} // namespace

#define PF_LEVELS_DEFINE_CG(fmt, F)                                                                               \
    void pf_##fmt##_binarize(void* dst, const void* src, i32 w, i32 rows, i32 x, i32 y, u32, u32 threshold)      \
    {                                                                                                             \
        binarize<F>(dst, src, w, rows, x, y, threshold);                                                          \
    }                                                                                                             \
    void pf_##fmt##_binarize_screen(void* dst, const void* src, i32 w, i32 rows, i32 x, i32 y,                    \
                                    const void* threshold_tile)                                                   \
    {                                                                                                             \
        binarize_screen<F>(dst, src, w, rows, x, y, threshold_tile);                                              \
    }                                                                                                             \
    void pf_##fmt##_map_through_table_tinted(void* dst, const void* src, const TableMapParams* params)             \
    {                                                                                                             \
        map_through_table<F>(dst, src, params, true);                                                             \
    }

PF_LEVELS_DEFINE_CG(color16x4, 0)
PF_LEVELS_DEFINE_CG(dual16x2, 1)

void pf_color16x4_map_through_table(void* dst, const void* src, const TableMapParams* params)
{
    map_through_table<0>(dst, src, params, false);
}
void pf_dual16x2_map_through_table(void* dst, const void* src, const TableMapParams* params)
{
    map_through_table<1>(dst, src, params, false);
}
void pf_mono16_map_through_table(void* dst, const void* src, const TableMapParams* params)
{
    map_through_table<2>(dst, src, params, false);
}
