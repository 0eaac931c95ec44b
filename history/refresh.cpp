// Refresh after history jumps, the saved state and the layer-move records.
#include "history/refresh.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layertree.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/store.h"
#include "history/undo.h"
#include "history/viewstate.h"

namespace {

// Brings a canvas into line with its history after steps are undone, redone or cancelled. Replayed
// actions give layers their stamps back and report refresh bits, which the jump refresh takes as
// one set; it restores the step's selection first, since that can add bits, and recomposes only
// when asked to. Both refreshes end by working out the saved state, which compares the current
// step and layer flags with a matching save point. The last part keeps a stream of layer-move
// records, each holding a step reference until a cancelled move unwinds it or closing drops it.
Layer* action_layer(Canvas* canvas, const HistoryAction* a) { return a->layid ? canvas_find_layer(canvas, a->layid) : nullptr; }

// An action without a layer id, or whose layer is gone from the canvas, changes nothing. The type
// indexes history_action_types directly, so it must be a valid entry there.
void take_stamps(Canvas* canvas, const HistoryAction* a, u64 props, u64 content)
{
    Layer* l = action_layer(canvas, a);
    if (!l) return;
    const u8 bits = history_action_types[a->type].stamp_bits;
    if (bits & 1) l->props_stamp = props;
    if (bits & 2) l->content_stamp = content;
}

// Types outside these ranges leave the thumbnail as it is. A new action type that changes pixels
// or shape has to be added here as well as in type_bits, because the two lists are independent.
bool queues_thumbnail(u32 type)
{
    return (type >= HAT_BRUSH && type <= HAT_SWAPTILE) || type == HAT_LAYUMOVE || type == HAT_LAYRMOVE ||
           type == HAT_LAYURVRT || type == HAT_LAYRRVRT || (type >= 26 && type <= 31) || type == HAT_LMCHGPAR ||
           (type >= 60 && type <= 70);
}

// Maps the action type alone to refresh bits; history_action_refresh_bits adds those that depend
// on the layer. Every case that sets REFRESH_EFFECTS sets REFRESH_COMPOSITION too, which
// history_refresh_after_jump relies on, as it refreshes effects only inside its composition
// branch.
u32 type_bits(const HistoryAction* a)
{
    const u32 t = a->type;
    switch (t) {
    case HAT_BRUSH:
    case HAT_PAINT:
    case HAT_SWAPTILE:
        return 0;
    case HAT_RESAMPLE:
        // A resample that kept the size asks for nothing; only a real size change touches effects
        // and composition.
        return a->fields.pixel.oldfrgsiz == a->fields.pixel.newfrgsiz ? 0 : REFRESH_EFFECTS | REFRESH_COMPOSITION;
    case 8: case 9: case 32: case 33: case 34: case 35:
        return REFRESH_EFFECTS | REFRESH_COMPOSITION;
    case HAT_LAYNEW:
    case HAT_LAYDEL:
        return REFRESH_EFFECTS | REFRESH_OTHER_LAYER | REFRESH_TEXT | REFRESH_COMPOSITION;
    case HAT_LAYUATTR:
    case HAT_LAYRATTR: {
        const u32 attr = a->fields.attr.attrkey;
        // Attribute 9 and keys above 22 ask for no refresh. Of the rest, 12, 14 to 17 and 19 to 22
        // also refresh effects, so key 13 gives composition only while key 14 gives both.
        if (attr == 9 || attr > 22) return 0;
        if (attr == 12 || (attr >= 14 && attr <= 17) || (attr >= 19 && attr <= 22))
            return REFRESH_EFFECTS | REFRESH_COMPOSITION;
        return REFRESH_COMPOSITION;
    }
    case 10: case 11:
        return 0;
    case HAT_LAYUMOVE:
    case HAT_LAYRMOVE:
        // When maskf is set the action also involves the selection, so the selection state has to
        // be updated besides the composition.
        return a->fields.move.maskf ? REFRESH_SELECTION | REFRESH_COMPOSITION : REFRESH_COMPOSITION;
    case HAT_LAYURVRT:
    case HAT_LAYRRVRT:
        return a->fields.rotflip.maskf ? REFRESH_SELECTION | REFRESH_COMPOSITION : REFRESH_COMPOSITION;
    case 36: case 37: case 39: case 40: case 42: case 43:
        return REFRESH_RULER;
    case HAT_LMCHGPAR:
        return REFRESH_COMPOSITION;
    case HAT_FLONEW:
    case HAT_FLODEL:
        return REFRESH_FLOATS | REFRESH_OTHER_LAYER | REFRESH_COMPOSITION;
    // The ranges are tested only after the named cases, so a type listed above never reaches them.
    // An unlisted type falls back to a recomposition.
    default:
        if (t >= 26 && t <= 31) return REFRESH_TEXT;
        if (t >= 60 && t <= 70) return REFRESH_VECTOR;
        return REFRESH_COMPOSITION;
    }
}

// Layer types whose recorded selection a step restores.
bool selectable_type(u32 type) { return type >= LAYER_TYPE_FOLD && type <= LAYER_TYPE_SYMM && type != LAYER_TYPE_PATT; }

// Selection records: layer id, visible byte, selected byte, two bytes of 0.
u32 apply_selection_record(Canvas* canvas, const u8 rec[8])
{
    u32 id;
    std::memcpy(&id, rec, 4);
    // The id is looked up with the top-layer search, so id 0, a layer that no longer exists or a
    // type that selectable_type refuses is skipped without an error.
    Layer* l = canvas_find_top_layer(canvas, id);
    if (!l || !selectable_type(l->type)) return 0;
    l->selected = rec[5];
    // A record can show a hidden layer but never hides a visible one. Only that change needs a
    // recomposition; setting the selected byte alone returns 0.
    if (rec[4] && !l->visible) {
        l->visible = 1;
        return REFRESH_COMPOSITION;
    }
    return 0;
}

// Each 8-byte selection record the step took at its start (none when
// nothing was selected then).
template <class F>
void each_start_record(HistorySession* step, F f)
{
    if (!step->sel_records) return;
    u64 size = 0;
    memstream_get_size(step->sel_records, &size);
    // The stream keeps its position between uses, so each walk starts by rewinding it.
    memstream_seek(step->sel_records, 0, STREAM_ORIGIN_SET);
    u8 rec[8];
    // Only whole records are passed on: a 20-byte stream gives two calls and its last 4 bytes are
    // ignored. A failed read ends the walk quietly.
    for (u64 k = 0; k + 8 <= size && memstream_read(step->sel_records, rec, 8) == 0; k += 8) f(rec);
}

// The lowest bit comes first, so index 10 is bit 2 of byte 1. An index past the last byte reads as
// false instead of running off the array.
inline bool bit_of(const u8* bits, u32 bytes, u32 i) { return i / 8 < bytes && (bits[i / 8] >> (i % 8)) & 1; }

} // namespace

