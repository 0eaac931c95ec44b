// The file viewer's render callback for file thumbnails: it drives the
// ThumbnailReader slots of the file's type by the item's stage.
#pragma once

#include "fileio/filejob.h"

// (job, direct, worker index): a new item takes its file type from the path
// (the job's, else the item's); types without a reader fail (stage 6) with
// Error_FioUnknownExtension. Stage 0 runs the check slot (with `direct`, the
// file slot at once) and returns after a copy (stage 2) for a later call;
// stage 1 runs the file slot, stage 2 the memory slot over the copy. A
// decoded preview (stage 3) is kept: stage 4. ERR_CANCELLED gives stage 5,
// any other error stage 6 with the code in the item. Returns the error.
ErrorCode file_thumb_render(FileJob* job, bool direct, i32 worker);
