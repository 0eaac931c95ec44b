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

// The framework's synthetic mouse messages: the non-client ones are processed
// as the message minus 882, the client ones as the message minus 540.
#define WMX_NCMOUSEMOVE 1042
#define WMX_NCLBUTTONUP 1044
#define WMX_NCRBUTTONUP 1047
#define WMX_NCMBUTTONUP 1050
#define WMX_MOUSEMOVE 1052
#define WMX_LBUTTONUP 1054
#define WMX_RBUTTONUP 1057
#define WMX_MBUTTONUP 1060

// Captures the mouse for the window and pumps messages until no mouse button
// is down: moves and button releases are not dispatched, the first one seen
// with every button up ends the loop. A WM_QUIT taken ends it and is posted
// again for the outer loop.
void win_capture_loop(HWND window);
