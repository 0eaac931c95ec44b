// Coverage sweeps: pixels of coverage per second (items = pixels of the clip)
// for a 1024 x 1024 random polygon through the mask and surface sweeps, a
// stroked curve path through the mask sweep, overlapping paths through the
// colour resolution, and fills per second of a small typical shape (a 48-px
// circle, building included).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "raster/vraster_cover.h"

namespace {

const i32 SIZE = 1024;

// A 64-bit linear congruential generator, wrapping modulo 2^64. A fixed seed gives the same shapes
// on every run, which keeps timings comparable.
struct Lcg {
    u64 s;
    double next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 53 bits and the divisor is 2^53, so the value converts exactly
        // and lies in 0 up to but not including 1.
        return (double)(s >> 11) / 9007199254740992.0;
    }
};

// Joins random points of the clip square into one closed, usually self-crossing outline and fills
// it. The path is discarded afterwards so that the next polygon starts from an empty one; the
// sweeps work from what the fill added.
void random_polygon(VectorRasteriser* r, u64 seed, int points, u8 winding, i32 paint)
{
    Lcg g = {seed};
    vraster_path_begin(r);
    for (int k = 0; k < points; k++) {
        const Vec2 p = {g.next() * SIZE, g.next() * SIZE};
        if (k == 0)
            vraster_move_to(r, &p);
        else
            vraster_line_to(r, 0, 0, &p);
    }
    vraster_close_subpath(r, 0, 0);
    vraster_path_fill(r, winding, 0, paint);
    vraster_path_discard(r);
}

void stroked_curves(VectorRasteriser* r)
{
    vraster_path_begin(r);
    const Vec2 s = {40, 500};
    vraster_move_to(r, &s);
    for (int k = 0; k < 12; k++) {
        // The last of the twelve cubics ends at x = 40 + 80 * 12 = 1000, inside the 1024 clip.
        const double x = 40 + 80 * k;
        const Vec2 c1 = {x + 25, 60}, c2 = {x + 55, 960}, e = {x + 80, 500};
        vraster_bezier_to(r, 0, 0, &c1, &c2, &e);
    }
    vraster_path_stroke(r, 4, 4, 1);
    vraster_path_discard(r);
}

// Every unit of every row through the mask sweep and the consumers' walk.
u64 scan_mask(const VectorRasteriser* r, CoverageContext* c, u16* buf)
{
    // The sum gives the caller a result to hand to DoNotOptimize, so the sweep cannot be removed
    // as dead code.
    u64 sum = 0;
    for (i32 y = r->grid_top; y < r->grid_bottom; y++) {
        i32 x0, x1;
        // A null entry means the row has nothing to sweep. Otherwise each sweep returns the entry
        // for the next one, so a row may take several passes over the same unit span x0..x1.
        BucketEntry* e = vraster_row_begin(r, c, y, &x0, &x1);
        while (e) {
            e = vraster_sweep_mask(r, c, y, x0, x1, e, nullptr, nullptr);
            // What the last evaluated unit says about the units after it: 0 contributes nothing, 1
            // repeats the value in uni, 2 means that even a unit without cells must be evaluated.
            // It starts afresh for each sweep.
            int state = 0;
            u16 uni = 0;
            for (i32 u = 0; u < x1 - x0; u++) {
                // A unit without cells costs one addition here unless the state is 2. This
                // shortcut is what makes wide uniform spans cheap.
                if (!vraster_unit_has_cells(c, u) && state != 2) {
                    sum += state == 1 ? uni : 0;
                    continue;
                }
                state = vraster_cell_mask16(r, c, u, buf, r->unit, &uni);
                sum += buf[0];
            }
            // Runs once per sweep, after its units have been read and before the next sweep, and
            // takes the number of units in the span.
            vraster_row_end(r, c, x1 - x0);
        }
    }
    return sum;
}

// Resolves the accumulated cells itself instead of asking for finished mask values: each pixel's
// coverage is the carry from its left plus its own area.
u64 scan_surface(const VectorRasteriser* r, CoverageContext* c)
{
    u64 sum = 0;
    for (i32 y = r->grid_top; y < r->grid_bottom; y++) {
        i32 x0, x1;
        BucketEntry* e = vraster_row_begin(r, c, y, &x0, &x1);
        while (e) {
            e = vraster_sweep_surface(r, c, y, x0, x1, e, nullptr, nullptr);
            // The consumers' reading: a carry per pixel row across the units.
            for (i32 i = 0; i < r->unit; i++) {
                // The carry belongs to a single pixel row, so it restarts at 0 here and then runs
                // through all units of the span from left to right.
                i32 carry = 0;
                for (i32 u = 0; u < x1 - x0; u++) {
                    if (!vraster_unit_has_cells(c, u)) {
                        // Without cells the carry is constant across the unit, so one product
                        // replaces the pixel loop: a carry of -512 over 16 pixels adds 8192.
                        sum += (u32)std::abs(carry) * r->unit;
                        continue;
                    }
                    const UnitCells* cells = &c->units[u];
                    for (i32 j = 0; j < r->unit; j++) {
                        const AreaCoverCell& cell = cells->cells[i * r->unit + j];
                        // The area is added before the cover joins the carry, because a cell's
                        // cover counts in full only from the next pixel on. With carry 0, area 100
                        // and cover 256, this pixel gives 100 and the next starts from 256.
                        sum += (u32)std::abs(carry + cell.area);
                        carry += cell.cover;
                    }
                }
            }
            vraster_row_end(r, c, x1 - x0);
        }
    }
    return sum;
}

