// Directory searches that never yield "." and "..".
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct FileFind {
    HANDLE find;
    WIN32_FIND_DATAW pending; // the first entry, not yet handed out; attributes 0 when none
};

ErrorCode file_find_first(FileFind** out, const wchar_t* pattern);
ErrorCode file_find_first_f(FileFind** out, const wchar_t* format, ...);
// 0 with an entry; at the end the record is zeroed and 18 returned.
ErrorCode file_find_next(FileFind* search, WIN32_FIND_DATAW* out);
ErrorCode file_find_close(FileFind** var);
ErrorCode file_find_one(WIN32_FIND_DATAW* out, const wchar_t* path);
// 0 when the folder has an entry (a subfolder), 2 when none, else the error.
ErrorCode file_dir_has_entries(const wchar_t* folder);
ErrorCode file_dir_has_subdirs(const wchar_t* folder);
