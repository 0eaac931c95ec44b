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
    QB_STABILIZER_LABEL,
    QB_STABILIZER,
    QB_LINE_MODE,
    // The ruler groups, hidden until the canvas has what they work on.
    QB_IGNORE_RULER,   // group 1
    QB_DETECT_GREEN,   // group 2
    QB_DETECT_BLUE,
    QB_DETECT_RED,
    QB_SNAP_LABEL,     // group 3
    QB_SNAP,
    QB_IGNORE_SYMMETRY, // group 4
    QB_COUNT,
};

// 0 or -1.
int quick_bar_create(HWND owner);
void quick_bar_destroy();
HWND quick_bar_window();
HWND quick_bar_control(u32 which);
// The bar's height at 100 % (one row).
i32 quick_bar_height();
// The bar's height in pixels over a width in pixels: one row for each line
// of controls the width takes (0 without the bar).
i32 quick_bar_height_for(i32 width);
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

// The stabilizer levels as the picker offers them: 1 to 16 shown as "0" to
// "15", a separator (value -1), 129 to 135 shown as "S-1" to "S-7".
extern const QuickBarPreset quick_bar_stabilizer_levels[];
extern const u32 quick_bar_stabilizer_level_count;
// What the bar reads and sets of the program beyond the views: the global
// stabilizer level (the `tabflt` setting) and the brush modifiers.
struct QuickBarShell {
    i32 (*global_level)();
    void (*set_global_level)(i32 level);
    // Line mode, ignore ruler, ignore symmetric ruler.
    void (*modifiers)(bool* line_mode, bool* ignore_ruler, bool* ignore_symmetry);
};
extern QuickBarShell quick_bar_shell;
// The stabilizer box shows the current tool's own level (highlighted) when
// it has one, else the global one.
void quick_bar_stabilizer_sync();
// The line mode and ignore toggles follow the brush modifiers.
void quick_bar_modifiers_sync();
// The ruler groups: which are shown (bits 0 to 3, groups 1 to 4), the
// vanishing point switches (enabled, and checked by the detection mask,
// bit 0 green, 1 blue, 2 red; the red one disabled when red_enabled is
// false) and the snap mode the snap box shows (highlighted while snapping).
struct QuickBarRulers {
    u32 groups;
    u8 detection;
    bool red_enabled;
    u8 snap_mode; // 0 None, 1 Line, 2 Knot
    bool snapping;
};
void quick_bar_rulers_sync(const QuickBarRulers* rulers);
// A group's visibility as the bar applies it (1 to 4).
bool quick_bar_group_shown(u32 group);
