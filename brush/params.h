// Stroke parameters: the brush tool's parameter block turned into the
// numbers of a stroke. Every setting is clamped first (as an unsigned value,
// so a negative one reads as the maximum), then forced by tool kind, then
// converted, so later code never sees an out-of-range setting.
#pragma once

#include "brush/stroke.h"

struct ToolRecord;

// size: the size argument in tenths of a pixel (the tool's cursize, or the
// size the caller paints with); canvas_texture: the canvas asks the Pen for
// its paper texture; preview: a stroke of the brush preview.
void brush_params_from_tool(BrushStroke* stroke, StrokeCopy** copies, const ToolRecord* tool, u32 size,
                            u32 canvas_texture, u8 preview);
