// Move integration and tile reservations.
#include "document/moveint.h"

#include <algorithm>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layertiles.h"
#include "document/layertree.h"
#include "document/move.h"
#include "document/movesrc.h"
#include "document/quadtree.h"
#include "document/tilegrid.h"
#include "document/tilepool_reserve.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/pixel_format.h"

namespace {

// Moves the pixels of dragged layers into new grid sets. Tiles are first counted and reserved per
// worker; then, layer by layer along the chain, layer_integrate_step fills the new set and
// layer_integration_done swaps it in. A step can stop for a waiting session and go on later, since
// stage and item positions are kept in the layer's LayerMoveRecord. Finishing everything at once
// takes the same steps without interruption, while abandoning drops the new sets and settles each
// layer's offset and integrated position on one value.
bool swaps_sets(u32 type) { return type >= LAYER_TYPE_MASK && type <= LAYER_TYPE_TEXT && type != LAYER_TYPE_PATT; }
bool reserves(u32 type)
{
    return type == LAYER_TYPE_MASK || type == LAYER_TYPE_LMSK || type == LAYER_TYPE_NORM ||
           type == LAYER_TYPE_LIWK || type == LAYER_TYPE_SHAP || type == LAYER_TYPE_TEXT;
}

u32 workers() { return tilework_count() > 0 ? (u32)tilework_count() : 1u; }

// Reduces a tile to 0 empty, 1 block or 2 solid, with its slot word in *slot. A missing grid or a
// position outside it reads as empty, and the planes are indexed by absolute tile numbers that
// begin at left and top, not at 0.
inline u32 state_at(const TileGrid* g, i32 c, i32 r, u64* slot)
{
    if (!g || !g->flag_plane || c < g->left || c >= g->right || r < g->top || r >= g->bottom) {
        *slot = 0;
        return 0;
    }
    const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
    *slot = s ? g->slot_plane[r][c] : 0;
    return s == 0 ? 0 : (s & TILE_BLOCK) ? 1 : 2;
}

void move_sets(TileGrid** to, TileGrid** from)
{
    for (int i = 0; i < LAYER_LEVELS; i++) {
        to[i] = from[i];
        from[i] = nullptr;
    }
}

// ---- counting ----

struct CountJob {
    Layer* layer;
    const TileGrid* items; // the level-5 grid whose tiles are the items
    // Selects which position is counted: the content displaced by the record's shift, or as the
    // grids hold it.
    bool moved;
};

// The state a tile of the level would get (0 empty, 1 block, 2 solid with
// *v), counting the blocks and effect tiles of its subtree.
u32 count_node(const CountJob* job, u32 level, i32 c, i32 r, i64* blocks, i64* effects, u64* v)
{
    const LayerMoveRecord* rec = layer_move_record_of(job->layer);
    if (level == 0) {
        const TileGrid* g0 = job->layer->levels[0];
        // Looks up the source pixels that land on this tile. With shift 40, tile 3 starts at pixel
        // 96 and reads from pixel 56, so it can straddle two source tiles.
        const u32 s = job->moved && rec ? tilegrid_probe_shifted(g0, 32 * c - rec->shift_x, 32 * r - rec->shift_y, v)
                                        : state_at(g0, c, r, v);
        if (s == 1) ++*blocks;
        return s;
    }
    u32 st[4];
    u64 vv[4];
    u32 empties = 0;
    for (int k = 0; k < 4; k++) {
        // Bit 0 of k picks the column and bit 1 the row of the child.
        st[k] = count_node(job, level - 1, 2 * c + (k & 1), 2 * r + (k >> 1), blocks, effects, &vv[k]);
        empties += st[k] == 0;
    }
    if (empties == 4) return 0;
    ++*effects;
    // Four solid children merge only if their values are equal. The values are compared after all
    // four states are known to be 2, because an empty or block child may leave no meaningful
    // value.
    if (st[0] == 2 && st[1] == 2 && st[2] == 2 && st[3] == 2 && vv[0] == vv[1] && vv[0] == vv[2] && vv[0] == vv[3]) {
        *v = vv[0];
        return 2;
    }
    ++*blocks;
    return 1;
}

// Items are dealt in row order with stride n, as integrate_worker deals them, so each worker's
// count stands for the tiles its own pool must supply. Change both together. Workers write only
// their own counter, which needs no lock.
void count_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (CountJob*)data;
    LayerMoveRecord* rec = layer_move_record_of(job->layer);
    const TileGrid* top = job->items;
    i64* blocks = job->moved ? rec->blocks_moved : rec->blocks_now;
    i64* effects = job->moved ? rec->effects_moved : rec->effects_now;
    if (!top || !top->flag_plane || i >= TILEPOOL_MAX_WORKERS) return;
    const i64 w = top->width, total = (i64)top->width * top->height;
    for (i64 k = i; k < total; k += n) {
        u64 v;
        count_node(job, LAYER_LEVELS - 1, top->left + (i32)(k % w), top->top + (i32)(k / w), &blocks[i], &effects[i],
                   &v);
    }
}

