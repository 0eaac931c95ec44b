// Session manager: the queues, the session thread, replies and waits.
//
// Ownership: a posted session belongs to its queue until the session thread
// finishes it; then to the reply queue; the reply runner frees it (or the
// canceller, or the replacement of a keyed session, or the stop). A waited
// session stays at its queue head until its reply ran, so session_idle stays
// false while the session thread is blocked on that reply.
#include "document/session.h"

#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/thread.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

static_assert(offsetof(Session, reply_flags) == offsetof(SessionReplyHead, reply_flags), "reply head layout");
static_assert(offsetof(Session, waiter_event) == offsetof(SessionReplyHead, waiter_event), "reply head layout");

#define SESSION_REPLY_MIN 128u
#define SESSION_ITEM_MIN 16u
#define SESSION_MODAL_TIMER 1
#define SESSION_START_TIMEOUT 10000u

struct SessionQueue {
    Session* first;
    Session* last;
};

struct SessionManager {
    bool started;
    HANDLE thread;
    HANDLE work_event;
    HANDLE reply_event;
    volatile LONG thread_started;
    volatile LONG running;
    volatile u8 shutdown_state;
    HWND main_window;
    SessionQueue queues[3]; // indexed by SESSION_QUEUE_*
    SessionQueue replies;   // through reply_next / reply_prev
};

static SessionManager sm;

// User-interface side, touched by that thread only.
Session* current_drag_session;
static i32 drag_active;
static i32 drag_unfinished;
static i32 sync_waits;
static i32 waited_replies_running;
// The session a synchronous wait waits for, and whether its final reply ran.
static Session* sync_wait_session;
static bool sync_wait_done;

static SessionIdlePassFn session_idle_pass;
static SessionKeysReleaseFn session_keys_release;
u32 session_worker_affinity = JOB_AFFINITY_IDEAL;

void session_set_idle_pass(SessionIdlePassFn fn) { session_idle_pass = fn; }
void session_set_keys_release(SessionKeysReleaseFn fn) { session_keys_release = fn; }

static SessionUiHooks session_ui;
void session_set_ui_hooks(const SessionUiHooks* hooks) { session_ui = hooks ? *hooks : SessionUiHooks{}; }

static void ui_set_busy(bool on)
{
    if (session_ui.set_busy) session_ui.set_busy(on);
}

static u32 ui_mouse_buttons() { return session_ui.mouse_buttons ? session_ui.mouse_buttons() : 0; }

namespace {

// The lock lives as long as the process: threads outside the session system
// (workers, services) may post a reply while it stops or after it stopped,
// and must find a lock that works rather than a deleted one.
CRITICAL_SECTION* session_lock_object()
{
    static struct Holder {
        CRITICAL_SECTION cs;
        Holder() { InitializeCriticalSectionAndSpinCount(&cs, 2000); }
    } holder;
    return &holder.cs;
}

struct SessionLock {
    SessionLock() { EnterCriticalSection(session_lock_object()); }
    ~SessionLock() { LeaveCriticalSection(session_lock_object()); }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
};

} // namespace

// ---- queue links ----

static void queue_append(SessionQueue* q, Session* s)
{
    s->next = nullptr;
    s->prev = q->last;
    if (q->last) q->last->next = s;
    else q->first = s;
    q->last = s;
}

static void queue_unlink(SessionQueue* q, Session* s)
{
    if (s->prev) s->prev->next = s->next;
    else q->first = s->next;
    if (s->next) s->next->prev = s->prev;
    else q->last = s->prev;
    s->next = s->prev = nullptr;
}

static void reply_append(Session* r)
{
    r->reply_next = nullptr;
    r->reply_prev = sm.replies.last;
    if (sm.replies.last) sm.replies.last->reply_next = r;
    else sm.replies.first = r;
    sm.replies.last = r;
}

static void reply_unlink(Session* r)
{
    if (r->reply_prev) r->reply_prev->reply_next = r->reply_next;
    else sm.replies.first = r->reply_next;
    if (r->reply_next) r->reply_next->reply_prev = r->reply_prev;
    else sm.replies.last = r->reply_prev;
    r->reply_next = r->reply_prev = nullptr;
}

static void items_free(ListHead* list)
{
    for (SessionItem* it = (SessionItem*)list->first; it;) {
        SessionItem* n = it->next;
        mem_free(it);
        it = n;
    }
    list->first = list->last = nullptr;
}

