// The Canvas menu: resolution (with resampling), size (with where the old
// content lands), trim to the selection, reverse and quarter turns of the
// whole canvas, RGB and greyscale, the background mode and colour, and the
// colour mode of layer effects. The four geometry commands share one
// session body recorded as one step with the format before and after.
#pragma once

#include "document/canvas.h"
#include "foundation/base.h"

struct CommandState;
struct Session;

// Kinds of the geometry commands (also their history session types).
#define CANVAS_FORMAT_RESOLUTION 7
#define CANVAS_FORMAT_SIZE 8
#define CANVAS_FORMAT_TURN 9
#define CANVAS_FORMAT_TRIM 10

struct CanvasFormatArgument {
    CanvasFormat format; // the new format (trim, turn: the canvas's)
    i32 kind;
    i32 offset_x, offset_y; // size: where the old content lands
    u8 resample_mode;       // resolution
    i32 turn;               // 0 reverse horizontally, 1 vertically, 2 a quarter counter-clockwise, 3 clockwise
};

int cmd_canvas_resolution(u32 id, const CommandState* tested, void* argument);
int cmd_canvas_size(u32 id, const CommandState* tested, void* argument);
int cmd_canvas_trim(u32 id, const CommandState* tested, void* argument);
int cmd_canvas_turn(u32 id, const CommandState* tested, void* argument);
int cmd_color_mode(u32 id, const CommandState* tested, void* argument);
int cmd_background_mode(u32 id, const CommandState* tested, void* argument);
int cmd_background_color(u32 id, const CommandState* tested, void* argument);
int cmd_effect_color(u32 id, const CommandState* tested, void* argument);

// Runs the geometry body over the canvas and waits for it; 0 or -1.
int canvas_format_run(Canvas* canvas, CanvasFormatArgument* argument);
void canvas_format_session(Session* session);
void canvas_format_end(Session* session);
// The data is the requested mode (u32: 0 RGB, 1 greyscale).
void color_mode_session(Session* session);
void color_mode_end(Session* session);
void color_mode_reply(Session* record, u32 flags);

// The background mode byte of a background command.
u8 background_mode_of_command(u32 id);
