// Mutated canvas files: whatever the bytes, the reader ends with 0 or one of
// the format's codes, stays inside its buffers (guard pages in the checked
// build) and takes little time for each input; a canvas it built is whole
// enough to be destroyed.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "fileio/tests/nev2_fixture.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "fileio/jpeg.h"
#include "fileio/thumbrec.h"
#include "raster/imgbuf.h"

namespace {

constexpr u64 kMillisPerInput = 4000;

bool nev2_code(ErrorCode e)
{
    static const ErrorCode codes[] = {0,
                                      Error_FioBroken,
                                      Error_NotNev2,
                                      Error_Nev2Revision,
                                      Error_WidthZero,
                                      Error_HeightZero,
                                      Error_WidthLimit,
                                      Error_HeightLimit,
                                      Error_ColorMode,
                                      Error_LayerPlace,
                                      Error_FolderDepth,
                                      Error_CanvasBuild,
                                      Error_Memory};
    for (ErrorCode c : codes)
        if (c == e) return true;
    return false;
}

struct Nev2Fuzz : Nev2Fixture {};

TEST_F(Nev2Fuzz, MutatedCanvasFiles)
{
    HistCanvas hc(300, 200);
    MixedLayers ml = {};
    build_mixed_canvas(hc.c, &ml);
    Nev2Parsed good;
    ASSERT_EQ(write(hc.c, &good, L"good.nev2"), 0u);
    TestRng rng(65);
    const std::wstring path = dir.file(L"bad.nev2");
    u32 loaded = 0;
    // Most bytes are tile codes: half the inputs change only the header,
    // the directory and the records before the first data chunk.
    const Nev2Entry* first_data = good.find("lpix");
    ASSERT_NE(first_data, nullptr);
    const std::vector<u8> head(good.bytes.begin(), good.bytes.begin() + (ptrdiff_t)first_data->offset);
    for (u32 i = 0; i < fuzz_rounds(250); i++) {
        std::vector<u8> bad;
        if (i & 1) {
            bad = fuzz_mutate(head, rng);
            bad.insert(bad.end(), good.bytes.begin() + (ptrdiff_t)first_data->offset, good.bytes.end());
        } else {
            bad = fuzz_mutate(good.bytes, rng);
        }
        write_whole_file(path, bad);
        Canvas* c = nullptr;
        const u64 t0 = GetTickCount64();
        const ErrorCode e = nev2test_read(path, &c);
        EXPECT_LT(GetTickCount64() - t0, kMillisPerInput) << "input " << i;
        EXPECT_TRUE(nev2_code(e)) << "input " << i << ": " << std::hex << e;
        loaded += e == 0;
        canvas_destroy(&c);
    }
    EXPECT_GT(loaded, 0u) << "some mutations leave the file readable";
}

// The preview readers: the check with the memory step, and the file step.
TEST_F(Nev2Fuzz, MutatedFilesForPreviews)
{
    for (i32 w : {300, 600}) {
        SCOPED_TRACE(w);
        HistCanvas hc(w, 200);
        Nev2Parsed good;
        ASSERT_EQ(write(hc.c, &good, L"good.nev2"), 0u);
        TestRng rng(650 + (u64)w);
        const std::wstring path = dir.file(L"bad.nev2");
        ThumbRequest request = {};
        ThumbItem item = {};
        for (u32 i = 0; i < fuzz_rounds(120); i++) {
            write_whole_file(path, fuzz_mutate(good.bytes, rng));
            for (bool direct : {false, true}) {
                FileJob job;
                file_job_init(&job);
                file_job_set_path(&job, path.c_str());
                job.thumb_group = &request;
                job.thumb_item = &item;
                job.thumb_target_width = job.thumb_target_height = 48;
                item.stage = THUMB_STAGE_NEW;
                const u64 t0 = GetTickCount64();
                ErrorCode e = direct ? nev2_thumb_read_file(&job, 0) : nev2_thumb_check(&job, 0);
                if (!direct && !e && job.copy_stream)
                    e = nev2_thumb_read_memory(&job, 0, memstream_stream(job.copy_stream));
                EXPECT_LT(GetTickCount64() - t0, kMillisPerInput) << "input " << i;
                EXPECT_TRUE(nev2_code(e) || e == 1630 || e == JPEG_ERR_INVALID)
                    << "input " << i << ": " << std::hex << e;
                imgbuf_release(&item.result);
                file_job_release(&job);
            }
        }
    }
}

} // namespace
