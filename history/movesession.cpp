// Layer move sessions, position records and the integration driver.
#include "history/movesession.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/move.h"
#include "document/moveint.h"
#include "document/session.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/memstream.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/refresh.h"
#include "history/undo.h"

namespace {

// Tool ids recorded in a move's step.
enum : u32 {
    TOOL_CUT_AND_MOVE = 92, // "cutmov**": the selection was cut into a float first
    TOOL_MOVE_LAYERS = 93,  // "movlay**"
    TOOL_MOVE_FLOATS = 94,  // "movflo**"
    TOOL_MOVE_MASK = 95,    // "movmsk**"
};

// Empties the canvas's target array, slot 0, creating it on first use, so the targets gathered
// before are lost. Failure to create it aborts, and callers need no null check.
SparseArray* reset_targets(Canvas* c)
{
    if (!c->arrays[0]) {
        c->arrays[0] = sarray_create();
        if (!c->arrays[0]) err_abort();
    }
    sarray_reset(c->arrays[0]);
    return c->arrays[0];
}

// A canvas that never had targets counts as 0 here. target() has no such guard, so call it only
// with an index below this count.
u32 target_count(Canvas* c) { return c->arrays[0] ? sarray_count(c->arrays[0]) : 0; }
Layer* target(Canvas* c, u32 i) { return (Layer*)sarray_get(c->arrays[0], (i32)i); }

// Reports the text as an incoherence error and then throws, so code after a call can rely on the
// refused condition being false.
[[noreturn]] void refuse(const wchar_t* text)
{
    err_app(ERRCAT_INCOHERENT, text);
    err_abort();
}

// Draws nothing for an empty rectangle. The lock hooks are optional, and the display is drawn
// without locking when they are not installed.
void render_moved(Canvas* c, const Rect& rect)
{
    if (rect_is_empty(&rect)) return;
    if (canvas_hooks.render_lock) canvas_hooks.render_lock();
    canvas_render_display_rect(c, &rect, MOVE_REDRAW_BITS, true);
    if (canvas_hooks.render_unlock) canvas_hooks.render_unlock();
}

// The data of a move drag session.
struct MoveDrag {
    Canvas* canvas;
    u64 start;
    // Set by the worker once move_session_begin has succeeded. While it is 0 there is no move to
    // record, and move_drag_end returns early.
    u8 began;
};

// Counterpart of move_drag_push: the position sits as raw bytes behind the item header and is
// copied out with memcpy rather than read through a cast pointer.
u64 item_position(SessionItem* item)
{
    u64 p;
    memcpy(&p, (u8*)item + SESSION_ITEM_PAYLOAD, sizeof(p));
    return p;
}

// Writes one fixed-size record per target, in target order. The undo form takes the offsets from
// before the move out of the move records, the redo form takes the layers' present offsets. Both
// need the move to be still open.
void write_records(Canvas* c, HistoryAction* a, bool redo, u64 q)
{
    const u32 n = target_count(c);
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(c, i);
        const LayerMoveRecord* rec = layer_move_record(l);
        LayerPositionRecord r = {l->props_stamp, l->content_stamp, l->id, l->visible, l->selected, 0,
                                 redo ? l->offset_x : rec->base_x, redo ? l->offset_y : rec->base_y};
        // The redo form also stamps the layers themselves with q. The undo records must therefore
        // be written first, or they would hold the new stamps instead of the old ones.
        if (redo) {
            r.props_stamp = r.content_stamp = q;
            l->props_stamp = l->content_stamp = q;
        }
        if (memstream_write(a->payload, &r, sizeof(r))) err_abort();
    }
}

HistoryAction* position_action(Canvas* c, u32 type)
{
    HistoryAction* a = history_add_action(c, nullptr, type);
    const LayerMoveState* st = canvas_move_state(c);
    a->fields.move.movlv = st->display_level;
    // doc_layers_restore_order reads exactly this many records, so the target array must not
    // change between here and write_records.
    a->fields.move.cnt = target_count(c);
    a->fields.move.maskf = st->selection_moved;
    return a;
}

