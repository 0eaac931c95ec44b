#include "tools/tooledit.h"

#include <cstring>
#include <initializer_list>
#include <vector>
#include <wchar.h>

#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooldefaults.h"
#include "tools/toolfiles.h"
#include "tools/toolkeys.h"
#include "tools/toolrecord.h"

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

bool toolbox_move_groups(ToolBox* box, const bool* marked, i32 before)
{
    const i32 n = box->group_count;
    if (!box->order || !marked || n <= 0 || before < 0 || before > n) return false;
    const bool default_last = box->order[n - 1] && box->order[n - 1]->id == 0;
    if (default_last && before == n) return false;
    ToolGroup* moved[TOOLBOX_MAX_GROUPS];
    ToolGroup* others[TOOLBOX_MAX_GROUPS];
    i32 nm = 0, no = 0, at = 0;
    for (i32 i = 0; i < n; i++) {
        ToolGroup* g = box->order[i];
        if (i == before) at = no;
        if (marked[i] && g && g->id != 0) moved[nm++] = g;
        else others[no++] = g;
    }
    if (before == n) at = no;
    if (!nm) return false;
    ToolGroup* order[TOOLBOX_MAX_GROUPS];
    i32 k = 0;
    for (i32 i = 0; i < at; i++) order[k++] = others[i];
    for (i32 i = 0; i < nm; i++) order[k++] = moved[i];
    for (i32 i = at; i < no; i++) order[k++] = others[i];
    if (memcmp(order, box->order, (size_t)n * sizeof order[0]) == 0) return false;
    memcpy(box->order, order, (size_t)n * sizeof order[0]);
    box->set_dirty = 1;
    panel_repaint();
    return true;
}

