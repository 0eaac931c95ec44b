// The command session frame and the layer target collection.
#include "app/cmdframe.h"

#include "app/editcmds.h"
#include "app/notice.h"
#include "app/uitext.h"
#include "brush/brushstroke.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/layertree.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/undo.h"
#include "raster/rect.h"
#include "ui/docwin.h"

// Runs document commands as synchronous sessions and gathers the layers they act on. A runner
// packs the work and its end into a frame on its own stack; the worker unpacks it on the session
// thread, puts the handler's argument in its place and calls the work, then the end, and a reply
// updates the panels. The work fills a target array with the collection functions, which treat the
// layer list as flat: a folder is followed directly by its members, recognised by their greater
// depth. Strokes and history cancels reach this code through hooks, so cmd_frame_install has to
// run before them.
CmdFrameHooks cmd_frame_hooks;

// ---------------------------------------------------------------------------
// Runners

namespace {

// The session's data while it waits to run; the work sees its argument.
struct CmdFrame {
    SessionFn work;
    SessionFn end;
    void* argument;
};

void cmd_frame_worker(Session* s)
{
    // Copied before the swap below, which overwrites the session's pointer to the frame. From then
    // on the work, the end and the reply all find the handler's argument in s->data, also when the
    // work aborts.
    const CmdFrame f = *(const CmdFrame*)s->data;
    s->data = f.argument;
    f.work(s);
    if (f.end) f.end(s);
}

int cmd_run(SessionFn work, SessionFn end, SessionReplyFn reply, Canvas* canvas, void* argument)
{
    // The frame can live on this stack because the call below returns only after the session has
    // finished.
    CmdFrame f = {work, end, argument};
    // An aborted work skips the rest of the worker: the end runs as the abort.
    return session_run_sync_modal_default(cmd_frame_worker, end, reply, canvas, &f);
}

bool history_open(Canvas* c) { return c && c->history && c->history->open_session; }

} // namespace

int cmd_run_session(SessionFn work, Canvas* canvas, void* argument)
{
    return cmd_run(work, cmd_end_history, cmd_reply_refresh, canvas, argument);
}

// With no end function nothing here drops a history step left open, so work that opens one must
// also close it.
int cmd_run_select_session(SessionFn work, Canvas* canvas, void* argument)
{
    return cmd_run(work, nullptr, cmd_reply_layer_state, canvas, argument);
}

int cmd_run_spad_session(SessionFn work, Canvas* canvas, void* argument)
{
    return cmd_run(work, cmd_end_history, cmd_reply_spad, canvas, argument);
}

void cmd_end_history(Session* s) { history_session_end_cleanup(s); }

void cmd_session_fail(Session* s, Canvas* canvas) { history_session_fail(s, canvas); }

static bool cmd_failed(const Session* s) { return (s->state & SESSION_STATE_FAILED) != 0; }

static void cmd_progress_close()
{
    if (cmd_frame_hooks.progress_popup_close) cmd_frame_hooks.progress_popup_close();
}

void cmd_reply_refresh(Session* s, u32)
{
    if (cmd_failed(s)) return;
    Canvas* c = (Canvas*)s->object;
    cmd_progress_close();
    docwin_refresh_canvas(c);
}

void cmd_reply_layer_state(Session* s, u32)
{
    Canvas* c = (Canvas*)s->object;
    docwin_refresh_layer_state(c);
    // Some of these change what a save compares (the selection source):
    // the titles take the save state here, on their own thread.
    docwin_sync_state_flags(c);
    // The argument is read as a u32 layer id whatever the caller passed, so work run through
    // cmd_run_select_session takes either null or a pointer whose first word is such an id.
    if (s->data) layer_panel_show_layer(c, *(const u32*)s->data);
}

void cmd_reply_undo(Session* s, u32 flags)
{
    cmd_reply_refresh(s, flags);
    // The refresh returns nothing, so failure is tested again before the undo's result word is
    // read.
    if (cmd_failed(s) || !s->data || !(*(const u32*)s->data & CMD_UNDO_SHOW_CURRENT)) return;
    layer_panel_show_layer((Canvas*)s->object, layer_panel_state.current_layer_id);
}

// The pad's buttons read its history; the flag blocks stay the current
// canvas's (below).
void cmd_reply_spad(Session* s, u32)
{
    if (cmd_failed(s)) return;
    cmd_progress_close();
    if (cmd_frame_hooks.spad_ui_changed) cmd_frame_hooks.spad_ui_changed();
}

// After a stroke: the scratch pad's buttons when it was on the pad (they read
// the pad's history themselves), else the canvas's flag blocks. The blocks
// are the menus' view of the current canvas: the pad taking them over greyed
// Undo and Redo over a canvas that had steps.
static void cmd_stroke_ui_refresh(Canvas* c)
{
    // Without a spad_canvas hook no canvas counts as the pad, and every stroke refreshes the flag
    // blocks.
    if (edit_hooks.spad_canvas && c == edit_hooks.spad_canvas()) {
        if (cmd_frame_hooks.spad_ui_changed) cmd_frame_hooks.spad_ui_changed();
        return;
    }
    docwin_refresh_ui(c);
}

