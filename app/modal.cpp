// Entering and leaving the modal operation and switching the user interface
// into and out of the mode.
#include "app/modal.h"

#include "app/app.h"
#include "app/keys.h"
#include "document/session.h"

// Holds the single modal slot and reaches views and panels through hooks that may be null.
// Entering ends the canvas input, runs the operation's enter callback and then fills the slot; a
// request made during a view drag waits in the pending pair until modal_op_drag_ended(). Leaving
// calls finish, flushes the sessions, clears the slot and only then calls leave.
ModalState modal_state;
ModalHooks modal_hooks;

static void end_canvas_input(Canvas* canvas)
{
    if (modal_hooks.end_canvas_input) modal_hooks.end_canvas_input(canvas);
}

static HWND active_view_window() { return modal_hooks.active_view_window ? modal_hooks.active_view_window() : nullptr; }

// Number 0 means idle, and the masks, frame controls and repaint follow from it. The state is
// written first, so the hooks and the immediate repaint already meet the new one.
void modal_op_set(u32 number, const ModalOperation* operation)
{
    modal_state.number = number;
    modal_state.operation = operation;
    app_state.modal_op_active = number;
    bool running = number != 0;
    if (modal_hooks.set_frame_state) {
        if (HWND view = active_view_window())
            modal_hooks.set_frame_state(view, running ? MODAL_VIEW_MASK_RUNNING : MODAL_MASK_IDLE);
        if (app_main_window)
            modal_hooks.set_frame_state(app_main_window, running ? MODAL_MAIN_MASK_RUNNING : MODAL_MASK_IDLE);
    }
    if (modal_hooks.refresh_canvas_state) modal_hooks.refresh_canvas_state();
    if (modal_hooks.enable_frame_controls) modal_hooks.enable_frame_controls(!running);
    if (app_main_window) RedrawWindow(app_main_window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void modal_op_enter(u32 number, const ModalOperation* operation)
{
    if (!app_current_canvas) return;
    end_canvas_input(app_current_canvas);
    if (operation && operation->enter) operation->enter();
    modal_op_set(number, operation);
}

void modal_op_leave(u32 code)
{
    // The flush below runs a message loop: an Esc, a timer or the operation's
    // own button that reaches us meanwhile must not finish it a second time.
    static bool leaving;
    const ModalOperation* op = modal_state.operation;
    if (leaving || !modal_state.number || !active_view_window()) return;
    leaving = true;
    // The destructor clears the flag on return, after leave and the last hook, so a nested call
    // from either is refused too.
    struct Reset {
        ~Reset() { leaving = false; }
    } reset;
    // The slot is still filled while finish runs; a code other than MODAL_LEAVE_FINISH counts as a
    // cancel.
    if (op && op->finish) op->finish(code == MODAL_LEAVE_FINISH);
    // The operation's last sessions run before the mode is dropped.
    session_flush();
    modal_op_set(0, nullptr);
    if (op && op->leave) op->leave();
    keys_reset(true);
    if (modal_hooks.view_tool_refresh) modal_hooks.view_tool_refresh();
}

void modal_op_request(u32 number, const ModalOperation* operation)
{
    // Without a running drag the request is dropped, not entered at once.
    if (!app_current_canvas || !active_view_window() || !modal_hooks.view_drag_running ||
        !modal_hooks.view_drag_running())
        return;
    end_canvas_input(app_current_canvas);
    modal_state.pending_number = number;
    modal_state.pending = operation;
}

void modal_op_drag_ended()
{
    // Copied and cleared before entering, so the request cannot be entered twice.
    u32 number = modal_state.pending_number;
    const ModalOperation* op = modal_state.pending;
    modal_state.pending_number = 0;
    modal_state.pending = nullptr;
    if (number) modal_op_enter(number, op);
}

bool modal_op_command(WPARAM wp)
{
    u32 id = LOWORD(wp);
    if (!modal_state.number || (id != IDOK && id != IDCANCEL)) return false;
    modal_op_leave(id == IDOK ? MODAL_LEAVE_FINISH : MODAL_LEAVE_CANCEL);
    return true;
}
