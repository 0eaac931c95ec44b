// Rearranging a tool box as the tool panel's drags do: a group to another
// place of the box's order, a tool to another cell of the current group.
// User-interface thread.
#pragma once

#include "foundation/base.h"

struct ToolBox;

// Takes the group out at from and puts it back before the group that was at
// to (to may be the group count: the end). Nothing when from equals to, from
// is not a group or to lies past the end; the default group stays last.
// True when the order changed.
bool toolbox_move_group(ToolBox* box, i32 from, i32 to);
// Within the current group of the current box: the tool at from goes into
// cell to, the cells from to up to the first empty one (the cell at from
// counting as empty) moving one place right. Nothing when from equals to,
// either lies past the cell count, from is empty, or no empty cell follows.
bool group_move_slot(i32 from, i32 to);
