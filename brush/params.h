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

// The current colour and the sub colour of the colour panel (8-bit red,
// green, blue), and whether the current colour is the transparent colour.
// The colour panel keeps them; a stroke reads them when it is created.
struct BrushColours {
    u8 main[3];
    u8 sub[3];
    u8 main_transparent;
};
extern BrushColours brush_colours;
// The current colour as 0xRRGGBB.
u32 brush_colours_main();
// The current colour from 0xRRGGBB; it paints again rather than transparency.
void brush_colours_set_main(u32 rgb);
// The drawing-colour flag the cursors and the colour indicator show: 0xFF
// while the current colour paints, 0 while transparency does.
u8 brush_colours_drawing_flag();
void brush_colours_set_drawing_flag(u8 flag);
