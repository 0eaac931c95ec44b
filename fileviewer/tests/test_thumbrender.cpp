// File thumbnails driven by item stage: a copy decoded on the second call,
// a file above the budget or a direct request decoded at once, unknown types,
// broken files and cancelled requests each leaving their stage and code.
#include <gtest/gtest.h>

#include <vector>

#include "fileio/filejob.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "fileio/thumbrec.h"
#include "fileviewer/thumbrender.h"
#include "foundation/afio.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/workerscratch.h"
#include "raster/imgbuf.h"

namespace {

// A 64 x 40 24-bit bitmap of one grey.
std::vector<u8> bitmap(u16 planes = 1)
{
    // A row takes 64 * 3 = 192 bytes, already a multiple of 4, so the rows need no padding and the
    // file is 54 + 192 * 40 = 7734 bytes.
    const u32 stride = 64 * 3, size = 54 + stride * 40;
    std::vector<u8> b(size, 0x80);
    // Only the 54 header bytes are cleared, so header fields not written below, compression among
    // them, read as 0 while each pixel byte stays 0x80.
    memset(b.data(), 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    mem_wr32(&b[2], size);
    mem_wr32(&b[10], 54);
    mem_wr32(&b[14], 40);
    mem_wr32(&b[18], 64);
    mem_wr32(&b[22], 40);
    mem_wr16(&b[26], planes);
    mem_wr16(&b[28], 24);
    return b;
}

u64 g_limit = ~0ull;
// Stands in for the service's accounting: the total is just this one charge, with nothing carried
// over from earlier calls, so g_limit alone decides whether a file is above the budget.
void budget(FileJob*, u64 bytes, u64* limit, u64* total)
{
    *limit = g_limit;
    *total = bytes;
}

// The job holds plain pointers to request and item, and item.path points into path, so these
// members have to stay in place until the job is released.
struct ThumbRender : ::testing::Test {
    ScratchDir dir;
    ThumbRequest request = {};
    ThumbItem item = {};
    FileJob job;
    std::wstring path;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(afio_init(), 0);
        job_set_worker_count_exact(1);
        ASSERT_EQ(worker_scratch_init(), 0);
        ASSERT_EQ(file_job_module_init(), 0);
        thumb_service_hooks.budget_charge = budget;
        g_limit = ~0ull;
    }
    void TearDown() override
    {
        imgbuf_release(&item.result);
        // The looping tests have already released the job by now, so this release also runs on a
        // released job. It comes before the file job module ends.
        file_job_release(&job);
        thumb_service_hooks = {};
        file_job_module_exit();
        worker_scratch_exit();
    }
    // Sets the job up anew but resets neither item nor the rest of request. A test that calls it
    // repeatedly releases the job and clears item between calls.
    void prepare(const wchar_t* name, const std::vector<u8>& bytes)
    {
        path = dir.file(name);
        FILE* f = _wfopen(path.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        file_job_init(&job);
        item.path = path.c_str();
        request.target_width = request.target_height = 16;
        job.thumb_group = &request;
        job.thumb_item = &item;
        job.thumb_target_width = job.thumb_target_height = 16;
    }
};

TEST_F(ThumbRender, CopyIsDecodedOnTheSecondCall)
{
    prepare(L"a.bmp", bitmap());
    EXPECT_EQ(file_thumb_render(&job, false, 0), 0u);
    EXPECT_EQ(job.file_type, FILE_TYPE_BMP);
    EXPECT_EQ(item.stage, THUMB_STAGE_COPIED);
    EXPECT_NE(job.copy_stream, nullptr);
    EXPECT_EQ(item.result, nullptr);
    EXPECT_EQ(file_thumb_render(&job, false, 0), 0u);
    EXPECT_EQ(item.stage, THUMB_STAGE_DONE);
    ASSERT_NE(item.result, nullptr);
    EXPECT_EQ(item.result->width, 16);
    // The width shrinks 64 to 16, a quarter, so the height becomes 40 / 4 = 10.
    EXPECT_EQ(item.result->height, 10);
    EXPECT_EQ(imgbuf_row(item.result, 5)[4 * 7], 0x80);
}

TEST_F(ThumbRender, AboveTheBudgetOrDirectTheFileIsDecodedAtOnce)
{
    // Each pass has one cause: first a limit of 1000 against the 7734-byte file, then the direct
    // flag with no effective limit.
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        item = {};
        prepare(L"b.bmp", bitmap());
        g_limit = direct ? ~0ull : 1000;
        EXPECT_EQ(file_thumb_render(&job, direct, 0), 0u);
        EXPECT_EQ(item.stage, THUMB_STAGE_DONE);
        EXPECT_EQ(job.copy_stream, nullptr);
        ASSERT_NE(item.result, nullptr);
        EXPECT_EQ(item.result->width, 16);
        // The next pass overwrites item, which would lose the only pointer to this image.
        imgbuf_release(&item.result);
        file_job_release(&job);
    }
}

TEST_F(ThumbRender, FailuresLeaveTheirStageAndCode)
{
    struct Case {
        const wchar_t* name;
        std::vector<u8> bytes;
        bool cancel;
        u32 stage;
        ErrorCode code;
    } cases[] = {
        {L"c.gif", bitmap(), false, THUMB_STAGE_FAILED, Error_FioUnknownExtension},
        {L"c.bmp", bitmap(2), false, THUMB_STAGE_FAILED, Error_BmpPlanes},
        {L"c.bmp", bitmap(), true, THUMB_STAGE_CANCELLED, ERR_CANCELLED},
    };
    for (Case& k : cases) {
        item = {};
        request = {};
        prepare(k.name, k.bytes);
        // Set after request is cleared, which would wipe the flag.
        request.cancel = k.cancel;
        // Cancelling shows in the decoding, after the copy.
        ErrorCode e = file_thumb_render(&job, false, 0);
        if (!e) e = file_thumb_render(&job, false, 0);
        EXPECT_EQ(e, k.code);
        EXPECT_EQ(item.stage, k.stage);
        EXPECT_EQ(item.error, k.code);
        imgbuf_release(&item.result);
        file_job_release(&job);
    }
}

} // namespace