// Moves every item of from to the end of to.
static void items_move(ListHead* to, ListHead* from)
{
    if (!from->first) return;
    SessionItem* f = (SessionItem*)from->first;
    if (to->last) {
        ((SessionItem*)to->last)->next = f;
        f->prev = (SessionItem*)to->last;
    } else {
        to->first = f;
        f->prev = nullptr;
    }
    to->last = from->last;
    from->first = from->last = nullptr;
}

// A session that never ran (replaced, cancelled, or left at stop).
static void session_discard(Session* s)
{
    items_free(&s->input_items);
    items_free(&s->work_items);
    if (s->reply_flags & REPLY_OWNS_DATA) mem_free(s->data);
    mem_free(s);
}

// ---- records ----

Session* session_alloc()
{
    Session* s = (Session*)mem_alloc_zero(sizeof(Session));
    if (!s) return nullptr;
    s->state = SESSION_STATE_FIRST_STEP;
    s->reply_flags = 1;
    return s;
}

void* session_reply_alloc(size_t size)
{
    if (size < SESSION_REPLY_MIN) size = SESSION_REPLY_MIN;
    SessionReplyHead* r = (SessionReplyHead*)mem_alloc_zero(size);
    if (r) r->reply_flags = REPLY_FREE;
    return r;
}

void* session_item_alloc(size_t size)
{
    if (size < SESSION_ITEM_MIN) size = SESSION_ITEM_MIN;
    SessionItem* it = (SessionItem*)mem_alloc(size);
    if (it) it->next = it->prev = nullptr;
    return it;
}

void* session_item_alloc_zeroed(size_t size)
{
    if (size < SESSION_ITEM_MIN) size = SESSION_ITEM_MIN;
    return mem_alloc_zero(size);
}

// A session with its data set by the posting rules; null on allocation failure.
static Session* session_make(SessionFn worker, SessionFn abort, SessionReplyFn reply, SessionKind kind,
                             void* object, const void* data, size_t size)
{
    Session* s = session_alloc();
    if (!s) return nullptr;
    s->worker = worker;
    s->abort = abort;
    s->reply = reply;
    s->kind = kind;
    s->object = object;
    s->reply_flags = 0;
    if (size > 0) {
        s->data = data ? mem_alloc(size) : mem_alloc_zero(size);
        if (!s->data) {
            mem_free(s);
            return nullptr;
        }
        if (data) memcpy(s->data, data, size);
        s->reply_flags = REPLY_OWNS_DATA;
    } else {
        s->data = const_cast<void*>(data);
    }
    return s;
}

// ---- queries ----

bool session_idle()
{
    return !__atomic_load_n(&sm.queues[0].first, __ATOMIC_ACQUIRE) &&
           !__atomic_load_n(&sm.queues[1].first, __ATOMIC_ACQUIRE) &&
           !__atomic_load_n(&sm.queues[2].first, __ATOMIC_ACQUIRE);
}

bool session_pending() { return !session_idle(); }

bool session_none_blocking()
{
    return !__atomic_load_n(&sm.queues[SESSION_QUEUE_SYNC].first, __ATOMIC_ACQUIRE) && drag_active == 0 &&
           sync_waits == 0;
}

bool session_sync_kind_queued(SessionKind kind)
{
    if (!sm.started) return false;
    SessionLock lock;
    for (Session* s = sm.queues[SESSION_QUEUE_SYNC].first; s; s = s->next)
        if (s->kind == kind && !s->taken) return true;
    return false;
}

u8 session_shutdown_state() { return sm.shutdown_state; }
bool session_system_running() { return sm.thread != nullptr && sm.shutdown_state != 2; }

void session_wake()
{
    if (sm.work_event) SetEvent(sm.work_event);
}

bool session_in_sync_work() { return waited_replies_running > 0; }
bool session_sync_waiting() { return sync_waits > 0; }

// ---- posting ----

static void drag_request_end(Session** slot);

static void refuse_async() { err_app(ERRCAT_INCOHERENT, L"Asynchronous session prohibited."); }

// A deferred re-render brush stroke is finished before other work is queued.
static void end_brush_stroke_drag()
{
    if (current_drag_session && current_drag_session->kind == SESSION_KIND_BRUSH_STROKE)
        session_drag_end(&current_drag_session);
}

// Appends s to a keyed queue, freeing the first pending session of the same key.
static void queue_keyed(u8 queue, Session* s)
{
    s->queue = queue;
    Session* replaced = nullptr;
    {
        SessionLock lock;
        SessionQueue* q = &sm.queues[queue];
        for (Session* p = q->first; p; p = p->next) {
            if (!p->taken && p->kind == s->kind && p->object == s->object) {
                queue_unlink(q, p);
                replaced = p;
                break;
            }
        }
        queue_append(q, s);
    }
    if (replaced) session_discard(replaced);
    SetEvent(sm.work_event);
}