// ---- integration jobs ----

struct IntegrateJob {
    Layer* layer;
    bool interruptible;
    bool vector;
    // Workers only ever set this to 1, and it is read after job_wait, so it needs no lock.
    volatile i32 stopped;
};

// Each worker builds whole level-5 subtrees of the new set from its stored
// position; an interruptible one stops after an item when a session waits.
void integrate_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = (IntegrateJob*)data;
    auto* work = (TileWorkRecord*)arg;
    LayerMoveRecord* rec = layer_move_record_of(job->layer);
    const TileGrid* top = job->layer->new_levels[LAYER_LEVELS - 1];
    if (!top || !top->flag_plane || i >= TILEPOOL_MAX_WORKERS) return;
    const i64 w = top->width, total = (i64)top->width * top->height;
    // Resumes where this worker last stopped. With 4 workers, worker 1 takes items 1, 5, 9;
    // stopping after 5 leaves 9 stored.
    i64 k = rec->next_item[i];
    while (k < total) {
        u64 v;
        const i32 c = top->left + (i32)(k % w), r = top->top + (i32)(k / w);
        if (job->vector) tile_quadtree_reduce_vector(job->layer, LAYER_LEVELS - 1, c, r, &v, nullptr, 0, 0, work);
        else tile_quadtree_reduce(job->layer, LAYER_LEVELS - 1, c, r, &v, nullptr, 0, 0, layer_read_level0_shifted, work);
        k += n;
        // Stored before the stop test, so a finished subtree isn't built a second time on
        // resuming.
        rec->next_item[i] = (i32)k;
        if (job->interruptible && tilepool_session_waiting()) {
            job->stopped = 1;
            return;
        }
    }
}

// False when a worker stopped for a session.
bool run_integrate(Layer* layer, bool interruptible, bool vector)
{
    IntegrateJob job = {layer, interruptible, vector, 0};
    job_run(integrate_worker, &job, tilework_args());
    job_wait();
    // A worker that stops after its last item also yields false; the next call then finds nothing
    // left to do and returns true.
    return !job.stopped;
}

void start_items(LayerMoveRecord* rec)
{
    for (i32 w = 0; w < TILEPOOL_MAX_WORKERS; w++) rec->next_item[w] = w;
}

void leave_moving_list(Canvas* canvas, Layer* l)
{
    if (!l->on_moving_list) return;
    layer_moving_remove(canvas, l);
    l->on_moving_list = 0;
}

// Walking a pointer to the link makes removing the head no special case. The current position
// moves on to the next layer, which must be read before the link is cleared.
void unlink_from_chain(Canvas* canvas, Layer* l)
{
    LayerMoveState* st = canvas->move_state;
    if (!st) return;
    Layer** p = &st->chain_first;
    while (*p && *p != l) p = &layer_move_record(*p)->next_integrate;
    if (*p) *p = layer_move_record(l)->next_integrate;
    if (st->chain_current == l) st->chain_current = layer_move_record(l)->next_integrate;
    layer_move_record(l)->next_integrate = nullptr;
}

// What the layer needs after its pixels moved: its textures and effects are
// rebuilt at the new position, vector layers render again.
void rebuild_extras(Canvas* canvas, Layer* l)
{
    if (l->texture_flag && canvas_hooks.layer_update_texture) canvas_hooks.layer_update_texture(canvas, l);
    if (l->effect_builder && canvas_hooks.layer_update_effects) canvas_hooks.layer_update_effects(canvas, l);
    if ((l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP) && canvas_hooks.vector_rerender)
        canvas_hooks.vector_rerender(canvas, l);
}

} // namespace

