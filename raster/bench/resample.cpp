// Output Mpixels per second of each resampling kernel at 50 % (every output
// pixel averages or interpolates over a 2 x 2 source area) and at 200 %.
#include <benchmark/benchmark.h>

#include <vector>

#include "raster/imgbuf.h"

namespace {

// The byte counts differ when a kernel converts, as in grey8 to bgra8 with 1 in and 4 out. They
// size the buffers, so they must agree with fn.
struct KernelCase {
    const char* name;
    ResampleKernel fn;
    i32 src_bytes, out_bytes;
};

const KernelCase kernels[] = {
    {"bilinear grey8", imgbuf_scale_bilinear_grey8, 1, 1},
    {"bilinear mono16", imgbuf_scale_bilinear_mono16, 2, 2},
    {"bilinear color16x4", imgbuf_scale_bilinear_color16x4, 8, 8},
    {"area grey8", imgbuf_scale_area_grey8, 1, 1},
    {"area mono16", imgbuf_scale_area_mono16, 2, 2},
    {"area bgra8", imgbuf_scale_area_bgra8, 4, 4},
    {"area color16x4", imgbuf_scale_area_color16x4, 8, 8},
    {"area grey8 to bgra8", imgbuf_scale_area_grey8_to_bgra8, 1, 4},
};

void bm_resample(benchmark::State& state)
{
    const KernelCase& k = kernels[state.range(0)];
    // The second benchmark argument is the scale: 0 selects 50 % and 1 selects 200 %.
    const bool half = state.range(1) == 0;
    // At step 2 the 256 output pixels span the whole 512-pixel source; at step 0.5 they span 128
    // source pixels.
    const i32 side = 512, out_side = 256;
    ImageBuffer* src = imgbuf_create(side, side, k.src_bytes);
    u32 x = 1;
    for (i32 y = 0; y < side; y++) {
        u8* row = imgbuf_row(src, y);
        for (i32 i = 0; i < side * k.src_bytes; i++) {
            x = x * 1664525u + 1013904223u;
            row[i] = (u8)(x >> 24);
        }
    }
    if (k.src_bytes == 8)
        for (i32 y = 0; y < side; y++) {
            u16* row = imgbuf_row_as<u16>(src, y);
            // Limits the four-channel samples to 0..0x3FFF. Two-byte sources keep the full random
            // range.
            for (i32 i = 0; i < side * 4; i++) row[i] &= 0x3FFF;
        }
    // Runs after the pixels are final, since replicated margins repeat the edge pixels.
    imgbuf_fill_margins(src, IMGBUF_MARGIN_REPLICATE);
    const double step = half ? 2.0 : 0.5;
    ResampleParams p;
    imgbuf_resample_setup(src, IMGBUF_SAMPLE_MARGINS, {step, 0}, {0, step}, 255, 255, &p);
    std::vector<u8> out((size_t)out_side * out_side * k.out_bytes);
    for (auto _ : state) {
        // The quarter-pixel origin keeps sample positions off whole source pixels, so
        // interpolation weights are really exercised.
        k.fn(out.data(), out_side, out_side, out_side, &p, {0.25, 0.25});
        benchmark::ClobberMemory();
    }
    // Counts output pixels, so rates at the two scales compare directly.
    state.SetItemsProcessed(state.iterations() * out_side * out_side);
    state.SetLabel(std::string(k.name) + (half ? " 50%" : " 200%"));
    imgbuf_release(&src);
}

} // namespace

// Eight kernels at two scales make 16 runs; a new table entry needs its index added here.
BENCHMARK(bm_resample)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}});
BENCHMARK_MAIN();
