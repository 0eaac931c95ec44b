// Curve measurement for stroke interpolation, per-pixel colour model
// conversion (the brush's colour variation converts every pixel of a tile),
// and the line and quadrilateral tests.
#include <benchmark/benchmark.h>

#include "raster/bezier.h"
#include "raster/colour_model.h"
#include "raster/quad.h"

namespace {

// A brush-stroke-sized curve (about 300 px) and a short one (about 20 px).
const CubicBezier curves[2] = {
    {{{10, 20}, {200, -80}, {-50, 140}, {160, 90}}},
    {{{0, 0}, {5, 8}, {12, 9}, {18, 3}}},
};

// The argument picks one of the two curves. DoNotOptimize keeps the otherwise unused result from
// letting the call be removed.
void bm_bezier_length(benchmark::State& state)
{
    const CubicBezier* c = &curves[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(bezier_length(c));
    state.SetItemsProcessed(state.iterations());
}

void bm_bezier_param_at_length(benchmark::State& state)
{
    const CubicBezier* c = &curves[state.range(0)];
    // The target length is computed before the timed loop, so only the search for the parameter is
    // measured, at 60 % of the curve.
    double s = bezier_length(c) * 0.6;
    for (auto _ : state) benchmark::DoNotOptimize(bezier_param_at_length(c, s));
    state.SetItemsProcessed(state.iterations());
}

void bm_bezier_bounds(benchmark::State& state)
{
    const CubicBezier* c = &curves[state.range(0)];
    RectD r;
    for (auto _ : state) {
        bezier_bounds(c, &r);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

// One 32 x 32 tile of pixels through RGB -> model -> RGB.
void bm_colour_model_round_trip(benchmark::State& state)
{
    const ColourModelPair* pair = colour_model_pair((int)state.range(0));
    static FloatColour px[1024];
    u32 x = 7;
    for (FloatColour& p : px)
        for (float& c : p.c) {
            // A fixed seed gives identical pixels in every run, and the unsigned multiplication
            // wraps by definition. The lowest bits of such a generator repeat quickly, so the next
            // line uses bits 8..23, scaled to 0..1.
            x = x * 1664525u + 1013904223u;
            c = (float)((x >> 8) & 0xFFFF) / 65535.0f;
        }
    for (auto _ : state) {
        for (FloatColour& p : px) {
            FloatColour m;
            pair->from_rgb(&p, &m);
            // The result goes back into px, so each iteration converts the output of the one
            // before, not the original colours.
            pair->to_rgb(&m, &p);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    // Indexed by the same argument as the model pair, so a further Arg needs a further name here.
    static const char* names[3] = {"curved", "hls", "hsv"};
    state.SetLabel(names[state.range(0)]);
}

void bm_quad_classify_overlap(benchmark::State& state)
{
    // The two shapes overlap near their corners: p reaches about (44, 37) and q starts at (30,
    // 30).
    Vec2 p[4] = {{0, 0}, {40, 3}, {44, 37}, {-2, 41}}, q[4] = {{30, 30}, {70, 28}, {72, 66}, {33, 70}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(quad_classify(&p[0], &p[1], &p[2], &p[3]));
        benchmark::DoNotOptimize(quad_overlap(&p[0], &p[1], &p[2], &p[3], &q[0], &q[1], &q[2], &q[3]));
    }
    // One item is a classification plus an overlap test, not a single call.
    state.SetItemsProcessed(state.iterations());
}

void bm_line_intersect(benchmark::State& state)
{
    // The segments cross near x = 51, so the case with an intersection point is the one timed.
    Vec2 a = {0, 0}, b = {100, 7}, c = {50, -40}, d = {53, 90}, out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(line_intersect(&a, &b, &c, &d, &out));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(bm_bezier_length)->Arg(0)->Arg(1);
BENCHMARK(bm_bezier_param_at_length)->Arg(0)->Arg(1);
BENCHMARK(bm_bezier_bounds)->Arg(0)->Arg(1);
BENCHMARK(bm_colour_model_round_trip)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(bm_quad_classify_overlap);
BENCHMARK(bm_line_intersect);
BENCHMARK_MAIN();
