// Dabs per second of Smudge strokes: plain, with colouring, and carrying the
// picked-up image, over a 1024 x 512 canvas of coloured tiles, driven through
// their drag-session steps (eight pen samples per step). Dabs fall on every
// pixel the path crosses. Sizes 24 (inline) and 96 pixels (every worker).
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

ToolRecord smudge_tool(u32 size, u32 mode)
{
    ToolRecord t = tool_of(KIND_SMUDGE, size);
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
