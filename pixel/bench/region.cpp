// Region reads: 96 x 96-pixel rectangles per second from a 4 x 4-tile grid
// of blocks, partly outside the readable bounds, for each form.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>

#include "pixel/pixel_format.h"

namespace {

// Builds a 4 x 4 grid of tiles on the stack and times reading one 96 x 96 rectangle from it in a
// chosen form. The grid refers to the tiles through arrays of row pointers, so the flag, slot and
// kept arrays must outlive the loop. The rectangle starts 8 rows above the bounds and ends 8
// columns right of them.
const PixelFormat* const kFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
enum { R_PIXELS, R_EXTEND, R_ALPHA, R_BITS };
const char* const kNames[] = {"grid_read", "grid_read_extend", "grid_read_alpha", "grid_read_bits"};

void bm_region(benchmark::State& state)
{
    const PixelFormat* pf = kFormats[state.range(0)];
    const int form = (int)state.range(1);
    u8 flags[4][4];
    u64 slots[4][4], kept[4][4] = {};
    u8* fr[4];
    u64 *sr[4], *kr[4];
    void* blocks[16];
    for (int t = 0; t < 16; t++) {
        blocks[t] = _aligned_malloc(8192, 16);
        // memset keeps only the low byte of the value: tile 14 is filled with 0xFF, and tile 15,
        // where the product is 0x110, with 0x10.
        std::memset(blocks[t], 0x11 * (t + 1), 8192);
        // Tiles 4, 9 and 14 get flag 2. The rectangle read below covers columns 1 to 3 of rows 0
        // to 2, so of these it meets only tile 9.
        flags[t / 4][t % 4] = (t % 5 == 4) ? 2 : 1; // a few solid tiles
        // The slot holds a block address for flag 1 and the packed pixel itself for flag 2.
        slots[t / 4][t % 4] = flags[t / 4][t % 4] == 1 ? (u64)(uintptr_t)blocks[t] : 0x1000100010001000ull;
    }
    for (int r = 0; r < 4; r++) fr[r] = flags[r], sr[r] = slots[r], kr[r] = kept[r];
    TileGrid g{};
    g.flag_plane = fr;
    g.slot_plane = sr;
    g.kept_plane = kr;
    const Rect bounds = {0, 0, 128, 128};
    void* dst = _aligned_malloc(112 * 112 * 8, 16);
    for (auto _ : state) {
        switch (form) {
        case R_PIXELS: pf->grid_read(&g, 0, &bounds, 40, -8, 136, 88, dst, 112, 0, 0, 1); break;
        case R_EXTEND: pf->grid_read_extend(&g, 0, &bounds, 40, -8, 136, 88, dst, 112, 0, 0); break;
        case R_ALPHA: pf->grid_read_alpha(&g, 0, &bounds, 40, -8, 136, 88, dst, 112, 0, 0, 1); break;
        case R_BITS: pf->grid_read_bits(&g, 0, &bounds, 40, -8, 136, 88, dst, 112, 0, 0, 1); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kNames[form]);
    for (void* b : blocks) _aligned_free(b);
    _aligned_free(dst);
}

} // namespace

BENCHMARK(bm_region)->ArgsProduct({{0, 1, 2}, {R_PIXELS, R_EXTEND, R_ALPHA, R_BITS}});
BENCHMARK_MAIN();