static int queue_keyed_session(u8 queue, SessionFn worker, SessionFn abort, SessionReplyFn reply, SessionKind kind,
                               void* object, const void* data, size_t size)
{
    if (sm.shutdown_state == 2) {
        refuse_async();
        return -1;
    }
    if (kind == 0) {
        err_app(ERRCAT_INCOHERENT, L"Session type not specified.");
        return -1;
    }
    if (queue == SESSION_QUEUE_BACKGROUND) end_brush_stroke_drag();
    Session* s = session_make(worker, abort, reply, kind, object, data, size);
    if (!s) return -1;
    s->state |= SESSION_STATE_FINISH | (reply ? SESSION_STATE_WAIT_REPLY : 0);
    queue_keyed(queue, s);
    return 0;
}

int session_queue_async(SessionFn worker, SessionFn abort, SessionReplyFn reply, SessionKind kind, void* object,
                        const void* data, size_t size)
{
    return queue_keyed_session(SESSION_QUEUE_ASYNC, worker, abort, reply, kind, object, data, size);
}

int session_queue_background(SessionFn worker, SessionFn abort, SessionReplyFn reply, SessionKind kind,
                             void* object, const void* data, size_t size)
{
    return queue_keyed_session(SESSION_QUEUE_BACKGROUND, worker, abort, reply, kind, object, data, size);
}

static void queue_sync(Session* s)
{
    s->queue = SESSION_QUEUE_SYNC;
    {
        SessionLock lock;
        queue_append(&sm.queues[SESSION_QUEUE_SYNC], s);
    }
    SetEvent(sm.work_event);
}

int session_queue_sync(SessionFn worker, SessionFn abort, SessionReplyFn reply, SessionKind kind, void* object,
                       const void* data, size_t size)
{
    if (sm.shutdown_state == 2) {
        refuse_async();
        return -1;
    }
    end_brush_stroke_drag();
    Session* s = session_make(worker, abort, reply, kind, object, data, size);
    if (!s) return -1;
    s->state |= SESSION_STATE_FINISH | (reply ? SESSION_STATE_WAIT_REPLY : 0);
    queue_sync(s);
    return 0;
}

// Unlinks the sessions of queue not yet taken for object and kind (any kind
// when 0) onto dropped (under the lock).
static void cancel_untaken_locked(SessionQueue* q, SessionKind kind, void* object, Session** dropped)
{
    for (Session* p = q->first; p;) {
        Session* n = p->next;
        if (!p->taken && p->object == object && (kind == 0 || p->kind == kind)) {
            queue_unlink(q, p);
            p->next = *dropped;
            *dropped = p;
        }
        p = n;
    }
}

static void discard_all(Session* dropped)
{
    while (dropped) {
        Session* n = dropped->next;
        session_discard(dropped);
        dropped = n;
    }
}

void session_cancel_pending(SessionKind kind, void* object)
{
    if (!sm.started) return;
    Session* dropped = nullptr;
    {
        SessionLock lock;
        cancel_untaken_locked(&sm.queues[SESSION_QUEUE_BACKGROUND], kind, object, &dropped);
    }
    discard_all(dropped);
}

void session_cancel_object(SessionKind kind, void* object)
{
    if (!sm.started) return;
    Session* dropped = nullptr;
    {
        SessionLock lock;
        cancel_untaken_locked(&sm.queues[SESSION_QUEUE_BACKGROUND], kind, object, &dropped);
        cancel_untaken_locked(&sm.queues[SESSION_QUEUE_ASYNC], kind, object, &dropped);
    }
    discard_all(dropped);
}

// ---- drag sessions ----

int session_drag_begin(Session** slot, SessionFn worker, SessionFn end, SessionFn abort, SessionReplyFn reply,
                       SessionKind kind, void* object, const void* data, size_t size, void* first_item)
{
    if (sm.shutdown_state != 0) {
        refuse_async();
        return -1;
    }
    if (*slot) session_drag_end(slot);
    Session* s = session_make(worker, abort, reply, kind, object, data, size);
    if (!s) return -1;
    s->end = end;
    s->state |= SESSION_STATE_WAIT_REPLY;
    s->reply_flags |= REPLY_DRAG;
    s->queue = SESSION_QUEUE_SYNC;
    drag_active++;
    drag_unfinished++;
    {
        SessionLock lock;
        if (first_item) dlist_append(&s->input_items, first_item);
        queue_append(&sm.queues[SESSION_QUEUE_SYNC], s);
    }
    SetEvent(sm.work_event);
    *slot = s;
    return 0;
}

