// Directory searches over FindFirstFileExW.
#include "foundation/filefind.h"

#include "foundation/filepath.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"

#include <cstdarg>
#include <cstring>

// Runs directory searches through the Windows find calls and leaves out the "." and ".." entries
// while listing. A listing starts in file_find_first, which already fetches one entry and parks it
// in the search object; file_find_next hands that one out before it asks the system for more, and
// file_find_close frees the object. Patterns are canonicalized before a search starts. The folder
// checks scan with a handle of their own and stop at the first entry that counts.
static bool filefind_is_dots(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// FindExInfoBasic skips the short names; systems without it refuse the level.
static HANDLE filefind_start(const wchar_t* pattern, WIN32_FIND_DATAW* data, FINDEX_SEARCH_OPS op) {
    HANDLE h = FindFirstFileExW(pattern, FindExInfoBasic, data, op, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        h = FindFirstFileExW(pattern, FindExInfoStandard, data, op, nullptr, 0);
    return h;
}

// Gives a nonzero code even when the last error reads 0, since callers take 0 for success.
static ErrorCode filefind_last_error() {
    DWORD e = GetLastError();
    return e ? e : ERROR_GEN_FAILURE;
}

ErrorCode file_find_first(FileFind** out, const wchar_t* pattern) {
    *out = nullptr;
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, pattern)) return e;
    FileFind* s = (FileFind*)mem_alloc_zero(sizeof(FileFind));
    if (!s) return 14;
    s->find = filefind_start(canonical, &s->pending, FindExSearchNameMatch);
    if (s->find == INVALID_HANDLE_VALUE) {
        // Read the error before mem_free, which could overwrite the thread's last error.
        ErrorCode e = filefind_last_error();
        mem_free(s);
        return e;
    }
    // A pattern like "C:\a\*" usually matches "." first. Zero attributes mark pending as empty, so
    // file_find_next goes straight to the system.
    if (filefind_is_dots(s->pending.cFileName)) s->pending.dwFileAttributes = 0;
    *out = s;
    return 0;
}

ErrorCode file_find_first_f(FileFind** out, const wchar_t* format, ...) {
    *out = nullptr;
    wchar_t wide[4 * FILEPATH_MAX];
    va_list ap;
    va_start(ap, format);
    u32 len = wsb_vformat(wide, NEV_COUNTOF(wide), format, ap);
    va_end(ap);
    if (len >= FILEPATH_MAX) return 161;
    return file_find_first(out, wide);
}

ErrorCode file_find_next(FileFind* s, WIN32_FIND_DATAW* out) {
    if (!s) return 6;
    if (s->pending.dwFileAttributes) {
        *out = s->pending;
        // The parked entry is handed out once; the zero makes the next call read on from the
        // handle.
        s->pending.dwFileAttributes = 0;
        return 0;
    }
    for (;;) {
        if (!FindNextFileW(s->find, out)) {
            ErrorCode e = filefind_last_error();
            memset(out, 0, sizeof(*out));
            return e;
        }
        if (!filefind_is_dots(out->cFileName)) return 0;
    }
}

ErrorCode file_find_close(FileFind** var) {
    if (!var || !*var) return 0;
    FileFind* s = *var;
    *var = nullptr;
    // The caller's pointer is already null here, so closing the same variable again returns 0.
    ErrorCode e = FindClose(s->find) ? 0 : filefind_last_error();
    mem_free(s);
    return e;
}

ErrorCode file_find_one(WIN32_FIND_DATAW* out, const wchar_t* path) {
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, path)) return e;
    HANDLE h = filefind_start(canonical, out, FindExSearchNameMatch);
    if (h == INVALID_HANDLE_VALUE) return filefind_last_error();
    FindClose(h);
    return 0;
}

static ErrorCode filefind_dir_scan(const wchar_t* folder, bool dirs_only) {
    wchar_t copy[FILEPATH_MAX], pattern[FILEPATH_MAX + 4], canonical[FILEPATH_MAX];
    filepath_copy(copy, folder);
    // "C:\" becomes "C:" here and "C:\*" below, without a doubled backslash.
    filepath_strip_backslash(copy);
    if (wsb_format(pattern, NEV_COUNTOF(pattern), L"%s\\*", copy) >= FILEPATH_MAX) return 161;
    if (ErrorCode e = filepath_canonicalize(canonical, pattern)) return e;
    WIN32_FIND_DATAW data;
    HANDLE h = filefind_start(canonical, &data, dirs_only ? FindExSearchLimitToDirectories : FindExSearchNameMatch);
    if (h == INVALID_HANDLE_VALUE) return filefind_last_error();
    ErrorCode result = 2;
    do {
        if (filefind_is_dots(data.cFileName)) continue;
        // The directory limit given to the search is only a hint that a file system may ignore, so
        // the attribute is tested as well.
        if (dirs_only && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        result = 0;
        break;
    } while (FindNextFileW(h, &data));
    // A result still at 2 means FindNextFileW ended the loop, so the last error is its own.
    // Running out of entries keeps the 2, another failure replaces it; FindClose comes later
    // because it could change the error.
    if (result) {
        DWORD e = GetLastError();
        if (e != ERROR_NO_MORE_FILES && e) result = e;
    }
    FindClose(h);
    return result;
}

ErrorCode file_dir_has_entries(const wchar_t* folder) { return filefind_dir_scan(folder, false); }
ErrorCode file_dir_has_subdirs(const wchar_t* folder) { return filefind_dir_scan(folder, true); }
