// Undo and redo: a step's actions applied in reverse order in the undo
// direction, or in order in the redo direction, through one table of
// appliers indexed by action type; the repair of an undo or redo that an
// abort interrupted, which puts the canvas back as it was before the jump;
// closing the open step (dropped when empty, merged into the previous step
// for repeated drags and path edits); cancelling it and rolling single
// actions back; and settling the records of background layer moves.
// Session thread.
#pragma once

#include "foundation/base.h"
#include "foundation/err.h"

struct Canvas;
struct Layer;
struct Session;
struct HistorySession;
struct HistoryAction;

// Fault seam of the tests: when armed (above 0) the countdown drops at every
// fault point of an undo, a redo or a tile exchange, and the point that
// brings it to 0 ends the operation by an abort.
extern i32 history_fault_countdown;
inline void history_fault_point()
{
    if (history_fault_countdown > 0 && --history_fault_countdown == 0) err_abort();
}

// Services of the subsystems above the history that undo, redo and cancel
// call; each slot may stay null (nothing is done, or the built-in fallback
// named below runs).
struct HistoryUndoHooks {
    void (*vector_layers_flush_all)(Canvas* canvas);
    void (*vector_layers_resync_all)(Canvas* canvas);
    // When a background layer move has failed: completes the pending moves,
    // commits their records and aborts.
    void (*settle_layer_moves)(Canvas* canvas);
    // Replays a "layumove" or "layrmove" action as a move; null: the
    // recorded positions are applied to the layers directly.
    void (*restore_layer_positions)(Canvas* canvas, HistoryAction* action);
    void (*layer_move_cancel)(Canvas* canvas);
    void (*layers_revert_rotate)(Canvas* canvas);
    void (*free_paste_buffer)(Canvas* canvas);
};
void history_set_undo_hooks(const HistoryUndoHooks* hooks); // null: all slots empty
const HistoryUndoHooks* history_undo_hooks();

// One direction of one action type. The layer is the one the action names,
// or null when it does not exist now.
typedef void (*HistoryActionApply)(Canvas* canvas, Layer* layer, HistorySession* step, HistoryAction* action);
// The modules that own an action type (layer lifecycle, properties, order,
// vector and text layers) install its appliers at start; a null slot does
// nothing but yield the type's refresh bits. Built in: the pixel types,
// "swaptile", "inkpen**", the colour mode and the layer positions.
void history_set_action_appliers(u32 type, HistoryActionApply undo, HistoryActionApply redo);

// Apply one action; return its refresh bits (history/refresh.h).
u32 history_apply_undo(Canvas* canvas, Layer* layer, HistorySession* step, HistoryAction* action);
u32 history_apply_redo(Canvas* canvas, Layer* layer, HistorySession* step, HistoryAction* action);

// Undo or redo one step (a target must exist); return the ORed refresh
// bits. A step out of memory is read back first; a failure aborts before
// any action is touched.
u32 history_undo_step(Canvas* canvas);
u32 history_redo_step(Canvas* canvas);
// Redoes one step when there is one; false when there was nothing to redo.
bool history_redo_next(Canvas* canvas);
// Repair of an interrupted undo or redo: every action the jump touched is
// put back, and the canvas is refreshed as a whole.
void history_abort_undo(Canvas* canvas);
void history_abort_redo(Canvas* canvas);

// Session work of the Undo and Redo commands: the object is the canvas, the
// data an optional u32 that receives the refresh bits. Nothing to do sets
// SESSION_STATE_FAILED. The abort callbacks run the repairs.
void history_undo_work(Session* session);
void history_redo_work(Session* session);
void history_undo_abort_callback(Session* session);
void history_redo_abort_callback(Session* session);

// Undone steps can no longer be redone once a new step closes: they are
// released, or, for a layer move, parked in the new step until the move is
// settled.
void history_drop_redo_branch(Canvas* canvas, HistorySession* new_step);
// Closing with merges: consecutive drags of the same layers, a plotted
// path's end after its nudges, repeated shape matches.
void history_end_move_session(Canvas* canvas);
void history_end_plot_session(Canvas* canvas);
// Repeated nudges of the same vector points: a nudge that starts from the
// layer exactly as the previous nudge step (still open to merging) left it
// replaces that step's after-image, so the presses undo as one step.
void history_end_nudge_session(Canvas* canvas);
void history_end_match_session(Canvas* canvas);

// Roll-back: puts the layer back as it was before the action (tiles, tile
// moves, moves, or the action undone when complete).
void history_rollback_action(Canvas* canvas, HistorySession* step, HistoryAction* action);
void history_rollback_actions(Canvas* canvas);
void history_rollback_and_remove_action(Canvas* canvas, HistoryAction* action);
void history_rollback_action_keep(Canvas* canvas, HistoryAction* action);
// Rolls every action of the open step back, drops the step and refreshes
// the canvas.
void history_cancel_session(Canvas* canvas);
// The end function of sessions that record a step (session thread; the
// canvas is the session's object): zeroes the canvas's pending command
// fields and drops a step the work left open.
struct Session;
void history_session_end_cleanup(Session* session);
// A refused or failed work: rolls the canvas's open step back (canvas may
// be null) and marks the session failed, so that its reply skips the refresh.
void history_session_fail(Session* session, Canvas* canvas);

// Records the tiles of a brush action whose rectangle is valid and
// completes it.
void history_finish_brush_action(HistoryAction* action, Canvas* canvas, Layer* layer);

// Settles the layer-move records once the background moves are complete:
// parked redo branches are released, merged moves lose their intermediate
// actions, every record's reference is given back, and the stream is
// emptied.
void history_commit_layer_moves(Canvas* canvas);
