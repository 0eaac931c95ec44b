// The linework erasers: each dab marks the samples of the strokes it passes
// over on the canvas's erase target layers (sampled per segment on first
// touch), and the end of the stroke cuts the marked strokes, the pieces
// left standing becoming strokes of their own (or, erasing entire strokes,
// none). One history step with the pen's. Session thread.
#pragma once

#include "foundation/base.h"

struct Canvas;

// Marks the samples within radius of the canvas point.
void vector_erase_dab(Canvas* canvas, double x, double y, double radius);
// Cuts the marked strokes of every erase target: extend mode 2 takes whole
// strokes away, the others keep what was not erased, re-fitted within the
// tolerance (Bezier strokes keep their curve). True when a layer changed.
bool vector_erase_finish(Canvas* canvas, u32 extend, u8 fit_all_pressure, double tolerance);
// Drops every mark and sample an eraser left on the canvas's linework.
void vector_erase_release(Canvas* canvas);
