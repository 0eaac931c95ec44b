#include "app/toolpages.h"

#include "app/modal.h"
#include "app/settings.h"
#include "app/viewhooks.h"
#include "tools/toolcurrent.h"
#include "transform/xformsession.h"
#include "ui/movepages.h"
#include "ui/selectpages.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

void tool_pages_app_install()
{
    AppSettings& s = app_settings;
    tool_page_settings = {&s.selmovf,  &s.immcutf,  &s.immself,      &s.marqdist,   &s.lseldist,
                          &s.zmode,    &s.zdrag,    &s.zoomdist,     &s.enrectzif,  &s.enrectzof,
                          &s.scrubcurposf, &s.scrubvertf, &s.syrmode, &s.syrdragf, view_settings_sync};
    SelectPageShell& p = select_page_shell;
    p = {};
    p.canvas_active = [] { return view_active && view_active->canvas; };
    p.modal_running = [] { return modal_state.number != 0; };
    p.transform_running = [] { return modal_state.number == MODAL_OP_TRANSFORM; };
    p.set_mode = [](u32 mode) { return xform_set_mode(view_active, mode) == 0; };
    p.preview_refresh = [](bool) { xform_preview_refresh(view_active, tool_current(), 1); };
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
