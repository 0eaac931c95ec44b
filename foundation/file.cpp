// FileObject: open, close, the direct-mode slots, reports, times, renaming and
// whole-file writes. Buffered mode lives in afio.cpp; the slots here check
// the common rules and hand over to it.
#include "foundation/file.h"

#include "foundation/afio.h"
#include "foundation/err.h"
#include "foundation/fileos.h"
#include "foundation/filepath.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/wsb.h"

#include <cstdarg>
#include <cstring>

// ---- reports ----

bool file_error_text(ErrorCode code, wchar_t* buffer, u32 n) { return err_code_text(code, nullptr, buffer, n); }

// The last-error value is fetched before any other call, since the calls that follow could
// overwrite it. The code comes back unchanged even when no text exists for it and nothing is
// reported, so callers can return the result directly. The result is 0 only when both the argument
// and GetLastError are 0.
ErrorCode file_error(ErrorCode code, const wchar_t* path) {
    if (!code) code = GetLastError();
    wchar_t text[256];
    if (code && file_error_text(code, text, NEV_COUNTOF(text)))
        fileos_report(ERRCAT_FILEIO, L"FileError(%d): %s [%s]", (int)code, text, path ? path : L"");
    return code;
}

// Each failure is reported, but only the first is kept: if 5 is already stored and 112 arrives,
// 112 is logged and returned while f->error stays 5. From then on the guarded slots answer with 5
// until file_set_error changes it.
ErrorCode file_fail(FileObject* f, ErrorCode code) {
    file_error(code, f->path);
    if (!f->error) f->error = code;
    return code;
}

// Must be called straight after the failing system call, before anything else can replace the last
// error. The ERROR_GEN_FAILURE fallback keeps the result nonzero; otherwise a failed call that
// left no error code would look like success to the caller.
static ErrorCode file_fail_last(FileObject* f) {
    ErrorCode e = GetLastError();
    return file_fail(f, e ? e : ERROR_GEN_FAILURE);
}

// ---- the stream table ----

#define FS_(f) ((FileObject*)(f))
// These adapters give the file functions the signatures the stream table needs. The cast from
// Stream* relies on head being the first member of FileObject, so nothing may be placed before it
// there.
static ErrorCode file_slot_get_error(Stream* s) { return file_get_error(FS_(s)); }
static ErrorCode file_slot_set_error(Stream* s, u32 c) { return file_set_error(FS_(s), c); }
static ErrorCode file_slot_get_size(Stream* s, u64* v) { return file_get_size(FS_(s), v); }
static ErrorCode file_slot_set_size(Stream* s, u64 v) { return file_set_size(FS_(s), v); }
static ErrorCode file_slot_seek(Stream* s, i64 o, i32 w) { return file_seek(FS_(s), o, w); }
static ErrorCode file_slot_tell(Stream* s, u64* v) { return file_tell(FS_(s), v); }
static ErrorCode file_slot_remaining(Stream* s, u64* v) { return file_remaining(FS_(s), v); }
static ErrorCode file_slot_flush(Stream* s) { return file_flush(FS_(s)); }
static ErrorCode file_slot_write(Stream* s, const void* d, u32 n) { return file_write(FS_(s), d, n); }
static ErrorCode file_slot_read(Stream* s, void* d, u32 n) { return file_read(FS_(s), d, n); }
static ErrorCode file_slot_read_some(Stream* s, void* d, u32 n, u32* c) { return file_read_some(FS_(s), d, n, c); }
static ErrorCode file_slot_write_zeros(Stream* s, u32 a, i32* c) { return file_write_zeros(FS_(s), a, c); }
static ErrorCode file_slot_skip(Stream* s, u32 a, i32* c) { return file_skip(FS_(s), a, c); }
static ErrorCode file_slot_map_write(Stream* s, u32 n, void** p) { return file_map_write(FS_(s), n, p); }
static ErrorCode file_slot_map_read(Stream* s, u32 n, const void** p) { return file_map_read(FS_(s), n, p); }
static ErrorCode file_slot_map_write_commit(Stream* s, u32 n) { return file_map_write_commit(FS_(s), n); }
static ErrorCode file_slot_map_read_commit(Stream* s, u32 n) { return file_map_read_commit(FS_(s), n); }
static ErrorCode file_slot_to_memstream(Stream* s, i64 n, u32 sector, u8 moderated, SectorMemoryStream** out) {
    return file_read_to_memstream(FS_(s), n, sector, moderated, out);
}
static ErrorCode file_slot_from_memstream(Stream* s, SectorMemoryStream* ms) {
    return file_write_from_memstream(FS_(s), ms);
}
#undef FS_

