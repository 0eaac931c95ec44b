// The view renderer module's side of the canvas engine: the seams the canvas
// reaches the views through, and the presenting of recomposed areas.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "view/viewrender.h"

struct Canvas;

// Hands a recomposed rectangle (level-0 pixels) of a level to the views of the
// canvas that show it and clears LEVEL_TILE_COMPOSED there.
void canvas_views_refresh_level(Canvas* canvas, const Rect* rect, u32 level);
