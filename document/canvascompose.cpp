// Idle compositing of the display pyramid: the flagged level-0 tiles are
// composed from the layers on every worker, written into the display images
// of levels 0 to 5 at once, and the coarser levels are finished from level 5.
// Each worker keeps its cursor in the canvas and stops after any tile when a
// session waits; the next idle pass goes on from there.
#include "document/canvaslevels.h"

#include <windows.h>

#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layertree.h"
#include "document/tilegrid.h"
#include "pixel/pixel_format.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"

namespace {

// Default poll. Workers call it through g_session_waits, which canvas_set_session_poll can
// replace.
bool session_waits() { return !session_idle(); }
bool (*g_session_waits)() = session_waits;

// One fan-out's parameters, shared by its workers and not changed by them. It lives on run_level's
// stack, so it is valid only for that fan-out.
struct LevelJob {
    Canvas* canvas;
    u32 level;
    // Set in the flags of a tile once it has been composed or finished.
    u32 done_bits;
    // Zero except at the history thumbnail level. A tile gets it only if its old flags held the
    // bit four places higher.
    u32 thumb_bit;
    bool resumable; // session checks and kept cursors
    CanvasProgress* progress;
};

// Grows r to cover the given edges. Starting from k_empty, the first call sets all four sides.
inline void touch(Rect* r, i32 l, i32 t, i32 rr, i32 b)
{
    if (l < r->left) r->left = l;
    if (t < r->top) r->top = t;
    if (rr > r->right) r->right = rr;
    if (b > r->bottom) r->bottom = b;
}

// Inside out on purpose: left < right stays false until something is touched, which is how
// run_level recognises a worker that did nothing.
const Rect k_empty = {0x7FFFFFFF, 0x7FFFFFFF, (i32)0x80000000, (i32)0x80000000};

// Per worker: rows w, w + n, ... of the level; flagged tiles are composed
// (level 0) or finished (coarser levels). Returns false when it stopped for a
// session (cursor kept).
bool level_rows(LevelJob* job, i32 n, i32 w, WorkerProgress& p)
{
    Canvas* c = job->canvas;
    const u32 L = job->level;
    MipLevel* m = c->levels[L];
    RenderContext* rc = compose_context((u32)w);
    if (!rc) err_abort();
    // Filled and used at level 0 only; the coarser levels never read it.
    DisplayTileSetup setup;
    if (L == 0) display_setup_for(&setup, c, 0);
    // Starts from the kept cursor, not from zero. With n = 4, worker 1 takes rows 1, 5, 9 and so
    // on, so no two workers share a row of flags.
    for (; p.row < m->full_tiles_y; p.row += n) {
        u8* flags = m->tile_flags[p.row];
        for (; p.column < m->full_tiles_x; p.column++) {
            const u32 f = flags[p.column];
            if (f & (LEVEL_TILE_DIRTY | LEVEL_TILE_VIEW)) {
                const i32 col = p.column, row = p.row;
                // The flag grid can be larger than the tiles that hold image. Flagged tiles beyond
                // the image are not drawn, but their flags are still reduced below.
                const bool inside = col < m->tiles_x && row < m->tiles_y;
                if ((f & LEVEL_TILE_DIRTY) && inside) {
                    const i32 w0 = display_part(m->width, col), h0 = display_part(m->height, row);
                    if (L == 0) {
                        const u64* tile = display_compose_tile(&setup, rc, col, row, 0, f);
                        // The outline goes over the tile already written to the level 0 image, so
                        // the write must come first. The reduction is handed the composed tile
                        // instead of that image, and levels 1 to 5 draw their own outline in their
                        // own pass.
                        if (c->selection_outline_display) {
                            display_write_tile(setup.images[0], col * 32, row * 32, 32, tile, w0, h0, setup.writer,
                                               nullptr);
                            display_draw_outline(c, rc, 0, col, row);
                            display_reduce_tile(&setup, rc, tile, 0, col, row, w0, h0);
                        } else {
                            display_store_tile(&setup, rc, setup.images[0], tile, 0, col, row, w0, h0, setup.writer,
                                               true);
                        }
                    } else {
                        if (L < 6 && c->selection_outline_display) display_draw_outline(c, rc, L, col, row);
                        // Only level 5 feeds the coarser levels, so it has to run before levels 6
                        // and up.
                        if (L == 5) display_reduce_level5(c->display_images, c->levels, col, row);
                    }
                    // In this level's own pixels, cut to the image: column 3 with w0 = 4 covers 96
                    // to 100, not 96 to 128.
                    touch(&p.touched, col * 32, row * 32, col * 32 + w0, row * 32 + h0);
                    // The mask 0x3E keeps bits 1 to 5. The thumbnail request is read from the old
                    // value f, before the mask can drop it.
                    flags[p.column] = (u8)((f | job->done_bits | ((f >> 4) & job->thumb_bit)) & 0x3E);
                } else {
                    // A tile that was not drawn gets no done bits, so it does not count as
                    // composed.
                    flags[p.column] = (u8)(f & 0x3E);
                }
            }
            // Polled after every tile, flagged or not, so a long run of clean tiles cannot delay a
            // session either.
            if (job->resumable && g_session_waits()) {
                // Step past the finished tile before leaving. If it was the last of its row, the
                // next pass skips the column loop and moves on to the next row.
                p.column++;
                return false;
            }
        }
        p.column = 0;
        // Counts 1024 units per tile (32 by 32) for the whole row, including unflagged tiles: a
        // row of 10 tiles adds 10240.
        if (job->progress) canvas_progress_add(job->progress, (i64)m->full_tiles_x * 1024);
        if (job->resumable) SwitchToThread();
    }
    return true;
}

// Runs one worker's share of the level. Returning without thread_fanout_done tells run_level that
// the level is incomplete.
void level_worker(i32 n, i32 w, void* data, void*)
{
    auto* job = static_cast<LevelJob*>(data);
    Canvas* c = job->canvas;
    // The pool may have more threads than there are progress records, which stop at 64. The extra
    // ones report done at once.
    if ((u32)w >= c->worker_count) {
        thread_fanout_done((u32)w);
        return;
    }
    WorkerProgress& p = c->worker_progress[w];
    // Level 0 is bit 1 and level 5 is bit 6. A worker that finished this level in an earlier pass
    // has the bit cleared and skips it while the others catch up.
    const u32 bit = 2u << job->level;
    if (p.pending & bit) {
        if (!level_rows(job, n, w, p)) return;
        // The one cursor serves all levels in turn, so it is rewound to the worker's first row for
        // the next level. A caller must therefore not start a level before the previous one
        // returned true.
        p.pending &= ~bit;
        p.column = 0;
        p.row = w;
    }
    thread_fanout_done((u32)w);
}

// The progress records must match the pool: a pool of another size (the
// options changed it) restarts every cursor.
void fit_progress(Canvas* c)
{
    u32 n = job_worker_count();
    if (!n) n = 1;
    if (n > 64) n = 64;
    if (n == c->worker_count && c->worker_progress) return;
    auto* p = static_cast<WorkerProgress*>(mem_alloc_moderated_zero(sizeof(WorkerProgress) * n));
    if (!p) err_abort();
    mem_free_opt(c->worker_progress);
    c->worker_progress = p;
    c->worker_count = n;
    // A zeroed rectangle would pull the origin into the union, so each starts as k_empty.
    for (u32 w = 0; w < n; w++) p[w].touched = k_empty;
    // Must follow the installation of the new records: their pending bits are zero, and workers
    // would take every level as finished.
    canvas_restart_compositing(c);
}

// One level as a fan-out; merges the touched rectangles into the level's
// entry of level_rects and presents it when every worker finished.
bool run_level(Canvas* c, u32 level, bool resumable, CanvasProgress* progress)
{
    fit_progress(c);
    if (compose_init((i32)c->worker_count) < 0) err_abort();
    // The rectangles cover this run only; what earlier interrupted runs touched is already in
    // level_rects.
    for (u32 w = 0; w < c->worker_count; w++) c->worker_progress[w].touched = k_empty;
    LevelJob job = {c, level, LEVEL_TILE_COMPOSED, c->history_thumb_level == (i32)level ? LEVEL_TILE_THUMB : 0u,
                    resumable, progress};
    const bool complete = thread_fanout(level_worker, &job, nullptr);
    Rect merged = k_empty;
    for (u32 w = 0; w < c->worker_count; w++) {
        const Rect& t = c->worker_progress[w].touched;
        // Scales to level 0 pixels: 32 to 64 at level 3 becomes 256 to 512.
        if (t.left < t.right) touch(&merged, t.left << level, t.top << level, t.right << level, t.bottom << level);
    }
    // Merged even when the run was cut short, so the rectangle finally presented covers the tiles
    // of all its passes.
    if (merged.left < merged.right) {
        Rect& r = c->level_rects[level];
        if (!c->level_rect_valid[level]) {
            r = merged;
            c->level_rect_valid[level] = 1;
        } else {
            touch(&r, merged.left, merged.top, merged.right, merged.bottom);
        }
    }
    if (!complete) return false;
    if (c->level_rect_valid[level]) {
        // With no presenter installed, the composed marks of the rectangle are cleared here.
        if (display_services.present_level_rect) display_services.present_level_rect(c, &c->level_rects[level], level);
        else canvas_clear_level_tiles(c, &c->level_rects[level], level, LEVEL_TILE_COMPOSED);
        c->level_rect_valid[level] = 0;
    }
    return true;
}

} // namespace

