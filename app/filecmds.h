// The File commands that make or close documents without a file: New (the
// New Canvas dialog), New from Clipboard (the program's copy buffer, else an
// image another program put on the clipboard), Close, Clear Recent and the
// two file switches; and the further views of a canvas. A new canvas is
// built with its history by a synchronous session; waited replies open its
// view. User-interface thread unless noted.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct CommandState;
struct Session;

// The number of new canvases that got their view (the next suggested name
// ends in this + 1).
extern i32 new_canvas_counter;

// "NewCanvas" and counter + 1 into a buffer of 260 units.
void new_canvas_default_name(wchar_t* buffer);
// Closes the canvas's windows one by one, each made current and asked; the
// first that refuses stops the rest. False when one refused.
bool canvas_close_windows(Canvas* canvas);

// Handlers of the command table.
int cmd_file_new(u32 id, const CommandState* tested, void* argument);
int cmd_file_new_from_clipboard(u32 id, const CommandState* tested, void* argument);
int cmd_file_close(u32 id, const CommandState* tested, void* argument);
int cmd_recent_clear(u32 id, const CommandState* tested, void* argument);
// Flip the setting; the result is its new value.
int cmd_toggle_floview(u32 id, const CommandState* tested, void* argument);
int cmd_toggle_usefv(u32 id, const CommandState* tested, void* argument);

// Session thread: builds the job's canvas and its history; on success the
// replies open its view and raise the counter.
void new_canvas_session(Session* session);
// Replies: raises the counter, then refreshes the panels of the job's canvas.
void new_canvas_view_done(Session* record, u32 flags);
// Reply of View_New and View_NewFloating: a further view of the canvas (the
// session's object), made current with pen input; the data is the floating
// flag (u8).
void view_open_reply(Session* record, u32 flags);
