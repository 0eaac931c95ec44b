// Transform behaviours: forwarding to the transform engine.
#include "view/xformbeh.h"

#include "document/session.h"
#include "view/viewrecord.h"

// Static storage starts with null slots, so the functions below test a slot before calling it.
ViewXformEngine view_xform_engine;

namespace {

constexpr u32 k_state_pressed = 2, k_state_running = 5, k_state_failed = 9;

// An unset slot counts as not running.
bool running() { return view_xform_engine.running && view_xform_engine.running(); }

// The hit the engine last reported differs from the view's own state: the
// engine's handle overlay needs a redraw.
bool hit_changed(const ToolPointerState* a, const ToolPointerState* b)
{
    return a->hit_source != b->hit_source || a->hit_ctlpt_id != b->hit_ctlpt_id || a->hit_part != b->hit_part ||
           a->hit_sub_id != b->hit_sub_id || a->hit_operation != b->hit_operation || a->dragging != b->dragging ||
           a->hit_point[0] != b->hit_point[0] || a->hit_point[1] != b->hit_point[1];
}

// Copies the hit alone; dragging and pointer_inside keep the values of the target state.
void copy_hit(ToolPointerState* to, const ToolPointerState* from)
{
    to->hit_source = from->hit_source;
    to->hit_path_id = from->hit_path_id;
    to->hit_ctlpt_id = from->hit_ctlpt_id;
    to->hit_part = from->hit_part;
    to->hit_sub_id = from->hit_sub_id;
    to->hit_curve_type = from->hit_curve_type;
    to->hit_operation = from->hit_operation;
    to->hit_point[0] = from->hit_point[0];
    to->hit_point[1] = from->hit_point[1];
}

} // namespace

void xform_hover_slot(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32)
{
    // Outside the modal transform the hover state is left untouched.
    if (!running()) return;
    const ViewXformEngine& e = view_xform_engine;
    if (!session_none_blocking()) {
        // The engine's state may be changing on the session thread: keep
        // the hit the view has.
        copy_hit(state, &v->ptrstate);
        return;
    }
    // The hit is refreshed before the comparison below, so feedback sees the new one. During a
    // drag or with the pointer outside, the test is skipped but feedback can still follow.
    if (state->pointer_inside && !state->dragging && e.hover_hit) e.hover_hit(v, tool, state);
    if (hit_changed(state, &v->ptrstate) && e.hover_feedback) e.hover_feedback(v, tool, state, 0);
}

HCURSOR xform_cursor_slot(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32)
{
    return view_xform_engine.cursor ? view_xform_engine.cursor(v, tool, state) : nullptr;
}

void xform_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_pressed;
    const ViewXformEngine& e = view_xform_engine;
    // Passes the address of the session handle, so the engine can set it; xform_step passes the
    // handle itself. An unset slot counts as a failure.
    const int rc = e.drag_begin ? e.drag_begin(&current_drag_session, v, v->drag_tool, 1) : -1;
    v->drag_state = rc < 0 ? k_state_failed : k_state_running;
}

void xform_step(ViewRecord* v)
{
    // After a failed begin or move, later steps do nothing until the drag ends.
    if (v->drag_state != k_state_running) return;
    const ViewXformEngine& e = view_xform_engine;
    if (!e.drag_move || e.drag_move(current_drag_session, v, v->drag_tool, 1) < 0) v->drag_state = k_state_failed;
}

void xform_end(ViewRecord* v)
{
    // A refused begin still ends: the engine drops what it prepared.
    if (v->drag_state != k_state_running && v->drag_state != k_state_failed) return;
    if (view_xform_engine.drag_end) view_xform_engine.drag_end(&current_drag_session, v, v->drag_tool, 1);
}

// Never goes on to the running state, so xform_step ignores a right press.
void xform_right_begin(ViewRecord* v, const ToolBehaviour*) { v->drag_state = k_state_pressed; }

void xform_right_end(ViewRecord* v)
{
    // The engine is called when the press ends, and its result is not used.
    if (view_xform_engine.right_click) view_xform_engine.right_click(v, v->drag_tool);
}
