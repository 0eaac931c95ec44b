// Canvas save and load jobs.
#include "fileio/canvasjob.h"

#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/session.h"
#include "fileio/backup.h"
#include "fileio/filejob.h"
#include "fileio/imgfile.h"
#include "fileio/nev2.h"
#include "fileio/pendingops.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/progress.h"
#include "foundation/wsb.h"
#include "history/docstore.h"
#include "history/history.h"
#include "history/rcvindex.h"

// Saves and loads a canvas inside a session whose data is a FileJob, and takes up the history of a
// file just loaded. A save passes through backup, save point, writer, close and commit, with the
// save point's mark and ids kept in the job between these steps. The close divides it: an error up
// to then discards the mark and brings the old file back, while a later one leaves the new file in
// place. A load leaves its canvas in the job, where history_resume_from_file needs it. Until the
// shell sets the hooks, no box is shown, a save ends with a 200 ms pause and resuming is on.
CanvasJobHooks canvas_job_hooks = {nullptr, 200, 1};

namespace {

void report(const wchar_t* title, ErrorCode code, const wchar_t* path)
{
    if (canvas_job_hooks.report) canvas_job_hooks.report(title, 0, code, path);
}

// The result points into the path and lives only as long as it does: "C:\art\a.png" gives "a.png",
// and a path that ends in a separator gives an empty string.
const wchar_t* name_of(const wchar_t* path)
{
    const wchar_t* n = path;
    for (const wchar_t* p = path; *p; p++)
        if (*p == L'\\' || *p == L'/' || *p == L':') n = p + 1;
    return n;
}

// Built afresh for the begin, the commit and the discard of a save point, so the job has to carry
// the mark from one to the next. The path and the file name are borrowed from the job.
HistorySaveJob save_mark_of(FileJob* job)
{
    HistorySaveJob h = {};
    h.canvas = job->canvas;
    h.path = job->path;
    h.file_name = name_of(job->path);
    h.file_type = job->file_type;
    h.mark = job->history_session;
    memcpy(h.folder, job->history_folder, sizeof(h.folder));
    memcpy(h.uuid, job->history_id, 16);
    h.mark_id = job->history_step_id;
    return h;
}

// After a failure before the new file was complete: the partial file goes
// (when the writer ran), the backup comes back; what fails now is queued for
// later.
void restore_after_failure(FileJob* job, const wchar_t* backup, bool backed_up, bool writing)
{
    // The handle goes first, since an open file can block its own deletion and the move of the
    // backup onto its name. The delete is also queued before the rename, because the backup needs
    // that name to be free.
    file_close(&job->file);
    if (writing && file_is_file(job->path) == 1 && file_delete(job->path))
        pending_delete(&job->pending_ops, job->path);
    if (backed_up && file_move(backup, job->path, MOVEFILE_WRITE_THROUGH))
        pending_rename(&job->pending_ops, backup, job->path);
}

} // namespace

int canvas_save_job(Session* session)
{
    FileJob* job = static_cast<FileJob*>(session->data);
    Canvas* c = job->canvas;
    // Pending edits have to be in the canvas before the save point and the writer take its state.
    canvas_commit_pending(c);
    progress_init(&job->progress, nullptr, MSG_SAVING_CANVAS);
    wchar_t backup[FILE_JOB_PATH_MAX] = {};
    u8 backed_up = 0;
    WIN32_FIND_DATAW found = {};
    bool complete = false;
    ErrorCode e = backup_existing_file(job, backup, &backed_up, &found);
    // The save point is made before the writer runs and written only once
    // the file is complete.
    if (!e && c->history) {
        HistorySaveJob h = save_mark_of(job);
        if (history_save_mark_begin(&h)) e = STREAM_ERR_NOMEM;
        // Taken over even when the begin failed, so that the discard below gets whatever mark it
        // left.
        job->history_session = h.mark;
        if (!e && history_disk_kept(c->history) && job->file_type == FILE_TYPE_NEV2) {
            // Set before the writer runs; history_resume_from_file looks for the history by these
            // same three fields after a load.
            memcpy(job->history_folder, h.folder, sizeof(job->history_folder));
            memcpy(job->history_id, h.uuid, 16);
            job->history_step_id = h.mark_id;
        }
    }
    // From here a file at the path is the new one (the old one is the backup).
    const bool writing = !e;
    if (!e) e = image_file_write(job, job->path);
    if (!e) {
        progress_finish(&job->progress);
        e = file_set_buffered(job->file, 0);
    }
    // The new file keeps the creation time of the one it replaces; the null arguments leave the
    // other two times alone. This needs the handle, so it comes before the close.
    if (!e && backed_up) e = file_set_times(job->file, &found.ftCreationTime, nullptr, nullptr);
    if (!e) e = file_close(&job->file);
    if (!e) {
        complete = true;
        // An export leaves the canvas's document path and saved file type as they were and only
        // remembers the options used.
        if (!job->export_copy) {
            canvas_set_document_path(c, job->path);
            if (job->history_session) {
                HistorySaveJob h = save_mark_of(job);
                // A failed commit is reported and returns -1, but complete is already true: the
                // new file stays and the backup is still removed.
                e = history_save_mark_commit(&h);
                job->history_session = h.mark;
            }
            c->saved_file_type = job->file_type;
            memcpy(c->saved_file_options, job->file_options, sizeof(c->saved_file_options));
        } else {
            memcpy(c->exported_file_options, job->file_options, sizeof(c->exported_file_options));
        }
    }
    if (complete && backed_up && file_delete(backup)) pending_delete(&job->pending_ops, backup);
    if (e) {
        report(CANVAS_SAVE_FAILED, e, job->path);
        if (!complete) {
            HistorySaveJob h = save_mark_of(job);
            history_save_mark_discard(&h);
            job->history_session = nullptr;
            // The old file may have been moved aside before the save point
            // failed: it comes back even when the writer never ran.
            restore_after_failure(job, backup, backed_up, writing);
        }
        return -1;
    }
    if (const u32 wait = canvas_job_hooks.save_end_wait) Sleep(wait < 1000 ? wait : 1000);
    return 0;
}

