// Filter commands and the filter mode's modal operation.
#include "app/filtercmds.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/modal.h"
#include "filters/adjust.h"
#include "filters/blur.h"
#include "filters/filter.h"
#include "filters/morph.h"

namespace {

// The views' main button does nothing on the canvas while a filter runs;
// undo and redo are unavailable.
const ModalOperation k_filter_mode = {6, 0, nullptr, nullptr, filter_mode_finish, nullptr, nullptr, nullptr};

// A function instead of a stored handle, so the main window is looked up at each call.
HWND owner() { return app_main_window; }

bool enter()
{
    // The outcome is judged by the mode in force afterwards: false means another operation, or
    // none, is active and the filter has not got its mode.
    modal_op_enter(MODAL_OP_FILTER, &k_filter_mode);
    return modal_state.number == MODAL_OP_FILTER;
}

// Every code other than IDOK cancels, including IDCANCEL.
void leave(u32 code) { modal_op_leave(code == IDOK ? MODAL_LEAVE_FINISH : MODAL_LEAVE_CANCEL); }

} // namespace

int cmd_selection_dilate(u32, const CommandState*, void*)
{
    // Without a current canvas the command does nothing and still returns 0, as do the other
    // filter commands here.
    if (app_current_canvas) morph_filter_dilation(app_current_canvas);
    return 0;
}

int cmd_selection_erode(u32, const CommandState*, void*)
{
    if (app_current_canvas) morph_filter_erosion(app_current_canvas);
    return 0;
}

int cmd_filter_huesat(u32, const CommandState*, void*)
{
    if (app_current_canvas) filter_huesat_open(app_current_canvas);
    return 0;
}

int cmd_filter_bricon(u32, const CommandState*, void*)
{
    if (app_current_canvas) filter_bricon_open(app_current_canvas);
    return 0;
}

int cmd_filter_blur_gauss(u32, const CommandState*, void*)
{
    if (app_current_canvas) filter_blur_gauss_open(app_current_canvas);
    return 0;
}

void filter_open_outline(Canvas* canvas) { morph_filter_outline(canvas); }

void filter_commands_install()
{
    // The filters reach the main window and the modal state through these four slots, so they must
    // be set before a filter opens. The finished slot goes straight to cmd_reply_refresh.
    filter_host.owner = owner;
    filter_host.enter = enter;
    filter_host.leave = leave;
    filter_host.finished = cmd_reply_refresh;
}

void filter_commands_uninstall()
{
    // Clears the same four slots that the install sets; a slot added there belongs here too.
    filter_host.owner = nullptr;
    filter_host.enter = nullptr;
    filter_host.leave = nullptr;
    filter_host.finished = nullptr;
}
