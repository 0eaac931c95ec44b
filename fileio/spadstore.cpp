// Scratch pads as assets: select (load when needed), save when changed, free.
#include <cstring>

#include <windows.h>

#include "brush/asset.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/session.h"
#include "fileio/backup.h"
#include "fileio/codebatch.h"
#include "fileio/filejob.h"
#include "foundation/setfile.h"
#include "fileio/spad.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/sys.h"
#include "foundation/wsb.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/refresh.h"

// Connects pad files to asset items, loading a pad on first selection, saving it when changed and
// freeing it with its history. The interface functions put a FileJob on the stack and hand it to a
// session, whose work function calls spad_load or spad_save. A loaded canvas belongs to the job
// until select_reply moves it to the item. The spad_current variables describe the selected pad,
// and spad_restored with spad_saved_step decide whether it needs saving.
SpadHooks spad_hooks;
Canvas* spad_current_canvas = nullptr;
u32 spad_current_group = 0;
u32 spad_current_id = (u32)-1;

namespace {

constexpr u32 kSpadResolution = 1857713; // 72 pixels per inch
constexpr u32 kSpadBackground = 0xFF808080u;

// Returns the part after the last backslash, or the whole path without one. The result points into
// the item's path and is not a copy.
const wchar_t* name_of(const AssetItem* item)
{
    const wchar_t* s = wcsrchr(item->path, L'\\');
    return s ? s + 1 : item->path;
}

// Errors after which the safety copy may be tried: missing, broken or not a pad. Others, such as
// Error_FioSpadNewVer, stop the load, so a pad from a newer version is not replaced by an older
// copy or an empty one.
bool fallback_code(ErrorCode e)
{
    return e == ERROR_FILE_NOT_FOUND || e == FILE_ERR_BROKEN || e == Error_FioSpadSignature;
}

void error_box(ErrorCode code, const wchar_t* path)
{
    if (spad_hooks.error_box) spad_hooks.error_box(Errdsc_AddAssetSpad, code, path);
}

} // namespace

// Has to run before spad_load, which creates the canvas from this job and takes the name from
// document_path. Sizes that are missing or not positive become 512 by 768.
void spad_job_format(FileJob* job, const wchar_t* name)
{
    CanvasFormat& f = job->format;
    memset(&f, 0, sizeof(f));
    f.color_mode = 0;
    f.background_mode = 1;
    const i32 w = spad_hooks.view_width ? spad_hooks.view_width() : 0;
    const i32 h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    f.width = w > 0 ? w : 512;
    f.height = h > 0 ? h : 768;
    f.resolution = kSpadResolution;
    job->background_colour = kSpadBackground;
    wsb_copy(job->document_path, FILE_JOB_PATH_MAX, name);
}

ErrorCode spad_add_empty_layer(Canvas* canvas)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(canvas, &p, LAYER_CREATE_DEFAULT_NAME);
    if (!l) return Error_Memory;
    canvas_layer_insert(canvas, nullptr, l);
    canvas_set_current_layer(canvas, l);
    return 0;
}

// A restored or newly made pad counts as changed even when no step was added, so it gets written
// to its main file.
bool spad_needs_save(const Canvas* c) { return c && (c->spad_restored || c->current_step_id != c->spad_saved_step); }

