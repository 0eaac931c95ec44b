// Buffered mode of FileObject and the Afio I/O thread.
//
// The owner of a file fills (or reads) its current buffer with plain copies;
// a full buffer is posted to the I/O thread, which writes it while the owner
// goes on with the other one, and reading posts the next buffer's read ahead.
// While a buffer is pending only the I/O thread touches its data, page and
// request error; the owner waits for its completion first.
//
// Completion and new work are signalled through condition variables over the
// queue lock rather than through events: an owner whose request has already
// finished (the common case) then pays nothing, and no signal needs a round
// trip to the kernel object manager.
#include "foundation/afio.h"

#include "foundation/err.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/thread.h"

#include <cstring>

static struct {
    CRITICAL_SECTION lock;     // guards the queue links and the completed flags
    CONDITION_VARIABLE work;   // a request was queued, or the thread must end
    CONDITION_VARIABLE done;   // a request completed
    AfioBuffer* head;
    AfioBuffer* tail;
    HANDLE thread;
    std::atomic<int> running;
    int lock_made;
} afio;

// ---- the I/O thread ----

static void afio_thread_fail(AfioBuffer* b, u32 e) {
    b->request_error = e;
    u32 none = 0;
    b->io_error->compare_exchange_strong(none, e);
}

static void afio_report_transfer(u32 e, const wchar_t* fn, i64 first, i64 last) {
    wchar_t text[256];
    if (!file_error_text(e, text, NEV_COUNTOF(text))) text[0] = 0;
    fileos_report(ERRCAT_LOG, L"AfioError(%d): %s %016I64X-%016I64X %s", (int)e, fn, first, last, text);
}

static void afio_report_set_end(u32 e, const wchar_t* fn, i64 target) {
    wchar_t text[256];
    if (!file_error_text(e, text, NEV_COUNTOF(text))) text[0] = 0;
    fileos_report(ERRCAT_LOG, L"AfioError(%d): %s %016I64X %s", (int)e, fn, target, text);
}

// Transfer at a file offset: the handle's pointer is moved first and the
// plain call made. In buffered mode only this thread uses the handle's
// pointer (the owner works on its own position field and waits for every
// buffer before it touches the handle again). Positional calls with an
// OVERLAPPED offset would do the same in one call, but cost an order of
// magnitude more under some Windows layers. 38 (end of file) counts as
// success. Returns 0 or the Windows error.
static u32 afio_transfer(AfioBuffer* b, bool write, u8* data, i64 offset, u32 n, DWORD* done) {
    *done = 0;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    BOOL ok = fileos_set_pointer(b->handle, to, nullptr, FILE_BEGIN);
    if (ok) ok = write ? fileos_write(b->handle, data, n, done, nullptr) : fileos_read(b->handle, data, n, done, nullptr);
    if (!ok) {
        u32 e = GetLastError();
        if (e == ERROR_HANDLE_EOF) return 0;
        return e ? e : ERROR_GEN_FAILURE;
    }
    if (write && *done < n) return STREAM_ERR_DISKFULL;
    return 0;
}

// Reads one page for the edges of an uncached write; missing bytes are zeros.
static bool afio_read_page(AfioBuffer* b, i64 offset) {
    DWORD done = 0;
    u32 e = afio_transfer(b, false, b->page, offset, AFIO_PAGE, &done);
    if (e) {
        afio_report_transfer(e, L"ReadFile", offset, offset + AFIO_PAGE - 1);
        afio_thread_fail(b, e);
        return false;
    }
    if (done < AFIO_PAGE) memset(b->page + done, 0, AFIO_PAGE - done);
    return true;
}