// The initializers are positional: their order has to match the members of StreamOperationTable.
// Two neighbours with the same signature, such as write_zeros and skip, could be swapped without
// the compiler noticing.
static const StreamOperationTable file_table = {
    file_slot_get_error, file_slot_set_error,       file_slot_get_size,         file_slot_set_size,
    file_slot_seek,      file_slot_tell,            file_slot_remaining,        file_slot_flush,
    file_slot_write,     file_slot_read,            file_slot_read_some,        file_slot_write_zeros,
    file_slot_skip,      file_slot_map_write,       file_slot_map_read,         file_slot_map_write_commit,
    file_slot_map_read_commit, file_slot_to_memstream,    file_slot_from_memstream,
};

// Formats a path for the *_f variants. The text is formatted into a larger
// buffer first, so a path that does not fit 259 characters is refused (161)
// instead of being cut into the name of some other file.
static ErrorCode file_vformat_path(wchar_t* path, const wchar_t* format, va_list ap) {
    wchar_t wide[4 * FILEPATH_MAX];
    u32 len = wsb_vformat(wide, NEV_COUNTOF(wide), format ? format : L"", ap);
    // Emptied before the length check, so a refused path leaves an empty string behind and not
    // uninitialized characters.
    path[0] = 0;
    if (len >= FILEPATH_MAX) return STREAM_ERR_BADPATH;
    wsb_copy(path, FILEPATH_MAX, wide);
    return 0;
}

// ---- open and close ----

ErrorCode file_open(FileObject** out, int writable, u32 share, u32 disposition, u32 flags, const wchar_t* path) {
    if (!out) return STREAM_ERR_BADARG;
    *out = nullptr;
    // Zeroed memory is the valid starting state: no sticky error, no buffers, direct mode. Only
    // fields whose start value is not zero need setting below.
    FileObject* f = (FileObject*)mem_alloc_zero(sizeof(FileObject));
    if (!f) return STREAM_ERR_NOMEM;
    f->head.ops = &file_table;
    f->head.tag = STREAM_TAG_FILE;
    // Set before the path checks, because a bad path goes through file_close, which must see that
    // there is no handle to close yet.
    f->handle = INVALID_HANDLE_VALUE;

    wchar_t canonical[FILEPATH_MAX];
    ErrorCode e = filepath_canonicalize(canonical, path);
    if (!e) e = filepath_check(canonical);
    if (e) {
        // file_close clears the pointer it is given and frees the object. The caller's *out is
        // already null and stays so, and e is returned because it holds the reason for the
        // refusal.
        FileObject* tmp = f;
        file_close(&tmp);
        return e;
    }
    filepath_copy(f->path, canonical);
    f->writable = writable ? 1 : 0;
    f->uncached = (flags & FILE_FLAG_NO_BUFFERING) ? 1 : 0;

    DWORD access = writable ? 0xC0010000u : 0x80000000u;
    // Zero means default for both disposition and flags: open an existing file, with normal
    // attributes.
    DWORD disp = disposition ? disposition : OPEN_EXISTING;
    DWORD fl = flags ? flags : FILE_ATTRIBUTE_NORMAL;
    // The direct slots pass no OVERLAPPED structure and rely on the handle's own file position,
    // which a handle opened for overlapped I/O does not keep. The flag is therefore removed even
    // when a caller asks for it.
    fl &= ~(DWORD)FILE_FLAG_OVERLAPPED;
    f->handle = fileos_create(f->path, access, share, disp, fl);
    if (f->handle == INVALID_HANDLE_VALUE) {
        e = GetLastError();
        if (!e) e = ERROR_GEN_FAILURE;
        // A missing file or folder is an ordinary answer, not a failure.
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) file_fail(f, e);
    } else {
        LARGE_INTEGER size;
        // A file whose size cannot be read counts as not opened: e is set and the block below
        // closes the handle again.
        if (!fileos_get_size(f->handle, &size))
            e = file_fail_last(f);
        else
            f->size = size.QuadPart;
    }
    if (e) {
        FileObject* tmp = f;
        file_close(&tmp);
        return e;
    }
    *out = f;
    return 0;
}

