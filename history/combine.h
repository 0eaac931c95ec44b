// Layer combination and mask operations with history: merging layers (and
// the visible composite) into a layer through the layers' composite hooks,
// fixing a float into its layer, applying a layer mask, and turning
// luminance into opacity. Session thread; tiles on the workers.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct HistoryAction;
struct SparseArray;

// Every tile of the target inside the rectangle becomes the layers of the
// array composed onto it in array order (own_first: onto the target's own
// composite over transparent instead). Uses the canvas's composition state;
// marks the whole canvas for refresh.
void pixop_merge_layers(Canvas* canvas, Layer* target, HistoryAction* action, const Rect* rect, SparseArray* layers,
                        bool own_first);
// The canvas's visible composition, in list order, onto the (new) target.
void pixop_merge_visible(Canvas* canvas, Layer* target, HistoryAction* action, const Rect* rect);
// Composites the layer's float over it, the grid grown to the float first
// (abort when it cannot be); false when the float has no content. The
// float's bounds go to *out; with a canvas history the writes are recorded.
bool pixop_merge_float(Canvas* canvas, Layer* layer, Rect* out);
// Multiplies the layer by its mask (by 1 - m for an inverted mask); tiles
// outside a normal mask's grid are emptied.
void pixop_apply_layer_mask(Canvas* canvas, Layer* layer, HistoryAction* action);
// Opacity minus luminance, colour channels 0: white becomes empty, black
// stays. Nothing recorded for a layer without content.
void pixop_luminance_to_opacity(Canvas* canvas, Layer* layer, HistoryAction* action);
