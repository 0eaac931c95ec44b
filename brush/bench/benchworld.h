// The headless canvas the brush benchmarks paint on: the brush engine, tile
// pools and history started for `workers` (0: everything inline) and one
// pixel layer of the given size, torn down in the reverse order.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>

#include "brush/brushstroke.h"
#include "brush/engine.h"
#include "brush/tests/support/plainimage.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/session.h"
#include "document/layer.h"
#include "document/levels.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "foundation/list.h"
#include "foundation/mem.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"
#include "brush/toolrec.h"

struct BenchWorld {
    Canvas* canvas = nullptr;
    BenchWorld(i32 width, i32 height, i32 workers)
    {
        mem_init();
        if (workers > 0) {
            job_set_worker_count_exact(workers);
            job_pool_start(nullptr, JOB_AFFINITY_NONE);
        }
        tilepool_init();
        history_tables_init();
        tilework_create(workers > 0 ? (i32)job_worker_count() : 1);
        history_install_canvas_hooks();
        brush_engine_init();
        stroke_images_install();
        CanvasCreateParams p = {};
        p.format.width = width;
        p.format.height = height;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
        canvas->history = history_create(false);
        canvas->history->canvas = canvas;
        canvas_set_current_layer_raw(canvas, canvas->current_pixel_layer);
        canvas_rebuild_composition(canvas);
    }
    ~BenchWorld()
    {
        CanvasHistory* h = canvas->history;
        if (h->open_session) history_session_free(h->open_session, false);
        h->open_session = nullptr;
        history_flush_and_close(h, false);
        history_free(h);
        canvas->history = nullptr;
        canvas_destroy(&canvas);
        stroke_images_uninstall();
        brush_engine_term();
        tilework_destroy();
        history_tables_term();
        tilepool_term();
        if (job_pool()) job_pool_stop();
    }
    BenchWorld(const BenchWorld&) = delete;
    BenchWorld& operator=(const BenchWorld&) = delete;
};

// Opaque tiles of changing colour over the whole current layer, for the
// mixing and smearing brushes to pick up.
inline void bench_fill_colour_tiles(Canvas* canvas)
{
    Layer* layer = canvas->current_layer;
    TileGrid* g = layer->levels[0];
    for (i32 row = g->top; row < g->bottom; row++)
        for (i32 col = g->left; col < g->right; col++) {
            u64* b = (u64*)pf_color16x4.tile_alloc(0);
            for (i32 i = 0; i < 1024; i++) {
                const u64 x = (u64)(col * 32 + (i & 31)), y = (u64)(row * 32 + (i >> 5));
                b[i] = (x * 13 & 0x3fff) | (y * 29 & 0x3fff) << 16 | ((x + y) * 7 & 0x3fff) << 32 | 0x4000ull << 48;
            }
            g->slot_plane[row][col] = (u64)(uintptr_t)b;
            g->flag_plane[row][col] = TILE_BLOCK | TILE_CHANGED | TILE_LEVELS_DIRTY;
        }
    const Rect all = {0, 0, canvas->format.width, canvas->format.height};
    layer_refresh_rect(canvas, layer, &all);
}

// A round brush of the given kind and size in pixels with mid-range mixing
// settings, full pressure response.
inline ToolRecord bench_brush_tool(u32 kind, u32 size)
{
    ToolRecord t = {};
    t.tool_class = TOOL_CLASS_BRUSH;
    t.tool_type = kind;
    t.brush.cursize = size * 10;
    t.brush.minsize = 30;
    t.brush.curdens = t.brush.mindens = 100;
    t.brush.hardness = 80;
    t.brush.szsens = t.brush.dnsens = t.brush.blsens = 100;
    t.brush.szprsf = 1;
    t.brush.blend = 50;
    t.brush.dilution = 20;
    t.brush.persist = 40;
    return t;
}

// Pen samples of a sine wave across the 1024 x 512 colour canvas: one stroke
// is 60 drag steps of 8 samples.
constexpr int kBenchWaveSteps = 60, kBenchWaveSamplesPerStep = 8;

