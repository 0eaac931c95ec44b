// The background history thread, its lock, event and work list, the order in
// which it serves a history, and the session-side calls that feed it.
#include "history/bgtask.h"

#include <windows.h>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/session.h"
#include "foundation/list_links.h"
#include "foundation/mem.h"
#include "foundation/thread.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/thumbnail.h"

namespace {

typedef ListOps<offsetof(CanvasHistory, work_next)> WorkList;
typedef ListOps<offsetof(CanvasHistory, copy_next)> ActiveList;

SRWLOCK bgtask_srw = SRWLOCK_INIT;

struct Bgtask {
    HANDLE thread;
    HANDLE event;
    volatile LONG running;
    bool started;
    ListHead work;   // histories with work, most recently scheduled first
    ListHead active; // this cycle's copy of the work list
    CanvasHistory* serving; // the history whose work runs outside the lock
};
Bgtask bg;

BgtaskHooks hooks;
HistoryRecoveryOps recovery;

bool on_active(const CanvasHistory* h) { return h->copy_prev || bg.active.first == h; }

enum Work { WORK_NONE, WORK_CLOSE, WORK_LOAD, WORK_FLUSH, WORK_MARK_DELETES, WORK_UNLOAD, WORK_WRITE };

// Under the lock: the first match wins.
Work choose(CanvasHistory* h)
{
    if (h->flush_request) {
        h->flush_request = 0;
        return h->closing ? WORK_CLOSE : h->reload_request ? WORK_LOAD : WORK_FLUSH;
    }
    if (h->delete_list.first) return WORK_MARK_DELETES;
    if (h->unload_list.first) return WORK_UNLOAD;
    if (h->write_queue.first) return WORK_WRITE;
    return WORK_NONE;
}

bool queue_empty(CanvasHistory* h)
{
    BgtaskLockGuard g;
    return !h->write_queue.first;
}

// A queued write that fails this many times in a row in one flush or close
// is set aside for the rest of it.
const int WRITE_ALL_TRIES = 3;

// Flush and close: everything queued, without pausing. Each step and part
// has a file of its own, so one that keeps failing is set aside and the rest
// is written: stopping there would leave every later step unwritten, and a
// close then deletes them all. The loop ends when the queue is empty; every
// failed try either leaves the head to the next try or sets it aside, so it
// ends after at most WRITE_ALL_TRIES failures per queued item. What was set
// aside goes back to the head of the queue in its order (the next wake-up
// tries it again; a close deletes it), is reported with its "fatal" text and
// leaves the request failed.
void write_all(CanvasHistory* h)
{
    if (!history_disk_kept(h)) return;
    {
        BgtaskLockGuard g;
        i64 total = 0, current = 0;
        for (HistorySession* s = (HistorySession*)h->write_queue.first; s; s = s->queue_next) {
            total += (i64)s->data_size;
            current += (i64)s->bytes_written;
        }
        h->flush_progress.total = total;
        h->flush_progress.done = current;
    }
    ListHead aside{};
    HistorySession* failing = nullptr;
    int tries = 0;
    for (;;) {
        HistorySession* head;
        {
            BgtaskLockGuard g;
            head = (HistorySession*)h->write_queue.first;
        }
        if (!head) break;
        if (history_write_next(h, false)) {
            // Tries count failures of one head in a row.
            failing = nullptr;
            continue;
        }
        StringId given_up = 0;
        bool thumbnails_only = false;
        {
            BgtaskLockGuard g;
            if (h->write_queue.first != head) continue;
            tries = head == failing ? tries + 1 : 1;
            failing = head;
            if (tries < WRITE_ALL_TRIES) continue;
            // A step whose own file is written and only its thumbnails fail
            // goes on without them: giving up the step would lose it (and,
            // when every thumbnail fails, every step) for a picture.
            thumbnails_only = head->session_type != HST_THUMBNAIL_JOB && head->write_state == STEP_WRITE_THUMBNAILS;
        }
        if (thumbnails_only) {
            history_drop_thumb_jobs(head);
            history_post_notice(h, head->msg_fatal, HISTORY_ERR_DATA);
            failing = nullptr;
            continue;
        }
        {
            BgtaskLockGuard g;
            StepQueueList::remove(&h->write_queue, head);
            StepQueueList::append(&aside, head);
            failing = nullptr;
            tries = 0;
            given_up = head->msg_fatal;
        }
        history_post_notice(h, given_up, HISTORY_ERR_DATA);
    }
    // A failed update of the info record is not retried until the next step
    // is written: the flush makes it good, or the record would name an older
    // step than the disk holds, and a crash would lose the newer ones. Tried
    // like a step.
    bool info_failed = true;
    for (int i = 0; i < WRITE_ALL_TRIES && info_failed; i++) info_failed = history_info_commit(h) != 0;
    BgtaskLockGuard g;
    h->request_failed = aside.first || info_failed ? 1 : 0;
    void* before = h->write_queue.first;
    while (void* s = aside.first) {
        StepQueueList::remove(&aside, s);
        StepQueueList::insert_before(&h->write_queue, before, s);
    }
}

// PAUSED: a write gave way to a waiting session; SLEEP: nothing more now
// (a write that failed waits for the next wake-up).
enum Outcome { GO_ON, SLEEP, PAUSED, DONE_EVENT, CLOSED };

// The next queued write. A step write that gave way to a session stops
// among its records or payloads; one that failed starts over (or gave up)
// and, like a failed thumbnail, is tried again only at the next wake-up.
Outcome write_next(CanvasHistory* h, bool cooperative)
{
    if (history_write_next(h, cooperative)) return GO_ON;
    u32 state;
    {
        BgtaskLockGuard g;
        auto* s = (HistorySession*)h->write_queue.first;
        state = s && s->session_type != HST_THUMBNAIL_JOB ? s->write_state : STEP_WRITE_FAILED;
    }
    return state >= STEP_WRITE_RECORDS && state <= STEP_WRITE_PAYLOADS ? PAUSED : SLEEP;
}

Outcome run(CanvasHistory* h, Work w, HistorySession* reload, bool cooperative)
{
    switch (w) {
    case WORK_LOAD:
        bgtask_serve_load(h, reload);
        return DONE_EVENT;
    case WORK_FLUSH:
        write_all(h);
        return DONE_EVENT;
    case WORK_CLOSE:
        write_all(h);
        {
            BgtaskLockGuard g;
            if (on_active(h)) ActiveList::remove(&bg.active, h);
        }
        bgtask_process_deletes(h);
        return CLOSED;
    case WORK_MARK_DELETES:
        bgtask_mark_deletes(h);
        return GO_ON;
    case WORK_UNLOAD:
        if (bgtask_process_unload(h)) return GO_ON;
        // Everything on the list still waits for its file.
        if (queue_empty(h)) {
            BgtaskLockGuard g;
            if (on_active(h)) ActiveList::remove(&bg.active, h);
            return GO_ON;
        }
        return write_next(h, cooperative);
    case WORK_WRITE: return write_next(h, cooperative);
    default: return GO_ON;
    }
}

// Runs a history's chosen work; the done event is the last touch of a
// history whose waiter may free it.
Outcome serve_one(CanvasHistory* h, Work w, HistorySession* reload, bool cooperative)
{
    Outcome o = run(h, w, reload, cooperative);
    HANDLE done = h->done_event;
    {
        BgtaskLockGuard g;
        bg.serving = nullptr;
    }
    if ((o == DONE_EVENT || o == CLOSED) && done) SetEvent(done);
    return o;
}

// True when a write gave way to a waiting session with work left.
bool serve_cycle()
{
    while (bg.running) {
        CanvasHistory* h;
        Work w;
        HistorySession* reload = nullptr;
        bool idle = false;
        {
            BgtaskLockGuard g;
            h = (CanvasHistory*)bg.active.first;
            if (!h) return false;
            w = choose(h);
            if (w == WORK_NONE) {
                ActiveList::remove(&bg.active, h);
                bgtask_unschedule(h);
                idle = true;
            } else {
                reload = h->reload_request;
                bg.serving = h;
            }
        }
        if (idle) {
            if (hooks.post_idle) hooks.post_idle();
            continue;
        }
        const Outcome o = serve_one(h, w, reload, true);
        if (o == PAUSED) return true;
        if (o == SLEEP) {
            // Its failed write waits for the next wake-up (it stays on the
            // work list); the other histories still get their turn, or a
            // flush or close waiting on one of them would wait for ever.
            BgtaskLockGuard g;
            if (on_active(h)) ActiveList::remove(&bg.active, h);
        }
    }
    return false;
}

// A paused write looks again after this long: nothing else may wake the
// thread once the session that made it pause has finished (the idle pass
// wakes it only while a canvas has updates).
const DWORD PAUSE_RETRY_MS = 100;

u32 bgtask_main(void*)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    DWORD wait = INFINITE;
    for (;;) {
        WaitForSingleObject(bg.event, wait);
        if (!bg.running) break;
        {
            BgtaskLockGuard g;
            while (void* h = bg.active.first) ActiveList::remove(&bg.active, h);
            for (CanvasHistory* h = (CanvasHistory*)bg.work.first; h; h = h->work_next)
                ActiveList::append(&bg.active, h);
        }
        wait = serve_cycle() ? PAUSE_RETRY_MS : INFINITE;
    }
    return 0;
}