void canvas_progress_add(CanvasProgress* progress, i64 units) { progress_add(progress, units); }

// Null restores the default poll.
void canvas_set_session_poll(bool (*waits)()) { g_session_waits = waits ? waits : session_waits; }

// False means a session cut the pass short; call again to go on from the kept cursors.
bool canvas_compose_level0_step(Canvas* canvas) { return run_level(canvas, 0, true, nullptr); }

bool canvas_finish_level_step(Canvas* canvas, u32 level)
{
    // Level 0 and levels out of range count as finished, so a caller stepping through the levels
    // is not held up.
    if (level < 1 || level >= CANVAS_LEVELS) return true;
    return run_level(canvas, level, true, nullptr);
}

// Composes everything in one go without polling for sessions. Cursors left by idle passes are
// discarded, but only tiles still flagged dirty are composed.
void canvas_compose_all(Canvas* canvas, CanvasProgress* progress)
{
    fit_progress(canvas);
    for (u32 w = 0; w < canvas->worker_count; w++) {
        WorkerProgress& p = canvas->worker_progress[w];
        // Bits 1 to 11, which are levels 0 to 10 in level_worker's numbering.
        p.pending = 0xFFE;
        p.column = 0;
        p.row = (i32)w;
    }
    for (u32 level = 0; level < CANVAS_LEVELS; level++)
        run_level(canvas, level, false, level == 0 || level == 5 ? progress : nullptr);
}

