// The two entries through which a canvas reaches or leaves a file, run in a
// synchronous session on the session thread (the session's data is the
// FileJob): the save job wraps the writer of the file type in a backup of
// the file it replaces and in a history save point; the load job runs the
// reader and hands the canvas to the document engine. After a load of the
// own format, history_resume_from_file takes up the file's history again.
//
// Writers and readers are found by file type through image_file_write and
// image_file_read (imgfile.h): the image formats are in their tables from the
// start, the own format enters them with canvas_file_module_init; a type
// without an entry is refused with Error_FioUnknownExtension ("This file
// extension is not supported.").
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

// Start and stop: enters the own format's reader, writer and thumbnail
// reader in the file-type tables and installs the history store's file hooks
// (the saved-file match and the loader); the stop empties them again.
void canvas_file_module_init();
void canvas_file_module_exit();
