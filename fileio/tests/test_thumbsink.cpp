// The thumbnail sink: the reduction level, thumbnail sizes that keep a side
// of at least 1, averages of 2^s x 2^s blocks with the partial last column
// and row dropped, spans in pieces, the planar form, and a cancelled job that
// leaves nothing behind.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fileio/thumbrec.h"
#include "fileio/thumbsink.h"
#include "foundation/mem.h"
#include "raster/imgbuf.h"

namespace {

// Feeds synthetic pixel rows to the thumbnail sink through one FileJob and compares the finished
// image with averages worked out in the test or with an earlier run. The usual path is to set the
// target box, begin the sink with the source size and bytes per pixel, pass the rows, flush, and
// only then read job.thumb_image. The job carries the state between these calls, so a test can
// begin again on the same job for another variant. The level and size tests check the arithmetic
// without passing pixels.
struct Thumb : ::testing::Test {
    FileJob job;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        file_job_init(&job);
        progress_init(&job.progress, nullptr, 1); // a reporting record (message id set) counts its units
    }
    void TearDown() override { file_job_release(&job); }
    void target(i32 w, i32 h)
    {
        job.thumb_target_width = w;
        job.thumb_target_height = h;
    }
    u32 px(i32 x, i32 y) const
    {
        u32 v;
        memcpy(&v, imgbuf_row(job.thumb_image, y) + 4 * x, 4);
        return v;
    }
};

// A side is halved while it is at least twice its target, and the side needing more halvings
// decides. 4096 against 256 goes 2048, 1024, 512, 256, which is level 4, while 511 is already
// below 512 and stays at level 0.
TEST(ThumbLevel, HalvingsOfTheLimitingSide)
{
    struct Case {
        i32 w, h, tw, th;
        u32 limit, want;
    } cases[] = {
        {1000, 10, 256, 256, 8, 1},  // width limits: 1000 -> 500 < 512
        {10, 1000, 256, 256, 8, 1},  // height limits
        {15, 15, 3, 3, 8, 2},        // 15 -> 7 -> 3 < 6
        {4096, 4096, 256, 256, 8, 4},
        {4096, 4096, 256, 256, 2, 2}, // at most the limit
        {100, 100, 256, 256, 8, 0},   // never enlarges
        {511, 100, 256, 256, 8, 0},
        {512, 100, 256, 256, 8, 1},
        {1 << 30, 1 << 30, 1, 1, 31, 12}, // a 32-bit sum holds 2^24 pixels of 255
    };
    for (const Case& c : cases)
        EXPECT_EQ(thumb_reduction_level(c.w, c.h, c.tw, c.th, c.limit), c.want) << c.w << "x" << c.h;
}

TEST_F(Thumb, SizesKeepASideOfAtLeastOne)
{
    target(256, 256);
    ASSERT_EQ(thumb_sink_create(&job, 8, 1000, 10, 4), 0u);
    EXPECT_EQ(job.thumb_image->width, 500);
    EXPECT_EQ(job.thumb_image->height, 5);
    // 4000 x 3 would reduce by 8 in width; the height stops it at 2.
    ASSERT_EQ(thumb_sink_create(&job, 8, 4000, 3, 4), 0u);
    EXPECT_EQ(job.thumb_shift, 1u);
    EXPECT_EQ(job.thumb_image->height, 1);
    target(3, 3);
    ASSERT_EQ(thumb_sink_create(&job, 8, 15, 15, 4), 0u);
    EXPECT_EQ(job.thumb_image->width, 3);
    EXPECT_EQ(job.thumb_image->height, 3);
    // The step is the block side, 1 << shift: two halvings give 4, and 15 / 4 leaves the 3 pixels
    // checked above.
    EXPECT_EQ(job.thumb_step, 4u);
}

