// Dabs per second of Smudge strokes: plain, with colouring, and carrying the
// picked-up image, over a 1024 x 512 canvas of coloured tiles, driven through
// their drag-session steps (eight pen samples per step). Dabs fall on every
// pixel the path crosses. Sizes 24 (inline) and 96 pixels (every worker).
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

ToolRecord smudge_tool(u32 size, u32 mode)
{
    ToolRecord t = bench_brush_tool(KIND_SMUDGE, size);
    t.brush.encolf = mode == 1;
    t.brush.coloring = 30;
    t.brush.texcat = mode == 2 ? 1 : 0;
    return t;
}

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

void run(benchmark::State& state, u32 mode, i32 workers)
{
    brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
    World w(workers);
    const ToolRecord tool = smudge_tool((u32)state.range(0), mode);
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

void BM_Smudge(benchmark::State& s) { run(s, 0, s.range(1)); }
void BM_SmudgeColouring(benchmark::State& s) { run(s, 1, s.range(1)); }
void BM_SmudgeCarry(benchmark::State& s) { run(s, 2, s.range(1)); }

} // namespace

// Arguments: brush size in pixels, workers of the pool (0: none).
#define SMUDGE_ARGS ->Args({24, 0})->Args({96, 0})->Args({96, 2})->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Smudge) SMUDGE_ARGS;
BENCHMARK(BM_SmudgeColouring) SMUDGE_ARGS;
BENCHMARK(BM_SmudgeCarry) SMUDGE_ARGS;
BENCHMARK_MAIN();
