// File commands and new canvases.
#include "app/filecmds.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/canvasfile.h"
#include "app/clipowner.h"
#include "app/commands.h"
#include "app/notice.h"
#include "app/recent.h"
#include "app/settings.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/session.h"
#include "fileio/clipboard.h"
#include "fileio/copybuf.h"
#include "fileio/filejob.h"
#include "fileio/imgcodec.h"
#include "fileio/pngfile.h"
#include "foundation/memstream.h"
#include "foundation/err.h"
#include "foundation/wsb.h"
#include "history/docstore.h"
#include "history/history.h"
#include "history/transfer.h"
#include "pixel/convert.h"
#include "toolkit/stylus.h"
#include "ui/canvasdialogs.h"
#include "app/cvpreset.h"
#include "foundation/listmodel.h"
#include "ui/docwin.h"
#include "view/viewwin.h"

#include <vector>

// Makes canvases from dialog settings, from the copy buffer or from a clipboard image, and closes
// or adds views. A handler fills a FileJob and runs new_canvas_session synchronously, so the
// pixels and buffers the job points at need to last only until that call returns, and the outcome
// is read from job->succeeded. The session fills the canvas, then opens its history, then posts
// waited replies that open the view and raise new_canvas_counter. A cancelled or failed creation
// leaves the counter alone, so the same name is suggested again.
i32 new_canvas_counter;

namespace {

FileJob* job_of(Session* s) { return static_cast<FileJob*>(s->data); }

// Returns nothing: callers learn the outcome from job->succeeded.
void run_creation(FileJob* job, bool modal)
{
    if (modal) session_run_sync_modal(new_canvas_session, nullptr, nullptr, nullptr, job, 0);
    else session_run_sync(new_canvas_session, nullptr, nullptr, nullptr, job);
}

// The copy buffer's own format and background for the job.
void job_take_copy_buffer(FileJob* job, CopyBuffer* buffer)
{
    // The size travels inside the format, so the new canvas gets the buffer's dimensions. Setting
    // copybuf_source also makes the session create the canvas without a first layer, because the
    // layers come from the buffer.
    job->format = buffer->format;
    job->background_colour = buffer->background_color;
    job->copybuf_source = buffer;
}

// A new canvas from an image on the clipboard: CF_DIBV5, else a PNG block.
// Every failure of the clipboard calls is a system error; a block that does
// not describe an image is its reader's error.
void new_canvas_from_clipboard_image(FileJob* job)
{
    const UINT format = IsClipboardFormatAvailable(CF_DIBV5) ? CF_DIBV5 : clipboard_png_format();
    // The clipboard stays open until the session has finished, since the bits belong to it. Every
    // exit below this point must close it.
    if (!OpenClipboard(app_main_window)) {
        err_sys(0);
        return;
    }
    HANDLE data = GetClipboardData(format);
    if (!data) {
        err_sys(0);
        CloseClipboard();
        return;
    }
    const SIZE_T bytes = GlobalSize(data);
    // A size that does not fit 32 bits is capped instead of cut: 0x100000010 bytes would otherwise
    // become 0x10, while here it becomes 0xFFFFFFFF.
    const u32 size = bytes > 0xFFFFFFFEu ? 0xFFFFFFFFu : (u32)bytes;
    const void* bits = GlobalLock(data);
    if (!bits) {
        err_sys(0);
        CloseClipboard();
        return;
    }
    DibInfo info;
    u32 resolution = 0;
    bool grey = false;
    // The content is tested before the format, so PNG data delivered as CF_DIBV5 also takes this
    // route.
    if (clipboard_block_is_png(bits, size)) {
        // The PNG's own header gives the format.
        job->image_source = bits;
        job->image_size = size;
        run_creation(job, false);
    } else if (format != CF_DIBV5) {
        err_sys(Error_BmpFileType);
    } else if (const ErrorCode e = dib_info_parse(&info, bits, size, &resolution, &grey)) {
        err_sys(e);
    } else {
        // The last New Canvas settings supply every format field the image does not; size,
        // resolution and colour mode are then overwritten. A grey 640 by 480 image gives width
        // 640, height 480 and color_mode 1.
        job->format = app_new_canvas.format;
        job->background_colour = app_new_canvas.background_color;
        job->format.width = info.width;
        job->format.height = info.height;
        job->format.resolution = resolution;
        job->format.color_mode = grey ? 1 : 0;
        job->image_source = bits;
        job->image_size = size;
        run_creation(job, false);
    }
    // The session has returned and cleared image_source by now, so nothing in the job still points
    // into the block.
    GlobalUnlock(data);
    CloseClipboard();
}

// A PNG block into a new canvas of the job, as the PNG file reader makes one.
ErrorCode canvas_from_png_block(FileJob* job)
{
    SectorMemoryStream* ms = memstream_create(64u << 10, false);
    if (!ms) return ERR_NOMEM;
    ErrorCode e = memstream_write(ms, job->image_source, job->image_size);
    // Writing leaves the position at the end of the data, and the reader has to start at the first
    // byte. An earlier error skips this and the read, but the stream is destroyed either way.
    if (!e) e = memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    wchar_t name[CANVAS_PATH_MAX];
    wsb_copy(name, CANVAS_PATH_MAX, job->document_path);
    if (!e) e = pngfile_read_stream(job, memstream_stream(ms), name);
    memstream_destroy(&ms);
    return e;
}

} // namespace

