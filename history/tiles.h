// Recorded tiles of pixel actions: the three snapshots a finished action
// takes of the tiles it changed (blocks shared with the layer through their
// reference counts, never copied), undo and redo in memory by exchanging the
// swap snapshot with the layer, the repair of an interrupted exchange, the
// roll-back of an open action, and the flush that settles a layer's pending
// tiles. Session thread; tile work runs on the pool, each worker on the rows
// it owns.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct HistoryAction;
struct ProgressRecord;
struct SnapshotEntry;

// Before, after and swap snapshots of every tile the action's operation
// touched: the kept content goes to the before and swap entries (a kept block
// gains one holder: its count moves into its first byte), the current content
// to the after entry (a block counted 2 in the grid), and the tile waits with
// TILE_ENTRY_PENDING. A block with 254 holders is refused ("Reference count
// is reached to the limit.") and the operation aborted; exhausted memory
// aborts too.
void history_snapshot_shared_tiles(Canvas* canvas, Layer* layer, HistoryAction* action);
// The tile data size of a recorded action (bytes of a tile for each tile
// with a block on either side, of a pixel otherwise).
u64 history_snapshot_data_size(HistoryAction* action);
// Exchanges one entry with the layer tile at its column (the count row may
// be null for a grid without counts).
void snapshot_entry_swap(SnapshotEntry* entry, u8* flag_row, u8* count_row, u64* slot_row);
// Undo (direction 0) or redo (1) of a pixel action held in memory.
void history_tiles_apply(Canvas* canvas, Layer* layer, HistoryAction* action, u32 direction,
                         ProgressRecord* progress);
// Puts back the tiles that an interrupted apply had already exchanged.
void history_tiles_restore_partial(Canvas* canvas, Layer* layer, HistoryAction* action, u32 direction);
// Restores the layer from an action of the open step that is cancelled.
void history_tiles_rollback(Canvas* canvas, Layer* layer, HistoryAction* action);
// Settles a layer of the dirty-layer list: pending tiles released, levels
// brought up to date, flags cleared, grids refitted when asked; the layer
// leaves the list. Nothing for a layer not on it.
void layer_flush_dirty(Canvas* canvas, Layer* layer);
void canvas_flush_dirty_layers(Canvas* canvas);
// The same from the idle pass, resumable: the workers settle the pending
// tiles of the layers at the head of the list from their cursors and stop as
// soon as a session waits (false: the next idle pass goes on); true when the
// list is empty, after which unwritten steps are queued.
bool canvas_flush_dirty_idle(Canvas* canvas);
