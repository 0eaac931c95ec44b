// The colour single-precision Gaussian passes two pixels a 256-bit register
// (see gauss_wide.h). Everything after the target pragma is compiled for AVX2
// and runs only where gauss_wide_usable() says so.
#include "foundation/cpu.h"
#include "pixel/gauss.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#include <immintrin.h>

#include "pixel/gauss_wide.h"

namespace {

struct Wide256 {
    typedef __m256 V;
    static constexpr int W = 2;
    GAUSS_WIDE_FLOAT_OPS(_mm256)
    static V tile_load(const u64* px) { return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)px))); }
    static V solid(const void* p)
    {
        __m128 v = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)p)));
        return _mm256_set_m128(v, v);
    }
    // One pixel from each of two rows (128 floats apart).
    static V plane_gather(const float* p) { return _mm256_loadu2_m128(p + 128, p); }
    // The output step of the 16-byte kernels, packed the same way.
    template <bool OPQ> static void out(u64* px, V y)
    {
        const V zero = _mm256_setzero_ps(), top = _mm256_set1_ps(16384.0f);
        __m256i r;
        if (OPQ) {
            y = _mm256_max_ps(y, _mm256_setr_ps(0, 0, 0, 0x1p-23f, 0, 0, 0, 0x1p-23f));
            V q = _mm256_mul_ps(_mm256_div_ps(y, _mm256_shuffle_ps(y, y, 0xFF)), top);
            r = _mm256_cvtps_epi32(_mm256_min_ps(q, top));
        } else {
            V a = _mm256_max_ps(y, zero);
            V b = _mm256_max_ps(_mm256_sub_ps(a, _mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(64.0f), a), zero)), zero);
            r = _mm256_cvtps_epi32(_mm256_min_ps(b, top));
            r = _mm256_min_epi32(r, _mm256_shuffle_epi32(r, 0xFF));
        }
        r = _mm256_packus_epi32(r, r);
        _mm_storel_epi64((__m128i*)px, _mm256_castsi256_si128(r));
        _mm_storel_epi64((__m128i*)(px + 32), _mm256_extracti128_si256(r, 1));
    }
};

} // namespace

GAUSS_WIDE_DEFINE(avx2, Wide256, 2)

#pragma GCC pop_options

bool gauss_wide_usable()
{
    static const bool usable = cpu_has_avx2();
    return usable;
}
