// The history of each open canvas in the store: its folder opened with the
// canvas (with its name file, "_info.dat" and the run mark when the history is
// kept), closed with it, and closed folders expired at the program's end.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct Canvas;
struct CanvasHistory;
struct HistorySession;
struct HistoryAction;

// The settings the history reads (main settings record): steps written to
// step files (evachisf, default 1), history kept for recovery (keephisf,
// default 1), hours a closed folder is kept (keepper, default 72; 0 or less
// keeps every folder).
struct HistorySettings {
    i32 evachisf;
    i32 keephisf;
    i32 keepper;
};
void history_set_settings(const HistorySettings* settings);
const HistorySettings* history_settings();

// What opening asks of the file job that made the canvas.
struct HistoryOpenParams {
    Canvas* canvas;
    const wchar_t* path;  // the document's full path, or empty
    const wchar_t* title; // its title, or empty
    u32 file_type;        // 1 the own format
};

// Fills a "cvsave**" action from the canvas (the saved-state records); a null
// hook leaves the action's defaults.
typedef void (*HistorySaveActionFill)(Canvas* canvas, HistoryAction* action);
void history_set_save_action_fill(HistorySaveActionFill fill);

// Makes the canvas's history and its folder: 0, 0xE0030001 without memory,
// or the file error of the folder, the run mark or the info file (the history
// is then not attached and its folder is gone again).
ErrorCode history_open_for_document(const HistoryOpenParams* params, bool disk_history, bool keep_history);
// Writes out, releases and frees the history; the folder stays when the
// history is kept and recording started, else it is deleted. Null: nothing.
void history_close_for_document(CanvasHistory* history);

// A canvas file being written: the saved point made before the write, and
// what the writer stores in the file's history chunk so that a later load
// finds this history again.
struct HistorySaveJob {
    Canvas* canvas;
    const wchar_t* path;      // full path of the file
    const wchar_t* file_name; // its name and extension
    u32 file_type;            // 1 the own format
    HistorySession* mark;     // made by the begin; the job's until the commit
    wchar_t folder[32];
    u8 uuid[16];
    u64 mark_id;
};
// Before the write: 0, or 14 without memory. Nothing without a history.
ErrorCode history_save_mark_begin(HistorySaveJob* job);
// After a successful write: the mark becomes the history's saved point (with
// references to every step when the own format is kept), is queued for
// writing, and the name file and info record name the saved file. 0 or 14.
ErrorCode history_save_mark_commit(HistorySaveJob* job);
// A job whose write failed frees its mark.
void history_save_mark_discard(HistorySaveJob* job);

// Saved points whose parent id equals the given id are flagged current.
void history_mark_current_saves(CanvasHistory* history, u64 parent_id);

// At the program's end (keepper not 0): every history folder of the store
// whose history was closed normally and whose newest step file is at least
// the keeping period old is deleted; a folder without step files or without
// a recovery point is deleted too. Folders of runs that ended abnormally, and
// folders whose info file cannot be read, are kept.
void history_expire_folders();
// One folder; now and period in 100 ns units. True when it was deleted.
bool history_expire_folder(const wchar_t* name, u64 now, u64 period);
// keepper hours as a period in 100 ns units; 0 for a period that keeps
// everything (0 or less, or too long to count).
u64 history_keep_period(i32 hours);
