// New text layers from the text tool: a point text where the user clicked,
// or a text frame over a dragged rectangle, above the current layer as one
// history step. User-interface thread (the layer is made in a session).
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct TextCharStyle;
struct ToolRecord;

// rect: left, top, right, bottom in canvas pixels; a point makes a point
// text, anything wider or taller a frame of that size. 0, or -1 when the
// layer could not be made.
int text_new(Canvas* canvas, const ToolRecord* tool, const double rect[4]);
// The character style new text of the tool takes on the canvas: the tool's
// size and line gap (hundredths of a point) in hundredths of a canvas pixel,
// spacing, lift, scales and style bits within their ranges, and its face.
void text_style_from_tool(TextCharStyle* out, const Canvas* canvas, const ToolRecord* tool);
// Whether the canvas pixel (x, y) lies inside the layer's text frame (a
// point text has none); axis gets the frame's horizontal direction.
bool textlayer_frame_hit(Canvas* canvas, Layer* layer, i32 x, i32 y, i32* index, double axis[2]);
// Makes these the views' way to create text (view_input_shell.text_new) and
// the hover's text frame test.
void text_new_install();
