// Recovery thumbnails and their jobs (format in thumbnail.h).
#include "history/thumbnail.h"

#include <cstring>

#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/wsb.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/stepfile.h"
#include "history/store.h"

// Keeps small recovery images of the canvas as files in the history folder. The history_add_*
// functions capture pixels or name a thumbnail to copy, pack this into a ThumbJob and hang it on a
// session; history_run_thumb_jobs later applies the jobs to memory and disk. One running
// thumbnail, h->thumbnail, is updated job by job and its file renamed to the newest ids, while
// other thumbnails are written once for a single step. Jobs must run in list order, because a copy
// reads whatever pixels earlier updates left in the running thumbnail.
#define THUMB_STREAM_SECTOR 8192u

namespace {

// Reports the size stored by history_thumbnail_level_pick. A null canvas or an unset size gives 0,
// which leads to a file holding only the head.
void default_size(Canvas* c, u32* w, u32* h)
{
    *w = c && c->history_thumb_size[0] > 0 ? (u32)c->history_thumb_size[0] : 0;
    *h = c && c->history_thumb_size[1] > 0 ? (u32)c->history_thumb_size[1] : 0;
}
// Succeeds without adding records, so the job gets an empty stream and its thumbnail's pixels stay
// as they were.
int default_pixels(Canvas*, bool, SectorMemoryStream*) { return 0; }

const HistoryThumbnailSource default_source = {default_size, default_pixels};
// Never null: history_set_thumbnail_source puts the default back when given null, so callers use
// it unchecked.
const HistoryThumbnailSource* source = &default_source;

// memcpy lets the value land at any offset in the head, with no alignment needed.
inline void put64(u8* p, u64 v) { std::memcpy(p, &v, 8); }
inline void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
inline void put16(u8* p, u16 v) { std::memcpy(p, &v, 2); }

void take_ids(StepThumbnail* t, const ThumbJob* j)
{
    t->step_id = j->step_id;
    t->parent_id = j->parent_id;
    t->sequence = j->sequence;
}

// Builds the head in memory only; the ids and the size must already be set in the thumbnail. The
// memset stops at THUMB_HEAD_SIZE, so pixels already in the view survive.
void write_head(const CanvasHistory* h, StepThumbnail* t)
{
    u8* v = t->view;
    std::memset(v, 0, THUMB_HEAD_SIZE);
    std::memcpy(v + STEP_HDR_MAGIC, HISTORY_STEP_MAGIC, 8);
    put64(v + STEP_HDR_PAYLOAD_OFFSET, STEP_HDR_SIZE);
    std::memcpy(v + STEP_HDR_UUID, h->uuid, 16);
    put64(v + STEP_HDR_STEP_ID, t->step_id);
    put64(v + STEP_HDR_PARENT_ID, t->parent_id);
    put64(v + STEP_HDR_SEQUENCE, (u64)t->sequence);
    std::memcpy(v + STEP_HDR_SESSION_TYPE, history_session_type_names[HST_RCVTHUMB], 8);
    std::memcpy(v + STEP_HDR_TOOL_ID, history_tool_id_names[0], 8);
    // The standard step header is followed by a pixel tag and two 16-bit sides, which
    // step_thumbnail_fill and step_thumbnail_copy patch again at these offsets.
    put32(v + STEP_HDR_SIZE, THUMB_PIXEL_TAG);
    put16(v + STEP_HDR_SIZE + 4, (u16)t->width);
    put16(v + STEP_HDR_SIZE + 6, (u16)t->height);
}

// Four bytes per pixel after the head: 120 x 68 gives 32640 bytes plus the head, and a zero size
// gives the head alone.
u32 image_size(const StepThumbnail* t) { return THUMB_HEAD_SIZE + t->width * t->height * 4; }

// Writes bytes [from, to) of the image at their place.
ErrorCode write_range(StepThumbnail* t, u32 from, u32 to)
{
    FileObject* f = t->file;
    if (!f) return STREAM_ERR_NULL;
    ErrorCode e = file_seek(f, from, STREAM_ORIGIN_SET);
    if (!e && to > from) e = file_write(f, t->view + from, to - from);
    return e;
}

// A stream of rectangle records for the job, sector 8192.
SectorMemoryStream* job_pixels(CanvasHistory* h, bool whole)
{
    SectorMemoryStream* ms = memstream_create(THUMB_STREAM_SECTOR, true);
    if (!ms) return nullptr;
    if (source->pixels(h->canvas, whole, ms) || memstream_get_error(ms)) {
        memstream_destroy(&ms);
        return nullptr;
    }
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    return ms;
}

// Copies the ids now, so the job no longer depends on the step session when it runs. A null
// id_step leaves them zero, as for closing jobs.
ThumbJob* job_make(u32 kind, const HistorySession* id_step)
{
    ThumbJob* j = (ThumbJob*)mem_alloc_moderated_zero(sizeof(ThumbJob));
    if (!j) return nullptr;
    j->tag = THUMB_JOB_TAG;
    j->kind = kind;
    if (id_step) {
        j->step_id = id_step->step_id;
        j->parent_id = id_step->parent_id;
        j->sequence = id_step->sequence;
    }
    return j;
}

void job_size(CanvasHistory* h, ThumbJob* j)
{
    u32 w = 0, ht = 0;
    source->size(h->canvas, &w, &ht);
    // The head holds 16-bit sides and the file at most 192 x 192 pixels.
    if (w > THUMB_SIDE_MAX || ht > THUMB_SIDE_MAX) w = ht = 0;
    j->width = w;
    j->height = ht;
}

void attach(HistorySession* step, ThumbJob* j) { dlist_append(&step->thumb_jobs, j); }

void failed(CanvasHistory* h, HistorySession* s, ErrorCode e)
{
    history_post_notice(h, s ? s->msg_failed : HISTORY_MSG_FILE_FAILED, e);
}

} // namespace

