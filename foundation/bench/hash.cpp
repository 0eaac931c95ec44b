/*
 * Times hash_bytes over whole buffers and hash_fold on single 32-bit keys. Both loops feed state
 * from one iteration into the next, so the calls cannot be merged or hoisted.
 */
#include <benchmark/benchmark.h>

#include "foundation/hash.h"

#include <vector>

static void BM_hash_bytes(benchmark::State& state)
{
    std::vector<u8> data((size_t)state.range(0));
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 37 + 1);
    u32 h = 0;
    for (auto _ : state) {
        h = hash_bytes(data.data(), data.size(), h);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
// Key lengths of the text tables (names of 16 to 64 bytes) and a long run.
BENCHMARK(BM_hash_bytes)->Arg(16)->Arg(64)->Arg(4096);

static void BM_hash_fold(benchmark::State& state)
{
    u32 h = 0x9E3779B9u, acc = 0;
    for (auto _ : state) {
        acc += hash_fold(h, (u32)state.range(0));
        // Gives the next fold a new key; 32-bit overflow simply wraps.
        h = h * 2654435761u + 1;
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_hash_fold)->Arg(8)->Arg(10);

BENCHMARK_MAIN();
