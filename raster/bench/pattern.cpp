// Output Mpixels per second of the periodic pattern kernels over a 256 x 256
// wrap-filled tile: copies at 1:1, bilinear at 200 %, area and half-size at 50 %.
#include <benchmark/benchmark.h>

#include <vector>

#include "raster/pattern.h"

namespace {

// The byte counts must match the pixel formats fn reads and writes, since they size the source and
// the output buffer.
struct KernelCase {
    const char* name;
    ResampleKernel fn;
    i32 src_bytes, out_bytes;
    // Source pixels advanced per output pixel, so 0.5 enlarges to 200 % and 2 reduces to 50 %.
    double step;
};

const KernelCase kernels[] = {
    {"copy8 100%", pattern_copy8, 1, 1, 1},
    {"copy16 100%", pattern_copy16, 2, 2, 1},
    {"copy grey8 to 15 100%", pattern_copy_grey8_to15, 1, 2, 1},
    {"bilinear grey8 200%", pattern_bilinear_grey8, 1, 1, 0.5},
    {"bilinear grey8 to 15 200%", pattern_bilinear_grey8_to15, 1, 2, 0.5},
    {"area grey8 50%", pattern_area_grey8, 1, 1, 2},
    {"area grey8 to 16 50%", pattern_area_grey8_to16, 1, 2, 2},
    {"half grey8 50%", pattern_half_grey8, 1, 1, 2},
    {"half16 50%", pattern_half16, 2, 2, 2},
    {"half grey8 to 15 50%", pattern_half_grey8_to15, 1, 2, 2},
};

void bm_pattern(benchmark::State& state)
{
    const KernelCase& k = kernels[state.range(0)];
    // The output is larger than the source, so at step 1 it spans two periods each way and at step
    // 2 four, which makes the kernels wrap.
    const i32 side = 256, out_side = 512;
    ImageBuffer* src = imgbuf_create(side, side, k.src_bytes);
    u32 x = 1;
    for (i32 y = 0; y < side; y++) {
        u8* row = imgbuf_row(src, y);
        for (i32 i = 0; i < side * k.src_bytes; i++) {
            x = x * 1664525u + 1013904223u;
            row[i] = (u8)(x >> 24);
        }
        // Clears the top bit, keeping 16-bit samples within 0..32767.
        if (k.src_bytes == 2)
            for (i32 i = 0; i < side; i++) imgbuf_row_as<u16>(src, y)[i] &= 0x7FFF;
    }
    // Must follow the pixel fill, because the margins are copied from the finished pixels.
    imgbuf_fill_margins(src, IMGBUF_MARGIN_WRAP);
    ResampleParams p;
    imgbuf_resample_setup(src, IMGBUF_SAMPLE_WRAP, {k.step, 0}, {0, k.step}, 255, 255, &p);
    std::vector<u8> out((size_t)out_side * out_side * k.out_bytes);
    for (auto _ : state) {
        // The negative, fractional origin starts the first row left of the source.
        k.fn(out.data(), out_side, out_side, out_side, &p, {-3.25, 7.5});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * out_side * out_side);
    state.SetLabel(k.name);
    imgbuf_release(&src);
}

} // namespace

// The range is inclusive and has to match the ten entries of kernels.
BENCHMARK(bm_pattern)->DenseRange(0, 9);
BENCHMARK_MAIN();