void history_set_thumbnail_source(const HistoryThumbnailSource* s) { source = s ? s : &default_source; }

// Picks the coarsest halving level, 10 down to 1, whose longer side still exceeds 95 pixels, or 0
// if none does. For 1920 x 1080, level 5 gives a longer side of 60, too small, and level 4 gives
// 120 x 68, which is taken.
u32 history_thumbnail_level_pick(Canvas* c)
{
    u32 level = 0;
    for (u32 k = 10; k >= 1; k--) {
        // Adding (1 << k) - 1 rounds up, so a partly covered edge pixel counts: 1080 at level 4 is
        // 67.5 and becomes 68.
        i64 w = ((i64)c->width + (1 << k) - 1) >> k;
        i64 h = ((i64)c->height + (1 << k) - 1) >> k;
        if ((w > h ? w : h) > 95) {
            level = k;
            break;
        }
    }
    c->history_thumb_level = (i32)level;
    // The source level stops at 5 even when the thumbnail's own level is higher; a level of 7
    // stores 7 and 5.
    c->history_thumb_source_level = level > 5 ? 5 : (i32)level;
    c->history_thumb_size[0] = (i32)(((i64)c->width + (1 << level) - 1) >> level);
    c->history_thumb_size[1] = (i32)(((i64)c->height + (1 << level) - 1) >> level);
    return level;
}

StepThumbnail* step_thumbnail_create(Canvas* canvas)
{
    StepThumbnail* t = (StepThumbnail*)mem_alloc_moderated_zero(sizeof(StepThumbnail));
    if (!t) return nullptr;
    // The view has the largest file size from the start, so a later change of size needs no new
    // allocation and pixel offsets stay inside it.
    t->view = (u8*)mem_alloc_moderated_zero(THUMB_FILE_MAX);
    if (!t->view) {
        mem_free(t);
        return nullptr;
    }
    source->size(canvas, &t->width, &t->height);
    if (t->width > THUMB_SIDE_MAX || t->height > THUMB_SIDE_MAX) t->width = t->height = 0;
    return t;
}

