// The shape layer renderer on a 2048 x 2048 canvas: a layer of 100 shapes
// (50 rectangles and 50 ellipses, each filled and outlined) drawn into its
// fragments, alone and with the composition of the tiles, on one worker
// and on every worker of the machine.
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilework.h"
#include "document/vecmodel.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "history/history_api.h"
#include "history/history.h"
#include "pixel/tilepool.h"
#include "vector/vector_compose.h"
#include "vector/tests/shape_path.h"
#include "vector/vector_layer.h"

namespace {

constexpr double k_circle = 0.5522847549831;

struct ShapeBench {
    Canvas* canvas = nullptr;
    Layer* layer = nullptr;
    ShapeBench(i32 size, i32 workers)
    {
        mem_init();
        job_set_worker_count_exact(workers);
        job_pool_start(nullptr, JOB_AFFINITY_NONE);
        tilepool_init();
        history_tables_init();
        tilework_create((i32)job_worker_count());
        history_install_canvas_hooks();
        vector_layer_services_install(nullptr);
        CanvasCreateParams p = {};
        p.format.width = size;
        p.format.height = size;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_SHAP;
        if (canvas) layer = layer_create(canvas, &lp, 0);
    }
    ~ShapeBench()
    {
        if (layer) {
            Rect dropped = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
            vector_layer_fragments_clear(layer, &dropped);
            layer_destroy(canvas, &layer);
        }
        if (canvas) canvas_destroy(&canvas);
        layer_vector_services = nullptr;
        tilework_destroy();
        history_tables_term();
        tilepool_term();
        job_pool_stop();
    }
    ShapeBench(const ShapeBench&) = delete;
    ShapeBench& operator=(const ShapeBench&) = delete;
};

// One closed path of the points (corners without handles, else smooth with
// them), filled and outlined 3 pixels wide.
void add_shape(Layer* l, const std::vector<Vec2>& points, const std::vector<Vec2>* handles, u64 fill, u64 line)
{
    ShapeProperties sp = {};
    sp.color = fill;
    sp.line_color = line;
    sp.fillcat = 1;
    Shape* s = shape_new(vector_layer_new_shape_id(l), &sp);
    shape_path_add(l, s, points, {1, 3.0f, 0.0f, 100}, handles);
    vector_layer_append_shape(l, s);
}

// 50 rectangles and 50 ellipses of 60 to 560 pixels spread over the canvas,
// overlapping, with edges off the pixel grid.
void add_shapes(Layer* l, double size)
{
    u32 seed = 12345;
    auto next = [&seed](double lo, double hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * (double)(seed >> 8) / (double)(1u << 24);
    };
    for (int i = 0; i < 100; i++) {
        const double a = next(30, 280), b = next(30, 280);
        const double cx = next(a, size - a), cy = next(b, size - b);
        const u64 fill = 0x4000ull << 48 | (u64)(i * 163 % 0x4000) << 32 | (u64)(i * 97 % 0x4000) << 16;
        const u64 line = 0x4000ull << 48 | 0x1000;
        if (i % 2 == 0) {
            add_shape(l, {{cx - a, cy - b}, {cx + a, cy - b}, {cx + a, cy + b}, {cx - a, cy + b}}, nullptr, fill, line);
        } else {
            const double k = k_circle;
            const std::vector<Vec2> pts = {{cx, cy - b}, {cx + a, cy}, {cx, cy + b}, {cx - a, cy}};
            const std::vector<Vec2> h = {{cx - k * a, cy - b}, {cx + k * a, cy - b}, {cx + a, cy - k * b},
                                         {cx + a, cy + k * b}, {cx + k * a, cy + b}, {cx - k * a, cy + b},
                                         {cx - a, cy + k * b}, {cx - a, cy - k * b}};
            add_shape(l, pts, &h, fill, line);
        }
    }
}

i32 workers_of(const benchmark::State& state)
{
    if (state.range(0) > 0) return (i32)state.range(0);
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
    return (i32)job_worker_count();
}

// The shapes into their fragments (the old ones freed first), without the
// composition of the tiles.
void BM_ShapeLayerDraw(benchmark::State& state)
{
    ShapeBench w(2048, workers_of(state));
    if (!w.layer) {
        state.SkipWithError("no layer");
        return;
    }
    add_shapes(w.layer, 2048);
    for (auto _ : state) {
        Rect rect = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        vector_layer_fragments_clear(w.layer, &rect);
        auto* st = static_cast<VectorLayerState*>(w.layer->vector_state);
        for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next)
            w.layer->vector_draw(w.canvas, w.layer, s, &rect);
        w.layer->vector_draw(w.canvas, w.layer, nullptr, &rect);
        benchmark::DoNotOptimize(rect);
    }
    state.counters["workers"] = (double)job_worker_count();
}

// The same drawing and the composition of the tiles into the layer's pixels.
void BM_ShapeLayerRedraw(benchmark::State& state)
{
    ShapeBench w(2048, workers_of(state));
    if (!w.layer) {
        state.SkipWithError("no layer");
        return;
    }
    add_shapes(w.layer, 2048);
    for (auto _ : state) vector_layer_redraw(w.canvas, w.layer);
    state.counters["workers"] = (double)job_worker_count();
}

} // namespace

// 1: one worker; 0: every worker of the machine.
BENCHMARK(BM_ShapeLayerDraw)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeLayerRedraw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