inline PenSample bench_wave_sample(int i)
{
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.buttons = 1;
    const int k = i % (kBenchWaveSteps * kBenchWaveSamplesPerStep);
    s.x = 60.0 + k * 1.9;
    s.y = 256.0 + 150.0 * std::sin(k * 0.02);
    s.pressure = 0.6 + 0.3 * std::sin(k * 0.05);
    s.altitude = 1.2;
    return s;
}

// One wave stroke of `tool` over the world's canvas, from wave sample *i
// on, driven through its drag-session steps; its dab count. The last
// stroke's pass costs go to the counters (why its batches ran inline or on
// the workers).
inline i64 bench_wave_stroke(benchmark::State& state, BenchWorld& w, const ToolRecord& tool, int* i)
{
    PenSample first = bench_wave_sample(*i);
    BrushStroke* stroke = brush_stroke_new(w.canvas, &tool, &first, 0, 0, 0, 0, 0);
    Session* session = session_alloc();
    session->object = w.canvas;
    session->data = stroke;
    for (int st = 0; st < kBenchWaveSteps; st++) {
        for (int k = 0; k < kBenchWaveSamplesPerStep; k++) {
            const PenSample s = bench_wave_sample((*i)++);
            dlist_append(&session->work_items, stroke_item_new(&s));
        }
        brush_stroke_step(session);
        session->state &= (u16)~SESSION_STATE_FIRST_STEP;
        while (void* p = session->work_items.first) {
            dlist_remove(&session->work_items, p);
            mem_free(p);
        }
    }
    brush_stroke_end(session);
    const i64 dabs = stroke->copies[0]->dab_counter;
    state.counters["pass_unit_ns"] = stroke->plain_costs.unit_ns;
    state.counters["pass_handoff_us"] = stroke->plain_costs.handoff_ns / 1000;
    brush_stroke_reply(session, 0);
    mem_free(session);
    return dabs;
}

// Whole wave strokes of `tool` over the world's canvas (1024 x 512), filled
// with colour tiles first; counts dabs per second.
inline void bench_dab_strokes_on(benchmark::State& state, BenchWorld& w, const ToolRecord& tool)
{
    bench_fill_colour_tiles(w.canvas);
    i64 dabs = 0;
    int i = 0;
    for (auto _ : state) dabs += bench_wave_stroke(state, w, tool, &i);
    state.counters["dabs/s"] = benchmark::Counter((double)dabs, benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter((double)i, benchmark::Counter::kIsRate);
}

// Inline against the pool in the same minute: strokes alternate between
// every hand-off refused (inline, the pool idle) and hand-offs as measured,
// each timed on its own, so that a machine whose load changes from one
// second to the next weighs on both alike. Counters: dabs per second of
// each and their ratio (pool / inline; the goal is never below 1).
inline void bench_dab_strokes_ab(benchmark::State& state, const ToolRecord& tool, i32 workers)
{
    BenchWorld w(1024, 512, workers);
    bench_fill_colour_tiles(w.canvas);
    i64 dabs[2] = {};
    double seconds[2] = {};
    int i = 0, turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; k++, turn++) {
            const int pool = turn & 1;
            job_costs_mode_set(pool ? JOB_COSTS_MEASURED : JOB_COSTS_NEVER);
            const i64 start = job_clock_now();
            dabs[pool] += bench_wave_stroke(state, w, tool, &i);
            seconds[pool] += job_clock_ns_since(start) / 1e9;
        }
        turn++; // the next pair starts with the other one
    }
    job_costs_mode_set(JOB_COSTS_MEASURED);
    const double in = seconds[0] > 0 ? dabs[0] / seconds[0] : 0, on = seconds[1] > 0 ? dabs[1] / seconds[1] : 0;
    state.counters["inline_dabs/s"] = in;
    state.counters["pool_dabs/s"] = on;
    state.counters["pool/inline"] = in > 0 ? on / in : 0;
}

// The same on a world of its own.
inline void bench_dab_strokes(benchmark::State& state, const ToolRecord& tool, i32 workers)
{
    BenchWorld w(1024, 512, workers);
    bench_dab_strokes_on(state, w, tool);
}