// 15 x 15 by 4: each thumbnail pixel the mean of its 4 x 4 block; the last
// three columns and rows (bright) are dropped.
TEST_F(Thumb, AveragesAndDropsPartialColumnsAndRows)
{
    target(3, 3);
    ASSERT_EQ(thumb_sink_begin(&job, 8, 15, 15, 4, nullptr), 0u);
    std::vector<u32> row(15);
    for (i32 y = 0; y < 15; y++) {
        // Inside the kept 12 x 12 area blue reaches at most 11 + 44 = 55 and green at most 121, so
        // neither value carries into the next byte. The dropped pixels are all ones, so a single
        // one leaking into a sum would shift the mean.
        for (i32 x = 0; x < 15; x++)
            row[x] = x >= 12 || y >= 12 ? 0xFFFFFFFFu : (u32)((x + 4 * y) | (x * y) << 8 | 0x80u << 24);
        ASSERT_EQ(thumb_sink_row(&job, 0, 15, y, row.data(), 32, nullptr), 0u);
    }
    ASSERT_EQ(thumb_sink_row(&job, 0, 15, 15, row.data(), 32, nullptr), 0u) << "past the height: ignored";
    thumb_sink_flush(&job);
    for (i32 ty = 0; ty < 3; ty++)
        for (i32 tx = 0; tx < 3; tx++) {
            u32 b = 0, g = 0;
            for (i32 y = 4 * ty; y < 4 * ty + 4; y++)
                for (i32 x = 4 * tx; x < 4 * tx + 4; x++) b += (u32)(x + 4 * y) & 0xFF, g += (u32)(x * y) & 0xFF;
            // The mean is truncated per channel. For the first block blue sums to 120 and green to
            // 36, so 120 / 16 gives 7 and 36 / 16 gives 2, and the pixel is 0x80000207.
            EXPECT_EQ(px(tx, ty), (b / 16) | (g / 16) << 8 | 0x80u << 24) << tx << ", " << ty;
        }
    // Progress counts source bytes, 900 here. The dropped columns and rows are included, but the
    // extra row past the height adds nothing.
    EXPECT_EQ(job.progress.done, 15 * 15 * 4);
    thumb_sink_free(&job);
    EXPECT_EQ(job.thumb_sums, nullptr);
    EXPECT_EQ(job.thumb_convert, nullptr);
    EXPECT_NE(job.thumb_image, nullptr) << "the image stays";
}

