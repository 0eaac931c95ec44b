// Previews of canvas files: below 512 pixels from the flattened canvas,
// reduced block by block and composited over white; above it from "thum";
// through the memory copy and straight from the file alike; a copy over the
// service's budget leaves the item for the file step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "document/layertag.h"
#include "document/tests/support/plainimage.h"
#include "fileio/tests/nev2_fixture.h"
#include "fileio/thumbrec.h"
#include "fileio/thumbsink.h"
#include "foundation/memstream.h"
#include "raster/imgbuf.h"

namespace {

// The flattened canvas of the tests: premultiplied, fully transparent in the
// first 16 columns, elsewhere opaque with a pattern.
u32 pattern(i32 x, i32 y)
{
    if (x < 16) return 0;
    return 0xFF000000u | (u32)((x + y) & 255) << 16 | (u32)(y & 255) << 8 | (u32)(x & 255);
}

ErrorCode pattern_composite(FileJob* job, bool) { return nev2test_levels(job, pattern); }

struct Budget {
    u64 limit, total;
};
Budget budget;
void charge(FileJob*, u64 bytes, u64* limit, u64* total)
{
    budget.total += bytes;
    *limit = budget.limit;
    *total = budget.total;
}

struct Nev2Thumb : Nev2Fixture {
    ThumbRequest request = {};
    ThumbItem item = {};
    void SetUp() override
    {
        Nev2Fixture::SetUp();
        nev2_services.composite_prepare = pattern_composite;
    }
    void TearDown() override
    {
        thumb_service_hooks = {};
        imgbuf_release(&item.result);
        Nev2Fixture::TearDown();
    }
    void job_for(FileJob* job, const std::wstring& path) { nev2test_thumb_job(job, path, &request, &item, 64); }
};

// A thumbnail pixel as the flattened canvas gives it: the average of its
// 2^s x 2^s pixels over white.
u32 expected(i32 tx, i32 ty, u32 s)
{
    u32 sum[3] = {};
    const i32 n = 1 << s;
    for (i32 y = ty * n; y < ty * n + n; y++)
        for (i32 x = tx * n; x < tx * n + n; x++) {
            const u32 p = pattern(x, y), a = p >> 24;
            for (int k = 0; k < 3; k++) {
                const u32 v = (p >> (8 * k) & 255) + 255 - a;
                sum[k] += v > 255 ? 255 : v;
            }
        }
    u32 out = 0xFF000000u;
    for (int k = 0; k < 3; k++) out |= ((sum[k] + (u32)(n * n / 2)) >> (2 * s)) << (8 * k);
    return out;
}

TEST_F(Nev2Thumb, SmallCanvasFromTheFlattenedCanvas)
{
    HistCanvas hc(300, 200); // transparent background: four channels
    ASSERT_EQ(write(hc.c, nullptr, L"small.nev2"), 0u);
    const std::wstring path = dir.file(L"small.nev2");
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "file" : "memory");
        FileJob job;
        job_for(&job, path);
        item.stage = THUMB_STAGE_NEW;
        if (from_file) {
            ASSERT_EQ(nev2_thumb_read_file(&job, 0), 0u);
        } else {
            ASSERT_EQ(nev2_thumb_check(&job, 0), 0u);
            ASSERT_EQ(item.stage, (u32)THUMB_STAGE_COPIED);
            EXPECT_EQ(job.thumb_chunk_tag, make_tag("intg"));
            ASSERT_EQ(nev2_thumb_read_memory(&job, 0, job.copy_stream), 0u);
        }
        EXPECT_EQ(item.stage, (u32)THUMB_STAGE_DECODED);
        ImageBuffer* im = item.result;
        ASSERT_NE(im, nullptr);
        const u32 s = job.thumb_shift;
        EXPECT_EQ(s, thumb_reduction_level(300, 200, 64, 64, 8));
        ASSERT_EQ(im->width, 300 >> s);
        ASSERT_EQ(im->height, 200 >> s);
        u32 bad = 0;
        for (i32 y = 0; y < im->height; y++)
            for (i32 x = 0; x < im->width; x++) {
                const u32 got = reinterpret_cast<const u32*>(im->rows[y])[x];
                if (got != expected(x, y, s) && bad++ < 3) ADD_FAILURE() << x << "," << y << ": " << std::hex << got;
            }
        EXPECT_EQ(bad, 0u);
        file_job_release(&job);
    }
}

