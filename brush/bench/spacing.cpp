// Dabs placed per second by the spacing walk with round dabs (the dab-shape
// model and the opacity solve included), by the curve-fit walk, and points
// per second of the pixel-grid steppers.
#include <benchmark/benchmark.h>

#include <cmath>

#include "brush/copy.h"
#include "brush/dabshape.h"
#include "brush/pixelstep.h"
#include "brush/segment.h"

namespace {

// A round Pencil of the given size with one copy.
struct BenchStroke {
    BrushStroke stroke{};
    StrokeCopy* copies[1] = {};
    // The stroke and its copy point at each other, and stroke.copies points at this object's own
    // array, so an instance must stay where it was built.
    explicit BenchStroke(double size)
    {
        BrushStroke* s = &stroke;
        s->size = size;
        s->density = 1.0;
        s->softness = 0.3;
        s->density_amp_on = 1;
        s->density_amp = 0.5;
        s->curves = {1, 1, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0};
        s->inv_smoothing = 1.0 / 16;
        s->smoothing_span = 30.0;
        // With inv_smoothing at 1/16 this is 16/15, about 1.067.
        s->smoothing_norm = 1.0 / (1.0 - 1.0 / 16);
        s->shape_b = 1.5;
        s->edge_value = 1.0;
        s->spacing_min = 0.125;
        s->spacing_factor = 0.125;
        s->tool_kind = s->effective_kind = 13;
        s->dab_emit = plain_dab_emit;
        s->copies = copies;
        s->copy_count = 1;
        StrokeCopy* c = copies[0] = stroke_copy_new();
        c->stroke = s;
        c->shape.size = size;
        c->walk_hook = walk_spacing;
        c->shape.xform = {1.0, 0.0, 1.0, 0, 0, 0};
    }
    ~BenchStroke() { stroke_copy_free(&copies[0]); }
};

// A wavy stroke of 200 samples with changing pressure.
StrokeSample wave(int i)
{
    // Pressure swings between 0.3 and 0.9, since the inner term stays within 0 to 1.
    const double p = 0.3 + 0.6 * (0.5 + 0.5 * sin(i * 0.05));
    return {i * 3.0, 500.0 + 80.0 * sin(i * 0.04), p, p, p, 0.0, 0.0, 0.0};
}

// Walks the same 200-sample stroke once per iteration by calling the hook directly. The first
// sample only seeds the state, so the hook runs 199 times.
void bm_walk(benchmark::State& state, StepHook hook)
{
    dab_pool_init();
    BenchStroke b((double)state.range(0));
    StrokeCopy* c = b.copies[0];
    c->step_hook = hook;
    int64_t dabs = 0;
    for (auto _ : state) {
        // Filling the whole ring with the first sample keeps the jump from the last pass's end
        // back to the start out of the walk.
        c->ring[2] = c->ring[1] = c->ring[0] = c->last_emitted = wave(0);
        c->shape.spacing_remainder = 0.0;
        curve_state_reset(c);
        for (int i = 1; i < 200; i++) {
            c->ring[0] = wave(i);
            hook(&b.stroke, c);
            // The newest sample sits in slot 0. Slot 1 must move to slot 2 before it is
            // overwritten.
            c->ring[2] = c->ring[1];
            c->ring[1] = c->ring[0];
        }
        // Counted before the clear, so that each pass adds only its own dabs.
        dabs += c->pending.count;
        dab_list_clear(&c->pending);
    }
    state.counters["dabs/s"] = benchmark::Counter((double)dabs, benchmark::Counter::kIsRate);
}

void bm_straight(benchmark::State& state) { bm_walk(state, step_straight); }
void bm_curve(benchmark::State& state) { bm_walk(state, step_curve_fit); }

void bm_pixel_step(benchmark::State& state)
{
    BenchStroke b(1.0);
    DabShapeState* st = &b.copies[0]->shape;
    const int which = (int)state.range(0);
    int64_t points = 0;
    for (auto _ : state) {
        // Each pass restarts at (0, 40), far from where the last one ended, so the remembered
        // point is dropped.
        st->has_last = 0;
        for (int i = 0; i < 4096; i++) {
            // Samples lie about 0.095 pixels apart, so many fall within one pixel and yield no new
            // point.
            const Vec2 p = {i * 0.09, 40.0 + i * 0.031};
            Vec2 o;
            st->countdown = 1;
            bool hit = which == 0   ? pixel_step_fine(&b.stroke, st, &p, &o)
                       : which == 1 ? pixel_step(&b.stroke, st, &p, &o)
                                    : pixel_step_centred(st, &p, 1, &o);
            points += hit;
            benchmark::DoNotOptimize(o);
        }
    }
    state.counters["points/s"] = benchmark::Counter((double)points, benchmark::Counter::kIsRate);
    // Samples offered, against the points accepted above.
    state.counters["samples/s"] = benchmark::Counter((double)state.iterations() * 4096, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(bm_straight)->Arg(3)->Arg(20)->Arg(200);
BENCHMARK(bm_curve)->Arg(3)->Arg(20)->Arg(200);
// The argument picks the stepper: 0 fine, 1 plain, 2 centred.
BENCHMARK(bm_pixel_step)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_MAIN();