ErrorCode file_open_f(FileObject** out, int writable, u32 share, u32 disposition, u32 flags, const wchar_t* format,
                      ...) {
    // Cleared here as well, since a path that fails to format returns before file_open gets the
    // chance to do it.
    if (out) *out = nullptr;
    wchar_t path[FILEPATH_MAX];
    va_list ap;
    va_start(ap, format);
    ErrorCode e = file_vformat_path(path, format, ap);
    va_end(ap);
    if (e) return e;
    return file_open(out, writable, share, disposition, flags, path);
}

ErrorCode file_close(FileObject** var) {
    // Closing nothing is a success, so a second close through the same variable does no harm: the
    // first one set it to null.
    if (!var || !*var) return 0;
    FileObject* f = *var;
    *var = nullptr;
    // Comes before the handle is closed and before f->error is read below, so the buffered layer
    // still has an open file to work with and an error it stores in f counts in the result.
    if (f->first_buffer || f->bounce_data) afio_detach(f);
    ErrorCode close_error = 0;
    if (f->handle != INVALID_HANDLE_VALUE && f->handle) {
        if (!fileos_close(f->handle)) {
            close_error = GetLastError();
            if (!close_error) close_error = ERROR_GEN_FAILURE;
            file_error(close_error, f->path);
        }
    }
    // The sticky error wins over a failing close because it happened first. This lets a caller
    // make several writes unchecked and still learn of a failure here. The object is freed either
    // way.
    ErrorCode e = f->error ? f->error : close_error;
    mem_free(f);
    return e;
}

// ---- slots ----

#define FILE_GUARD(f)                      \
    do {                                   \
        if (!(f)) return STREAM_ERR_NULL;  \
        if ((f)->error) return (f)->error; \
    } while (0)

ErrorCode file_get_error(FileObject* f) { return f ? f->error : STREAM_ERR_NULL; }

// Replaces whatever is kept, unlike file_fail. Passing 0 clears the sticky error and lets the
// guarded slots work again.
ErrorCode file_set_error(FileObject* f, u32 code) {
    if (!f) return STREAM_ERR_NULL;
    f->error = code;
    return code;
}

// The handle's true position and size (direct mode).
static ErrorCode file_handle_position(FileObject* f, i64* position) {
    LARGE_INTEGER zero{}, pos{};
    // Moving by zero from the current position changes nothing but returns where the handle
    // stands.
    if (!fileos_set_pointer(f->handle, zero, &pos, FILE_CURRENT)) return file_fail_last(f);
    *position = pos.QuadPart;
    return 0;
}

static ErrorCode file_handle_size(FileObject* f, i64* size) {
    LARGE_INTEGER s{};
    if (!fileos_get_size(f->handle, &s)) return file_fail_last(f);
    *size = s.QuadPart;
    return 0;
}

// Buffered mode keeps both in the object; direct mode does not follow the
// handle, so the handle tells.
static ErrorCode file_position(FileObject* f, i64* pos) {
    if (f->buffered) {
        *pos = f->position;
        return 0;
    }
    return file_handle_position(f, pos);
}

static ErrorCode file_size(FileObject* f, i64* size) {
    if (f->buffered) {
        *size = f->size;
        return 0;
    }
    return file_handle_size(f, size);
}

ErrorCode file_get_size(FileObject* f, u64* size) {
    // The output is cleared ahead of the guard, so a caller that ignores the error reads 0 and not
    // a stale value. The other slots with outputs follow the same order.
    if (size) *size = 0;
    FILE_GUARD(f);
    if (!size) return file_fail(f, STREAM_ERR_BADARG);
    i64 s = 0;
    if (ErrorCode e = file_size(f, &s)) return e;
    *size = (u64)s;
    return 0;
}