bool is_selection_type(u32 t) { return t >= HST_RGBRUSH && t <= HST_WAND; }

} // namespace

namespace {
volatile DWORD lock_owner; // the thread holding the lock, 0 when free
} // namespace

void bgtask_lock()
{
    AcquireSRWLockExclusive(&bgtask_srw);
    lock_owner = GetCurrentThreadId();
}

void bgtask_unlock()
{
    lock_owner = 0;
    ReleaseSRWLockExclusive(&bgtask_srw);
}

bool bgtask_lock_held() { return lock_owner == GetCurrentThreadId(); }

void bgtask_set_hooks(const BgtaskHooks* k) { hooks = k ? *k : BgtaskHooks{}; }
const BgtaskHooks* bgtask_hooks() { return &hooks; }
void history_set_recovery_ops(const HistoryRecoveryOps* ops) { recovery = ops ? *ops : HistoryRecoveryOps{}; }
const HistoryRecoveryOps* history_recovery_ops() { return &recovery; }

int bgtask_start()
{
    if (bg.started) return 0;
    bg.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!bg.event) return -1;
    bg.running = 1;
    bg.thread = sys_thread_start(bgtask_main, nullptr);
    if (!bg.thread) {
        bg.running = 0;
        CloseHandle(bg.event);
        bg.event = nullptr;
        return -1;
    }
    bg.started = true;
    return 0;
}

