// What one radius change of the Gaussian blur dialog costs the session
// thread on a 2048 x 2048 colour layer: the whole blur of the canvas and its
// reduced levels (how the preview was made before), against the reset of the
// preview and the blur of a view's rectangle at its display level (level 0
// of a 1200 x 800 view, and a fitted view at level 1) that the views now ask
// for before they render; the rest is the idle pass's, in slices.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "filters/blur.h"
#include "filters/filter.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/pixtile.h"
#include "pixel/tilepool.h"

namespace {

constexpr i32 k_size = 2048;

struct Fixture {
    Canvas* c = nullptr;
    Layer* l = nullptr;
    std::vector<u16> src;
    Fixture()
    {
        mem_init();
        tilepool_init();
        job_pool_start(nullptr, JOB_AFFINITY_NONE);
        CanvasCreateParams p = {};
        p.format.width = k_size;
        p.format.height = k_size;
        p.format.resolution = 1857713;
        c = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_LAYER);
        if (!c) return;
        l = c->current_layer;
        std::mt19937 rng(9);
        src.resize((size_t)k_size * k_size * 4);
        for (size_t i = 0; i < src.size(); i += 4) {
            const u16 a = (u16)(rng() % 16385);
            for (int ch = 0; ch < 3; ch++) src[i + ch] = (u16)(rng() % (a + 1u));
            src[i + 3] = a;
        }
        for (i32 row = 0; row < k_size / 32; row++)
            for (i32 col = 0; col < k_size / 32; col++) {
                auto* b = static_cast<u16*>(pixtile_write(l->levels[0], col, row, true, 0, 0, false));
                for (i32 y = 0; y < 32; y++)
                    std::memcpy(&b[(size_t)y * 32 * 4], &src[((size_t)(row * 32 + y) * k_size + col * 32) * 4], 32 * 8);
            }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Before: every change blurred the whole canvas and reduced its levels.
void BM_BlurChangeWhole(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<u16> planes[6];
    planes[0].resize(f.src.size());
    for (auto _ : state) {
        if (!blur_pixels(f.src.data(), k_size, k_size, 4, (double)state.range(0), planes[0].data()))
            state.SkipWithError("refused");
        filter_planes_reduce(planes, 6, k_size, k_size, 4, true);
        benchmark::DoNotOptimize(planes[5].data());
    }
}
BENCHMARK(BM_BlurChangeWhole)->Arg(2)->Arg(50)->Unit(benchmark::kMillisecond);

// Now: the preview reset and the view's rectangle at its level (range 1).
void BM_BlurChangePreview(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.c) return state.SkipWithError("no canvas");
    const FilterDescriptor* d = blur_gauss_descriptor();
    void* s = blur_gauss_state_new();
    const double radii[2] = {(double)state.range(0), (double)state.range(0) + 0.5};
    const u32 level = (u32)state.range(1);
    const Rect view = level ? Rect{0, 0, k_size, k_size} : Rect{400, 600, 1600, 1400};
    if (!d->begin(s, f.c, f.l, radii)) return state.SkipWithError("begin");
    i64 n = 0;
    for (auto _ : state) {
        Rect r = f.c->rect;
        if (!d->update_preview(s, true, &radii[n++ & 1], &r)) state.SkipWithError("no change");
        d->level_hook(s, level, &view);
    }
    d->end(s);
    d->free_state(s);
}
BENCHMARK(BM_BlurChangePreview)->Args({2, 0})->Args({50, 0})->Args({2, 1})->Args({50, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