void layer_count_tiles(Canvas*, Layer* layer)
{
    LayerMoveRecord* rec = layer_move_record(layer);
    for (i32 w = 0; w < TILEPOOL_MAX_WORKERS; w++)
        rec->blocks_now[w] = rec->effects_now[w] = rec->blocks_moved[w] = rec->effects_moved[w] = 0;
    CountJob now = {layer, layer->levels[LAYER_LEVELS - 1], false};
    job_run(count_worker, &now, nullptr);
    job_wait();
    // The new set can reach beyond the old grids, so its top level decides which subtrees are
    // counted for the moved content.
    const TileGrid* items = layer->new_levels[0] ? layer->new_levels[LAYER_LEVELS - 1] : layer->levels[LAYER_LEVELS - 1];
    CountJob moved = {layer, items, true};
    job_run(count_worker, &moved, nullptr);
    job_wait();
}

// Clears the wanted numbers first, raises them layer by layer, and tops the pools up once at the
// end. Layers can share a pool, so the largest need counts, not the sum: needs of 40 and 70 blocks
// for a worker give 70.
void canvas_reserve_move_tiles(Canvas* canvas)
{
    const u32 n = workers();
    for (u32 f = 0; f < 3; f++) {
        TilePoolSet* set = tilepool_primary_for_format(f);
        if (set)
            for (u32 w = 0; w < n; w++) tilepool_set_wanted(set->pools[w], 0);
    }
    for (Layer* l = (Layer*)canvas->moving_layers.first; l; l = (Layer*)l->moving_links.next) {
        if (!reserves(l->type) || !l->pools_primary) continue;
        layer_count_tiles(canvas, l);
        const LayerMoveRecord* rec = layer_move_record(l);
        for (u32 w = 0; w < n; w++) {
            Dapool* p = l->pools_primary->pools[w];
            tilepool_set_wanted(p, std::max(tilepool_wanted(p), std::max(rec->blocks_now[w], rec->blocks_moved[w])));
            if (l->pools_effect) {
                Dapool* e = l->pools_effect->pools[w];
                tilepool_set_wanted(e,
                                    std::max(tilepool_wanted(e), std::max(rec->effects_now[w], rec->effects_moved[w])));
            }
        }
    }
    for (u32 f = 0; f < 3; f++) {
        TilePoolSet* set = tilepool_primary_for_format(f);
        if (set) tilepool_set_top_up(set, tilepool_zeroed_for_format(f));
    }
}

// Replaces the wanted numbers with those of this layer alone, taken from the last
// layer_count_tiles, which must therefore have run for the current shift.
void layer_reserve_move_tiles(Layer* layer, bool current)
{
    if (!reserves(layer->type) || !layer->pools_primary) return;
    const LayerMoveRecord* rec = layer_move_record(layer);
    const u32 n = workers();
    for (u32 w = 0; w < n; w++) {
        tilepool_set_wanted(layer->pools_primary->pools[w], current ? rec->blocks_now[w] : rec->blocks_moved[w]);
        if (layer->pools_effect)
            tilepool_set_wanted(layer->pools_effect->pools[w], current ? rec->effects_now[w] : rec->effects_moved[w]);
    }
    tilepool_set_top_up(layer->pools_primary, nullptr);
    if (layer->pools_effect && layer->pools_effect != layer->pools_primary) tilepool_set_top_up(layer->pools_effect, nullptr);
}

