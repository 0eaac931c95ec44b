/*
 * Turns pointer positions over the group list and the tool grid into feedback codes, and a press
 * into a drag. tool_drag_press resets the state and keeps the code the press began with.
 * tool_drag_over reads that code once, at the first other cell, to settle whether the drag moves
 * something or stays inert until the next press. tool_drag_group_destination only reads what the
 * last tool_drag_over left.
 */
#include "ui/toolpanel_drag.h"

i32 tool_feedback_idle(u32 keys, bool over_item, bool movable)
{
    const u32 mods = keys & (TOOL_KEY_SHIFT | TOOL_KEY_CONTROL | TOOL_KEY_ALT | TOOL_KEY_SPACE);
    if (!mods) return over_item ? TOOL_FB_SELECT : TOOL_FB_EMPTY;
    if ((mods & TOOL_KEY_CONTROL) && !(mods & TOOL_KEY_SPACE)) return over_item && movable ? TOOL_FB_MOVABLE : TOOL_FB_NONE;
    return TOOL_FB_NONE;
}

void tool_drag_press(ToolDrag* d, bool group_list, bool right, i32 index, i32 press_feedback, i32 fixed_from)
{
    *d = {};
    d->group_list = group_list;
    d->right = right;
    d->source = index;
    d->press_feedback = d->feedback = press_feedback;
    d->target = index;
    d->fixed_from = fixed_from;
}

namespace {

i32 group_move_feedback(const ToolDrag* d, i32 index, bool left_half)
{
    // With source 2 and fixed_from 5, the left half of cell 3 is the gap already right after the
    // source, so nothing moves; the left half of cell 5 still takes a drop, its right half does
    // not.
    if (index < 0 || index == d->source) return TOOL_FB_NO_MOVE;
    if (left_half) return index == d->source + 1 || index > d->fixed_from ? TOOL_FB_NO_MOVE : TOOL_FB_BEFORE;
    return index == d->source - 1 || index >= d->fixed_from ? TOOL_FB_NO_MOVE : TOOL_FB_AFTER;
}

} // namespace

i32 tool_drag_over(ToolDrag* d, const ToolDragAbilities& can, i32 index, bool left_half, bool beyond)
{
    d->target = beyond ? -1 : index;
    d->beyond = beyond;
    d->left_half = left_half;
    if (d->kind == TOOL_DRAG_NONE) {
        // A press stays a press until the pointer reaches another cell.
        if (!beyond && index == d->source) return d->feedback = d->press_feedback;
        if (!beyond && index < 0) return d->feedback = d->press_feedback;
        const bool moves = d->right ? d->press_feedback == TOOL_FB_SELECT && (d->group_list || can.grid_right_move)
                                    : d->press_feedback == TOOL_FB_MOVABLE;
        d->kind = moves ? TOOL_DRAG_MOVE : TOOL_DRAG_INERT;
    }
    if (d->kind == TOOL_DRAG_INERT) return d->feedback = TOOL_FB_NONE;
    if (d->group_list) return d->feedback = beyond ? TOOL_FB_NO_MOVE : group_move_feedback(d, index, left_half);
    if (beyond) return d->feedback = can.grid_delete ? TOOL_FB_DELETE : TOOL_FB_NO_MOVE;
    return d->feedback = index < 0 || index == d->source ? TOOL_FB_NO_MOVE : TOOL_FB_BEFORE;
}

i32 tool_drag_group_destination(const ToolDrag* d)
{
    if (!d->group_list || d->kind != TOOL_DRAG_MOVE || d->target < 0) return -1;
    if (d->feedback == TOOL_FB_BEFORE) return d->target;
    // The place counts the dragged group as still in the list: after cell 3 gives 4.
    if (d->feedback == TOOL_FB_AFTER) return d->target + 1;
    return -1;
}