ErrorCode file_set_size(FileObject* f, u64 size) {
    FILE_GUARD(f);
    // File offsets are signed 64-bit values, so a size with the top bit set, such as
    // 0x8000000000000000, would turn negative in the cast.
    if ((i64)size < 0) return file_fail(f, STREAM_ERR_NEGATIVE);
    if (f->buffered) return afio_set_size(f, (i64)size);
    LARGE_INTEGER to;
    to.QuadPart = (i64)size;
    // The system cuts or extends a file at the handle's position, so the pointer has to move
    // first. In direct mode the position is therefore at the new end afterwards, and callers that
    // need another one must seek.
    if (!fileos_set_pointer(f->handle, to, nullptr, FILE_BEGIN) || !fileos_set_end(f->handle))
        return file_fail_last(f);
    f->size = (i64)size;
    return 0;
}

ErrorCode file_seek(FileObject* f, i64 offset, i32 origin) {
    FILE_GUARD(f);
    i64 target;
    if (origin == STREAM_ORIGIN_SET) {
        target = offset;
    } else if (origin == STREAM_ORIGIN_CUR) {
        i64 pos = 0;
        if (ErrorCode e = file_position(f, &pos)) return e;
        target = pos + offset;
    } else if (origin == STREAM_ORIGIN_END) {
        i64 size = 0;
        if (ErrorCode e = file_size(f, &size)) return e;
        target = size + offset;
    } else {
        return file_fail(f, STREAM_ERR_BADARG);
    }
    // Nothing has moved at this point, so a refused seek leaves the position as it was, though the
    // error is kept.
    if (target < 0) return file_fail(f, STREAM_ERR_NEGATIVE);
    // A read-only object may stand at the end but not past it. With a size of 100,
    // STREAM_ORIGIN_END with offset 0 gives 100 and passes, while offset 1 gives 101 and fails. A
    // writable object accepts 101.
    if (!f->writable) {
        i64 size = 0;
        if (ErrorCode e = file_size(f, &size)) return e;
        if (target > size) return file_fail(f, STREAM_ERR_BEYOND_END);
    }
    if (f->buffered) {
        f->position = target;
        // The rooms were worked out for the old position; left in place, they would let later
        // transfers go on there.
        afio_clear_rooms(f);
        return 0;
    }
    LARGE_INTEGER to;
    to.QuadPart = target;
    if (!fileos_set_pointer(f->handle, to, nullptr, FILE_BEGIN)) return file_fail_last(f);
    return 0;
}

ErrorCode file_tell(FileObject* f, u64* position) {
    if (position) *position = 0;
    FILE_GUARD(f);
    if (!position) return file_fail(f, STREAM_ERR_BADARG);
    i64 pos = 0;
    if (ErrorCode e = file_position(f, &pos)) return e;
    *position = (u64)pos;
    return 0;
}

ErrorCode file_remaining(FileObject* f, u64* count) {
    if (count) *count = 0;
    FILE_GUARD(f);
    // The answer 1 is neither reported nor kept, so asking in direct mode does not spoil the
    // object.
    if (!f->buffered) return 1; // only buffered mode keeps the count
    // The comparison keeps a position beyond the end from wrapping: with size 100 and position 120
    // the difference of -20 would become a huge unsigned count, so it stays 0.
    if (count && f->position < f->size) *count = (u64)(f->size - f->position);
    return 0;
}

ErrorCode file_flush(FileObject* f) {
    FILE_GUARD(f);
    if (f->buffered) return afio_flush(f);
    if (!fileos_flush(f->handle)) return file_fail_last(f);
    return 0;
}

ErrorCode file_write(FileObject* f, const void* data, u32 n) {
    FILE_GUARD(f);
    // Tested before the data pointer, so a null pointer with a count of zero is accepted.
    if (!n) return 0;
    if (!data) return file_fail(f, STREAM_ERR_BADARG);
    if (f->buffered) return afio_write(f, data, n);
    DWORD done = 0;
    if (!fileos_write(f->handle, data, n, &done, nullptr)) return file_fail_last(f);
    // The system call succeeded but took fewer bytes than asked, so there is no last error to
    // fetch; it is reported as a full disk.
    if (done < n) return file_fail(f, STREAM_ERR_DISKFULL);
    return 0;
}

