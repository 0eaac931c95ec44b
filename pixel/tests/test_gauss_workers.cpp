// The Gaussian driven over a grid of tiles on the worker pool: the same bits
// with 1, 2, 3 and 8 workers, and the same as a plain serial drive of the
// kernels (columns, then rows), for the single and double sets and for the
// colour and grey layouts, on a grid that is not square.
#include <malloc.h>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/gauss.h"

namespace {

const i32 TX = 5, TY = 7;

// Tiles at an 8-byte offset from 16-byte alignment when `odd` (streamed
// stores cannot take them and must step aside).
struct Grid {
    std::vector<void*> tiles, planes, blocks;
    explicit Grid(bool odd = false)
    {
        for (i32 i = 0; i < TX * TY; i++) {
            blocks.push_back(_aligned_malloc(8192 + 16, 16));
            tiles.push_back((u8*)blocks.back() + (odd ? 8 : 0));
            planes.push_back(_aligned_malloc(16384, 16));
            memset(planes.back(), 0, 16384);
        }
    }
    ~Grid()
    {
        for (void* p : blocks) _aligned_free(p);
        for (void* p : planes) _aligned_free(p);
    }
    void fill(u32 seed)
    {
        // noise with a few hard edges so that neighbouring tiles matter
        for (i32 i = 0; i < TX * TY; i++) {
            u16* t = (u16*)tiles[i];
            for (i32 p = 0; p < 4096; p++) {
                seed = seed * 1664525u + 1013904223u;
                u16 a = (i % 3 == 0) ? 0 : (u16)((seed >> 8) % 0x4001);
                t[p] = (p & 3) == 3 ? a : (u16)(((seed >> 20) % 0x4001) * a / 0x4000);
            }
        }
    }
    std::vector<u8> bytes() const
    {
        std::vector<u8> out;
        for (void* p : tiles) out.insert(out.end(), (u8*)p, (u8*)p + 8192);
        return out;
    }
};

// The plain drive the pooled one must match.
void serial_blur(const GaussLevel* lv, Grid& g)
{
    const GaussKernelSet& k = lv->kernels;
    const void* coef = lv->use_double ? (const void*)lv->coef.d : (const void*)lv->coef.f;
    void* st = _aligned_malloc(GAUSS_STATE_BYTES, 16);
    std::vector<void*> buf;
    for (i32 i = 0; i < (TX > TY ? TX : TY); i++) buf.push_back(_aligned_malloc(GAUSS_BUFFER_BYTES, 16));
    for (i32 tx = 0; tx < TX; tx++) {
        memset(st, 0, GAUSS_STATE_BYTES);
        for (i32 ty = 0; ty < TY; ty++) k.vc(buf[ty], g.tiles[ty * TX + tx], st, coef, 0, 32);
        memset(st, 0, GAUSS_STATE_BYTES);
        for (i32 ty = TY - 1; ty >= 0; ty--) k.va(g.planes[ty * TX + tx], buf[ty], st, coef, 31, 32);
    }
    for (i32 ty = 0; ty < TY; ty++) {
        memset(st, 0, GAUSS_STATE_BYTES);
        for (i32 tx = 0; tx < TX; tx++) k.hc(buf[tx], g.planes[ty * TX + tx], st, coef, 0, 32);
        memset(st, 0, GAUSS_STATE_BYTES);
        for (i32 tx = TX - 1; tx >= 0; tx--) k.ha(g.tiles[ty * TX + tx], buf[tx], st, coef, 31, 32);
    }
    for (void* p : buf) _aligned_free(p);
    _aligned_free(st);
}

std::vector<u8> pooled_blur(const GaussLevel* lv, i32 workers, u32 seed, bool odd)
{
    job_set_worker_count_exact(workers);
    EXPECT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    EXPECT_EQ((i32)job_worker_count(), workers);
    std::vector<void*> scratch;
    for (u32 w = 0; w < job_worker_count(); w++) {
        scratch.push_back(_aligned_malloc(gauss_worker_scratch_size(TX, TY), 16));
        memset(scratch.back(), 0xCD, gauss_worker_scratch_size(TX, TY)); // stale data must not leak in
    }
    Grid g(odd);
    g.fill(seed);
    GaussTileGrid grid = {g.tiles.data(), g.planes.data(), TX, TY};
    // twice over the same scratch: nothing of one blur may reach the next
    gauss_blur_tiles(lv, &grid, scratch.data());
    g.fill(seed);
    gauss_blur_tiles(lv, &grid, scratch.data());
    for (void* p : scratch) _aligned_free(p);
    job_pool_stop();
    job_set_worker_count_exact(1);
    return g.bytes();
}

TEST(GaussWorkers, SameBitsWithAnyWorkerCount)
{
    mem_init();
    struct Case {
        double sigma;
        u32 format;
        bool odd;
    } cases[] = {{2.0, 0, false}, {8.0, 0, false}, {3.0, 1, false}, {20.0, 1, false}, {2.0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " format " << c.format << (c.odd ? " unaligned" : ""));
        GaussSetup gs;
        gauss_blur_setup(&gs, c.sigma, c.format, 0);
        const GaussLevel* lv = &gs.level[0];
        Grid ref;
        ref.fill(7);
        std::vector<u8> input = ref.bytes();
        serial_blur(lv, ref);
        std::vector<u8> want = ref.bytes();
        ASSERT_NE(want, input); // the blur changed the image
        for (i32 n : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << n << " workers");
            EXPECT_TRUE(pooled_blur(lv, n, 7, c.odd) == want);
        }
    }
}

} // namespace
