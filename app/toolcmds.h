// Handlers of the brush size step, pressure curve and path pick commands:
// each acts on the current tool (or through the active view) and changes no
// canvas.
#pragma once

#include "app/commands.h"
// The sizes of the brush size list.
#include "ui/brushsize.h"

// The current brush tool's size moved to the next smaller (direction < 0)
// or larger size of the list; sizes between entries go to the neighbouring
// entry. The smudge tool's list ends at 1000 pixels.
void cmd_brush_size_step(int direction);
int cmd_brush_size_pattern(u32 id, const CommandState* tested, void* argument);
// Shows or hides the pressure curve panel of the current brush tool (its
// flag is kept with the tool).
int cmd_pressure_curve_toggle(u32 id, const CommandState* tested, void* argument);
// The weight settings of the path under the pointer into the weight tool.
int cmd_path_pick(u32 id, const CommandState* tested, void* argument);
