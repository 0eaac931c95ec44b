// Crafted image headers: sizes no reader can take must be refused before
// anything is charged or allocated from them.
#include "fileio/tests/imgfile_fixture.h"

#include "foundation/memprim.h"

namespace {

// A PNG signature and IHDR of the size (the CRC is not looked at by the
// check) followed by nothing the decoder could use.
std::vector<u8> png_head(u32 width, u32 height)
{
    std::vector<u8> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (u32 v : {width, height}) {
        const u8 be[4] = {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v};
        b.insert(b.end(), be, be + 4);
    }
    const u8 rest[] = {8, 6, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), rest, rest + sizeof rest);
    b.resize(64, 0);
    return b;
}

TEST_F(ImageWorld, PngThumbnailCheckRefusesSizesTheDecoderCannotTake)
{
    struct Case {
        u32 width, height;
        ErrorCode code;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, IMG_ERR_UNSUPPORTED}, // the area charge would overflow
        {0x80000000u, 1, IMG_ERR_UNSUPPORTED},
        {0, 16, IMG_ERR_UNSUPPORTED},
        {16, 0, IMG_ERR_UNSUPPORTED},
        {1000001, 1, IMG_ERR_UNSUPPORTED},
        {1000000, 1000000, 0},
        {1, 1, 0},
    };
    const std::wstring p = path(L"head.png");
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << " x " << k.height);
        const std::vector<u8> b = png_head(k.width, k.height);
        ASSERT_TRUE(imgtest_write_file(p, b.data(), b.size()));
        ThumbRequest request = {};
        ThumbItem item = {};
        FileJob job;
        file_job_init(&job);
        file_job_set_path(&job, p.c_str());
        job.thumb_group = &request;
        job.thumb_item = &item;
        job.thumb_target_width = job.thumb_target_height = 64;
        EXPECT_EQ(thumbnail_readers[FILE_TYPE_PNG].thumb_check(&job, 0), k.code);
        EXPECT_EQ(item.stage == THUMB_STAGE_COPIED, k.code == 0);
        if (!k.code) EXPECT_EQ(job.progress.total, (i64)b.size() + 4 * (i64)k.width * k.height);
        file_job_release(&job);
    }
}

} // namespace
