// The filter commands of the menus and the shell's side of the filter mode:
// the filters' dialogs run as the modal operation of the filter mode, whose
// OK and Cancel come back through the main window's commands.
#pragma once

#include "app/commands.h"

// Selection_Dilate and Selection_Erode (0x20150, 0x20151).
int cmd_selection_dilate(u32 id, const CommandState* tested, void* argument);
int cmd_selection_erode(u32 id, const CommandState* tested, void* argument);
// FltColor_HueSat and FltColor_LumCon (0x20172, 0x20173).
int cmd_filter_huesat(u32 id, const CommandState* tested, void* argument);
int cmd_filter_bricon(u32 id, const CommandState* tested, void* argument);
// FltBlur_Gaussian (0x20176).
int cmd_filter_blur_gauss(u32 id, const CommandState* tested, void* argument);
// The Layer_Outline command's hook.
void filter_open_outline(Canvas* canvas);
// Gives the filter mode the main window and the modal operation slot.
void filter_commands_install();
void filter_commands_uninstall();
