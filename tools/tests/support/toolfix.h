// A tool model in memory for tests: the common tools without keys and three
// boxes holding only their default groups, box 1 current; groups and tools
// added with the keys a test needs.
#pragma once

#include "tools/toolbox.h"

// Stops a running model first.
void toolfix_start_empty();
void toolfix_stop();
// A new shown group of the box (before the default group in the order).
ToolGroup* toolfix_add_group(u32 box, u32 id, u32 key);
// A data tool of the type in the group's next empty cell; its identity.
u32 toolfix_add_tool(ToolGroup* group, u32 type, u32 key);
// Makes the group current without applying it.
void toolfix_set_current_group(ToolGroup* group);
