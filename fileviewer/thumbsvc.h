// The thumbnail service: small pictures for the lists of the user interface
// (file lists, Recover Work, asset lists, font previews). A client window
// owns a ThumbOwner, builds a ThumbRequest with one ThumbItem per picture
// and submits it. The session thread works requests off in its idle pass:
// it reads current pictures from the disk cache and has the others made by
// the request's render callback on the workers of its pool; every finished
// item comes back to the user-interface thread as a reply, where the
// request's completion callback takes the picture. Records: fileio/thumbrec.h.
#pragma once

#include "fileio/thumbrec.h"

// ---- client operations (user-interface thread) ----

// A new owner with one reference, or null.
ThumbOwner* thumb_owner_create(void* owner);
ThumbOwner* thumb_owner_retain(ThumbOwner* owner);
// Clears the variable; frees the owner at its last reference.
void thumb_owner_release(ThumbOwner** var);
// Cancels the owner's requests, clears its owner pointer (completions that
// arrive later see null) and releases the caller's reference. Null: no-op.
void thumb_owner_close(ThumbOwner** var);

// A new request (retaining the owner) or null. Kind THUMB_KIND_*; width and
// height make the thumbnail box; the folder (may be null) is the render
// callback's.
ThumbRequest* thumb_request_create(u32 kind, ThumbOwner* owner, u64 user_value, ThumbRenderFn render,
                                   ThumbCompleteFn complete, i32 width, i32 height, const wchar_t* folder);
// A new item in the check queue (looked up in the cache, rendered when
// missing or stale) or in the load queue (only read from the cache); null
// without memory or for a path that does not fit. The cache key is the path
// from key_offset on.
ThumbItem* thumb_request_add(ThumbRequest* request, i32 index, u64 stamp, const wchar_t* path, u32 key_offset);
ThumbItem* thumb_request_add_load(ThumbRequest* request, i32 index, u64 stamp, const wchar_t* path,
                                  u32 key_offset);
// The item's stamp is to be its file's last-write time (path + ext, ext at
// most 15 characters), read by the service before it checks or loads the
// item (the stamp given to the add is replaced). Before the submit.
void thumb_item_stamp_from_file(ThumbItem* item, const wchar_t* ext);
// Orders the check queue for the visible range when first < last, queues the
// request and asks the session thread for an idle pass. The service owns the
// request from here on.
void thumb_request_submit(ThumbRequest* request, i32 first, i32 last);
// Merges the new request's load items into the running request: its load
// items with an index outside [keep_from, keep_to) are cancelled, the new
// ones appended, the render queue reordered for [first, last]. Without a
// running request the new one is submitted as it is.
void thumb_request_update(ThumbRequest* request, i32 keep_from, i32 first, i32 last, i32 keep_to);
// Sets the cancel flag of every pending request of the owner (null: all).
void thumb_request_cancel(ThumbOwner* owner);
// Frees a request that was never submitted (its items too; no callbacks).
void thumb_request_discard(ThumbRequest** var);

// Pictures.
ThumbImage* thumb_image_create(i32 box_width, i32 box_height, i32 width, i32 height, u32 kind, u64 user_value);
ThumbImage* thumb_image_retain(ThumbImage* image);
void thumb_image_release(ThumbImage** var);
// The picture's width x height pixels as 0x00RRGGBB (grey repeated in the
// three channels) into out, rows top first.
void thumb_image_to_xrgb(const ThumbImage* image, u32* out);

// Orders items by index for a visible range [first, last]: the range first,
// then the items before it (nearest first) alternating with those after it.
void thumb_queue_order(ThumbQueue* queue, i32 first, i32 last);

// ---- the service ----

// Start and stop (thumb_service_init and thumb_service_shutdown call them):
// 0 or -1. The stop ends every pending request (its items come back as
// cancelled) and closes the cache's containers.
int thumb_service_start();
void thumb_service_stop();

// The root folder of the disk cache ("...\thumbcache"); empty: no disk cache.
void thumb_cache_set_root(const wchar_t* root);
const wchar_t* thumb_cache_root();
// The idle pass's thumbnail step (session thread): true when nothing is
// pending, false when it gave way to other work.
bool thumb_service_run();

// ---- the disk cache (session thread) ----

// 0 when the cached picture is current; THUMB_ERR_STALE with the item's
// render-always flag or another stamp; 2 or 3 when there is none; else the
// error of opening it.
#define THUMB_ERR_STALE ((ErrorCode)0xE0020078u)
ErrorCode thumb_cache_check(ThumbRequest* request, ThumbItem* item);
ErrorCode thumb_cache_read(ThumbImage** out, ThumbRequest* request, ThumbItem* item);
ErrorCode thumb_cache_store(ThumbImage* image, ThumbRequest* request, ThumbItem* item);
// Closes and deletes the open containers of the item's folder.
void thumb_cache_drop_folder(ThumbItem* item);
void thumb_cache_close_all();
// Writes what the open containers hold to their files.
void thumb_cache_commit();

// ---- for render callbacks (workers) ----

// Scales the item's source image (1 or 4 bytes per pixel) to fit the box
// without enlarging it into a new kind 9 picture for the item; 13 without a
// source, 14 without memory, ERR_CANCELLED when the request is cancelled.
ErrorCode thumb_render_from_imgbuf(FileJob* job, ThumbRequest* request, ThumbItem* item);
// A grey disc the size of the box with a dark dot for each point (disc
// units, -1 to 1), as the item's kind 9 picture. 14 without memory.
ErrorCode thumb_render_points(FileJob* job, ThumbRequest* request, ThumbItem* item, const double (*points)[2],
                              u32 count);
// The memory budget of renders (thumbshare.h has charge and release).
void thumb_budget_reset();
