// Rows through the row sink into a 4096-wide colour layer and back out
// through the row reader, with the default converters (8-bit B, G, R, A rows).
// The picture is half noise, half flat, so both full blocks and tiles that
// shrink back to solid slots are timed; each import starts from an empty
// layer. The reader is also timed on the same layer seen through binary
// colour, which renders each band's tiles into the job's cache first.
// Reported as rows per second.
#include <benchmark/benchmark.h>

#include "document/canvas.h"
#include "document/effects.h"
#include "document/layertiles.h"
#include "document/render.h"
#include "fileio/rowband.h"
#include "foundation/mem.h"
#include "pixel/tilepool.h"

#include <random>
#include <vector>

namespace {

const i32 k_width = 4096, k_height = 1024;

struct Setup {
    Canvas* canvas = nullptr;
    Layer* layer = nullptr;
    std::vector<u8> rows;
    Setup()
    {
        mem_init();
        tilepool_init();
        CanvasCreateParams p = {};
        p.format.width = k_width;
        p.format.height = k_height;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        layer = layer_create(canvas, &lp, 0);
        canvas_layer_insert(canvas, nullptr, layer);
        rows.resize((size_t)k_width * 4 * 64);
        std::mt19937 rng(1);
        for (size_t i = 0; i < rows.size(); i += 4) {
            const bool flat = (i / 4) % k_width >= k_width / 2;
            const u8 a = flat ? 255 : (u8)rng();
            rows[i + 0] = flat ? 40 : (u8)(rng() % (a + 1u));
            rows[i + 1] = flat ? 80 : (u8)(rng() % (a + 1u));
            rows[i + 2] = flat ? 120 : (u8)(rng() % (a + 1u));
            rows[i + 3] = a;
        }
    }
    const u8* row(i32 y) const { return rows.data() + (size_t)(y & 63) * k_width * 4; }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void write_layer(FileJob* job)
{
    Setup& s = setup();
    const Rect all = {0, 0, k_width, k_height};
    row_sink_begin(job, s.layer, &all, 1, nullptr);
    for (i32 y = 0; y < k_height; y++) row_sink_write(job, 0, k_width, y, s.row(y), 32, nullptr);
    row_sink_end(job);
}

void BM_RowSink4096(benchmark::State& state)
{
    FileJob job;
    file_job_init(&job);
    // An import fills an empty layer: the tiles are given back between runs.
    for (auto _ : state) {
        state.PauseTiming();
        layer_release_all_tiles(setup().layer);
        state.ResumeTiming();
        write_layer(&job);
    }
    state.counters["rows/s"] = benchmark::Counter((double)k_height * (double)state.iterations(), benchmark::Counter::kIsRate);
    file_job_release(&job);
}
BENCHMARK(BM_RowSink4096)->Unit(benchmark::kMillisecond);

void BM_RowReader4096(benchmark::State& state)
{
    FileJob job;
    file_job_init(&job);
    write_layer(&job);
    std::vector<u8> out((size_t)k_width * 4);
    const Rect all = {0, 0, k_width, k_height};
    for (auto _ : state) {
        row_reader_begin(&job, setup().layer, &all, 1, nullptr);
        for (i32 y = 0; y < k_height; y++) row_reader_read(&job, 0, k_width, y, out.data(), 32, nullptr);
        row_reader_end(&job);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rows/s"] = benchmark::Counter((double)k_height * (double)state.iterations(), benchmark::Counter::kIsRate);
    file_job_release(&job);
}
BENCHMARK(BM_RowReader4096)->Unit(benchmark::kMillisecond);

void BM_RowReaderThroughEffect4096(benchmark::State& state)
{
    FileJob job;
    file_job_init(&job);
    write_layer(&job);
    Setup& s = setup();
    effects_init();
    s.layer->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
    s.layer->attrs[LAYER_ATTR_CBTH] = 50;
    layer_setup_render(s.canvas, s.layer);
    if (!layer_renders_through_effects(s.layer)) state.SkipWithError("the layer does not render through its effect");
    job.canvas = s.canvas;
    std::vector<u8> out((size_t)k_width * 4);
    const Rect all = {0, 0, k_width, k_height};
    for (auto _ : state) {
        row_reader_begin(&job, s.layer, &all, 1, nullptr);
        for (i32 y = 0; y < k_height; y++) row_reader_read(&job, 0, k_width, y, out.data(), 32, nullptr);
        row_reader_end(&job);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rows/s"] = benchmark::Counter((double)k_height * (double)state.iterations(), benchmark::Counter::kIsRate);
    s.layer->attrs[LAYER_ATTR_ESEL] = 0;
    layer_setup_render(s.canvas, s.layer);
    file_job_release(&job);
}
BENCHMARK(BM_RowReaderThroughEffect4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
