// History memory: a step's action data stays in memory while it is likely to
// be undone or redone. Its life is
//   active (loaded) -> parked (moved aside, still in memory; a reload takes
//   it back at once) -> released (freed by the bgtask thread once the step
//   file is complete; a reload reads the file) -> deleted (its last
//   reference gone: files removed, record freed).
// Data is never released before its step file is complete: a failed write
// starts the file again from the data in memory.
//
// Tile snapshots share blocks with the layers, so they are freed on the
// session thread only: released action data goes to the canvas's list, and
// the idle pass (bgtask_freetds) or a close or restore (canvas_freetds) frees
// it.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

struct Canvas;
struct CanvasHistory;
struct HistorySession;
struct HistoryAction;
struct TileSnapshot;

// The canvases that have tile data to free (linked through free_next).
extern ListHead history_free_canvases;

// Session thread.
void history_session_seal(HistorySession* step);
void history_session_park(HistorySession* step);
// The parked data back in place (loaded again).
void history_session_unpark(HistorySession* step);
void history_unload_step(CanvasHistory* history, HistorySession* step);
void history_release_step(CanvasHistory* history, HistorySession* step);
void history_release_step_keep(CanvasHistory* history, HistorySession* step, bool keep);
void history_release_loaded_refs(CanvasHistory* history, bool keep);
// Under the bgtask lock: the session-side release lists move to the thread's.
void history_hand_over_releases(CanvasHistory* history);
// With disk history: every closed step not yet queued goes on the write
// queue (up to the first step still open for merging); the history is
// scheduled.
void history_queue_unwritten(Canvas* canvas);
void history_queue_unwritten_history(CanvasHistory* history);
// Without disk history: steps more than 100 sequence numbers old are
// released.
void history_keep_recent_steps(CanvasHistory* history);
// Frees an action's data; true when tile data went to the canvas's list.
bool history_action_release_data(HistorySession* step, HistoryAction* action);
bool history_action_remove(HistorySession* step, HistoryAction* action);
// Frees a step with its actions, thumbnail jobs and records; with notify the
// session thread is woken when tile data went to a canvas.
void history_session_free(HistorySession* step, bool notify);

// Asks the bgtask thread to bring a released or parked step back and waits;
// -1 when it could not.
int history_load_step(CanvasHistory* history, HistorySession* step);
// Writes every queued step of a kept history and waits.
void history_flush_to_disk(Canvas* canvas);
void history_flush_history(CanvasHistory* history);

// The memory budget pass after an undo (steps after the given one) or a redo
// (steps before it): loaded steps beyond the budget leave memory.
void history_trim_after_undo(Canvas* canvas, HistorySession* step);
void history_trim_after_redo(Canvas* canvas, HistorySession* step);
void history_trim_history(CanvasHistory* history, HistorySession* step, bool after_redo);

// Tile data of released steps.
void history_canvas_add_free_snap(Canvas* canvas, TileSnapshot* snap); // under the bgtask lock
void canvas_freetds(Canvas* canvas);
// One snapshot at a time, giving way to waiting sessions; false when it gave
// way (the next idle pass goes on).
bool bgtask_freetds(Canvas* canvas);

// bgtask thread.
void bgtask_serve_load(CanvasHistory* history, HistorySession* step);
void bgtask_mark_deletes(CanvasHistory* history);
// The first step of the unload list that may go (deleted, or its file
// complete): deleted or its data released. False when none may go yet.
bool bgtask_process_unload(CanvasHistory* history);
// At close: every step on the thread's lists is deleted.
void bgtask_process_deletes(CanvasHistory* history);
