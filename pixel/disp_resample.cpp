// Display resampling: fills a band of a view window (16 rows, 16 * count
// pixels) from the display image, 8 x 8 window pixels at a time. Each
// sub-block either lies outside the source (fill colour), inside one 256 x 256
// display block (sampled in place), or is gathered into the worker's scratch
// buffer first.
#include "pixel/disp.h"

#include "foundation/cpu.h"
#include "pixel/disp_resample_kernels.h"



void disp_area_block_16(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<32, false>(p, src, s, dst, mask); }
void disp_area_block_32(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<64, false>(p, src, s, dst, mask); }
void disp_area_block_64(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<128, false>(p, src, s, dst, mask); }
void disp_area_block_sel_16(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<32, true>(p, src, s, dst, mask); }
void disp_area_block_sel_32(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<64, true>(p, src, s, dst, mask); }
void disp_area_block_sel_64(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { area_block<128, true>(p, src, s, dst, mask); }
void disp_magnify_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { magnify_block<false>(p, src, s, dst, mask); }
void disp_magnify_block_sel(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask) { magnify_block<true>(p, src, s, dst, mask); }

namespace {

template <int ENTRY>
void area_narrow(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    resample_band<false, AreaKernel<ENTRY, false, false>>(p, n, x, y, s, d, m);
}

void magnify_narrow(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m)
{
    resample_band<false, MagnifyKernel<false>>(p, n, x, y, s, d, m);
}

} // namespace

const DispResampleFn disp_resample_narrow[4] = {area_narrow<32>, area_narrow<64>, area_narrow<128>, magnify_narrow};

bool disp_resample_wide_usable()
{
    static const bool usable = cpu_has_avx2();
    return usable;
}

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
void disp_area_resample_sel_16(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true, AreaKernel<32, true, false>>(p, n, x, y, s, d, m); }
void disp_area_resample_sel_32(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true, AreaKernel<64, true, false>>(p, n, x, y, s, d, m); }
void disp_area_resample_sel_64(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true, AreaKernel<128, true, false>>(p, n, x, y, s, d, m); }
void disp_magnify_resample_sel(const ViewResampleParams* p, i32 n, double x, double y, u32* s, u8* d, u8* m) { resample_band<true, MagnifyKernel<true>>(p, n, x, y, s, d, m); }

// --- gathers ---------------------------------------------------------------------

namespace {

// A short run of pixels (a string move costs more to start than this takes),
// four at a time, the last four overlapping those before when n is not a
// multiple of four.
inline void copy_run(u32* d, const u32* q, i32 n)
{
    if (n < 4) {
        for (; n > 0; n--) *d++ = *q++;
        return;
    }
    const __m128i last = _mm_loadu_si128((const __m128i*)(q + n - 4));
    for (i32 i = 0; i < n - 4; i += 4) _mm_storeu_si128((__m128i*)(d + i), _mm_loadu_si128((const __m128i*)(q + i)));
    _mm_storeu_si128((__m128i*)(d + n - 4), last);
}

// Row by row: the runs left of, inside and right of the image, the inside
// run copied a display block's row at a time.
template <bool CLAMP>
void gather(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    const i32 w = (i32)p->source_size[0], h = (i32)p->source_size[1];
    const u32 fill = p->fill_colour;
    // the inside run [xa, xb) and the outside runs around it
    const i32 xa = x0 < 0 ? (x1 < 0 ? x1 : 0) : x0;
    const i32 xb = x1 > w ? (x0 > w ? x0 : w) : x1;
    for (i32 y = y0; y < y1; y++) {
        u32* const row = scratch + (y - y0) * 256;
        const bool above = y < 0, below = y >= h;
        if (above || below) {
            if (!CLAMP) {
                for (i32 x = x0; x < x1; x++) row[x - x0] = fill;
                continue;
            }
            for (i32 x = x0; x < xa; x++) row[x - x0] = fill;
            const u32* const* line = p->edge_lines[above ? 0 : 2];
            for (i32 x = xa; x < xb;) {
                const i32 n = std::min(256 - (x & 255), xb - x);
                copy_run(row + (x - x0), line[x >> 8] + (x & 255), n);
                x += n;
            }
            for (i32 x = xb; x < x1; x++) row[x - x0] = fill;
            continue;
        }
        const u32 left = CLAMP ? p->edge_lines[3][y >> 8][y & 255] : fill;
        for (i32 x = x0; x < xa; x++) row[x - x0] = left;
        for (i32 x = xa; x < xb;) {
            const i32 n = std::min(256 - (x & 255), xb - x);
            copy_run(row + (x - x0), grid_block(p, x >> 8, y >> 8) + (y & 255) * 256 + (x & 255), n);
            x += n;
        }
        if (xb < x1) {
            const u32 right = CLAMP ? p->edge_lines[1][y >> 8][y & 255] : fill;
            for (i32 x = xb; x < x1; x++) row[x - x0] = right;
        }
    }
}

} // namespace

void disp_gather_fill(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    gather<false>(p, scratch, x0, y0, x1, y1);
}

void disp_gather_clamp(const ViewResampleParams* p, u32* scratch, i32 x0, i32 y0, i32 x1, i32 y1)
{
    gather<true>(p, scratch, x0, y0, x1, y1);
}