void bgtask_stop()
{
    if (bg.started) {
        InterlockedExchange(&bg.running, 0);
        SetEvent(bg.event);
        sys_thread_join(&bg.thread);
        CloseHandle(bg.event);
        bg.event = nullptr;
        bg.started = false;
        BgtaskLockGuard g;
        while (void* h = bg.active.first) ActiveList::remove(&bg.active, h);
    }
    history_run_mark_delete();
}

bool bgtask_running() { return bg.started && bg.running; }

namespace {
bool session_queued() { return !session_idle(); }
} // namespace

bool history_free_tiles_step()
{
    for (;;) {
        Canvas* c;
        {
            BgtaskLockGuard g;
            c = (Canvas*)history_free_canvases.first;
        }
        if (!c) return true;
        if (!bgtask_freetds(c)) return false;
    }
}

void bgtask_connect_session()
{
    history_set_idle_check(session_queued);
    hooks.session_wake = session_wake;
    canvas_hooks.wake_history = [] { bgtask_wake_if_pending(); };
    canvas_hooks.free_history_tiles = history_free_tiles_step;
    canvas_hooks.history_tiles_to_free = [] {
        BgtaskLockGuard g;
        return history_free_canvases.first != nullptr;
    };
}

void bgtask_schedule(CanvasHistory* h)
{
    if (h->queued) WorkList::remove(&bg.work, h);
    h->queued = 1;
    WorkList::insert_before(&bg.work, bg.work.first, h);
}

void bgtask_unschedule(CanvasHistory* h)
{
    if (h->queued) {
        WorkList::remove(&bg.work, h);
        h->queued = 0;
    }
    if (on_active(h)) ActiveList::remove(&bg.active, h);
}

bool bgtask_wake_if_pending()
{
    bool pending;
    {
        BgtaskLockGuard g;
        pending = bg.work.first != nullptr;
    }
    if (!bg.started) return true;
    if (pending) SetEvent(bg.event);
    return pending;
}

void bgtask_wake()
{
    if (bg.started) SetEvent(bg.event);
}

void bgtask_serve_inline(CanvasHistory* h)
{
    // With the thread running it serves the history: writing the same steps
    // from two threads at once would tear their files.
    if (bgtask_running()) {
        bgtask_wake();
        return;
    }
    for (;;) {
        Work w;
        HistorySession* reload = nullptr;
        {
            BgtaskLockGuard g;
            w = choose(h);
            if (w == WORK_NONE) {
                bgtask_unschedule(h);
                return;
            }
            reload = h->reload_request;
        }
        Outcome o = serve_one(h, w, reload, false);
        if (o == CLOSED || o == SLEEP || o == PAUSED) return;
    }
}

// ---------------------------------------------------------------------------
// Writing.

