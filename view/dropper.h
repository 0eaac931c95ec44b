// Colour picking from the canvas: the dropper tool, Alt with painting tools,
// the right button of most tools and a press in an inactive view. A drag
// session samples the canvas on the session thread and hands a colour back
// to the user-interface thread only when it changed; the picking tool's type
// decides whether it becomes the current colour, switches between colour and
// transparency or sets the pixel-art pen's opacity.
#pragma once

#include "foundation/base.h"

struct Session;
struct ToolRecord;
struct ViewRecord;

// Sample sources.
enum : u32 { DROPPER_MERGED = 0, DROPPER_LAYER = 1, DROPPER_MASK = 3, DROPPER_SELECTION = 4 };
// The last sampled pixel before any sample: an alpha above 0x4000.
#define DROPPER_NOTHING 0xFFFF000000000000ull

// The session's data.
struct DropperData {
    u32 source;
    u32 tool_type;
    u64 pixel; // blue, green, red, alpha (16 bits each, 0x4000 = 1.0), straight
};

// What the picking reaches of the shell and the colour panel; null slots do
// nothing.
struct DropperShell {
    u8 syrmode;  // 0 the merged image, 1 the current layer
    u8 syrdragf; // every move during the drag picks again
    // Redraws after a change: the colour indicator (0) or the whole colour
    // panel (1, the current colour was set).
    void (*colour_refresh)(u32 what);
    // The end of a pick (code 0 of the colour change notice).
    void (*colour_changed)(u32 code);
    // The pixel-art pen's opacity was set.
    void (*opacity_changed)(ToolRecord* tool);
};
extern DropperShell dropper_shell;

// Behaviour slots of kinds 9, 10 and 11.
struct ToolBehaviour;
void dropper_begin(ViewRecord* view, const ToolBehaviour* record);
void dropper_step(ViewRecord* view);
void dropper_end(ViewRecord* view);

// 0, or -1 when the session cannot start.
int dropper_session_begin(Session** slot, ViewRecord* view, ToolRecord* tool);
int dropper_session_begin_source(Session** slot, ViewRecord* view, u32 source);
int dropper_push(Session* session, ViewRecord* view);
// The source a tool picks from in the view's canvas.
u32 dropper_source(ViewRecord* view, ToolRecord* tool);
// The current colour from a sampled pixel.
void dropper_set_foreground(u64 pixel);
// 8 bits of a 16-bit channel (0x4000 = 255).
u32 dropper_channel8(u32 value);
// The canvas view under the mouse cursor with the pointer inside, or null.
ViewRecord* view_under_cursor();
// One pick at the pointer from the source (a tool's source when source is
// (u32)-1) in the view under the cursor; false when nothing was picked.
bool dropper_pick_once(u32 source);
// Replies that reached the user-interface thread (tests: only changes do).
extern u32 dropper_reply_count;
