// Crash recovery at start and the list of the Recover Work dialog: the check
// whether the last run ended with documents still open, the list of every
// document in the history store with its state and protection, its sorting,
// thumbnails and step tree, and the deletion of a document's recovery data.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct Canvas;
struct HistoryImage;
struct HistoryListModel;
struct RecoveryList;

#define RECOVERY_TEXT_DETECT 0x20034u  // RevDetect_Text "Aborted Works are detected. Do you open Recovery Work dialog?"
#define RECOVERY_TITLE_DETECT 0x2070Eu // RevDetect_Title "Aborted Works"

enum : u8 {
    RECOVERY_STATE_UNSAVED = 0, // closed with unsaved changes
    RECOVERY_STATE_SAVED = 1,   // closed and saved
    RECOVERY_STATE_OPEN = 3,    // open in this run
    RECOVERY_STATE_ABORTED = 4, // the run that edited it ended abnormally
};

struct RecoveryEntry {
    RecoveryEntry* next;
    RecoveryEntry* prev;
    RecoveryList* owner;
    u8 uuid[16];
    u32 canvas_id;
    u64 saved_step;
    i64 created;  // folder creation time, local FILETIME
    i64 modified; // last update, local FILETIME
    HistoryListModel* steps;
    HistoryImage* thumbnail;
    Canvas* canvas;
    wchar_t* path;
    i32 refcount;
    u32 position;
    u32 own_format;
    u8 state;
    u8 protection; // 0 none, 1 partly, 2 fully
    u8 open, saved, closed;
    wchar_t folder[32];
};

struct RecoveryList {
    RecoveryEntry* first;
    RecoveryEntry* last;
    u32 count;
};

// The sort mode (setting rcvsortmode): 0 folder creation time, 1 last-write
// time, 2 document path.
extern i32 recovery_sort_mode;

// The start-up check: whether "run.dat" tells of an aborted run with a
// folder that was not closed since; without the question.
bool recovery_aborted_work_found();
// The question on the main window (installed by the shell; without it the
// answer is no). Its result: true for Yes.
typedef bool (*RecoveryAskFn)(StringId text, StringId caption, u32 style);
void recovery_set_ask(RecoveryAskFn fn);
bool recovery_check_at_startup();

// The work that must run on the session thread (it reads the histories of
// open canvases) goes through this runner; without one it runs at once.
typedef void (*RecoverySessionRunner)(void (*work)(void*), void* data);
void recovery_set_session_runner(RecoverySessionRunner fn);

RecoveryList* recovery_list_create();
void recovery_list_free(RecoveryList** list);
void recovery_list_sort(RecoveryList* list);
void recovery_list_number(RecoveryList* list);
// One folder into the list; false when no entry is made.
bool recovery_entry_add(RecoveryList* list, const wchar_t* folder);
void recovery_entry_release(RecoveryEntry** entry);
// Deletes the document's folder with every file in it.
void recovery_entry_delete(RecoveryEntry** entry);
// The entry's thumbnail: the open canvas's preview, or the newest recovery
// thumbnail of its folder. 0 or an error; the image is kept in the entry.
ErrorCode recovery_entry_load_thumbnail(RecoveryEntry* entry);
// The newest thumbnail of a history folder (a name under the store root);
// 0 with none when the folder has no thumbnail. Any thread.
ErrorCode recovery_folder_read_thumbnail(const wchar_t* folder, HistoryImage** out);
void recovery_previews_refresh();
// The step tree of the entry as a list model (none for an open document);
// the list control hooks show it.
struct RecoveryListUi {
    void (*set_item_source)(void* control, HistoryListModel* model);
    void (*redraw)(void* window);
    void (*set_columns)(void* control, i32 n);
    void (*set_margins)(void* control, i32 horizontal, i32 vertical);
    void (*set_cell_size)(void* control, i32 width, i32 row_height);
    i32 (*skin_value)(void* window, u32 part, u32 i);
};
void recovery_set_list_ui(const RecoveryListUi* ui);
void recovery_entry_show_steps(void* window, RecoveryEntry* entry, void* control);
// Lays the dialog's list control out for the model from the skin part of
// the history list (0x20017): one item column, item margins from values 1
// and 2, the cell size from value 0; the model keeps values 3 to 5.
void history_list_setup_control(void* dialog, HistoryListModel* model, void* control);