static int drag_check(Session* session)
{
    if (sm.shutdown_state != 0) {
        refuse_async();
        return -1;
    }
    if (!session) {
        err_app(ERRCAT_INCOHERENT, L"Drag session is not started.");
        return -1;
    }
    return 0;
}

// Queues items (a list, or one item) after freeing what is pending when asked.
static int drag_feed(Session* session, void* item, ListHead* list, bool replace)
{
    if (drag_check(session) != 0) return -1;
    ListHead dropped{};
    bool wake;
    {
        SessionLock lock;
        if (replace) {
            dropped = session->input_items;
            session->input_items.first = session->input_items.last = nullptr;
        }
        if (item) dlist_append(&session->input_items, item);
        if (list) items_move(&session->input_items, list);
        // Inside a step the thread looks at input_items when the step returns.
        wake = session->work_items.first == nullptr;
    }
    items_free(&dropped);
    if (wake) SetEvent(sm.work_event);
    return 0;
}

int session_drag_push(Session* session, void* item) { return drag_feed(session, item, nullptr, false); }
int session_drag_replace(Session* session, void* item) { return drag_feed(session, item, nullptr, true); }
int session_drag_replace_list(Session* session, ListHead* list) { return drag_feed(session, nullptr, list, true); }

static void drag_request_end(Session** slot)
{
    Session* s = *slot;
    if (!s) return;
    *slot = nullptr;
    {
        SessionLock lock;
        s->requested_state = SESSION_STATE_END_REQUESTED;
    }
    SetEvent(sm.work_event);
    drag_active--;
}

int session_drag_end(Session** slot)
{
    if (sm.shutdown_state != 0) {
        refuse_async();
        return -1;
    }
    drag_request_end(slot);
    return 0;
}

// ---- worker side ----

int session_yield_if_busy(Session* session)
{
    if (!__atomic_load_n(&sm.queues[SESSION_QUEUE_ASYNC].first, __ATOMIC_ACQUIRE)) return 0;
    session->state |= SESSION_STATE_RUN_AGAIN;
    return 1;
}

// Queues r on the reply queue (under the lock); true when the queue was empty.
// A record still queued (a session posted again before its reply ran) keeps
// its one entry, which runs with the newest function and flags.
static bool reply_queue_locked(Session* r, HWND* main_window)
{
    bool was_empty = sm.replies.first == nullptr;
    if (!(r->reply_flags & REPLY_QUEUED)) {
        reply_append(r);
        r->reply_flags |= REPLY_QUEUED;
    }
    *main_window = sm.main_window;
    return was_empty;
}

// A reply that will never run: its record is freed as running it would have
// freed it, except a waited final one, which its queue still holds.
static void reply_drop(Session* r)
{
    u32 flags = r->reply_flags;
    if (!(flags & REPLY_FREE) || ((flags & REPLY_FINAL) && (flags & REPLY_WAITED))) return;
    if (flags & REPLY_FINAL) items_free(&r->input_items);
    if (flags & REPLY_OWNS_DATA) mem_free(r->data);
    mem_free(r);
}

static void reply_announce(bool was_empty, HWND main_window)
{
    if (!was_empty) return;
    if (main_window) PostMessageW(main_window, WMX_DOREP, 0, 0);
    SetEvent(sm.reply_event);
}

void session_post_reply_ex(void* record, SessionReplyFn fn, u32 flags)
{
    Session* r = (Session*)record;
    HANDLE own = tls_context()->session_wait_event;
    bool waited = (flags & REPLY_WAITED) != 0;
    if (waited && !own) {
        // Only the session thread may block on a reply: anything else would
        // wait for ever on an event nobody signals.
        err_app(ERRCAT_INCOHERENT, L"Waited reply posted outside the session thread.");
        waited = false;
    }
    {
        SessionLock lock;
        // Nothing runs replies any more: the record is dropped (announced
        // inside the lock, so that the stop never closes an event a poster
        // is about to set).
        if (!sm.started) {
            reply_drop(r);
            return;
        }
        // A waited reply still queued keeps its waiter: its one entry must
        // wake that thread, whoever posted the record again meanwhile.
        // A second thread cannot wait on that entry too: it goes on at once.
        const u16 queued_wait = REPLY_QUEUED | REPLY_WAITED;
        if ((r->reply_flags & queued_wait) != queued_wait) {
            r->reply_flags = (u16)((r->reply_flags & ~REPLY_WAITED) | (waited ? REPLY_WAITED : 0));
            r->waiter_event = own;
        } else if (r->waiter_event != own) {
            waited = false;
        }
        r->reply_fn = fn;
        HWND main_window;
        bool was_empty = reply_queue_locked(r, &main_window);
        reply_announce(was_empty, main_window);
    }
    if (waited) WaitForSingleObject(own, INFINITE);
}

