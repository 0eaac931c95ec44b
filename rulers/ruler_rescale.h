// Ruler layers following the content when the canvas is resampled to a new
// pixel size: each ruler's points scaled with the picture, recorded before
// and after. Session thread, inside the resample's history step.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct QuarterTurnTransform;
struct RulerRecord;

// The ruler of a paper grid, perspective ruler, perspective grid or symmetric
// ruler layer scaled by (sx, sy); other layers are left alone.
void ruler_layer_scale(Canvas* canvas, Layer* layer, double sx, double sy);
// A ruler's local point moved with the content: mapped to the canvas with
// the old record's frame, scaled by (sx, sy), stored in the record's
// current frame. A point 0 to 5 whose flag is 0 is a unit direction: it is
// turned by the scaling instead and stays of length 1.
void ruler_point_rescale(RulerRecord* ruler, const RulerRecord* old, i32 index, double sx, double sy);

// The ruler of a paper grid, perspective ruler, perspective grid or symmetric
// ruler layer carried along a flip or quarter turn of the content; the turn
// step records the turn itself, so nothing is recorded here.
void ruler_layer_turn(Canvas* canvas, Layer* layer, const QuarterTurnTransform* turn);