// Reads record i of a position payload, refusing a short one.
LayerPositionRecord read_record(HistoryAction* a, u32 i)
{
    LayerPositionRecord r;
    // Records lie back to back, so record i starts at i * sizeof(r). A missing payload, a failed
    // seek and a short read are all refused alike.
    if (!a->payload || memstream_seek(a->payload, (i64)i * (i64)sizeof(r), STREAM_ORIGIN_SET) ||
        memstream_read(a->payload, &r, sizeof(r)))
        refuse(L"Illegal number of layers.");
    return r;
}

// Layers that finished their integration but still sit on the moving list
// leave it once nothing is pending any more.
void drop_settled(Canvas* c)
{
    for (Layer* l = (Layer*)c->moving_layers.first; l;) {
        // The link is fetched first because the layer may be taken off the list below.
        Layer* next = (Layer*)l->moving_links.next;
        const LayerMoveRecord* rec = layer_move_record_of(l);
        if (!rec || !rec->moving) {
            layer_moving_remove(c, l);
            l->on_moving_list = 0;
            tilegrid_set_destroy(l->premove_levels);
        }
        l = next;
    }
}

// Settled layers leave the moving list before the history commits its moves, and the record count
// is zeroed last. With an empty list and a zero count, advance() then returns at once.
void commit(Canvas* c)
{
    drop_settled(c);
    history_commit_layer_moves(c);
    c->move_record_count = 0;
}

void post_fatal(Canvas* c)
{
    if (layer_notice_post) layer_notice_post(c, L"Error_LayerMove");
}

// Recovery of a failed integration: the pending moves are dropped back to
// their integrated positions, the history forgets them, and everything is
// finished at once.
void recover(Canvas* c)
{
    // The flag is cleared only when all three steps went through. If one throws, it stays set, the
    // user is notified and the exception goes on to the caller.
    try {
        layer_move_abandon_pending(c);
        history_revert_layer_moves(c);
        layer_move_finish_all(c);
        c->move_failed = 0;
    } catch (const ErrAbort&) {
        post_fatal(c);
        throw;
    }
}

// Returns false only when layer_integrate_step reports that a layer is not finished; the next call
// takes up the chain again. True means that nothing is left to do, or that nothing may be done now
// because of a failure or a running drag.
bool advance(Canvas* c, bool stepping)
{
    if (c->move_failed) return true; // the next history operation settles it
    LayerMoveState* st = c->move_state;
    if (st && st->state != MOVE_STATE_IDLE) return true; // nothing settles under a running drag
    if (!c->moving_layers.first && !c->move_record_count) return true;
    try {
        while (Layer* l = layer_move_chain_current(c)) {
            if (!layer_integrate_step(c, l, false, stepping)) return false;
            layer_integration_done(c, l);
        }
    } catch (const ErrAbort&) {
        // The flag is set before recovery, so a recovery that throws leaves it standing. One that
        // succeeds clears it, and control goes on to the commit below.
        c->move_failed = 1;
        recover(c);
    }
    commit(c);
    return true;
}

// Fits the completing call to a hook without a result; the bool is dropped.
void complete_hook(Canvas* c) { canvas_complete_pending_layers(c); }

bool touched(const HistoryAction* a) { return a->state == 1 || a->state == 255; }

// Putting positions back in a roll-back or in the repair of an interrupted
// undo or redo: a running drag is cancelled; otherwise the positions the
// jump started from are replayed as a move (the repair reaches the action of
// the other direction, which is still marked as touched), or, for a step
// being cancelled, the positions before it.
void cancel_or_restore(Canvas* c)
{
    if (c->move_state && c->move_state->state != MOVE_STATE_IDLE) {
        layer_move_cancel(c);
        return;
    }
    HistorySession* step = c->history ? c->history->open_session : nullptr;
    if (!step) return;
    HistoryAction* before = nullptr;
    // The first touched move action in the list wins at once. Without one, the last complete undo
    // action is used, since each later match replaces the earlier.
    for (HistoryAction* a = (HistoryAction*)step->actions.first; a; a = a->next) {
        if ((a->type == HAT_LAYUMOVE || a->type == HAT_LAYRMOVE) && touched(a)) {
            doc_layers_restore_order(c, a);
            return;
        }
        if (a->type == HAT_LAYUMOVE && a->state == -1) before = a; // complete: its records are whole
    }
    if (before) doc_layers_restore_order(c, before);
}

} // namespace

