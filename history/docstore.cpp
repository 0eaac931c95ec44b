// Opening and closing a canvas's history folder, and expiring closed folders.
#include "history/docstore.h"

#include <rpc.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/filefind.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/memstream.h"
#include "foundation/wsb.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/rcvindex.h"
#include "history/rcvpoint.h"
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
    // Steps go to the thread only with their tiles settled: the idle flush
    // rewrites a pending entry in place and may free the block it names.
    if (const BgtaskHooks* k = bgtask_hooks(); k->commit_pending) k->commit_pending(job->canvas);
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
    // The file holds the canvas as it is: with undone steps waiting for
    // Redo that is the step before the redo cursor, not the newest step.
    HistorySession* current = history_undo_target(h);
    mark->parent_id = current ? current->step_id : h->base_step_id;
    // "_info.dat" records the newest step at the save: the recovery list
    // tells by it whether anything was done after the save.
    mark->save_extra = last ? last->step_id : h->base_step_id;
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
        // The file just written names this mark: it goes to disk now, not
        // when later work or the close next wakes the thread (a run killed
        // meanwhile left a file whose history could not be taken up).
        bgtask_wake();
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

namespace {

bool old_enough(const HistorySession* s, u64 now, u64 period)
{
    // A file time in the future (a clock set back) is never old.
    const u64 t = (u64)s->file_time;
    return t <= now && now - t >= period;
}

// Drops one reference of an index node; at zero the node's files go on the
// delete list, and a branch's oldest member lets go of the chain it forks
// from.
void release_node(CanvasHistory* x, HistorySession* s, std::vector<HistorySession*>& dead)
{
    if (!s || s->node_kind == NODE_PLACEHOLDER || s->node_kind == NODE_BRANCH_HEAD || s->refcount <= 0) return;
    if (--s->refcount > 0) return;
    dead.push_back(s);
    if (s->branch && s == history_branch_oldest(s->branch) && s->tree_up) {
        HistorySession* up = s->tree_up;
        // The fork source and its ancestors held one reference for this
        // branch; a cycle of names ends the walk.
        std::set<HistorySession*> seen;
        for (HistorySession* a = up; a && a->node_kind != NODE_PLACEHOLDER && seen.insert(a).second;) {
            if (a->node_kind == NODE_STEP || a->node_kind == NODE_RECOVERY_POINT) {
                if (--a->refcount == 0) dead.push_back(a);
            }
            a = step_hash_find(&x->by_step_id, a->parent_id);
        }
    }
}

void delete_node_files(CanvasHistory* x, HistorySession* s)
{
    wchar_t path[FILE_PATH_MAX + 8];
    if (history_step_path(x, s, true, path, NEV_COUNTOF(path))) file_delete(path);
    if (s->thumb && step_thumbnail_path(x, s->thumb, path, NEV_COUNTOF(path))) file_delete(path);
}

// Part files no remaining recovery point names are deleted; when a remaining
// point cannot be read, every part stays.
void delete_unused_parts(CanvasHistory* x, const std::vector<HistorySession*>& dead)
{
    std::set<std::pair<u64, u32>> used;
    for (auto* rp = (HistorySession*)x->scan_recovery_points.first; rp; rp = rp->scan_next) {
        if (std::find(dead.begin(), dead.end(), rp) != dead.end()) continue;
        if (history_step_read_header(x, rp) || rp->invalid || history_step_read_records(x, rp) ||
            history_step_read_payloads(x, rp, nullptr))
            return;
        HistoryAction* create = history_find_action(rp, HAT_CVCREATE);
        u64 size = 0;
        if (!create || !create->payload || memstream_get_size(create->payload, &size)) return;
        memstream_seek(create->payload, 0, STREAM_ORIGIN_SET);
        for (u64 i = 0; i + 32 <= size; i += 32) {
            RecoveryPointEntry e;
            if (memstream_read(create->payload, &e, sizeof(e))) return;
            used.insert({e.props_stamp, e.layer_id});
            used.insert({e.content_stamp, e.layer_id});
        }
    }
    for (ListHead* l : {&x->scan_props, &x->scan_contents})
        for (auto* s = (HistorySession*)l->first; s; s = s->scan_next)
            if (!used.count({s->step_id, (u32)s->parent_id})) delete_node_files(x, s);
}

} // namespace

bool history_expire_folder(const wchar_t* name, u64 now, u64 period)
{
    if (!period) return false;
    SYSTEMTIME t;
    u32 id;
    if (!history_parse_folder_name(name, &t, &id)) return false;
    CanvasHistory* x = nullptr;
    ErrorCode e = history_folder_index_for_expiry(&x, name);
    // Nothing in it can be restored.
    if (e == HISTORY_ERR_NO_STEPS) return history_delete_folder(name) == 0;
    // Only normally closed histories expire; a run that ended abnormally,
    // or a folder that cannot be read, keeps the folder for recovery.
    if (e) return false;
    if (!x->info || !x->info[INFO_CLOSED]) {
        history_index_free(&x);
        return false;
    }
    std::vector<HistorySession*> dead;
    for (auto* b = (HistorySession*)x->branch_nodes.first; b; b = b->scan_next) {
        std::vector<HistorySession*> members;
        for (auto* m = (HistorySession*)b->children.first; m; m = m->child_next)
            if (m->node_kind != NODE_PLACEHOLDER) members.push_back(m);
        if (members.empty()) continue;
        size_t from = members.size();
        if (old_enough(members[0], now, period)) {
            from = 0;
        } else {
            // Keep the two newest recovery points and what follows them.
            size_t k = 0;
            for (int points = 0; points < 2 && k < members.size(); points++) {
                while (k < members.size() && members[k]->node_kind != NODE_RECOVERY_POINT) k++;
                if (k < members.size()) k++; // one node past the point
            }
            if (k < members.size() && k > 0 && old_enough(members[k], now, period) &&
                (members[k]->node_kind == NODE_STEP || members[k]->node_kind == NODE_RECOVERY_POINT))
                from = k;
        }
        for (size_t i = from; i < members.size(); i++) release_node(x, members[i], dead);
    }
    // Saved points whose file no longer carries this history.
    for (auto* m = (HistorySession*)x->scan_saved_points.first; m; m = m->scan_next)
        if (m->orphan && m->tool_id == HISTORY_TOOL_NEV2 && old_enough(m, now, period)) dead.push_back(m);
    bool any_point = false;
    for (auto* rp = (HistorySession*)x->scan_recovery_points.first; rp && !any_point; rp = rp->scan_next)
        any_point = std::find(dead.begin(), dead.end(), rp) == dead.end();
    bool deleted = false;
    if (!any_point) {
        deleted = history_delete_folder(name) == 0;
    } else {
        for (HistorySession* s : dead) delete_node_files(x, s);
        if (!dead.empty()) delete_unused_parts(x, dead);
    }
    history_index_free(&x);
    return deleted;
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