// Frees memory and closes the handle but leaves the file on disk. Jobs that still point here must
// be gone first; step_thumbnail_release sees to that order.
void step_thumbnail_free(StepThumbnail* t)
{
    if (!t) return;
    file_close(&t->file);
    mem_free(t->view);
    mem_free(t);
}

void step_thumbnail_name(const StepThumbnail* t, wchar_t* out, u32 n)
{
    // The name is made from the ids, so step 7, parent 6, sequence 3 gives 7.6.3.t.dat, and a
    // change of ids means a rename.
    wsb_format(out, n, L"%I64d.%I64d.%I64d.t.dat", (i64)t->step_id, (i64)t->parent_id, t->sequence);
}

bool step_thumbnail_path(const CanvasHistory* h, const StepThumbnail* t, wchar_t* out, u32 n)
{
    wchar_t name[96];
    step_thumbnail_name(t, name, NEV_COUNTOF(name));
    u32 len = wsb_format(out, n, L"%s\\%s\\%s", history_store_root(), h->folder, name);
    // A result that fills the buffer may have been cut short, so it is refused along with one that
    // reaches FILE_PATH_MAX.
    return len + 1 < n && len < FILE_PATH_MAX;
}

// Needs ids and size set beforehand, as they decide the path and length. Writes the head and the
// whole view, replacing any file of the same name, and leaves the handle open on success.
ErrorCode step_thumbnail_file_create(CanvasHistory* h, StepThumbnail* t)
{
    file_close(&t->file);
    wchar_t path[FILE_PATH_MAX + 8];
    if (!step_thumbnail_path(h, t, path, NEV_COUNTOF(path))) return STREAM_ERR_BADPATH;
    ErrorCode e = file_open(&t->file, 1, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, 0, path);
    if (e) return e;
    write_head(h, t);
    e = write_range(t, 0, image_size(t));
    if (!e) e = file_flush(t->file);
    if (e) file_close(&t->file);
    return e;
}

// Applies the job's records to the view, then writes the least that keeps the file in step. Each
// record is four i32 edges, left, top, right, bottom, the last two exclusive, followed by the
// rectangle's rows. In a thumbnail 10 wide, edges 2, 3, 5, 6 bring three rows of 12 bytes, the
// first landing 128 bytes past the head.
ErrorCode step_thumbnail_fill(StepThumbnail* t, ThumbJob* j)
{
    bool resized = t->width != j->width || t->height != j->height;
    t->width = j->width;
    t->height = j->height;
    put16(t->view + STEP_HDR_SIZE + 4, (u16)t->width);
    put16(t->view + STEP_HDR_SIZE + 6, (u16)t->height);
    put64(t->view + STEP_HDR_STEP_ID, t->step_id);
    put64(t->view + STEP_HDR_PARENT_ID, t->parent_id);
    put64(t->view + STEP_HDR_SEQUENCE, (u64)t->sequence);
    // Starts as an empty range, so a stream without records leaves first_row at or above end_row
    // and no pixel rows are written.
    u32 first_row = t->height, end_row = 0;
    ErrorCode e = 0;
    if (SectorMemoryStream* ms = j->pixels) {
        // A failed job stays queued with its stream, so a second run has to begin at the first
        // record again.
        memstream_seek(ms, 0, STREAM_ORIGIN_SET);
        for (;;) {
            u64 left = 0;
            memstream_remaining(ms, &left);
            if (left == 0) break;
            i32 r[4];
            if ((e = memstream_read(ms, r, sizeof(r)))) break;
            // The records come from the canvas; a rectangle outside the
            // thumbnail is a fault of the source, refused without a write.
            if (r[0] < 0 || r[1] < 0 || r[0] >= r[2] || r[1] >= r[3] || (u32)r[2] > t->width ||
                (u32)r[3] > t->height) {
                e = HISTORY_ERR_DATA;
                break;
            }
            u32 row_bytes = (u32)(r[2] - r[0]) * 4;
            for (i32 y = r[1]; y < r[3] && !e; y++)
                e = memstream_read(ms, t->view + THUMB_HEAD_SIZE + ((u32)y * t->width + (u32)r[0]) * 4, row_bytes);
            if (e) break;
            if ((u32)r[1] < first_row) first_row = (u32)r[1];
            if ((u32)r[3] > end_row) end_row = (u32)r[3];
        }
        // Clears the stream's error so that a repeated run can read it; e still carries the
        // failure to the caller.
        if (e) memstream_set_error(ms, 0);
    }
    if (e) return e;
    // Another width moves every row, so the whole image is written and the file cut or grown to
    // match.
    if (resized) {
        e = write_range(t, 0, image_size(t));
        if (!e) e = file_set_size(t->file, image_size(t));
    } else {
        // The head is written even when no pixels changed, because the ids in it may be new.
        e = write_range(t, 0, THUMB_HEAD_SIZE);
        // Whole rows are written, from the first touched to the last. Rows 3 to 5 of a thumbnail
        // 10 wide are bytes 120 to 240 past the head, including any untouched rows between
        // rectangles.
        if (!e && first_row < end_row)
            e = write_range(t, THUMB_HEAD_SIZE + first_row * t->width * 4, THUMB_HEAD_SIZE + end_row * t->width * 4);
    }
    if (e && t->file) file_set_error(t->file, 0);
    return e;
}

