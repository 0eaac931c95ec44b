// The Options dialog over the owner: the preferences of the main settings
// record on five pages. 1 after OK (app_settings written), 2 after Cancel
// or while a shortcut key is held.
#pragma once

#include <windows.h>

int options_dialog(HWND owner);
