// Rearranging a tool box as the tool panel's drags do: a group to another
// place of the box's order, a tool to another cell of the current group.
// User-interface thread.
#pragma once

#include "foundation/base.h"

struct ToolBox;
struct ToolSlot;
struct ToolGroup;

// Takes the group out at from and puts it back before the group that was at
// to (to may be the group count: the end). Nothing when from equals to, from
// is not a group or to lies past the end; the default group stays last.
// True when the order changed.
bool toolbox_move_group(ToolBox* box, i32 from, i32 to);
// The groups whose entries of marked (one per place of the order) are set
// go, in their order, to the insertion point before (a place of the order
// as it is, group_count for the end); the default group is never moved and
// a drop below it when it is last is refused. True when the order changed.
bool toolbox_move_groups(ToolBox* box, const bool* marked, i32 before);
// A new group of 16 empty cells named name (at most 15 characters) put at
// position of the order (the group there and those after it move down; a
// position past the end puts it before the default group): its id is the
// smallest one from 1 not in use. Returns its position, or -1 when the box
// holds its most groups already or memory runs out.
i32 toolbox_insert_group(ToolBox* box, i32 position, const wchar_t* name);
// Within the current group of the current box: the tool at from goes into
// cell to, the cells from to up to the first empty one (the cell at from
// counting as empty) moving one place right. Nothing when from equals to,
// either lies past the cell count, from is empty, or no empty cell follows.
bool group_move_slot(i32 from, i32 to);

// A cell's reference to a slot is gone: the slot's tool loses that link.
// Its last link frees the tool and deletes its data files, and its data
// slot leaves the box; a link slot deletes its link files and leaves the
// box. A data slot whose tool keeps other links stays, outside every group.
void slot_delete(ToolBox* box, ToolSlot* slot);
// The Delete of a cell of the current group, asked first with the tool's
// name: the empty tool becomes current, the cell empty and its slot
// deleted; then the group is trimmed and the current tool applied again.
// True when the tool was deleted.
bool tool_delete(i32 index);
// The Asset Manager's Delete of the groups whose selected flag is set: every
// selected group but the default one gives its tools to the default group
// (after its last occupied cell), loses its files and leaves the box; a
// current group among them gives way to the first group not selected (or
// the default group). A group whose tools the default group has no room for
// stays. The number of groups deleted.
i32 groups_delete_selected(ToolBox* box);
// The Asset Manager's Delete of the selected cells of a group (their slots'
// selected flags), without a question: each cell is emptied and its slot
// deleted as the Delete of a cell does. The number of tools deleted.
i32 tools_delete_selected(ToolBox* box, ToolGroup* group);
