// The pointer state refresh of the active view: the kind a press would start
// is resolved while the pointer moves, its prepare and hover slots mark the
// overlays and hit tests it wants, and a hover session (kind 95) runs the
// hit tests on the session thread; its reply sets the cursor and the tool
// overlay on this thread.
#include <cmath>
#include <cstring>

#include "brush/brushstroke.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/layername.h"
#include "document/sample.h"
#include "document/ruler_guide.h"
#include "document/session.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"
#include "view/overlay.h"
#include "view/rulerbeh.h"
#include "view/stroke.h"
#include "view/vectorbeh.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewpaint.h"
#include "view/viewrender.h"
#include "view/viewupdate.h"

u32 view_hover_kind;
void (*view_hover_post_probe)(ViewRecord* view, const ToolPointerState* state, bool synchronous);

namespace {

// A value no prepare step produces: the first update after a clear always
// counts as changed.
constexpr u32 k_overlay_cleared = 0x8000;
// The hit request of the plotting kinds: move the plotted path's next point.
constexpr u32 k_follow_pointer = 0x80000000u;


bool drag_running(const ViewRecord* v) { return v->behaviour_kind != 0 && v->dragging; }


// The hover session's data: the state and the view.
struct HoverData {
    ToolPointerState state;
    ViewRecord* view;
};

// The overlay list bits hover_update_overlays reports for what changed.
constexpr u32 k_list_rulers = 0x2000; // list 13: previews of rulers, grids, frames and paths
constexpr i32 k_list_canvas_ruler = 4; // the canvas ruler's own drawing
constexpr i32 k_list_paths = 6;        // the linework and shape paths
constexpr i32 k_list_text = 5;         // the edited text layer's marks

// The canvas ruler's list drawn anew for the pointer state (empty when the
// ruler is hidden) and composed into the view at once: the callers repaint
// the window, and a staged list would otherwise wait for the next tool
// feedback. Render lock held.
void restage_canvas_ruler(ViewRecord* v, const ToolPointerState* state, bool shown)
{
    ViewRender* r = v->render;
    if (!r || !r->overlays_staged) return;
    OverlaySet* b = r->overlays_staged;
    overlay_clear(b, k_list_canvas_ruler);
    if (shown && view_input_shell.canvas_ruler_overlay) view_input_shell.canvas_ruler_overlay(v, b, state);
    overlay_touch(b, k_list_canvas_ruler);
    Rect changed;
    view_rasterize_changes(b, &r->visible_tiles, &r->xform);
    view_render_overlay_changes(r, 1u << k_list_canvas_ruler, &changed);
}

// The ruler layers' lists drawn anew for the pointer state and composed at
// once, as the canvas ruler's list is. Render lock held.
constexpr u32 k_guide_lists = 0x7; // lists 0 to 2: paper grid, perspective ruler, perspective grid
void restage_guide_layers(ViewRecord* v, const ToolPointerState* state, u32 shown)
{
    ViewRender* r = v->render;
    if (!r || !r->overlays_staged) return;
    OverlaySet* b = r->overlays_staged;
    for (i32 n = 0; n < 3; n++) overlay_clear(b, n);
    if (shown && view_input_shell.guide_layers_overlay) view_input_shell.guide_layers_overlay(v, b, state, shown);
    for (i32 n = 0; n < 3; n++) overlay_touch(b, n);
    Rect changed;
    view_rasterize_changes(b, &r->visible_tiles, &r->xform);
    view_render_overlay_changes(r, k_guide_lists, &changed);
    v->guide_layers_drawn = shown;
}

// The path overlay drawn anew for the pointer state and composed at once,
// as the canvas ruler's list is. Render lock held.
void restage_paths(ViewRecord* v, const ToolPointerState* state)
{
    ViewRender* r = v->render;
    if (!r || !r->overlays_staged) return;
    OverlaySet* b = r->overlays_staged;
    overlay_clear(b, k_list_paths);
    if (view_vector_engine.path_overlay) view_vector_engine.path_overlay(v, b, state);
    overlay_touch(b, k_list_paths);
    Rect changed;
    view_rasterize_changes(b, &r->visible_tiles, &r->xform);
    view_render_overlay_changes(r, 1u << k_list_paths, &changed);
}

// The edited text's marks drawn anew and composed at once. Render lock held.
void restage_text(ViewRecord* v, const ToolPointerState* state, bool shown)
{
    ViewRender* r = v->render;
    if (!r || !r->overlays_staged) return;
    OverlaySet* b = r->overlays_staged;
    overlay_clear(b, k_list_text);
    if (shown && view_input_shell.text_overlay) view_input_shell.text_overlay(v, b, state);
    overlay_touch(b, k_list_text);
    Rect changed;
    view_rasterize_changes(b, &r->visible_tiles, &r->xform);
    view_render_overlay_changes(r, 1u << k_list_text, &changed);
}

u32 hover_update_overlays(ViewRecord* v, const ToolPointerState* prev, ToolPointerState* state)
{
    Canvas* c = v->canvas;
    u32 flags = state->overlay_flags & 0x3F37006Cu;
    u32 request = 0;
    if (c) {
        const RulerRecord* ruler = c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
        if (ruler && ruler->visible) flags |= 0x800;
        // Current ruler layers by layer type minus 9: paper grid,
        // perspective ruler, perspective grid, symmetric ruler.
        const bool paper = c->current_rulers[0] != nullptr;
        const bool pers = c->current_rulers[1] != nullptr;
        const bool grid = c->current_rulers[2] != nullptr;
        const bool symm = c->current_rulers[3] != nullptr;
        if (symm) flags |= 0x400;
        else if (grid && pers) flags |= 0x300;
        else if (grid) flags |= 0x200;
        else if (pers) flags |= 0x100;
        else if (paper) flags |= 0x10;
        request = c->change_bits & 0x3F370F7Cu;
        c->change_bits &= ~0x3F370F7Cu;
    }
    state->overlay_flags = flags;
    const u32 combined = prev->overlay_flags | flags | request;
    const u32 toggled = prev->overlay_flags ^ flags;
    const bool hit_changed = prev->hit_source != state->hit_source || prev->hit_path_id != state->hit_path_id ||
                             prev->hit_ctlpt_id != state->hit_ctlpt_id || prev->hit_part != state->hit_part ||
                             prev->hit_sub_id != state->hit_sub_id || prev->hit_curve_type != state->hit_curve_type ||
                             prev->hit_operation != state->hit_operation;
    auto part_hit = [&](u32 part) { return (prev->hit_source == part || state->hit_source == part) && hit_changed; };
    // Which guides are redrawn: each when it is shown in either state and its
    // hit, its shown bits or an outside request changed. Drawing them is the
    // rulers', text's and paths' own; the mask tells the views which lists.
    u32 mask = 0;
    struct Guide {
        u32 bits, part, req;
    } const guides[] = {{0x70800, HIT_CANVAS_RULER, 0x800},
                        {0x300100, HIT_PERS_RULER, 0x100},
                        {0xF000200, HIT_PERS_GRID, 0x200},
                        {0x30000400, HIT_SYMM_RULER, 0x400}};
    for (const Guide& g : guides) {
        if (!(combined & g.bits) || !(part_hit(g.part) || (toggled & g.bits) || (request & g.req))) continue;
        mask |= k_list_rulers;
        // The canvas ruler also has a list of its own, drawn here.
        if (g.part == HIT_CANVAS_RULER) {
            restage_canvas_ruler(v, state, (flags & 0x800) != 0);
            mask |= 1u << k_list_canvas_ruler;
        }
    }
    // The ruler layers' own lists: drawn again when what shows changed, the
    // canvas asked (a grid's or ruler's change, the paper grid refitted), or
    // the hit or modes of a perspective ruler or grid changed.
    const bool guide_request = (request & 0x10310u) || part_hit(HIT_PERS_RULER) || part_hit(HIT_PERS_GRID) ||
                               (toggled & 0xF300000u);
    if (c && view_guide_layers_sync(v, guide_request)) mask |= k_guide_lists;
    // The canvas's requests are taken by its current view alone, but the
    // ruler layers show in every view of the canvas: a guide whose drawing
    // changed (a paper grid's cells, a grid's or ruler's points) is drawn
    // again in the others too.
    if (c && (request & 0x10310u))
        for (ViewRecord* o = c->views.first; o; o = o->next)
            if (o != v && view_guide_layers_sync(o, true)) view_update_canvas_rect(o, nullptr, k_guide_lists);
    if (((prev->overlay_flags | flags) & 0x10) && ((toggled & 0x10) || (request & 0x10))) mask |= k_list_rulers;
    if ((combined & 0x60) && ((toggled & 0x60) || (request & 0x60))) {
        mask |= k_list_rulers;
        restage_text(v, state, (flags & 0x20) != 0);
        mask |= 1u << k_list_text;
    }
    if ((combined & 0xC) && (part_hit(HIT_PATH) || (request & 0xC) || (toggled & 0xC))) {
        mask |= k_list_rulers;
        restage_paths(v, state);
        mask |= 1u << k_list_paths;
    }
    return mask;
}

// The hit tests of the hover: the paths of a linework or shape layer, the
// rulers, text frames and the layer under the pointer.
void hover_hit_layers(ViewRecord* v, ToolPointerState* st)
{
    Canvas* c = v->canvas;
    if (!c) return;
    const i32 x = (i32)std::floor(st->cursor_pos[0]), y = (i32)std::floor(st->cursor_pos[1]);
    const Layer* current = c->current_layer;
    if ((st->hit_flags & 0x20) && current && (current->type == LAYER_TYPE_LIWK || current->type == LAYER_TYPE_SHAP) &&
        view_input_shell.path_hover_test)
        view_input_shell.path_hover_test(v, st);
    // The rulers the held modifiers asked for (hit parts 4 to 7).
    if (st->hit_flags & 0xF000) ruler_hover_hit(c, st);
    if (st->hit_source == HIT_NONE && (st->hit_flags & 0x300)) {
        u32 id = 0;
        i32 index = 0;
        double axis[2] = {1, 0};
        canvas_text_layer_at(c, x, y, st->hit_flags & 0x300, &id, &index, axis);
        if (id) {
            st->hit_distance = 0;
            st->hit_source = HIT_TEXT_FRAME;
            std::memcpy(st->hit_direction, axis, sizeof st->hit_direction);
            st->hit_path_id = id;
            st->hit_ctlpt_id = (u32)index;
        }
    }
    if (st->hit_flags & 0x1) {
        Layer* l = canvas_layer_at(c, x, y);
        st->hit_layer_id = l ? l->id : 0;
    }
}

void hover_session_work(Session* s)
{
    auto* d = static_cast<HoverData*>(s->data);
    ViewRecord* v = d->view;
    const ToolPointerState previous = v->hover_state;
    v->hover_state = d->state;
    if (d->state.refresh && v->canvas && view_input_shell.canvas_note_change)
        view_input_shell.canvas_note_change(v->canvas, d->state.refresh);
    if (!v->hover_state.dragging && (v->hover_state.hit_flags & 0xFFFF)) hover_hit_layers(v, &v->hover_state);
    // The plotted path's next point follows the pointer while the kind asks
    // for it, and leaves the path when it stops asking (the pointer left the
    // view, another kind took over). A drag's click moves it itself.
    const bool follow = v->hover_state.hit_flags & k_follow_pointer, followed = previous.hit_flags & k_follow_pointer;
    if (!v->hover_state.dragging && (follow || followed) && v->canvas && view_vector_engine.plot_follow)
        view_vector_engine.plot_follow(v->canvas, v->hover_state.cursor_pos, v->hover_state.tool_type, follow);
    view_render_lock();
    const u32 mask = hover_update_overlays(v, &previous, &v->hover_state);
    view_render_unlock();
    if (mask && v->window) InvalidateRect(v->window, nullptr, FALSE);
    d->state = v->hover_state;
}

void hover_session_reply(Session* s, u32)
{
    auto* d = static_cast<HoverData*>(s->data);
    ViewRecord* v = d->view;
    if (drag_running(v)) {
        if (view_input_shell.popup_label) view_input_shell.popup_label(v, nullptr);
        return;
    }
    ToolPointerState& st = v->ptrstate;
    const u32 overlay = st.overlay_flags, hit = st.hit_flags, feedback = st.feedback_kind;
    st = d->state;
    st.overlay_flags = overlay;
    st.hit_flags = hit;
    st.feedback_kind = feedback;
    if (hit) {
        ToolRecord* tool = behaviour_current_tool();
        u32 kind = behaviour_ruler_override(v, BUTTON_LEFT, st.kind);
        kind = behaviour_kind_filter(v, tool, st.modifier_position, 0, kind);
        view_tool_feedback(v, tool, &st, kind);
    }
    if (!view_input_shell.popup_label) return;
    Layer* layer = (hit & 0x1) && st.hit_layer_id && v->canvas ? canvas_find_layer(v->canvas, st.hit_layer_id) : nullptr;
    if (layer) {
        wchar_t name[LAYER_NAME_MAX];
        layer_format_name(layer, name);
        view_input_shell.popup_label(v, name);
    } else {
        view_input_shell.popup_label(v, nullptr);
    }
}

} // namespace