// Runs stage after stage until the layer is done or a worker stops. On false the stage stays at
// pixels, so the next call resumes the stored items and skips the reservation and item reset.
bool layer_integrate_step(Canvas*, Layer* layer, bool current_counts, bool interruptible)
{
    LayerMoveRecord* rec = layer_move_record(layer);
    for (;;) {
        switch (rec->stage) {
        case MOVE_STAGE_START_TEXTURE:
        case MOVE_STAGE_START:
        case MOVE_STAGE_TEXTURE:
            layer_reserve_move_tiles(layer, current_counts);
            start_items(rec);
            // Without a new set there is nothing to fill, so the layer goes straight to done.
            if (!layer->new_levels[0] || layer->type == LAYER_TYPE_FOLD || layer->type == LAYER_TYPE_PATT ||
                layer->type > LAYER_TYPE_TEXT)
                rec->stage = MOVE_STAGE_DONE;
            else if (layer->type == LAYER_TYPE_LIWK || layer->type == LAYER_TYPE_SHAP)
                rec->stage = MOVE_STAGE_VECTOR_TILES;
            else
                rec->stage = MOVE_STAGE_PIXELS;
            break;
        case MOVE_STAGE_PIXELS:
            if (!run_integrate(layer, interruptible, false)) return false;
            rec->stage = MOVE_STAGE_DONE;
            break;
        case MOVE_STAGE_SHAPES:
        case MOVE_STAGE_VECTOR_TILES:
            // The shapes moved with the layer's move hook; their tiles are
            // rendered again once the set is swapped in.
            rec->stage = MOVE_STAGE_DONE;
            break;
        case MOVE_STAGE_EFFECTS: rec->stage = MOVE_STAGE_DONE; break;
        default: return true;
        }
    }
}

void layer_integration_done(Canvas* canvas, Layer* layer)
{
    LayerMoveRecord* rec = layer_move_record(layer);
    LayerMoveState* st = canvas_move_state(canvas);
    // The layer's own sources must be back before the new set is swapped in, since that set
    // already holds the pixels at their new place and a shifted read would displace them twice.
    rec->moving = 0;
    layer_restore_sources(layer);
    if (swaps_sets(layer->type) && layer->new_levels[0]) {
        if (layer->premove_levels[0]) {
            tilegrid_set_replace(layer->levels, layer->new_levels);
        } else {
            // The old set is kept, emptied, for a later move to refill.
            move_sets(layer->premove_levels, layer->levels);
            tilegrid_set_release(layer->premove_levels);
            move_sets(layer->levels, layer->new_levels);
        }
    } else {
        tilegrid_set_destroy(layer->new_levels);
    }
    // The grids now hold the content where the shift had shown it: integrated 10 with shift 30
    // becomes 40, and the shift drops to 0.
    rec->integrated_x += rec->shift_x;
    rec->integrated_y += rec->shift_y;
    rec->shift_x = rec->shift_y = rec->drawn_x = rec->drawn_y = 0;
    rec->stage = MOVE_STAGE_DONE;
    // Comes after the swap, so that textures, effects and vector rendering are built from the new
    // grids.
    rebuild_extras(canvas, layer);
    layer_invalidate(canvas, layer);
    unlink_from_chain(canvas, layer);

    // Generation rule: the layers moved together leave the moving list
    // together, once every one of them is integrated.
    rec->generation[1] = rec->generation[2];
    // Take two layers dragged together, both at 4, 4, 5. When the first finishes it gets
    // completion 2, but the other is at 1, so both stay listed. When the second finishes, the
    // first rates 3 and both leave.
    const i32 third = rec->generation[2];
    bool all = true;
    for (Layer* l = (Layer*)canvas->moving_layers.first; l; l = (Layer*)l->moving_links.next) {
        LayerMoveRecord* r = layer_move_record(l);
        // A layer whose first number is not below this one joined in a later drag and doesn't hold
        // this group back.
        if (r->generation[0] >= third) continue;
        if (l == layer) r->completion = 2;
        else if (r->generation[1] != r->generation[0] && r->generation[2] <= third && r->generation[1] == r->generation[2] && !r->moving)
            r->completion = 3;
        else r->completion = 1;
        all &= r->completion != 1;
    }
    if (!all) return;
    for (Layer* l = (Layer*)canvas->moving_layers.first; l;) {
        Layer* next = (Layer*)l->moving_links.next;
        LayerMoveRecord* r = layer_move_record(l);
        if (r->generation[0] < third) {
            leave_moving_list(canvas, l);
            // The emptied old set is kept only while the layer is on the moving list.
            tilegrid_set_destroy(l->premove_levels);
        }
        l = next;
    }
    (void)st;
}

