// Tile deltas and the gradient predictor of the three pixel formats.
#include "pixel/delta.h"

#include <cstring>

#include "pixel/maskpaint_lanes.h"

using namespace lanes;

namespace {

// Clamped pixel: alpha to 0..0x4000, each colour channel to 0..alpha (signed).
template <int NCH> inline __m128i clamp_valid(__m128i v)
{
    const __m128i z = _mm_setzero_si128(), one = _mm_set1_epi16(0x4000);
    __m128i c = _mm_min_epi16(_mm_max_epi16(v, z), one);
    if constexpr (NCH == 1) return c;
    return _mm_min_epi16(c, alpha_spread<NCH>(c));
}

enum DeltaKind { D_SUB, D_ADD_CLAMPED, D_SUB_CLAMPED };

template <int NCH, int K> inline __m128i delta_vec(__m128i a, __m128i b)
{
    if constexpr (K == D_SUB) return _mm_sub_epi16(a, b);
    if constexpr (K == D_ADD_CLAMPED) return clamp_valid<NCH>(_mm_adds_epi16(a, b));
    return clamp_valid<NCH>(_mm_subs_epi16(a, b));
}

// Whole tile, four vectors a step; or one pixel with the rest of the 8 bytes cleared.
template <int NCH, int K> void delta_op(void* out, const void* a, const void* b, u32 one_pixel)
{
    if (one_pixel) {
        __m128i va = _mm_setzero_si128(), vb = _mm_setzero_si128();
        std::memcpy(&va, a, NCH * 2);
        std::memcpy(&vb, b, NCH * 2);
        __m128i r = delta_vec<NCH, K>(va, vb);
        u64 w = 0;
        std::memcpy(&w, &r, NCH * 2);
        std::memcpy(out, &w, 8);
        return;
    }
    const __m128i* pa = (const __m128i*)a;
    const __m128i* pb = (const __m128i*)b;
    __m128i* po = (__m128i*)out;
    for (int i = 0; i < NCH * 128; i += 4) {
        __m128i r0 = delta_vec<NCH, K>(_mm_load_si128(pa + i), _mm_load_si128(pb + i));
        __m128i r1 = delta_vec<NCH, K>(_mm_load_si128(pa + i + 1), _mm_load_si128(pb + i + 1));
        __m128i r2 = delta_vec<NCH, K>(_mm_load_si128(pa + i + 2), _mm_load_si128(pb + i + 2));
        __m128i r3 = delta_vec<NCH, K>(_mm_load_si128(pa + i + 3), _mm_load_si128(pb + i + 3));
        _mm_store_si128(po + i, r0);
        _mm_store_si128(po + i + 1, r1);
        _mm_store_si128(po + i + 2, r2);
        _mm_store_si128(po + i + 3, r3);
    }
}

// a - c (ConstFirst false) or c - b (true) with c one pixel.
template <int NCH, bool ConstFirst> void delta_const(void* out, const void* x, const void* y)
{
    const __m128i c = pixel_spread<NCH>(ConstFirst ? x : y);
    const __m128i* t = (const __m128i*)(ConstFirst ? y : x);
    __m128i* po = (__m128i*)out;
    for (int i = 0; i < NCH * 128; i++) {
        __m128i v = _mm_load_si128(t + i);
        _mm_store_si128(po + i, ConstFirst ? _mm_sub_epi16(c, v) : _mm_sub_epi16(v, c));
    }
}

// Prediction from left, up and up-left, each 0 where missing:
//   raw:     P = L + U - UL (mod 2^16)
//   limited: P = min(max(L + U - UL, 0), 0x4000) with the subtraction
//            floored at 0 and the limit taken unsigned.
template <bool Limited> inline __m128i predict(__m128i l, __m128i u, __m128i ul)
{
    __m128i s = _mm_add_epi16(l, u);
    if constexpr (!Limited) return _mm_sub_epi16(s, ul);
    return _mm_min_epu16(_mm_subs_epu16(s, ul), _mm_set1_epi16(0x4000));
}

// out = in - P from the input's own neighbours, a row of 32 pixels at a time;
// the left neighbour of a vector's first pixel is the last of the vector before.
template <int NCH, bool Limited> void dpcm_encode(void* out, const void* in)
{
    constexpr int V = 4 * NCH; // vectors per row
    const __m128i* s = (const __m128i*)in;
    __m128i* o = (__m128i*)out;
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < 32; y++) {
        __m128i prev = z, prev_up = z;
        for (int v = 0; v < V; v++) {
            const int i = y * V + v;
            __m128i cur = _mm_load_si128(s + i);
            __m128i up = y ? _mm_load_si128(s + i - V) : z;
            // Shift by one pixel: lanes of the previous vector's last pixel come in.
            __m128i l = _mm_or_si128(_mm_slli_si128(cur, 2 * NCH), _mm_srli_si128(prev, 16 - 2 * NCH));
            __m128i ul = _mm_or_si128(_mm_slli_si128(up, 2 * NCH), _mm_srli_si128(prev_up, 16 - 2 * NCH));
            _mm_store_si128(o + i, _mm_sub_epi16(cur, predict<Limited>(l, up, ul)));
            prev = cur;
            prev_up = up;
        }
    }
}