u32 view_guide_layers_shown(const Canvas* c)
{
    if (!c) return 0;
    // By layer type minus 9: paper grid, perspective ruler, perspective
    // grid, symmetric ruler.
    auto shown = [&](u32 i) {
        const Layer* l = c->current_rulers[i];
        return l && l->ruler && l->visible;
    };
    if (c->current_rulers[3]) return 0;
    u32 out = 0;
    if (shown(1)) out |= VIEW_GUIDE_PERS;
    if (shown(2)) out |= VIEW_GUIDE_GRID;
    if (!c->current_rulers[1] && !c->current_rulers[2] && shown(0)) out |= VIEW_GUIDE_PAPER;
    return out;
}

bool view_guide_layers_sync(ViewRecord* v, bool force)
{
    if (!v || !v->canvas || !v->render) return false;
    const u32 shown = view_guide_layers_shown(v->canvas);
    // Nothing drawn and nothing to draw: a request changes nothing.
    if (shown == v->guide_layers_drawn && (!force || !shown)) return false;
    const ToolPointerState state = v->hover_state;
    restage_guide_layers(v, &state, shown);
    return true;
}

void view_canvas_ruler_restage(ViewRecord* v)
{
    const Canvas* c = v ? v->canvas : nullptr;
    const RulerRecord* ruler = c ? c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
    // The hover's copy of the pointer state is only read: its next update
    // may draw the list again, the same.
    const ToolPointerState state = v->hover_state;
    restage_canvas_ruler(v, &state, ruler && ruler->visible);
}

