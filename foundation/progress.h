// Progress records: the counters of a long job (load, save, export,
// integration, history transfer) and the percentage derived from them. The
// workers add to `done`; the owner posts the percentage through its callback
// only when it changed, so the user-interface thread sees one message per
// percent at most.
#pragma once

#include "foundation/base.h"

struct ProgressRecord;

// Receives the record and its new value (0..100); the default of the shell
// shows the progress popup.
typedef void (*ProgressCallback)(ProgressRecord* record, u32 value);

struct ProgressRecord {
    volatile i64 done; // units finished; workers add with progress_add
    i64 total;         // units planned
    ProgressCallback callback;
    StringId message;  // the text the popup shows
    u32 value;         // last value posted, 0xFFFFFFFF before the first
    u32 start;         // value the percentage starts from (progress_init_value)
};

// The callback that progress_init installs when given none (set by the
// shell at start; null: nothing is shown).
extern ProgressCallback progress_default_callback;

// Clears the counters and sets the callback (null: the default) and message.
void progress_init(ProgressRecord* record, ProgressCallback callback, StringId message);
// As progress_init, with the percentage starting from value instead of 0.
void progress_init_value(ProgressRecord* record, ProgressCallback callback, StringId message, u32 value);
// Restarts the counters at 0 of total, keeping callback and message (a
// record polled by its owner rather than posted).
void progress_reset(ProgressRecord* record, i64 total);
// Adds to the done count; safe from any worker.
void progress_add(ProgressRecord* record, i64 count);
// The percentage of done over total (clamped), posted when it changed.
void progress_update(ProgressRecord* record);
// Posts 100.
void progress_finish(ProgressRecord* record);
// Waits for the calling thread's posted pool job, posting the progress every
// `period` milliseconds meanwhile.
void progress_wait(ProgressRecord* record, u32 period);
// The percentage now (0..100), without posting.
u32 progress_percent(const ProgressRecord* record);
