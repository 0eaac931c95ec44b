// Copy, cut, paste and float transfers.
#include "document/tilegrid.h"
#include "history/transfer.h"

#include <cstring>

#include "document/canvas.h"
#include "document/levels.h"
#include "document/tileaccess.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "pixel/pixel_format.h"

namespace {

// One record shared by the workers of a run. pixop_run is handed the address of base and the
// workers cast it back to TransferJob, so base must stay the first member.
struct TransferJob {
    PixelOpJob base;
    TileGrid* target;       // scratch grid, float grid or paste target
    const TileGrid* source; // copy or paste source
    // Null when the canvas has no selection layer; the cut, copy and split entries return before
    // the run in that case, since their workers read it unchecked.
    const TileGrid* mask;   // the selection
    // A paste at x 10 from source x 0 gives dx -10: target pixel 10 reads source pixel 0.
    i32 dx, dy;             // paste: source position minus target position
    // Asks the tile writes to keep the old content for an action; cut_worker also takes it as the
    // choice between cut and copy.
    bool history;
    ProgressRecord* progress;
};

// A new block of the format (pre-zeroed pool first); abort when none.
void* new_block(const PixelFormat* pf, u32 worker)
{
    void* b = pf->tile_take(worker);
    if (!b) b = pf->tile_alloc(worker);
    if (!b) err_abort();
    return b;
}

// Grids are indexed by absolute tile column and row, which may be negative; right and bottom are
// exclusive. Check before touching a plane directly.
bool in_grid(const TileGrid* g, i32 c, i32 r)
{
    return g && g->flag_plane && c >= g->left && c < g->right && r >= g->top && r < g->bottom;
}

// The converter of the target format from the source format.
PfRowConvert converter(const PixelFormat* to, const PixelFormat* from)
{
    switch (from->format_id) {
    case PF_FORMAT_COLOR16X4: return to->from_color16x4;
    case PF_FORMAT_DUAL16X2: return to->from_dual16;
    default: return to->from_mono16;
    }
}

u64 convert_value(PfRowConvert conv, u64 v)
{
    // Cleared first, so a target pixel narrower than the word leaves the remaining bytes zero.
    u64 out[2] = {0, 0};
    conv(out, &v, 1);
    return out[0];
}

// Places whole tiles without conversion or blending, so the source must have the layer's format.
// Empty source tiles are skipped. The old slot is overwritten without being read or released, so
// the target tiles must hold nothing beforehand.
void copy_into_layer_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (TransferJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u64 word;
            const u32 s = pixtile_read(job->source, c, r, &word);
            if (!s) continue;
            u64 slot = word;
            // A block is duplicated so that source and layer each own theirs; a value is simply
            // carried over in the slot.
            if (s == 1) {
                void* b = new_block(g->format, w->worker);
                g->format->copy_tile(b, pixtile_block(word));
                slot = (u64)(uintptr_t)b;
            }
            // The history sees an empty old tile.
            tilegrid_row_need(g, r);
            g->slot_plane[r][c] = slot;
            if (g->kept_plane) g->kept_plane[r][c] = 0;
            g->flag_plane[r][c] = (u8)((s == 1 ? TILE_BLOCK : TILE_SOLID) | TILE_KEPT_VALUE | TILE_CHANGED |
                                       TILE_LEVELS_DIRTY);
            // With no action to collect the old tile, the kept mark is dropped again and the tile
            // gets its count here.
            if (!job->history) {
                g->flag_plane[r][c] &= (u8)~TILE_KEPT_VALUE;
                pixtile_own_count(g, c, r);
            }
        }
}

