// Headless brush strokes: a canvas with a history and one raster layer, the
// engine and a worker pool, and a driver that feeds recorded pen samples to
// a stroke's drag-session callbacks the way the session thread does.
#pragma once

#include "brush/brushstroke.h"
#include "document/canvas.h"
#include "brush/toolrec.h"

#include <vector>

struct ImageBuffer;
struct TileGrid;

// Memory, tile pools, history tables, a pool of the given worker count (0:
// none), the tile work records and the brush engine; stopped in reverse.
struct StrokeWorld {
    explicit StrokeWorld(i32 workers);
    ~StrokeWorld();
    bool pool;
};

// A listed-nowhere canvas with a selection, one raster layer (current) and a
// history kept in memory.
struct StrokeCanvas {
    Canvas* c = nullptr;
    Layer* layer = nullptr;
    StrokeCanvas(i32 width, i32 height);
    ~StrokeCanvas();
    // Steps the history holds.
    u32 steps() const;
};

// A paper of vertical stripes, 8 pixels dark (0) and 8 light (255), that
// the paper id kStripesPaper names (layer_give_paper); other ids name none.
constexpr u32 kStripesPaper = 5;
inline bool stripes_dark_column(i32 x) { return (x / 8) % 2 == 0; }
ImageBuffer* stripes_paper(u32 id);
// Gives the layer the paper effect with the paper id at 100 %, as the layer
// properties do; its switch for linework stays as it is.
void layer_give_paper(Canvas* c, Layer* l, u32 id);

// A new linework layer above the others, made the current layer.
Layer* stroke_canvas_add_linework(Canvas* c);

// A brush-like tool of the kind with a hard round tip of size tenths of a
// pixel, full density, pressure to size.
ToolRecord stroke_tool(u32 kind, u32 size_tenths);

// A pen sample in canvas pixels from the tablet.
PenSample pen_at(double x, double y, double pressure);

// One stroke as a drag session driven by hand.
struct StrokeDrive {
    Session* session = nullptr;
    BrushStroke* stroke = nullptr;
    // Creates the stroke from the first sample (kind 0, or deferred), with a
    // copy per sector of the canvas's symmetric ruler when asked, (not
    // deferred) following the canvas ruler when asked, and as a curve
    // through its samples when asked.
    StrokeDrive(Canvas* canvas, const ToolRecord& tool, const PenSample& first, bool deferred = false,
                bool symmetry = false, bool canvas_ruler = false, bool curve_fit = false);
    ~StrokeDrive(); // runs the reply when it has not run
    // One step with these samples as its input items (the first step also
    // gets the pen-down sample in front).
    void step(const std::vector<PenSample>& samples, bool provisional = false);
    void end();
    void cancel();
    void reply();
    bool failed() const;
    bool first = true;
    bool replied = false;
    PenSample down;
};

// A recorded pen path: the samples a tablet gave for a short curved stroke
// over a 256 x 192 canvas.
extern const std::vector<PenSample> recorded_path;

// n pixels of row y of the grid from x on, each as tilegrid_read_pixel reads
// it (0 outside the grid and in empty tiles), a tile's part at a time.
void grid_row_pixels(const TileGrid* grid, i32 x, i32 y, i32 n, u64* out);

// FNV-1a over every pixel of the layer's level-0 grid, row by row.
u64 layer_digest(const Layer* layer);
// Undoes the canvas's last step, expecting the layer's digest before it,
// and redoes it, expecting the digest after it.
void expect_undo_redo(const StrokeCanvas& sc, u64 before, u64 after);

// A pixel of a display image made while the plain images of plainimage.h
// were installed; 0 outside it.
u32 stroke_image_pixel(Canvas* canvas, u32 level, i32 x, i32 y);
