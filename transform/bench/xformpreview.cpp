// One preview step of a layer transform on a 2048 x 2048 four-channel
// layer of blocks: the layer painted anew from its copy at the begin through
// a frame turned a little further each time and scaled by 1.25, inside the
// transform's open step, nearest (a drag) and bilinear (the end of a
// change, the apply), with 1 worker and with all of them: steps per second
// and output tiles per second.
#include <benchmark/benchmark.h>

#include <windows.h>

#include "document/canvas.h"
#include "document/session.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/bench/benchhist.h"
#include "pixel/tilepool.h"
#include "transform/xformsample.h"
#include "transform/xformsession.h"

#include <cmath>

namespace {

constexpr i32 kSide = 2048;

// Scale k and turn a about the layer's centre.
XformFrame turned(double a, double k)
{
    XformFrame f;
    const Rect source = {0, 0, kSide, kSide};
    xform_frame_reset(&f, &source);
    const double c = kSide / 2.0, cs = k * std::cos(a), sn = k * std::sin(a);
    const double m[6] = {cs, -sn, c - cs * c + sn * c, sn, cs, c - sn * c - cs * c};
    for (int i = 0; i < 6; i++) f.m[i] = m[i];
    return f;
}

void bm_xform_preview_step(benchmark::State& state)
{
    const u32 interp = (u32)state.range(0);
    Canvas* canvas = nullptr;
    if (!bench_pool_start(state.range(1)) || history_tables_init() || !(canvas = bench_canvas_open(kSide, kSide))) {
        state.SkipWithError("no pool or canvas");
        return;
    }
    Layer* layer = canvas->current_pixel_layer;
    bench_fill_blocks({0, 0, kSide, kSide, 0, canvas, layer});
    // Shown, as a layer of a listed canvas is once composed.
    layer->visible = layer->effective_visible = 1;
    xform_session = {};
    xform_session.canvas = canvas;
    Session begin = {};
    begin.object = canvas;
    begin.data = &xform_session;
    xform_session_begin(&begin);
    i64 tiles = 0, step = 0;
    while (xform_session.started && state.KeepRunning()) {
        const XformFrame f = turned(0.5 + 0.01 * (double)step++, 1.25);
        xform_preview_render(canvas, &xform_session, &f, interp);
        const Rect b = xform_frame_bounds(&f);
        tiles += (i64)((b.right - b.left + 31) / 32) * ((b.bottom - b.top + 31) / 32);
    }
    if (!xform_session.started) state.SkipWithError("the transform did not begin");
    state.SetItemsProcessed(tiles);
    state.counters["workers"] = (double)job_worker_count();
    // Cancelled: the step rolls back.
    xform_session.commit = 0;
    xform_session_apply(&begin);
    bench_canvas_close(canvas);
    history_tables_term();
    tilework_destroy();
    job_pool_stop();
}

} // namespace

// Argument pairs: (0 nearest, 1 bilinear) x (1 worker, 0 all).
BENCHMARK(bm_xform_preview_step)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    const bool ready = !mem_init() && !tilepool_init();
    if (ready) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        tilepool_term();
    }
    return ready ? 0 : 1;
}
