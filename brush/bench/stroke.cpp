// A 60-pixel Brush stroke driven through its drag-session step, one pen
// sample per step as a tablet delivers them (2 pixels apart, a zigzag over a
// 2048 x 1024 or a 4096 x 4096 canvas with a history): pen samples per
// second, and the time from a sample to the display image (the step maps the
// sample, emits and rasterises its dabs into the layer, records the history
// rectangle and renders the changed tiles of the display level into the
// display image): its mean, 99th percentile and worst. A sample that takes
// longer than a frame at 60 Hz (16 ms) stalls the display.
#include <benchmark/benchmark.h>

#include "brush/bench/benchworld.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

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
#include "brush/toolrec.h"

namespace {

constexpr int kSamplesPerStroke = 2000;

struct World : BenchWorld {
    ToolRecord tool = {};
    i32 width, height;
    World(i32 w, i32 h, i32 workers) : BenchWorld(w, h, workers), width(w), height(h)
    {
        const double identity[6] = {0, 0, 32, 0, 0, 32};
        const Rect view = {0, 0, w, h};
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

PenSample sample_at(const World& w, int i)
{
    // A zigzag down 7 rows and back up (1800 pixels of 2048 across, rows 120
    // pixels apart on the 1024-pixel canvas), walked 2 pixels per sample all
    // the way, the moves between rows included: a tablet never delivers a
    // jump across the canvas in one sample, so no sample here carries one.
    const int per_row = (w.width - 248) / 2;
    const double gap = (w.height - 184) / 7.0;
    const int per_turn = (int)std::ceil(gap / 2.0);
    const int per_leg = per_row + per_turn, legs = 12;
    const int leg = (i / per_leg) % legs, k = i % per_leg;
    const int next = (leg + 1) % legs;
    const int row = leg <= 6 ? leg : legs - leg, next_row = next <= 6 ? next : legs - next;
    // Whole waves along a row: the wobble is 0 where the row meets a turn.
    const double waves = std::max(1.0, std::round(per_row * 0.05 / (2 * M_PI)));
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.buttons = 1;
    if (k < per_row) {
        s.x = 100.0 + ((leg & 1) ? (per_row - k) : k) * 2.0;
        s.y = 100.0 + row * gap + 20.0 * std::sin(2 * M_PI * waves * k / per_row);
    } else {
        const double f = (double)(k - per_row + 1) / (per_turn + 1);
        s.x = 100.0 + ((leg & 1) ? 0 : per_row * 2.0);
        s.y = 100.0 + (row + (next_row - row) * f) * gap;
    }
    s.pressure = 0.6 + 0.3 * std::sin(i * 0.01);
    s.altitude = 1.2;
    return s;
}

struct Drive {
    Session* session = nullptr;
    BrushStroke* stroke = nullptr;
    void start(World& w, int i)
    {
        PenSample s = sample_at(w, i);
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

void run(benchmark::State& state, i32 width, i32 height, i32 workers)
{
    World w(width, height, workers);
    Drive d;
    int i = 0, in_stroke = 0;
    d.start(w, i);
    std::vector<double> times;
    times.reserve(1 << 16);
    double total = 0.0;
    i64 n = 0;
    for (auto _ : state) {
        if (in_stroke == kSamplesPerStroke) {
            state.PauseTiming();
            d.finish();
            d.start(w, i);
            in_stroke = 0;
            state.ResumeTiming();
        }
        const PenSample s = sample_at(w, i++);
        const auto t0 = std::chrono::steady_clock::now();
        d.step(s);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(us);
        total += us;
        n++;
        in_stroke++;
    }
    d.finish();
    state.SetItemsProcessed(n);
    state.counters["samples/s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
    state.counters["latency_mean_us"] = n ? total / (double)n : 0.0;
    if (!times.empty()) {
        auto p99 = times.begin() + (ptrdiff_t)(times.size() * 99 / 100);
        std::nth_element(times.begin(), p99, times.end());
        state.counters["latency_p99_us"] = *p99;
        state.counters["latency_max_us"] = *std::max_element(times.begin(), times.end());
    }
}

// Every core of the machine.
i32 all_workers()
{
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
    return (i32)job_worker_count();
}

void BM_Stroke60_Inline(benchmark::State& state) { run(state, 2048, 1024, 0); }
void BM_Stroke60_Pool(benchmark::State& state) { run(state, 2048, 1024, (i32)state.range(0)); }
// 4096 x 4096: inline (0) and on every worker (-1).
void BM_Stroke60_4K(benchmark::State& state)
{
    run(state, 4096, 4096, state.range(0) < 0 ? all_workers() : (i32)state.range(0));
}

} // namespace

BENCHMARK(BM_Stroke60_Inline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stroke60_Pool)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stroke60_4K)->Arg(0)->Arg(-1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
