// File-system operations over the canonical form of their paths.
#include "foundation/fs.h"

#include "foundation/filefind.h"
#include "foundation/fileos.h"
#include "foundation/filepath.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"

#include <cstdarg>
#include <cstring>

// Formats a path for the *_f variants; a path that does not fit is refused
// rather than cut into another path.
static ErrorCode fs_vformat(wchar_t* path, const wchar_t* format, va_list ap) {
    wchar_t wide[4 * FILEPATH_MAX];
    // The work buffer holds four times the path limit, so a text that is somewhat too long is
    // still formed and its length can be tested: 259 characters pass, 260 give 161.
    u32 len = wsb_vformat(wide, NEV_COUNTOF(wide), format ? format : L"", ap);
    path[0] = 0;
    if (len >= FILEPATH_MAX) return 161;
    wsb_copy(path, FILEPATH_MAX, wide);
    return 0;
}

// Declares path in the caller's own scope, so it must stand before the first use of path in a
// variadic function whose last named parameter is called format. The inner braces keep ap and fe
// out of that scope, and va_end runs before the early return.
#define FS_FORMAT_OR_RETURN(path)                       \
    wchar_t path[FILEPATH_MAX];                         \
    {                                                   \
        va_list ap;                                     \
        va_start(ap, format);                           \
        ErrorCode fe = fs_vformat(path, format, ap);    \
        va_end(ap);                                     \
        if (fe) return fe;                              \
    }

// ---- mapped files ----

ErrorCode file_open_mapped(FileObject** out, void** view, u32* size, u32 max_size, int writable, u32 share,
                           u32 disposition, u32 flags, const wchar_t* path) {
    *out = nullptr;
    *view = nullptr;
    if (size) *size = 0;
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, writable, share, disposition, flags, path);
    if (e) return e;
    f->head.ops = nullptr;
    f->head.tag = STREAM_TAG_FMAP;
    // A disposition of 0 is read as OPEN_EXISTING, so it takes the same size rule below.
    u32 disp = disposition ? disposition : OPEN_EXISTING;
    u32 map_size = 0;
    // For an existing file max_size is a ceiling, and map_size stays 0, which makes the mapping as
    // long as the file; an empty file therefore fails at CreateFileMappingW. For the other
    // dispositions max_size is the length of the mapping itself, so 0 is refused with 13.
    if (disp == OPEN_EXISTING) {
        if ((u64)f->size > max_size) e = 13;
    } else {
        if (!max_size) e = 13;
        map_size = max_size;
    }
    if (!e) {
        f->mapping = CreateFileMappingW(f->handle, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, map_size,
                                        nullptr);
        if (!f->mapping) {
            e = GetLastError();
            // A failure whose last error reads 0 must not be returned as success, so a general
            // code takes its place. The same substitution is made after the other system calls
            // here.
            if (!e) e = ERROR_GEN_FAILURE;
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) file_fail(f, e);
        }
    }
    if (!e) {
        f->view = MapViewOfFile(f->mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
        if (!f->view) {
            e = GetLastError();
            // The inner assignment matters: e has to be nonzero here, or the cleanup below would
            // be skipped and a null view handed out as a success.
            file_fail(f, e ? e : (e = ERROR_GEN_FAILURE));
        }
    }
    // One way out for each failure after the open. file_close_mapped copes with a missing view or
    // mapping, and its own result is dropped so that the first error is the one returned.
    if (e) {
        file_close_mapped(&f);
        return e;
    }
    *out = f;
    *view = f->view;
    if (size) *size = (u32)f->size;
    return 0;
}

ErrorCode file_open_mapped_f(FileObject** out, void** view, u32* size, u32 max_size, int writable, u32 share,
                             u32 disposition, u32 flags, const wchar_t* format, ...) {
    *out = nullptr;
    *view = nullptr;
    // The outputs are cleared here as well, because the macro below can return 161 before
    // file_open_mapped gets to clear them.
    if (size) *size = 0;
    FS_FORMAT_OR_RETURN(path);
    return file_open_mapped(out, view, size, max_size, writable, share, disposition, flags, path);
}