void session_post_reply_wait(void* record, SessionReplyFn fn) { session_post_reply_ex(record, fn, REPLY_WAITED); }
void session_post_reply(void* record, SessionReplyFn fn) { session_post_reply_ex(record, fn, 0); }

bool session_on_thread() { return tls_context()->session_wait_event != nullptr; }

// ---- the step ----

// The worker, then the end-request handling; everything in it counts as the
// step, so an exception in end unwinds the session like one in the worker.
static void session_step_body(Session* s)
{
    if (!(s->state & SESSION_STATE_ABORTED)) s->worker(s);
    if (s->state & SESSION_STATE_RUN_AGAIN) {
        s->state &= ~SESSION_STATE_RUN_AGAIN;
    } else if (s->state & SESSION_STATE_END_REQUESTED) {
        s->state |= SESSION_STATE_FINISH;
        if (s->end && !(s->state & SESSION_STATE_ABORTED)) s->end(s);
    }
}

static u32 session_run_step(Session* s)
{
    if (s->worker) {
        const u32 told = err_told();
        if (err_guard([s] { session_step_body(s); }) != 0) {
            // A command the user waits for must not just not happen: an
            // abort nobody reported is reported here.
            if (s->queue == SESSION_QUEUE_SYNC && !(s->reply_flags & REPLY_DRAG) && err_told() == told)
                err_app(ERRCAT_INCOHERENT, L"Synchronous session aborted before it completed.");
            if (s->abort) {
                mem_moderation_bypass(1);
                err_guard([s] { s->abort(s); });
                mem_moderation_bypass(0);
            }
            s->state |= SESSION_STATE_ABORTED;
            // Only a drag waits for its end request; any other session
            // would otherwise stay at its queue head for ever.
            if (!(s->reply_flags & REPLY_DRAG)) s->state |= SESSION_STATE_FINISH;
        }
    } else if (s->state & SESSION_STATE_END_REQUESTED) {
        s->state |= SESSION_STATE_FINISH; // a drag without worker still ends
    }
    s->state &= ~SESSION_STATE_FIRST_STEP;

    ListHead consumed;
    bool finished = (s->state & SESSION_STATE_FINISH) != 0;
    bool waited = false;
    bool was_empty = false;
    HWND main_window = nullptr;
    u32 result;
    {
        SessionLock lock;
        consumed = s->work_items;
        s->work_items.first = s->work_items.last = nullptr;
        if (finished) {
            waited = (s->state & SESSION_STATE_WAIT_REPLY) != 0;
            // An intermediate reply the worker waited for left its mark on the
            // record: the final one is waited only when this thread waits for
            // it below. Run as waited, it would unlink the session from a queue
            // it has left and wake this thread's event with nobody waiting, so
            // that the next waited reply would go on before it ran.
            s->reply_flags = (u16)((s->reply_flags & ~REPLY_WAITED) | REPLY_FINAL | REPLY_FREE |
                                   (waited ? REPLY_WAITED : 0));
            bool behind = s->next != nullptr;
            if (!waited) queue_unlink(&sm.queues[s->queue], s);
            s->reply_fn = s->reply;
            s->waiter_event = tls_context()->session_wait_event;
            was_empty = reply_queue_locked(s, &main_window);
            result = waited && behind ? SESSION_WAIT_AFTER_WAITED_REPLY : 0;
        } else {
            result = s->input_items.first ? 0 : SESSION_WAIT_IDLE;
        }
    }
    items_free(&consumed);
    if (finished) {
        HANDLE own = tls_context()->session_wait_event;
        reply_announce(was_empty, main_window);
        if (waited) WaitForSingleObject(own, INFINITE);
    }
    return result;
}

// ---- the thread ----

// Takes the heads of the queues for one cycle.
static void session_take(Session** a, Session** sy)
{
    SessionLock lock;
    *a = sm.queues[SESSION_QUEUE_ASYNC].first;
    *sy = sm.queues[SESSION_QUEUE_SYNC].first;
    if (*a) (*a)->taken = 1;
    if (*sy) {
        Session* s = *sy;
        s->taken = 1;
        s->state |= s->requested_state;
        items_move(&s->work_items, &s->input_items);
    } else if (!*a) {
        *sy = sm.queues[SESSION_QUEUE_BACKGROUND].first;
        if (*sy) (*sy)->taken = 1;
    }
}

