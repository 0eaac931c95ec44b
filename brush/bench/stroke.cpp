// A 60-pixel Brush stroke driven through its drag-session step, one pen
// sample per step as a tablet delivers them (2 pixels apart, a zigzag over a
// 2048 x 1024 canvas with a history): pen samples per second, and the time
// from a sample to the display image (the step maps the sample, emits and
// rasterises its dabs into the layer, records the history rectangle and
// renders the changed tiles of the display level into the display image).
#include <benchmark/benchmark.h>

#include "brush/bench/benchworld.h"

#include <chrono>
#include <cstdio>
#include <cmath>

#include <cstdlib>

#include "brush/brushstroke.h"
#include "brush/tests/support/plainimage.h"
#include "brush/engine.h"
#include "brush/params.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/session.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/list.h"
#include "foundation/mem.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/tilepool.h"
#include "tools/toolrec.h"

namespace {

constexpr i32 kWidth = 2048, kHeight = 1024;
constexpr int kSamplesPerStroke = 2000;

struct World : BenchWorld {
    ToolRecord tool = {};
    explicit World(i32 workers) : BenchWorld(kWidth, kHeight, workers)
    {
        const double identity[6] = {0, 0, 32, 0, 0, 32};
        const Rect view = {0, 0, kWidth, kHeight};
        canvas_set_view_mapping(canvas, 0, identity, &view, &view);
        tool.tool_class = TOOL_CLASS_BRUSH;
        tool.tool_type = KIND_BRUSH;
        tool.brush = {};
        tool.brush.cursize = 600;
        tool.brush.minsize = 30;
        tool.brush.curdens = tool.brush.mindens = 100;
        tool.brush.hardness = 80;
        tool.brush.szsens = tool.brush.dnsens = tool.brush.blsens = 100;
        tool.brush.szprsf = 1;
    }
};

PenSample sample_at(int i)
{
    // A zigzag: rows of 1800 pixels, 2 pixels per sample, 120 pixels apart.
    const int per_row = 900;
    const int row = (i / per_row) % 7, k = i % per_row;
    const double x = 100.0 + ((row & 1) ? (per_row - k) : k) * 2.0;
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.buttons = 1;
    s.x = x;
    s.y = 100.0 + row * 120.0 + 20.0 * std::sin(k * 0.05);
    s.pressure = 0.6 + 0.3 * std::sin(i * 0.01);
    s.altitude = 1.2;
    return s;
}

struct Drive {
    Session* session = nullptr;
    BrushStroke* stroke = nullptr;
    void start(World& w, int i)
    {
        PenSample s = sample_at(i);
        stroke = brush_stroke_new(w.canvas, &w.tool, &s, 0, 0, 0, 0, 0);
        session = session_alloc();
        session->object = w.canvas;
        session->data = stroke;
    }
    void step(const PenSample& s)
    {
        StrokeInputItem* it = stroke_item_new(&s);
        dlist_append(&session->work_items, it);
        brush_stroke_step(session);
        session->state &= (u16)~SESSION_STATE_FIRST_STEP;
        while (void* p = session->work_items.first) {
            dlist_remove(&session->work_items, p);
            mem_free(p);
        }
    }
    void finish()
    {
        brush_stroke_end(session);
        brush_stroke_reply(session, 0);
        mem_free(session);
        session = nullptr;
    }
};

void run(benchmark::State& state, i32 workers)
{
    World w(workers);
    Drive d;
    int i = 0, in_stroke = 0;
    d.start(w, i);
    double worst = 0.0, total = 0.0;
    i64 n = 0;
    for (auto _ : state) {
        if (in_stroke == kSamplesPerStroke) {
            state.PauseTiming();
            d.finish();
            d.start(w, i);
            in_stroke = 0;
            state.ResumeTiming();
        }
        const PenSample s = sample_at(i++);
        const auto t0 = std::chrono::steady_clock::now();
        d.step(s);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, us);
        total += us;
        n++;
        in_stroke++;
    }
    d.finish();
    state.SetItemsProcessed(n);
    state.counters["samples/s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
    state.counters["latency_mean_us"] = n ? total / (double)n : 0.0;
    state.counters["latency_max_us"] = worst;
}

void BM_Stroke60_Inline(benchmark::State& state) { run(state, 0); }
void BM_Stroke60_Pool(benchmark::State& state) { run(state, (i32)state.range(0)); }

} // namespace

BENCHMARK(BM_Stroke60_Inline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stroke60_Pool)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
