// Handlers of the perspective ruler, colour and brush commands of the main
// command table: most forward to the rulers, the colour records or the
// current tool.
#pragma once

#include "app/commands.h"

// Whether strokes ignore the rulers; it clears the line mode (the tool
// system's `tool_line_mode`, whose switch clears this in turn).
void cmd_ignore_ruler(bool on);

// Ruler_Show to Ruler_Reset (0x2015D to 0x20167) on the current canvas's
// own ruler: show or hide, kinds 1 to 5, pivot to vanishing point 0 to 2,
// the pivot lock toggled, reset.
int cmd_canvas_ruler(u32 id, const CommandState* tested, void* argument);
int cmd_pers_lock(u32 id, const CommandState* tested, void* argument);
int cmd_pers_lock_all(u32 id, const CommandState* tested, void* argument);
int cmd_pers_fit(u32 id, const CommandState* tested, void* argument);
int cmd_pers_align(u32 id, const CommandState* tested, void* argument);
int cmd_pers_reset(u32 id, const CommandState* tested, void* argument);
int cmd_colour_choose(u32 id, const CommandState* tested, void* argument);
int cmd_colour_exchange(u32 id, const CommandState* tested, void* argument);
int cmd_colour_transparency(u32 id, const CommandState* tested, void* argument);
int cmd_brush_ignore_ruler(u32 id, const CommandState* tested, void* argument);
int cmd_brush_ignore_symmetry(u32 id, const CommandState* tested, void* argument);
// Vanishing-point detection of the perspective guide (the current grid,
// else the perspective ruler): flip one point, or detect only one until the
// same command (or a flip) restores the mask from before.
void cmd_vp_detect(u32 index);
void cmd_vp_limit(u32 index);
// Snapping of the grid guide: set a mode (0 none, 1 line, 2 knot), or
// ignore it until asked again.
void cmd_snap_mode(u32 mode);
void cmd_ignore_snap();
int cmd_brush_detect(u32 id, const CommandState* tested, void* argument);
int cmd_brush_snap(u32 id, const CommandState* tested, void* argument);
// The density of the current brush tool (the dot pen's opacity; the
// erasers without one keep theirs), 0 to 100.
void cmd_set_density(u32 value);
// Density 10 x (id - 0x2020A) for the current brush tool.
int cmd_brush_density(u32 id, const CommandState* tested, void* argument);

// The quick bar's ruler groups, vanishing point switches and snap box from
// the current canvas's guides (nothing shown without a canvas).
void ruler_quick_bar_sync();