// Splits layer tile (c, r) of g by the mask tile into the selected part
// (written into `out` of the target) and the rest (kept in g).
void split_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (TransferJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    TileGrid* f = job->target;
    const PixelFormat* pf = g->format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            // A tile the float grid does not cover stays in the layer untouched.
            if (!in_grid(f, c, r)) continue;
            u64 m, p;
            const u32 ms = pixtile_read(job->mask, c, r, &m);
            const u32 ps = pixtile_read(g, c, r, &p);
            if (!ms || !ps) continue;
            if (ms == 2 && (u16)m == 0x4000) {
                // Fully selected: the tile moves whole with its count.
                tilegrid_row_need(f, r);
                // Flags, count and slot must be taken before the layer tile is emptied below. The
                // block just changes grids, so its number of holders stays the same and no pixel
                // is copied.
                f->flag_plane[r][c] = (u8)((g->flag_plane[r][c] & TILE_STATE_MASK) | TILE_CHANGED | TILE_LEVELS_DIRTY);
                if (f->refcount_plane) f->refcount_plane[r][c] = g->refcount_plane ? g->refcount_plane[r][c] : 1;
                f->slot_plane[r][c] = g->slot_plane[r][c];
                g->flag_plane[r][c] = TILE_CHANGED | TILE_LEVELS_DIRTY;
                if (g->refcount_plane) g->refcount_plane[r][c] = 0;
                g->slot_plane[r][c] = 0;
                continue;
            }
            // With both sides uniform one pixel stands for the tile: a single cut gives the rest
            // and the part, and both are written as values without taking a block.
            if (ms != 1 && ps != 1) {
                u64 rest = p, part = 0;
                pf->cut_by_mask(&rest, &part, 0, &m, 1);
                pixtile_write(g, c, r, false, rest, w->worker, true);
                pixtile_write(f, c, r, false, part, w->worker, true);
                continue;
            }
            // One of the two varies inside the tile, so both grids need real blocks: the cut takes
            // the pixels out of gb and puts the selected part into fb.
            void* gb = pixtile_write(g, c, r, true, 0, w->worker, true);
            void* fb = pixtile_write(f, c, r, true, 0, w->worker, true);
            if (!gb || !fb) continue;
            // The third argument tells whether m holds a mask block or one value for the tile.
            pf->cut_by_mask(gb, fb, ms == 1 ? 1u : 0u, &m, 0);
            // Either side may have come out uniform, for instance empty where the mask covers the
            // whole content.
            pixtile_collapse(g, c, r, w->worker);
            pixtile_collapse(f, c, r, w->worker);
        }
}

// Cut (history set: the layer keeps the rest) or copy (the layer is only
// read) of the selected part into the scratch grid.
void cut_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (TransferJob*)data;
    auto* w = (TileWorkRecord*)arg;
    // A cut writes the rest back to the layer with its old content kept; a copy throws the rest
    // away.
    const bool cut = job->history;
    TileGrid* g = job->base.layer->levels[0];
    TileGrid* s = job->target;
    const PixelFormat* pf = g->format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            if (!in_grid(s, c, r)) continue;
            u64 m, p;
            const u32 ms = pixtile_read(job->mask, c, r, &m);
            const u32 ps = pixtile_read(g, c, r, &p);
            if (!ms || !ps) continue;
            if (ms != 1 && ps != 1) {
                u64 rest = p, part = 0;
                pf->cut_by_mask(&rest, &part, 0, &m, 1);
                if (cut) pixtile_write(g, c, r, false, rest, w->worker, true);
                // The scratch grid has no history, so nothing is kept and the count is set right
                // after, in the cut as in the copy.
                pixtile_write(s, c, r, false, part, w->worker, false);
                pixtile_own_count(s, c, r);
                continue;
            }
            // Copy: the layer tile is split in the worker's pixel scratch.
            void* gb = cut ? pixtile_write(g, c, r, true, 0, w->worker, true) : w->scratch;
            if (!cut) {
                // cut_by_mask needs a full tile of pixels, so a uniform layer tile is expanded
                // first. The split then spoils the worker's scratch and not the layer.
                if (ps == 1) pf->copy_tile(gb, pixtile_block(p));
                else pf->fill_tile(gb, p);
            }
            void* sb = pixtile_write(s, c, r, true, 0, w->worker, false);
            if (!gb || !sb) continue;
            pf->cut_by_mask(gb, sb, ms == 1 ? 1u : 0u, &m, 0);
            if (cut) pixtile_collapse(g, c, r, w->worker);
            pixtile_collapse(s, c, r, w->worker);
            pixtile_own_count(s, c, r);
        }
}

