// Dragging a 4096 x 4096 raster layer (3/8 of its tiles random blocks, 3/8
// solid, the rest empty) with the move engine: one frame is one pointer step
// (the offset applied, the moved area marked) and the display render of that
// area at the display level through the moved tile source, by one worker
// per core. Display level 0 shows a 1920 x 1080 view; level 2 the whole
// canvas (1024 x 1024 on screen). Reports frames per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "document/bench/benchpix.h"
#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "document/move.h"
#include "document/moveint.h"
#include "document/tilework.h"
#include "foundation/cpu.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"

namespace {

constexpr i32 kSize = 4096;

void run(benchmark::State& state, i32 level, const Rect& view)
{
    mem_init();
    tilepool_init();
    cpu_init();
    const i32 workers = cpu_topology.core_count ? (i32)cpu_topology.core_count : 1;
    job_set_worker_count_exact(workers);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    tilework_create(workers);
    canvas_core_init();
    display_services.image_block = bench_image_block;
    display_services.image_fill = bench_image_fill;
    {
        CanvasCreateParams p = {};
        p.format.width = p.format.height = kSize;
        p.format.resolution = 1857713;
        Canvas* c = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_LAYER);
        Layer* l = c->current_pixel_layer;
        std::vector<u64> px(1024);
        u64 seed = 0;
        for (i32 r = 0; r < kSize / 32; r++)
            for (i32 t = 0; t < kSize / 32; t++) {
                const u64 h = bench_mix(++seed);
                const u32 kind = (u32)(h % 8);
                if (kind < 2) continue;
                if (kind < 5) {
                    layer_fill_rect(l, t * 32, r * 32, t * 32 + 32, r * 32 + 32, bench_colour(h));
                    continue;
                }
                for (int i = 0; i < 1024; i++) px[i] = bench_colour(bench_mix(h + (u64)i));
                layer_write_rect(l, t * 32, r * 32, t * 32 + 32, r * 32 + 32, px.data(), 32);
            }
        layer_refresh_rect(c, l, nullptr);
        canvas_rebuild_composition(c);
        std::vector<BenchImage*> images;
        for (i32 L = 0; L < CANVAS_LEVELS; L++) {
            const i32 s = (kSize + (1 << L) - 1) >> L;
            images.push_back(new BenchImage(s, s));
            c->display_images[L] = reinterpret_cast<Image32*>(images.back());
        }
        c->display_level = level;
        c->view_rect = view;
        if (!c->arrays[0]) c->arrays[0] = sarray_create();
        sarray_reset(c->arrays[0]);
        sarray_set(c->arrays[0], 0, l);
        layer_move_begin(c, level, false);
        canvas_move_state(c)->start_x = canvas_move_state(c)->start_y = 0;
        i32 step = 0;
        for (auto _ : state) {
            // The pointer moves 3 screen pixels right and 2 down a frame.
            step++;
            const i32 x = (3 * step) << level, y = (2 * step) << level;
            layer_move_apply_offset(c, (u64)(u32)x | (u64)(u32)y << 32, nullptr);
            Rect r;
            layer_move_redraw(c, &r);
            if (level > 0) canvas_push_display_marks(c, &r);
            display_render_launch(c, (u32)level, &r, false, LEVEL_TILE_COMPOSED);
        }
        state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
        state.counters["workers"] = workers;
        layer_move_cancel(c);
        for (i32 L = 0; L < CANVAS_LEVELS; L++) c->display_images[L] = nullptr;
        for (BenchImage* im : images) delete im;
        canvas_destroy(&c);
    }
    display_services = {};
    canvas_core_term();
    compose_term();
    tilework_destroy();
    job_pool_stop();
    tilepool_term();
}

void BM_drag_level0_view_1920x1080(benchmark::State& state) { run(state, 0, {0, 0, 1920, 1080}); }
void BM_drag_level2_whole_canvas(benchmark::State& state) { run(state, 2, {0, 0, kSize, kSize}); }

} // namespace

BENCHMARK(BM_drag_level0_view_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_drag_level2_whole_canvas)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
