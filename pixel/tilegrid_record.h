// The tile grid record: every raster of a canvas is a grid of 32 x 32-pixel
// tiles, one flag byte and one 8-byte slot word each (see document/tilegrid.h
// for the grid's operations). The record and its flag bits live with the
// pixel formats, whose region reads and tile operations walk its planes.
#pragma once

#include "foundation/base.h"
#include "pixel/bitmask.h"

struct PixelFormat;
struct ScaledTexture;
struct HalftoneScreen;

// Flag byte bits 0-1: state of the slot word. State 3 is transitional: a few
// passes set it and clear it again before they end (a block still to be
// filled from the value kept in its first 8 bytes, a tile about to receive a
// decoded history block, a painted solid value still to become a block).
#define TILE_BLOCK 1u // the word is the address of a tile block owned by the grid
#define TILE_SOLID 2u // the word is one pixel that all 1024 pixels have (never 0)
#define TILE_STATE_MASK 3u
// Bits 2-3: what the kept-copy plane holds while an operation with history
// changes the tile (both clear: the running operation has not touched it).
#define TILE_KEPT_BLOCK 0x04u // the old block
#define TILE_KEPT_VALUE 0x08u // the old solid value (0: the tile was empty)
// Level 0 with history: the step is finished and the kept slot points at the
// history entry of the current block. Reduced levels: a rebuild that must be
// retried. Vector layers: a tile the shapes reach.
#define TILE_ENTRY_PENDING 0x10u
#define TILE_CHANGED 0x20u      // changed, not yet propagated to the levels
#define TILE_EFFECT_DIRTY 0x40u // the effect cache tile must be rebuilt
#define TILE_LEVELS_DIRTY 0x80u // the reduced levels above must be rebuilt

// Blocks shared with the history carry a count of their holders: in the
// reference-count plane while the grid holds the block, in the block's first
// byte while only history entries do. A 255th holder is refused.
#define TILE_REFCOUNT_MAX 254

// Creation flags (kept in the grid). A layer passes its own creation flags
// through, so its bit 0x4 also selects a layer without reference counts.
#define TILEGRID_NO_REFCOUNT 0x4u
#define TILEGRID_KEPT_PLANE 0x10u
#define TILEGRID_EFFECT_PLANE 0x20u
#define TILEGRID_EXTRA_PLANE 0x40u
#define TILEGRID_SAVED_FLAGS_PLANE 0x80u
#define TILEGRID_KEPT_NOT_OWNED 0x100u // release leaves the kept-copy blocks alone
// Level sets only: take the old set's tiles (common area) and scaled textures.
#define TILEGRID_MOVE_TILES 0x1000u
#define TILEGRID_MOVE_SCALED 0x2000u

// A layer's six levels: 0 at full resolution, level k at 1/2^k.
#define TILEGRID_LEVELS 6

// Indexes of the plane storages.
enum TileGridPlane {
    TILEGRID_PLANE_FLAGS,
    TILEGRID_PLANE_SLOTS,
    TILEGRID_PLANE_EFFECT,
    TILEGRID_PLANE_KEPT,
    TILEGRID_PLANE_REFCOUNT,
    TILEGRID_PLANE_EXTRA,
    TILEGRID_PLANE_SAVED_FLAGS,
    TILEGRID_PLANE_COUNT
};

// Effect operations installed by the layer's render set-up, which also knows
// the form it stored; the grid only keeps and copies them.
typedef void (*TileEffectOp)(void);

struct TileGrid {
    u8** flag_plane;
    u64** slot_plane;
    u64** effect_plane;     // effect cache blocks of effect_format, or 0
    ScaledTexture* texture; // the paper texture at this level (owned)
    // Bounds in tiles; right and bottom exclusive.
    i32 left, top, right, bottom;
    i32 width, height;
    // Bit 0 set at creation for every type that carries pixels; the further
    // bits belong to the layer's render set-up.
    i32 render_flags;
    // The pixel format's level tile source (levels 0 to 3 of selection,
    // layer-mask and raster grids), else null.
    PfCoverageWrite level_source;
    TileEffectOp effect_source;
    u64 effect_param;
    TileEffectOp effect_second;
    u64** kept_plane;       // pre-operation content of changed tiles
    u8** refcount_plane;    // holders of shared blocks (level 0 of types 1, 2, 4)
    u64** extra_plane;      // only on request; copied and moved like kept_plane
    u8** saved_flags_plane; // the flag plane as it was when an operation began
    const PixelFormat* format;
    const PixelFormat* effect_format;
    HalftoneScreen* halftone; // one reference held
    // The row arrays each plane was allocated as (aligned width x aligned
    // height elements), unshifted; null for an absent plane.
    void** plane_storage[TILEGRID_PLANE_COUNT];
    u32 level; // 0 to 5
    u32 flags; // creation flags
    i32 neg_left, neg_top;
    i32 aligned_left, aligned_top, aligned_right, aligned_bottom;
    i32 aligned_width, aligned_height;
    i32 neg_aligned_left, neg_aligned_top; // the offsets applied to the row tables
    u8 render_settings_changed;            // set by the layer's render set-up
    // Rows get their storage when first written (tilegrid_row_need); the
    // absent ones read as empty. Dense grids have every row from the start.
    u8 sparse_rows;
};

// A layer's level set: TileGrid* set[TILEGRID_LEVELS].
