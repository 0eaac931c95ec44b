// Bristle and brush-shape strokes driven through their drag-session steps,
// one pen sample per step (2 pixels apart, a zigzag over a 1024 x 768
// canvas): pen samples per second. The bristle brush traces 40 bristles of a
// 30-pixel tip with randomness; the brush shape places a 48-pixel stamp of a
// 96-pixel image with scatter and jitter at a spacing of 20 %.
#include <benchmark/benchmark.h>

#include "brush/bench/benchworld.h"

#include <cmath>

#include "brush/brushstroke.h"
#include "brush/engine.h"
#include "brush/tests/support/plainimage.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/session.h"
#include "document/tilework.h"
#include "brush/matdata.h"
#include "foundation/job.h"
#include "foundation/list.h"
#include "foundation/mem.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/tilepool.h"
#include "raster/imgbuf.h"
#include "brush/toolrec.h"

namespace {

// Measures how fast a brush stroke takes in pen samples when its shape comes from form data held
// in memory. Materials builds that data, form_tool wraps it in a tool record that points back into
// it, and sample_at gives the pen path. In run, a Drive feeds one sample per iteration to a
// hand-built session, opening and closing strokes with the timer paused. BM_FormAB skips Drive and
// hands the same tool record to the shared AB driver instead.
constexpr i32 kWidth = 1024, kHeight = 768;
constexpr int kSamplesPerStroke = 1000;

// The materials: 40 hairs on a disc, and one soft stamp image with levels.
struct Materials {
    double hairs[40][2];
    ScatterImage image{};
    MaterialData bristle{}, shape{};
    BrushToolRuntime bristle_rt{}, shape_rt{};
    Materials()
    {
        // The square root spreads the hairs evenly by area: radii run from 0.11 (i = 0) to 0.99 (i
        // = 39), so the points stay inside the unit disc.
        for (int i = 0; i < 40; i++) {
            const double r = std::sqrt((i + 0.5) / 40.0), a = i * 2.39996;
            hairs[i][0] = r * std::cos(a);
            hairs[i][1] = r * std::sin(a);
        }
        // The runtimes and material data point into this very object, so a Materials must not be
        // copied or moved, and must outlive the tools made from it.
        bristle.points = hairs;
        bristle.point_count = 40;
        bristle_rt.form_category = 2;
        bristle_rt.form_data = &bristle;
        i32 w = 96;
        image.width = image.height = image.size = w;
        image.bits = 8;
        // Each level halves the side, 96, 48, 24, 12, 6, 3, 1, and then stays at 1.
        for (auto& level : image.levels) {
            level = imgbuf_create(w, w, 2);
            for (i32 y = 0; y < w; y++)
                for (i32 x = 0; x < w; x++) {
                    // Pixel centres mapped to -1..1 at any level size, so the levels show the same
                    // falloff. The 1 x 1 level has d = 0 and gets the full 16384; corners have d
                    // above 1 and get 0.
                    const double u = (x + 0.5) / w * 2 - 1, v = (y + 0.5) / w * 2 - 1, d = u * u + v * v;
                    imgbuf_row_as<u16>(level, y)[x] = (u16)(d < 1.0 ? (1.0 - d) * 16384.0 : 0.0);
                }
            imgbuf_fill_margins(level, IMGBUF_MARGIN_CLEAR);
            w = w > 1 ? w / 2 : 1;
        }
        shape.shapes[0] = &image;
        shape_rt.form_category = 3;
        shape_rt.form_data = &shape;
        shape_rt.stamp_total = 1;
        shape_rt.stamp_counts[0] = 1;
    }
    ~Materials()
    {
        for (auto& level : image.levels) imgbuf_release(&level);
    }
};

struct World : BenchWorld {
    explicit World(i32 workers) : BenchWorld(kWidth, kHeight, workers) {}
};

// The form goes into fomcat and also picks the runtime, whose form_category has to agree: pass 2
// for bristles or 3 for the stamp, as any value but 2 takes the stamp branch.
ToolRecord form_tool(Materials& m, u32 form)
{
    ToolRecord t = {};
    t.tool_class = TOOL_CLASS_BRUSH;
    t.tool_type = 13; // Pencil
    BrushParamBlock& b = t.brush;
    b.cursize = 300;
    b.minsize = 30;
    b.curdens = b.mindens = 100;
    b.hardness = 60;
    b.szsens = b.dnsens = 100;
    b.szprsf = 1;
    b.fomcat = form;
    if (form == 2) {
        t.runtime = &m.bristle_rt;
        b.brslmin = 30;
        b.brslsiz = 100;
        b.brslrnd = 15;
    } else {
        t.runtime = &m.shape_rt;
        // Sizes are in tenths of a pixel: 480 is the 48-pixel stamp, the 300 above the 30-pixel
        // tip.
        t.brush.cursize = 480;
        b.scatden = 80;
        b.scatspc = 20;
        b.scat[0] = {};
        b.scat[0].scatfrq = 1;
        b.scat[0].scatscl = 100;
        b.scat[0].scatanj = 30;
        b.scat[0].scatszj = 20;
        b.scat[0].scatsct = 20;
    }
    return t;
}

PenSample sample_at(int i)
{
    const int per_row = 420;
    // Six rows of 420 samples, then the path starts again at the top. Sample 419 ends row 0 at x =
    // 918 and sample 420 starts row 1 at x = 920, running back left.
    const int row = (i / per_row) % 6, k = i % per_row;
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.buttons = 1;
    s.x = 80.0 + ((row & 1) ? (per_row - k) : k) * 2.0;
    s.y = 80.0 + row * 120.0 + 20.0 * std::sin(k * 0.05);
    s.pressure = 0.6 + 0.3 * std::sin(i * 0.01);
    s.altitude = 1.2;
    return s;
}

struct Drive {
    Session* session = nullptr;
    void start(World& w, const ToolRecord& tool, int i)
    {
        const PenSample s = sample_at(i);
        BrushStroke* stroke = brush_stroke_new(w.canvas, &tool, &s, 0, 0, 0, 0, 0);
        stroke->start_time = 0x1234567;
        session = session_alloc();
        session->object = w.canvas;
        session->data = stroke;
    }
    void step(const PenSample& s)
    {
        // The sample must be queued before the step, which is given only the session.
        dlist_append(&session->work_items, stroke_item_new(&s));
        brush_stroke_step(session);
        // Cleared after the step, so a flag set on a new session is still there for its first
        // step.
        session->state &= (u16)~SESSION_STATE_FIRST_STEP;
        // Unlinked before it is freed, and the head read anew each time, so the next step starts
        // from an empty list.
        while (void* p = session->work_items.first) {
            dlist_remove(&session->work_items, p);
            mem_free(p);
        }
    }
    void finish()
    {
        // Both calls still use the session, so it is freed last. Each start needs its finish, or
        // the next start overwrites the only pointer to the session.
        brush_stroke_end(session);
        brush_stroke_reply(session, 0);
        mem_free(session);
        session = nullptr;
    }
};

void run(benchmark::State& state, u32 form, i32 workers)
{
    World w(workers);
    // Declared after the world, so its images are released before the world is torn down.
    Materials m;
    const ToolRecord tool = form_tool(m, form);
    Drive d;
    int i = 0, in_stroke = 0;
    d.start(w, tool, i);
    i64 n = 0;
    for (auto _ : state) {
        // Tested before the step, so a full stroke is closed only when another sample follows. The
        // path index i runs on across strokes.
        if (in_stroke == kSamplesPerStroke) {
            state.PauseTiming();
            d.finish();
            d.start(w, tool, i);
            in_stroke = 0;
            state.ResumeTiming();
        }
        // A stroke's first step repeats the sample that start was given, as i moves on only here.
        d.step(sample_at(i++));
        n++;
        in_stroke++;
    }
    d.finish();
    state.SetItemsProcessed(n);
    state.counters["samples/s"] = benchmark::Counter((double)n, benchmark::Counter::kIsRate);
}

void BM_BristleStroke(benchmark::State& state) { run(state, 2, (i32)state.range(0)); }
void BM_StampStroke(benchmark::State& state) { run(state, 3, (i32)state.range(0)); }

// Inline and pooled strokes of a form in turn on one pool
// (bench_dab_strokes_ab): form, workers.
void BM_FormAB(benchmark::State& state)
{
    Materials m;
    bench_dab_strokes_ab(state, form_tool(m, (u32)state.range(0)), (i32)state.range(1));
}

} // namespace

BENCHMARK(BM_BristleStroke)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StampStroke)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
// Wall-clock time also covers the waits for workers, which the calling thread's CPU time would
// leave out.
BENCHMARK(BM_FormAB)->Args({2, 2})->Args({2, 8})->Args({3, 2})->Args({3, 8})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
