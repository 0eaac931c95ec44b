/*
 * Keeps the current tool and changes it for bindings, pointer ends, groups and boxes.
 * slot_by_tool_id turns an identity into a slot, and the switches end in tool_make_current, which
 * updates tool_selection and then calls the hooks. binding_set copies custom tool bindings into
 * the current group, and toolbox_apply_current reads them back when a group or box becomes
 * current. tool_selection_reset comes first, as the slot and tool pointers start out null.
 */
#include "tools/toolcurrent.h"

#include "tools/toolbox.h"
#include "tools/toolfiles.h"
#include "tools/toolkeys.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"

ToolSelection tool_selection = {1, nullptr, nullptr, {}, 0, 0, 0};
ToolCurrentHooks tool_current_hooks;

namespace {

bool modal_running() { return tool_current_hooks.modal_running && tool_current_hooks.modal_running(); }

bool is_selection_pen(u32 type)
{
    return type == TOOL_SELPEN || type == TOOL_SELERS || type == TOOL_BSELPEN || type == TOOL_BSELERS;
}

// Falls back to common tool 0, so a switch still has a slot to use when a binding is empty or
// names a slot outside the current group.
ToolSlot* slot_or_first_common(u32 id)
{
    ToolSlot* s = slot_by_tool_id(id);
    return s ? s : &tool_common_slots[0];
}

// The end that end 1 stands for: 2 while the tip holds a selection pen.
u32 eraser_end()
{
    ToolSlot* tip = slot_by_tool_id(tool_selection.bindings[0].current);
    return tip && tip->tool && is_selection_pen(tip->tool->tool_type) ? 2 : 1;
}

// Whether a tool change ends the path being plotted: always for the raster
// tools and the pens and erasers of linework, only when forced for the
// other vector tools.
bool ends_path_plot(u32 type, bool force)
{
    if (type < 32 || type > 49) return true;
    if (type == 34 || type == 35 || type == 39 || type == 40 || type == 45) return true;
    return force;
}

} // namespace

// The empty record is set up before the empty slot and the selection point at it. Both pointers
// are non-null from here on, so readers need no check for "no tool".
void tool_selection_reset()
{
    tool_record_empty_init();
    tool_slot_empty = {};
    tool_slot_empty.tool = &tool_record_empty;
    tool_selection = {};
    tool_selection.box = 1;
    tool_selection.slot = &tool_slot_empty;
    tool_selection.tool = &tool_record_empty;
}

ToolRecord* tool_current() { return tool_selection.tool; }

// Box 0 holds no custom tools, so an index outside 1..3 falls back to box 1.
ToolBox* toolbox_current() { return &toolboxes[tool_selection.box >= 1 && tool_selection.box <= 3 ? tool_selection.box : 1]; }

ToolBinding* tool_binding_current() { return &tool_selection.bindings[tool_selection.end < 3 ? tool_selection.end : 0]; }

// A custom identity is searched only among the cells of the current box's current group: the same
// id can stop resolving after a group or box change. Common identities do not depend on either.
ToolSlot* slot_by_tool_id(u32 id)
{
    const u32 low = id & 0xFFFF;
    if (tool_id_is_custom(id)) {
        ToolGroup* g = toolbox_current()->current_group;
        if (!g) return nullptr;
        for (i32 i = 0; i < g->cell_count; i++)
            if (g->cells[i] && g->cells[i]->slot_id == low) return g->cells[i];
        return nullptr;
    }
    if (tool_id_is_common(id) && low < TOOL_COMMON_COUNT) return &tool_common_slots[low];
    return nullptr;
}

void binding_set(u32 id, u32 mode)
{
    const u32 end = tool_selection.end < 3 ? tool_selection.end : 0;
    ToolBinding& b = tool_selection.bindings[end];
    // With A current and B previous, binding C gives C and A in mode 1, C and B in mode 2, C and C
    // otherwise.
    if (mode == 1) {
        b.previous = b.current;
        b.current = id;
    } else if (mode == 2)
        b.current = id;
    else
        b.current = b.previous = id;
    // A common tool is not written to the group, which keeps the custom tools it last had.
    if (!tool_id_is_custom(id)) return;
    if (ToolGroup* g = toolbox_current()->current_group) {
        g->dirty = 1;
        g->cur_ids[end] = b.current;
        g->prev_ids[end] = b.previous;
    }
}

// A common tool stays bound across a group change. Any other binding, including 0, is replaced by
// the one stored in the group, or by the group's first tool when nothing is stored.
static u32 binding_for_group(u32 bound, u32 group_id, ToolBox* box)
{
    if (tool_id_is_common(bound)) return bound;
    if (group_id) return group_id;
    return group_first_tool_id(box);
}

// The end indexes the arrays unchecked and must be 0..2.
u32 binding_current_for_group(u32 end, ToolBox* box)
{
    const ToolGroup* g = box->current_group;
    return binding_for_group(tool_selection.bindings[end].current, g ? g->cur_ids[end] : 0, box);
}

u32 binding_previous_for_group(u32 end, ToolBox* box)
{
    const ToolGroup* g = box->current_group;
    return binding_for_group(tool_selection.bindings[end].previous, g ? g->prev_ids[end] : 0, box);
}

bool tool_key_matches(u32 id, u32 key)
{
    ToolSlot* s = slot_by_tool_id(id);
    return s && s->tool && s->tool->vkc == key;
}

