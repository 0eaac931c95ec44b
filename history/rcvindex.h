// Reading a document's history folder back: the index of its step files,
// the saved points and recovery points read into usable sets, the step tree
// of branches that undo followed by new work leaves behind, and the restore
// of a canvas from a recovery point, a saved point or an opened file.
//
// Everything in a folder is untrusted: a file that does not belong, is cut
// short or is damaged makes its step invalid or the folder refused with an
// error; nothing read here ever deletes a file, and a failed restore leaves
// the folder exactly as it was.
//
// An index is a CanvasHistory made for reading: its restore lists hold one
// zeroed step record per step file, by the kind letter of the name ("h"
// steps, "a" recovery points, "m" saved points, "p" and "c" layer parts, "t"
// thumbnails).
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

struct Canvas;
struct CanvasHistory;
struct HistorySession;
struct HistoryAction;

#define HISTORY_ERR_NO_STEPS 1168u          // no step files, or no recovery point
#define HISTORY_ERR_SAVED_MISSING 0xE0020036u // Error_MsavSesNotFound
#define HISTORY_ERR_RESTORE_NOMEM 0xE0030001u

// Step tree node kinds (node_kind).
enum : u32 {
    NODE_STEP = 1,
    NODE_RECOVERY_POINT = 2,
    NODE_SAVED_POINT = 3,
    NODE_SAVED_OTHER = 4,
    NODE_BRANCH_HEAD = 5,
    NODE_PLACEHOLDER = 6,
};

// Scanning and indexes.
ErrorCode history_folder_scan(CanvasHistory* index, const wchar_t* folder);
ErrorCode history_folder_index_for_restore(CanvasHistory* index);
// Offers only the recovery points whose parts are all in the folder (a
// folder left with none gives HISTORY_ERR_DATA).
ErrorCode history_folder_index_for_display(CanvasHistory** index, const wchar_t* folder);
// Every recovery point, finished or not: the expiry decides on the files
// there are, not on what can be restored.
ErrorCode history_folder_index_for_expiry(CanvasHistory** index, const wchar_t* folder);
// Frees an index and every record it holds; no file is touched.
void history_index_free(CanvasHistory** index);
// The step that was current when the folder's history was last written, for
// a restore to go up to: the newest step (by id) below the sequence counter
// its info record keeps, so that steps undone before a crash stay undone; 0
// when every step was undone. Without the record, the newest step.
u64 history_folder_current_step(const CanvasHistory* index);
// The end of the steps undone from `current` that Redo offered when the
// history was last written: the newest step descending from it (`current`
// itself when nothing was undone, the newest step when `current` is 0).
// A restore collects the chain up to it so that those steps stay redoable.
u64 history_folder_redo_tip(const CanvasHistory* index, u64 current);
// The number of branches of a display index.
u32 history_index_branch_count(const CanvasHistory* index);
ErrorCode history_collect_chain(CanvasHistory* index, u64 target);

// Recovery sets and the step tree.
HistorySession* history_find_step_by_id(ListHead* list, u64 id);
HistorySession* history_find_step_by_parent(ListHead* list, u64 id);
ErrorCode history_read_saved_points(CanvasHistory* history);
ErrorCode history_read_recovery_points(CanvasHistory* history);
HistorySession* history_branch_create(CanvasHistory* history, HistorySession* newest, i32 column);
HistorySession* history_placeholder_create(CanvasHistory* history, HistorySession* branch, HistorySession* oldest,
                                           i32 column);
void history_free_placeholders(CanvasHistory* history);
void history_branch_take_list_cell(HistorySession* branch);
void history_branch_drop_unrestorable(CanvasHistory* history, HistorySession* branch);
void history_branches_merge(CanvasHistory* history);
// The oldest member of a branch (the end of its children list).
HistorySession* history_branch_oldest(HistorySession* branch);

// Whether the canvas file a saved point of the own format names still
// carries this history (its history chunk names the folder, the UUID and the
// mark's id). Installed by the canvas file reader; without it every saved
// point counts as carried.
typedef bool (*HistorySavedFileMatch)(const wchar_t* path, const wchar_t* folder, const u8 uuid[16], u64 mark_id);
void history_set_saved_file_match(HistorySavedFileMatch fn);
bool history_saved_file_matches(CanvasHistory* history, HistorySession* mark);

// ---------------------------------------------------------------------------
// Restore.

enum : u32 {
    RECOVERY_MODE_POINT = 2,   // a recovery point chosen in the dialog
    RECOVERY_MODE_SAVED = 3,   // a saved point chosen in the dialog
    RECOVERY_MODE_RESUME = 255, // a canvas file opened normally
};

// What a restore needs of the file job that runs it.
struct RecoveryJob {
    wchar_t folder[32];
    u8 uuid[16];
    u64 point_id;  // the chosen recovery point or saved point
    u64 target_id; // the step to make redoable up to (0: the point alone)
    u32 mode;
    u8 auto_redo;
    // With redo_stops, the canvas is to end at the step redo_stop_id (0:
    // before the first step) and the steps after it up to the target stay
    // for Redo: the restore starts from a point not past that step and the
    // automatic redo ends there. Without it, the automatic redo goes to the
    // target.
    u8 redo_stops;
    u64 redo_stop_id;
    CanvasHistory* history;
    Canvas* canvas;       // made by the restore (modes 2, 3) or loaded (255)
    const wchar_t* path;  // the document's path or title
    u32 file_type;
};

// Loads the canvas file a saved point names (the own-format reader); null:
// mode 3 fails with 2.
typedef ErrorCode (*RecoveryFileLoader)(RecoveryJob* job, const wchar_t* path, Canvas** out);
void recovery_set_file_loader(RecoveryFileLoader fn);

// The restore: 0, or the error with nothing attached and no file changed.
ErrorCode recovery_load_job(RecoveryJob* job);
ErrorCode recovery_restore_document(RecoveryJob* job, CanvasHistory* index, HistorySession* point);
ErrorCode recovery_apply_part(Canvas* canvas, HistorySession* part);
ErrorCode recovery_load_saved_file(RecoveryJob* job, CanvasHistory* index, HistorySession* mark);
// True when another open canvas's history uses the folder.
bool recovery_folder_in_use(const RecoveryJob* job);
// The bytes of the steps after the starting point (up to the stop of the
// automatic redo, when it has one), added to the load progress's total.
u64 history_auto_redo_total(CanvasHistory* index, HistorySession* start);
void recovery_auto_redo_end(Canvas* canvas);
// The automatic redo as the shell runs it: every redoable step in turn, or
// those up to the restore's stop (between steps the callback may run the
// reply queue), then the end. 0, or
// the error of the step that failed (the canvas stays at the last step that
// was redone whole).
ErrorCode recovery_auto_redo_run(Canvas* canvas, void (*between)(void*), void* data);
