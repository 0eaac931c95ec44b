// Mutated canvas files: whatever the bytes, the reader ends with 0 or one of
// the format's codes, stays inside its buffers (guard pages in the checked
// build) and takes little time for each input; a canvas it built is whole
// enough to be destroyed.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "fileio/tests/nev2_fixture.h"
#include "foundation/tests/bytes_fixture.h"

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

} // namespace
