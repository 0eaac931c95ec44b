// Display tiles: composing a canvas tile at a level into 8-bit display
// pixels (the shared path of the idle compositing, the direct render of the
// views and the whole-canvas integration), the services the views offer the
// canvas engine, and the direct render and view refresh of the active view.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Image32;
struct Layer;
struct MipLevel;
struct RenderContext;
struct SectorMemoryStream;
struct ViewRecord;

// Composed 16-bit colour tile (rows of 32 pixels) to 8-bit BGRA, width x rows,
// destination stride in pixels.
typedef void (*DisplayWriter)(u32* dst, const u64* tile, i32 width, i32 rows, i32 stride);
// In place over a composed tile of the canvas format: the result is a colour
// tile (a grey tile is expanded).
typedef void (*DisplayConverter)(void* tile, const u16* table);

// What the views offer. Each slot is set by the view subsystem at start; a
// null slot means no views: images are not written, nothing is presented.
struct DisplayServices {
    // The 256 x 256 block (row stride 256) holding pixel (x, y), or null.
    u32* (*image_block)(Image32* image, i32 x, i32 y);
    u32 (*image_fill)(const Image32* image);
    // Hands a changed rectangle (level-0 pixels) of a level to the views
    // showing it; clears LEVEL_TILE_COMPOSED there.
    void (*present_level_rect)(Canvas* canvas, const Rect* rect, u32 level);
    // The active view: a pending full redraw is done (true), else false.
    bool (*view_full_redraw)(ViewRecord* view);
    // The canvas's change bits turned into view update bits.
    u32 (*view_take_change_bits)(ViewRecord* view, u32 change_bits);
    // Re-renders and presents a canvas rectangle (null: the overlays only).
    void (*view_update_canvas_rect)(ViewRecord* view, const Rect* rect, u32 update_bits);
    // The active view's linear mapping applied to a vector.
    void (*view_xform_vector)(ViewRecord* view, const double in[2], double out[2]);
    // Every view of the canvas moves its scroll origin and redraws fully;
    // the navigator redraws.
    void (*views_shift)(Canvas* canvas, i32 dx, i32 dy);
    // A finished layer thumbnail for the layer panel.
    void (*post_thumbnail)(Canvas* canvas, Layer* layer);
    // The active view render's origin values.
    void (*view_origin)(ViewRecord* view, double out[2]);
    // Refills a display image with a colour.
    void (*image_refill)(Image32* image, u32 fill);
    // The display fill value and the layer thumbnail size of the main
    // window's settings; a value it does not know stays as it is. Called on
    // the user-interface thread (display_settings_changed).
    void (*display_settings)(u32* fill, i32* thumbnail_size);
};
extern DisplayServices display_services;

// One tile's way from the layers to the display images.
struct DisplayTileSetup {
    Canvas* canvas;
    u64 background;           // composition starts from it; fills an untouched tile
    const void* under;        // composited under the result (transparent canvas), or null
    DisplayConverter convert; // null: none
    const u16* table;
    bool tint;                // tint by the selection
    DisplayWriter writer;     // into the tile's own level
    DisplayWriter level_writer; // into the reduced levels
    Image32* const* images;   // the eleven targets
};

// The display set-up of a canvas at a level (background tile, colour table,
// selection tint, the writer keeping the outline byte while outlines show).
void display_setup_for(DisplayTileSetup* s, Canvas* canvas, u32 level);
// Composes tile (column, row) of a level (0 to 5) into rc's top accumulator
// buffer and takes it through background, converter and tint: the colour
// tile, in a buffer of the context.
u64* display_compose_tile(const DisplayTileSetup* s, RenderContext* rc, i32 column, i32 row, u32 level, u32 flags);
// Writes the width x height part of a tile into the image at level pixel
// (x, y) and fills the rest of the side x side block with the image's fill.
void display_write_tile(Image32* image, i32 x, i32 y, i32 side, const u64* tile, i32 width, i32 height,
                        DisplayWriter writer, const Rect* only);
// Levels from + 1 to 5 from a composed tile of level `from`, by 16-bit 2 x 2
// reductions in the context's spare buffers.
void display_reduce_tile(const DisplayTileSetup* s, RenderContext* rc, const u64* tile, u32 from, i32 column,
                         i32 row, i32 width, i32 height);
// Writes the composed tile and its reductions as display_write_tile and
// display_reduce_tile do (the rest of the blocks filled, no outline); a
// uniform tile (rc->tile_uniform) with writers that do not read the pixels
// they replace has one row converted per level and copied into the others:
// most tiles of a large canvas are the bare background, and converting and
// reducing every one of their pixels was most of composing them.
// The same for a level-0 tile written at image pixel (x, y) (a band image
// holding some of the canvas's rows), without reductions.
// With `value` set, a tile whose pixels all come out the same is not written:
// true, and *value is that pixel.
bool display_store_band_tile(const RenderContext* rc, Image32* image, const u64* tile, i32 x, i32 y, i32 width,
                             i32 height, DisplayWriter writer, u32* value);
