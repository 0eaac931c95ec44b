// Pixels per second of the surface fills, copies and premultiplied blended
// copies on a full-HD 32-bit surface (items = pixels).
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "toolkit/surface.h"

namespace {

// Times a fill, a plain copy and a blended copy on full-size surfaces. Each benchmark builds a
// Pair before its timed loop, so allocating the surfaces and preparing their pixels stays outside
// the measurement, and the Pair destroys both surfaces when the function ends.
const int W = 1920, H = 1080;

struct Pair {
    Surface* dst;
    Surface* src;
    Pair()
    {
        mem_init();
        dst = surface_create(SURFACE_MEMORY, 32, W, H);
        src = surface_create(SURFACE_MEMORY, 32, W, H);
        // The fixed seed gives the same source pixels in each run.
        u32 x = 7;
        for (int y = 0; y < H; y++) {
            u32* row = reinterpret_cast<u32*>(src->pixels + (size_t)y * src->stride);
            // Premultiplied pixels with every alpha, clear and opaque ones included.
            for (int i = 0; i < W; i++) {
                x = x * 1664525u + 1013904223u;
                const u32 a = x >> 24;
                // Scaling by alpha keeps the colour at or below its alpha, as premultiplied pixels
                // require: 200 with alpha 128 becomes 100.
                const u32 c = (x >> 8 & 0xFF) * a / 255;
                row[i] = a << 24 | c << 16 | c << 8 | c;
            }
        }
        surface_fill_xywh(dst, 0, 0, W, H, 0xFF808080);
    }
    ~Pair()
    {
        surface_destroy(&dst);
        surface_destroy(&src);
    }
};

void bm_surface_fill(benchmark::State& state)
{
    Pair p;
    u32 colour = 0xFF102030;
    for (auto _ : state) {
        surface_fill_xywh(p.dst, 0, 0, W, H, colour++);
        // Keeps the compiler from dropping the pixel writes as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void bm_surface_blit(benchmark::State& state)
{
    Pair p;
    for (auto _ : state) {
        surface_blit(p.dst, 0, 0, W, H, p.src, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

void bm_surface_blend_blit(benchmark::State& state)
{
    Pair p;
    const u32 mode = SURFACE_BLEND_PREMUL | SURFACE_OPACITY(state.range(0));
    // The destination is not reset between passes, so each pass blends over the result of the
    // last.
    for (auto _ : state) {
        surface_blend_blit(p.dst, 0, 0, W, H, p.src, 0, 0, mode);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}

} // namespace

BENCHMARK(bm_surface_fill)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_surface_blit)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_surface_blend_blit)->Arg(256)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