int canvas_load_job(Session* session)
{
    FileJob* job = static_cast<FileJob*>(session->data);
    progress_init(&job->progress, nullptr, MSG_LOADING_CANVAS);
    ErrorCode e = image_file_read(job, job->path);
    // A reader that succeeds without a canvas or without a layer counts as failed, so the code
    // below can rely on job->canvas.
    if (!e && (!job->canvas || !job->canvas->layers.first)) e = Error_Internal;
    if (e) {
        report(CANVAS_OPEN_FAILED, e, job->path);
        return -1;
    }
    memcpy(job->canvas->saved_file_options, job->file_options, sizeof(job->canvas->saved_file_options));
    progress_finish(&job->progress);
    canvas_prepare_loaded(job->canvas);
    return 0;
}

int history_resume_from_file(Session* session)
{
    FileJob* job = static_cast<FileJob*>(session->data);
    // These refusals, like the one for a folder in use, show no box; the caller just goes on
    // without the old history.
    if (!canvas_job_hooks.resume_history || job->history_marker != 255 || !job->canvas) return -1;
    RecoveryJob r = {};
    memcpy(r.folder, job->history_folder, sizeof(r.folder));
    // Forces an end on the copied name, so it is read as at most 31 characters.
    r.folder[31] = 0;
    memcpy(r.uuid, job->history_id, 16);
    r.point_id = job->history_step_id;
    r.mode = RECOVERY_MODE_RESUME;
    r.auto_redo = job->auto_redo;
    r.canvas = job->canvas;
    r.path = job->path;
    r.file_type = job->file_type;
    if (recovery_folder_in_use(&r)) return -1;
    const ErrorCode e = recovery_load_job(&r);
    if (!e) {
        job->history = r.history;
        if (canvas_job_hooks.report) canvas_job_hooks.report(nullptr, MSG_HISTORY_RESUMED, 0, job->path);
        return 0;
    }
    // A folder or saved point that is gone only means that there is nothing to resume, so no box
    // is shown for it.
    if (e != ERROR_PATH_NOT_FOUND && e != HISTORY_ERR_SAVED_MISSING) report(CANVAS_HISTORY_FAILED, e, job->path);
    return -1;
}

ErrorCode canvas_file_load_for_history(RecoveryJob* r, const wchar_t* path, Canvas** out)
{
    *out = nullptr;
    FileJob job;
    file_job_init(&job);
    wsb_copy(job.path, FILE_JOB_PATH_MAX, path);
    // The type only fills in the job; the own reader runs whatever it is.
    job.file_type = r->file_type ? r->file_type : FILE_TYPE_NEV2;
    ErrorCode e = nev2_read(&job, path);
    if (!e) e = job.canvas ? 0 : Error_Internal;
    if (e) canvas_destroy(&job.canvas);
    *out = job.canvas;
    // The canvas now belongs to the caller; cleared here so that releasing the job cannot reach
    // it.
    job.canvas = nullptr;
    file_job_release(&job);
    return e;
}

// canvas_file_module_exit undoes these five registrations one by one, so an entry added here needs
// its counterpart there.
void canvas_file_module_init()
{
    image_file_readers[FILE_TYPE_NEV2] = nev2_read;
    image_file_writers[FILE_TYPE_NEV2] = nev2_write;
    thumbnail_readers[FILE_TYPE_NEV2] = {nev2_thumb_check, nev2_thumb_read_memory, nev2_thumb_read_file};
    history_set_saved_file_match(nev2_match_history);
    recovery_set_file_loader(canvas_file_load_for_history);
}

void canvas_file_module_exit()
{
    image_file_readers[FILE_TYPE_NEV2] = nullptr;
    image_file_writers[FILE_TYPE_NEV2] = nullptr;
    thumbnail_readers[FILE_TYPE_NEV2] = {};
    history_set_saved_file_match(nullptr);
    recovery_set_file_loader(nullptr);
}
