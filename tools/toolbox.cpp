/*
 * Creates, searches and frees the groups and slots of a tool box. The box owns both; a group's
 * cells and the display order only point at them, so freeing a group leaves its slots alive. A
 * data slot owns its tool record, while a link slot borrows the record of a data slot, which
 * link_resolve finds from a box index and slot id. The cell searches walk the box's current group
 * up to its cell_count, which group_trim derives from the occupied cells.
 */
#include "tools/toolbox.h"

#include <string.h>

#include "foundation/mem.h"
#include "foundation/propset.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"

ToolBox toolboxes[4];
ToolSlot tool_common_slots[TOOL_COMMON_COUNT];
ToolSlot tool_slot_empty;

namespace {

// Gives null when memory runs out, otherwise zeroed storage; the constructors below rely on the
// zeroes for the fields they leave unset.
template <class T> T* zalloc(size_t n = 1)
{
    auto* p = (T*)mem_alloc(sizeof(T) * n);
    if (p) memset((void*)p, 0, sizeof(T) * n);
    return p;
}

} // namespace

int toolbox_init(ToolBox* box, u32 index)
{
    memset(box, 0, sizeof *box);
    box->index = index;
    // Id 0 names the default group, so "no previous group" needs -1.
    box->prvgid = -1;
    box->order = zalloc<ToolGroup*>(TOOLBOX_MAX_GROUPS);
    if (!box->order) return -1;
    box->default_group = group_new_default(box);
    if (!box->default_group) {
        mem_free(box->order);
        box->order = nullptr;
        return -1;
    }
    return 0;
}

// Each group is unlinked before it is freed, because the loop takes the list head anew on each
// pass. The default group is not in that list and goes separately. Only the index survives the
// wipe, so toolbox_init has to run before the box is filled again.
void toolbox_free(ToolBox* box)
{
    if (box == &toolboxes[0]) return;
    while (ToolGroup* g = box->groups.first) {
        list_remove(&box->groups, g);
        group_free(g);
    }
    group_free(box->default_group);
    box->default_group = nullptr;
    while (ToolSlot* s = box->slots.first) slot_free(box, s);
    mem_free(box->order);
    mem_free(box->order_ids);
    propset_free(&box->set);
    const u32 index = box->index;
    memset(box, 0, sizeof *box);
    box->index = index;
}

// ---- Slots ----------------------------------------------------------------

namespace {

// Inserts the slot at its place in the sorted slot list.
void slot_insert_sorted(ToolBox* box, ToolSlot* slot)
{
    ToolSlot* at = box->slots.first;
    while (at && at->slot_id <= slot->slot_id) at = at->next;
    list_insert_before(list_head_of(&box->slots), at, slot);
}

} // namespace

// Appends without sorting: ids must arrive in ascending order to keep the list sorted, which
// slot_new_for_tool depends on.
ToolSlot* slot_new(ToolBox* box, u32 slot_id)
{
    auto* s = zalloc<ToolSlot>();
    if (!s) return nullptr;
    s->box = box->index;
    s->slot_id = slot_id;
    list_append(&box->slots, s);
    return s;
}

ToolSlot* slot_new_for_tool(ToolBox* box, ToolRecord* tool, bool link)
{
    if (box->slots.count >= TOOLBOX_MAX_SLOTS) return nullptr;
    // The list is sorted: the first gap in 1, 2, 3, ... is the free id.
    u32 id = 1;
    // With ids 1, 2 and 4 in the list, id advances to 3 and the walk stops at 4. In an unsorted
    // list it could stop too early and yield an id in use.
    for (ToolSlot* s = box->slots.first; s && s->slot_id <= id; s = s->next)
        if (s->slot_id == id) id++;
    if (id > TOOLBOX_SLOT_ID_MAX) return nullptr;
    auto* s = zalloc<ToolSlot>();
    if (!s) return nullptr;
    s->box = box->index;
    s->slot_id = id;
    s->tool = tool;
    slot_insert_sorted(box, s);
    // Records where the tool lives, so that link_resolve can find it again. The tool's link_count
    // is left to slot_ref.
    if (link) {
        s->link = 1;
        s->target_box = tool->tool_box;
        s->target_slot_id = tool->slot_id;
        s->link_dirty = 1;
    }
    return s;
}

ToolSlot* slot_find(ToolBox* box, u32 slot_id)
{
    for (ToolSlot* s = box->slots.first; s; s = s->next)
        if (s->slot_id == slot_id) return s;
    return nullptr;
}

void slot_ref(ToolSlot* slot)
{
    if (slot && slot->tool) slot->tool->link_count++;
}

void slot_free(ToolBox* box, ToolSlot* slot)
{
    list_remove(&box->slots, slot);
    // A link slot's record belongs to its target slot, so freeing it here would leave that slot
    // with a dangling pointer.
    if (!slot->link) tool_record_free(slot->tool);
    mem_free(slot);
}

