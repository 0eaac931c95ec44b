// Reduced levels of a layer: levels 1 to 5 follow level 0, each pixel the
// 2:1 box reduction of the four below it.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;

// Recomputes the reduced-level tiles over a level-0 pixel rectangle (null:
// the level-0 grid's tile bounds) from the level below, and clears
// TILE_CHANGED and TILE_LEVELS_DIRTY of the level-0 tiles in it. Four equal
// solid children give a solid tile and four empty ones an empty tile, so
// flat areas hold no blocks; when no block can be had the tile shows the
// format's constant pixel and keeps TILE_ENTRY_PENDING for a later pass.
void layer_refresh_rect(Canvas* canvas, Layer* layer, const Rect* rect);