// Takes pixels from the other thumbnail's memory, not from its file, and keeps this one's own ids
// in the head. The file must already be open.
ErrorCode step_thumbnail_copy(StepThumbnail* t, const StepThumbnail* prev)
{
    t->width = prev->width;
    t->height = prev->height;
    std::memcpy(t->view + THUMB_HEAD_SIZE, prev->view + THUMB_HEAD_SIZE, (size_t)t->width * t->height * 4);
    put16(t->view + STEP_HDR_SIZE + 4, (u16)t->width);
    put16(t->view + STEP_HDR_SIZE + 6, (u16)t->height);
    ErrorCode e = write_range(t, 0, image_size(t));
    if (e && t->file) file_set_error(t->file, 0);
    return e;
}

// Without an open file there is nothing to do and the result is success. The file is closed even
// if trimming fails, and the first error is the one returned.
ErrorCode step_thumbnail_close(StepThumbnail* t)
{
    if (!t->file) return 0;
    ErrorCode e = file_set_size(t->file, image_size(t));
    ErrorCode c = file_close(&t->file);
    return e ? e : c;
}

// The file stays only if both the history's disk setting and keep allow it. Otherwise the handle
// is closed before deletion, and a file or folder that is already gone is no error.
void step_thumbnail_close_or_delete(CanvasHistory* h, StepThumbnail* t, bool keep)
{
    if (history_disk_kept(h) && keep) {
        step_thumbnail_close(t);
        return;
    }
    file_close(&t->file);
    wchar_t path[FILE_PATH_MAX + 8];
    if (!step_thumbnail_path(h, t, path, NEV_COUNTOF(path))) return;
    ErrorCode e = file_delete(path);
    if (e && e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) err_sys(e);
}

// Frees the captured pixels but not the target, which belongs to the history, a step or, for a
// closing job, whoever disposes of that job.
void thumb_job_free(ThumbJob* j)
{
    if (!j) return;
    memstream_destroy(&j->pixels);
    mem_free(j);
}

// Moves queued thumbnail sessions that read or write this thumbnail to the delete list, so they
// will not run from the queue against freed memory. A session moves whole, even if only one of its
// jobs refers to it.
void thumb_jobs_forget(CanvasHistory* h, StepThumbnail* t)
{
    bgtask_lock();
    HistorySession* s = (HistorySession*)h->write_queue.first;
    while (s) {
        // Read before the session is unlinked, since removal may change its links.
        HistorySession* next = s->queue_next;
        if (s->session_type == HST_THUMBNAIL_JOB) {
            bool uses = false;
            for (ThumbJob* j = (ThumbJob*)s->thumb_jobs.first; j && !uses; j = j->next)
                uses = j->target == t || j->previous == t;
            if (uses) {
                StepQueueList::remove(&h->write_queue, s);
                s->on_write_queue = 0;
                if (!s->on_delete_list) {
                    StepDeleteList::append(&h->delete_list, s);
                    s->on_delete_list = 1;
                }
            }
        }
        s = next;
    }
    bgtask_unlock();
}

