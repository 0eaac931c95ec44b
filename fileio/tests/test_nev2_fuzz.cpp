// Mutated canvas files: whatever the bytes, the reader ends with 0 or one of
// the format's codes, stays inside its buffers (guard pages in the checked
// build) and takes little time for each input; a canvas it built is whole
// enough to be destroyed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "fileio/tests/nev2_fixture.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "foundation/tests/cpu_time.h"
#include "fileio/jpeg.h"
#include "fileio/spad.h"
#include "fileio/thumbrec.h"
#include "raster/imgbuf.h"

namespace {

// The CPU time of one input's read, its workers' included (the tile decodes
// run as file jobs): a reader that spins on a crafted input shows in it,
// however loaded the machine is.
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
    // The default, 80 inputs (40 of each half), makes each of the six kinds
    // of change about 35 times; the full count is 250.
    for (u32 i = 0; i < fuzz_rounds(80, 250); i++) {
        std::vector<u8> bad;
        if (i & 1) {
            bad = fuzz_mutate(head, rng);
            bad.insert(bad.end(), good.bytes.begin() + (ptrdiff_t)first_data->offset, good.bytes.end());
        } else {
            bad = fuzz_mutate(good.bytes, rng);
        }
        write_whole_file(path, bad);
        Canvas* c = nullptr;
        const u64 t0 = cpu_process_ms();
        const ErrorCode e = nev2test_read(path, &c);
        EXPECT_LT(cpu_process_ms() - t0, kMillisPerInput) << "input " << i;
        EXPECT_TRUE(nev2_code(e)) << "input " << i << ": " << std::hex << e;
        loaded += e == 0;
        canvas_destroy(&c);
    }
    EXPECT_GT(loaded, 0u) << "some mutations leave the file readable";
}

// Scratch pads: the reader (a failure leaves no layer) and the thumbnail.
TEST_F(Nev2Fuzz, MutatedScratchPads)
{
    const i32 cols = 3, rows = 2;
    std::vector<u64> image((size_t)cols * 32 * rows * 32);
    for (size_t i = 0; i < image.size(); i++) image[i] = (u64)(i % 0x4000) << 48 | (u64)(i % 0x2000);
    const std::wstring good_path = dir.file(L"good.nevspad");
    ASSERT_EQ(spad_create_from_image(image.data(), cols * 32, cols, rows, good_path.c_str()), 0u);
    // The same pad coded: read it and write it again.
    CanvasCreateParams p = {};
    p.format.background_mode = 1;
    p.format.width = 96;
    p.format.height = 64;
    p.format.resolution = NEV2_RESOLUTION_DEFAULT;
    std::vector<std::vector<u8>> goods = {read_whole_file(good_path)};
    {
        FileJob job;
        file_job_init(&job);
        job.canvas = canvas_create(&p, CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_UNLISTED);
        ASSERT_EQ(spad_read(&job, good_path.c_str()), 0u);
        ASSERT_EQ(spad_write(&job, dir.file(L"coded.nevspad").c_str(), 0), 0u);
        canvas_destroy(&job.canvas);
        file_job_release(&job);
        goods.push_back(read_whole_file(dir.file(L"coded.nevspad")));
    }
    TestRng rng(6510);
    const std::wstring path = dir.file(L"bad.nevspad");
    static const ErrorCode codes[] = {0, Error_FioBroken, Error_FioSpadSignature, Error_FioSpadNewVer,
                                      Error_LayerPlace, Error_FolderDepth, Error_Memory};
    auto allowed = [](ErrorCode e) { return std::find(std::begin(codes), std::end(codes), e) != std::end(codes); };
    // The default, 60 inputs, reads each of the two pads 30 times; the full
    // count is 200.
    for (u32 i = 0; i < fuzz_rounds(60, 200); i++) {
        const std::vector<u8> bad = fuzz_mutate(goods[i & 1], rng);
        write_whole_file(path, bad);
        FileJob job;
        file_job_init(&job);
        job.canvas = canvas_create(&p, CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_UNLISTED);
        u64 t0 = cpu_process_ms();
        ErrorCode e = spad_read(&job, path.c_str());
        EXPECT_LT(cpu_process_ms() - t0, kMillisPerInput) << "input " << i;
        EXPECT_TRUE(allowed(e)) << "input " << i << ": " << std::hex << e;
        if (e) {
            EXPECT_EQ(job.canvas->layers.first, nullptr) << "input " << i;
        }
        canvas_destroy(&job.canvas);
        job.thumb_image = imgbuf_create(96, 64, 4);
        SectorMemoryStream* ms = memstream_of(bad, 65536);
        t0 = cpu_process_ms();
        e = spad_thumb_read(&job, 0, memstream_stream(ms));
        EXPECT_LT(cpu_process_ms() - t0, kMillisPerInput) << "input " << i;
        EXPECT_TRUE(allowed(e)) << "thumbnail of input " << i << ": " << std::hex << e;
        memstream_destroy(&ms);
        file_job_release(&job);
    }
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
        // The default, 40 inputs of each width; the full count is 120.
        for (u32 i = 0; i < fuzz_rounds(40, 120); i++) {
            write_whole_file(path, fuzz_mutate(good.bytes, rng));
            for (bool direct : {false, true}) {
                FileJob job;
                nev2test_thumb_job(&job, path, &request, &item, 48);
                const u64 t0 = cpu_process_ms();
                ErrorCode e = direct ? nev2_thumb_read_file(&job, 0) : nev2_thumb_check(&job, 0);
                if (!direct && !e && job.copy_stream)
                    e = nev2_thumb_read_memory(&job, 0, job.copy_stream);
                EXPECT_LT(cpu_process_ms() - t0, kMillisPerInput) << "input " << i;
                EXPECT_TRUE(nev2_code(e) || e == 1630 || e == JPEG_ERR_INVALID)
                    << "input " << i << ": " << std::hex << e;
                imgbuf_release(&item.result);
                file_job_release(&job);
            }
        }
    }
}

} // namespace
