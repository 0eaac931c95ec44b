// The thumbnail service's records: an owner per client window, a request per
// group of pictures, an item per picture and the finished picture. The file
// jobs read the request's cancel byte and box size and leave their results in
// the item; the service (fileviewer/thumbsvc.h) creates, moves and completes
// them. Requests and items are session reply records, so that they can be
// handed to the user-interface thread and freed after their reply ran.
#pragma once

#include "document/canvas.h"
#include "document/session.h"
#include "foundation/base.h"

struct FileJob;
struct ImageBuffer;

// States of an item.
enum : u32 {
    THUMB_STAGE_NEW = 0,
    THUMB_STAGE_TOO_LARGE = 1, // over the memory budget: decoded straight from the file, or left without a picture
    THUMB_STAGE_COPIED = 2,    // source in memory: the render callback runs again (phase 1)
    THUMB_STAGE_DECODED = 3,   // source image decoded: phase 1 scales it
    THUMB_STAGE_DONE = 4,      // the item's ThumbImage is set
    THUMB_STAGE_CANCELLED = 5, // also: nothing new (the cached picture is current, no cached one to load)
    THUMB_STAGE_FAILED = 6,    // rendering failed; error holds the code
    THUMB_STAGE_CACHE_FAILED = 7,
};

// Request kinds.
enum : u32 {
    THUMB_KIND_NEW = 0,
    THUMB_KIND_UPDATE = 1,
    THUMB_KIND_RENDER_ALWAYS = 2, // check items are rendered again whatever the cache holds
    THUMB_KIND_DROP_FOLDERS = 3,  // check items name folders whose cached pictures are deleted
};

// Pixel kinds of a ThumbImage.
enum : u32 {
    THUMB_PIXELS_GREY = 5,  // 1 byte per pixel
    THUMB_PIXELS_RGB = 9,   // B, G, R and an unused byte (not kept in the cache)
    THUMB_PIXELS_RGBA = 10, // 4 bytes, all kept
};

#define THUMB_PATH_MAX 260
#define THUMB_IMAGE_TAG 0x4450

// A finished picture (reference counted, zeroed at creation).
struct ThumbImage {
    volatile long refs;
    i32 box_width, box_height; // the box of the request that made it
    u32 kind;                  // THUMB_PIXELS_*
    u64 user_value;            // the stamp of the item that made it
    CanvasFormat source_format; // of the source, when its width or height is not 0
    u16 tag;                   // THUMB_IMAGE_TAG
    u8 bits;                   // 8 for grey, else 32
    u8 four;                   // 4
    u16 width, height;         // at most the box
    u8* pixels;                // width x height x (1 or 4) bytes, top row first, no padding
};
inline u32 thumb_image_pixel_bytes(const ThumbImage* im) { return im->kind == THUMB_PIXELS_GREY ? 1u : 4u; }

// A client's handle: the window (or whatever the client finds its target
// by) that results go to. Each request holds one reference.
struct ThumbOwner {
    void* owner; // cleared by thumb_owner_close: late results are dropped
    volatile long refs;
};

struct ThumbItem;
struct ThumbRequest;

// Completion (user-interface thread): (owner, item) for every item that
// leaves the service, in any state, then (owner, null) once at the request's
// end. The item's image is released right after the call: retain it to keep it.
typedef void (*ThumbCompleteFn)(ThumbOwner* owner, ThumbItem* item);
// Render (a worker of the session thread's pool): (job, phase, worker
// index). Phase 0 (false) runs under the render mutex with the item new;
// phase 1 (true) runs without it for an item phase 0 left at stage 2 or 3.
// The job carries the request (thumb_group), the item (thumb_item) and the
// box size; the item's stage and error say how it went.
typedef ErrorCode (*ThumbRenderFn)(FileJob* job, bool phase, i32 worker);

// An item list of a request (the service lock guards it).
struct ThumbQueue {
    ThumbItem* first;
    ThumbItem* last;
    u32 count;
};

struct ThumbRequest {
    SessionReplyHead reply; // a session reply record
    volatile u8 cancel;     // nonzero: every job of the request stops with ERR_CANCELLED
    i32 target_width, target_height; // the thumbnail box
    i32 square_size;                 // the side of square pictures (the box's smaller side)
    u64 user_value;                  // copied into each item
    ThumbOwner* owner;               // one reference
    ThumbCompleteFn complete;
    ThumbRenderFn render;
    u32 kind; // THUMB_KIND_*
    wchar_t folder[THUMB_PATH_MAX];
    ThumbQueue check, load, render_queue, rendered;
    ThumbRequest* pending_next; // the service's pending list
};

struct ThumbItem {
    SessionReplyHead reply; // a session reply record
    u32 stage;              // THUMB_STAGE_*
    ErrorCode error;        // stages 6 and 7
    ImageBuffer* result;    // the source image between the two phases (one reference)
    ThumbImage* thumb_image; // the finished picture (one reference)
    const wchar_t* path;    // the source (kind 3: the folder); points at path_text for the service's items
    void* asset_item;       // the client's data
    u64 user_value;         // the request's
    u64 stamp;              // the source's version; the cached picture is current while its stamp equals it
    ThumbOwner* owner;      // the request's (no reference of its own)
    ThumbCompleteFn complete;
    ThumbRequest* request;  // while the service holds it
    i32 index;              // the client's position (list row): the order of work
    u32 key_offset;         // where the cache key begins in the path
    u8 render_always;
    // Set: the stamp is the last-write time of path + stamp_ext, read by the
    // service on the session thread before the item is checked or loaded
    // (0 when the file cannot be read), so that the client's thread never
    // waits for the file system.
    u8 stamp_from_file;
    wchar_t stamp_ext[16];
    ThumbItem* queue_next;
    ThumbItem* queue_prev;
    wchar_t path_text[THUMB_PATH_MAX];
};

// A render that ended with e: cancelled or failed, with its code. Returns e.
inline ErrorCode thumb_item_fail(ThumbItem* item, ErrorCode e)
{
    item->stage = e == ERR_CANCELLED ? THUMB_STAGE_CANCELLED : THUMB_STAGE_FAILED;
    item->error = e;
    return e;
}

// Sets the cancel byte; running jobs stop at their next row, tile row or block.
inline void thumb_request_set_cancel(ThumbRequest* request) { request->cancel = 1; }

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
