// Megapixels per second of the recursive Gaussian over a 512 x 512 colour
// image (all four passes, states carried between tiles), at sigma 2 (single
// precision), 8 and 32 (double precision), with the kernels the set-up picks
// for this processor: on one thread, and with every worker of the pool
// through gauss_blur_tiles (one job: tile columns, then tile rows, each
// claimed by whichever runner is free).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>
#include <vector>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/gauss.h"

namespace {

const int T = 16; // tiles per side

void* amalloc(size_t n)
{
    void* p = _aligned_malloc(n, 16);
    memset(p, 0, n);
    return p;
}

struct GaussScene {
    GaussSetup gs;
    const GaussLevel* lv;
    const void* coef;
    std::vector<void*> tiles, planes;
    // per worker: T buffers and one recursion state
    std::vector<std::vector<void*>> bufs;
    std::vector<void*> states;

    GaussScene(double sigma, int workers)
    {
        gauss_blur_setup(&gs, sigma, 0, 0);
        lv = &gs.level[0];
        coef = lv->use_double ? (const void*)lv->coef.d : (const void*)lv->coef.f;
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
        bufs.resize(workers);
        for (auto& b : bufs)
            for (int i = 0; i < T; i++) b.push_back(amalloc(32768));
        for (int w = 0; w < workers; w++) states.push_back(amalloc(32 * 128));
    }
    ~GaussScene()
    {
        for (void* p : tiles) _aligned_free(p);
        for (void* p : planes) _aligned_free(p);
        for (auto& b : bufs)
            for (void* p : b) _aligned_free(p);
        for (void* p : states) _aligned_free(p);
    }
    // vertical passes of tile column tx, with worker w's buffers
    void column(int tx, int w)
    {
        const GaussKernelSet& k = lv->kernels;
        void* st = states[w];
        memset(st, 0, 32 * 128);
        for (int ty = 0; ty < T; ty++) k.vc(bufs[w][ty], tiles[ty * T + tx], st, coef, 0, 32);
        memset(st, 0, 32 * 128);
        for (int ty = T - 1; ty >= 0; ty--) k.va(planes[ty * T + tx], bufs[w][ty], st, coef, 31, 32);
    }
    // horizontal passes of tile row ty
    void row(int ty, int w)
    {
        const GaussKernelSet& k = lv->kernels;
        void* st = states[w];
        memset(st, 0, 32 * 128);
        for (int tx = 0; tx < T; tx++) k.hc(bufs[w][tx], planes[ty * T + tx], st, coef, 0, 32);
        memset(st, 0, 32 * 128);
        for (int tx = T - 1; tx >= 0; tx--) k.ha(tiles[ty * T + tx], bufs[w][tx], st, coef, 31, 32);
    }
};

void bm_gauss(benchmark::State& state)
{
    GaussScene s((double)state.range(0), 1);
    for (auto _ : state) {
        for (int tx = 0; tx < T; tx++) s.column(tx, 0);
        for (int ty = 0; ty < T; ty++) s.row(ty, 0);
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter((double)state.iterations() * T * T * 1024 / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void bm_gauss_workers(benchmark::State& state)
{
    mem_init();
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    {
        GaussScene s((double)state.range(0), 1);
        GaussTileGrid grid = {s.tiles.data(), s.planes.data(), T, T};
        std::vector<void*> scratch;
        for (u32 w = 0; w < job_worker_count(); w++) scratch.push_back(amalloc(gauss_worker_scratch_size(T, T)));
        for (auto _ : state) {
            gauss_blur_tiles(s.lv, &grid, scratch.data());
            benchmark::ClobberMemory();
        }
        state.counters["MPix/s"] = benchmark::Counter((double)state.iterations() * T * T * 1024 / 1e6,
                                                      benchmark::Counter::kIsRate);
        state.counters["workers"] = (double)job_worker_count();
        for (void* p : scratch) _aligned_free(p);
    }
    job_pool_stop();
}

} // namespace

BENCHMARK(bm_gauss)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(bm_gauss_workers)->Arg(2)->Arg(8)->Arg(32)->UseRealTime();
BENCHMARK_MAIN();
