// The navigator panel: a child of the main window at the top of the
// navigator and layer column holding the navigator and, under it, the scale
// track with the zoom buttons and the angle track with the rotation
// buttons, which work on the active view and follow it. Message
// NAVIGATOR_PANEL_MODE passes a new frame mode (wParam) to the navigator.
#pragma once

#include <windows.h>

#include "foundation/base.h"

#define NAVIGATOR_PANEL_MODE 1035u

// Creates the panel and the navigator in it (shown when visible); 0 or -1.
int navigator_panel_create(HWND owner, const wchar_t* title, bool visible);
void navigator_panel_destroy();
HWND navigator_panel_window();
// The tracks and buttons on (a view is active) or off.
void navigator_panel_controls_enable(bool on);
// The zoom buttons as far as the view can zoom in and out.
void navigator_panel_zoom_enable(bool in, bool out);
// Zoom out, zoom in, home, rotate counter-clockwise, clockwise, reset angle.
#define NAVIGATOR_BUTTON_COUNT 6u
HWND navigator_panel_track(bool angle);
// The label left of the track.
HWND navigator_panel_label(bool angle);
HWND navigator_panel_button(u32 index);
