// The three tool boxes of custom tools (1 normal layers, 2 linework layers,
// 3 shape layers): their groups, which arrange slot references in a grid
// with holes, and their slots, each owning a tool record (data slot) or
// referring to a tool of some box (link slot). Tool identities name tools in
// bindings, group files and key handling.
// User-interface thread.
#pragma once

#include "brush/toolrec.h"
#include "foundation/list.h"

struct PropertySet;

#define TOOL_ID_COMMON 0x80000000u
#define TOOL_ID_CUSTOM 0x90000000u
// Bits 28 to 30 of an identity: 0 common tool, 1 custom tool.
inline u32 tool_id_kind(u32 id) { return id >> 28 & 7; }
inline bool tool_id_is_common(u32 id) { return (id & 0x80000000u) && tool_id_kind(id) == 0; }
inline bool tool_id_is_custom(u32 id) { return (id & 0x80000000u) && tool_id_kind(id) == 1; }

#define TOOLBOX_MAX_SLOTS 10000
#define TOOLBOX_MAX_GROUPS 100
#define TOOLGROUP_CELLS 1000
#define TOOLBOX_SLOT_ID_MAX 65535u
#define TOOLBOX_GROUP_ID_MAX 255u
#define TOOL_COMMON_COUNT 10u

struct ToolSlot {
    ToolSlot* next;
    ToolSlot* prev;
    u8 item_flags, selected;
    ToolRecord* tool; // a link slot's target record, null while unresolved
    u32 box;
    u32 slot_id;
    u32 target_box;     // link slots: tarcat
    u32 target_slot_id; // link slots: tarid
    u8 imported, link, placed, link_from_backup, link_dirty, broken, eligible;
};

struct ToolGroup {
    ToolGroup* next;
    ToolGroup* prev;
    u8 item_flags; // bit 7: cannot be deleted
    u8 selected;
    ToolSlot** cells; // TOOLGROUP_CELLS entries; null cells are holes
    // Slot ids read from the group file, until the cells are placed.
    u32* cell_ids;
    i32 cell_count;
    PropertySet* set;
    u32 box;
    u32 id; // 0: the default group
    u32 title; // StringId of the default group's title, else 0
    u8 data_loaded, placed, from_backup, dirty;
    wchar_t name[16];
    u8 vkc;
    u32 cur_ids[3];  // csrbid0..2
    u32 prev_ids[3]; // prvbid0..2
    double dvsbpos;
};

struct ToolBox {
    TypedCountedListHead<ToolGroup> groups; // sorted by id, default group apart
    TypedCountedListHead<ToolSlot> slots;   // sorted by slot id
    ToolGroup* default_group;
    ToolGroup** order; // TOOLBOX_MAX_GROUPS entries in display order, default group last
    i32 group_count;
    i32 shown_count;
    PropertySet* set;
    u32 index;
    u32 curgid;
    ToolGroup* current_group;
    u8 set_found, set_from_backup, set_dirty;
    i32 prvgid;
    u32 tabno;
    u32 newgid;
    // Group order read from the tool set file (group ids), until placed.
    u32* order_ids;
    i32 order_id_count;
};

// Boxes 1..3 (record 0 unused: the common tools are kept apart).
extern ToolBox toolboxes[4];
// The common tools' slots (identity 0x80000000 | index) and the static empty
// slot, whose tool is the empty record.
extern ToolSlot tool_common_slots[TOOL_COMMON_COUNT];
extern ToolSlot tool_slot_empty;

int toolbox_init(ToolBox* box, u32 index);
void toolbox_free(ToolBox* box);

ToolSlot* slot_new(ToolBox* box, u32 slot_id);
// The smallest free slot id; with link set the slot links to the tool's own
// box and slot id. Null when memory or ids run out.
ToolSlot* slot_new_for_tool(ToolBox* box, ToolRecord* tool, bool link);
ToolSlot* slot_find(ToolBox* box, u32 slot_id);
void slot_ref(ToolSlot* slot);
void slot_free(ToolBox* box, ToolSlot* slot);
void link_resolve(ToolSlot* slot);

ToolGroup* group_new(ToolBox* box, u32 id);
ToolGroup* group_new_default(ToolBox* box);
void group_free(ToolGroup* group);
ToolGroup* group_find(ToolBox* box, u32 id);
// Index of the group in the display order (-1 absent); group out may be null.
i32 toolbox_group_index(ToolBox* box, u32 id, ToolGroup** group);
// Cell count from the last occupied of the first cells: ((L + 7) & ~7) + 8,
// kept only below 1000; true when any cell is occupied.
bool group_trim(ToolGroup* group, i32 cells);
bool group_is_empty(const ToolGroup* group);
i32 group_slot_index(ToolBox* box, const ToolSlot* slot);
i32 group_next_empty(ToolBox* box, i32 index);
u32 group_nearest_tool_id(ToolBox* box, i32 index);
u32 group_first_tool_id(ToolBox* box);
// Largest shown group count of boxes 1..3.
i32 group_list_rows_max();
// The shown-group count from the order: the default group is hidden when it
// is empty and not alone.
void toolbox_update_shown(ToolBox* box);
inline u32 tool_slot_identity(const ToolSlot* slot)
{
    return slot->box == 0 ? TOOL_ID_COMMON | slot->slot_id : TOOL_ID_CUSTOM | slot->slot_id;
}
