// Painting display tiles into a view window: the tiles flagged 0x10 go to
// the screen through GetDC (clipped to a region of those tiles when the area
// is large), or become a rectangle or region the window invalidates; WM_PAINT
// copies from the blocks (the checker where none was made, the surround
// colour for blocks outside the canvas) or from the screen buffer.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "raster/rect.h"
#include "view/viewrender.h"

// RGNDATA in the render's region buffer: a 32-byte header, then rectangles.
struct ViewRegionHeader {
    u32 size;   // 32
    u32 type;   // 1: rectangles
    u32 count;
    u32 bytes;  // count x 16
    Rect bound;
};
static_assert(sizeof(ViewRegionHeader) == 32, "RGNDATAHEADER layout");

// The margins of a paint: 4 x each amount, within 0..128, when desktop
// composition is on; false (out zeroed) when they do not count.
bool view_paint_margins(const Rect* margins, Rect* out);
// Desktop composition as the views see it: the window layer's query, replaced
// by tests that need one answer. Margins and drag extents follow it.
extern bool (*view_composition_on)();

bool tilemap_flagged_bounds(DisplayTileMap* m, const Rect* clip, const Rect* r, const Rect* margins, u8 test,
                            u8 mark, Rect* out);
// Builds the region of the 0x10 tiles of r (clipped to the visible tiles)
// into the render's buffer; 0, or -1 when the buffer cannot grow.
i32 tilemap_build_region(DisplayTileMap* m, const Rect* r, ViewRender* render);

void view_invalidate_rect(ViewRender* r, HWND window, const Rect* tiles, bool region_mode, const Rect* margins);
void view_take_paint_region(ViewRender* r, const Rect* tiles, HRGN* region);
void view_tiles_to_client(ViewRender* r, const Rect* tiles, const Rect* margins, Rect* out);
void view_blit_blocks(ViewRender* r, HDC dc, const Rect* client, const Rect* render);
// The same from the shared screen buffer (direct mode).
void view_blit_screen(HDC dc, const Rect* client, const Rect* render);

// What the last view_invalidate_rect drew (tests): 0 nothing, 1 a rectangle,
// 2 a rectangle clipped to a region; and the client rectangle.
struct ViewPaintTrace {
    i32 kind;
    Rect client;
    i32 region_rects;
};
extern ViewPaintTrace view_paint_trace;
