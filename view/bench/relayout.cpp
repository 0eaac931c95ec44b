// A 3840 x 2160 client with all workers: the keeping relayout (mode 1) per
// scroll step in block mode, and the direct-mode screen shift, the parallel
// copy of every block from the front to the back buffer.
#include <benchmark/benchmark.h>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "view/viewcore.h"

namespace {

constexpr i32 k_client_w = 3840, k_client_h = 2160;

ViewRender* start(ViewTransform* t)
{
    mem_init();
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    view_module_init();
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, nullptr, 96);
    *t = {};
    t->canvas_width = t->canvas_height = 60000;
    double c[2] = {30000, 30000};
    view_xform_set(t, 0x10000, 0, 0, 0, c);
    // On a block boundary, so that one block of scroll either way shifts the
    // screen buffer by one block (the shift rounds toward zero).
    t->origin_x = t->origin_y = 118 * VIEW_BLOCK;
    view_xform_set_client(t, k_client_w / 2, k_client_h / 2, k_client_w, k_client_h, &t->visible);
    view_render_set_geometry(r, 2, t);
    return r;
}

void stop(ViewRender* r)
{
    view_render_free(&r);
    view_module_term();
    job_pool_stop();
}

// Scroll steps of range(0) pixels to and fro (so the area stays in place).
void BM_relayout_scroll_step(benchmark::State& state)
{
    ViewTransform t;
    ViewRender* r = start(&t);
    const i32 step = (i32)state.range(0);
    i32 sign = 1;
    for (auto _ : state) {
        view_xform_scroll(&t, sign * step, sign * step / 2);
        view_xform_set_client(&t, k_client_w / 2, k_client_h / 2, k_client_w, k_client_h, &t.visible);
        view_render_set_geometry(r, 1, &t);
        sign = -sign;
    }
    state.counters["workers"] = (double)job_worker_count();
    stop(r);
}
BENCHMARK(BM_relayout_scroll_step)->Arg(16)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// One block column of shift, to and fro; bytes are the blocks' pixels and
// selection bits moved.
void BM_direct_screen_shift(benchmark::State& state)
{
    ViewTransform t;
    ViewRender* r = start(&t);
    view_render_set_direct(r, 1);
    const DisplayTileMap* m = r->map;
    i64 blocks = 0;
    for (i32 i = 0; i < m->cap_x * m->cap_y; i++) blocks += m->block[i] > VIEW_BLOCK_OUTSIDE;
    i32 sign = 1;
    for (auto _ : state) {
        r->xform.origin_x += sign * VIEW_BLOCK;
        view_screen_follow_origin(r, r->map, 1);
        sign = -sign;
    }
    state.SetBytesProcessed(state.iterations() * blocks * (VIEW_BLOCK * VIEW_BLOCK * 4 + VIEW_BLOCK_TILES * 512));
    state.counters["blocks"] = (double)blocks;
    state.counters["workers"] = (double)job_worker_count();
    stop(r);
}
BENCHMARK(BM_direct_screen_shift)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
