// The colour single-precision Gaussian passes four pixels a 512-bit register
// (see gauss_wide.h). Everything after the target pragma is compiled for
// AVX-512 and runs only where gauss_wide512_usable() says so.
#include "foundation/cpu.h"
#include "pixel/gauss.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx2,fma")
#include <immintrin.h>

#include "pixel/gauss_wide.h"

namespace {

struct Wide512 {
    typedef __m512 V;
    static constexpr int W = 4;
    GAUSS_WIDE_FLOAT_OPS(_mm512)
    static V tile_load(const u64* px) { return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256((const __m256i*)px))); }
    static V solid(const void* p)
    {
        return _mm512_broadcast_f32x4(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)p))));
    }
    // One pixel from each of four rows (128 floats apart).
    static V plane_gather(const float* p)
    {
        V v = _mm512_castps128_ps512(_mm_loadu_ps(p));
        v = _mm512_insertf32x4(v, _mm_loadu_ps(p + 128), 1);
        v = _mm512_insertf32x4(v, _mm_loadu_ps(p + 256), 2);
        return _mm512_insertf32x4(v, _mm_loadu_ps(p + 384), 3);
    }
    static V alpha_floor() { return _mm512_setr_ps(0, 0, 0, 0x1p-23f, 0, 0, 0, 0x1p-23f, 0, 0, 0, 0x1p-23f, 0, 0, 0, 0x1p-23f); }
    // The output packed: the values are 0..16384 (or the integer indefinite),
    // where narrowing by truncation gives what the unsigned saturation of the
    // 16-byte kernels gives.
    template <bool OPQ> static void out(u64* px, V y)
    {
        const auto r = out_value<OPQ>(y);
        __m256i h = _mm512_cvtepi32_epi16(r);
        __m128i lo = _mm256_castsi256_si128(h), hi = _mm256_extracti128_si256(h, 1);
        _mm_storel_epi64((__m128i*)px, lo);
        _mm_storeh_pd((double*)(px + 32), _mm_castsi128_pd(lo));
        _mm_storel_epi64((__m128i*)(px + 64), hi);
        _mm_storeh_pd((double*)(px + 96), _mm_castsi128_pd(hi));
    }
};

} // namespace

GAUSS_WIDE_DEFINE(avx512, Wide512, 4)

#pragma GCC pop_options

bool gauss_wide512_usable()
{
    static const bool usable = cpu_has_avx512bw();
    return usable;
}