// Tries the main file, then the safety copy, then starts an empty pad. On failure the canvas may
// still be in the job, and load_work frees it.
int spad_load(FileJob* job, const wchar_t* name)
{
    wchar_t main_path[FILE_JOB_PATH_MAX], bak_path[FILE_JOB_PATH_MAX];
    wsb_format(main_path, FILE_JOB_PATH_MAX, L"%s\\%s.nevspad", spad_folder(), name);
    wsb_format(bak_path, FILE_JOB_PATH_MAX, L"%s\\bak\\%s.nevspad", spad_folder(), name);
    // The cast needs FileJob to begin with the same fields as CanvasCreateParams.
    job->canvas = canvas_create((const CanvasCreateParams*)job, CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_SELECTION);
    if (!job->canvas) {
        error_box(Error_Memory, main_path);
        return -1;
    }
    Canvas* c = job->canvas;
    c->scratch_pad = 1;
    const ErrorCode first = spad_read(job, main_path);
    if (first) {
        if (!fallback_code(first)) {
            data_file_error_reply(nullptr, main_path, first);
            return -1;
        }
        file_job_release(job);
        const ErrorCode second = spad_read(job, bak_path);
        if (!second) {
            c->spad_restored = 1;
            data_file_error_reply(nullptr, bak_path, 0);
        } else if (fallback_code(second)) {
            c->spad_restored = 1;
            // Both files missing simply means a new pad, so nothing is reported. In other cases
            // the unusable copy is deleted and the user told.
            if (!(first == ERROR_FILE_NOT_FOUND && second == ERROR_FILE_NOT_FOUND)) {
                file_delete_if_exists(L"%s", bak_path);
                data_file_error_reply(nullptr, bak_path, second);
            }
            if (ErrorCode e = spad_add_empty_layer(c)) {
                error_box(e, main_path);
                return -1;
            }
            // A new pad gets the current time; select_reply stores it in the item, and later saves
            // give it to the file.
            job->spad_time = sys_time_now();
        } else {
            data_file_error_reply(nullptr, bak_path, second);
            return -1;
        }
    }
    canvas_prepare_loaded(c);
    HistoryOpenParams hp = {c, L"", name, 0};
    if (ErrorCode e = history_open_for_document(&hp, false, false)) {
        error_box(e, main_path);
        return -1;
    }
    history_update_modified_state(c);
    // Taken once the history is open, so the freshly loaded state is the one later steps are
    // compared with.
    c->spad_saved_step = c->current_step_id;
    return 0;
}

// The backup is rotated before the write, and the history mark is begun before it and committed
// only after it succeeds. When a step fails, spad_saved_step stays as it was, so the pad still
// counts as changed.
int spad_save(FileJob* job, const wchar_t* name)
{
    Canvas* c = job->canvas;
    if (!spad_needs_save(c)) return 0;
    wchar_t main_path[FILE_JOB_PATH_MAX], bak_path[FILE_JOB_PATH_MAX];
    wsb_format(main_path, FILE_JOB_PATH_MAX, L"%s\\%s.nevspad", spad_folder(), name);
    wsb_format(bak_path, FILE_JOB_PATH_MAX, L"%s\\bak\\%s.nevspad", spad_folder(), name);
    // Data restored from the safety copy keeps it: the broken file is overwritten.
    if (settings_file_rotate_backup(main_path, bak_path, c->spad_restored)) return -1;
    HistorySaveJob h = {};
    h.canvas = c;
    h.path = main_path;
    h.file_name = wcsrchr(main_path, L'\\') + 1;
    if (c->history && history_save_mark_begin(&h)) return -1;
    if (ErrorCode e = spad_write(job, main_path, job->spad_time)) {
        // The main file is broken now and the safety copy is the last good
        // one: the next save must not replace it with the broken file.
        c->spad_restored = 1;
        if (c->history) history_save_mark_discard(&h);
        file_error(e, main_path);
        return -1;
    }
    if (c->history && history_save_mark_commit(&h)) return -1;
    c->spad_restored = 0;
    if (c->history) history_update_modified_state(c);
    c->spad_saved_step = c->current_step_id;
    return 0;
}

// Pending edits are committed and the history flushed and closed while the canvas still exists.
// Only the local pointer is passed on to canvas_destroy, so callers have to drop their own.
void spad_canvas_free(Canvas* canvas)
{
    if (!canvas) return;
    canvas_commit_pending(canvas);
    if (canvas->history) {
        history_flush_to_disk(canvas);
        history_close_for_document(canvas->history);
        canvas->history = nullptr;
    }
    canvas_destroy(&canvas);
}

// ---- user-interface thread ----

