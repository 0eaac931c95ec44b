// Session manager: every piece of canvas work runs on the one session thread.
// The user-interface thread packages work as a Session and posts it to the
// asynchronous, synchronous or background queue; the session thread steps the
// queue heads and hands each finished session back as a reply, which runs on
// the user-interface thread (session_drain_replies, or WMX_DOREP at the main
// window). Drag sessions stay at the synchronous head and are stepped again
// for every batch of input items until they are asked to end.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"
#include "foundation/wmx.h" // WMX_DOREP

struct HWND__;

// Messages the session manager posts to the main window (and WMX_DOREP).
#define WMA_RELEASE_CAPTURE (0x8000 + 2) // WM_APP+2: release the mouse capture (wParam, lParam: buttons, window)
#define WMA_KEYS_RESET (0x8000 + 3)      // WM_APP+3: key-ups were dropped, resynchronise the held keys

// Session::queue
#define SESSION_QUEUE_BACKGROUND 0
#define SESSION_QUEUE_SYNC 1
#define SESSION_QUEUE_ASYNC 2

// Session::state
#define SESSION_STATE_FAILED 0x0002u
#define SESSION_STATE_FIRST_STEP 0x0100u
#define SESSION_STATE_FINISH 0x0200u
#define SESSION_STATE_WAIT_REPLY 0x0400u
#define SESSION_STATE_ABORTED 0x0800u
#define SESSION_STATE_END_REQUESTED 0x2000u
#define SESSION_STATE_RUN_AGAIN 0x4000u

// Session::reply_flags
#define REPLY_DRAG 0x08u
#define REPLY_FINAL 0x10u
#define REPLY_WAITED 0x20u
#define REPLY_FREE 0x40u
#define REPLY_OWNS_DATA 0x80u
#define REPLY_QUEUED 0x100u // on the reply queue (the manager's mark)

// Kinds with a meaning of their own to the manager.
#define SESSION_KIND_BRUSH_STROKE 101 // deferred re-render brush stroke: ended before other work is queued

// Wait times of the session thread (ms).
#define SESSION_WAIT_IDLE 5000u
#define SESSION_WAIT_AFTER_WAITED_REPLY 8u

typedef u16 SessionKind;

struct Session;
// worker, end and abort: called on the session thread.
typedef void (*SessionFn)(Session* session);
// Replies: called on the user-interface thread with the record (the session,
// or a reply record) and the reply flags it was queued with.
typedef void (*SessionReplyFn)(Session* record, u32 reply_flags);

struct Session {
    Session* next; // links in the session's queue
    Session* prev;
    Session* reply_next; // links in the reply queue
    Session* reply_prev;
    SessionReplyFn reply_fn;
    void* waiter_event; // HANDLE of the thread that queued a waited reply
    u16 reply_flags;
    u16 requested_state; // SESSION_STATE_END_REQUESTED from the user-interface thread
    u8 queue;            // SESSION_QUEUE_*
    u8 taken;            // set when the session thread took it: never replaced or cancelled after
    SessionFn worker;    // the step; null for a session that only carries a reply
    SessionFn end;       // drag sessions: once, after the step that saw the end request
    SessionFn abort;     // after a step raised an exception
    SessionReplyFn reply;
    void* object; // with kind, the key of asynchronous and background sessions
    void* data;   // owned when REPLY_OWNS_DATA
    SessionKind kind;
    u16 state;
    ListHead input_items; // drag input queued by the user-interface thread, not yet taken
    ListHead work_items;  // drag input taken for the current step; freed after it
};

// The leading fields of every record on the reply queue; a reply record
// (session_reply_alloc) starts with them and the rest is the caller's.
struct SessionReplyHead {
    Session* next;
    Session* prev;
    Session* reply_next;
    Session* reply_prev;
    SessionReplyFn reply_fn;
    void* waiter_event;
    u16 reply_flags;
};

// Input items: at least 16 bytes; the first two words are the links, the
// caller's payload starts at offset 16.
struct SessionItem {
    SessionItem* next;
    SessionItem* prev;
};
#define SESSION_ITEM_PAYLOAD 16

// The one global drag-session slot of views and key-held commands.
extern Session* current_drag_session;

// Posting from the user-interface thread; 0, or -1 (refusals are reported).
// Data: data and size > 0: a copy is owned; data and size 0: the pointer is
// kept as it is; no data and size > 0: a zeroed owned block; else null.
int session_queue_async(SessionFn worker, SessionFn abort, SessionReplyFn reply, SessionKind kind, void* object,
                        const void* data, size_t size);
int session_queue_background(SessionFn worker, SessionFn abort, SessionReplyFn reply, SessionKind kind,
                             void* object, const void* data, size_t size);
int session_queue_sync(SessionFn worker, SessionFn abort, SessionReplyFn reply, SessionKind kind, void* object,
                       const void* data, size_t size);