static u32 session_thread_main(void*)
{
    ThreadContext* tc = tls_context();
    bool ready = false;
    tc->tls_thread_id = GetCurrentThreadId();
    tc->tls_scratch = mem_alloc(JOB_SCRATCH_SIZE);
    if (tc->tls_scratch) {
        tc->session_wait_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (tc->session_wait_event && job_pool_start(nullptr, session_worker_affinity) == 0) ready = true;
    }
    if (ready) {
        InterlockedExchange(&sm.thread_started, 1);
        SetEvent(sm.reply_event);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        u32 wait = SESSION_WAIT_IDLE;
        for (;;) {
            WaitForSingleObject(sm.work_event, wait);
            if (!sm.running) break;
            // Checked every cycle: a stop leaves the sessions still queued unrun.
            while (sm.running) {
                Session *a, *s;
                session_take(&a, &s);
                u32 ra = 0;
                if (a) {
                    ra = session_run_step(a);
                    if (ra != 0 && !s) {
                        wait = ra;
                        break;
                    }
                }
                if (s) {
                    u32 rs = session_run_step(s);
                    if (rs == 0) continue;
                    wait = rs;
                    break;
                }
                if (a) continue;
                if (sm.shutdown_state != 0 || !session_idle_pass) {
                    wait = SESSION_WAIT_IDLE;
                    break;
                }
                bool done = true;
                if (err_guard([&done] { done = session_idle_pass(); }) != 0) done = true;
                if (!done) continue;
                wait = SESSION_WAIT_IDLE;
                break;
            }
            if (!sm.running) break;
        }
    }
    job_pool_stop();
    if (tc->session_wait_event) CloseHandle(tc->session_wait_event);
    tc->session_wait_event = nullptr;
    mem_free_clear(&tc->tls_scratch);
    if (!sm.thread_started) SetEvent(sm.reply_event);
    return 0;
}

// ---- replies (user-interface thread) ----

static void session_run_reply(Session* r, u32 flags)
{
    bool waited = (flags & REPLY_WAITED) != 0;
    if (r->reply_fn) {
        if (waited) waited_replies_running++;
        SessionReplyFn fn = r->reply_fn;
        err_guard([&] { fn(r, flags); });
        if (waited) waited_replies_running--;
    }
    bool drag_final = (flags & REPLY_FINAL) && (flags & REPLY_DRAG);
    if (flags & REPLY_FINAL) {
        if (r == sync_wait_session) sync_wait_done = true;
        if (waited) {
            SessionLock lock;
            queue_unlink(&sm.queues[r->queue], r);
        }
        items_free(&r->input_items);
    }
    if (waited) SetEvent((HANDLE)r->waiter_event);
    if (flags & REPLY_FREE) {
        if (flags & REPLY_OWNS_DATA) mem_free(r->data);
        mem_free(r);
    }
    if (drag_final && drag_unfinished > 0 && --drag_unfinished == 0) {
        if (sm.main_window) KillTimer(sm.main_window, SESSION_MODAL_TIMER);
        ui_set_busy(false);
    }
}

// Runs the replies queued when it is called, not those that come while they
// run: threads that keep posting (notices every few milliseconds) would
// otherwise keep the interface thread in here for as long as they post, and
// no window message would be handled. What is left is announced again, so
// the next message read comes back for it.
void session_drain_replies()
{
    if (!sm.started) return;
    u32 left = 0;
    {
        SessionLock lock;
        for (Session* r = sm.replies.first; r; r = r->reply_next) left++;
    }
    for (; left > 0; left--) {
        Session* r;
        u32 flags;
        {
            SessionLock lock;
            r = sm.replies.first;
            if (!r) return;
            reply_unlink(r);
            r->reply_flags &= (u16)~REPLY_QUEUED;
            flags = r->reply_flags;
        }
        session_run_reply(r, flags);
    }
    SessionLock lock;
    if (sm.started && sm.replies.first) reply_announce(true, sm.main_window);
}

// ---- synchronous waits ----

static int sync_check()
{
    if (current_drag_session) {
        if (current_drag_session->kind != SESSION_KIND_BRUSH_STROKE) {
            err_app(ERRCAT_INCOHERENT, L"Cannot start synchronous session in drag session.");
            return -1;
        }
        // Also after shutdown: the session waits behind the stroke.
        drag_request_end(&current_drag_session);
    }
    if (sync_waits > 0) {
        err_app(ERRCAT_INCOHERENT, L"Cannot start synchronous session recursively.");
        return -1;
    }
    if (waited_replies_running > 0) {
        err_app(ERRCAT_INCOHERENT, L"Cannot start synchronous session in synchronous reply.");
        return -1;
    }
    return 0;
}