void cmd_frame_install()
{
    brush_stroke_ui_refresh = cmd_stroke_ui_refresh;
    canvas_hooks.cancel_history_session = [](Canvas* c) {
        // A cancel may arrive with no step open; the test makes it do nothing then.
        if (history_open(c)) history_cancel_session(c);
    };
    canvas_hooks.update_undo_state = ui_canvas_state_changed;
}

// ---------------------------------------------------------------------------
// Collection

namespace {

bool is_folder(const Layer* l) { return l->type == LAYER_TYPE_FOLD; }

// The layer and every enclosing folder are visible. A mask goes by its layer.
bool effectively_visible(const Layer* l)
{
    if (l->owner) l = l->owner;
    if (!l->visible) return false;
    u32 depth = l->folder_depth;
    // Walks back towards the enclosing folders, testing just the layers where the depth drops.
    // From depth 2 over previous depths 2, 1, 1, 0 it tests the first 1 and the 0: the second 1 is
    // a sibling of the enclosing folder, and its visibility doesn't matter.
    for (const Layer* p = l->prev; p && depth > 0; p = p->prev)
        if (p->folder_depth < depth) {
            if (!p->visible) return false;
            depth = p->folder_depth;
        }
    return true;
}

// The last member of a folder: the layers after it with greater depth.
Layer* after_members(Layer* folder)
{
    Layer* l = folder->next;
    while (l && l->folder_depth > folder->folder_depth) l = l->next;
    // The first layer past the members, or null when they reach the end of the list; callers use
    // it as an exclusive end.
    return l;
}

Layer* current_row(Canvas* c)
{
    Layer* cur = c->current_layer;
    // The walks compare this with entries of the layer list, so a current mask counts as the layer
    // that owns it.
    return cur && cur->type == LAYER_TYPE_LMSK && cur->owner ? cur->owner : cur;
}

// The range test comes first because shifting a u32 by 32 or more is undefined.
bool type_in(u32 bits, const Layer* l) { return l->type < 32 && (bits >> l->type & 1); }

} // namespace

// Adds the layer if it passes every test in the filter, else leaves the array alone. Without type
// bits any type passes and the pass-through test is skipped; type bits 0x18 admit types 3 and 4.
bool layer_array_take(SparseArray* a, u32 filter, Layer* l)
{
    if (const u32 types = filter & LAYER_FILTER_TYPES) {
        if (!type_in(types, l)) return false;
        if ((filter & LAYER_FILTER_NOT_PASS) && l->attrs[LAYER_ATTR_BLND] == 0) return false;
    }
    if ((filter & LAYER_FILTER_VISIBLE) && !effectively_visible(l)) return false;
    if ((filter & LAYER_FILTER_HAS_MASK) && !l->layer_mask) return false;
    targets_add(a, l);
    return true;
}

u32 layer_array_collect_targets(SparseArray* a, Canvas* c, u32 filter)
{
    sarray_reset(a);
    if ((filter & LAYER_FILTER_SELECTION) && c->selection_layer) targets_add(a, c->selection_layer);
    Layer* cur = current_row(c);
    for (Layer* l = c->layers.first; l;) {
        if (l != cur && !l->selected) {
            l = l->next;
            continue;
        }
        const bool taken = layer_array_take(a, filter, l);
        // A folder that fails the filter doesn't hide its members: the walk goes on into them, and
        // selected ones are tested on their own.
        if (!taken || !is_folder(l) || (filter & LAYER_FILTER_FOLDERS_PLAIN)) {
            l = l->next;
            continue;
        }
        // A taken folder stands for its contents, so the walk jumps past them and a selected
        // member isn't added a second time. With EXPAND the members come along unfiltered,
        // selected or not.
        Layer* end = after_members(l);
        for (Layer* m = l->next; m != end; m = m->next)
            if (filter & LAYER_FILTER_EXPAND) targets_add(a, m);
        l = end;
    }
    return sarray_count(a);
}

u32 layer_array_collect_one(SparseArray* a, Layer* layer, u32 filter, Layer* reference, bool* reference_taken)
{
    sarray_reset(a);
    bool ref = false;
    if (layer_array_take(a, filter, layer)) {
        // The reference counts as taken when it is the layer itself or one of the members added
        // below.
        ref = layer == reference;
        if (is_folder(layer) && (filter & LAYER_FILTER_EXPAND) && !(filter & LAYER_FILTER_FOLDERS_PLAIN)) {
            Layer* end = after_members(layer);
            for (Layer* m = layer->next; m != end; m = m->next) {
                targets_add(a, m);
                ref |= m == reference;
            }
        }
    }
    if (reference_taken) *reference_taken = ref;
    return sarray_count(a);
}

