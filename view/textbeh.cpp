// Text tool behaviours: kind filter, hover requests and the press.
#include "view/textbeh.h"

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/session.h"
#include "view/movebeh.h"
#include "view/overlay.h"
#include "view/selbeh.h"
#include "view/vectorbeh.h"
#include "view/viewinput.h"
#include "view/viewrender.h"
#include "view/viewrecord.h"

namespace {

// Decides what a press with the text tool becomes and runs the drags that make texts, text frames
// and shape rectangles. text_kind_filter picks the kind from the hover hit; the begin functions
// then store the press point in drag_start and set drag_state, and the end functions turn the
// dragged rectangle into a call to view_vector_engine or view_input_shell. The overlay and the end
// both go through shaped_rect, so the rectangle drawn and the one made follow the same rules.
// Hooks are tested before each call and may be unset.
bool editing(ViewRecord* v) { return v && view_input_shell.text_editing && view_input_shell.text_editing(v); }

// The caret of the edited text shows (in its visible phase, not hidden).
bool caret_shown(const ViewRecord* v) { return v->caret_phase == 1 && !v->caret_hidden; }

// The two frame layouts make a frame text from a dragged rectangle.
bool frame_layout(const ToolRecord* t) { return t->text.layout == 4 || t->text.layout == 8; }

// Values of drag_state. The caret drag starts at 2 and goes to 5 or 9; the rectangle and point
// drags start at 5 directly.
constexpr u32 k_state_begin = 2, k_state_running = 5, k_state_region = 8, k_state_failed = 9;
constexpr i32 k_list_tool = 14;

// The dragged rectangle as it stands, its corners snapped to the grid; true
// when centred on the press.
bool shaped_rect(ViewRecord* v)
{
    const double now[2] = {v->sample_canvas.x, v->sample_canvas.y};
    // Fills v->drag_rect, which the snap below then adjusts in place, so the two calls keep this
    // order.
    const bool centred = drag_rect(v, v->drag_start, now, false, true, true);
    drag_rect_snap(v);
    return centred;
}

bool ending(const ViewRecord* v)
{
    return v->drag_state == k_state_running || v->drag_state == k_state_region || v->drag_state == k_state_failed;
}

ToolRecord* drag_tool(ViewRecord* v) { return v->drag_tool ? v->drag_tool : behaviour_current_tool(); }

} // namespace

// Position 0 is the case where a left press off a text frame makes new text: layout 4 or 8 gives
// BK_TEXT_NEW_FRAME, another layout BK_TEXT_NEW. Over a frame the left button keeps the kind
// passed in.
u32 text_kind_filter(ViewRecord* v, ToolRecord* tool, u32 position, u32 button, u32 kind)
{
    if (!tool || tool->tool_class != TOOL_CLASS_TEXT) return kind;
    if (button == BUTTON_MIDDLE) return 0;
    const bool over_frame = v && v->ptrstate.hit_source == HIT_TEXT_FRAME;
    if (button == BUTTON_RIGHT) return over_frame ? 0 : kind;
    if (button == BUTTON_LEFT && position == 0 && !over_frame)
        return frame_layout(tool) ? (u32)BK_TEXT_NEW_FRAME : (u32)BK_TEXT_NEW;
    return kind;
}

void text_prepare(ViewRecord* v, ToolRecord* tool, ToolPointerState* state, u32)
{
    // 0x60 is 0x20 plus 0x40, so the extra bit is there only while the caret shows.
    if (editing(v)) state->overlay_flags |= caret_shown(v) ? 0x60u : 0x20u;
    // Exactly one of the two bits is added; a null tool gets 0x100.
    state->hit_flags |= tool && tool->text.penetlayf ? 0x200u : 0x100u;
}

u32 text_prepare_drag(ViewRecord* v, ToolRecord*, ToolPointerState*, u32)
{
    if (!editing(v)) return 0;
    return caret_shown(v) ? 0x60u : 0x20u;
}

u32 text_press(ViewRecord* v, ToolRecord*, ToolPointerState* state, u32)
{
    if (!v || !state || state->hit_source != HIT_TEXT_FRAME) return 0;
    // The frame's layer; the one being edited is the current layer.
    const u32 id = state->hit_path_id;
    // Stays null when no text is edited, and then a press on a frame with a nonzero id sends the
    // select command. A press in the layer being edited sends none.
    const Layer* edited = editing(v) && v->canvas ? v->canvas->current_layer : nullptr;
    if (id && !(edited && edited->id == id) && view_input_shell.command)
        view_input_shell.command(TEXT_CMD_SELECT_LAYER, (i32)id);
    return 0;
}