ErrorCode file_read_some(FileObject* f, void* buffer, u32 n, u32* count) {
    if (count) *count = 0;
    FILE_GUARD(f);
    if (!n) return 0;
    if (!buffer || !count) return file_fail(f, STREAM_ERR_BADARG);
    if (f->buffered) return afio_read_some(f, buffer, n, count);
    DWORD done = 0;
    if (!fileos_read(f->handle, buffer, n, &done, nullptr)) {
        // Reaching the end is not a failure here: the call returns 0 with a count of 0. Callers
        // recognize the end by a count smaller than n.
        if (GetLastError() != ERROR_HANDLE_EOF) return file_fail_last(f);
        done = 0;
    }
    *count = done;
    return 0;
}

ErrorCode file_read(FileObject* f, void* buffer, u32 n) {
    FILE_GUARD(f);
    if (!n) return 0;
    u32 count = 0;
    // Checked here although file_read_some checks it too. On a short read the bytes that did
    // arrive are already in the buffer when STREAM_ERR_EOF is returned.
    if (!buffer) return file_fail(f, STREAM_ERR_BADARG);
    // A buffered read may need several turns when the bytes straddle buffers;
    // afio_read_some already loops until n or the end, so one call suffices.
    ErrorCode e = file_read_some(f, buffer, n, &count);
    if (e) return e;
    // A short read is an ordinary answer: neither reported nor kept.
    return count < n ? STREAM_ERR_EOF : 0;
}

ErrorCode file_write_zeros(FileObject* f, u32 alignment, i32* count) {
    if (count) *count = 0;
    FILE_GUARD(f);
    i64 pos = 0;
    if (ErrorCode e = file_position(f, &pos)) return e;
    u32 k = stream_align_count((u64)pos, alignment);
    // Set before the loop, so after a failed write it holds the padding that was needed, not the
    // bytes written.
    if (count) *count = (i32)k;
    static const u8 zeros[STREAM_PAD_PIECE] = {};
    while (k) {
        // The padding can exceed the zero block, so it goes out in pieces of at most
        // STREAM_PAD_PIECE bytes, the last one shorter.
        u32 piece = k < STREAM_PAD_PIECE ? k : STREAM_PAD_PIECE;
        if (ErrorCode e = file_write(f, zeros, piece)) return e;
        k -= piece;
    }
    return 0;
}

ErrorCode file_skip(FileObject* f, u32 alignment, i32* count) {
    if (count) *count = 0;
    FILE_GUARD(f);
    i64 pos = 0;
    if (ErrorCode e = file_position(f, &pos)) return e;
    u32 k = stream_align_count((u64)pos, alignment);
    if (count) *count = (i32)k;
    u8 scratch[STREAM_PAD_PIECE];
    while (k) {
        u32 piece = k < STREAM_PAD_PIECE ? k : STREAM_PAD_PIECE;
        u32 got = 0;
        // The padding is read and thrown away instead of seeked over. Padding cut off by the end
        // of the file thus gives a plain STREAM_ERR_EOF that is not kept, where file_seek on a
        // read-only object would leave a sticky error.
        if (ErrorCode e = file_read_some(f, scratch, piece, &got)) return e;
        if (got < piece) return STREAM_ERR_EOF;
        k -= piece;
    }
    return 0;
}

ErrorCode file_map_write(FileObject* f, u32 n, void** ptr) {
    if (ptr) *ptr = nullptr;
    FILE_GUARD(f);
    if (!n) return 0;
    // Mapping hands out memory inside the buffers, which direct mode does not have, so asking for
    // it there becomes a sticky error.
    if (!ptr || !f->buffered) return file_fail(f, STREAM_ERR_BADARG);
    return afio_map_write(f, n, ptr);
}

ErrorCode file_map_read(FileObject* f, u32 n, const void** ptr) {
    if (ptr) *ptr = nullptr;
    FILE_GUARD(f);
    if (!n) return 0;
    if (!ptr || !f->buffered) return file_fail(f, STREAM_ERR_BADARG);
    return afio_map_read(f, n, ptr);
}

ErrorCode file_map_write_commit(FileObject* f, u32 n) {
    FILE_GUARD(f);
    if (!n) return 0;
    // Direct mode can have no mapping to commit. The write side answers STREAM_ERR_NOMAP and the
    // read side below STREAM_ERR_EOF, so callers should not expect one common code.
    if (!f->buffered) return file_fail(f, STREAM_ERR_NOMAP);
    return afio_map_write_commit(f, n);
}