u32 view_refresh_hover(ViewRecord* v)
{
    const ToolPointerState previous = v->hover_state;
    if (v->hover_state.hit_flags & 0xFFFF) {
        ptrstate_reset_hit(&v->hover_state);
        hover_hit_layers(v, &v->hover_state);
    }
    return hover_update_overlays(v, &previous, &v->hover_state);
}

void hover_session_post(ViewRecord* v, const ToolPointerState* state, bool synchronous)
{
    if (view_hover_post_probe) view_hover_post_probe(v, state, synchronous);
    HoverData d = {*state, v};
    if (!session_system_running() || session_in_sync_work() || session_sync_waiting()) {
        // No session thread to hand it to: the work is done here.
        Session s = {};
        s.data = &d;
        hover_session_work(&s);
        hover_session_reply(&s, 0);
        return;
    }
    if (state->dragging || synchronous) session_cancel_pending(SESSION_KIND_HOVER, v);
    if (synchronous) session_run_sync_modal(hover_session_work, nullptr, hover_session_reply, v, &d, 1000);
    else if (state->dragging)
        session_queue_async(hover_session_work, nullptr, hover_session_reply, SESSION_KIND_HOVER, v, &d, sizeof d);
    else
        session_queue_background(hover_session_work, nullptr, hover_session_reply, SESSION_KIND_HOVER, v, &d, sizeof d);
}

