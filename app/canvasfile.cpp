/*
 * Opens, saves, exports, recovers and closes canvases, and connects the view windows to those
 * operations. A user-interface call fills a FileJob, runs a session body on it synchronously and
 * then reads job->succeeded. The body does the reading, writing and history work, and posts
 * replies that it waits for when windows, titles, panels or the recent list must change. The kept
 * list and app_current_canvas tie these steps together: a canvas enters the list when its display
 * path is set or its view is opened, and leaves it before it is destroyed. Menu commands arrive
 * through file_command_dispatch.
 */
#include "app/canvasfile.h"
#include "app/toolpages.h"
#include "app/progress.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/xformcmds.h"
#include "app/keys.h"
#include "app/notice.h"
#include "app/recent.h"
#include "app/settings.h"
#include "app/toolhooks.h"
#include "app/uitext.h"
#include "app/viewhooks.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/session.h"
#include "fileio/canvasjob.h"
#include "fileio/exportcomp.h"
#include "fileio/filejob.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/jpegenc.h"
#include "fileio/pendingops.h"
#include "fileviewer/pathdialogs.h"
#include "ui/cvwin.h"
#include "ui/docwin.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/memmap.h"
#include "foundation/wsb.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/rcvindex.h"
#include "history/rcvlist.h"
#include "history/refresh.h"
#include "history/store.h"
#include "ui/layerpanel.h"
#include "ui/recoverdlg.h"
#include "ui/saveimage.h"
#include "view/navigator.h"
#include "view/viewwin.h"

#include <wchar.h>

#include <memory>

// Optional replacements for the dialogs. choose_open, choose_save and save_options each test their
// own pointer here and fall back to the built-in dialog when it is null.
CanvasFileUi canvas_file_ui;

