// Layer operations with history, each as one step followed by its undo: the
// duplicate and the delete of a 2048 x 2048 four-channel layer whose every
// tile is a block (4096 tiles: the copy shares or copies every tile, the
// delete records every tile), and a move of the bottom layer of a stack of
// 500 layers to the top (two order snapshots of 500 records). History in
// memory, all workers of the pool.
#include <benchmark/benchmark.h>

#include "document/canvas.h"
#include "document/compose.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "history/bench/benchhist.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerorder.h"
#include "history/pixop.h"
#include "history/undo.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

constexpr i32 kSide = 2048;
constexpr i32 kStack = 500;

struct Fixture {
    Canvas* canvas = nullptr;
    bool ok = false;
    explicit Fixture(i32 side)
    {
        job_set_worker_count(JOB_AFFINITY_NONE, 64);
        if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || tilework_create((i32)job_worker_count()) ||
            compose_init((i32)job_worker_count()))
            return;
        history_install_canvas_hooks();
        CanvasCreateParams p = {};
        p.format.width = p.format.height = side;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
        if (!canvas || !(canvas->history = history_create(false))) return;
        canvas->history->canvas = canvas;
        ok = true;
    }
    ~Fixture()
    {
        bench_canvas_close(canvas);
        compose_term();
        tilework_destroy();
        job_pool_stop();
    }
    // Releases what the undone steps hold, as the idle pass does.
    void settle()
    {
        bgtask_serve_inline(canvas->history);
        canvas_freetds(canvas);
    }
};

// Argument: 0 duplicate, 1 delete.
void bm_lifecycle(benchmark::State& state)
{
    const bool del = state.range(0) != 0;
    Fixture f(kSide);
    if (!f.ok) {
        state.SkipWithError("no canvas");
        return;
    }
    Layer* layer = f.canvas->current_pixel_layer;
    PixelOpJob job = {0, 0, kSide, kSide, 0, f.canvas, layer};
    bench_fill_blocks(job);
    const u32 id = layer->id;
    // The first run also fills the tile pools the copies draw from; the
    // figures are those of later runs.
    history_begin_session(f.canvas, 20, 0);
    layerop_duplicate_layer(f.canvas, layer, 0, layer, true, nullptr);
    history_end_session(f.canvas);
    history_undo_step(f.canvas);
    f.settle();
    for (auto _ : state) {
        Layer* l = canvas_find_layer(f.canvas, id);
        history_begin_session(f.canvas, 20, 0);
        if (del) layerop_delete_layer(f.canvas, l);
        else layerop_duplicate_layer(f.canvas, l, 0, l, true, nullptr);
        history_end_session(f.canvas);
        history_undo_step(f.canvas);
        state.PauseTiming();
        f.settle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (kSide / 32) * (kSide / 32));
    state.SetLabel(del ? "delete + undo" : "duplicate + undo");
    state.counters["workers"] = (double)job_worker_count();
}

void bm_reorder(benchmark::State& state)
{
    Fixture f(256);
    if (!f.ok) {
        state.SkipWithError("no canvas");
        return;
    }
    for (i32 k = 1; k < kStack; k++) {
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_NORM;
        canvas_layer_insert(f.canvas, f.canvas->layers.first, layer_create(f.canvas, &p, 0));
    }
    if (!f.canvas->arrays[0]) f.canvas->arrays[0] = sarray_create();
    for (auto _ : state) {
        sarray_reset(f.canvas->arrays[0]);
        sarray_set(f.canvas->arrays[0], 0, f.canvas->layers.last);
        history_begin_session(f.canvas, 20, 0);
        layerop_reorder_layers(f.canvas, f.canvas->layers.first, REORDER_BEFORE);
        history_end_session(f.canvas);
        history_undo_step(f.canvas);
    }
    state.SetItemsProcessed(state.iterations() * kStack);
    state.SetLabel("move + undo, 500 layers");
}

} // namespace

BENCHMARK(bm_lifecycle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_reorder)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (mem_init() || tilepool_init() || history_tables_init()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    history_tables_term();
    tilepool_term();
    return 0;
}
