// File thumbnails through the ThumbnailReader table.
#include "fileviewer/thumbrender.h"

#include "fileio/imgfile.h"
#include "fileio/thumbrec.h"

// Picks the reader slot for the job's file type and the item's stage, and turns its outcome into
// the item's next stage or a failure. Calls for a later stage rely on the file type that the first
// call left in the job.
ErrorCode file_thumb_render(FileJob* job, bool direct, i32 worker)
{
    ThumbItem* item = job->thumb_item;
    if (item->stage == THUMB_STAGE_NEW) {
        if (!job->path[0] && item->path) file_job_set_path(job, item->path);
        else job->file_type = file_type_from_path(job->path);
    }
    const u32 t = job->file_type;
    ErrorCode e = 0;
    // The range test must come first, because the type indexes the reader table.
    if (t < FILE_TYPE_NEV2 || t > FILE_TYPE_TGA || !thumbnail_readers[t].thumb_check) {
        e = Error_FioUnknownExtension;
    } else {
        const ThumbnailReader& r = thumbnail_readers[t];
        switch (item->stage) {
        case THUMB_STAGE_NEW:
            if (!direct) {
                e = r.thumb_check(job, worker);
                // The copy is decoded when the item comes back.
                if (!e && item->stage == THUMB_STAGE_COPIED) return 0;
            }
            if (!e) e = r.thumb_read_file(job, worker);
            break;
        case THUMB_STAGE_TOO_LARGE: e = r.thumb_read_file(job, worker); break;
        case THUMB_STAGE_COPIED: e = r.thumb_read_memory(job, worker, job->copy_stream); break;
        case THUMB_STAGE_DECODED: break;
        // Stages without a step here return the item's stored error and leave the stage as it is.
        default: return item->error;
        }
    }
    if (!e) {
        item->stage = THUMB_STAGE_DONE;
        return 0;
    }
    return thumb_item_fail(item, e);
}