void text_edit_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_begin;
    v->drag_start[0] = v->sample_canvas.x;
    v->drag_start[1] = v->sample_canvas.y;
    // Opens the session at the press itself instead of waiting for the first move.
    text_edit_step(v);
}

void text_edit_step(ViewRecord* v)
{
    const ViewInputShell& sh = view_input_shell;
    if (v->drag_state == k_state_begin) {
        // The hook reports success with 0. A missing canvas or hook counts as a refusal and leads
        // to state 9.
        const bool ok = v->canvas && sh.text_drag_begin &&
                        sh.text_drag_begin(&current_drag_session, v->canvas, v->drag_start[0], v->drag_start[1],
                                           behaviour_modifiers_latched()) == 0;
        v->drag_state = ok ? k_state_running : k_state_failed;
        return;
    }
    // State 9 is final for the steps: once a begin or move has failed, later samples are ignored.
    if (v->drag_state != k_state_running) return;
    if (!sh.text_drag_move || sh.text_drag_move(current_drag_session, v->sample_canvas.x, v->sample_canvas.y) != 0)
        v->drag_state = k_state_failed;
}

void rect_drag_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_running;
    v->drag_start[0] = v->sample_canvas.x;
    v->drag_start[1] = v->sample_canvas.y;
}

RECT* shape_rect_overlay(ViewRecord* v, ToolRecord*, ToolPointerState*, u32, RECT* out)
{
    if (v->drag_state != k_state_running || !v->render || !v->render->overlays_staged) return nullptr;
    const bool centred = shaped_rect(v);
    const Vec2 a = {v->drag_rect[0][0], v->drag_rect[0][1]}, b = {v->drag_rect[1][0], v->drag_rect[1][1]};
    // The clear and the add share one lock, so another holder of it cannot find the list emptied
    // in between.
    view_render_lock();
    overlay_clear(v->render->overlays_staged, k_list_tool);
    overlay_add_rect(v->render->overlays_staged, k_list_tool, a, b, 1.0, 0x4000, 0xE0000000u);
    view_render_unlock();
    return view_drag_extent(v, centred, out);
}

void shape_rect_end(ViewRecord* v)
{
    if (!ending(v) || !v->canvas) return;
    // Computed again from the last sample, which may be newer than the one the overlay drew.
    shaped_rect(v);
    // The corners in drag order: a rectangle dragged backwards mirrors the shape.
    const i32 r[4] = {(i32)v->drag_rect[0][0], (i32)v->drag_rect[0][1], (i32)v->drag_rect[1][0],
                      (i32)v->drag_rect[1][1]};
    if (view_vector_engine.shape_new_from_rect) view_vector_engine.shape_new_from_rect(v->canvas, drag_tool(v), r);
}

void text_point_begin(ViewRecord* v, const ToolBehaviour*)
{
    v->drag_state = k_state_running;
    v->drag_start[0] = v->sample_canvas.x;
    v->drag_start[1] = v->sample_canvas.y;
    // The cast drops the fraction, so a press at 10.7, 20.2 makes the empty rectangle 10, 20, 10,
    // 20.
    const double x = (double)(i32)v->drag_start[0], y = (double)(i32)v->drag_start[1];
    const double r[4] = {x, y, x, y};
    if (v->canvas && view_input_shell.text_new) view_input_shell.text_new(v->canvas, drag_tool(v), r);
}

void text_frame_end(ViewRecord* v)
{
    if (!ending(v) || !v->canvas) return;
    // A click that never moved makes an empty frame at the click: the
    // outward snapping would give it one pixel.
    if (v->sample_canvas.x == v->drag_start[0] && v->sample_canvas.y == v->drag_start[1]) {
        const double x = (double)(i32)v->drag_start[0], y = (double)(i32)v->drag_start[1];
        const double r[4] = {x, y, x, y};
        if (view_input_shell.text_new) view_input_shell.text_new(v->canvas, drag_tool(v), r);
        return;
    }
    shaped_rect(v);
    const double x0 = v->drag_rect[0][0], y0 = v->drag_rect[0][1], x1 = v->drag_rect[1][0], y1 = v->drag_rect[1][1];
    // Sorted to left, top, right, bottom, unlike in shape_rect_end: a drag from 50, 40 to 10, 20
    // gives 10, 20, 50, 40.
    const double r[4] = {(double)(i32)(x0 < x1 ? x0 : x1), (double)(i32)(y0 < y1 ? y0 : y1),
                         (double)(i32)(x0 < x1 ? x1 : x0), (double)(i32)(y0 < y1 ? y1 : y0)};
    if (view_input_shell.text_new) view_input_shell.text_new(v->canvas, drag_tool(v), r);
}
