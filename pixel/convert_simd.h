// SSE helpers shared by the 8-bit conversions.
#pragma once

#include <smmintrin.h>

#include "foundation/base.h"

// 16-bit lanes of 8-bit values to 0..0x4000: v * 64 + (v >> 2) + ((v + 1) >> 8).
inline __m128i cvv_widen8(__m128i v)
{
    __m128i r = _mm_add_epi16(_mm_slli_epi16(v, 6), _mm_srli_epi16(v, 2));
    return _mm_add_epi16(r, _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(1)), 8));
}

// 16-bit lanes to 8-bit values: ((v + 32) * 1020) >> 16 (unsigned lanes).
inline __m128i cvv_narrow8(__m128i v)
{
    return _mm_mulhi_epu16(_mm_add_epi16(v, _mm_set1_epi16(32)), _mm_set1_epi16(1020));
}

inline u32 cv_widen8(u32 v) { return v * 64 + (v >> 2) + ((v + 1) >> 8); }
inline u32 cv_narrow8(u32 v) { return ((v + 32) * 1020) >> 16; }
inline u32 cv_mul(u32 a, u32 b) { return ((a << 1 & 0xFFFF) * (b << 1 & 0xFFFF)) >> 16; }
inline u8 cv_sat8(i32 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }
