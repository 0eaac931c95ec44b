// Layer move engine: begin, offset, redraw, end and cancel of a drag.
#include "document/move.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/layertiles.h"
#include "document/layertree.h"
#include "document/moveint.h"
#include "document/movesrc.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"

namespace {

// Carries out a drag of the layers in canvas->arrays[0]. Begin measures the content, notes the
// starting offsets and redirects the tile sources; then offset steps and redraws alternate until
// end or cancel. An offset step changes only offsets, and the following redraw turns them into
// shifts and marks canvas tiles. End makes new grid sets and links the moving list into the
// integration chain; cancel puts the offsets back and cuts the moving list down to that chain.
// Drag-wide values live in LayerMoveState, per-layer ones in LayerMoveRecord, which outlives the
// drag because an earlier move may still be integrating.
u32 target_count(Canvas* c) { return c->arrays[0] ? sarray_count(c->arrays[0]) : 0; }
Layer* target(Canvas* c, u32 i) { return (Layer*)sarray_get(c->arrays[0], (i32)i); }

bool carries_pixels(u32 type)
{
    return type == LAYER_TYPE_MASK || type == LAYER_TYPE_LMSK || (type >= LAYER_TYPE_NORM && type <= LAYER_TYPE_TEXT);
}
bool is_vector(u32 type) { return type == LAYER_TYPE_LIWK || type == LAYER_TYPE_SHAP; }

const Rect k_empty = {0x7FFFFFFF, 0x7FFFFFFF, (i32)0x80000000, (i32)0x80000000};

// Empty rectangles are skipped so that they can't stretch the union, and the first real one is
// copied, so the accumulator's starting value never enters the result.
void add_rect(Rect* acc, bool* have, const Rect& r)
{
    if (rect_is_empty(&r)) return;
    if (*have) rect_union(acc, acc, &r);
    else *acc = r;
    *have = true;
}

Rect shifted(const Rect& r, i32 dx, i32 dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Floor and ceiling to a multiple of a power of two.
inline i32 floor_to(i32 v, i32 step) { return v & -step; }
// Adds in 64 bits because v + step - 1 can pass the i32 range. With step 32, 33 becomes 64 and -5
// becomes 0, while floor_to takes -5 to -32.
inline i32 ceil_to(i32 v, i32 step) { return (i32)(((i64)v + step - 1) & -(i64)step); }

// Hands a whole set over. The destination's pointers are overwritten without being freed, so it
// must be empty; the source is nulled so that the grids keep a single owner.
void move_sets(TileGrid** to, TileGrid** from)
{
    for (int i = 0; i < LAYER_LEVELS; i++) {
        to[i] = from[i];
        from[i] = nullptr;
    }
}

// The redraw's tile marking: tiles of the display level under the rectangle
// whose layer content is there now or was at the previous redraw, and whose
// centre the view shows.
struct MarkJob {
    Canvas* canvas;
    Layer* layer;
    u32 level;      // canvas level
    u32 grid_level; // the layer's level probed (at most 5)
    i32 c0, r0, c1, r1;
};

// The six numbers are an affine transform from level pixels to the view, with m[4] and m[5] as the
// translation. Column 2, row 0 is tested at its centre (80, 16), against a clip whose right and
// bottom edges are exclusive.
bool centre_visible(const Canvas* c, i32 column, i32 row)
{
    const double* m = c->move_transform;
    bool has_view = false;
    for (int i = 0; i < 6; i++) has_view |= m[i] != 0;
    if (!has_view) return true; // no view: everything counts as shown
    const double x = column * 32 + 16, y = row * 32 + 16;
    const double vx = m[0] * x + m[2] * y + m[4], vy = m[1] * x + m[3] * y + m[5];
    return vx >= c->move_clip[0] && vy >= c->move_clip[1] && vx < c->move_clip[2] && vy < c->move_clip[3];
}

// Worker i of n takes rows r0 + i, r0 + i + n and so on, so no two workers write flags in the same
// row and no lock is needed.
void mark_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (MarkJob*)data;
    MipLevel* ml = job->canvas->levels[job->level];
    for (i32 r = job->r0 + i; r < job->r1; r += n)
        for (i32 c = job->c0; c < job->c1; c++) {
            if (!centre_visible(job->canvas, c, r)) continue;
            // Levels coarser than the layer's own have no grid of matching scale, so there each
            // visible tile counts as content. Otherwise both positions are probed, because a tile
            // the content has left needs recomposing as much as one it has reached.
            const bool content = job->level != job->grid_level ||
                                 layer_probe_moved(job->layer, job->grid_level, c, r, false) ||
                                 layer_probe_moved(job->layer, job->grid_level, c, r, true);
            if (content) ml->tile_flags[r][c] |= MOVE_REDRAW_BITS;
        }
}

void mark_tiles(Canvas* canvas, Layer* layer, const Rect& rect, u32 level)
{
    if (level >= CANVAS_LEVELS || !canvas->levels[level] || rect_is_empty(&rect)) return;
    MipLevel* ml = canvas->levels[level];
    // A tile at this level spans 32 << level canvas pixels. At level 1 the shift is 6, so a right
    // edge of 64 ends at tile 1 and an edge of 65 ends at tile 2.
    const i32 shift = 5 + (i32)level;
    MarkJob job = {canvas, layer, level, level < LAYER_LEVELS ? level : LAYER_LEVELS - 1,
                   rect.left >> shift, rect.top >> shift, ((rect.right - 1) >> shift) + 1,
                   ((rect.bottom - 1) >> shift) + 1};
    if (job.c0 < 0) job.c0 = 0;
    if (job.r0 < 0) job.r0 = 0;
    if (job.c1 > ml->full_tiles_x) job.c1 = ml->full_tiles_x;
    if (job.r1 > ml->full_tiles_y) job.r1 = ml->full_tiles_y;
    if (job.c0 >= job.c1 || job.r0 >= job.r1) return;
    job_run(mark_worker, &job, nullptr);
    // The job record lives on this stack frame, so the workers must finish before the function
    // returns.
    job_wait();
}

bool ruler_is_current(Canvas* canvas, Layer* l, int index) { return canvas->current_rulers[index] == l; }

} // namespace

LayerMoveState* canvas_move_state(Canvas* canvas)
{
    if (!canvas->move_state) {
        canvas->move_state = (LayerMoveState*)mem_alloc_zero(sizeof(LayerMoveState));
        if (!canvas->move_state) err_abort();
    }
    return canvas->move_state;
}

// A new record is all zero, so its integrated position is 0, 0 and not the layer's offset. Begin
// has to fill that in before a shift computed from it means anything.
LayerMoveRecord* layer_move_record(Layer* layer)
{
    if (!layer->move_record) {
        layer->move_record = mem_alloc_zero(sizeof(LayerMoveRecord));
        if (!layer->move_record) err_abort();
    }
    return (LayerMoveRecord*)layer->move_record;
}

// The shift spans every move not yet integrated, not just the current drag. With the grids at 10,
// an earlier move to 40 and a drag of 5 more, it is 35.
void layer_move_update_shift(Layer* layer)
{
    LayerMoveRecord* rec = layer_move_record(layer);
    rec->shift_x = layer->offset_x - rec->integrated_x;
    rec->shift_y = layer->offset_y - rec->integrated_y;
}

// Each hook is put back only while it is still the moved one, so a hook that was replaced in the
// meantime survives.
void layer_restore_sources(Layer* l)
{
    LayerMoveRecord* rec = layer_move_record_of(l);
    if (!rec) return;
    if (l->tile_source == layer_tile_source_moved) l->tile_source = rec->saved_tile_source;
    if (l->own_tile_source == layer_tile_source_moved) l->own_tile_source = rec->saved_own_tile_source;
    if (l->texture_hook == layer_texture_source_moved) l->texture_hook = rec->saved_texture_hook;
    if (l->mask_state_hook == layer_mask_state_moved) l->mask_state_hook = rec->saved_mask_state_hook;
    if (l->mask_value_hook == layer_mask_value_moved) l->mask_value_hook = rec->saved_mask_value_hook;
    if (l->outline_hook == layer_selection_outline_moved) l->outline_hook = rec->saved_outline_hook;
}

// Works in two passes: the first measures content for the whole drag, the second puts the layers
// on the moving list and redirects them. A target may still be moving from an earlier drag, and
// both passes keep what that move recorded.
void layer_move_begin(Canvas* canvas, i32 display_level, bool all_overlays)
{
    LayerMoveState* st = canvas_move_state(canvas);
    st->state = MOVE_STATE_MOVING;
    st->selection_moved = st->vector_moved = 0;
    st->overlay_bits = 0;
    st->delta_x = st->delta_y = st->last_dx = st->last_dy = 0;
    st->all_overlays = all_overlays;
    st->display_level = display_level < 0 ? 0 : display_level;
    st->bounds_known = st->last_drawn_valid = st->touched_valid = 0;

    const u32 n = target_count(canvas);
    Rect acc = k_empty;
    bool have = false;
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        canvas_flush_layer(canvas, l);
        if (canvas_hooks.fill_recovery_entry) canvas_hooks.fill_recovery_entry(canvas, l);
        LayerMoveRecord* rec = layer_move_record(l);
        if (!carries_pixels(l->type)) continue;
        // A layer at rest is measured afresh. For one still moving, the grids hold the old
        // position, so its stored bounds are shifted instead: content 0 to 100 with shift 30
        // counts as 30 to 130.
        if (!rec->moving) {
            Rect b;
            rec->bounds_known = tilegrid_exact_bounds(l->levels[0], &b) ? 1 : 0;
            if (rec->bounds_known) {
                rec->content_bounds = b;
                add_rect(&acc, &have, b);
            }
        } else if (rec->bounds_known) {
            add_rect(&acc, &have, shifted(rec->content_bounds, rec->shift_x, rec->shift_y));
        }
    }
    if (have) {
        // At display level 2 the step is 128, so content from 10 to 200 snaps out to 0 to 256.
        const i32 step = 32 << st->display_level;
        st->moved_bounds = {floor_to(acc.left, step), floor_to(acc.top, step), ceil_to(acc.right, step),
                            ceil_to(acc.bottom, step)};
        // Starting from the present position makes the first redraw cover the place the content
        // leaves.
        st->last_drawn = st->moved_bounds;
        st->bounds_known = st->last_drawn_valid = 1;
        st->touched_valid = rect_intersect(&st->touched, &st->moved_bounds, &canvas->rect) ? 1 : 0;
    }
    if (!st->touched_valid) st->touched = k_empty;

    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        LayerMoveRecord* rec = layer_move_record(l);
        // Appending again puts the targets at the list's end in array order. The layer's
        // move_begin hook and move_record_first are left to the first entry and not repeated for a
        // layer already listed.
        if (l->on_moving_list) {
            layer_moving_remove(canvas, l);
            layer_moving_append(canvas, l);
            rec->was_on_list = 1;
        } else {
            layer_moving_append(canvas, l);
            l->on_moving_list = 1;
            rec->was_on_list = 0;
            l->move_record_first = canvas->move_record_count;
            l->move_begin(l);
        }
        rec->base_x = l->offset_x;
        rec->base_y = l->offset_y;
        // A layer still moving keeps its integrated position and its saved hooks, since the grids
        // haven't changed and the hooks to restore are the ones from before the first redirection.
        // Its threshold can only drop to a finer level.
        if (rec->moving) {
            if (st->display_level < rec->level_threshold) rec->level_threshold = st->display_level;
        } else {
            rec->integrated_x = l->offset_x;
            rec->integrated_y = l->offset_y;
            rec->shift_x = rec->shift_y = 0;
            rec->level_threshold = st->display_level < LAYER_LEVELS - 1 ? st->display_level : LAYER_LEVELS - 1;
            layer_install_moved_sources(l);
            rec->moving = 1;
        }
        switch (l->type) {
        case LAYER_TYPE_MASK: st->selection_moved = 1; break;
        case LAYER_TYPE_LIWK:
        case LAYER_TYPE_SHAP: st->vector_moved = 1; break;
        case LAYER_TYPE_TEXT:
            if (all_overlays || canvas->current_pixel_layer == l) st->overlay_bits |= MOVE_OVERLAY_TEXT;
            break;
        case LAYER_TYPE_PERS:
            if (all_overlays || ruler_is_current(canvas, l, 1)) st->overlay_bits |= MOVE_OVERLAY_PERSPECTIVE;
            break;
        case LAYER_TYPE_GRID:
            if (all_overlays || ruler_is_current(canvas, l, 2)) st->overlay_bits |= MOVE_OVERLAY_GRID;
            break;
        case LAYER_TYPE_SYMM:
            if (all_overlays || ruler_is_current(canvas, l, 3)) st->overlay_bits |= MOVE_OVERLAY_SYMMETRY;
            break;
        default: break;
        }
        rec->drawn_x = rec->shift_x;
        rec->drawn_y = rec->shift_y;
        layer_queue_thumbnail(canvas, l);
    }
}

// The delta is measured from start_x and start_y, which must hold the drag's starting pointer
// position. Masking snaps it down to whole display-level pixels: at level 2, 11 becomes 8 and -3
// becomes -4.
void layer_move_apply_offset(Canvas* canvas, u64 position, u64* delta)
{
    LayerMoveState* st = canvas_move_state(canvas);
    const i32 x = (i32)(u32)position, y = (i32)(u32)(position >> 32);
    const i32 m = -1 * (1 << canvas->display_level);
    i32 dx = (x - st->start_x) & m, dy = (y - st->start_y) & m;
    if (st->bounds_known) {
        const Rect& b = st->moved_bounds;
        const Rect& wa = canvas->work_area;
        const i32 w = b.right - b.left, h = b.bottom - b.top;
        i32 left = b.left + dx, top = b.top + dy;
        if (left < wa.left) left = wa.left;
        if (top < wa.top) top = wa.top;
        // Passing the right or bottom edge wins over the left or top rule.
        if (left + w > wa.right) left = wa.right - w;
        if (top + h > wa.bottom) top = wa.bottom - h;
        // Clamping can break the snap, so it is applied again. Bounds 100 to 300 dragged by 150 in
        // a work area ending at 400 are pulled back to left 200, which gives a delta of 100.
        dx = (left - b.left) & m;
        dy = (top - b.top) & m;
    }
    const u32 n = target_count(canvas);
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        LayerMoveRecord* rec = layer_move_record(l);
        // Offsets are computed from the drag's base and the total delta, so repeated calls don't
        // accumulate.
        l->offset_x = rec->base_x + dx;
        l->offset_y = rec->base_y + dy;
    }
    // Must run before delta_x and delta_y are overwritten. The casts through u32 keep a negative x
    // difference from spreading its sign bits into the y half.
    if (delta) *delta = (u64)(u32)(dx - st->delta_x) | (u64)(u32)(dy - st->delta_y) << 32;
    st->last_dx = dx - st->delta_x;
    st->last_dy = dy - st->delta_y;
    st->delta_x = dx;
    st->delta_y = dy;
}

void layer_move_redraw(Canvas* canvas, Rect* out)
{
    LayerMoveState* st = canvas_move_state(canvas);
    Rect r = k_empty;
    bool have = false;
    if (st->bounds_known) add_rect(&r, &have, shifted(st->moved_bounds, st->delta_x, st->delta_y));
    if (st->last_drawn_valid) add_rect(&r, &have, st->last_drawn);
    Rect clipped = k_empty;
    if (have && rect_intersect(&clipped, &r, &canvas->rect)) {
        // The touched area grows before the view clips the rectangle, because layer_move_end
        // invalidates it and must reach parts of the canvas outside the view too.
        if (st->touched_valid) rect_union(&st->touched, &st->touched, &clipped);
        else st->touched = clipped;
        st->touched_valid = 1;
        if (!rect_is_empty(&canvas->view_rect) && !rect_intersect(&clipped, &clipped, &canvas->view_rect))
            clipped = k_empty;
    } else {
        clipped = k_empty;
    }

    const u32 n = target_count(canvas);
    const u32 level = (u32)st->display_level;
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        LayerMoveRecord* rec = layer_move_record(l);
        // From here on, shifted reads use the new position, so this has to precede the hooks and
        // the tile marking.
        layer_move_update_shift(l);
        switch (l->type) {
        case LAYER_TYPE_FOLD:
        case LAYER_TYPE_NGRD:
        case LAYER_TYPE_RULR: break;
        case LAYER_TYPE_TEXT:
            l->move_apply(l);
            mark_tiles(canvas, l, clipped, level);
            break;
        case LAYER_TYPE_PERS:
        case LAYER_TYPE_GRID:
        case LAYER_TYPE_SYMM: l->move_apply(l); break;
        default: mark_tiles(canvas, l, clipped, level); break;
        }
        // Updated only after the marking, which still needs the shift of the previous redraw to
        // find the tiles the content left.
        rec->drawn_x = rec->shift_x;
        rec->drawn_y = rec->shift_y;
    }
    if (st->overlay_bits) canvas_note_change(canvas, st->overlay_bits);
    if (st->bounds_known) {
        st->last_drawn = shifted(st->moved_bounds, st->delta_x, st->delta_y);
        st->last_drawn_valid = 1;
    }
    if (out) *out = clipped;
}

