// Shared SSE helpers of the tile kernels, templated over the format id
// (0 colour 4x16, 1 grey value+alpha 2x16, 2 one channel 16).
#pragma once

#include <smmintrin.h>

#include <cstring>

#include "foundation/base.h"

template <int F> struct PfTraits;
template <> struct PfTraits<0> { using Pixel = u64; static constexpr int bpp = 8, ppv = 2, channels = 4; };
template <> struct PfTraits<1> { using Pixel = u32; static constexpr int bpp = 4, ppv = 4, channels = 2; };
template <> struct PfTraits<2> { using Pixel = u16; static constexpr int bpp = 2, ppv = 8, channels = 1; };

inline __m128i pfv_load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void pfv_store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i pfv_splat16(u32 v) { return _mm_set1_epi16((short)v); }

// mul(a, b) = floor(a * b / 0x4000) on 16-bit lanes, as ((2a) * (2b)) >> 16.
inline __m128i pfv_mul(__m128i a, __m128i b)
{
    return _mm_mulhi_epu16(_mm_slli_epi16(a, 1), _mm_slli_epi16(b, 1));
}

// Lanes of yes where mask is all ones, of no where it is 0.
inline __m128i pfv_select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Each pixel's alpha copied into all of its lanes (one-channel: the value).
template <int F> inline __m128i pfv_alpha(__m128i v)
{
    // One byte shuffle rather than a low and a high word shuffle.
    if constexpr (F == 0) return _mm_shuffle_epi8(v, _mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15));
    else if constexpr (F == 1) return _mm_shuffle_epi8(v, _mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
    else return v;
}

// All-ones in the alpha lanes.
template <int F> inline __m128i pfv_alpha_lanes()
{
    if constexpr (F == 0) return _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    else if constexpr (F == 1) return _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    else return _mm_set1_epi16(-1);
}

// One-channel values of the pixels of one vector (2, 4 or 8 of them, read
// from m) spread over each pixel's lanes.
template <int F> inline __m128i pfv_load_spread(const u16* m)
{
    if constexpr (F == 0) {
        u32 v;
        memcpy(&v, m, 4);
        __m128i x = _mm_cvtsi32_si128((int)v);
        x = _mm_unpacklo_epi16(x, x);
        return _mm_unpacklo_epi32(x, x);
    } else if constexpr (F == 1) {
        __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m));
        return _mm_unpacklo_epi16(x, x);
    } else {
        return pfv_load(m);
    }
}

template <int F> inline __m128i pfv_spread(__m128i x)
{
    if constexpr (F == 0) {
        x = _mm_unpacklo_epi16(x, x);
        return _mm_unpacklo_epi32(x, x);
    } else if constexpr (F == 1) {
        return _mm_unpacklo_epi16(x, x);
    } else {
        return x;
    }
}

// One pixel in the low lanes of a vector, and back.
template <int F> inline __m128i pfv_load1(const void* p)
{
    typename PfTraits<F>::Pixel px;
    memcpy(&px, p, sizeof px);
    if constexpr (F == 0) return _mm_cvtsi64_si128((long long)px);
    else return _mm_cvtsi32_si128((int)px);
}
template <int F> inline void pfv_store1(void* p, __m128i v)
{
    typename PfTraits<F>::Pixel px;
    if constexpr (F == 0) px = (u64)_mm_cvtsi128_si64(v);
    else px = (typename PfTraits<F>::Pixel)(u32)_mm_cvtsi128_si32(v);
    memcpy(p, &px, sizeof px);
}

// A vector filled with one pixel.
template <int F> inline __m128i pfv_splat_pixel(u64 pixel)
{
    if constexpr (F == 0) return _mm_set1_epi64x((long long)pixel);
    else if constexpr (F == 1) return _mm_set1_epi32((int)(u32)pixel);
    else return _mm_set1_epi16((short)(u16)pixel);
}
