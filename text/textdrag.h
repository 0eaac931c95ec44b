// Pointer drags in a text layer with the text tool: the press puts the
// caret at the pointer and the drag selects from there to the pointer;
// with Shift alone the press keeps the selection's other end and extends
// the selection to the pointer. The first step makes the canvas's current
// text layer the one edited. No history: undo and redo never see a drag.
// User-interface thread; the text is read on the session thread.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Session;

// Starts the drag session in slot at the canvas point (x, y) with the
// latched modifier word; 0, or -1 when it could not start.
int text_drag_begin(Session** slot, Canvas* canvas, double x, double y, u32 modifiers);
// The pointer moved to the canvas point (x, y); 0, or -1.
int text_drag_move(Session* session, double x, double y);

// Makes these the views' text drag (view_input_shell.text_drag_*) and the
// text editing question of the views.
void text_drag_install();
