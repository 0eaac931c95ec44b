// The display pyramid of a canvas: eleven levels, each with a plane of tile
// flags, the fill engine's per-tile planes and a background tile; the marks
// that layer changes leave on level-0 tiles and their propagation up the
// pyramid; the layer thumbnail geometry.
#pragma once

#include "document/canvas.h"
#include "foundation/progress.h"

// Level tile flags.
#define LEVEL_TILE_DIRTY 0x80u     // the content must be recomposed
#define LEVEL_TILE_DISPLAY 0x40u   // the display pixels must be rendered again
#define LEVEL_TILE_PROPAGATE 0x20u // not yet propagated to the next coarser level
#define LEVEL_TILE_THUMB 0x04u     // changed since the history thumbnail was taken
#define LEVEL_TILE_COMPOSED 0x02u  // composed, not yet presented to the views
#define LEVEL_TILE_VIEW 0x01u      // rendered directly, not yet presented
// What a layer change leaves on level-0 tiles.
#define LEVEL_TILE_CHANGED 0xE0u

// Bytes of each per-tile record of a level.
#define LEVEL_RECORD_BYTES 128
// Bytes of a level's background tile: 32 x 32 four-channel pixels.
#define LEVEL_BACKGROUND_BYTES 8192

struct MipLevel {
    u8** tile_flags;      // rows of flag bytes; padded columns and rows stay 0
    i32 flag_columns;     // tile columns rounded up to 16
    i32 flag_rows;        // tile rows rounded up to 8
    u8** records;         // LEVEL_RECORD_BYTES per tile, zeroed
    u64** blocks[2];      // tile blocks of the fill engine and selection operations
    const PixelFormat* block_format; // what the block planes hold (pf_mono16 unless the user says)
    void* background;     // LEVEL_BACKGROUND_BYTES
    u32 level;
    i32 width, height;           // truncated: max(size >> level, 1)
    i32 full_width, full_height; // rounded up: max(ceil(size / 2^level), 1)
    i32 tiles_x, tiles_y;        // of the truncated size
    i32 full_tiles_x, full_tiles_y;
};

// Fills display images where no canvas pixel is drawn (BGRA).
extern u32 display_fill;
// Larger side of a layer thumbnail in pixels.
extern i32 layer_thumbnail_size;
// A 32 x 32 tile of opaque white in the four-channel format (made by
// canvas_core_init; null before).
extern void* canvas_default_background_tile;

// One level of a canvas of width x height at level L; null when memory runs
// out (nothing left allocated).
MipLevel* level_record_create(i32 width, i32 height, u32 level);
void level_record_free(MipLevel** var);

// Builds the eleven levels with their display images, takes level 0's size
// into the canvas (rect, work area, tile counts), chooses the thumbnail level
// and allocates the four per-tile canvas planes. 0, or -1 with whatever was
// made left for canvas_levels_free.
int canvas_levels_create(Canvas* canvas, i32 width, i32 height);
void canvas_levels_free(Canvas* canvas);
// Refills every level's background tile from the background mode.
void canvas_fill_background_tiles(Canvas* canvas);

// OR (mark) or AND NOT (clear) bits into the flags of the tiles of a level
// under rect (level-0 pixels, clipped to the canvas).
void canvas_mark_level_tiles(Canvas* canvas, const Rect* rect, u32 level, u32 bits);
void canvas_clear_level_tiles(Canvas* canvas, const Rect* rect, u32 level, u32 bits);
// Carries the propagate marks of rect (level-0 pixels) up to level 10;
// touches no pixels.
void canvas_update_mip_levels(Canvas* canvas, const Rect* rect);
// Tile columns x tile rows of a level (rounded-up size).
i64 canvas_level_tile_count(Canvas* canvas, u32 level);
inline u8 canvas_level_flag(const Canvas* canvas, u32 level, i32 column, i32 row)
{
    return canvas->levels[level]->tile_flags[row][column];
}

void canvas_choose_layer_thumbnail_level(Canvas* canvas);
// Stores the size, re-chooses every listed canvas's thumbnail level and
// queues every layer's thumbnail.
void canvas_set_thumbnail_size(i32 size);

// Every worker's cursor back to its first tile, all levels pending.
void canvas_restart_compositing(Canvas* canvas);

// Progress of a long composition (loading, export): units of 1024 per tile
// row done, added by the workers to the job's progress record.
typedef ProgressRecord CanvasProgress;
void canvas_progress_add(CanvasProgress* progress, i64 units);

// Idle steps of the compositing (canvascompose.cpp); true when finished,
// false when they stopped because a session waits (cursors kept).
bool canvas_compose_level0_step(Canvas* canvas);
bool canvas_finish_level_step(Canvas* canvas, u32 level); // 1 to 10
// Every flagged tile of every level without session checks (after loading).
void canvas_compose_all(Canvas* canvas, CanvasProgress* progress);
// Layer thumbnails of the canvas's queue, one pixel per unit.
bool canvas_layer_thumbnails_step(Canvas* canvas);
// Sets the idle-pass hooks of the compositing steps.
void canvas_compose_hooks_install();
// Tests: what tells the workers that a session waits (null: the queues).
void canvas_set_session_poll(bool (*waits)());

// Module start and end: the default background tile, the idle pass of the
// session thread and the pools' session poll.
int canvas_core_init();
void canvas_core_term();
