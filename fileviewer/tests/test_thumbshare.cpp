// The thumbnail service's queue and budget: a canvas file's preview decoded
// block by block on the service's workers, and a JPEG preview whose band
// jobs go through the same queue, equal the ones decoded by the rendering
// thread alone; the budget counts what jobs hold and gives it back.
#include <gtest/gtest.h>

#include <vector>

#include "fileio/tests/imgfile_fixture.h"
#include "fileio/tests/nev2_fixture.h"
#include "fileviewer/fileviewer.h"
#include "fileviewer/thumbrender.h"
#include "foundation/job.h"
#include "fileio/thumbrec.h"
#include "fileviewer/thumbshare.h"
#include "foundation/memstream.h"
#include "raster/imgbuf.h"

namespace {

struct ThumbShare : Nev2Fixture {};

// A preview of the file's flattened canvas, with the service started with
// the given worker threads (0: none).
std::vector<u32> preview(const std::wstring& path, u32 threads)
{
    if (threads) {
        EXPECT_EQ(thumb_share_start(threads, 1, 1ull << 40), 0);
    }
    ThumbRequest request = {};
    ThumbItem item = {};
    FileJob job;
    nev2test_thumb_job(&job, path, &request, &item, 200);
    std::vector<u32> out;
    EXPECT_EQ(nev2_thumb_check(&job, 0), 0u);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_COPIED);
    if (job.copy_stream && !nev2_thumb_read_memory(&job, 0, job.copy_stream) && item.result) {
        out.push_back((u32)item.result->width);
        out.push_back((u32)item.result->height);
        for (i32 y = 0; y < item.result->height; y++)
            for (i32 x = 0; x < item.result->width; x++) out.push_back(reinterpret_cast<const u32*>(item.result->rows[y])[x]);
    }
    if (threads) {
        EXPECT_GT(job.thumb_charged, 0u);
        thumb_budget_release(&job);
        EXPECT_EQ(job.thumb_charged, 0u);
        thumb_share_stop();
    }
    imgbuf_release(&item.result);
    file_job_release(&job);
    return out;
}

// Pixels that differ from block to block, so that a block placed in the
// wrong cell shows.
ErrorCode block_composite(FileJob* job, bool)
{
    return nev2test_levels(job, [](i32 x, i32 y) {
        return 0xFF000000u | (u32)(x >> 8) << 20 | (u32)(y >> 8) << 12 | (u32)((x * 3 + y) & 255);
    });
}

TEST_F(ThumbShare, BlocksOnTheWorkersEqualOneThread)
{
    nev2_services.composite_prepare = block_composite;
    HistCanvas hc(500, 490);
    ASSERT_EQ(write(hc.c, nullptr, L"t.nev2"), 0u);
    const std::wstring path = dir.file(L"t.nev2");
    const std::vector<u32> alone = preview(path, 0);
    ASSERT_GT(alone.size(), 2u);
    for (u32 threads : {1u, 2u, 3u}) EXPECT_TRUE(preview(path, threads) == alone) << threads << " worker threads";
}

volatile LONG g_posted;
void (*g_post)(ThumbTask*);
void counting_post(ThumbTask* task)
{
    InterlockedIncrement(&g_posted);
    g_post(task);
}

// The JPEG preview through the render callback: copied, then decoded from
// the copy; with the service started its band jobs are tasks of its queue.
std::vector<u32> jpeg_preview(const std::wstring& path, bool service)
{
    if (service) {
        EXPECT_EQ(thumb_service_init(), 0);
        EXPECT_NE(thumb_service_hooks.task_post, nullptr);
        g_post = thumb_service_hooks.task_post;
        thumb_service_hooks.task_post = counting_post;
    }
    g_posted = 0;
    ThumbRequest request = {};
    ThumbItem item = {};
    FileJob job;
    nev2test_thumb_job(&job, path, &request, &item, 80);
    std::vector<u32> out;
    EXPECT_EQ(file_thumb_render(&job, false, 0), 0u);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_COPIED);
    EXPECT_EQ(file_thumb_render(&job, false, 0), 0u);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
    if (item.result) {
        out.push_back((u32)item.result->width);
        out.push_back((u32)item.result->height);
        for (i32 y = 0; y < item.result->height; y++)
            for (i32 x = 0; x < item.result->width; x++) out.push_back(reinterpret_cast<const u32*>(item.result->rows[y])[x]);
    }
    if (service) {
        EXPECT_GT(g_posted, 0);
        EXPECT_GT(job.thumb_charged, 0u);
        thumb_service_shutdown();
        EXPECT_EQ(thumb_service_hooks.task_post, nullptr);
        EXPECT_EQ(thumb_service_hooks.budget_charge, nullptr);
    } else {
        EXPECT_EQ(g_posted, 0);
    }
    imgbuf_release(&item.result);
    file_job_release(&job);
    return out;
}

TEST_F(ThumbShare, JpegBandsThroughTheServiceQueueEqualOneThread)
{
    const std::vector<u8> bytes = imgtest_encode_jpeg(imgtest_pattern(600, 400, false, false), 3, 90);
    ASSERT_FALSE(bytes.empty());
    const std::wstring path = dir.file(L"t.jpg");
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    job_set_worker_count_exact(3);
    ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    const std::vector<u32> alone = jpeg_preview(path, false);
    ASSERT_GT(alone.size(), 2u);
    EXPECT_LT(alone[0], 600u); // decoded reduced
    for (int round = 0; round < 3; round++) EXPECT_TRUE(jpeg_preview(path, true) == alone) << "round " << round;
    job_pool_stop();
    job_set_worker_count_exact(1);
}

} // namespace
