// The view renderer: one ViewRender per view window turns the canvas's
// display levels into the view's pixels. Render space is cut into display
// tiles of 16 x 16 pixels grouped into display blocks of 16 x 16 tiles; a
// DisplayTileMap keeps, around the visible area, a flag byte, a display tile
// record and a selection-bit pointer per tile and an entry per block. The
// module (viewcore) owns what all views share: the two locks, the per-worker
// pools of 1 KB tile memory, the worker slots, the spare block pool, the two
// screen buffers and the checker pattern. Everything here runs under the
// render lock.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"
#include "raster/rect.h"
#include "view/viewxform.h"

struct Image32;
struct OverlaySet;
struct ViewResampleParams;
struct Surface;

#define VIEW_LEVELS 11
#define VIEW_TILE 16
#define VIEW_BLOCK 256
#define VIEW_BLOCK_TILES 16
#define VIEW_PLANES 15
#define VIEW_TILE_BLOCK_SIZE 1024 // display tiles, saved bases and planes
#define VIEW_SPARE_BLOCKS_MAX 1023
#define VIEW_WORK_ENTRIES 128

// Tile flag bits.
enum : u8 {
    DTILE_BASE_SAVED = 0x02,  // the tile record holds a saved copy of the base pixels
    DTILE_PLANES = 0x04,      // overlay planes
    DTILE_OUTLINE = 0x08,     // a selection outline
    DTILE_CHANGED = 0x10,     // sample again, then paint to the window
    DTILE_RECOMPOSE = 0x20,   // saved base, outline and planes composed again
    DTILE_OUTLINE_NEW = 0x40, // the outline must be computed again
    DTILE_SAMPLE = 0x80,      // new to the render tiles: the base must be sampled
};

// Entries of a map's block array below this are no buffer.
#define VIEW_BLOCK_NONE ((DisplayBlock*)0)
#define VIEW_BLOCK_OUTSIDE ((DisplayBlock*)1) // wholly outside the canvas: the surround colour

// A 1 KB record of the pool of the worker that owns its tile row.
struct DisplayTile {
    i32 worker;
    u16 planes;     // bit n: plane n; bit 15: outline
    u8 base_saved;
    u32* base;      // 16 x 16 saved base pixels (a pool block taken with the record)
    u8* plane[VIEW_PLANES];
    u8 plane_mask[VIEW_PLANES][32];
    u8 outline_mask[32];
};
static_assert(sizeof(DisplayTile) <= VIEW_TILE_BLOCK_SIZE, "a display tile is one pool block");

struct DisplayBlock {
    DisplayBlock* next; // spare-pool links
    DisplayBlock* prev;
    i32 bx, by;         // in blocks
    i32 tx, ty;         // first tile
    i32 sx, sy;         // position in the screen buffer relative to its centre (direct mode)
    u32* pixels;        // 256 x 256, rows of 1024 bytes
    u8* sel;            // 256 tiles x 32 bytes of selection bits, tiles in row order
};

struct DisplayTileWork {
    void* fn;
    void* data;
    i32 list;
    i32 x0, x1;
};

struct DisplayTileWorkList {
    i32 count;
    DisplayTileWork entries[VIEW_WORK_ENTRIES];
};

// Arrays are allocated for the capacity (in blocks) and indexed relative to
// the tile and block ranges with the capacity's stride.
struct DisplayTileMap {
    Rect visible;      // render pixels
    Rect blocks;       // block range
    Rect tiles;        // blocks x 16
    Rect visible_tiles;
    Rect render_tiles; // the visible tiles grown by one: only these are rendered
    i32 cap_x, cap_y;  // in blocks
    DisplayBlock** block;   // cap_x x cap_y
    u8* flags;              // per tile
    u8** sel;               // per tile: its 32 bytes of selection bits
    DisplayTile** tile;     // per tile
    DisplayTileWorkList* work; // per tile row
};

struct ScreenBuffer {
    i32 blocks_x, blocks_y; // size in blocks
    i32 half_w, half_h;     // pixels; the buffer is twice as wide and high
    i32 origin_bx, origin_by; // the render block at the centre
    Surface* surface; // a 32-bit DIB section with its DC
    u32* bits;
    u8* sel;                // 32 bytes per tile of the whole surface
    size_t sel_bytes;
    u32* centre;
    u8* sel_centre;
    i32 stride_bytes, stride;
    i32 tiles_per_row;
};

typedef void (*PlaneComposeFn)(void);

