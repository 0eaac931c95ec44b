// Selection operations: the canvas selection is the level-0 grid of its
// selection layer (one 16-bit channel, 0x4000 fully selected). Invert,
// combine a rectangle or a lasso, and combine the opacity of a layer or a
// folder, by a mode, with history. Session thread; tiles on the workers.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct HistoryAction;
struct TileWorkRecord;

// Per pixel, selection s and coverage or opacity c (0 to 0x4000): replace c,
// add s + (1 - s) c, subtract s - s c, intersect s c (the one-channel
// combine kernel's rounding; coverage rescaled by it first).
enum SelectionMode : u32 { SELECT_REPLACE = 0, SELECT_ADD = 1, SELECT_SUBTRACT = 2, SELECT_INTERSECT = 3 };

// Every value v of the canvas rectangle becomes 0x4000 - v; the edge tiles
// are taken whole (what lies past the canvas edge is never used), so an
// empty selection inverts to solid tiles.
void pixop_invert_selection(Canvas* canvas, Layer* selection, HistoryAction* action);
// The rectangle clipped to the canvas, combined by the mode; for intersect
// every tile the rectangle misses is emptied. Records into the action (null:
// no history); nothing for an empty clipped rectangle.
void pixop_select_rect(Canvas* canvas, Layer* selection, HistoryAction* action, u32 mode, u32 anti_alias,
                       const Rect* rect);
// A lasso of the views, as the rectangle; nothing recorded when it encloses
// nothing (and, for intersect, the selection was empty).
void pixop_select_lasso(Canvas* canvas, Layer* selection, HistoryAction* action, u32 mode, u32 anti_alias,
                        u32 lasso_list);
// The opacity of the layer (a folder: its composite) combined into the
// selection over the rectangle, with history (the caller adds the rectangle
// to the selection's action), or without for a canvas that has none yet. A
// folder without content does nothing.
void pixop_select_from_layer(Canvas* canvas, Layer* layer, const Rect* rect, u32 mode, bool history = true);

// Tile readers of pixop_select_from_layer: state 0 empty, 1 block, 2 solid,
// the block or value in *word. A layer's level-0 tile; a folder's children
// composed on the worker (its block in the worker's compose slot).
u32 layer_tile_source(Layer* layer, TileWorkRecord* w, i32 column, i32 row, u64* word);
u32 folder_tile_source(Canvas* canvas, Layer* folder, TileWorkRecord* w, i32 column, i32 row, u64* word);

// True when the selection grid has any content tile; the canvas's
// selection_has_content follows it.
bool selection_update_content(Canvas* canvas);
