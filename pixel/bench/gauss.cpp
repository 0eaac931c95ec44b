// Megapixels per second of the recursive Gaussian over a 512 x 512 colour
// image (all four passes, states carried between tiles), at sigma 2 (single
// precision), 8 and 32 (double precision).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>
#include <vector>

#include "pixel/gauss.h"

namespace {

void* amalloc(size_t n)
{
    void* p = _aligned_malloc(n, 16);
    memset(p, 0, n);
    return p;
}

void bm_gauss(benchmark::State& state)
{
    const int T = 16; // tiles per side
    const double sigma = (double)state.range(0);
    GaussSetup gs;
    gauss_blur_setup(&gs, sigma, 0, 0);
    const GaussLevel& lv = gs.level[0];
    const void* coef = lv.use_double ? (const void*)lv.coef.d : (const void*)lv.coef.f;
    std::vector<void*> tiles, planes, bufs;
    u32 x = 1;
    for (int i = 0; i < T * T; i++) {
        u16* t = (u16*)amalloc(8192);
        for (int p = 0; p < 1024; p++) {
            x = x * 1664525u + 1013904223u;
            u16 a = (u16)((x >> 8) % 0x4001);
            t[p * 4] = t[p * 4 + 1] = t[p * 4 + 2] = (u16)(a / 2);
            t[p * 4 + 3] = a;
        }
        tiles.push_back(t);
        planes.push_back(amalloc(16384));
    }
    for (int i = 0; i < T; i++) bufs.push_back(amalloc(32768));
    void* st = amalloc(32 * 128);
    const GaussKernelSet& k = lv.kernels;
    for (auto _ : state) {
        for (int tx = 0; tx < T; tx++) {
            memset(st, 0, 32 * 128);
            for (int ty = 0; ty < T; ty++) k.vc(bufs[ty], tiles[ty * T + tx], st, coef, 0, 32);
            memset(st, 0, 32 * 128);
            for (int ty = T - 1; ty >= 0; ty--) k.va(planes[ty * T + tx], bufs[ty], st, coef, 31, 32);
        }
        for (int ty = 0; ty < T; ty++) {
            memset(st, 0, 32 * 128);
            for (int tx = 0; tx < T; tx++) k.hc(bufs[tx], planes[ty * T + tx], st, coef, 0, 32);
            memset(st, 0, 32 * 128);
            for (int tx = T - 1; tx >= 0; tx--) k.ha(tiles[ty * T + tx], bufs[tx], st, coef, 31, 32);
        }
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter((double)state.iterations() * T * T * 1024 / 1e6,
                                                  benchmark::Counter::kIsRate);
    for (void* p : tiles) _aligned_free(p);
    for (void* p : planes) _aligned_free(p);
    for (void* p : bufs) _aligned_free(p);
    _aligned_free(st);
}

} // namespace

BENCHMARK(bm_gauss)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK_MAIN();
