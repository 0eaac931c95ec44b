// The view renderer's side of the canvas engine: the render lock, the display
// images of the canvas levels and the presenting of recomposed areas to the
// views of a canvas.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;

// The render lock guards all view render state (recursive).
void view_render_lock();
void view_render_unlock();

// Hands a recomposed rectangle (level-0 pixels) of a level to the views of the
// canvas that show it and clears LEVEL_TILE_COMPOSED there.
void canvas_views_refresh_level(Canvas* canvas, const Rect* rect, u32 level);

// Module start: the render lock and the canvas engine's image and view
// services. 0 or -1. view_core_term undoes it.
int view_core_init();
void view_core_term();
