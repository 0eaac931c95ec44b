// The layer tree recovered from the canvas list (folders are entries with a
// folder depth, their contents follow them deeper), layer bounds, and the
// canvas's work lists of layers: thumbnail queue, dirty layers, moving layers
// and the history list.
#pragma once

#include "document/layer.h"
#include "raster/rect.h"

struct Canvas;

Layer* layer_parent_folder(Layer* layer);
Layer* layer_first_in_folder(Layer* layer);
Layer* layer_prev_sibling(Layer* layer);
Layer* layer_next_sibling(Layer* layer);
// The first entry after the layer's subtree, or null.
Layer* layer_after_subtree(Layer* layer);
Layer* layer_prev_shown(Layer* layer);
Layer* layer_next_shown(Layer* layer);

// Widens *rect by the layer's content (and its float's); false when the
// layer's level 0 has none.
bool layer_content_bounds(Layer* layer, Rect* rect);
// Content bounds of a layer, or of a folder's subtree; false (out untouched)
// when there is none.
bool layer_bounds(Layer* layer, Rect* out);

// Types 2, 4, 6, 7 and 8 only; the thumbnail size is reset either way.
void layer_queue_thumbnail(Canvas* canvas, Layer* layer);
void layer_unqueue_thumbnail(Canvas* canvas, Layer* layer);
// Types 1, 2 and 4 only: note a rectangle and kinds to flush.
void layer_mark_dirty(Canvas* canvas, Layer* layer, const Rect* rect, u32 kinds);

// Link operations; callers keep the membership bytes.
void layer_moving_append(Canvas* canvas, Layer* layer);
void layer_moving_insert_before(Canvas* canvas, Layer* before, Layer* layer);
void layer_moving_remove(Canvas* canvas, Layer* layer);
void layer_dirty_append(Canvas* canvas, Layer* layer);
void layer_dirty_remove(Canvas* canvas, Layer* layer);
void layer_thumbnail_append(Canvas* canvas, Layer* layer);
void layer_thumbnail_remove(Canvas* canvas, Layer* layer);
void layer_history_append(Canvas* canvas, Layer* layer);
void layer_history_remove(Canvas* canvas, Layer* layer);
// Takes the layer off every work list it is on, clearing the bytes.
void layer_worklists_leave(Canvas* canvas, Layer* layer);