bool history_write_next(CanvasHistory* h, bool cooperative)
{
    HistorySession* s;
    {
        BgtaskLockGuard g;
        s = (HistorySession*)h->write_queue.first;
        if (s && s->session_type != HST_THUMBNAIL_JOB &&
            (s->write_state == STEP_WRITE_DONE || s->write_state == STEP_WRITE_FAILED)) {
            // Written already, or given up for good: nothing more to do.
            StepQueueList::remove(&h->write_queue, s);
            s->on_write_queue = 0;
            return true;
        }
    }
    if (!s) return true;
    if (s->session_type == HST_THUMBNAIL_JOB) return history_write_thumbnail_item(h, s);
    if (!history_write_step(h, s, cooperative)) return false;
    // The info file names the step only once its file is complete.
    history_info_step_written(h, s);
    return true;
}

// ---------------------------------------------------------------------------
// Session side.

namespace {

// Recording starts lazily: selection steps alone start it only at the 100th
// step. False while it has not started: the step stays unqueued, held back
// in memory, and is written with the step that starts the recording. The
// steps on disk must run unbroken from the first recovery point, which
// describes the canvas before them, and a saved file names every step of
// the history it resumes.
bool start_recording(CanvasHistory* h, HistorySession* step)
{
    if (h->disk_started) return true;
    if (is_selection_type(step->session_type)) {
        HistorySession* first = (HistorySession*)h->steps.first;
        if (!first || step->sequence - first->sequence < 99) return false;
    }
    h->disk_started = 1;
    if (recovery.check_done) recovery.check_done(h);
    return true;
}

HistorySession* thumbnail_request(CanvasHistory* h);
void queue_request(CanvasHistory* h, HistorySession* r);

// The trimming of old steps and the start of a new recovery point that follow
// a closed step. The new point's thumbnail file is started by a job on
// `carrier` (run when it is written), or by a request of its own when null.
void trim_and_begin_point(CanvasHistory* h, HistorySession* carrier);

} // namespace

void history_queue_step_history(CanvasHistory* h, HistorySession* step)
{
    if (!start_recording(h, step)) return;
    if (history_disk_kept(h)) history_add_thumbnail(h, step, step);
    trim_and_begin_point(h, step);
}

void history_queue_sealed_step(CanvasHistory* h, HistorySession* step, bool next_queued)
{
    if (!start_recording(h, step)) return;
    if (!next_queued) trim_and_begin_point(h, nullptr);
}

void history_queue_step(Canvas* c, HistorySession* step)
{
    if (c && c->history) history_queue_step_history(c->history, step);
}

namespace {

void trim_and_begin_point(CanvasHistory* h, HistorySession* carrier)
{
    if (recovery.under_construction && recovery.under_construction(h)) return;

    // Trimming: everything older than the newest written recovery point
    // that lies more than 99 steps back.
    HistorySession* keep_from = nullptr;
    for (HistorySession* rp = (HistorySession*)h->recovery_points.last; rp; rp = rp->prev) {
        HistorySession* last = rp->group_last ? rp->group_last : rp;
        LONG state = InterlockedCompareExchange((volatile LONG*)&last->write_state, 0, 0);
        if (state == (LONG)STEP_WRITE_DONE && rp->sequence < h->sequence - 99) {
            keep_from = rp;
            break;
        }
    }
    if (keep_from) {
        i64 limit = keep_from->sequence;
        while (HistorySession* rp = (HistorySession*)h->recovery_points.first) {
            if (rp->sequence >= limit) break;
            StepList::remove(&h->recovery_points, rp);
            history_release_step(h, rp);
        }
        while (HistorySession* s = (HistorySession*)h->steps.first) {
            if (s->sequence >= limit) break;
            h->base_step_id = s->step_id;
            StepList::remove(&h->steps, s);
            history_release_step(h, s);
        }
        BgtaskLockGuard g;
        history_hand_over_releases(h);
        bgtask_schedule(h);
    }

    // A new recovery point every hundred steps.
    HistorySession* newest = (HistorySession*)h->recovery_points.last;
    if (recovery.begin && (!newest || newest->sequence < h->sequence - 99)) {
        HistorySession* point = history_session_create(h, HST_RCVPOINT);
        if (!point) return;
        point->msg_failed = HISTORY_MSG_RCV_FAILED;
        point->msg_fatal = HISTORY_MSG_RCV_FATAL;
        if (recovery.begin(h, point)) {
            history_session_free(point, false);
            return;
        }
        StepList::append(&h->recovery_points, point);
        // Without its thumbnail job the point goes again (its build refers
        // to it, so it is abandoned rather than freed).
        bool failed;
        if (carrier) {
            failed = history_add_thumbnail_new(h, carrier, point) != 0;
        } else {
            HistorySession* r = thumbnail_request(h);
            failed = !r || history_add_thumbnail_new(h, r, point);
            if (!failed) queue_request(h, r);
            else if (r) history_session_free(r, false);
        }
        if (failed && recovery.abandon) recovery.abandon(h);
    }
}

HistorySession* thumbnail_request(CanvasHistory* h)
{
    HistorySession* r = (HistorySession*)mem_alloc_moderated_zero(sizeof(HistorySession));
    if (!r) return nullptr;
    r->history = h;
    r->session_type = HST_THUMBNAIL_JOB;
    r->refcount = 1;
    r->write_state = STEP_WRITE_DONE;
    r->msg_failed = HISTORY_MSG_FILE_FAILED;
    r->msg_fatal = HISTORY_MSG_FILE_FATAL;
    return r;
}

void queue_request(CanvasHistory* h, HistorySession* r)
{
    BgtaskLockGuard g;
    StepQueueList::append(&h->write_queue, r);
    r->on_write_queue = 1;
    bgtask_schedule(h);
}

} // namespace