struct ViewRender {
    Image32* levels[VIEW_LEVELS];
    DisplayTileMap* map;
    DisplayTileMap* spare;
    void* region;
    i32 region_capacity;
    OverlaySet* overlays;        // displayed set (A)
    OverlaySet* overlays_staged; // set B
    i32 kind;                    // VIEW_RENDER_*
    i32 dpi_scale, dpi_inverse;  // 256 = 100 %
    i32 outline_phase;
    u8 direct_requested, direct_active, screen_valid, layout_stale;
    ViewTransform xform;
    // Sampling state (filled by the composition set-up).
    double level_origin[2];
    double step[4], step8[4], step16[4];
    double footprint_lo[2], footprint_hi[2];
    double level_origin_render[2];
    double level_fwd[4];
    i32 pattern_phase[2];
    i32 unit_fx[4], unit_fx16[4];
    u8 plane_mode[VIEW_PLANES]; // 0..2, the compositing mode of each overlay list
    u8 overlays_shown, outline_shown, outline_animated;
    ViewResampleParams* sampler;
    u8* taps;                    // the sampler's filter tap table
    void* kernel;                // DispResampleFn of the sampling
    Image32* level_image;        // the level the sampler reads (not retained)
    i32 tap_max, tap_words;      // largest tap count, words per tap entry (0: pixel kernel)
    u8 bottom_up;                // rows are produced bottom-up (angle above half a turn)
    Rect block_tiles, visible_tiles, render_tiles; // copied from the map at each layout
    volatile i32 geometry_pending;
    volatile i32 tap_counter;
};

enum : i32 { VIEW_RENDER_EMBEDDED = 0, VIEW_RENDER_CANVAS = 1, VIEW_RENDER_SCRATCHPAD = 2, VIEW_RENDER_NAVIGATOR = 3 };

// ---- module state (viewcore.cpp) ----

struct CoveragePoolSet;
struct CoverageContext;
struct Dapool;
struct DA;

struct ViewWorkerSlot {
    void* scratch; // 256 KB
    CoverageContext* coverage;
    i32 taps_built;
};

struct ViewModule {
    DA* tile_da;
    CoveragePoolSet* coverage_set;
    Dapool** tile_pools; // one per worker
    ViewWorkerSlot* slots;
    i32 workers;
    ScreenBuffer* front;
    ScreenBuffer* back;
    Surface* checker; // 32-bit memory surface, no DC
    CountedListHead spare_blocks;
    u8 initialised;
};
extern ViewModule view_module;

int view_module_init();
void view_module_term();
void view_render_lock();
void view_render_unlock();
// True when the calling thread holds the render lock.
bool view_render_lock_held();
void view_geometry_lock();
void view_geometry_unlock();
// False when a session interrupted it; keeps 1024 blocks per pool, else 128.
bool view_pools_trim(bool keep_many);
// Test seam: replaces the session test of the trim (null: session_idle).
void view_set_session_poll(bool (*waits)());
// The checker surface's pixels (256 x 256, rows of 256).
const u32* view_checker_pixels();

// Zeroed arrays of any size (the general allocator's blocks end at 2 MB);
// view_free takes the size given at allocation. Null is a no-op.
void* view_alloc_zero(size_t n);
void view_free(void* p, size_t n);

// The pool (worker index) that owns tile row y.
i32 view_tile_owner(i32 y);
// A display tile of row y with its base block, header zeroed; null when the
// pool is exhausted.
DisplayTile* display_tile_take(i32 y);
// Returns the record, its base and its planes to the pool of row y.
void display_tile_return(DisplayTile* tile, i32 y);

// ---- render records (viewrender.cpp) ----

ViewRender* view_render_create(i32 kind, Image32* const* levels, i32 dpi);
void view_render_free(ViewRender** var);
void view_render_set_levels(ViewRender* r, Image32* const* levels);
void view_render_set_dpi(ViewRender* r, i32 dpi);
void overlay_set_mode(ViewRender* r, i32 list, i32 mode);
bool view_set_selection_outline(ViewRender* r, u8 shown, u8 active, u8 has_selection);
void view_set_overlays_shown(ViewRender* r, u8 on);
u8 view_overlays_shown(const ViewRender* r);
// The surround colour: the level images' fill, or the light checker square.
u32 view_render_surround(const ViewRender* r);

// ---- tile maps (tilemap.cpp) ----

