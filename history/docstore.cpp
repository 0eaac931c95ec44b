// Opening and closing a canvas's history folder, and expiring closed folders.
#include "history/docstore.h"

#include <rpc.h>

#include <cstring>

#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/filefind.h"
#include "foundation/fs.h"
#include "foundation/memstream.h"
#include "foundation/wsb.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/thumbnail.h"

#define HISTORY_ERR_OPEN_NOMEM 0xE0030001u

namespace {

HistorySettings settings = {1, 1, 72};
HistorySaveActionFill save_fill;

void new_uuid(u8 out[16])
{
    UUID id;
    if (UuidCreate(&id) != RPC_S_OK) {
        // Without the system's generator the time and counter still tell
        // this history from every other.
        static LONG counter;
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        u64 a = (u64)t.QuadPart, b = ((u64)GetCurrentProcessId() << 32) | (u32)InterlockedIncrement(&counter);
        std::memcpy(out, &a, 8);
        std::memcpy(out + 8, &b, 8);
        return;
    }
    std::memcpy(out, &id, 16);
}

HistorySession* add_initial_mark(CanvasHistory* h, const HistoryOpenParams* p)
{
    bool has_path = p->path && p->path[0];
    HistorySession* mark = history_session_create(h, has_path ? HST_SAVED_OPENED : HST_SAVED_NEW);
    if (!mark) return nullptr;
    u32 tool = HISTORY_TOOL_NEW_CANVAS + p->file_type;
    mark->tool_id = tool < HISTORY_TOOL_ID_COUNT ? tool : HISTORY_TOOL_NEW_CANVAS;
    HistoryAction* save = history_action_create(HAT_CVSAVE);
    if (!save || history_session_set_name(mark, has_path ? p->path : nullptr)) {
        history_action_free(save);
        history_session_destroy(mark);
        return nullptr;
    }
    history_session_add_action(mark, save);
    if (save_fill && h->canvas) save_fill(h->canvas, save);
    mark->loaded = 1;
    StepList::append(&h->saved_points, mark);
    history_mark_current_saves(h, mark->parent_id);
    return mark;
}

// Everything opening made goes again, the folder with it (recording never
// started).
void undo_open(CanvasHistory* h)
{
    history_flush_and_close(h, false);
    history_close_info(h);
    if (h->canvas) h->canvas->history = nullptr;
    history_free(h);
}

u64 filetime_u64(const FILETIME& t) { return ((u64)t.dwHighDateTime << 32) | t.dwLowDateTime; }

} // namespace

void history_set_settings(const HistorySettings* s) { settings = s ? *s : HistorySettings{1, 1, 72}; }
const HistorySettings* history_settings() { return &settings; }
void history_set_save_action_fill(HistorySaveActionFill fill) { save_fill = fill; }

void history_mark_current_saves(CanvasHistory* h, u64 parent_id)
{
    for (HistorySession* s = (HistorySession*)h->saved_points.first; s; s = s->next)
        s->at_current = s->parent_id == parent_id;
}

ErrorCode history_open_for_document(const HistoryOpenParams* p, bool disk_history, bool keep_history)
{
    Canvas* c = p->canvas;
    CanvasHistory* h = history_create(true);
    if (!h) return HISTORY_ERR_OPEN_NOMEM;
    h->canvas = c;
    if (c) c->history = h;
    h->info_written = 1;
    h->disk_history = disk_history;
    h->keep_history = keep_history;
    h->memory_budget = 256ll << 20;
    new_uuid(h->uuid);
    history_folder_name(h->folder, c ? c->id : 0);

    HistorySession* mark = add_initial_mark(h, p);
    HistorySession* point = nullptr;
    if (!mark) {
        undo_open(h);
        return HISTORY_ERR_OPEN_NOMEM;
    }
    ErrorCode e = history_make_folder(h->folder);
    const wchar_t* title = p->title ? p->title : L"";
    if (!e) e = history_write_name_file(h->folder, title, p->path && p->path[0] ? p->path : title, false);
    if (!e && history_disk_kept(h)) {
        e = history_run_mark_create();
        if (!e) e = history_info_create(h, c ? c->id : 0, p->path && p->path[0] ? p->path : title);
        const HistoryRecoveryOps* rops = history_recovery_ops();
        if (!e && rops->begin) {
            point = history_session_create(h, HST_RCVPOINT);
            if (!point) e = HISTORY_ERR_OPEN_NOMEM;
            if (point) {
                point->msg_failed = HISTORY_MSG_RCV_FAILED;
                point->msg_fatal = HISTORY_MSG_RCV_FATAL;
                if (rops->begin(h, point)) {
                    history_session_free(point, false);
                    point = nullptr;
                    e = HISTORY_ERR_OPEN_NOMEM;
                } else {
                    StepList::append(&h->recovery_points, point);
                    if (history_queue_first_thumbnail(h, point)) e = HISTORY_ERR_OPEN_NOMEM;
                }
            }
        }
    }
    if (e) {
        undo_open(h);
        return e;
    }
    return 0;
}

void history_close_for_document(CanvasHistory* h)
{
    if (!h) return;
    history_flush_and_close(h, true);
    history_close_info(h);
    if (h->canvas) h->canvas->history = nullptr;
    history_free(h);
}

// ---------------------------------------------------------------------------
// Saved points.

