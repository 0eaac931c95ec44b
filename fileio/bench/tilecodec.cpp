// The exact tile coding of canvas files: one tile's gradient differences
// through the dpcm bit coder and back (pixels per second on one core), and
// whole "lpix" chunks of a 64 x 32-tile layer written and read with 1 and 8
// workers (raw tile bytes per second); zlib at level 1 over the same tile
// bytes beside them, as the yardstick of a general-purpose coder.
//
// The tiles look like painting: smooth gradients with brush noise, some
// flat areas, some of one colour.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "document/tilegrid.h"
#include "fileio/dpcm.h"
#include "fileio/filejob.h"
#include "fileio/pixchunk.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

// Measures how fast and how small 32 x 32-pixel tiles of four 16-bit channels are coded, with zlib
// on the same tile contents for comparison. The single-tile benchmarks loop over 64 tiles held in
// Tiles and count pixels; the chunk benchmarks pass a Layer64 of 2048 tiles through a memory
// stream and count raw bytes. make_tile feeds them all and depends only on the tile number, so
// each coder meets the same data in every run. The chunk benchmarks start the job pool before they
// build a layer and stop it after the layer is gone.
constexpr int kTiles = 64;

// The state moves on by a fixed odd step and the shifts and multiplications only scramble a copy
// of it. Unsigned arithmetic wraps, so a seed gives the same sequence everywhere.
u64 rng_next(u64* s)
{
    u64 z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Tile t of a painting-like layer, four channels premultiplied.
void make_tile(u16* px, int t)
{
    u64 s = 1234 + (u64)t;
    // The tile number picks the character: kind 0 has constant alpha, the others an alpha pattern
    // from 0x3000 to 0x3FFF; kinds 6 and 7 carry no noise. Tile 14 is kind 6, tile 16 kind 0.
    const int kind = t % 8;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const u32 a = kind == 0 ? 0x4000 : 0x3000 + (u32)((x + y + t) * 37 % 0x1000);
            u32 c[3];
            for (int k = 0; k < 3; k++) {
                // The remainder keeps the base below 0x2800 and makes the ramp fold back to 0
                // where it passes that. In tile 0 at x = 1, y = 0 the first channel starts from 3
                // * 23 = 69, and noise adds 0 to 95.
                const u32 base = (u32)((x * (3 + k) + y * (5 - k) + t * 101) * 23 % 0x2800);
                const u32 noise = kind < 6 ? (u32)(rng_next(&s) % 96) : 0;
                c[k] = base + noise;
                // Premultiplied colour may not exceed alpha. Keep this bound when changing the
                // ranges above.
                if (c[k] > a) c[k] = a;
            }
            u16* p = px + 4 * (y * 32 + x);
            p[0] = (u16)c[0];
            p[1] = (u16)c[1];
            p[2] = (u16)c[2];
            p[3] = (u16)a;
        }
}

struct Tiles {
    std::vector<u16*> tiles;
    Tiles()
    {
        for (int t = 0; t < kTiles; t++) {
            // A tile takes 32 * 32 pixels * 4 channels * 2 bytes = 8192 bytes. Memory from
            // _mm_malloc must go back through _mm_free, as the destructor does.
            u16* p = static_cast<u16*>(_mm_malloc(8192, 16));
            make_tile(p, t);
            tiles.push_back(p);
        }
    }
    ~Tiles()
    {
        for (u16* p : tiles) _mm_free(p);
    }
};

void bm_dpcm_encode(benchmark::State& state)
{
    Tiles t;
    alignas(16) i16 values[4096];
    std::vector<u8> code(dpcm_bound(1024, 4) + 8);
    u64 bytes = 0;
    for (auto _ : state) {
        for (u16* tile : t.tiles) {
            // Coding takes two steps, both timed: the pixels become 4096 differences in values,
            // then dpcm_encode packs those into bytes and returns how many it wrote.
            pf_color16x4.delta_dpcm_encode(values, tile);
            bytes += dpcm_encode(code.data(), values, 1024, 4, 4);
        }
    }
    state.SetItemsProcessed((i64)state.iterations() * kTiles * 1024);
    // Coded bytes over raw bytes, so smaller is better: an average of 4096 bytes per tile reads as
    // 0.5.
    state.counters["ratio"] = (double)bytes / ((double)state.iterations() * kTiles * 8192);
}

