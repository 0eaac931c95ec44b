// Sector memory stream throughput: 8 MB written and read back in 16-byte,
// 256-byte and 64 KB pieces (fast path inside a sector, and sector-by-sector
// copies), and 32-byte records through the record pointers; 4096-byte sectors.
#include <benchmark/benchmark.h>

#include "foundation/memstream.h"

#include <vector>

// A multiple of every piece size used, so the loops move exactly this much: 524288 pieces of 16
// bytes, or 128 of 65536.
static const u32 kTotal = 8u << 20;

static void BM_memstream_write(benchmark::State& state)
{
    u32 piece = (u32)state.range(0);
    std::vector<u8> data(piece, 0x5A);
    for (auto _ : state) {
        // Created and destroyed inside the timed loop, so the cost of obtaining and freeing the
        // sectors counts as part of writing.
        SectorMemoryStream* ms = memstream_create(4096, false);
        for (u32 done = 0; done < kTotal; done += piece) memstream_write(ms, data.data(), piece);
        memstream_destroy(&ms);
    }
    state.SetBytesProcessed((i64)state.iterations() * kTotal);
}
BENCHMARK(BM_memstream_write)->Arg(16)->Arg(256)->Arg(65536);

static void BM_memstream_read(benchmark::State& state)
{
    u32 piece = (u32)state.range(0);
    std::vector<u8> data(piece, 0x5A);
    SectorMemoryStream* ms = memstream_create(4096, false);
    for (u32 done = 0; done < kTotal; done += piece) memstream_write(ms, data.data(), piece);
    for (auto _ : state) {
        // Each pass has to rewind, since the fill or the previous pass left the position at the
        // end.
        memstream_seek(ms, 0, 0);
        u32 got = 0;
        for (u32 done = 0; done < kTotal; done += piece) memstream_read_some(ms, data.data(), piece, &got);
        benchmark::DoNotOptimize(got);
    }
    memstream_destroy(&ms);
    state.SetBytesProcessed((i64)state.iterations() * kTotal);
}
BENCHMARK(BM_memstream_read)->Arg(16)->Arg(256)->Arg(65536);

static void BM_memstream_records(benchmark::State& state)
{
    for (auto _ : state) {
        SectorMemoryStream* ms = memstream_create(4096, false);
        // 32 divides 4096, so 128 records fill a sector exactly and none straddles two sectors.
        for (u32 done = 0; done < kTotal; done += 32) {
            u8* p = (u8*)memstream_write_ptr(ms, 32);
            // One byte per record is touched, which keeps the measurement on the pointer calls
            // rather than on copying.
            p[0] = (u8)done;
        }
        memstream_seek(ms, 0, 0);
        u32 sum = 0;
        for (u32 done = 0; done < kTotal; done += 32) sum += *(const u8*)memstream_read_ptr(ms, 32);
        benchmark::DoNotOptimize(sum);
        memstream_destroy(&ms);
    }
    // Doubled because each iteration both writes and reads kTotal bytes.
    state.SetBytesProcessed((i64)state.iterations() * 2 * kTotal);
}
BENCHMARK(BM_memstream_records);

BENCHMARK_MAIN();
