// Host files as streams: the FileObject with its sticky error, direct mode
// (each call goes straight to the file) and buffered mode (two buffers served
// by the Afio I/O thread, see afio.h).
#pragma once

#include "foundation/stream.h"

#include <windows.h>

#include <atomic>

#define FILE_PATH_MAX 260
#define FILE_NAME_MAX 256

struct AfioBuffer;

struct FileObject {
    Stream head;                 // file table and 'file'; a mapped object has no table and 'fmap'
    AfioBuffer* first_buffer;    // buffered mode: the first is the current buffer
    AfioBuffer* last_buffer;
    i32 buffer_count;
    i64 size;                    // as this object knows it; kept current in buffered mode
    i64 position;                // logical position, buffered mode only
    HANDLE handle;
    HANDLE mapping;              // mapped objects only
    void* view;
    u32 error;                   // sticky error
    u32 buffer_size;             // 0 in direct mode
    u8 writable;
    u8 uncached;                 // FILE_FLAG_NO_BUFFERING: transfers cover whole 4096-byte pages
    u8 buffered;
    u8 writing;                  // buffered direction: 1 writing, 0 reading
    i64 window_start, window_end;
    u8* window_data;
    u32 write_room, read_room;
    i64 bounce_position;
    u8* bounce_data;
    u32 bounce_write_room, bounce_read_room;
    std::atomic<u32> io_error;   // first failure met by the I/O thread; written by it alone
    wchar_t path[FILE_PATH_MAX]; // canonical path, for messages
};

// Open and close.
ErrorCode file_open(FileObject** out, int writable, u32 share, u32 disposition, u32 flags, const wchar_t* path);
ErrorCode file_open_f(FileObject** out, int writable, u32 share, u32 disposition, u32 flags, const wchar_t* format,
                      ...);
ErrorCode file_close(FileObject** var);

// The 19 slots (also called directly).
ErrorCode file_get_error(FileObject* f);
ErrorCode file_set_error(FileObject* f, u32 code);
ErrorCode file_get_size(FileObject* f, u64* size);
ErrorCode file_set_size(FileObject* f, u64 size);
ErrorCode file_seek(FileObject* f, i64 offset, i32 origin);
ErrorCode file_tell(FileObject* f, u64* position);
ErrorCode file_remaining(FileObject* f, u64* count);
ErrorCode file_flush(FileObject* f);
ErrorCode file_write(FileObject* f, const void* data, u32 n);
ErrorCode file_read(FileObject* f, void* buffer, u32 n);
ErrorCode file_read_some(FileObject* f, void* buffer, u32 n, u32* count);
ErrorCode file_write_zeros(FileObject* f, u32 alignment, i32* count);
ErrorCode file_skip(FileObject* f, u32 alignment, i32* count);
ErrorCode file_map_write(FileObject* f, u32 n, void** ptr);
ErrorCode file_map_read(FileObject* f, u32 n, const void** ptr);
ErrorCode file_map_write_commit(FileObject* f, u32 n);
ErrorCode file_map_read_commit(FileObject* f, u32 n);

inline Stream* file_stream(FileObject* f) { return f ? &f->head : nullptr; }

// Buffered mode: two buffers of the given size (rounded up to 4096, at most
// 1048576), another size, or 0 for direct mode. Returns the sticky error.
ErrorCode file_set_buffered(FileObject* f, u32 buffer_size);

// Times and identity.
ErrorCode file_get_times(FileObject* f, FILETIME* creation, FILETIME* access, FILETIME* write);
ErrorCode file_set_times(FileObject* f, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
ErrorCode file_get_index(FileObject* f, u64* index);
// Renames the open file (needs a writable object).
ErrorCode file_rename_open(FileObject* f, int replace, const wchar_t* new_path);

// Whole-file helpers.
ErrorCode file_write_all(const void* data, u32 count, u32 share, u32 disposition, u32 flags, const wchar_t* path);
ErrorCode file_write_all_f(const void* data, u32 count, u32 share, u32 disposition, u32 flags,
                           const wchar_t* format, ...);
ErrorCode file_write_text(const wchar_t* text, const wchar_t* path);
ErrorCode file_write_text_f(const wchar_t* text, const wchar_t* format, ...);

// Reports "FileError(%d): %s [%s]" in the file category and returns the code;
// 0 stands for GetLastError.
ErrorCode file_error(ErrorCode code, const wchar_t* path);

// Internal to the file layer: report a failure and keep it as the sticky
// error when none is kept yet; returns the code.
ErrorCode file_fail(FileObject* f, ErrorCode code);
// The system's text for an error code; false when there is none.
bool file_error_text(ErrorCode code, wchar_t* buffer, u32 n);
