// Display resampling: fills a band of a view window (16 rows, 16 * count
// pixels) from the display image, 8 x 8 window pixels at a time. Each
// sub-block either lies outside the source (fill colour), inside one 256 x 256
// display block (sampled in place), or is gathered into the worker's scratch
// buffer first. The kernels themselves are in disp_resample_kernels.h; here
// are their 128-bit forms and the choice of form by processor.
#include "pixel/disp.h"

#include "foundation/cpu.h"
#include "pixel/disp_resample_kernels.h"

// The template argument is the byte size of a footprint entry, twice the number in the name. It
// must match the table in p->footprints, where an entry is found at phase * size. 32 bytes hold
// (32 - 2) / 4 = 7 taps.
void disp_area_block_16(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<32, false>(p, src, s, dst, mask); }
void disp_area_block_32(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<64, false>(p, src, s, dst, mask); }
void disp_area_block_64(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<128, false>(p, src, s, dst, mask); }
// With true the kernel also writes one mask byte per row, bit c for pixel c; the plain forms leave
// mask untouched.
void disp_area_block_sel_16(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<32, true>(p, src, s, dst, mask); }
void disp_area_block_sel_32(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<64, true>(p, src, s, dst, mask); }
void disp_area_block_sel_64(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<128, true>(p, src, s, dst, mask); }
void disp_magnify_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { magnify_block<false>(p, src, s, dst, mask); }
void disp_magnify_block_sel(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { magnify_block<true>(p, src, s, dst, mask); }

namespace {

template <int ENTRY>
void area_narrow(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    // The last false keeps AreaKernel to 128-bit rows. The band scans the footprint table once per
    // call, to find tables of pure copies.
    resample_band<false, AreaKernel<ENTRY, false, false>>(p, n, x, y, s, d, m);
}

void magnify_narrow(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    resample_band<false, MagnifyKernel<false>>(p, n, x, y, s, d, m);
}

} // namespace

// The order is shared with disp_resample_wide, as the functions below use one index on whichever
// table is chosen: 0 to 2 by area entry size, 3 for the magnifier.
const DispResampleFn disp_resample_narrow[4] = {area_narrow<32>, area_narrow<64>, area_narrow<128>, magnify_narrow};

bool disp_resample_wide_usable()
{
    // Initialised once, on the first call, even when several threads arrive together.
    static const bool usable = cpu_has_avx2();
    return usable;
}

// The wide table holds AVX2 code, which would fault on a processor without it, so the check comes
// before the call.
void disp_area_resample_16(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    (disp_resample_wide_usable() ? disp_resample_wide : disp_resample_narrow)[0](p, n, x, y, s, d, m);
}
void disp_area_resample_32(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    (disp_resample_wide_usable() ? disp_resample_wide : disp_resample_narrow)[1](p, n, x, y, s, d, m);
}
void disp_area_resample_64(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    (disp_resample_wide_usable() ? disp_resample_wide : disp_resample_narrow)[2](p, n, x, y, s, d, m);
}
void disp_magnify_resample(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    (disp_resample_wide_usable() ? disp_resample_wide : disp_resample_narrow)[3](p, n, x, y, s, d, m);
}
// Both tables hold plain kernels only, so the selection forms are called directly. SEL = true also
// skips the flat band path, and a footprint ending less than one pixel outside the image is
// gathered with clamped edges, not filled.
void disp_area_resample_sel_16(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true, AreaKernel<32, true, false>>(p, n, x, y, s, d, m); }
void disp_area_resample_sel_32(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true, AreaKernel<64, true, false>>(p, n, x, y, s, d, m); }
void disp_area_resample_sel_64(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true, AreaKernel<128, true, false>>(p, n, x, y, s, d, m); }
void disp_magnify_resample_sel(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true, MagnifyKernel<true>>(p, n, x, y, s, d, m); }

// --- gathers ---------------------------------------------------------------------

void disp_gather_fill(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    // x1 - x0 may be at most 256, the scratch row pitch; a longer run would spill into the next
    // row.
    gather<false>(p, scratch, x0, y0, x1, y1);
}

void disp_gather_clamp(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    // In a row inside the image, x0 = -1 and x1 = 3 give the left edge pixel, then image columns 0
    // to 2.
    gather<true>(p, scratch, x0, y0, x1, y1);
}
