// The plain band kernels for processors with AVX2: the kernels of
// disp_resample_kernels.h built for that instruction set, with rows of four
// window pixels a register where a row shares one entry of small weights.
// They give the bytes of the 128-bit kernels; only disp_resample.cpp calls
// them, where disp_resample_wide_usable() says so.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/disp.h"

#pragma GCC target("avx2")
#define DISP_WIDE 1
#include "pixel/disp_resample_kernels.h"

namespace {

template <int ENTRY>
void area_wide(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    resample_band<false, AreaKernel<ENTRY, false, true>>(p, n, x, y, s, d, m);
}

void magnify_wide(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    resample_band<false, MagnifyKernel<false>>(p, n, x, y, s, d, m);
}

} // namespace

const DispResampleFn disp_resample_wide[4] = {area_wide<32>, area_wide<64>, area_wide<128>, magnify_wide};
