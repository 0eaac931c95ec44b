// New layers, deletion with the next current layer, merging the visible
// layers and flattening, luminance to opacity, rasterising, and the entries
// that open another subsystem's dialog.
#include "app/layercmds.h"
#include "app/filtercmds.h"
#include "app/layerprop.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/notice.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/targets.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "history/combine.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerorder.h"
#include "history/layerprops.h"
#include "history/transfer.h"
#include "raster/rect.h"
#include "rulers/ruler_layer.h"

#include <cstring>

// The command bodies here edit the layer stack as undoable sessions. A command hands a session
// function to cmd_run_session with the current canvas, and the session collects its target layers,
// opens a history session, edits through recorded layerop and pixop calls and closes the history
// again, mostly through layer_cmd_finish. Refusals mostly come before the history opens, so they
// leave no undo entry. Canvas array 0 is refilled by helpers such as layer_create_top, so a list
// that must outlive them goes into array 1 or 2. The outline, materialize and property entries
// start no session and call a hook directly.
LayerCommandHooks layer_command_hooks = {filter_open_outline, nullptr, layer_property_dialog};
// Called through a pointer so that the question box can be replaced; a replacement returns a
// MessageBox button id, and only IDYES lets the deletion go on.
int(WINAPI* layer_delete_question)(HWND, const wchar_t*, const wchar_t*, UINT) = MessageBoxW;

// History session types of these bodies.
enum : u32 {
    SESSION_LAYNEW = 12,
    SESSION_LAYDEL = 14,
    SESSION_LAYRASTR = 22,
    SESSION_LAYLUMOP = 23,
    SESSION_LAYMERGE = 26,
};

// ---------------------------------------------------------------------------
// Shared helpers

SparseArray* layer_cmd_array(Canvas* c, u32 n)
{
    // Array 0 is the target array from which layerop_reorder_layers takes its layers. The others
    // are created on first use and reset on each request, so asking for the same number twice
    // drops the earlier list.
    if (n == 0) return canvas_target_array(c);
    if (!c->arrays[n] && !(c->arrays[n] = sarray_create())) err_abort();
    sarray_reset(c->arrays[n]);
    return c->arrays[n];
}

Layer* layer_cmd_current(Canvas* c)
{
    Layer* cur = c->current_layer;
    // A layer with an owner stands for that owner, so commands work on the owning layer and not on
    // the owned one.
    return cur && cur->owner ? cur->owner : cur;
}

int layer_cmd_run(SessionFn work, void* argument)
{
    // Without a current canvas no session starts and the command returns 0.
    return app_current_canvas ? cmd_run_session(work, app_current_canvas, argument) : 0;
}

bool layer_is_clipped(Layer* l)
{
    // The flag alone is not enough: the lowest layer among its siblings has nothing below to clip
    // to and counts as unclipped.
    return l && l->attrs[LAYER_ATTR_CGRP] != 0 && layer_next_sibling(l) != nullptr;
}

bool layer_is_clip_base(Layer* l)
{
    // From the top, with A and B flagged and C not, C is the base: B fails because it is clipped
    // itself, and C passes because B directly above it carries the flag.
    if (!l || l->type != LAYER_TYPE_NORM || l->attrs[LAYER_ATTR_CGRP]) return false;
    Layer* above = layer_prev_sibling(l);
    return above && above->attrs[LAYER_ATTR_CGRP] != 0;
}

