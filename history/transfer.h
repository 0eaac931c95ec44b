// Transfers of pixels between a layer and another tile grid: into a new
// empty layer (a mask, a float, a pasted layer), out of a layer into a
// scratch grid through the selection (cut, copy), and from a grid or an
// outside image into a layer with conversion between pixel formats.
// Session thread; tiles on the workers, each on the rows it owns. Targets
// are new or empty (areas of) grids, as the callers guarantee.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct TileGrid;
struct HistoryAction;
struct DibInfo;
struct ProgressRecord;

// Every content tile of the source (same format) into the empty layer, which
// sees each as changed from empty; adds the source's tile bounds.
void pixop_copy_grid_into_layer(Canvas* canvas, Layer* layer, HistoryAction* action, const TileGrid* source);
// The selected part of the source layer moves into the float within the
// rectangle: fully selected tiles move whole with their count; others are
// split p x m into the float and p - p x m kept. The caller records the
// moves and both layers' pixel actions.
void pixop_split_to_float(Canvas* canvas, Layer* source, const Rect* rect, Layer* floating);
// The selected part of the layer goes into the scratch grid, the rest stays
// (with history into the action).
void pixop_cut_selection(Canvas* canvas, Layer* layer, TileGrid* scratch, const Rect* rect, HistoryAction* action);
// The selected part of the layer into the scratch grid; the layer is not
// changed.
void pixop_copy_selection(Canvas* canvas, Layer* layer, TileGrid* scratch, const Rect* rect);
// Every content tile of the layer within the rectangle into the scratch grid.
void pixop_copy_layer_to_grid(Canvas* canvas, Layer* layer, TileGrid* scratch, const Rect* rect);
// The source region (sx, sy, width, height) pasted at (x, y), converted to
// the layer's format; with an action it is recorded, without it the layer's
// levels are rebuilt. Empty source tiles leave the target as it is.
void pixop_paste_grid(Canvas* canvas, Layer* layer, HistoryAction* action, i32 x, i32 y, i32 width, i32 height,
                      const TileGrid* source, i32 sx, i32 sy);
// The whole source grid converted into the destination grid (tile by tile,
// same positions), with or without history. With a progress record its
// total is set to the tiles of the job and each worker adds the columns of
// every row it finishes.
void pixop_convert_grid(Canvas* canvas, TileGrid* destination, const TileGrid* source, bool history,
                        ProgressRecord* progress = nullptr);
// An outside image pasted at (x, y) through a temporary grid (abort when it
// cannot be made; it is freed on every way out).
void pixop_paste_image(Canvas* canvas, Layer* layer, HistoryAction* action, i32 x, i32 y, DibInfo* image,
                       const u8* data);
