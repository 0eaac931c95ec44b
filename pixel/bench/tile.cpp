// Tiles per second of the hot basic tile slots of every format: fill, copy,
// streaming copy, composite over and the 2 x 2 reduction (a whole tile's
// worth of output, 32 x 32 from a 64 x 64 source region).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include "pixel/pixel_format.h"

namespace {

// Times five tile operations, each in its own benchmark function with the format index as
// argument. Each function builds its own Buffers before the timed loop, so allocation and filling
// are not measured, and calls one function pointer of the format per iteration. The inputs a and b
// are filled once, while d serves as the output.
const PixelFormat* const k_formats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

// Owns the aligned blocks: a has room for 64 x 64 pixels of four 16-bit values, b and d for 32 x
// 32. The destructor frees them, so an object must not be copied, or the blocks would be freed
// twice.
struct Buffers {
    u16* a;
    u16* b;
    u16* d;
    Buffers()
    {
        a = (u16*)_aligned_malloc(4 * 8192, 16);
        b = (u16*)_aligned_malloc(8192, 16);
        d = (u16*)_aligned_malloc(8192, 16);
        u32 x = 12345;
        for (int i = 0; i < 4 * 4096; i++) {
            x = x * 1664525u + 1013904223u;
            a[i] = (u16)((x >> 8) & 0x3FFF);
            // b takes other bits of the same generator state, and only for the first 4096 values,
            // which is its whole size.
            if (i < 4096) b[i] = (u16)((x >> 12) & 0x3FFF);
        }
    }
    ~Buffers()
    {
        _aligned_free(a);
        _aligned_free(b);
        _aligned_free(d);
    }
};

void bm_fill(benchmark::State& state)
{
    const PixelFormat* pf = k_formats[state.range(0)];
    Buffers buf;
    u64 px = 0x1234;
    for (auto _ : state) {
        // The pixel value grows by one each iteration, so successive fills write different data.
        pf->fill_tile(buf.d, px++);
        benchmark::DoNotOptimize(buf.d);
    }
    state.SetItemsProcessed(state.iterations());
}

void bm_copy(benchmark::State& state)
{
    const PixelFormat* pf = k_formats[state.range(0)];
    Buffers buf;
    for (auto _ : state) {
        // Only the first tile's worth of a is read here; the rest of that buffer is for the
        // reduction benchmark.
        pf->copy_tile(buf.d, buf.a);
        benchmark::DoNotOptimize(buf.d);
    }
    state.SetItemsProcessed(state.iterations());
}

void bm_stream_copy(benchmark::State& state)
{
    const PixelFormat* pf = k_formats[state.range(0)];
    Buffers buf;
    for (auto _ : state) {
        pf->stream_copy_tile(buf.d, buf.a);
        benchmark::DoNotOptimize(buf.d);
    }
    state.SetItemsProcessed(state.iterations());
}

void bm_composite_over(benchmark::State& state)
{
    const PixelFormat* pf = k_formats[state.range(0)];
    Buffers buf;
    for (auto _ : state) {
        pf->composite_over(buf.d, buf.a, buf.b, 0);
        benchmark::DoNotOptimize(buf.d);
    }
    state.SetItemsProcessed(state.iterations());
}

void bm_downsample(benchmark::State& state)
{
    const PixelFormat* pf = k_formats[state.range(0)];
    Buffers buf;
    for (auto _ : state) {
        // The 64 x 64 source region at four channels takes 16384 values, exactly the size of a.
        pf->downsample_2x2(buf.d, 32, 32, 32, buf.a, 64);
        benchmark::DoNotOptimize(buf.d);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(bm_fill)->DenseRange(0, 2);
BENCHMARK(bm_copy)->DenseRange(0, 2);
BENCHMARK(bm_stream_copy)->DenseRange(0, 2);
BENCHMARK(bm_composite_over)->DenseRange(0, 2);
BENCHMARK(bm_downsample)->DenseRange(0, 2);
BENCHMARK_MAIN();