// An identity without a slot changes nothing, unlike tool_select_by_id, which falls back to
// another tool.
void tool_select_binding(u32 id, u32 mode)
{
    if (modal_running()) return;
    ToolSlot* s = slot_by_tool_id(id);
    if (!s) return;
    binding_set(id, mode);
    tool_make_current(s, true, false);
}

void tool_select_by_id(u32 id, bool force)
{
    if (modal_running()) {
        // The tool stays the same, but force makes tool_make_current run its later steps for it
        // again.
        tool_make_current(tool_selection.slot ? tool_selection.slot : &tool_slot_empty, true, true);
        return;
    }
    ToolSlot* s = slot_by_tool_id(id);
    // A custom tool that is not in the group gives way to the group's first tool, and an empty
    // group to common tool 0.
    if (!s && tool_id_is_custom(id)) s = slot_by_tool_id(group_first_tool_id(toolbox_current()));
    if (!s) s = &tool_common_slots[0];
    tool_make_current(s, true, force);
}

// Slot and tool are compared separately, because a link slot and its target share one record.
// Moving between those two updates the option page and, if asked, the panels, but the steps after
// that run only with force.
void tool_make_current(ToolSlot* slot, bool refresh_panels, bool force)
{
    const ToolCurrentHooks& h = tool_current_hooks;
    ToolSlot* old_slot = tool_selection.slot;
    ToolRecord* old_tool = tool_selection.tool;
    if (slot != old_slot) {
        tool_selection.slot = slot;
        tool_selection.tool = slot && slot->tool ? slot->tool : &tool_record_empty;
        if (h.option_page_show) h.option_page_show(tool_selection.tool, old_slot, force);
        if (refresh_panels && h.panels_refresh) h.panels_refresh(tool_selection.tool);
    }
    ToolRecord* tool = tool_selection.tool;
    if (!force && tool == old_tool) return;
    // Strokes paint with what is bound to the tool's runtime. Bound here, a
    // tool paints with its materials whether or not an option page asks for
    // a preview (which binds too, after a setting changed).
    if (h.materials_bind) h.materials_bind(tool);
    if (h.stabilizer_level_update) h.stabilizer_level_update();
    // The remaining steps act on the active document window, so without one the switch is already
    // complete.
    if (!h.document_active || !h.document_active()) return;
    if (h.view_tool_changed) h.view_tool_changed();
    if (h.path_plot_end && ends_path_plot(tool->tool_type, force)) h.path_plot_end();
    if (h.text_edit_end) h.text_edit_end();
    if (h.selection_outline_sync) h.selection_outline_sync(tool->selection_display);
}

// The requested end is kept apart from the binding in use: with a selection pen on the tip, a
// request for end 1 uses binding 2. toolbox_apply_current needs the request to make that choice
// again.
void pointer_end_switch(u32 end)
{
    tool_selection.requested_end = end;
    const u32 e = end == 1 ? eraser_end() : end;
    tool_selection.end = e < 3 ? e : 0;
    tool_make_current(slot_or_first_common(tool_selection.bindings[tool_selection.end].current), true, false);
}

void tool_switch_for_pointer(u32 end)
{
    end &= 1;
    if (end == tool_selection.reported_end) return;
    // Stored before the refusals below, so further reports of the same end do not try the switch
    // again.
    tool_selection.reported_end = end;
    if (modal_running()) return;
    if (tool_current_hooks.switch_allowed && !tool_current_hooks.switch_allowed()) return;
    pointer_end_switch(end);
}

// Applies the current group's stored bindings to all three ends and selects the tool of the end in
// use. The bindings are written directly rather than through binding_set, so this alone does not
// mark the group dirty.
void toolbox_apply_current(bool force)
{
    ToolBox* box = toolbox_current();
    // A group's tools are read from their files when it is first needed.
    if (box->current_group) group_load_data(box->current_group);
    toolbox_keys_refresh();
    for (u32 e = 0; e < 3; e++) {
        const u32 cur = binding_current_for_group(e, box);
        const u32 prev = binding_previous_for_group(e, box);
        tool_selection.bindings[e].current = cur;
        tool_selection.bindings[e].previous = prev;
    }
    // The tip may just have gained or lost a selection pen, which changes which binding the eraser
    // end uses. This has to follow the loop, since eraser_end reads the tip's binding.
    if (tool_selection.requested_end == 1) tool_selection.end = eraser_end();
    if (tool_current_hooks.tool_panel_repaint) tool_current_hooks.tool_panel_repaint();
    tool_select_by_id(tool_binding_current()->current, force);
}

void toolbox_set_current(u32 box)
{
    if (box < 1 || box > 3) return;
    tool_selection.box = box;
    // Forced, because a common tool can stay current across the box change and the unchanged-tool
    // test would then skip the later steps.
    toolbox_apply_current(true);
}

// A null group applies the current one again; a group of another box is ignored. Neither touches
// prvgid or set_dirty.
u32 group_select(ToolGroup* group, u32 mode)
{
    ToolBox* box = toolbox_current();
    if (!group) {
        toolbox_apply_current(false);
        return box->index;
    }
    if (group->box != box->index) return box->index;
    // Must precede the assignment of current_group, which would lose the group being left.
    if (mode == 1) box->prvgid = box->current_group ? (i32)box->current_group->id : -1;
    else if (mode == 0) box->prvgid = (i32)group->id;
    box->set_dirty = 1;
    box->current_group = group;
    box->curgid = group->id;
    toolbox_apply_current(false);
    return box->index;
}

// Skips the panel refresh, though the option page hook still runs when the slot changes.
void tool_grid_init(u32 id) { tool_make_current(slot_or_first_common(id), false, false); }
