// Material files made from a canvas: the grey export of the composite over
// white (plain and inverted, colour and grey canvases, the rounding of half
// grey), shape variants added after the existing ones or replacing them
// all, the current layer's opacity and straight colours inside its content
// bounds, an empty layer that leaves every file alone, bristle files whose
// template never reads as a hair and whose points read back, and every
// writer's failed write returned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document/layertiles.h"
#include "fileio/material.h"
#include "fileio/tests/clipfix.h"
#include "foundation/afio.h"
#include "foundation/fileos.h"
#include "foundation/memprim.h"
#include "foundation/tests/file_fixture.h"

namespace {

// A bitmap read plainly: size, bits, the pixel bytes top row first.
struct Bmp {
    i32 width = 0, height = 0;
    u32 bits = 0, palette = 0;
    std::vector<std::vector<u8>> rows;
    // Fills the fields from a bottom-up, uncompressed bitmap. A file that is missing its BM mark
    // or is shorter than the 54 bytes of the two headers leaves every field 0 and no rows, so a
    // test's size checks fail on it.
    explicit Bmp(const std::wstring& path)
    {
        const std::vector<u8> b = read_whole_file(path);
        if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return;
        const u32 off = mem_rd32(&b[10]);
        width = (i32)mem_rd32(&b[18]);
        height = (i32)mem_rd32(&b[22]);
        bits = mem_rd16(&b[28]);
        palette = mem_rd32(&b[46]);
        // Stored rows are padded to whole 4-byte units: 70 pixels of 8 bits are 560 bits, which
        // gives a stride of 72 bytes.
        const u32 stride = ((u32)width * bits + 31) / 32 * 4;
        for (i32 y = 0; y < height; y++) {
            // The file holds the bottom row first, so row 0 is found at the last stride.
            const size_t at = off + (size_t)stride * (u32)(height - 1 - y);
            // A file cut short leaves fewer rows than height, which is why the grey test checks
            // rows.size() before it indexes them.
            if (at + stride > b.size()) return;
            rows.emplace_back(b.begin() + (long)at, b.begin() + (long)at + (long)(width * (i32)bits / 8));
        }
    }
};

struct MatWrite : ::testing::Test {
    ScratchDir dir;
    void SetUp() override
    {
        clipfix_start(1);
        ASSERT_EQ(afio_init(), 0); // buffered file writes
    }
    void TearDown() override { clipfix_stop(); }
    std::wstring f(const wchar_t* name) { return dir.file(name); }
    bool exists(const wchar_t* name) { return GetFileAttributesW(f(name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    // Writes the text without a terminator, so the default file is 1 byte long and "keep" is 4.
    // Later size checks use this to tell whether a writer has altered the file.
    void touch(const wchar_t* name, const char* text = "x")
    {
        FILE* h = _wfopen(f(name).c_str(), L"wb");
        ASSERT_NE(h, nullptr);
        fputs(text, h);
        fclose(h);
    }
};

TEST_F(MatWrite, GreyExportOfTheCompositeOverWhite)
{
    for (u8 mode : {0, 1}) {
        HistCanvas hc(70, 40, mode);
        // Opaque black in the top-left tile's first 10 x 5 pixels, half grey
        // (premultiplied, opaque) at the bottom right.
        const u64 black = mode ? 0x40000000ull : 0x4000000000000000ull;
        // Full scale is 0x4000, with alpha in the top 16 bits: of a 64-bit pixel in mode 0, of a
        // 32-bit one in mode 1.
        const u64 half = mode ? 0x40002000ull : 0x4000200020002000ull;
        ASSERT_EQ(layer_fill_rect(hc.layer, 0, 0, 10, 5, black), 0);
        ASSERT_EQ(layer_fill_rect(hc.layer, 60, 35, 70, 40, half), 0);
        // Half grey falls between two bytes: 0x2000 of 0x4000 times 255 is 127.5. The plain export
        // holds 127 and the inverted one 255 - 127 = 128, so the two always add up to 255.
        struct Case {
            bool inverted;
            u8 paper, ink, mid;
        } cases[] = {{false, 255, 0, 127}, {true, 0, 255, 128}};
        for (const Case& c : cases) {
            ASSERT_EQ(material_grey_write(hc.c, f(L"grey.tex").c_str(), c.inverted), 0);
            // The writer swaps the extension it is given for .bmp, so nothing may appear under the
            // .tex name.
            EXPECT_FALSE(exists(L"grey.tex"));
            Bmp b(f(L"grey.bmp"));
            ASSERT_EQ(b.width, 70);
            ASSERT_EQ(b.height, 40);
            ASSERT_EQ(b.bits, 8u);
            ASSERT_EQ(b.rows.size(), 40u);
            for (i32 y = 0; y < 40; y++)
                for (i32 x = 0; x < 70; x++) {
                    // Right and bottom edges of a filled rectangle are exclusive: the half grey
                    // covers x 60 to 69 and y 35 to 39.
                    const u8 want = x < 10 && y < 5 ? c.ink : x >= 60 && y >= 35 ? c.mid : c.paper;
                    ASSERT_EQ(b.rows[(size_t)y][(size_t)x], want) << (int)mode << " " << x << "," << y;
                }
        }
    }
}

TEST_F(MatWrite, ShapeVariantsAreAddedAfterTheExistingOnesOrReplaceThemAll)
{
    HistCanvas hc(40, 30);
    touch(L"sh.bmp");
    touch(L"sh~1.bmp");
    touch(L"sh.ini", "keep");
    // With sh.bmp and sh~1.bmp present, the next free variant is sh~2.bmp. The path names the
    // .ini, but only its base is used for the bitmaps.
    ASSERT_EQ(material_register_canvas(hc.c, f(L"sh.ini").c_str(), MATERIAL_CREATE_ADD, MATERIAL_READ_GREY), 0);
    Bmp added(f(L"sh~2.bmp"));
    EXPECT_EQ(added.width, 40);
    EXPECT_EQ(added.rows[0][0], 255);
    EXPECT_EQ(read_whole_file(f(L"sh.bmp")).size(), 1u); // untouched
    EXPECT_EQ(read_whole_file(f(L"sh.ini")).size(), 4u);

    // Replacing removes the numbered variants, empties the .ini without deleting it, and starts
    // again at sh.bmp.
    ASSERT_EQ(material_register_canvas(hc.c, f(L"sh.ini").c_str(), MATERIAL_CREATE_REPLACE,
                                       MATERIAL_READ_GREY_INVERTED),
              0);
    EXPECT_FALSE(exists(L"sh~1.bmp"));
    EXPECT_FALSE(exists(L"sh~2.bmp"));
    EXPECT_TRUE(exists(L"sh.ini"));
    EXPECT_EQ(read_whole_file(f(L"sh.ini")).size(), 0u);
    Bmp replaced(f(L"sh.bmp"));
    ASSERT_EQ(replaced.height, 30);
    // The last pixel of the 40 x 30 bitmap: bare white paper, inverted to 0.
    EXPECT_EQ(replaced.rows[29][39], 0);

    // Fifteen variants: no room for another.
    touch(L"full.bmp");
    // sh-style numbering starts with the plain name, so full.bmp and full~1 to full~14 make the
    // fifteen.
    for (int i = 1; i < 15; i++) touch((L"full~" + std::to_wstring(i) + L".bmp").c_str());
    EXPECT_EQ(material_register_canvas(hc.c, f(L"full").c_str(), MATERIAL_CREATE_ADD, MATERIAL_READ_GREY),
              Error_ScatterCount);
}

TEST_F(MatWrite, LayerContentAsOpacityOrStraightColour)
{
    HistCanvas hc(100, 80);
    // An empty layer: nothing is deleted, emptied or written.
    touch(L"lay.bmp");
    touch(L"lay.ini", "keep");
    // Replace mode would delete the bitmaps and empty the .ini, so the layer has to be found empty
    // before any file is touched.
    for (u32 interp : {3u, 4u})
        EXPECT_EQ(material_register_canvas(hc.c, f(L"lay").c_str(), MATERIAL_CREATE_REPLACE, interp),
                  Error_MaterialEmptyLayer);
    EXPECT_EQ(read_whole_file(f(L"lay.ini")).size(), 4u);
    EXPECT_EQ(read_whole_file(f(L"lay.bmp")).size(), 1u);

    // Half-opaque red (premultiplied 0x2000 red, alpha 0x2000) at 40..52 x 20..27.
    ASSERT_EQ(layer_fill_rect(hc.layer, 40, 20, 52, 27, 0x2000200000000000ull), 0);
    ASSERT_EQ(material_register_canvas(hc.c, f(L"lay").c_str(), MATERIAL_CREATE_NEW, MATERIAL_READ_LAYER_ALPHA), 0);
    Bmp a(f(L"lay.bmp"));
    // The bitmap covers the content bounds and not the 100 x 80 canvas: 52 - 40 = 12 wide and 27 -
    // 20 = 7 high.
    ASSERT_EQ(a.width, 12);
    ASSERT_EQ(a.height, 7);
    ASSERT_EQ(a.bits, 8u);
    for (const auto& row : a.rows)
        for (u8 v : row) ASSERT_EQ(v, (0x2000 * 255) >> 14);

    ASSERT_EQ(material_register_canvas(hc.c, f(L"lay").c_str(), MATERIAL_CREATE_REPLACE, MATERIAL_READ_LAYER_ARGB), 0);
    Bmp c(f(L"lay.bmp"));
    ASSERT_EQ(c.width, 12);
    ASSERT_EQ(c.bits, 32u);
    // Comes to 127 for alpha 0x2000; the same formula gives 255 for 0x4000.
    const u8 half = (u8)(((0x2000 + 32) * 1020) >> 16);
    for (const auto& row : c.rows)
        for (i32 x = 0; x < 12; x++) {
            // Bytes run blue, green, red, alpha. Red is 255 because the colour is divided by its
            // alpha, 0x2000 / 0x2000; left premultiplied it would be about half that.
            ASSERT_EQ(row[4 * (size_t)x + 0], 0);
            ASSERT_EQ(row[4 * (size_t)x + 1], 0);
            ASSERT_EQ(row[4 * (size_t)x + 2], 255);
            ASSERT_EQ(row[4 * (size_t)x + 3], half);
        }
}

TEST_F(MatWrite, BristleFileReadsBackItsPoints)
{
    for (i32 y = 0; y < BRISTLE_FILE_SIDE; y++)
        for (i32 x = 0; x < BRISTLE_FILE_SIDE; x++) ASSERT_NE(bristle_template_pixel(x, y), 0u) << x << "," << y;
    EXPECT_EQ(bristle_template_pixel(31, 0), 0x00B3B3FFu);
    EXPECT_EQ(bristle_template_pixel(5, 5), 0x00FFFFFFu);
    const i32 points[][2] = {{31, 31}, {0, 62}, {62, 0}, {10, 20}};
    ASSERT_EQ(bristle_file_write(f(L"hair.txt").c_str(), points, 4), 0);
    Bmp b(f(L"hair.bmp"));
    EXPECT_EQ(b.width, 63);
    EXPECT_EQ(b.height, 63);
    EXPECT_EQ(b.bits, 24u);
    double read[64][2];
    u32 n = 0;
    ASSERT_EQ(bristle_read_points(read, &n, f(L"hair.bmp").c_str()), 0);
    ASSERT_EQ(n, 4u);
    // Points arrive in file order (bottom row first); compare as a set.
    for (const auto& p : points) {
        bool found = false;
        // Coordinates are measured from the centre pixel 31: pixel 62 reads as 31 * 0.03125 * 1.2
        // = 1.1625 and pixel 0 as its negative. The doubles are compared exactly, so the order of
        // the factors matters.
        for (u32 i = 0; i < n; i++)
            found = found || (read[i][0] == (p[0] - 31) * 0.03125 * 1.2 && read[i][1] == (p[1] - 31) * 0.03125 * 1.2);
        EXPECT_TRUE(found) << p[0] << "," << p[1];
    }
    // Points outside the file are dropped, and only 64 are taken.
    std::vector<i32> many(2 * 70);
    // Seventy distinct pixels: x 0 to 62 on row 40, then x 0 to 6 on row 41.
    for (i32 i = 0; i < 70; i++) many[2 * (size_t)i] = i % 63, many[2 * (size_t)i + 1] = i / 63 + 40;
    // One past the last column, 62.
    many[0] = 63;
    ASSERT_EQ(bristle_file_write(f(L"many").c_str(), (const i32(*)[2])many.data(), 70), 0);
    ASSERT_EQ(bristle_read_points(read, &n, f(L"many.bmp").c_str()), 0);
    // The dropped point still uses up one of the 64 places, which leaves 63.
    EXPECT_EQ(n, 63u);
}

TEST_F(MatWrite, FailedWritesAreReturned)
{
    HistCanvas hc(64, 64);
    const i32 points[][2] = {{1, 1}};
    struct Case {
        const char* what;
        int which;
    } cases[] = {{"grey", 0}, {"register", 1}, {"bristle", 2}};
    for (const Case& c : cases) {
        // Makes the first write to a .bmp path fail, whichever writer is running.
        FileOsFault fault = {};
        fault.kind = FILEOS_FAULT_FAIL;
        fault.nth_write = 1;
        fault.error = ERROR_WRITE_FAULT;
        fault.path_filter = L".bmp";
        fileos_fault_arm(&fault);
        ErrorCode e = 0;
        if (c.which == 0) e = material_grey_write(hc.c, f(L"g.bmp").c_str(), false);
        if (c.which == 1) e = material_register_canvas(hc.c, f(L"r").c_str(), MATERIAL_CREATE_NEW, MATERIAL_READ_GREY);
        if (c.which == 2) e = bristle_file_write(f(L"b").c_str(), points, 1);
        // Read before disarming. It proves that the planned failure was reached, so an error from
        // elsewhere cannot pass for it.
        const int acted = fileos_fault_triggered();
        fileos_fault_disarm();
        EXPECT_EQ(acted, 1) << c.what;
        EXPECT_NE(e, 0u) << c.what;
    }
}

} // namespace