// Needs no selection. Tiles are taken whole: a tile at the edge of the rectangle is copied with
// its pixels outside it. The scratch grid must have the layer's format, as blocks are copied
// unconverted.
void copy_layer_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (TransferJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    TileGrid* s = job->target;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u64 p;
            const u32 ps = pixtile_read(g, c, r, &p);
            if (!ps || !in_grid(s, c, r)) continue;
            void* b = pixtile_write(s, c, r, ps == 1, ps == 1 ? 0 : p, w->worker, false);
            if (b) g->format->copy_tile(b, pixtile_block(p));
            pixtile_own_count(s, c, r);
        }
}

// The 32 x 32 source region at pixel (x, y) assembled in the buffer from up
// to four source tiles; false when all of it is empty.
bool read_shifted(const TileGrid* src, i32 x, i32 y, void* buf)
{
    const PixelFormat* pf = src->format;
    // Shift and mask round down, also below zero: x = -10 gives column -1 and offset 22, so the
    // region takes 10 pixels from column -1 and then 22 from column 0.
    const i32 c0 = x >> 5, r0 = y >> 5, ox = x & 31, oy = y & 31;
    bool any = false;
    // Empty source tiles are skipped below, and the buffer still holds the previous region, so
    // their part must be cleared here.
    std::memset(buf, 0, pf->bytes_per_tile);
    for (i32 k = 0; k < 4; k++) {
        const i32 c = c0 + (k & 1), r = r0 + (k >> 1);
        // The part of source tile (c, r) inside the region, in region pixels.
        const i32 dx0 = (k & 1) ? 32 - ox : 0, dy0 = (k >> 1) ? 32 - oy : 0;
        const i32 w = (k & 1) ? ox : 32 - ox, h = (k >> 1) ? oy : 32 - oy;
        // An offset of 0 leaves the right or lower parts without size; an aligned region thus
        // reads a single tile.
        if (w <= 0 || h <= 0) continue;
        u64 word;
        const u32 s = pixtile_read(src, c, r, &word);
        if (!s) continue;
        // Set by a tile with a state, even if the part inside the region is zero; put_converted
        // sorts that case out.
        any = true;
        const i32 sx = (k & 1) ? 0 : ox, sy = (k >> 1) ? 0 : oy;
        if (s == 1) pf->copy_rect(buf, dx0, dy0, w, h, pixtile_block(word), sx, sy);
        else pf->fill_rect(buf, dx0, dy0, w, h, word);
    }
    return any;
}

// Writes one converted source tile (state 1 block, 2 value) into the target.
void put_converted(TransferJob* job, TileWorkRecord* w, i32 c, i32 r, u32 s, u64 word, PfRowConvert conv,
                   const PixelFormat* src_pf)
{
    TileGrid* g = job->target;
    // A uniform block is turned into a value before conversion, so one pixel is converted instead
    // of 1024. A uniform zero becomes state 0: a shifted region that caught just the blank part of
    // a block does not erase the target.
    if (s == 1 && src_pf->is_uniform(pixtile_block(word), 1024)) {
        word = src_pf->get_pixel(pixtile_block(word), 0);
        s = word ? 2 : 0;
    }
    if (s == 0) return; // an empty source region leaves the target alone
    if (s == 1) {
        void* b = pixtile_write(g, c, r, true, 0, w->worker, job->history);
        if (!b) return;
        // All 32 x 32 pixels are replaced, zero ones included; nothing is blended with the old
        // tile.
        conv(b, pixtile_block(word), 1024);
        // Different source pixels can convert to the same target pixel, so the block is tested
        // again after the conversion.
        pixtile_collapse(g, c, r, w->worker);
    } else {
        pixtile_write(g, c, r, false, convert_value(conv, word), w->worker, job->history);
    }
    if (!job->history) pixtile_own_count(g, c, r);
}