// Writes back changed pages of the view. A null object gives 6 and an object without a view 13; a
// count of 0 reaches from offset to the end of the mapping.
ErrorCode file_flush_view(FileObject* f, u64 offset, u64 count) {
    if (!f) return 6;
    if (!f->view) return file_fail(f, 13);
    if (!FlushViewOfFile((u8*)f->view + offset, (SIZE_T)count)) {
        ErrorCode e = GetLastError();
        return file_fail(f, e ? e : ERROR_GEN_FAILURE);
    }
    return 0;
}

// Drops the view and the mapping but leaves the file handle open. Both pointers are cleared, so a
// second call, or the one made by file_close_mapped, finds nothing left to release.
ErrorCode file_unmap(FileObject* f) {
    if (!f) return 6;
    if (f->view) UnmapViewOfFile(f->view);
    f->view = nullptr;
    if (f->mapping) CloseHandle(f->mapping);
    f->mapping = nullptr;
    return 0;
}

// Takes the object out of the caller's variable first, so a repeated call finds null and returns
// 0. The object is freed even when closing its handle fails; that error is still reported and
// returned.
ErrorCode file_close_mapped(FileObject** var) {
    if (!var || !*var) return 0;
    FileObject* f = *var;
    *var = nullptr;
    file_unmap(f);
    ErrorCode e = 0;
    if (f->handle != INVALID_HANDLE_VALUE && f->handle && !fileos_close(f->handle)) {
        e = GetLastError();
        if (!e) e = ERROR_GEN_FAILURE;
        // Has to come before mem_free, since the path is read from the object.
        file_error(e, f->path);
    }
    mem_free(f);
    return e;
}

// ---- tests ----

DWORD file_attributes(const wchar_t* path) {
    // Failures are reported as GetFileAttributesW does it, through the last error, because fs_kind
    // reads the code from there whichever step failed.
    if (!path || !path[0]) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, path)) {
        SetLastError(e);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(canonical);
}

// Gives 1 or 0 for a path that exists and an error code for one that does not. Callers compare the
// result with 1, as a plain test for nonzero would take a missing path for a yes.
static ErrorCode fs_kind(const wchar_t* path, bool want_dir) {
    if (!path || !path[0]) return ERROR_PATH_NOT_FOUND;
    DWORD a = file_attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        return e ? e : ERROR_GEN_FAILURE;
    }
    bool dir = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return dir == want_dir ? 1 : 0;
}

ErrorCode file_is_directory(const wchar_t* path) { return fs_kind(path, true); }
ErrorCode file_is_file(const wchar_t* path) { return fs_kind(path, false); }

ErrorCode file_is_directory_f(const wchar_t* format, ...) {
    FS_FORMAT_OR_RETURN(path);
    return file_is_directory(path);
}

ErrorCode file_is_file_f(const wchar_t* format, ...) {
    FS_FORMAT_OR_RETURN(path);
    return file_is_file(path);
}

ErrorCode path_is_folder_f(const wchar_t* format, ...) {
    FS_FORMAT_OR_RETURN(path);
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, path)) return e;
    // A drive root keeps its backslash: "X:" alone names the drive's current folder.
    if (!filepath_is_drive_root(canonical)) filepath_strip_backslash(canonical);
    return file_is_directory(canonical);
}

// ---- changes ----

ErrorCode file_delete(const wchar_t* path) {
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, path)) return e;
    if (!DeleteFileW(canonical)) {
        DWORD e = GetLastError();
        return e ? e : ERROR_GEN_FAILURE;
    }
    return 0;
}

ErrorCode file_delete_f(const wchar_t* format, ...) {
    FS_FORMAT_OR_RETURN(path);
    return file_delete(path);
}