u32 layer_array_collect_paint_targets(SparseArray* a, Canvas* c, u32 type_bits)
{
    sarray_reset(a);
    Layer* cur = current_row(c);
    // With no layers marked as selected for the canvas, the current row leads and the kind of
    // current layer decides between masks and layers; otherwise the edit target decides and
    // folders aren't expanded.
    if (!c->has_selected) {
        const bool mask_edit = c->current_layer && c->current_layer->type == LAYER_TYPE_LMSK;
        for (Layer* l = c->layers.first; l;) {
            if (l != cur && !l->selected) {
                l = l->next;
                continue;
            }
            // While a mask is current, rows without a mask add nothing, and a folder gives its own
            // mask but not those of its members.
            if (mask_edit) {
                if (l->layer_mask) targets_add(a, l->layer_mask);
                l = l->next;
                continue;
            }
            if (type_in(type_bits, l)) targets_add(a, l);
            if (!is_folder(l)) {
                l = l->next;
                continue;
            }
            // A folder stands for its members of the wanted types.
            Layer* end = after_members(l);
            for (Layer* m = l->next; m != end; m = m->next)
                if (type_in(type_bits, m)) targets_add(a, m);
            l = end;
        }
    } else {
        const u32 edit = canvas_get_edit_target(c);
        for (Layer* l = c->layers.first; l; l = l->next) {
            if (!l->selected) continue;
            // Both bits may be set, in which case a layer is followed by its mask.
            if ((edit & CANVAS_EDIT_LAYERS) && type_in(type_bits, l)) targets_add(a, l);
            if ((edit & CANVAS_EDIT_MASKS) && l->layer_mask) targets_add(a, l->layer_mask);
        }
    }
    if (sarray_count(a) == 0) {
        notice_post(c, ui_text_id(L"Notice_NoTarLay"));
        return 0;
    }
    return sarray_count(a);
}

u32 layer_array_collect_mask(SparseArray* a, Layer* layer)
{
    sarray_reset(a);
    if (layer && layer->layer_mask) targets_add(a, layer->layer_mask);
    return sarray_count(a);
}

u32 layer_array_collect_types(SparseArray* a, Canvas* c, u32 type_bits)
{
    sarray_reset(a);
    if ((type_bits & (1u << LAYER_TYPE_MASK)) && c->selection_layer) targets_add(a, c->selection_layer);
    for (Layer* l = c->layers.first; l; l = l->next) {
        if (type_in(type_bits, l)) {
            targets_add(a, l);
            // A floating layer comes right after the layer it belongs to and is added without a
            // type test of its own.
            if (l->float_layer) targets_add(a, l->float_layer);
        }
        if ((type_bits & (1u << LAYER_TYPE_LMSK)) && l->layer_mask) {
            targets_add(a, l->layer_mask);
            if (l->layer_mask->float_layer) targets_add(a, l->layer_mask->float_layer);
        }
    }
    return sarray_count(a);
}

u32 layer_array_collect_floating(SparseArray* a, Canvas* c)
{
    sarray_reset(a);
    // Adds the layer itself, not its floating part, even when only its mask has one.
    for (Layer* l = c->layers.first; l; l = l->next)
        if (l->float_layer || (l->layer_mask && l->layer_mask->float_layer)) targets_add(a, l);
    return sarray_count(a);
}

u32 layer_array_filter_raster(SparseArray* a, SparseArray* source)
{
    // The array must not be the source, which this would empty before it is read.
    sarray_reset(a);
    const u32 n = sarray_count(source);
    for (u32 i = 0; i < n; i++) {
        Layer* l = (Layer*)sarray_get(source, (i32)i);
        if (l && (l->type == LAYER_TYPE_MASK || l->type == LAYER_TYPE_LMSK || l->type == LAYER_TYPE_NORM)) targets_add(a, l);
    }
    return sarray_count(a);
}

u32 layer_array_append_expanded(SparseArray* a, SparseArray* source)
{
    // Counted before anything is appended, so entries added here are not expanded in turn.
    const u32 n = sarray_count(source);
    for (u32 i = 0; i < n; i++) {
        Layer* l = (Layer*)sarray_get(source, (i32)i);
        if (!l) continue;
        targets_add(a, l);
        if (!is_folder(l) || !l->list) continue;
        Layer* end = after_members(l);
        for (Layer* m = l->next; m != end; m = m->next) targets_add(a, m);
    }
    return sarray_count(a);
}

bool layer_array_union_bounds(Rect* rect, SparseArray* a)
{
    bool any = false;
    const u32 n = sarray_count(a);
    for (u32 i = 0; i < n; i++) {
        Layer* l = (Layer*)sarray_get(a, (i32)i);
        Rect b;
        if (!l || !layer_bounds(l, &b)) continue;
        // The caller's rect is an input too: one that already holds an area is grown, so calls
        // over several arrays accumulate.
        if (rect_is_empty(rect)) *rect = b;
        else rect_union(rect, rect, &b);
        any = true;
    }
    return any;
}
