// History memory: sealing, parking, releasing and freeing steps, the hand-over
// to the bgtask thread, reload and flush requests, the memory budget and the
// freeing of tile data on the session thread.
#include "history/histmem.h"

#include <vector>

#include "document/canvas.h"
#include "foundation/file.h"
#include "foundation/list_links.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/snapshot.h"
#include "history/stepfile.h"
#include "history/thumbnail.h"

// Moves history steps between memory, disk and deletion. The session side parks a step's data or
// drops its last reference and collects such steps on the pending lists;
// history_hand_over_releases passes them under the bgtask lock to the lists the bgtask functions
// serve, where data goes once its file is complete and deleted steps lose their files as well.
// Parked data can still be taken back by a load request. Tile snapshots take a separate path: they
// collect on their canvas, which is linked into this list while it has some, until canvas_freetds
// or bgtask_freetds frees them.
ListHead history_free_canvases;

namespace {

typedef ListOps<offsetof(TileSnapshot, snap_next)> SnapFreeList;
typedef ListOps<offsetof(Canvas, free_next)> FreeCanvasList;

// Relies on the pixel action types being consecutive from HAT_BRUSH to HAT_RESAMPLE.
bool is_pixel_type(u32 type) { return type >= HAT_BRUSH && type <= HAT_RESAMPLE; }

void wake_session()
{
    if (const BgtaskHooks* k = bgtask_hooks(); k->session_wake) k->session_wake();
}

void release_snapshot(Canvas* c, TileSnapshot* snap)
{
    // The hook is optional and runs first, while the snapshot still exists.
    if (const BgtaskHooks* k = bgtask_hooks(); k->snapshot_release) k->snapshot_release(c, snap);
    tile_snapshot_free(&snap);
}

// Every 8-byte pointer of a stream.
template <class F> void each_pointer(SectorMemoryStream* ms, F f)
{
    if (!ms) return;
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    for (;;) {
        HistorySession* p = nullptr;
        u64 left = 0;
        memstream_remaining(ms, &left);
        // Reading stops at an error or when less than a whole pointer is left. The stream's
        // position is moved, so the callback must not read the same stream.
        if (left < sizeof(p) || memstream_read(ms, &p, sizeof(p))) break;
        f(p);
    }
}

template <class F> void each_part(SectorMemoryStream* ms, F f)
{
    if (!ms) return;
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    for (;;) {
        RecoveryPointPart part;
        u64 left = 0;
        memstream_remaining(ms, &left);
        if (left < sizeof(part) || memstream_read(ms, &part, sizeof(part))) break;
        f(part);
    }
}

// Under the bgtask lock: the step leaves memory when its file is written.
// While restoring, nothing is written, so its data is dropped at once (the
// caller frees the tile data once the lock is left).
void evacuate(CanvasHistory* h, HistorySession* s, std::vector<CanvasHistory*>& touched,
              std::vector<HistorySession*>& drop_now)
{
    if (h->restoring) {
        history_session_park(s);
        drop_now.push_back(s);
    } else if (!s->on_unload_list) {
        // A step that already waits there is not linked a second time, which would corrupt the
        // list.
        history_session_park(s);
        StepUnloadList::append(&h->unload_list, s);
        s->on_unload_list = 1;
    }
    // Each history is noted once, so that the caller schedules it once.
    for (CanvasHistory* t : touched)
        if (t == h) return;
    touched.push_back(h);
}

// One running total over the steps of several histories, in the order they are visited. With a
// budget of 100 and steps of 40, 40 and 40 the totals are 40, 80 and 120, so the third leaves
// memory, and so does what is counted after it against the same budget. The limit is that of the
// history the step belongs to.
struct BudgetWalk {
    i64 sum = 0;
    std::vector<CanvasHistory*> touched;
    std::vector<HistorySession*> drop_now;

