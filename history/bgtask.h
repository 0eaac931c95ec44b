// The background history thread. It writes the history of every open canvas
// to disk while the artist works, reads steps back for undo and redo, deletes
// step files and frees step memory the history no longer needs. The session
// thread never writes history files: it hands work over and wakes the thread.
//
// The bgtask lock is one lock for every history's work lists and requests
// (write queue, delete and unload lists, flush and reload requests, the work
// list of histories) and for the canvases' lists of tile data to free. The
// thread holds it only to choose work and re-read list heads, never while it
// reads, writes or deletes files. Cooperative writing pauses as soon as a
// session waits (history_set_idle_check), and the thread then sleeps until the
// next wake-up.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct CanvasHistory;
struct HistorySession;
struct TileSnapshot;

void bgtask_lock();
void bgtask_unlock();
// True on the thread that holds the lock (for checks).
bool bgtask_lock_held();

struct BgtaskLockGuard {
    BgtaskLockGuard() { bgtask_lock(); }
    ~BgtaskLockGuard() { bgtask_unlock(); }
    BgtaskLockGuard(const BgtaskLockGuard&) = delete;
    BgtaskLockGuard& operator=(const BgtaskLockGuard&) = delete;
};

// What the thread and the history memory need of the session side; every
// slot may stay null.
struct BgtaskHooks {
    void (*session_wake)();                                // tile data waits to be freed
    void (*post_idle)();                                   // a history's work is done (WMA_BGTASK_IDLE)
    void (*commit_pending)(Canvas* canvas);                // flush dirty layers into the history
    // Drops a snapshot's block references in the layer grids, on the session
    // thread; canvas_freetds calls it under the bgtask lock, so it must not
    // take that lock.
    void (*snapshot_release)(Canvas* canvas, TileSnapshot* snap);
};
void bgtask_set_hooks(const BgtaskHooks* hooks);
const BgtaskHooks* bgtask_hooks();

// Recovery points as the queueing of steps needs them; every slot may stay
// null (no recovery points are made then).
struct HistoryRecoveryOps {
    void (*check_done)(CanvasHistory* history);
    bool (*under_construction)(CanvasHistory* history);
    // Starts a new point (a "rcvpoint" step made by the caller); 0 or -1.
    int (*begin)(CanvasHistory* history, HistorySession* point);
    void (*finish_all)(CanvasHistory* history);
    void (*abandon)(CanvasHistory* history);
};
void history_set_recovery_ops(const HistoryRecoveryOps* ops);
const HistoryRecoveryOps* history_recovery_ops();

#define WMA_BGTASK_IDLE 0x800Cu // WM_APP + 12

// Ties the thread to the session manager and the idle pass: writing gives way
// while a session is queued (session_idle), released tile data wakes the
// session thread, and the idle pass wakes the thread and frees tile data.
// Called once at start by the application; tests install their own hooks.
void bgtask_connect_session();
// The idle pass's step: tile data of every listed canvas, one snapshot at a
// time; false when it gave way to a session.
bool history_free_tiles_step();

// Module start and stop. Stop deletes "run.dat".
int bgtask_start();
void bgtask_stop();
bool bgtask_running();

// Under the lock: a history enters the work list at its head (or moves
// there); unschedule takes it off.
void bgtask_schedule(CanvasHistory* history);
void bgtask_unschedule(CanvasHistory* history);
// Sets the event when the work list is not empty; true when there was work
// (also when the thread does not exist).
bool bgtask_wake_if_pending();
void bgtask_wake();

// The next slice of the head of the write queue: a step, a thumbnail-only
// request, or nothing. False when it paused (cooperative and a session waits)
// or failed; true when the item is written (or there was none).
bool history_write_next(CanvasHistory* history, bool cooperative);

// Session thread: hand a closed step over; queue thumbnail-only requests.
void history_queue_step(Canvas* canvas, HistorySession* step);
void history_queue_step_history(CanvasHistory* history, HistorySession* step);
// A step that stayed open for merging and was sealed only when the next step
// closed. Like any closed step it may start the recording (which lets the
// recovery point under construction finish); its thumbnail was asked for when
// it closed, and the canvas has moved on since, so it gets none now. With
// `next_queued` the step closed after it is queued next and trims and starts
// the new recovery point; otherwise that is done here.
void history_queue_sealed_step(CanvasHistory* history, HistorySession* step, bool next_queued);
int history_queue_thumbnail(CanvasHistory* history, HistorySession* step);
int history_queue_first_thumbnail(CanvasHistory* history, HistorySession* step);
int history_queue_thumbnail_close(CanvasHistory* history, bool keep);
// At canvas close: everything written out (with wait) and released.
void history_flush_and_close(CanvasHistory* history, bool wait);

// The thread's serving of a history while a caller waits without a thread
// (tests and shutdown): runs the chosen work until the history has none.
// With the thread running it only wakes the thread, which serves it.
void bgtask_serve_inline(CanvasHistory* history);