void history_action_restore_stamps_before(Canvas* canvas, HistoryAction* a)
{
    take_stamps(canvas, a, a->props_before, a->content_before);
}

void history_action_restore_stamps_after(Canvas* canvas, HistoryAction* a)
{
    take_stamps(canvas, a, a->props_after, a->content_after);
}

void history_session_apply_stamps(Canvas* canvas, HistorySession* step)
{
    // Runs from the first action to the last, so when several actions name the same layer, the
    // stamps of the latest one remain.
    for (HistoryAction* a = (HistoryAction*)step->actions.first; a; a = a->next)
        history_action_restore_stamps_after(canvas, a);
}

u32 history_action_refresh_bits(HistoryAction* a, Canvas* canvas, Layer* layer)
{
    u32 bits = type_bits(a);
    // Without a layer only the type's bits come back and no thumbnail is queued.
    if (layer) {
        if (queues_thumbnail(a->type)) layer_queue_thumbnail(canvas, layer);
        bits |= layer->type == LAYER_TYPE_MASK ? REFRESH_SELECTION : REFRESH_OTHER_LAYER;
    }
    return bits;
}

u32 history_restore_selection(Canvas* canvas, HistorySession* step)
{
    // The old selection goes first, because the records below only set the layers they name.
    canvas_clear_layer_selection(canvas);
    canvas_set_edit_target(canvas, step->edit_target);
    u32 bits = step->has_selected ? REFRESH_COMPOSITION : 0;
    const u32 t = step->session_type;
    if (t >= 7 && t <= 10) {
        // Size changes and trims keep the selection the canvas has.
        canvas_recount_selection(canvas);
    } else {
        // The step holds its start selection either as a stream of records or as one record inside
        // the step itself, where a layer id of 0 means none.
        if (step->sel_records) {
            each_start_record(step, [&](const u8* rec) { bits |= apply_selection_record(canvas, rec); });
        } else {
            u32 id;
            std::memcpy(&id, step->sel_single, 4);
            if (id) bits |= apply_selection_record(canvas, step->sel_single);
        }
        // The actions' own layers are applied after the start records, so for a layer named in
        // both, the action's selected byte wins. The id is split low byte first, 0x01020304
        // becoming 04 03 02 01, the order in which the record is read back.
        for (HistoryAction* a = (HistoryAction*)step->actions.first; a; a = a->next) {
            const u8 rec[8] = {(u8)a->layid, (u8)(a->layid >> 8), (u8)(a->layid >> 16), (u8)(a->layid >> 24),
                               a->layvis, a->laysel, 0, 0};
            if (a->layid) bits |= apply_selection_record(canvas, rec);
        }
        // The records write the selected bytes directly, so the canvas's totals are recounted once
        // all of them are in. The current layer and the layers with folder state 1 then get their
        // enclosing folders opened.
        canvas_recount_selection(canvas);
        if (canvas->current_layer && canvas_open_ancestors(canvas, canvas->current_layer)) bits |= REFRESH_COMPOSITION;
        for (Layer* l = canvas->layers.first; l; l = l->next)
            if (l->folder_select_state == 1 && canvas_open_ancestors(canvas, l)) bits |= REFRESH_COMPOSITION;
    }
    // Done after the folders were opened and hidden layers shown, so the links match the state
    // that the caller composes.
    if (bits & REFRESH_COMPOSITION) canvas_relink_folders(canvas);
    return bits;
}