    void count(CanvasHistory* h, HistorySession* s)
    {
        sum += (i64)s->data_size;
        if (sum > h->memory_budget) evacuate(h, s, touched, drop_now);
    }
    // Counts steps in one direction up to the first one not loaded.
    void walk(CanvasHistory* h, HistorySession* s, bool forward)
    {
        // Steps still mergeable are passed over: they can still change and have not been through
        // history_session_seal, which adds the payload sizes.
        for (; s && s->loaded; s = forward ? s->next : s->prev)
            if (!s->mergeable) count(h, s);
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Step data.

void history_session_seal(HistorySession* s)
{
    // Closes the step for merging and fixes its payload sizes. The sizes are added to data_size,
    // so a second call while write_state is still 0 would count them twice.
    s->mergeable = 0;
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) {
        if (a->write_state != 0 || !a->payload) continue;
        u64 size = 0;
        memstream_get_size(a->payload, &size);
        a->payload_len = size;
        s->data_size += size;
        // The reader is a second stream over the payload's sectors with a position of its own. It
        // must have the same sector size and must not outlive the payload.
        if (!a->payload_reader) a->payload_reader = memstream_create(memstream_sector_size(a->payload), true);
        if (a->payload_reader) memstream_share_sectors(a->payload_reader, a->payload);
    }
}

// Moves the step's data into the parked fields without freeing anything. To users of the live
// fields the step is then not loaded, yet history_session_unpark can bring it back without reading
// the file.
void history_session_park(HistorySession* s)
{
    if (!s->loaded) return;
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) {
        if (a->payload) {
            a->parked_payload = a->payload;
            a->payload = nullptr;
        }
        if (is_pixel_type(a->type) && a->snap_swap) {
            a->parked_snap = a->snap_swap;
            a->snap_swap = nullptr;
        }
        if (a->type == HAT_CVSAVE && a->cvsave_bits) {
            a->parked_bits = a->cvsave_bits;
            a->cvsave_bits = nullptr;
        }
    }
    s->loaded = 0;
}

// The reverse of history_session_park. It needs no type checks, since just the fields that parking
// filled are set.
void history_session_unpark(HistorySession* s)
{
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) {
        if (a->parked_payload) {
            a->payload = a->parked_payload;
            a->parked_payload = nullptr;
        }
        if (a->parked_snap) {
            a->snap_swap = a->parked_snap;
            a->parked_snap = nullptr;
        }
        if (a->parked_bits) {
            a->cvsave_bits = a->parked_bits;
            a->parked_bits = nullptr;
        }
    }
    s->loaded = 1;
}

// Parks the step at once but leaves it on the pending list, which the bgtask functions do not look
// at until history_hand_over_releases moves it on.
void history_unload_step(CanvasHistory* h, HistorySession* s)
{
    if (!s->loaded) return;
    history_session_park(s);
    StepUnloadList::append(&h->unload_pending, s);
}

void history_release_step(CanvasHistory* h, HistorySession* s) { history_release_step_keep(h, s, false); }

void history_release_step_keep(CanvasHistory* h, HistorySession* s, bool keep)
{
    // Null is accepted, which matters for recovery points that lack a part. A step with references
    // left stays untouched.
    if (!s || --s->refcount > 0) return;
    s->keep_files = keep;
    history_session_park(s);
    StepDeleteList::append(&h->delete_pending, s);
    u32 t = s->session_type;
    // A save or recovery point holds references to the steps it names. When it goes, those are
    // released in turn, which can cascade through further saves.
    if (t == HST_MANSAVE || t == HST_SAVED_NEW || t == HST_SAVED_OPENED)
        each_pointer(s->refs, [&](HistorySession* p) { history_release_step_keep(h, p, keep); });
    else if (t == HST_RCVPOINT)
        each_part(s->refs, [&](const RecoveryPointPart& part) {
            history_release_step_keep(h, part.props, keep);
            history_release_step_keep(h, part.content, keep);
        });
}

void history_release_loaded_refs(CanvasHistory* h, bool keep)
{
    each_pointer(h->loaded_refs, [&](HistorySession* p) { history_release_step_keep(h, p, keep); });
    memstream_destroy(&h->loaded_refs);
}

void history_hand_over_releases(CanvasHistory* h)
{
    // The caller holds the bgtask lock. A step leaves the pending list before joining the other
    // one because both use the same link fields.
    while (HistorySession* s = (HistorySession*)h->unload_pending.first) {
        StepUnloadList::remove(&h->unload_pending, s);
        if (s->on_unload_list) continue;
        StepUnloadList::append(&h->unload_list, s);
        s->on_unload_list = 1;
    }
    while (HistorySession* s = (HistorySession*)h->delete_pending.first) {
        StepDeleteList::remove(&h->delete_pending, s);
        if (s->on_delete_list) continue;
        StepDeleteList::append(&h->delete_list, s);
        s->on_delete_list = 1;
    }
}