// Removes and frees the background sessions not yet taken for object and kind
// (any kind when 0); their replies never run.
void session_cancel_pending(SessionKind kind, void* object);
// For an object that goes away: the same, and also its asynchronous sessions
// not yet taken. One already taken finishes, and its reply (waited for by the
// session thread) runs with the next replies.
void session_cancel_object(SessionKind kind, void* object);
// Runs a synchronous session and returns after its final reply ran; data is
// not copied (it may live on the caller's stack). Failure of the work shows
// in the session's state, not in the result.
int session_run_sync(SessionFn worker, SessionFn abort, SessionReplyFn reply, void* object, void* data);
// The same, keeping the user interface alive while it waits (busy cursor
// after 1000 ms, input dropped, other messages dispatched).
int session_run_sync_modal(SessionFn worker, SessionFn abort, SessionReplyFn reply, void* object, void* data,
                           u32 timeout_ms);
int session_run_sync_modal_default(SessionFn worker, SessionFn abort, SessionReplyFn reply, void* object,
                                   void* data);
// Waits until every session queued before it has finished (not during a drag).
int session_flush();

// Drag sessions (user-interface thread). slot: current_drag_session or the
// caller's own. An item passed to a refused call stays the caller's.
int session_drag_begin(Session** slot, SessionFn worker, SessionFn end, SessionFn abort, SessionReplyFn reply,
                       SessionKind kind, void* object, const void* data, size_t size, void* first_item);
// Some callers pass a flags word after the kind; it has no meaning here.
inline int session_drag_begin(Session** slot, SessionFn worker, SessionFn end, SessionFn abort,
                              SessionReplyFn reply, SessionKind kind, u32 /*flags*/, void* object, const void* data,
                              size_t size, void* first_item)
{
    return session_drag_begin(slot, worker, end, abort, reply, kind, object, data, size, first_item);
}
int session_drag_push(Session* session, void* item);
// Frees every item not yet taken, then queues item.
int session_drag_replace(Session* session, void* item);
// Frees every item not yet taken, then moves all of list's items in.
int session_drag_replace_list(Session* session, ListHead* list);
int session_drag_end(Session** slot);

// From inside a worker (session thread).
// Nonzero (and SESSION_STATE_RUN_AGAIN set) when an asynchronous session waits.
int session_yield_if_busy(Session* session);
// Queues a reply record (or the running session, for an intermediate reply)
// with fn; flags' REPLY_WAITED replaces the record's. A waited reply returns
// after it ran; only the session thread may wait.
void session_post_reply_ex(void* record, SessionReplyFn fn, u32 flags);
void session_post_reply_wait(void* record, SessionReplyFn fn);
void session_post_reply(void* record, SessionReplyFn fn);
// True on the session thread, the one thread that may wait for a reply.
bool session_on_thread();

// Records: zero-filled reply record (at least 128 bytes, reply_flags =
// REPLY_FREE); input items (at least 16 bytes; links cleared, or all zero);
// a fresh session (state SESSION_STATE_FIRST_STEP, reply_flags 1). Null when
// memory runs out.
void* session_reply_alloc(size_t size);
void* session_item_alloc(size_t size);
void* session_item_alloc_zeroed(size_t size);
Session* session_alloc();

// Queries (any thread, plain reads unless said).
// True when the background, synchronous and asynchronous queues are all
// empty; long work polls it and stops early when false.
bool session_idle();
bool session_pending();
bool session_none_blocking();
bool session_sync_kind_queued(SessionKind kind); // under the lock; not yet taken
u8 session_shutdown_state();                     // 0 running, 1 no main window yet, 2 shut down
// True between session_system_start and the shutdown: sessions can be run.
bool session_system_running();
void session_wake();
// True while a waited reply runs (the session thread is blocked meanwhile).
bool session_in_sync_work();
// True while the user-interface thread waits for a synchronous session (its
// replies run meanwhile): no further one can start.
bool session_sync_waiting();

// The idle pass: the session thread calls it when every queue is empty and
// the manager runs (state 0); it answers true when nothing is left (the
// thread then sleeps until woken or 5000 ms). Installed by the canvas engine.
typedef bool (*SessionIdlePassFn)();
void session_set_idle_pass(SessionIdlePassFn fn);

// What the shell does when a modal wait dropped key-ups: forget the held keys
// without applying anything (query false). Installed by the application.
typedef void (*SessionKeysReleaseFn)(bool query);
void session_set_keys_release(SessionKeysReleaseFn fn);

// What the modal wait needs of the window toolkit, which sits above the
// document engine: installed by the application with its main window.
// Without them the wait shows no busy cursor, sees no mouse button held and
// lets pen device messages through.
struct SessionUiHooks {
    void (*set_busy)(bool on);
    void (*refresh_cursor)();
    u32 (*mouse_buttons)(); // the buttons held (bit 0 left, 1 right, 2 middle)
    // True for a pen device's message, which the wait then drops (the device
    // forgets the packet it announces).
    bool (*pen_message)(u32 message, uintptr_t wparam, intptr_t lparam);
};
void session_set_ui_hooks(const SessionUiHooks* hooks);

// Worker affinity mode (JOB_AFFINITY_*) of the session thread's pool; read at start.
extern u32 session_worker_affinity;

// Lifecycle (user-interface thread).
int session_system_start();
void session_set_main_window(HWND__* window);
// The window set above (null before the start, in tests without one).
HWND__* session_main_window();
void session_system_shutdown();
void session_system_stop();
// Every message loop calls it after each message. Runs the replies queued at
// the call; those posted meanwhile are announced again (WMX_DOREP and the
// reply event) for the next read.
void session_drain_replies();