// Opens a history step before any check, so a false return leaves that step open and the caller
// must cancel it, as move_drag_worker and nudge_layers do.
bool move_session_begin(Canvas* canvas, u32 kind, u64 start)
{
    LayerMoveState* st = canvas_move_state(canvas);
    // The start packs x in the low and y in the high 32 bits: 0x0000000500000003 gives x 3 and y
    // 5. The casts through u32 keep negative coordinates intact.
    st->start_x = (i32)(u32)start;
    st->start_y = (i32)(u32)(start >> 32);
    history_begin_session(canvas, kind == MOVE_KIND_SELECTION ? HST_RGMOVE : HST_LAYMOVE, 0);
    if (kind == MOVE_KIND_SELECTION) {
        if (!canvas->selection_has_content) return false;
        history_set_tool(canvas, TOOL_MOVE_MASK);
        canvas_targets_selection(canvas);
    } else if (canvas->float_state) {
        // Tested before the selection's content, so an existing float is moved as it is and no
        // second one is cut.
        history_set_tool(canvas, TOOL_MOVE_FLOATS);
        canvas_targets_floats_and_selection(canvas);
    } else if (canvas->selection_has_content) {
        // A drag with a selection cuts it into a float first.
        if (!layerop_float_selection(canvas, false)) return false;
        if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
        history_set_tool(canvas, TOOL_CUT_AND_MOVE);
        canvas_targets_floats_and_selection(canvas);
    } else {
        history_set_tool(canvas, TOOL_MOVE_LAYERS);
        layer_collect_targets(canvas);
    }
    if (layer_check_movable_all(canvas, canvas->arrays[0])) return false;
    layer_move_begin(canvas, canvas->display_level, false);
    return true;
}

// Moves the targets to the packed position, then redraws the area layer_move_redraw reports. out
// may be null when the caller has no use for that area.
void canvas_move_apply_offset(Canvas* canvas, u64 position, Rect* out)
{
    layer_move_apply_offset(canvas, position, nullptr);
    Rect r;
    layer_move_redraw(canvas, &r);
    render_moved(canvas, r);
    if (out) *out = r;
}

// ---- drag session ----

int move_drag_start(Session** slot, Canvas* canvas, u64 start, u32 behaviour_kind)
{
    const SessionKind kind = behaviour_kind == MOVE_BEHAVIOUR_SELECTION ? MOVE_KIND_SELECTION : MOVE_KIND_LAYERS;
    MoveDrag d = {canvas, start, 0};
    return session_drag_begin(slot, move_drag_worker, move_drag_end, move_drag_abort, nullptr, kind, canvas, &d,
                              sizeof(d), nullptr);
}

int move_drag_push(Session* session, u64 position)
{
    void* item = session_item_alloc(SESSION_ITEM_PAYLOAD + sizeof(u64));
    if (!item) return -1;
    memcpy((u8*)item + SESSION_ITEM_PAYLOAD, &position, sizeof(position));
    return session_drag_push(session, item) ? -1 : 0;
}

void move_drag_worker(Session* s)
{
    auto* d = (MoveDrag*)s->data;
    Canvas* c = d->canvas;
    // After a failed start the step is already cancelled, so positions still arriving are ignored.
    if (s->state & SESSION_STATE_FAILED) return;
    if (!d->began) {
        if (!move_session_begin(c, s->kind, d->start)) {
            history_cancel_session(c);
            s->state |= SESSION_STATE_FAILED;
            return;
        }
        d->began = 1;
        canvas_move_apply_offset(c, d->start, nullptr);
    }
    for (SessionItem* it = (SessionItem*)s->work_items.first; it; it = it->next)
        canvas_move_apply_offset(c, item_position(it), nullptr);
}