void layer_cmd_finish(Canvas* c, Layer* open_for)
{
    // Needs an open history session, which it closes. The composition is rebuilt before the
    // folders around open_for are opened, and the folders are relinked only when one really
    // changed. A null open_for leaves all folders as they are.
    canvas_rebuild_composition(c);
    if (open_for && canvas_open_ancestors(c, open_for)) canvas_relink_folders(c);
    canvas_recount_selection(c);
    canvas_invalidate_all(c);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
    // The refresh carries the invalidation up the display levels: the idle
    // pass alone recomposes level 0 (and the view) but leaves the coarser
    // levels unmarked, so the navigator kept the old stack's picture.
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

bool layer_opacity_not_full(const Layer* l) { return l->attrs[LAYER_ATTR_OPAC] != 100; }

bool layer_opacity_is_set(const Layer* l)
{
    // A layer at opacity 100 still counts when either of the two selection attributes is nonzero.
    return layer_opacity_not_full(l) || l->attrs[LAYER_ATTR_ESEL] != 0 || l->attrs[LAYER_ATTR_PSEL] != 0;
}

void layer_attr_set_first(Canvas* c, SparseArray* a, i32 index, i32 value)
{
    // The first layer is read before array 0 is requested, because the caller's array may be array
    // 0 itself. An empty array or an equal value records nothing.
    Layer* first = sarray_count(a) ? (Layer*)sarray_get(a, 0) : nullptr;
    if (!first || first->attrs[index] == value) return;
    SparseArray* one = layer_cmd_array(c, 0);
    targets_add(one, first);
    layerop_set_attr_layers(c, index, value, one);
}

void layer_texture_clear_recorded(Canvas* c, Layer* l)
{
    if (!l->attrs[LAYER_ATTR_PSEL] && !l->paper_name) return;
    // The paper state is recorded once before and once after the change, so that undo and redo
    // each have their side. Both the attribute and the name must change between the two calls.
    layerop_record_paper_change(c, l, false);
    l->attrs[LAYER_ATTR_PSEL] = 0;
    l->attr_changed |= 1u << LAYER_ATTR_PSEL;
    if (layer_set_paper_name(l, nullptr) < 0) err_abort();
    layerop_record_paper_change(c, l, true);
}

Layer* layer_create_top(Canvas* c, const Rect* extent)
{
    Rect inside;
    // The extent must lie wholly inside the work area, so its intersection has to equal it. With a
    // work area of 0..1000, an extent of -10..500 is cut to 0..500, differs, and is refused before
    // any layer is created.
    if (!rect_intersect(&inside, extent, &c->work_area) || std::memcmp(&inside, extent, sizeof(Rect)) != 0) {
        err_app(ERRCAT_INVALID_DATA, L"Layer size is larger than limit.");
        return nullptr;
    }
    // Created at the bottom at depth 0 and moved to the top: a normal layer
    // created before an open first folder would land inside it.
    LayerNewParams p = {};
    p.type = LAYER_TYPE_NORM;
    p.has_rect = 1;
    p.rect = *extent;
    Layer* l = layerop_create_layer(c, nullptr, &p);
    if (!l) return nullptr;
    // In an empty stack the new layer is already first and needs no move. Otherwise the move
    // overwrites array 0, so callers must keep their own lists elsewhere.
    if (c->layers.first != l) {
        SparseArray* t = layer_cmd_array(c, 0);
        targets_add(t, l);
        layerop_reorder_layers(c, c->layers.first, REORDER_BEFORE);
    }
    return l;
}

void layers_delete_recorded(Canvas* c, SparseArray* a)
{
    // The lowest first, so that undo puts every layer back above the one
    // that is already there again.
    for (u32 i = sarray_count(a); i-- > 0;) {
        Layer* l = (Layer*)sarray_get(a, (i32)i);
        if (!l) continue;
        // The mask goes first as its own step; undo runs backwards and so restores the layer
        // before the mask that hangs on it.
        if (l->layer_mask) layerop_delete_layer_mask(c, l);
        layerop_delete_layer(c, l);
    }
}

namespace {

Canvas* session_canvas(Session* s) { return (Canvas*)s->object; }

bool in_array(SparseArray* a, const Layer* l)
{
    // Finds targets that are not selected themselves, such as members that came in with a selected
    // folder.
    for (u32 i = 0, n = sarray_count(a); i < n; i++)
        if (sarray_get(a, (i32)i) == l) return true;
    return false;
}

// Relies on the ruler types standing next to each other in the layer type enum.
bool is_ruler_kind(u32 type) { return type >= LAYER_TYPE_NGRD && type <= LAYER_TYPE_SYMM; }

void ruler_make_current(Canvas* c, Layer* l)
{
    switch (l->type) {
    case LAYER_TYPE_NGRD: paper_grid_set_current(c, l->ruler); break;
    case LAYER_TYPE_PERS: perspective_ruler_set_current(c, l->ruler); break;
    case LAYER_TYPE_GRID: perspective_grid_set_current(c, l->ruler); break;
    // Any type not named above is treated as a symmetric ruler, so callers check is_ruler_kind
    // first.
    default: symmetric_ruler_set_current(c, l->ruler); break;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// New layers

namespace {

struct NewLayerKind {
    u32 id;
    i32 type;
    // Becomes the creation option for perspective rulers and perspective grids; the other types
    // ignore it.
    i32 sub_kind;
};

constexpr NewLayerKind k_new_layer_kinds[] = {
    {0x20107, LAYER_TYPE_NORM, 0}, // Layer_NewNrm
    {0x20108, LAYER_TYPE_LIWK, 0}, // Layer_NewInk
    {0x20109, LAYER_TYPE_SHAP, 0}, // Layer_NewShp
    {0x2010A, LAYER_TYPE_PATT, 0}, // Layer_NewPat
    {0x2011F, LAYER_TYPE_NGRD, 0}, // Layer_NewNgrid
    {0x20120, LAYER_TYPE_PERS, 1}, // Layer_NewVanis1
    {0x20121, LAYER_TYPE_PERS, 2}, // Layer_NewVanis2
    {0x20122, LAYER_TYPE_PERS, 3}, // Layer_NewVanis3
    {0x20123, LAYER_TYPE_GRID, 2}, // Layer_NewPgrid2
    {0x20124, LAYER_TYPE_GRID, 3}, // Layer_NewPgrid3
    {0x20125, LAYER_TYPE_SYMM, 0}, // Layer_NewSymmt
};

} // namespace

int cmd_layer_new(u32 id, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    LayerNewArgument a = {};
    // The argument is optional and is copied, so filling in the type below leaves the caller's
    // record alone while its reference id still comes through.
    if (argument) a = *(const LayerNewArgument*)argument;
    for (const NewLayerKind& k : k_new_layer_kinds)
        if (k.id == id) {
            // The table decides type and sub kind, overriding whatever the argument held: 0x20121
            // gives LAYER_TYPE_PERS with sub kind 2. An id outside the table returns 0 and starts
            // nothing.
            a.type = k.type;
            a.sub_kind = k.sub_kind;
            return layer_new_run(c, &a);
        }
    return 0;
}

int layer_new_run(Canvas* c, LayerNewArgument* a) { return cmd_run_session(layer_new_session, c, a); }

void layer_new_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const LayerNewArgument* a = (const LayerNewArgument*)s->data;
    // Made unsigned so that a negative type turns into a huge value and fails the upper bound
    // below.
    const u32 type = (u32)a->type;
    if (type == LAYER_TYPE_FOLD || type < LAYER_TYPE_NORM || type > LAYER_TYPE_SYMM) {
        cmd_session_fail(s, c);
        return;
    }
    // The reference is chosen in order: the layer with the given id, then the current layer when
    // nothing is selected, then the first selected target. An id that finds no layer falls through
    // to the other two.
    Layer* reference = a->reference_id ? canvas_find_unselected_top_layer(c, a->reference_id) : nullptr;
    bool clear_selection = false;
    if (!reference && !c->has_selected) reference = layer_cmd_current(c);
    if (!reference && c->has_selected) {
        SparseArray* t = layer_cmd_array(c, 0);
        // A selection that yields no usable target fails here, before the history session opens.
        if (!layer_array_collect_targets(t, c, LAYER_FILTER_TYPES)) {
            cmd_session_fail(s, c);
            return;
        }
        reference = (Layer*)sarray_get(t, 0);
        clear_selection = true;
    }
    history_begin_session(c, SESSION_LAYNEW, 0);
    // Cleared inside the step, so that undo gives the selection back.
    if (clear_selection) canvas_clear_layer_selection(c);
    LayerNewParams p = {};
    p.type = type;
    p.has_rect = 1;
    p.rect = c->rect;
    if (type == LAYER_TYPE_PERS || type == LAYER_TYPE_GRID) p.option = (u64)a->sub_kind;
    Layer* l = layerop_create_layer(c, reference, &p);
    if (!l) {
        cmd_session_fail(s, c);
        return;
    }
    history_name_from_layer(c, l);
    // A new ruler becomes the current ruler of its kind and the current layer stays as it was;
    // other layers become the current layer.
    if (is_ruler_kind(l->type)) {
        // The current ruler is recorded before and after the switch, so that undo returns to the
        // earlier one. The new layer's own ruler needs only the after state.
        layerop_record_current_ruler(c, l->type, false);
        ruler_make_current(c, l);
        layerop_record_current_ruler(c, l->type, true);
        layerop_record_ruler(c, l, true);
    } else {
        canvas_set_current_layer(c, l);
    }
    layer_cmd_finish(c, l);
}

// ---------------------------------------------------------------------------
// Delete

namespace {

struct LayerDeleteQuestion {
    // Must stay the first member: the reply receives the record as a Session pointer and casts it
    // back.
    SessionReplyHead head;
    Canvas* canvas;
    int answer;
};

// The next current layer when the targets go: the first unselected layer
// below the first target at its depth inside its folder, else the first
// unselected layer above it at its depth or shallower.
Layer* next_current(SparseArray* t)
{
    // The target array must not be empty; the caller checks this.
    Layer* first = (Layer*)sarray_get(t, 0);
    const u8 depth = first->folder_depth;
    for (Layer* l = first->next; l; l = l->next) {
        // A shallower layer marks the end of the folder. With a target at depth 1 and depths 2, 1,
        // 0 below it, the 2 is skipped, the 1 is taken if it is neither selected nor a target, and
        // the 0 stops the search.
        if (l->folder_depth < depth) break;
        if (l->folder_depth > depth || l->selected || in_array(t, l)) continue;
        return l;
    }
    // Shallower layers are allowed upwards, so a folder whose other members all go can itself
    // become current.
    for (Layer* l = first->prev; l; l = l->prev)
        if (l->folder_depth <= depth && !l->selected && !in_array(t, l)) return l;
    return nullptr;
}

} // namespace

void layer_delete_confirm(Session* record, u32)
{
    auto* q = (LayerDeleteQuestion*)record;
    // The box belongs to the canvas's window when there is one, else to the main window. The
    // session is waiting meanwhile, so the record stays valid while the box is open.
    HWND owner = q->canvas && notice_canvas_window ? notice_canvas_window(q->canvas) : nullptr;
    if (!owner) owner = app_main_window;
    // Two lines: what was found and the question.
    const wchar_t* text = app_text(L"CfmLaydel_Text",
                                   L"The deletion targets include protected layers.\nDo you want to force delete them?");
    q->answer = layer_delete_question(owner, text, app_text(L"CfmLaydel_Title", L"Delete Protected Layers"),
                                      MB_YESNO);
}

void layer_delete_session(Session* s)
{
    Canvas* c = session_canvas(s);
    auto* a = (LayerDeleteArgument*)s->data;
    SparseArray* t = layer_cmd_array(c, 0);
    // With a usable id only that layer is deleted, whatever the selection; otherwise the selected
    // targets go.
    Layer* by_id = a && a->layer_id ? canvas_find_unselected_top_layer(c, a->layer_id) : nullptr;
    bool current_deleted = true;
    if (by_id) {
        layer_array_collect_one(t, by_id, LAYER_FILTER_TYPES | LAYER_FILTER_EXPAND, layer_cmd_current(c),
                                &current_deleted);
        // Handed back through the argument so that the caller learns whether the current layer was
        // lost.
        if (a) a->current_deleted = current_deleted;
    } else {
        layer_array_collect_targets(t, c, LAYER_FILTER_EXPAND | LAYER_FILTER_TYPES);
    }
    if (!sarray_count(t)) {
        cmd_session_fail(s, c);
        return;
    }
    Layer* next = nullptr;
    // Deleting by id a layer that does not take the current one along needs no successor, and next
    // stays null.
    if (!by_id || current_deleted) {
        next = next_current(t);
        // Refused with a notice when no other layer could become current. This comes before the
        // question about locked layers, so nobody confirms a deletion that cannot happen.
        if (!next) {
            notice_post(c, ui_text_id(L"Notice_CantDel"));
            cmd_session_fail(s, c);
            return;
        }
    }
    if (layer_any_all_locked(t)) {
        auto* q = (LayerDeleteQuestion*)session_reply_alloc(sizeof(LayerDeleteQuestion));
        if (!q) err_abort();
        q->canvas = c;
        // Starts as a refusal, so only an explicit yes deletes.
        q->answer = IDNO;
        // The answer is read after the reply ran: the record stays this
        // session's to free rather than being freed with the reply.
        q->head.reply_flags &= (u16)~REPLY_FREE;
        session_post_reply_wait(q, layer_delete_confirm);
        const int answer = q->answer;
        mem_free(q);
        if (answer != IDYES) {
            cmd_session_fail(s, c);
            return;
        }
    }
    // Opened only after the answer, so that a refusal leaves no history entry.
    history_begin_session(c, SESSION_LAYDEL, 0);
    layers_delete_recorded(c, t);
    if (next) canvas_set_current_layer(c, next);
    layer_cmd_finish(c, next);
}

// ---------------------------------------------------------------------------
// Merge visible and flatten

int cmd_layer_merge_visible(u32, const CommandState*, void*)
{
    u32 visible_only = 1;
    return layer_cmd_run(layer_merge_session, &visible_only);
}

int cmd_layer_flatten(u32, const CommandState*, void*)
{
    u32 visible_only = 0;
    return layer_cmd_run(layer_merge_session, &visible_only);
}

void layer_merge_session(Session* s)
{
    Canvas* c = session_canvas(s);
    const bool visible_only = *(const u32*)s->data != 0;
    // Pending changes are flushed first, so that the bounds and the merge read finished pixels.
    canvas_flush_dirty(c);
    // Starts at the canvas and grows over visible layers reaching outside it: a canvas of 0..100
    // and a layer of -20..50 give -20..100.
    Rect extent = c->rect;
    SparseArray* merged = layer_cmd_array(c, 1);
    SparseArray* kept = layer_cmd_array(c, 2);
    for (Layer* l = c->layers.first; l;) {
        if (visible_only && !l->visible) {
            // Hidden: it stays, with everything inside it.
            targets_add(kept, l);
            l = layer_after_subtree(l);
            continue;
        }
        // When flattening, hidden layers land here too and are deleted with the rest, but they do
        // not enlarge the extent.
        targets_add(merged, l);
        Rect b;
        if (l->visible && layer_bounds(l, &b)) rect_union(&extent, &extent, &b);
        l = l->next;
    }
    history_begin_session(c, SESSION_LAYMERGE, 0);
    // Created after the lists are built, so the result is not among the layers deleted below.
    Layer* n = layer_create_top(c, &extent);
    if (!n) {
        cmd_session_fail(s, c);
        return;
    }
    canvas_set_current_layer(c, n);
    canvas_rebuild_composition(c);
    HistoryAction* act = history_add_action(c, n, HAT_PAINT);
    // The sources must still exist here; they are deleted only once their pixels are in the new
    // layer.
    pixop_merge_visible(c, n, act, &extent);
    history_action_finish_pixels(act, c, n);
    // A hidden layer can sit inside a visible folder that is about to be deleted, so the kept ones
    // are moved out first. They are copied to array 0 because the reorder takes its layers from
    // there.
    if (visible_only && sarray_count(kept)) {
        SparseArray* t = layer_cmd_array(c, 0);
        for (u32 i = 0, k = sarray_count(kept); i < k; i++) targets_add(t, (Layer*)sarray_get(kept, (i32)i));
        layerop_reorder_layers(c, nullptr, REORDER_AFTER);
    }
    layers_delete_recorded(c, merged);
    layer_cmd_finish(c, n);
}

// ---------------------------------------------------------------------------
// Luminance to opacity and rasterising

int cmd_layer_lum2opa(u32, const CommandState*, void*)
{
    return layer_cmd_run(lum2opa_session, nullptr);
}

void lum2opa_session(Session* s)
{
    Canvas* c = session_canvas(s);
    SparseArray* t = layer_cmd_array(c, 0);
    // Fails when there is no target or when the check reports one that cannot be processed, before
    // any pixel or history changes.
    if (!layer_array_collect_targets(t, c, LAYER_FILTER_EXPAND | (1u << LAYER_TYPE_NORM)) ||
        layer_check_processable_all(c, t)) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, SESSION_LAYLUMOP, 0);
    for (u32 i = 0, n = sarray_count(t); i < n; i++) {
        Layer* l = (Layer*)sarray_get(t, (i32)i);
        // A folder's members come with it; only normal layers have pixels to turn.
        if (!l || l->type != LAYER_TYPE_NORM) continue;
        // The paint action is opened before the pixels change and finished afterwards, one for
        // each layer, all inside one undo step.
        HistoryAction* act = history_add_action(c, l, HAT_PAINT);
        pixop_luminance_to_opacity(c, l, act);
        history_action_finish_pixels(act, c, l);
    }
    // The stack's structure is unchanged, so redrawing and closing the history suffice and
    // layer_cmd_finish is not needed.
    canvas_invalidate_all(c);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
}

int cmd_layer_rasterize(u32, const CommandState*, void*)
{
    return layer_cmd_run(rasterize_session, nullptr);
}

void rasterize_session(Session* s)
{
    Canvas* c = session_canvas(s);
    SparseArray* t = layer_cmd_array(c, 0);
    // One bit per layer type; the same mask filters the collection and, below, each layer.
    const u32 types = (1u << LAYER_TYPE_LIWK) | (1u << LAYER_TYPE_SHAP) | (1u << LAYER_TYPE_TEXT);
    if (!layer_array_collect_targets(t, c, LAYER_FILTER_EXPAND | types) || layer_check_processable_all(c, t)) {
        cmd_session_fail(s, c);
        return;
    }
    // The targets move to the source array: creating and deleting layers
    // uses the target array.
    SparseArray* src = layer_cmd_array(c, 1);
    for (u32 i = 0, n = sarray_count(t); i < n; i++) targets_add(src, (Layer*)sarray_get(t, (i32)i));
    history_begin_session(c, SESSION_LAYRASTR, 0);
    for (u32 i = 0, n = sarray_count(src); i < n; i++) {
        Layer* l = (Layer*)sarray_get(src, (i32)i);
        // Expanding folders can bring in other types, which are left alone.
        if (!l || !(types >> l->type & 1)) continue;
        canvas_flush_layer(c, l);
        Rect extent = c->rect;
        Rect b;
        if (layer_bounds(l, &b)) rect_union(&extent, &extent, &b);
        Layer* r = layerop_new_layer_from(c, l, l, &extent, LAYER_TYPE_NORM, 2);
        // Without a pixel grid on both sides nothing is copied, yet the new layer still replaces
        // the old one.
        if (l->levels[0] && r->levels[0]) {
            HistoryAction* act = history_add_action(c, r, HAT_PAINT);
            // With equal depths the grid is copied as it is; otherwise it is pasted over the
            // extent, with the same origin in source and target so that the pixels keep their
            // place.
            if (r->depth == l->depth) {
                pixop_copy_grid_into_layer(c, r, act, l->levels[0]);
            } else {
                pixop_paste_grid(c, r, act, extent.left, extent.top, extent.right - extent.left,
                                 extent.bottom - extent.top, l->levels[0], extent.left, extent.top);
            }
            history_action_finish_pixels(act, c, r);
        }
        // Moved before the old layer is deleted, so that the mask lives on with the new layer.
        layerop_move_layer_mask(c, l, r);
        // The current layer is switched while the old one still exists, so that it does not point
        // at a deleted layer.
        if (layer_cmd_current(c) == l) canvas_set_current_layer(c, r);
        layerop_delete_layer(c, l);
        // The slot takes the new layer, so the array keeps no pointer to the deleted one.
        sarray_set(src, (i32)i, r);
    }
    layer_cmd_finish(c, nullptr);
}

// ---------------------------------------------------------------------------
// Entries into other subsystems

int cmd_layer_outline(u32, const CommandState*, void*)
{
    // With no canvas or no hook set the command does nothing; the result is 0 either way.
    if (app_current_canvas && layer_command_hooks.outline_filter) layer_command_hooks.outline_filter(app_current_canvas);
    return 0;
}

int cmd_layer_materialize(u32, const CommandState*, void*)
{
    // This hook starts out null, so the command has no effect until one is installed.
    if (app_current_canvas && layer_command_hooks.materialize_symmetry)
        layer_command_hooks.materialize_symmetry(app_current_canvas);
    return 0;
}

int cmd_layer_property(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    Layer* l = c ? layer_cmd_current(c) : nullptr;
    // The dialog gets the layer's id instead of a pointer, and for an owned current layer that is
    // the owner's id.
    if (l && layer_command_hooks.property_dialog) layer_command_hooks.property_dialog(app_main_window, l->id);
    return 0;
}