u32 view_pointer_update(ViewRecord* v, u32 refresh, bool synchronous)
{
    v->pen_message_count = 0;
    if (!v->render || !view_overlays_shown(v->render)) return 0;
    ToolPointerState st = v->ptrstate;
    const u32 modifiers = behaviour_modifiers_latched();
    const u32 position = modifiers & 7;
    st.modifier_position = position;
    st.overlay_flags = 0;
    st.hit_flags = 0;
    st.refresh = refresh;
    st.pointer_inside = v->pointer_inside;
    st.dragging = 0;
    st.ui_scale = ui_scale_of_window(v->window);
    st.view_factor = v->transform.inv_scale;
    ToolRecord* tool;
    u32 kind;
    const bool pad = v->canvas && v->canvas->scratch_pad;
    if (drag_running(v)) {
        tool = v->drag_tool;
        kind = v->behaviour_kind;
        st.dragging = 1;
        if (!pad) ptrstate_prepare_drag(v, tool, &st, kind, position, v->ptrstate.overlay_flags);
    } else {
        tool = behaviour_current_tool();
        if (modifiers & MODPOS_SPACE) kind = behaviour_resolve_space(tool, position, BUTTON_LEFT, v);
        else if (pad) kind = behaviour_resolve_pad(tool, position, BUTTON_LEFT);
        else {
            kind = behaviour_resolve(tool, position, BUTTON_LEFT, v);
            ptrstate_prepare_rulers(v, tool, &st, kind);
        }
        if (!pad) ptrstate_prepare(v, tool, &st, kind, position);
    }
    if (!v->pointer_inside) st.hit_flags = 0;
    st.tool_type = tool ? tool->tool_type : 0;
    st.kind = kind;
    st.pointer_pos[0] = v->sample_view.x;
    st.pointer_pos[1] = v->sample_view.y;
    st.cursor_pos[0] = v->sample_smoothed.x;
    st.cursor_pos[1] = v->sample_smoothed.y;
    if (!st.dragging) ptrstate_reset_hit(&st);
    const ToolBehaviour* r = behaviour_record(kind);
    const u32 before_overlay = v->ptrstate.overlay_flags, before_hit = v->ptrstate.hit_flags;
    if (r->hover && !pad) {
        st.hit_flags = 0;
        r->hover(v, tool, &st, kind);
        if (!v->pointer_inside) st.hit_flags = 0;
    }
    const bool changed = st.hit_flags != before_hit || st.overlay_flags != before_overlay || refresh != 0 || st.hit_flags != 0;
    if (r->hover && !pad) {
        v->ptrstate = st;
        if (changed) hover_session_post(v, &st, synchronous);
    } else {
        ToolPointerState& dst = v->ptrstate;
        dst.tool_type = st.tool_type;
        dst.kind = st.kind;
        dst.overlay_flags = st.overlay_flags;
        dst.hit_flags = st.hit_flags;
        dst.ui_scale = st.ui_scale;
        dst.view_factor = st.view_factor;
        dst.pointer_inside = st.pointer_inside;
        dst.dragging = st.dragging;
        dst.modifier_position = st.modifier_position;
        if (changed) hover_session_post(v, &st, synchronous);
    }
    return kind;
}

