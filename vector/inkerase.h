// The linework erasers: each dab marks the samples of the strokes it passes
// over on the canvas's erase target layers (sampled per segment on first
// touch), and the end of the stroke cuts the marked strokes, the pieces
// left standing becoming strokes of their own (or, erasing entire strokes,
// none). One history step with the pen's. Session thread.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct CopyBufferItem;
struct Layer;

// Marks the samples within radius of the canvas point.
void vector_erase_dab(Canvas* canvas, double x, double y, double radius);
// Cuts the marked strokes of every erase target: extend mode 2 takes whole
// strokes away, the others keep what was not erased, re-fitted within the
// tolerance (Bezier strokes keep their curve). True when a layer changed.
bool vector_erase_finish(Canvas* canvas, u32 extend, u8 fit_all_pressure, double tolerance);
// Drops every mark and sample an eraser left on the canvas's linework.
void vector_erase_release(Canvas* canvas);

// Copy and Cut with a pixel selection on a linework layer: the strokes'
// parts on selected pixels go into the item as shapes of their own (a
// stroke wholly on the selection as it is, one across its edge as its
// pieces on it, re-fitted); cutting leaves the parts off the selection in
// the layer as strokes of their own, recorded in the open step.
void vector_selection_take(Canvas* canvas, Layer* layer, CopyBufferItem* item, bool cut);
