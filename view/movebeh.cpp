// Resolution, layer pick and the drag of the move behaviours.
#include "view/movebeh.h"

#include <cmath>

#include "document/canvas.h"
#include "document/session.h"
#include "history/movesession.h"
#include "view/behaviour.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

// Turns a press on the canvas into one of the move kinds and runs its drag as a small state
// machine kept in the view's drag_state. The resolvers choose the kind from the floating state,
// the selection and the settings. move_begin arms the drag detector, and move_step then advances
// from pressed to waiting to running, or to failed. Positions reach the shared
// current_drag_session as packed pairs of whole canvas pixels, and drag_session_end closes that
// session.
ViewMoveSettings view_move_settings;

namespace {

constexpr u32 k_state_pressed = 2, k_state_waiting = 4, k_state_running = 5, k_state_failed = 9;

bool floating(const ViewRecord* v) { return v && v->canvas && v->canvas->float_state != 0; }
bool selection(const ViewRecord* v) { return v && v->canvas && v->canvas->selection_has_content != 0; }

// The canvas sample rounded to whole pixels.
u64 rounded(const ViewRecord* v)
{
    return move_pack((i32)std::lround(v->sample_canvas.x), (i32)std::lround(v->sample_canvas.y));
}

i32 client_x(const ViewRecord* v) { return (i32)std::floor(v->sample_view.x + v->centre_x); }
i32 client_y(const ViewRecord* v) { return (i32)std::floor(v->sample_view.y + v->centre_y); }

void push(ViewRecord* v, u64 position)
{
    // The session is gone when another view's close ended the drag.
    if (!current_drag_session || move_drag_push(current_drag_session, position) < 0) v->drag_state = k_state_failed;
}

} // namespace

// x goes through u32 first, so a negative value does not spread its sign into y: (-1, 2) packs to
// 0x00000002FFFFFFFF.
u64 move_pack(i32 x, i32 y) { return (u64)(u32)y << 32 | (u32)x; }

// A floating selection wins over the settings. A selection is moved as an outline unless immcutf
// asks for its pixels to be cut.
u32 move_resolve_tool(ToolRecord*, u32, ViewRecord* v)
{
    const ViewMoveSettings& s = view_move_settings;
    if (floating(v)) return BK_MOVE_FLOAT;
    if (selection(v)) {
        if (!s.immcutf) return BK_MOVE_SELECTION;
        return s.immself ? BK_PICK_CUT_MOVE : BK_CUT_MOVE;
    }
    return s.immself ? BK_PICK_MOVE : BK_MOVE_LAYER;
}

u32 move_resolve_ctrl(ToolRecord*, u32, ViewRecord* v)
{
    if (floating(v)) return BK_MOVE_FLOAT;
    if (view_move_settings.selmovf) return selection(v) ? BK_PICK_CUT_MOVE : BK_PICK_MOVE;
    return selection(v) ? BK_CUT_MOVE : BK_MOVE_LAYER_CTRL;
}

u32 move_resolve_selection(ToolRecord*, u32, ViewRecord* v) { return floating(v) ? BK_MOVE_FLOAT : BK_MOVE_SELECTION; }

u32 move_resolve_pick(ToolRecord*, u32, ViewRecord* v)
{
    if (floating(v)) return BK_MOVE_FLOAT;
    return selection(v) ? BK_PICK_CUT_MOVE : BK_PICK_MOVE;
}

u32 pick_layer_press(ViewRecord*, ToolRecord*, ToolPointerState* state, u32)
{
    if (state && state->hit_layer_id && view_input_shell.command)
        view_input_shell.command(MOVE_CMD_SELECT_LAYER, (i32)state->hit_layer_id);
    return 0;
}

void move_begin(ViewRecord* v, const ToolBehaviour*)
{
    // This must precede move_step, which records the start position only in the pressed state.
    v->drag_state = k_state_pressed;
    const bool pick = v->behaviour_kind == BK_PICK_MOVE || v->behaviour_kind == BK_PICK_CUT_MOVE;
    const i32 distance = pick ? view_move_settings.lseldist : view_move_settings.marqdist;
    drag_detect_begin(&v->drag_detector, v->window, client_x(v), client_y(v), distance);
    move_step(v);
}

void move_step(ViewRecord* v)
{
    switch (v->drag_state) {
    case k_state_pressed:
        v->drag_start[0] = (double)std::lround(v->sample_canvas.x);
        v->drag_start[1] = (double)std::lround(v->sample_canvas.y);
        v->drag_state = k_state_waiting;
        break;
    case k_state_waiting: {
        // Until the pointer has gone the set distance the state stays waiting, so a plain click
        // opens no session.
        if (drag_detect_check(&v->drag_detector, client_x(v), client_y(v)) == 0) return;
        const u64 start = move_pack((i32)v->drag_start[0], (i32)v->drag_start[1]);
        if (!v->canvas || move_drag_start(&current_drag_session, v->canvas, start, v->behaviour_kind) < 0) {
            v->drag_state = k_state_failed;
            return;
        }
        v->drag_state = k_state_running;
        view_autoscroll_start(v, nullptr);
        const u64 now = rounded(v);
        // The session starts at the press position, so the distance covered during detection is
        // pushed at once instead of being lost.
        if (now != start) push(v, now);
        break;
    }
    case k_state_running: push(v, rounded(v)); break;
    }
}

void drag_session_end(ViewRecord* v)
{
    // A drag still pressed or waiting has no session of its own to end.
    if (v->drag_state != k_state_running && v->drag_state != k_state_failed) return;
    session_drag_end(&current_drag_session);
}