static void afio_run(AfioBuffer* b) {
    b->request_error = 0;
    if (b->kind == AFIO_WRITE) {
        if (b->range_start >= b->range_end) return;
        i64 from = b->range_start, to = b->range_end;
        if (b->uncached) {
            i64 head = from & ~(i64)(AFIO_PAGE - 1);
            i64 tail = (to + AFIO_PAGE - 1) & ~(i64)(AFIO_PAGE - 1);
            bool head_read = false;
            if (head < from) {
                if (!afio_read_page(b, head)) return;
                memcpy(b->data + (head - b->base), b->page, (size_t)(from - head));
                head_read = true;
            }
            if (to < tail) {
                i64 page = tail - AFIO_PAGE;
                if (!(head_read && page == head))
                    if (!afio_read_page(b, page)) return;
                memcpy(b->data + (to - b->base), b->page + (to - page), (size_t)(tail - to));
            }
            from = head;
            to = tail;
        }
        DWORD done = 0;
        u32 e = afio_transfer(b, true, b->data + (from - b->base), from, (u32)(to - from), &done);
        if (e) {
            afio_report_transfer(e, L"WriteFile", from, to - 1);
            afio_thread_fail(b, e);
        }
    } else if (b->kind == AFIO_READ) {
        DWORD done = 0;
        u32 e = afio_transfer(b, false, b->data, b->base, b->size, &done);
        if (e) {
            afio_report_transfer(e, L"ReadFile", b->base, b->base + b->size - 1);
            afio_thread_fail(b, e);
            done = 0;
        }
        if (done < b->size) memset(b->data + done, 0, b->size - done);
    } else {
        LARGE_INTEGER to;
        to.QuadPart = b->range_start;
        if (!fileos_set_pointer(b->handle, to, nullptr, FILE_BEGIN)) {
            u32 e = GetLastError();
            afio_report_set_end(e, L"SetFilePointerEx", b->range_start);
            afio_thread_fail(b, e ? e : ERROR_GEN_FAILURE);
        } else if (!fileos_set_end(b->handle)) {
            u32 e = GetLastError();
            afio_report_set_end(e, L"SetEndOfFile", b->range_start);
            afio_thread_fail(b, e ? e : ERROR_GEN_FAILURE);
        }
    }
}

static u32 afio_thread(void*) {
    EnterCriticalSection(&afio.lock);
    for (;;) {
        // Requests still queued are served before the thread ends.
        while (!afio.head && afio.running.load()) SleepConditionVariableCS(&afio.work, &afio.lock, INFINITE);
        AfioBuffer* b = afio.head;
        if (!b) break;
        LeaveCriticalSection(&afio.lock);
        if (u32 e = b->io_error->load())
            b->request_error = e; // the file has failed: refuse without work
        else
            afio_run(b);
        EnterCriticalSection(&afio.lock);
        afio.head = b->queue_next;
        if (afio.head)
            afio.head->queue_previous = nullptr;
        else
            afio.tail = nullptr;
        b->queue_next = b->queue_previous = nullptr;
        b->completed.store(1, std::memory_order_release);
        // The owner is woken after the lock is left: woken inside it, the
        // owner ran at once where both share a core and spun on the lock
        // this thread still held until its spin count ran out, and this
        // thread then spun on the owner in turn (a file written in many
        // small posted pieces spent most of its time so).
        LeaveCriticalSection(&afio.lock);
        WakeAllConditionVariable(&afio.done);
        EnterCriticalSection(&afio.lock);
    }
    LeaveCriticalSection(&afio.lock);
    return 0;
}

// ---- start and stop ----

int afio_running() { return afio.running.load(); }

int afio_init() {
    if (afio.running.load()) return 0;
    if (!InitializeCriticalSectionAndSpinCount(&afio.lock, 2000)) return -1;
    afio.lock_made = 1;
    InitializeConditionVariable(&afio.work);
    InitializeConditionVariable(&afio.done);
    afio.head = afio.tail = nullptr;
    afio.running = 1;
    afio.thread = sys_thread_start(afio_thread, nullptr);
    if (!afio.thread) {
        err_sys(0);
        afio.running = 0;
        DeleteCriticalSection(&afio.lock);
        afio.lock_made = 0;
        return -1;
    }
    return 0;
}

void afio_exit() {
    if (!afio.running.load()) return;
    EnterCriticalSection(&afio.lock);
    afio.running = 0;
    LeaveCriticalSection(&afio.lock);
    WakeAllConditionVariable(&afio.work);
    sys_thread_join(&afio.thread);
    if (afio.lock_made) DeleteCriticalSection(&afio.lock);
    afio.lock_made = 0;
}

