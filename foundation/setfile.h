// The user's small data files (asset set and group files, tool box files,
// the colour history): every folder keeps the previous version of each file
// in its "bak" subfolder. Saving moves the current file there first; reading
// is bounded so that a whole file always fits the thread's scratch buffer
// with a zero pad behind it; a settings text ends its sections with "." lines
// and the whole text with "--EOF--".
#pragma once

#include "foundation/base.h"

#define ERR_SETTINGS_EOS ERRCODE_FROM_TEXT(0x30006u)
#ifndef ERR_SETTINGS_SYNTAX
#define ERR_SETTINGS_SYNTAX ERRCODE_FROM_TEXT(0x30005u)
#endif

// The scratch buffer a settings text is built in and read into, the largest
// file that is read, and the zero pad written after what was read.
#define SETTINGS_TEXT_CAPACITY 262144u
#define SETTINGS_FILE_MAX 262127u
#define SETTINGS_FILE_PAD 16u
// The capacity writers build their texts in: the largest text the reader
// takes (SETTINGS_FILE_MAX bytes) and its zero. A bigger text written out
// would be refused with 14 at the next load and fail its whole owner.
#define SETTINGS_TEXT_WRITE_CAPACITY (SETTINGS_FILE_MAX + 1u)
// A file above SETTINGS_FILE_MAX bytes (ERROR_NOT_ENOUGH_MEMORY).
#define SETTINGS_ERR_TOO_BIG 14u
// A "." line expected and not found (ERROR_MORE_DATA).
#define SETTINGS_ERR_NO_SET_END 234u

// What the data-file error box is told.
struct DataFileErrorInfo {
    StringId category;  // the kind of data (Astype_*)
    StringId substance; // what is lost when the file is gone (LostData_*)
    u8 backup_tried;    // the copy in "bak" was tried
    wchar_t folder[260];
    wchar_t name[260];
};

// With keep_backup nothing happens (0). Otherwise an existing plain file at
// the backup path is deleted, then an existing plain file at the path moves
// there (write-through, no replacing). A missing path, or a folder, is no
// error. A failed deletion or move is reported and its code returned.
ErrorCode settings_file_rotate_backup(const wchar_t* path, const wchar_t* backup_path, bool keep_backup);
// The bytes go to "<path>.new" (made anew, shared for reading); once they
// are all written, the rotation, and the new file takes the path. The first
// failure is returned; any failure leaves the file and its backup as they
// were.
ErrorCode settings_file_write(const void* bytes, u32 length, const wchar_t* path, const wchar_t* backup_path,
                              bool keep_backup);
// Reads the existing file into buffer (SETTINGS_TEXT_CAPACITY bytes) and
// writes SETTINGS_FILE_PAD zero bytes after it. A file of more than
// SETTINGS_FILE_MAX bytes is refused with 14 and nothing is read into the
// buffer's use. 2 for a missing file; other file errors as they come.
ErrorCode settings_file_read(char* buffer, const wchar_t* path, u32* length);
// Appends "--EOF--\n" at *position when it fits the capacity (the text and
// its zero); false when it does not.
bool settings_text_append_eof(char* buffer, u32 capacity, u32* position);
// 0 with *position past a ".\n" line and *line counted; else 234, nothing
// changed.
ErrorCode settings_text_expect_set_end(const char* text, u32* position, u32* line);
// 0 when "--EOF--\n" stands at the position followed by the terminating zero;
// else "End of settings section is incorrect." is logged with the path and
// the line, and ERR_SETTINGS_EOS returned.
ErrorCode settings_text_check_eof(const char* text, u32 position, const wchar_t* path, u32 line);
// 0 when the length bytes of a read text hold no zero byte. The parsers stop
// at the first zero, so a text with one (even right after "--EOF--\n") is
// refused here as a syntax error at its line.
ErrorCode settings_text_check_zeros(const char* text, u32 length, const wchar_t* path);
struct PropertySet;
// One property set up to its "." line into a new set (*out); the syntax
// error (logged with the path and line) when a line does not parse or the
// "." line is missing; *line counts the lines consumed.
ErrorCode settings_text_read_set(const char* text, u32* position, u32* line, const wchar_t* path,
                                 PropertySet** out);
// Lines "N=M" (decimal, blanks allowed around the numbers; ended by LF, CR
// or CR LF) up to the "." line, each handed to pair; a malformed line or a
// missing "." line is a syntax error.
ErrorCode settings_text_read_pairs(const char* text, u32* position, u32* line, const wchar_t* path,
                                   void (*pair)(void* user, u32 first, u32 second), void* user);
// "%s(%d) : Syntax error." logged with the path and the line; returns
// ERR_SETTINGS_SYNTAX. The section parsers' common report.
ErrorCode settings_text_syntax_error(const wchar_t* path, u32 line);

// Whether a load failure means "missing or broken" (2, ERR_SETTINGS_SYNTAX,
// ERR_SETTINGS_EOS): those fall back to the copy in "bak".
bool settings_code_is_recoverable(ErrorCode code);

// The data-file error box of the shell (set at start; null: the failure is
// only logged). Owners below the shell call data_file_error_report.
extern void (*data_file_error_box_hook)(const DataFileErrorInfo* info, ErrorCode code);
void data_file_error_report(const DataFileErrorInfo* info, ErrorCode code);