// Spans in any pieces, a converter, and the planar form all give the
// thumbnail of whole rows.
TEST_F(Thumb, PiecesConverterAndPlanarAgree)
{
    const i32 w = 2100, h = 37;
    std::mt19937 rng(5);
    std::vector<u32> image((size_t)w * h);
    for (u32& v : image) v = rng();
    target(100, 100);
    ASSERT_EQ(thumb_sink_begin(&job, 8, w, h, 4, nullptr), 0u);
    // 2100 halves to 1050, 525, 262 and 131, the first value below 200. Blocks are therefore 16 x
    // 16 and the thumbnail is 131 x 2, with 4 columns and 5 rows left over.
    ASSERT_EQ(job.thumb_shift, 4u);
    for (i32 y = 0; y < h; y++) ASSERT_EQ(thumb_sink_row(&job, 0, w, y, &image[(size_t)y * w], 32, nullptr), 0u);
    thumb_sink_flush(&job);
    // The extra reference keeps this first result alive while the later begin calls put new images
    // in the job.
    ImageBuffer* whole = imgbuf_retain(job.thumb_image);
    // An ASSERT inside the lambda returns from the lambda only, so a mismatch is recorded and the
    // test goes on to the next variant.
    auto same = [&](const char* what) {
        for (i32 y = 0; y < whole->height; y++)
            ASSERT_EQ(memcmp(imgbuf_row(whole, y), imgbuf_row(job.thumb_image, y), (size_t)whole->width * 4), 0)
                << what << " row " << y;
    };

    // Pieces starting inside columns, with a null source in between rows.
    ASSERT_EQ(thumb_sink_begin(&job, 8, w, h, 4, nullptr), 0u);
    for (i32 y = 0; y < h; y++) {
        // The first span begins 13 pixels left of the image and the last ends at least 20 past its
        // right edge. Samples outside are zeros, so counting them in a block would show up as a
        // darker mean.
        i32 x = -13;
        while (x < w + 20) {
            const i32 n = 1 + (i32)(rng() % 700);
            const i32 x0 = x, x1 = x + n;
            std::vector<u32> piece((size_t)n, 0);
            for (i32 i = 0; i < n; i++)
                if (x0 + i >= 0 && x0 + i < w) piece[(size_t)i] = image[(size_t)y * w + x0 + i];
            ASSERT_EQ(thumb_sink_row(&job, x0, x1, y, piece.data(), 32, nullptr), 0u);
            // Spans join without gap or overlap, because each source pixel has to enter its block
            // sum exactly once.
            x = x1;
        }
    }
    thumb_sink_flush(&job);
    same("pieces");

    // 24-bit rows through a converter (alpha from a constant).
    std::vector<u32> opaque = image;
    // A 24-bit row carries no alpha and the converter below writes 0xFF for it, so the reference
    // run needs opaque pixels to be comparable.
    for (u32& v : opaque) v |= 0xFF000000u;
    ASSERT_EQ(thumb_sink_begin(&job, 8, w, h, 4, nullptr), 0u);
    for (i32 y = 0; y < h; y++) ASSERT_EQ(thumb_sink_row(&job, 0, w, y, &opaque[(size_t)y * w], 32, nullptr), 0u);
    thumb_sink_flush(&job);
    ImageBuffer* opaque_thumb = imgbuf_retain(job.thumb_image);
    ASSERT_EQ(thumb_sink_begin(&job, 8, w, h, 4,
                               [](void* d, const void* s, i32 n, i32, i32, i32, const void* arg) {
                                   const u8* in = (const u8*)s;
                                   u8* out = (u8*)d;
                                   for (i32 i = 0; i < n; i++, in += 3, out += 4)
                                       out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = *(const u8*)arg;
                               }),
              0u);
    // The converter receives this address as its last argument with each row, so the constant has
    // to outlive the row loop.
    const u8 alpha = 0xFF;
    for (i32 y = 0; y < h; y++) {
        std::vector<u8> bgr((size_t)w * 3);
        // Copying the low three bytes of each u32 gives B, G, R on a little-endian machine.
        for (i32 x = 0; x < w; x++) memcpy(&bgr[(size_t)x * 3], &opaque[(size_t)y * w + x], 3);
        ASSERT_EQ(thumb_sink_row(&job, 0, w, y, bgr.data(), 24, &alpha), 0u);
    }
    thumb_sink_flush(&job);
    for (i32 y = 0; y < opaque_thumb->height; y++)
        ASSERT_EQ(memcmp(imgbuf_row(opaque_thumb, y), imgbuf_row(job.thumb_image, y), (size_t)opaque_thumb->width * 4),
                  0);
    imgbuf_release(&opaque_thumb);

    // Planar: each channel alone, all its rows, then the next channel.
    ASSERT_EQ(thumb_sink_begin_planar(&job, 8, w, h), 0u);
    std::vector<u8> plane((size_t)w);
    // Each channel is flushed after its own last row and before the next channel starts; channel 0
    // is the low byte, blue.
    for (u32 ch = 0; ch < 4; ch++) {
        for (i32 y = 0; y < h; y++) {
            for (i32 x = 0; x < w; x++) plane[(size_t)x] = (u8)(image[(size_t)y * w + x] >> (8 * ch));
            ASSERT_EQ(thumb_sink_row_planar(&job, w, y, plane.data(), ch), 0u);
        }
        thumb_sink_flush_planar(&job, ch);
    }
    thumb_sink_free_planar(&job);
    same("planar");
    // A grey channel copied into the colour channels.
    thumb_copy_channel(&job, 3, 0, 4);
    // In pixel 5 of row 1 bytes 0 and 3 now agree, while byte 1 still equals the first run's, so
    // the copy touched no other channel there.
    EXPECT_EQ(imgbuf_row(job.thumb_image, 1)[4 * 5 + 0], imgbuf_row(job.thumb_image, 1)[4 * 5 + 3]);
    EXPECT_EQ(imgbuf_row(job.thumb_image, 1)[4 * 5 + 1], imgbuf_row(whole, 1)[4 * 5 + 1]);
    imgbuf_release(&whole);
}

