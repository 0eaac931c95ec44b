// Pixel-grid stepping: aliased brushes, Smudge and bristle points walk the
// pen path pixel by pixel, so that a line never skips or doubles a pixel.
// Each stepper keeps its last grid point and countdown in the copy's
// dab-shape state; the caller sets the countdown to the number of grid steps
// per emitted point.
#pragma once

#include "brush/stroke.h"

// Steps of one pixel from the last point (Smudge, bristle points).
bool pixel_step_fine(const BrushStroke* stroke, DabShapeState* state, const Vec2* point, Vec2* out);
// Steps between neighbouring pixel centres (Pixel Art Pen, binary pens).
bool pixel_step(const BrushStroke* stroke, DabShapeState* state, const Vec2* point, Vec2* out);
// Steps across rounded pixel positions; bit 0 of mode selects pixel centres.
bool pixel_step_centred(DabShapeState* state, const Vec2* point, u32 mode, Vec2* out);