// ---- buffers ----

static void* afio_aligned(size_t n, void** block) {
    *block = mem_alloc(n + AFIO_PAGE);
    if (!*block) return nullptr;
    return (void*)(((uintptr_t)*block + AFIO_PAGE - 1) & ~(uintptr_t)(AFIO_PAGE - 1));
}

static void afio_empty(AfioBuffer* b) {
    b->loaded = 0;
    b->request_error = 0;
    b->past_end = 0;
    b->base = -1;
    b->end = 0;
    b->range_start = -1;
    b->range_end = 0;
}

ErrorCode afio_buffer_create(FileObject* f, u32 size, AfioBuffer** out) {
    *out = nullptr;
    if (size == 0 || size > AFIO_BUFFER_MAX) return file_fail(f, STREAM_ERR_BADARG);
    size = (size + AFIO_PAGE - 1) & ~(u32)(AFIO_PAGE - 1);
    AfioBuffer* b = (AfioBuffer*)mem_alloc_zero(sizeof(AfioBuffer));
    if (!b) return file_fail(f, STREAM_ERR_NOMEM);
    b->data = (u8*)afio_aligned(size, &b->data_block);
    b->page = (u8*)afio_aligned(AFIO_PAGE, &b->page_block);
    if (!b->data || !b->page) {
        afio_buffer_free(b);
        return file_fail(f, STREAM_ERR_NOMEM);
    }
    b->completed = 1;
    b->handle = f->handle;
    b->io_error = &f->io_error;
    b->size = size;
    b->uncached = f->uncached;
    afio_empty(b);
    *out = b;
    return 0;
}

void afio_buffer_free(AfioBuffer* b) {
    if (!b) return;
    mem_free(b->data_block);
    mem_free(b->page_block);
    mem_free(b);
}

void afio_post(AfioBuffer* b, i32 kind) {
    b->kind = kind;
    b->pending = 1;
    if (kind == AFIO_READ) b->past_end = 0;
    b->completed.store(0, std::memory_order_relaxed);
    EnterCriticalSection(&afio.lock);
    b->queue_next = nullptr;
    b->queue_previous = afio.tail;
    if (afio.tail)
        afio.tail->queue_next = b;
    else
        afio.head = b;
    afio.tail = b;
    LeaveCriticalSection(&afio.lock);
    WakeConditionVariable(&afio.work);
}

ErrorCode afio_wait(FileObject* f, AfioBuffer* b) {
    if (!b->pending) return 0;
    if (!b->completed.load(std::memory_order_acquire)) {
        EnterCriticalSection(&afio.lock);
        while (!b->completed.load(std::memory_order_acquire))
            SleepConditionVariableCS(&afio.done, &afio.lock, INFINITE);
        LeaveCriticalSection(&afio.lock);
    }
    b->pending = 0;
    if (b->request_error) return file_fail(f, b->request_error);
    return 0;
}

ErrorCode afio_wait_all(FileObject* f) {
    for (AfioBuffer* b = f->first_buffer; b; b = b->next) {
        // Callers post the current write buffer first, so every loaded buffer
        // here is a finished request or a read window.
        if (afio_wait(f, b)) continue;
        if (b->loaded) afio_empty(b);
    }
    return f->error;
}

// Moves the file's first buffer to the end of its list.
static void afio_rotate(FileObject* f) {
    AfioBuffer* b = f->first_buffer;
    if (!b || !b->next) return;
    f->first_buffer = b->next;
    b->next->previous = nullptr;
    b->previous = f->last_buffer;
    b->next = nullptr;
    f->last_buffer->next = b;
    f->last_buffer = b;
}

ErrorCode afio_flush_buffer(FileObject* f, AfioBuffer* b) {
    if (!b || !b->loaded) return 0;
    if (b->pending) return file_fail(f, STREAM_ERR_BUSY);
    afio_post(b, AFIO_WRITE);
    afio_rotate(f);
    return 0;
}