void history_restore_start_selection(Canvas* canvas, HistorySession* step)
{
    // Clears every layer, then sets only the recorded ones. Unlike history_restore_selection it
    // changes neither visibility nor the edit target, and applies no test of the layer type.
    for (Layer* l = canvas->layers.first; l; l = l->next) l->selected = 0;
    each_start_record(step, [&](const u8* rec) {
        u32 id;
        std::memcpy(&id, rec, 4);
        if (Layer* l = canvas_find_top_layer(canvas, id)) l->selected = rec[5];
    });
}

void history_session_drop_incomplete(HistorySession* step)
{
    for (HistoryAction* a = (HistoryAction*)step->actions.first; a;) {
        // The next pointer is taken first, because the removal takes the action out of the list
        // being walked.
        HistoryAction* next = a->next;
        if (a->state == 0) history_action_remove(step, a);
        a = next;
    }
}

// The order matters: pending vector work, selection state and floats are settled first, then the
// current layer and the step's selection, and composition comes after these because they can still
// add bits. The layer id may be 0, which leaves the current layer to the rest of the refresh.
void history_refresh_after_jump(Canvas* canvas, HistorySession* step, u32 bits, u32 layer_id)
{
    CanvasHistory* h = canvas->history;
    if (history_disk_kept(h)) history_info_set_sequence(h);
    const HistoryUndoHooks* k = history_undo_hooks();
    if ((bits & REFRESH_VECTOR) && k->vector_layers_flush_all) k->vector_layers_flush_all(canvas);
    if ((bits & REFRESH_SELECTION) && canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(canvas);
    if (bits & REFRESH_FLOATS) canvas_update_float_state(canvas);
    // Setting the current layer can change which layer is shown solo. The id is kept for
    // comparison, since a change there needs a recomposition even if no action asked for one.
    const u32 solo = canvas->solo_layer_id;
    if (Layer* l = layer_id ? canvas_find_top_layer(canvas, layer_id) : nullptr) canvas_set_current_layer(canvas, l);
    if (canvas->solo_layer_id != solo) bits |= REFRESH_COMPOSITION;
    if (bits & REFRESH_COMPOSITION) canvas_relink_folders(canvas);
    // Has to precede the composition test: restoring may show a hidden layer or open a folder, and
    // the bit returned for that would otherwise come too late to rebuild anything.
    bits |= history_restore_selection(canvas, step);
    if (bits & REFRESH_COMPOSITION) {
        canvas_rebuild_composition(canvas);
        if ((bits & REFRESH_EFFECTS) && canvas_hooks.refresh_layer_effects) canvas_hooks.refresh_layer_effects(canvas);
        canvas_invalidate_all(canvas);
    }
    if (bits & REFRESH_TEXT) canvas_note_change(canvas, 0x60);
    history_fit_pending_layers(canvas);
    history_update_modified_state(canvas);
    canvas_mark_history_changed(canvas);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
}

// The refresh for when no single step describes the change: it takes no bits and does all the
// work. The layer selection is cleared, as there is no step to restore it from.
void history_refresh_all(Canvas* canvas)
{
    const HistoryUndoHooks* k = history_undo_hooks();
    if (k->vector_layers_flush_all) k->vector_layers_flush_all(canvas);
    canvas_rebuild_composition(canvas);
    if (canvas_hooks.refresh_layer_effects) canvas_hooks.refresh_layer_effects(canvas);
    canvas_invalidate_all(canvas);
    canvas_note_change(canvas, 0xF74);
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(canvas);
    canvas_update_float_state(canvas);
    canvas_clear_layer_selection(canvas);
    history_fit_pending_layers(canvas);
    history_update_modified_state(canvas);
    canvas_mark_history_changed(canvas);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(canvas);
}

// ---------------------------------------------------------------------------
// Saved state.

void history_update_modified_state(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    if (!h) return;
    // What a save compares beside the steps (visibility, marks) changes
    // through here, as does every step: a crash must not lose it either.
    history_view_state_note(canvas);
    u32 flags = h->redo_cursor ? CANVAS_SAVE_CAN_REDO : 0;
    HistorySession* current = history_undo_target(h);
    if (current) flags |= CANVAS_SAVE_CAN_UNDO;
    // With nothing left to undo, the state before the first step is named by base_step_id, so a
    // save made there can still be matched.
    const u64 id = current ? current->step_id : h->base_step_id;
    HistorySession* best = nullptr;
    i32 best_rank = -1;
    for (HistorySession* s = (HistorySession*)h->saved_points.first; s; s = s->next) {
        // A save point counts only if it is flagged at_current and was made at exactly this step.
        if (!s->at_current || s->parent_id != id) continue;
        const u32 t = s->tool_id;
        // Only the ten tools starting at HISTORY_TOOL_NEW_CANVAS have a rank in the table; the
        // range test keeps the index between 0 and 9, and other tools rank 0.
        const i32 rank = t >= HISTORY_TOOL_NEW_CANVAS && t < HISTORY_TOOL_NEW_CANVAS + 10
                             ? history_save_rank[t - HISTORY_TOOL_NEW_CANVAS] : 0;
        // Of equal ranks the later save point wins. Starting from -1 lets a point of rank 0 be
        // chosen as well.
        if (rank >= best_rank) {
            best = s;
            best_rank = rank;
        }
    }
    if (!best) {
        flags |= CANVAS_SAVE_UNSAVED;
    } else {
        if (best_rank < 2) flags |= CANVAS_SAVE_LOW_FIDELITY;
        if (HistoryAction* a = history_find_action(best, HAT_CVSAVE)) {
            const auto& f = a->fields.cvsave;
            u32 bg;
            std::memcpy(&bg, f.usrbgc, 4);
            bool differs = f.bgm != canvas->format.background_mode || bg != canvas->background_color ||
                           f.effcolkey != canvas->effect_color_mode;
            // The bits may sit in either of two buffers. If neither exists, every saved flag reads
            // as 0, so one visible layer is enough to report changed settings.
            const u8* bits = a->cvsave_bits ? a->cvsave_bits : a->parked_bits;
            // bitscb is the byte length of one half: visibility bits fill the first n bytes and
            // selection-source bits the next n, as history_fill_save_action lays them out. With n
            // = 3 the second half starts at byte 3.
            const u32 n = f.bitscb;
            const u8* vis = bits;
            const u8* src = bits ? bits + n : nullptr;
            u32 i = 0;
            // Layers are matched by their position in the list, not by id, and the walk stops at
            // the first difference.
            for (Layer* l = canvas->layers.first; l && !differs; l = l->next, i++) {
                const bool v = bits && bit_of(vis, n, i), s = bits && bit_of(src, n, i);
                differs = v != (l->visible != 0) || s != (l->selection_source != 0);
            }
            if (differs) flags |= CANVAS_SAVE_SETTINGS;
        }
    }
    canvas->current_step_id = id;
    canvas->export_loss_class = canvas_export_loss_class(canvas);
    canvas->save_state = flags;
}

u32 canvas_export_loss_class(Canvas* canvas)
{
    // Collects one bit per layer type present, plus bit 2 for a layer with a mask and bits 24 and
    // 25 for the two attributes. The file type then decides which of them count.
    u32 set = 0;
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        set |= 1u << l->type;
        if (l->layer_mask) set |= 4;
        if (l->attrs[LAYER_ATTR_ESEL]) set |= 0x1000000;
        if (l->attrs[LAYER_ATTR_PSEL]) set |= 0x2000000;
    }
    const u32 type = canvas->saved_file_type;
    if (type <= 2) return 0;
    // Bits 2, 3 and 4 are what these file types can hold. Types 3 and 7 together give 0x88, and
    // 0x80 remains after masking, so the result is 2.
    if (type <= 4) return set & ~((1u << 2) | (1u << 3) | (1u << 4)) ? 2 : 0;
    // Tested before the rich kinds, so a canvas with a single normal layer returns 0 for the
    // remaining file types.
    if (canvas->layers.count == 1 && canvas->layers.first && canvas->layers.first->type == LAYER_TYPE_NORM) return 0;
    const u32 rich = 0x1fc0u /* types 6 to 12 */ | 0x3000000u;
    return set & rich ? 3 : 1;
}