// Order matters: queued jobs are dropped while the pointer is still valid for comparison, then the
// file is settled using the ids, and only then is the memory freed.
void step_thumbnail_release(CanvasHistory* h, HistorySession* s)
{
    StepThumbnail* t = s->thumb;
    if (!t) return;
    thumb_jobs_forget(h, t);
    step_thumbnail_close_or_delete(h, t, s->keep_files);
    step_thumbnail_free(t);
    s->thumb = nullptr;
}

// ---------------------------------------------------------------------------
// Jobs.

int history_add_thumbnail(CanvasHistory* h, HistorySession* target, HistorySession* id_step)
{
    StepThumbnail* t = h->thumbnail;
    bool fresh = !t;
    if (!t && !(t = step_thumbnail_create(h->canvas))) return -1;
    ThumbJob* j = job_make(THUMB_JOB_UPDATE, id_step);
    if (j) {
        job_size(h, j);
        // A new running thumbnail, or one of another size, takes the whole
        // image; later jobs carry what changed.
        j->pixels = job_pixels(h, fresh || j->width != t->width || j->height != t->height);
    }
    if (!j || !j->pixels) {
        thumb_job_free(j);
        if (fresh) step_thumbnail_free(t);
        return -1;
    }
    j->target = t;
    attach(target, j);
    // Set only once the job is attached, so a failed first attempt leaves no running thumbnail
    // behind.
    h->thumbnail = t;
    return 0;
}

// Queues a separate thumbnail for id_step, which must not be null; the job hangs on target, which
// may be another session. With a running thumbnail no pixels are captured, as the job copies them
// when it runs.
int history_add_thumbnail_new(CanvasHistory* h, HistorySession* target, HistorySession* id_step)
{
    StepThumbnail* t = step_thumbnail_create(h->canvas);
    ThumbJob* j = t ? job_make(THUMB_JOB_NEW, id_step) : nullptr;
    if (j) {
        job_size(h, j);
        j->previous = h->thumbnail;
        if (!j->previous && !(j->pixels = job_pixels(h, true))) {
            thumb_job_free(j);
            j = nullptr;
        }
    }
    if (!j) {
        step_thumbnail_free(t);
        return -1;
    }
    j->target = t;
    attach(target, j);
    id_step->thumb = t;
    return 0;
}

// Unlike history_add_thumbnail_new, captures the whole canvas image even if a running thumbnail
// exists, and one session both carries the job and owns the thumbnail.
int history_add_thumbnail_mark(CanvasHistory* h, HistorySession* s)
{
    StepThumbnail* t = step_thumbnail_create(h->canvas);
    ThumbJob* j = t ? job_make(THUMB_JOB_NEW, s) : nullptr;
    if (j) {
        job_size(h, j);
        if (!(j->pixels = job_pixels(h, true))) {
            thumb_job_free(j);
            j = nullptr;
        }
    }
    if (!j) {
        step_thumbnail_free(t);
        return -1;
    }
    j->target = t;
    attach(s, j);
    s->thumb = t;
    return 0;
}

int history_add_thumbnail_close(CanvasHistory* h, HistorySession* target)
{
    if (!h->thumbnail) return 0;
    ThumbJob* j = job_make(THUMB_JOB_CLOSE, nullptr);
    if (!j) return -1;
    j->target = h->thumbnail;
    // Ownership passes to the job. The next history_add_thumbnail starts afresh, while the old
    // thumbnail lives on until jobs queued before this one have used it.
    h->thumbnail = nullptr;
    attach(target, j);
    return 0;
}