TEST_F(Nev2Thumb, LargeCanvasFromThePreviewChunk)
{
    HistCanvas hc(600, 300);
    ASSERT_EQ(write(hc.c, nullptr, L"large.nev2"), 0u);
    FileJob job;
    job_for(&job, dir.file(L"large.nev2"));
    ASSERT_EQ(nev2_thumb_check(&job, 0), 0u);
    EXPECT_EQ(job.thumb_chunk_tag, make_tag("thum"));
    ASSERT_EQ(nev2_thumb_read_memory(&job, 0, job.copy_stream), 0u);
    ImageBuffer* im = item.result;
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->width, 300);
    ASSERT_EQ(im->height, 150);
    // A lossy preview of level 1: the pattern within a small error away from
    // edges of the pattern.
    u32 off = 0;
    for (i32 y = 20; y < 140; y += 7)
        for (i32 x = 30; x < 280; x += 11) {
            const u32 got = reinterpret_cast<const u32*>(im->rows[y])[x], want = pattern(x, y);
            if ((x & 127) < 4 || (y & 127) < 4 || ((x + y) & 255) > 250 || ((x + y) & 255) < 5) continue;
            for (int k = 0; k < 3; k++)
                if (std::abs((int)(got >> (8 * k) & 255) - (int)(want >> (8 * k) & 255)) > 12) off++;
        }
    EXPECT_EQ(off, 0u);
    file_job_release(&job);
}

TEST_F(Nev2Thumb, CopyOverTheBudgetIsReadFromTheFile)
{
    HistCanvas hc(300, 200);
    ASSERT_EQ(write(hc.c, nullptr, L"b.nev2"), 0u);
    thumb_service_hooks.budget_charge = charge;
    budget = {1000, 0};
    FileJob job;
    job_for(&job, dir.file(L"b.nev2"));
    ASSERT_EQ(nev2_thumb_check(&job, 0), 0u);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_TOO_LARGE);
    EXPECT_EQ(job.copy_stream, nullptr);
    EXPECT_GT(budget.total, 1000u);
    ASSERT_EQ(nev2_thumb_read_file(&job, 0), 0u);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_DECODED);
    ASSERT_NE(item.result, nullptr);
    EXPECT_EQ(reinterpret_cast<const u32*>(item.result->rows[0])[0], expected(0, 0, job.thumb_shift));
    file_job_release(&job);
    // A file of another kind.
    write_whole_file(dir.file(L"x.nev2"), std::vector<u8>(200, 'x'));
    job_for(&job, dir.file(L"x.nev2"));
    EXPECT_EQ(nev2_thumb_check(&job, 0), Error_NotNev2);
    EXPECT_EQ(nev2_thumb_read_file(&job, 0), Error_NotNev2);
    file_job_release(&job);
}

// A preview entry whose chunk is empty (the next entry starts where it
// does, as a repeated directory entry leaves it): the file is broken on
// both paths. The check took the empty chunk, and the memory step then
// failed with "Internal error.".
TEST_F(Nev2Thumb, EmptyPreviewChunkIsBroken)
{
    for (i32 w : {300, 600}) {
        SCOPED_TRACE(w);
        HistCanvas hc(w, 200);
        Nev2Parsed good;
        ASSERT_EQ(write(hc.c, &good, L"e.nev2"), 0u);
        std::vector<u8> b = good.bytes;
        u32 count = 0;
        memcpy(&count, &b[32], 4);
        u32 first = count;
        for (u32 i = 0; i < count && first == count; i++) {
            const u32 tag = tag_from_bytes(&b[64 + 16 * i]);
            if (tag == make_tag("thum") || tag == make_tag("intg")) first = i;
        }
        ASSERT_LT(first, count);
        const std::vector<u8> entry(b.begin() + 64 + 16 * first, b.begin() + 64 + 16 * (first + 1));
        b.insert(b.begin() + 64 + 16 * first, entry.begin(), entry.end());
        count++;
        memcpy(&b[32], &count, 4);
        for (u32 i = 0; i < count; i++) {
            u64 offset = 0;
            memcpy(&offset, &b[64 + 16 * i + 8], 8);
            offset += 16;
            memcpy(&b[64 + 16 * i + 8], &offset, 8);
        }
        const std::wstring path = dir.file(L"empty.nev2");
        write_whole_file(path, b);
        FileJob job;
        job_for(&job, path);
        item.stage = THUMB_STAGE_NEW;
        ErrorCode e = nev2_thumb_check(&job, 0);
        if (!e && item.stage == THUMB_STAGE_COPIED) e = nev2_thumb_read_memory(&job, 0, job.copy_stream);
        EXPECT_EQ(e, Error_FioBroken) << std::hex << e;
        file_job_release(&job);
        job_for(&job, path);
        EXPECT_EQ(nev2_thumb_read_file(&job, 0), Error_FioBroken);
        file_job_release(&job);
        // The directory as it was reads.
        write_whole_file(path, good.bytes);
        job_for(&job, path);
        EXPECT_EQ(nev2_thumb_read_file(&job, 0), 0u);
        file_job_release(&job);
    }
}

} // namespace
