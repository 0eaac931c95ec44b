// Describing another program's DIB block: header, palette and rows are
// checked against the block's size, crafted blocks are refused with the
// codec's error, and randomly mutated blocks either are refused or describe
// only bytes inside the block, which the import then reads without fault.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <vector>

#include "document/tilegrid.h"
#include "fileio/clipboard.h"
#include "fileio/imgcodec.h"
#include "fileio/tests/clipfix.h"
#include "foundation/err.h"
#include "pixel/convert.h"

namespace {

struct DibInfoParse : ::testing::Test {
    void SetUp() override { clipfix_start(3); }
    void TearDown() override { clipfix_stop(); }
};

// A V5 or info header, palette entries and rows of the given bits.
std::vector<u8> block(u32 header, i32 w, i32 h, u16 bits, u32 compression, u32 palette)
{
    const u32 stride = ((u32)w * bits + 31) / 32 * 4;
    const u32 masks = compression == BI_BITFIELDS ? 12 : 0;
    std::vector<u8> b(header + masks + palette * 4 + stride * (u32)(h < 0 ? -h : h));
    auto put = [&](size_t at, u32 v) { memcpy(b.data() + at, &v, 4); };
    put(0, header);
    put(4, (u32)w);
    put(8, (u32)h);
    const u16 planes = 1;
    memcpy(b.data() + 12, &planes, 2);
    memcpy(b.data() + 14, &bits, 2);
    put(16, compression);
    put(32, palette);
    if (compression == BI_BITFIELDS) {
        const u32 m[3] = {0xFF0000u, 0xFF00u, 0xFFu};
        for (int i = 0; i < 3; i++) put(header + 4 * i, m[i]);
        if (header >= 56)
            for (int i = 0; i < 3; i++) put(40 + 4 * i, m[i]);
    }
    for (u32 i = 0; i < palette; i++) put(header + masks + 4 * i, i * 0x010101u);
    for (size_t i = header + masks + palette * 4; i < b.size(); i++) b[i] = (u8)(i * 131);
    return b;
}

// What a description claims must lie inside the block.
void expect_inside(const DibInfo& d, size_t size, const char* what)
{
    EXPECT_GT(d.width, 0) << what;
    EXPECT_GT(d.height, 0) << what;
    EXPECT_LE((u64)d.palette_offset + 4ull * d.palette_count, size) << what;
    EXPECT_LE((u64)d.pixel_offset + (u64)d.stride * (u64)d.height, size) << what;
    EXPECT_GE((u64)d.stride * 8, (u64)d.width * d.bits_per_pixel) << what;
}

} // namespace

TEST_F(DibInfoParse, GoodBlocksAndWhatTheySay)
{
    const struct {
        const char* name;
        std::vector<u8> b;
        u32 format;
        bool grey;
    } cases[] = {
        {"8-bit grey ramp", block(40, 5, 3, 8, BI_RGB, 256), DIB_FMT_GREY8, true},
        {"4-bit palette of dark greys is not the 4-bit ramp", block(124, 5, 3, 4, BI_RGB, 16), DIB_FMT_PAL4, false},
        {"24-bit", block(40, 5, -3, 24, BI_RGB, 0), DIB_FMT_BGR24, false},
        {"32-bit bit fields after a V5 header", block(124, 7, 2, 32, BI_BITFIELDS, 0), DIB_FMT_BGRX32, false},
    };
    for (const auto& c : cases) {
        DibInfo d;
        u32 res = 0;
        bool grey = !c.grey;
        ASSERT_EQ(dib_info_parse(&d, c.b.data(), (u32)c.b.size(), &res, &grey), 0u) << c.name;
        EXPECT_EQ(d.format, c.format) << c.name;
        EXPECT_EQ(grey, c.grey) << c.name;
        EXPECT_EQ(res, (2835u * 65536 + 50) / 100) << c.name;
        expect_inside(d, c.b.size(), c.name);
    }
}

// One byte less than the rows need, a palette past the end, a header larger
// than the block: refused before anything is read.
TEST_F(DibInfoParse, ShortBlocksAreRefused)
{
    std::vector<u8> b = block(40, 6, 4, 8, BI_RGB, 256);
    DibInfo d;
    ASSERT_EQ(dib_info_parse(&d, b.data(), (u32)b.size(), nullptr, nullptr), 0u);
    for (u32 cut : {1u, 24u, (u32)b.size() - 40 - 1000, (u32)b.size() - 30}) {
        const u32 size = (u32)b.size() - cut;
        EXPECT_NE(dib_info_parse(&d, b.data(), size, nullptr, nullptr), 0u) << "cut by " << cut;
    }
    EXPECT_EQ(dib_info_parse(&d, nullptr, 100, nullptr, nullptr), Error_BmpEof);
    EXPECT_EQ(dib_info_parse(&d, b.data(), 0, nullptr, nullptr), Error_BmpHdrSize);
}

// Random bytes of the header changed, random lengths: every accepted block
// is read whole by the import.
TEST_F(DibInfoParse, MutatedBlocksAreRefusedOrReadInside)
{
    std::mt19937 rng(20261215);
    const std::vector<std::vector<u8>> seeds = {block(40, 9, 5, 8, BI_RGB, 256), block(124, 6, 7, 24, BI_RGB, 0),
                                                block(124, 5, 4, 32, BI_BITFIELDS, 0), block(40, 33, 3, 1, BI_RGB, 2),
                                                block(108, 4, 6, 16, BI_RGB, 0)};
    u32 accepted = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<u8> b = seeds[rng() % seeds.size()];
        const int changes = 1 + (int)(rng() % 4);
        for (int i = 0; i < changes; i++) {
            const size_t at = rng() % (b.size() < 160 ? b.size() : 160);
            b[at] = rng() % 3 == 0 ? (u8)0xFF : (u8)rng();
        }
        if (rng() % 3 == 0) b.resize(rng() % (b.size() + 1));
        // The block sits at the end of its own allocation: a read past it
        // would touch memory that is not its own.
        std::vector<u8> copy(b);
        DibInfo d;
        if (dib_info_parse(&d, copy.data(), (u32)copy.size(), nullptr, nullptr) != 0) continue;
        accepted++;
        expect_inside(d, copy.size(), "mutated");
        if (HasFailure()) break;
        if ((u64)d.width * d.height > 1u << 20) continue; // large but honest: not worth importing here
        TileGrid* g = nullptr;
        try {
            g = tilegrid_from_image(&d, copy.data());
        } catch (const ErrAbort&) {
        }
        tilegrid_destroy(g);
    }
    EXPECT_GT(accepted, 100u) << "the mutations should leave many blocks readable";
}
