// The commands that change how the program looks rather than the canvas:
// panel and window toggles, the user-interface scale, window colours, the
// colour model and swatch size, the view commands on the current view,
// closing every view, and the Other menu's Options with the re-applying of
// the settings it changed. User-interface thread.
#pragma once

#include "app/commands.h"
#include "app/settings.h"

struct ViewRecord;

int cmd_window_toggle(u32 id, const CommandState* tested, void* argument);
// The docked panels the settings show (the main window's layout asks).
u32 docked_panels_from_settings(bool* navigator_column_right, bool* colour_column_right);
// MAIN_BAR_ bits.
u32 main_bars_from_settings();
// The panels the settings float (a bit per DockedPanel) and, in visible, the
// ones whose frames show.
u32 floating_panels_from_settings(u32* visible);
// Where the settings put the brush size list (BRUSH_SIZE_LIST_* bits):
// floating in its window, at the top of the brush page, numerals only.
u32 brush_size_list_from_settings();
int cmd_single_toggle(u32 id, const CommandState* tested, void* argument);
int cmd_ui_scale_auto(u32 id, const CommandState* tested, void* argument);
int cmd_ui_scale(u32 id, const CommandState* tested, void* argument);
int cmd_window_color(u32 id, const CommandState* tested, void* argument);
// Colour picks at the pointer: the current tool's source, the merged image, the current layer.
int cmd_pick_colour(u32 id, const CommandState* tested, void* argument);
int cmd_pick_colour_merged(u32 id, const CommandState* tested, void* argument);
int cmd_pick_colour_layer(u32 id, const CommandState* tested, void* argument);
int cmd_colour_model(u32 id, const CommandState* tested, void* argument);
int cmd_swatch_size(u32 id, const CommandState* tested, void* argument);
int cmd_view(u32 id, const CommandState* tested, void* argument);
// View_Prev and View_Next: the canvas window before or after the current
// one, wrapping; with none current, the last or the first.
int cmd_view_cycle(u32 id, const CommandState* tested, void* argument);
int cmd_view_close_all(u32 id, const CommandState* tested, void* argument);
int cmd_options(u32 id, const CommandState* tested, void* argument);
// Opens the Asset Manager at the kind shown last.
int cmd_asset_manager(u32 id, const CommandState* tested, void* argument);

// Custom DPI of every window (0: each monitor's own), kept as `cusdpi`.
void app_set_custom_dpi(int dpi);

// The Options dialog (options_dialog; null: none can be shown, the command
// ends): 1 when closed with OK, having changed app_settings.
extern int (*options_dialog_run)(HWND owner);
// The cursor information part of the colour panel (a toggle of its own, not
// a "/nev" key).
extern u8 app_cursor_info_shown;
// Re-applies what changed between the kept copy and the current settings.
void options_reapply(const AppSettings& before);