// Finishes each listed layer without interruption. The loop ends because leave_moving_list takes
// the head off each time, which relies on on_moving_list being set for each layer in the list.
void layer_move_finish_all(Canvas* canvas)
{
    while (Layer* l = (Layer*)canvas->moving_layers.first) {
        LayerMoveRecord* rec = layer_move_record(l);
        // The grids already hold the layer at its offset, so both spare sets can go.
        if (l->offset_x == rec->integrated_x && l->offset_y == rec->integrated_y) {
            tilegrid_set_destroy(l->premove_levels);
            tilegrid_set_destroy(l->new_levels);
        } else {
            layer_move_update_shift(l);
            // Picks a set to fill: the emptied old one if there is one, else the pending one,
            // released so that partly built tiles are not mixed with new ones, else a fresh set
            // covering the canvas and the moved content.
            if (l->premove_levels[0]) {
                tilegrid_set_destroy(l->new_levels);
                move_sets(l->new_levels, l->premove_levels);
            } else if (l->new_levels[0]) {
                tilegrid_set_release(l->new_levels);
            } else if (swaps_sets(l->type)) {
                Rect rect = canvas->rect;
                Rect b;
                if (tilegrid_exact_bounds(l->levels[0], &b)) {
                    const Rect moved = {b.left + rec->shift_x, b.top + rec->shift_y, b.right + rec->shift_x,
                                        b.bottom + rec->shift_y};
                    rect_union(&rect, &rect, &moved);
                }
                if (tilegrid_set_create(l->new_levels, l->depth, l->type, &rect, l->levels, 0) < 0) err_abort();
            }
            rec->stage = l->texture_flag ? MOVE_STAGE_START_TEXTURE : MOVE_STAGE_START;
            // Not interruptible, so it runs to the end in one call and its result needs no check.
            layer_integrate_step(canvas, l, true, false);
            if (swaps_sets(l->type) && l->new_levels[0]) tilegrid_set_replace(l->levels, l->new_levels);
            else tilegrid_set_destroy(l->new_levels);
            rec->integrated_x = l->offset_x;
            rec->integrated_y = l->offset_y;
            rebuild_extras(canvas, l);
        }
        rec->shift_x = rec->shift_y = rec->drawn_x = rec->drawn_y = 0;
        rec->moving = 0;
        rec->stage = MOVE_STAGE_DONE;
        rec->next_integrate = nullptr;
        // Called once the shift is 0 and the integrated position equals the offset, so the hook
        // sees the layer at rest.
        l->move_apply(l);
        layer_restore_sources(l);
        leave_moving_list(canvas, l);
    }
    if (LayerMoveState* st = canvas->move_state) st->chain_first = st->chain_current = nullptr;
    if (canvas_hooks.update_undo_state) canvas_hooks.update_undo_state(canvas);
    canvas_invalidate_all(canvas);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
}

// A moving layer goes back to where its grids hold the pixels, losing its pending shift; a layer
// at rest has its integrated position set to its offset. The moving list is left as it is.
void layer_move_abandon_pending(Canvas* canvas)
{
    for (Layer* l = (Layer*)canvas->moving_layers.first; l; l = (Layer*)l->moving_links.next) {
        LayerMoveRecord* rec = layer_move_record(l);
        if (rec->moving) {
            l->offset_x = rec->integrated_x;
            l->offset_y = rec->integrated_y;
            layer_move_update_shift(l);
        } else {
            rec->integrated_x = l->offset_x;
            rec->integrated_y = l->offset_y;
        }
        tilegrid_set_destroy(l->new_levels);
    }
}

// Links the moving list's order through next_integrate. The separate chain lets a layer leave it
// as soon as it is integrated while it waits on the moving list for the rest of its group. An
// empty list gives a null chain.
void layer_move_build_chain(Canvas* canvas)
{
    LayerMoveState* st = canvas_move_state(canvas);
    Layer** tail = &st->chain_first;
    for (Layer* l = (Layer*)canvas->moving_layers.first; l; l = (Layer*)l->moving_links.next) {
        *tail = l;
        tail = &layer_move_record(l)->next_integrate;
    }
    *tail = nullptr;
    st->chain_current = st->chain_first;
}

Layer* layer_move_chain_current(Canvas* canvas)
{
    LayerMoveState* st = canvas->move_state;
    if (!st) return nullptr;
    while (Layer* l = st->chain_current) {
        if (layer_move_record(l)->stage < MOVE_STAGE_DONE) return l;
        // Finished layers are passed for good, so later calls don't look at them again.
        st->chain_current = layer_move_record(l)->next_integrate;
    }
    return nullptr;
}
