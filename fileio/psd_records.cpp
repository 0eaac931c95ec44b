// The record list of a PSD or PSB job, in blocks the allocator can give.
#include "fileio/psd.h"

#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "foundation/stream.h"

// Keeps the records zeroed in fixed-size blocks whose addresses sit in an array on the job, so a
// record never moves once made and is found by dividing its index; creation has to succeed before
// the first lookup.
ErrorCode psd_records_create(FileJob* job, u32 count)
{
    file_job_free_psd_blocks(job);
    job->psd_blocks = sarray_create();
    if (!job->psd_blocks) return STREAM_ERR_NOMEM;
    for (u32 b = 0; b * PSD_RECORDS_PER_BLOCK < count; b++) {
        const u32 left = count - b * PSD_RECORDS_PER_BLOCK;
        const u32 n = left < PSD_RECORDS_PER_BLOCK ? left : PSD_RECORDS_PER_BLOCK;
        void* block = mem_alloc_zero((size_t)n * sizeof(PsdRecord));
        if (!block) return STREAM_ERR_NOMEM;
        if (ErrorCode e = sarray_set(job->psd_blocks, (i32)b, block)) {
            mem_free(block);
            return e;
        }
    }
    return 0;
}

// The index is not checked. If a block held 100 records, index 250 would be entry 50 of block 2.
PsdRecord* psd_record(FileJob* job, u32 i)
{
    return static_cast<PsdRecord*>(sarray_get(job->psd_blocks, (i32)(i / PSD_RECORDS_PER_BLOCK))) +
           i % PSD_RECORDS_PER_BLOCK;
}