void view_tool_feedback(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32 kind)
{
    state->feedback_kind = kind;
    view_set_tool_cursor(v, tool, state, kind);
    RECT extent;
    RECT* e = view_tool_overlay(v, tool, state, kind, &extent);
    // The extent only widens the repaint by the overlay's move; it is null
    // without desktop composition or a previous sample. Whether to redraw is
    // what the overlay changed (or that it no longer changes anything).
    const u32 changed = v->render && v->render->overlays_staged ? v->render->overlays_staged->list_bits : 0;
    if (changed != 0 || changed != v->overlay_change_mask) {
        v->overlay_change_mask = changed;
        view_redraw(v, 0x6000, false, e);
    }
}

void view_set_tool_cursor(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32 kind)
{
    const ToolBehaviour* r = behaviour_record(kind);
    HCURSOR c = r->cursor ? r->cursor(v, tool, state, kind) : nullptr;
    if (!c) c = view_input_shell.kind_cursor ? view_input_shell.kind_cursor(kind) : nullptr;
    if (!c) c = LoadCursorW(nullptr, IDC_ARROW);
    if (v->canvas && v->canvas->scratch_pad && !(r->flags & BF_SCRATCH_PAD) && view_input_shell.refused_cursor)
        c = view_input_shell.refused_cursor;
    if (c && v->window) win_set_cursor(v->window, c);
}

