// 16-bit lane helpers shared by the masked paints and the work-buffer lerps:
// one 16-byte vector holds 2, 4 or 8 pixels of 4, 2 or 1 channels.
#pragma once

#include <smmintrin.h>

#include <cstring>

#include "foundation/base.h"
#include "pixel/tile_simd.h"

namespace lanes {

// Format id of the shared tile helpers for a channel count.
template <int NCH> constexpr int lane_fmt = NCH == 4 ? 0 : NCH == 2 ? 1 : 2;

// Coverage values of the pixels of one vector (not yet spread).
template <int NCH> inline __m128i cov_raw(const u16* p)
{
    if constexpr (NCH == 4) {
        u32 v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128((int)v);
    } else if constexpr (NCH == 2) {
        return _mm_loadl_epi64((const __m128i*)p);
    } else {
        return _mm_loadu_si128((const __m128i*)p);
    }
}

// Each pixel's coverage in every lane of that pixel.
template <int NCH> inline __m128i cov_spread(__m128i raw) { return pfv_spread<lane_fmt<NCH>>(raw); }

// Each pixel's alpha (last channel) in every lane of that pixel.
template <int NCH> inline __m128i alpha_spread(__m128i d) { return pfv_alpha<lane_fmt<NCH>>(d); }

// One pixel repeated over the vector.
template <int NCH> inline __m128i pixel_spread(const void* p)
{
    if constexpr (NCH == 4) {
        u64 v;
        std::memcpy(&v, p, 8);
        return _mm_set1_epi64x((long long)v);
    } else if constexpr (NCH == 2) {
        u32 v;
        std::memcpy(&v, p, 4);
        return _mm_set1_epi32((int)v);
    } else {
        u16 v;
        std::memcpy(&v, p, 2);
        return _mm_set1_epi16((short)v);
    }
}

// a + (((b - a) t) >> 14): signed 16-bit difference, 32-bit product, arithmetic
// shift, 16-bit wrap.
inline __m128i lerp14(__m128i a, __m128i b, __m128i t)
{
    __m128i diff = _mm_sub_epi16(b, a);
    __m128i lo = _mm_mullo_epi16(t, diff), hi = _mm_mulhi_epi16(t, diff);
    return _mm_add_epi16(a, _mm_or_si128(_mm_srli_epi16(lo, 14), _mm_slli_epi16(hi, 2)));
}

// The alphas (last channel) of 8 pixels in 8 lanes; any alignment.
template <int NCH> inline __m128i alphas8(const u16* p)
{
    const __m128i* v = (const __m128i*)p;
    if constexpr (NCH == 1) return _mm_loadu_si128(v);
    if constexpr (NCH == 2)
        return _mm_packus_epi32(_mm_srli_epi32(_mm_loadu_si128(v), 16), _mm_srli_epi32(_mm_loadu_si128(v + 1), 16));
    __m128i a01 = _mm_packus_epi32(_mm_srli_epi64(_mm_loadu_si128(v), 48), _mm_srli_epi64(_mm_loadu_si128(v + 1), 48));
    __m128i a23 = _mm_packus_epi32(_mm_srli_epi64(_mm_loadu_si128(v + 2), 48), _mm_srli_epi64(_mm_loadu_si128(v + 3), 48));
    return _mm_packus_epi32(a01, a23);
}

} // namespace lanes
