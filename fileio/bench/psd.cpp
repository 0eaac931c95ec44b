// Export and import of a layered 4000 x 3000 canvas as PSD: a full-canvas
// base layer and 19 layers of 1000 x 1000 with transparent parts at offsets
// across the canvas (20 layer records, the merged image, PackBits channels),
// through the file jobs. Reported in Mpixels per second of layer pixels.
// The file goes to NEV_IMGFILE_BENCH_DIR (else the temporary folder).
#include <benchmark/benchmark.h>


#include "document/canvas.h"
#include "fileio/bench/bench_world.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "document/levels.h"
#include "document/render.h"
#include "document/tests/support/plainimage.h"
#include "document/tilework.h"
#include "fileio/imgfile.h"
#include "fileio/rowband.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/job.h"
#include "foundation/workerscratch.h"
#include "history/history.h"
#include "history/history_api.h"
#include "pixel/tilepool.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times writing one synthetic layered canvas to a PSD file and reading it back. A World, built
// once before the benchmarks run, holds the canvas, the file path and the count of layer pixels,
// and both benchmarks share it. Its pixels come from picture() and enter each layer row by row
// through the row sink. The import benchmark exports the file itself first, so it does not depend
// on the export benchmark having run.
const i32 k_width = 4000, k_height = 3000, k_layers = 20, k_part = 1000;

// Premultiplied B, G, R, A of layer n: gradients with a little texture; the
// small layers are clear outside a disc.
u32 picture(i32 n, i32 x, i32 y)
{
    // On a small layer x * 255 / k_part climbs once from 0 to 254; on the base layer x reaches
    // 3999, and the mask with 255 makes the gradient start over. For n = 3 and x = 500 blue is 127
    // + 39 = 166.
    const u32 b = (u32)((x * 255 / k_part + n * 13) & 255), g = (u32)((y * 255 / k_part + n * 29) & 255);
    const u32 r = (u32)(((x ^ y) & 63) + 96);
    if (n) {
        const i32 dx = x - k_part / 2, dy = y - k_part / 2;
        if (dx * dx + dy * dy > (k_part / 2) * (k_part / 2)) return 0;
    }
    // Alpha is either 255 here or 0 outside the disc, so the colours are premultiplied without a
    // multiplication.
    return b | g << 8 | r << 16 | 0xFF000000u;
}

struct World {
    Canvas* canvas = nullptr;
    std::wstring path;
    i64 pixels = 0;
    World()
    {
        bench_world_start();
        path = bench_file_dir() + L"psd_bench.psd";
        CanvasCreateParams p = {};
        p.format.width = k_width;
        p.format.height = k_height;
        p.format.background_mode = 1;
        p.format.resolution = 1857713;
        p.background_color = 0xFFFFFF;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_SELECTION |
                                       CANVAS_CREATE_LAYER);
        // Round 0 fills the canvas's current layer over the whole canvas; the later rounds each
        // add a layer of k_part squared. Together that is 12 + 19 * 1 = 31 million pixels.
        for (i32 n = 0; n < k_layers; n++) {
            Layer* l = canvas->current_layer;
            Rect r = canvas->rect;
            if (n) {
                LayerCreateParams lp = {};
                lp.type = LAYER_TYPE_NORM;
                l = layer_create(canvas, &lp, LAYER_CREATE_DEFAULT_NAME);
                canvas_layer_insert(canvas, canvas->layers.first, l);
                // The remainders keep each small layer wholly inside the canvas: n = 19 gives x =
                // 3287 % 3000 = 287 and y = 5909 % 2000 = 1909, so its bottom edge is at 2909.
                const i32 x = (n * 173) % (k_width - k_part), y = (n * 311) % (k_height - k_part);
                r = {x, y, x + k_part, y + k_part};
                l->attrs[LAYER_ATTR_OPAC] = 40 + n * 3;
                layer_setup_render(canvas, l);
            }
            FileJob job;
            file_job_init(&job);
            // The sink takes rows between begin and end on the same job, here in canvas
            // coordinates, while picture() gets coordinates counted from the layer's own corner.
            row_sink_begin(&job, l, &r, 1, row_sink_bgra8_to_color);
            std::vector<u32> row((size_t)(r.right - r.left));
            for (i32 y = r.top; y < r.bottom; y++) {
                for (i32 x = r.left; x < r.right; x++) row[x - r.left] = picture(n, x - r.left, y - r.top);
                row_sink_write(&job, r.left, r.right, y, row.data(), 32, nullptr);
            }
            row_sink_end(&job);
            file_job_release(&job);
            layer_refresh_rect(canvas, l, nullptr);
            pixels += (i64)(r.right - r.left) * (r.bottom - r.top);
        }
        // The composition and the smaller levels derive from the layers, so they are made once,
        // after the last layer has its pixels.
        canvas_rebuild_composition(canvas);
        canvas_update_mip_levels(canvas, &canvas->rect);
    }
};

World& world()
{
    static World w;
    return w;
}

ErrorCode export_once()
{
    World& w = world();
    FileJob job;
    file_job_init(&job);
    file_job_set_path(&job, w.path.c_str());
    job.canvas = w.canvas;
    ErrorCode e = image_file_write(&job, w.path.c_str());
    if (job.file) {
        // Closing can fail too. Its error is reported only when the write itself succeeded, so the
        // first cause is kept.
        const ErrorCode closed = file_close(&job.file);
        if (!e) e = closed;
    }
    // The canvas belongs to the World and serves the next export, so the job lets go of it before
    // it is released.
    job.canvas = nullptr;
    file_job_release(&job);
    return e;
}

void BM_PsdExport(benchmark::State& state)
{
    for (auto _ : state)
        if (ErrorCode e = export_once()) state.SkipWithError(("export failed " + std::to_string(e)).c_str());
    // kIsRate divides the total by the elapsed time: at 31 Mpixels a round, half a second per
    // round reads as 62.
    state.counters["Mpixels/s"] =
        benchmark::Counter((double)world().pixels * 1e-6 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_PsdImport(benchmark::State& state)
{
    World& w = world();
    if (export_once()) {
        state.SkipWithError("no file to import");
        return;
    }
    for (auto _ : state) {
        FileJob job;
        file_job_init(&job);
        file_job_set_path(&job, w.path.c_str());
        if (ErrorCode e = image_file_read(&job, w.path.c_str()))
            state.SkipWithError(("import failed " + std::to_string(e)).c_str());
        // Each import makes a new canvas; destroying it must not count as import time.
        state.PauseTiming();
        if (job.canvas) canvas_destroy(&job.canvas);
        file_job_release(&job);
        state.ResumeTiming();
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter((double)w.pixels * 1e-6 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PsdExport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsdImport)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Building the canvas here keeps its cost out of the first benchmark's time.
    world();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
