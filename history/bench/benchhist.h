// Pieces shared by the history benchmarks: layer-type and attribute tags
// that the step files can write and read back, and a fill that makes every
// level-0 tile of a layer its own block of a gradient.
#pragma once

#include "document/canvas.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/pixop.h"
#include "pixel/pixel_format.h"

inline u32 bench_type_tag(u32 t) { return 0x100 + t; }
inline i32 bench_tag_type(u32 tag) { return tag > 0x100 && tag < 0x110 ? (i32)(tag - 0x100) : -1; }
inline i32 bench_no_tag(u32) { return -1; }
inline u32 bench_zero_tag(u32) { return 0; }
inline i32 bench_zero_back(u32 tag) { return tag == 0 ? 0 : -1; }
inline const HistoryTagOps bench_tag_ops = {bench_type_tag, bench_tag_type,  bench_no_tag,   bench_zero_tag,
                                            bench_zero_back, bench_zero_tag, bench_zero_back, bench_zero_tag,
                                            bench_zero_back, bench_zero_tag, bench_zero_back};

// A 72 dpi canvas of one layer with a history of its own; the canvas (or
// null) with no history when the history cannot be made.
inline Canvas* bench_canvas_open(i32 width, i32 height)
{
    CanvasCreateParams p = {};
    p.format.width = width;
    p.format.height = height;
    p.format.resolution = 1857713;
    Canvas* canvas = canvas_create(&p, CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    if (canvas && canvas->current_pixel_layer && (canvas->history = history_create(false)))
        canvas->history->canvas = canvas;
    return canvas;
}

// The worker pool of the count (0: as many as the pool takes) with the
// tile work records; false when either cannot be started.
inline bool bench_pool_start(i64 workers)
{
    job_set_worker_count(JOB_AFFINITY_NONE, workers ? (i32)workers : 64);
    return job_pool_start(nullptr, JOB_AFFINITY_NONE) == 0 && tilework_create((i32)job_worker_count()) == 0;
}

// An unlisted 72 dpi square canvas of one raster layer, without history.
inline Canvas* bench_layer_canvas(i32 side)
{
    CanvasCreateParams p = {};
    p.format.width = p.format.height = side;
    p.format.resolution = 1857713;
    Canvas* canvas = canvas_create(&p, CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    return canvas && canvas->current_pixel_layer ? canvas : nullptr;
}

// Closes and frees the canvas's history (its files stay), then the canvas.
inline void bench_canvas_close(Canvas*& canvas)
{
    if (canvas && canvas->history) {
        history_flush_and_close(canvas->history, false);
        history_free(canvas->history);
        canvas->history = nullptr;
    }
    canvas_destroy(&canvas);
}

struct BenchFillJob {
    PixelOpJob base;
    u64 seed;
};

inline void bench_fill_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (BenchFillJob*)data;
    TileGrid* g = job->base.layer->levels[0];
    const PixelFormat* pf = g->format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            void* b = pf->tile_alloc((u32)i);
            for (i32 k = 0; k < 1024; k++)
                pf->set_pixel(b, k, 0x2000100008000000ull + (u64)(k + r * 7 + c) + job->seed);
            g->slot_plane[r][c] = (u64)(uintptr_t)b;
            g->flag_plane[r][c] = TILE_BLOCK;
            g->refcount_plane[r][c] = 1;
        }
}

// Every tile of the job's rectangle becomes a new block (no history); the
// seed shifts the gradient so that layers differ.
inline void bench_fill_blocks(const PixelOpJob& job, u64 seed = 0)
{
    BenchFillJob fill = {job, seed};
    pixop_run(&fill.base, bench_fill_worker);
}
