// The gradient tool's edit: the begin and finish sessions, the handles and
// their overlay, the drag session that paints the gradient again for each
// change. The layer takes the end colour through the selection, then the
// start colour through the gradient's coverage, inside the edit's open step.
#include "filters/gradient.h"

#include <cmath>

#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/session.h"
#include "filters/fill.h"
#include "foundation/mem.h"
#include "history/fill.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/undo.h"
#include "view/behaviour.h"
#include "view/overlay.h"
#include "view/selbeh.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"

namespace {

// Line width of both the handle line and the marker dot in the overlay.
constexpr double k_width = 1.3;
constexpr u32 k_colour = 0xE0000000u;
constexpr double k_marker = 20.0;

// The user-interface thread's side of the edit.
struct GradientEdit {
    // Turned on once the begin session has painted, off again at the start of
    // gradient_edit_finish; hovering, moving and refreshing do nothing while it is false.
    bool editing;
    // Index 0 is the start, 1 the end. saved holds the positions a drag began from, so each move
    // adds its whole delta to a fixed point and errors do not build up.
    Vec2 handle[2], saved[2];
} g_edit;

// The session thread's side: the step of the edit and its action.
struct GradientRender {
    // Null while no render is open. Refresh and drag work test it, so an update that arrives after
    // the finish paints nothing.
    HistoryAction* action;
    Layer* layer;
} g_render;

struct GradientItem {
    // Must stay the first member: the session queue links items by SessionItem, and drag_step
    // casts such a pointer back to the whole item.
    SessionItem links;
    GradientUpdate update;
};


// Copies handles, colours and form into one value on the calling side, so the session work does
// not read g_edit. Without a tool the gradient is linear, unreversed and has no S-curve.
GradientUpdate make_update(const ToolRecord* tool)
{
    GradientUpdate g = {};
    g.start = g_edit.handle[0];
    g.end = g_edit.handle[1];
    const BrushColours& bc = brush_colours;
    g.start_colour = fill_colour_word(bc.main, bc.main_transparent != 0);
    const bool to_transparency = tool && tool->gradation.colm == 1;
    // Word 0 has a zero top byte and so means transparent; second still carries the sub colour for
    // layers that keep their opacity.
    g.end_colour = to_transparency ? 0u : fill_colour_word(bc.sub, false);
    g.second = fill_colour_word(bc.sub, false);
    // Swapping after the transparency choice lets a reversed gradient start transparent and end in
    // the main colour. The handles keep their places.
    if (tool && tool->gradation.reversef) {
        const u32 t = g.start_colour;
        g.start_colour = g.end_colour;
        g.end_colour = t;
    }
    g.form = tool ? (i32)tool->gradation.form : 0;
    g.scurve = tool ? tool->gradation.scurvef : 0;
    return g;
}

// Adapter for fill_coverage_planes; the half pixel samples the gradient at the pixel's centre
// instead of its corner.
u16 weight_at(void* user, i32 x, i32 y) { return gradient_start_weight(static_cast<GradientUpdate*>(user), x + 0.5, y + 0.5); }

// The layer painted with the update inside a fresh open step (the previous
// preview rolled back first).
void render(Canvas* c, GradientUpdate* g)
{
    // Without the rollback the new gradient would be laid over the last preview, and the history
    // step would hold the mixture of both.
    if (history_open_session(c)) history_cancel_session(c);
    Layer* l = c->current_layer;
    history_begin_session(c, GRADIENT_HIST_TYPE, 0);
    HistoryAction* a = history_add_action(c, l, HAT_PAINT);
    u64 start = 0, end = 0;
    const PixelFillColor sc = {g->start_colour, g->second}, ec = {g->end_colour, g->second};
    pixop_fill_value_for_layer(c, l, &sc, &start);
    pixop_fill_value_for_layer(c, l, &ec, &end);
    // The end colour goes down everywhere first, so the second pass needs one coverage: where the
    // weight is 0x4000 the start colour replaces it, at 0 the end colour stays, and at 0x2000 they
    // mix half and half.
    pixop_fill_rect(c, l, a, end);
    if (fill_coverage_planes(c, weight_at, g)) pixop_fill_coverage(c, l, a, start);
    fill_coverage_planes_reset(c);
    history_action_refresh_layer(c, l, a);
    // Each render makes a new action, so the pair must be replaced here; the finish would
    // otherwise complete an action that was rolled back.
    g_render = {a, l};
    canvas_invalidate_all(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

struct BeginWork {
    GradientUpdate update;
    // Tells gradient_edit_start that the session got as far as painting; a refused layer leaves it
    // 0.
    u8 rendered;
};

void begin_work(Session* s)
{
    auto* c = static_cast<Canvas*>(s->object);
    auto* w = static_cast<BeginWork*>(s->data);
    Layer* l = c->current_layer;
    // A nonzero result of layer_check_paintable refuses the layer too, and the session fails
    // before a history step is opened.
    const bool raster = l && (l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_LMSK);
    if (!raster || layer_check_paintable(c, l)) {
        history_session_fail(s, c);
        return;
    }
    canvas_flush_dirty(c);
    render(c, &w->update);
    w->rendered = 1;
}

void finish_work(Session* s)
{
    auto* c = static_cast<Canvas*>(s->object);
    // The data is a single byte, 1 for commit; a null pointer counts as a cancel.
    const bool commit = s->data && *static_cast<const u8*>(s->data);
    if (!history_open_session(c) || !g_render.action) return;
    if (commit) {
        // The action's pixels are completed while the step is still open; closing comes after and
        // records the current layer's id, or 0 without one.
        history_action_finish_pixels(g_render.action, c, g_render.layer);
        history_close_session(c, c->current_layer ? c->current_layer->id : 0);
        canvas_invalidate_all(c);
        if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
    } else {
        history_cancel_session(c);
    }
    g_render = {};
}

// Runs after a cancel as well as a commit, since both change what the shell shows; a failed
// session is skipped.
void finish_reply(Session* s, u32)
{
    if (!(s->state & SESSION_STATE_FAILED) && behaviour_shell.canvas_refresh)
        behaviour_shell.canvas_refresh(static_cast<Canvas*>(s->object));
}

void drag_step(Session* s)
{
    auto* c = static_cast<Canvas*>(s->object);
    // Every item carries a complete update, so older ones can be dropped: with three queued, the
    // last is painted once instead of three renders.
    GradientItem* newest = nullptr;
    for (auto* it = static_cast<SessionItem*>(s->work_items.first); it; it = it->next)
        newest = reinterpret_cast<GradientItem*>(it);
    if (newest && g_render.action) render(c, &newest->update);
}

GradientItem* new_item(const ToolRecord* tool)
{
    auto* item = static_cast<GradientItem*>(session_item_alloc_zeroed(sizeof(GradientItem)));
    if (item) item->update = make_update(tool);
    return item;
}

} // namespace

// For start (0, 0) and end (100, 0), the point x = 25 gives t = 0.25 and the weight 0.75 * 0x4000
// = 0x3000. With the S-curve t becomes 2.5 * 0.0625 = 0.15625 and the weight 0x3600.
u16 gradient_start_weight(const GradientUpdate* g, double x, double y)
{
    Vec2 end = g->end;
    double dx = end.x - g->start.x, dy = end.y - g->start.y;
    double length = std::sqrt(dx * dx + dy * dy);
    // A fresh press puts both handles on one point; the substitute end keeps the divisions below
    // from dividing by zero.
    if (length < 0.5) {
        end = {g->start.x, g->start.y + 0.5};
        dx = 0, dy = 0.5, length = 0.5;
    }
    const double px = x - g->start.x, py = y - g->start.y;
    double t = g->form == 0 ? (px * dx + py * dy) / (length * length) : std::sqrt(px * px + py * py) / length;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    // The curve leaves 0 and 1 where they are and flattens the slope at both ends, so the result
    // needs no second clamp.
    if (g->scurve) t = (3 - 2 * t) * t * t;
    return (u16)std::lround((1 - t) * 0x4000);
}

bool gradient_editing() { return g_edit.editing; }

void gradient_handles(Vec2* start, Vec2* end)
{
    *start = g_edit.handle[0];
    *end = g_edit.handle[1];
}

int gradient_edit_start(ViewRecord* v)
{
    if (!v || !v->canvas) return -1;
    const Vec2 p = {v->sample_smoothed.x, v->sample_smoothed.y};
    g_edit.handle[0] = g_edit.handle[1] = p;
    BeginWork w = {};
    w.update = make_update(v->drag_tool ? v->drag_tool : behaviour_current_tool());
    // The call is synchronous, so w can live on the stack and its flag is read right after.
    session_run_sync_modal_default(begin_work, history_session_end_cleanup, nullptr, v->canvas, &w);
    if (!w.rendered) return -1;
    g_edit.editing = true;
    // The first drag pulls the end out of the start.
    v->ptrstate.hit_source = HIT_GRADIENT;
    v->ptrstate.hit_sub_id = 1;
    gradient_overlay_draw(v, nullptr, &v->ptrstate, nullptr);
    if (behaviour_shell.modal_request) behaviour_shell.modal_request(MODAL_GRADATION);
    return 0;
}

namespace {

void refresh_work(Session* s)
{
    // The edit's open step holds the last render; a new one replaces it.
    if (g_render.action) render(static_cast<Canvas*>(s->object), static_cast<GradientUpdate*>(s->data));
}

} // namespace

int gradient_edit_refresh(ViewRecord* v, const ToolRecord* tool)
{
    if (!g_edit.editing || !v || !v->canvas) return -1;
    GradientUpdate u = make_update(tool);
    return session_run_sync_modal_default(refresh_work, history_session_end_cleanup, nullptr, v->canvas, &u) < 0 ? -1
                                                                                                                  : 0;
}

int gradient_edit_finish(ViewRecord* v, bool commit)
{
    if (!v) return -1;
    // Cleared before the overlay is drawn, so that the draw stages an empty list and the handles
    // vanish.
    g_edit.editing = false;
    gradient_overlay_draw(v, nullptr, &v->ptrstate, nullptr);
    u8 flag = commit ? 1 : 0;
    return session_run_sync_modal_default(finish_work, history_session_end_cleanup, finish_reply, v->canvas, &flag);
}

void gradient_hover_pick(ViewRecord*, ToolRecord*, ToolPointerState* state)
{
    if (!g_edit.editing || !state) return;
    const double x = state->cursor_pos[0], y = state->cursor_pos[1];
    const double d0 = std::hypot(x - g_edit.handle[0].x, y - g_edit.handle[0].y);
    const double d1 = std::hypot(x - g_edit.handle[1].x, y - g_edit.handle[1].y);
    state->hit_source = HIT_GRADIENT;
    // There is no distance limit: the nearer handle is hit however far the cursor is, and a tie
    // goes to the start.
    state->hit_sub_id = d0 <= d1 ? 0 : 1;
}

void gradient_handles_save()
{
    g_edit.saved[0] = g_edit.handle[0];
    g_edit.saved[1] = g_edit.handle[1];
}

// delta is the total movement since gradient_handles_save, not the step since the last call. False
// means the handle did not move.
bool gradient_handle_move(ViewRecord* v, ToolRecord*, ToolPointerState* state, const double delta[2])
{
    if (!g_edit.editing || !state || state->hit_source != HIT_GRADIENT) return false;
    // The mask keeps the index within the two handles.
    const u32 i = state->hit_sub_id & 1;
    const Vec2 want = {g_edit.saved[i].x + delta[0], g_edit.saved[i].y + delta[1]};
    const u32 mods = behaviour_shell.modifiers_now ? behaviour_shell.modifiers_now() : 0;
    Vec2 at;
    // The other handle is the fixed point of the direction constraint, which is switched on by bit
    // 0 of the modifiers.
    constrain_direction8(&at, &g_edit.saved[i ^ 1], &want, (mods & 1) != 0);
    if (at.x == g_edit.handle[i].x && at.y == g_edit.handle[i].y) return false;
    g_edit.handle[i] = at;
    gradient_overlay_draw(v, nullptr, &v->ptrstate, nullptr);
    return true;
}

// Opens the session whose drag_step consumes the items from gradient_update_push; nothing is
// painted until one is pushed.
int gradient_drag_start(Session** slot, ViewRecord* v, ToolRecord*)
{
    if (!v || !v->canvas) return -1;
    return session_drag_begin(slot, drag_step, nullptr, nullptr, nullptr, 0, 0x1000u, v->canvas, nullptr, 0, nullptr);
}

int gradient_update_push(Session* s, ViewRecord* v, ToolRecord* tool)
{
    if (!s) return -1;
    GradientItem* item = new_item(tool ? tool : v ? v->drag_tool : nullptr);
    if (!item) return -1;
    if (session_drag_push(s, item) != 0) {
        // A refused item still belongs to this function and is freed here; once accepted it is the
        // session's.
        mem_free(item);
        return -1;
    }
    return 0;
}

void gradient_overlay_draw(ViewRecord* v, ToolRecord*, ToolPointerState* state, const RECT*)
{
    if (!v || !v->render || !v->render->overlays_staged) return;
    view_render_lock();
    OverlaySet* s = v->render->overlays_staged;
    overlay_clear(s, GRADIENT_OVERLAY_LIST);
    if (g_edit.editing) {
        overlay_add_line(s, GRADIENT_OVERLAY_LIST, g_edit.handle[0], g_edit.handle[1], k_width, 0, k_colour);
        // The dot marks the handle under the cursor and is left out during a drag. Its size
        // follows the interface scale, 20 * 1.5 = 30 for a scale of 1.5, with 1 standing in for a
        // scale that is not positive.
        if (state && state->hit_source == HIT_GRADIENT && !v->dragging) {
            const double d = k_marker * (state->ui_scale > 0 ? state->ui_scale : 1.0);
            overlay_add_dot(s, GRADIENT_OVERLAY_LIST, g_edit.handle[state->hit_sub_id & 1], d, k_width, 0, k_colour);
        }
    }
    // Touched even when nothing was added, so that an emptied list still replaces the one on
    // display.
    overlay_touch(s, GRADIENT_OVERLAY_LIST);
    view_render_unlock();
    view_redraw(v, 1u << GRADIENT_OVERLAY_LIST, false, nullptr);
}
