// The thumbnail service's shared parts that the file codecs reach: the
// budget of bytes that copies of files may hold in memory, and the task
// queue whose workers decode the blocks of one thumbnail side by side.
#pragma once

#include "foundation/base.h"

struct FileJob;
struct ThumbTask;

// Adds bytes to the count held in memory (the job keeps them in
// thumb_charged for the release); the limit and the new total.
void thumb_budget_charge(FileJob* job, u64 bytes, u64* limit, u64* total);
// Gives back what the job was charged.
void thumb_budget_release(FileJob* job);
// A quarter of what the allocator may still map: what copies of files may hold.
u64 thumb_budget_default();
// The budget: thumb_budget_default(), nothing charged.
void thumb_budget_reset();
// The queue under its lock; a post wakes one worker.
void thumb_share_post(ThumbTask* task);
ThumbTask* thumb_share_take();

// Start: `threads` workers with the worker indices first_worker and on (the
// thread that renders a thumbnail has its own index below them), the
// budget's limit, and the file codecs' hooks. 0 or -1. Stop: the hooks are
// cleared and the workers end (a codec waits for its own tasks before it
// returns, so none are left queued).
int thumb_share_start(u32 threads, i32 first_worker, u64 budget_limit);
void thumb_share_stop();
// The semaphore a post releases (null before the start): the render workers
// wait on it beside the render mutex. The worker count the codecs split
// their work for.
void* thumb_share_semaphore();
void thumb_share_set_workers(u32 workers);