DisplayTileMap* tilemap_new(i32 cols, i32 rows);
void tilemap_free(DisplayTileMap** var);
// Index of a tile (absolute tile coordinates) in the per-tile arrays.
inline i32 tilemap_index(const DisplayTileMap* m, i32 tx, i32 ty)
{
    return (ty - m->tiles.top) * (m->cap_x * VIEW_BLOCK_TILES) + (tx - m->tiles.left);
}
inline DisplayBlock** tilemap_block_at(DisplayTileMap* m, i32 bx, i32 by)
{
    return &m->block[(by - m->blocks.top) * m->cap_x + (bx - m->blocks.left)];
}
// The common part of two rectangles, empty (right = left, bottom = top) when
// they do not meet.
inline Rect view_rect_clip(const Rect& a, const Rect& b)
{
    Rect c = {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
              a.bottom < b.bottom ? a.bottom : b.bottom};
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}
// Clips r to clip (null: the tile range); false when empty. out is absolute.
bool tilemap_clip(const DisplayTileMap* m, const Rect* clip, const Rect* r, Rect* out);
void tilemap_set_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 value);
void tilemap_or_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 bits);
void tilemap_clear_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 bits);
void tilemap_replace_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 bits, u8 value);
void tilemap_or_flags_where(DisplayTileMap* m, const Rect* r, u8 mask, u8 value, u8 bits);
void tilemap_set_flags_ring(DisplayTileMap* m, const Rect* clip, const Rect* a, const Rect* b, u8 value);
void tilemap_or_flags_ring(DisplayTileMap* m, const Rect* clip, const Rect* a, const Rect* b, u8 bits);
void tilemap_spread_flags(DisplayTileMap* m, const Rect* clip, const Rect* r, u8 test, u8 bits);
inline u8 tilemap_flag(const DisplayTileMap* m, i32 tx, i32 ty) { return m->flags[tilemap_index(m, tx, ty)]; }

// The last step of a render operation, run on leaving it (also when a worker
// aborted): tiles of the rectangle with any of 0xE0 become 0x10 plus their
// bits below 0x20; or bits cleared over the render tiles.
struct TileFlagsToChanged {
    DisplayTileMap* m;
    Rect rect;
    ~TileFlagsToChanged() { tilemap_replace_flags(m, nullptr, &rect, 0xE0, DTILE_CHANGED); }
};
struct TileFlagsClear {
    DisplayTileMap* m;
    u8 bits;
    ~TileFlagsClear() { tilemap_clear_flags(m, nullptr, &m->render_tiles, bits); }
};

// Relayout: 0 only the visible area, 1 keeping what can be kept, 2 discarding.
void view_render_set_geometry(ViewRender* r, i32 mode, const ViewTransform* t);

// ---- blocks and screen buffers (displayblock.cpp) ----

DisplayBlock* display_block_acquire(ViewRender* r, i32 bx, i32 by);
void display_block_release(ViewRender* r, DisplayBlock* b);
void display_block_pool_free();
bool view_block_outside_canvas(const ViewRender* r, i32 bx, i32 by);
void view_block_ensure(ViewRender* r, DisplayTileMap* m, i32 bx, i32 by);
void view_block_bind_tiles(ViewRender* r, DisplayTileMap* m, DisplayBlock* b, i32 bx, i32 by);
void view_block_wipe_hidden(ViewRender* r, DisplayTileMap* m, i32 bx, i32 by);
// Drops the display tile at (tx, ty): saved base restored, record returned,
// flags reduced to bits 0xE0.
void view_tile_drop(ViewRender* r, DisplayTileMap* m, i32 tx, i32 ty);

void view_render_set_direct(ViewRender* r, u8 on);
void view_direct_enter(ViewRender* r, DisplayTileMap* m);
void view_direct_leave(ViewRender* r, DisplayTileMap* m);
void view_screen_follow_origin(ViewRender* r, DisplayTileMap* m, i32 mode);
void view_screen_ensure(ViewRender* r, DisplayTileMap* m, u8 enter);
ScreenBuffer* screen_buffer_new(i32 min_half_w, i32 min_half_h);
void screen_buffer_free(ScreenBuffer** var);
// Half sizes for the virtual screen.
void screen_buffer_metrics(i32* half_w, i32* half_h);
// Test seam: replaces the virtual screen size (0: the system's).
void screen_buffer_set_virtual_screen(i32 width, i32 height);
// The pixel and selection-bit addresses of a block in direct mode.
u32* screen_block_pixels(const ScreenBuffer* s, const DisplayBlock* b);
// Where a block's pixels live now (the screen buffer in direct mode).
u32* view_block_pixels(const ViewRender* r, const DisplayBlock* b, i32* stride);

