// The start-up check for aborted work and the recovery list.
#include "history/rcvlist.h"

#include <cstring>

#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/filefind.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"
#include "history/histlist.h"
#include "history/history.h"
#include "history/rcvindex.h"
#include "history/stepfile.h"
#include "history/store.h"

// Scans the history store for folders left by runs that did not close them and builds the list of
// documents whose history can be shown, restored or deleted. At start-up, folders changed since
// the run mark are checked until one is worth offering. The list is built separately: folders
// become entries from their info record, then the entries are sorted and numbered in that order.
// Entries are reference counted and know the list that owns them, so they are unlinked before
// their reference is dropped. Step lists and thumbnails are read from disk only on request.
i32 recovery_sort_mode;

namespace {

RecoveryAskFn ask;
RecoverySessionRunner runner;
RecoveryListUi list_ui;

typedef ListOps<0> EntryList;

// Converts a UTC file time held in 64 bits to local time; when Windows refuses the value, the UTC
// value comes back unchanged.
i64 local_time(u64 utc)
{
    FILETIME u = {(DWORD)utc, (DWORD)(utc >> 32)}, l;
    if (!FileTimeToLocalFileTime(&u, &l)) return (i64)utc;
    return (i64)(((u64)l.dwHighDateTime << 32) | l.dwLowDateTime);
}

// Runs the work through the installed runner, or directly when there is none. Callers sort or free
// the list right afterwards, so a runner must not return before the work has finished.
void run_work(void (*work)(void*), void* data)
{
    if (runner) runner(work, data);
    else work(data);
}

// Looks through both canvas chains, each with its own link field, because a canvas's history may
// be reachable from only one of them. Folder names are compared without regard to case.
Canvas* canvas_of_folder(const wchar_t* folder)
{
    for (Canvas* c = canvas_list.first; c; c = c->next)
        if (c->history && _wcsicmp(c->history->folder, folder) == 0) return c;
    for (Canvas* c = canvas_history_list.first; c; c = c->history_next)
        if (c->history && _wcsicmp(c->history->folder, folder) == 0) return c;
    return nullptr;
}

bool ends_with_nev2(const wchar_t* path)
{
    size_t n = wcslen(path);
    return n >= 5 && _wcsicmp(path + n - 5, L".nev2") == 0;
}

// Copies the bytes instead of casting the pointer, since a field of the info record need not be
// aligned for a u64.
u64 get64(const u8* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// Whether the folder holds a recovery point file: every restore starts from
// one. A canvas whose recording has not started (selection steps only, held
// back in memory) has its folder and info file but none; a run killed then
// left nothing that can come back.
bool folder_has_recovery_point(const wchar_t* folder)
{
    FileFind* find = nullptr;
    if (file_find_first_f(&find, L"%s\\%s\\*.a.dat", history_store_root(), folder)) return false;
    WIN32_FIND_DATAW d;
    bool found = false;
    while (!found && !file_find_next(find, &d)) {
        u64 sid, pid;
        i64 seq;
        wchar_t letter;
        // The wildcard alone is not proof: the entry must be a file, its name must parse as a step
        // name, and its kind letter must be "a". Setting bit 0x20 makes an upper-case "A" count
        // too.
        found = !(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                history_parse_step_name(d.cFileName, &sid, &pid, &seq, &letter) && (letter | 0x20) == L'a';
    }
    file_find_close(&find);
    return found;
}

// Whether a running history still holds the folder: its owner keeps the
// info file open for writing and shares it for reading only, so another
// writer is refused. A killed run's handle is gone with its process; a
// folder not marked closed is not enough to tell, since it is also the mark
// of a canvas open in another instance on the same store.
bool folder_held_by_running_history(const wchar_t* folder)
{
    FileObject* f = nullptr;
    // The probe itself shares everything, so a sharing violation can only come from what the other
    // handle refuses. OPEN_EXISTING keeps the probe from creating an info file.
    ErrorCode e = file_open_f(&f, 1, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0,
                              L"%s\\%s\\_info.dat", history_store_root(), folder);
    if (!e) file_close(&f);
    return e == ERROR_SHARING_VIOLATION;
}

// A folder not marked closed that nothing can be restored from is removed,
// unless its history is still being written.
bool remove_if_nothing_to_restore(const wchar_t* folder)
{
    if (folder_has_recovery_point(folder)) return false;
    if (!folder_held_by_running_history(folder)) history_delete_folder(folder);
    return true;
}

// The cast relies on RecoveryList starting with the same first and last pointers as ListHead.
ListHead* as_head(RecoveryList* l) { return reinterpret_cast<ListHead*>(l); }

// Takes the entry out of its list and keeps the count in step. The owner doubles as the "is
// linked" flag, so a second call does nothing. The reference the list held is not dropped here;
// the caller has to release it.
void unlink_entry(RecoveryEntry* e)
{
    if (!e->owner) return;
    EntryList::remove(as_head(e->owner), e);
    e->owner->count--;
    e->owner = nullptr;
}

void build_work(void* data)
{
    auto* list = (RecoveryList*)data;
    FileFind* find = nullptr;
    if (file_find_first_f(&find, L"%s\\*", history_store_root())) return;
    WIN32_FIND_DATAW d;
    ErrorCode e;
    while (!(e = file_find_next(find, &d))) {
        SYSTEMTIME t;
        u32 id;
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && history_parse_folder_name(d.cFileName, &t, &id))
            recovery_entry_add(list, d.cFileName);
    }
    file_find_close(&find);
    // Running out of entries is the normal end. After any other error the entries gathered so far
    // are thrown away, so that a partly read store is not presented as the whole list.
    if (e != ERROR_NO_MORE_FILES && e != ERROR_FILE_NOT_FOUND) {
        err_sys(e);
        while (RecoveryEntry* x = list->first) {
            unlink_entry(x);
            recovery_entry_release(&x);
        }
    }
}

// Empties the list from the front. An entry that someone else still references survives with a
// null owner and is freed by its last release.
void clear_work(void* data)
{
    auto* list = (RecoveryList*)data;
    while (RecoveryEntry* x = list->first) {
        unlink_entry(x);
        recovery_entry_release(&x);
    }
}

// Orders ascending: mode 1 by time of change, mode 2 by document path, any other mode by creation
// time. Equal times fall back to the folder name; equal paths give 0 and keep their previous
// order, because the sort is stable.
int compare(const RecoveryEntry* a, const RecoveryEntry* b)
{
    switch (recovery_sort_mode) {
    case 1:
        if (a->modified != b->modified) return a->modified < b->modified ? -1 : 1;
        return _wcsicmp(a->folder, b->folder);
    case 2: return _wcsicmp(a->path ? a->path : L"", b->path ? b->path : L"");
    default:
        if (a->created != b->created) return a->created < b->created ? -1 : 1;
        return _wcsicmp(a->folder, b->folder);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up check.

bool recovery_aborted_work_found()
{
    FILETIME run;
    ErrorCode e = history_run_mark_read(history_store_root(), &run);
    if (e) {
        // A missing mark or store simply means there is nothing to check; only other errors are
        // reported.
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) err_sys(e);
        return false;
    }
    const i64 t = (i64)(((u64)run.dwHighDateTime << 32) | run.dwLowDateTime);
    FileFind* find = nullptr;
    if (file_find_first_f(&find, L"%s\\*", history_store_root())) return false;
    WIN32_FIND_DATAW d;
    bool found = false;
    // Stops at the first folder worth offering, so folders without a recovery point that come
    // after it are not removed by this pass.
    while (!found && !file_find_next(find, &d)) {
        SYSTEMTIME st;
        u32 id;
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !history_parse_folder_name(d.cFileName, &st, &id))
            continue;
        HistoryInfoRecord info;
        // history_info_read refuses every file that is not exactly 1024
        // bytes with a known magic.
        if (history_info_read(d.cFileName, &info)) continue;
        // A folder counts only if it was not closed and its record is no older than the run mark:
        // with a mark of 1000, a time of 999 is skipped and 1000 goes on.
        if (info.closed || (i64)info.time < t) continue;
        // Aborted with nothing to restore: not offered, and removed so that
        // no later list shows it either.
        if (remove_if_nothing_to_restore(d.cFileName)) continue;
        found = true;
    }
    file_find_close(&find);
    return found;
}

void recovery_set_ask(RecoveryAskFn fn) { ask = fn; }

bool recovery_check_at_startup()
{
    // The scan comes first, so folders with nothing to restore are removed even when no question
    // callback is installed; the answer is then false.
    if (!recovery_aborted_work_found()) return false;
    return ask && ask(RECOVERY_TEXT_DETECT, RECOVERY_TITLE_DETECT, 0x44);
}

void recovery_set_session_runner(RecoverySessionRunner fn) { runner = fn; }

// ---------------------------------------------------------------------------
// The list.

RecoveryList* recovery_list_create()
{
    auto* list = (RecoveryList*)mem_alloc_zero(sizeof(RecoveryList));
    if (!list) return nullptr;
    // A store that cannot be read leaves the list empty rather than null; null is returned only
    // when memory runs out. Numbering has to follow sorting, as positions are taken from the final
    // order.
    run_work(build_work, list);
    recovery_list_sort(list);
    recovery_list_number(list);
    return list;
}

void recovery_list_free(RecoveryList** var)
{
    RecoveryList* list = *var;
    if (!list) return;
    *var = nullptr;
    run_work(clear_work, list);
    mem_free(list);
}

// Adds one folder as an entry. The info bytes come from memory for an open canvas and from
// _info.dat otherwise, and the rest of the function treats both alike. False means the folder was
// left out and the list is unchanged.
bool recovery_entry_add(RecoveryList* list, const wchar_t* folder)
{
    Canvas* open = canvas_of_folder(folder);
    const u8* info = nullptr;
    u8 bytes[HISTORY_INFO_SIZE];
    if (open) {
        // The session and background threads update the record meanwhile.
        if (!history_disk_kept(open->history) || !history_info_copy(open->history, bytes)) return false;
        info = bytes;
    } else {
        wchar_t path[FILE_PATH_MAX + 8];
        if (wsb_format(path, NEV_COUNTOF(path), L"%s\\%s\\_info.dat", history_store_root(), folder) >= FILE_PATH_MAX)
            return false;
        FileObject* f = nullptr;
        if (file_open(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0, path))
            return false;
        u64 size = 0;
        file_get_size(f, &size);
        // The size is checked before reading, so a file of another length never reaches the fixed
        // buffer and is turned away with HISTORY_ERR_DATA.
        ErrorCode e = size == HISTORY_INFO_SIZE ? file_read(f, bytes, HISTORY_INFO_SIZE) : HISTORY_ERR_DATA;
        file_close(&f);
        if (size != HISTORY_INFO_SIZE) err_app(ERRCAT_INCOHERENT, L"Invalid file size.");
        HistoryInfoRecord r;
        // The parsed record serves to validate the bytes and to give the closed flag; the fields
        // below are taken from the raw bytes, which are used only once this has passed.
        if (e || history_info_parse(bytes, size, &r)) return false;
        // A run that ended abnormally before its recording started left no
        // recovery point: restoring it could only fail.
        if (!r.closed && remove_if_nothing_to_restore(folder)) return false;
        info = bytes;
    }
    auto* x = (RecoveryEntry*)mem_alloc_zero(sizeof(RecoveryEntry));
    if (!x) return false;
    wchar_t path[HISTORY_INFO_PATH_UNITS];
    std::memcpy(path, info + INFO_PATH, sizeof(path));
    // The stored path may fill its field without a terminator, so the last unit is forced to zero
    // before wcslen runs over it.
    path[HISTORY_INFO_PATH_UNITS - 1] = 0;
    x->path = (wchar_t*)mem_alloc((wcslen(path) + 1) * 2);
    if (!x->path) {
        mem_free(x);
        return false;
    }
    wcscpy(x->path, path);
    // From here on nothing can fail, so the entry may be linked before its fields are filled. The
    // reference count of 1 set below belongs to the list.
    EntryList::append(as_head(list), x);
    list->count++;
    x->owner = list;
    x->refcount = 1;
    std::memcpy(x->uuid, info + INFO_UUID, 16);
    std::memcpy(&x->canvas_id, info + INFO_CANVAS_ID, 4);
    x->saved_step = get64(info + INFO_SAVE_STEP);
    // The work counts as saved when no step followed the newest one at the time of saving: last
    // step 42 with save mark 42 is saved, last step 43 is not.
    x->saved = get64(info + INFO_LAST_STEP) == get64(info + INFO_SAVE_NEWEST);
    x->closed = info[INFO_CLOSED] != 0;
    x->own_format = ends_with_nev2(x->path);
    x->modified = local_time(get64(info + INFO_TIME));
    WIN32_FILE_ATTRIBUTE_DATA fa;
    wchar_t dir[FILE_PATH_MAX + 8];
    wsb_format(dir, NEV_COUNTOF(dir), L"%s\\%s", history_store_root(), folder);
    if (GetFileAttributesExW(dir, GetFileExInfoStandard, &fa))
        x->created = local_time(((u64)fa.ftCreationTime.dwHighDateTime << 32) | fa.ftCreationTime.dwLowDateTime);
    // Copies at most 31 units; the zeroed entry supplies the terminator.
    wcsncpy(x->folder, folder, 31);
    if (open) {
        x->canvas = open;
        x->open = 1;
        x->state = RECOVERY_STATE_OPEN;
    } else if (!x->closed) {
        // An aborted document gets protection 2 whatever its format, and returns early so that the
        // rule at the end cannot lower it.
        x->state = RECOVERY_STATE_ABORTED;
        x->protection = 2;
        return true;
    } else {
        x->state = x->saved ? RECOVERY_STATE_SAVED : RECOVERY_STATE_UNSAVED;
    }
    // Only an own-format document with a recorded save step gets a level here: 2 when nothing
    // changed since the save, 1 when something did. Others stay at 0.
    if (x->own_format && x->saved_step) x->protection = x->saved ? 2 : 1;
    return true;
}

void recovery_list_sort(RecoveryList* list)
{
    if (!list || list->count < 2) return;
    // Stable insertion into a new order (lists are short).
    RecoveryEntry* sorted = nullptr;
    RecoveryEntry* tail = nullptr;
    while (RecoveryEntry* e = list->first) {
        EntryList::remove(as_head(list), e);
        RecoveryEntry* at = nullptr;
        // Looks for the first entry strictly greater than this one, so equal entries keep their
        // order. Finding none leaves the position null, which puts the entry at the end.
        for (RecoveryEntry* s = sorted; s; s = s->next)
            if (compare(e, s) < 0) {
                at = s;
                break;
            }
        // An insertion can change either end, so both go through a temporary head and are read
        // back. The list's own count is not touched, since every entry returns to it.
        ListHead h = {sorted, tail};
        EntryList::insert_before(&h, at, e);
        sorted = (RecoveryEntry*)h.first;
        tail = (RecoveryEntry*)h.last;
    }
    list->first = sorted;
    list->last = tail;
}

// Positions start at 0 and are not updated by sorting or deleting, so this has to run again after
// either.
void recovery_list_number(RecoveryList* list)
{
    u32 i = 0;
    if (list)
        for (RecoveryEntry* e = list->first; e; e = e->next) e->position = i++;
}

// Clears the caller's pointer and drops one reference; the last one frees the steps, thumbnail,
// path and entry. The entry must already be unlinked, because nothing here touches the list.
void recovery_entry_release(RecoveryEntry** var)
{
    RecoveryEntry* x = *var;
    *var = nullptr;
    if (!x || --x->refcount > 0) return;
    history_list_free(&x->steps);
    history_image_release(&x->thumbnail);
    mem_free(x->path);
    mem_free(x);
}

void recovery_entry_delete(RecoveryEntry** var)
{
    RecoveryEntry* x = *var;
    if (!x) return;
    // The name is copied because the release below may free the entry, while the folder is deleted
    // after it.
    wchar_t folder[32];
    wcscpy(folder, x->folder);
    // The folder of a document open in this run is its live history.
    const bool open = x->open || canvas_of_folder(folder);
    unlink_entry(x);
    recovery_entry_release(var);
    if (!open) history_delete_folder(folder);
}

// Reads the thumbnail of the step with the highest id. A folder without thumbnails is not an
// error: the result is 0 with a null image, so callers must test both.
ErrorCode recovery_folder_read_thumbnail(const wchar_t* folder, HistoryImage** out)
{
    *out = nullptr;
    FileFind* find = nullptr;
    ErrorCode e = file_find_first_f(&find, L"%s\\%s\\*.t.dat", history_store_root(), folder);
    if (e) return e == ERROR_FILE_NOT_FOUND ? 0 : e;
    WIN32_FIND_DATAW d;
    bool any = false;
    u64 best[3] = {};
    while (!(e = file_find_next(find, &d))) {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        u64 sid, pid;
        i64 seq;
        wchar_t letter;
        if (!history_parse_step_name(d.cFileName, &sid, &pid, &seq, &letter) || letter != L't') continue;
        // Ids are compared as numbers: 12.9.3.t.dat wins over 9.8.2.t.dat, although it sorts first
        // as text. All three numbers are kept to rebuild the file name after the search.
        if (!any || sid > best[0]) best[0] = sid, best[1] = pid, best[2] = (u64)seq;
        any = true;
    }
    file_find_close(&find);
    // An interrupted search is reported, but the best thumbnail found up to then is still used.
    if (e != ERROR_NO_MORE_FILES) err_sys(e);
    if (!any) return 0;
    wchar_t path[FILE_PATH_MAX + 8];
    wsb_format(path, NEV_COUNTOF(path), L"%s\\%s\\%I64d.%I64d.%I64d.t.dat", history_store_root(), folder,
               (i64)best[0], (i64)best[1], (i64)best[2]);
    return history_thumbnail_read(path, out);
}

ErrorCode recovery_entry_load_thumbnail(RecoveryEntry* x)
{
    if (x->open) return 0; // the preview of an open canvas comes from its views
    HistoryImage* im = nullptr;
    const ErrorCode e = recovery_folder_read_thumbnail(x->folder, &im);
    if (e || !im) return e;
    // The old image is released only once a new one has been read, so a failure or a folder
    // without thumbnails leaves the current preview in place.
    history_image_release(&x->thumbnail);
    x->thumbnail = im;
    return 0;
}

void recovery_previews_refresh()
{
    // The previews of open canvases are brought up to date by their views'
    // level pass; nothing is kept here.
}

// Null resets every callback. Each one is tested before use, so an interface may install only some
// of them.
void recovery_set_list_ui(const RecoveryListUi* ui) { list_ui = ui ? *ui : RecoveryListUi{}; }

void recovery_entry_show_steps(void* window, RecoveryEntry* x, void* control)
{
    // The step list is built the first time the entry is shown and then kept until the entry is
    // freed. A failed build leaves it null, so the next call tries again.
    if (x && !x->open && !x->steps) {
        CanvasHistory* index = nullptr;
        if (history_folder_index_for_display(&index, x->folder) == 0) {
            // Branches are merged before the list is built from the index. The index is freed
            // right after, while the step list stays with the entry.
            history_branches_merge(index);
            if (history_list_build(index, &x->steps)) x->steps = nullptr;
        }
        history_index_free(&index);
    }
    // No entry, or one open in this run, clears the control's source, so that the steps of the
    // entry shown before do not remain.
    if (list_ui.set_item_source) list_ui.set_item_source(control, x && !x->open ? x->steps : nullptr);
    if (list_ui.redraw) list_ui.redraw(window);
}

void history_list_setup_control(void* dialog, HistoryListModel* model, void* control)
{
    // Reads one skin metric by index, or 0 without a skin callback. Index 0 is the cell size for
    // both directions, 1 and 2 are the margins, and 3 to 5 fill the model's layout.
    auto value = [&](u32 i) { return list_ui.skin_value ? list_ui.skin_value(dialog, 0x20017u, i) : 0; };
    if (list_ui.set_columns) list_ui.set_columns(control, 1);
    if (list_ui.set_margins) list_ui.set_margins(control, value(1), value(2));
    if (list_ui.set_cell_size) list_ui.set_cell_size(control, value(0), value(0));
    if (model)
        for (u32 i = 0; i < 3; i++) model->layout[i] = value(3 + i);
}