void new_canvas_default_name(wchar_t* buffer)
{
    // With the counter at 2 and the fallback text this gives NewCanvas3. The counter is only read
    // here, so repeated calls give the same name until a canvas gets its view.
    wsb_format(buffer, CANVAS_PATH_MAX, L"%s%d", app_text(L"BasNam_Canvas", L"NewCanvas"), new_canvas_counter + 1);
}

// Every failure clears ok instead of returning, so a single block near the end undoes whatever was
// built. Steps that need a good canvas test ok first.
void new_canvas_session(Session* session)
{
    FileJob* job = job_of(session);
    job->succeeded = 0;
    const bool png = job->image_source && clipboard_block_is_png(job->image_source, job->image_size);
    Canvas* c = nullptr;
    bool ok = true;
    if (png) {
        if (const ErrorCode e = canvas_from_png_block(job)) {
            err_sys(e);
            ok = false;
        }
        // Taken even when the reader failed, so that a partly built canvas is destroyed below.
        c = job->canvas;
    } else {
        // The start of the job is read as CanvasCreateParams, the same layout cmd_file_new writes
        // into it. The two must stay in step.
        c = canvas_create(reinterpret_cast<const CanvasCreateParams*>(job),
                          job->copybuf_source ? CANVAS_CREATE_SELECTION : CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
        job->canvas = c;
        ok = c != nullptr;
        if (!ok) error_box_post(session, ui_text_id(L"Errdsc_CanvasNew"), ERR_NOMEM, nullptr);
    }
    // The suggested name is the document's name until it is saved.
    if (c) canvas_set_document_path(c, job->document_path);
    try {
        // Any nonzero result of the paste is reported as out of memory.
        if (ok && job->copybuf_source && copybuf_paste_layers(c, job->copybuf_source) != 0) {
            error_box_post(session, ui_text_id(L"Errdsc_CanvasNew"), ERR_NOMEM, nullptr);
            ok = false;
        } else if (ok && !png && job->image_source && c->current_layer) {
            // The handler checked the block; it is described again here,
            // where it is pasted.
            DibInfo info;
            if (const ErrorCode e = dib_info_parse(&info, job->image_source, job->image_size, nullptr, nullptr)) {
                err_sys(e);
                ok = false;
            } else {
                pixop_paste_image(c, c->current_layer, nullptr, 0, 0, &info,
                                  static_cast<const u8*>(job->image_source));
            }
        }
    } catch (const ErrAbort&) {
        // Out of memory while the layers were filled: nothing is kept.
        error_box_post(session, ui_text_id(L"Errdsc_CanvasNew"), ERR_NOMEM, nullptr);
        ok = false;
    }
    if (ok) {
        // The layers are filled before the history is opened, so the history starts from the
        // finished picture.
        canvas_prepare_loaded(c);
        HistoryOpenParams p = {c, L"", c->file_name, 0};
        if (const ErrorCode e =
                history_open_for_document(&p, app_settings.evachisf != 0, app_settings.keephisf != 0)) {
            error_box_post(session, ui_text_id(L"Errdsc_HistoryCreate"), e, nullptr);
            ok = false;
        }
    }
    // The job may outlast the clipboard lock, so it must not keep this pointer.
    job->image_source = nullptr;
    job->copybuf_source = nullptr; // the program keeps its copy buffer
    if (!ok) {
        // The job lets go of the canvas before it is destroyed, so neither its release nor the
        // waiting handler meets a dead pointer. The history is closed first because it is reached
        // through the canvas; it is null when the failure came before it was opened.
        job->canvas = nullptr;
        if (c) {
            if (c->history) history_close_for_document(c->history);
            canvas_destroy(&c);
        }
        file_job_release(job);
        return;
    }
    job->succeeded = 1;
    file_job_release(job);
    session_post_reply_wait(session, new_canvas_open_view);
    // Tested after the first reply has been waited for. Without a view the counter is not raised.
    if (job->view) session_post_reply_wait(session, new_canvas_view_done);
}

void new_canvas_view_done(Session* record, u32 flags)
{
    new_canvas_counter++;
    docwin_after_open(record, flags);
}

int cmd_file_new(u32, const CommandState*, void*)
{
    CanvasCreateParams settings = {};
    settings.format = app_new_canvas.format;
    settings.background_color = app_new_canvas.background_color;
    new_canvas_default_name(settings.path);
    // The program's presets, offered by the dialog.
    std::vector<NewCanvasPreset> presets;
    for (ListModelItem* i = cvpreset_list ? cvpreset_list->first : nullptr; i; i = i->next) {
        // Separators and entries without a preset behind them are not offered. A missing list
        // simply gives no presets.
        if ((i->flags & LISTMODEL_SEPARATOR) || !i->user) continue;
        const auto* p = static_cast<const CanvasPreset*>(i->user);
        presets.push_back({p->format, p->background_color, p->label});
    }
    // The global borrows the vector's storage while the dialog is up, and is emptied right after
    // it, before the vector goes away.
    new_canvas_presets = {presets.data(), (u32)presets.size()};
    const int answer = new_canvas_dialog(app_main_window, &settings);
    new_canvas_presets = {};
    if (answer != 1) {
        app_trace("new canvas cancelled");
        return 0;
    }
    // Remembered as soon as the dialog is accepted, even if the creation below fails. New from
    // Clipboard also starts from these values for a DIB image.
    app_new_canvas.format = settings.format;
    app_new_canvas.background_color = settings.background_color;
    FileJobPtr job = file_job_new();
    if (!job) return 0;
    if (file_job_set_path_or_report(job.get(), settings.path, false) != 0) return 0;
    *reinterpret_cast<CanvasCreateParams*>(job.get()) = settings;
    run_creation(job.get(), true);
    app_trace("new canvas %S %dx%d %s", settings.path, settings.format.width, settings.format.height,
              job->succeeded ? "made" : "failed");
    app_trace("new canvas mode %s", settings.format.color_mode ? "grey" : "rgb");
    return 0;
}

int cmd_file_new_from_clipboard(u32, const CommandState*, void*)
{
    FileJobPtr job = file_job_new();
    if (!job) return 0;
    wchar_t name[CANVAS_PATH_MAX];
    new_canvas_default_name(name);
    if (file_job_set_path_or_report(job.get(), name, false) != 0) return 0;
    // The session names the canvas from document_path, so it has to be filled before the run.
    wsb_copy(job->document_path, CANVAS_PATH_MAX, name);
    // The program's own copy buffer wins over whatever else is on the clipboard.
    if (CopyBuffer* b = app_clipboard.buffer) {
        job_take_copy_buffer(job.get(), b);
        run_creation(job.get(), true);
    } else if (IsClipboardFormatAvailable(CF_DIBV5) || IsClipboardFormatAvailable(clipboard_png_format())) {
        new_canvas_from_clipboard_image(job.get());
    }
    app_trace("new canvas from clipboard %s", job->succeeded ? "made" : "failed");
    return 0;
}

bool canvas_close_windows(Canvas* canvas)
{
    if (!canvas) return true;
    std::vector<HWND> windows;
    // The windows are listed first because closing one can change the view list, and the canvas
    // may go with its last view. It is not touched after this loop.
    for (ViewRecord* v = canvas->views.first; v; v = v->next)
        if (v->window) windows.push_back(v->window);
    for (HWND w : windows) {
        ViewRecord* v = view_of_window(w);
        if (!v) continue; // went with an earlier one
        view_make_current(v);
        SendMessageW(w, WM_CLOSE, 0, 0);
        // SendMessageW returns after the close was handled, so a window that still shows the same
        // view has refused. With three views and a refusal by the second, the first is gone and
        // the third was never asked.
        if (IsWindow(w) && view_of_window(w) == v) {
            app_trace("close refused by a view");
            return false;
        }
    }
    return true;
}

int cmd_file_close(u32, const CommandState*, void*)
{
    // A null canvas is accepted and closes nothing.
    canvas_close_windows(app_current_canvas);
    return 0;
}

int cmd_recent_clear(u32, const CommandState*, void*)
{
    const int answer = err_message_box(
        app_main_window, app_text(L"CfmRecent_Text", L"Do you want to clear the recent files list?"),
        app_text(L"CfmRecent_Title", L"Clear Recent Files List"), MB_YESNO | MB_ICONEXCLAMATION);
    // Any answer but Yes keeps the list.
    if (answer == IDYES && app_recent) recent_list_clear(app_recent);
    return 0;
}

int cmd_toggle_floview(u32, const CommandState*, void*)
{
    // Any nonzero value counts as on, so 3 turns to 0 and the next call gives 1.
    app_settings.floviewf = app_settings.floviewf ? 0 : 1;
    return app_settings.floviewf;
}

int cmd_toggle_usefv(u32, const CommandState*, void*)
{
    app_settings.usefvf = app_settings.usefvf ? 0 : 1;
    return app_settings.usefvf;
}

void view_open_reply(Session* record, u32)
{
    auto* c = static_cast<Canvas*>(record->object);
    // Without data the view is not floating.
    const u8 floating = record->data ? *static_cast<const u8*>(record->data) : 0;
    if (!c) return;
    ViewRecord* v = view_create(c, floating);
    if (!v) {
        error_box_show_text(app_main_window, app_text(L"Error_FioCreateView", L"View construction failed."), ERR_NOMEM,
                            nullptr);
        return;
    }
    // Reached only with a created view, whose window the pen input needs.
    view_make_current(v);
    stylus_enable(v->window);
}
