// Selection and fill behaviours: the dragged rectangle, the marquee with its
// session, and the lasso, wand, bucket and lasso fill slots that drive the
// area fill engine.
#include "view/selbeh.h"

#include <algorithm>
#include <cmath>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/session.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/selection.h"
#include "history/undo.h"
#include "raster/rect.h"
#include "toolkit/control.h"
#include "view/behaviour.h"
#include "view/dropper.h"
#include "view/movebeh.h"
#include "view/overlay.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewsample.h"
#include "view/viewxform.h"

// Turns presses, moves and releases in a view into selections, fills and gradient edits. A resolve
// function picks the behaviour kind from the tool's settings and the pointer's place; begin, step
// and end functions then advance v->drag_state. The marquee runs a session of its own: the view
// side writes the rectangle into MarqueeData through current_drag_session, and the session's work
// functions change the selection layer and the history. The lasso, wand, bucket and gradient code
// holds the state logic and hands the geometry to view_fill_engine, whose slots are tested for
// null before each call.
ViewFillEngine view_fill_engine;

namespace {

// Waiting means the session is open but the pointer has not yet travelled far enough; single takes
// the press and ignores the moves; failed keeps later steps from doing work.
constexpr u32 k_state_pressed = 2, k_state_waiting = 4, k_state_running = 5, k_state_single = 8,
              k_state_failed = 9;
// Set while the rectangle is being dragged: marquee_overlay draws under this substate, and
// marquee_reply puts it back to 0.
constexpr u32 k_substate_rect = 3;
constexpr double k_rect_width = 1.3;
constexpr u32 k_rect_flags = 0x4000, k_rect_colour = 0xE0000000u;
// History session types of the marquee.
constexpr u32 k_hist_deselect = 68, k_hist_marquee = 74;
constexpr u32 k_mod_shift = 0x1, k_mod_alt = 0x4;
// Tool type of the marquee (its operation is in the selection block).
constexpr u32 k_tool_marquee = 1;

ToolRecord* tool_of(const ViewRecord* v)
{
    // A tool recorded for the drag wins over the current one, so the steps of that drag keep using
    // it.
    if (v->drag_tool) return v->drag_tool;
    return behaviour_current_tool();
}

i32 client_x(const ViewRecord* v) { return (i32)std::floor(v->sample_view.x + v->centre_x); }
i32 client_y(const ViewRecord* v) { return (i32)std::floor(v->sample_view.y + v->centre_y); }

u32 modifiers_now() { return behaviour_shell.modifiers_now ? behaviour_shell.modifiers_now() : 0; }

double clampd(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }

// Pressing inside the selection with replace moves it rather than starting
// a new one.
u32 move_kind_inside(ViewRecord* v)
{
    // A floating state takes precedence over the cut setting, which is looked at when nothing
    // floats.
    if (v->canvas && v->canvas->float_state) return BK_MOVE_FLOAT;
    return view_move_settings.immcutf ? BK_CUT_MOVE : BK_MOVE_SELECTION;
}

bool pressed_inside_selection(ViewRecord* v)
{
    const double p[2] = {v->sample_canvas.x, v->sample_canvas.y};
    return pointer_in_selection(v, p);
}

void staged_clear(ViewRecord* v, i32 list)
{
    if (!v->render || !v->render->overlays_staged) return;
    view_render_lock();
    overlay_clear(v->render->overlays_staged, list);
    view_render_unlock();
}

} // namespace

SelectionToolParams selection_tool_params(const ToolRecord* tool)
{
    // Zeroed first, so a null tool reads as replace, freeform and not enclosed.
    SelectionToolParams p = {};
    if (!tool) return p;
    // The marquee keeps its operation in another block than the fill tools; its lasso, extraction
    // and enclosed fields stay 0.
    if (tool->tool_type == k_tool_marquee) {
        p.operation = tool->selection.selop;
    } else {
        p.operation = tool->fill.selop;
        p.lasso_mode = tool->fill.lasso_mode;
        p.extraction = tool->fill.extraction;
        p.enclosed = tool->fill.enclosedf;
    }
    // Callers add the operation to a base kind, so an unknown value becomes replace instead of
    // reaching past the operation's four kinds.
    if (p.operation > 3) p.operation = 0;
    return p;
}

