#include <benchmark/benchmark.h>

#include "foundation/sha256.h"

#include <vector>

static void BM_sha256_digest(benchmark::State& state)
{
    sha256_use_accel(true);
    std::vector<u8> data((size_t)state.range(0));
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 131 + 7);
    u8 out[32];
    for (auto _ : state) {
        sha256_digest(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
// A cache path (short), a page, a large file.
BENCHMARK(BM_sha256_digest)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_sha256_digest_portable(benchmark::State& state)
{
    sha256_use_accel(false);
    std::vector<u8> data((size_t)state.range(0));
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 131 + 7);
    u8 out[32];
    for (auto _ : state) {
        sha256_digest(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
    sha256_use_accel(true);
}
BENCHMARK(BM_sha256_digest_portable)->Arg(64)->Arg(1 << 20);

BENCHMARK_MAIN();