// Walks the target's tiles and pulls the source to each, so a worker writes just the rows it owns
// while the source is read by several.
void paste_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (TransferJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->target;
    const TileGrid* src = job->source;
    const PfRowConvert conv = converter(g->format, src->format);
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    const bool shifted = job->dx != 0 || job->dy != 0;
    // The worker's own buffer, refilled for each shifted tile; put_converted has finished with it
    // before the next one.
    void* buf = w->level_scratch[0];
    for (i32 r = t.first_row; r < t.end_row; r += t.step) {
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u64 word;
            u32 s;
            if (shifted) {
                if (!read_shifted(src, c * 32 + job->dx, r * 32 + job->dy, buf)) continue;
                // The buffer poses as a block word, so shifted and aligned tiles go through the
                // same conversion.
                word = (u64)(uintptr_t)buf;
                s = 1;
            } else {
                s = pixtile_read(src, c, r, &word);
                if (!s) continue;
            }
            put_converted(job, w, c, r, s, word, conv, src->format);
        }
        // Counts the whole row, skipped tiles included, to match the total set in
        // pixop_convert_grid.
        if (job->progress)
            progress_add(job->progress, (i64)(t.end_column - t.first_column));
    }
}

void job_init(TransferJob* job, Canvas* canvas, Layer* layer, const Rect* rect)
{
    // The entries set just the fields they need and rely on the rest being zero: no offset, no
    // history, no progress.
    std::memset(job, 0, sizeof(*job));
    job->base = {rect->left, rect->top, rect->right, rect->bottom, 0, canvas, layer};
    job->mask = canvas->selection_layer ? canvas->selection_layer->levels[0] : nullptr;
}

// The paste job runs over the target grid; the pattern's tile walk takes the
// grid of the job's layer, so a bare grid is wrapped.
void run_on_grid(TransferJob* job, TileGrid* target, JobFunction fn)
{
    Layer wrap;
    // The wrapper is valid for its levels[0] alone; a job function run through here must not use
    // other layer fields.
    std::memset(&wrap, 0, sizeof(wrap));
    wrap.levels[0] = target;
    Layer* layer = job->base.layer;
    job->base.layer = &wrap;
    job->target = target;
    pixop_run(&job->base, fn, job->progress);
    // The wrapper lives on this stack frame, so the job must not keep pointing at it.
    job->base.layer = layer;
}

} // namespace

void pixop_copy_grid_into_layer(Canvas* canvas, Layer* layer, HistoryAction* action, const TileGrid* source)
{
    Rect rect;
    if (!tilegrid_bounds(source, &rect)) return;
    TransferJob job;
    job_init(&job, canvas, layer, &rect);
    job.source = source;
    job.history = action != nullptr;
    pixop_run(&job.base, copy_into_layer_worker);
    // Without an action nothing is recorded or refreshed here; that is left to the caller.
    if (action) history_action_add_rect(action, canvas, layer, &rect);
}

// Moves the selected part from one layer to the other. Neither layer is recorded in an action or
// refreshed here, and without a selection nothing happens.
void pixop_split_to_float(Canvas* canvas, Layer* source, const Rect* rect, Layer* floating)
{
    TransferJob job;
    job_init(&job, canvas, source, rect);
    if (!job.mask) return;
    job.target = floating->levels[0];
    pixop_run(&job.base, split_worker);
}

