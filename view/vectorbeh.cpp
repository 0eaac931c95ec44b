// Vector edit behaviours: the view side of path editing and plotting.
#include "view/vectorbeh.h"

#include <cmath>
#include <initializer_list>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "toolkit/control.h"
#include "view/behaviour.h"
#include "view/movebeh.h"
#include "view/overlay.h"
#include "view/selbeh.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"

// Carries path editing and plotting from the view to the hooks in view_vector_engine. A begin
// function sets state 2 and runs its step at once, which makes an operation and a first item and
// opens a session; each later step pushes one more item, and a failure sets state 9, after which
// steps do nothing. The picks run the other way: they queue a reply behind the pending sessions,
// and the reply copies the properties of the path under the pointer into the current tool. Hooks
// may be unset and are tested before use.
ViewVectorEngine view_vector_engine;

namespace {

constexpr u32 k_state_begin = 2, k_state_running = 5, k_state_failed = 9;
constexpr i32 k_list_tool = 14;
constexpr double k_band_width = 1.3;
constexpr u32 k_band_colour = 0xE0000000u;
constexpr u32 k_marker_flags = 0x104;

// Tool types by number (the tool system's type table).
constexpr u32 k_pathplot = 47, k_pathline = 48, k_pathbevl = 49, k_shapechg = 46, k_inkchg = 36,
              k_binkchg = 41, k_inkcurv = 37, k_inkline = 38, k_binkcurv = 42, k_binkline = 43;

bool over_path(const ToolPointerState* s) { return s && s->hit_source == HIT_PATH; }
// Operations 1 to 5 drag a rubber-band rectangle, which vector_edit_step keeps up to date and
// path_overlay_slot draws.
bool band_kind(u32 k) { return k >= 1 && k <= 5; }

// These types may plot new points. The change and bevel tools are left out, so plot_begin ignores
// them.
bool plotting_tool(const ToolRecord* t)
{
    if (!t) return false;
    const u32 y = t->tool_type;
    return y == k_inkcurv || y == k_inkline || y == k_binkcurv || y == k_binkline || y == k_pathplot ||
           y == k_pathline;
}

// Double clicks of the plotting tools, on any view window.
DoubleClickDetector g_dblclick;

double sample_view(const ViewRecord* v, int i) { return i ? v->sample_view.y : v->sample_view.x; }

void points(const ViewRecord* v, double view_pt[2], double canvas_pt[2])
{
    view_pt[0] = v->sample_view.x, view_pt[1] = v->sample_view.y;
    canvas_pt[0] = v->sample_canvas.x, canvas_pt[1] = v->sample_canvas.y;
}

// Pushes an item of the current samples; false when it could not.
bool push(ViewRecord* v)
{
    double vp[2], cp[2];
    points(v, vp, cp);
    void* item = view_vector_engine.item ? view_vector_engine.item(vp, cp) : nullptr;
    // The session takes the item when the push returns 0. Otherwise it still belongs to this
    // function and is freed here.
    if (!item || !current_drag_session || session_drag_push(current_drag_session, item) != 0) {
        mem_free_opt(item);
        return false;
    }
    return true;
}

// Makes the operation and its first item and starts the session; the drag
// state becomes 5, or 9 with everything freed.
void start(ViewRecord* v, bool plot)
{
    const ViewVectorEngine& e = view_vector_engine;
    double vp[2], cp[2];
    points(v, vp, cp);
    const u32 op = v->ptrstate.hit_operation;
    void* context = e.op_new ? e.op_new(v->canvas, vp, cp, &v->ptrstate) : nullptr;
    // A plot is configured from the tool each time, an edit only for operations 11, 27 and 29 to
    // 33.
    if (context && e.op_configure && (plot || op == 11 || op == 27 || (op >= 29 && op <= 33)))
        e.op_configure(context, v, v->drag_tool ? v->drag_tool : behaviour_current_tool());
    void* item = context && e.item ? e.item(vp, cp) : nullptr;
    int (*begin)(Session**, Canvas*, void*, void*) = plot ? e.plot_begin_session : e.edit_begin_session;
    // Only a negative result is a refusal here. Up to that point the context and item are owned by
    // this function, so both are freed on failure; afterwards the session holds them.
    if (!item || !begin || begin(&current_drag_session, v->canvas, context, item) < 0) {
        mem_free_opt(item);
        mem_free_opt(context);
        v->drag_state = k_state_failed;
        return;
    }
    v->drag_state = k_state_running;
}

// The path pick replies run after every canvas session queued before them.
void queue_pick(ViewRecord* v, SessionReplyFn reply)
{
    // The view travels as the session's object and the replies read it back from there, so it has
    // to exist until the reply has run.
    session_queue_sync(nullptr, nullptr, reply, 0, v, nullptr, 0);
}

// Halves round away from zero, so 12.5 gives 13; zero and negative values give 0, which keeps the
// cast to u32 in range.
u32 rounded(double x) { return x <= 0 ? 0u : (u32)std::lround(x); }

// The view's pointer over a path and the current tool of one of the types.
ToolRecord* pick_target(ViewRecord* v, PathProps* props, std::initializer_list<u32> types)
{
    // Everything is checked again when the reply runs, because the pointer or the current tool may
    // have changed since the pick was queued. A null result tells the reply to leave the tool as
    // it is, and props must not be read then.
    ToolRecord* tool = behaviour_current_tool();
    if (!tool || !v || !v->canvas || !over_path(&v->ptrstate) || !view_vector_engine.path_props_get) return nullptr;
    bool wanted = false;
    for (u32 t : types) wanted |= tool->tool_type == t;
    if (!wanted || !view_vector_engine.path_props_get(v->canvas, v->ptrstate.hit_path_id, props)) return nullptr;
    return tool;
}

void pick_weight_reply(Session* s, u32)
{
    PathProps p;
    ToolRecord* tool = pick_target((ViewRecord*)s->object, &p, {k_inkchg, k_binkchg});
    if (!tool) return;
    BrushParamBlock& b = tool->brush;
    // The tool keeps the width in tenths and the ratios below in hundredths: a width of 1.2 is
    // stored as 12, a density of 0.35 as 35.
    b.cursize = rounded(p.width * 10.0);
    b.curdens = rounded(p.curdens * 100.0);
    b.mindens = rounded(p.mindens * 100.0);
    b.texval = rounded(p.texval * 100.0);
    b.hardness = rounded(p.hardness * 100.0);
    b.densamp = rounded(p.densamp * 100.0);
    b.wavno = p.wavno;
    b.texscr = p.texscr;
    b.v1dnprsf = (u8)p.v1dnprsf;
    b.pathtype = p.pathtype;
    if (view_vector_engine.brush_page_refresh) view_vector_engine.brush_page_refresh();
}

void pick_shape_reply(Session* s, u32)
{
    PathProps p;
    ToolRecord* tool = pick_target((ViewRecord*)s->object, &p, {k_shapechg, k_pathplot, k_pathline});
    if (!tool) return;
    ShapePathBlock& b = tool->shapepath;
    b.fillcat = p.fillcat;
    // With a fill category of 0 the tool keeps its earlier fillmrgf. The line and bevel settings
    // below follow the same rule for a path without them.
    if (p.fillcat) b.fillmrgf = (u8)p.fillmrgf;
    b.linecat = p.linecat;
    if (p.linecat) {
        b.linewd = p.linewd;
        b.line_attr0 = p.linecap;
        b.line_attr1 = p.linejoin;
        b.line_attr2 = p.linemit;
    }
    b.bevellen = p.bevellen;
    if (p.bevellen > 0) b.bevelrnd = p.bevelrnd;
    b.lineclip = p.lineclip;
    b.closef = (u8)p.closef;
    b.pathtype = p.pathtype;
    if (view_vector_engine.shape_page_refresh) view_vector_engine.shape_page_refresh();
}

void pick_bevel_reply(Session* s, u32)
{
    auto* v = (ViewRecord*)s->object;
    PathProps p;
    PointBevel point;
    ToolRecord* tool = pick_target(v, &p, {k_pathbevl});
    // Besides the path, the pick needs a control point whose bevel can be read; without one the
    // tool stays unchanged.
    if (!tool || !view_vector_engine.path_point_bevel_get ||
        !view_vector_engine.path_point_bevel_get(v->canvas, v->ptrstate.hit_path_id, v->ptrstate.hit_ctlpt_id, &point))
        return;
    // "Specify" with the point's own bevel, else "Remove" with the path's.
    const bool own = point.length > 0;
    // A point length of 4 gives bevelsw 0 and length 4; a point length of 0 gives bevelsw 1 and
    // the length and roundness of the path.
    tool->bevel.bevelsw = own ? 0 : 1;
    tool->bevel.bevellen = own ? point.length : p.bevellen;
    tool->bevel.bevelrnd = own ? point.roundness : p.bevelrnd;
    if (view_vector_engine.bevel_page_refresh) view_vector_engine.bevel_page_refresh();
}

} // namespace

