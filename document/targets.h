// The target layers of moves, transforms, floating a selection and similar
// operations, collected into the canvas's target array (a SparseArray of
// Layer pointers, canvas->arrays[0]) from what the artist has selected:
// layers picked in the panel, the current layer with its linked mask, a
// move group, or the selection and floats. Session thread.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct SparseArray;

// The canvas's target array, created on first use, emptied.
SparseArray* canvas_target_array(Canvas* canvas);
// Appends; aborts the operation (err_abort) when the array cannot grow.
void targets_add(SparseArray* array, Layer* layer);
// Appends the layer and, with with_mask and a linked mask ("mvlm"), its
// mask; returns the next layer of the list.
Layer* targets_add_linked(SparseArray* array, Layer* layer, bool with_mask);
// The target array of a move or transform.
void layer_collect_targets(Canvas* canvas);
// Appends the float of every layer and of every layer mask, in list order.
void targets_collect_floats(SparseArray* array, Canvas* canvas);
// Each empties the target array first.
void canvas_targets_floats(Canvas* canvas);
void canvas_targets_floats_and_selection(Canvas* canvas);
void canvas_targets_selection(Canvas* canvas);
// The selection, then every layer followed by its mask.
void canvas_targets_everything(Canvas* canvas);
