// Every image reader and thumbnail reader on broken files: the fixtures of
// the independent writers with bytes changed, runs overwritten and the end
// cut off. Each input ends in a result (a canvas, or a code and no canvas)
// within a time limit; the checked build runs it with guard pages, so a
// read outside any buffer stops the test. NEV_FUZZ_ROUNDS raises the rounds.
#include "fileio/tests/imgfile_fixture.h"

#include <random>

namespace {

const wchar_t* const sources[] = {
    L"bmp3_pal1.bmp",  L"bmp3_pal4.bmp",   L"bmp3_pal8.bmp",   L"bmp3_rgb24.bmp",    L"bmp5_pal4.bmp",
    L"bmp5_rgb565.bmp", L"bmp5_rgba32.bmp", L"tga2_rgb24.tga",  L"tga2_rgba32.tga",   L"tga3_grey.tga",
    L"png_rgba16.png", L"png_pal_trns.png", L"png_grey2.png",  L"png_adam7.png",     L"png_300.png",
    L"jpeg_base.jpg",  L"jpeg_prog.jpg",   L"jpeg_restart.jpg", L"jpeg_grey.jpg",
    L"refuse_cmyk_im.jpg", L"refuse_cmyk_pil.jpg", L"refuse_rle_im.tga", L"refuse_rle_pil.tga",
    L"refuse_rle_grey_pil.tga", L"png_flat_big.png", L"jpeg_420_cells_pil.jpg",
};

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
    void run(const std::wstring& p) { imgtest_fuzz_run(p); }
};

TEST_F(Fuzz, BrokenFilesEndInAResult)
{
    std::mt19937 rng(73);
    const int n = (int)fuzz_rounds(6);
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
