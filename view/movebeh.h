// Move behaviours (kinds 25 to 31): moving layers, a floating selection,
// selected pixels or the selection outline by dragging, optionally after
// picking the layer under the pointer. The kinds share one begin, step and
// end and differ in how they resolve from the options and the canvas state,
// in the drag distance and in the layer pick. User-interface thread.
#pragma once

#include "foundation/base.h"

struct ToolBehaviour;
struct ToolPointerState;
struct ToolRecord;
struct ViewRecord;

// The settings the resolution and the drag detection read.
struct ViewMoveSettings {
    u8 immcutf; // cut and move without a modifier key
    u8 immself; // pick the layer without a modifier key
    u8 selmovf; // pick the layer with Ctrl and the left button
    i32 marqdist; // drag detection distance of a move
    i32 lseldist; // the same after a layer pick
};
extern ViewMoveSettings view_move_settings;

// Command that selects a layer by id (the id as its argument).
#define MOVE_CMD_SELECT_LAYER 0x20134u

u32 move_resolve_tool(ToolRecord* tool, u32 kind, ViewRecord* view);
u32 move_resolve_ctrl(ToolRecord* tool, u32 kind, ViewRecord* view);
u32 move_resolve_selection(ToolRecord* tool, u32 kind, ViewRecord* view);
u32 move_resolve_pick(ToolRecord* tool, u32 kind, ViewRecord* view);
u32 pick_layer_press(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
void move_begin(ViewRecord* view, const ToolBehaviour* record);
void move_step(ViewRecord* view);
// Ends the drag session a behaviour started (states 5 and 9).
void drag_session_end(ViewRecord* view);
// x in the low and y in the high 32 bits.
u64 move_pack(i32 x, i32 y);
