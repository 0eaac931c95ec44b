// Whole-canvas integration: every level-0 tile of a canvas composed from its
// layers into target images the caller gives (saving a merged image,
// exporting, thumbnails, copying), with the caller's background, colour table
// and writers, optionally with the reduced levels 1 to 10. Tile flags and
// display images of the canvas are neither read nor changed, and the
// selection is never drawn.
#pragma once

#include "foundation/base.h"
#include "document/display.h"
#include "foundation/progress.h"

struct Canvas;
struct Image32;

// Background kinds.
#define INTEGRATE_BG_GIVEN 1   // over the given tile, or the default one when none is given
#define INTEGRATE_BG_DEFAULT 2 // over the default background tile

struct IntegrationJob {
    Canvas* canvas;
    const u16* color_table;   // applied after compositing, or null
    ProgressRecord* progress; // or null
    DisplayWriter tile_writer;
    DisplayWriter level_writer; // levels 1 to 5
    u64 background_pixel;
    const void* background_tile; // 8192 bytes, or null
    u8 background_kind;
    u8 build_levels;
    Image32* targets[11]; // level 0 of the canvas size; 1 to 10 when levels are built
    // Only level-0 tile rows [row_first, row_end) (row_end 0: all of them),
    // written into targets[0] with canvas pixel row target_top at its row 0:
    // a band of the canvas in an image of the band's height. No levels are
    // built from a band.
    i32 row_first, row_end;
    i32 target_top;
    // With a band, optionally: a tile of one 8-bit pixel throughout is not
    // written into targets[0] but recorded, tile_uniform[i] = 1 and
    // tile_value[i] its pixel, i = (row - row_first) x tiles across + column
    // (0 for the tiles that were written).
    u8* tile_uniform;
    u32* tile_value;
};

// Runs on the calling thread's worker pool and returns when the images are
// complete; an abort in a worker unwinds the caller.
void canvas_integrate(IntegrationJob* job);