// ---------------------------------------------------------------------------
// The dragged rectangle

bool drag_rect(ViewRecord* v, const double start[2], const double current[2], bool clamp, bool limit,
               bool modifiers)
{
    double lo[2], hi[2];
    // Bit 0 of the result marks a drag that ran backwards in x, bit 1 one that did so in y.
    const u32 back = view_xform_snap_rect(&v->transform, start, current, lo, hi);
    const double w = v->canvas ? v->canvas->width : v->transform.canvas_width;
    const double h = v->canvas ? v->canvas->height : v->transform.canvas_height;
    const u32 m = modifiers ? modifiers_now() : 0;
    const bool shift = (m & k_mod_shift) != 0, alt = (m & k_mod_alt) != 0;
    double s[2], d[2], lim[2] = {w, h};
    if (alt) {
        // A centred rectangle grows to both sides, so each half gets half the canvas, rounded up:
        // a width of 101 allows 51.
        lim[0] = (double)(((i64)w + 1) / 2);
        lim[1] = (double)(((i64)h + 1) / 2);
    }
    for (int i = 0; i < 2; i++) {
        const bool backwards = (back >> i) & 1;
        // The anchor is the edge away from the pointer and the extent carries the direction: lo 20
        // and hi 51 dragged backwards give s = 51 and d = -31.
        s[i] = backwards ? hi[i] : lo[i];
        d[i] = (backwards ? lo[i] : hi[i]) - s[i];
        if (limit && std::fabs(d[i]) > lim[i]) d[i] = std::copysign(lim[i], d[i]);
    }
    if (shift) {
        // The shorter side decides, so squaring cannot exceed a limit applied above; the signs
        // survive: (40, -25) becomes (25, -25).
        const double side = std::fmin(std::fabs(d[0]), std::fabs(d[1]));
        d[0] = std::copysign(side, d[0]);
        d[1] = std::copysign(side, d[1]);
    }
    double a[2], b[2];
    for (int i = 0; i < 2; i++) {
        b[i] = s[i] + d[i];
        // The start cell must count once, hence the correction by one. Forwards, lo 10 and hi 16
        // give s = 10, d = 6 and a = 10 - 6 + 1 = 5, so 5 to 16 has five cells on each side of
        // cell 10. Backwards, lo 5 and hi 11 give s = 11, d = -6 and a = 11 + 6 - 1 = 16, the same
        // span.
        a[i] = alt ? s[i] - d[i] + (((back >> i) & 1) ? -1 : 1) : s[i];
    }
    if (clamp) {
        // Clamping comes last, so a square or centred rectangle that crosses the canvas edge is
        // cut there and may lose its shape.
        a[0] = clampd(a[0], 0, w), b[0] = clampd(b[0], 0, w);
        a[1] = clampd(a[1], 0, h), b[1] = clampd(b[1], 0, h);
    }
    // Corner 0 is the anchor side and corner 1 the pointer's side. They are not sorted; whoever
    // needs left before right must order them, as marquee_commit does.
    v->drag_rect[0][0] = a[0], v->drag_rect[0][1] = a[1];
    v->drag_rect[1][0] = b[0], v->drag_rect[1][1] = b[1];
    return alt;
}

void drag_rect_snap(ViewRecord* v)
{
    for (auto& corner : v->drag_rect) {
        const Vec2 p = {corner[0], corner[1]};
        Vec2 q;
        snap_point_grid(&q, v->canvas, &p);
        corner[0] = q.x;
        corner[1] = q.y;
    }
}

// Answers from the rendered pixels instead of the selection layer, so the result follows what the
// view displays. The bounds test is written as a negated "inside", which also turns away a
// coordinate that is not a number.
bool pointer_in_selection(ViewRecord* v, const double point[2])
{
    if (!v || !v->render || !v->canvas || !v->canvas->selection_has_content) return false;
    // Beyond the canvas nothing is selected; the display there shows the
    // surround, whose pixels do not carry selection bits. Without a
    // selection the display's bits may still show the one just removed.
    if (!(point[0] >= 0 && point[1] >= 0 && point[0] < v->canvas->width && point[1] < v->canvas->height)) return false;
    double r[2];
    view_render_lock();
    // The canvas point becomes a view pixel under the same lock as the lookup, so both refer to
    // one state of the render.
    view_xform_point(&v->transform, point, r);
    const bool inside = view_pixel_selected(v->render, (i32)std::floor(r[0]), (i32)std::floor(r[1])) != 0;
    view_render_unlock();
    return inside;
}

