// Layer move engine. Dragging layers never copies pixels while the pointer
// moves: the targets' offsets change and their tile sources are redirected
// so that every tile is read from the unchanged level grids at a shifted
// position (document/movesrc.h). Once the drag ends, the pixels are moved
// into new grids in resumable stages (document/moveint.h). Session thread;
// tile work on the worker pool.
#pragma once

#include "foundation/base.h"
#include "document/layer.h"
#include "pixel/tilepool.h"
#include "raster/rect.h"

struct Canvas;

// LayerMoveState::state
#define MOVE_STATE_IDLE 0
#define MOVE_STATE_MOVING 1
#define MOVE_STATE_ENDING 2

// Overlay bits of a move: what the redraw must draw again.
#define MOVE_OVERLAY_TEXT 0x60u
#define MOVE_OVERLAY_PERSPECTIVE 0x100u
#define MOVE_OVERLAY_GRID 0x200u
#define MOVE_OVERLAY_SYMMETRY 0x400u

// What the redraw marks on the canvas level tiles of moved content.
#define MOVE_REDRAW_BITS 0xC0u

// Integration stages of a layer.
enum : i32 {
    MOVE_STAGE_START_TEXTURE = 1,
    MOVE_STAGE_START = 2,
    MOVE_STAGE_TEXTURE = 3,
    MOVE_STAGE_PIXELS = 4,
    MOVE_STAGE_EFFECTS = 5,
    MOVE_STAGE_SHAPES = 6,
    MOVE_STAGE_VECTOR_TILES = 8,
    MOVE_STAGE_DONE = 9,
};

// The move state of a canvas (made with the canvas's first move).
struct LayerMoveState {
    i32 state;
    Rect moved_bounds; // union of the targets' content, snapped out to display-level tiles
    u8 bounds_known;
    Rect touched; // what any redraw of this drag touched
    u8 touched_valid;
    Rect last_drawn;
    u8 last_drawn_valid;
    i32 start_x, start_y;
    i32 delta_x, delta_y;
    i32 last_dx, last_dy;
    u32 overlay_bits;
    u8 selection_moved;
    u8 vector_moved;
    u8 all_overlays;
    i32 display_level; // of the running drag
    // The integration chain in moving-list order, and the layer being integrated.
    Layer* chain_first;
    Layer* chain_current;
    i32 generation;
    i32 texture_level;
};

// The move record of a layer (Layer::move_record, made when it first moves).
struct LayerMoveRecord {
    u8 moving;        // the tile sources are redirected
    u8 was_on_list;   // already on the moving list when this drag began
    u8 bounds_known;
    Rect content_bounds; // exact level-0 pixel bounds at the start
    i32 shift_x, shift_y;           // offset minus integrated offset
    i32 drawn_x, drawn_y;           // the shift at the previous redraw
    i32 integrated_x, integrated_y; // where the level grids hold the content
    i32 base_x, base_y;             // the offset when the current drag began
    i32 level_threshold;            // coarser levels are rebuilt from this one
    i32 stage;
    i32 completion; // 0 pending .. 3 (generation rule)
    i32 generation[3];
    Layer* next_integrate;
    // The hooks the move replaced, put back by layer_restore_sources.
    LayerTileSource saved_tile_source;
    LayerTileSource saved_own_tile_source;
    LayerTextureHook saved_texture_hook;
    LayerMaskStateHook saved_mask_state_hook;
    LayerMaskValueHook saved_mask_value_hook;
    LayerOutlineHook saved_outline_hook;
    // Per worker: the next item of the running resumable job, and the counts
    // of blocks and effect tiles the current and the moved content need.
    i32 next_item[TILEPOOL_MAX_WORKERS];
    i64 blocks_now[TILEPOOL_MAX_WORKERS];
    i64 effects_now[TILEPOOL_MAX_WORKERS];
    i64 blocks_moved[TILEPOOL_MAX_WORKERS];
    i64 effects_moved[TILEPOOL_MAX_WORKERS];
};

// The records, made on demand (null when memory ran out: reported, the
// operation is aborted). The layer's record is freed with the layer.
LayerMoveState* canvas_move_state(Canvas* canvas);
LayerMoveRecord* layer_move_record(Layer* layer);
// Null when the layer never moved.
inline LayerMoveRecord* layer_move_record_of(const Layer* layer) { return (LayerMoveRecord*)layer->move_record; }
// True while the layer's sources are redirected.
inline bool layer_is_moving(const Layer* layer)
{
    const LayerMoveRecord* r = layer_move_record_of(layer);
    return r && r->moving;
}

// Prepares the canvas's target array for a drag at the display level.
void layer_move_begin(Canvas* canvas, i32 display_level, bool all_overlays);
// Pointer position as x in the low and y in the high 32 bits: the snapped and
// clamped delta becomes every target's offset change; the delta since the
// previous call goes to *delta (x low, y high) when given.
void layer_move_apply_offset(Canvas* canvas, u64 position, u64* delta);
// Marks what must be composited again and redraws overlays; *out (when
// given) receives the rectangle to refresh, empty when nothing.
void layer_move_redraw(Canvas* canvas, Rect* out);
// Ends the drag and starts the integration of the moved pixels.
void layer_move_end(Canvas* canvas);
// Puts the targets back where the current drag began (only while a drag runs).
void layer_move_cancel(Canvas* canvas);
// The layer's own tile source, texture hook, outline or mask hooks back.
void layer_restore_sources(Layer* layer);
// Shift = offset - integrated offset.
void layer_move_update_shift(Layer* layer);
// Test seam of the redraw: the canvas level tiles flagged by the last redraw.
u64 layer_move_marked_tiles();
