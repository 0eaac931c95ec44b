// Recovery thumbnails: small pictures of the canvas written next to the step
// files, so that the recovery list can show what each point looked like.
//
// File "%I64d.%I64d.%I64d.t.dat" (the ids of its step; 0.0.0 for none yet):
//   0    a step file header: "HISDATA5", 104, the UUID, the ids, session type
//        "rcvthumb", tool "********"
//   104  0x00204450
//   108  16-bit width, 110 16-bit height
//   112  width x height 32-bit pixels, rows top to bottom
// The bgtask thread writes them through thumbnail jobs that the session thread
// attaches to steps. A thumbnail keeps its image in memory and writes the rows
// a job changed; a torn thumbnail shows partly older pixels, it never breaks a
// step.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

struct Canvas;
struct CanvasHistory;
struct HistorySession;
struct FileObject;
struct SectorMemoryStream;

#define THUMB_HEAD_SIZE 112u
#define THUMB_SIDE_MAX 192u
#define THUMB_FILE_MAX (THUMB_HEAD_SIZE + THUMB_SIDE_MAX * THUMB_SIDE_MAX * 4u) // 147568
#define THUMB_PIXEL_TAG 0x00204450u
#define THUMB_JOB_TAG 72u

enum : u32 {
    THUMB_JOB_UPDATE = 0, // the history's running thumbnail, renamed to the job's ids
    THUMB_JOB_NEW = 1,    // a new file: a copy of the previous one, or the job's pixels
    THUMB_JOB_CLOSE = 2,  // close (or delete) the job's thumbnail and free it
};

struct StepThumbnail {
    u64 step_id, parent_id;
    i64 sequence;
    FileObject* file;
    u8* view; // the whole file image, THUMB_FILE_MAX bytes
    u32 width, height;
};

struct ThumbJob {
    ThumbJob* next;
    ThumbJob* prev;
    SectorMemoryStream* pixels; // {x0, y0, x1, y1} then rows y0..y1-1 of x1-x0 pixels, repeated
    u32 tag;
    u64 step_id, parent_id;
    i64 sequence;
    StepThumbnail* target;
    StepThumbnail* previous;
    u32 kind;
    u32 width, height;
};

// Where a canvas's thumbnail comes from (history_install_canvas_hooks
// installs the canvas levels' pixels): the size of the thumbnail level, and
// its pixels as rectangle records (the rectangles changed since the last
// call, or the whole image). A null canvas gives a 0 x 0 thumbnail; without
// a source (or after a null one) the size is the canvas's and no pixels are
// written.
struct HistoryThumbnailSource {
    void (*size)(Canvas* canvas, u32* width, u32* height);
    int (*pixels)(Canvas* canvas, bool whole, SectorMemoryStream* out);
};
void history_set_thumbnail_source(const HistoryThumbnailSource* source);

// The level of the canvas's mip pyramid (level k is the canvas halved k
// times, rounding up) that thumbnails are taken from: from level 10 down to
// 1, the first whose larger side is above 95 pixels, else 0. Kept in the
// canvas (history_thumb_level) with the level capped at 5
// (history_thumb_source_level) and the level's size.
u32 history_thumbnail_level_pick(Canvas* canvas);

StepThumbnail* step_thumbnail_create(Canvas* canvas);
void step_thumbnail_free(StepThumbnail* thumb);
void step_thumbnail_name(const StepThumbnail* thumb, wchar_t* out, u32 n);
bool step_thumbnail_path(const CanvasHistory* history, const StepThumbnail* thumb, wchar_t* out, u32 n);
// Creates the file (replacing one of the name) with the head and the image.
ErrorCode step_thumbnail_file_create(CanvasHistory* history, StepThumbnail* thumb);
// Size from the job, then the job's rectangles into the image; the rows they
// touch (and the head) are written. Returns the stream's or the file's error.
ErrorCode step_thumbnail_fill(StepThumbnail* thumb, ThumbJob* job);
ErrorCode step_thumbnail_copy(StepThumbnail* thumb, const StepThumbnail* previous);
// Cuts the file to its real size and closes it.
ErrorCode step_thumbnail_close(StepThumbnail* thumb);
void step_thumbnail_close_or_delete(CanvasHistory* history, StepThumbnail* thumb, bool keep);
// Pending thumbnail-only steps that write or copy this thumbnail are dropped
// (under the bgtask lock).
void thumb_jobs_forget(CanvasHistory* history, StepThumbnail* thumb);
// thumb_jobs_forget, close or delete (by the step's keep_files), free.
void step_thumbnail_release(CanvasHistory* history, HistorySession* step);

// Jobs on the session thread; -1 on exhausted memory.
int history_add_thumbnail(CanvasHistory* history, HistorySession* target, HistorySession* id_step);
int history_add_thumbnail_new(CanvasHistory* history, HistorySession* target, HistorySession* id_step);
int history_add_thumbnail_mark(CanvasHistory* history, HistorySession* step);
// A closing job that takes over the history's running thumbnail (nothing is
// attached when there is none).
int history_add_thumbnail_close(CanvasHistory* history, HistorySession* target);
void thumb_job_free(ThumbJob* job);

// On the bgtask thread: 1 done, -1 failed (the failure notice is posted and
// the job stays to be tried again).
int thumb_job_run(CanvasHistory* history, HistorySession* step, ThumbJob* job);
// Runs and frees a step's jobs in order; false at the first failure.
bool history_run_thumb_jobs(CanvasHistory* history, HistorySession* step);
// Frees a step's jobs without running them (a closing job frees the
// thumbnail it was to close): the step goes on without them.
void history_drop_thumb_jobs(HistorySession* step);
// A thumbnail-only step: its jobs, then it moves from the write queue to the
// delete list. False when a job failed.
bool history_write_thumbnail_item(CanvasHistory* history, HistorySession* step);
