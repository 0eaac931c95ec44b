/*
 * Binds the option pages to the application settings and to the view's transform through tables of
 * pointers and callbacks. The pages call back into the running modal operation, and both a mode
 * change and a preview refresh first copy the marquee's sampling choices into the shared transform
 * session. Removal empties both tables.
 */
#include "app/toolpages.h"

#include "app/modal.h"
#include "app/settings.h"
#include "app/viewhooks.h"
#include "brush/toolrec.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "transform/xformsample.h"
#include "transform/xformsession.h"
#include "ui/movepages.h"
#include "ui/selectpages.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace {

// The marquee, whose options the transform takes: the current tool when it
// is one, else the common tool.
const ToolRecord* marquee_tool()
{
    const ToolRecord* t = tool_current();
    if (t && t->tool_type == TOOL_MARQUEE) return t;
    // Another tool may be current while a transform runs, so the options then come from the first
    // marquee among the common slots.
    for (const ToolSlot& s : tool_common_slots)
        if (s.tool && s.tool->tool_type == TOOL_MARQUEE) return s.tool;
    return nullptr;
}

} // namespace

void tool_pages_transform_resampling()
{
    const ToolRecord* t = marquee_tool();
    if (!t || !xform_session.mesh) return;
    // The transform's samplers are nearest and bilinear; the finer choices
    // (bicubic, Lanczos) take the finer of the two.
    auto sampler = [](u32 v) { return v == 0 ? XFORM_SAMPLE_NEAREST : XFORM_SAMPLE_BILINEAR; };
    // Each choice is mapped on its own: 0 gives nearest, and any other value, such as 2, gives
    // bilinear.
    xform_session.drag_interp = sampler(t->selection.smpldrag);
    xform_session.preview_interp = sampler(t->selection.smplprvw);
    xform_session.apply_interp = sampler(t->selection.smplmode);
}

void tool_pages_app_install()
{
    AppSettings& s = app_settings;
    // Filled by position, so the order must match the struct's members; the pointers lead straight
    // into app_settings.
    tool_page_settings = {&s.selmovf,  &s.immcutf,  &s.immself,      &s.marqdist,   &s.lseldist,
                          &s.zmode,    &s.zdrag,    &s.zoomdist,     &s.enrectzif,  &s.enrectzof,
                          &s.scrubcurposf, &s.scrubvertf, &s.syrmode, &s.syrdragf, view_settings_sync};
    SelectPageShell& p = select_page_shell;
    p = {};
    p.canvas_active = [] { return view_active && view_active->canvas; };
    p.modal_running = [] { return modal_state.number != 0; };
    p.transform_running = [] { return modal_state.number == MODAL_OP_TRANSFORM; };
    p.set_mode = [](u32 mode) {
        // A nonzero result means the mode was refused, and the session's samplers stay untouched.
        if (xform_set_mode(view_active, mode) != 0) return false;
        tool_pages_transform_resampling();
        return true;
    };
    p.preview_refresh = [](bool) {
        // The samplers must be set before the refresh, or the preview would be drawn with the old
        // ones.
        tool_pages_transform_resampling();
        xform_preview_refresh(view_active, tool_current(), 1);
    };
    p.keepinkwidf = &s.keepinkwidf;
    p.modal_commit = [] {
        if (modal_state.number) modal_op_command(IDOK);
    };
    p.stabilizer_update = stabilizer_level_update;
    p.selection_display = [] { view_tool_changed(view_active); };
}

void tool_pages_app_remove()
{
    tool_page_settings = {};
    select_page_shell = {};
}
