// Dabs per second of each colour-mixing kind (Brush, Water Color, Marker,
// Blur) and of the Effect Pen: whole strokes over a 1024 x 512 canvas of
// coloured tiles, driven through their drag-session steps (eight pen samples
// per step), so that every dab goes through the cover, sampling, mixing,
// blur and paint passes of its kind. Sizes 24 (inline, sampled on level 0)
// and 96 pixels (every worker, sampled on level 1).
#include <benchmark/benchmark.h>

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

struct World {
    Canvas* canvas = nullptr;
    explicit World(i32 workers)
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
        p.format.width = kWidth;
        p.format.height = kHeight;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
        canvas->history = history_create(false);
        canvas->history->canvas = canvas;
        canvas_set_current_layer_raw(canvas, canvas->current_pixel_layer);
        canvas_rebuild_composition(canvas);
        // Opaque tiles of changing colour for the brushes to pick up.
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
        const Rect all = {0, 0, kWidth, kHeight};
        layer_refresh_rect(canvas, layer, &all);
    }
    ~World()
    {
        CanvasHistory* h = canvas->history;
        if (h->open_session) history_session_free(h->open_session, false);
        h->open_session = nullptr;
        history_flush_and_close(h, false);
        history_free(h);
        canvas->history = nullptr;
        canvas_destroy(&canvas);
        brush_engine_term();
        tilework_destroy();
        history_tables_term();
        tilepool_term();
        if (job_pool()) job_pool_stop();
    }
};

ToolRecord tool_of(u32 kind, u32 size)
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
    const ToolRecord tool = tool_of(kind, (u32)state.range(0));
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
