// Canvas resampling of a 4000 x 3000 layer of blocks, per kernel: every
// pixel format with Nearest, Bilinear and Lanczos 3 through the weight
// tables (enlarged 1.5 times) and Bilinear and Lanczos 3 with the direct
// formulas (reduced 10 times), with one worker and with all of them. Items
// are source pixels (Mpixels/s of the layer); the counter gives the
// destination pixels.
#include <benchmark/benchmark.h>

#include <windows.h>

#include "document/canvas.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/bench/benchhist.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"
#include "transform/resample.h"
#include "transform/resample_run.h"

namespace {

constexpr i32 kWidth = 4000, kHeight = 3000;

// The layer of the format on a canvas large enough for the result.
Layer* layer_of(Canvas* c, u32 format) { return format == PF_FORMAT_MONO16 ? c->selection_layer : c->current_pixel_layer; }

// The source's blocks become the kept copies and the tiles empty, as the
// resample expects them.
void keep_content(TileGrid* g)
{
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            if ((g->flag_plane[r][c] & TILE_STATE_MASK) != TILE_BLOCK) continue;
            g->kept_plane[r][c] = g->slot_plane[r][c];
            g->slot_plane[r][c] = 0;
            g->flag_plane[r][c] = TILE_KEPT_BLOCK;
        }
    for (i32 r = g->top; r < g->bottom; r++)
        memcpy(g->saved_flags_plane[r] + g->left, g->flag_plane[r] + g->left, (size_t)g->width);
}

// The written tiles released, back to the kept state.
void drop_result(TileGrid* g)
{
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            if ((g->flag_plane[r][c] & TILE_STATE_MASK) == TILE_BLOCK)
                g->format->tile_free((u32)job_stripe_owner((i32)job_worker_count(), r), (void*)(uintptr_t)g->slot_plane[r][c]);
            g->slot_plane[r][c] = 0;
            g->flag_plane[r][c] = g->saved_flags_plane[r][c];
        }
}

void bm_resample(benchmark::State& state)
{
    const u32 format = (u32)state.range(0), mode = (u32)state.range(1);
    const bool reduce = state.range(2) != 0;
    if (!bench_pool_start(state.range(3))) {
        state.SkipWithError("no worker pool");
        return;
    }
    const i32 w = reduce ? kWidth / 10 : kWidth * 3 / 2, h = reduce ? kHeight / 10 : kHeight * 3 / 2;
    CanvasCreateParams p = {};
    p.format.color_mode = format == PF_FORMAT_DUAL16X2 ? 1 : 0;
    p.format.width = w > kWidth ? w : kWidth;
    p.format.height = h > kHeight ? h : kHeight;
    p.format.resolution = 1857713;
    Canvas* canvas = canvas_create(&p, CANVAS_CREATE_LAYER | CANVAS_CREATE_SELECTION | CANVAS_CREATE_UNLISTED);
    Layer* layer = canvas ? layer_of(canvas, format) : nullptr;
    if (!layer) {
        state.SkipWithError("no canvas");
        return;
    }
    bench_fill_blocks({0, 0, kWidth, kHeight, 0, canvas, layer});
    keep_content(layer->levels[0]);
    CanvasFormat from = canvas->format, to = canvas->format;
    from.width = kWidth;
    from.height = kHeight;
    to.width = w;
    to.height = h;
    resample_collect_layers(canvas);
    Rect d, s;
    i64 total = 0;
    const u8 tables = resample_prepare(canvas, &to, &from, &canvas->resample_geometry, &total, &d, &s);
    resample_layer_pick(layer, mode, tables);
    for (auto _ : state) {
        resample_run(canvas, &d, &s, mode, nullptr, false);
        state.PauseTiming();
        drop_result(layer->levels[0]);
        state.ResumeTiming();
    }
    state.SetItemsProcessed((i64)state.iterations() * kWidth * kHeight);
    state.counters["dst_Mpx"] = (double)(d.right - d.left) * (d.bottom - d.top) / 1e6;
    state.counters["workers"] = (double)job_worker_count();
    state.counters["tables"] = tables;
    resample_release(canvas);
    canvas_destroy(&canvas);
    tilework_destroy();
    job_pool_stop();
}

void kernel_args(benchmark::internal::Benchmark* b)
{
    for (int workers : {1, 0})
        for (int format : {PF_FORMAT_COLOR16X4, PF_FORMAT_DUAL16X2, PF_FORMAT_MONO16}) {
            for (int mode : {0, 1, 4}) b->Args({format, mode, 0, workers});
            for (int mode : {1, 4}) b->Args({format, mode, 1, workers});
        }
}

} // namespace

// Arguments: format (0 colour, 1 grey, 2 one channel), mode (0 nearest,
// 1 bilinear, 4 Lanczos 3), 1 reduced 10 times (direct) or 0 enlarged 1.5
// times (tables), workers (1, or 0 for all).
BENCHMARK(bm_resample)->Apply(kernel_args)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (mem_init() || tilepool_init()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tilepool_term();
    return 0;
}