namespace {

void select_reply(Session* s, u32)
{
    auto* job = (FileJob*)s->data;
    auto* item = (AssetItem*)job->asset_item;
    Canvas* shown = nullptr;
    if (item) {
        // Ownership moves here: clearing job->canvas keeps load_work from freeing what the item
        // now holds.
        if (!item->data && job->canvas) {
            item->data = job->canvas;
            item->release = spad_free;
            job->canvas = nullptr;
        }
        item->status = 0;
        // spad_select put the item's own time in the job, so this changes it only for a newly made
        // pad.
        item->time = job->spad_time;
        if (spad_hooks.name_changed) spad_hooks.name_changed(name_of(item));
        spad_current_group = item->group ? item->group->id : 0;
        spad_current_id = item->id;
        shown = (Canvas*)item->data;
    } else {
        if (spad_hooks.name_changed) spad_hooks.name_changed(L"");
        spad_current_group = 0;
        spad_current_id = (u32)-1;
    }
    spad_current_canvas = shown;
    if (spad_hooks.view_set_canvas) spad_hooks.view_set_canvas(shown);
    if (spad_hooks.refresh_ui) spad_hooks.refresh_ui(shown);
}

void load_work(Session* s)
{
    auto* job = (FileJob*)s->data;
    // Waits for the reply, because job->canvas is examined next to see whether the item took it. A
    // failed load posts no reply, and the previous pad stays current.
    if (spad_load(job, job->document_path) == 0) session_post_reply_wait(s, select_reply);
    // A canvas the reply did not take is dropped with its history.
    if (job->canvas) {
        Canvas* c = job->canvas;
        job->canvas = nullptr;
        spad_canvas_free(c);
    }
    file_job_release(job);
}

void save_work(Session* s)
{
    auto* job = (FileJob*)s->data;
    // Pending edits are committed first, so that spad_save compares and writes the final state.
    canvas_commit_pending(job->canvas);
    spad_save(job, job->document_path);
    job->canvas = nullptr; // the item's
    file_job_release(job);
}

// The session data here is the canvas itself, not a FileJob as in the other work functions.
void free_work(Session* s) { spad_canvas_free((Canvas*)s->data); }

} // namespace

// The item's data decides the route: a pad not yet loaded goes through load_work, while a loaded
// one, or null for no pad, needs only select_reply.
void spad_select(AssetItem* item)
{
    FileJob job;
    file_job_init(&job);
    job.asset_item = item;
    if (item) job.spad_time = item->time;
    if (item && !item->data) {
        spad_job_format(&job, name_of(item));
        session_run_sync_modal_default(load_work, nullptr, nullptr, nullptr, &job);
        return;
    }
    session_run_sync(nullptr, nullptr, select_reply, nullptr, &job);
}

void spad_save_if_modified(AssetItem* item)
{
    auto* c = item ? (Canvas*)item->data : nullptr;
    if (!c || !spad_needs_save(c)) return;
    FileJob job;
    file_job_init(&job);
    job.canvas = c;
    wsb_copy(job.document_path, FILE_JOB_PATH_MAX, name_of(item));
    // Saving creates the file anew, so the pad's time is passed along to become its creation time
    // again.
    job.spad_time = item->time;
    session_run_sync_modal_default(save_work, nullptr, nullptr, nullptr, &job);
}

void spad_free(void* data)
{
    auto* c = (Canvas*)data;
    if (!c) return;
    session_cancel_pending(0, c);
    // The view shows the current pad: it lets go before the canvas goes.
    if (c == spad_current_canvas) {
        spad_current_canvas = nullptr;
        if (spad_hooks.view_set_canvas) spad_hooks.view_set_canvas(nullptr);
    }
    // Already inside sync work, or with no session system running, the canvas is freed directly
    // instead of through another session.
    if (session_in_sync_work() || !session_system_running()) {
        spad_canvas_free(c);
        return;
    }
    session_run_sync(free_work, nullptr, nullptr, nullptr, c);
}
