// PackBits over one channel of interleaved 4-byte pixels (stride 4), as the
// PSD codec codes rows: a photographic mix of short runs and noise, and a
// flat mask-like channel of long runs. Reported in MB/s of raw channel bytes.
#include <benchmark/benchmark.h>

#include "fileio/packbits.h"

#include <random>
#include <vector>

namespace {

const u32 k_count = 4096 * 256; // one channel of 256 rows of 4096 pixels

std::vector<u8> pixels(bool flat)
{
    std::vector<u8> v((size_t)k_count * 4);
    std::mt19937 rng(7);
    for (size_t i = 0; i < v.size(); i++) {
        if (flat)
            v[i] = (u8)((i / 4) / 700 % 2 ? 255 : 0);
        else
            v[i] = (u8)(rng() % 4 ? (i >= 4 ? v[i - 4] : 0) : rng());
    }
    return v;
}

void BM_PackBitsEncode(benchmark::State& state)
{
    const std::vector<u8> src = pixels(state.range(0) != 0);
    std::vector<u8> out(packbits_bound(k_count));
    u32 n = 0;
    for (auto _ : state) {
        packbits_encode(src.data(), out.data(), k_count, 4, 1, &n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((i64)state.iterations() * k_count);
    state.counters["ratio"] = (double)n / k_count;
}
BENCHMARK(BM_PackBitsEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PackBitsDecode(benchmark::State& state)
{
    const std::vector<u8> src = pixels(state.range(0) != 0);
    std::vector<u8> packed(packbits_bound(k_count)), out(src.size());
    u32 n = 0;
    packbits_encode(src.data(), packed.data(), k_count, 4, 1, &n);
    for (auto _ : state) {
        packbits_decode(out.data(), packed.data(), k_count, 4, 1, n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((i64)state.iterations() * k_count);
}
BENCHMARK(BM_PackBitsDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