// ---------------------------------------------------------------------------
// Marquee

u32 marquee_resolve(ToolRecord* tool, u32 kind, ViewRecord* v)
{
    if (!v) return kind;
    const u32 op = selection_tool_params(tool).operation;
    // Add, subtract and intersect start a new rectangle even inside the selection; marquee_step
    // later gets the operation back by subtracting BK_MARQUEE.
    if (op) return BK_MARQUEE + op;
    if (pressed_inside_selection(v)) return move_kind_inside(v);
    return BK_MARQUEE;
}

namespace {

// The rectangle of the running marquee from the sample: clamped, unlimited,
// shaped by Shift and Alt only when the marquee started without them.
bool marquee_rect(ViewRecord* v, const PenSample& sample)
{
    const double current[2] = {sample.x, sample.y};
    const bool centred = drag_rect(v, v->drag_start, current, true, false, v->behaviour_kind == BK_MARQUEE);
    drag_rect_snap(v);
    return centred;
}

// Hands the rectangle to the session and ends it. A press that never became a drag leaves valid at
// 0, so marquee_end_work selects nothing, and with replace the click amounts to a deselect.
void marquee_commit(ViewRecord* v)
{
    auto* d = current_drag_session ? static_cast<MarqueeData*>(current_drag_session->data) : nullptr;
    if (v->drag_state == k_state_running && d) {
        const double(&c)[2][2] = v->drag_rect;
        // The corners may be in either order, depending on the drag's direction, so each edge is
        // sorted as well as rounded.
        d->rect[0] = (i32)std::lround(std::fmin(c[0][0], c[1][0]));
        d->rect[1] = (i32)std::lround(std::fmin(c[0][1], c[1][1]));
        d->rect[2] = (i32)std::lround(std::fmax(c[0][0], c[1][0]));
        d->rect[3] = (i32)std::lround(std::fmax(c[0][1], c[1][1]));
        d->valid = 1;
    }
    // Also reached from the waiting and failed states, after which no rectangle has been passed
    // on.
    session_drag_end(&current_drag_session);
}

void marquee_reply(Session* s, u32)
{
    auto* d = static_cast<MarqueeData*>(s->data);
    if (!(s->state & SESSION_STATE_FAILED) && behaviour_shell.canvas_refresh)
        behaviour_shell.canvas_refresh(static_cast<Canvas*>(s->object));
    if (!d || !d->view) return;
    // Without this reset marquee_overlay would go on staging the rectangle that is cleared next.
    d->view->drag_substate = 0;
    staged_clear(d->view, SELECT_DRAG_LIST);
    view_tool_refresh(d->view);
}

} // namespace

RECT* marquee_overlay(ViewRecord* v, ToolRecord*, ToolPointerState*, u32, RECT* out)
{
    if (behaviour_modal_running() || v->drag_substate != k_substate_rect || !v->render) return nullptr;
    // Recomputed from the latest smoothed sample at each call, which also rewrites v->drag_rect.
    const bool centred = marquee_rect(v, v->sample_smoothed);
    const Vec2 a = {v->drag_rect[0][0], v->drag_rect[0][1]}, b = {v->drag_rect[1][0], v->drag_rect[1][1]};
    view_render_lock();
    // Cleared and refilled in one hold of the lock, so the next holder finds one rectangle and not
    // an empty list.
    overlay_clear(v->render->overlays_staged, SELECT_DRAG_LIST);
    overlay_add_rect(v->render->overlays_staged, SELECT_DRAG_LIST, a, b, k_rect_width, k_rect_flags, k_rect_colour);
    view_render_unlock();
    return view_drag_extent(v, centred, out);
}

void marquee_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_pressed;
    v->drag_start[0] = v->sample_smoothed.x;
    v->drag_start[1] = v->sample_smoothed.y;
    // A setting below 1 counts as 1.
    const i32 distance = view_move_settings.marqdist < 1 ? 1 : view_move_settings.marqdist;
    drag_detect_begin(&v->drag_detector, v->window, client_x(v), client_y(v), distance);
    // The first step runs within the press and opens the session, so replace can drop the old
    // selection before the pointer has moved.
    marquee_step(v);
}

