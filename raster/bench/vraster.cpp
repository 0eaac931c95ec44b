// Rasteriser building: edges inserted per second for a filled path of
// curves and arcs, a stroked curve path, a large circle crossing the clip,
// and a glyph-like quadratic contour.
#include <benchmark/benchmark.h>

#include <cmath>

#include "raster/vraster.h"

namespace {

// Leaves a closed path of eight cubics and an arc current in the rasteriser; the caller then fills
// or strokes it.
void curve_path(VectorRasteriser* r)
{
    vraster_path_begin(r);
    const Vec2 s = {20, 200};
    vraster_move_to(r, &s);
    for (int k = 0; k < 8; k++) {
        // Each cubic starts where the last one ended: k = 0 runs from x = 20 to 80, and k = 7 ends
        // at 500, still inside the 512-wide clip.
        const double x = 20 + 60 * k;
        const Vec2 c1 = {x + 20, 20}, c2 = {x + 40, 380}, e = {x + 60, 200};
        vraster_bezier_to(r, 4, 1, &c1, &c2, &e);
    }
    const Vec2 e = {20, 380};
    vraster_arc_to(r, 300, 150, 0.3, 0, 1, &e);
    vraster_close_subpath(r, 4, 1);
}

void bm_fill(benchmark::State& state)
{
    const Rect clip = {0, 0, 512, 512};
    VectorRasteriser* r = vraster_create(&clip, 5, false);
    for (auto _ : state) {
        curve_path(r);
        vraster_path_fill(r, VR_NON_ZERO, 0, 1);
        // The rasteriser is reused, so without this each iteration would add to the edges of the
        // one before.
        vraster_clear(r);
    }
    vraster_destroy(&r);
}

void bm_stroke(benchmark::State& state)
{
    const Rect clip = {0, 0, 512, 512};
    VectorRasteriser* r = vraster_create(&clip, 5, false);
    for (auto _ : state) {
        curve_path(r);
        vraster_path_stroke(r, 3, 3, 1);
        vraster_clear(r);
    }
    vraster_destroy(&r);
}

void bm_big_circle(benchmark::State& state)
{
    const Rect clip = {0, 0, 512, 512};
    VectorRasteriser* r = vraster_create(&clip, 5, false);
    // With radius 2300 the rightmost point is at x = 300, so only a shallow arc of the circle
    // crosses the clip.
    const Vec2 c = {-2000, 256};
    for (auto _ : state) {
        vraster_circle(r, &c, 2300, 0, 1);
        vraster_clear(r);
    }
    vraster_destroy(&r);
}

void bm_circles(benchmark::State& state)
{
    const Rect clip = {0, 0, 512, 512};
    VectorRasteriser* r = vraster_create(&clip, 4, false);
    for (auto _ : state) {
        for (int k = 0; k < 64; k++) {
            // Centres lie 64 apart from 16 to 464 on both axes. Radii cycle through 12..16, so
            // neighbours do not overlap and the largest circles stay within the clip.
            const Vec2 c = {16.0 + (k % 8) * 64, 16.0 + (k / 8) * 64};
            vraster_circle(r, &c, 12 + k % 5, 0, 1);
        }
        vraster_clear(r);
    }
    state.SetItemsProcessed(state.iterations() * 64);
    vraster_destroy(&r);
}

} // namespace

BENCHMARK(bm_fill);
BENCHMARK(bm_stroke);
BENCHMARK(bm_big_circle);
BENCHMARK(bm_circles);
BENCHMARK_MAIN();