void history_fill_save_action(HistoryAction* a, Canvas* canvas)
{
    const u32 n = (u32)canvas->layers.count;
    // The action may be filled more than once, so an earlier buffer is freed and the fields reset;
    // a canvas without layers then leaves a null buffer of size 0.
    mem_free(a->cvsave_bits);
    a->cvsave_bits = nullptr;
    a->cvsave_bits_size = 0;
    if (n) {
        // Each half gets one byte per layer, more than the bits need. Five layers take 10 bytes,
        // with visibility in byte 0 and selection sources in byte 5. The allocation must be
        // zeroed, because the loop only sets bits.
        a->cvsave_bits = (u8*)mem_alloc_zero(2 * (size_t)n);
        if (!a->cvsave_bits) err_abort();
        a->cvsave_bits_size = 2 * n;
        u32 i = 0;
        for (Layer* l = canvas->layers.first; l && i < 8 * n; l = l->next, i++) {
            if (l->visible) a->cvsave_bits[i / 8] |= (u8)(1u << (i % 8));
            if (l->selection_source) a->cvsave_bits[n + i / 8] |= (u8)(1u << (i % 8));
        }
    }
    a->fields.cvsave.bitscb = n;
    std::memcpy(a->fields.cvsave.usrbgc, &canvas->background_color, 4);
    a->fields.cvsave.bgm = canvas->format.background_mode;
    a->fields.cvsave.effcolkey = canvas->effect_color_mode;
}

