// Progress records: the counters of a long job (load, save, export,
// integration, history transfer, filling material folders) and the
// percentage derived from them. The record lives on the reporting thread's
// stack; workers add units to it, and its owner posts the percentage to the
// user-interface thread only when it changed, so an operation posts at most
// 101 replies (one per distinct percent).
#pragma once

#include "foundation/base.h"

// What a reply function receives on the user-interface thread.
struct ProgressReply {
    u64 user;         // the record's user value
    StringId message; // the text the popup shows
    i32 percent;      // 0..100
};

typedef void (*ProgressReplyFn)(const ProgressReply* reply);

// 128 bytes, zero-filled by the initialisers. A total of 0 or no reply
// function reports nothing; a message id of 0 makes progress_add and
// progress_wait skip their reporting work.
struct ProgressRecord {
    i64 total;              // units planned
    ProgressReplyFn reply;  // called on the user-interface thread
    u64 user;               // handed to the reply
    StringId message;
    i32 last;               // last percent posted, -1 after initialisation
    volatile i64 done;      // units finished; workers add with progress_add
    u8 reserved[88];
};
static_assert(sizeof(ProgressRecord) == 128, "the record is 128 bytes");

// The reply function an initialiser installs when given none (the shell sets
// its progress popup at start; null: nothing is shown).
extern ProgressReplyFn progress_default_reply;

// How a reply reaches the user-interface thread: the shell installs a poster
// that queues it as a session reply. Null (no session system, tests): the
// reply function is called at once on the calling thread.
typedef void (*ProgressPostFn)(ProgressReplyFn reply, const ProgressReply* values);
extern ProgressPostFn progress_poster;

// Zero the record, set the reply function (null: the default) and the message
// id (and the user value); the caller then sets the total.
void progress_init(ProgressRecord* record, ProgressReplyFn reply, StringId message);
void progress_init_value(ProgressRecord* record, ProgressReplyFn reply, StringId message, u64 user);
// Zero the record: it reports nothing.
void progress_clear(ProgressRecord* record);
// Restarts the counters at 0 of total, keeping reply function and message (a
// record reused for the next operation of its owner).
void progress_reset(ProgressRecord* record, i64 total);
// Atomic add, safe from any number of workers; nothing when the message id
// or the units are 0.
void progress_add(ProgressRecord* record, i64 units);
// Plain add, for single-threaded reporters (same conditions).
void progress_add_unlocked(ProgressRecord* record, i64 units);
// done x 100 / total (done kept within 0..total), posted when it changed.
void progress_update(ProgressRecord* record);
// Posts 100 % and clears the record (when it has a total and a reply).
void progress_finish(ProgressRecord* record);
// Waits for the pool job this thread posted, reporting meanwhile: the first
// update at once, then one per period after the first delay. A record with
// message id 0 just waits. An abort raised by a worker is raised again here.
void progress_wait(ProgressRecord* record, u32 first_delay_ms, u32 period_ms);
// The percentage now (0..100), without posting; 0 without a total.
i32 progress_percent(const ProgressRecord* record);

// Test seam: how progress_wait makes its waitable timer (null handle: the
// timer cannot be made and the wait polls instead).
extern void* (*progress_timer_create)();
