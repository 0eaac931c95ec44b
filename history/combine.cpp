// Layer combination and mask operations.
#include "history/combine.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "pixel/pixel_format.h"

namespace {

// Combines layers at level 0, tile by tile on the workers. A public function fills a CombineJob
// with a pixel rectangle and runs one worker function over it through pixop_run; those given an
// action then add the rectangle to it. The workers read a tile as a state (0 empty, 1 block, 2 one
// value for the whole tile) and a word. Where values suffice they compute a single word; otherwise
// they get a writable block from pixtile_write, work in it and pass it to pixtile_collapse.
// job->history tells pixtile_write whether the change is recorded.
constexpr Rect k_tile_rect = {0, 0, 32, 32};

struct CombineJob {
    // Must stay the first member: pixop_run is given a pointer to it, and the workers cast the
    // pointer they receive back to CombineJob.
    PixelOpJob base;
    Layer** layers; // merge: in composition order
    i32 count;
    bool own_first;
    bool history;
    // Stays null for merges and for the luminance pass, which do not read it.
    Layer* other; // the float, or the layer mask
};

// Composes each tile in slot 0 of the worker's render context and then stores the result in the
// target. The slot ends in one of three forms: pixels in its own buffer, a reference to an
// existing block, or a plain value.
void merge_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (CombineJob*)data;
    auto* w = (TileWorkRecord*)arg;
    Layer* target = job->base.layer;
    TileGrid* g = target->levels[0];
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u64 word;
            const u32 state = pixtile_read(g, c, r, &word);
            // The target's tile is normally the backdrop. With own_first the slot starts empty,
            // and the target is composed into it as the first layer.
            RenderContext* rc = pixtile_compose_begin(job->base.canvas, w, c, r, job->own_first ? 0 : state, word);
            CompositeSlot* top = &rc->slots[0];
            // Own first: the target's own appearance over transparent.
            if (job->own_first) target->composite_hook(top, target, rc);
            for (i32 k = 0; k < job->count; k++) job->layers[k]->composite_hook(top, job->layers[k], rc);
            if (top->materialised) {
                void* b = pixtile_write(g, c, r, true, 0, w->worker, job->history);
                if (!b) continue;
                g->format->copy_tile(b, top->buffer);
                pixtile_collapse(g, c, r, w->worker);
            } else if (top->state & COMPOSITE_SLOT_BLOCK) {
                // The slot still refers to the target's own block when no layer changed it;
                // writing then would only record a change that did not happen. Any other block is
                // copied, so the target never shares a layer's pixels.
                if (job->own_first || state != 1 || top->value != word) {
                    void* b = pixtile_write(g, c, r, true, 0, w->worker, job->history);
                    if (!b) continue;
                    g->format->copy_tile(b, pixtile_block(top->value));
                    pixtile_collapse(g, c, r, w->worker);
                }
            } else {
                // Empty over empty writes nothing. A result of 0 over a tile with content is still
                // written, because it empties that tile.
                if (state == 0 && top->value == 0) continue;
                pixtile_write(g, c, r, false, top->value, w->worker, job->history);
            }
            if (!job->history) pixtile_own_count(g, c, r);
        }
}

void run_merge(Canvas* canvas, Layer* target, HistoryAction* action, const Rect* rect, Layer** layers, i32 count,
               bool own_first)
{
    // Composition state for each worker, or for one when there is no pool. The workers compose
    // through it, so failure ends the program here.
    if (compose_init((i32)(job_worker_count() ? job_worker_count() : 1)) != 0) err_abort();
    CombineJob job;
    std::memset(&job, 0, sizeof(job));
    job.base = {rect->left, rect->top, rect->right, rect->bottom, 0, canvas, target};
    job.layers = layers;
    job.count = count;
    job.own_first = own_first;
    job.history = action != nullptr;
    pixop_run(&job.base, merge_worker);
    if (action) history_action_add_rect(action, canvas, target, rect);
    canvas->pending_refresh = CANVAS_REFRESH_ALL;
}

// A list of layers for the job, freed on every way out.
struct LayerVector {
    Layer** v = nullptr;
    i32 n = 0;
    explicit LayerVector(i32 capacity)
    {
        // A capacity of 0 leaves v null, which is fine because n stays 0 and the loops over the
        // list do not run.
        if (capacity > 0 && !(v = (Layer**)mem_alloc_zero(sizeof(Layer*) * (size_t)capacity))) err_abort();
    }
    // Frees the array alone; the layers belong to the canvas.
    ~LayerVector() { mem_free_opt(v); }
};