void view_refresh_drag_cursor(ViewRecord* v)
{
    if (drag_running(v)) view_set_tool_cursor(v, v->drag_tool, &v->ptrstate, v->behaviour_kind);
}

RECT* view_tool_overlay(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out)
{
    const ToolBehaviour* r = behaviour_record(kind);
    return r->overlay ? r->overlay(v, tool, state, kind, out) : nullptr;
}

void view_redraw(ViewRecord* v, u32 mask, bool immediate, const RECT* extent)
{
    if (!v) return;
    // The extent is how far the overlay moved: margins around the tiles.
    Rect margins = {0, 0, 0, 0};
    if (extent) margins = Rect{extent->left, extent->top, extent->right, extent->bottom};
    Rect client = {0, 0, 0, 0};
    view_render_lock();
    if (ViewRender* r = v->render) {
        std::memcpy(r->xform.tool_point, v->transform.tool_point, sizeof r->xform.tool_point);
        std::memcpy(r->xform.tool_snapped, v->transform.tool_snapped, sizeof r->xform.tool_snapped);
        // The lists the tools staged replace those of L in the displayed set.
        Rect changed;
        view_rasterize_changes(r->overlays_staged, &r->visible_tiles, &r->xform);
        view_render_overlay_changes(r, mask & 0x7FFFu, &changed);
        if (!rect_is_empty(&changed) && v->window) {
            const Rect tiles = {changed.left >> 4, changed.top >> 4, (changed.right + 15) >> 4, (changed.bottom + 15) >> 4};
            if (immediate) view_tiles_to_client(r, &tiles, extent ? &margins : nullptr, &client);
            else view_invalidate_rect(r, v->window, &tiles, true, extent ? &margins : nullptr);
        }
    }
    view_geometry_lock();
    std::memcpy(v->pending_transform.tool_point, v->transform.tool_point, sizeof v->transform.tool_point);
    std::memcpy(v->pending_transform.tool_snapped, v->transform.tool_snapped, sizeof v->transform.tool_snapped);
    view_geometry_unlock();
    view_render_unlock();
    if (immediate && v->window && !rect_is_empty(&client)) {
        const RECT rc = {client.left, client.top, client.right, client.bottom};
        win_redraw_rect(v->window, &rc, RDW_UPDATENOW);
    }
}

void view_redraw_tool(ViewRecord* v)
{
    if (v) view_redraw(v, 0x4000, false, nullptr);
}

RECT* view_drag_extent(ViewRecord* v, bool symmetric, RECT* out)
{
    if (!out || !view_composition_on || !view_composition_on() || v->sample_previous.source == PEN_SOURCE_NONE)
        return nullptr;
    const double dx = v->sample_view.x - v->sample_previous.x, dy = v->sample_view.y - v->sample_previous.y;
    if (symmetric) {
        out->left = out->right = (LONG)std::ceil(std::fabs(dx));
        out->top = out->bottom = (LONG)std::ceil(std::fabs(dy));
    } else {
        out->left = dx < 0 ? (LONG)std::ceil(-dx) : 0;
        out->right = dx < 0 ? 0 : (LONG)std::ceil(dx);
        out->top = dy < 0 ? (LONG)std::ceil(-dy) : 0;
        out->bottom = dy < 0 ? 0 : (LONG)std::ceil(dy);
    }
    return out;
}

