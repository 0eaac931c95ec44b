// The file viewer's worker thread and its request queues. Listing a folder
// can take seconds (a slow drive, a network path, a folder of thousands of
// files), so the window packs its work into requests, groups them and posts
// each group to one of three queues; the one worker runs a request at a
// time and hands it back through a result list, waking the window with
// WMA_FILEVIEW_RESULTS. The window then runs each result's completion on its
// own thread, where a result that went stale meanwhile is dropped.
#pragma once

#include "fileviewer/fvmodel.h"
#include "foundation/list.h"

#include <windows.h>

#include <atomic>

// Posted to the viewer window when results wait to be drained.
#define WMA_FILEVIEW_RESULTS (WM_APP + 257)

enum : u32 {
    FV_QUEUE_USER = 0,       // the user's direct actions: select a folder, expand one
    FV_QUEUE_NAVIGATE = 1,   // navigation step by step, refreshes
    FV_QUEUE_BACKGROUND = 2, // has-subfolder checks of visible tree rows
    FV_QUEUE_COUNT = 3,
};

struct FvRequest;
struct FvRequestGroup;
struct FvLocation;

// Runs on the worker; touches only its own request.
typedef void (*FvWorkFunction)(FvRequest* request);
// Runs on the user-interface thread when the result is drained.
typedef void (*FvCompletion)(FvRequest* request);

struct FvRequestGroup {
    FvRequestGroup* next;
    FvRequestGroup* prev;
    TypedListHead<FvRequest> requests; // in order
    void* viewer;
    u32 sort_tag;
    u32 enum_flags; // 128 when hidden files are shown
    u8 wait;        // results of this group are taken one at a time
    u8 posted;
    std::atomic<u8> cancelled;
};

struct FvRequest {
    FvRequest* next;
    FvRequest* prev;
    // Its group, which stays until the completion returns: a completion may
    // add the next request to it.
    FvRequestGroup* group;
    FvWorkFunction work;
    FvCompletion completion;
    wchar_t* path; // the folder to work on
    void* viewer;
    FvExtSet* readable;   // one reference, or null
    FvLocation* location; // one reference, or null
    void* item;           // the window's record the request serves (not touched by the worker)
    u32 item_kind;
    u32 sort_tag; // copy of the group's
    u8 wait;
    std::atomic<u8> cancelled;
    FvFileList files;        // the results
    ErrorCode result;        // 0, ERR_CANCELLED, 14 or the system's error
    u8 has_subfolders;       // result of a check
};

// Module start and end (called by file_viewer_init and _exit): -1 when the
// lock, the events or the worker cannot be made or the worker does not
// report within 10 s.
int fv_queue_init();
void fv_queue_exit();
bool fv_queue_running();

// The viewer window the worker wakes (null: nothing is posted), and the
// windows that keep their input while the viewer is busy (its two trees).
void fv_queue_window_set(HWND window, HWND spared, HWND spared2 = nullptr);

FvRequestGroup* fv_request_group_create(void* viewer, u32 sort_tag, u32 enum_flags);
// Appended to the group; null when memory runs out. The request keeps a
// copy of the path and a reference to the location and the readable set.
FvRequest* fv_request_add(FvRequestGroup* group, FvWorkFunction work, FvCompletion completion, const wchar_t* path,
                          void* item, u32 item_kind, FvLocation* location, FvExtSet* readable);
// Frees a group that was never posted, with its requests.
void fv_request_group_free(FvRequestGroup* group);
// Posts the group (freed when it holds no request). Groups of queues 0 and
// 1 are waited for: the viewer's controls but the trees are blocked from
// input until their results were drained, and after 500 ms the busy cursor
// shows.
void fv_request_group_post(u32 queue, FvRequestGroup* group);
// Marks every group of the queue cancelled: a listing stops at its next entry.
void fv_queue_cancel(u32 queue);
bool fv_queues_empty();
// Runs the completions of the finished requests (on WMA_FILEVIEW_RESULTS).
void fv_results_drain();
// At the end of the dialog: stops the work and waits, pumping messages,
// until every queue is empty; every result is drained before it returns. A
// quit met meanwhile ends the pumping, not the wait, and is posted again.
void fv_queues_abort();
bool fv_is_busy();
// The busy cursor is due (500 ms into a waited request).
bool fv_busy_cursor_shown();
// Set while the queues are aborted; work functions stop at the next entry.
bool fv_queue_aborting();

// Work function: the folder's entries (FindFirstFile), sorted by the
// group's tag; stops with ERR_CANCELLED at the next entry once the group is
// cancelled (the request is marked cancelled too) or the queues are aborted.
void fv_work_list_files(FvRequest* request);
// Work function: whether the folder has a subfolder (has_subfolders 1 or
// 0; 2, not known, for a remote path, which is not looked into).
void fv_work_check_subfolders(FvRequest* request);
