// Reads of single pixels of layers and of the composite (the colour picker,
// brushes that pick up colour) and the layer under a point (clicking to
// select a layer). Session thread; nothing is changed.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;

// The text engine's hit test of a text layer at a point, with the axis pair
// its layout gives there (set by the text subsystem; null: no text hits).
extern bool (*sample_text_hit)(Canvas* canvas, Layer* layer, i32 x, i32 y, i32* index, double axis[2]);

// The stored pixel of the layer's format at a level-0 point, 0 outside.
u64 layer_read_pixel(Layer* layer, i32 x, i32 y);
// The same, complemented (0x4000 - v) for an inverted mask.
u64 layer_read_value(Layer* layer, i32 x, i32 y);

// Samples: 0 outside the canvas; else 1 with a straight (not premultiplied)
// colour of four 16-bit channels blue, green, red, alpha.
int canvas_sample_layer(Canvas* canvas, Layer* layer, i32 x, i32 y, u64* colour);
int canvas_sample_mask(Canvas* canvas, Layer* mask, i32 x, i32 y, u64* colour);
int canvas_sample_alpha(Canvas* canvas, Layer* layer, i32 x, i32 y, u64* colour);
int canvas_sample_composite(Canvas* canvas, i32 x, i32 y, u64* colour);
// Channel * 0x4000 / alpha; all 0 below alpha 0x40.
u64 colour_unpremultiply(u64 pixel);

// The topmost layer with a visible pixel at the point; the last layer of the
// list outside the canvas or when none has one.
Layer* canvas_layer_at(Canvas* canvas, i32 x, i32 y);
// Flag 0x100: the current layer only; 0x200: every layer until a hit. No hit:
// id 0, index 0, axis (1, 0).
void canvas_text_layer_at(Canvas* canvas, i32 x, i32 y, u32 flags, u32* id, i32* index, double axis[2]);
bool text_layer_hit(Canvas* canvas, Layer* layer, i32 x, i32 y, i32* index, double axis[2]);