// The first call opens the session; later calls wait for the pointer to pass the drag distance and
// then show the rectangle. Once running, a step has nothing to do, as the overlay and the end read
// the samples themselves.
void marquee_step(ViewRecord* v)
{
    if (v->drag_state == k_state_pressed) {
        const u32 k = v->behaviour_kind;
        const u32 op = k >= BK_MARQUEE_OP1 && k <= BK_MARQUEE_OP3 ? k - BK_MARQUEE : 0;
        v->drag_state = marquee_session_begin(&current_drag_session, v, op) == 0 ? k_state_waiting : k_state_failed;
    } else if (v->drag_state == k_state_waiting) {
        if (drag_detect_check(&v->drag_detector, client_x(v), client_y(v)) == 0) return;
        v->drag_state = k_state_running;
        v->drag_substate = k_substate_rect;
        view_autoscroll_start(v, nullptr);
    }
}

void marquee_end(ViewRecord* v)
{
    if (v->drag_state != k_state_waiting && v->drag_state != k_state_running && v->drag_state != k_state_failed)
        return;
    // The final rectangle is taken from the unsmoothed sample, while the preview followed the
    // smoothed one, so the two may differ slightly.
    marquee_rect(v, v->sample_canvas);
    marquee_commit(v);
}

int marquee_session_begin(Session** slot, ViewRecord* v, u32 operation)
{
    // The -1 becomes the failed state in marquee_step.
    if (!v->canvas || !v->canvas->selection_layer) return -1;
    // Zeroed, so valid and action stay unset until marquee_commit and marquee_work fill them in.
    MarqueeData d = {};
    d.operation = operation;
    d.view = v;
    return session_drag_begin(slot, marquee_work, marquee_end_work, history_session_end_cleanup, marquee_reply, 0,
                              0x1000u, v->canvas, &d, sizeof d, nullptr);
}

void marquee_work(Session* s)
{
    // The history step must be opened once, so further runs of the work function return here.
    if (!(s->state & SESSION_STATE_FIRST_STEP)) return;
    auto* c = static_cast<Canvas*>(s->object);
    auto* d = static_cast<MarqueeData*>(s->data);
    Layer* sel = c->selection_layer;
    // Opened as a deselect; marquee_end_work changes the type once a rectangle really gets
    // selected.
    history_begin_session(c, k_hist_deselect, 0);
    auto* a = history_add_action(c, sel, HAT_PAINT);
    d->action = a;
    // Replace drops the old selection as soon as the drag starts, so the new
    // rectangle is drawn over a canvas without one.
    if (d->operation == SELECT_REPLACE && c->selection_has_content) {
        pixop_clear_layer(c, sel, a);
        history_action_refresh_layer(c, sel, a);
        if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
        else selection_update_content(c);
        if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
    }
}