// Checks, makes and queues the session of a synchronous wait.
static Session* sync_begin(SessionFn worker, SessionFn abort, SessionReplyFn reply, void* object, void* data,
                           u16 reply_flags)
{
    if (!sm.started || sync_check() != 0) return nullptr;
    Session* s = session_make(worker, abort, reply, 0, object, data, 0);
    if (!s) return nullptr;
    s->state |= SESSION_STATE_FINISH | SESSION_STATE_WAIT_REPLY;
    s->reply_flags = reply_flags;
    sync_waits++;
    sync_wait_session = s;
    sync_wait_done = false;
    queue_sync(s);
    return s;
}

// The reply event is signalled only for a reply that finds the reply queue
// empty: drain before every wait, or a reply queued behind older ones could
// leave the wait without a wake.
static void sync_wait_replies(u32 timeout_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        session_drain_replies();
        if (sync_wait_done) return;
        DWORD passed = GetTickCount() - start;
        if (timeout_ms != INFINITE && passed >= timeout_ms) return;
        u32 slice = timeout_ms == INFINITE ? INFINITE : timeout_ms / 4 < 10 ? 10 : timeout_ms / 4;
        WaitForSingleObject(sm.reply_event, slice);
    }
}

static void sync_end()
{
    sync_wait_session = nullptr;
    sync_waits--;
}

int session_run_sync(SessionFn worker, SessionFn abort, SessionReplyFn reply, void* object, void* data)
{
    if (!sync_begin(worker, abort, reply, object, data, 1)) return -1;
    sync_wait_replies(INFINITE);
    sync_end();
    return 0;
}

static void CALLBACK session_busy_timer(HWND window, UINT, UINT_PTR id, DWORD)
{
    KillTimer(window, id);
    ui_set_busy(true);
}

// Whether the modal loop passes a message on; records what the end must repair.
struct ModalDrops {
    bool key_ups;
    bool release_capture;
    WPARAM release_wp;
    LPARAM release_lp;
};

static bool nc_button_passes(u32 hit)
{
    return hit == HTCAPTION || hit == HTSIZE || (hit >= HTREDUCE && hit <= HTBOTTOMRIGHT);
}

static bool modal_filter(const MSG& m, ModalDrops* d)
{
    UINT msg = m.message;
    if (msg >= WM_MOUSEFIRST && msg <= 0x20A) return false;
    if (msg == WM_NCMOUSEMOVE || (msg >= WM_NCLBUTTONUP && msg <= WM_NCMBUTTONDBLCLK)) return false;
    if (msg == WM_NCLBUTTONDOWN) return nc_button_passes(LOWORD(m.wParam));
    if (msg == 0x242) return nc_button_passes(HIWORD(m.wParam)); // WM_NCPOINTERDOWN
    if (msg == 0x243 || (msg >= 0x245 && msg <= 0x247)) return false; // pointer up, update, down, up
    if (session_ui.pen_message && session_ui.pen_message(msg, m.wParam, m.lParam)) return false;
    switch (msg) {
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSCHAR:
        return false;
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WMA_KEYS_RESET:
        d->key_ups = true;
        return false;
    case WMA_RELEASE_CAPTURE:
        d->release_capture = true;
        d->release_wp = m.wParam;
        d->release_lp = m.lParam;
        return false;
    }
    return true;
}

