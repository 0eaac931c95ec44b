// Tile lookup in dense and sparse grids (the two loads every pixel pass
// makes per tile), the row check writers make before a tile, and creating
// and destroying a grid that spans the whole working area.
#include <benchmark/benchmark.h>

#include <vector>

#include "document/bench/benchpix.h"
#include "document/tilegrid.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"

namespace {

// A 6000 x 4000 raster grid with a solid tile in every other tile, dense
// (arg 0, as every grid was before sparse rows) or sparse (arg 1, every row
// made by the writes).
TileGrid* filled_grid(bool sparse)
{
    mem_init();
    tilepool_init();
    const u64 old = tilegrid_sparse_min_tiles();
    tilegrid_sparse_min_tiles_set(sparse ? 0 : ~0ull);
    const Rect rect = {0, 0, 6000, 4000};
    TileGrid* g = tilegrid_create(4, 0, &rect, 0, 0);
    tilegrid_sparse_min_tiles_set(old);
    for (i32 r = g->top; r < g->bottom; r++) {
        tilegrid_row_need(g, r);
        for (i32 c = g->left + (r & 1); c < g->right; c += 2) {
            g->flag_plane[r][c] = TILE_SOLID;
            g->slot_plane[r][c] = bench_colour(bench_mix((u64)(r * 1000 + c))) | 1;
        }
    }
    return g;
}

void done(TileGrid* g)
{
    tilegrid_destroy(g);
    tilepool_term();
}

// Random tile positions, so that the row table and the rows are not all in
// the first cache level.
std::vector<u32> positions(const TileGrid* g, size_t n)
{
    std::vector<u32> out(n);
    for (size_t i = 0; i < n; i++) {
        const u64 h = bench_mix(i);
        out[i] = (u32)((h % (u64)g->width) | (h >> 32) % (u64)g->height << 16);
    }
    return out;
}

void BM_tile_lookup(benchmark::State& state)
{
    TileGrid* g = filled_grid(state.range(0) != 0);
    const std::vector<u32> at = positions(g, 1 << 16);
    u64 sum = 0;
    for (auto _ : state) {
        for (u32 p : at) {
            const i32 c = g->left + (i32)(p & 0xFFFF), r = g->top + (i32)(p >> 16);
            if (g->flag_plane[r][c] & TILE_STATE_MASK) sum += g->slot_plane[r][c];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (i64)at.size());
    done(g);
}
BENCHMARK(BM_tile_lookup)->Arg(0)->Arg(1);

// What a writer adds per tile: the row check, the row being there.
void BM_row_need_present(benchmark::State& state)
{
    TileGrid* g = filled_grid(state.range(0) != 0);
    const std::vector<u32> at = positions(g, 1 << 16);
    for (auto _ : state) {
        for (u32 p : at) {
            const i32 c = g->left + (i32)(p & 0xFFFF), r = g->top + (i32)(p >> 16);
            tilegrid_row_need(g, r);
            g->flag_plane[r][c] ^= TILE_CHANGED;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (i64)at.size());
    done(g);
}
BENCHMARK(BM_row_need_present)->Arg(0)->Arg(1);

// A raster grid across the working area with a tile in two far corners:
// create, two rows made, release and destroy.
void BM_work_area_grid(benchmark::State& state)
{
    mem_init();
    tilepool_init();
    const Rect area = {-100000, -100000, 100000, 100000};
    for (auto _ : state) {
        TileGrid* g = tilegrid_create(4, 0, &area, 0, 0);
        tilegrid_row_need(g, g->top);
        tilegrid_row_need(g, g->bottom - 1);
        g->flag_plane[g->top][g->left] = TILE_SOLID;
        g->slot_plane[g->top][g->left] = 1;
        g->flag_plane[g->bottom - 1][g->right - 1] = TILE_SOLID;
        g->slot_plane[g->bottom - 1][g->right - 1] = 1;
        tilegrid_destroy(g);
    }
    tilepool_term();
}
BENCHMARK(BM_work_area_grid)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
