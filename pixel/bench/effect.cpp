// Tiles per second of the edge and texture effect kernels, colour and grey.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>

#include "pixel/pixel_format.h"

namespace {

// Slots 0 to 4 are the edge effects and 5 to 9 the texture effects. bm_effect relies on that split
// when it fills the map, so a new effect must keep the two groups apart and move the limit of 5
// there.
PfEffect slot_of(const PixelFormat* pf, int slot)
{
    const PfEffect s[10] = {pf->effect_edge_normal,   pf->effect_edge_vivid,    pf->effect_edge_deep,
                            pf->effect_edge_multiply, pf->effect_edge_ver1,     pf->effect_texture_normal,
                            pf->effect_texture_vivid, pf->effect_texture_deep,  pf->effect_texture_multiply,
                            pf->effect_texture_ver1};
    return s[slot];
}

void bm_effect(benchmark::State& state)
{
    const PixelFormat* pf = state.range(0) == 0 ? &pf_color16x4 : &pf_dual16x2;
    const int slot = (int)state.range(1);
    u16* src = (u16*)_aligned_malloc(8192, 16);
    u16* dst = (u16*)_aligned_malloc(8192, 16);
    u16* m = (u16*)_aligned_malloc(2048, 16);
    u32 x = 7;
    const int ch = pf->channels;
    // The last channel is alpha and the others are reduced modulo alpha + 1, so none exceeds it
    // and an alpha of 0 gives 0. The map has one value per pixel: 1 to 0x4000 for the edge slots,
    // 0 to 0x8000 for the texture slots.
    for (int i = 0; i < 1024; i++) {
        x = x * 1664525u + 1013904223u;
        u16 a = (u16)((x >> 8) % 0x4001);
        for (int c = 0; c + 1 < ch; c++) src[i * ch + c] = (u16)((x >> (c + 3)) % (a + 1u));
        src[i * ch + ch - 1] = a;
        // every pixel has an effect, so no group is skipped
        m[i] = (u16)(slot < 5 ? 1 + (x >> 12) % 0x4000 : (x >> 12) % 0x8001);
    }
    // Looked up once before the timed loop, so building the table isn't measured.
    PfEffect k = slot_of(pf, slot);
    for (auto _ : state) {
        k(dst, src, 32, 32, 0, 0, m, 0x3000);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "colour tiles" : "grey tiles");
    _aligned_free(src);
    _aligned_free(dst);
    _aligned_free(m);
}

} // namespace

BENCHMARK(bm_effect)->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(0, 9, 1)});
BENCHMARK_MAIN();