void display_store_tile(const DisplayTileSetup* s, RenderContext* rc, Image32* image, const u64* tile,
                        u32 level, i32 column, i32 row, i32 width, i32 height, DisplayWriter writer, bool reduce);
// Levels 6 to 10 from the level-5 display block of tile (column, row).
void display_reduce_level5(Image32* const* images, MipLevel* const* levels, i32 column, i32 row);
// Draws the selection outline into the display block of tile (column, row)
// of a level.
void display_draw_outline(Canvas* canvas, RenderContext* rc, u32 level, i32 column, i32 row);
// The part of tile (column, row) inside the level's truncated size.
i32 display_part(i32 size, i32 tile);

// The converter of the canvas's colour mode for a table (Part of the colour
// management): the lattice for colour, the grey line or the plain expansion
// for grey; null for a colour canvas without a table.
DisplayConverter display_converter_for(Canvas* canvas, const u16* table);
void grey_to_color_tile(void* tile, const u16* table);

// ---- direct render and view refresh ----

// Widens a dirty rectangle of a level by the running filter preview's margin,
// and tells the preview which level and rectangle are about to be rendered
// so it computes them first (both set by the filter subsystem, used while
// the canvas's filter_preview flag is set; null: nothing).
extern void (*filter_preview_widen_rect)(u32 level, Rect* rect);
extern void (*filter_preview_level_hook)(u32 level, const Rect* rect);

// From the active view when it draws: display level, the canvas-to-view
// mapping (origin x, y, then per tile step along x: dx, dy, along y: dx, dy)
// and the visible rectangle (view pixels, and canvas pixels).
void canvas_set_view_mapping(Canvas* canvas, i32 level, const double mapping[6], const Rect* view_visible,
                             const Rect* canvas_visible);
// Renders the flagged tiles of the display level under rect (level-0
// pixels), inside the view; with push the coarse marks are pushed down first.
void canvas_render_display_rect(Canvas* canvas, const Rect* rect, u32 bits, bool push);
void canvas_render_view_area(Canvas* canvas);
// A navigator showing a level below 5: the whole canvas, no view test.
void navigator_render_level(Canvas* canvas, i32 level);
void canvas_render_level0_rect(Canvas* canvas, i32 width, i32 height);
void canvas_render_thumb_level(Canvas* canvas, const Rect* rect);
// The render itself: a level, with or without the view test, bits to set.
void display_render_launch(Canvas* canvas, u32 level, const Rect* rect, bool view_test, u32 bits);
// True when the last launch ran on the worker pool (tests).
extern bool display_render_used_pool;
void canvas_push_display_marks(Canvas* canvas, const Rect* rect);
void canvas_refresh_views(Canvas* canvas);
void canvas_update_rect_now(Canvas* canvas, const Rect* rect);
void canvas_note_view_shift(Canvas* canvas, i32 dx, i32 dy, bool uniform);
void canvas_refresh_layer_effects(Canvas* canvas);
// Moves every view of the canvas by (dx, dy) (mode 7: a resize anchored at
// the centre, the shift scaled to the active view's origin) with full redraws.
void canvas_shift_views(Canvas* canvas, i32 dx, i32 dy, u32 mode);
// A new fill colour of the display images: every listed canvas redraws.
void canvas_display_fill_changed(u32 value);
// Reads the main window's fill colour and thumbnail size (user-interface
// thread) and applies them on the session thread (a synchronous session, or
// a background one of kind 105 while a waited reply runs or something
// blocks).
void display_settings_changed();

// History thumbnail pixels: the rectangle (left, top, right, bottom as 32-bit
// values) and its rows of 32-bit pixels of the source level's display image.
// The full form renders the tracking level over the whole canvas first; the
// changes form renders the changed rectangle and writes one rectangle per run
// of tiles marked LEVEL_TILE_THUMB (clearing the marks). 0 or the stream's
// error.
ErrorCode history_thumb_write_full(Canvas* canvas, SectorMemoryStream* stream);
ErrorCode history_thumb_write_changes(Canvas* canvas, SectorMemoryStream* stream);

// Tile spans of a quadrilateral at a level: {level, rows, first column, first
// row, end column, end row} then per row {min column, max column}. mem_free.
i32* quad_tile_spans(const double corners[8], u32 level);

// Sets the canvas hooks of this module (refresh_views, refresh_layer_effects).
void display_hooks_install();
