// The scratch pad panel (least form): a child of the main window in the
// colour and tool column: the scratch pad set list (the current pad's name;
// a press drops down the shell's asset popup of the scratch pads), a row of
// three buttons (undo, redo and erase of the scratch pad) and the scratch
// pad view, whose width is the panel's layout element's and so the scratch
// pad canvas's.
#pragma once

#include <windows.h>

#include "foundation/base.h"

// Creates the panel and its view (shown when visible); 0 or -1.
int spad_panel_create(HWND owner, const wchar_t* title, bool visible);
void spad_panel_destroy();
HWND spad_panel_window();
// The width of the view's element (0 without a panel).
i32 spad_panel_width();
// The three buttons' enabled state.
void spad_panel_buttons(bool undo, bool redo, bool third);
// The buttons (0 undo, 1 redo, 2 erase), or null.
HWND spad_panel_button(i32 index);
// The set list: the name it shows (kept for a panel made later), its window
// (null without a panel) and what a press on it runs (the anchor is the
// list; null: nothing).
void spad_panel_set_name(const wchar_t* name);
HWND spad_panel_set_list();
extern void (*spad_panel_popup)(HWND anchor);