void layer_move_end(Canvas* canvas)
{
    LayerMoveState* st = canvas_move_state(canvas);
    st->state = MOVE_STATE_ENDING;
    const u32 n = target_count(canvas);
    // A set still being built by an earlier move is dropped once this one's
    // set exists (below); until then it stays the saved set.
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        if (l->new_levels[0] && !l->saved_levels[0]) move_sets(l->saved_levels, l->new_levels);
        else tilegrid_set_destroy(l->new_levels);
    }
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        LayerMoveRecord* rec = layer_move_record(l);
        layer_move_update_shift(l);
        if (l->type < LAYER_TYPE_MASK || l->type > LAYER_TYPE_TEXT) continue;
        // The new set covers the canvas and also the moved content, so pixels pushed past the edge
        // are kept: canvas 0 to 1000 with content moved to 1100 to 1200 gives 0 to 1200.
        Rect rect = canvas->rect;
        if (l->type != LAYER_TYPE_FOLD && !is_vector(l->type) && rec->bounds_known) {
            const Rect moved = shifted(rec->content_bounds, rec->shift_x, rec->shift_y);
            rect_union(&rect, &rect, &moved);
        }
        if (tilegrid_set_create(l->new_levels, l->depth, l->type, &rect, l->levels, 0) < 0) err_abort();
    }
    // Raster pixels are integrated before vector layers render again.
    Layer* first_vector = nullptr;
    // Raster and text layers found after the first vector layer are moved in front of it in their
    // own order, so V1 R1 V2 R2 becomes R1 R2 V1 V2. The next link is read first because relinking
    // changes it.
    for (Layer* l = (Layer*)canvas->moving_layers.first; l;) {
        Layer* next = (Layer*)l->moving_links.next;
        if (!first_vector && is_vector(l->type)) {
            first_vector = l;
        } else if (first_vector && (l->type <= LAYER_TYPE_NORM || l->type == LAYER_TYPE_TEXT)) {
            layer_moving_remove(canvas, l);
            layer_moving_insert_before(canvas, first_vector, l);
        }
        l = next;
    }
    // Needs the updated shifts and the new sets, because the tile count walks the new top-level
    // grid.
    canvas_reserve_move_tiles(canvas);
    if (st->vector_moved) {
        canvas_note_change(canvas, 4);
        canvas_invalidate_all(canvas);
    } else if (st->touched_valid) {
        canvas_invalidate_rect(canvas, &st->touched);
    }
    st->state = MOVE_STATE_IDLE;
    st->selection_moved = st->vector_moved = 0;
    st->overlay_bits = 0;
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        LayerMoveRecord* rec = layer_move_record(l);
        // Every target's newest integration belongs to this generation, so
        // a layer dragged again is never counted finished by an older one.
        if (!rec->was_on_list) rec->generation[0] = rec->generation[1] = st->generation;
        // A layer new to the list in generation 4 gets 4, 4, 5. layer_integration_done copies the
        // third number into the second, so the first two differ once it is integrated, while a
        // layer that was already listed keeps its older first number.
        rec->generation[2] = st->generation + 1;
        rec->completion = 0;
        l->move_apply(l);
        // Integration starts from the beginning, even if an earlier move had got part of the way,
        // because that work used a different shift.
        rec->stage = l->texture_flag ? MOVE_STAGE_START_TEXTURE : MOVE_STAGE_START;
        for (i32 w = 0; w < TILEPOOL_MAX_WORKERS; w++) rec->next_item[w] = w;
        tilegrid_set_destroy(l->saved_levels);
    }
    st->generation++;
    layer_move_build_chain(canvas);
    // The idle pass advances the integration from here.
    canvas_mark_dirty(canvas, CANVAS_UPDATE_LAYER_WORK);
}

void layer_move_cancel(Canvas* canvas)
{
    LayerMoveState* st = canvas->move_state;
    if (!st || st->state == MOVE_STATE_IDLE) return;
    const u32 n = target_count(canvas);
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        LayerMoveRecord* rec = layer_move_record_of(l);
        if (!rec || !rec->moving) continue;
        l->offset_x = rec->base_x;
        l->offset_y = rec->base_y;
        l->move_apply(l);
        // After the end began, the new set is this drag's and a saved set
        // is an earlier move's, which goes on; during the drag the new set
        // still is that earlier move's.
        if (st->state == MOVE_STATE_ENDING) {
            tilegrid_set_destroy(l->new_levels);
            if (l->saved_levels[0]) move_sets(l->new_levels, l->saved_levels);
        }
        layer_move_update_shift(l);
        // With no set pending and no shift left, the layer is at rest. Otherwise an earlier move
        // is still unfinished, and its pixels still have to be read through the shifted sources.
        if (!l->new_levels[0] && rec->shift_x == 0 && rec->shift_y == 0) {
            rec->moving = 0;
            layer_restore_sources(l);
        }
    }
    // The moving list is what the integration chain holds.
    while (Layer* l = (Layer*)canvas->moving_layers.first) {
        layer_moving_remove(canvas, l);
        l->on_moving_list = 0;
    }
    // Begin doesn't touch the chain, so it still links the layers of earlier drags in their order.
    // Layers that only this drag had added drop off the moving list.
    if (st->generation != 0)
        for (Layer* l = st->chain_first; l; l = layer_move_record(l)->next_integrate) {
            layer_moving_append(canvas, l);
            l->on_moving_list = 1;
        }
    canvas_note_change(canvas, st->overlay_bits | (st->vector_moved ? 4u : 0u));
    canvas_invalidate_all(canvas);
    st->state = MOVE_STATE_IDLE;
    st->selection_moved = st->vector_moved = 0;
    st->overlay_bits = 0;
}
