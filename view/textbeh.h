// The text tool's behaviours as far as the view decides them: which kind a
// press with the text tool becomes (edit, a point text, a frame text, or
// nothing over a text frame), what the hover asks of the text frames and
// highlights, and the selection of another text layer's frame at a press.
// User-interface thread.
#pragma once

#include "view/behaviour.h"

// The tool class of the text tool.
#define TOOL_CLASS_TEXT 12u
// The text command that makes a layer current by its id.
#define TEXT_CMD_SELECT_LAYER 0x20134u

// Kind filter of tool type 5.
u32 text_kind_filter(ViewRecord* view, ToolRecord* tool, u32 position, u32 button, u32 kind);
void text_prepare(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
u32 text_prepare_drag(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 previous);
u32 text_press(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
// The edit drag of kind 43: the caret drag session from the press, fed the
// pointer's canvas points; its end is the shared drag_session_end.
void text_edit_begin(ViewRecord* view, const ToolBehaviour* record);
void text_edit_step(ViewRecord* view);

// The shape tool's rectangle (kind 42) and the frame text's (kind 45): the
// drag starts at the press; Shift squares and Alt centres the rectangle
// while it is dragged, never beyond the canvas size. A point text (kind 44)
// is made at the press.
void rect_drag_begin(ViewRecord* view, const ToolBehaviour* record);
RECT* shape_rect_overlay(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
void shape_rect_end(ViewRecord* view);
void text_point_begin(ViewRecord* view, const ToolBehaviour* record);
void text_frame_end(ViewRecord* view);
