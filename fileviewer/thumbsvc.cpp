// The thumbnail service: client operations (user-interface thread), the
// idle-pass step that works requests off (session thread) and the render job
// on the workers of the session thread's pool.
#include "fileviewer/thumbsvc.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "document/canvasupdate.h"
#include "document/session.h"
#include "fileio/filejob.h"
#include "fileio/imgcodec.h"
#include "fileviewer/fileviewer.h"
#include "fileviewer/thumbshare.h"
#include "foundation/err.h"
#include "foundation/fs.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"
#include "raster/imgbuf.h"

namespace {

constexpr u32 kWorkersMax = 64;

struct Service {
    volatile bool initialised;
    CRITICAL_SECTION lock; // pending list and every item list
    HANDLE render_mutex;   // one worker at a time opens and decodes a source
    HANDLE wake_event;     // auto-reset: a worker finished an item or left
    ThumbRequest* first;
    ThumbRequest* last;
};
Service svc;

// One file job per worker index, cleared for every item.
FileJob worker_jobs[kWorkersMax];

struct Lock {
    Lock() { EnterCriticalSection(&svc.lock); }
    ~Lock() { LeaveCriticalSection(&svc.lock); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

void queue_append(ThumbQueue* q, ThumbItem* it)
{
    it->queue_next = nullptr;
    it->queue_prev = q->last;
    if (q->last) q->last->queue_next = it;
    else q->first = it;
    q->last = it;
    q->count++;
}

ThumbItem* queue_take(ThumbQueue* q)
{
    ThumbItem* it = q->first;
    if (!it) return nullptr;
    q->first = it->queue_next;
    if (q->first) q->first->queue_prev = nullptr;
    else q->last = nullptr;
    q->count--;
    it->queue_next = it->queue_prev = nullptr;
    return it;
}

void queue_unlink(ThumbQueue* q, ThumbItem* it)
{
    if (it->queue_prev) it->queue_prev->queue_next = it->queue_next;
    else q->first = it->queue_next;
    if (it->queue_next) it->queue_next->queue_prev = it->queue_prev;
    else q->last = it->queue_prev;
    q->count--;
    it->queue_next = it->queue_prev = nullptr;
}

// Moves all of src to the end of dst.
void queue_splice(ThumbQueue* dst, ThumbQueue* src)
{
    while (ThumbItem* it = queue_take(src)) queue_append(dst, it);
}

// ---- completing (user-interface thread) ----

void item_complete_now(ThumbItem* it)
{
    imgbuf_release(&it->result);
    if (it->complete) {
        ThumbCompleteFn fn = it->complete;
        err_guard([&] { fn(it->owner, it); });
    }
    thumb_image_release(&it->thumb_image);
}

void item_reply(Session* record, u32) { item_complete_now((ThumbItem*)record); }

// Session thread: the item goes back to its client; the reply frees it.
void item_post(ThumbItem* it) { session_post_reply(it, item_reply); }

void item_free(ThumbItem* it)
{
    imgbuf_release(&it->result);
    thumb_image_release(&it->thumb_image);
    mem_free(it);
}

// Completes the items still queued as cancelled, then the request itself
// (user-interface thread; the record is freed by its caller).
void request_end_now(ThumbRequest* r)
{
    r->cancel = 1;
    ThumbQueue left = {};
    {
        Lock lock;
        queue_splice(&left, &r->check);
        queue_splice(&left, &r->load);
        queue_splice(&left, &r->render_queue);
        queue_splice(&left, &r->rendered);
    }
    while (ThumbItem* it = queue_take(&left)) {
        it->stage = THUMB_STAGE_CANCELLED;
        thumb_image_release(&it->thumb_image);
        item_complete_now(it);
        mem_free(it);
    }
    if (r->complete) {
        ThumbCompleteFn fn = r->complete;
        ThumbOwner* owner = r->owner;
        err_guard([&] { fn(owner, nullptr); });
    }
    thumb_owner_release(&r->owner);
}

void request_end_reply(Session* record, u32) { request_end_now((ThumbRequest*)record); }

void pending_remove(ThumbRequest* r)
{
    ThumbRequest** p = &svc.first;
    ThumbRequest* prev = nullptr;
    while (*p && *p != r) {
        prev = *p;
        p = &(*p)->pending_next;
    }
    if (!*p) return;
    *p = r->pending_next;
    if (svc.last == r) svc.last = prev;
    r->pending_next = nullptr;
}

ThumbItem* item_new(ThumbRequest* r, i32 index, u64 stamp, const wchar_t* path, u32 key_offset)
{
    if (!r) return nullptr;
    const size_t n = path ? wcslen(path) : 0;
    if (n >= THUMB_PATH_MAX || key_offset > n) return nullptr;
    auto* it = (ThumbItem*)session_reply_alloc(sizeof(ThumbItem));
    if (!it) return nullptr;
    it->user_value = r->user_value;
    it->stamp = stamp;
    it->owner = r->owner;
    it->complete = r->complete;
    it->request = r;
    it->index = index;
    it->key_offset = key_offset;
    if (n) wmemcpy(it->path_text, path, n);
    it->path = it->path_text;
    return it;
}

void ask_idle_pass()
{
    if (session_system_running()) idle_request_bits(IDLE_REQ_THUMBNAILS);
}

// ---- the render job (workers) ----

void worker_render(ThumbRequest* r, ThumbItem* it, FileJob* job, i32 worker)
{
    file_job_init(job);
    job->thumb_group = r;
    job->thumb_item = it;
    job->thumb_target_width = r->target_width;
    job->thumb_target_height = r->target_height;
    job->thumb_square = r->square_size;
    if (!r->render) {
        it->stage = THUMB_STAGE_FAILED;
        it->error = Error_Internal;
        return;
    }
    ThumbRenderFn fn = r->render;
    if (err_guard([&] { fn(job, false, worker); }) != 0) {
        it->stage = THUMB_STAGE_FAILED;
        it->error = ERR_NOMEM;
    }
}

void worker_finish(ThumbRequest* r, ThumbItem* it, FileJob* job, i32 worker)
{
    // A callback may want more than one call after its decode (a copy to
    // decode, then a picture to scale).
    for (int k = 0; k < 4 && (it->stage == THUMB_STAGE_COPIED || it->stage == THUMB_STAGE_DECODED); k++) {
        ThumbRenderFn fn = r->render;
        if (err_guard([&] { fn(job, true, worker); }) != 0) {
            it->stage = THUMB_STAGE_FAILED;
            it->error = ERR_NOMEM;
        }
    }
    if (it->stage == THUMB_STAGE_COPIED || it->stage == THUMB_STAGE_DECODED) {
        it->stage = THUMB_STAGE_FAILED;
        it->error = Error_Internal;
    }
    if (it->stage == THUMB_STAGE_DONE && !it->thumb_image) {
        it->stage = THUMB_STAGE_FAILED;
        it->error = Error_Internal;
    }
    thumb_budget_release(job);
    file_job_release(job);
    imgbuf_release(&it->result);
}

void thumb_worker_main(i32, i32 index, void* data, void*)
{
    auto* r = (ThumbRequest*)data;
    FileJob* job = (u32)index < kWorkersMax ? &worker_jobs[index] : nullptr;
    if (!job) return;
    HANDLE waits[2] = {svc.render_mutex, (HANDLE)thumb_share_semaphore()};
    const DWORD wait_count = waits[1] ? 2 : 1;
    while (!r->cancel) {
        const DWORD w = WaitForMultipleObjects(wait_count, waits, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0 + 1) {
            // Another worker's decoder shares out a piece of its work.
            if (ThumbTask* t = thumb_share_take()) t->run(t, index);
            continue;
        }
        if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED_0) break;
        ThumbItem* it = nullptr;
        if (!r->cancel) {
            Lock lock;
            it = queue_take(&r->render_queue);
        }
        if (it) worker_render(r, it, job, index);
        ReleaseMutex(svc.render_mutex);
        if (!it) break;
        // Scaling runs side by side on every worker.
        worker_finish(r, it, job, index);
        {
            Lock lock;
            const bool was_empty = !r->rendered.first;
            queue_append(&r->rendered, it);
            if (was_empty) SetEvent(svc.wake_event);
        }
        if (!session_idle()) break;
        SwitchToThread();
    }
    SetEvent(svc.wake_event);
}

// ---- the session thread ----

// The last-write time of an item whose stamp is its file's (session thread).
void stamp_resolve(ThumbItem* it)
{
    if (!it->stamp_from_file) return;
    it->stamp_from_file = 0;
    wchar_t path[THUMB_PATH_MAX + 16];
    wsb_format(path, NEV_COUNTOF(path), L"%ls%ls", it->path, it->stamp_ext);
    WIN32_FILE_ATTRIBUTE_DATA a;
    it->stamp = GetFileAttributesExW(path, GetFileExInfoStandard, &a)
                    ? (u64)a.ftLastWriteTime.dwHighDateTime << 32 | a.ftLastWriteTime.dwLowDateTime
                    : 0;
}

// Takes finished work off the request: load items are read from the cache,
// rendered ones stored there; each goes back to its client.
void drain_results(ThumbRequest* r)
{
    for (;;) {
        ThumbItem* it;
        bool from_load;
        {
            Lock lock;
            it = queue_take(&r->load);
            from_load = it != nullptr;
            if (!it) it = queue_take(&r->rendered);
        }
        if (!it) return;
        if (from_load) {
            stamp_resolve(it);
            const ErrorCode e = thumb_cache_read(&it->thumb_image, r, it);
            if (!e) it->stage = THUMB_STAGE_DONE;
            else if (e == 2 || e == 3 || e == THUMB_ERR_STALE) it->stage = THUMB_STAGE_CANCELLED;
            else it->stage = THUMB_STAGE_CACHE_FAILED, it->error = e;
        } else if (it->stage == THUMB_STAGE_DONE) {
            thumb_cache_store(it->thumb_image, r, it); // best effort: made again next time
        }
        item_post(it);
    }
}

// False when it gave way to other work (the request stays first).
bool request_process(ThumbRequest* r)
{
    // 1. The check stage.
    bool checked = false;
    while (!r->cancel) {
        ThumbItem* it;
        {
            Lock lock;
            it = queue_take(&r->check);
        }
        if (!it) break;
        checked = true;
        stamp_resolve(it);
        const ErrorCode e = thumb_cache_check(r, it);
        if (e == 0) {
            it->stage = THUMB_STAGE_CANCELLED;
            item_post(it);
        } else if (e == 2 || e == 3 || e == THUMB_ERR_STALE) {
            Lock lock;
            queue_append(&r->render_queue, it);
        } else {
            it->stage = THUMB_STAGE_CACHE_FAILED;
            it->error = e;
            item_post(it);
        }
        if (!session_idle()) return false;
    }
    if (checked) {
        thumb_budget_reset();
        if (thumb_cache_root()[0])
            file_make_dirs_f(L"%s\\%dx%d", thumb_cache_root(), r->target_width, r->target_height);
    }
    // 2. Render and load.
    while (!r->cancel) {
        bool render_work;
        {
            Lock lock;
            render_work = r->render_queue.first != nullptr;
        }
        if (render_work) {
            job_post(thumb_worker_main, r, nullptr);
            // Load items are read while the workers render; rendered ones are
            // taken as they come.
            do drain_results(r);
            while (job_wait_timeout(INFINITE, svc.wake_event));
            job_wait();
        }
        drain_results(r);
        if (!session_idle()) return false;
        // Done: it leaves the pending list under the same lock, so an update
        // cannot add load items that nothing would read any more.
        Lock lock;
        if (!r->render_queue.first && !r->load.first) {
            pending_remove(r);
            break;
        }
    }
    return true;
}

} // namespace

// ---- owners ----

ThumbOwner* thumb_owner_create(void* owner)
{
    auto* o = (ThumbOwner*)mem_alloc_zero(sizeof(ThumbOwner));
    if (!o) return nullptr;
    o->owner = owner;
    o->refs = 1;
    return o;
}

ThumbOwner* thumb_owner_retain(ThumbOwner* owner)
{
    if (owner) InterlockedIncrement((volatile LONG*)&owner->refs);
    return owner;
}

void thumb_owner_release(ThumbOwner** var)
{
    ThumbOwner* o = *var;
    *var = nullptr;
    if (o && InterlockedDecrement((volatile LONG*)&o->refs) == 0) mem_free(o);
}

void thumb_owner_close(ThumbOwner** var)
{
    if (!var || !*var) return;
    thumb_request_cancel(*var);
    (*var)->owner = nullptr;
    thumb_owner_release(var);
}

// ---- requests ----

ThumbRequest* thumb_request_create(u32 kind, ThumbOwner* owner, u64 user_value, ThumbRenderFn render,
                                   ThumbCompleteFn complete, i32 width, i32 height, const wchar_t* folder)
{
    if (folder && wcslen(folder) >= THUMB_PATH_MAX) return nullptr;
    auto* r = (ThumbRequest*)session_reply_alloc(sizeof(ThumbRequest));
    if (!r) return nullptr;
    r->kind = kind;
    r->owner = thumb_owner_retain(owner);
    r->user_value = user_value;
    r->render = render;
    r->complete = complete;
    r->target_width = width;
    r->target_height = height;
    r->square_size = width < height ? width : height;
    if (folder) wcscpy(r->folder, folder);
    return r;
}

ThumbItem* thumb_request_add(ThumbRequest* request, i32 index, u64 stamp, const wchar_t* path, u32 key_offset)
{
    ThumbItem* it = item_new(request, index, stamp, path, key_offset);
    if (!it) return nullptr;
    it->render_always = request->kind == THUMB_KIND_RENDER_ALWAYS;
    queue_append(&request->check, it);
    return it;
}

void thumb_item_stamp_from_file(ThumbItem* item, const wchar_t* ext)
{
    if (!item) return;
    item->stamp_from_file = 1;
    wsb_format(item->stamp_ext, NEV_COUNTOF(item->stamp_ext), L"%ls", ext ? ext : L"");
}

ThumbItem* thumb_request_add_load(ThumbRequest* request, i32 index, u64 stamp, const wchar_t* path,
                                  u32 key_offset)
{
    ThumbItem* it = item_new(request, index, stamp, path, key_offset);
    if (it) queue_append(&request->load, it);
    return it;
}

void thumb_request_discard(ThumbRequest** var)
{
    ThumbRequest* r = *var;
    *var = nullptr;
    if (!r) return;
    for (ThumbQueue* q : {&r->check, &r->load, &r->render_queue, &r->rendered})
        while (ThumbItem* it = queue_take(q)) item_free(it);
    thumb_owner_release(&r->owner);
    mem_free(r);
}

void thumb_request_submit(ThumbRequest* request, i32 first, i32 last)
{
    if (!request) return;
    if (!svc.initialised) {
        // Nothing will ever work it off: its client hears at once.
        request_end_now(request);
        mem_free(request);
        return;
    }
    if (first < last) thumb_queue_order(&request->check, first, last);
    {
        Lock lock;
        request->pending_next = nullptr;
        if (svc.last) svc.last->pending_next = request;
        else svc.first = request;
        svc.last = request;
    }
    ask_idle_pass();
}

void thumb_request_update(ThumbRequest* request, i32 keep_from, i32 first, i32 last, i32 keep_to)
{
    if (!request) return;
    ThumbQueue dropped = {};
    ThumbRequest* run = nullptr;
    if (svc.initialised) {
        Lock lock;
        run = svc.first;
        // Only the same owner's request for the same box takes the items:
        // another's would hand them to its client, read at its size.
        if (run && !run->cancel && run->kind != THUMB_KIND_DROP_FOLDERS && run->owner == request->owner &&
            run->target_width == request->target_width && run->target_height == request->target_height) {
            for (ThumbItem* it = run->load.first; it;) {
                ThumbItem* next = it->queue_next;
                if (it->index < keep_from || it->index >= keep_to) {
                    queue_unlink(&run->load, it);
                    queue_append(&dropped, it);
                }
                it = next;
            }
            for (ThumbItem* it = request->load.first; it; it = it->queue_next) {
                it->request = run;
                it->owner = run->owner;
                it->complete = run->complete;
            }
            queue_splice(&run->load, &request->load);
            if (first < last && run->render_queue.first) thumb_queue_order(&run->render_queue, first, last);
        } else {
            run = nullptr;
        }
    }
    if (!run) {
        thumb_request_submit(request, first, last);
        return;
    }
    SetEvent(svc.wake_event);
    ask_idle_pass();
    while (ThumbItem* it = queue_take(&dropped)) {
        it->stage = THUMB_STAGE_CANCELLED;
        item_complete_now(it);
        mem_free(it);
    }
    // An update carries only load items.
    thumb_request_discard(&request);
}

void thumb_request_cancel(ThumbOwner* owner)
{
    if (!svc.initialised) return;
    Lock lock;
    for (ThumbRequest* r = svc.first; r; r = r->pending_next)
        if (!owner || r->owner == owner) r->cancel = 1;
}

// ---- ordering ----

void thumb_queue_order(ThumbQueue* q, i32 first, i32 last)
{
    const u32 n = q->count;
    if (n < 2) return;
    ThumbItem* stack[512];
    ThumbItem** items = n <= 512 ? stack : (ThumbItem**)mem_alloc(sizeof(ThumbItem*) * n);
    if (!items) return;
    u32 k = 0;
    for (ThumbItem* it = q->first; it; it = it->queue_next) items[k++] = it;
    // Stable insertion sort by index (lists arrive nearly sorted).
    for (u32 i = 1; i < n; i++) {
        ThumbItem* v = items[i];
        u32 j = i;
        while (j > 0 && items[j - 1]->index > v->index) {
            items[j] = items[j - 1];
            j--;
        }
        items[j] = v;
    }
    u32 a = 0;
    while (a < n && items[a]->index < first) a++;
    u32 b = a;
    while (b < n && items[b]->index < last) b++;
    *q = {};
    if (a == n) {
        // No item reaches the range: sorted order.
        for (u32 i = 0; i < n; i++) queue_append(q, items[i]);
    } else {
        const bool has_b = b < n;
        const u32 front_end = has_b ? b + 1 : n; // A..B stay in front
        for (u32 i = a; i < front_end; i++) queue_append(q, items[i]);
        i32 before = (i32)a - 1; // nearest first
        for (u32 i = front_end; i < n; i++) {
            if (before >= 0) queue_append(q, items[before--]);
            queue_append(q, items[i]);
        }
        while (before >= 0) queue_append(q, items[before--]);
    }
    if (items != stack) mem_free(items);
}

// ---- the service ----

bool thumb_service_run()
{
    if (!svc.initialised) return true;
    for (;;) {
        ThumbRequest* r;
        {
            Lock lock;
            r = svc.first;
        }
        if (!r) return true;
        if (r->kind == THUMB_KIND_DROP_FOLDERS) {
            for (;;) {
                ThumbItem* it;
                {
                    Lock lock;
                    it = queue_take(&r->check);
                }
                if (!it) break;
                thumb_cache_drop_folder(it);
                it->stage = THUMB_STAGE_CANCELLED;
                item_post(it);
            }
        } else if (!request_process(r)) {
            return false;
        }
        {
            Lock lock;
            pending_remove(r);
        }
        thumb_cache_commit();
        session_post_reply_wait(r, request_end_reply);
    }
}

int thumb_service_start()
{
    if (svc.render_mutex) return 0;
    if (!InitializeCriticalSectionAndSpinCount(&svc.lock, 2000)) return -1;
    svc.render_mutex = CreateMutexW(nullptr, FALSE, nullptr);
    svc.wake_event = sys_event_create(FALSE, FALSE, nullptr);
    if (!svc.render_mutex || !svc.wake_event) {
        if (svc.render_mutex) CloseHandle(svc.render_mutex);
        sys_handle_close(&svc.wake_event);
        svc.render_mutex = nullptr;
        DeleteCriticalSection(&svc.lock);
        return -1;
    }
    svc.first = svc.last = nullptr;
    svc.initialised = true;
    canvas_hooks.thumbnail_requests = thumb_service_run;
    return 0;
}

namespace {

// Ends every pending request: on the session thread (while it runs) each end
// is a waited reply, as at the end of its work; otherwise here.
void end_all_pending(bool on_session_thread)
{
    for (;;) {
        ThumbRequest* r;
        {
            Lock lock;
            r = svc.first;
            if (r) pending_remove(r);
        }
        if (!r) break;
        r->cancel = 1;
        if (on_session_thread) {
            session_post_reply_wait(r, request_end_reply);
        } else {
            request_end_now(r);
            mem_free(r);
        }
    }
    thumb_cache_close_all();
}

void stop_session(Session*)
{
    // Later idle passes find nothing to do.
    canvas_hooks.thumbnail_requests = nullptr;
    svc.initialised = false;
    end_all_pending(true);
}

} // namespace

void thumb_service_stop()
{
    if (!svc.render_mutex) return;
    // A session runs between idle passes, so no request is being worked on
    // while it runs; after the session shutdown no idle pass runs at all.
    if (session_system_running() && session_shutdown_state() == 0)
        session_run_sync(stop_session, nullptr, nullptr, nullptr, nullptr);
    end_all_pending(false);
    canvas_hooks.thumbnail_requests = nullptr;
    svc.initialised = false;
    CloseHandle(svc.render_mutex);
    svc.render_mutex = nullptr;
    sys_handle_close(&svc.wake_event);
    DeleteCriticalSection(&svc.lock);
}