namespace {

// After a pointer update: the drag's feedback, or the hover kind's unless the
// hover session's reply will give it (hit tests asked).
void feedback_after_update(ViewRecord* v, u32 kind, bool step_drag)
{
    if (drag_running(v)) {
        if (step_drag && v->drag_step) v->drag_step(v);
        view_tool_feedback(v, v->drag_tool, &v->ptrstate, v->behaviour_kind);
        return;
    }
    shift_connect_preview(v, kind);
    if (v->ptrstate.hit_flags == 0) view_tool_feedback(v, behaviour_current_tool(), &v->ptrstate, kind);
    else v->ptrstate.feedback_kind = kind;
}

} // namespace

void view_tool_refresh(ViewRecord* v)
{
    if (v) feedback_after_update(v, view_pointer_update(v, 0, false), false);
}

void view_tool_changed(ViewRecord* v)
{
    if (!v) return;
    view_behaviour_switch(v);
    feedback_after_update(v, view_pointer_update(v, VIEW_REFRESH_TOOL, false), true);
}

void view_behaviour_switch(ViewRecord* v)
{
    ToolRecord* tool = behaviour_current_tool();
    const u32 modifiers = behaviour_modifiers_latched();
    const u32 kind = modifiers & MODPOS_SPACE ? behaviour_resolve_space(tool, modifiers & 7, BUTTON_LEFT, v)
                                            : behaviour_resolve(tool, modifiers & 7, BUTTON_LEFT, v);
    if (kind == view_hover_kind) return;
    const ToolBehaviour* old_r = behaviour_record(view_hover_kind);
    if (old_r->activate) old_r->activate(tool, view_hover_kind, nullptr);
    const ToolBehaviour* new_r = behaviour_record(kind);
    if (new_r->activate) new_r->activate(tool, kind, v);
    view_hover_kind = kind;
}

void view_ptrstates_clear(ViewRecord* v)
{
    v->ptrstate = {};
    v->hover_state = {};
    v->ptrstate.overlay_flags = k_overlay_cleared;
    v->ptrstate.ui_scale = 1.0;
}

namespace {

// A size preview circle; the redraw puts the staged list in place of the
// shown one, so a control moved through many sizes shows only the last.
void preview_circle(ViewRecord* v, u32 tenths)
{
    if (!v->render || !v->render->overlays_staged) return;
    constexpr i32 k_list_tool = 14;
    overlay_add_dot(v->render->overlays_staged, k_list_tool, Vec2{0, 0}, tenths * 0.1, 1.3,
                    OVERLAY_P0_VIEW | OVERLAY_SIZE_A_CANVAS, 0xE0000000u);
    view_redraw(v, 0x4000, false, nullptr);
}

} // namespace

void view_preview_brush_size(ViewRecord* v)
{
    ToolRecord* tool = behaviour_current_tool();
    if (v && tool && tool->tool_class == TOOL_CLASS_BRUSH) preview_circle(v, tool->brush.cursize);
}

void view_preview_pad_brush_size(ViewRecord* v)
{
    // The pad's centre (half its client width and height) is its view centre.
    if (v) preview_circle(v, brush_scratch_pad_size);
}

void view_hover_set_flags(ViewRecord* v, u32 flags) { v->hover_state.hit_flags = flags; }

void view_hover_set_points(ViewRecord* v, const double view_point[2], const double canvas_point[2])
{
    v->hover_state.pointer_pos[0] = view_point[0];
    v->hover_state.pointer_pos[1] = view_point[1];
    v->hover_state.cursor_pos[0] = canvas_point[0];
    v->hover_state.cursor_pos[1] = canvas_point[1];
}

double ui_scale_of_window(HWND w)
{
    WININFO* info = w ? win_info(w) : nullptr;
    const UiContext* c = info && info->ui_context ? info->ui_context : ui_default_context();
    return c && c->scale ? c->scale / 256.0 : 1.0;
}
