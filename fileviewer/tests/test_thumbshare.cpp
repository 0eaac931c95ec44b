// The thumbnail service's queue and budget: a canvas file's preview decoded
// block by block on the service's workers equals the one decoded by the
// rendering thread alone; the budget counts what jobs hold and gives it back.
#include <gtest/gtest.h>

#include <vector>

#include "fileio/tests/nev2_fixture.h"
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
    if (job.copy_stream && !nev2_thumb_read_memory(&job, 0, memstream_stream(job.copy_stream)) && item.result) {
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

} // namespace
