// Whole-canvas integration throughput: a 4096 x 4096 canvas of 10 layers
// (mixed blend modes, an isolated folder, a faded pass-through folder and a
// clip group; per layer 3/8 of the tiles random blocks, 3/8 solid, the rest
// empty) integrated into 8-bit images of all eleven levels by one worker and
// by one worker per core. Reports megapixels of the canvas per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/bench/benchpix.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/integrate.h"
#include "document/layertiles.h"
#include "foundation/cpu.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/misc.h"
#include "pixel/pixel_format.h"

namespace {

// 128 tiles a side, so 16384 tiles in each raster layer.
constexpr i32 kSize = 4096;

// Owns a canvas from canvas_create, so it has to be gone before canvas_core_term and tilepool_term
// run.
struct Stack {
    Canvas* c = nullptr;
    Stack()
    {
        CanvasCreateParams p = {};
        p.format.width = p.format.height = kSize;
        p.format.resolution = 1857713;
        c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        struct Spec {
            u32 type;
            u8 depth;
            i32 blend, opacity, clip;
        } specs[] = {
            {LAYER_TYPE_NORM, 0, BLEND_SCREEN, 80, 0},    {LAYER_TYPE_FOLD, 0, BLEND_NORMAL, 70, 0},
            {LAYER_TYPE_NORM, 1, BLEND_MULTIPLY, 100, 0}, {LAYER_TYPE_NORM, 1, BLEND_OVERLAY, 90, 0},
            {LAYER_TYPE_FOLD, 0, BLEND_PASS, 60, 0},      {LAYER_TYPE_NORM, 1, BLEND_SOFT_LIGHT, 100, 1},
            {LAYER_TYPE_NORM, 1, BLEND_DARKEN, 100, 0},   {LAYER_TYPE_NORM, 0, BLEND_HARD_LIGHT, 50, 0},
            {LAYER_TYPE_NORM, 0, BLEND_COLOR, 100, 0},    {LAYER_TYPE_NORM, 0, BLEND_NORMAL, 100, 0},
        };
        std::vector<u64> px(1024);
        u64 seed = 0;
        const i32 tiles = kSize / 32;
        for (const Spec& s : specs) {
            LayerCreateParams lp = {};
            lp.type = s.type;
            Layer* l = layer_create(c, &lp, 0);
            l->folder_depth = s.depth;
            l->attrs[LAYER_ATTR_BLND] = s.blend;
            l->attrs[LAYER_ATTR_OPAC] = s.opacity;
            l->attrs[LAYER_ATTR_CGRP] = s.clip;
            canvas_layer_insert(c, nullptr, l);
            if (s.type == LAYER_TYPE_FOLD) continue;
            for (i32 r = 0; r < tiles; r++)
                for (i32 t = 0; t < tiles; t++) {
                    // One hash per tile picks its kind and also seeds its colours, so the mix of
                    // tiles is the same in every run and for any number of workers.
                    const u64 h = bench_mix(++seed);
                    const u32 kind = (u32)(h % 8);
                    // Of the remainders 0 .. 7, 0 and 1 leave the tile empty, 2 .. 4 make it solid
                    // and 5 .. 7 fill it with random pixels. A hash of 11 gives 3, a solid tile.
                    if (kind < 2) continue;
                    if (kind < 5) {
                        layer_fill_rect(l, t * 32, r * 32, t * 32 + 32, r * 32 + 32, bench_colour(h));
                        continue;
                    }
                    // The tile's hash plus the pixel index is hashed again, so neighbouring pixels
                    // are unrelated and the block is not one flat colour.
                    for (int i = 0; i < 1024; i++) px[i] = bench_colour(bench_mix(h + (u64)i));
                    layer_write_rect(l, t * 32, r * 32, t * 32 + 32, r * 32 + 32, px.data(), 32);
                }
        }
        canvas_rebuild_composition(c);
    }
    ~Stack() { canvas_destroy(&c); }
};

// Setup runs from memory and tile pool to workers to canvas core, and the teardown after the inner
// block goes back the other way. Only canvas_integrate is timed.
void run(benchmark::State& state, i32 workers)
{
    mem_init();
    tilepool_init();
    job_set_worker_count_exact(workers);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    canvas_core_init();
    // These callbacks cast the Image32 pointer back to BenchImage, so while they are installed
    // each target image must be a BenchImage.
    display_services.image_block = bench_image_block;
    display_services.image_fill = bench_image_fill;
    {
        Stack s;
        std::vector<BenchImage*> images;
        // One job serves all iterations, which write into the same eleven images again and again.
        IntegrationJob job = {};
        job.canvas = s.c;
        job.tile_writer = pxconv_color16x4_to_bgra8;
        job.build_levels = 1;
        job.background_kind = INTEGRATE_BG_DEFAULT;
        i32 w = kSize, h = kSize;
        // Each level halves the one before, rounding up and never below 1: 4096, 2048 and so on
        // down to 4 at level 10. An odd side of 5 would give 3.
        for (i32 L = 0; L < 11; L++) {
            images.push_back(new BenchImage(w, h));
            job.targets[L] = reinterpret_cast<Image32*>(images.back());
            w = (w + 1) / 2 > 1 ? (w + 1) / 2 : 1;
            h = (h + 1) / 2 > 1 ? (h + 1) / 2 : 1;
        }
        for (auto _ : state) canvas_integrate(&job);
        // Counts the canvas pixels once, not those of the smaller levels: 4096 x 4096 is about
        // 16.8 megapixels an iteration, so 10 iterations in 2 s report about 84.
        state.counters["Mpixels/s"] =
            benchmark::Counter((double)state.iterations() * kSize * kSize / 1e6, benchmark::Counter::kIsRate);
        state.counters["workers"] = workers;
        // The job still holds these pointers, so no integration may follow.
        for (BenchImage* im : images) delete im;
    }
    display_services = {};
    canvas_core_term();
    compose_term();
    job_pool_stop();
    tilepool_term();
}

void BM_integrate_one_worker(benchmark::State& state) { run(state, 1); }
void BM_integrate_all_workers(benchmark::State& state)
{
    cpu_init();
    run(state, cpu_topology.core_count ? (i32)cpu_topology.core_count : 1);
}

} // namespace

// An iteration over the whole canvas is long, so at least two seconds are run to average over
// several of them.
BENCHMARK(BM_integrate_one_worker)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_integrate_all_workers)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
