// Tiles per second of the box-sum slide kernels (add, write, remove at every
// pixel) for each format, column and row passes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>

#include "pixel/pixel_format.h"

namespace {

void bm_boxsum(benchmark::State& state)
{
    const PixelFormat* pfs[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
    const PixelFormat* pf = pfs[state.range(0)];
    const int kind = (int)state.range(1); // 0..2 columns, 3..5 rows
    const BoxSumSlide k[6] = {pf->boxsum_columns_average, pf->boxsum_columns_average_opaque,
                              pf->boxsum_columns_average_normalized, pf->boxsum_rows_average,
                              pf->boxsum_rows_average_opaque, pf->boxsum_rows_average_normalized};
    u16* in = (u16*)_aligned_malloc(8192, 16);
    u16* dst = (u16*)_aligned_malloc(8192, 16);
    const int ch = pf->channels;
    u32 x = 3;
    for (int i = 0; i < 1024; i++) {
        x = x * 1664525u + 1013904223u;
        u16 a = (u16)((x >> 8) % 0x4001);
        for (int c = 0; c + 1 < ch; c++) in[i * ch + c] = (u16)((x >> (c + 3)) % (a + 1u));
        in[i * ch + ch - 1] = a;
    }
    BoxSumAccumulator acc[32];
    memset(acc, 0, sizeof acc);
    pf->boxsum_columns_add(1, nullptr, 32, 32, 0, acc, in);
    for (auto _ : state) {
        // adding and removing the same tile keeps the sums steady
        k[kind](1, 1, 32, 32, 0, acc, in, in, 0x4000000000000000ull, dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    static const char* names[3] = {"colour tiles", "grey tiles", "one-channel tiles"};
    state.SetLabel(names[state.range(0)]);
    _aligned_free(in);
    _aligned_free(dst);
}


// A 512 x 512 colour image (16 x 16 tiles) blurred by a 9 x 9 box, both
// passes, the whole image a run (what a box filter of an image library is
// measured on): the column pass into a second image, the row pass back. Each
// tile's pass is three slides: the first four lines take their outgoing pixels
// from the tile before, the last four their incoming ones from the tile after;
// at the image's edges the window shrinks (no add or no remove). Items are
// pixels, so items_per_second is pixels through both passes.
void bm_box_blur_512(benchmark::State& state)
{
    constexpr int T = 16, R = 4, TILE = 1024;
    // one array of tiles each, so a tile's neighbours are reached by offsets
    u64* src = (u64*)_aligned_malloc(T * T * TILE * 8, 64);
    u64* mid = (u64*)_aligned_malloc(T * T * TILE * 8, 64);
    u32 x = 7;
    for (int i = 0; i < T * T * TILE; i++) {
        x = x * 1664525u + 1013904223u;
        const u64 a = (x >> 8) % 0x4001;
        u64 px = a << 48;
        for (int c = 0; c < 3; c++) px |= (u64)((x >> (c + 3)) % (a + 1)) << (16 * c);
        src[i] = px;
    }
    const PixelFormat* pf = &pf_color16x4;
    auto tile = [](u64* img, int ty, int tx) { return img + (ty * T + tx) * TILE; };
    // line segments of a tile: [first, last), offset of incoming and outgoing
    // lines in lines (columns pass) or pixels (rows pass) from the same tile
    struct Seg {
        u32 first, last;
        int in_tile, in_off, out_tile, out_off;
    };
    const Seg segs[3] = {{0, R, 0, R, -1, 32 - R}, {R, 32 - R, 0, R, 0, -R}, {32 - R, 32, 1, R - 32, 0, -R}};
    for (auto _ : state) {
        for (int tx = 0; tx < T; tx++) {
            BoxSumAccumulator acc[32] = {};
            pf->boxsum_columns_add(1, nullptr, 32, R, 0, acc, tile(src, 0, tx));
            for (int ty = 0; ty < T; ty++)
                for (const Seg& g : segs) {
                    const bool add = ty + g.in_tile < T, remove = ty + g.out_tile >= 0;
                    const u64* in = add ? tile(src, ty + g.in_tile, tx) + g.in_off * 32 : nullptr;
                    const u64* out = remove ? tile(src, ty + g.out_tile, tx) + g.out_off * 32 : nullptr;
                    pf->boxsum_columns_average(add, remove, 32, g.last - g.first, g.first * 32, acc, in, out, 0,
                                               tile(mid, ty, tx));
                }
        }
        for (int ty = 0; ty < T; ty++) {
            BoxSumAccumulator acc[32] = {};
            pf->boxsum_rows_add(1, nullptr, R, 32, 0, acc, tile(mid, ty, 0));
            for (int tx = 0; tx < T; tx++)
                for (const Seg& g : segs) {
                    const bool add = tx + g.in_tile < T, remove = tx + g.out_tile >= 0;
                    const u64* in = add ? tile(mid, ty, tx + g.in_tile) + g.in_off : nullptr;
                    const u64* out = remove ? tile(mid, ty, tx + g.out_tile) + g.out_off : nullptr;
                    pf->boxsum_rows_average(add, remove, g.last - g.first, 32, g.first, acc, in, out, 0,
                                            tile(src, ty, tx));
                }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
    _aligned_free(src);
    _aligned_free(mid);
}

} // namespace

BENCHMARK(bm_boxsum)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5}});
BENCHMARK(bm_box_blur_512);
BENCHMARK_MAIN();
