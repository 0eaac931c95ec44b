// Move integration: after a drag ends, each moved layer still shows its
// content through shifted reads. Integration moves the pixels for good: it
// fills the layer's new level set at the new position, then swaps it in. It
// runs in stages that stop whenever a session waits and resume later from the
// idle pass, or runs to the end at once before anything that needs settled
// layers. The per-worker tile pools are topped up first so that the workers
// do not run out of blocks. Session thread; jobs on its worker pool, items
// striped over the workers (worker i of n takes i, i + n, ...).
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;

// Counts, per worker, the blocks and effect tiles the layer's current
// content and its moved content need (level-5 items striped over the
// workers, each counted down to level 0).
void layer_count_tiles(Canvas* canvas, Layer* layer);
// At the end of a drag: the wanted counts of the pixel formats' pools from
// the moving layers' counts, then the pools are topped up.
void canvas_reserve_move_tiles(Canvas* canvas);
// The layer's pools wanted counts from its current (or moved) counts, topped up.
void layer_reserve_move_tiles(Layer* layer, bool current);

// Advances the layer's integration; true when it is done, false when it
// stopped because a session waits (the stage and every worker's position
// are kept).
bool layer_integrate_step(Canvas* canvas, Layer* layer, bool current_counts, bool interruptible);
// Swaps the new level set in, ends the layer's move and applies the
// generation rule, which takes every layer of a finished group off the
// moving list.
void layer_integration_done(Canvas* canvas, Layer* layer);
// Runs every pending integration to its end at once.
void layer_move_finish_all(Canvas* canvas);
// Every layer on the moving list back to its integrated position, new level
// sets dropped (before the history reverts layer moves).
void layer_move_abandon_pending(Canvas* canvas);
// The integration chain in moving-list order, starting at its first layer.
void layer_move_build_chain(Canvas* canvas);
// The next layer of the chain to advance, or null when all are done.
Layer* layer_move_chain_current(Canvas* canvas);