void move_drag_end(Session* s)
{
    auto* d = (MoveDrag*)s->data;
    Canvas* c = d->canvas;
    // A failed start was cancelled by the worker and a drag that never began has no records, so
    // neither may reach the recording below.
    if ((s->state & SESSION_STATE_FAILED) || !d->began) return;
    doc_layers_record_positions(c);
    history_end_move_session(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

void move_drag_abort(Session* s)
{
    auto* d = (MoveDrag*)s->data;
    if (!d || !d->canvas) return;
    // The move is cancelled while its history step is still open; the step goes afterwards.
    // nudge_layers keeps the same order when it fails.
    layer_move_cancel(d->canvas);
    history_cancel_session(d->canvas);
}

// ---- nudge and moving everything ----

int nudge_layers(Canvas* canvas, i32 dx, i32 dy, bool layers_only)
{
    // The mask alone is moved only when there is selected content, no float and layers_only is
    // false. With layers_only set, selected content is instead cut into a float by
    // move_session_begin.
    const u32 kind = layers_only || !canvas->selection_has_content || canvas->float_state ? MOVE_KIND_LAYERS
                                                                                        : MOVE_KIND_SELECTION;
    try {
        if (!move_session_begin(canvas, kind, 0)) {
            history_cancel_session(canvas);
            return -1;
        }
        const i32 level = canvas->display_level;
        // The nudge is scaled by 2^level. At level 2, dx -3 and dy 2 become -12 and 8, packed as
        // 0x00000008FFFFFFF4. Without the cast to u32, a negative x would sign-extend into the
        // half that holds y.
        const u64 to = (u64)(u32)(dx * (1 << level)) | (u64)(u32)(dy * (1 << level)) << 32;
        canvas_move_apply_offset(canvas, to, nullptr);
        doc_layers_record_positions(canvas);
        history_end_move_session(canvas);
    } catch (const ErrAbort&) {
        layer_move_cancel(canvas);
        history_cancel_session(canvas);
        return -1;
    }
    return 0;
}

// Moves everything by a fixed offset without a drag. Unlike nudge_layers it begins no history
// step; the positions go into the one already open.
void doc_layers_move(Canvas* canvas, i32 dx, i32 dy)
{
    if (dx == 0 && dy == 0) return;
    canvas_targets_everything(canvas);
    layer_move_begin(canvas, 0, true);
    if (canvas_hooks.render_lock) canvas_hooks.render_lock();
    const u32 n = target_count(canvas);
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        // Text and ruler layers have move callbacks of their own: move_begin must run before the
        // offsets change and move_apply after the shift is updated.
        const bool hooked = l->type == LAYER_TYPE_TEXT || (l->type >= LAYER_TYPE_PERS && l->type <= LAYER_TYPE_SYMM);
        if (hooked) l->move_begin(l);
        l->offset_x += dx;
        l->offset_y += dy;
        layer_move_update_shift(l);
        if (hooked) l->move_apply(l);
    }
    LayerMoveState* st = canvas_move_state(canvas);
    // This path bypasses layer_move_apply_offset, so the delta is set by hand before the redraw.
    st->delta_x = dx;
    st->delta_y = dy;
    // The area the content moved into is redrawn with the one it left.
    layer_move_redraw(canvas, nullptr);
    if (canvas_hooks.render_unlock) canvas_hooks.render_unlock();
    doc_layers_record_positions(canvas);
}

// ---- position records ----

void doc_layers_record_positions(Canvas* canvas)
{
    // The open step's id becomes the new stamp of every moved layer. The undo action is written
    // before the redo action, which overwrites the stamps, and the move ends last because both
    // read its records.
    const u64 q = history_open_step_id(canvas);
    HistoryAction* u = position_action(canvas, HAT_LAYUMOVE);
    write_records(canvas, u, false, q);
    history_action_done(u);
    HistoryAction* r = position_action(canvas, HAT_LAYRMOVE);
    write_records(canvas, r, true, q);
    history_action_done(r);
    layer_move_end(canvas);
}

// Works in two passes. The first finds every layer and makes it a target, so an unknown id is
// refused before any offset changes; the second writes the recorded state.
void doc_layers_restore_order(Canvas* canvas, HistoryAction* a)
{
    const u32 n = a->fields.move.cnt;
    SparseArray* targets = reset_targets(canvas);
    for (u32 i = 0; i < n; i++) {
        const LayerPositionRecord r = read_record(a, i);
        Layer* l = canvas_find_layer(canvas, r.layer_id);
        if (!l) refuse(L"Layer not found.");
        targets_add(targets, l);
        // Visibility is only ever switched on here, and mask layers are left as they are.
        if (r.visible && l->type != LAYER_TYPE_MASK) l->visible = 1;
    }
    // Must follow the gathering of targets and precede the second pass: the offsets held at this
    // point are the base the delta below is measured from.
    layer_move_begin(canvas, a->fields.move.movlv, false);
    for (u32 i = 0; i < n; i++) {
        const LayerPositionRecord r = read_record(a, i);
        Layer* l = canvas_find_layer(canvas, r.layer_id);
        if (!l) refuse(L"Layer not found.");
        l->props_stamp = r.props_stamp;
        l->content_stamp = r.content_stamp;
        l->selected = r.selected;
        l->offset_x = r.offset_x;
        l->offset_y = r.offset_y;
    }
    if (n) {
        // The first target's offset change is the move's delta.
        Layer* first = target(canvas, 0);
        LayerMoveState* st = canvas_move_state(canvas);
        const LayerMoveRecord* rec = layer_move_record(first);
        // With a base x of 10 and a restored x of 4, the delta is -6.
        st->delta_x = first->offset_x - rec->base_x;
        st->delta_y = first->offset_y - rec->base_y;
        if (canvas_hooks.render_lock) canvas_hooks.render_lock();
        Rect rect;
        layer_move_redraw(canvas, &rect);
        if (canvas_hooks.render_unlock) canvas_hooks.render_unlock();
        // Copied out before layer_move_end closes the move this state belongs to; the area is
        // marked dirty only afterwards.
        const Rect touched = st->touched;
        const bool any = st->touched_valid;
        layer_move_end(canvas);
        if (any) canvas_add_dirty_rect(canvas, &touched);
    } else {
        // An action without records still has to close the move begun above.
        layer_move_end(canvas);
    }
}

// ---- integration driver ----

bool canvas_step_pending_layers(Canvas* canvas) { return advance(canvas, true); }
bool canvas_complete_pending_layers(Canvas* canvas) { return advance(canvas, false); }

void canvas_settle_layer_moves(Canvas* canvas)
{
    // A move that failed earlier is finished first. If that fails again the flag stays set, the
    // user is notified and nothing is committed.
    if (canvas->move_failed) {
        try {
            layer_move_finish_all(canvas);
            canvas->move_failed = 0;
        } catch (const ErrAbort&) {
            post_fatal(canvas);
            throw;
        }
    }
    commit(canvas);
    err_abort();
}

void movesession_install()
{
    canvas_hooks.step_pending_layers = canvas_step_pending_layers;
    canvas_hooks.complete_pending_layers = complete_hook;
    // Starts from a copy of the installed table, so hooks set by others survive and only these
    // three are replaced.
    HistoryUndoHooks h = *history_undo_hooks();
    h.restore_layer_positions = doc_layers_restore_order;
    h.layer_move_cancel = cancel_or_restore;
    h.settle_layer_moves = canvas_settle_layer_moves;
    history_set_undo_hooks(&h);
}
