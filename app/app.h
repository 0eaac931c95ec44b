// The application shell's entry, called by the process entry, and the
// application state other subsystems read.
#pragma once

#include "foundation/proc.h"

#include <windows.h>

struct Canvas;

// The main window (target of the shell's private messages) and the current canvas.
extern HWND app_main_window;
extern Canvas* app_current_canvas;

// Handles the messages the main window answers for the document engine
// (WMA_RELEASE_CAPTURE, WMA_KEYS_RESET); true when m was one of them.
bool app_main_message(const MSG& m);