void marquee_end_work(Session* s)
{
    auto* c = static_cast<Canvas*>(s->object);
    auto* d = static_cast<MarqueeData*>(s->data);
    Layer* sel = c->selection_layer;
    auto* a = static_cast<HistoryAction*>(d->action);
    // No action was recorded by marquee_work, so there are no pixels to finish.
    if (!a) return;
    if (d->valid) {
        Rect r = {std::min(d->rect[0], d->rect[2]), std::min(d->rect[1], d->rect[3]), std::max(d->rect[0], d->rect[2]),
                  std::max(d->rect[1], d->rect[3])};
        // A rectangle outside the canvas, or one without area, selects nothing and the step keeps
        // its deselect type.
        if (rect_intersect(&r, &r, &c->rect) && !rect_is_empty(&r)) {
            history_set_session_type(c, k_hist_marquee);
            pixop_select_rect(c, sel, a, d->operation, 0, &r);
        }
    }
    // Needed without a new rectangle too, since replace may already have cleared pixels under this
    // action.
    history_action_finish_pixels(a, c, sel);
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
    else selection_update_content(c);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

// ---------------------------------------------------------------------------
// Lasso and lasso fill

namespace {

u32 polygon_operation = 0; // the operation the running polygon started with
// Carries the clicks from one press of a polygon to the next.
DoubleClickDetector polygon_clicks;

void lasso_freeform_step(ViewRecord* v)
{
    if (v->drag_state == k_state_running && view_fill_engine.lasso_path_add) view_fill_engine.lasso_path_add(v, 0);
}

void lasso_commit(ViewRecord* v, u32 commit)
{
    if (view_fill_engine.lasso_commit) view_fill_engine.lasso_commit(v, commit);
}

void lasso_freeform_end(ViewRecord* v)
{
    if (v->drag_state == k_state_running) {
        // The order matters: the pending freehand piece is flushed, the outline is closed back to
        // its first point, and then it is committed.
        if (view_fill_engine.lasso_path_flush) view_fill_engine.lasso_path_flush(v);
        if (view_fill_engine.lasso_path_vertex) view_fill_engine.lasso_path_vertex(v, nullptr);
        lasso_commit(v, 1);
    } else if (v->drag_state == k_state_failed) {
        lasso_commit(v, 1);
    }
}

void lasso_freeform(ViewRecord* v)
{
    v->drag_step = lasso_freeform_step;
    v->drag_end = lasso_freeform_end;
    const Vec2 p = {v->sample_smoothed.x, v->sample_smoothed.y};
    if (view_fill_engine.lasso_path_start) view_fill_engine.lasso_path_start(v, &p);
}

// The release does not commit: the outline stays open for the next press, and in the mode with
// freehand pieces the piece just drawn is flushed.
void lasso_polygon_end(ViewRecord* v)
{
    if (v->drag_state == k_state_running && behaviour_modal_number() == MODAL_LASSO_POLYGON_FREE &&
        view_fill_engine.lasso_path_flush)
        view_fill_engine.lasso_path_flush(v);
}

bool polygon_running()
{
    const u32 n = behaviour_modal_number();
    return n == MODAL_LASSO_POLYGON || n == MODAL_LASSO_POLYGON_FREE;
}

void lasso_polygon(ViewRecord* v, u32 mode)
{
    if (polygon_running()) {
        if (dblclick_detect(&polygon_clicks, v->window, BUTTON_LEFT, 0, client_x(v), client_y(v))) {
            // The second click of a double click finishes the polygon. It adds no vertex, and its
            // move and release are made to do nothing.
            if (behaviour_shell.modal_leave) behaviour_shell.modal_leave(1);
            v->drag_step = behaviour_nothing;
            v->drag_end = behaviour_nothing;
            return;
        }
        const Vec2 q = {v->sample_canvas.x, v->sample_canvas.y};
        if (view_fill_engine.lasso_path_vertex) view_fill_engine.lasso_path_vertex(v, &q);
    } else {
        // Reset and then fed with this first press, so a click from an earlier polygon cannot pair
        // with it while the next press can.
        polygon_clicks = {};
        dblclick_detect(&polygon_clicks, v->window, BUTTON_LEFT, 0, client_x(v), client_y(v));
        if (behaviour_shell.modal_request) behaviour_shell.modal_request(mode);
    }
    // Reached by the first press and by later ones: each begins the next segment here.
    const Vec2 p = {v->sample_smoothed.x, v->sample_smoothed.y};
    if (view_fill_engine.lasso_path_start) view_fill_engine.lasso_path_start(v, &p);
    v->drag_end = lasso_polygon_end;
    v->drag_step = mode == MODAL_LASSO_POLYGON_FREE ? lasso_freeform_step : behaviour_nothing;
}

// The press of the lasso and the lasso fill with the operation.
void lasso_start(ViewRecord* v, u32 op)
{
    ToolRecord* tool = tool_of(v);
    // Further presses of a running polygon belong to the step already opened, so preparing and
    // setting the origin happen at its first press.
    if (!polygon_running()) {
        if (!view_fill_engine.lasso_prepare || view_fill_engine.lasso_prepare(v, tool, op) < 0) {
            v->drag_state = k_state_failed;
            return;
        }
        polygon_operation = op;
        if (view_fill_engine.lasso_set_origin) view_fill_engine.lasso_set_origin(v, op);
    }
    v->drag_state = k_state_running;
    switch (selection_tool_params(tool).lasso_mode) {
    case 1: lasso_polygon(v, MODAL_LASSO_POLYGON); break;
    case 2: lasso_polygon(v, MODAL_LASSO_POLYGON_FREE); break;
    default: lasso_freeform(v); break;
    }
}

} // namespace

u32 lasso_resolve(ToolRecord* tool, u32 kind, ViewRecord* v)
{
    if (!v) return kind;
    // Later presses keep the operation of the first one, even if the tool's setting has changed
    // since: a polygon begun with 2 stays BK_LASSO + 2.
    if (polygon_running()) return polygon_operation >= 1 && polygon_operation <= 3 ? BK_LASSO + polygon_operation : BK_LASSO;
    const SelectionToolParams p = selection_tool_params(tool);
    // Enclosed selection knows just add and subtract here: replace and intersect both turn into
    // BK_LASSO_OP1.
    if (p.enclosed) {
        if (kind == BK_LASSO) return p.operation == 2 ? BK_LASSO_OP2 : BK_LASSO_OP1;
        if (kind == BK_LASSO_OP3) return BK_LASSO_OP1;
        return kind;
    }
    if (kind != BK_LASSO) return kind;
    if (p.operation) return BK_LASSO + p.operation;
    if (pressed_inside_selection(v)) return move_kind_inside(v);
    return BK_LASSO;
}

RECT* lasso_overlay_slot(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32, RECT* out)
{
    return view_fill_engine.lasso_overlay ? view_fill_engine.lasso_overlay(v, tool, state, out) : nullptr;
}

void lasso_begin(ViewRecord* v, const ToolBehaviour*)
{
    const u32 k = v->behaviour_kind;
    lasso_start(v, k >= BK_LASSO_OP1 && k <= BK_LASSO_OP3 ? k - BK_LASSO : 0);
}

// The fill passes operation 0 whatever the tool's selection operation says.
void lasso_fill_begin(ViewRecord* v, const ToolBehaviour*) { lasso_start(v, 0); }

void lasso_right_begin(ViewRecord* v, const ToolBehaviour* record)
{
    if (!polygon_running()) {
        // Outside a polygon the right button acts as the dropper, so the drag's handlers are
        // replaced before it begins; within one it takes back a vertex.
        v->drag_step = dropper_step;
        v->drag_end = dropper_end;
        dropper_begin(v, record);
        return;
    }
    lasso_polygon_undo(v);
}

void lasso_polygon_undo(ViewRecord* v)
{
    if (v && view_fill_engine.lasso_path_undo_vertex) view_fill_engine.lasso_path_undo_vertex(v);
}

void lasso_polygon_finish(ViewRecord* v, bool commit)
{
    if (v) lasso_commit(v, commit ? 1 : 0);
}

u32 lasso_region_resolve(ToolRecord* tool, u32 kind, ViewRecord* v)
{
    if (!v) return 0;
    // Extraction mode 2 keeps the kind; the other modes give 0.
    return selection_tool_params(tool).extraction == 2 ? kind : 0;
}

void lasso_region_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_pressed;
    v->drag_step = lasso_region_step;
    v->drag_end = drag_session_end;
    // Run at once, so the session is opened by the press itself and the moves that follow find it
    // running.
    lasso_region_step(v);
}

