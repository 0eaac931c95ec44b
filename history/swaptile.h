// Whole tiles lifted out of a layer into its float (or put back) move from
// one grid to the other with their reference counts, never copied. Such a
// move is one "swaptile" action: its payload lists the tiles that moved as
// 4-byte entries {16-bit column, 16-bit row}, in row order, and undo and redo
// move the same tiles back and forth between the layer and the float named
// by the action's "floid". Tiles the operation changed through
// copy-on-write are the pixel actions' business and never listed.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct HistoryAction;

struct SwapTileEntry {
    i16 column, row;
};
static_assert(sizeof(SwapTileEntry) == 4, "4-byte entries");

// Lists the tiles of the layer marked for its levels and without kept
// content, in the rectangle (null: the grid) clipped to the grid. Exhausted
// memory aborts.
void history_tiles_list_changed(Canvas* canvas, Layer* layer, Layer* other, HistoryAction* action, const Rect* rect);
// Moves the listed tiles: direction 1 from the layer into the other layer,
// 0 back. Undo uses 0, redo 1. State 1 while tiles move, 2 after.
void history_tiles_swap(Canvas* canvas, Layer* layer, Layer* other, HistoryAction* action, u32 direction);
// Every tile the other layer holds moves into the layer (roll-back of an
// open "swaptile" action).
void history_tiles_swap_back(Canvas* canvas, Layer* layer, Layer* other);
