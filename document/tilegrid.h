// Tile grid: every raster of a canvas (each level of a layer, masks, scratch
// rasters, imported images) is a grid of 32 x 32-pixel tiles. A tile is one
// flag byte and one 8-byte slot word: the address of a pixel block from the
// tile pools, a solid pixel value, or 0 (empty, fully transparent).
//
// Planes are reached as plane[tile row][tile column] in the grid's tile
// coordinates (pixel >> 5). Their row tables are pre-offset by the aligned
// origin, so negative tile coordinates index directly: two loads, no
// subtraction. Every plane covers the aligned rectangle (the bounds rounded
// out to multiples of 8 tiles), so a grid can be refitted without moving its
// storage unless the bounds move by 8 tiles or more.
#pragma once

#include "foundation/base.h"
#include "pixel/bitmask.h"
#include "raster/rect.h"

struct PixelFormat;
struct ScaledTexture;
struct HalftoneScreen;
struct DibInfo;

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
};

// A layer's level set: TileGrid* set[TILEGRID_LEVELS].

// Pixel format of a layer type (1 to 14) and depth: selections and layer
// masks are one-channel whatever the depth; types 3 to 8 and 14 by depth
// (1 two channels, 2 one, else four); ruler layers have none (null).
const PixelFormat* pixel_format_for(u32 type, u32 depth);

// New grid for a layer type (1 to 14), pixel depth (0 four channels, 1 two,
// 2 one), the pixel rectangle of level 0 and the level (0 to 5); every tile
// empty. Null when memory is exhausted or the type is unknown (reported).
// Folder (3) and ruler (9 to 13) grids have no planes and zero bounds.
TileGrid* tilegrid_create(u32 type, u32 depth, const Rect* rect, u32 flags, u32 level);
// Releases every tile (blocks back to the pool of the worker owning their
// row), leaving the planes empty; shared blocks only lose the grid's count.
// Also releases the scaled texture. Null is a no-op.
void tilegrid_release(TileGrid* grid);
// Gives back the block of a tile slot that leaves the grid. With a count
// (the reference-count plane's byte of the tile, or null): the last holder
// frees it, otherwise the remaining holders' count moves into the block's
// first byte for the history entries; the count is cleared.
void tilegrid_drop_block(const PixelFormat* pf, u32 worker, void* block, u8* count);
// tilegrid_release, then frees the planes, the halftone reference and the
// record. Null is a no-op.
void tilegrid_destroy(TileGrid* grid);

// Fills six grid pointers for levels 0 to 5. The rectangle is the given one,
// or else the old set's level-0 tile bounds (pixels); flags are ORed with the
// old grids' creation flags. With an old set, its render settings are copied;
// TILEGRID_MOVE_TILES and TILEGRID_MOVE_SCALED move its tiles and textures.
// 0, or -1 (nothing is left allocated, the old set is unchanged).
int tilegrid_set_create(TileGrid** set, u32 depth, u32 type, const Rect* rect, TileGrid* const* old_set, u32 flags);
void tilegrid_set_destroy(TileGrid** set);
void tilegrid_set_release(TileGrid** set);
// Destroys the six grids of set and moves other's six pointers into it.
void tilegrid_set_replace(TileGrid** set, TileGrid** other);
// Copies every level's flag plane (bounds area) into its saved-flags plane.
void tilegrid_set_save_flags(TileGrid** set);

// Tile rectangle of the tiles whose flag byte has a bit of mask; false when
// the grid is null or nothing matches (out untouched). out may be null.
bool tilegrid_content_rect(const TileGrid* grid, u32 mask, Rect* out);
// The content tile rectangle (blocks and solid tiles) in pixels.
bool tilegrid_bounds(const TileGrid* grid, Rect* out);
// Exact pixel rectangle of the non-zero pixels; false when there are none.
bool tilegrid_exact_bounds(const TileGrid* grid, Rect* out);
// A colour grid (internal scratch type) holding a DIB; null on failure.
TileGrid* tilegrid_from_image(DibInfo* image, const u8* data);

// The pixel at level-0 coordinates: 0 outside the grid or in an empty tile,
// the solid value, or the block's pixel.
u64 tilegrid_read_pixel(const TileGrid* grid, i32 x, i32 y);

// First index in [start, end), or last index in [low, end), whose byte has a
// bit of mask; -1 when none.
i32 flagrow_find_first(const u8* row, i32 start, i32 end, u32 mask);
i32 flagrow_find_last(const u8* row, i32 low, i32 end, u32 mask);