void pixop_cut_selection(Canvas* canvas, Layer* layer, TileGrid* scratch, const Rect* rect, HistoryAction* action)
{
    TransferJob job;
    job_init(&job, canvas, layer, rect);
    if (!job.mask) return;
    job.target = scratch;
    // Set even when action is null: it makes cut_worker cut. The action decides just whether the
    // rectangle is recorded.
    job.history = true;
    pixop_run(&job.base, cut_worker);
    if (action) history_action_add_rect(action, canvas, layer, rect);
}

void pixop_copy_selection(Canvas* canvas, Layer* layer, TileGrid* scratch, const Rect* rect)
{
    TransferJob job;
    job_init(&job, canvas, layer, rect);
    if (!job.mask) return;
    job.target = scratch;
    // Makes cut_worker leave the layer as it is.
    job.history = false;
    pixop_run(&job.base, cut_worker);
}

void pixop_copy_layer_to_grid(Canvas* canvas, Layer* layer, TileGrid* scratch, const Rect* rect)
{
    TransferJob job;
    job_init(&job, canvas, layer, rect);
    job.target = scratch;
    pixop_run(&job.base, copy_layer_worker);
}

void pixop_paste_grid(Canvas* canvas, Layer* layer, HistoryAction* action, i32 x, i32 y, i32 width, i32 height,
                      const TileGrid* source, i32 sx, i32 sy)
{
    if (width <= 0 || height <= 0 || !source || !source->format) return;
    const Rect rect = {x, y, x + width, y + height};
    TransferJob job;
    job_init(&job, canvas, layer, &rect);
    job.source = source;
    job.dx = sx - x;
    job.dy = sy - y;
    job.history = action != nullptr;
    // put_converted writes to the target and not to the job's layer, so both must name the same
    // grid.
    job.target = layer->levels[0];
    pixop_run(&job.base, paste_worker);
    if (action) history_action_add_rect(action, canvas, layer, &rect);
    else layer_refresh_rect(canvas, layer, &rect);
}

void pixop_convert_grid(Canvas* canvas, TileGrid* destination, const TileGrid* source, bool history,
                        ProgressRecord* progress)
{
    Rect rect;
    if (!tilegrid_bounds(source, &rect)) return;
    TransferJob job;
    // No layer is needed, as run_on_grid supplies the wrapper. The offsets stay 0, so tiles keep
    // their column and row.
    job_init(&job, canvas, nullptr, &rect);
    job.source = source;
    job.history = history;
    if ((job.progress = progress)) {
        // The job's tiles: the source bounds within the destination grid.
        const i32 c0 = rect.left >> 5 > destination->left ? rect.left >> 5 : destination->left;
        // Rounded up to take in a partly covered tile: left 40 and right 100 give columns 1 to 3,
        // c1 being 4.
        const i32 c1 = (rect.right + 31) >> 5 < destination->right ? (rect.right + 31) >> 5 : destination->right;
        const i32 r0 = rect.top >> 5 > destination->top ? rect.top >> 5 : destination->top;
        const i32 r1 = (rect.bottom + 31) >> 5 < destination->bottom ? (rect.bottom + 31) >> 5 : destination->bottom;
        // Both spans are tested, since two negative ones would multiply to a positive total.
        progress_reset(progress, c1 > c0 && r1 > r0 ? (i64)(c1 - c0) * (r1 - r0) : 0);
    }
    run_on_grid(&job, destination, paste_worker);
}

void pixop_paste_image(Canvas* canvas, Layer* layer, HistoryAction* action, i32 x, i32 y, DibInfo* image,
                       const u8* data)
{
    TileGrid* grid = tilegrid_from_image(image, data);
    if (!grid) err_abort();
    // Destroys the temporary grid on leaving the function. The paste converts into the layer's own
    // tiles, so nothing there refers to the grid afterwards.
    struct Free {
        TileGrid* g;
        ~Free() { tilegrid_destroy(g); }
    } guard = {grid};
    pixop_paste_grid(canvas, layer, action, x, y, image->width, image->height, grid, 0, 0);
}
