// The current colours and the redraws after a change.
#include "ui/colour.h"

#include "brush/params.h"
#include "brush/preview.h"
#include "view/dropper.h"
#include "view/viewinput.h"
#include "view/viewwin.h"

namespace {

u32 word(const u8 rgb[3], u8 alpha) { return (u32)alpha << 24 | (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2]; }

void refresh_tool()
{
    if (view_active) view_tool_refresh(view_active);
}

} // namespace

void colour_set_main_rgb(u32 rgb)
{
    brush_colours_set_main(rgb & 0xFFFFFF);
    colour_panel_refresh_all();
}

u32 colour_main_word() { return word(brush_colours.main, brush_colours_drawing_flag()); }

u32 colour_sub_word() { return word(brush_colours.sub, 0xFF); }

// No colour indicator or panel window exists yet: what follows a change is
// the active view's tool (its brush cursor shows the drawing colour).
void colour_indicator_refresh() { refresh_tool(); }

void colour_panel_refresh_all() { refresh_tool(); }

void colour_changed_notify(u32)
{
    brush_preview_refresh();
    refresh_tool();
}

void colour_state_init()
{
    dropper_shell.colour_refresh = [](u32 what) {
        if (what) colour_panel_refresh_all();
        else colour_indicator_refresh();
    };
    dropper_shell.colour_changed = colour_changed_notify;
}

void colour_state_exit()
{
    dropper_shell.colour_refresh = nullptr;
    dropper_shell.colour_changed = nullptr;
}
