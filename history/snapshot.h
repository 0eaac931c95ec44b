// Tile snapshots: a pixel action's recorded tiles, per tile row a stream of
// 16-byte entries in column order. Entries reference tile blocks shared with
// the layer (counted), hold one-pixel values, or hold deltas read back from a
// step file until an undo or redo decodes them.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct SectorMemoryStream;
struct PixelFormat;
struct HistoryAction;

// Entry kinds.
enum : u8 {
    SNAP_EMPTY = 0,      // no content (cleared, or applied)
    SNAP_TILE = 1,       // a tile reference: block (counted) or solid value
    SNAP_DELTA_PIXEL = 2, // a one-pixel delta read from a step file
    SNAP_DELTA_BLOCK = 3, // a coded tile delta in a tile block
    SNAP_DELTA_HEAP = 4,  // a coded tile delta in a heap buffer
};

struct SnapshotEntry {
    u8 kind;
    // Kind 1: the slot state of the content (1 block, 2 solid value, 0 empty).
    // Kinds 2 to 4: the record's states (after in bits 0-1, before in 2-3).
    u8 state;
    i16 column;
    // Kind 1 block: the block's real first byte (its first byte may carry the
    // reference count); value: the value's low byte.
    u8 first_byte;
    u8 zero;
    // Kinds 3 and 4: the code length in bytes, so that no decoder reads past
    // the code it was given.
    u16 code_length;
    union {
        void* block;
        u64 value;
        u8* code;
    } content;
};
static_assert(sizeof(SnapshotEntry) == 16, "16-byte entries");

#define SNAPSHOT_ROW_STREAM_BYTES 8192u

struct TileSnapshot {
    TileSnapshot* snap_next;
    TileSnapshot* snap_prev;
    u32 layer_id;
    u32 layer_type;
    u32 depth; // 0 four, 1 two, 2 one 16-bit channels
    i32 first_column, first_row, end_column, end_row; // tiles, end exclusive
    u32** row_marks;            // optional: per row one bit per group of eight columns
    SectorMemoryStream** rows;  // one entry stream per row
};

// The pixel format of a depth (0, 1, 2), null for another.
const PixelFormat* snapshot_pixel_format(u32 depth);
// The tile rectangle of a pixel rectangle: left and top divided by 32
// rounding down, right and bottom rounded up.
Rect snapshot_tile_rect(const Rect* pixels);
// A snapshot over a tile rectangle with an 8192-byte stream per row (moderated
// pool) and, when asked, row marks; null on exhausted memory or a rectangle
// whose columns do not fit 16 bits.
TileSnapshot* tile_snapshot_make(u32 layer_id, u32 layer_type, u32 depth, const Rect* tiles, bool with_marks);
// Over the action's changed rectangle, for the layer its fields name.
TileSnapshot* tile_snapshot_create(HistoryAction* action, bool with_marks);
// Frees the streams and the code buffers of coded entries (tile blocks go back
// to the pool of the row's owner). Block references (kind 1) are released by
// the history memory code before; they are not touched here.
void tile_snapshot_free(TileSnapshot** var);
i32 tile_snapshot_rows(const TileSnapshot* snap);
// Appends an entry to a row (index from the first row); 0 or 14.
u32 tile_snapshot_append(TileSnapshot* snap, i32 row_index, const SnapshotEntry* entry);
// Entries of a row by index: the count, a copy of one, or one replaced.
u32 tile_snapshot_row_count(const TileSnapshot* snap, i32 row_index);
u32 tile_snapshot_row_read(const TileSnapshot* snap, i32 row_index, u32 index, SnapshotEntry* out);
u32 tile_snapshot_row_write(TileSnapshot* snap, i32 row_index, u32 index, const SnapshotEntry* entry);
// Frees a coded entry's buffer and clears the entry.
void snapshot_entry_free_code(SnapshotEntry* e, const PixelFormat* pf, u32 worker);
