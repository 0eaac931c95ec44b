// Recovery captures: the tiles of a layer copied into the after snapshot of
// a paint action (the content part of a recovery point), sharing every block
// through its count. A capture may visit a row several times, so each row
// keeps a bitmap of the groups of eight columns already copied; a row copied
// whole carries the done mark. The pass that copies everything left is
// resumable and gives way to waiting sessions.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct HistoryAction;

// The stream error that marks a row of a capture as done.
#define CAPTURE_ROW_DONE 39u

// The after snapshot of the action over its changed rectangle, with marks;
// 0, or -1 on exhausted memory.
int history_capture_snapshot_create(HistoryAction* action);
// Copies the tiles of the groups meeting the rectangle (every group without
// one) that were not copied yet. A pending tile is settled first; a tile
// being changed gives its kept content. Without a rectangle the capture is
// complete (state 3) and its marks are dropped. 0, or -1 when the snapshot
// cannot be made or a block has 254 holders already.
int history_copy_layer_tiles(Canvas* canvas, Layer* layer, HistoryAction* action, const Rect* rect);
// Copies the rows not done yet from the action's row cursor on, on the
// session thread; 0 when a waiting session stopped it (call again), 1 when
// complete (marks dropped), -1 on failure.
int history_snapshot_collect(Canvas* canvas, Layer* layer, HistoryAction* action);
// Frees the row bitmaps, clears the done marks and puts every row's entries
// in column order.
void tile_snapshot_drop_marks(HistoryAction* action);
