// Progress records: counters of long jobs and the percentage they post.
#include "foundation/progress.h"

#include "foundation/job.h"

#include <windows.h>

ProgressCallback progress_default_callback;

static const u32 PROGRESS_NONE = 0xFFFFFFFFu;

void progress_init_value(ProgressRecord* record, ProgressCallback callback, StringId message, u32 value)
{
    record->done = 0;
    record->total = 0;
    record->callback = callback ? callback : progress_default_callback;
    record->message = message;
    record->value = PROGRESS_NONE;
    record->start = value > 100 ? 100 : value;
}

void progress_init(ProgressRecord* record, ProgressCallback callback, StringId message)
{
    progress_init_value(record, callback, message, 0);
}

void progress_reset(ProgressRecord* record, i64 total)
{
    record->total = total;
    record->done = 0;
    record->value = 0xFFFFFFFFu;
}

void progress_add(ProgressRecord* record, i64 count)
{
    InterlockedAdd64((volatile LONG64*)&record->done, count);
}

// start + (100 - start) x done / total, clamped to [start, 100].
u32 progress_percent(const ProgressRecord* record)
{
    const i64 done = record->done, total = record->total;
    const u32 start = record->start;
    if (total <= 0 || done <= 0) return start;
    if (done >= total) return 100;
    // done < total here, so the product stays below 100 x total.
    const double part = (double)done / (double)total;
    return start + (u32)(part * (double)(100 - start));
}

static void progress_post(ProgressRecord* record, u32 value)
{
    if (value == record->value) return;
    record->value = value;
    if (record->callback) record->callback(record, value);
}

void progress_update(ProgressRecord* record) { progress_post(record, progress_percent(record)); }

void progress_finish(ProgressRecord* record) { progress_post(record, 100); }

void progress_wait(ProgressRecord* record, u32 period)
{
    while (job_wait_timeout(period ? period : 100, nullptr)) progress_update(record);
    job_wait();
    progress_update(record);
}
