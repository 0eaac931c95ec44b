// File-system operations: mapped files, attribute tests, deleting, moving,
// folders, and the text of a byte count. Every path is canonicalised first.
#pragma once

#include "foundation/file.h"

// Mapped files (a FileObject with no table and the tag 'fmap').
ErrorCode file_open_mapped(FileObject** out, void** view, u32* size, u32 max_size, int writable, u32 share,
                           u32 disposition, u32 flags, const wchar_t* path);
ErrorCode file_open_mapped_f(FileObject** out, void** view, u32* size, u32 max_size, int writable, u32 share,
                             u32 disposition, u32 flags, const wchar_t* format, ...);
ErrorCode file_flush_view(FileObject* f, u64 offset, u64 count);
ErrorCode file_unmap(FileObject* f);
ErrorCode file_close_mapped(FileObject** var);

// Tests: 1 / 0 answers, anything else is the error.
DWORD file_attributes(const wchar_t* path);
ErrorCode file_is_directory(const wchar_t* path);
ErrorCode file_is_directory_f(const wchar_t* format, ...);
ErrorCode file_is_file(const wchar_t* path);
ErrorCode file_is_file_f(const wchar_t* format, ...);
// The folder test of a formatted path with its trailing backslashes removed.
ErrorCode path_is_folder_f(const wchar_t* format, ...);

// Changes.
ErrorCode file_delete(const wchar_t* path);
ErrorCode file_delete_f(const wchar_t* format, ...);
// A move to the same name in other case takes the new spelling on the disk.
ErrorCode file_move(const wchar_t* from, const wchar_t* to, u32 flags);
// Renames the file an open handle (with delete access) names, replacing a
// file at the new path when asked. One call of the file system: a move by
// path (file_move) opens the file again, asks about it and closes it, each a
// request of its own under Wine. The path is read as a move by path reads
// it (made whole, its separators and parts tidied), but for a "\\?\" path,
// which is taken as it stands; 161 for one whose whole form does not fit,
// which only a move by path takes.
ErrorCode file_rename_handle(HANDLE handle, const wchar_t* to, bool replace);
ErrorCode file_delete_files(const wchar_t* pattern);
ErrorCode file_delete_files_f(const wchar_t* format, ...);
// 0 when the last folder was made, 183 when it existed, 1 when a part is a file.
ErrorCode file_make_dirs(const wchar_t* path);
ErrorCode file_make_dirs_f(const wchar_t* format, ...);
ErrorCode file_remove_dir_f(const wchar_t* format, ...);

// "10239B", "10.00KB", ... cut to the buffer.
void file_size_text(wchar_t* buffer, u32 n, u64 bytes);