// ---------------------------------------------------------------------------
// Layer-move records.

namespace {

void hand_over(CanvasHistory* h)
{
    // Returns before taking the lock when neither list has anything to release. Otherwise the
    // guard covers both the handover and the scheduling.
    if (!h->delete_pending.first && !h->unload_pending.first) return;
    BgtaskLockGuard g;
    history_hand_over_releases(h);
    bgtask_schedule(h);
}

} // namespace

// Records have a fixed size of 32 bytes, so index 3 starts at byte 96. The index is not compared
// with move_record_count; callers keep below it. Reading moves the stream's position.
bool history_read_layer_move(Canvas* canvas, u32 index, LayerMoveHistoryRecord* rec)
{
    return canvas->move_records &&
           memstream_seek(canvas->move_records, (i64)index * (i64)sizeof(*rec), STREAM_ORIGIN_SET) == 0 &&
           memstream_read(canvas->move_records, rec, sizeof(*rec)) == 0;
}

u32 history_record_layer_move(Canvas* canvas, HistorySession* step, HistoryAction* action, HistoryAction* other,
                              u32 kind)
{
    if (step->session_type != HST_LAYMOVE && step->session_type != HST_RGMOVE) return step->session_type;
    if (!action) {
        err_app(ERRCAT_INCOHERENT, L"Cannot record layer move operation.");
        err_abort();
    }
    if (!canvas->move_records) {
        canvas->move_records = memstream_create(512, true);
        if (!canvas->move_records) err_abort();
    }
    LayerMoveHistoryRecord rec = {step, action, other, kind, 0};
    // Writes at the position given by the count, not at the stream's end: reads move the position,
    // and after a revert the count is lower, so old records are overwritten.
    if (memstream_seek(canvas->move_records, (i64)canvas->move_record_count * (i64)sizeof(rec), STREAM_ORIGIN_SET) ||
        memstream_write(canvas->move_records, &rec, sizeof(rec)))
        err_abort();
    canvas->move_record_count++;
    // The record stores bare pointers, so this reference keeps the step alive until
    // history_revert_layer_moves or history_drop_layer_move_records releases it.
    step->refcount++;
    return step->session_type;
}

