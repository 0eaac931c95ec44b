// What a press or a drag over the tool panel's group list and tool grid
// would do, as a code per cell (which also picks the cursor and the marks
// drawn), and the drag that a press becomes once the pointer reaches
// another cell. Plain state, no windows: the panel feeds it the pointer's
// cell and the keys held when the press began.
#pragma once

#include "foundation/base.h"

enum ToolFeedback : i32 {
    TOOL_FB_NONE = 0,     // nothing possible
    TOOL_FB_SELECT = 1,   // a plain click selects the item
    TOOL_FB_EMPTY = 2,    // an empty cell
    TOOL_FB_MOVABLE = 3,  // Ctrl is held over a movable item: a left drag moves it
    TOOL_FB_NO_MOVE = 4,  // dragging: the drop would not move anything
    TOOL_FB_BEFORE = 5,   // dragging: insert before this cell
    TOOL_FB_AFTER = 6,    // dragging: insert after this cell (group list)
    TOOL_FB_DELETE = 7,   // dragging beyond the last cell: the drop deletes the tool (tool grid)
};

// Modifier keys as the panel sees them: MK_SHIFT and MK_CONTROL of the
// mouse messages, and these two of its own.
#define TOOL_KEY_SHIFT 0x04u
#define TOOL_KEY_CONTROL 0x08u
#define TOOL_KEY_ALT 0x100u
#define TOOL_KEY_SPACE 0x200u

enum ToolDragKind : u32 { TOOL_DRAG_NONE = 0, TOOL_DRAG_MOVE = 2, TOOL_DRAG_INERT = 3 };

// The feedback while no button is held: with no key 1 over an item, 2 over
// an empty cell; with Ctrl (Shift and Alt allowed, Space not) 3 over a
// movable item, else 0; any other combination 0.
i32 tool_feedback_idle(u32 keys, bool over_item, bool movable);

// One press in one list, from the press to the release.
struct ToolDrag {
    bool group_list; // the group list, else the tool grid
    bool right;      // the right button
    u32 kind;        // ToolDragKind; TOOL_DRAG_NONE until the pointer reached another cell
    i32 source;      // the pressed cell
    i32 press_feedback;
    i32 feedback; // the code now
    i32 target;   // the cell under the pointer (-1 none)
    bool beyond;  // the pointer is beyond the last cell
    bool left_half;
    // Group list: the first cell that nothing may be put after (the default
    // group, which stays last), or the count.
    i32 fixed_from;
};

// What the panel offers: deletion by a drop beyond the last cell (tool
// grid), and moves by a right drag in the tool grid (its drop asks what to
// do). Without them those drags stay inert.
struct ToolDragAbilities {
    bool grid_delete;
    bool grid_right_move;
};

void tool_drag_press(ToolDrag* d, bool group_list, bool right, i32 index, i32 press_feedback, i32 fixed_from);
// The pointer over cell index (left_half: in the left half of the cell;
// beyond: past the last cell, index then unused; index -1 outside the
// cells); answers the feedback code.
i32 tool_drag_over(ToolDrag* d, const ToolDragAbilities& can, i32 index, bool left_half, bool beyond);
// The place a move drag's release puts the group at (group list: 5 at the
// target, 6 after it), or -1 when the drop moves nothing.
i32 tool_drag_group_destination(const ToolDrag* d);
