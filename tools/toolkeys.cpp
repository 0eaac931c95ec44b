// Tool and tool group selection by key.
#include "tools/toolkeys.h"

#include <string.h>

ToolBoxKeys toolbox_keys = {0, {}, 0, {}, -1, -1};
ToolSlot tool_slots[2];
u32 tool_pointer_kind_applied;
u32 tool_pointer_kind_reported;
ToolKeyHooks toolkey_hooks;

ToolSlot* tool_slot_current() { return &tool_slots[tool_pointer_kind_applied & 1]; }

ToolKeyGroup* toolbox_group_by_id(i32 id)
{
    for (u32 i = 0; i < toolbox_keys.group_count; i++)
        if (toolbox_keys.groups[i].id == id) return &toolbox_keys.groups[i];
    return nullptr;
}

u32 tool_find_by_key(u32 current, u32 vk)
{
    // The order searched: common tools, then the current group's tools.
    const ToolKeyTool* lists[2] = {toolbox_keys.common, nullptr};
    u32 counts[2] = {toolbox_keys.common_count, 0};
    if (ToolKeyGroup* g = toolbox_group_by_id(toolbox_keys.current_group)) {
        lists[1] = g->tools;
        counts[1] = g->tool_count;
    }
    bool past = current == 0;
    for (u32 l = 0; l < 2; l++)
        for (u32 i = 0; i < counts[l]; i++) {
            const ToolKeyTool& t = lists[l][i];
            if (!past) {
                past = t.id == current;
                continue;
            }
            if (t.key == vk) return t.id;
        }
    return 0;
}

ToolKeyGroup* group_find_by_key(i32 current, u32 vk)
{
    bool past = current == -1;
    for (u32 i = 0; i < toolbox_keys.group_count; i++) {
        ToolKeyGroup& g = toolbox_keys.groups[i];
        if (!past) {
            past = g.id == current;
            continue;
        }
        if (g.key == vk) return &g;
    }
    return nullptr;
}

static bool toolkeys_modal() { return toolkey_hooks.modal_running && toolkey_hooks.modal_running(); }

void tool_select(u32 id, u32 mode)
{
    if (toolkeys_modal() || !id) return;
    ToolSlot* s = tool_slot_current();
    if (s->current == id) return;
    if (mode == 1) s->previous = s->current;
    s->current = id;
}

void group_select(ToolKeyGroup* group, u32 mode)
{
    if (toolkeys_modal() || !group) return;
    if (group->id != toolbox_keys.current_group) {
        if (mode == 1) toolbox_keys.previous_group = toolbox_keys.current_group;
        toolbox_keys.current_group = group->id;
    }
    if (group->tool_count) tool_slot_current()->current = group->tools[0].id;
}

void tool_apply_pointer_kind(u32 kind)
{
    tool_pointer_kind_applied = kind & 1;
}

void toolbox_keys_refresh()
{
    u32* table = toolkey_hooks.key_table;
    if (!table) return;
    for (u32 i = 0; i < 8 * 256; i++) table[i] &= ~TOOLKEY_BIT;
    auto mark = [table](u32 vk) {
        if (vk && vk < 256) table[vk] |= TOOLKEY_BIT;
    };
    for (u32 i = 0; i < toolbox_keys.group_count; i++) mark(toolbox_keys.groups[i].key);
    for (u32 i = 0; i < toolbox_keys.common_count; i++) mark(toolbox_keys.common[i].key);
    if (ToolKeyGroup* g = toolbox_group_by_id(toolbox_keys.current_group))
        for (u32 i = 0; i < g->tool_count; i++) mark(g->tools[i].key);
}

void toolbox_keys_clear()
{
    memset(&toolbox_keys, 0, sizeof toolbox_keys);
    toolbox_keys.current_group = toolbox_keys.previous_group = -1;
    memset(tool_slots, 0, sizeof tool_slots);
    tool_pointer_kind_applied = tool_pointer_kind_reported = 0;
}
