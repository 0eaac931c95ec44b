// The two entries through which a canvas reaches or leaves a file, run in a
// synchronous session on the session thread (the session's data is the
// FileJob): the save job wraps the writer of the file type in a backup of
// the file it replaces and in a history save point; the load job runs the
// reader and hands the canvas to the document engine. After a load of the
// own format, history_resume_from_file takes up the file's history again.
//
// Writers and readers are found by file type in a table: the own format is
// built in, the image formats register theirs at start; a type without an
// entry is refused with FILE_ERR_UNKNOWN_TYPE ("This file extension is not
// supported.").
#pragma once

#include "foundation/base.h"

struct FileJob;
struct Session;
struct RecoveryJob;
struct Canvas;

// Titles of the error boxes of the jobs.
#define CANVAS_SAVE_FAILED L"Cannot save the canvas."
#define CANVAS_OPEN_FAILED L"Cannot open the canvas."
#define CANVAS_HISTORY_FAILED L"Cannot recover the history."
// Messages of the jobs.
#define MSG_SAVING_CANVAS 0x204EAu  // "Saving Canvas ..."
#define MSG_LOADING_CANVAS 0x204E9u // "Loading Canvas ..."
#define MSG_HISTORY_RESUMED 0x20079u // "Recovered the remained history."
#define Error_Internal 0xE0030002u   // "Internal error."

// The reader and writer of one file type; either may be null (refused).
// The writer leaves the file open in job->file for the save job to finish.
struct FileFormatEntry {
    ErrorCode (*read)(FileJob* job, const wchar_t* path);
    ErrorCode (*write)(FileJob* job, const wchar_t* path);
};
// Types 0..9; the own format's entry is there from the start. Null clears.
void file_format_set(u32 file_type, const FileFormatEntry* entry);
const FileFormatEntry* file_format_get(u32 file_type);

// What the jobs take from the shell: its settings and its boxes.
struct CanvasJobHooks {
    // The error box (title, code, path), or with a null title the
    // information message; called on the session thread, which the shell
    // makes wait until the box has been shown. Null: nothing is shown.
    void (*report)(const wchar_t* title, StringId message, ErrorCode code, const wchar_t* path);
    u32 save_end_wait; // setting "savendwait", ms (0: no pause; at most 1000 is waited)
    u8 resume_history; // setting "recovhisf"
};
extern CanvasJobHooks canvas_job_hooks;

// 0, or -1 after the failure was reported.
int canvas_save_job(Session* session);
int canvas_load_job(Session* session);
// -1 when the history was not taken up (the caller opens a new one).
int history_resume_from_file(Session* session);

// The loader of a saved point's file for the history store: the own reader
// into a job of its own; a canvas that failed is destroyed.
ErrorCode canvas_file_load_for_history(RecoveryJob* job, const wchar_t* path, Canvas** out);

// Start and stop: installs the history store's file hooks (the saved-file
// match and the loader) and empties them again.
void canvas_file_module_init();
void canvas_file_module_exit();