void history_queue_unwritten_history(CanvasHistory* h)
{
    if (!h->disk_history) return;
    // A kept history whose recording has not started (selection steps only)
    // writes nothing yet: its steps stay unqueued and all go once it starts.
    if (history_steps_held_back(h)) return;
    BgtaskLockGuard g;
    // Looks back from the newest step for the last one already queued; tail is the step after it.
    // With A and B queued and C and D not, tail is C; with none queued it is the first step.
    HistorySession* s = (HistorySession*)h->steps.last;
    while (s && s->unqueued) s = s->prev;
    HistorySession* tail = s ? s->next : (HistorySession*)h->steps.first;
    // Goes from old to new, so parents are queued before their children, and stops at a mergeable
    // step, whose content may still grow.
    for (HistorySession* x = tail; x && !x->mergeable; x = x->next) {
        if (!x->unqueued) continue;
        x->unqueued = 0;
        if (x->on_write_queue || x->write_state == STEP_WRITE_DONE) continue;
        StepQueueList::append(&h->write_queue, x);
        x->on_write_queue = 1;
    }
    // A held-back step undone and dropped from the history before the
    // recording started may still be named by a save (the save's recovery
    // points are queued by their own build): the file's history needs its
    // file like any other step's. It goes after the steps of the history it
    // branched from, so that on disk no step comes before its parent, and
    // then leaves memory.
    bool dropped = false;
    for (HistorySession* m = (HistorySession*)h->saved_points.first; m; m = m->next)
        each_pointer(m->refs, [&](HistorySession* x) {
            if (x->session_type >= HST_MANSAVE || x->mergeable || !x->unqueued || x->on_write_queue ||
                x->write_state == STEP_WRITE_DONE)
                return;
            // A step still in the history is left to the loop above, now or once it is no longer
            // mergeable.
            for (HistorySession* t = tail; t; t = t->next)
                if (t == x) return;
            x->unqueued = 0;
            StepQueueList::append(&h->write_queue, x);
            x->on_write_queue = 1;
            // The step is on the write queue by now, and bgtask_process_unload waits for its
            // complete file before its data goes.
            history_unload_step(h, x);
            dropped = true;
        });
    if (dropped) history_hand_over_releases(h);
    bgtask_schedule(h);
}

void history_queue_unwritten(Canvas* c)
{
    if (c && c->history) history_queue_unwritten_history(c->history);
}

void history_keep_recent_steps(CanvasHistory* h)
{
    while (HistorySession* s = (HistorySession*)h->steps.first) {
        // At sequence 250 the steps below 150 go and step 150 stays.
        if (s->sequence >= h->sequence - 100) break;
        // Remembers the id of the last step removed, the one just before the oldest step kept.
        h->base_step_id = s->step_id;
        StepList::remove(&h->steps, s);
        history_release_step(h, s);
    }
    // The releases above touch just the pending lists; the lock is needed from the hand-over on.
    BgtaskLockGuard g;
    history_hand_over_releases(h);
    bgtask_schedule(h);
}

bool history_action_release_data(HistorySession* s, HistoryAction* a)
{
    bool handed = false;
    if (is_pixel_type(a->type)) {
        // The fields are emptied along with taking the pointers, so a second call finds nothing to
        // free again.
        TileSnapshot* snaps[4] = {a->parked_snap, a->snap_swap, a->snap_before, a->snap_after};
        a->parked_snap = a->snap_swap = a->snap_before = a->snap_after = nullptr;
        // With a canvas the snapshots go onto its free list under the lock, and the true result
        // tells the caller that somebody has to empty that list. Without one they are freed right
        // here.
        Canvas* c = s->history ? s->history->canvas : nullptr;
        if (c) {
            BgtaskLockGuard g;
            for (TileSnapshot* t : snaps)
                if (t) {
                    history_canvas_add_free_snap(c, t);
                    handed = true;
                }
        } else {
            for (TileSnapshot* t : snaps)
                if (t) release_snapshot(nullptr, t);
        }
    }
    if (a->type == HAT_CVSAVE) {
        mem_free(a->parked_bits);
        mem_free(a->cvsave_bits);
        a->parked_bits = a->cvsave_bits = nullptr;
    }
    // The reader borrows the payload's sectors: it goes first.
    memstream_destroy(&a->payload_reader);
    memstream_destroy(&a->parked_payload);
    memstream_destroy(&a->payload);
    return handed;
}

