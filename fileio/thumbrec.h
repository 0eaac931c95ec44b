// The thumbnail service's request and item as the file jobs read them: a
// thumbnail job is stopped by its request's cancel byte and leaves its result
// in its item. The service (file viewer, asset lists) owns both records.
#pragma once

#include "foundation/base.h"

struct ImageBuffer;

// Render stages of an item.
enum : u32 {
    THUMB_STAGE_NEW = 0,
    THUMB_STAGE_TOO_LARGE = 1, // too large to copy: decoded straight from the file
    THUMB_STAGE_COPIED = 2,
    THUMB_STAGE_DECODED = 3,
    THUMB_STAGE_DONE = 4,
    THUMB_STAGE_CANCELLED = 5,
    THUMB_STAGE_FAILED = 6,
};

struct ThumbRequest {
    volatile u8 cancel; // nonzero: every job of the request stops with ERR_CANCELLED
    i32 target_width, target_height;
    i32 square_size;
};

struct ThumbItem {
    u32 stage;
    ErrorCode error;
    ImageBuffer* result; // decoded image (one reference)
    void* thumb_image;   // the service's finished ThumbImage
    const wchar_t* path;
    void* asset_item;
};

// Sets the cancel byte; running jobs stop at their next row, tile row or block.
inline void thumb_request_cancel(ThumbRequest* request) { request->cancel = 1; }

struct FileJob;

// A task of the thumbnail service's queue: run on a service worker as
// run(task, worker index).
struct ThumbTask {
    ThumbTask* next;
    void (*run)(ThumbTask* task, i32 worker);
};

// What the file codecs reach of the thumbnail service, installed by it at
// start. Without it every copy fits, nothing is charged and every task is
// run by the thread that makes it.
struct ThumbServiceHooks {
    // Adds bytes to the service's count of bytes held in memory (the job
    // remembers them for the release); the limit and the new total.
    void (*budget_charge)(FileJob* job, u64 bytes, u64* limit, u64* total);
    // The task queue: post hands a task to the service's workers; take
    // gives the next queued one to a thread that runs it itself (null when
    // none is queued).
    void (*task_post)(ThumbTask* task);
    ThumbTask* (*task_take)();
    u32 workers; // the service's workers
};
extern ThumbServiceHooks thumb_service_hooks;
