// The history store: the folder "hisdata" in the store location with the run
// mark "run.dat" of the running instance and one folder per document history.
// A document's folder holds "_info.dat" (identity and state of its history),
// a name file for people browsing the folder, the step files and the recovery
// thumbnails.
//
// Crash rules: every file here is written through the file layer (and so its
// fault seam). "_info.dat" is exactly 1024 bytes and every update writes the
// whole record in one write at offset 0, so a crash leaves the old or the new
// record; a record of another size is refused ("Invalid file size."), never
// repaired. The info file only names steps whose files are already complete,
// so it never points at a step that a crash lost.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct CanvasHistory;
struct HistorySession;

#define HISTORY_STORE_PATH_MAX 260
#define HISTORY_FOLDER_MAX 32 // units of a folder name with its 0

// The store root ("...\\hisdata"), set at start by the application.
void history_store_set_root(const wchar_t* path);
const wchar_t* history_store_root();

// The date and time that name this run's folders, taken once (local time) at
// the first use unless set before.
void history_store_set_start_time(const SYSTEMTIME* time);
void history_store_start_time(SYSTEMTIME* out);

// "%04d%02d%02d.%02d%02d%02d.%d": the run's start date and time and the
// canvas id.
void history_folder_name(wchar_t out[HISTORY_FOLDER_MAX], u32 canvas_id);
// Accepts 17 to 31 characters: digits at 0-7 and 9-14, points at 8 and 15,
// then a decimal canvas id up to the end that fits 32 bits. The time has day
// of week and milliseconds 0.
bool history_parse_folder_name(const wchar_t* name, SYSTEMTIME* time, u32* canvas_id);

// ---------------------------------------------------------------------------
// "run.dat": 8 bytes, the UTC FILETIME at which this run first opened a kept
// history (or restored one). It stays open for the whole run and is deleted at
// a normal end, so finding it at start tells that the last run ended
// abnormally.
ErrorCode history_run_mark_create();
void history_run_mark_delete();
bool history_run_mark_is_open();
// Reads the mark of a store root: 0 with the time, 2 when there is none, 13
// when it is not 8 bytes long.
ErrorCode history_run_mark_read(const wchar_t* root, FILETIME* out);

// ---------------------------------------------------------------------------
// Folders.

// Creates "%s\\%s" (root, folder) with missing parents; an existing folder is
// no error.
ErrorCode history_make_folder(const wchar_t* folder);
// Deletes every file of the folder, then the folder; files that cannot be
// deleted stay, and so does the folder then. An empty name does nothing.
ErrorCode history_delete_folder(const wchar_t* folder);
// The name file "__<title>.txt": UTF-16 with a byte-order mark, one line (the
// content, or "名前なし" when it is empty) ended by a line feed. With replace,
// every "__*.txt" of the folder is deleted first.
ErrorCode history_write_name_file(const wchar_t* folder, const wchar_t* title, const wchar_t* content, bool replace);

// ---------------------------------------------------------------------------
// "_info.dat".

#define HISTORY_INFO_SIZE 1024u
#define HISTORY_INFO_MAGIC "HISINFO5"
#define HISTORY_INFO_VERSION 5u
#define HISTORY_INFO_PATH_UNITS 260u

enum : u32 {
    INFO_MAGIC = 0,
    INFO_CANVAS_ID = 8,
    INFO_UUID = 16,
    INFO_TIME = 128,          // FILETIME of the creation or of the last ordinary step written
    INFO_SAVE_STEP = 136,     // the last saved point written
    INFO_SAVE_NEWEST = 144,   // the newest step when that save was made
    INFO_LAST_STEP = 152,     // the last ordinary step written
    INFO_SEQUENCE = 160,
    INFO_CLOSED = 168,        // 1: the history was closed normally
    INFO_PATH = 256,          // UTF-16, 0-terminated, at most 260 units
};

// A checked copy of an info file.
struct HistoryInfoRecord {
    u32 version;
    u32 canvas_id;
    u8 uuid[16];
    u64 time;
    u64 save_step, save_newest, last_step;
    i64 sequence;
    u8 closed;
    wchar_t path[HISTORY_INFO_PATH_UNITS];
};

// The version of an info magic ("HISINFO" and a digit 1 to 9, or "HISINF" and
// two digits), 0 for another magic.
u32 hisinfo_magic_version(const u8 magic[8]);
// Checks 1024 bytes of an info file: 13 for a wrong size or magic or a path
// without its 0, 0xE0020035 for a newer version.
ErrorCode history_info_parse(const u8* bytes, u64 size, HistoryInfoRecord* out);
// Reads "%s\\%s\\_info.dat" of a folder without changing it (a missing file:
// 2; the refusals of history_info_parse).
ErrorCode history_info_read(const wchar_t* folder, HistoryInfoRecord* out);

// A new info file for an opened history: magic, canvas id, UUID, the current
// time and the document path (or title). Kept open for updates.
ErrorCode history_info_create(CanvasHistory* history, u32 canvas_id, const wchar_t* path);
// For a restore: the existing info file of the history's folder, opened for
// updates; "Invalid file size." (13) for a size other than 1024, 13 for a
// wrong magic, 0xE0020035 for a newer version. The UUID is copied into the
// history and info_written takes the closed mark as found; the mark is then
// cleared on disk.
ErrorCode history_info_open(CanvasHistory* history);
// Read only, for an index that shows or expires a folder: the record's
// bytes are kept in the history without the file (the closed mark stays as
// it is); the refusals of history_info_open.
ErrorCode history_info_load(CanvasHistory* history);
// A copy of the record's 1024 bytes taken under the info lock, so that a
// reader on another thread never sees a half-made update or a record being
// dropped; false when the history holds no record.
bool history_info_copy(CanvasHistory* history, u8* out);
// Closes the info file and drops the record without changing either, and
// without touching the folder.
void history_info_release(CanvasHistory* history);
// Updates, each written at once (no-ops without an open info file).
ErrorCode history_info_set_sequence(CanvasHistory* history);
ErrorCode history_info_set_path(CanvasHistory* history, const wchar_t* path);
// After a step's file is complete: an ordinary step sets the time and the last
// step id; a saved point its id and the id of the step it was made at.
ErrorCode history_info_step_written(CanvasHistory* history, const HistorySession* step);
// The whole record written again and flushed: an update that failed (the
// step it names is on disk regardless) is made good, and the record reaches
// the disk with the steps of a flush. 0 without an open record.
ErrorCode history_info_commit(CanvasHistory* history);
// At close: with the history kept and written to disk and recording started,
// the folder stays and, when info_written, the closed mark is set; otherwise
// the folder is deleted. The info file is closed in both cases.
void history_close_info(CanvasHistory* history);