void canvas_compose_hooks_install()
{
    canvas_hooks.compose_level0_step = canvas_compose_level0_step;
    canvas_hooks.finish_level_step = canvas_finish_level_step;
    canvas_hooks.layer_thumbnails_step = canvas_layer_thumbnails_step;
}

// ---- layer thumbnails ----

namespace {

// One thumbnail pixel: the area-weighted mean of its cell of the thumbnail
// level, over white (a mask: its grey, inverted with "ivlm").
u32 layer_thumbnail_pixel(Canvas* c, Layer* l, i32 column, i32 row)
{
    const TileGrid* g = l->levels[c->thumb_level <= 5 ? c->thumb_level : 5];
    // Cell edges in 1/256 pixel: at a scale of 2.5, column 1 runs from 640 to 1280. A tile is 8192
    // such units wide, hence the shifts by 13.
    const i64 x0 = (i64)(column * c->thumb_scale_x * 256), x1 = (i64)((column + 1) * c->thumb_scale_x * 256);
    const i64 y0 = (i64)(row * c->thumb_scale_y * 256), y1 = (i64)((row + 1) * c->thumb_scale_y * 256);
    AreaSums sums = {};
    if (g && g->flag_plane)
        for (i64 ty = y0 >> 13; ty <= (y1 - 1) >> 13; ty++)
            for (i64 tx = x0 >> 13; tx <= (x1 - 1) >> 13; tx++) {
                // Tiles outside the grid or without a state add nothing, yet their area still
                // counts in the mean, so they act as transparent.
                if (tx < g->left || tx >= g->right || ty < g->top || ty >= g->bottom) continue;
                const u32 state = g->flag_plane[ty][tx] & TILE_STATE_MASK;
                if (!state) continue;
                // The part of the cell inside this tile, relative to the tile: a cell from 8000 to
                // 9000 covers 0 to 808 of tile 1.
                const i32 lx = (i32)((x0 > tx * 8192 ? x0 : tx * 8192) - tx * 8192);
                const i32 rx = (i32)((x1 < tx * 8192 + 8192 ? x1 : tx * 8192 + 8192) - tx * 8192);
                const i32 ly = (i32)((y0 > ty * 8192 ? y0 : ty * 8192) - ty * 8192);
                const i32 ry = (i32)((y1 < ty * 8192 + 8192 ? y1 : ty * 8192 + 8192) - ty * 8192);
                g->format->area_sum(&sums, &g->slot_plane[ty][tx], lx, ly, rx, ry, state & TILE_BLOCK);
            }
    const double area = (double)((x1 - x0) * (y1 - y0)) / 256.0; // full pixels weigh 256
    u32 mean[4];
    for (int i = 0; i < 4; i++) {
        const double v = area > 0 ? sums.sum[i] / area * 255.0 / 256.0 : 0;
        mean[i] = v < 0 ? 0 : v > 255 ? 255 : (u32)v;
    }
    if (l->type == LAYER_TYPE_LMSK) {
        const u32 grey = mean[0] | mean[0] << 8 | mean[0] << 16;
        return (l->attrs[LAYER_ATTR_IVLM] & 1) ? ~grey & 0xFFFFFF : grey;
    }
    // Adds white for the missing alpha: alpha 128 and red 100 give 127 + 100 = 227. This needs
    // colour no greater than alpha, or a channel would carry into the next.
    const u32 white = 255 - mean[3];
    return (mean[0] + white) | (mean[1] + white) << 8 | (mean[2] + white) << 16;
}

} // namespace

