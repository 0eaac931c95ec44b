// Linework strokes of first-generation canvases: the reader of those files
// builds each stroke point by point through these, in that generation's
// units (16.16 positions and widths, 8.8 density, 16-bit colour channels).
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct Shape;

// A new shape on top of the linework layer with one empty path of the
// compatibility curve type; colour is three 16-bit channels (blue, green,
// red) or null for none. Null when it cannot be made (nothing is left).
Shape* v1_stroke_new(Canvas* canvas, Layer* layer, i32 width, i32 density, u32 brush_kind, const u16* colour);
// Appends a control point at (x, y) / 65536 with width factor width / 65536;
// 0, or -1 when it cannot be made.
int v1_stroke_add_point(Canvas* canvas, Layer* layer, Shape* shape, i32 x, i32 y, i32 width, u8 end_mark, u8 corner);
// Moves the path's origin to its points' top-left corner, less the 8 pixels
// by which that generation's canvases were offset.
void v1_stroke_finish(Canvas* canvas, Layer* layer, Shape* shape);
// Takes an unfinished stroke off the layer and frees it.
void v1_stroke_drop(Canvas* canvas, Layer* layer, Shape* shape);
