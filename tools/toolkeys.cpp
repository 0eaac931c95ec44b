// Tool and tool group selection by key.
#include "tools/toolkeys.h"

#include "tools/toolbox.h"
#include "tools/toolcurrent.h"

// Finds tools and groups by shortcut key, stores keys on them and marks the keys in use in the
// shortcut table. The searches keep no position: the caller passes the id of the last match to get
// the next one, and 0 or null ends the run without wrapping round. The setters change only the
// record, so the table keeps its old marks until toolbox_keys_refresh runs.
ToolKeyHooks toolkey_hooks;
bool (*toolkey_assignable)(u32 vk);

namespace {

u32 group_tool_after(ToolGroup* g, i32 from, u32 vk)
{
    if (!g) return 0;
    for (i32 i = from; i < g->cell_count; i++) {
        ToolSlot* s = g->cells[i];
        if (s && s->tool && s->tool->vkc == vk) return tool_slot_identity(s);
    }
    return 0;
}

} // namespace

u32 tool_find_by_key(u32 after, u32 vk)
{
    // Key 0 stands for no key; without this check it would match tools that have none.
    if (!vk) return 0;
    ToolGroup* g = toolbox_current()->current_group;
    i32 common_from;
    // The low 16 bits of a common tool's id are its index: after index 4 the search resumes at 5.
    if (after == 0) common_from = 0;
    else if (tool_id_is_common(after) && (after & 0xFFFF) < TOOL_COMMON_COUNT) common_from = (i32)(after & 0xFFFF) + 1;
    else if (tool_id_is_custom(after)) {
        if (!g) return 0;
        // A match in cell 2 resumes at cell 3; a slot no longer in the current group ends the
        // search.
        for (i32 i = 0; i < g->cell_count; i++)
            if (g->cells[i] && g->cells[i]->slot_id == (after & 0xFFFF)) return group_tool_after(g, i + 1, vk);
        return 0;
    } else
        return 0;
    for (u32 i = (u32)common_from; i < TOOL_COMMON_COUNT; i++) {
        const ToolSlot& s = tool_common_slots[i];
        if (s.tool && s.tool->vkc == vk) return tool_slot_identity(&s);
    }
    return group_tool_after(g, 0, vk);
}

ToolGroup* group_find_by_key(i32 after, u32 vk)
{
    ToolBox* box = toolbox_current();
    i32 from = 0;
    if (after != -1) {
        const i32 at = toolbox_group_index(box, (u32)after, nullptr);
        if (at < 0 || at >= box->shown_count) return nullptr;
        from = at + 1;
    }
    for (i32 i = from; i < box->shown_count; i++)
        if (box->order[i] && box->order[i]->vkc == vk) return box->order[i];
    return nullptr;
}

static u8 assignable_key(u32 vk)
{
    // The key is kept in one byte: 0x141 would be cut to 0x41, a different key.
    if (vk > 255) return 0;
    if (toolkey_assignable && !toolkey_assignable(vk)) return 0;
    return (u8)vk;
}

void group_set_key(ToolGroup* group, u32 vk) { group->vkc = assignable_key(vk); }

void tool_set_key(ToolRecord* tool, u32 vk) { tool->vkc = assignable_key(vk); }

void toolbox_keys_refresh()
{
    u32* table = toolkey_hooks.key_table;
    if (!table) return;
    // Clearing first drops the marks of keys no longer used; the other bits of each entry stay.
    for (u32 i = 0; i < 256; i++) table[i] &= ~TOOLKEY_BIT;
    // A key read from a tool file is stored as it was written: one that no
    // key capture would take is no tool key.
    auto mark = [table](u32 vk) {
        if (vk && vk < 256 && (!toolkey_assignable || toolkey_assignable(vk))) table[vk] |= TOOLKEY_BIT;
    };
    ToolBox* box = toolbox_current();
    for (i32 i = 0; i < box->shown_count; i++)
        if (box->order && box->order[i]) mark(box->order[i]->vkc);
    if (ToolGroup* g = box->current_group)
        for (i32 i = 0; i < g->cell_count; i++)
            if (g->cells[i] && g->cells[i]->tool) mark(g->cells[i]->tool->vkc);
    for (const ToolSlot& s : tool_common_slots)
        if (s.tool) mark(s.tool->vkc);
}
