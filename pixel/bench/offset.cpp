// Work-buffer kernels: 32 x 32-pixel regions per second (one tile's worth)
// for smudge, tint and mix in both forms, and bilinear resampling.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include "pixel/pixel_format.h"

namespace {

// Times one work-buffer kernel per run, chosen by format and operation number, on a 32 x 32
// rectangle inside 48 x 48 buffers. Two pixel buffers and one coverage plane are filled from a
// fixed seed before the loop. Smudge, tint and mix pass buffer a as their last buffer on every
// iteration, and it is not refilled in between.
const PixelFormat* const kFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
// These numbers are the second benchmark argument and also index kNames, so enum, names and the
// range 0 to 6 at registration must change together.
enum { O_SMUDGE, O_SMUDGE_KA, O_TINT, O_TINT_KA, O_MIX, O_MIX_KA, O_RESAMPLE };
const char* const kNames[] = {"smudge", "smudge_keep_alpha", "tint", "tint_keep_alpha", "mix", "mix_keep_alpha",
                              "resample_bilinear"};

void bm_offset(benchmark::State& state)
{
    const PixelFormat* pf = kFormats[state.range(0)];
    const int op = (int)state.range(1);
    const int n = pf->channels, W = 48, H = 48;
    u16* a = (u16*)_aligned_malloc((size_t)W * H * n * 2, 16);
    u16* b = (u16*)_aligned_malloc((size_t)W * H * n * 2, 16);
    u16* cov = (u16*)_aligned_malloc((size_t)W * H * 2, 16);
    u32 x = 7;
    for (int i = 0; i < W * H * n; i++) {
        x = x * 1664525u + 1013904223u;
        // Gives 0x800 to 0x27FF, so colour values stay below the 0x3000 stored as alpha further
        // down.
        a[i] = (u16)(0x800 + ((x >> 8) & 0x1FFF));
        b[i] = (u16)(0x800 + ((x >> 12) & 0x1FFF));
    }
    // Overwrites the last channel of each pixel. With one channel that is the only value, so both
    // mono16 buffers become a uniform 0x3000.
    for (int i = 0; i < W * H * n; i += n) a[i + n - 1] = b[i + n - 1] = 0x3000;
    for (int i = 0; i < W * H; i++) cov[i] = (u16)(0x100 + (i * 37) % 0x3F00);
    // The rectangle keeps 8 pixels clear on each side, so the smudge offset of 3, -2 stays inside
    // the buffers whichever sign the kernel gives it.
    const Rect bounds = {0, 0, W, H}, r = {8, 8, 40, 40};
    u64 colour = 0x3000200010000800ull;
    for (auto _ : state) {
        switch (op) {
        case O_SMUDGE: pf->smudge_rect(&bounds, &r, 3, -2, cov, a, a); break;
        case O_SMUDGE_KA: pf->smudge_rect_keep_alpha(&bounds, &r, 3, -2, cov, a, a); break;
        case O_TINT: pf->tint_rect(&bounds, &r, &colour, 0x6000, cov, a); break;
        case O_TINT_KA: pf->tint_rect_keep_alpha(&bounds, &r, &colour, 0x6000, cov, a); break;
        case O_MIX: pf->mix_rect(&bounds, &r, 0x800, cov, b, a, 0x400, &colour); break;
        case O_MIX_KA: pf->mix_rect_keep_alpha(&bounds, &r, 0x800, cov, b, a, 0x400, &colour); break;
        case O_RESAMPLE: pf->resample_bilinear(a, W, 32, 32, 0, 0, 0x8000, 0x8000, 0x12345, 0x11111, b, W, 0); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kNames[op]);
    _aligned_free(a);
    _aligned_free(b);
    _aligned_free(cov);
}

} // namespace

BENCHMARK(bm_offset)->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, 6, 1)});
BENCHMARK_MAIN();