TEST_F(Thumb, GreyThumbnails)
{
    target(2, 2);
    // 8 halves twice to reach 2, so each of the four grey pixels averages a 4 x 4 block.
    ASSERT_EQ(thumb_sink_begin(&job, 8, 8, 8, 1, nullptr), 0u);
    EXPECT_EQ(job.thumb_image->pixel_bytes, 1);
    std::vector<u8> row(8);
    for (i32 y = 0; y < 8; y++) {
        for (i32 x = 0; x < 8; x++) row[(size_t)x] = (u8)(x < 4 ? 10 : 200 + y);
        ASSERT_EQ(thumb_sink_row(&job, 0, 8, y, row.data(), 8, nullptr), 0u);
    }
    thumb_sink_flush(&job);
    EXPECT_EQ(imgbuf_row(job.thumb_image, 0)[0], 10);
    EXPECT_EQ(imgbuf_row(job.thumb_image, 0)[1], 201); // (200 + 201 + 202 + 203) / 4 = 201.5 -> 201
    // The lower right block holds rows 204 to 207, whose mean of 205.5 is truncated to 205.
    EXPECT_EQ(imgbuf_row(job.thumb_image, 1)[1], 205);
    // Three bytes per thumbnail pixel are refused; 24-bit sources are widened to four by a
    // converter instead.
    EXPECT_EQ(thumb_sink_begin(&job, 8, 8, 8, 3, nullptr), 87u);
}

// The deepest reduction sums 2^24 pixels of 255 into one 32-bit column sum.
TEST_F(Thumb, DeepestReductionOfWhiteStaysWhite)
{
    target(1, 1);
    ASSERT_EQ(thumb_sink_begin(&job, 31, 16384, 8192, 1, nullptr), 0u);
    // A target of 1 would ask for more halvings, but the level stops at 12 even with a limit of
    // 31. One block then sums 4096 x 4096 x 255 = 4278190080, just under 2^32, and one level more
    // would overflow.
    ASSERT_EQ(job.thumb_shift, 12u);
    ASSERT_EQ(job.thumb_image->width, 4);
    ASSERT_EQ(job.thumb_image->height, 2);
    std::vector<u8> row(16384, 255);
    for (i32 y = 0; y < 8192; y++) ASSERT_EQ(thumb_sink_row(&job, 0, 16384, y, row.data(), 8, nullptr), 0u);
    thumb_sink_flush(&job);
    for (i32 y = 0; y < 2; y++)
        for (i32 x = 0; x < 4; x++) EXPECT_EQ(imgbuf_row(job.thumb_image, y)[x], 255) << x << ", " << y;
}

TEST_F(Thumb, CancelledJobStopsAtTheNextRowAndReleasesEverything)
{
    ThumbRequest request = {};
    request.target_width = request.target_height = 64;
    // The job only points at the request, which is how a cancel set from outside reaches the
    // running sink.
    job.thumb_group = &request;
    target(64, 64);
    ASSERT_EQ(thumb_sink_begin(&job, 8, 500, 400, 4, nullptr), 0u);
    std::vector<u32> row(500, 0x80808080u);
    // With a shift of 2, ten rows complete two block rows and leave a third half summed, so the
    // cancel arrives with work pending.
    for (i32 y = 0; y < 10; y++) ASSERT_EQ(thumb_sink_row(&job, 0, 500, y, row.data(), 32, nullptr), 0u);
    thumb_request_set_cancel(&request);
    EXPECT_EQ(thumb_sink_row(&job, 0, 500, 10, row.data(), 32, nullptr), ERR_CANCELLED);
    // The planar entry has to report the cancel as well, although this sink was begun for
    // interleaved rows.
    EXPECT_EQ(thumb_sink_row_planar(&job, 500, 11, (const u8*)row.data(), 0), ERR_CANCELLED);
    // TearDown releases the same job again, so a release must leave it in a state that can be
    // released once more.
    file_job_release(&job);
    EXPECT_EQ(job.thumb_image, nullptr);
    EXPECT_EQ(job.thumb_sums, nullptr);
    EXPECT_EQ(job.thumb_convert, nullptr);
}

} // namespace