namespace {

// Whether the last part of the path is spelt on the disk as in the path.
bool spelt_as(const wchar_t* path)
{
    // The search finds the name whatever its case and returns it as stored, so the exact
    // comparison shows the difference: with README.TXT on the disk, a path ending in Readme.txt
    // gives false.
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(path, &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    const wchar_t* slash = wcsrchr(path, L'\\');
    return !wcscmp(found.cFileName, slash ? slash + 1 : path);
}

// A move to the same name in other case: some file systems (Wine's on a
// case-sensitive disk) report it done and keep the old spelling, so the
// name goes through a free one of the folder and then takes the new
// spelling, and comes back when that fails.
ErrorCode move_case_only(const wchar_t* from, const wchar_t* to, u32 flags)
{
    // Where the file system took the new spelling with the first move, nothing more is done.
    if (spelt_as(to)) return 0;
    wchar_t step[FILEPATH_MAX];
    const wchar_t* slash = wcsrchr(to, L'\\');
    // The length of the folder part without its backslash. For C:\d\New.txt it is 4, and the first
    // name tried is C:\d\~nev0.tmp, in the same folder as the target.
    const int folder = slash ? (int)(slash - to) : 0;
    for (u32 k = 0; k < 100; k++) {
        if (wsb_format(step, FILEPATH_MAX, L"%.*s%s~nev%u.tmp", folder, to, slash ? L"\\" : L"", k) + 1 >= FILEPATH_MAX)
            return ERROR_FILENAME_EXCED_RANGE;
        if (GetFileAttributesW(step) != INVALID_FILE_ATTRIBUTES) continue;
        // Only the write-through flag is passed on. With a replace flag, a file created under the
        // step name since the test above would be overwritten; without it the move fails as
        // existing and the next number is tried.
        if (!MoveFileExW(from, step, flags & MOVEFILE_WRITE_THROUGH)) {
            const DWORD e = GetLastError();
            if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) continue;
            return e ? e : ERROR_GEN_FAILURE;
        }
        if (MoveFileExW(step, to, flags & MOVEFILE_WRITE_THROUGH)) return 0;
        // Read before the move back, which would replace the last error with its own.
        const DWORD e = GetLastError();
        MoveFileExW(step, from, flags & MOVEFILE_WRITE_THROUGH);
        return e ? e : ERROR_GEN_FAILURE;
    }
    return ERROR_ALREADY_EXISTS;
}

} // namespace

ErrorCode file_move(const wchar_t* from, const wchar_t* to, u32 flags) {
    wchar_t a[FILEPATH_MAX], b[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(a, from)) return e;
    if (ErrorCode e = filepath_canonicalize(b, to)) return e;
    if (!MoveFileExW(a, b, flags)) {
        DWORD e = GetLastError();
        return e ? e : ERROR_GEN_FAILURE;
    }
    // Only two paths that are equal without regard to case, yet not identical, need the second
    // look: a.txt to A.txt goes on to move_case_only, while a.txt to b.txt, or to itself, ends
    // here.
    return _wcsicmp(a, b) || !wcscmp(a, b) ? 0 : move_case_only(a, b, flags);
}

namespace {

typedef LONG(NTAPI* NtSetInformationFileFn)(HANDLE, void*, void*, ULONG, u32);
typedef ULONG(NTAPI* RtlNtStatusToDosErrorFn)(LONG);

// Looks up both ntdll functions when constructed. A pointer stays null when its function is not
// found, and file_rename_handle tests both before it uses either.
struct NtRename {
    NtSetInformationFileFn set_information = nullptr;
    RtlNtStatusToDosErrorFn to_dos_error = nullptr;
    NtRename() {
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            set_information = (NtSetInformationFileFn)(void*)GetProcAddress(ntdll, "NtSetInformationFile");
            to_dos_error = (RtlNtStatusToDosErrorFn)(void*)GetProcAddress(ntdll, "RtlNtStatusToDosError");
        }
    }
};