namespace {

// ---------------------------------------------------------------------------
// The kept canvases (until the view windows exist).

struct KeptCanvas {
    // Entries are allocated zeroed, so a new one starts with file kind 0 and an empty display path
    // until a reply fills them in.
    KeptCanvas* next;
    KeptCanvas* prev;
    // Not owned: kept_forget frees the entry and leaves the canvas to its caller. kept_add looks
    // for an existing entry first, so a canvas has at most one.
    Canvas* canvas;
    u32 file_kind;
    wchar_t display_path[CANVAS_PATH_MAX];
};
// Kept in the order of adding, so kept.last is the newest entry; kept_forget relies on this to
// pick the next current canvas.
TypedCountedListHead<KeptCanvas> kept;

KeptCanvas* kept_of(const Canvas* canvas)
{
    for (KeptCanvas* k = kept.first; k; k = k->next)
        if (k->canvas == canvas) return k;
    return nullptr;
}

// Returns the existing entry when there is one, so the load reply and the view opening may both
// call it. Null means the allocation failed.
KeptCanvas* kept_add(Canvas* canvas)
{
    if (KeptCanvas* k = kept_of(canvas)) return k;
    auto* k = static_cast<KeptCanvas*>(mem_alloc_zero(sizeof(KeptCanvas)));
    if (k) list_append(reinterpret_cast<CountedListHead*>(&kept), k);
    if (k) k->canvas = canvas;
    return k;
}

// Forgets the canvas's windows; the newest other canvas becomes current.
void kept_forget(Canvas* canvas)
{
    if (KeptCanvas* k = kept_of(canvas)) {
        list_remove(reinterpret_cast<CountedListHead*>(&kept), k);
        mem_free(k);
    }
    // The entry is already out of the list here, so kept.last cannot be the canvas being closed.
    // With A, B and C kept and C current, closing C makes B current; closing A or B changes
    // nothing on screen.
    if (app_current_canvas == canvas) {
        app_current_canvas = kept.last ? kept.last->canvas : nullptr;
        window_title_update(app_current_canvas);
        // The panels show the canvas now current, or nothing.
        if (app_current_canvas) docwin_refresh_canvas(app_current_canvas);
        else layer_panel_canvas_refreshed(nullptr);
    }
}

// A canvas is destroyed together with its history.
void canvas_destroy_closed(Canvas* canvas)
{
    // Comes first, while the canvas still exists, so that title and panels have moved to another
    // canvas before this one goes. The history is reached through the canvas and must therefore be
    // closed before canvas_destroy.
    kept_forget(canvas);
    if (canvas->history) {
        // A painted canvas's folder stays in the store for Recover Work; the
        // trace names it for the process tests, which remove their own.
        app_trace("history closed %S\\%S", history_store_root(), canvas->history->folder);
        history_close_for_document(canvas->history);
    }
    canvas_destroy(&canvas);
}

// A canvas shown in views goes with its last view (which calls the above).
void canvas_close_destroy(Canvas* canvas)
{
    // With views open the way is indirect: the views call view_shell.destroy_canvas, which is
    // views_destroy_canvas, and that ends in canvas_destroy_closed. Calling it directly here would
    // leave views pointing at a destroyed canvas.
    if (canvas->views.first) views_destroy_for_canvas(canvas);
    else canvas_destroy_closed(canvas);
}

// ---------------------------------------------------------------------------
// Helpers.

FileJob* job_of(Session* record) { return static_cast<FileJob*>(record->data); }

// Returns a pointer into path just after the last separator: "C:\art\a.psd" gives "a.psd", and so
// does "C:a.psd". A path that ends in a separator gives an empty string.
const wchar_t* name_of(const wchar_t* path)
{
    const wchar_t* n = path;
    for (const wchar_t* p = path; *p; p++)
        if (*p == L'\\' || *p == L'/' || *p == L':') n = p + 1;
    return n;
}

// ASCII letters compared without case, everything else as it is.
bool same_path(const wchar_t* a, const wchar_t* b)
{
    // Compares spelling, not files: "C:\Art\a.psd" equals "c:\art\A.PSD", while "a/b" and "a\b"
    // differ. The walk ends at the first difference or at the terminator both share.
    for (;; a++, b++) {
        wchar_t x = *a, y = *b;
        if (x >= L'a' && x <= L'z') x = (wchar_t)(x - 32);
        if (y >= L'a' && y <= L'z') y = (wchar_t)(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// The box of an unsupported extension says what could not be done.
void report_unsupported_path(const wchar_t* path, bool saving)
{
    if (saving) error_box_show_text(app_main_window, CANVAS_SAVE_FAILED, Error_FioUnknownExtension, path);
    else error_box_show(app_main_window, ui_text_id(L"Errdsc_CanvasOpen"), Error_FioUnknownExtension, path);
}

// Sets the path, or reports the unsupported extension: false then. A path
// without a known type cannot be opened or saved either.
bool job_set_path_or_report(FileJob* job, const wchar_t* path, bool saving)
{
    // file_job_set_path_or_report has shown its own box when it fails, so only the case of an
    // accepted path with FILE_TYPE_NONE is reported below.
    if (file_job_set_path_or_report(job, path, saving) != 0) return false;
    if (job->file_type != FILE_TYPE_NONE) return true;
    report_unsupported_path(path, saving);
    return false;
}

// The interface text of the key, or the English text when the table lacks it.
const wchar_t* text_of(const wchar_t* key, const wchar_t* english)
{
    // Null, an empty text and the key itself handed back all count as missing from the table.
    const wchar_t* t = ui_text(key);
    return t && *t && wcscmp(t, key) != 0 ? t : english;
}

// The file's body keeps the job's pending file operations for the caller.
void job_release_keeping_retries(FileJob* job)
{
    // The list head is set aside and the job's copy emptied, so file_job_release finds no
    // operations to dispose of. canvas_save_run submits and frees them after the session.
    CountedListHead retries = job->pending_ops;
    job->pending_ops = {};
    file_job_release(job);
    job->pending_ops = retries;
}

// 1 means confirmed. A replacement in canvas_file_ui takes precedence, and file_viewer then has no
// effect.
int choose_open(const wchar_t* title, const wchar_t* initial, PathList* out, bool file_viewer)
{
    if (canvas_file_ui.choose_open) return canvas_file_ui.choose_open(title, initial, out);
    return file_viewer ? file_viewer_open(app_main_window, title, initial, out)
                       : sys_open_dialog(app_main_window, title, initial, out);
}

// A non-null extension marks an export, which selects the file viewer's export dialog instead of
// its save dialog.
int choose_save(const wchar_t* title, const wchar_t* extension, wchar_t* path, bool file_viewer)
{
    if (canvas_file_ui.choose_save) return canvas_file_ui.choose_save(title, extension, path);
    if (file_viewer)
        return extension ? file_viewer_export(app_main_window, title, path) : file_viewer_save(app_main_window, title, path);
    return sys_save_dialog(app_main_window, title, extension, path);
}

// A JPEG frame header holds each side in 16 bits.
constexpr i32 k_jpeg_side_max = 65535;

// The JPEG options start from the last ones used and are kept when confirmed.
// A canvas too large for a JPEG is refused before any option is asked: the
// save could only fail after them (2, as a cancelled dialog).
int save_options(FileJob* job, StringId title)
{
    const bool jpeg = job->file_type == FILE_TYPE_JPEG;
    const Canvas* c = job->canvas;
    // A side of exactly 65535 passes and 65536 is refused. A job without a canvas skips the test.
    if (jpeg && c && (c->width > k_jpeg_side_max || c->height > k_jpeg_side_max)) {
        error_box_show_text(app_main_window,
                            app_text(L"Error_FioJpgHxV", L"The limit of Width or Height for JPEG format is 65535px."), 0,
                            nullptr);
        return 2;
    }
    if (jpeg) {
        // A stored quality above 100 is brought down to 100, so 250 starts the dialog at 100.
        job->jpeg_quality = app_settings.jpeg_quality <= 100 ? app_settings.jpeg_quality : 100;
        job->jpeg_chroma_h = app_settings.jpeg_dshorzf != 0;
        job->jpeg_chroma_v = app_settings.jpeg_dsvertf != 0;
    }
    // 1 means confirmed; the callers treat every other result as a cancelled save.
    const int r = canvas_file_ui.save_options ? canvas_file_ui.save_options(job, title)
                                              : save_image_dialog(app_main_window, job, title,
                                                                  &app_settings.savreso_smplmode);
    // Written back only after a confirmed JPEG dialog, so cancelling leaves the remembered options
    // as they were.
    if (r == 1 && jpeg) {
        app_settings.jpeg_quality = (u8)job->jpeg_quality;
        app_settings.jpeg_dshorzf = job->jpeg_chroma_h;
        app_settings.jpeg_dsvertf = job->jpeg_chroma_v;
    }
    return r;
}

// The start of a save dialog: the canvas's path, or its name.
void save_start_path(const Canvas* canvas, wchar_t* path)
{
    // path must have room for PATH_DIALOG_MAX characters. canvas_full_path leaves it empty for a
    // canvas without a folder, and the bare file name is used then.
    canvas_full_path(canvas, path, PATH_DIALOG_MAX);
    if (!path[0]) wsb_copy(path, PATH_DIALOG_MAX, canvas->file_name);
}

// Treats the FILE_TYPE values from BMP to TGA as one unbroken range, so a type whose value is put
// between them also gets the options dialog.
bool image_type(u32 type) { return type >= FILE_TYPE_BMP && type <= FILE_TYPE_TGA; }

// Save As and Save with the file viewer.
int save_with_dialog(Canvas* canvas, StringId title, bool file_viewer)
{
    // Path, file type and options are settled in that order before anything is written. A
    // cancelled dialog returns the same code as a failure.
    if (!canvas) return CANVAS_FILE_FAILED;
    FileJobPtr job = file_job_new();
    if (!job) return CANVAS_FILE_FAILED;
    wchar_t path[PATH_DIALOG_MAX];
    save_start_path(canvas, path);
    if (choose_save(msgtab_text(title), nullptr, path, file_viewer) != 1) return CANVAS_FILE_FAILED;
    job->canvas = canvas;
    // The options dialog starts from what the canvas keeps for saving; canvas_export takes
    // exported_file_options instead, so the two sets stay apart.
    memcpy(job->file_options, canvas->saved_file_options, sizeof(job->file_options));
    if (!job_set_path_or_report(job.get(), path, true)) return CANVAS_FILE_FAILED;
    if (image_type(job->file_type) && save_options(job.get(), title) != 1) return CANVAS_FILE_FAILED;
    return canvas_save_run(job.get());
}

// Leaves the moderation bypass on every way out of a save.
struct ModerationBypass {
    ModerationBypass() { mem_moderation_bypass(1); }
    ~ModerationBypass() { mem_moderation_bypass(0); }
};

void report_text_box(Session* session, const wchar_t* text, const wchar_t* path)
{
    (void)session;
    error_box_post_text(text, 0, path);
}

// Between two redo steps: the panels follow the canvas.
void auto_redo_between(void* data) { session_post_reply_wait(data, docwin_after_open); }

// The recovery's choice travels with its job.
struct RecoverJob {
    // Must stay the first member: canvas_recover_session reads the session data as a RecoverJob,
    // while the replies it posts read the same pointer as a FileJob through job_of.
    FileJob job;
    // This and the two fields below are only carried: recover_work_run copies them from the
    // dialog's choice, and canvas_recover_session passes them on to the RecoveryJob.
    u32 mode;
    u8 redo_stops;
    u64 redo_stop_id;
};

} // namespace

// The load and save bodies have already released the job's contents when this runs, so
// file_job_release has to accept a job released before.
void FileJobDeleter::operator()(FileJob* job) const
{
    file_job_release(job);
    mem_free(job);
}

// The pointer is empty when the allocation fails, which each caller tests. The memory has to go
// through file_job_init before the deleter may release it.
FileJobPtr file_job_new()
{
    auto* job = static_cast<FileJob*>(mem_alloc(sizeof(FileJob)));
    if (job) file_job_init(job);
    return FileJobPtr(job);
}

// Returns 0, or -1 after the box has been shown; a caller must not report the same failure again.
int file_job_set_path_or_report(FileJob* job, const wchar_t* path, bool saving)
{
    if (file_job_set_path(job, path) == 0) return 0;
    report_unsupported_path(path, saving);
    return -1;
}

// ---------------------------------------------------------------------------
// Kept canvases and titles.

void canvas_full_path(const Canvas* canvas, wchar_t* out, u32 n)
{
    // Cleared first, so a null canvas or one without a folder gives an empty string, which callers
    // read as "has no file yet". Folder and name are joined without a separator: the folder has to
    // end in its own, as in "C:\art\" and "a.psd".
    out[0] = 0;
    if (canvas && canvas->folder[0]) wsb_format(out, n, L"%s%s", canvas->folder, canvas->file_name);
}

bool canvas_has_changes(const Canvas* canvas)
{
    // Either bit is enough, so a change of settings alone also lets canvas_save write the file.
    return canvas && (canvas->save_state & (CANVAS_SAVE_UNSAVED | CANVAS_SAVE_SETTINGS)) != 0;
}

// The result is never null. It points into the kept entry and is valid until kept_forget frees
// that entry.
const wchar_t* canvas_display_path(const Canvas* canvas)
{
    const KeptCanvas* k = kept_of(canvas);
    return k ? k->display_path : L"";
}

// Tries the display path (unless fsyspathf is set), then the full path, then the bare file name.
// The result is true for a path and false for the bare name. The canvas must not be null, since
// the last step reads its name.
bool canvas_shown_name(const Canvas* canvas, wchar_t* out, u32 n)
{
    const wchar_t* shown = canvas_display_path(canvas);
    if (!app_settings.fsyspathf && *shown) {
        wsb_copy(out, n, shown);
        return true;
    }
    canvas_full_path(canvas, out, n);
    if (*out) return true;
    wsb_copy(out, n, canvas->file_name);
    return false;
}

u32 canvas_file_kind(const Canvas* canvas)
{
    const KeptCanvas* k = kept_of(canvas);
    return k ? k->file_kind : 0;
}

void canvas_display_path_set(Canvas* canvas, const wchar_t* path)
{
    // May be the call that creates the kept entry, as in canvas_loaded_reply, before the canvas
    // has a view. If the allocation fails, the display path simply reads as empty.
    if (KeptCanvas* k = kept_add(canvas)) file_viewer_display_path(k->display_path, CANVAS_PATH_MAX, path);
}

void window_title_update(Canvas* canvas)
{
    // Ignored for a canvas that is not current, so app_current_canvas has to be set before this is
    // called. Null passes when no canvas is current and gives the bare program title.
    if (!app_main_window || canvas != app_current_canvas) return;
    const wchar_t* app = proc_env.app_title[0] ? proc_env.app_title : ui_text(L"App_Title");
    if (!canvas) {
        SetWindowTextW(app_main_window, app);
        return;
    }
    wchar_t name[CANVAS_PATH_MAX * 2], markers[8], title[512];
    canvas_shown_name(canvas, name, NEV_COUNTOF(name));
    canvas_title_markers(canvas, markers, NEV_COUNTOF(markers));
    wsb_format(title, NEV_COUNTOF(title), L"%s - %s%s", app, name, markers);
    // Asked after every command: the frame is redrawn only for a new text.
    wchar_t was[NEV_COUNTOF(title)] = {};
    // The buffer has the size of title, so a title that fills it still compares equal.
    GetWindowTextW(app_main_window, was, NEV_COUNTOF(was));
    if (wcscmp(was, title)) SetWindowTextW(app_main_window, title);
}

// ---------------------------------------------------------------------------
// Session bodies.

void canvas_find_open_session(Session* session)
{
    FileJob* job = job_of(session);
    // Null after the session means that no open canvas has this path; the field is the session's
    // only result.
    job->canvas = nullptr;
    wchar_t path[CANVAS_PATH_MAX * 2];
    for (Canvas* c = canvas_list.first; c; c = c->next) {
        canvas_full_path(c, path, NEV_COUNTOF(path));
        // A canvas that was never given a folder has an empty path and cannot match.
        if (path[0] && same_path(path, job->path)) {
            job->canvas = c;
            return;
        }
    }
}

void canvas_load_session(Session* session)
{
    FileJob* job = job_of(session);
    job->succeeded = 0;
    bool ok = canvas_load_job(session) == 0;
    if (ok) {
        // Waits until the canvas has its kept entry with display path and file kind. From here on
        // a failure has to remove that entry too.
        session_post_reply_wait(session, canvas_loaded_reply);
        // A nonzero result means no history was resumed from the file, so a new one is opened for
        // the canvas. A canvas without a history is not kept: failing here undoes the whole load.
        if (history_resume_from_file(session) != 0) {
            HistoryOpenParams p = {job->canvas, job->path, name_of(job->path), job->file_type};
            const ErrorCode e = history_open_for_document(&p, app_settings.evachisf != 0, app_settings.keephisf != 0);
            if (e) {
                error_box_post(session, ui_text_id(L"Errdsc_HistoryCreate"), e, job->path);
                ok = false;
            }
        }
    }
    if (!ok) {
        // The order matters: the posted reply reads job->canvas, so the field is cleared only
        // after the wait. Windows and panels let go of the canvas first, then its history is
        // closed, then it is destroyed.
        if (Canvas* c = job->canvas) {
            // The loaded reply may have given it a display path already.
            session_post_reply_wait(session, [](Session* record, u32) { kept_forget(job_of(record)->canvas); });
            // The job outlives this session, and its owner must not find a destroyed canvas in it.
            job->canvas = nullptr;
            if (c->history) history_close_for_document(c->history);
            canvas_destroy(&c);
        }
        file_job_release(job);
        return;
    }
    Canvas* c = job->canvas;
    if (c->history) progress_finish(&c->history->load_progress);
    history_update_modified_state(c);
    // Success means that the canvas was read and has its history; opening its view comes later and
    // does not change the result.
    job->succeeded = 1;
    // Both flags are read before file_job_release. The canvas and the path are still used after
    // it, by the replies and the boxes below.
    const bool broken_tiles = job->broken_tiles_found & 1;
    const bool shapes_repaired = job->vector_data_corrected != 0;
    file_job_release(job);
    session_post_reply_wait(session, new_canvas_open_view);
    // new_canvas_open_view makes the canvas current unless it could not be kept. In that case the
    // panels and the recent list are left alone.
    if (app_current_canvas == c) {
        session_post_reply_wait(session, docwin_after_open);
        session_post_reply_wait(session, recent_touch_reply);
    }
    if (broken_tiles) {
        wchar_t text[512];
        wsb_format(text, NEV_COUNTOF(text), L"%s\n%s", text_of(L"Error_FioNev2Broken", L"The contents of this file is broken."),
                   L"Red tiles in a layer named \"Error Tiles(...)\" indicate broken tiles on the next layer.");
        // Comes after the view is open, so the user can look at the marked layers while reading
        // the message.
        report_text_box(session, text, job->path);
    }
    if (shapes_repaired)
        report_text_box(session,
                        text_of(L"Error_CanvasShapeParam",
                                L"Found errors in some linework or shape layers.\nThe errors were corrected and the "
                                L"colors of the errored strokes and shapes were changed to red."),
                        job->path);
}

void canvas_recover_session(Session* session)
{
    auto* r = static_cast<RecoverJob*>(session->data);
    FileJob* job = &r->job;
    job->succeeded = 0;
    RecoveryJob rj = {};
    memcpy(rj.folder, job->history_folder, sizeof(rj.folder));
    // The folder name is copied as raw bytes, so the terminator is set here: at most 31 characters
    // count.
    rj.folder[31] = 0;
    memcpy(rj.uuid, job->history_id, 16);
    rj.point_id = job->history_step_id;
    rj.target_id = job->target_step_id;
    rj.mode = r->mode;
    rj.auto_redo = job->auto_redo;
    rj.redo_stops = r->redo_stops;
    rj.redo_stop_id = r->redo_stop_id;
    // Points into the job instead of copying, so the job has to live until recovery_load_job
    // returns.
    rj.path = job->path;
    const ErrorCode e = recovery_load_job(&rj);
    // Taken over before the error is looked at, because a failed recovery may still hand back a
    // canvas that has to be destroyed.
    job->canvas = rj.canvas;
    if (e) {
        error_box_post(session, ui_text_id(L"Errdsc_CanvasRecover"), e, nullptr);
        // Unlike a failed load, no kept entry has to go: a recovered canvas is kept only by
        // new_canvas_open_view, which has not run yet.
        if (Canvas* c = job->canvas) {
            job->canvas = nullptr;
            if (c->history) history_close_for_document(c->history);
            canvas_destroy(&c);
        }
        file_job_release(job);
        return;
    }
    // The recovered canvas takes the name chosen for it.
    if (job->path[0]) canvas_set_document_path(job->canvas, job->path);
    job->succeeded = 1;
    file_job_release(job);
    session_post_reply_wait(session, new_canvas_open_view);
    if (app_current_canvas == job->canvas) session_post_reply_wait(session, docwin_after_open);
}

void canvas_auto_redo_session(Session* session)
{
    FileJob* job = job_of(session);
    Canvas* c = job->canvas;
    if (!c) return;
    // Runs in a session of its own after the recovery, when the canvas has its view, so the panels
    // can follow between the steps.
    if (job->auto_redo) recovery_auto_redo_run(c, auto_redo_between, session);
    // Done with or without redo steps, since canvas_recover_session leaves the load progress open
    // for this session.
    if (c->history) progress_finish(&c->history->load_progress);
    history_update_modified_state(c);
}

// After an abort: the part of a redo step already applied is rolled back.
void canvas_auto_redo_end(Session* session)
{
    if (Canvas* c = job_of(session)->canvas) recovery_auto_redo_end(c);
}

void canvas_save_session(Session* session)
{
    ModerationBypass bypass;
    FileJob* job = job_of(session);
    job->succeeded = 0;
    int r = 0;
    // A JPEG is encoded here unless the job already brings a chunk_stream. Pending changes are
    // committed first so that the encoder sees them.
    if (job->file_type == FILE_TYPE_JPEG && !job->chunk_stream) {
        canvas_commit_pending(job->canvas);
        if (const ErrorCode e = jpeg_encode_job(job)) {
            // The box is posted here and -1 skips canvas_save_job, but the modified state and the
            // release below are still taken care of.
            error_box_post_text(CANVAS_SAVE_FAILED, e, job->path);
            r = -1;
        }
    }
    if (r == 0) r = canvas_save_job(session);
    if (job->canvas) history_update_modified_state(job->canvas);
    job_release_keeping_retries(job);
    if (r != 0) return;
    job->succeeded = 1;
    // The canvas takes its new path before the recent list is touched. An export passes both
    // replies: the first leaves the canvas alone, the second still lists the exported file.
    session_post_reply_wait(session, canvas_saved_reply);
    session_post_reply_wait(session, recent_touch_reply);
}

void canvas_flush_session(Session* session)
{
    // Flushes without committing pending changes first, unlike canvas_close_flush_session below.
    if (auto* c = static_cast<Canvas*>(session->object)) history_flush_to_disk(c);
}

void canvas_close_flush_session(Session* session)
{
    auto* c = static_cast<Canvas*>(session->object);
    if (!c) return;
    // Committed before the flush, so that pending changes reach the history that is written to
    // disk.
    canvas_commit_pending(c);
    history_flush_to_disk(c);
}

// ---------------------------------------------------------------------------
// Replies.

void canvas_close_all_reply(Session*, u32)
{
    // Cleared before the loop, so kept_forget does not make one closing canvas after another
    // current and refresh the panels for each.
    app_current_canvas = nullptr;
    window_title_update(nullptr);
    Canvas* next = nullptr;
    for (Canvas* c = canvas_list.first; c; c = next) {
        // Read before the canvas can be destroyed, which takes its links with it.
        next = c->next;
        // A temporary canvas stays open here and has to be destroyed elsewhere.
        if (c->temporary) continue;
        canvas_commit_pending(c);
        canvas_close_destroy(c);
    }
}

void canvas_loaded_reply(Session* record, u32)
{
    FileJob* job = job_of(record);
    if (!job->canvas) return;
    // Must come before the lookup below, because it creates the kept entry that takes the file
    // kind.
    canvas_display_path_set(job->canvas, job->path);
    if (KeptCanvas* k = kept_of(job->canvas)) k->file_kind = file_kind_of_path(job->path);
}

void canvas_saved_reply(Session* record, u32)
{
    FileJob* job = job_of(record);
    Canvas* c = job->canvas;
    // An exported copy leaves the canvas with its own path, file kind and title.
    if (job->export_copy || !c) return;
    // Path and display path are set before the two title updates, which build their text from
    // them.
    canvas_set_document_path(c, job->path);
    canvas_display_path_set(c, job->path);
    if (KeptCanvas* k = kept_of(c)) k->file_kind = file_kind_of_path(job->path);
    window_title_update(c);
    view_titles_update(c);
}

void recent_touch_reply(Session* record, u32)
{
    recent_list_touch(app_recent, RECENT_MAX, job_of(record)->path);
}

void canvas_auto_redo_reply(Session* record, u32 flags) { docwin_after_open(record, flags); }

void canvas_destroy_windows(Session* record, u32)
{
    // The canvas comes as the session's object, not in a job: canvas_close_for_reopen passes no
    // data.
    if (auto* c = static_cast<Canvas*>(record->object)) canvas_close_destroy(c);
}

void new_canvas_open_view(Session* record, u32)
{
    FileJob* job = job_of(record);
    Canvas* c = job->canvas;
    job->view = nullptr;
    // Without a kept entry the canvas does not become current, which the session bodies check
    // after this reply.
    if (!c || !kept_add(c)) return;
    app_current_canvas = c;
    app_trace("canvas kept %S", c->file_name);
    // Views the canvas already has are used again: the first one becomes the job's view.
    job->view = c->views.first ? c->views.first : view_create(c, app_settings.floviewf);
    if (!job->view) {
        app_trace("view of %S failed", c->file_name);
        error_box_show_text(app_main_window, app_text(L"Error_FioCreateView", L"View construction failed."), ERR_NOMEM,
                            nullptr);
        // The canvas stays open and current without a view; job->view is null then.
        return;
    }
    app_trace("canvas view %S", c->file_name);
}

void docwin_after_open(Session* record, u32)
{
    Canvas* c = job_of(record)->canvas;
    if (!c) return;
    window_title_update(c);
    // A canvas read with its history can be undone at once: the menus and
    // panels take its state now, not at its first command.
    docwin_refresh_canvas(c);
    // A canvas without a current layer passes layer id 0.
    layer_panel_show_layer(c, c->current_layer ? c->current_layer->id : 0);
}

// ---------------------------------------------------------------------------
// The views' side of the shell.

namespace {

int views_ask(const wchar_t* text, const wchar_t* title)
{
    return err_message_box(app_main_window, text, app_text(L"Close_Title", title), MB_YESNOCANCEL | MB_ICONQUESTION);
}

// Turns the save result into 1 or 0 for the views. A cancelled dialog counts as not saved, while a
// canvas without changes counts as saved, since canvas_save returns CANVAS_FILE_DONE for it.
int views_save(Canvas* canvas, bool choose_type) { return (choose_type ? canvas_save_as(canvas) : canvas_save(canvas)) == CANVAS_FILE_DONE ? 1 : 0; }

void views_destroy_canvas(Canvas* canvas)
{
    // The call comes from the views themselves, so it goes straight to canvas_destroy_closed and
    // not through canvas_close_destroy, which would lead back to them.
    canvas_commit_pending(canvas);
    canvas_destroy_closed(canvas);
}

void views_current_changed(ViewRecord* view)
{
    Canvas* c = view ? view->canvas : nullptr;
    // A null view leaves the current canvas as it is; kept_forget and canvas_close_all_reply are
    // what clear it.
    if (!c) return;
    // Set before the title update, which ignores a canvas that is not current.
    app_current_canvas = c;
    window_title_update(c);
    tool_box_follow_canvas(c);
    // The menus and panels show the current canvas's undo, redo, selection
    // and layer state, which they last took from whichever canvas changed.
    docwin_refresh_canvas(c);
}

} // namespace

void canvas_views_shell_install()
{
    // Emptied first, so a hook that is not set below stays null.
    view_shell = {};
    view_shell.ask = views_ask;
    view_shell.save = views_save;
    view_shell.close_sessions = canvas_flush_before_close;
    // A modal operation works on the canvas of its view: neither may go
    // before it ends.
    view_shell.close_refused = [] {
        if (!app_state.modal_op_active) return false;
        notice_show(app_main_window, app_text_id(L"Notice_InFilter"));
        return true;
    };
    view_shell.destroy_canvas = views_destroy_canvas;
    view_shell.current_changed = views_current_changed;
    view_shell.navigator_follow = navigator_set_view;
    // Read once at installation; a later change of the setting is not passed on from here.
    view_shell.maximize_fit = app_settings.maximizef;
    cvwin_install();
    view_shell.float_owner = [] { return app_main_window; };
    // A key held to use another tool for a while keeps the current view:
    // another view is neither made current nor pressed until it is let go.
    cvwin_busy = [] { return app_state.modal_op_active != 0 || keys_hold_active(); };
    view_hooks_install();
    xform_app_install();
    tool_pages_app_install();
}

void canvas_views_shell_remove()
{
    // The hooks go first, then the installations are undone in the reverse of their order.
    view_shell = {};
    cvwin_busy = nullptr;
    tool_pages_app_remove();
    xform_app_remove();
    view_hooks_remove();
}

// ---------------------------------------------------------------------------
// Operations.

int canvas_open_path(const wchar_t* path)
{
    FileJobPtr job = file_job_new();
    if (!job) return CANVAS_FILE_FAILED;
    if (!job_set_path_or_report(job.get(), path, false)) {
        app_trace("open %S failed", path);
        return CANVAS_FILE_FAILED;
    }
    // Looks for the path among the open canvases; the answer comes back in job->canvas.
    session_run_sync(canvas_find_open_session, nullptr, nullptr, nullptr, job.get());
    if (Canvas* open = job->canvas) {
        // The field now names the old canvas, which may be destroyed below, so it is cleared
        // before the load uses the job.
        job->canvas = nullptr;
        wchar_t open_path[CANVAS_PATH_MAX * 2];
        canvas_full_path(open, open_path, NEV_COUNTOF(open_path));
        wchar_t text[CANVAS_PATH_MAX * 2 + 128];
        wsb_format(text, NEV_COUNTOF(text), L"\"%s\"%s", open_path,
                   text_of(L"Reopen_Text", L" has already opened. Do you discard the current painting and reopen the file?"));
        // Keeping the open canvas counts as done, so open_with goes on with the next chosen file.
        if (err_message_box(app_main_window, text, text_of(L"Reopen_Title", L"Re-Open Canvas"),
                            MB_YESNO | MB_ICONQUESTION) != IDYES) {
            app_trace("open %S kept", path);
            return CANVAS_FILE_DONE;
        }
        // The old canvas is flushed and destroyed before the load starts, so the same file is not
        // open twice.
        canvas_close_for_reopen(open);
    }
    session_run_sync_modal(canvas_load_session, nullptr, nullptr, nullptr, job.get(), 0);
    progress_popup_close(); // the load's progress ends with it
    const bool ok = job->succeeded == 1;
    app_trace("open %S %s", path, ok ? "ok" : "failed");
    return ok ? CANVAS_FILE_DONE : CANVAS_FILE_FAILED;
}

int canvas_save_run(FileJob* job)
{
    session_run_sync_modal_default(canvas_save_session, nullptr, nullptr, job->canvas, job);
    progress_popup_close(); // the save's progress ends with it
    // Submitted whether or not the save succeeded; the session body kept this list through its
    // release for this call. Submitting comes before freeing, as both work on the same list.
    pending_ops_submit(job);
    pending_ops_free(&job->pending_ops);
    app_trace("save %S %s", job->path, job->succeeded == 1 ? "ok" : "failed");
    return job->succeeded == 1 ? CANVAS_FILE_DONE : CANVAS_FILE_FAILED;
}

int canvas_save(Canvas* canvas)
{
    if (!canvas) return CANVAS_FILE_FAILED;
    // An unchanged canvas is not written again, and no dialog appears even if it has no file yet.
    if (!canvas_has_changes(canvas)) return CANVAS_FILE_DONE;
    FileJobPtr job = file_job_new();
    if (!job) return CANVAS_FILE_FAILED;
    job->canvas = canvas;
    memcpy(job->file_options, canvas->saved_file_options, sizeof(job->file_options));
    const StringId title = ui_text_id(L"FileViewer_TitleSave");
    wchar_t path[PATH_DIALOG_MAX];
    canvas_full_path(canvas, path, PATH_DIALOG_MAX);
    if (path[0]) {
        if (!job_set_path_or_report(job.get(), path, true)) return CANVAS_FILE_FAILED;
        // With a known path only a JPEG asks for its options again. The other image types ask just
        // after a path was chosen, as further below.
        if (job->file_type == FILE_TYPE_JPEG && save_options(job.get(), title) != 1) return CANVAS_FILE_FAILED;
        return canvas_save_run(job.get());
    }
    wsb_copy(path, PATH_DIALOG_MAX, canvas->file_name);
    if (choose_save(msgtab_text(title), nullptr, path, app_settings.usefvf != 0) != 1) return CANVAS_FILE_FAILED;
    if (!job_set_path_or_report(job.get(), path, true)) return CANVAS_FILE_FAILED;
    if (image_type(job->file_type) && save_options(job.get(), title) != 1) return CANVAS_FILE_FAILED;
    return canvas_save_run(job.get());
}

int canvas_save_as(Canvas* canvas)
{
    return save_with_dialog(canvas, ui_text_id(L"FileViewer_TitleSaveAs"), app_settings.usefvf != 0);
}

// Uses the file viewer whatever usefvf says; that is the whole difference from canvas_save_as.
int canvas_save_by_fv(Canvas* canvas) { return save_with_dialog(canvas, ui_text_id(L"FileViewer_TitleSaveAs"), true); }

int canvas_export(Canvas* canvas, const wchar_t* extension)
{
    if (!canvas) return CANVAS_FILE_FAILED;
    FileJobPtr job = file_job_new();
    if (!job) return CANVAS_FILE_FAILED;
    wchar_t path[PATH_DIALOG_MAX];
    save_start_path(canvas, path);
    // The extension is replaced (or added) within the dialog's room.
    wchar_t* dot = wcsrchr(path, L'.');
    // Only a dot after the last backslash starts an extension: "C:\a.b\pic" keeps its folder and
    // becomes "C:\a.b\pic.png", while "C:\art\pic.psd" becomes "C:\art\pic.png". Without a
    // backslash wcsrchr gives null and any dot counts.
    if (dot && dot > wcsrchr(path, L'\\')) *dot = 0;
    // The strict comparison leaves room for the terminator. If the extension does not fit, the
    // dialog starts without one.
    if (wcslen(path) + wcslen(extension) < PATH_DIALOG_MAX) wcscat(path, extension);
    job->canvas = canvas;
    // Makes canvas_saved_reply leave the canvas's path and title alone.
    job->export_copy = 1;
    memcpy(job->file_options, canvas->exported_file_options, sizeof(job->file_options));
    const StringId title = ui_text_id(L"FileViewer_TitleExport");
    if (choose_save(msgtab_text(title), extension, path, app_settings.usefvf != 0) != 1) return CANVAS_FILE_FAILED;
    if (!job_set_path_or_report(job.get(), path, true)) return CANVAS_FILE_FAILED;
    // Asked for each export type, layered formats included, while the save functions ask for image
    // types only.
    if (save_options(job.get(), title) != 1) return CANVAS_FILE_FAILED;
    return canvas_save_run(job.get());
}

void canvas_flush_before_close(Canvas* canvas)
{
    session_run_sync_modal(canvas_flush_session, nullptr, nullptr, canvas, nullptr, 0);
}

void canvas_close_for_reopen(Canvas* canvas)
{
    // The session flushes first and the canvas is destroyed in the reply, so nothing pending is
    // lost with it.
    session_run_sync_modal(canvas_close_flush_session, nullptr, canvas_destroy_windows, canvas, nullptr, 0);
}

void canvases_close_at_exit()
{
    app_trace("canvases closed");
    if (!canvas_list.first) return;
    // The empty session lets the work queued before it finish before the reply closes the
    // canvases. Once the session system is down, the reply is called directly.
    if (session_system_running())
        session_run_sync(nullptr, nullptr, canvas_close_all_reply, nullptr, nullptr);
    else
        canvas_close_all_reply(nullptr, 0);
}

namespace {

struct RecoverListWork {
    void (*work)(void*);
    void* data;
    // Tells the runner whether the session really ran, because session_run_sync is not asked for a
    // result.
    bool ran;
};

void recover_list_session(Session* s)
{
    auto* w = static_cast<RecoverListWork*>(s->data);
    // Set before the work starts, so the runner does not do the work a second time if it is cut
    // short.
    w->ran = true;
    w->work(w->data);
}

} // namespace

void recover_work_session_runner(void (*work)(void*), void* data)
{
    // May live on the stack, because the run is synchronous.
    RecoverListWork w = {work, data, false};
    if (session_system_running()) session_run_sync(recover_list_session, nullptr, nullptr, nullptr, &w);
    // A list must always be built and cleared: where no session could run
    // the work, it runs here, as it did before the runner was installed.
    if (!w.ran) work(data);
}

void recover_work_run()
{
    app_trace("recover work");
    RecoverWorkChoice choice = {};
    choice.auto_redo = app_settings.rcvredof != 0;
    const int chosen = recover_work_dialog(app_main_window, &choice);
    // The dialog's sort stays for the next time, whichever way it closed.
    app_settings.rcvsortmode = recovery_sort_mode;
    if (chosen != 1) return;
    // Kept only after a confirmed dialog, unlike the sort mode above.
    app_settings.rcvredof = choice.auto_redo;
    auto* r = static_cast<RecoverJob*>(mem_alloc(sizeof(RecoverJob)));
    if (!r) return;
    file_job_init(&r->job);
    r->mode = choice.mode;
    r->redo_stops = choice.redo_stops;
    r->redo_stop_id = choice.redo_stop_id;
    FileJob* job = &r->job;
    memcpy(job->history_folder, choice.folder, sizeof(job->history_folder));
    memcpy(job->history_id, choice.uuid, 16);
    job->history_step_id = choice.point_id;
    job->target_step_id = choice.target_id;
    job->auto_redo = choice.auto_redo;
    // The name may fill its field, so it is terminated at index 31 before it is copied as a
    // string.
    choice.name[31] = 0;
    // The path holds just the chosen name here. An empty one leaves the recovered canvas with the
    // name it came with.
    wsb_copy(job->path, FILE_JOB_PATH_MAX, choice.name);
    session_run_sync_modal(canvas_recover_session, nullptr, nullptr, nullptr, r, 0);
    // The redo session needs the canvas that the first one left in job->canvas, so it runs only
    // after a success.
    if (job->succeeded == 1 && job->canvas)
        session_run_sync_modal(canvas_auto_redo_session, canvas_auto_redo_end, canvas_auto_redo_reply, nullptr, job, 0);
    progress_popup_close();
    app_trace("recover %S %s", choice.folder, job->succeeded == 1 ? "ok" : "failed");
    // Released and freed by hand: the allocation is a RecoverJob, not the FileJob that FileJobPtr
    // manages.
    file_job_release(job);
    mem_free(r);
}

void cmd_file_recent(u32 id)
{
    // The mask drops the 0x20000 bit set by file_command_dispatch, so the id RECENT_MENU_FIRST + 2
    // gives index 2 with or without it.
    const u32 index = (id & 0xFFFFu) - RECENT_MENU_FIRST;
    if (RecentEntry* e = recent_nth(app_recent, index)) {
        // The entry may move or go while the file opens.
        wchar_t path[RECENT_PATH_LIMIT];
        wsb_copy(path, NEV_COUNTOF(path), e->path);
        canvas_open_path(path);
    }
}

namespace {

void open_with(bool file_viewer)
{
    // The dialog starts at the current canvas's file; without such a file the text is empty.
    wchar_t initial[PATH_DIALOG_MAX];
    canvas_full_path(app_current_canvas, initial, PATH_DIALOG_MAX);
    PathList paths = {};
    if (choose_open(text_of(L"FileViewer_TitleOpen", L"Open"), initial, &paths, file_viewer) == 1) {
        // The files open in the order of the list, and the first one that fails ends the run.
        for (RecentEntry* e = paths.first; e; e = e->next)
            if (canvas_open_path(e->path) != CANVAS_FILE_DONE) break;
    }
    // Cleared after a cancelled dialog as well, since the list belongs to this function.
    recent_list_clear(&paths);
}

} // namespace

void cmd_file_open() { open_with(app_settings.usefvf != 0); }

void cmd_file_open_fv() { open_with(true); }

// True means that the id is a file command, not that the operation succeeded: a cancelled export
// returns true as well.
bool file_command_dispatch(u32 id)
{
    static const struct {
        u32 id;
        const wchar_t* extension;
    } exports[] = {
        {0x200CE, L".nev2"}, {0x200D0, L".psd"}, {0x200D1, L".psb"}, {0x200D2, L".bmp"},
        {0x200D3, L".jpg"},  {0x200D4, L".png"}, {0x200D5, L".tga"},
    };
    // Ids are accepted with or without this bit: 0xB2 and 0x200B2 both open a file.
    id |= 0x20000u;
    // Half-open range: the last recent entry is RECENT_MENU_FIRST + RECENT_MAX - 1.
    if (id >= 0x20000u + RECENT_MENU_FIRST && id < 0x20000u + RECENT_MENU_FIRST + RECENT_MAX) {
        cmd_file_recent(id);
        return true;
    }
    for (const auto& e : exports)
        if (e.id == id) {
            canvas_export(app_current_canvas, e.extension);
            return true;
        }
    switch (id) {
    case 0x200B2: cmd_file_open(); return true;
    case 0x200BA: cmd_file_open_fv(); return true;
    case 0x200B5: canvas_save(app_current_canvas); return true;
    case 0x200B6: canvas_save_as(app_current_canvas); return true;
    case 0x200BB: canvas_save_by_fv(app_current_canvas); return true;
    case 0x200BC: recover_work_run(); return true;
    }
    return false;
}

int cmd_file_command(u32 id, const CommandState*, void*) { return file_command_dispatch(id) ? 1 : 0; }