void float_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (CombineJob*)data;
    auto* w = (TileWorkRecord*)arg;
    Layer* layer = job->base.layer;
    TileGrid* g = layer->levels[0];
    const TileGrid* fg = job->other->levels[0];
    const PixelFormat* ff = fg->format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u64 fw, lw;
            const u32 fs = pixtile_read(fg, c, r, &fw);
            // An empty float tile leaves the layer's tile untouched and unrecorded.
            if (!fs) continue;
            const u32 ls = pixtile_read(g, c, r, &lw);
            // With no block on either side the tile is uniform, so compositing one word gives the
            // result for all its pixels. An empty layer tile takes this path too. The last
            // argument is 1 for single words and 0 for whole tiles.
            if (fs != 1 && ls != 1) {
                u64 out[2] = {0, 0};
                layer->composite_over(out, &lw, &fw, 1);
                pixtile_write(g, c, r, false, out[0], w->worker, job->history);
            } else {
                // The block also serves as the lower input below, so it has to carry the tile's
                // old content, even where that was a value or empty.
                void* b = pixtile_write(g, c, r, true, 0, w->worker, job->history);
                if (!b) continue;
                const void* above = pixtile_block(fw);
                if (fs != 1) {
                    // composite_over reads a whole tile from both inputs here, so a float value is
                    // first spread over the worker's scratch tile.
                    ff->fill_tile(w->scratch, fw);
                    above = w->scratch;
                }
                layer->composite_over(b, b, above, 0);
                pixtile_collapse(g, c, r, w->worker);
            }
            if (!job->history) pixtile_own_count(g, c, r);
        }
}

// Empties every content tile of the row span with history.
void clear_span(CombineJob* job, TileWorkRecord* w, TileGrid* g, i32 r, i32 first, i32 end)
{
    // Runs zero times when first is not below end, which mask_worker relies on. Tiles already
    // empty are passed over and record nothing.
    for (i32 c = first; c < end; c++) {
        u64 word;
        if (pixtile_read(g, c, r, &word)) pixtile_write(g, c, r, false, 0, w->worker, job->history);
    }
}

// Applies the mask in the cheapest form a tile allows: keep it, empty it, compute one word, or
// compute a block. The normal and the inverted mask mirror each other, so a change to one branch
// usually needs its counterpart in the other.
void mask_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (CombineJob*)data;
    auto* w = (TileWorkRecord*)arg;
    Layer* layer = job->base.layer;
    TileGrid* g = layer->levels[0];
    const PixelFormat* pf = g->format;
    const TileGrid* mg = job->other->levels[0];
    const bool inverted = job->other->inverted != 0;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step) {
        i32 first = t.first_column, end = t.end_column;
        // Outside its grid a normal mask covers nothing, so those tiles are emptied without
        // reading the mask. An inverted mask keeps them, so its span is not narrowed.
        if (!inverted) {
            if (r < mg->top || r >= mg->bottom) {
                clear_span(job, w, g, r, first, end);
                continue;
            }
            // Cuts the row to the mask's columns. A span of 0 to 20 with a mask of 5 to 12 clears
            // 0 to 5 and 12 to 20 and leaves 5 to 12 for the loop.
            const i32 ml = mg->left > first ? mg->left : first, mr = mg->right < end ? mg->right : end;
            clear_span(job, w, g, r, first, ml);
            // mr can lie left of ml when the mask ends before the span: span 8 to 20 and mask 2 to
            // 5 give ml 8 and mr 5. Starting at the larger one clears 8 to 20 once, and the loop
            // below does not run.
            clear_span(job, w, g, r, mr > ml ? mr : ml, end);
            first = ml;
            end = mr;
        }
        for (i32 c = first; c < end; c++) {
            u64 p, m;
            const u32 ps = pixtile_read(g, c, r, &p);
            if (!ps) continue;
            const u32 ms = pixtile_read(mg, c, r, &m);
            if (!inverted) {
                // A mask value of 0x4000 acts as full coverage: the tile is kept here and emptied
                // in the inverted branch. Only the low 16 bits of the word are compared.
                if (ms == 2 && (u16)m == 0x4000) continue;
                if (ms == 0) {
                    pixtile_write(g, c, r, false, 0, w->worker, job->history);
                } else if (ms == 2 && ps == 2) {
                    u64 out[2] = {0, 0};
                    // The pointer argument carries the mask value itself, not an address; the 0
                    // before it says so.
                    layer->apply_mask(out, &p, 0, (const void*)(uintptr_t)(u16)m, 1);
                    pixtile_write(g, c, r, false, out[0], w->worker, job->history);
                } else {
                    void* b = pixtile_write(g, c, r, true, 0, w->worker, job->history);
                    if (!b) continue;
                    // Flag 1 goes with a real mask block, flag 0 with a value packed into the
                    // pointer. The two arguments must change together.
                    layer->apply_mask(b, b, ms == 1 ? 1u : 0u, ms == 1 ? pixtile_block(m) : (void*)(uintptr_t)(u16)m, 0);
                    pixtile_collapse(g, c, r, w->worker);
                }
            } else {
                // An empty mask tile hides nothing once inverted, so the tile stays as it is.
                if (!ms) continue;
                if (ms == 2 && (u16)m == 0x4000) {
                    pixtile_write(g, c, r, false, 0, w->worker, job->history);
                } else if (ms == 2 && ps == 2) {
                    u64 out[2] = {0, 0};
                    layer->apply_inverse_mask(out, &p, 0, (const void*)(uintptr_t)(u16)m, 1);
                    pixtile_write(g, c, r, false, out[0], w->worker, job->history);
                } else {
                    // Value 0 painted through the mask keeps p (1 - m).
                    void* b = pixtile_write(g, c, r, true, 0, w->worker, job->history);
                    if (!b) continue;
                    // cov holds either the word of a mask block or a 16-bit value, and the flag in
                    // the call tells maskpaint_color which. Both cov and the colour are passed by
                    // address.
                    const u64 zero = 0, cov = ms == 1 ? m : (u16)m;
                    pf->maskpaint_color(&k_tile_rect, ms == 1 ? MASKPAINT_COVERAGE_BLOCK : 0u, &cov, b, &zero, 0);
                    pixtile_collapse(g, c, r, w->worker);
                }
            }
        }
    }
}

