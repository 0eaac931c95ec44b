// The layer transform's session, pointer input and commands.
#include "transform/xformsession.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/session.h"
#include "document/targets.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/movesession.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/transfer.h"
#include "history/undo.h"
#include "text/text_object.h"
#include "text/textlayer.h"
#include "text/textlayout.h"
#include "transform/xformsample.h"
#include "view/behaviour.h"
#include "view/overlay.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/xformbeh.h"

#include <cmath>
#include <cstring>

TransformSession xform_session;
XformShell xform_shell;

namespace {

constexpr double k_hit_pixels = 20.0;
constexpr double k_line_width = 1.3;
constexpr double k_handle = 7.0;
constexpr u32 k_colour = 0xE0000000u;

// A change of the frame on its way to the session thread.
struct PreviewItem {
    SessionItem links;
    XformFrame frame;
    u8 render_now;
    u8 final_quality; // the end of a refresh: paint with the preview interpolation
};

// ---------------------------------------------------------------------------
// Session thread.

void refresh_views(Canvas* c)
{
    canvas_invalidate_all(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

// A text layer keeps its text: the frame carries the corners of its laid-out
// box, and the text is laid onto them anew with the vectors stretched as the
// box's top and left edges were. The origin is put where the box's first
// corner says it stands: the lines of a boxed centred, right-aligned or
// vertical text do not start at the origin, and an origin put on one of the
// box's corners or edge middles would move such a text by that distance.
void render_text(Canvas* c, XformTarget& t, const XformFrame* frame)
{
    Vec2 q[4];
    for (u32 k = 0; k < 4; k++) q[k] = xform_frame_map(frame, {t.corners[k][0], t.corners[k][1]});
    const double top = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
    const double left = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y);
    // A frame that has collapsed an edge has no direction to lay text along.
    if (!(top > 0) || !(left > 0)) return;
    TextLayout& lay = t.layer->text->lay;
    const double e = top / t.top_length, h = left / t.left_length;
    const double hv = std::hypot(t.hvec[0], t.hvec[1]) * e, vv = std::hypot(t.vvec[0], t.vvec[1]) * h;
    lay.hvec[0] = (q[1].x - q[0].x) / top * hv;
    lay.hvec[1] = (q[1].y - q[0].y) / top * hv;
    lay.vvec[0] = (q[3].x - q[0].x) / left * vv;
    lay.vvec[1] = (q[3].y - q[0].y) / left * vv;
    lay.origin[0] = q[0].x - t.box_start[0] * lay.hvec[0] - t.box_start[1] * lay.vvec[0];
    lay.origin[1] = q[0].y - t.box_start[0] * lay.hvec[1] - t.box_start[1] * lay.vvec[1];
    textlayer_rasterize(c, t.layer);
}

// Every target painted anew from its begin copy through the frame, inside
// the transform's open step (the step keeps each tile's content from before
// the first write, so undo and cancel find the original).
void render(Canvas* c, TransformSession* s, const XformFrame* frame, u32 interp)
{
    double inv[9];
    if (!xform_frame_inverse(frame, inv)) return;
    // A layer's grid never reaches past the work area: what the frame
    // carries beyond it is dropped instead of failing the whole transform.
    Rect dest = xform_frame_bounds(frame);
    if (!rect_intersect(&dest, &dest, &c->work_area)) dest = {};
    for (i32 i = 0; i < s->target_count; i++) {
        XformTarget& t = s->targets[i];
        Layer* l = t.layer;
        if (t.text) {
            render_text(c, t, frame);
            continue;
        }
        bool empty = false;
        TileGrid* g = tilegrid_mapped(t.source, l->type, l->depth, inv, &dest, interp, &empty);
        if (!g && !empty) err_abort();
        struct Free {
            TileGrid* g;
            ~Free() { tilegrid_destroy(g); }
        } guard = {g};
        pixop_clear_layer(c, l, t.action);
        if (g) {
            if (layer_fit_grid(c, l, &dest)) err_abort();
            pixop_paste_grid(c, l, t.action, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, g,
                             dest.left, dest.top);
        }
        history_action_refresh_layer(c, l, t.action);
        // The selection carried with its content: its outline and bounds follow.
        if (l == c->selection_layer) selection_update_content(c);
    }
    s->rendered = *frame;
    s->has_rendered = 1;
    refresh_views(c);
}

void free_targets(TransformSession* s)
{
    for (i32 i = 0; i < s->target_count; i++) tilegrid_destroy(s->targets[i].source);
    mem_free(s->targets);
    s->targets = nullptr;
    s->target_count = 0;
}

// The targets: the selection's floating content when there is a selection
// (floated first) with the selection itself, which follows the content the
// same way, else the selected layers. Only pixel layers are carried.
bool collect_targets(Session* session, Canvas* c)
{
    if (c->selection_has_content || c->float_state) {
        if (!c->float_state && !layerop_float_selection(c, false)) return false;
        canvas_targets_floats_and_selection(c);
    } else {
        layer_collect_targets(c);
        if (!c->arrays[0] || layer_check_movable_all(c, c->arrays[0])) return false;
    }
    SparseArray* t = c->arrays[0];
    if (!t || layer_check_processable_all(c, t)) return false;
    (void)session;
    return true;
}

// The corners of a text's laid-out box on the canvas and the whole pixels
// they cover; false for a text without a box (nothing laid out) or one off
// any sensible canvas.
bool text_corners(TextObject* text, double corners[4][2], double box_start[2], Rect* bounds)
{
    const TextLaidOut* laid = text_layout_get(text);
    if (!laid || !(laid->block[2] > laid->block[0]) || !(laid->block[3] > laid->block[1])) return false;
    text_layout_corners(text, laid->block, corners);
    box_start[0] = laid->block[0];
    box_start[1] = laid->block[1];
    double lo[2] = {corners[0][0], corners[0][1]}, hi[2] = {lo[0], lo[1]};
    for (u32 k = 1; k < 4; k++)
        for (u32 a = 0; a < 2; a++) lo[a] = std::fmin(lo[a], corners[k][a]), hi[a] = std::fmax(hi[a], corners[k][a]);
    constexpr double limit = 1073741824.0;
    for (u32 a = 0; a < 2; a++)
        if (!(lo[a] > -limit) || !(hi[a] < limit)) return false;
    *bounds = {(i32)std::floor(lo[0]), (i32)std::floor(lo[1]), (i32)std::ceil(hi[0]), (i32)std::ceil(hi[1])};
    return true;
}

bool pixel_layer(const Layer* l)
{
    return l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_LMSK || l->type == LAYER_TYPE_MASK;
}

void begin_fail(Session* session, Canvas* c)
{
    free_targets(&xform_session);
    history_session_fail(session, c);
}

void preview_step(Session* session)
{
    auto* c = static_cast<Canvas*>(session->object);
    auto* s = static_cast<TransformSession*>(session->data);
    PreviewItem* newest = nullptr;
    for (auto* it = static_cast<SessionItem*>(session->work_items.first); it; it = it->next)
        newest = reinterpret_cast<PreviewItem*>(it);
    if (!newest || !s->started) return;
    // The item carries the frame by value: nothing shared with the
    // user-interface thread is read here.
    const XformFrame f = newest->frame;
    if (newest->render_now) render(c, s, &f, s->drag_interp);
    else s->rendered = f, s->has_rendered = 1;
}

// The drag's end paints the last frame once more, smoothly.
void preview_end(Session* session)
{
    auto* c = static_cast<Canvas*>(session->object);
    auto* s = static_cast<TransformSession*>(session->data);
    if ((session->state & SESSION_STATE_FAILED) || !s->started || !s->has_rendered) return;
    const XformFrame f = s->rendered;
    render(c, s, &f, s->preview_interp);
}

void preview_abort(Session*) {}

// ---------------------------------------------------------------------------
// User-interface thread.

bool running() { return xform_session.started && xform_session.mesh; }

void push_undo_state()
{
    TransformSession& s = xform_session;
    if (!s.mesh) return;
    if (s.undo_pos >= 0 && xform_frame_equal(&s.undo_states[s.undo_pos], &s.mesh->frame) &&
        s.undo_modes[s.undo_pos] == s.mesh->mode)
        return;
    // The states after the current one are dropped, then the oldest while full.
    s.undo_count = s.undo_pos + 1;
    if (s.undo_count == XFORM_UNDO_MAX) {
        memmove(&s.undo_states[0], &s.undo_states[1], sizeof(XformFrame) * (XFORM_UNDO_MAX - 1));
        memmove(&s.undo_modes[0], &s.undo_modes[1], sizeof(u32) * (XFORM_UNDO_MAX - 1));
        s.undo_count--;
    }
    s.undo_modes[s.undo_count] = s.mesh->mode;
    s.undo_states[s.undo_count++] = s.mesh->frame;
    s.undo_pos = s.undo_count - 1;
}

PreviewItem* new_item(u8 render_now)
{
    auto* item = static_cast<PreviewItem*>(session_item_alloc_zeroed(sizeof(PreviewItem)));
    if (!item) return nullptr;
    item->frame = xform_session.mesh->frame;
    item->render_now = render_now;
    return item;
}

int begin_preview(Session** handle, u8 render_now)
{
    PreviewItem* item = new_item(render_now);
    if (!item) return -1;
    if (session_drag_begin(handle, preview_step, preview_end, preview_abort, nullptr, XFORM_HIST_TYPE, 0x1000u,
                            xform_session.canvas, &xform_session, 0, item)) {
        mem_free(item);
        return -1;
    }
    return 0;
}

// The pointer as it is: a handle follows it without the stroke smoothing.
Vec2 pointer_canvas(const ViewRecord* v) { return {v->sample_canvas.x, v->sample_canvas.y}; }

u32 modifiers()
{
    return (behaviour_shell.modifiers_now ? behaviour_shell.modifiers_now() : 0) & (MODPOS_SHIFT | MODPOS_CTRL | MODPOS_ALT);
}

void overlay_draw(ViewRecord* v, const ToolPointerState* state)
{
    if (!v || !v->render || !v->render->overlays_staged) return;
    view_render_lock();
    OverlaySet* o = v->render->overlays_staged;
    overlay_clear(o, XFORM_OVERLAY_LIST);
    if (running()) {
        Vec2 c[4];
        xform_frame_corners(&xform_session.mesh->frame, c);
        overlay_add_quad(o, XFORM_OVERLAY_LIST, c, k_line_width, 0, k_colour);
        const double scale = state && state->ui_scale > 0 ? state->ui_scale : 1.0;
        for (u32 i = 0; i < 4; i++) {
            const Vec2& a = c[i];
            const Vec2& b = c[(i + 1) & 3];
            overlay_add_dot(o, XFORM_OVERLAY_LIST, a, k_handle * scale, k_line_width, 0, k_colour);
            overlay_add_dot(o, XFORM_OVERLAY_LIST, {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}, k_handle * scale,
                            k_line_width, 0, k_colour);
        }
    }
    overlay_touch(o, XFORM_OVERLAY_LIST);
    view_render_unlock();
    view_redraw(v, 1u << XFORM_OVERLAY_LIST, false, nullptr);
}

// A change of the frame by a command: a new undo state, the overlay and a
// preview painted at once.
int frame_changed(ViewRecord* v)
{
    push_undo_state();
    overlay_draw(v, v ? &v->ptrstate : nullptr);
    return xform_preview_refresh(v, nullptr, 1);
}

bool commands_wait() { return xform_shell.busy && xform_shell.busy(); }

void end_reply(Session* session, u32)
{
    if (behaviour_shell.canvas_refresh && !(session->state & SESSION_STATE_FAILED))
        behaviour_shell.canvas_refresh(static_cast<Canvas*>(session->object));
}

} // namespace

// ---------------------------------------------------------------------------
// Session thread.

void xform_session_begin(Session* session)
{
    auto* c = static_cast<Canvas*>(session->object);
    TransformSession* s = &xform_session;
    history_begin_session(c, XFORM_HIST_TYPE, 0);
    if (!collect_targets(session, c)) {
        begin_fail(session, c);
        return;
    }
    canvas_complete_pending_layers(c);
    SparseArray* t = c->arrays[0];
    const i32 n = (i32)sarray_count(t);
    s->targets = static_cast<XformTarget*>(mem_alloc_zero(sizeof(XformTarget) * (size_t)(n > 0 ? n : 1)));
    if (!s->targets) {
        begin_fail(session, c);
        return;
    }
    Rect u = {0x7FFFFFFF, 0x7FFFFFFF, (i32)0x80000000, (i32)0x80000000};
    for (i32 i = 0; i < n; i++) {
        Layer* l = (Layer*)sarray_get(t, i);
        if (!l) break;
        Rect b;
        if (l->type == LAYER_TYPE_TEXT && l->text) {
            XformTarget& x = s->targets[s->target_count];
            if (!text_corners(l->text, x.corners, x.box_start, &b)) continue;
            rect_union(&u, &u, &b);
            x.layer = l;
            x.text = 1;
            s->target_count++;
            continue;
        }
        if (!pixel_layer(l) || !tilegrid_exact_bounds(l->levels[0], &b)) continue;
        rect_union(&u, &u, &b);
        s->targets[s->target_count++].layer = l;
    }
    if (rect_is_empty(&u)) {
        if (layer_notice_post) layer_notice_post(c, L"Notice_NoTarPix");
        begin_fail(session, c);
        return;
    }
    s->source_rect = u;
    for (i32 i = 0; i < s->target_count; i++) {
        XformTarget& x = s->targets[i];
        if (x.text) {
            // The layout as it was: undo and cancel lay the text out so again.
            const TextLayout& lay = x.layer->text->lay;
            memcpy(x.hvec, lay.hvec, sizeof x.hvec);
            memcpy(x.vvec, lay.vvec, sizeof x.vvec);
            x.top_length = std::hypot(x.corners[1][0] - x.corners[0][0], x.corners[1][1] - x.corners[0][1]);
            x.left_length = std::hypot(x.corners[3][0] - x.corners[0][0], x.corners[3][1] - x.corners[0][1]);
            x.action = history_add_action(c, x.layer, HAT_LAYUTXPR);
            layerop_store_text_layout(x.action, x.layer->text);
            history_action_done(x.action);
            continue;
        }
        x.action = history_add_action(c, x.layer, HAT_PAINT);
        x.source = tilegrid_create(x.layer->type, x.layer->depth, &u, 0, 0);
        if (!x.source) err_abort();
        pixop_copy_layer_to_grid(c, x.layer, x.source, &u);
    }
    s->started = 1;
}

void xform_preview_render(Canvas* c, TransformSession* s, const XformFrame* frame, u32 interp)
{
    render(c, s, frame, interp);
}

void xform_session_release(Canvas*, TransformSession* s)
{
    free_targets(s);
    s->has_rendered = 0;
}

void xform_session_apply(Session* session)
{
    auto* c = static_cast<Canvas*>(session->object);
    auto* s = static_cast<TransformSession*>(session->data);
    if (s->started && s->commit && s->has_rendered) {
        const XformFrame f = s->rendered;
        render(c, s, &f, s->apply_interp);
        for (i32 i = 0; i < s->target_count; i++) {
            XformTarget& x = s->targets[i];
            if (x.text) {
                HistoryAction* a = history_add_action(c, x.layer, HAT_LAYRTXPR);
                layerop_store_text_layout(a, x.layer->text);
                history_action_done(a);
            } else {
                history_action_finish_pixels(x.action, c, x.layer);
            }
        }
        xform_session_release(c, s);
        history_close_session(c, c->current_layer ? c->current_layer->id : 0);
        refresh_views(c);
    } else {
        // Cancel, or a begin that failed: every target as it was, no step.
        xform_session_release(c, s);
        if (history_open_session(c)) history_cancel_session(c);
        refresh_views(c);
    }
    s->started = 0;
}

void xform_apply_abort(Session* session)
{
    auto* c = static_cast<Canvas*>(session->object);
    auto* s = static_cast<TransformSession*>(session->data);
    xform_session_release(c, s);
    if (history_open_session(c)) history_cancel_session(c);
    s->started = 0;
}

// ---------------------------------------------------------------------------
// Mode and the modal operation.

// A text is laid anew onto the frame's corners along straight vectors:
// Deform's free corners would bend it where the laid text cannot follow.
static bool text_refuses(const TransformSession& s, u32 mode)
{
    if (mode != XFORM_MODE_DEFORM) return false;
    for (i32 i = 0; i < s.target_count; i++)
        if (s.targets[i].text) return true;
    return false;
}

int xform_set_mode(ViewRecord* v, u32 mode)
{
    // Lattice and Mesh need a grid the frame does not hold.
    if (!v || !v->canvas || mode < XFORM_MODE_FREEFORM || mode > XFORM_MODE_ROTATE) return -1;
    TransformSession& s = xform_session;
    const u32 modal = behaviour_modal_number();
    if (!modal) {
        // The frame is taken before anything starts: a transform that cannot
        // hold one begins no step and enters no modal operation that nothing
        // would then leave.
        auto* mesh = static_cast<TransformMesh*>(mem_alloc_zero(sizeof(TransformMesh)));
        if (!mesh) return -1;
        free_targets(&s);
        mem_free(s.mesh);
        s = {};
        s.canvas = v->canvas;
        s.view = v;
        s.undo_pos = -1;
        s.drag_interp = XFORM_SAMPLE_NEAREST;
        s.preview_interp = XFORM_SAMPLE_BILINEAR;
        s.apply_interp = XFORM_SAMPLE_BILINEAR;
        session_run_sync_modal_default(xform_session_begin, history_session_end_cleanup, nullptr, s.canvas, &s);
        if (!s.started || text_refuses(s, mode)) {
            mem_free(mesh);
            xform_session_end(v, false);
            return -1;
        }
        s.mesh = mesh;
        xform_frame_reset(&s.mesh->frame, &s.source_rect);
        s.mesh->press = s.mesh->frame;
        if (xform_shell.modal_enter) xform_shell.modal_enter();
    } else if (!running() || text_refuses(s, mode)) {
        // Another modal operation holds the views.
        return -1;
    }
    s.mesh->mode = mode;
    push_undo_state();
    overlay_draw(v, &v->ptrstate);
    xform_preview_refresh(v, nullptr, 0);
    return 0;
}

void xform_session_end(ViewRecord* v, bool commit)
{
    TransformSession& s = xform_session;
    mem_free(s.mesh);
    s.mesh = nullptr;
    s.undo_count = 0;
    s.undo_pos = -1;
    if (v) overlay_draw(v, &v->ptrstate);
    s.commit = commit ? 1 : 0;
    if (!s.canvas) return;
    session_run_sync_modal_default(xform_session_apply, xform_apply_abort, end_reply, s.canvas, &s);
}

void xform_modal_finish(bool commit) { xform_session_end(xform_session.view, commit); }

void xform_modal_leave()
{
    if (xform_session.view) overlay_draw(xform_session.view, nullptr);
    xform_session.canvas = nullptr;
    xform_session.view = nullptr;
}

void xform_undo_state(bool* undo, bool* redo)
{
    const TransformSession& s = xform_session;
    *undo = s.undo_pos > 0;
    *redo = s.undo_pos >= 0 && s.undo_pos + 1 < s.undo_count;
}

static void undo_to(i32 pos)
{
    TransformSession& s = xform_session;
    if (!running() || pos < 0 || pos >= s.undo_count || commands_wait()) return;
    s.undo_pos = pos;
    s.mesh->frame = s.undo_states[pos];
    if (s.mesh->mode != s.undo_modes[pos]) {
        // A mode chosen is a state of its own: undo goes back to the mode before.
        s.mesh->mode = s.undo_modes[pos];
        if (xform_shell.mode_shown) xform_shell.mode_shown(s.mesh->mode);
    }
    overlay_draw(s.view, s.view ? &s.view->ptrstate : nullptr);
    xform_preview_refresh(s.view, nullptr, 1);
}

void xform_mesh_undo() { undo_to(xform_session.undo_pos - 1); }
void xform_mesh_redo() { undo_to(xform_session.undo_pos + 1); }

// ---------------------------------------------------------------------------
// Pointer.

void xform_hover(ViewRecord*, ToolRecord*, ToolPointerState* state)
{
    if (!running() || !state) return;
    ToolPointerState hit;
    ptrstate_init_hit(&hit, state, k_hit_pixels);
    u32 index = 0;
    const Vec2 p = {state->cursor_pos[0], state->cursor_pos[1]};
    const u32 mode = xform_session.mesh->mode;
    const u32 kind =
        xform_frame_handle(xform_frame_hit(&xform_session.mesh->frame, mode, p, hit.hit_tolerance, &index), mode, modifiers());
    state->hit_source = HIT_FRAME;
    state->hit_part = kind;
    state->hit_sub_id = index;
    state->hit_point[0] = p.x;
    state->hit_point[1] = p.y;
}

HCURSOR xform_cursor(ViewRecord*, ToolPointerState* state)
{
    if (!running() || !state || state->hit_source != HIT_FRAME || !state->hit_part) return nullptr;
    const wchar_t* id = IDC_CROSS;
    switch (state->hit_part) {
    case XFORM_HIT_BODY: id = IDC_SIZEALL; break;
    case XFORM_HIT_CORNER: id = (state->hit_sub_id & 1) ? IDC_SIZENESW : IDC_SIZENWSE; break;
    case XFORM_HIT_EDGE: id = (state->hit_sub_id & 1) ? IDC_SIZEWE : IDC_SIZENS; break;
    case XFORM_HIT_CORNER_FREE: id = IDC_HAND; break; // the corner goes where it is put
    case XFORM_HIT_EDGE_FREE: id = IDC_SIZEALL; break;
    default: break;
    }
    return LoadCursorW(nullptr, id);
}

int xform_drag_begin(Session** handle, ViewRecord* v, ToolRecord*, u32 pointer)
{
    TransformSession& s = xform_session;
    if (!running() || !v || !handle) return -1;
    s.mesh->press = s.mesh->frame;
    s.drag_part = 0;
    if (pointer) {
        // The handle under the press itself: the hover may lag behind it.
        const Vec2 p = pointer_canvas(v);
        ToolPointerState hit;
        ptrstate_init_hit(&hit, &v->ptrstate, k_hit_pixels);
        s.drag_kind = xform_frame_handle(xform_frame_hit(&s.mesh->frame, s.mesh->mode, p, hit.hit_tolerance, &s.drag_index),
                                         s.mesh->mode, modifiers());
        s.press_point[0] = p.x;
        s.press_point[1] = p.y;
        s.drag_part = 1;
    }
    if (*handle) session_drag_end(handle);
    return begin_preview(handle, 1) ? -1 : 1;
}

int xform_drag_move(Session* handle, ViewRecord* v, ToolRecord*, u32)
{
    TransformSession& s = xform_session;
    if (!running() || !handle || !v || s.drag_part != 1) return -1;
    XformFrame f;
    const Vec2 from = {s.press_point[0], s.press_point[1]};
    if (xform_frame_drag(&f, &s.mesh->press, s.drag_kind, s.drag_index, from, pointer_canvas(v), modifiers()) < 0)
        f = s.mesh->press;
    if (xform_frame_equal(&f, &s.mesh->frame)) return 0;
    s.mesh->frame = f;
    overlay_draw(v, &v->ptrstate);
    PreviewItem* item = new_item(1);
    if (!item) return -1;
    if (session_drag_push(handle, item)) {
        mem_free(item);
        return -1;
    }
    return 1;
}

int xform_drag_end(Session** handle, ViewRecord* v, ToolRecord*, u32)
{
    TransformSession& s = xform_session;
    if (running()) push_undo_state();
    s.drag_part = 0;
    if (handle && *handle) session_drag_end(handle);
    if (v) overlay_draw(v, &v->ptrstate);
    return 0;
}

int xform_preview_click(ViewRecord* v, ToolRecord* tool) { return xform_preview_refresh(v, tool, 1); }

void xform_overlay_redraw(ViewRecord* v, ToolRecord*, ToolPointerState* state, const RECT*) { overlay_draw(v, state); }

int xform_preview_refresh(ViewRecord*, ToolRecord*, u8 render_now)
{
    if (!running()) return -1;
    Session* handle = nullptr;
    if (begin_preview(&handle, render_now)) return -1;
    session_drag_end(&handle);
    return 0;
}

// ---------------------------------------------------------------------------
// Commands.

int xform_nudge(ViewRecord* v, ToolRecord*, i32 dx, i32 dy)
{
    TransformSession& s = xform_session;
    if (!running()) return -1;
    if (commands_wait()) return 0;
    // Left moves left on the screen, whichever way the view shows the canvas.
    if (v && v->transform.mirror_x) dx = -dx;
    const u32 latched = behaviour_modifiers_latched();
    if (latched & MODPOS_SHIFT) dx *= 10, dy *= 10;
    xform_frame_nudge(&s.mesh->frame, dx, dy);
    return frame_changed(v) < 0 ? -1 : 0;
}

int xform_flip_rotate(ViewRecord* v, ToolRecord*, u32 op)
{
    TransformSession& s = xform_session;
    if (!running() || op > 3) return -1;
    if (commands_wait()) return 0;
    xform_frame_quarter_turn(&s.mesh->frame, op);
    return frame_changed(v) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------

void xform_engine_install()
{
    ViewXformEngine& e = view_xform_engine;
    e.hover_hit = xform_hover;
    e.hover_feedback = [](ViewRecord* v, ToolRecord* t, ToolPointerState* st, u32) { xform_overlay_redraw(v, t, st, nullptr); };
    e.cursor = [](ViewRecord* v, ToolRecord*, ToolPointerState* st) { return xform_cursor(v, st); };
    e.drag_begin = xform_drag_begin;
    e.drag_move = xform_drag_move;
    e.drag_end = [](Session** h, ViewRecord* v, ToolRecord* t, u32 one) { xform_drag_end(h, v, t, one); };
    e.right_click = xform_preview_click;
}

void xform_engine_remove()
{
    ViewXformEngine& e = view_xform_engine;
    auto running_hook = e.running;
    e = {};
    e.running = running_hook;
}
