// What the tool model reaches of the shell (the settings archive, the tool
// box folders, the texts, questions, the views) and what the views and the
// brush preview reach of the tool model (the current tool).
#pragma once

#include "foundation/base.h"

// Before the module chain starts the tool model.
void tool_hooks_install();
void tool_hooks_remove();
// The views' and the brush preview's current tool (with the view hooks).
void tool_view_hooks_install();
void tool_view_hooks_remove();

struct Canvas;
// The tool box follows the kind of the canvas's current layer (normal,
// linework, shape); nothing changes while it is the box already current.
void tool_box_follow_canvas(Canvas* canvas);

struct CommandState;
// The current tool's settings commands 0x201F8 (initialise), 0x201F9
// (reserve) and 0x201FA (recall); the questions are the tool model's.
int cmd_tool_settings(u32 id, const CommandState* tested, void* argument);

// The straight-line mode the brush strokes read (off at each start): a press
// and release paints a straight line from the press to the release.
extern u8 tool_line_mode;
// Switches it, updates the stroke stabiliser level and refreshes the active
// view's tool feedback (cursor, preview).
void cmd_line_mode(bool on);
// Command 0x201FC: the line mode switched to the opposite.
int cmd_line_mode_switch(u32 id, const CommandState* tested, void* argument);
// The pixel tools (the pixel art pen, the binary selection pen and eraser,
// the binary pen and eraser, the binary linework pen and eraser): their lines
// start on a pixel centre and end short of the next pixel.
struct ToolRecord;
bool tool_pixel_aligned(const ToolRecord* tool);
// Brush-like tools whose parameters hold a minimum size (the size at no
// pressure).
bool tool_has_min_size(const ToolRecord* tool);
