// Brush size steps, the pressure curve switch and the path pick.
#include "app/toolcmds.h"

#include "brush/preview.h"
#include "brush/toolrec.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/brushpage.h"
#include "view/vectorbeh.h"
#include "view/viewwin.h"

namespace {

ToolRecord* brush_tool()
{
    ToolRecord* t = tool_current();
    return t && t->tool_class == TOOL_CLASS_BRUSH ? t : nullptr;
}

// Follow-up to a size change: marks the tool, redraws the brush preview, then notifies the views
// through a hook that may be null.
void tool_changed(ToolRecord* tool)
{
    tool_mark_modified(tool);
    brush_preview_refresh();
    if (tool_current_hooks.view_tool_changed) tool_current_hooks.view_tool_changed();
}

} // namespace

void cmd_brush_size_step(int direction)
{
    ToolRecord* tool = brush_tool();
    if (!tool || direction == 0) return;
    const u32 entries = brush_size_entries(tool->tool_type);
    const u32 size = tool->brush.cursize;
    u32 next = size;
    if (direction > 0) {
        // The first entry above the size is the nearest larger one only while the table ascends.
        // With neighbouring entries 10 and 12, say, a size of 11 goes up to 12 and down to 10.
        for (u32 i = 0; i < entries; i++)
            if (brush_size_table[i] > size) {
                next = brush_size_table[i];
                break;
            }
    } else {
        // The test comes before the decrement, so the body never sees a wrapped unsigned index: 3
        // entries are visited as 2, 1, 0.
        for (u32 i = entries; i-- > 0;)
            if (brush_size_table[i] < size) {
                next = brush_size_table[i];
                break;
            }
    }
    // No entry lies beyond the size in this direction.
    if (next == size) return;
    // Through the option page's setter, so its size slider follows (a
    // pixel tool stays at its lower bound).
    brush_size_set(tool, next);
    // The setter may leave the size as it was; the tool then stays unmarked.
    if (tool->brush.cursize != size) tool_changed(tool);
}

int cmd_brush_size_pattern(u32 id, const CommandState*, void*)
{
    // Any id other than 0x20209 steps up.
    cmd_brush_size_step(id == 0x20209 ? -1 : 1);
    return 0;
}

int cmd_pressure_curve_toggle(u32, const CommandState*, void*)
{
    ToolRecord* tool = brush_tool();
    if (!tool) return 0;
    tool->brush.prscurvv = !tool->brush.prscurvv;
    tool_mark_modified(tool);
    if (tool_current_hooks.panels_refresh) tool_current_hooks.panels_refresh(tool);
    return 0;
}

int cmd_path_pick(u32, const CommandState*, void*)
{
    cmd_pick_path_info(view_active);
    return 0;
}
