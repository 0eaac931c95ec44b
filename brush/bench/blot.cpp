// Blot-map Pencil strokes over the 1024 x 512 colour canvas (the wave of
// benchworld.h, 24-pixel tip): dabs per second with the smooth (resampled)
// and the sharp tile paint, the map read as it is and inverted, inline and on
// two workers.
#include <benchmark/benchmark.h>

#include "brush/bench/benchworld.h"

#include "document/scaledtexture.h"
#include "raster/imgbuf.h"

namespace {

// A 128 x 128 grain bound as the tool's blot map at 100 %.
struct BlotRuntime {
    BrushToolRuntime* rt = brush_tool_runtime_new();
    BlotRuntime()
    {
        ImageBuffer* img = imgbuf_create(128, 128, 1);
        for (i32 y = 0; y < 128; y++)
            for (i32 x = 0; x < 128; x++) imgbuf_row(img, y)[x] = (u8)((x * 37 + y * 11 + ((x ^ y) & 8) * 16) & 255);
        scaled_texture_get(&rt->form_image, img, 100);
        imgbuf_release(&img);
        rt->form_category = 1; // blot map
        rt->form_scale = 100;
    }
    ~BlotRuntime() { brush_tool_runtime_free(&rt); }
};

// Arguments: sharp, invert, workers.
void BM_BlotStroke(benchmark::State& state)
{
    // The world first: the runtime's images come from its memory.
    BenchWorld w(1024, 512, (i32)state.range(2));
    BlotRuntime blot;
    ToolRecord tool = bench_brush_tool(13, 24); // Pencil
    tool.brush.hardness = 100;
    tool.brush.fomcat = 1;
    tool.brush.form_id = 1;
    tool.brush.wavno = 2;
    tool.brush.blotscl = 100;
    tool.brush.blotsharpf = (u8)state.range(0);
    tool.brush.blotinvf = (u8)state.range(1);
    tool.runtime = blot.rt;
    bench_dab_strokes_on(state, w, tool);
}

} // namespace

BENCHMARK(BM_BlotStroke)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 2}})
    ->ArgNames({"sharp", "invert", "workers"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
