// Tiles per second of the profile writers (a dab of diameter 8, 64 and 512
// over a tile at its edge) and of accumulation into a target tile.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>

#include "pixel/brushcov.h"

namespace {

// Builds the dab once per run from a diameter in pixels. A dab of 8 keeps its centre at (16, 16);
// one of 64 has it at x = 28 and one of 512 at x = 252.
DabParams dab_of_diameter(float dia)
{
    DabParams d{};
    d.centre_x = 16.0f, d.centre_y = 16.0f;
    if (dia > 32) d.centre_x = 16.0f + dia / 2 - 20; // the tile lies across the dab's edge
    d.k1 = 0.3f, d.k2 = 0.6f;
    // Two radii and the reciprocal of the gap between them: a diameter of 64 gives 16, 32 and
    // 1/16. A change to either factor must be carried into the third value.
    DabRadii r = {dia * 0.25f, dia * 0.5f, 1.0f / (dia * 0.25f)};
    d.set_a = d.set_b = d.set_c = d.set_d = r;
    d.texture_gain = 1.0f;
    return d;
}

// The benchmark's first argument is one of these values and also indexes kNames, so the enum, the
// names and the range 0 to 6 at the registration must change together.
enum { W_SHAPED, W_SOFT, W_SHAPED_FAST, W_LINEAR, W_DISC, W_TEXTURED, W_SHAPED_MAX };
const char* const kNames[] = {"shaped", "soft", "shaped_fast", "linear", "disc", "textured", "shaped_max"};

void bm_profile(benchmark::State& state)
{
    const int which = (int)state.range(0);
    const float dia = (float)state.range(1);
    u16* cov = (u16*)_aligned_malloc(2048, 16);
    u16* aux = (u16*)_aligned_malloc(2048, 16);
    u8* tex = (u8*)_aligned_malloc(1024, 16);
    // One texture byte per pixel, the ramp wrapping at 256. The zeroed aux serves both as the max
    // plane and as the extra argument of the linear writer; it isn't cleared again between
    // iterations.
    for (int i = 0; i < 1024; i++) tex[i] = (u8)(i * 7), aux[i] = 0;
    DabParams dab = dab_of_diameter(dia);
    DabTexFactors tf = {0.002f, 0.01f, 1.0f, 16384.0f};
    DabTileWork w{};
    w.left = 0, w.top = 0, w.right = 32, w.bottom = 32;
    w.coverage = cov, w.max_plane = aux, w.texture = tex;
    for (auto _ : state) {
        switch (which) {
        case W_SHAPED: dab_cov_shaped(&w, &dab); break;
        case W_SOFT: dab_cov_soft(&w, &dab); break;
        case W_SHAPED_FAST: dab_cov_shaped_fast(&w, &dab); break;
        case W_LINEAR: dab_cov_linear(&w, &dab, aux); break;
        case W_DISC: dab_cov_disc(&w, &dab); break;
        case W_TEXTURED: dab_cov_textured(&tf, &w, &dab); break;
        case W_SHAPED_MAX: dab_cov_shaped_max(&w, &dab); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kNames[which]);
    _aligned_free(cov);
    _aligned_free(aux);
    _aligned_free(tex);
}

void bm_accumulate(benchmark::State& state)
{
    u16* cov = (u16*)_aligned_malloc(2048, 16);
    u16* target = (u16*)_aligned_malloc(4096, 16);
    // A ramp from 0 to 1023 * 13 = 13299, which stays below the modulus, so it never wraps.
    for (int i = 0; i < 1024; i++) cov[i] = (u16)(i * 13 % 0x4001);
    // Cleared once only: from the second iteration on, the kernel accumulates onto its own earlier
    // result.
    std::memset(target, 0, 4096);
    DabTileWork w{};
    w.left = 0, w.top = 0, w.right = 32, w.bottom = 32;
    w.coverage = cov;
    // The kernel takes a list of target addresses as 64-bit integers; here the list has one entry.
    u64 slot = (u64)(uintptr_t)target;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dab_cov_accumulate(&w, &slot, 1, 1, 0x3000));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    _aligned_free(cov);
    _aligned_free(target);
}

} // namespace

BENCHMARK(bm_profile)->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {8, 64, 512}});
BENCHMARK(bm_accumulate);
BENCHMARK_MAIN();
