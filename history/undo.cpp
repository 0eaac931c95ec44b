// Undo and redo, their repair, closing with merges, cancel and roll-back.
#include "history/undo.h"
#include "history/rcvpoint.h"

#include <array>
#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "document/session.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/refresh.h"
#include "history/swaptile.h"
#include "history/tiles.h"

// Plays a step's actions backwards or forwards through a table of appliers indexed by action type,
// and closes, merges, rolls back or cancels the open step. A jump makes its target the open step,
// resets the state of its actions, and marks each one as begun and then as finished; after an
// interruption the abort functions read these marks to find what to put back. The position in the
// history moves only once all actions are applied, so a repaired jump leaves it where it was. Work
// of other subsystems is reached through hooks that may be null. The closing functions for moves
// and path edits first try to fold the new step into the previous one.
i32 history_fault_countdown = 0;

namespace {

// Starts with every slot null, so each use tests its slot first.
HistoryUndoHooks hooks;

// The types whose jump exchanges tiles and may therefore stop half way. HAT_INKPEN is left out
// because its undo and redo only restore the stroke's end point.
bool is_pixel(u32 t) { return t == HAT_BRUSH || t == HAT_PAINT || t == HAT_RESAMPLE; }
bool is_move(u32 t) { return t == HAT_LAYUMOVE || t == HAT_LAYRMOVE || t == HAT_LAYIMOVE; }
bool is_move_step(const HistorySession* s) { return s->session_type == HST_LAYMOVE || s->session_type == HST_RGMOVE; }

// A layer id of 0 marks an action that belongs to no layer.
Layer* layer_of(Canvas* canvas, const HistoryAction* a) { return a->layid ? canvas_find_layer(canvas, a->layid) : nullptr; }

// The canvas's stroke end point from a recorded one: bit 7 of the state
// says a point was recorded, bit 0 whether it is valid.
void take_stroke_end(Canvas* canvas, u8 state, const double point[2])
{
    // For example, 0x81 sets a valid point, 0x80 stores the point but marks it invalid, and 0x01
    // leaves the canvas as it is.
    if (!(state & 0x80)) return;
    canvas->stroke_end[0] = point[0];
    canvas->stroke_end[1] = point[1];
    canvas->stroke_end_flags = state & 1;
}

// Direction 0 is undo and 1 is redo, here and in the functions below. An action whose layer is not
// found is passed over.
void apply_tiles(Canvas* canvas, Layer* layer, HistoryAction* a, u32 direction)
{
    if (!layer) return;
    ProgressRecord* progress = canvas->history ? &canvas->history->load_progress : nullptr;
    history_tiles_apply(canvas, layer, a, direction, progress);
}

void undo_brush(Canvas* c, Layer* l, HistorySession*, HistoryAction* a)
{
    apply_tiles(c, l, a, 0);
    // The end point belongs to the canvas, so it is restored even when the layer was not found.
    take_stroke_end(c, a->fields.pixel.undolastst, a->fields.pixel.undolastpt);
}
void redo_brush(Canvas* c, Layer* l, HistorySession*, HistoryAction* a)
{
    apply_tiles(c, l, a, 1);
    take_stroke_end(c, a->fields.pixel.redolastst, a->fields.pixel.redolastpt);
}
void undo_inkpen(Canvas* c, Layer*, HistorySession*, HistoryAction* a)
{
    take_stroke_end(c, a->fields.pixel.undolastst, a->fields.pixel.undolastpt);
}
void redo_inkpen(Canvas* c, Layer*, HistorySession*, HistoryAction* a)
{
    take_stroke_end(c, a->fields.pixel.redolastst, a->fields.pixel.redolastpt);
}
void undo_paint(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { apply_tiles(c, l, a, 0); }
void redo_paint(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { apply_tiles(c, l, a, 1); }

void resample_fringe(Layer* l, const HistoryAction* a, u8 width)
{
    // Equal widths mean that the resampling did not change the attribute, so neither the value nor
    // its changed bit is touched.
    if (!l || a->fields.pixel.oldfrgsiz == a->fields.pixel.newfrgsiz) return;
    l->attrs[LAYER_ATTR_FRWD] = width;
    l->attr_changed |= 1u << LAYER_ATTR_FRWD;
}
void undo_resample(Canvas* c, Layer* l, HistorySession*, HistoryAction* a)
{
    resample_fringe(l, a, a->fields.pixel.oldfrgsiz);
    apply_tiles(c, l, a, 0);
}
void redo_resample(Canvas* c, Layer* l, HistorySession*, HistoryAction* a)
{
    resample_fringe(l, a, a->fields.pixel.newfrgsiz);
    apply_tiles(c, l, a, 1);
}

void swap_tiles(Canvas* c, Layer* l, HistoryAction* a, u32 direction)
{
    Layer* f = a->fields.swaptile.floid ? canvas_find_layer(c, a->fields.swaptile.floid) : nullptr;
    // The tiles are exchanged between the layer and its float, so both must be found.
    if (l && f) history_tiles_swap(c, l, f, a, direction);
}
void undo_swaptile(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { swap_tiles(c, l, a, 0); }
void redo_swaptile(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { swap_tiles(c, l, a, 1); }

// Serves the undo action and the redo action alike, as each one carries the mode to set.
void apply_color_mode(Canvas* c, Layer*, HistorySession*, HistoryAction* a)
{
    if (canvas_set_color_mode(c, a->fields.com.com, true)) err_abort();
}

void restore_positions(Canvas* c, HistoryAction* a)
{
    // Vector layers are flushed before any layer gets its recorded position. Without a hook for
    // the positions, the records are applied directly and the whole canvas is redrawn.
    if (hooks.vector_layers_flush_all) hooks.vector_layers_flush_all(c);
    if (hooks.restore_layer_positions) {
        hooks.restore_layer_positions(c, a);
    } else {
        history_apply_position_records(c, a, false);
        canvas_invalidate_all(c);
    }
}
void undo_layer_move(Canvas* c, Layer*, HistorySession* s, HistoryAction* a)
{
    restore_positions(c, a);
    // Notes the move together with its partner action; history_commit_layer_moves works through
    // these notes later.
    history_record_layer_move(c, s, a, history_find_action(s, HAT_LAYRMOVE), MOVE_RECORD_UNDONE);
}
void redo_layer_move(Canvas* c, Layer*, HistorySession* s, HistoryAction* a)
{
    restore_positions(c, a);
    history_record_layer_move(c, s, a, history_find_action(s, HAT_LAYUMOVE), MOVE_RECORD_REDONE);
}

// A null slot means that the type does nothing in that direction.
struct Appliers {
    HistoryActionApply undo, redo;
};
typedef std::array<Appliers, HISTORY_ACTION_TYPE_COUNT> ApplierTable;

// Evaluated at compile time, so the table is filled before any installer can run. Types not named
// here stay empty until history_set_action_appliers sets them.
constexpr ApplierTable make_builtin()
{
    ApplierTable t{};
    t[HAT_BRUSH] = {undo_brush, redo_brush};
    t[HAT_PAINT] = {undo_paint, redo_paint};
    t[HAT_RESAMPLE] = {undo_resample, redo_resample};
    t[HAT_SWAPTILE] = {undo_swaptile, redo_swaptile};
    t[HAT_INKPEN] = {undo_inkpen, redo_inkpen};
    t[8] = {apply_color_mode, nullptr}; // "cvucom**"
    t[9] = {nullptr, apply_color_mode}; // "cvrcom**"
    t[HAT_LAYUMOVE] = {undo_layer_move, nullptr};
    t[HAT_LAYRMOVE] = {nullptr, redo_layer_move};
    return t;
}
constexpr ApplierTable builtin_appliers = make_builtin();
ApplierTable appliers = builtin_appliers;

void clear_progress(CanvasHistory* h) { progress_reset(&h->load_progress, 0); }

} // namespace

// Replaces the whole table, and null clears it. To change one slot, copy the current table first,
// as turn_install does.
void history_set_undo_hooks(const HistoryUndoHooks* k) { hooks = k ? *k : HistoryUndoHooks{}; }
const HistoryUndoHooks* history_undo_hooks() { return &hooks; }

void history_set_action_appliers(u32 type, HistoryActionApply undo, HistoryActionApply redo)
{
    // Both directions are replaced, so passing null for one of them also removes a built-in
    // applier. Types outside the table are ignored.
    if (type < HISTORY_ACTION_TYPE_COUNT) appliers[type] = {undo, redo};
}

// An applier may make or destroy the action's layer (layer lifecycle), so
// the refresh looks the layer up again.
u32 history_apply_undo(Canvas* canvas, Layer* layer, HistorySession* step, HistoryAction* a)
{
    if (a->type < HISTORY_ACTION_TYPE_COUNT && appliers[a->type].undo) {
        appliers[a->type].undo(canvas, layer, step, a);
        if (a->layid) layer = canvas_find_layer(canvas, a->layid);
    }
    // Computed for a type without an applier too, so its action still contributes to the refresh.
    return history_action_refresh_bits(a, canvas, layer);
}

u32 history_apply_redo(Canvas* canvas, Layer* layer, HistorySession* step, HistoryAction* a)
{
    if (a->type < HISTORY_ACTION_TYPE_COUNT && appliers[a->type].redo) {
        appliers[a->type].redo(canvas, layer, step, a);
        if (a->layid) layer = canvas_find_layer(canvas, a->layid);
    }
    return history_action_refresh_bits(a, canvas, layer);
}

// ---------------------------------------------------------------------------
// Jumps.

namespace {

// What both directions do before touching an action: a failed background
// move is settled (aborting), pending layer rebuilds are completed, the step
// is read back, and it becomes the open step with every action untouched.
void begin_jump(Canvas* canvas, HistorySession* target)
{
    CanvasHistory* h = canvas->history;
    if (canvas->move_failed && hooks.settle_layer_moves) hooks.settle_layer_moves(canvas);
    // A move step leaves the pending rebuilds pending; apply_one makes the same exception for each
    // move action.
    if (!is_move_step(target) && canvas_hooks.complete_pending_layers) canvas_hooks.complete_pending_layers(canvas);
    // The actions are read back before the step becomes the open one, so a failed load leaves
    // nothing to repair.
    if (!target->loaded && history_load_step(h, target)) err_abort();
    h->open_session = target;
    // The abort functions repair every action whose state is not 0, so marks left from an earlier
    // jump have to go before the first action runs.
    for (HistoryAction* a = (HistoryAction*)target->actions.first; a; a = a->next) a->state = 0;
    canvas_clear_layer_selection(canvas);
    canvas_drop_dirty_rect(canvas);
}

u32 apply_one(Canvas* canvas, HistorySession* step, HistoryAction* a, u32 direction)
{
    // Marked before any work is done, so that a failure anywhere below is seen as a begun action.
    a->state = 1;
    history_fault_point();
    Layer* l = layer_of(canvas, a);
    if (!is_move(a->type) && canvas_hooks.complete_pending_layers) canvas_hooks.complete_pending_layers(canvas);
    if (l) canvas_flush_layer(canvas, l);
    const u32 bits = direction ? history_apply_redo(canvas, l, step, a) : history_apply_undo(canvas, l, step, a);
    history_fault_point();
    // Set only after the applier has returned. Up to here a repair must reckon with an action that
    // is partly applied.
    a->state = 255;
    if (direction) history_action_restore_stamps_after(canvas, a);
    else history_action_restore_stamps_before(canvas, a);
    return bits;
}

// Puts back one action that an interrupted jump in `direction` touched. A
// pixel action half exchanged gets its exchanged tiles back; one exchanged
// in full (state 2, or 255 when the jump went on to later actions) is
// applied again the other way, so no tile stays exchanged.
void repair_one(Canvas* canvas, HistorySession* step, HistoryAction* a, u32 direction)
{
    Layer* l = layer_of(canvas, a);
    if (l) layer_queue_thumbnail(canvas, l);
    // The direction that puts things back: an interrupted undo (0) is repaired with the redo
    // applier (1).
    const u32 back = 1 - direction;
    if (is_pixel(a->type) && a->state == 1) {
        if (l) history_tiles_restore_partial(canvas, l, a, direction);
    } else if (a->type == (direction ? HAT_LAYUMOVE : HAT_LAYRMOVE)) {
        // The positions the jump started from: the move engine cancels its
        // move, or the action's own records are the positions before it.
        if (hooks.layer_move_cancel) hooks.layer_move_cancel(canvas);
        else history_apply_position_records(canvas, a, false);
    } else if (a->type == (direction ? HAT_LAYURVRT : HAT_LAYRRVRT) && hooks.layers_revert_rotate) {
        // Only the partner action calls the hook: in an interrupted undo that is the redo action,
        // which was touched first and is repaired last. By then the rest of the step is back.
        hooks.layers_revert_rotate(canvas);
    } else if (back) {
        // The undo action of a move or a turn also comes here after an interrupted undo. It has no
        // redo applier, so nothing is applied twice.
        history_apply_redo(canvas, l, step, a);
    } else {
        history_apply_undo(canvas, l, step, a);
    }
    // The stamps follow the content: after a repaired undo the layer again carries those from
    // after the step.
    if (back) history_action_restore_stamps_after(canvas, a);
    else history_action_restore_stamps_before(canvas, a);
    // Neither 1 nor 255, so the turn hook, which looks at both actions of its pair, no longer
    // counts this one as touched.
    a->state = -1;
}

// The redo cursor and the sequence need no repair, because a jump changes them only after its last
// action.
void finish_repair(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    h->open_session = nullptr;
    clear_progress(h);
    history_refresh_all(canvas);
}

} // namespace

u32 history_undo_step(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* target = h ? history_undo_target(h) : nullptr;
    if (!target) return 0;
    begin_jump(canvas, target);
    u32 bits = 0;
    // Last to first, since a later action may build on the result of an earlier one.
    for (HistoryAction* a = (HistoryAction*)target->actions.last; a; a = a->prev) bits |= apply_one(canvas, target, a, 0);
    h->open_session = nullptr;
    // The undone step becomes the next one to redo, and the sequence drops to its number: undoing
    // step 7 sets 7, and redoing it sets 8.
    h->redo_cursor = target;
    h->sequence = target->sequence;
    history_trim_after_undo(canvas, target);
    history_refresh_after_jump(canvas, target, bits, target->layer_before);
    return bits;
}

u32 history_redo_step(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* target = h ? history_redo_target(h) : nullptr;
    if (!target) return 0;
    begin_jump(canvas, target);
    u32 bits = 0;
    for (HistoryAction* a = (HistoryAction*)target->actions.first; a; a = a->next) bits |= apply_one(canvas, target, a, 1);
    h->open_session = nullptr;
    // Null when the newest step has been redone, which means that there is no redo branch.
    h->redo_cursor = target->next;
    h->sequence = target->sequence + 1;
    history_trim_after_redo(canvas, target);
    history_refresh_after_jump(canvas, target, bits, target->layer_after);
    return bits;
}

// Returns whether there was a step to redo; the refresh bits alone could not tell, as 0 is also
// the answer when there is none.
bool history_redo_next(Canvas* canvas)
{
    if (!canvas->history || !history_redo_target(canvas->history)) return false;
    history_redo_step(canvas);
    return true;
}

void history_abort_undo(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* step = h ? h->open_session : nullptr;
    // Without an open step the jump either had not taken its step yet or had already finished, so
    // there is nothing to put back.
    if (!step) return;
    if (hooks.vector_layers_resync_all) hooks.vector_layers_resync_all(canvas);
    // The undo went from the last action down: the touched ones are the
    // tail, put back from the one it stopped in upwards.
    for (HistoryAction* a = (HistoryAction*)step->actions.first; a; a = a->next)
        if (a->state != 0) repair_one(canvas, step, a, 0);
    finish_repair(canvas);
}

void history_abort_redo(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* step = h ? h->open_session : nullptr;
    if (!step) return;
    if (hooks.vector_layers_resync_all) hooks.vector_layers_resync_all(canvas);
    // The mirror image of the undo's repair: a redo touches the head of the list, which is put
    // back from the action it stopped in down to the first.
    for (HistoryAction* a = (HistoryAction*)step->actions.last; a; a = a->prev)
        if (a->state != 0) repair_one(canvas, step, a, 1);
    finish_repair(canvas);
}

// ---------------------------------------------------------------------------
// Sessions of the Undo and Redo commands.

namespace {

void run_jump(Session* s, bool redo)
{
    Canvas* canvas = (Canvas*)s->object;
    CanvasHistory* h = canvas ? canvas->history : nullptr;
    HistorySession* target = h ? (redo ? history_redo_target(h) : history_undo_target(h)) : nullptr;
    if (!target) {
        // Having nothing to undo or redo counts as a failed session, and the result in s->data is
        // not written.
        s->state |= SESSION_STATE_FAILED;
        return;
    }
    // "Loading History Data from File ..." sized by the step's bytes.
    if (!target->loaded) progress_reset(&h->load_progress, (i64)target->data_size);
    const u32 bits = redo ? history_redo_step(canvas) : history_undo_step(canvas);
    // The caller may pass a place for the refresh bits; without one they are dropped.
    if (s->data) *(u32*)s->data = bits;
    // Brings the progress to its end even when fewer bytes were counted than the total announced.
    h->load_progress.done = h->load_progress.total;
}

} // namespace

void history_undo_work(Session* s) { run_jump(s, false); }
void history_redo_work(Session* s) { run_jump(s, true); }
void history_undo_abort_callback(Session* s)
{
    if (s->object) history_abort_undo((Canvas*)s->object);
}
void history_redo_abort_callback(Session* s)
{
    if (s->object) history_abort_redo((Canvas*)s->object);
}

// ---------------------------------------------------------------------------
// Closing with merges.

namespace {

u32 move_record_count(const HistoryAction* a) { return a->fields.move.cnt; }

bool read_layer_id(HistoryAction* a, u32 index, u32* id)
{
    // The id follows two 8-byte stamps in each 32-byte record, so record 2 has its id at 2 x 32 +
    // 16 = 80.
    return a->payload && memstream_seek(a->payload, (i64)index * 32 + 16, STREAM_ORIGIN_SET) == 0 &&
           memstream_read(a->payload, id, 4) == 0;
}

// The same layers in the same order in both actions' 32-byte records.
bool same_layers(HistoryAction* a, HistoryAction* b)
{
    // The order counts: the layers 3, 5 against 5, 3 are not the same. A record that cannot be
    // read also counts as a difference.
    const u32 n = move_record_count(a);
    if (n != move_record_count(b)) return false;
    for (u32 i = 0; i < n; i++) {
        u32 x, y;
        if (!read_layer_id(a, i, &x) || !read_layer_id(b, i, &y) || x != y) return false;
    }
    return true;
}

void step_done(Canvas* canvas)
{
    history_update_modified_state(canvas);
    canvas_mark_history_changed(canvas);
}

// Frees the open step after its actions went elsewhere.
void drop_open_step(Canvas* canvas, HistorySession* step)
{
    // Cleared before the step is freed, so the history does not keep pointing at it.
    canvas->history->open_session = nullptr;
    history_session_free(step, true);
    step_done(canvas);
}

// Only relinks the action. It then belongs to the receiving step and survives when the other one
// is freed.
void move_action(HistorySession* from, HistorySession* to, HistoryAction* a)
{
    list_remove(&from->actions, a);
    list_append(&to->actions, a);
}

void take_branch(CanvasHistory* h, HistorySession* new_step, HistorySession* s, bool park)
{
    // A parked step hangs under the new step with its data intact, until
    // history_commit_layer_moves finds that the move stands.
    if (park) {
        StepChildList::append(&new_step->children, s);
    } else {
        // A step held back before the disk history started has no file and
        // never gets one: put out to unload, it would wait for its file for
        // ever (a save that named it keeps it alive), and the serving of the
        // history with it. Its data goes with its last reference.
        if (!history_steps_held_back(h)) history_unload_step(h, s);
        history_release_step(h, s);
    }
}

} // namespace

void history_drop_redo_branch(Canvas* canvas, HistorySession* new_step)
{
    CanvasHistory* h = canvas->history;
    // Without a redo cursor the history stands at its newest step, and there is no branch to drop.
    if (!h || !h->redo_cursor) return;
    HistoryAction* first = (HistoryAction*)new_step->actions.first;
    // A move is settled only later, so the undone steps are parked when the new step opens with a
    // move action.
    const bool park = is_move_step(new_step) && first && first->type == HAT_LAYUMOVE;
    if (history_disk_kept(h)) {
        const HistoryRecoveryOps* ops = history_recovery_ops();
        // A recovery point still being built is given up before the finished ones are sorted out.
        if (ops && ops->abandon && ops->under_construction && ops->under_construction(h)) ops->abandon(h);
        for (HistorySession* p = (HistorySession*)h->recovery_points.first; p;) {
            HistorySession* next = p->next;
            // Points numbered above the present position belong to the dropped branch. At sequence
            // 5 the point numbered 6 goes and the one numbered 5 stays.
            if (p->sequence > h->sequence) {
                StepList::remove(&h->recovery_points, p);
                take_branch(h, new_step, p, park);
            }
            p = next;
        }
    }
    for (HistorySession* s = h->redo_cursor; s;) {
        // Read before the step is unlinked, because take_branch may give up its last reference.
        HistorySession* next = s->next;
        StepList::remove(&h->steps, s);
        if (h->by_step_id.buckets) step_hash_remove(&h->by_step_id, s->step_id);
        take_branch(h, new_step, s, park);
        s = next;
    }
    h->redo_cursor = nullptr;
    BgtaskLockGuard g;
    // The released steps are handed over under the background task's lock, and scheduling the task
    // follows while it is still held.
    history_hand_over_releases(h);
    bgtask_schedule(h);
}

// Folds a move into the previous one when both moved the same layers, so that a single undo
// returns to the first starting position. Otherwise the step is closed normally and its move is
// noted as a new step.
void history_end_move_session(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* step = h ? h->open_session : nullptr;
    if (!step) return;
    HistorySession* prev = history_undo_target(h);
    if (prev && prev->mergeable && prev->session_type == step->session_type) {
        history_session_drop_incomplete(step);
        // Nothing was completed, so the step disappears without leaving an entry in the history.
        if (!step->actions.first) {
            drop_open_step(canvas, step);
            return;
        }
        HistoryAction* undo_new = history_find_action(step, HAT_LAYUMOVE);
        HistoryAction* redo_new = history_find_action(step, HAT_LAYRMOVE);
        HistoryAction* undo_old = history_find_action(prev, HAT_LAYUMOVE);
        HistoryAction* redo_old = history_find_action(prev, HAT_LAYRMOVE);
        if (undo_new && redo_new && undo_old && redo_old && same_layers(undo_new, redo_old)) {
            // The merged step takes the lowest level of its moves: levels 3 and 1 give 1. The
            // comparison is unsigned, so a negative level counts as higher than any other.
            const u32 level = (u32)redo_new->fields.move.movlv;
            for (HistoryAction* a = (HistoryAction*)prev->actions.first; a; a = a->next)
                if (is_move(a->type) && level < (u32)a->fields.move.movlv) a->fields.move.movlv = (i32)level;
            // With moves from A to B and from B to C, the old redo action holds B. Under this type
            // it has no built-in applier, and it stays in the step until
            // history_commit_layer_moves removes it.
            redo_old->type = HAT_LAYIMOVE;
            redo_old->write_state = 4;
            // The previous step now undoes to A with its own action and redoes to C with this one.
            // The new step's undo action is freed with that step.
            move_action(step, prev, redo_new);
            history_record_layer_move(canvas, prev, redo_new, redo_old, MOVE_RECORD_MERGED);
            drop_open_step(canvas, step);
            return;
        }
    }
    // The move is noted only if the step was really closed; it is then the last in the list.
    if (history_end_session(canvas)) {
        HistorySession* s = (HistorySession*)h->steps.last;
        history_record_layer_move(canvas, s, history_find_action(s, HAT_LAYRMOVE), history_find_action(s, HAT_LAYUMOVE),
                                  MOVE_RECORD_NEW_STEP);
    }
}

namespace {

enum : u32 { TOOL_MATCH_SHAPES = 88, TOOL_NUDGE_POINT = 89, TOOL_PLOT_POINT = 90 };

// The first gate for all path merges; each caller then checks the tools and the actions.
bool both_path_edits(const HistorySession* prev, const HistorySession* step)
{
    return prev && prev->mergeable && prev->session_type == HST_PATHEDIT && step->session_type == HST_PATHEDIT;
}

// Walks the entries of two shape-match payloads side by side: a 20-byte
// head, then entries of a 32-bit key and a 60-byte record, ended by key 0.
// True when the keys agree to the end and some selection byte (offset 58
// of a record) is set.
bool matches_merge(SectorMemoryStream* a, SectorMemoryStream* b)
{
    if (!a || !b || memstream_seek(a, 20, STREAM_ORIGIN_SET) || memstream_seek(b, 20, STREAM_ORIGIN_SET)) return false;
    u8 any = 0;
    for (;;) {
        u32 ka, kb;
        // This also catches payloads of different length, where one has its closing 0 while the
        // other still has a key.
        if (memstream_read(a, &ka, 4) || memstream_read(b, &kb, 4) || ka != kb) return false;
        // Both lists ended together. With no selection byte set anywhere the steps stay separate.
        if (ka == 0) return any != 0;
        u8 ra[60], rb[60];
        // The selection bytes must agree entry by entry; the other 59 bytes of a record may
        // differ.
        if (memstream_read(a, ra, 60) || memstream_read(b, rb, 60) || ra[58] != rb[58]) return false;
        any |= ra[58] | rb[58];
    }
}

// True when the two payloads hold the same bytes.
bool same_payload(SectorMemoryStream* a, SectorMemoryStream* b)
{
    u64 na = 0, nb = 0;
    // Comparing the sizes first means that the loop below needs only one counter for both streams.
    if (!a || !b || memstream_get_size(a, &na) || memstream_get_size(b, &nb) || na != nb) return false;
    if (memstream_seek(a, 0, STREAM_ORIGIN_SET) || memstream_seek(b, 0, STREAM_ORIGIN_SET)) return false;
    u8 ba[1024], bb[1024];
    for (u64 left = na; left > 0;) {
        // Compared in pieces of at most 1024 bytes: a payload of 2500 takes reads of 1024, 1024
        // and 452.
        const u32 n = left < sizeof ba ? (u32)left : (u32)sizeof ba;
        if (memstream_read(a, ba, n) || memstream_read(b, bb, n) || memcmp(ba, bb, n) != 0) return false;
        left -= n;
    }
    return true;
}

} // namespace

void history_end_nudge_session(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* step = h ? h->open_session : nullptr;
    if (!step) return;
    HistorySession* prev = history_undo_target(h);
    if (both_path_edits(prev, step) && prev->tool_id == TOOL_NUDGE_POINT && step->tool_id == TOOL_NUDGE_POINT) {
        // Done before the actions are looked at, because the test below expects exactly one
        // before-image followed by one after-image.
        history_session_drop_incomplete(step);
        auto* before = (HistoryAction*)step->actions.first;
        auto* mine = (HistoryAction*)step->actions.last;
        auto* theirs = (HistoryAction*)prev->actions.last;
        // The layer stood exactly as the previous nudge left it (the same
        // points, selected alike): its after-image gives way to this one's.
        if (before && mine && theirs && before->next == mine && before->type == HAT_SHUNDO &&
            mine->type == HAT_SHREDO && theirs->type == HAT_SHREDO && before->layid == theirs->layid &&
            mine->layid == theirs->layid && same_payload(before->payload, theirs->payload)) {
            // The previous step keeps its own before-image and takes over the new after-image, so
            // one undo takes back both nudges.
            history_action_remove(prev, theirs);
            move_action(step, prev, mine);
            drop_open_step(canvas, step);
            return;
        }
    }
    // Reached whenever a merge condition fails; the step then becomes an entry of its own.
    history_end_session(canvas);
}

// Appends the end of a plotted point to the nudge before it, when both concern the same layer, so
// that placing and finishing the point are undone together.
void history_end_plot_session(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* step = h ? h->open_session : nullptr;
    if (!step) return;
    HistorySession* prev = history_undo_target(h);
    if (both_path_edits(prev, step) && prev->tool_id == TOOL_NUDGE_POINT && step->tool_id == TOOL_PLOT_POINT) {
        history_session_drop_incomplete(step);
        auto* end = (HistoryAction*)step->actions.last;
        auto* last = (HistoryAction*)prev->actions.last;
        if (end && last && end->type == HAT_PLOTEND && last->type == HAT_SPREDO && end->layid == last->layid) {
            // With the new tool id the step no longer passes the nudge merge's test, so a
            // following nudge starts a step of its own.
            prev->tool_id = TOOL_PLOT_POINT;
            move_action(step, prev, end);
            history_session_seal(prev);
            drop_open_step(canvas, step);
            return;
        }
    }
    history_end_session(canvas);
}

// Folds repeated shape matching on the same layer into one step, provided that matches_merge finds
// the same keys and selection in both after-images.
void history_end_match_session(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* step = h ? h->open_session : nullptr;
    if (!step) return;
    HistorySession* prev = history_undo_target(h);
    if (both_path_edits(prev, step) && prev->tool_id == TOOL_MATCH_SHAPES && step->tool_id == TOOL_MATCH_SHAPES) {
        auto* mine = (HistoryAction*)step->actions.last;
        auto* theirs = (HistoryAction*)prev->actions.last;
        if (mine && theirs && mine->type == HAT_SPREDO && theirs->type == HAT_SPREDO && mine->layid == theirs->layid &&
            matches_merge(theirs->payload, mine->payload)) {
            // The older result is replaced, while the previous step's actions before it stay, so
            // an undo returns to the state before the first match.
            history_action_remove(prev, theirs);
            move_action(step, prev, mine);
            drop_open_step(canvas, step);
            return;
        }
    }
    history_end_session(canvas);
}

// ---------------------------------------------------------------------------
// Roll-back and cancel.

void history_rollback_action(Canvas* canvas, HistorySession* step, HistoryAction* a)
{
    Layer* l = layer_of(canvas, a);
    switch (a->type) {
    case HAT_SWAPTILE:
        if (Layer* f = a->fields.swaptile.floid ? canvas_find_layer(canvas, a->fields.swaptile.floid) : nullptr; l && f)
            history_tiles_swap_back(canvas, l, f);
        break;
    case HAT_INKPEN:
        // In state -1 only the changed rectangle is redrawn; in any other state the stroke's tiles
        // are rolled back.
        if (a->state == -1) {
            if (a->modrcf && l) layer_refresh_rect(canvas, l, &a->modrc);
        } else if (l) {
            history_tiles_rollback(canvas, l, a);
        }
        break;
    case HAT_BRUSH:
    case HAT_PAINT:
    case HAT_RESAMPLE:
        if (l) history_tiles_rollback(canvas, l, a);
        break;
    case HAT_LAYUMOVE:
        // With the hook the move is cancelled whatever the action's state; the recorded positions
        // are used only in state -1.
        if (hooks.layer_move_cancel) hooks.layer_move_cancel(canvas);
        else if (a->state == -1) history_apply_position_records(canvas, a, false);
        break;
    case HAT_LAYURVRT:
        if (hooks.layers_revert_rotate) hooks.layers_revert_rotate(canvas);
        break;
    default:
        // An action of another type in any other state is not undone through the table.
        if (a->state == -1) history_apply_undo(canvas, l, step, a);
        break;
    }
    a->modrcf = 0;
    // Uses the layer found before the roll-back as its test: when the action had none at that
    // time, no stamps are restored.
    if (l) history_action_restore_stamps_before(canvas, a);
}

void history_rollback_actions(Canvas* canvas)
{
    HistorySession* step = canvas->history ? canvas->history->open_session : nullptr;
    if (!step) return;
    // Newest first, and each action is removed as soon as it is rolled back. The step itself stays
    // open, now empty.
    while (auto* a = (HistoryAction*)step->actions.last) {
        history_rollback_action(canvas, step, a);
        history_action_remove(step, a);
    }
}

void history_rollback_and_remove_action(Canvas* canvas, HistoryAction* a)
{
    HistorySession* step = canvas->history ? canvas->history->open_session : nullptr;
    if (!step) return;
    history_rollback_action(canvas, step, a);
    history_action_remove(step, a);
}

// The action stays in the step after its effect is taken back.
void history_rollback_action_keep(Canvas* canvas, HistoryAction* a)
{
    HistorySession* step = canvas->history ? canvas->history->open_session : nullptr;
    if (step) history_rollback_action(canvas, step, a);
}

void history_cancel_session(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    HistorySession* step = h ? h->open_session : nullptr;
    if (!step) return;
    // An empty step has changed nothing, so it goes through the normal closing and only a redraw
    // follows.
    if (!step->actions.first) {
        history_end_session(canvas);
        canvas_invalidate_all(canvas);
        if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
        return;
    }
    if (hooks.vector_layers_resync_all) hooks.vector_layers_resync_all(canvas);
    // Newest first, so each action meets the content as it stood right after it was made.
    for (auto* a = (HistoryAction*)step->actions.last; a; a = a->prev) history_rollback_action(canvas, step, a);
    // Looked up by id after the roll-back, because undoing an action may create or destroy layers.
    if (Layer* l = step->layer_before ? canvas_find_top_layer(canvas, step->layer_before) : nullptr)
        canvas_set_current_layer(canvas, l);
    history_restore_start_selection(canvas, step);
    h->open_session = nullptr;
    history_session_free(step, true);
    if (hooks.vector_layers_flush_all) hooks.vector_layers_flush_all(canvas);
    if (hooks.free_paste_buffer) hooks.free_paste_buffer(canvas);
    // Comes after the vector layers are flushed, so the composition is built from their restored
    // content.
    canvas_rebuild_composition(canvas);
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(canvas);
    canvas_update_float_state(canvas);
    canvas_recount_selection(canvas);
    step_done(canvas);
    canvas_invalidate_all(canvas);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
}

void history_finish_brush_action(HistoryAction* a, Canvas* canvas, Layer* layer)
{
    // No changed rectangle means that the stroke touched nothing, and the action is left as it is.
    if (!a->modrcf) return;
    // A recovery point still copying this layer takes the old content of the
    // rectangle before the stroke's tiles are recorded.
    recovery_point_capture_rect(canvas, layer, &a->modrc);
    history_snapshot_shared_tiles(canvas, layer, a);
    history_action_done(a);
    layer_queue_thumbnail(canvas, layer);
    layer_mark_dirty(canvas, layer, &a->modrc, 0);
}

// ---------------------------------------------------------------------------
// Layer-move records.

void history_commit_layer_moves(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    // Works through the notes made by history_record_layer_move, in the order in which they were
    // added.
    if (!canvas->move_records || !h) return;
    HistorySession* remembered = nullptr;
    for (u32 i = 0; i < canvas->move_record_count; i++) {
        LayerMoveHistoryRecord rec;
        if (!history_read_layer_move(canvas, i, &rec)) err_abort();
        HistorySession* s = rec.step;
        if (rec.kind == MOVE_RECORD_NEW_STEP || rec.kind == MOVE_RECORD_MERGED) {
            if (rec.kind == MOVE_RECORD_NEW_STEP)
                while (auto* c = (HistorySession*)s->children.first) {
                    // The move stands, so the undone steps parked under it can no longer be needed
                    // and are released.
                    StepChildList::remove(&s->children, c);
                    history_unload_step(h, c);
                    history_release_step(h, c);
                }
            // Walks from the noted action back to the first one and removes the positions in
            // between that merging left behind. The previous pointer is read first because the
            // action may be removed.
            for (HistoryAction* a = rec.action; a;) {
                HistoryAction* prev = a->prev;
                if (a->type == HAT_LAYIMOVE) history_action_remove(s, a);
                a = prev;
            }
            remembered = s;
        } else {
            // Only the last note decides about the thumbnail: an undo or redo noted after a move
            // cancels the request.
            remembered = nullptr;
        }
        // Each note holds a reference to its step, which is given back here after the step's last
        // use.
        history_release_step(h, s);
    }
    canvas->move_record_count = 0;
    memstream_destroy(&canvas->move_records);
    if (history_disk_kept(h) && remembered) history_queue_thumbnail(h, remembered);
    // Releasing steps may have queued data to delete or unload; the background task is woken only
    // in that case.
    if (h->delete_pending.first || h->unload_pending.first) {
        BgtaskLockGuard g;
        history_hand_over_releases(h);
        bgtask_schedule(h);
    }
}

// Clears the canvas's pending requests when a session ends, and cancels a step that the session
// left open.
void history_session_end_cleanup(Session* s)
{
    Canvas* c = (Canvas*)s->object;
    if (!c) return;
    c->pending_cancel = 0;
    c->pending_refresh = 0;
    if (c->history && c->history->open_session) history_cancel_session(c);
}

// The step is cancelled before the session is marked as failed, so the canvas is already restored
// when the mark is set.
void history_session_fail(Session* s, Canvas* canvas)
{
    if (canvas && canvas->history && canvas->history->open_session) history_cancel_session(canvas);
    s->state |= SESSION_STATE_FAILED;
}
