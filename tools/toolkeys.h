// Choosing tools and tool groups by key: the common tools and the current
// tool box's groups and tools with their shortcut keys, and the key bits the
// tool box puts into the shortcut table. User-interface thread.
#pragma once

#include "foundation/base.h"

struct ToolGroup;

// The shortcut table (8 x 256 entries, table 0: keys without modifiers) that
// the tool keys are marked in; set by the application.
struct ToolKeyHooks {
    u32* key_table;
    bool (*modal_running)();
};
extern ToolKeyHooks toolkey_hooks;
#define TOOLKEY_BIT 0x40000000u

// The next tool with the key after the one named (0: from the start): after
// 0 the common tools in index order, then the current group from its first
// cell; after a common tool the common tools after it, then the current
// group; after a custom tool the rest of the current group only. 0 when
// there is none.
u32 tool_find_by_key(u32 after, u32 vk);
// The next shown group of the current box with the key after the group with
// that id (-1: from the start; nothing when that group is not shown), or null.
ToolGroup* group_find_by_key(i32 after, u32 vk);
// Keeps the key only when it may be assigned (the key capture control's
// rule, installed by the application; without it every key up to 255).
void group_set_key(ToolGroup* group, u32 vk);
struct ToolRecord;
void tool_set_key(ToolRecord* tool, u32 vk);
extern bool (*toolkey_assignable)(u32 vk);
// Clears the tool-key bit in table 0 and sets it for the keys of the
// current box's shown groups, its current group's tools and the common tools.
void toolbox_keys_refresh();
