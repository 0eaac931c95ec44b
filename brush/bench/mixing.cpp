// Dabs per second of each colour-mixing kind (Brush, Water Color, Marker,
// Blur) and of the Effect Pen: whole strokes over a 1024 x 512 canvas of
// coloured tiles, driven through their drag-session steps (eight pen samples
// per step), so that every dab goes through the cover, sampling, mixing,
// blur and paint passes of its kind. Sizes 24 (inline, sampled on level 0)
// and 96 pixels (every worker, sampled on level 1).
#include "brush/bench/benchworld.h"
#include "brush/mixpass.h"
#include "brush/params.h"
#include "brush/toolrec.h"

namespace {

void run(benchmark::State& state, u32 kind, i32 workers)
{
    brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
    bench_dab_strokes(state, bench_brush_tool(kind, (u32)state.range(0)), workers);
}

// Inline and pooled strokes in turn on one pool (bench_dab_strokes_ab).
// jobs_handed: the share of the mixing passes' jobs (cover and sampling,
// blur, paint) the pooled strokes handed off, where the inline ones, as many
// strokes, decided as many jobs and kept them all.
void run_ab(benchmark::State& state, u32 kind)
{
    brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
    u64 handed0, kept0, handed1, kept1;
    mixing_pass_decisions(&handed0, &kept0);
    bench_dab_strokes_ab(state, bench_brush_tool(kind, (u32)state.range(0)), (i32)state.range(1));
    mixing_pass_decisions(&handed1, &kept1);
    const double handed = (double)(handed1 - handed0), all = (double)(handed1 - handed0 + kept1 - kept0);
    state.counters["jobs_handed"] = all > 0 ? handed / (all / 2) : 0;
}

void BM_Brush(benchmark::State& s) { run(s, KIND_BRUSH, s.range(1)); }
void BM_BrushAB(benchmark::State& s) { run_ab(s, KIND_BRUSH); }
void BM_WaterColorAB(benchmark::State& s) { run_ab(s, KIND_WATER); }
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
// Size 96, 2 and 8 workers: inline and pooled strokes in turn on one pool,
// both rates and their ratio.
#define MIX_AB_ARGS ->Args({96, 2})->Args({96, 8})->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_BrushAB) MIX_AB_ARGS;
BENCHMARK(BM_WaterColorAB) MIX_AB_ARGS;
BENCHMARK_MAIN();
