// Whole-layer changes of linework and shape layers with history: pasting the
// shapes of one layer on top of another's and removing every path of a
// layer. Each records the layer's shapes before ("shundo**", applied by
// undo) and after ("shredo**", applied by redo) as the object records the
// canvas file stores. Session thread, inside the canvas's open step.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct QuarterTurnTransform;

// Copies of every shape of `from` on top of `to`'s shapes, with new ids of
// `to`; both must be linework or shape layers.
void vector_paste_shapes(Canvas* canvas, Layer* to, Layer* from);
// Deletes every shape and path of the layer.
void vector_layer_clear(Canvas* canvas, Layer* layer);

// The layer's shapes scaled by (sx, sy) about the canvas origin with the
// content of a resampled canvas: every path origin, control point and
// handle, the symmetry centres, and the stroke widths by the larger factor.
void vector_layer_scale(Canvas* canvas, Layer* layer, double sx, double sy);
// Both colours of every shape turned to their grey (luma, at most the
// alpha), as a greyscale canvas shows them.
void vector_layer_to_grey(Canvas* canvas, Layer* layer);

// The layer's shapes turned or mirrored with the layer (the layer turn
// records its own history): every control point and handle, and the
// symmetry centres and axes, mapped in canvas coordinates; the layer is
// drawn again.
void vector_layer_turn(Canvas* canvas, Layer* layer, const QuarterTurnTransform* turn);

// The layer's shapes recorded in the open step: before a change (applied by
// undo) or after it (applied by redo).
void vector_layer_record(Canvas* canvas, Layer* layer, bool after);

// Installs the appliers of the two actions and makes these the layer
// operations' vector services (run once at start).
void vector_history_install();
