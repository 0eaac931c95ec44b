/*
 * Measures the fill, copy, streaming copy and equal-span primitives on 8 KB tiles, or 2 KB for the
 * 16-bit scan. The buffers stay allocated across iterations, and ClobberMemory after each store
 * makes the compiler treat the written memory as read.
 */
#include <benchmark/benchmark.h>

#include "foundation/memprim.h"

#include <vector>

// Whole-tile sizes: 1024 pixels of 2, 4 or 8 bytes.
static void BM_mem_fill64_tile(benchmark::State& state)
{
    alignas(64) static u64 tile[1024];
    for (auto _ : state) {
        mem_fill64(tile, 0x0102030405060708ull, 1024);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * sizeof tile);
}
BENCHMARK(BM_mem_fill64_tile);

static void BM_mem_copy64_tile(benchmark::State& state)
{
    alignas(64) static u64 src[1024], dst[1024];
    for (auto _ : state) {
        mem_copy64(dst, src, 1024);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * sizeof dst);
}
BENCHMARK(BM_mem_copy64_tile);

static void BM_mem_stream_copy128_tiles(benchmark::State& state)
{
    // Many tiles, so the stores really leave the cache as they do for a canvas.
    const size_t tiles = 512;
    // The 8 spare words (64 bytes) leave room to round the start up to a 64-byte boundary, which
    // moves it by at most 63 bytes.
    std::vector<u64> src(1024 * tiles + 8), dst(1024 * tiles + 8);
    u64* s = (u64*)(((uintptr_t)src.data() + 63) & ~(uintptr_t)63);
    u64* d = (u64*)(((uintptr_t)dst.data() + 63) & ~(uintptr_t)63);
    size_t i = 0;
    for (auto _ : state) {
        // 512 units of 16 bytes make one tile: 8192 bytes, or 1024 words.
        mem_stream_copy128(d + 1024 * i, s + 1024 * i, 512);
        i = (i + 1) % tiles;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 8192);
}
BENCHMARK(BM_mem_stream_copy128_tiles);

static void BM_mem_span_eq16_tile(benchmark::State& state)
{
    static u16 tile[1024];
    for (auto _ : state) benchmark::DoNotOptimize(mem_span_eq16(tile, 0, 1024));
    state.SetBytesProcessed((int64_t)state.iterations() * sizeof tile);
}
BENCHMARK(BM_mem_span_eq16_tile);

BENCHMARK_MAIN();
