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
