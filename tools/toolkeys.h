// Choosing tools and tool groups by key: the current tool box's common tools
// and groups with their keys, the tool slot of each pointer kind (current and
// previous tool), and the key bits the tool box puts into the shortcut table.
// The tool records themselves fill these lists when they are loaded.
// User-interface thread.
#pragma once

#include "foundation/base.h"

#define TOOLKEYS_MAX_COMMON 16
#define TOOLKEYS_MAX_GROUPS 16
#define TOOLKEYS_MAX_TOOLS 32

struct ToolKeyTool {
    u32 id;  // tool id with its kind bits; never 0
    u32 key; // virtual key, 0 none
};

struct ToolKeyGroup {
    i32 id; // never -1
    u32 key;
    u32 tool_count;
    ToolKeyTool tools[TOOLKEYS_MAX_TOOLS];
};

struct ToolBoxKeys {
    u32 common_count;
    ToolKeyTool common[TOOLKEYS_MAX_COMMON];
    u32 group_count;
    ToolKeyGroup groups[TOOLKEYS_MAX_GROUPS];
    i32 current_group; // -1 none
    i32 previous_group;
};
extern ToolBoxKeys toolbox_keys;

// Pointer kinds: 0 pen tip (and mouse), 1 eraser end.
struct ToolSlot {
    u32 current;
    u32 previous;
};
extern ToolSlot tool_slots[2];
extern u32 tool_pointer_kind_applied;
extern u32 tool_pointer_kind_reported;
ToolSlot* tool_slot_current();

// The shortcut table (8 x 256 entries) that the tool keys are marked in, and
// whether a modal operation runs; set by the application.
struct ToolKeyHooks {
    u32* key_table;
    bool (*modal_running)();
};
extern ToolKeyHooks toolkey_hooks;
#define TOOLKEY_BIT 0x40000000u

// The next tool with the key after current (0: from the start): the common
// tools first, then the current group's; 0 when there is none after it.
u32 tool_find_by_key(u32 current, u32 vk);
// The next group of the tool box with the key after the group with id
// current (-1: from the start), or null.
ToolKeyGroup* group_find_by_key(i32 current, u32 vk);
ToolKeyGroup* toolbox_group_by_id(i32 id);
// Mode 1 remembers the tool (group) it leaves as the previous one, mode 2
// does not. Nothing happens while a modal operation runs.
void tool_select(u32 id, u32 mode);
// Selecting a group makes its first tool current.
void group_select(ToolKeyGroup* group, u32 mode);
// Takes the pointer kind last reported by the pen as the applied one and
// switches to its slot.
void tool_apply_pointer_kind(u32 kind);
// Clears the tool-key bit in all eight tables and sets it in table 0 for the
// keys of the groups, the current group's tools and the common tools.
void toolbox_keys_refresh();
// Empties the lists and the slots.
void toolbox_keys_clear();
