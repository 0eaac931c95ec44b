/*
 * Builds a small tool model in memory for tests: the common tools and boxes 1 to 3, each with its
 * default group last in the order. toolfix_start_empty has to run before groups are added to a box
 * and tools to a group, and it clears an earlier model through toolfix_stop. Adding a group or a
 * tool refreshes the box's shown groups.
 */
#include "tools/tests/support/toolfix.h"

#include <gtest/gtest.h>
#include <string.h>

#include "tools/toolcurrent.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"

void toolfix_start_empty()
{
    toolfix_stop();
    tool_selection_reset();
    common_tools_init();
    for (ToolSlot& s : tool_common_slots)
        if (s.tool) s.tool->vkc = 0;
    for (u32 b = 1; b <= 3; b++) {
        ASSERT_EQ(toolbox_init(&toolboxes[b], b), 0);
        ToolBox& box = toolboxes[b];
        box.order[box.group_count++] = box.default_group;
        box.default_group->data_loaded = 1;
        box.current_group = box.default_group;
        toolbox_update_shown(&box);
    }
}

void toolfix_stop()
{
    // The selection points into the model freed below, so it is cleared first.
    tool_selection.slot = nullptr;
    tool_selection.tool = nullptr;
    common_tools_free();
    for (u32 b = 1; b <= 3; b++) toolbox_free(&toolboxes[b]);
}

ToolGroup* toolfix_add_group(u32 box_index, u32 id, u32 key)
{
    ToolBox& box = toolboxes[box_index];
    ToolGroup* g = group_new(&box, id);
    if (!g) return nullptr;
    g->vkc = (u8)key;
    g->data_loaded = 1; // its tools are made in memory
    list_append(&box.groups, g);
    // The default group stays last.
    box.order[box.group_count - 1] = g;
    // With the order A, default, a new group B takes index 1 and the default group moves to index
    // 2.
    box.order[box.group_count++] = box.default_group;
    toolbox_update_shown(&box);
    return g;
}

u32 toolfix_add_tool(ToolGroup* group, u32 type, u32 key)
{
    ToolBox& box = toolboxes[group->box];
    ToolRecord* tool = tool_record_new(box.index, 0);
    EXPECT_NE(tool, nullptr);
    if (!tool) return 0;
    EXPECT_EQ(tool_params_create(tool, type, 0, true), 0);
    ToolSlot* s = slot_new_for_tool(&box, tool, false);
    EXPECT_NE(s, nullptr);
    if (!s) return 0;
    // The slot's id exists only once the slot is made, so the record receives it here.
    tool->slot_id = s->slot_id;
    tool->vkc = (u8)key;
    tool->loaded = 1;
    i32 cell = 0;
    while (group->cells[cell]) cell++;
    group->cells[cell] = s;
    slot_ref(s);
    group_trim(group, TOOLGROUP_CELLS);
    toolbox_update_shown(&box);
    return tool_slot_identity(s);
}

void toolfix_set_current_group(ToolGroup* group)
{
    ToolBox& box = toolboxes[group->box];
    box.current_group = group;
    // The box holds its current group both as a pointer and as an id, so both change together.
    box.curgid = group->id;
}
