// Tiles per second of the box-sum slide kernels (add, write, remove at every
// pixel) for each format, column and row passes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>

#include "pixel/pixel_format.h"

namespace {

void bm_boxsum(benchmark::State& state)
{
    const PixelFormat* pfs[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
    const PixelFormat* pf = pfs[state.range(0)];
    const int kind = (int)state.range(1); // 0..2 columns, 3..5 rows
    const BoxSumSlide k[6] = {pf->boxsum_columns_average, pf->boxsum_columns_average_opaque,
                              pf->boxsum_columns_average_normalized, pf->boxsum_rows_average,
                              pf->boxsum_rows_average_opaque, pf->boxsum_rows_average_normalized};
    u16* in = (u16*)_aligned_malloc(8192, 16);
    u16* dst = (u16*)_aligned_malloc(8192, 16);
    const int ch = pf->channels;
    u32 x = 3;
    for (int i = 0; i < 1024; i++) {
        x = x * 1664525u + 1013904223u;
        u16 a = (u16)((x >> 8) % 0x4001);
        for (int c = 0; c + 1 < ch; c++) in[i * ch + c] = (u16)((x >> (c + 3)) % (a + 1u));
        in[i * ch + ch - 1] = a;
    }
    BoxSumAccumulator acc[32];
    memset(acc, 0, sizeof acc);
    pf->boxsum_columns_add(1, nullptr, 32, 32, 0, acc, in);
    for (auto _ : state) {
        // adding and removing the same tile keeps the sums steady
        k[kind](1, 1, 32, 32, 0, acc, in, in, 0x4000000000000000ull, dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    static const char* names[3] = {"colour tiles", "grey tiles", "one-channel tiles"};
    state.SetLabel(names[state.range(0)]);
    _aligned_free(in);
    _aligned_free(dst);
}

} // namespace

BENCHMARK(bm_boxsum)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5}});
BENCHMARK_MAIN();