void lasso_region_step(ViewRecord* v)
{
    if (v->drag_state == k_state_pressed) {
        const bool ok = view_fill_engine.refcol_begin &&
                        view_fill_engine.refcol_begin(&current_drag_session, v, tool_of(v)) == 0;
        v->drag_state = ok ? k_state_running : k_state_failed;
    } else if (v->drag_state == k_state_running) {
        // Every move picks again.
        if (!current_drag_session || !view_fill_engine.fill_push ||
            view_fill_engine.fill_push(current_drag_session, v) < 0)
            v->drag_state = k_state_failed;
    }
}

// ---------------------------------------------------------------------------
// Magic wand and bucket

u32 wand_resolve(ToolRecord* tool, u32 kind, ViewRecord* v)
{
    if (!v || kind != BK_WAND) return kind;
    // Subtract has its own kind and the other operations share one; fill_begin passes on the tool,
    // not the kind.
    return selection_tool_params(tool).operation == 2 ? BK_WAND_OP2 : BK_WAND_OP;
}

void fill_begin(ViewRecord* v, const ToolBehaviour*)
{
    ToolRecord* tool = tool_of(v);
    if (!view_fill_engine.fill_begin || view_fill_engine.fill_begin(&current_drag_session, v, tool) < 0) {
        v->drag_state = k_state_failed;
        return;
    }
    // "All similar colour pixels" takes the press only.
    v->drag_state = selection_tool_params(tool).extraction == 3 ? k_state_single : k_state_running;
}

