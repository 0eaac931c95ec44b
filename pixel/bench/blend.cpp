// Tiles per second of every blend mode, both banks, on colour tiles.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>

#include "pixel/blend.h"

namespace {

void fill(u16* t, u32 seed)
{
    u32 x = seed;
    for (int i = 0; i < 1024; i++) {
        x = x * 1664525u + 1013904223u;
        u16 a = (u16)((x >> 8) % 0x4001);
        for (int c = 0; c < 3; c++) {
            x = x * 1664525u + 1013904223u;
            t[i * 4 + c] = (u16)((x >> 8) % (a + 1u));
        }
        t[i * 4 + 3] = a;
    }
}

void bm_blend(benchmark::State& state)
{
    const int bank = (int)state.range(0), mode = (int)state.range(1);
    u16* dst = (u16*)_aligned_malloc(8192, 16);
    u16* src = (u16*)_aligned_malloc(8192, 16);
    u16* orig = (u16*)_aligned_malloc(8192, 16);
    fill(orig, 1);
    fill(src, 2);
    BlendKernel k = blend_banks_color16x4[bank][mode];
    // The kernels have no data-dependent branches, so blending into the same
    // tile again and again times the same work as fresh tiles would.
    memcpy(dst, orig, 8192);
    for (auto _ : state) {
        k(dst, src, 32, 32, 0, 0x3000);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(bank ? "atop tiles" : "over tiles");
    _aligned_free(dst);
    _aligned_free(src);
    _aligned_free(orig);
}

} // namespace

BENCHMARK(bm_blend)->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(1, 35, 1)});
BENCHMARK_MAIN();