ErrorCode afio_read_ahead(FileObject* f, AfioBuffer* b, i64 offset) {
    if (b->pending) return file_fail(f, STREAM_ERR_BUSY);
    b->base = offset & ~(i64)(AFIO_PAGE - 1);
    b->end = b->base + b->size;
    b->range_start = b->base;
    b->range_end = b->end < f->size ? b->end : f->size;
    b->request_error = 0;
    b->loaded = 1;
    b->kind = AFIO_READ;
    if (offset < f->size)
        afio_post(b, AFIO_READ);
    else
        b->past_end = 1;
    return 0;
}

// Posts the current buffer when it holds unposted writes. After a buffer is
// filled exactly it is posted at once and the other buffer (which may still
// be pending) becomes current, so a pending current buffer has nothing new.
static ErrorCode afio_flush_current(FileObject* f) {
    AfioBuffer* b = f->first_buffer;
    if (!b || !b->loaded || b->pending) return 0;
    return afio_flush_buffer(f, b);
}

// ---- windows ----

void afio_clear_rooms(FileObject* f) {
    f->window_start = f->window_end = 0;
    f->window_data = nullptr;
    f->write_room = f->read_room = 0;
    f->bounce_write_room = f->bounce_read_room = 0;
}

static void afio_set_window(FileObject* f, AfioBuffer* b, u32 write_room, u32 read_room) {
    f->window_start = b->base;
    f->window_end = b->end;
    f->window_data = b->data;
    f->write_room = write_room;
    f->read_room = read_room;
}

static inline i64 afio_min(i64 a, i64 b) { return a < b ? a : b; }

// The current buffer, ready for writing at the position: a completed write is
// waited for and freed, a free buffer is loaded at the position.
static ErrorCode afio_take_write(FileObject* f, AfioBuffer** out) {
    AfioBuffer* b = f->first_buffer;
    if (b->pending) {
        if (afio_wait(f, b)) return f->error;
        afio_empty(b);
    }
    if (!b->loaded) {
        b->kind = AFIO_WRITE;
        b->range_start = b->range_end = f->position;
        b->base = f->position & ~(i64)(AFIO_PAGE - 1);
        b->end = b->base + b->size;
        b->loaded = 1;
    }
    *out = b;
    return 0;
}

static ErrorCode afio_become_writing(FileObject* f) {
    if (f->writing) return 0;
    if (afio_wait_all(f)) return f->error;
    f->writing = 1;
    return 0;
}

static ErrorCode afio_become_reading(FileObject* f) {
    if (!f->writing) return 0;
    if (afio_flush_current(f)) return f->error;
    if (afio_wait_all(f)) return f->error;
    f->writing = 0;
    return 0;
}

static bool afio_in_dirty_range(const AfioBuffer* b, i64 pos) {
    return pos >= b->range_start && pos <= b->range_end && pos < b->end;
}

// ---- buffered slots ----

ErrorCode afio_write(FileObject* f, const void* data, u32 n) {
    const u8* src = (const u8*)data;
    if (n <= f->write_room) {
        AfioBuffer* b = f->first_buffer;
        memcpy(f->window_data + (f->position - f->window_start), src, n);
        f->position += n;
        if (b->range_end < f->position) b->range_end = f->position;
        f->write_room -= n;
        // A write past the bounce room's end leaves the bounce buffer behind
        // (what it held is no longer ahead of the position).
        f->bounce_write_room = f->write_room && f->bounce_write_room > n ? f->bounce_write_room - n : 0;
        if (f->size < f->position) f->size = f->position;
        return 0;
    }
    afio_clear_rooms(f);
    if (afio_become_writing(f)) return f->error;
    while (n) {
        AfioBuffer* b;
        if (afio_take_write(f, &b)) return f->error;
        if (afio_in_dirty_range(b, f->position)) {
            u32 k = (u32)afio_min(n, b->end - f->position);
            memcpy(b->data + (f->position - b->base), src, k);
            src += k;
            n -= k;
            f->position += k;
            if (b->range_end < f->position) b->range_end = f->position;
            if (f->size < f->position) f->size = f->position;
            if (!n) {
                if (f->position == b->end) {
                    if (afio_flush_buffer(f, b)) return f->error;
                } else {
                    afio_set_window(f, b, (u32)(b->end - f->position), 0);
                }
                return 0;
            }
        } else if (afio_flush_buffer(f, b)) {
            return f->error;
        }
    }
    return 0;
}

