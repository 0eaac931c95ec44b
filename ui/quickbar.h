// The quick bar: the row of view and edit controls above the canvas area
// (undo and redo, the selection buttons, the active view's zoom and angle
// with their presets and buttons, horizontal flip). Its buttons run their
// main commands; the zoom, angle and flip controls follow the active view.
// The main window's layout places it (main_bars_register).
#pragma once

#include <windows.h>

#include "foundation/base.h"

enum QuickBarControl : u32 {
    QB_UNDO,
    QB_REDO,
    QB_ERASE_SELECTION,
    QB_INVERT_SELECTION,
    QB_SHOW_SELECTION,
    QB_SCALE,
    QB_ZOOM_OUT,
    QB_ZOOM_IN,
    QB_HOME,
    QB_ANGLE,
    QB_ROTATE_CCW,
    QB_ROTATE_CW,
    QB_RESET_ANGLE,
    QB_FLIP,
    QB_COUNT,
};

// 0 or -1.
int quick_bar_create(HWND owner);
void quick_bar_destroy();
HWND quick_bar_window();
HWND quick_bar_control(u32 which);
// The bar's height at 100 %.
i32 quick_bar_height();
// What the active view shows (the view status hooks call these).
void quick_bar_show_zoom(const wchar_t* text);
void quick_bar_show_angle(const wchar_t* text);
void quick_bar_show_mirror(bool on);
void quick_bar_zoom_enable(bool in, bool out);
// The active canvas's undo and redo availability.
void quick_bar_undo_sync(bool can_undo, bool can_redo);
// The selection buttons on while a pixel selection exists and a view is
// active; the check box checked while the selection is shown.
void quick_bar_selection_sync(bool has_selection, bool shown);
// The view controls on (a view is active) or off.
void quick_bar_controls_enable(bool on);
// The zoom (16.16) and angle (1/65536 turn) preset menus: a value and its text.
struct QuickBarPreset {
    i32 value; // -1: a separator
    const wchar_t* text;
};
extern const QuickBarPreset quick_bar_zoom_presets[];
extern const u32 quick_bar_zoom_preset_count;
extern const QuickBarPreset quick_bar_angle_presets[];
extern const u32 quick_bar_angle_preset_count;
// A preset's value as the view takes it (the first "100%", value 0, is 100 %).
u32 quick_bar_preset_zoom(i32 value);
