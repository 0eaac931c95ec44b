// Cells (16 x 16 pixel units) per second composited by the painter for a
// filled and a stroked 200-segment path, through the surface sweep and the
// edges variant. The path is built once; each iteration composites it.
// Items = the units of the rows and columns the path's bounds span.
#include <benchmark/benchmark.h>

#include <cmath>

#include "foundation/mem.h"
#include "raster/vraster.h"
#include "toolkit/painter.h"

namespace {

const int SIZE = 1024;

// A 200-segment closed star-like path around the centre.
void star_path(Surface* s)
{
    painter_path_begin(s);
    for (int k = 0; k < 200; k++) {
        const double t = k * 2 * M_PI / 200, r = (k & 1) ? 480 : 300 + 120 * std::sin(7 * t);
        const Vec2 p = {SIZE / 2 + r * std::cos(t), SIZE / 2 + r * std::sin(t)};
        if (k == 0)
            painter_move_to(s, &p);
        else
            painter_line_to(s, 0, 0, &p);
    }
    painter_close(s, 0, 0);
}

void bm_painter_composite(benchmark::State& state)
{
    mem_init();
    Surface* s = surface_create(SURFACE_MEMORY, 32, SIZE, SIZE);
    painter_begin(s, nullptr);
    star_path(s);
    if (state.range(0) == 0)
        painter_fill(s, VR_NON_ZERO, 0, 0x3060C0);
    else
        painter_stroke(s, 1.5f, 1.5f, 0x3060C0);
    painter_path_discard(s);
    const u32 flags = state.range(1) ? PAINTER_EDGES : 0;
    Rect units;
    vraster_get_drawn_units(s->raster, &units);
    for (auto _ : state) {
        painter_composite(s, 256, 128, flags);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (i64)(units.right - units.left) * (units.bottom - units.top));
    state.SetLabel(state.range(0) ? "stroked" : "filled");
    painter_end(s);
    surface_destroy(&s);
}

} // namespace

BENCHMARK(bm_painter_composite)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
