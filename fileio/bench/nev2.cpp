// Canvas files: save and load of a 6000 x 4000 canvas of 20 raster layers
// with 1 and with 8 workers (milliseconds per save or load; the flattened
// canvas the save codes is made once beforehand). Each layer is
// painted over its own 1216 x 1024 area with painting-like tiles and has
// solid tiles elsewhere; the flattened canvas and its preview are a
// gradient.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <string>

#include "document/canvas.h"
#include "document/tests/support/plainimage.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "fileio/codebatch.h"
#include "fileio/filejob.h"
#include "fileio/nev2.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/workerscratch.h"
#include "history/history.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

namespace {

// Times saving and loading of a canvas built in memory by make_canvas, which writes tiles straight
// into each layer's grid. start() sets up the modules once per process and then a worker pool for
// each case; stop() takes the pool down so that the next case can use another count. save() gives
// each job a ready-made flattened picture, keeping that work out of repeated saves. The load case
// first writes its own file with save() and then times only the reading.
constexpr i32 kWidth = 6000, kHeight = 4000, kLayers = 20;

// Installed as the composite service of the file writer. Level k is the canvas halved k times, so
// level 3 is 750 x 500. Levels the job already holds are skipped, which lets save() supply them in
// advance.
ErrorCode gradient_composite(FileJob* job, bool)
{
    const Canvas* c = job->canvas;
    for (u32 k = 0; k <= nev2_thumbnail_level(c->width, c->height); k++) {
        if (job->levels[k]) continue;
        const i32 w = c->width >> k, h = c->height >> k;
        if (!(job->levels[k] = canvas_hooks.image_create(w, h, 0))) return Error_Memory;
        // The image is stored in 256 x 256 blocks, so the low eight bits of x and y index within a
        // block: x 300, y 5 is entry 5 * 256 + 44 = 1324.
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++)
                plain_image_block(job->levels[k], x, y)[(y & 255) * 256 + (x & 255)] =
                    0xFF000000u | (u32)(x * 255 / w) << 16 | (u32)(y * 255 / h) << 8 | (u32)((x + y) & 63);
    }
    return 0;
}

void paint_tile(void* block, const PixelFormat* pf, i32 seed)
{
    // The + 1 gives seed 0 a nonzero state; the shift and xor steps below would never leave zero.
    // Equal seeds give equal tiles, so every run codes the same data.
    u64 s = (u64)seed * 0x9E3779B97F4A7C15ull + 1;
    for (i32 i = 0; i < 1024; i++) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Alpha lies between 0x3000 and 0x3FFF. Colour is a regular ramp with up to 63 of noise,
        // held to at most alpha as premultiplied pixels require.
        const u64 a = 0x3000 + (u64)((i + seed) % 0x1000);
        const u64 c = (u64)((i % 32) * 97 + (i / 32) * 61 + seed * 13) % 0x2800 + (s & 63);
        pf->set_pixel(block, i, a << 48 | (c < a ? c : a) << 32 | (c / 2) << 16 | c / 3);
    }
}

Canvas* make_canvas()
{
    CanvasCreateParams p = {};
    p.format.width = kWidth;
    p.format.height = kHeight;
    p.format.resolution = NEV2_RESOLUTION_DEFAULT;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY);
    for (i32 n = 0; c && n < kLayers; n++) {
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        Layer* l = layer_create(c, &lp, LAYER_CREATE_DEFAULT_NAME);
        if (!l) break;
        canvas_layer_insert(c, nullptr, l);
        TileGrid* g = l->levels[0];
        // Places the painted areas five across and four down, in tiles of 32 pixels. Layer 7
        // starts at column 72, row 30, which is pixel 2304, 960. Areas are 38 x 32 tiles but only
        // 36 and 30 apart, so neighbours overlap by two tiles.
        const i32 c0 = (n % 5) * 36, r0 = (n / 5) * 30;
        // 4000 / 32 is 125 rows; 6000 / 32 is 187.5, so there are 188 columns, the last one half
        // outside the canvas.
        for (i32 r = 0; r < 125; r++)
            for (i32 col = 0; col < 188; col++) {
                if (col >= c0 && col < c0 + 38 && r >= r0 && r < r0 + 32) {
                    void* b = l->pixel_format->tile_alloc(0);
                    paint_tile(b, l->pixel_format, n * 10000 + r * 188 + col);
                    // The flag decides how the slot is read: a block address for TILE_BLOCK, the
                    // colour itself for TILE_SOLID. The two must be set together.
                    g->slot_plane[r][col] = (u64)(uintptr_t)b;
                    g->flag_plane[r][col] = TILE_BLOCK;
                } else if ((r + col + n) % 7 == 0) {
                    g->slot_plane[r][col] = 0x4000200010000800ull;
                    g->flag_plane[r][col] = TILE_SOLID;
                }
            }
    }
    return c;
}

