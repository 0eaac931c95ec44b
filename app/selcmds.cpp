// The Selection menu, the layer mask commands that take the selection, and
// the display of the selection's outline in the views.
#include "app/selcmds.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/layercmds.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layertree.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "filters/morph.h"
#include "foundation/err.h"
#include "history/fill.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/selection.h"
#include "history/tiles.h"
#include "ui/docwin.h"
#include "view/viewpaint.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewsample.h"
#include "view/viewwin.h"

namespace {

// History session types of the bodies.
enum : u32 {
    HIST_MASK_NEW = 53,
    HIST_MASK_MOVE = 56,
    HIST_SELECTION_INVERT = 66,
    HIST_SELECTION_ERASE = 68,
    HIST_PXO_TO_SELECTION = 69,
};

Canvas* canvas_of(Session* s) { return static_cast<Canvas*>(s->object); }

bool is_ruler(const Layer* l) { return l->type >= LAYER_TYPE_NGRD && l->type <= LAYER_TYPE_RULR; }

// The selection's tile bounds in pixels; false without a selection.
bool selection_rect(Canvas* c, Rect* out)
{
    return c->selection_layer && c->selection_layer->levels[0] &&
           tilegrid_bounds(c->selection_layer->levels[0], out);
}

// The end every selection body shares: the state with the outline shown,
// the step closed and the views refreshed.
void finish(Canvas* c)
{
    c->selection_visible = 1;
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

} // namespace

// ---------------------------------------------------------------------------
// The outline display

void selection_outline_set(ViewRecord* v, u8 shown)
{
    Canvas* c = v ? v->canvas : nullptr;
    ViewRender* r = v ? v->render : nullptr;
    if (!c || !r) return;
    view_render_lock();
    // The renderer's sampling kernel differs with the outline shown: the
    // whole view is sampled again.
    if (view_set_selection_outline(r, shown, v->active, c->selection_has_content)) {
        view_compose_setup(r);
        view_render_all(r);
        if (v->window) view_invalidate_rect(r, v->window, nullptr, true, nullptr);
    }
    view_render_unlock();
}

void selection_outline_session(Session* s)
{
    auto* v = static_cast<ViewRecord*>(s->object);
    const u8 shown = s->data ? *static_cast<const u8*>(s->data) : 0;
    Canvas* c = v ? v->canvas : nullptr;
    if (!c) return;
    // The canvas keeps the flag on while it has a selection, whatever was
    // asked before: the view follows the request even when the flag is
    // already where it asks.
    const bool changed = c->selection_outline_display != shown;
    if (changed) {
        view_render_lock();
        c->selection_outline_display = shown;
        view_render_unlock();
    }
    selection_outline_set(v, shown ? view_canvas_outline_shown(c) : 0);
    if (!changed) return;
    // The display pixels carry the selection's bits only while the flag is
    // on: the selection's area is composed again with the new flag.
    canvas_commit_pending(c);
    Rect r;
    if (selection_rect(c, &r)) {
        canvas_flush_layer(c, c->selection_layer);
        canvas_invalidate_rect(c, &r);
    }
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

void selection_outline_sync(ViewRecord* v, u8 shown)
{
    if (!v) return;
    session_cancel_pending(SESSION_KIND_SELECTION_OUTLINE, v);
    session_queue_background(selection_outline_session, nullptr, nullptr, SESSION_KIND_SELECTION_OUTLINE, v, &shown,
                             sizeof shown);
}

void selection_state_update(Canvas* c)
{
    selection_update_content(c);
    // A selection puts its bits in the display pixels composed from now on
    // (the compositor keeps the flag on as well while there is one).
    c->selection_outline_display |= c->selection_has_content;
    for (ViewRecord* v = c->views.first; v; v = v->next) selection_outline_set(v, view_canvas_outline_shown(c));
}

void selection_show_session(Session* s)
{
    Canvas* c = canvas_of(s);
    Layer* sel = c->selection_layer;
    if (!sel) return;
    const i32 state = s->data ? *static_cast<const i32*>(s->data) : -1;
    const u8 shown = state < 0 ? !sel->visible : state != 0;
    sel->visible = shown;
    c->selection_visible = shown;
    for (ViewRecord* v = c->views.first; v; v = v->next) selection_outline_set(v, view_canvas_outline_shown(c));
    // The tint of the selected area goes or comes with it; a running
    // filter's preview shows it over the whole canvas, so all is composed
    // again.
    canvas_commit_pending(c);
    canvas_flush_layer(c, sel);
    canvas_invalidate_all(c);
    canvas_rebuild_composition(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

// ---------------------------------------------------------------------------
// Bodies

void selection_erase_session(Session* s)
{
    Canvas* c = canvas_of(s);
    Rect r;
    // Without a selection nothing changes and no step is recorded.
    if (!selection_rect(c, &r)) {
        cmd_session_fail(s, c);
        return;
    }
    // A floating selection's content (a transformed selection) drops into
    // its layer with the selection that carried it, in the same step: left
    // floating without a selection it would be out of reach of the tools,
    // and the next transform would carry it again.
    history_begin_session(c, HIST_SELECTION_ERASE, 1);
    layerop_clear_selection(c);
    canvas_invalidate_rect(c, &r);
    finish(c);
}

void selection_invert_session(Session* s)
{
    Canvas* c = canvas_of(s);
    Layer* sel = c->selection_layer;
    if (!sel) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, HIST_SELECTION_INVERT, 0);
    // Outside the selection's tiles everything becomes selected: the grid
    // covers the canvas first.
    if (layer_fit_grid(c, sel, &c->rect) != 0) {
        cmd_session_fail(s, c);
        return;
    }
    HistoryAction* a = history_add_action(c, sel, HAT_PAINT);
    pixop_invert_selection(c, sel, a);
    history_action_finish_pixels(a, c, sel);
    canvas_invalidate_all(c);
    finish(c);
}

void pxo_to_selection_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* arg = static_cast<const PxoArgument*>(s->data);
    Layer* sel = c->selection_layer;
    canvas_flush_dirty_layers(c);
    Layer* source = arg->layer_id ? canvas_find_layer(c, arg->layer_id) : c->current_layer;
    if (!source || !sel || arg->mode > PXO_CULL) {
        cmd_session_fail(s, c);
        return;
    }
    Rect source_rect, selection;
    const bool has_source = layer_bounds(source, &source_rect);
    const bool has_selection = selection_rect(c, &selection);
    Rect work;
    bool clear_only = false;
    if (arg->mode == PXO_CULL) {
        if (!has_selection) {
            cmd_session_fail(s, c);
            return;
        }
        work = selection;
    } else if (has_source) {
        work = source_rect;
    } else if (arg->mode == PXO_SET && has_selection) {
        clear_only = true;
    } else {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, HIST_PXO_TO_SELECTION, 0);
    if (clear_only) {
        layerop_clear_selection(c);
        canvas_invalidate_all(c);
        finish(c);
        return;
    }
    if (layer_fit_grid(c, sel, &work) != 0) {
        cmd_session_fail(s, c);
        return;
    }
    // Set starts from an empty selection and adds the opacity.
    if (arg->mode == PXO_SET && has_selection) layerop_clear_selection(c);
    static const u32 modes[] = {SELECT_ADD, SELECT_ADD, SELECT_SUBTRACT, SELECT_INTERSECT};
    HistoryAction* a = history_add_action(c, sel, HAT_PAINT);
    pixop_select_from_layer(c, source, &work, modes[arg->mode]);
    history_action_add_rect(a, c, sel, &work);
    history_action_finish_pixels(a, c, sel);
    canvas_invalidate_all(c);
    finish(c);
}

void mask_new_session(Session* s)
{
    Canvas* c = canvas_of(s);
    Layer* owner = layer_cmd_current(c);
    if (!owner || c->selected_count > 1 || owner->layer_mask || owner->type < LAYER_TYPE_FOLD ||
        owner->type > LAYER_TYPE_TEXT) {
        cmd_session_fail(s, c);
        return;
    }
    Rect selection;
    const bool from_selection = selection_rect(c, &selection);
    history_begin_session(c, HIST_MASK_NEW, 0);
    Layer* mask = layerop_new_layer_mask(c, owner, from_selection ? &selection : &c->rect, from_selection ? 0 : 0x81);
    if (from_selection) {
        layerop_copy_content(c, mask, c->selection_layer);
        layerop_clear_selection(c);
    }
    canvas_set_current_layer(c, mask);
    canvas_rebuild_composition(c);
    canvas_invalidate_all(c);
    finish(c);
}

void mask_move_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* arg = static_cast<const MaskMoveArgument*>(s->data);
    Layer* from = canvas_find_layer(c, arg->source_id);
    Layer* to = canvas_find_layer(c, arg->target_id);
    if (!from || !to || from == to || !from->layer_mask || to->layer_mask || is_ruler(to) ||
        to->type < LAYER_TYPE_FOLD || to->type > LAYER_TYPE_TEXT) {
        cmd_session_fail(s, c);
        return;
    }
    canvas_clear_layer_selection(c);
    Layer* moved = from->layer_mask;
    const bool was_current = c->current_layer == moved;
    history_begin_session(c, HIST_MASK_MOVE, 0);
    if (!layerop_move_layer_mask(c, from, to)) {
        cmd_session_fail(s, c);
        return;
    }
    canvas_set_current_layer(c, was_current ? to->layer_mask : c->current_layer);
    canvas_recount_selection(c);
    canvas_rebuild_composition(c);
    canvas_invalidate_all(c);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

// ---------------------------------------------------------------------------
// Handlers

int cmd_selection_erase(u32, const CommandState*, void*)
{
    return app_current_canvas ? cmd_run_session(selection_erase_session, app_current_canvas, nullptr) : 0;
}

int cmd_selection_invert(u32, const CommandState*, void*)
{
    return app_current_canvas ? cmd_run_session(selection_invert_session, app_current_canvas, nullptr) : 0;
}

int cmd_selection_show(u32, const CommandState*, void* argument)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    i32 state = argument ? *static_cast<const i32*>(argument) : -1;
    const int result = session_run_sync(selection_show_session, nullptr, nullptr, c, &state);
    // The selection's flags and the controls that read them, once the
    // body ran (the handler waited for it).
    docwin_sync_selection_flags(c);
    return result;
}

int cmd_selection_dilate_1px(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    const int result = morph_selection_grow_run(c);
    docwin_refresh_canvas(c);
    return result;
}

int cmd_selection_erode_1px(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    const int result = morph_selection_shrink_run(c);
    docwin_refresh_canvas(c);
    return result;
}

int cmd_pxo_to_selection(u32 id, const CommandState*, void* argument)
{
    if (!app_current_canvas) return 0;
    PxoArgument a = {};
    if (argument) a = *static_cast<const PxoArgument*>(argument);
    a.mode = id - ui_text_id(L"Layer_Pxo2SelSet");
    return cmd_run_session(pxo_to_selection_session, app_current_canvas, &a);
}

int cmd_mask_new(u32, const CommandState*, void*)
{
    return app_current_canvas ? cmd_run_session(mask_new_session, app_current_canvas, nullptr) : 0;
}

int cmd_mask_move(u32, const CommandState*, void* argument)
{
    if (!app_current_canvas || !argument) return 0;
    MaskMoveArgument a = *static_cast<const MaskMoveArgument*>(argument);
    return cmd_run_session(mask_move_session, app_current_canvas, &a);
}