bool history_action_remove(HistorySession* s, HistoryAction* a)
{
    bool handed = history_action_release_data(s, a);
    list_remove(&s->actions, a);
    history_action_free(a);
    return handed;
}

// The actions go first, since releasing their data still looks up the canvas through the step; the
// step itself is destroyed last. notify wakes the session just when snapshots were handed to a
// canvas.
void history_session_free(HistorySession* s, bool notify)
{
    if (!s) return;
    bool handed = false;
    while (HistoryAction* a = (HistoryAction*)s->actions.first) handed |= history_action_remove(s, a);
    history_drop_thumb_jobs(s);
    step_thumbnail_free(s->thumb);
    s->thumb = nullptr;
    file_close(&s->file);
    if (notify && handed) wake_session();
    history_session_destroy(s);
}

// ---------------------------------------------------------------------------
// Requests.

namespace {

// Waits for the thread to serve a request; without a thread it is served
// here.
void serve_and_wait(CanvasHistory* h)
{
    if (!bgtask_running() || !h->done_event) {
        bgtask_serve_inline(h);
        if (h->done_event) WaitForSingleObject(h->done_event, 0);
        return;
    }
    bgtask_wake();
    // Waits in slices of 16 ms without an upper limit; any result other than a timeout ends the
    // wait.
    while (WaitForSingleObject(h->done_event, 16) == WAIT_TIMEOUT) {
    }
}

} // namespace

// Returns 0 when the step's data is back in memory, else -1. The caller must not hold the bgtask
// lock: serving the request needs it.
int history_load_step(CanvasHistory* h, HistorySession* s)
{
    {
        BgtaskLockGuard g;
        h->flush_request = 1;
        h->reload_request = s;
        // Failure is assumed beforehand and cleared by bgtask_serve_load on success, so a request
        // that ends early reads as failed.
        h->request_failed = 1;
        bgtask_schedule(h);
    }
    serve_and_wait(h);
    BgtaskLockGuard g;
    return h->request_failed ? -1 : 0;
}

void history_flush_history(CanvasHistory* h)
{
    if (!history_disk_kept(h)) return;
    // Pending work is committed before the request is made, so that the flush includes it.
    if (const BgtaskHooks* k = bgtask_hooks(); k->commit_pending && h->canvas) k->commit_pending(h->canvas);
    {
        BgtaskLockGuard g;
        h->flush_request = 1;
        h->request_failed = 1;
        bgtask_schedule(h);
    }
    serve_and_wait(h);
}

void history_flush_to_disk(Canvas* c)
{
    if (c && c->history) history_flush_history(c->history);
}

// ---------------------------------------------------------------------------
// Memory budget.

