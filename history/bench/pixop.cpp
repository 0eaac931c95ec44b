// Layer pixel operations over a 4096 x 4096 four-channel layer of blocks:
// tiles per second of the copy-on-write access alone (every tile replaced by
// a value, the old block kept) and of a pixel operation through the worker
// pattern (every tile copied on first touch, painted in part, tested for a
// uniform result), with 1 worker and with all of them.
#include <benchmark/benchmark.h>

#include <windows.h>

#include "document/canvas.h"
#include "document/tileaccess.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/bench/benchhist.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/tiles.h"
#include "pixel/pixel_format.h"

namespace {

constexpr i32 kSide = 4096;

struct OpJob {
    PixelOpJob base;
    bool paint; // else a value replaces every tile
};

void op_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (OpJob*)data;
    TileGrid* g = job->base.layer->levels[0];
    const PixelFormat* pf = g->format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step) {
        u8* flags = g->flag_plane[r];
        u64* slots = g->slot_plane[r];
        u64* kept = g->kept_plane[r];
        for (i32 c = t.first_column; c < t.end_column; c++) {
            if (!job->paint) {
                flags[c] = (u8)tile_write_access(&slots[c], &kept[c], flags[c], false, job->base.value, pf, (u32)i);
                continue;
            }
            flags[c] = (u8)tile_write_access(&slots[c], &kept[c], flags[c], true, 0, pf, (u32)i);
            pf->fill_rect((void*)(uintptr_t)slots[c], 4, 4, 20, 20, job->base.value);
            flags[c] = (u8)tile_collapse_uniform((u32)i, pf, flags[c], &slots[c]);
        }
    }
}

// Puts the kept blocks back, as a roll-back would (not timed).
void restore_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (OpJob*)data;
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u8& f = g->flag_plane[r][c];
            if ((f & TILE_STATE_MASK) == TILE_BLOCK) g->format->tile_free((u32)i, (void*)(uintptr_t)g->slot_plane[r][c]);
            g->slot_plane[r][c] = g->kept_plane[r][c];
            g->kept_plane[r][c] = 0;
            f = TILE_BLOCK;
        }
}

void bm_layer_op(benchmark::State& state)
{
    const bool paint = state.range(0) != 0;
    if (!bench_pool_start(state.range(1))) {
        state.SkipWithError("no worker pool");
        return;
    }
    Canvas* canvas = bench_layer_canvas(kSide);
    Layer* layer = canvas ? canvas->current_pixel_layer : nullptr;
    if (!layer) {
        state.SkipWithError("no canvas");
        return;
    }
    OpJob job = {{0, 0, kSide, kSide, 0x4000300020001000ull, canvas, layer}, paint};
    bench_fill_blocks(job.base);
    // One untimed pass, so the pools already hold the copies' blocks and the
    // figures do not include committing their pages.
    pixop_run(&job.base, op_worker);
    pixop_run(&job.base, restore_worker);
    for (auto _ : state) {
        pixop_run(&job.base, op_worker);
        state.PauseTiming();
        pixop_run(&job.base, restore_worker);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (kSide / 32) * (kSide / 32));
    state.counters["workers"] = (double)job_worker_count();
    canvas_destroy(&canvas);
    tilework_destroy();
    job_pool_stop();
}

} // namespace

// The snapshots of a finished step over every tile of the layer (the step's
// before, after and swap entries, sharing the blocks), timed alone; the
// operation before and the roll-back after are not.
void bm_step_snapshot(benchmark::State& state)
{
    const i32 workers = state.range(0) ? (i32)state.range(0) : 64;
    job_set_worker_count(JOB_AFFINITY_NONE, workers);
    if (job_pool_start(nullptr, JOB_AFFINITY_NONE) || tilework_create((i32)job_worker_count()) ||
        history_tables_init()) {
        state.SkipWithError("no worker pool");
        return;
    }
    CanvasCreateParams p = {};
    p.format.width = p.format.height = kSide;
    p.format.resolution = 1857713;
    Canvas* canvas = canvas_create(&p, CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    Layer* layer = canvas ? canvas->current_pixel_layer : nullptr;
    if (!layer || !(canvas->history = history_create(false))) {
        state.SkipWithError("no canvas");
        return;
    }
    canvas->history->canvas = canvas;
    OpJob job = {{0, 0, kSide, kSide, 0x4000300020001000ull, canvas, layer}, true};
    bench_fill_blocks(job.base);
    for (auto _ : state) {
        state.PauseTiming();
        history_begin_session(canvas, 2, 0);
        HistoryAction* a = history_add_action(canvas, layer, HAT_PAINT);
        pixop_run(&job.base, op_worker);
        const Rect all = {0, 0, kSide, kSide};
        history_action_add_rect(a, canvas, layer, &all);
        state.ResumeTiming();
        history_snapshot_shared_tiles(canvas, layer, a);
        state.PauseTiming();
        history_tiles_rollback(canvas, layer, a);
        a->state = 0;
        history_end_session(canvas);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (kSide / 32) * (kSide / 32));
    state.counters["workers"] = (double)job_worker_count();
    history_free(canvas->history);
    canvas->history = nullptr;
    canvas_destroy(&canvas);
    history_tables_term();
    tilework_destroy();
    job_pool_stop();
}

// Argument pairs: (0 access only, 1 pixel operation) x (1 worker, 0 all).
BENCHMARK(bm_step_snapshot)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_layer_op)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (mem_init() || tilepool_init()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tilepool_term();
    return 0;
}
