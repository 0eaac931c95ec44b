// CF_DIB and CF_BITMAP derived from CF_DIBV5 blocks made by hand: only a
// block laid out as this program renders it (124-byte header, bit fields with
// the three masks after it, 32 bits, bottom-up, every row held) is read; any
// other header size, compression, mask set, size or count gives nothing, and
// nothing is read outside the block.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "fileio/clipboard.h"
#include "fileio/tests/clipfix.h"

namespace {

struct ClipboardCrafted : ::testing::Test {
    void SetUp() override { clipfix_start(3); }
    void TearDown() override { clipfix_stop(); }
};

void put32(std::vector<u8>& b, size_t at, u32 v) { memcpy(b.data() + at, &v, 4); }

// A block as rendered here: header, masks, then w x h pixels of the pattern.
std::vector<u8> v5_block(i32 w, i32 h)
{
    std::vector<u8> b(136 + (size_t)w * 4 * h);
    put32(b, 0, 124);
    put32(b, 4, (u32)w);
    put32(b, 8, (u32)h);
    const u16 planes = 1, bits = 32;
    memcpy(b.data() + 12, &planes, 2);
    memcpy(b.data() + 14, &bits, 2);
    put32(b, 16, BI_BITFIELDS);
    const u32 masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    for (int i = 0; i < 4; i++) put32(b, 40 + 4 * i, masks[i]);
    put32(b, 56, 0x73524742u);
    for (int i = 0; i < 3; i++) put32(b, 124 + 4 * i, masks[i]);
    for (size_t i = 0; i < (size_t)w * h; i++) put32(b, 136 + 4 * i, 0x80000000u | (u32)(i * 2654435761u >> 8));
    return b;
}

HGLOBAL global_of(const std::vector<u8>& b)
{
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, b.size());
    if (g && !b.empty()) {
        memcpy(GlobalLock(g), b.data(), b.size());
        GlobalUnlock(g);
    }
    return g;
}

} // namespace

TEST_F(ClipboardCrafted, OnlyBlocksLaidOutAsRenderedHereAreRead)
{
    const i32 w = 67, h = 5; // rows of 268 bytes; vector loops get to run
    const std::vector<u8> good = v5_block(w, h);
    // {field offset, value, bytes added to the end (negative: cut), readable}
    struct Case {
        const char* what;
        size_t at;
        u32 value;
        i64 extra;
        bool readable;
    };
    const Case cases[] = {
        {"as rendered", 0, 124, 0, true},
        {"trailing bytes", 0, 124, 40, true},
        {"header of 125 bytes", 0, 125, 1, false},
        {"header of 126 bytes", 0, 126, 2, false},
        {"header of 128 bytes", 0, 128, 4, false},
        {"header size near 4 GiB", 0, 0xFFFFFFF0u, 0, false},
        {"plain RGB, no masks", 16, BI_RGB, 0, false},
        {"RGB order masks", 40, 0x000000FFu, 0, false},
        {"no alpha mask", 52, 0, 0, false},
        {"16 bits", 14, 16, 0, false},
        {"width beyond the rows", 4, 0x7FFFFFFFu, 0, false},
        {"height beyond the rows", 8, 0x7FFFFFFFu, 0, false},
        {"negative width", 4, (u32)-67, 0, false},
        {"top-down", 8, (u32)-5, 0, false},
        {"one byte short", 0, 124, -1, false},
        {"header only", 0, 124, -(i64)(w * 4 * h), false},
        {"less than a header", 0, 124, -(i64)(good.size() - 20), false},
    };
    std::vector<u8> want_dib;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<u8> b = good;
        if (k.at == 14) {
            const u16 bits = (u16)k.value;
            memcpy(b.data() + 14, &bits, 2);
        } else {
            put32(b, k.at, k.value);
        }
        b.resize((size_t)((i64)b.size() + k.extra));
        HGLOBAL g = global_of(b);
        ASSERT_NE(g, nullptr);
        HGLOBAL dib = clipboard_dib_from_dibv5(g);
        HBITMAP bitmap = clipboard_bitmap_from_dibv5(g);
        EXPECT_EQ(dib != nullptr, k.readable);
        EXPECT_EQ(bitmap != nullptr, k.readable);
        if (dib) {
            const std::vector<u8> got = clipfix_bytes(dib);
            if (want_dib.empty()) want_dib = got;
            EXPECT_EQ(got, want_dib); // the trailing bytes change nothing
        }
        GlobalFree(dib);
        DeleteObject(bitmap);
        GlobalFree(g);
    }
    // The pixels of the block, over white, in the 24-bit rows.
    ASSERT_EQ(want_dib.size(), 40u + (size_t)((w * 3 + 3) & ~3) * h);
    u32 p;
    memcpy(&p, good.data() + 136, 4);
    const u32 a = p >> 24;
    EXPECT_EQ(want_dib[40], (u8)((p & 0xFF) * a / 255 + 255 - a));
}
