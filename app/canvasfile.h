// Canvases in and out of files: the open, save, export and recover
// operations of the user-interface thread, and the session bodies and
// replies they run. Every body takes a FileJob as the session's data; the
// canvas a body builds stays in the job until a reply hands it on.
//
// Results of the operations: 1 done (or nothing to do), 2 cancelled or
// failed; callers that open several files stop at the first result not 1.
#pragma once

#include "foundation/base.h"
#include "fileviewer/pathlist.h"

#include <windows.h>

#include <memory>

struct Canvas;
struct FileJob;
struct Session;

#define CANVAS_FILE_DONE 1
#define CANVAS_FILE_FAILED 2

// A FileJob on the heap (it is large), released and freed on every way out.
struct FileJobDeleter {
    void operator()(FileJob* job) const;
};
typedef std::unique_ptr<FileJob, FileJobDeleter> FileJobPtr;
FileJobPtr file_job_new();
// Stores the path in the job (which also sets the file type); a path the
// job refuses gets the error box "Cannot open the canvas." (or, when
// saving, "Cannot save the canvas.") with the code of an unsupported
// extension and the path, and -1.
int file_job_set_path_or_report(FileJob* job, const wchar_t* path, bool saving);

// Operations (user-interface thread).
int canvas_open_path(const wchar_t* path);
int canvas_save(Canvas* canvas);
int canvas_save_as(Canvas* canvas);
int canvas_save_by_fv(Canvas* canvas);
// extension: ".nev2", ".psd", ".psb", ".bmp", ".jpg", ".png" or ".tga".
int canvas_export(Canvas* canvas, const wchar_t* extension);
int canvas_save_run(FileJob* job);
void canvas_flush_before_close(Canvas* canvas);
void canvas_close_for_reopen(Canvas* canvas);
void canvases_close_at_exit();
void recover_work_run();
// The runner of the Recover Work list's work (recovery_set_session_runner):
// the work reads the histories of open canvases, so it runs as a synchronous
// session; where none can run (before the session system starts, after it
// stops, or refused inside another synchronous wait) it runs at once.
void recover_work_session_runner(void (*work)(void*), void* data);
void cmd_file_open();
void cmd_file_open_fv();
void cmd_file_recent(u32 id);
// The File commands of this module by their ids (0x200B2 ...); true when
// the id was one of them.
bool file_command_dispatch(u32 id);
// Their handler in the command table.
struct CommandState;
int cmd_file_command(u32 id, const CommandState* tested, void* argument);

// Session bodies (session thread).
void canvas_find_open_session(Session* session);
void canvas_load_session(Session* session);
void canvas_recover_session(Session* session);
void canvas_auto_redo_session(Session* session);
void canvas_auto_redo_end(Session* session);
void canvas_save_session(Session* session);
void canvas_flush_session(Session* session);
void canvas_close_flush_session(Session* session);

// Replies (user-interface thread).
void canvas_close_all_reply(Session* record, u32 flags);
void canvas_loaded_reply(Session* record, u32 flags);
void canvas_saved_reply(Session* record, u32 flags);
void recent_touch_reply(Session* record, u32 flags);
void canvas_auto_redo_reply(Session* record, u32 flags);
void canvas_destroy_windows(Session* record, u32 flags);
void new_canvas_open_view(Session* record, u32 flags);
void docwin_after_open(Session* record, u32 flags);

// Until the view windows exist a canvas opened or recovered is kept here:
// the newest is the current canvas and the main window's title shows it.
// The display path and file kind the replies give it.
const wchar_t* canvas_display_path(const Canvas* canvas);
u32 canvas_file_kind(const Canvas* canvas);
void canvas_display_path_set(Canvas* canvas, const wchar_t* path);
void window_title_update(Canvas* canvas);
// Lends the view windows the shell's questions, saving and canvas list.
void canvas_views_shell_install();
void canvas_views_shell_remove();
// The canvas's full path, empty for a canvas that has no file.
void canvas_full_path(const Canvas* canvas, wchar_t* out, u32 n);
// Whether Save has something to write.
bool canvas_has_changes(const Canvas* canvas);
// The canvas's file as the user knows it (the View menu, the views'
// captions): its display path, or the full path where the setting asks for
// it or none was kept; true. A canvas without a file: its name, false.
bool canvas_shown_name(const Canvas* canvas, wchar_t* out, u32 n);

// The dialogs the operations show, swappable for tests that run without
// input (the re-open question goes through err_message_box): the open
// dialog (paths appended to out), the save dialog (extension null or the
// export's; path in and out) and the Save Image options. 1 when chosen or
// confirmed. Null members use the real dialogs.

struct CanvasFileUi {
    int (*choose_open)(const wchar_t* title, const wchar_t* initial, PathList* out);
    int (*choose_save)(const wchar_t* title, const wchar_t* extension, wchar_t* path);
    int (*save_options)(FileJob* job, StringId title);
};
extern CanvasFileUi canvas_file_ui;
