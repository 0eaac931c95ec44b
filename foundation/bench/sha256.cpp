#include <benchmark/benchmark.h>

#include "foundation/sha256.h"

#include <vector>

// Digests a fixed pattern of state.range(0) bytes with or without the
// processor's hash instructions; the accelerated form stays on afterwards.
static void sha256_bench(benchmark::State& state, bool accel)
{
    sha256_use_accel(accel);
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

static void BM_sha256_digest(benchmark::State& state) { sha256_bench(state, true); }
// A cache path (short), a page, a large file.
BENCHMARK(BM_sha256_digest)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_sha256_digest_portable(benchmark::State& state) { sha256_bench(state, false); }
BENCHMARK(BM_sha256_digest_portable)->Arg(64)->Arg(1 << 20);

BENCHMARK_MAIN();
