// The resample job: brings every raster layer of a canvas to its new pixel
// size, tile by tile on the session thread's workers, with the kernels of
// transform/resample.h. Workers own destination tile rows by striping; each
// keeps the vertical sums of the source columns it filtered for the tiles
// of the row it is on, so every source column is filtered at most once per
// tile row and worker. Session thread, except the job itself.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"
#include "transform/resample.h"

struct Canvas;
struct CanvasFormat;
struct Layer;
struct ProgressRecord;
struct ResampleContext;
struct ResampleGeometry;

// The workers' state of one run, from resample_workers_prepare to
// resample_release (canvas->resample_workers).
struct ResampleWorkers {
    i32 count;
    ResampleContext* contexts;
    Layer** raster; // the raster layers of the run
    i32 raster_count;
    Layer** collected; // every layer of types 1 to 12
    i32 collected_count;
};

// The canvas's layers of types 1 to 12 (the selection first, each layer
// followed by its mask) and the raster layers among them (types 1, 2, 4),
// kept in the canvas's resample state until resample_release.
void resample_collect_layers(Canvas* canvas);

// Geometry of a change from old_format to new_format over the raster layers
// of the run: scale factors, the source rectangle S (the old canvas united
// with every layer's content, each layer recording its content tiles in
// resample_tiles) and the destination rectangle D. total grows by one unit
// per destination tile of each raster layer and one per layer (progress).
// Returns use_tables.
u8 resample_prepare(Canvas* canvas, const CanvasFormat* new_format, const CanvasFormat* old_format,
                    ResampleGeometry* geometry, i64* total, Rect* destination, Rect* source);
// use_tables as far as the weight tables of the mode stay within their
// room: an axis reduced very much more than the other is filtered with the
// direct formulas instead (the tables of such a footprint would need
// megabytes per worker).
u8 resample_tables_fit(Canvas* canvas, u32 mode, u8 use_tables);
// The layer's weight builder and kernel for the mode (by its pixel format).
void resample_layer_pick(Layer* layer, u32 mode, u8 use_tables);
// Runs the job over every raster layer and waits; the layers' kept copies
// (saved flags and kept planes) are the source, their level-0 tiles empty.
// Aborts (err_abort) when memory for the workers runs out. history: write
// the tiles keeping their history copies.
void resample_run(Canvas* canvas, const Rect* destination, const Rect* source, u32 mode, ProgressRecord* progress,
                  bool history);
// Every worker's context for a run over the source rectangle.
void resample_workers_prepare(Canvas* canvas, const Rect* source, u32 mode);
// The most column buffers of each kind a worker keeps (64: 2.5 MB); a
// destination tile whose footprint spans more source tile columns is
// filtered in blocks of that many, with the same pixels. Tests narrow it.
extern i32 resample_column_blocks_max;
// One destination tile over the source columns [c0, c1) in blocks of the
// context's column buffers (the kernel's horizontal sums carried from block
// to block). The context holds no columns before or after.
void resample_tile_in_blocks(ResampleContext* context, ResampleKernel kernel, const ResampleGeometry* geometry,
                             const float* filter, const ResampleSource* source, i32 c0, i32 c1, u32 element_size,
                             u32 channels, void* tile);
// Column buffers of the source tile columns [first, end) (within the
// worker's columns): taken zeroed where missing, or given back.
void resample_columns_acquire(ResampleContext* context, i32 first, i32 end, u32 element_size, u32 channels);
void resample_columns_release(ResampleContext* context, i32 first, i32 end);
// Ends a run: the layers' resample state cleared, the workers' state freed.
// Safe to call again, and after an aborted run.
void resample_release(Canvas* canvas);
