// The layer transform in the program.
#include "app/xformcmds.h"

#include "app/layercmds.h"
#include "app/modal.h"
#include "app/toolpages.h"
#include "app/uitext.h"
#include "ui/optpage.h"
#include "ui/selectpages.h"
#include "document/session.h"
#include "tools/toolcurrent.h"
#include "transform/xformsession.h"
#include "view/behaviour.h"
#include "view/viewwin.h"

namespace {

// While the transform runs the views' buttons steer its frame (kinds 32 and
// 33), and Undo and Redo step through the frame's own states.
const ModalOperation k_transform = {
    BK_TRANSFORM,
    BK_TRANSFORM_RIGHT,
    nullptr,
    [] {
        xform_modal_leave();
        // No transform, no mode: the option page's mode radios all off.
        optpage_radio_clear(MQ_ID_TFOP_FREE);
    },
    xform_modal_finish,
    xform_undo_state,
    [](u32, u32, void*, Canvas*) { xform_mesh_undo(); },
    [](u32, u32, void*, Canvas*) { xform_mesh_redo(); },
};

} // namespace

void xform_app_install()
{
    xform_engine_install();
    xform_shell.modal_enter = [] { modal_op_enter(MODAL_OP_TRANSFORM, &k_transform); };
    xform_shell.busy = [] { return !session_none_blocking(); };
    xform_shell.mode_shown = [](u32 mode) { optpage_radio(MQ_ID_TFOP_FREE + (i32)mode - 1); };
    layer_motion_hooks.transform_set_mode = [](u32 mode) {
        if (xform_set_mode(view_active, mode) != 0) return false;
        tool_pages_transform_resampling();
        return true;
    };
    layer_motion_hooks.transform_nudge = [](i32 dx, i32 dy) { xform_nudge(view_active, tool_current(), dx, dy); };
    layer_motion_hooks.transform_turn = [](u32 code) { xform_flip_rotate(view_active, tool_current(), code); };
    // Layer > Transform runs the Freeform mode: the option page's mode
    // radios show it (the option controls' ids are their text ids).
    layer_motion_hooks.transform_option_select = [](const wchar_t* key) {
        if (const StringId id = ui_text_id(key)) optpage_radio((i32)id);
    };
}

void xform_app_remove()
{
    layer_motion_hooks.transform_set_mode = nullptr;
    layer_motion_hooks.transform_nudge = nullptr;
    layer_motion_hooks.transform_turn = nullptr;
    layer_motion_hooks.transform_option_select = nullptr;
    xform_shell = {};
    xform_engine_remove();
}
