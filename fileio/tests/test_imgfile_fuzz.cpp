// Every image reader and thumbnail reader on broken files: the fixtures of
// the independent writers with bytes changed, runs overwritten and the end
// cut off. Each input ends in a result (a canvas, or a code and no canvas)
// within a time limit; the checked build runs it with guard pages, so a
// read outside any buffer stops the test. NEV_FUZZ_ROUNDS raises the rounds.
#include "fileio/tests/imgfile_fixture.h"

#include <chrono>
#include <cstdlib>
#include <random>

#ifndef NEV_IMGFILE_DIR
#error "the fixture folder is set by the build"
#endif

namespace {


const wchar_t* const sources[] = {
    L"bmp3_pal1.bmp",  L"bmp3_pal4.bmp",   L"bmp3_pal8.bmp",   L"bmp3_rgb24.bmp",    L"bmp5_pal4.bmp",
    L"bmp5_rgb565.bmp", L"bmp5_rgba32.bmp", L"tga2_rgb24.tga",  L"tga2_rgba32.tga",   L"tga3_grey.tga",
    L"png_rgba16.png", L"png_pal_trns.png", L"png_grey2.png",  L"png_adam7.png",     L"png_300.png",
    L"jpeg_base.jpg",  L"jpeg_prog.jpg",   L"jpeg_restart.jpg", L"jpeg_grey.jpg",
};

int rounds()
{
    const char* v = getenv("NEV_FUZZ_ROUNDS");
    const int n = v ? atoi(v) : 0;
    return n > 0 ? n : 6;
}

// A changed copy: a few bytes set at random (most in the first 64 bytes,
// where the headers are), a run overwritten, or the end cut off.
std::vector<u8> mutate(const std::vector<u8>& in, std::mt19937& rng)
{
    std::vector<u8> b = in;
    auto pick = [&](size_t n) { return (size_t)(rng() % (n ? n : 1)); };
    switch (rng() % 4) {
    case 0:
        for (int i = 0, n = 1 + (int)(rng() % 4); i < n; i++) b[pick(b.size() < 64 ? b.size() : 64)] = (u8)rng();
        break;
    case 1:
        for (int i = 0, n = 1 + (int)(rng() % 8); i < n; i++) b[pick(b.size())] = (u8)rng();
        break;
    case 2: {
        const size_t at = pick(b.size()), n = 1 + pick(32);
        const u8 v = (rng() & 1) ? 0xFF : 0;
        for (size_t i = at; i < at + n && i < b.size(); i++) b[i] = v;
        break;
    }
    default: b.resize(pick(b.size())); break;
    }
    return b;
}

struct Fuzz : ImageWorld {
    // One input through the reader and both thumbnail paths; false when it
    // took longer than the limit.
    void run(const std::wstring& p)
    {
        const auto t0 = std::chrono::steady_clock::now();
        Canvas* c = nullptr;
        const ErrorCode e = import(p, &c);
        EXPECT_EQ(e != 0, c == nullptr) << std::hex << e;
        if (c) canvas_destroy(&c);
        for (int direct = 0; direct < 2; direct++) {
            ThumbRequest request = {};
            ThumbItem item = {};
            FileJob job;
            file_job_init(&job);
            file_job_set_path(&job, p.c_str());
            job.thumb_group = &request;
            job.thumb_item = &item;
            job.thumb_target_width = job.thumb_target_height = 64;
            const ThumbnailReader& r = thumbnail_readers[job.file_type];
            ErrorCode te = direct ? 0 : r.thumb_check(&job, 0);
            if (!te) {
                if (item.stage == THUMB_STAGE_COPIED) te = r.thumb_read_memory(&job, 0, job.copy_stream);
                else te = r.thumb_read_file(&job, 0);
            }
            if (!te) {
                EXPECT_EQ(item.stage, THUMB_STAGE_DECODED);
                EXPECT_NE(item.result, nullptr);
            }
            imgbuf_release(&item.result);
            file_job_release(&job);
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        // A limit that catches a reader stuck or crawling, not a loaded
        // machine; guard pages (the checked build) make every allocation slow.
        EXPECT_LT(ms.count(), getenv("NEV_MEM_GUARD") ? 120000 : 30000);
    }
};

TEST_F(Fuzz, BrokenFilesEndInAResult)
{
    std::mt19937 rng(73);
    const int n = rounds();
    for (const wchar_t* name : sources) {
        const std::vector<u8> original = imgtest_read_file(imgtest_fixture(name));
        ASSERT_FALSE(original.empty());
        const std::wstring ext = std::wstring(name).substr(std::wstring(name).rfind(L'.'));
        const std::wstring p = path((L"m" + ext).c_str());
        for (int i = 0; i < n; i++) {
            const std::vector<u8> b = mutate(original, rng);
            SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)) << " round " << i);
            ASSERT_TRUE(imgtest_write_file(p, b.data(), b.size()));
            run(p);
            if (HasFatalFailure()) return;
        }
        // Every length of the first 80 bytes, the headers cut anywhere.
        for (size_t len = 0; len < 80 && len < original.size(); len += 3) {
            ASSERT_TRUE(imgtest_write_file(p, original.data(), len));
            run(p);
        }
    }
}

} // namespace
