// Buffered asynchronous file I/O: the Afio thread writes filled buffers and
// reads ahead while the owner of a FileObject works on the other buffer.
#pragma once

#include "foundation/file.h"

#define AFIO_PAGE 4096
#define AFIO_BUFFER_MAX 1048576u

enum AfioKind : i32 { AFIO_WRITE = 0, AFIO_READ = 1, AFIO_SET_END = 2 };

struct AfioBuffer {
    AfioBuffer* next;            // the owning file's list
    AfioBuffer* previous;
    AfioBuffer* queue_next;      // the I/O queue; changed under the queue lock only
    AfioBuffer* queue_previous;
    HANDLE handle;
    std::atomic<u32> completed;  // 0 while a request is queued or running; set under the queue lock
    std::atomic<u32>* io_error;  // the owning file's I/O error
    u8* data;                    // buffer size bytes, 4096-aligned
    u8* page;                    // 4096-byte aligned scratch page for uncached edges
    i64 base;                    // first byte's file offset, -1 while free
    i64 end;                     // base + size, 0 while free
    i64 range_start;             // write: dirty range; read: valid range; -1 .. 0 while free
    i64 range_end;
    u32 size;
    i32 kind;
    u32 request_error;
    u8 uncached;
    u8 loaded;
    u8 past_end;
    u8 pending;
    void* data_block;            // memory-manager blocks behind data and page
    void* page_block;
};

// Start and stop of the file layer (the I/O thread and the ntdll entry
// points that renaming an open file needs). 0, or -1 after a report.
int afio_init();
void afio_exit();
int afio_running();

// Buffer life and requests (used by the file slots).
ErrorCode afio_buffer_create(FileObject* f, u32 size, AfioBuffer** out);
void afio_buffer_free(AfioBuffer* b);
void afio_post(AfioBuffer* b, i32 kind);
ErrorCode afio_wait(FileObject* f, AfioBuffer* b);
ErrorCode afio_wait_all(FileObject* f);
ErrorCode afio_flush_buffer(FileObject* f, AfioBuffer* b);
ErrorCode afio_read_ahead(FileObject* f, AfioBuffer* b, i64 offset);

// Buffered-mode behaviour of the file slots; the file slots call these after
// their common checks when the object is buffered.
ErrorCode afio_write(FileObject* f, const void* data, u32 n);
ErrorCode afio_read_some(FileObject* f, void* buffer, u32 n, u32* count);
ErrorCode afio_set_size(FileObject* f, i64 size);
ErrorCode afio_flush(FileObject* f);
ErrorCode afio_map_write(FileObject* f, u32 n, void** ptr);
ErrorCode afio_map_read(FileObject* f, u32 n, const void** ptr);
ErrorCode afio_map_write_commit(FileObject* f, u32 n);
ErrorCode afio_map_read_commit(FileObject* f, u32 n);
// Leaves buffered mode: pending writes go out, every buffer is waited for and
// released. Used by file_set_buffered and file_close.
ErrorCode afio_detach(FileObject* f);
void afio_clear_rooms(FileObject* f);
