#include "tools/tooledit.h"

#include "tools/toolbox.h"
#include "tools/toolcurrent.h"

namespace {

void panel_repaint()
{
    if (tool_current_hooks.tool_panel_repaint) tool_current_hooks.tool_panel_repaint();
}

} // namespace

bool toolbox_move_group(ToolBox* box, i32 from, i32 to)
{
    const i32 n = box->group_count;
    if (!box->order || from == to || from < 0 || from >= n || to < 0 || to > n) return false;
    ToolGroup* moving = box->order[from];
    // The default group is the last of the order, whatever moves.
    const bool default_last = box->order[n - 1] && box->order[n - 1]->id == 0;
    if (!moving || moving->id == 0 || (default_last && to == n)) return false;
    // Before the group that was at to: one place less once the group left
    // a place above it.
    const i32 at = to > from ? to - 1 : to;
    if (at == from) return false;
    if (at > from)
        for (i32 i = from; i < at; i++) box->order[i] = box->order[i + 1];
    else
        for (i32 i = from; i > at; i--) box->order[i] = box->order[i - 1];
    box->order[at] = moving;
    box->set_dirty = 1;
    panel_repaint();
    return true;
}

bool group_move_slot(i32 from, i32 to)
{
    ToolGroup* g = toolbox_current()->current_group;
    if (!g || !g->cells || from == to || from < 0 || to < 0 || from >= g->cell_count || to >= g->cell_count) return false;
    ToolSlot* moving = g->cells[from];
    if (!moving) return false;
    g->cells[from] = nullptr;
    i32 empty = to;
    while (empty < g->cell_count && g->cells[empty]) empty++;
    if (empty >= g->cell_count) {
        g->cells[from] = moving;
        return false;
    }
    for (i32 i = empty; i > to; i--) g->cells[i] = g->cells[i - 1];
    g->cells[to] = moving;
    g->dirty = 1;
    group_trim(g, TOOLGROUP_CELLS);
    panel_repaint();
    return true;
}
