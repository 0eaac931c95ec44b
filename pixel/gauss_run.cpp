// The Gaussian over a grid of tiles on the worker pool. Both directions run
// in a single claimed job: a second job would wake the workers again, which
// costs as much as a small blur itself, and the calling thread works as one
// of the runners instead of waiting for workers to start. Runners claim tile
// columns and then tile rows from shared counters, so a worker that wakes
// late or is preempted leaves its share to the others (one that wakes after
// the blur finds it closed); the rows start once every column is done,
// whoever did it. Each column and row runs whole on one runner from a cleared
// state, so the bits never depend on who ran it.
//
// With more than one runner the planes and the output tiles are written
// through a staging block and non-temporal stores. Whatever a runner writes is
// read next by another one (the planes by the rows; the tiles, when the blur
// runs again, by the columns), and the lines it overwrites are mostly held by
// other cores: ordinary stores then wait on taking every line over, which
// costs several times the blur's arithmetic. Streamed lines skip that wait.
#include <immintrin.h>
#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/job.h"
#include "foundation/memprim.h"
#include "pixel/gauss.h"

namespace {

struct GaussJob {
    const GaussLevel* lv;
    const GaussTileGrid* grid;
    void** scratch;
    bool stream; // write through the staging block (more than one runner)
    std::atomic<i32> next_column, columns_done, next_row;
    i32 column_end, row_end; // the part of the grid this run covers
    i32 columns_wanted;      // columns of this run
};

// One whole line of n tiles, at index first, first + step, ...: the forward
// kernel from each source tile into the runner's buffers, then the backward
// kernel from the last tile to the first into the destinations (dst_bytes
// each). Each line starts from a cleared state.
void gauss_line(const GaussJob* j, u8* scratch, GaussKernel forward, GaussKernel backward, void* const* src,
                void* const* dst, u32 dst_bytes, i32 first, i32 step, i32 n)
{
    const void* coef = j->lv->use_double ? (const void*)j->lv->coef.d : (const void*)j->lv->coef.f;
    u8* bufs = scratch + GAUSS_STATE_BYTES;
    u8* staging = bufs + (size_t)n * GAUSS_BUFFER_BYTES;
    memset(scratch, 0, GAUSS_STATE_BYTES);
    for (i32 i = 0; i < n; i++) forward(bufs + (size_t)i * GAUSS_BUFFER_BYTES, src[first + i * step], scratch, coef, 0, 32);
    memset(scratch, 0, GAUSS_STATE_BYTES);
    for (i32 i = n - 1; i >= 0; i--) {
        void* out = dst[first + i * step];
        if (!j->stream || ((uintptr_t)out & 15)) { // streamed stores need 16-byte alignment
            backward(out, bufs + (size_t)i * GAUSS_BUFFER_BYTES, scratch, coef, 31, 32);
            continue;
        }
        backward(staging, bufs + (size_t)i * GAUSS_BUFFER_BYTES, scratch, coef, 31, 32);
        mem_stream_copy128(out, staging, dst_bytes / 16);
    }
}

// Column tx: tiles into the vertical planes.
void gauss_column(const GaussJob* j, u8* scratch, i32 tx)
{
    const GaussTileGrid* g = j->grid;
    gauss_line(j, scratch, j->lv->kernels.vc, j->lv->kernels.va, g->tiles, g->planes, 2 * j->lv->tile_bytes, tx, g->tiles_x,
               g->tiles_y);
}

// Row ty: the planes back into the tiles.
void gauss_row(const GaussJob* j, u8* scratch, i32 ty)
{
    const GaussTileGrid* g = j->grid;
    gauss_line(j, scratch, j->lv->kernels.hc, j->lv->kernels.ha, g->planes, g->tiles, j->lv->tile_bytes, ty * g->tiles_x, 1,
               g->tiles_x);
}

void gauss_task(i32, i32 index, void* data, void*)
{
    GaussJob* j = static_cast<GaussJob*>(data);
    u8* scratch = (u8*)j->scratch[index];
    const i32 nx = j->column_end, ny = j->row_end;
    for (i32 tx; (tx = j->next_column.fetch_add(1)) < nx;) {
        gauss_column(j, scratch, tx);
        j->columns_done.fetch_add(1);
    }
    // The wait is at most one column long unless the worker holding it lost
    // its core: then give the core up rather than spin against it. (The
    // kernels cannot abort, so every claimed column completes.)
    for (i32 spin = 0; j->columns_done.load() < j->columns_wanted; spin++) {
        _mm_pause();
        if (spin >= 4000) std::this_thread::yield();
    }
    for (i32 ty; (ty = j->next_row.fetch_add(1)) < ny;) gauss_row(j, scratch, ty);
}

} // namespace

size_t gauss_worker_scratch_size(i32 tiles_x, i32 tiles_y)
{
    i32 n = tiles_x > tiles_y ? tiles_x : tiles_y;
    return GAUSS_STATE_BYTES + (size_t)(n + 1) * GAUSS_BUFFER_BYTES;
}

void gauss_blur_part(const GaussLevel* lv, const GaussTileGrid* grid, void** scratch, i32 column_first, i32 column_end,
                     i32 row_first, i32 row_end)
{
    column_end = column_end > grid->tiles_x ? grid->tiles_x : column_end;
    row_end = row_end > grid->tiles_y ? grid->tiles_y : row_end;
    if (column_first >= column_end && row_first >= row_end) return;
    GaussJob j = {lv, grid, scratch, job_worker_count() > 1, {column_first}, {0}, {row_first}, column_end, row_end,
                  column_end > column_first ? column_end - column_first : 0};
    job_run_claimed(gauss_task, &j, nullptr);
}

void gauss_blur_tiles(const GaussLevel* lv, const GaussTileGrid* grid, void** scratch)
{
    gauss_blur_part(lv, grid, scratch, 0, grid->tiles_x, 0, grid->tiles_y);
}
