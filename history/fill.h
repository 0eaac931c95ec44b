// Fill operations: one value painted into a layer with history through a
// coverage (the canvas rectangle, the bucket fill's coverage, a shape, a
// lasso), multiplied by the canvas selection wherever it has content unless
// the target is the selection itself. Session thread; the tiles are written
// on every worker of the pool, each on the rows it owns.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "raster/vec2.h"

struct Canvas;
struct Layer;
struct HistoryAction;
struct TileWorkRecord;
struct TileGrid;
struct TileCoverage;

enum : i32 { SHAPE_FILL_LINE = 1, SHAPE_FILL_ELLIPSE = 2 }; // any other kind: quadrilateral

struct ShapeFillRecord {
    i32 kind;
    Vec2 points[4];
    u64 value;
    double ellipse_parameter; // scale of the inscribed ellipse (0.5 touches the sides)
    double line_width;
    i32 extra;
};

// Fill and Select All: the canvas rectangle (within the selection's bounds
// when it masks; on the selection itself whole edge tiles). Nothing is
// recorded when the selection has no tiles.
void pixop_fill_rect(Canvas* canvas, Layer* layer, HistoryAction* action, u64 value);
// The bucket fill's last step: the canvas's fill coverage planes
// (tile_bytes: 0 none, bit 1 solid coverage in tile_words[0], else a
// coverage block there).
void pixop_fill_coverage(Canvas* canvas, Layer* layer, HistoryAction* action, u64 value);
// A line, an ellipse or a quadrilateral, anti-aliased, without the selection.
void pixop_fill_shape(Canvas* canvas, Layer* layer, HistoryAction* action, const Rect* rect,
                      const ShapeFillRecord* shape);
// The lasso outline in that overlay list of the active view, through the
// selection, into the action; anti_alias 0
// gives two-level coverage. Nothing is recorded for an empty lasso.
void pixop_fill_lasso(Canvas* canvas, Layer* layer, HistoryAction* action, u64 value, u32 anti_alias, u32 lasso_list);
// Resets the canvas rasteriser to the rectangle with the clip and fills the
// lasso path into it (abort when the rasteriser cannot be reset).
void lasso_path_build(Canvas* canvas, const Rect* rect, const Rect* clip, u32 lasso_list);

// The common tile step of the fills: the coverage multiplied by the mask
// tile (when `mask` is a grid), then the value painted through it with the
// layer format's masked paint (the opacity-keeping one when keep_opacity),
// with history when `history`. A uniform result over a tile that is not a
// block is computed as one pixel.
void pixop_paint_tile(TileWorkRecord* w, TileGrid* g, i32 column, i32 row, const TileCoverage* cov,
                      const TileGrid* mask, u64 value, bool keep_opacity, bool history);
// The canvas rectangle rounded out to whole tiles: the extent of whole-canvas
// operations on the selection.
Rect selection_tile_rect(const Canvas* canvas);
// True when the canvas selection masks operations on the layer.
bool pixop_selection_masks(Canvas* canvas, Layer* layer);