void fill_step(ViewRecord* v)
{
    if (v->drag_state != k_state_running) return;
    // A failed push stops further pushes, but fill_end still ends the session.
    if (!current_drag_session || !view_fill_engine.fill_push || view_fill_engine.fill_push(current_drag_session, v) < 0)
        v->drag_state = k_state_failed;
}

void fill_end(ViewRecord* v)
{
    if (v->drag_state == k_state_running || v->drag_state == k_state_single || v->drag_state == k_state_failed)
        session_drag_end(&current_drag_session);
}

// ---------------------------------------------------------------------------
// Gradation

void gradation_hover(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32)
{
    if (behaviour_modal_number() != MODAL_GRADATION || !state) return;
    const ViewFillEngine& e = view_fill_engine;
    // Copied before the pick, which writes hit fields into state. Where state is the view's own
    // record, the comparison below then sees what the pick changed, and the overlay is redrawn on
    // a change.
    const u32 part = state->hit_part, second = state->hit_sub_id, third = state->hit_curve_type;
    if (state->pointer_inside && !state->dragging && e.gradient_hover_pick) e.gradient_hover_pick(v, tool, state);
    const ToolPointerState& own = v->ptrstate;
    if ((part != own.hit_part || second != own.hit_sub_id || third != own.hit_curve_type ||
         state->dragging != own.dragging) &&
        e.gradient_overlay_draw)
        e.gradient_overlay_draw(v, tool, state, nullptr);
}

void gradation_begin(ViewRecord* v, const ToolBehaviour*)
{
    const ViewFillEngine& e = view_fill_engine;
    ToolRecord* tool = tool_of(v);
    const u32 running = behaviour_modal_number();
    if (running == 0) {
        // The first press draws the gradient and asks for its operation,
        // entered when this press's drag ends; its drag pulls the end out.
        if (!e.gradient_edit_start || e.gradient_edit_start(v) < 0) {
            v->drag_state = k_state_failed;
            return;
        }
    } else if (running != MODAL_GRADATION) {
        // Another modal operation is running, so the press is left alone.
        return;
    } else if (e.gradient_hover_pick) {
        // The handle under the press, as the hover found it.
        ToolPointerState s = v->ptrstate;
        // The pick works on a copy placed at the press; copying back two hit fields leaves the
        // rest of the view's pointer state as it was.
        s.cursor_pos[0] = v->sample_smoothed.x;
        s.cursor_pos[1] = v->sample_smoothed.y;
        e.gradient_hover_pick(v, tool, &s);
        v->ptrstate.hit_source = s.hit_source;
        v->ptrstate.hit_sub_id = s.hit_sub_id;
    }
    if (!e.gradient_drag_start || e.gradient_drag_start(&current_drag_session, v, tool) < 0) {
        v->drag_state = k_state_failed;
        return;
    }
    v->drag_state = k_state_running;
    // Must be set before gradation_step runs below, as the travel is measured from here.
    v->drag_start[0] = v->sample_smoothed.x;
    v->drag_start[1] = v->sample_smoothed.y;
    if (e.gradient_handles_save) e.gradient_handles_save();
    gradation_step(v);
}

void gradation_step(ViewRecord* v)
{
    if (v->drag_state != k_state_running) return;
    const ViewFillEngine& e = view_fill_engine;
    ToolRecord* tool = tool_of(v);
    // The whole travel since the press, not since the last move: from (10, 10) to (14, 7) gives
    // (4, -3).
    const double delta[2] = {v->sample_smoothed.x - v->drag_start[0], v->sample_smoothed.y - v->drag_start[1]};
    // When no handle moved there is nothing to push, and the drag stays running.
    if (!e.gradient_handle_move || !e.gradient_handle_move(v, tool, &v->ptrstate, delta)) return;
    if (!current_drag_session || !e.gradient_update_push || e.gradient_update_push(current_drag_session, v, tool) < 0)
        v->drag_state = k_state_failed;
}