// The same walk as scan_mask, with 32-bit colours in place of 16-bit mask values.
u64 scan_colour(const VectorRasteriser* r, CoverageContext* c, u32* buf)
{
    u64 sum = 0;
    for (i32 y = r->grid_top; y < r->grid_bottom; y++) {
        i32 x0, x1;
        BucketEntry* e = vraster_row_begin(r, c, y, &x0, &x1);
        while (e) {
            e = vraster_sweep_edges(r, c, y, x0, x1, e);
            int state = 0;
            u32 uni = 0;
            for (i32 u = 0; u < x1 - x0; u++) {
                if (!vraster_unit_has_cells(c, u) && state != 2) {
                    sum += state == 1 ? uni : 0;
                    continue;
                }
                state = vraster_cell_colour32(r, c, u, buf, r->unit, &uni);
                sum += buf[0];
            }
            vraster_row_end(r, c, x1 - x0);
        }
    }
    return sum;
}

// Owns a rasteriser and a coverage context made with the same shift, plus one unit of scratch
// pixels, and releases both handles at scope end.
struct Fixture {
    VectorRasteriser* r;
    CoverageContext* c;
    std::vector<u32> buf;
    explicit Fixture(int shift)
    {
        const Rect clip = {0, 0, SIZE, SIZE};
        r = vraster_create(&clip, shift, false);
        c = vraster_coverage_create(shift, false);
        // Sized for the largest shift used here, 5, whose unit is 32 pixels square; smaller units
        // use only part of it.
        buf.resize(32 * 32);
    }
    ~Fixture()
    {
        vraster_coverage_destroy(&c);
        vraster_destroy(&r);
    }
};

void bm_mask_polygon(benchmark::State& state)
{
    Fixture f((int)state.range(0));
    random_polygon(f.r, 7, 24, VR_EVEN_ODD, 1);
    // Preparation follows the last change to the geometry and precedes the first sweep. Outside
    // the loop it is not timed, so the figure is for sweeping alone.
    vraster_coverage_prepare(f.c, f.r);
    for (auto _ : state) benchmark::DoNotOptimize(scan_mask(f.r, f.c, (u16*)f.buf.data()));
    state.SetItemsProcessed(state.iterations() * SIZE * SIZE);
}

void bm_surface_polygon(benchmark::State& state)
{
    Fixture f((int)state.range(0));
    random_polygon(f.r, 7, 24, VR_NON_ZERO, 1);
    vraster_coverage_prepare(f.c, f.r);
    for (auto _ : state) benchmark::DoNotOptimize(scan_surface(f.r, f.c));
    state.SetItemsProcessed(state.iterations() * SIZE * SIZE);
}

void bm_mask_stroke(benchmark::State& state)
{
    Fixture f(5);
    stroked_curves(f.r);
    vraster_coverage_prepare(f.c, f.r);
    for (auto _ : state) benchmark::DoNotOptimize(scan_mask(f.r, f.c, (u16*)f.buf.data()));
    state.SetItemsProcessed(state.iterations() * SIZE * SIZE);
}

void bm_colour_overlaps(benchmark::State& state)
{
    Fixture f(4);
    // Seeds 100 to 105 give six different polygons with alternating winding rules, and adding k
    // gives each its own paint value, so overlapping shapes stay distinct paints.
    for (int k = 0; k < 6; k++) random_polygon(f.r, 100 + k, 8, k & 1 ? VR_EVEN_ODD : VR_NON_ZERO, (i32)(0xFF102030u + k));
    vraster_coverage_prepare(f.c, f.r);
    for (auto _ : state) benchmark::DoNotOptimize(scan_colour(f.r, f.c, f.buf.data()));
    state.SetItemsProcessed(state.iterations() * SIZE * SIZE);
}

// A 48-pixel circle built and swept: whole fills per second.
void bm_small_circle_fill(benchmark::State& state)
{
    const Rect clip = {0, 0, 64, 64};
    VectorRasteriser* r = vraster_create(&clip, 5, false);
    CoverageContext* c = vraster_coverage_create(5, false);
    std::vector<u16> buf(32 * 32);
    // The circle covers x 8.3..56.3 and y 7.7..55.7, so it stays inside the clip and touches all
    // four 32-pixel units.
    const Vec2 centre = {32.3, 31.7};
    for (auto _ : state) {
        vraster_circle(r, &centre, 24, 0, 1);
        // Unlike in the polygon benchmarks, preparation sits inside the loop, because the geometry
        // is rebuilt in every iteration.
        vraster_coverage_prepare(c, r);
        benchmark::DoNotOptimize(scan_mask(r, c, buf.data()));
        vraster_clear(r);
    }
    state.SetItemsProcessed(state.iterations());
    vraster_coverage_destroy(&c);
    vraster_destroy(&r);
}

} // namespace

// The arguments are unit shifts, so the same polygon is swept with 16-pixel and with 32-pixel
// units.
BENCHMARK(bm_mask_polygon)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_surface_polygon)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_mask_stroke)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_colour_overlaps)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_small_circle_fill)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