void history_apply_position_records(Canvas* canvas, HistoryAction* a, bool moving_only)
{
    const u32 n = a->fields.move.cnt;
    u64 size = 0;
    if (a->payload) memstream_get_size(a->payload, &size);
    // The size is checked before any layer is touched: three layers need 96 bytes. A larger
    // payload is accepted and its tail ignored.
    if (!a->payload || size < (u64)n * sizeof(LayerPositionRecord)) {
        err_app(ERRCAT_INCOHERENT, L"Illegal number of layers.");
        err_abort();
    }
    memstream_seek(a->payload, 0, STREAM_ORIGIN_SET);
    for (u32 i = 0; i < n; i++) {
        LayerPositionRecord r;
        if (memstream_read(a->payload, &r, sizeof(r))) {
            err_app(ERRCAT_INCOHERENT, L"Illegal number of layers.");
            err_abort();
        }
        Layer* l = canvas_find_layer(canvas, r.layer_id);
        if (!l) {
            err_app(ERRCAT_INCOHERENT, L"Layer not found.");
            err_abort();
        }
        if (moving_only && !l->on_moving_list) {
            err_app(ERRCAT_INCOHERENT, L"Layer is not moved.");
            err_abort();
        }
        l->props_stamp = r.props_stamp;
        l->content_stamp = r.content_stamp;
        l->selected = r.selected;
        l->offset_x = r.offset_x;
        l->offset_y = r.offset_y;
        // Visibility is only switched on; a record with visible 0 leaves the layer as it is.
        if (r.visible && l->type != LAYER_TYPE_MASK) l->visible = 1;
    }
}

