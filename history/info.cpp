// "_info.dat": the record of a document's history in its folder. The record
// lives in memory (the history's info bytes) and every change writes all 1024
// bytes at offset 0 in one write, so the file holds the old or the new record
// whatever happens to that write.
#include <cstring>

#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"
#include "history/history.h"
#include "history/store.h"

namespace {

// The session thread (sequence, path, close) and the bgtask thread (steps
// written) both update the record.
SRWLOCK info_lock = SRWLOCK_INIT;

struct InfoGuard {
    InfoGuard() { AcquireSRWLockExclusive(&info_lock); }
    ~InfoGuard() { ReleaseSRWLockExclusive(&info_lock); }
};

inline void put64(u8* p, u64 v) { std::memcpy(p + 0, &v, 8); }
inline u64 get64(const u8* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

u64 now_filetime()
{
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return ((u64)t.dwHighDateTime << 32) | t.dwLowDateTime;
}

void put_path(u8* info, const wchar_t* path)
{
    std::memset(info + INFO_PATH, 0, 2 * HISTORY_INFO_PATH_UNITS);
    if (!path) return;
    size_t n = wcsnlen(path, HISTORY_INFO_PATH_UNITS - 1);
    std::memcpy(info + INFO_PATH, path, n * 2);
}

// Writes the whole record; the caller holds the lock.
ErrorCode commit(CanvasHistory* h, bool flush)
{
    FileObject* f = h->info_file;
    if (!f || !h->info) return 0;
    ErrorCode e = file_seek(f, 0, STREAM_ORIGIN_SET);
    if (!e) e = file_write(f, h->info, HISTORY_INFO_SIZE);
    if (!e && flush) e = file_flush(f);
    if (e) file_set_error(f, 0); // the next update tries again
    return e;
}

void close_info(CanvasHistory* h)
{
    file_close(&h->info_file);
    mem_free(h->info);
    h->info = nullptr;
}

ErrorCode open_info(CanvasHistory* h, u32 disposition)
{
    wchar_t path[FILE_PATH_MAX + 8];
    if (wsb_format(path, NEV_COUNTOF(path), L"%s\\%s\\_info.dat", history_store_root(), h->folder) >= FILE_PATH_MAX)
        return STREAM_ERR_BADPATH;
    if (!h->info) {
        h->info = (u8*)mem_alloc_moderated_zero(HISTORY_INFO_SIZE);
        if (!h->info) return HISTORY_ERR_NOMEM;
    }
    ErrorCode e = file_open(&h->info_file, 1, FILE_SHARE_READ | FILE_SHARE_DELETE, disposition, 0, path);
    if (e) close_info(h);
    return e;
}

} // namespace

u32 hisinfo_magic_version(const u8 m[8])
{
    auto digit = [](u8 c) { return c >= '0' && c <= '9'; };
    if (std::memcmp(m, "HISINFO", 7) == 0 && m[7] >= '1' && m[7] <= '9') return m[7] - '0';
    if (std::memcmp(m, "HISINF", 6) == 0 && digit(m[6]) && digit(m[7])) return (m[6] - '0') * 10u + (m[7] - '0');
    return 0;
}

ErrorCode history_info_parse(const u8* b, u64 size, HistoryInfoRecord* out)
{
    if (size != HISTORY_INFO_SIZE) return HISTORY_ERR_DATA;
    u32 version = hisinfo_magic_version(b + INFO_MAGIC);
    if (!version) return HISTORY_ERR_DATA;
    if (version > HISTORY_INFO_VERSION) return HISTORY_ERR_NEWER_VERSION;
    HistoryInfoRecord r{};
    r.version = version;
    std::memcpy(&r.canvas_id, b + INFO_CANVAS_ID, 4);
    std::memcpy(r.uuid, b + INFO_UUID, 16);
    r.time = get64(b + INFO_TIME);
    r.save_step = get64(b + INFO_SAVE_STEP);
    r.save_newest = get64(b + INFO_SAVE_NEWEST);
    r.last_step = get64(b + INFO_LAST_STEP);
    r.sequence = (i64)get64(b + INFO_SEQUENCE);
    r.closed = b[INFO_CLOSED];
    std::memcpy(r.path, b + INFO_PATH, sizeof(r.path));
    if (wcsnlen(r.path, HISTORY_INFO_PATH_UNITS) == HISTORY_INFO_PATH_UNITS) return HISTORY_ERR_DATA;
    *out = r;
    return 0;
}

ErrorCode history_info_read(const wchar_t* folder, HistoryInfoRecord* out)
{
    FileObject* f = nullptr;
    ErrorCode e = file_open_f(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0,
                              L"%s\\%s\\_info.dat", history_store_root(), folder);
    if (e) return e == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e;
    u64 size = 0;
    file_get_size(f, &size);
    u8 bytes[HISTORY_INFO_SIZE];
    if (size != HISTORY_INFO_SIZE)
        e = HISTORY_ERR_DATA;
    else if (!(e = file_read(f, bytes, HISTORY_INFO_SIZE)))
        e = history_info_parse(bytes, size, out);
    file_close(&f);
    return e;
}

ErrorCode history_info_create(CanvasHistory* h, u32 canvas_id, const wchar_t* path)
{
    InfoGuard g;
    close_info(h);
    ErrorCode e = open_info(h, CREATE_ALWAYS);
    if (e) return e;
    u8* b = h->info;
    std::memset(b, 0, HISTORY_INFO_SIZE);
    std::memcpy(b + INFO_MAGIC, HISTORY_INFO_MAGIC, 8);
    std::memcpy(b + INFO_CANVAS_ID, &canvas_id, 4);
    std::memcpy(b + INFO_UUID, h->uuid, 16);
    put64(b + INFO_TIME, now_filetime());
    put_path(b, path);
    e = commit(h, true);
    if (e) close_info(h);
    return e;
}

ErrorCode history_info_open(CanvasHistory* h)
{
    InfoGuard g;
    close_info(h);
    ErrorCode e = open_info(h, OPEN_EXISTING);
    if (e) return e;
    u64 size = 0;
    file_get_size(h->info_file, &size);
    if (size != HISTORY_INFO_SIZE) {
        err_app(ERRCAT_INCOHERENT, L"Invalid file size.");
        close_info(h);
        return HISTORY_ERR_DATA;
    }
    HistoryInfoRecord r;
    e = file_read(h->info_file, h->info, HISTORY_INFO_SIZE);
    if (!e) e = history_info_parse(h->info, size, &r);
    if (e) {
        close_info(h);
        return e;
    }
    // Opened again by this run: not closed any more, on disk at once, so that
    // a crash from here on never finds a folder that claims a normal close.
    std::memcpy(h->uuid, r.uuid, 16);
    // The mark as this run found it: a folder closed normally before is
    // marked closed again at the next normal close. Kept here, as the mark
    // itself is cleared at once below.
    h->info_written = r.closed ? 1 : 0;
    if (h->info[INFO_CLOSED]) {
        h->info[INFO_CLOSED] = 0;
        if ((e = commit(h, true))) close_info(h);
    }
    return e;
}

ErrorCode history_info_set_sequence(CanvasHistory* h)
{
    InfoGuard g;
    if (!h->info) return 0;
    put64(h->info + INFO_SEQUENCE, (u64)h->sequence);
    return commit(h, false);
}

ErrorCode history_info_set_path(CanvasHistory* h, const wchar_t* path)
{
    InfoGuard g;
    if (!h->info) return 0;
    put_path(h->info, path);
    return commit(h, true);
}

ErrorCode history_info_step_written(CanvasHistory* h, const HistorySession* s)
{
    InfoGuard g;
    if (!h->info) return 0;
    if (s->session_type == HST_MANSAVE) {
        put64(h->info + INFO_SAVE_STEP, s->step_id);
        put64(h->info + INFO_SAVE_NEWEST, s->save_extra);
    } else if (s->session_type < HST_MANSAVE) {
        put64(h->info + INFO_TIME, now_filetime());
        // A step set aside by a flush is written after newer ones: the
        // record keeps naming the newest step (ids only grow).
        if (s->step_id > get64(h->info + INFO_LAST_STEP)) put64(h->info + INFO_LAST_STEP, s->step_id);
        h->info[INFO_CLOSED] = 0;
        // The folder now holds a written step: a normal close marks it closed.
        h->info_written = 1;
    } else {
        return 0;
    }
    return commit(h, false);
}

ErrorCode history_info_commit(CanvasHistory* h)
{
    InfoGuard g;
    return commit(h, true);
}

void history_close_info(CanvasHistory* h)
{
    bool keep = history_disk_kept(h) && h->disk_started;
    {
        InfoGuard g;
        if (keep && h->info_written && h->info) {
            h->info[INFO_CLOSED] = 1;
            // The last write of the folder: one that fails would leave it
            // taken for work lost in a crash, so it is tried again, as a
            // flush tries a step.
            ErrorCode e = commit(h, true);
            for (int i = 1; e && i < 3; i++) e = commit(h, true);
        }
        close_info(h);
    }
    if (!keep) history_delete_folder(h->folder);
}

bool history_info_copy(CanvasHistory* h, u8* out)
{
    InfoGuard g;
    if (!h->info) return false;
    std::memcpy(out, h->info, HISTORY_INFO_SIZE);
    return true;
}

void history_info_release(CanvasHistory* h)
{
    InfoGuard g;
    close_info(h);
}

ErrorCode history_info_load(CanvasHistory* h)
{
    wchar_t path[FILE_PATH_MAX + 8];
    if (wsb_format(path, NEV_COUNTOF(path), L"%s\\%s\\_info.dat", history_store_root(), h->folder) >= FILE_PATH_MAX)
        return STREAM_ERR_BADPATH;
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0, path);
    if (e) return e;
    u64 size = 0;
    file_get_size(f, &size);
    u8* bytes = size == HISTORY_INFO_SIZE ? (u8*)mem_alloc_moderated_zero(HISTORY_INFO_SIZE) : nullptr;
    HistoryInfoRecord r;
    if (size != HISTORY_INFO_SIZE) e = HISTORY_ERR_DATA;
    else if (!bytes) e = HISTORY_ERR_NOMEM;
    else if (!(e = file_read(f, bytes, HISTORY_INFO_SIZE))) e = history_info_parse(bytes, size, &r);
    file_close(&f);
    if (e) {
        mem_free(bytes);
        return e;
    }
    InfoGuard g;
    close_info(h);
    h->info = bytes;
    std::memcpy(h->uuid, r.uuid, 16);
    return 0;
}
