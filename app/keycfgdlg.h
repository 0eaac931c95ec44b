// The Shortcut Key Assignments dialog: edits a working copy of the key
// tables (which function each key combination runs) and, on OK, makes it the
// live table, normalises it, rebuilds the main menu with the new keys and
// stores the assignments.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct CommandState;

// 1 after OK, 2 after Cancel (nothing changed).
int keycfg_dialog(HWND owner);
// The command: opens the dialog over the main window.
int cmd_key_config(u32 id, const CommandState* tested, void* argument);