int session_run_sync_modal(SessionFn worker, SessionFn abort, SessionReplyFn reply, void* object, void* data,
                           u32 timeout_ms)
{
    if (sm.shutdown_state != 0 || !sm.main_window) return session_run_sync(worker, abort, reply, object, data);
    if (!sync_begin(worker, abort, reply, object, data, 2)) return -1;
    HWND main_window = sm.main_window;
    SetTimer(main_window, SESSION_MODAL_TIMER, 1000, session_busy_timer);
    ModalDrops drops{};
    if (timeout_ms > 0) {
        sync_wait_replies(timeout_ms);
        if (!sync_wait_done) ui_set_busy(true);
    }
    if (!sync_wait_done) {
        HWND capture = GetCapture();
        u32 buttons = capture ? ui_mouse_buttons() : 0;
        session_drain_replies();
        MSG m;
        while (!sync_wait_done && session_pending()) {
            BOOL got = GetMessageW(&m, nullptr, 0, 0);
            if (got == 0) {
                err_app(ERRCAT_INCOHERENT, L"GetMessage() returned 0 in modal loop.");
                break;
            }
            if (got == -1) {
                err_app(ERRCAT_INCOHERENT, L"GetMessage() returned -1 in modal loop. (err=%d)", (int)GetLastError());
                break;
            }
            if (m.message != WMX_DOREP && modal_filter(m, &drops)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            session_drain_replies();
        }
        // The data may live on the caller's stack: never return before the
        // session has finished, even when the message queue failed.
        sync_wait_replies(INFINITE);
        if (!drops.release_capture && buttons && ui_mouse_buttons() == 0) {
            drops.release_capture = true;
            drops.release_wp = buttons;
            drops.release_lp = (LPARAM)capture;
        }
    }
    sync_end();
    KillTimer(main_window, SESSION_MODAL_TIMER);
    ui_set_busy(false);
    if (drops.release_capture) PostMessageW(main_window, WMA_RELEASE_CAPTURE, drops.release_wp, drops.release_lp);
    if (drops.key_ups) {
        if (session_keys_release) session_keys_release(false);
        PostMessageW(main_window, WMA_KEYS_RESET, 0, 0);
    }
    if (session_ui.refresh_cursor) session_ui.refresh_cursor();
    return 0;
}

int session_run_sync_modal_default(SessionFn worker, SessionFn abort, SessionReplyFn reply, void* object,
                                   void* data)
{
    return session_run_sync_modal(worker, abort, reply, object, data, 1000);
}

int session_flush()
{
    if (drag_active > 0) return 0;
    return session_run_sync_modal_default(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- lifecycle ----

int session_system_start()
{
    if (sm.started) return 0;
    {
        SessionLock lock;
        sm.started = true;
    }
    sm.work_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    sm.reply_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!sm.work_event || !sm.reply_event) {
        err_sys(0);
        session_system_stop();
        return -1;
    }
    sm.running = 1;
    sm.shutdown_state = 1;
    sm.thread = sys_thread_start(session_thread_main, nullptr);
    if (!sm.thread) {
        session_system_stop();
        return -1;
    }
    DWORD w = WaitForSingleObject(sm.reply_event, SESSION_START_TIMEOUT);
    if (w != WAIT_OBJECT_0 || !sm.thread_started) {
        session_system_stop();
        return -1;
    }
    return 0;
}

HWND__* session_main_window()
{
    SessionLock lock;
    return sm.main_window;
}

void session_set_main_window(HWND__* window)
{
    if (!sm.started) return;
    {
        SessionLock lock;
        sm.shutdown_state = 0;
        sm.main_window = window;
    }
    SetEvent(sm.work_event);
    if (window) PostMessageW(window, WMX_DOREP, 0, 0);
}

void session_system_shutdown()
{
    if (!sm.started || sm.shutdown_state != 0) return;
    {
        SessionLock lock;
        sm.shutdown_state = 2;
        sm.main_window = nullptr;
        // Drags can no longer be ended by their callers; the final wait
        // would queue behind them for ever.
        for (Session* s = sm.queues[SESSION_QUEUE_SYNC].first; s; s = s->next)
            if (s->reply_flags & REPLY_DRAG) s->requested_state = SESSION_STATE_END_REQUESTED;
    }
    current_drag_session = nullptr;
    drag_active = 0;
    SetEvent(sm.work_event);
    session_run_sync(nullptr, nullptr, nullptr, nullptr, nullptr);
}

void session_system_stop()
{
    if (!sm.started) return;
    if (sm.thread) {
        InterlockedExchange(&sm.running, 0);
        SetEvent(sm.work_event);
        // The thread may be blocked on a waited reply that only this thread
        // runs: keep running replies until it has ended.
        HANDLE handles[2] = {sm.thread, sm.reply_event};
        do session_drain_replies();
        while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0);
        session_drain_replies();
        CloseHandle(sm.thread);
    }
    // From here posts are dropped. Replies that came after the last drain
    // never run: records of their own are freed; a session's record is
    // freed with its queue below.
    Session* late;
    {
        SessionLock lock;
        sm.started = false;
        late = sm.replies.first;
        sm.replies = {};
    }
    while (Session* r = late) {
        late = r->reply_next;
        r->reply_next = r->reply_prev = nullptr;
        r->reply_flags &= (u16)~REPLY_QUEUED;
        reply_drop(r);
    }
    // Sessions still queued never run; their records are freed.
    for (SessionQueue& q : sm.queues) {
        while (Session* s = q.first) {
            queue_unlink(&q, s);
            session_discard(s);
        }
    }
    if (sm.work_event) CloseHandle(sm.work_event);
    if (sm.reply_event) CloseHandle(sm.reply_event);
    sm = SessionManager{};
    current_drag_session = nullptr;
    drag_active = drag_unfinished = sync_waits = waited_replies_running = 0;
    sync_wait_session = nullptr;
    sync_wait_done = false;
}
