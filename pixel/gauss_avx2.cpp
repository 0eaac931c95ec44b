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
    static V alpha_floor() { return _mm256_setr_ps(0, 0, 0, 0x1p-23f, 0, 0, 0, 0x1p-23f); }
    // The output packed as the 16-byte kernels pack it.
    template <bool OPQ> static void out(u64* px, V y)
    {
        __m256i r = out_value<OPQ>(y);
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
