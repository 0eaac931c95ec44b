// The Scatter tool: at every dab a random number of shape instances (stamp
// instances of brush shapes, or round procedural stamps without a scatter
// asset), each with its own place, angle, size and colour, painted into the
// stroke's work tiles; the work tiles are composited over the content the
// tiles had before the stroke through the stroke's blend mode (the effect
// paint), so a stroke behaves like one layer of shapes blended onto the layer.
#pragma once

#include "brush/stamp.h"

// Installs the Scatter hooks and seeds every copy's four streams with the
// stroke's start time t: t, t + 0x1234, t + 0x5678, t + 0x9abc.
void scatter_hooks_install(BrushStroke* stroke);
// End or cancel of a Scatter stroke: the work tiles go back to the pools.
void scatter_stroke_release(BrushStroke* stroke);

void scatter_dab_emit_directed(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                               const StrokeSample* sample);
void scatter_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                      const StrokeSample* sample);
double scatter_dab_make(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                        const StrokeSample* sample, double angle);
// One dab per batch.
bool scatter_batch_prepare(BrushStroke* stroke, StrokeCopy* copy);
// The shapes of the batch's dab (worker 0).
void scatter_batch_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);
// The number of shapes of a dab: round(c - (c - 1) u j) with u a draw of
// the copy's geometry stream.
i32 scatter_shape_count(BrushStroke* stroke, StrokeCopy* copy);
void scatter_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work);

// The three scatter_paint hooks: round procedural stamps, grey images, colour
// images.
bool scatter_paint_ellipse(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, StampInstance* instance,
                           void* work_tile);
bool scatter_paint_mask(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, StampInstance* instance,
                        void* work_tile);
bool scatter_paint_colour(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, StampInstance* instance,
                          void* work_tile);
// Resamples a colour stamp over the work rectangle into the work record's
// colour buffer, with the instance's colour jitter; false when it misses.
bool scatter_colour_image(BrushWorkRecord* work, const StampInstance* instance);
// The colour buffer (32 x 32 pixels of four 16-bit channels) of a work record.
u64* scatter_colour_buffer(BrushWorkRecord* work, int which);