std::wstring temp_path()
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // The process id keeps benchmark processes running at the same time from sharing a file.
    return std::wstring(dir) + L"nev_bench_" + std::to_wstring(GetCurrentProcessId()) + L".nev2";
}

// The composite is made once: the export composite is not what is measured.
Image32* composite_levels[FILE_JOB_LEVELS];

ErrorCode save(Canvas* c, const std::wstring& path)
{
    FileJob job;
    file_job_init(&job);
    job.canvas = c;
    // The first call builds the levels in a job of its own and takes references to them, so they
    // outlive that job's release.
    if (!composite_levels[0]) {
        FileJob once;
        file_job_init(&once);
        once.canvas = c;
        gradient_composite(&once, true);
        for (u32 k = 0; k < FILE_JOB_LEVELS; k++) composite_levels[k] = canvas_hooks.image_retain(once.levels[k]);
        once.canvas = nullptr;
        file_job_release(&once);
    }
    // Each job gets its own references, as releasing the job gives them up while composite_levels
    // must stay valid.
    for (u32 k = 0; k < FILE_JOB_LEVELS; k++)
        if (composite_levels[k]) job.levels[k] = canvas_hooks.image_retain(composite_levels[k]);
    ErrorCode e = nev2_write(&job, path.c_str());
    // Closing is part of the save: its error is returned when the write itself succeeded. The
    // canvas belongs to the caller and is detached before the release.
    const ErrorCode closed = file_close(&job.file);
    job.canvas = nullptr;
    file_job_release(&job);
    return e ? e : closed;
}

void start(i32 workers)
{
    static bool once = false;
    if (!once) {
        mem_init();
        tilepool_init();
        afio_init();
        history_tables_init();
        plain_images_install();
        // The one-time setup runs with 8 workers, the largest case registered below, before each
        // case sets its own count.
        job_set_worker_count_exact(8);
        worker_scratch_init();
        file_job_module_init();
        nev2_services.composite_prepare = gradient_composite;
        once = true;
    }
    job_set_worker_count_exact(workers);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    // Uses the same count as the pool just started; stop() undoes the two in reverse order.
    tilework_create(workers);
}

void stop()
{
    tilework_destroy();
    job_pool_stop();
}

void bm_nev2_save(benchmark::State& state)
{
    start((i32)state.range(0));
    Canvas* c = make_canvas();
    const std::wstring path = temp_path();
    for (auto _ : state)
        if (save(c, path)) state.SkipWithError("save failed");
    WIN32_FILE_ATTRIBUTE_DATA a = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a);
    // The high half counts units of 4 GB, each 4096 MB. If the file cannot be queried, the zeroed
    // structure gives 0.
    state.counters["MB"] = (double)a.nFileSizeLow / 1048576.0 + (double)a.nFileSizeHigh * 4096.0;
    DeleteFileW(path.c_str());
    canvas_destroy(&c);
    stop();
}

void bm_nev2_load(benchmark::State& state)
{
    start((i32)state.range(0));
    const std::wstring path = temp_path();
    {
        Canvas* c = make_canvas();
        if (save(c, path)) state.SkipWithError("save failed");
        canvas_destroy(&c);
    }
    for (auto _ : state) {
        FileJob job;
        file_job_init(&job);
        if (nev2_read(&job, path.c_str())) state.SkipWithError("load failed");
        // The loaded canvas is destroyed off the clock, so only nev2_read and the job's setup are
        // measured.
        state.PauseTiming();
        canvas_destroy(&job.canvas);
        file_job_release(&job);
        state.ResumeTiming();
    }
    DeleteFileW(path.c_str());
    stop();
}

} // namespace

// Three iterations per case, with 1 and 8 workers, instead of letting the library choose how many
// of these long runs to make.
BENCHMARK(bm_nev2_save)->Arg(1)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_nev2_load)->Arg(1)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