// Works through the queue one pixel at a time. Returns false when a session waits, with the
// unfinished layer still first in the queue.
bool canvas_layer_thumbnails_step(Canvas* c)
{
    while (Layer* l = static_cast<Layer*>(c->thumbnail_queue.first)) {
        const u32 t = l->type;
        if (t == LAYER_TYPE_LMSK || t == LAYER_TYPE_NORM || t == LAYER_TYPE_LIWK || t == LAYER_TYPE_SHAP ||
            t == LAYER_TYPE_TEXT) {
            const i32 w = c->thumb_width, h = c->thumb_height;
            bool ok = true;
            // A changed size invalidates the pixels done so far, so progress restarts with the new
            // buffer.
            if (!l->thumbnail || l->thumbnail_width != w || l->thumbnail_height != h) {
                mem_free_opt(l->thumbnail);
                l->thumbnail = static_cast<u32*>(mem_alloc_moderated((size_t)w * (size_t)h * 4));
                // After a failed allocation the size is stored as zero; the layer then leaves the
                // queue without a thumbnail.
                l->thumbnail_width = l->thumbnail ? w : 0;
                l->thumbnail_height = l->thumbnail ? h : 0;
                l->thumb_progress = 0;
                ok = l->thumbnail != nullptr;
            }
            if (ok) {
                while (l->thumb_progress < (u32)(w * h)) {
                    const u32 n = l->thumb_progress;
                    // Row by row: with a width of 64, pixel 130 is column 2 of row 2.
                    l->thumbnail[n] = layer_thumbnail_pixel(c, l, (i32)(n % (u32)w), (i32)(n / (u32)w));
                    l->thumb_progress = n + 1;
                    // Progress is stored before the poll. Stopping after the last pixel is fine
                    // too: the next call skips the loop and posts the thumbnail.
                    if (g_session_waits()) return false;
                }
                if (display_services.post_thumbnail) display_services.post_thumbnail(c, l);
            }
        }
        l->thumb_progress = 0;
        // Taking the layer off the queue is what moves the loop forward, so layers of other types
        // must pass here as well.
        layer_unqueue_thumbnail(c, l);
    }
    return true;
}