// Raw decode: out = in + U - UL + L with L the restored left pixel, that is a
// running sum along the row of t = in + U - UL (16-bit wrap is associative).
template <int NCH> void dpcm_decode_raw(void* out, const void* in)
{
    constexpr int V = 4 * NCH;
    const __m128i* s = (const __m128i*)in;
    __m128i* o = (__m128i*)out;
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < 32; y++) {
        __m128i carry = z, prev_up = z;
        for (int v = 0; v < V; v++) {
            const int i = y * V + v;
            __m128i up = y ? _mm_load_si128(o + i - V) : z;
            __m128i ul = _mm_or_si128(_mm_slli_si128(up, 2 * NCH), _mm_srli_si128(prev_up, 16 - 2 * NCH));
            __m128i t = _mm_sub_epi16(_mm_add_epi16(_mm_load_si128(s + i), up), ul);
            // Prefix sum over the pixels of the vector.
            t = _mm_add_epi16(t, _mm_slli_si128(t, 2 * NCH));
            if constexpr (NCH <= 2) t = _mm_add_epi16(t, _mm_slli_si128(t, 4 * NCH));
            if constexpr (NCH == 1) t = _mm_add_epi16(t, _mm_slli_si128(t, 8));
            t = _mm_add_epi16(t, carry);
            _mm_store_si128(o + i, t);
            // The last pixel's channels repeated over the vector.
            if constexpr (NCH == 4) carry = _mm_unpackhi_epi64(t, t);
            else if constexpr (NCH == 2) carry = _mm_shuffle_epi32(t, 0xFF);
            else carry = _mm_set1_epi16((short)_mm_extract_epi16(t, 7));
            prev_up = up;
        }
    }
}

// Restores in + P. Raw: P from restored pixels. Limited: P from the stored
// (clamped) neighbours L, U and UL, and each stored pixel is clamped to a
// valid pixel; a broken code then never feeds a value outside 0..0x4000 into
// the next prediction.
template <int NCH, bool Limited> void dpcm_decode(void* out, const void* in)
{
    const u16* s = (const u16*)in;
    u16* o = (u16*)out;
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < 32; y++) {
        __m128i l = z;
        for (int x = 0; x < 32; x++) {
            const int i = (y * 32 + x) * NCH;
            __m128i u = y ? pfv_load1<lane_fmt<NCH>>(o + i - 32 * NCH) : z;
            __m128i ul = x && y ? pfv_load1<lane_fmt<NCH>>(o + i - 33 * NCH) : z;
            __m128i v = _mm_add_epi16(pfv_load1<lane_fmt<NCH>>(s + i), predict<Limited>(l, u, ul));
            if constexpr (Limited) v = clamp_valid<NCH>(v);
            l = v;
            pfv_store1<lane_fmt<NCH>>(o + i, v);
        }
    }
}

} // namespace

#define DELTA_DEFINE(fmt, nch)                                                                                          \
    void pf_##fmt##_delta_sub(void* o, const void* a, const void* b, u32 one) { delta_op<nch, D_SUB>(o, a, b, one); } \
    void pf_##fmt##_delta_sub_const(void* o, const void* a, const void* c) { delta_const<nch, false>(o, a, c); }      \
    void pf_##fmt##_delta_const_sub(void* o, const void* c, const void* b) { delta_const<nch, true>(o, c, b); }       \
    void pf_##fmt##_delta_add_clamped(void* o, const void* a, const void* b, u32 one)                                 \
    {                                                                                                                 \
        delta_op<nch, D_ADD_CLAMPED>(o, a, b, one);                                                                   \
    }                                                                                                                 \
    void pf_##fmt##_delta_sub_clamped(void* o, const void* a, const void* b, u32 one)                                 \
    {                                                                                                                 \
        delta_op<nch, D_SUB_CLAMPED>(o, a, b, one);                                                                   \
    }                                                                                                                 \
    void pf_##fmt##_delta_dpcm_encode(void* o, const void* in) { dpcm_encode<nch, true>(o, in); }                     \
    void pf_##fmt##_delta_dpcm_decode(void* o, const void* in) { dpcm_decode<nch, true>(o, in); }                     \
    void pf_##fmt##_delta_dpcm_encode_raw(void* o, const void* in) { dpcm_encode<nch, false>(o, in); }                \
    void pf_##fmt##_delta_dpcm_decode_raw(void* o, const void* in) { dpcm_decode_raw<nch>(o, in); }

DELTA_DEFINE(color16x4, 4)
DELTA_DEFINE(dual16x2, 2)
DELTA_DEFINE(mono16, 1)