// Walks the buffers until the current one holds the position for reading
// (the position must lie below the size).
static ErrorCode afio_take_read(FileObject* f, AfioBuffer** out) {
    for (;;) {
        AfioBuffer* b = f->first_buffer;
        if (!b->loaded)
            if (afio_read_ahead(f, b, f->position)) return f->error;
        if (afio_wait(f, b)) return f->error;
        if (f->position >= b->base && f->position < b->end) {
            *out = b;
            return 0;
        }
        afio_empty(b);
        afio_rotate(f);
    }
}

// The buffer after b, read ahead from b's end.
static ErrorCode afio_prepare_next(FileObject* f, AfioBuffer* b, AfioBuffer** out) {
    AfioBuffer* nb = b->next ? b->next : f->first_buffer;
    if (nb->loaded && nb->base != b->end) {
        if (afio_wait(f, nb)) return f->error;
        afio_empty(nb);
    }
    if (!nb->loaded)
        if (afio_read_ahead(f, nb, b->end)) return f->error;
    *out = nb;
    return 0;
}

ErrorCode afio_read_some(FileObject* f, void* buffer, u32 n, u32* count) {
    u8* dst = (u8*)buffer;
    if (n <= f->read_room) {
        memcpy(dst, f->window_data + (f->position - f->window_start), n);
        f->position += n;
        f->read_room -= n;
        f->bounce_read_room = f->read_room && f->bounce_read_room > n ? f->bounce_read_room - n : 0;
        *count = n;
        return 0;
    }
    afio_clear_rooms(f);
    if (afio_become_reading(f)) return f->error;
    if (f->position >= f->size) return f->position > f->size ? STREAM_ERR_EOF : 0;
    u32 done = 0;
    for (;;) {
        AfioBuffer* b;
        if (afio_take_read(f, &b)) return f->error;
        AfioBuffer* nb;
        if (afio_prepare_next(f, b, &nb)) return f->error;
        i64 limit = afio_min(b->end, afio_min(f->size, f->position + (n - done)));
        u32 k = (u32)(limit - f->position);
        memcpy(dst + done, b->data + (f->position - b->base), k);
        done += k;
        f->position = limit;
        if (done == n || f->position >= f->size) {
            afio_set_window(f, b, 0, (u32)(afio_min(f->size, b->end) - f->position));
            *count = done;
            return 0;
        }
    }
}

ErrorCode afio_set_size(FileObject* f, i64 size) {
    if (f->writing)
        if (afio_flush_current(f)) return f->error;
    if (afio_wait_all(f)) return f->error;
    f->writing = 1;
    AfioBuffer* b = f->first_buffer;
    b->kind = AFIO_SET_END;
    b->base = size & ~(i64)(AFIO_PAGE - 1);
    b->end = b->base + b->size;
    b->range_start = b->range_end = size;
    b->loaded = 1;
    f->size = f->position = size;
    afio_clear_rooms(f);
    afio_post(b, AFIO_SET_END);
    afio_rotate(f);
    return 0;
}

ErrorCode afio_flush(FileObject* f) {
    afio_clear_rooms(f);
    if (f->writing) {
        if (afio_flush_current(f)) return f->error;
        if (afio_wait_all(f)) return f->error;
    }
    if (!fileos_flush(f->handle)) {
        ErrorCode e = GetLastError();
        return file_fail(f, e ? e : ERROR_GEN_FAILURE);
    }
    return 0;
}

static ErrorCode afio_make_bounce(FileObject* f) {
    if (f->bounce_data) return 0;
    f->bounce_data = (u8*)mem_alloc(f->buffer_size / 4);
    if (!f->bounce_data) return file_fail(f, STREAM_ERR_NOMEM);
    return 0;
}