ErrorCode history_save_mark_begin(HistorySaveJob* job)
{
    CanvasHistory* h = job->canvas ? job->canvas->history : nullptr;
    if (!h) return 0;
    HistorySession* last = (HistorySession*)h->steps.last;
    if (last && last->mergeable) {
        history_session_seal(last);
        if (history_disk_kept(h)) history_queue_step_history(h, last);
        history_queue_unwritten_history(h);
    }
    HistorySession* mark = history_session_create(h, HST_MANSAVE);
    if (!mark) return HISTORY_ERR_NOMEM;
    u32 tool = HISTORY_TOOL_NEW_CANVAS + job->file_type;
    mark->tool_id = tool < HISTORY_TOOL_ID_COUNT ? tool : HISTORY_TOOL_NEW_CANVAS;
    mark->parent_id = last ? last->step_id : h->base_step_id;
    mark->loaded = 1;
    if (history_session_set_name(mark, job->path)) {
        history_session_destroy(mark);
        return HISTORY_ERR_NOMEM;
    }
    job->mark = mark;
    wcscpy(job->folder, h->folder);
    std::memcpy(job->uuid, h->uuid, 16);
    job->mark_id = mark->step_id;
    return 0;
}

void history_save_mark_discard(HistorySaveJob* job)
{
    history_session_free(job->mark, false);
    job->mark = nullptr;
}

namespace {

// The mark holds every step and recovery point: their pointers in refs,
// their ids in the save action's payload.
bool reference_steps(CanvasHistory* h, HistorySession* mark, HistoryAction* save)
{
    mark->refs = memstream_create(2048, true);
    save->payload = memstream_create(2048, true);
    save->payload_capacity = 2048;
    if (!mark->refs || !save->payload) return false;
    return history_step_ids_to_streams(&h->steps, mark->refs, save->payload) == 0 &&
           history_step_ids_to_streams(&h->recovery_points, mark->refs, save->payload) == 0;
}

} // namespace

ErrorCode history_save_mark_commit(HistorySaveJob* job)
{
    CanvasHistory* h = job->canvas ? job->canvas->history : nullptr;
    HistorySession* mark = job->mark;
    if (!h || !mark) return 0;
    HistorySession* previous = (HistorySession*)h->saved_points.first;
    history_write_name_file(h->folder, job->file_name ? job->file_name : L"", job->path, true);
    job->mark = nullptr;
    StepList::append(&h->saved_points, mark);
    bool kept = history_disk_kept(h);
    bool ok = true;
    HistoryAction* save = history_action_create(HAT_CVSAVE);
    if (!save) {
        ok = false;
    } else {
        history_session_add_action(mark, save);
        if (save_fill && h->canvas) save_fill(h->canvas, save);
    }
    if (ok && kept) {
        if (job->file_type == 1 && !reference_steps(h, mark, save)) ok = false;
        if (ok && history_add_thumbnail_mark(h, mark)) ok = false;
        if (ok) history_info_set_path(h, job->path);
    }
    if (!ok) {
        StepList::remove(&h->saved_points, mark);
        history_release_step(h, mark);
        BgtaskLockGuard g;
        history_hand_over_releases(h);
        bgtask_schedule(h);
        return HISTORY_ERR_NOMEM;
    }
    if (previous) {
        StepList::remove(&h->saved_points, previous);
        history_release_step(h, previous);
    }
    history_mark_current_saves(h, mark->parent_id);
    if (kept) {
        history_release_loaded_refs(h, false);
        history_session_seal(mark);
        {
            BgtaskLockGuard g;
            history_hand_over_releases(h);
            StepQueueList::append(&h->write_queue, mark);
            mark->on_write_queue = 1;
            bgtask_schedule(h);
        }
        history_queue_thumbnail_close(h, true);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Expiry.

u64 history_keep_period(i32 hours)
{
    const u64 hour = 36000000000ull;
    if (hours <= 0) return 0;
    // Longer than the clock has run: nothing would ever be old enough.
    if ((u64)hours > 0x7fffffffffffffffull / hour) return 0;
    return (u64)hours * hour;
}

bool history_expire_folder(const wchar_t* name, u64 now, u64 period)
{
    if (!period) return false;
    SYSTEMTIME t;
    u32 id;
    if (!history_parse_folder_name(name, &t, &id)) return false;
    FileFind* find = nullptr;
    if (file_find_first_f(&find, L"%s\\%s\\*", history_store_root(), name)) return false;
    u32 steps = 0, points = 0;
    u64 newest = 0;
    WIN32_FIND_DATAW d;
    while (!file_find_next(find, &d)) {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        u64 sid, pid;
        i64 seq;
        wchar_t letter;
        if (!history_parse_step_name(d.cFileName, &sid, &pid, &seq, &letter) || letter == L't') continue;
        if (history_step_kind_type(letter) < 0) continue;
        steps++;
        if (letter == L'a') points++;
        u64 w = filetime_u64(d.ftLastWriteTime);
        if (w > newest) newest = w;
    }
    file_find_close(&find);
    // Nothing in it can be restored.
    if (!steps || !points) return history_delete_folder(name) == 0;
    // Only normally closed histories expire; a run that ended abnormally,
    // or an info file that cannot be read, keeps the folder for recovery.
    HistoryInfoRecord info;
    if (history_info_read(name, &info) || !info.closed) return false;
    // A file time in the future (a clock set back) is never old.
    if (newest > now || now - newest < period) return false;
    return history_delete_folder(name) == 0;
}

void history_expire_folders()
{
    u64 period = history_keep_period(settings.keepper);
    if (!period || !history_store_root()[0]) return;
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    u64 now = filetime_u64(ft);
    FileFind* find = nullptr;
    ErrorCode e = file_find_first_f(&find, L"%s\\*", history_store_root());
    if (e) {
        if (e != ERROR_PATH_NOT_FOUND && e != ERROR_FILE_NOT_FOUND) err_sys(e);
        return;
    }
    WIN32_FIND_DATAW d;
    while (!file_find_next(find, &d))
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) history_expire_folder(d.cFileName, now, period);
    file_find_close(&find);
}