ErrorCode file_map_read_commit(FileObject* f, u32 n) {
    FILE_GUARD(f);
    if (!n) return 0;
    if (!f->buffered) return file_fail(f, STREAM_ERR_EOF);
    return afio_map_read_commit(f, n);
}

// ---- times, identity, renaming ----

ErrorCode file_get_times(FileObject* f, FILETIME* creation, FILETIME* access, FILETIME* write) {
    FILE_GUARD(f);
    // Each of the three pointers may be null when that time is not wanted.
    if (!GetFileTime(f->handle, creation, access, write)) return file_fail_last(f);
    return 0;
}

ErrorCode file_set_times(FileObject* f, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
    FILE_GUARD(f);
    // A null pointer leaves that time of the file unchanged.
    if (!SetFileTime(f->handle, creation, access, write)) return file_fail_last(f);
    return 0;
}

ErrorCode file_get_index(FileObject* f, u64* index) {
    if (index) *index = 0;
    FILE_GUARD(f);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f->handle, &info)) return file_fail_last(f);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002. The index identifies a file only within its volume.
    if (index) *index = ((u64)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return 0;
}

ErrorCode file_rename_open(FileObject* f, int replace, const wchar_t* new_path) {
    FILE_GUARD(f);
    // An empty name is refused without a report or a sticky error; the failures after it are kept
    // and block the object's later calls.
    if (!new_path || !new_path[0]) return STREAM_ERR_BADARG;
    if (!f->writable) return file_fail(f, STREAM_ERR_BADARG);
    wchar_t canonical[FILEPATH_MAX];
    ErrorCode e = filepath_canonicalize(canonical, new_path);
    if (!e) e = filepath_check(canonical);
    if (!e) e = file_rename_handle(f->handle, canonical, replace != 0);
    if (e) return file_fail(f, e);
    // Updated only after the rename succeeded, so messages keep naming the file by the path it
    // really has.
    filepath_copy(f->path, canonical);
    return 0;
}

// ---- whole-file writes ----

ErrorCode file_write_all(const void* data, u32 count, u32 share, u32 disposition, u32 flags, const wchar_t* path) {
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 1, share, disposition, flags, path);
    if (e) return e;
    // With no data the file is still opened and closed, so a creating disposition leaves an empty
    // file and the result is 0.
    if (data && count) e = file_write(f, data, count);
    // Runs even after a failed write, because the object and its handle must be released either
    // way.
    ErrorCode c = file_close(&f);
    return e ? e : c;
}

ErrorCode file_write_all_f(const void* data, u32 count, u32 share, u32 disposition, u32 flags,
                           const wchar_t* format, ...) {
    wchar_t path[FILEPATH_MAX];
    va_list ap;
    va_start(ap, format);
    ErrorCode e = file_vformat_path(path, format, ap);
    va_end(ap);
    if (e) return e;
    return file_write_all(data, count, share, disposition, flags, path);
}

ErrorCode file_write_text(const wchar_t* text, const wchar_t* path) {
    FileObject* f = nullptr;
    // Opened without sharing, and CREATE_ALWAYS empties an existing file, so the old content is
    // gone even if a later write fails.
    ErrorCode e = file_open(&f, 1, 0, CREATE_ALWAYS, 0, path);
    if (e) return e;
    if (text) {
        // The byte order mark for little-endian UTF-16. It is written for an empty text too,
        // giving a 2-byte file, while a null text leaves the file empty.
        static const u8 bom[2] = {0xFF, 0xFE};
        e = file_write(f, bom, 2);
        // Counts characters without the terminator, which is not written. For "ab" the length is
        // 2, so 4 bytes follow the mark and the file has 6.
        size_t len = wcslen(text);
        // Texts beyond 2 GB are not written in one call; no caller has one.
        if (!e && len) e = len * 2 > 0x7FFFFFFFu ? file_fail(f, STREAM_ERR_BADARG) : file_write(f, text, (u32)(len * 2));
    }
    ErrorCode c = file_close(&f);
    return e ? e : c;
}

ErrorCode file_write_text_f(const wchar_t* text, const wchar_t* format, ...) {
    wchar_t path[FILEPATH_MAX];
    va_list ap;
    va_start(ap, format);
    ErrorCode e = file_vformat_path(path, format, ap);
    va_end(ap);
    if (e) return e;
    return file_write_text(text, path);
}