ErrorCode afio_map_write(FileObject* f, u32 n, void** ptr) {
    if (f->bounce_write_room >= n) {
        *ptr = f->bounce_data + (f->position - f->bounce_position);
        return 0;
    }
    // A map over bytes already written in the buffer goes through the bounce
    // buffer: what the caller writes there beyond the count it commits must
    // not replace stream data.
    if (f->write_room >= n && f->first_buffer->range_end <= f->position) {
        *ptr = f->window_data + (f->position - f->window_start);
        return 0;
    }
    afio_clear_rooms(f);
    if (afio_become_writing(f)) return f->error;
    if (n > f->buffer_size / 8) return file_fail(f, STREAM_ERR_BADARG);
    AfioBuffer* b;
    for (;;) {
        if (afio_take_write(f, &b)) return f->error;
        if (afio_in_dirty_range(b, f->position)) break;
        if (afio_flush_buffer(f, b)) return f->error;
    }
    afio_set_window(f, b, (u32)(b->end - f->position), 0);
    bool fits = f->position + n <= b->end;
    if (fits && b->range_end <= f->position) {
        *ptr = b->data + (f->position - b->base);
        return 0;
    }
    if (afio_make_bounce(f)) return f->error;
    f->bounce_position = f->position;
    f->bounce_read_room = 0;
    f->bounce_write_room = fits ? n : (u32)(b->end - f->position) + n - 1;
    *ptr = f->bounce_data;
    return 0;
}

ErrorCode afio_map_write_commit(FileObject* f, u32 n) {
    if (f->bounce_write_room >= n) return afio_write(f, f->bounce_data + (f->position - f->bounce_position), n);
    if (f->write_room < n) {
        afio_clear_rooms(f);
        return file_fail(f, STREAM_ERR_NOMAP);
    }
    AfioBuffer* b = f->first_buffer;
    f->position += n;
    if (b->range_end < f->position) b->range_end = f->position;
    f->write_room -= n;
    f->bounce_write_room = 0;
    if (f->size < f->position) f->size = f->position;
    return 0;
}

ErrorCode afio_map_read(FileObject* f, u32 n, const void** ptr) {
    if (f->bounce_read_room >= n) {
        *ptr = f->bounce_data + (f->position - f->bounce_position);
        return 0;
    }
    if (f->read_room >= n) {
        *ptr = f->window_data + (f->position - f->window_start);
        return 0;
    }
    afio_clear_rooms(f);
    if (afio_become_reading(f)) return f->error;
    if (n > f->buffer_size / 8) return file_fail(f, STREAM_ERR_BADARG);
    if (f->position >= f->size) return STREAM_ERR_EOF;
    AfioBuffer* b;
    if (afio_take_read(f, &b)) return f->error;
    AfioBuffer* nb;
    if (afio_prepare_next(f, b, &nb)) return f->error;
    afio_set_window(f, b, 0, (u32)(afio_min(f->size, b->end) - f->position));
    if (f->position + n <= b->end) {
        *ptr = b->data + (f->position - b->base);
        return 0;
    }
    if (afio_make_bounce(f)) return f->error;
    u32 k = (u32)(b->end - f->position);
    f->bounce_position = f->position;
    f->bounce_write_room = 0;
    f->bounce_read_room = k + n - 1;
    if (afio_wait(f, nb)) return f->error;
    memcpy(f->bounce_data, b->data + (f->position - b->base), k);
    if (nb->past_end)
        memset(f->bounce_data + k, 0, n);
    else
        memcpy(f->bounce_data + k, nb->data, n);
    *ptr = f->bounce_data;
    return 0;
}