// Over a path, a position other than 0 turns the right button into the secondary kind and the
// middle button into none; other buttons edit the path. Everywhere else the kind passes through.
u32 vector_kind_filter(ViewRecord* v, ToolRecord*, u32 position, u32 button, u32 kind)
{
    if (position == 0 || !v || !over_path(&v->ptrstate)) return kind;
    if (button == BUTTON_MIDDLE) return 0;
    return button == BUTTON_RIGHT ? (u32)BK_PATH_SECONDARY : (u32)BK_PATH_EDIT;
}

u32 path_prepare_drag(ViewRecord* v, ToolRecord*, ToolPointerState* state, u32)
{
    if (!over_path(state)) return 0;
    const u32 k = state->hit_operation;
    // These are the band operations and 25 among others, the same ones path_overlay_slot draws
    // for.
    if ((k >= 1 && k <= 9) || k == 25) return 0x4;
    if (k >= 17 && k <= 20) return 0x8;
    // Other parts move onto the grid when the canvas has one that snaps.
    const Vec2 probe = {0, 0};
    // Only the hook's return value counts; the snapped point is thrown away.
    Vec2 snapped;
    const bool snaps =
        v && v->canvas && view_input_shell.grid_snap && view_input_shell.grid_snap(v->canvas, &probe, &snapped);
    return snaps ? 0x8u : 0u;
}

