// The tool panel docked in the colour and tool column: from the top the
// group list of the current tool box (hidden while no box shows more than
// one group), the colour indicator with the strip of the ten common tools
// beside it, and the tool grid of the current group with the splitter under
// it that sets the grid's height. A click chooses a group or a tool;
// the panel draws the model's current group and tool marked, whatever chose
// them (a click, a shortcut key, a layer of another kind). User-interface
// thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// The panel's controls, by control id.
#define TOOL_PANEL_INDICATOR 131801
#define TOOL_PANEL_GROUPS 131802
#define TOOL_PANEL_COMMON 131803
#define TOOL_PANEL_GRID 131804
// The splitter under the grid, which sets the grid's height (a control
// without text, so without a control id of its own: the key here only).
#define TOOL_PANEL_SPLITTER 1

// Creates the panel (hidden unless visible) and registers it with the main
// window's layout at the height its grid's splitter left (the tool
// parameter panel under it stretches); 0 or -1.
int tool_panel_create(HWND owner, const wchar_t* title, bool visible);
void tool_panel_destroy();
HWND tool_panel_window();
// The grid fills the panel below the strip and its splitter goes (the
// panel alone in a frame it fills), or (off) keeps its stored height.
void tool_panel_grid_fill(bool on);
// One of the controls above, or null.
HWND tool_panel_control(i32 id);

// Whether a group's (group) or a tool's shortcut key is held down: a click
// then chooses only for as long as the key is held, as the key does. Set
// by the shell; null: never.
extern bool (*tool_panel_key_held)(bool group);
// Where the grid's height (pixels at 100 %) is kept for the next start: the
// shell's settings; a drag of the splitter writes it. Null: the default.
extern float* tool_grid_height_store;

// The model changed (current box, group, tool, counts): the lists take the
// new counts and redraw.
void tool_panel_repaint();
// The number of shown groups changed: the group list is shown or hidden,
// the controls below it move and the panel takes its new height (the
// parameters under it the rest).
void tool_groups_visibility_update();

// The colour indicator (control TOOL_PANEL_INDICATOR) in the parent, or
// null; it shows the current colours again after colour_indicator_redraw.
HWND colour_indicator_create(HWND parent);
void colour_indicator_redraw();

// Zones of the colour indicator: 1 transparency switch, 2 exchange button,
// 3 foreground box, 4 background box (0 none).
enum ColourZone : u32 {
    COLOUR_ZONE_NONE,
    COLOUR_ZONE_TRANSPARENCY,
    COLOUR_ZONE_EXCHANGE,
    COLOUR_ZONE_FOREGROUND,
    COLOUR_ZONE_BACKGROUND,
};
// The zones' rectangles in an indicator at the origin, at the UI scale
// (256 = 100 %): the foreground box lies over the top-left part of the
// background box, the exchange button right of the foreground box, the
// transparency switch below it.
void colour_indicator_zone_rect(u32 zone, i32 scale, RECT* out);
// The zone at a point; the foreground box wins where it covers the
// background box.
u32 colour_indicator_zone_at(i32 x, i32 y, i32 scale);
// The indicator's height at the scale.
i32 colour_indicator_height(i32 scale);
i32 colour_indicator_width(i32 scale);

// A cell's rectangle in the client area of the list control id (scrolling
// taken into account); false outside its cells.
bool tool_panel_cell_rect(i32 id, i32 index, RECT* out);