void history_trim_history(CanvasHistory* h, HistorySession* step, bool after_redo)
{
    if (!h->disk_history) return;
    BudgetWalk w;
    {
        BgtaskLockGuard g;
        // After an undo the steps ahead are counted going forward, after a redo the ones behind
        // going backward, so those nearest to the step keep their memory longest. The step itself
        // is not counted.
        w.walk(h, after_redo ? step->prev : step->next, !after_redo);
        // The other canvases: around each one's position, nearest first in
        // both directions, so that what is far from where the artist works
        // leaves memory first.
        for (Canvas* c = canvas_list.first; c; c = c->next) {
            CanvasHistory* o = c->history;
            if (!o || o == h || !o->disk_history) continue;
            // Without a redo cursor the position is the end of the history, and the walk goes
            // backward from the last step alone.
            HistorySession* r = o->redo_cursor;
            HistorySession* back = r ? r->prev : (HistorySession*)o->steps.last;
            HistorySession* fwd = nullptr;
            if (r && r->loaded) {
                if (!r->mergeable) w.count(o, r);
                fwd = r->next;
            }
            // Takes one step back and one forward in turn; a side ends at its first step that is
            // not loaded. The total carries on from the history being edited, which thus has first
            // claim on the memory.
            while ((back && back->loaded) || (fwd && fwd->loaded)) {
                if (back && back->loaded) {
                    if (!back->mergeable) w.count(o, back);
                    back = back->prev;
                } else {
                    back = nullptr;
                }
                if (fwd && fwd->loaded) {
                    if (!fwd->mergeable) w.count(o, fwd);
                    fwd = fwd->next;
                } else {
                    fwd = nullptr;
                }
            }
        }
        for (CanvasHistory* t : w.touched) bgtask_schedule(t);
    }
    // Runs after the lock is left, since releasing the data takes it again. The canvas's list is
    // emptied at once here and not left for a later wake-up.
    for (HistorySession* s : w.drop_now) {
        bool handed = false;
        for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
            handed |= history_action_release_data(s, a);
        if (handed && s->history->canvas) canvas_freetds(s->history->canvas);
    }
}

void history_trim_after_undo(Canvas* c, HistorySession* step)
{
    if (c && c->history) history_trim_history(c->history, step, false);
}

void history_trim_after_redo(Canvas* c, HistorySession* step)
{
    if (c && c->history) history_trim_history(c->history, step, true);
}

// ---------------------------------------------------------------------------
// Tile data.

void history_canvas_add_free_snap(Canvas* c, TileSnapshot* snap)
{
    SnapFreeList::append(&c->free_snaps, snap);
    // The caller holds the bgtask lock. The flag keeps the canvas on the global list once, however
    // many snapshots it collects.
    if (!c->on_free_list) {
        c->on_free_list = 1;
        FreeCanvasList::append(&history_free_canvases, c);
    }
}

void canvas_freetds(Canvas* c)
{
    // Holds the lock until the list is empty, unlike bgtask_freetds, which takes it anew for each
    // snapshot.
    BgtaskLockGuard g;
    while (TileSnapshot* snap = (TileSnapshot*)c->free_snaps.first) {
        SnapFreeList::remove(&c->free_snaps, snap);
        release_snapshot(c, snap);
    }
    if (c->on_free_list) {
        c->on_free_list = 0;
        FreeCanvasList::remove(&history_free_canvases, c);
    }
    OutputDebugStringW(L"canvas_freetds()\n");
}

// Frees outside the lock, so that others can take it between two snapshots. False means that there
// may be more to free: the session is waiting, or the list was refilled. The canvas stays on the
// global list in that case and has to be visited again.
bool bgtask_freetds(Canvas* c)
{
    for (;;) {
        TileSnapshot* snap;
        {
            BgtaskLockGuard g;
            snap = (TileSnapshot*)c->free_snaps.first;
            if (snap) SnapFreeList::remove(&c->free_snaps, snap);
        }
        if (!snap) break;
        release_snapshot(c, snap);
        if (history_session_waits()) return false;
    }
    {
        BgtaskLockGuard g;
        if (c->free_snaps.first) return false; // refilled meanwhile
        if (c->on_free_list) {
            c->on_free_list = 0;
            FreeCanvasList::remove(&history_free_canvases, c);
        }
    }
    OutputDebugStringW(L"bgtask_freetds()\n");
    return true;
}

// ---------------------------------------------------------------------------
// bgtask thread.

void bgtask_serve_load(CanvasHistory* h, HistorySession* s)
{
    bool parked;
    {
        BgtaskLockGuard g;
        h->reload_request = nullptr;
        // Taking the step off the unload list under the lock keeps bgtask_process_unload from
        // freeing the data that is about to be taken back.
        parked = s->on_unload_list != 0;
        if (parked) {
            StepUnloadList::remove(&h->unload_list, s);
            s->on_unload_list = 0;
        }
    }
    // The data was just parked, so it is moved back without reading the file. Progress still grows
    // by the step's size.
    if (parked) {
        history_session_unpark(s);
        progress_add(&h->load_progress, (i64)s->data_size);
        BgtaskLockGuard g;
        h->request_failed = 0;
        return;
    }
    if (s->loaded) {
        BgtaskLockGuard g;
        h->request_failed = 0;
        return;
    }
    ErrorCode e = history_step_read_payloads(h, s, &h->load_progress);
    // A failed read may have filled some actions already. Their data is dropped and the step stays
    // unloaded, while request_failed keeps the 1 set by the requester.
    if (e) {
        bool handed = false;
        for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
            handed |= history_action_release_data(s, a);
        s->loaded = 0;
        if (handed) wake_session();
        return;
    }
    BgtaskLockGuard g;
    // Set after the payloads are in place, so a step marked as loaded has its data.
    s->loaded = 1;
    h->request_failed = 0;
}