i32 toolbox_insert_group(ToolBox* box, i32 position, const wchar_t* name)
{
    if (!box->order || box->group_count >= TOOLBOX_MAX_GROUPS) return -1;
    // The groups list is sorted by id: the new one goes before the first
    // with a larger id.
    u32 id = 1;
    ToolGroup* after = nullptr;
    for (ToolGroup* g = box->groups.first; g; g = g->next) {
        if (g->id == id) id++;
        else if (g->id > id) {
            after = g;
            break;
        }
    }
    ToolGroup* g = group_new(box, id);
    if (!g) return -1;
    g->cell_count = 16;
    g->dirty = 1;
    g->data_loaded = 1;
    g->placed = 1;
    wcsncpy(g->name, name ? name : L"", 15);
    g->name[15] = 0;
    if (after) list_insert_before(list_head_of(&box->groups), after, g);
    else list_append(&box->groups, g);
    const i32 n = box->group_count;
    const bool default_last = n > 0 && box->order[n - 1] && box->order[n - 1]->id == 0;
    const i32 end = default_last ? n - 1 : n;
    if (position < 0 || position > end) position = end;
    for (i32 i = n; i > position; i--) box->order[i] = box->order[i - 1];
    box->order[position] = g;
    box->group_count++;
    box->set_dirty = 1;
    toolbox_update_shown(box);
    panel_repaint();
    return position;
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

namespace {

// The data slot that owns the record in the record's own box.
ToolSlot* data_slot_of(const ToolRecord* tool)
{
    if (tool->tool_box < 1 || tool->tool_box > 3) return nullptr;
    ToolBox* own = &toolboxes[tool->tool_box];
    for (ToolSlot* s = own->slots.first; s; s = s->next)
        if (!s->link && s->tool == tool) return s;
    return nullptr;
}

} // namespace

void slot_delete(ToolBox* box, ToolSlot* slot)
{
    ToolRecord* tool = slot->tool;
    const bool last = tool && --tool->link_count <= 0;
    if (slot->link) {
        tool_file_delete(slot->box, L"%u.nevtlnk", slot->slot_id);
        slot->tool = nullptr;
        slot_free(box, slot);
        if (!last) return;
        // The last link of a tool no group holds: the tool goes with it.
        tool->link_count = 0;
        tool_file_delete(tool->tool_box, L"%u.nevtdat", tool->slot_id);
        if (ToolSlot* data = data_slot_of(tool)) slot_free(&toolboxes[tool->tool_box], data);
        else tool_record_free(tool);
        return;
    }
    if (tool && !last) return; // reachable through its other links
    if (tool) tool->link_count = 0;
    tool_file_delete(slot->box, L"%u.nevtdat", slot->slot_id);
    slot_free(box, slot);
}

bool tool_delete(i32 index)
{
    ToolBox* box = toolbox_current();
    ToolGroup* g = box->current_group;
    if (!g || !g->cells || index < 0 || index >= g->cell_count || !g->cells[index]) return false;
    ToolSlot* slot = g->cells[index];
    wchar_t name[32] = L"Broken";
    if (slot->tool) tool_display_name(slot->tool, name);
    const wchar_t* asked = tool_key_text ? tool_key_text(L"OpConfirm_DelTool") : nullptr;
    wchar_t text[160];
    swprintf(text, 160, L"%ls\n\n%ls", asked && *asked ? asked : L"Do you delete the following tool?", name);
    // An empty key: the question is the text itself, the tool's name in it.
    if (!tool_record_hooks.confirm || !tool_record_hooks.confirm(L"", text)) return false;
    // Nothing may point at the record once it is gone.
    tool_make_current(&tool_slot_empty, true, true);
    const u32 gone = tool_slot_identity(slot);
    g->cells[index] = nullptr;
    g->dirty = 1;
    slot_delete(box, slot);
    // No binding keeps naming the deleted tool (a new tool would take its
    // slot id): the nearest tool of the group takes its place.
    const u32 nearest = group_nearest_tool_id(box, index);
    for (u32 e = 0; e < 3; e++) {
        for (u32* id : {&g->cur_ids[e], &g->prev_ids[e], &tool_selection.bindings[e].current,
                        &tool_selection.bindings[e].previous})
            if (*id == gone) *id = nearest;
    }
    group_trim(g, TOOLGROUP_CELLS);
    const i32 shown = box->shown_count;
    toolbox_update_shown(box);
    // A default group that an emptied cell hid gives way to the first group.
    if (shown != box->shown_count && g == box->default_group && box->group_count > 1 && box->shown_count < box->group_count)
        box->current_group = box->order[0];
    toolbox_apply_current(false);
    return true;
}

namespace {

// After tools left a group of the box: no binding names a tool gone (the
// group's nearest tool takes its place), the group is trimmed, the shown
// groups counted, and the current tool applied again in the current box.
void after_tools_left(ToolBox* box, ToolGroup* g, const std::vector<u32>& gone, i32 near_index)
{
    if (!gone.empty()) {
        const u32 nearest = box->current_group == g ? group_nearest_tool_id(box, near_index) : 0;
        for (u32 e = 0; e < 3; e++)
            for (u32* id : {&g->cur_ids[e], &g->prev_ids[e], &tool_selection.bindings[e].current,
                            &tool_selection.bindings[e].previous})
                for (u32 k : gone)
                    if (*id == k) *id = nearest;
    }
    group_trim(g, TOOLGROUP_CELLS);
    toolbox_update_shown(box);
    if (box == toolbox_current()) toolbox_apply_current(false);
    panel_repaint();
}

} // namespace

i32 groups_delete_selected(ToolBox* box)
{
    if (!box->order || !box->default_group) return 0;
    ToolGroup* dflt = box->default_group;
    // The current group goes first to one that stays.
    if (box->current_group && box->current_group->selected && box->current_group != dflt) {
        ToolGroup* next = dflt;
        for (i32 i = 0; i < box->group_count; i++)
            if (box->order[i] && !box->order[i]->selected && box->order[i] != dflt) {
                next = box->order[i];
                break;
            }
        box->current_group = next;
        box->curgid = next->id;
    }
    i32 deleted = 0, kept = 0;
    for (i32 i = 0; i < box->group_count; i++) {
        ToolGroup* g = box->order[i];
        if (!g || !g->selected || g == dflt || g->id == 0) {
            box->order[kept++] = g;
            continue;
        }
        // The tools go after the default group's last occupied cell, all
        // of them or none.
        i32 last = -1, tools = 0;
        for (i32 c = 0; c < TOOLGROUP_CELLS; c++)
            if (dflt->cells[c]) last = c;
        for (i32 c = 0; c < TOOLGROUP_CELLS; c++)
            if (g->cells[c]) tools++;
        if (last + 1 + tools > TOOLGROUP_CELLS) {
            box->order[kept++] = g;
            continue;
        }
        for (i32 c = 0; c < TOOLGROUP_CELLS; c++)
            if (g->cells[c]) {
                dflt->cells[++last] = g->cells[c];
                g->cells[c] = nullptr;
            }
        if (last + 1 > dflt->cell_count) dflt->cell_count = last + 1;
        dflt->dirty = 1;
        tool_file_delete(box->index, L"_%u.nevtgrp", g->id);
        list_remove(&box->groups, g);
        group_free(g);
        deleted++;
    }
    for (i32 i = kept; i < box->group_count; i++) box->order[i] = nullptr;
    box->group_count = kept;
    for (i32 i = 0; i < kept; i++)
        if (box->order[i]) box->order[i]->selected = 0;
    dflt->selected = 0;
    if (!deleted) return 0;
    box->set_dirty = 1;
    after_tools_left(box, dflt, {}, 0);
    return deleted;
}

i32 tools_delete_selected(ToolBox* box, ToolGroup* g)
{
    if (!g || !g->cells) return 0;
    bool any = false;
    for (i32 c = 0; c < g->cell_count && c < TOOLGROUP_CELLS; c++) any = any || (g->cells[c] && g->cells[c]->selected);
    if (!any) return 0;
    // Nothing may point at a record once it is gone.
    if (box == toolbox_current()) tool_make_current(&tool_slot_empty, true, true);
    std::vector<u32> gone;
    i32 first = -1;
    for (i32 c = 0; c < g->cell_count && c < TOOLGROUP_CELLS; c++) {
        ToolSlot* slot = g->cells[c];
        if (!slot || !slot->selected) continue;
        slot->selected = 0;
        if (first < 0) first = c;
        gone.push_back(tool_slot_identity(slot));
        g->cells[c] = nullptr;
        slot_delete(box, slot);
    }
    g->dirty = 1;
    after_tools_left(box, g, gone, first);
    return (i32)gone.size();
}
