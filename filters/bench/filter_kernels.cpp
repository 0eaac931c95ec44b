// The filters' pixel work on a 2048 x 2048 picture: the width morphology at
// a small and a large width (its cost per pixel should not grow with the
// width), the Gaussian blur filter's pass at a small and a large sigma and
// the two colour kernels over every pixel.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "filters/adjust.h"
#include "filters/blur.h"
#include "filters/morph_plane.h"

namespace {

constexpr i32 k_size = 2048;

// Scattered blobs: a selection's mask with soft and hard values.
std::vector<u8> mask_picture()
{
    std::vector<u8> v((size_t)k_size * k_size, 0);
    std::mt19937 rng(5);
    for (int blob = 0; blob < 400; blob++) {
        const i32 cx = (i32)(rng() % k_size), cy = (i32)(rng() % k_size), r = 5 + (i32)(rng() % 40);
        for (i32 y = cy - r; y <= cy + r; y++)
            for (i32 x = cx - r; x <= cx + r; x++)
                if (x >= 0 && y >= 0 && x < k_size && y < k_size && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    v[(size_t)y * k_size + x] = (u8)(128 + rng() % 128);
    }
    return v;
}

void BM_MorphDilate(benchmark::State& state)
{
    const std::vector<u8> src = mask_picture();
    std::vector<u8> out(src.size());
    for (auto _ : state) {
        morph_plane_run(src.data(), k_size, k_size, (i32)state.range(0), false, true, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (i64)k_size * k_size);
}
BENCHMARK(BM_MorphDilate)->Arg(3)->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond);

// The blur filter's whole pass over a colour picture of 1024 x 1024 (tiles,
// edge padding, the tile blur on the calling thread): the cost should barely
// grow with the sigma beyond the padding.
void BM_BlurPixels(benchmark::State& state)
{
    const i32 size = 1024;
    std::vector<u16> src((size_t)size * size * 4), out(src.size());
    std::mt19937 rng(9);
    for (size_t i = 0; i < src.size(); i += 4) {
        const u16 a = (u16)(rng() % 16385);
        for (int ch = 0; ch < 3; ch++) src[i + ch] = (u16)(rng() % (a + 1u));
        src[i + 3] = a;
    }
    for (auto _ : state) {
        if (!blur_pixels(src.data(), size, size, 4, (double)state.range(0), out.data())) state.SkipWithError("refused");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (i64)size * size);
}
BENCHMARK(BM_BlurPixels)->Arg(2)->Arg(50)->Unit(benchmark::kMillisecond);

std::vector<u64> colour_pixels()
{
    std::vector<u64> v((size_t)k_size * k_size);
    std::mt19937 rng(11);
    for (u64& p : v) {
        const u64 a = 1 + rng() % 16384;
        p = (rng() % (a + 1)) | (rng() % (a + 1)) << 16 | (rng() % (a + 1)) << 32 | a << 48;
    }
    return v;
}

void BM_BriconKernel(benchmark::State& state)
{
    const std::vector<u64> src = colour_pixels();
    std::vector<u64> out(src.size());
    const BriconParams p = {0.2, 0.3, -0.4};
    for (auto _ : state) {
        adjust_bricon_kernel(&p, (u32)src.size(), out.data(), src.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (i64)src.size());
}
BENCHMARK(BM_BriconKernel)->Unit(benchmark::kMillisecond);

void BM_HuesatKernel(benchmark::State& state)
{
    const std::vector<u64> src = colour_pixels();
    std::vector<u64> out(src.size());
    const HuesatParams p = {1.0, 0.4, -0.2, 0, 0};
    for (auto _ : state) {
        adjust_huesat_kernel(&p, (u32)src.size(), out.data(), src.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (i64)src.size());
}
BENCHMARK(BM_HuesatKernel)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