ErrorCode afio_map_read_commit(FileObject* f, u32 n) {
    if (f->bounce_read_room < n) {
        if (f->read_room < n) {
            afio_clear_rooms(f);
            return file_fail(f, STREAM_ERR_EOF);
        }
        f->position += n;
        f->read_room -= n;
        f->bounce_read_room = 0;
        return 0;
    }
    f->position += n;
    if (f->read_room < n) {
        afio_clear_rooms(f);
        if (f->position > f->size) {
            f->position = f->size;
            return STREAM_ERR_EOF;
        }
        return 0;
    }
    f->read_room -= n;
    f->bounce_read_room = f->read_room && f->bounce_read_room > n ? f->bounce_read_room - n : 0;
    return 0;
}

// ---- switching ----

ErrorCode afio_detach(FileObject* f) {
    if (f->first_buffer) {
        if (!f->error && f->writing) afio_flush_current(f);
        // Every buffer is waited for even after a failure: the I/O thread may
        // still be using it.
        afio_wait_all(f);
        // Uncached writes cover whole pages; cut the file back to its size.
        // (Also after the direction turned to reading: the pages went out earlier.)
        if (!f->error && f->uncached && f->writable) {
            LARGE_INTEGER now;
            if (fileos_get_size(f->handle, &now) && now.QuadPart > f->size) {
                LARGE_INTEGER to;
                to.QuadPart = f->size;
                if (!fileos_set_pointer(f->handle, to, nullptr, FILE_BEGIN) || !fileos_set_end(f->handle)) {
                    ErrorCode e = GetLastError();
                    file_fail(f, e ? e : ERROR_GEN_FAILURE);
                }
            }
        }
        AfioBuffer* b = f->first_buffer;
        while (b) {
            AfioBuffer* next = b->next;
            afio_buffer_free(b);
            b = next;
        }
        f->first_buffer = f->last_buffer = nullptr;
        f->buffer_count = 0;
    }
    mem_free_clear(&f->bounce_data);
    afio_clear_rooms(f);
    f->writing = 0;
    return f->error;
}

ErrorCode file_set_buffered(FileObject* f, u32 buffer_size) {
    if (!f) return STREAM_ERR_NULL;
    if (f->error) return f->error;
    if (!f->head.ops) return file_fail(f, STREAM_ERR_BADARG); // a mapped object
    AfioBuffer* fresh[2] = {};
    if (buffer_size) {
        if (!afio.running.load()) return file_fail(f, STREAM_ERR_UNSUPPORTED);
        if (afio_buffer_create(f, buffer_size, &fresh[0]) || afio_buffer_create(f, buffer_size, &fresh[1])) {
            afio_buffer_free(fresh[0]);
            afio_buffer_free(fresh[1]);
            return f->error;
        }
    }
    bool was_buffered = f->buffered;
    if (f->first_buffer) afio_detach(f);
    mem_free_clear(&f->bounce_data);
    f->buffer_size = buffer_size ? fresh[0]->size : 0;
    for (AfioBuffer* b : fresh) {
        if (!b) continue;
        b->previous = f->last_buffer;
        if (f->last_buffer)
            f->last_buffer->next = b;
        else
            f->first_buffer = b;
        f->last_buffer = b;
        f->buffer_count++;
    }
    afio_clear_rooms(f);
    f->buffered = buffer_size ? 1 : 0;
    if (f->error) return f->error;
    if ((buffer_size != 0) == was_buffered) return 0;
    if (buffer_size) {
        // Direct-mode writes and size changes went past the size field, so
        // both the position and the size are taken from the handle.
        LARGE_INTEGER zero{}, pos{}, size{};
        if (!fileos_set_pointer(f->handle, zero, &pos, FILE_CURRENT) || !fileos_get_size(f->handle, &size)) {
            ErrorCode e = GetLastError();
            return file_fail(f, e ? e : ERROR_GEN_FAILURE);
        }
        f->position = pos.QuadPart;
        f->size = size.QuadPart;
    } else {
        if (f->uncached) f->position &= ~(i64)(AFIO_PAGE - 1);
        LARGE_INTEGER to;
        to.QuadPart = f->position;
        if (!fileos_set_pointer(f->handle, to, nullptr, FILE_BEGIN)) {
            ErrorCode e = GetLastError();
            return file_fail(f, e ? e : ERROR_GEN_FAILURE);
        }
    }
    return 0;
}
