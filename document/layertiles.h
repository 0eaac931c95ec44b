// Tile helpers over a layer: clearing tile flags, marking the canvas's
// composite tiles under a layer, invalidating a layer, clearing and releasing
// its tiles, and filling or writing a rectangle of its level 0. Rectangles
// are in level-0 pixels and cover the tiles from left/32, top/32 to
// (right+31)/32, (bottom+31)/32, clipped to the grid. Tile work uses the
// pools of the worker owning the tile's row. The per-tile operations they
// build on are in document/tileaccess.h.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;

// Clears bits in the level-0 flag bytes of the rectangle's tiles.
void layer_clear_tile_flags(Layer* layer, const Rect* rect, u32 bits);
// ORs bits into the canvas's level-0 tile flags wherever the layer's level-0
// tile is not empty, within the canvas (and the rectangle when given).
void layer_mark_canvas_tiles(Canvas* canvas, Layer* layer, const Rect* rect, u32 bits);
// The same for the positions whose layer tile has TILE_LEVELS_DIRTY.
void layer_mark_canvas_tiles_dirty(Canvas* canvas, Layer* layer, const Rect* rect, u32 bits);
// A folder: every entry of its subtree; another layer: itself.
void layer_invalidate(Canvas* canvas, Layer* layer);
// Marks the canvas tiles under the layer's content (and its float's) as
// changed and adds the content bounds to the canvas's dirty rectangles.
void layer_invalidate_one(Canvas* canvas, Layer* layer);
// Releases every tile with content of level 0 (flags keep bits 2-7 and gain
// TILE_CHANGED | TILE_LEVELS_DIRTY); writes the content bounds, or the empty
// rectangle, and returns whether there was content.
bool layer_clear_level0(Layer* layer, Rect* out);
// All six levels: every tile with a state gives back its block; slot and
// state bits cleared.
void layer_release_all_tiles(Layer* layer);
// All six levels: every kept copy (TILE_KEPT_BLOCK / TILE_KEPT_VALUE) is
// released the same way in the kept-copy plane.
void layer_release_kept_copies(Layer* layer);
// Tiles covered whole take the value; tiles covered in part are made
// writable and filled over the covered part. Returns 0, or -1 when a row of
// a sparse grid could not get its storage (rows before it are filled).
int layer_fill_rect(Layer* layer, i32 left, i32 top, i32 right, i32 bottom, u64 value);
// Copies pixels of the layer's format (source row stride in pixels, the
// source's first pixel at (left, top)) into level 0, giving each tile a
// block of its own. 0, or -1 when no block could be had (writing stops).
int layer_write_rect(Layer* layer, i32 left, i32 top, i32 right, i32 bottom, const void* source, i32 stride);
