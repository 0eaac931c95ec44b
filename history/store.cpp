// The history store: its root, the run's folder names, the run mark and the
// document folders with their name files.
#include "history/store.h"

#include <cstring>

#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/wsb.h"

namespace {

// Every path below starts with this root. It stays empty until history_store_set_root gives one,
// and a null path empties it again.
wchar_t store_root[HISTORY_STORE_PATH_MAX];
SYSTEMTIME start_time;
bool start_time_set;
// Non-null exactly while this run holds its mark open. Create and delete both test it, so a second
// call of either does nothing.
FileObject* run_mark;

const wchar_t* const kNoName = L"\x540d\x524d\x306a\x3057"; // "名前なし"

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The caller has already checked that the n characters are digits; nothing is tested here.
u32 digits(const wchar_t* p, int n)
{
    u32 v = 0;
    for (int i = 0; i < n; i++) v = v * 10 + (u32)(p[i] - L'0');
    return v;
}

} // namespace

void history_store_set_root(const wchar_t* path) { wsb_copy(store_root, HISTORY_STORE_PATH_MAX, path ? path : L""); }
const wchar_t* history_store_root() { return store_root; }

// Null forgets the time, so that the next history_store_start_time reads the clock afresh.
void history_store_set_start_time(const SYSTEMTIME* t)
{
    if (t) {
        start_time = *t;
        start_time_set = true;
    } else {
        start_time_set = false;
    }
}

void history_store_start_time(SYSTEMTIME* out)
{
    // The clock is read once and the result stored, so the folders of one run share their first 15
    // characters and differ only in the canvas id.
    if (!start_time_set) {
        GetLocalTime(&start_time);
        start_time_set = true;
    }
    *out = start_time;
}

void history_folder_name(wchar_t out[HISTORY_FOLDER_MAX], u32 canvas_id)
{
    SYSTEMTIME t;
    history_store_start_time(&t);
    // The remainders hold each field to its width, which keeps the points at 8 and 15 where the
    // parser looks for them. The longest name is 16 characters and a ten-digit id, 26 in all, so
    // it fits the buffer.
    wsb_format(out, HISTORY_FOLDER_MAX, L"%04d%02d%02d.%02d%02d%02d.%u", t.wYear % 10000, t.wMonth % 100, t.wDay % 100,
               t.wHour % 100, t.wMinute % 100, t.wSecond % 100, canvas_id);
}

bool history_parse_folder_name(const wchar_t* name, SYSTEMTIME* time, u32* canvas_id)
{
    // The scan stops at 32 units, so a longer name is refused without being read to its end. The
    // shortest valid name is the 16 fixed characters and one digit of the id.
    size_t len = wcsnlen(name, 32);
    if (len < 17 || len > 31) return false;
    for (int i = 0; i < 15; i++) {
        bool point = i == 8;
        if (point ? name[i] != L'.' : !is_digit(name[i])) return false;
    }
    if (name[15] != L'.') return false;
    u64 id = 0;
    for (size_t i = 16; i < len; i++) {
        if (!is_digit(name[i])) return false;
        id = id * 10 + (u64)(name[i] - L'0');
        // Tested after each digit, so the 64-bit value cannot overflow: 4294967295 passes,
        // 4294967296 is refused. Leading zeros are accepted.
        if (id > 0xffffffffull) return false;
    }
    // The results are written only once the whole name has passed; on false the caller's variables
    // are untouched.
    SYSTEMTIME t{};
    t.wYear = (WORD)digits(name, 4);
    t.wMonth = (WORD)digits(name + 4, 2);
    t.wDay = (WORD)digits(name + 6, 2);
    t.wHour = (WORD)digits(name + 9, 2);
    t.wMinute = (WORD)digits(name + 11, 2);
    t.wSecond = (WORD)digits(name + 13, 2);
    *time = t;
    *canvas_id = (u32)id;
    return true;
}

// ---------------------------------------------------------------------------
// Run mark.

ErrorCode history_run_mark_create()
{
    if (run_mark) return 0;
    FileObject* f = nullptr;
    // FILE_SHARE_DELETE is needed because history_run_mark_delete deletes the file while this
    // handle is still open. CREATE_ALWAYS empties a mark left by an earlier run.
    ErrorCode e = file_open_f(&f, 1, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, 0, L"%s\\run.dat", store_root);
    if (e) return e;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // One write: a crash leaves no mark or an empty one, which reads as
    // refused rather than as some other time.
    e = file_write(f, &now, sizeof(now));
    if (!e) e = file_flush(f);
    // On failure the file is removed and run_mark stays null, so a later call tries again.
    if (e) {
        file_close(&f);
        file_delete_f(L"%s\\run.dat", store_root);
        return e;
    }
    run_mark = f;
    return 0;
}

void history_run_mark_delete()
{
    if (!run_mark) return;
    file_delete_f(L"%s\\run.dat", store_root);
    file_close(&run_mark);
}

bool history_run_mark_is_open() { return run_mark != nullptr; }

ErrorCode history_run_mark_read(const wchar_t* root, FILETIME* out)
{
    FileObject* f = nullptr;
    ErrorCode e = file_open_f(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0,
                              L"%s\\run.dat", root);
    // A missing root folder means the same as a missing mark, so both give 2.
    if (e) return e == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e;
    u64 size = 0;
    file_get_size(f, &size);
    if (size != sizeof(FILETIME))
        e = 13;
    else
        e = file_read(f, out, sizeof(FILETIME));
    file_close(&f);
    return e;
}

// ---------------------------------------------------------------------------
// Folders.

ErrorCode history_make_folder(const wchar_t* folder)
{
    ErrorCode e = file_make_dirs_f(L"%s\\%s", store_root, folder);
    // 183 is ERROR_ALREADY_EXISTS.
    return e == 183 ? 0 : e;
}

ErrorCode history_delete_folder(const wchar_t* folder)
{
    if (!folder || !folder[0]) return 0;
    // With an empty root the path would begin with a backslash and lead to the root of the current
    // drive.
    if (!store_root[0]) return STREAM_ERR_BADPATH;
    // A name that climbs out of the store is never deleted.
    if (wcschr(folder, L'\\') || wcschr(folder, L'/') || wcsstr(folder, L"..")) return STREAM_ERR_BADPATH;
    // The files go first, since Windows removes only an empty folder. An error from the files is
    // reported before one from the folder, and a folder already gone is no error.
    ErrorCode e = file_delete_files_f(L"%s\\%s\\*", store_root, folder);
    ErrorCode r = file_remove_dir_f(L"%s\\%s", store_root, folder);
    if (r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND) r = 0;
    return e ? e : r;
}

ErrorCode history_write_name_file(const wchar_t* folder, const wchar_t* title, const wchar_t* content, bool replace)
{
    // Deleting by pattern also removes the file of an earlier title, whose name is not known here.
    if (replace) file_delete_files_f(L"%s\\%s\\__*.txt", store_root, folder);
    const wchar_t* line = content && content[0] ? content : kNoName;
    wchar_t text[HISTORY_STORE_PATH_MAX + 4];
    wsb_format(text, NEV_COUNTOF(text), L"%s\n", line);
    wchar_t path[FILE_PATH_MAX + 8];
    u32 n = wsb_format(path, NEV_COUNTOF(path), L"%s\\%s\\__%s.txt", store_root, folder, title ? title : L"");
    // The buffer is longer than the limit, so a path that is too long shows in n and is refused
    // instead of being written under a shortened name.
    if (n >= FILE_PATH_MAX) return STREAM_ERR_BADPATH;
    return file_write_text(text, path);
}
