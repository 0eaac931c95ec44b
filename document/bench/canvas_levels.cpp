// Marking a whole canvas changed and carrying the marks up the eleven
// levels (what every full invalidation costs), and one idle pass over a
// canvas with nothing left to do.
#include <benchmark/benchmark.h>

#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "foundation/mem.h"

static Canvas* make(i32 side)
{
    mem_init();
    tilepool_init();
    CanvasCreateParams p = {};
    p.format.width = p.format.height = side;
    p.format.resolution = 1857713;
    return canvas_create(&p, 0);
}

static void done(Canvas* c)
{
    canvas_destroy(&c);
    tilepool_term();
}

static void BM_mark_and_propagate(benchmark::State& state)
{
    const i32 side = (i32)state.range(0);
    Canvas* c = make(side);
    for (auto _ : state) {
        canvas_mark_level_tiles(c, &c->rect, 0, LEVEL_TILE_CHANGED);
        canvas_update_mip_levels(c, &c->rect);
    }
    const i64 tiles = (i64)c->tiles_x * c->tiles_y;
    state.SetItemsProcessed(state.iterations() * tiles);
    done(c);
}
BENCHMARK(BM_mark_and_propagate)->Arg(2048)->Arg(8192);

static void BM_idle_pass_with_flags_only(benchmark::State& state)
{
    Canvas* c = make(4096);
    canvas_hooks = {};
    idle_requests = 0; // no pool upkeep left over from earlier canvases
    for (auto _ : state) {
        canvas_invalidate_all(c);
        benchmark::DoNotOptimize(canvas_idle_update());
    }
    done(c);
}
BENCHMARK(BM_idle_pass_with_flags_only);

BENCHMARK_MAIN();