void link_resolve(ToolSlot* slot)
{
    // Cleared first, so a bad box index or a missing target leaves the link unresolved.
    slot->tool = nullptr;
    if (slot->target_box < 1 || slot->target_box > 3) return;
    ToolSlot* target = slot_find(&toolboxes[slot->target_box], slot->target_slot_id);
    // Links are followed one step only; a target that is itself a link does not count.
    if (target && !target->link) slot->tool = target->tool;
}

// ---- Groups -----------------------------------------------------------------

ToolGroup* group_new(ToolBox* box, u32 id)
{
    auto* g = zalloc<ToolGroup>();
    if (!g) return nullptr;
    g->cells = zalloc<ToolSlot*>(TOOLGROUP_CELLS);
    if (!g->cells) {
        mem_free(g);
        return nullptr;
    }
    g->box = box->index;
    g->id = id;
    // The same count that group_trim gives a group without occupied cells.
    g->cell_count = 8;
    return g;
}

ToolGroup* group_new_default(ToolBox* box)
{
    ToolGroup* g = group_new(box, 0);
    if (!g) return nullptr;
    g->item_flags = 130;
    g->title = 0x2022C; // ToolGroup_Unorganized "Unorg"
    wcscpy(g->name, L"");
    return g;
}

void group_free(ToolGroup* group)
{
    if (!group) return;
    mem_free(group->cells);
    mem_free(group->cell_ids);
    propset_free(&group->set);
    mem_free(group);
}

ToolGroup* group_find(ToolBox* box, u32 id)
{
    if (id == 0) return box->default_group;
    for (ToolGroup* g = box->groups.first; g; g = g->next)
        if (g->id == id) return g;
    return nullptr;
}

i32 toolbox_group_index(ToolBox* box, u32 id, ToolGroup** group)
{
    for (i32 i = 0; i < box->group_count; i++)
        if (box->order[i] && box->order[i]->id == id) {
            if (group) *group = box->order[i];
            return i;
        }
    if (group) *group = nullptr;
    return -1;
}

bool group_trim(ToolGroup* group, i32 cells)
{
    i32 last = 0;
    for (i32 i = 0; i < cells && i < TOOLGROUP_CELLS; i++)
        if (group->cells[i]) last = i + 1;
    // Rounds up to a full eight and adds eight spare cells: last 0 gives 8, last 8 gives 16, last
    // 9 gives 24. From last 985 on the result reaches 1000 and cell_count stays as it was.
    const i32 count = ((last + 7) & ~7) + 8;
    if (count < TOOLGROUP_CELLS) group->cell_count = count;
    return last > 0;
}

bool group_is_empty(const ToolGroup* group)
{
    for (i32 i = 0; i < group->cell_count; i++)
        if (group->cells[i]) return false;
    return true;
}

i32 group_slot_index(ToolBox* box, const ToolSlot* slot)
{
    ToolGroup* g = box->current_group;
    if (!g || !slot) return -1;
    for (i32 i = 0; i < g->cell_count; i++)
        if (g->cells[i] == slot) return i;
    return -1;
}

i32 group_next_empty(ToolBox* box, i32 index)
{
    ToolGroup* g = box->current_group;
    if (!g) return -1;
    for (i32 i = index + 1; i < g->cell_count; i++)
        if (!g->cells[i]) return i;
    return -1;
}

// Looks right of the index first and takes the nearest cell there, even if one on the left is
// closer; selected slots are passed over. Without a match the answer is common tool 0.
u32 group_nearest_tool_id(ToolBox* box, i32 index)
{
    ToolGroup* g = box->current_group;
    if (g) {
        for (i32 i = index + 1; i < g->cell_count; i++)
            if (g->cells[i] && !g->cells[i]->selected) return tool_slot_identity(g->cells[i]);
        for (i32 i = index - 1; i >= 0; i--)
            if (i < g->cell_count && g->cells[i] && !g->cells[i]->selected) return tool_slot_identity(g->cells[i]);
    }
    return TOOL_ID_COMMON;
}

u32 group_first_tool_id(ToolBox* box)
{
    ToolGroup* g = box->current_group;
    if (g)
        for (i32 i = 0; i < g->cell_count; i++)
            if (g->cells[i]) return tool_slot_identity(g->cells[i]);
    // A custom identity with slot id 0, an id slot_new_for_tool never hands out.
    return TOOL_ID_CUSTOM;
}

i32 group_list_rows_max()
{
    i32 m = 0;
    for (u32 b = 1; b <= 3; b++)
        if (toolboxes[b].shown_count > m) m = toolboxes[b].shown_count;
    return m;
}

void toolbox_update_shown(ToolBox* box)
{
    box->shown_count = box->group_count;
    if (box->group_count > 1 && box->default_group && group_is_empty(box->default_group)) box->shown_count--;
}