// The NT form of a path ("\??\C:\...", "\??\UNC\server\..."), as the
// file system calls by path read it: a "\\?\" path as it stands, any other
// made whole first (GetFullPathNameW, no request of the file system), since
// the NT name is taken literally: a doubled or trailing separator, a "/" or
// a trailing dot or space of a part, which a move by path overlooks, would
// name another file or none. False for a path that does not fit.
bool nt_path(const wchar_t* path, wchar_t* out, u32 n) {
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\')
        return wsb_format(out, n, L"\\??\\%s", path + 4) < n;
    wchar_t full[FILEPATH_MAX];
    const DWORD got = GetFullPathNameW(path, FILEPATH_MAX, full, nullptr);
    // On success the call returns the length without the terminator, and for a buffer too small
    // the size it needs, so 260 or more means that full was not filled.
    if (got == 0 || got >= FILEPATH_MAX) return false;
    // Making a path whole can itself yield a device path, as a bare NUL becomes \\.\NUL; its
    // prefix is exchanged in the same way.
    if (full[0] == L'\\' && full[1] == L'\\' && (full[2] == L'?' || full[2] == L'.') && full[3] == L'\\')
        return wsb_format(out, n, L"\\??\\%s", full + 4) < n;
    if (filepath_root_kind(full) == 2) return wsb_format(out, n, L"\\??\\UNC\\%s", full + 2) < n;
    if (filepath_root_kind(full) == 1 && full[2] == L'\\') return wsb_format(out, n, L"\\??\\%s", full) < n;
    return false;
}

} // namespace

ErrorCode file_rename_handle(HANDLE handle, const wchar_t* to, bool replace) {
    // Built on the first call and kept, so the lookup happens once for the process.
    static const NtRename nt;
    if (!nt.set_information || !nt.to_dos_error) return ERROR_PROC_NOT_FOUND;
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, to)) return e;
    // The longest growth is that of a UNC path, where 8 characters of prefix replace 2: 259 + 6
    // and the terminator make 266, within the 268 here.
    wchar_t name[FILEPATH_MAX + 8];
    if (!nt_path(canonical, name, NEV_COUNTOF(name))) return 161;
    const u32 bytes = (u32)wcslen(name) * 2;
    // FILE_RENAME_INFORMATION: the flag, the root folder (none), the name's
    // length in bytes and the name.
    alignas(8) u8 info[24 + sizeof name] = {};
    info[0] = replace ? 1 : 0;
    // With 8-byte handles the root folder lies at bytes 8 to 15 and stays zero from the
    // initialiser, the length at 16 and the name at 20. The name is copied without its terminator,
    // as the length tells where it ends.
    memcpy(info + 16, &bytes, 4);
    memcpy(info + 20, name, bytes);
    u64 io_status[2] = {};
    const LONG status = nt.set_information(handle, io_status, info, bytes + 24, 10 /* FileRenameInformation */);
    return status ? nt.to_dos_error(status) : 0;
}

ErrorCode file_delete_files(const wchar_t* pattern) {
    wchar_t canonical[FILEPATH_MAX], folder[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, pattern)) return e;
    // The search yields bare names, so the folder of the pattern is kept to build each full path.
    filepath_folder(canonical, folder);
    FileFind* s = nullptr;
    ErrorCode e = file_find_first(&s, canonical);
    // Nothing to delete counts as success.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
    if (e) return e;
    WIN32_FIND_DATAW data;
    while (!(e = file_find_next(s, &data))) {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        wchar_t full[FILEPATH_MAX + 4];
        // A name that would not fit is skipped rather than cut into another name.
        if (wsb_format(full, NEV_COUNTOF(full), L"%s\\%s", folder, data.cFileName) >= FILEPATH_MAX) continue;
        // The result is not looked at: a file that cannot be deleted stays and the loop goes on. A
        // return of 0 means that the search ran to its end, not that each match is gone.
        DeleteFileW(full);
    }
    file_find_close(&s);
    return e == ERROR_NO_MORE_FILES ? 0 : e;
}

