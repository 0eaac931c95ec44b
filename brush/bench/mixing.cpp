// Dabs per second of each colour-mixing kind (Brush, Water Color, Marker,
// Blur) and of the Effect Pen: whole strokes over a 1024 x 512 canvas of
// coloured tiles, driven through their drag-session steps (eight pen samples
// per step), so that every dab goes through the cover, sampling, mixing,
// blur and paint passes of its kind. Sizes 24 (inline, sampled on level 0)
// and 96 pixels (every worker, sampled on level 1).
#include <benchmark/benchmark.h>

#include "brush/bench/benchworld.h"

#include <cmath>

#include "brush/brushstroke.h"
#include "brush/engine.h"
#include "brush/params.h"
#include "brush/tests/support/plainimage.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/levels.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/list.h"
#include "foundation/mem.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"
#include "tools/toolrec.h"

namespace {

constexpr i32 kWidth = 1024, kHeight = 512;
constexpr int kStepsPerStroke = 60, kSamplesPerStep = 8;

struct World : BenchWorld {
    explicit World(i32 workers) : BenchWorld(kWidth, kHeight, workers) { bench_fill_colour_tiles(canvas); }
};

PenSample sample_at(int i)
{
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.buttons = 1;
    const int k = i % (kStepsPerStroke * kSamplesPerStep);
    s.x = 60.0 + k * 1.9;
    s.y = 256.0 + 150.0 * std::sin(k * 0.02);
    s.pressure = 0.6 + 0.3 * std::sin(k * 0.05);
    s.altitude = 1.2;
    return s;
}

void run(benchmark::State& state, u32 kind, i32 workers)
{
    brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
    World w(workers);
    const ToolRecord tool = bench_brush_tool(kind, (u32)state.range(0));
    i64 dabs = 0;
    int i = 0;
    for (auto _ : state) {
        PenSample first = sample_at(i);
        BrushStroke* stroke = brush_stroke_new(w.canvas, &tool, &first, 0, 0, 0, 0, 0);
        Session* session = session_alloc();
        session->object = w.canvas;
        session->data = stroke;
        for (int st = 0; st < kStepsPerStroke; st++) {
            for (int k = 0; k < kSamplesPerStep; k++) {
                const PenSample s = sample_at(i++);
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
        dabs += stroke->copies[0]->dab_counter;
        brush_stroke_reply(session, 0);
        mem_free(session);
    }
    state.counters["dabs/s"] = benchmark::Counter((double)dabs, benchmark::Counter::kIsRate);
}

void BM_Brush(benchmark::State& s) { run(s, KIND_BRUSH, s.range(1)); }
void BM_WaterColor(benchmark::State& s) { run(s, KIND_WATER, s.range(1)); }
void BM_Marker(benchmark::State& s) { run(s, KIND_MARKER, s.range(1)); }
void BM_Blur(benchmark::State& s) { run(s, KIND_BLUR, s.range(1)); }
void BM_EffectPen(benchmark::State& s) { run(s, KIND_EFFECT_PEN, s.range(1)); }

} // namespace

// Arguments: brush size in pixels, workers of the pool (0: none).
#define MIX_ARGS ->Args({24, 0})->Args({96, 0})->Args({96, 2})->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Brush) MIX_ARGS;
BENCHMARK(BM_WaterColor) MIX_ARGS;
BENCHMARK(BM_Marker) MIX_ARGS;
BENCHMARK(BM_Blur) MIX_ARGS;
BENCHMARK(BM_EffectPen) MIX_ARGS;
BENCHMARK_MAIN();
