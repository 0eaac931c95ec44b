// The shape layer renderer: each shape of a shape layer is filled and
// outlined by the canvas's vector rasteriser, and a tile job turns the
// coverage into the shape's fragments, one per tile it reaches, keyed by
// its z-order. Linework layers draw through the brush engine instead.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "raster/vec2.h"

struct Canvas;
struct Layer;

// The draw callback of shape layers. With a shape: its paths become fill
// outlines (when the shape has a fill category) and stroke outlines (paths
// with a line category, half the line width on each side), the tiles they
// reach get the shape's fragments, the control points', paths' and shape's
// bounds are written, and the tile rectangle is widened by the canvas. With
// null: the rasteriser is only cleared. Out of blocks or fragment records,
// or with a rasteriser that cannot be set up, it raises err_abort.
void shape_layer_draw(Canvas* canvas, Layer* layer, void* shape, Rect* tile_rect);

// The tile job of shape_layer_draw: the rows that hold edges claimed a row
// at a time by the runners of a claimed job (or all of them by the caller,
// inline, where a hand-off costs more than it saves), each runner's
// TileWorkRecord as its argument and its tile pool for the row's blocks.
void shape_draw_tiles(i32 count, i32 index, void* data, void* arg);

// The pixel bounds of one piece of a path: kind 3 a cubic (start, two
// controls, end) bounded by its curve, any other kind the box of the first
// two points; left and top floored, right and bottom ceiled.
void segment_bounds_px(const Vec2* piece, int kind, Rect* out);
