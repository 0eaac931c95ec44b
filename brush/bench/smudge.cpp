// Dabs per second of Smudge strokes: plain, with colouring, and carrying the
// picked-up image, over a 1024 x 512 canvas of coloured tiles, driven through
// their drag-session steps (eight pen samples per step). Dabs fall on every
// pixel the path crosses. Sizes 24 (inline) and 96 pixels (every worker).
// The bristle form (40 hairs) counts spine dabs; its points, an eighth of a
// pixel apart on every hair, are the work: compare it by samples per second.
// The AB cases run inline and pooled strokes in turn on one pool and give
// both rates and their ratio, which a busy machine moves far less than the
// rates of separate runs.
#include "brush/bench/benchworld.h"
#include "brush/params.h"
#include "brush/matdata.h"
#include "brush/toolrec.h"

namespace {

ToolRecord smudge_tool(u32 size, u32 mode)
{
    ToolRecord t = bench_brush_tool(KIND_SMUDGE, size);
    t.brush.encolf = mode == 1;
    t.brush.coloring = 30;
    t.brush.texcat = mode == 2 ? 1 : 0;
    return t;
}

void run(benchmark::State& state, u32 mode, i32 workers)
{
    brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
    bench_dab_strokes(state, smudge_tool((u32)state.range(0), mode), workers);
}

// Inline and pooled strokes in turn on one pool (bench_dab_strokes_ab).
void run_ab(benchmark::State& state, u32 mode)
{
    brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
    bench_dab_strokes_ab(state, smudge_tool((u32)state.range(0), mode), (i32)state.range(1));
}

// 40 hairs spread over a disc.
struct Hairs {
    double points[40][2];
    MaterialData md{};
    BrushToolRuntime rt{};
    Hairs()
    {
        for (int i = 0; i < 40; i++) {
            const double r = std::sqrt((i + 0.5) / 40.0), a = i * 2.39996;
            points[i][0] = r * std::cos(a);
            points[i][1] = r * std::sin(a);
        }
        md.points = points;
        md.point_count = 40;
        rt.form_category = FORM_BRISTLE;
        rt.form_data = &md;
    }
};

void run_bristle(benchmark::State& state, u32 mode, bool ab = false)
{
    static Hairs hairs;
    brush_colours = {{30, 60, 220}, {255, 255, 255}, 0};
    ToolRecord t = smudge_tool((u32)state.range(0), mode);
    t.runtime = &hairs.rt;
    t.brush.fomcat = FORM_BRISTLE;
    t.brush.brslmin = 30;
    t.brush.brslsiz = 60;
    t.brush.brslrnd = 10;
    if (ab)
        bench_dab_strokes_ab(state, t, (i32)state.range(1));
    else
        bench_dab_strokes(state, t, (i32)state.range(1));
}

void BM_Smudge(benchmark::State& s) { run(s, 0, s.range(1)); }
void BM_SmudgeBristle(benchmark::State& s) { run_bristle(s, 1); }
void BM_SmudgeBristleCarry(benchmark::State& s) { run_bristle(s, 2); }
void BM_SmudgeColouring(benchmark::State& s) { run(s, 1, s.range(1)); }
void BM_SmudgeCarry(benchmark::State& s) { run(s, 2, s.range(1)); }
void BM_SmudgeAB(benchmark::State& s) { run_ab(s, 0); }
void BM_SmudgeColouringAB(benchmark::State& s) { run_ab(s, 1); }
void BM_SmudgeCarryAB(benchmark::State& s) { run_ab(s, 2); }
void BM_SmudgeBristleAB(benchmark::State& s) { run_bristle(s, 1, true); }
void BM_SmudgeBristleCarryAB(benchmark::State& s) { run_bristle(s, 2, true); }

} // namespace

// Arguments: brush size in pixels, workers of the pool (0: none).
#define SMUDGE_ARGS ->Args({24, 0})->Args({96, 0})->Args({96, 2})->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Smudge) SMUDGE_ARGS;
BENCHMARK(BM_SmudgeColouring) SMUDGE_ARGS;
BENCHMARK(BM_SmudgeCarry) SMUDGE_ARGS;
BENCHMARK(BM_SmudgeBristle) SMUDGE_ARGS;
BENCHMARK(BM_SmudgeBristleCarry) SMUDGE_ARGS;
// Size 96, 2 and 8 workers: inline and pooled strokes in turn on one pool.
#define SMUDGE_AB_ARGS ->Args({96, 2})->Args({96, 8})->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_SmudgeAB) SMUDGE_AB_ARGS;
BENCHMARK(BM_SmudgeColouringAB) SMUDGE_AB_ARGS;
BENCHMARK(BM_SmudgeCarryAB) SMUDGE_AB_ARGS;
// A bristle stroke takes some 0.4 s, so the least time of a case gives one
// pair: one pooled stroke against one inline, whose ratio moved between 0.9
// and 1.7 from one process to the next. Ten pairs, as many as the cases
// above get.
#define SMUDGE_BRISTLE_AB_ARGS SMUDGE_AB_ARGS->Iterations(10)
BENCHMARK(BM_SmudgeBristleAB) SMUDGE_BRISTLE_AB_ARGS;
BENCHMARK(BM_SmudgeBristleCarryAB) SMUDGE_BRISTLE_AB_ARGS;
BENCHMARK_MAIN();