HCURSOR path_cursor(ViewRecord*, ToolRecord*, ToolPointerState* state, u32)
{
    if (!over_path(state) || !view_vector_engine.path_cursor) return nullptr;
    return view_vector_engine.path_cursor(state->hit_operation);
}

RECT* path_overlay_slot(ViewRecord* v, ToolRecord*, ToolPointerState* state, u32, RECT* out)
{
    if (!v || v->drag_state != k_state_running || !v->render || !v->render->overlays_staged) return nullptr;
    const u32 k = state ? state->hit_operation : 0;
    if (!band_kind(k) && k != 25) return nullptr;
    // The second corner of drag_rect follows the pointer, for the rectangle as well as for the
    // line of operation 25.
    const Vec2 b = {v->drag_rect[1][0], v->drag_rect[1][1]};
    view_render_lock();
    overlay_clear(v->render->overlays_staged, k_list_tool);
    if (band_kind(k)) {
        const Vec2 a = {v->drag_rect[0][0], v->drag_rect[0][1]};
        overlay_add_rect(v->render->overlays_staged, k_list_tool, a, b, k_band_width, 0, k_band_colour);
    } else {
        // Operation 25 draws from the point that was hit, not from the press point, so
        // drag_rect[0] is not used.
        const Vec2 a = {state->hit_point[0], state->hit_point[1]};
        overlay_add_line(v->render->overlays_staged, k_list_tool, a, b, k_band_width, 0, k_band_colour);
    }
    view_render_unlock();
    return view_drag_extent(v, false, out);
}

void vector_edit_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_begin;
    v->drag_start[0] = v->sample_canvas.x;
    v->drag_start[1] = v->sample_canvas.y;
    vector_edit_step(v);
}

void vector_edit_step(ViewRecord* v)
{
    const u32 k = v->ptrstate.hit_operation;
    if (v->drag_state == k_state_begin) {
        // These three operations start autoscrolling before the session is opened.
        if (k == 22 || k == 23 || k == 34) view_autoscroll_start(v, nullptr);
        start(v, false);
        // Gives the overlay a rectangle from the first sample on, but only when the session really
        // started.
        if (v->drag_state == k_state_running && band_kind(k)) {
            const double now[2] = {v->sample_canvas.x, v->sample_canvas.y};
            drag_rect(v, v->drag_start, now, false, false, false);
        }
        return;
    }
    if (v->drag_state != k_state_running) return;
    // The band is refreshed before the push, so drag_rect matches the sample that goes into the
    // item.
    if (band_kind(k)) {
        const double now[2] = {v->sample_canvas.x, v->sample_canvas.y};
        drag_rect(v, v->drag_start, now, false, false, false);
    } else if (k == 25) {
        v->drag_rect[1][0] = v->sample_canvas.x;
        v->drag_rect[1][1] = v->sample_canvas.y;
    }
    if (!push(v)) v->drag_state = k_state_failed;
}