void bm_dpcm_decode(benchmark::State& state)
{
    Tiles t;
    alignas(16) i16 values[4096];
    std::vector<std::vector<u8>> codes;
    for (u16* tile : t.tiles) {
        std::vector<u8> c(dpcm_bound(1024, 4) + 8);
        pf_color16x4.delta_dpcm_encode(values, tile);
        // The buffer is cut to the code plus 8 bytes, which leaves room for reads that run past
        // the end of the code.
        c.resize(dpcm_encode(c.data(), values, 1024, 4, 4) + 8);
        codes.push_back(c);
    }
    alignas(16) u16 out[4096];
    for (auto _ : state) {
        for (const std::vector<u8>& c : codes) {
            // The encoder's steps in reverse order: bits to differences, then differences to
            // pixels. values is only scratch between the two.
            dpcm_decode(c.data(), values, 1024, 4, 4);
            pf_color16x4.delta_dpcm_decode(out, values);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed((i64)state.iterations() * kTiles * 1024);
}

void bm_zlib1_encode(benchmark::State& state)
{
    Tiles t;
    std::vector<u8> out(compressBound(8192));
    u64 bytes = 0;
    for (auto _ : state) {
        for (u16* tile : t.tiles) {
            // compress2 reads n as the room in the buffer and overwrites it with the coded length,
            // so it has to be set again for each tile.
            uLongf n = (uLongf)out.size();
            compress2(out.data(), &n, reinterpret_cast<const Bytef*>(tile), 8192, 1);
            bytes += n;
        }
    }
    state.SetItemsProcessed((i64)state.iterations() * kTiles * 1024);
    state.counters["ratio"] = (double)bytes / ((double)state.iterations() * kTiles * 8192);
}

void bm_zlib1_decode(benchmark::State& state)
{
    Tiles t;
    std::vector<std::vector<u8>> codes;
    for (u16* tile : t.tiles) {
        std::vector<u8> c(compressBound(8192));
        uLongf n = (uLongf)c.size();
        compress2(c.data(), &n, reinterpret_cast<const Bytef*>(tile), 8192, 1);
        // uncompress is given the vector's size as the length of its input, so the vector is
        // trimmed to the bytes actually written.
        c.resize(n);
        codes.push_back(c);
    }
    std::vector<u8> out(8192);
    for (auto _ : state) {
        for (const std::vector<u8>& c : codes) {
            uLongf n = 8192;
            uncompress(out.data(), &n, c.data(), (uLong)c.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((i64)state.iterations() * kTiles * 1024);
}

// Whole chunks: a layer of 64 x 32 tiles, written, then read back.
struct Layer64 {
    TileGrid* grid = nullptr;
    std::vector<FileJobWorkerArea> areas;
    Layer64(u32 workers) : areas(workers)
    {
        const Rect pixels = {0, 0, 32 * 64, 32 * 32};
        grid = tilegrid_create(4, 0, &pixels, 0, 0);
        for (i32 r = 0; r < 32; r++)
            for (i32 c = 0; c < 64; c++) {
                // A block goes into the grid in two parts: its address in the slot plane and
                // TILE_BLOCK in the flag plane. Both planes are indexed by row, then column, and r
                // * 64 + c numbers the tiles 0 to 2047.
                void* b = pf_color16x4.tile_alloc(0);
                make_tile(static_cast<u16*>(b), r * 64 + c);
                grid->slot_plane[r][c] = (u64)(uintptr_t)b;
                grid->flag_plane[r][c] = TILE_BLOCK;
            }
        for (FileJobWorkerArea& a : areas) {
            // Clearing the area first leaves broken_tiles null, ready for the destructor to pass
            // to memstream_destroy. Each worker has its own area, so the buffers are not shared
            // between threads.
            a = {};
            a.values = static_cast<i16*>(mem_alloc(8192));
            a.code_buffer = static_cast<u8*>(mem_alloc(TILE_CODE_MAX + TILE_CODE_SLACK));
            a.zero_row = static_cast<u8*>(mem_alloc_zero(1024));
        }
    }
    ~Layer64()
    {
        tilegrid_destroy(grid);
        for (FileJobWorkerArea& a : areas) {
            mem_free(a.values);
            mem_free(a.code_buffer);
            mem_free(a.zero_row);
            memstream_destroy(&a.broken_tiles);
        }
    }
};

// The benchmark functions are entered many times in one process. The memory and tile pools are set
// up only on the first call, while the job pool is started each time with the count wanted; the
// caller must have stopped it before calling again.
void pools_start(i32 workers)
{
    static bool started = false;
    if (!started) {
        mem_init();
        tilepool_init();
        started = true;
    }
    job_set_worker_count_exact(workers);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
}

void bm_lpix_write(benchmark::State& state)
{
    const i32 workers = (i32)state.range(0);
    pools_start(workers);
    {
        // The inner scope destroys the layer while the job pool still runs; job_pool_stop follows
        // it.
        Layer64 l((u32)workers);
        // The rectangle counts tiles, not pixels: 64 columns by 32 rows.
        PixelChunkJob job = {l.grid, &pf_color16x4, {0, 0, 64, 32}, l.areas.data(), 1, nullptr, nullptr};
        // One pass first: the pools and the buffers take their memory.
        SectorMemoryStream* warm = memstream_create(262144, false);
        pixel_chunk_write_stream(memstream_stream(warm), &job);
        memstream_destroy(&warm);
        for (auto _ : state) {
            SectorMemoryStream* ms = memstream_create(262144, false);
            pixel_chunk_write_stream(memstream_stream(ms), &job);
            memstream_destroy(&ms);
        }
        // Each round handles 64 * 32 * 8192 = 16777216 raw bytes, whatever the coded size.
        state.SetBytesProcessed((i64)state.iterations() * 64 * 32 * 8192);
    }
    job_pool_stop();
}

void bm_lpix_read(benchmark::State& state)
{
    const i32 workers = (i32)state.range(0);
    pools_start(workers);
    {
        Layer64 l((u32)workers);
        PixelChunkJob job = {l.grid, &pf_color16x4, {0, 0, 64, 32}, l.areas.data(), 1, nullptr, nullptr};
        SectorMemoryStream* ms = memstream_create(262144, false);
        pixel_chunk_write_stream(memstream_stream(ms), &job);
        const Rect pixels = {0, 0, 32 * 64, 32 * 32};
        {
            TileGrid* g = tilegrid_create(4, 0, &pixels, 0, 0);
            PixelChunkJob rj = job;
            rj.grid = g;
            pixel_chunk_read_stream(memstream_stream(ms), &rj);
            tilegrid_destroy(g);
        }
        for (auto _ : state) {
            state.PauseTiming();
            // Every round reads into a new empty grid from the start of the same stream. Making
            // the grid, rewinding and destroying the grid are left out of the time.
            TileGrid* g = tilegrid_create(4, 0, &pixels, 0, 0);
            PixelChunkJob rj = job;
            rj.grid = g;
            memstream_seek(ms, 0, STREAM_ORIGIN_SET);
            state.ResumeTiming();
            pixel_chunk_read_stream(memstream_stream(ms), &rj);
            state.PauseTiming();
            tilegrid_destroy(g);
            state.ResumeTiming();
        }
        memstream_destroy(&ms);
        state.SetBytesProcessed((i64)state.iterations() * 64 * 32 * 8192);
    }
    job_pool_stop();
}

// zlib level 1 over the same 2048 tiles, one core.
void bm_lpix_zlib1(benchmark::State& state)
{
    std::vector<u16> tiles((size_t)64 * 32 * 4096);
    for (int t = 0; t < 64 * 32; t++) make_tile(&tiles[(size_t)t * 4096], t);
    std::vector<u8> out(compressBound(8192));
    for (auto _ : state) {
        for (int t = 0; t < 64 * 32; t++) {
            uLongf n = (uLongf)out.size();
            // The output buffer is overwritten by each tile and no chunk is assembled, so this
            // times the coder alone.
            compress2(out.data(), &n, reinterpret_cast<const Bytef*>(&tiles[(size_t)t * 4096]), 8192, 1);
        }
    }
    state.SetBytesProcessed((i64)state.iterations() * 64 * 32 * 8192);
}

} // namespace

BENCHMARK(bm_dpcm_encode)->UseRealTime();
BENCHMARK(bm_dpcm_decode)->UseRealTime();
BENCHMARK(bm_zlib1_encode)->UseRealTime();
BENCHMARK(bm_zlib1_decode)->UseRealTime();
// The argument is the worker count the function reads from range(0). Wall-clock time is used
// because processor time of the main thread would leave out what the workers do.
BENCHMARK(bm_lpix_write)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_lpix_read)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_lpix_zlib1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