// Returns 1 when the job is finished and can be freed, or -1 when it failed and should stay
// queued. A job without a target counts as finished.
int thumb_job_run(CanvasHistory* h, HistorySession* s, ThumbJob* j)
{
    StepThumbnail* t = j->target;
    if (!t) return 1;
    ErrorCode e = 0;
    switch (j->kind) {
    case THUMB_JOB_UPDATE: {
        // The ids come first because the path and head are built from them.
        take_ids(t, j);
        // An open file is renamed to the new ids and then patched; only the first update has to
        // create one.
        if (t->file) {
            wchar_t path[FILE_PATH_MAX + 8];
            e = step_thumbnail_path(h, t, path, NEV_COUNTOF(path)) ? file_rename_open(t->file, 1, path)
                                                                    : STREAM_ERR_BADPATH;
            if (e) {
                file_set_error(t->file, 0);
                failed(h, s, e);
                return -1;
            }
        } else {
            write_head(h, t);
            if ((e = step_thumbnail_file_create(h, t))) {
                failed(h, s, e);
                return -1;
            }
        }
        if ((e = step_thumbnail_fill(t, j))) {
            err_sys(e);
            failed(h, s, e);
            return -1;
        }
        return 1;
    }
    case THUMB_JOB_NEW:
        take_ids(t, j);
        // The size is read now rather than at queueing, since earlier updates may have resized the
        // running thumbnail. It is set before the file is created, so the file starts at its final
        // length.
        if (j->previous) {
            t->width = j->previous->width;
            t->height = j->previous->height;
        } else {
            t->width = j->width;
            t->height = j->height;
        }
        write_head(h, t);
        if ((e = step_thumbnail_file_create(h, t))) {
            failed(h, s, e);
            return -1;
        }
        e = j->previous ? step_thumbnail_copy(t, j->previous) : step_thumbnail_fill(t, j);
        if (e) {
            err_sys(e);
            failed(h, s, e);
            return -1;
        }
        // A step's thumbnail is complete after one job, so its handle is not kept open as the
        // running one's is.
        if ((e = step_thumbnail_close(t))) {
            failed(h, s, e);
            return -1;
        }
        return 1;
    case THUMB_JOB_CLOSE:
        step_thumbnail_close_or_delete(h, t, s ? s->keep_files : false);
        step_thumbnail_free(t);
        j->target = nullptr;
        return 1;
    default: return 1;
    }
}

// Runs jobs from the front and removes each only after success. A failure stops the loop with that
// job still first, so the next call resumes there and order is kept.
bool history_run_thumb_jobs(CanvasHistory* h, HistorySession* s)
{
    while (ThumbJob* j = (ThumbJob*)s->thumb_jobs.first) {
        if (thumb_job_run(h, s, j) < 0) return false;
        dlist_remove(&s->thumb_jobs, j);
        thumb_job_free(j);
    }
    return true;
}

// Discards the jobs without running them. A thumbnail freed here has its handle closed, but its
// file stays on disk.
void history_drop_thumb_jobs(HistorySession* s)
{
    while (ThumbJob* j = (ThumbJob*)s->thumb_jobs.first) {
        dlist_remove(&s->thumb_jobs, j);
        // A closing job owns the thumbnail it was to close.
        if (j->kind == THUMB_JOB_CLOSE) step_thumbnail_free(j->target);
        thumb_job_free(j);
    }
}

// Runs the jobs before taking the lock, so disk work does not hold up other users of the queues.
// On failure the session keeps its place for another try.
bool history_write_thumbnail_item(CanvasHistory* h, HistorySession* s)
{
    if (!history_run_thumb_jobs(h, s)) return false;
    bgtask_lock();
    if (s->on_write_queue) {
        StepQueueList::remove(&h->write_queue, s);
        s->on_write_queue = 0;
    }
    // The flag keeps the session from being appended twice if it is already waiting for deletion.
    if (!s->on_delete_list) {
        StepDeleteList::append(&h->delete_list, s);
        s->on_delete_list = 1;
    }
    bgtask_unlock();
    return true;
}