void history_revert_layer_moves(Canvas* canvas)
{
    CanvasHistory* h = canvas->history;
    if (!h || !canvas->move_records) return;
    // Finds the oldest record that a layer still moving depends on. With 7 records and moving
    // layers starting at 5 and 4, records 6, 5 and 4 are unwound and 4 remain. With no moving
    // layer nothing is unwound.
    u32 lowest = canvas->move_record_count;
    for (Layer* l = (Layer*)canvas->moving_layers.first; l; l = (Layer*)l->moving_links.next)
        if (l->move_record_first < lowest) lowest = l->move_record_first;
    for (u32 i = canvas->move_record_count; i-- > lowest;) {
        LayerMoveHistoryRecord rec;
        if (!history_read_layer_move(canvas, i, &rec)) err_abort();
        HistorySession* s = rec.step;
        // A step's actions may have been unloaded from memory; they are needed below, so the step
        // is loaded before its record is applied.
        if (!s->loaded && history_load_step(h, s)) {
            err_app(ERRCAT_INCOHERENT, L"Cannot load history data.");
            err_abort();
        }
        if (rec.other) history_apply_position_records(canvas, rec.other, true);
        switch (rec.kind) {
        case MOVE_RECORD_NEW_STEP: {
            // The dropped redo branch comes back after the step.
            HistorySession* at = s;
            while (HistorySession* c = (HistorySession*)s->children.first) {
                StepChildList::remove(&s->children, c);
                if (c->session_type == HST_RCVPOINT) {
                    StepList::append(&h->recovery_points, c);
                } else {
                    StepList::insert_before(&h->steps, at->next, c);
                    if (h->by_step_id.buckets) step_hash_insert(&h->by_step_id, c);
                    at = c;
                }
            }
            h->sequence = s->sequence;
            // Read before the step may be removed below, so redo continues with the first step
            // that came back.
            h->redo_cursor = s->next;
            HistoryAction* first = (HistoryAction*)s->actions.first;
            // A step that begins with the move consists of it and goes entirely. The release here
            // is for its place in the list; the record's own reference keeps s valid until the
            // release after the switch.
            if (first && first->type == HAT_LAYUMOVE) {
                StepList::remove(&h->steps, s);
                if (h->by_step_id.buckets) step_hash_remove(&h->by_step_id, s->step_id);
                history_release_step(h, s);
            } else {
                for (HistoryAction* a = first; a;) {
                    HistoryAction* next = a->next;
                    // The step had other work before the move, so only its move actions are taken
                    // out.
                    if (a->type >= HAT_LAYUMOVE && a->type <= HAT_LAYIMOVE) history_action_remove(s, a);
                    a = next;
                }
            }
            break;
        }
        case MOVE_RECORD_MERGED:
            history_action_remove(s, rec.action);
            if (rec.other) rec.other->type = HAT_LAYRMOVE;
            break;
        case MOVE_RECORD_UNDONE:
            // The undo is reversed, so the step counts as done again: for a step with sequence 12
            // the history goes to 13 and redo starts behind it. The redone case below goes back to
            // 12 and makes the step itself the next redo.
            h->sequence = s->sequence + 1;
            h->redo_cursor = s->next;
            break;
        case MOVE_RECORD_REDONE:
            h->sequence = s->sequence;
            h->redo_cursor = s;
            break;
        }
        history_release_step(h, s);
    }
    canvas->move_record_count = lowest;
    // Runs after the loop, so everything the releases queued is handed over in one go.
    hand_over(h);
}

void history_drop_layer_move_records(Canvas* canvas)
{
    if (!canvas->move_records) return;
    LayerMoveHistoryRecord rec;
    // Only references are dropped here, in any order, as no layer or step is put back. Without a
    // history there is nothing to release to, and the stream is simply freed.
    for (u32 i = 0; i < canvas->move_record_count; i++)
        if (canvas->history && history_read_layer_move(canvas, i, &rec)) history_release_step(canvas->history, rec.step);
    canvas->move_record_count = 0;
    memstream_destroy(&canvas->move_records);
}
