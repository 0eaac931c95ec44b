// Whole-canvas integration ("integ icc" traces the level-0 pass).
#include "document/integrate.h"

#include <windows.h>

#include <cstdio>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/compose.h"
#include "foundation/err.h"
#include "foundation/job.h"

namespace {

// Composes the level-0 tiles of a canvas into images supplied by the caller, using the worker
// pool. canvas_integrate builds one IntegrateRun on its stack and hands its address to the
// workers, so it waits for them before returning. Each worker composes in its own context and
// takes every n-th tile row, or every n-th tile of a band, so no two workers compose the same
// tile. When reduced levels are wanted for a whole canvas, a second pass follows the first.
struct IntegrateRun {
    IntegrationJob* job;
    DisplayTileSetup setup;
};

void integrate_level0_worker(i32 n, i32 w, void* data, void*)
{
    auto* run = static_cast<IntegrateRun*>(data);
    IntegrationJob* job = run->job;
    Canvas* c = job->canvas;
    const MipLevel* m = c->levels[0];
    RenderContext* rc = compose_context((u32)w);
    if (job->row_end > 0) {
        // A band may be a single tile row: its tiles are shared out one by
        // one instead of by rows.
        const i32 end = job->row_end < m->tiles_y ? job->row_end : m->tiles_y;
        // Tiles of the band are numbered row by row from row_first. With row_first 4, end 6 and 10
        // tiles across there are 20, and number 13 is row 5, column 3. If row_first is at or past
        // end the count is zero or less and nothing is composed.
        const i64 tiles = (i64)(end - job->row_first) * m->tiles_x;
        for (i64 i = w; i < tiles; i += n) {
            const i32 row = job->row_first + (i32)(i / m->tiles_x), col = (i32)(i % m->tiles_x);
            const i32 pw = display_part(m->width, col), ph = display_part(m->height, row);
            const u64* tile = display_compose_tile(&run->setup, rc, col, row, 0, LEVEL_TILE_DIRTY);
            u32* value = job->tile_uniform ? &job->tile_value[i] : nullptr;
            const bool recorded = display_store_band_tile(rc, job->targets[0], tile, col * 32,
                                                          row * 32 - job->target_top, pw, ph, job->tile_writer, value);
            if (job->tile_uniform) {
                // Workers write disjoint indexes here. tile_value must be given whenever
                // tile_uniform is, as both are written.
                job->tile_uniform[i] = recorded ? 1 : 0;
                if (!recorded) job->tile_value[i] = 0;
            }
        }
        // Worker 0 reports the whole band once its own share is done, at 32 x 32 pixels a tile;
        // other workers may still be busy then.
        if (job->progress && tiles > 0 && w == 0) canvas_progress_add(job->progress, tiles * 1024);
        return;
    }
    for (i32 row = w; row < m->tiles_y; row += n) {
        for (i32 col = 0; col < m->tiles_x; col++) {
            const i32 pw = display_part(m->width, col), ph = display_part(m->height, row);
            const u64* tile = display_compose_tile(&run->setup, rc, col, row, 0, LEVEL_TILE_DIRTY);
            display_store_tile(&run->setup, rc, job->targets[0], tile, 0, col, row, pw, ph, job->tile_writer,
                               job->build_levels != 0);
        }
        if (job->progress) canvas_progress_add(job->progress, (i64)m->tiles_x * 1024);
    }
}

void integrate_levels_worker(i32 n, i32 w, void* data, void*)
{
    auto* run = static_cast<IntegrateRun*>(data);
    IntegrationJob* job = run->job;
    const MipLevel* m = job->canvas->levels[5];
    for (i32 row = w; row < m->tiles_y; row += n) {
        for (i32 col = 0; col < m->tiles_x; col++) display_reduce_level5(job->targets, job->canvas->levels, col, row);
        if (job->progress) canvas_progress_add(job->progress, (i64)m->tiles_x * 1024);
    }
}

void trace_time(const char* what, double ms)
{
    char line[160];
    // __LINE__ expands here, so the message carries the line of this statement, not that of the
    // caller.
    snprintf(line, sizeof line, "%s(%d) : %s: %fms\n", "canvas.src.integ", __LINE__, what, ms);
    OutputDebugStringA(line);
}

} // namespace

void canvas_integrate(IntegrationJob* job)
{
    Canvas* c = job->canvas;
    i32 n = (i32)job_worker_count();
    if (n < 1) n = 1;
    if (compose_init(n) < 0) err_abort();
    IntegrateRun run = {job, {}};
    DisplayTileSetup& s = run.setup;
    s.canvas = c;
    s.background = job->background_pixel;
    if (job->background_kind == INTEGRATE_BG_GIVEN)
        s.under = job->background_tile ? job->background_tile : canvas_default_background_tile;
    else if (job->background_kind == INTEGRATE_BG_DEFAULT)
        s.under = canvas_default_background_tile;
    s.table = job->color_table;
    // A colour table brings its own converter. Without one, only a grey canvas (mode 1) needs its
    // tiles widened to colour.
    s.convert = job->color_table ? display_converter_for(c, job->color_table)
                                 : (c->format.color_mode == 1 ? grey_to_color_tile : nullptr);
    s.writer = job->tile_writer;
    s.level_writer = job->level_writer ? job->level_writer : job->tile_writer;
    s.images = job->targets;
    if (!job->build_levels || job->row_end > 0) {
        job_run(integrate_level0_worker, &run, nullptr);
        job_wait();
        return;
    }
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    job_run(integrate_level0_worker, &run, nullptr);
    job_wait();
    QueryPerformanceCounter(&t1);
    // Ticks become milliseconds: 25,000 ticks at 10,000,000 a second give 2.5.
    trace_time("integ icc", (double)(t1.QuadPart - t0.QuadPart) * 1000.0 / (double)f.QuadPart);
    // This pass works on the target images filled by the first, hence the job_wait before it.
    job_run(integrate_levels_worker, &run, nullptr);
    job_wait();
}
