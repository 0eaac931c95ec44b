// Tile composition of linework and shape layers: each tile's pixels are
// made from the fragments its shapes were drawn into, bottom shape first.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;

// Composes every tile of the layer's working grid (its new grid while one is
// being built, else its own) that is marked TILE_ENTRY_PENDING inside the
// pixel rectangle, clamped to the canvas; clears the mark; then adds the
// rectangle to the canvas's dirty area and refreshes the layer's reduced
// levels for it. An inverted rectangle composes nothing.
void vector_tiles_compose(Canvas* canvas, Layer* layer, const Rect* rect);

// Frees every fragment of the layer, marking each tile that had one for
// composition and widening the pixel rectangle by those tiles.
void vector_layer_fragments_clear(Layer* layer, Rect* rect);

// Draws every shape of the layer again through its draw callback (bottom
// first, then once with no shape) after removing what was drawn before, and
// composes the tiles. A layer without a draw callback only loses its old
// fragments.
void vector_layer_redraw(Canvas* canvas, Layer* layer);