void luma_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (CombineJob*)data;
    auto* w = (TileWorkRecord*)arg;
    TileGrid* g = job->base.layer->levels[0];
    const PixelFormat* pf = g->format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u64 p;
            const u32 s = pixtile_read(g, c, r, &p);
            // Empty tiles match neither branch and stay empty without a record.
            if (s == 2) {
                u64 out[2] = {0, 0};
                pf->luma_to_transparency(out, &p, 1);
                pixtile_write(g, c, r, false, out[0], w->worker, job->history);
            } else if (s == 1) {
                void* b = pixtile_write(g, c, r, true, 0, w->worker, job->history);
                if (!b) continue;
                // Works in place, so the block from pixtile_write must already hold the tile's old
                // pixels.
                pf->luma_to_transparency(b, b, 0);
                pixtile_collapse(g, c, r, w->worker);
            }
        }
}

void job_init(CombineJob* job, Canvas* canvas, Layer* layer, const Rect* rect, bool history)
{
    // Clearing first leaves the layer list and other null; a caller whose worker reads other sets
    // it afterwards.
    std::memset(job, 0, sizeof(*job));
    job->base = {rect->left, rect->top, rect->right, rect->bottom, 0, canvas, layer};
    job->history = history;
}

} // namespace

void pixop_merge_layers(Canvas* canvas, Layer* target, HistoryAction* action, const Rect* rect, SparseArray* layers,
                        bool own_first)
{
    const i32 count = layers ? (i32)sarray_count(layers) : 0;
    LayerVector v(count);
    // Null entries are dropped and the rest closed up in order: A, null, C becomes A, C with n 2,
    // so the worker can call each hook without a test.
    for (i32 k = 0; k < count; k++)
        if (auto* l = (Layer*)sarray_get(layers, k)) v.v[v.n++] = l;
    run_merge(canvas, target, action, rect, v.v, v.n, own_first);
}

void pixop_merge_visible(Canvas* canvas, Layer* target, HistoryAction* action, const Rect* rect)
{
    i32 count = 0;
    for (Layer* l = canvas->compose_lists[0]; l; l = l->next_visible) count++;
    LayerVector v(count);
    // The target may be in the visible list itself and must not be composed onto itself. The count
    // above includes it, so the capacity is never too small; the list must not change between the
    // two walks.
    for (Layer* l = canvas->compose_lists[0]; l; l = l->next_visible)
        if (l != target) v.v[v.n++] = l;
    run_merge(canvas, target, action, rect, v.v, v.n, false);
}

bool pixop_merge_float(Canvas* canvas, Layer* layer, Rect* out)
{
    Layer* fl = layer->float_layer;
    Rect rect;
    // Leaves *out unwritten when it returns false.
    if (!fl || !tilegrid_bounds(fl->levels[0], &rect)) return false;
    // Has to come before the job, because the workers write the layer's tiles over the float's
    // whole bounds.
    if (layer_fit_grid(canvas, layer, &rect) != 0) err_abort();
    CombineJob job;
    // Recording depends on the canvas having a history, not on an action. The rectangle is added
    // to no action here; it goes back to the caller through *out.
    job_init(&job, canvas, layer, &rect, canvas->history != nullptr);
    job.other = fl;
    pixop_run(&job.base, float_worker);
    *out = rect;
    return true;
}

void pixop_apply_layer_mask(Canvas* canvas, Layer* layer, HistoryAction* action)
{
    Rect rect;
    Layer* mask = layer->layer_mask;
    // The bounds are those of the layer's content, not of the mask, so that tiles beyond a normal
    // mask are visited and emptied too.
    if (!mask || !mask->levels[0] || !tilegrid_bounds(layer->levels[0], &rect)) return;
    CombineJob job;
    job_init(&job, canvas, layer, &rect, action != nullptr);
    job.other = mask;
    pixop_run(&job.base, mask_worker);
    if (action) history_action_add_rect(action, canvas, layer, &rect);
    canvas->pending_refresh = CANVAS_REFRESH_ALL;
}

void pixop_luminance_to_opacity(Canvas* canvas, Layer* layer, HistoryAction* action)
{
    Rect rect;
    // Without content there is no rectangle to work on, so the action is left untouched.
    if (!tilegrid_bounds(layer->levels[0], &rect)) return;
    CombineJob job;
    job_init(&job, canvas, layer, &rect, action != nullptr);
    pixop_run(&job.base, luma_worker);
    if (action) history_action_add_rect(action, canvas, layer, &rect);
}
