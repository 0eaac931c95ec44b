// Linework rendering: 64 curved shapes of sizes 2 to 41 pixels over a
// 1024 x 1024 linework layer, queued and rendered into tile fragments, then
// their fragments dropped again (shapes per second). Arguments: workers of
// the pool (0: none, everything inline), and the mode: 0 anti-aliased, 1
// binary, 2 anti-aliased bounds only (the conversion without tiles), 3
// anti-aliased through the layer's paper texture. The AB cases render
// inline and as measured in turn on one pool (the ratio of the two).
#include <benchmark/benchmark.h>

#include "brush/bench/benchworld.h"
#include "brush/lwrender.h"
#include "document/effects.h"
#include "document/layertag.h"
#include "document/render.h"
#include "foundation/jobcost.h"
#include "raster/bezier.h"
#include "raster/imgbuf.h"

#include <cmath>
#include <vector>

namespace {

constexpr i32 kSize = 1024;
constexpr int kShapes = 64;

// The records are made here by hand: the vector library that builds them
// sits above the brush engine.
Shape* make_shape(u32 z, double width, bool binary)
{
    auto* s = static_cast<Shape*>(mem_alloc_zero(sizeof(Shape)));
    s->z_order = z;
    s->props.color = 0x4000200010000800ull;
    s->props.width = (float)width;
    s->props.curdens = 1.0f;
    s->props.hardness = 0.8f;
    s->props.pixel_snap = binary ? 1 : 0;
    auto* p = static_cast<Path*>(mem_alloc_zero(sizeof(Path)));
    p->header.curve_type = PathType_CubicBezier;
    p->shape = s;
    ShapePathOps::append(&s->paths, p);
    const double y = 16.0 + (kSize - 32.0) * (z % 32) / 32.0, x0 = z < 33 ? 20.0 : 520.0;
    for (int k = 0; k < 4; k++) {
        auto* c = static_cast<ControlPoint*>(mem_alloc_zero(sizeof(ControlPoint)));
        const Vec2 at = {x0 + 160.0 * k, y + 12.0 * std::sin(k + z)};
        c->body.pos = at;
        c->body.handle_in = {at.x - 50.0, at.y - 20.0};
        c->body.handle_out = {at.x + 50.0, at.y + 20.0};
        c->body.width = c->width_handle_in = c->width_handle_out = (float)(0.6 + 0.1 * k);
        c->body.density = 1.0f;
        CtlptOps::append(&p->ctlpts, c);
    }
    for (auto* c = static_cast<ControlPoint*>(p->ctlpts.first); c->next; c = c->next) {
        const CubicBezier b = {{c->body.pos, c->body.handle_out, c->next->body.handle_in, c->next->body.pos}};
        c->segment_length = bezier_length(&b);
    }
    return s;
}

// A 128 x 128 paper of grain.
ImageBuffer* grain_paper(u32)
{
    ImageBuffer* img = imgbuf_create(128, 128, 1);
    for (i32 y = 0; y < 128; y++)
        for (i32 x = 0; x < 128; x++) imgbuf_row(img, y)[x] = (u8)((x * 73 + y * 151 + x * y * 7) % 256);
    return img;
}

void free_shape(Shape* s)
{
    auto* p = static_cast<Path*>(s->paths.first);
    while (p->ctlpts.first) mem_free(CtlptOps::remove(&p->ctlpts, p->ctlpts.first));
    mem_free(p);
    mem_free(s);
}

void drop_fragments(Layer* layer, Shape* s, i32 workers)
{
    TileGrid* g = layer->levels[0];
    auto** trees = static_cast<TileFragment**>(layer->vector_tile_index);
    while (s->fragments.first) {
        auto* f = static_cast<TileFragment*>(s->fragments.first);
        TileFragment** root = &trees[(size_t)(f->tile_y - g->top) * g->width + (f->tile_x - g->left)];
        fragment_remove(root, f->key, [](const TileFragment* n) { return n->key; });
        fragment_free((u32)(f->tile_y % workers), f);
    }
}

void render_bench(benchmark::State& state, bool ab)
{
    const i32 workers = (i32)state.range(0);
    BenchWorld w(kSize, kSize, workers);
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_LIWK;
    Layer* layer = layer_create(w.canvas, &lp, 0);
    TileGrid* g = layer->levels[0];
    layer->vector_tile_index = mem_alloc_zero((size_t)g->width * g->height * sizeof(TileFragment*));
    const bool paper = state.range(1) == 3;
    if (paper) {
        effect_paper_image = grain_paper;
        layer->attrs[LAYER_ATTR_PSEL] = 1;
        layer->attrs[LAYER_ATTR_ITEX] = 1;
        layer->attr_changed = 1u << LAYER_ATTR_PSEL | 1u << LAYER_ATTR_ITEX;
        layer_setup_render(w.canvas, layer);
        layer_update_texture(w.canvas, layer);
    }
    std::vector<Shape*> shapes;
    for (int i = 0; i < kShapes; i++) {
        shapes.push_back(make_shape((u32)i + 1, 2.0 + (i % 40), state.range(1) == 1));
        if (paper) shapes.back()->props.texval = 0.7f;
    }
    const bool bounds_only = state.range(1) == 2;
    const i32 n = workers > 0 ? (i32)job_worker_count() : 1;
    i64 fragments = 0;
    // In turn inline and as measured (the AB case): each round's time.
    double seconds[2] = {};
    i64 rounds[2] = {};
    int turn = 0;
    for (auto _ : state) {
        // Inline, pool, pool, inline: neither comes first more often.
        const int pool = ab ? (turn % 4 == 1 || turn % 4 == 2) : 1;
        turn++;
        if (ab) job_costs_mode_set(pool ? JOB_COSTS_MEASURED : JOB_COSTS_NEVER);
        const i64 start = job_clock_now();
        if (bounds_only) {
            for (Shape* s : shapes) vector_render_bounds(w.canvas, layer, s);
            vector_render_bounds(w.canvas, layer, nullptr);
        } else {
            for (Shape* s : shapes) vector_render_queue(w.canvas, layer, s, nullptr);
            vector_render_queue(w.canvas, layer, nullptr, nullptr);
        }
        seconds[pool] += job_clock_ns_since(start) / 1e9;
        rounds[pool]++;
        if (bounds_only) continue;
        for (Shape* s : shapes) {
            for (auto* f = static_cast<TileFragment*>(s->fragments.first); f; f = f->next) fragments++;
            drop_fragments(layer, s, n);
        }
    }
    job_costs_mode_set(JOB_COSTS_MEASURED);
    if (ab) {
        const double in = seconds[0] > 0 ? rounds[0] * kShapes / seconds[0] : 0;
        const double on = seconds[1] > 0 ? rounds[1] * kShapes / seconds[1] : 0;
        state.counters["inline_shapes/s"] = in;
        state.counters["pool_shapes/s"] = on;
        state.counters["pool/inline"] = in > 0 ? on / in : 0;
    } else {
        // The render alone, without the fragments' drop and count that the
        // case's own rate includes.
        state.counters["render_shapes/s"] = seconds[1] > 0 ? rounds[1] * kShapes / seconds[1] : 0;
    }
    state.SetItemsProcessed(state.iterations() * kShapes);
    state.counters["fragments"] = benchmark::Counter((double)fragments / (double)state.iterations());
    state.counters["paper"] = layer->levels[0]->texture ? 1 : 0;
    (void)fragments;
    for (Shape* s : shapes) free_shape(s);
    mem_free_clear(&layer->vector_tile_index);
    layer_destroy(w.canvas, &layer);
    effect_paper_image = nullptr;
}

void BM_LineworkRender(benchmark::State& state) { render_bench(state, false); }
void BM_LineworkRenderAB(benchmark::State& state) { render_bench(state, true); }

} // namespace

BENCHMARK(BM_LineworkRender)
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({8, 0})
    ->Args({0, 1})
    ->Args({8, 1})
    ->Args({0, 2})
    ->Args({8, 2})
    ->Args({0, 3})
    ->Args({8, 3})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Inline and as measured in turn on one pool (2 and 8 workers, every
// mode): shapes per second of each and their ratio, which a busy machine
// moves far less than the rates of separate runs.
BENCHMARK(BM_LineworkRenderAB)
    ->Args({2, 0})
    ->Args({8, 0})
    ->Args({2, 1})
    ->Args({8, 1})
    ->Args({8, 2})
    ->Args({8, 3})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