int history_queue_thumbnail(CanvasHistory* h, HistorySession* step)
{
    HistorySession* r = thumbnail_request(h);
    if (!r) return -1;
    if (history_add_thumbnail(h, r, step)) {
        history_session_free(r, false);
        return -1;
    }
    queue_request(h, r);
    return 0;
}

int history_queue_first_thumbnail(CanvasHistory* h, HistorySession* step)
{
    if (h->canvas) history_thumbnail_level_pick(h->canvas);
    HistorySession* r = thumbnail_request(h);
    if (!r) return -1;
    // The running thumbnail starts under the ids 0.0.0 (the next step renames
    // it); under the point's ids it would be the same file as the point's own.
    if (history_add_thumbnail(h, r, nullptr) || history_add_thumbnail_new(h, r, step)) {
        history_session_free(r, false);
        return -1;
    }
    queue_request(h, r);
    return 0;
}

int history_queue_thumbnail_close(CanvasHistory* h, bool keep)
{
    if (!h->thumbnail) return 0;
    HistorySession* r = thumbnail_request(h);
    if (!r) return -1;
    r->parent_id = h->last_step_id;
    // Whether the file exists is known only when the job runs (the thread may
    // not have made it yet); closing a thumbnail that has no file keeps
    // nothing either way.
    r->keep_files = keep ? 1 : 0;
    if (history_add_thumbnail_close(h, r)) {
        history_session_free(r, false);
        return -1;
    }
    queue_request(h, r);
    return 0;
}

void history_flush_and_close(CanvasHistory* h, bool wait)
{
    bool kept = history_disk_kept(h);
    HistorySession* last = (HistorySession*)h->steps.last;
    if (last && last->mergeable) {
        history_session_seal(last);
        if (kept) history_queue_step_history(h, last);
        history_queue_unwritten_history(h);
    }
    if (kept) {
        if (recovery.finish_all) recovery.finish_all(h);
        history_queue_thumbnail_close(h, true);
        if (!h->disk_started && recovery.abandon) recovery.abandon(h);
        while (HistorySession* rp = (HistorySession*)h->recovery_points.first) {
            StepList::remove(&h->recovery_points, rp);
            history_release_step_keep(h, rp, true);
        }
    }
    while (HistorySession* sp = (HistorySession*)h->saved_points.first) {
        StepList::remove(&h->saved_points, sp);
        history_release_step_keep(h, sp, true);
    }
    while (HistorySession* s = (HistorySession*)h->steps.first) {
        StepList::remove(&h->steps, s);
        history_release_step_keep(h, s, true);
    }
    history_release_loaded_refs(h, true);
    if (wait) {
        {
            BgtaskLockGuard g;
            h->flush_request = 1;
            h->closing = 1;
            h->request_failed = 1;
            history_hand_over_releases(h);
            bgtask_schedule(h);
        }
        if (bgtask_running() && h->done_event) {
            bgtask_wake();
            WaitForSingleObject(h->done_event, INFINITE);
        } else {
            bgtask_serve_inline(h);
            if (h->done_event) WaitForSingleObject(h->done_event, 0);
        }
    } else {
        // Without waiting nothing more is written: the thread lets go of the
        // history first, then its released steps are freed here.
        for (;;) {
            {
                BgtaskLockGuard g;
                bgtask_unschedule(h);
                if (bg.serving != h) break;
            }
            Sleep(1);
        }
        {
            BgtaskLockGuard g;
            history_hand_over_releases(h);
        }
        bgtask_process_deletes(h);
    }
    if (h->canvas) canvas_freetds(h->canvas);
}
