// The navigator panel (least form): a child of the main window at the top of
// the navigator and layer column whose client is the navigator. Message NAVIGATOR_PANEL_MODE passes a
// new frame mode (wParam) to the navigator.
#pragma once

#include <windows.h>

#include "foundation/base.h"

#define NAVIGATOR_PANEL_MODE 1035u

// Creates the panel and the navigator in it (shown when visible); 0 or -1.
int navigator_panel_create(HWND owner, const wchar_t* title, bool visible);
void navigator_panel_destroy();
HWND navigator_panel_window();