void bgtask_mark_deletes(CanvasHistory* h)
{
    BgtaskLockGuard g;
    while (HistorySession* s = (HistorySession*)h->delete_list.first) {
        StepDeleteList::remove(&h->delete_list, s);
        s->on_delete_list = 0;
        // A step about to be deleted need not be written any more.
        if (s->on_write_queue) {
            StepQueueList::remove(&h->write_queue, s);
            s->on_write_queue = 0;
        }
        // With the mark, bgtask_process_unload takes the step off the unload list without waiting
        // for its file and deletes it whole.
        s->delete_marked = 1;
        if (!s->on_unload_list) {
            StepUnloadList::append(&h->unload_list, s);
            s->on_unload_list = 1;
        }
    }
}

namespace {

void delete_step(CanvasHistory* h, HistorySession* s)
{
    // A thumbnail-only request has no step file of its own.
    if (s->session_type != HST_THUMBNAIL_JOB) history_step_file_discard(h, s);
    // The file and thumbnail go before the step, as both calls still use it.
    step_thumbnail_release(h, s);
    history_session_free(s, true);
}

} // namespace

bool bgtask_process_unload(CanvasHistory* h)
{
    HistorySession* s;
    {
        BgtaskLockGuard g;
        // A step whose file is not complete stays on the list, because its parked data is the sole
        // copy. Later entries that are ready are still found.
        for (s = (HistorySession*)h->unload_list.first; s; s = s->unl_next)
            if (s->delete_marked || s->file_complete) break;
        if (!s) return false;
        StepUnloadList::remove(&h->unload_list, s);
        s->on_unload_list = 0;
    }
    if (s->delete_marked) {
        delete_step(h, s);
        return true;
    }
    // Just the action data goes; the step stays in the history and can be read back by
    // bgtask_serve_load.
    bool handed = false;
    for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
        handed |= history_action_release_data(s, a);
    if (handed) wake_session();
    return true;
}

void bgtask_process_deletes(CanvasHistory* h)
{
    // Collects the steps of the unload, write and delete lists so that each is deleted once, even
    // if it was on several. The list reuses the delete links, which is why a step is removed from
    // delete_list before it is added here.
    ListHead doomed{};
    {
        BgtaskLockGuard g;
        for (HistorySession* s = (HistorySession*)h->unload_list.first; s; s = s->unl_next)
            if (!s->on_delete_list) {
                StepDeleteList::append(&h->delete_list, s);
                s->on_delete_list = 1;
            }
        // Requests still queued (a write that kept failing) go too: nothing
        // is left that refers to the history.
        for (HistorySession* s = (HistorySession*)h->write_queue.first; s; s = s->queue_next)
            if (!s->on_delete_list) {
                StepDeleteList::append(&h->delete_list, s);
                s->on_delete_list = 1;
            }
        while (HistorySession* s = (HistorySession*)h->delete_list.first) {
            StepDeleteList::remove(&h->delete_list, s);
            s->on_delete_list = 0;
            if (s->on_write_queue) {
                StepQueueList::remove(&h->write_queue, s);
                s->on_write_queue = 0;
            }
            if (s->on_unload_list) {
                StepUnloadList::remove(&h->unload_list, s);
                s->on_unload_list = 0;
            }
            StepDeleteList::append(&doomed, s);
        }
        bgtask_unschedule(h);
        h->request_failed = 0;
    }
    // Files are deleted outside the lock.
    while (HistorySession* s = (HistorySession*)doomed.first) {
        StepDeleteList::remove(&doomed, s);
        delete_step(h, s);
    }
}
