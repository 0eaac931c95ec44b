// Safe saving: before a save writes the target, the existing file moves to a
// backup name that carries its own last-write time, so a failed save can move
// it back and a successful one deletes it. Also the delete of a file named by
// a format string, used by the writers of the "bak" copies.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct FileJob;

#define BACKUP_NUMBER_MAX 100 // numbers 0 to 99 of one time stamp

// Moves the job's existing target to "<drive><folder><name>~bak.YYYYMMDD.hhmmss.<n><ext>"
// (n the first free number) with write-through; backed_up is 1 then, and
// find_data holds the target's find data (its creation time goes to the new
// file). A missing target: 0 with backed_up 0. A folder: 1; a read-only
// file: 6009; all 100 numbers taken: FILE_ERR_BACKUP; a backup name longer
// than a path may be: ERROR_FILENAME_EXCED_RANGE; other errors as they come.
// Nothing is moved on failure.
ErrorCode backup_existing_file(FileJob* job, wchar_t* backup_path, u8* backed_up, WIN32_FIND_DATAW* find_data);
// The backup name of a target for a local last-write time (the u64 of
// foundation/sys.h) and a number; false (out empty) when it would not fit in
// FILE_JOB_PATH_MAX characters: cut short it would lose its number and
// extension.
bool backup_name(wchar_t* out, const wchar_t* target, u64 local_time, u32 number);

// Formats a path (at most 260 characters); when it names an existing file
// (not a folder) deletes it. A failed delete is reported as a file error with
// the path. Returns the delete's result (0 when there was nothing to delete).
ErrorCode file_delete_if_exists(const wchar_t* format, ...);