RECT* plot_overlay(ViewRecord* v, ToolRecord* tool, ToolPointerState*, u32, RECT* out)
{
    if (!v || !v->render || !v->render->overlays_staged || !tool) return nullptr;
    const Vec2 zero = {0, 0};
    view_render_lock();
    overlay_clear(v->render->overlays_staged, k_list_tool);
    // cursize is in tenths and is scaled by a tenth once more: 50 stands for a width of 5.0 and
    // passes 0.5 to the dot.
    overlay_add_dot(v->render->overlays_staged, k_list_tool, zero, tool->brush.cursize * 0.1 * 0.1, k_band_width,
                    k_marker_flags, k_band_colour);
    view_render_unlock();
    return view_drag_extent(v, false, out);
}

void plot_begin(ViewRecord* v, const ToolBehaviour*)
{
    ToolRecord* tool = v->drag_tool ? v->drag_tool : behaviour_current_tool();
    if (!plotting_tool(tool)) return;
    // The sample is relative to the view's centre, so the centre is added to get window
    // coordinates. Flooring takes -0.3 to -1, where a plain cast would give 0.
    const i32 x = (i32)std::floor(sample_view(v, 0) + v->centre_x), y = (i32)std::floor(sample_view(v, 1) + v->centre_y);
    // The second click of a double click ends the path and adds nothing.
    if (dblclick_detect(&g_dblclick, v->window, 1, 0, x, y)) {
        if (view_vector_engine.plot_finish) view_vector_engine.plot_finish(v->canvas);
        return;
    }
    // The step and end functions are installed only on the way that opens a session, after the
    // tool check and the double click have had their chance to return.
    v->drag_state = k_state_begin;
    v->drag_step = plot_step;
    v->drag_end = drag_session_end;
    plot_step(v);
}

void plot_step(ViewRecord* v)
{
    // The first step opens the session with its first item; the ones after it push one item for
    // each sample.
    if (v->drag_state == k_state_begin) return start(v, true);
    if (v->drag_state == k_state_running && !push(v)) v->drag_state = k_state_failed;
}

void curve_undo_begin(ViewRecord* v, const ToolBehaviour*)
{
    ToolRecord* tool = v->drag_tool ? v->drag_tool : behaviour_current_tool();
    // Without a path being plotted the press does nothing, so the undo command does not reach
    // other work.
    if (!plotting_tool(tool) || !view_vector_engine.plotting || !view_vector_engine.plotting(v->canvas)) return;
    if (view_input_shell.command) view_input_shell.command(VECTOR_CMD_UNDO, 0);
}

void path_secondary_begin(ViewRecord* v, const ToolBehaviour* record)
{
    if (!over_path(&v->ptrstate)) return;
    // No control point under the pointer, or part 3, means deselecting the points; the shape pick
    // below is then skipped.
    if (v->ptrstate.hit_ctlpt_id == 0 || v->ptrstate.hit_part == 3) {
        if (view_vector_engine.deselect_all_ctlpts) view_vector_engine.deselect_all_ctlpts(v->canvas);
        return;
    }
    ToolRecord* tool = v->drag_tool ? v->drag_tool : behaviour_current_tool();
    if (tool && (tool->tool_type == k_pathplot || tool->tool_type == k_pathline)) pick_shape_begin(v, record);
}

void pick_weight_begin(ViewRecord* v, const ToolBehaviour*) { queue_pick(v, pick_weight_reply); }
void pick_shape_begin(ViewRecord* v, const ToolBehaviour*) { queue_pick(v, pick_shape_reply); }
void pick_bevel_begin(ViewRecord* v, const ToolBehaviour*) { queue_pick(v, pick_bevel_reply); }

// True means the pick was queued, not that the tool has changed: pick_weight_reply tests the same
// conditions later and may still copy nothing.
bool cmd_pick_path_info(ViewRecord* v)
{
    const ToolRecord* tool = behaviour_current_tool();
    if (!v || !v->pointer_inside || !tool || (tool->tool_type != k_inkchg && tool->tool_type != k_binkchg) ||
        !over_path(&v->ptrstate))
        return false;
    queue_pick(v, pick_weight_reply);
    return true;
}
