// Window services the document engine calls: the busy cursor, the cursor
// refresh under the mouse and the mouse button state.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// Busy mode: every framework window answers WM_SETCURSOR with the busy cursor.
void win_set_busy(bool on);
bool win_busy();
// Re-evaluates the cursor of the capturing window, or else of the framework
// window under the mouse.
void win_update_cursor();
// When no window holds the capture: capture and release at once on the
// framework window under the mouse, so Windows re-evaluates the cursor and
// sends a mouse move.
void win_refresh_cursor();
// The buttons down now: MK_LBUTTON (1), MK_RBUTTON (2), MK_MBUTTON (0x10).
u32 win_mouse_buttons();
// The window of this thread under the mouse, or null.
HWND win_under_cursor();

// The path of the ICC profile of the monitor that shows the window; false
// with an empty buffer when there is none (or it names no existing file).
bool win_display_profile_path(HWND window, wchar_t* buffer /* 260 characters */);