ErrorCode file_delete_files_f(const wchar_t* format, ...) {
    FS_FORMAT_OR_RETURN(path);
    return file_delete_files(path);
}

// Walks the path from its first part and creates each missing folder in turn. Folders made before
// a failure are left in place.
ErrorCode file_make_dirs(const wchar_t* path) {
    wchar_t canonical[FILEPATH_MAX];
    if (!path || !path[0]) return 87;
    if (ErrorCode e = filepath_canonicalize(canonical, path)) return e;
    filepath_strip_backslash(canonical);
    DWORD a = GetFileAttributesW(canonical);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return 183;
    wchar_t copy[FILEPATH_MAX];
    // Splitting writes into its text, so it works on a copy.
    filepath_copy(copy, canonical);
    wchar_t* comps[FILEPATH_COMPONENTS_MAX + 1];
    int n = filepath_split_components(copy, comps, FILEPATH_COMPONENTS_MAX + 1);
    if (n == 0) return 87;
    if (n == 1) return 0;
    wchar_t prefix[FILEPATH_MAX];
    WStrBuilder sb;
    wsb_init(&sb, prefix, FILEPATH_MAX);
    // The first part is only the starting point and is not created: for C:\a\b the loop tests C:\a
    // and then C:\a\b.
    wsb_append(&sb, comps[0]);
    // Each turn of the loop sets this anew, so the value returned speaks of the last part: with
    // C:\a present and C:\a\b missing it is 183 after the first turn and 0 after the second.
    ErrorCode result = 183;
    for (int i = 1; i < n; ++i) {
        wsb_append(&sb, L"\\");
        wsb_append(&sb, comps[i]);
        DWORD attr = GetFileAttributesW(prefix);
        if (attr != INVALID_FILE_ATTRIBUTES) {
            if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return 1;
            result = 183;
            continue;
        }
        DWORD e = GetLastError();
        // Other errors, such as a denied access, end the walk, since they do not show that the
        // folder is missing.
        if (e != ERROR_FILE_NOT_FOUND) return e ? e : ERROR_GEN_FAILURE;
        if (CreateDirectoryW(prefix, nullptr)) {
            result = 0;
        } else {
            e = GetLastError();
            if (e != ERROR_ALREADY_EXISTS) return e ? e : ERROR_GEN_FAILURE;
            result = 183; // made by someone else meanwhile
        }
    }
    return result;
}

ErrorCode file_make_dirs_f(const wchar_t* format, ...) {
    FS_FORMAT_OR_RETURN(path);
    return file_make_dirs(path);
}

ErrorCode file_remove_dir_f(const wchar_t* format, ...) {
    FS_FORMAT_OR_RETURN(path);
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, path)) return e;
    filepath_strip_backslash(canonical);
    // The system removes only an empty folder; one with contents stays, and its error is returned.
    if (!RemoveDirectoryW(canonical)) {
        DWORD e = GetLastError();
        return e ? e : ERROR_GEN_FAILURE;
    }
    return 0;
}

// ---- text ----

void file_size_text(wchar_t* buffer, u32 n, u64 bytes) {
    if (!n) return;
    double v = (double)bytes;
    // Each unit is kept until ten of the next are reached, so 10485759 bytes give 10240.00KB and
    // one byte more gives 10.00MB. The first limit also keeps the cast to int within range.
    if (bytes < 10240ull)
        wsb_format(buffer, n, L"%dB", (int)bytes);
    else if (bytes < 10485760ull)
        wsb_format(buffer, n, L"%.2fKB", v / 1024.0);
    else if (bytes < 10737418240ull)
        wsb_format(buffer, n, L"%.2fMB", v / 1048576.0);
    else if (bytes < 10995116277760ull)
        wsb_format(buffer, n, L"%.2fGB", v / 1073741824.0);
    else
        wsb_format(buffer, n, L"%.2fTB", v / 1099511627776.0);
}
