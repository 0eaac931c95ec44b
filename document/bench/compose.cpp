// Tile compositing throughput: a 10-layer stack of mixed blend modes (with
// an isolated folder, a faded pass-through folder and a clip group) over
// 16 x 16 tiles of random pixels, composed into a grid by one worker and by
// one worker per core. Reports tiles composited per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "document/canvas.h"
#include "document/bench/benchpix.h"
#include "document/compose.h"
#include "document/layertiles.h"
#include "foundation/cpu.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/pixel_format.h"

namespace {

constexpr i32 kTiles = 16;

// The canvas is set up field by field rather than by canvas_create, so the destructor hands back
// only the layers; the struct itself needs no canvas_destroy.
struct Stack {
    Canvas c = {};
    // Lives beside the canvas and is pointed to by c.layers.id_table, so a copied Stack would
    // still use the table of the original.
    Layer* table[LAYER_ID_BUCKETS] = {};

    Stack()
    {
        c.layers.id_table = table;
        c.width = c.height = kTiles * 32;
        c.rect = {0, 0, c.width, c.height};
        c.work_area = {-65536, -65536, 65536, 65536};
        c.tiles_x = c.tiles_y = kTiles;
        c.next_layer_id = 1;
        c.pixel_format = &pf_color16x4;
        // Each folder row is followed by its two rows of depth 1. The clip flag is set on the soft
        // light row alone, inside the pass-through folder.
        struct Spec {
            u32 type;
            u8 depth;
            i32 blend, opacity, clip;
        } specs[] = {
            {LAYER_TYPE_NORM, 0, BLEND_SCREEN, 80, 0},      {LAYER_TYPE_FOLD, 0, BLEND_NORMAL, 70, 0},
            {LAYER_TYPE_NORM, 1, BLEND_MULTIPLY, 100, 0},   {LAYER_TYPE_NORM, 1, BLEND_OVERLAY, 90, 0},
            {LAYER_TYPE_FOLD, 0, BLEND_PASS, 60, 0},        {LAYER_TYPE_NORM, 1, BLEND_SOFT_LIGHT, 100, 1},
            {LAYER_TYPE_NORM, 1, BLEND_DARKEN, 100, 0},     {LAYER_TYPE_NORM, 0, BLEND_HARD_LIGHT, 50, 0},
            {LAYER_TYPE_NORM, 0, BLEND_COLOR, 100, 0},      {LAYER_TYPE_NORM, 0, BLEND_NORMAL, 100, 0},
        };
        std::vector<u64> px(1024);
        u64 seed = 0;
        for (const Spec& s : specs) {
            LayerCreateParams p = {};
            p.type = s.type;
            Layer* l = layer_create(&c, &p, 0);
            l->folder_depth = s.depth;
            l->attrs[LAYER_ATTR_BLND] = s.blend;
            l->attrs[LAYER_ATTR_OPAC] = s.opacity;
            l->attrs[LAYER_ATTR_CGRP] = s.clip;
            canvas_layer_insert(&c, nullptr, l);
            if (s.type == LAYER_TYPE_FOLD) continue;
            for (i32 r = 0; r < kTiles; r++)
                for (i32 t = 0; t < kTiles; t++) {
                    // The seed runs on across layers and starts at 0 in each Stack, so layers
                    // differ from one another while both benchmarks compose the same pixels.
                    const u64 h = bench_mix(++seed);
                    if (h % 4 == 0) continue; // some empty tiles
                    for (int i = 0; i < 1024; i++) px[i] = bench_colour(bench_mix(h + (u64)i));
                    // For t = 2, r = 1 this writes x 64 .. 96, y 32 .. 64, from 32 rows of 32
                    // pixels in px.
                    layer_write_rect(l, t * 32, r * 32, t * 32 + 32, r * 32 + 32, px.data(), 32);
                }
        }
        // Runs once, after the last layer and its attributes are in place, and so stays outside
        // the timed loop.
        canvas_rebuild_composition(&c);
    }
    ~Stack() { canvas_destroy_layers(&c); }
};

void run(benchmark::State& state, i32 workers)
{
    mem_init();
    tilepool_init();
    job_set_worker_count_exact(workers);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    {
        // The inner block ends the life of the canvas and its layers before the pools they draw on
        // are shut down.
        Stack s;
        const Rect px = {0, 0, kTiles * 32, kTiles * 32};
        const Rect tiles = {0, 0, kTiles, kTiles};
        TileGrid* out = tilegrid_create(LAYER_TYPE_INTERNAL, 0, &px, 0, 0);
        for (auto _ : state) canvas_compose_grid(&s.c, 0, &tiles, 0, out);
        // One iteration counts 16 x 16 = 256 tiles, so 100 iterations in 0.5 s report 51200
        // tiles/s.
        state.counters["tiles/s"] =
            benchmark::Counter((double)state.iterations() * kTiles * kTiles, benchmark::Counter::kIsRate);
        state.counters["workers"] = workers;
        tilegrid_destroy(out);
    }
    compose_term();
    job_pool_stop();
    tilepool_term();
}

void BM_compose_one_worker(benchmark::State& state) { run(state, 1); }
void BM_compose_all_workers(benchmark::State& state)
{
    // Must come before core_count is read; a count of 0 falls back to one worker.
    cpu_init();
    run(state, cpu_topology.core_count ? (i32)cpu_topology.core_count : 1);
}

} // namespace

// Wall time is measured because the main thread's CPU time would miss the work done on the other
// workers.
BENCHMARK(BM_compose_one_worker)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compose_all_workers)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
