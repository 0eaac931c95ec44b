// Units per second of the span fills (one colour and per-pixel colours) over a
// unit with cells in every row, and parameters per second of the gradients
// and the ramp.
#include <benchmark/benchmark.h>

#include "raster/gradient.h"
#include "raster/spanfill.h"

namespace {

// Inputs for one unit of 16 by 16 pixels: one carry and one flag word per pixel row, and 256
// cells, colours and destination pixels.
struct Fixture {
    i32 carries[16];
    u32 flags[16];
    AreaCoverCell cells[256];
    u16 table[1024];
    u32 colours[256];
    u32 dst[256];
    Fixture()
    {
        u32 x = 5;
        // The unsigned product wraps modulo 2^32 and the seed is fixed, so each run gets the same
        // data.
        auto next = [&] { return x = x * 1664525u + 1013904223u; };
        for (int i = 0; i < 1024; i++) table[i] = (u16)(i * 16);
        for (int i = 0; i < 16; i++) carries[i] = 0, flags[i] = next() & 0xFFFF;
        // The first member lands in -65536..65535, since the remainder is 0..131071 before the
        // subtraction; the second stays 0.
        for (AreaCoverCell& c : cells) c = {(i32)(next() % 0x20000) - 0x10000, 0};
        for (u32& c : colours) c = next() | 0xFF000000u;
        for (u32& d : dst) d = next();
    }
};

void bm_span_fill(benchmark::State& state)
{
    Fixture f;
    bool per_pixel = state.range(0) != 0;
    for (auto _ : state) {
        // Fresh zero carries keep one iteration's leftovers out of the next. The destination is
        // not reset, so each fill starts from the pixels the previous one left.
        i32 carries[16] = {};
        if (per_pixel)
            span_fill_unit_colours(f.dst, carries, f.flags, f.cells, f.colours, 200, span_unit_has_cells, 16, f.table);
        else
            span_fill_unit(f.dst, carries, f.flags, f.cells, 0xC0406080, 200, span_unit_has_cells, 16, f.table);
        // Makes the compiler treat the written pixels as observed, so it cannot drop the fill.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(per_pixel ? "units, per-pixel colours" : "units, one colour");
}

void bm_gradient_eval(benchmark::State& state)
{
    // The benchmark argument 0..2 picks both the gradient kind and its label below.
    Vec2 a = {3, 5}, b = {0.6, 0.8};
    Gradient* g = gradient_create((int)state.range(0), &a, &b);
    static float out[256];
    for (auto _ : state) {
        g->eval(out, 16, 16, 16, g, 100, 200);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256);
    static const char* names[3] = {"linear", "radial", "conical"};
    state.SetLabel(names[state.range(0)]);
    gradient_free(&g);
}

void bm_gradient_ramp(benchmark::State& state)
{
    static float params[256];
    static u32 out[256];
    u32 ramp[5] = {0xFF000000, 0xFF8040C0, 0x80FFFFFF, 0x00000000, 0x00000000};
    // Dividing by 255 rather than 256 makes the parameters reach both ends, 0 and exactly 1.
    for (int i = 0; i < 256; i++) params[i] = i / 255.0f;
    for (auto _ : state) {
        gradient_ramp_colours(out, params, 256, ramp, 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

} // namespace

BENCHMARK(bm_span_fill)->Arg(0)->Arg(1);
BENCHMARK(bm_gradient_eval)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(bm_gradient_ramp);
BENCHMARK_MAIN();
