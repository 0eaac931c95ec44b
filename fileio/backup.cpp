// Backups of saved documents and formatted deletes.
#include "fileio/backup.h"

#include "fileio/filejob.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/sys.h"
#include "foundation/wsb.h"

#include <cstdarg>
#include <cstdlib>

// Renames an existing file to a stamped, numbered name in its own folder, and deletes files whose
// path comes from a format string. backup_existing_file feeds the file's modification time to
// backup_name with rising numbers until path_state finds a free name, then moves the file there.
// backup_path and backed_up are filled in only after that move succeeds.
bool backup_name(wchar_t* out, const wchar_t* target, u64 local_time, u32 number)
{
    // Each part may be as long as the whole path.
    wchar_t drive[FILE_JOB_PATH_MAX], dir[FILE_JOB_PATH_MAX], name[FILE_JOB_PATH_MAX], ext[FILE_JOB_PATH_MAX];
    _wsplitpath(target, drive, dir, name, ext);
    wchar_t stamp[32];
    sys_time_format(stamp, NEV_COUNTOF(stamp), L"YYYYMMDD.hhmmss", (i64)local_time);
    // Room for the whole name, so that a name too long is seen, not cut.
    wchar_t full[FILE_JOB_PATH_MAX + 64];
    // The extension stays last: cat.png with number 2 becomes cat~bak.STAMP.2.png, STAMP being the
    // formatted time.
    const u32 n = wsb_format(full, NEV_COUNTOF(full), L"%s%s%s~bak.%s.%d%s", drive, dir, name, stamp, (int)number, ext);
    out[0] = 0;
    if (n >= FILE_JOB_PATH_MAX) return false;
    wsb_copy(out, FILE_JOB_PATH_MAX, full);
    return true;
}

// 0 free (not found), 1 a file, 2 a folder, else the error.
static ErrorCode path_state(const wchar_t* path)
{
    const DWORD a = file_attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        // A zero error code is replaced, because 0 would tell the caller that the name is free.
        return e == ERROR_FILE_NOT_FOUND ? 0 : (e ? e : ERROR_GEN_FAILURE);
    }
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}

ErrorCode backup_existing_file(FileJob* job, wchar_t* backup_path, u8* backed_up, WIN32_FIND_DATAW* find_data)
{
    *backed_up = 0;
    backup_path[0] = 0;
    const DWORD a = file_attributes(job->path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        // Nothing to back up counts as success; backed_up stays 0 to tell the two outcomes apart.
        if (e == ERROR_FILE_NOT_FOUND) return 0;
        return e ? e : ERROR_GEN_FAILURE;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) return ERROR_INVALID_FUNCTION;
    if (a & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;

    u64 mtime = 0;
    if (ErrorCode e = sys_file_mtime_local(&mtime, job->path)) return e;
    wchar_t candidate[FILE_JOB_PATH_MAX];
    u32 n = 0;
    // The stamp only resolves seconds, so backups of equal modification time differ by n alone.
    for (; n < BACKUP_NUMBER_MAX; n++) {
        if (!backup_name(candidate, job->path, mtime, n)) return ERROR_FILENAME_EXCED_RANGE;
        const ErrorCode s = path_state(candidate);
        if (s == 0) break;
        if (s == 2) return ERROR_INVALID_FUNCTION;
        if (s != 1) return s;
    }
    if (n == BACKUP_NUMBER_MAX) return FILE_ERR_BACKUP;

    // Must come before the move: afterwards job->path no longer names the file.
    HANDLE h = FindFirstFileW(job->path, find_data);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e ? e : ERROR_GEN_FAILURE;
    }
    FindClose(h);
    // No replace flag is passed, so a candidate name taken since the check is not overwritten.
    if (ErrorCode e = file_move(job->path, candidate, MOVEFILE_WRITE_THROUGH)) return e;
    wsb_copy(backup_path, FILE_JOB_PATH_MAX, candidate);
    *backed_up = 1;
    return 0;
}

ErrorCode file_delete_if_exists(const wchar_t* format, ...)
{
    wchar_t path[FILE_PATH_MAX];
    va_list args;
    va_start(args, format);
    wsb_vformat(path, FILE_PATH_MAX, format, args);
    va_end(args);
    // A missing file or a folder gives 0; only a failed delete is reported and returned.
    if (file_is_file(path) != 1) return 0;
    ErrorCode e = file_delete(path);
    if (e) file_error(e, path);
    return e;
}
