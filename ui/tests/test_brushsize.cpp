// The brush size list's rules without a window: which cell marks the
// tool's size (none for a size between two entries), the entry nearest to
// a size, the size a click on a cell gives each tool within its own limits,
// the cells' texts, the dot set by form and hardness, and the dots' masks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/tooltypes.h"
#include "ui/brushsize.h"

TEST(BrushSizeList, MarkedCellIsTheEntryOfExactlyTheSize)
{
    struct Case {
        u32 entries, size;
        i32 marked;
    } cases[] = {
        {50, 15, 3},     // 1.5 pixels
        {50, 16, -1},    // 1.6: between 1.5 and 2.0, nothing marked
        {50, 7, 0},      // the smallest
        {50, 6, -1},     // below the smallest
        {50, 50000, 49}, // the largest
        {50, 10000, 41}, // 1000 pixels: the smudge tool's last entry
        {42, 10000, 41},
        {42, 12000, -1}, // 1200 pixels is past the smudge tool's list
        {50, 12000, 42},
        {50, 1001, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(brush_size_marked(c.entries, c.size), c.marked) << c.entries << " " << c.size;
}

TEST(BrushSizeList, NearestEntryGoesByRatio)
{
    struct Case {
        u32 entries, size;
        i32 nearest;
    } cases[] = {
        {50, 15, 3},      // on an entry
        {50, 16, 3},      // 1.6 is nearer 1.5 than 2.0 (by ratio: 1.07 against 1.25)
        {50, 18, 4},      // 1.8 nearer 2.0
        {50, 1, 0},       // below the table: its first
        {50, 0, 0},
        {50, 90000, 49},  // above: its last
        {42, 50000, 41},  // the smudge tool's list ends at 1000 pixels
        {50, 1100, 29},   // 110 px: 120 (ratio 1.09) before 100 (1.1)
        {50, 1400, 30},   // 140 px: 160 (1.14) before 120 (1.17)
        {50, 13000, 42},  // 1300 px: 1200 (1.08) before 1600 (1.23)
    };
    for (const Case& c : cases)
        EXPECT_EQ(brush_size_nearest(c.entries, c.size), c.nearest) << c.entries << " " << c.size;
    EXPECT_EQ(brush_size_nearest(0, 15), -1);
}

TEST(BrushSizeList, ClickSizesStayWithinTheToolsLimits)
{
    struct Case {
        u32 type;
        i32 index;
        u32 size;
    } cases[] = {
        {TOOL_PENCIL, 0, 7},      // 0.7 pixels
        {TOOL_PENCIL, 3, 15},
        {TOOL_PENCIL, 49, 50000}, // 5000 pixels
        {TOOL_DOTPEN, 0, 10},     // the pixel pens paint at least 1 pixel
        {TOOL_DOTPEN, 1, 10},
        {TOOL_DOTPEN, 2, 10},
        {TOOL_DOTPEN, 3, 15},
        {TOOL_BINPEN, 0, 10},
        {TOOL_BINKLINE, 1, 10},
        {TOOL_SMUDGE, 41, 10000}, // the smudge tool's largest, its last cell
        {TOOL_SMUDGE, 42, 0},     // beyond its list: nothing
        {TOOL_SMUDGE, 49, 0},
        {TOOL_BRUSH, 50, 0},      // beyond the table
        {TOOL_BRUSH, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(brush_size_of_entry(c.type, c.index), c.size) << "type " << c.type << " cell " << c.index;
    EXPECT_EQ(brush_size_entries(TOOL_SMUDGE), 42u);
    EXPECT_EQ(brush_size_entries(TOOL_PENCIL), 50u);
    EXPECT_EQ(brush_size_entries(TOOL_INKPEN), 50u);
}

TEST(BrushSizeList, CellTextsShowDecimalsOnlyBelowWholePixels)
{
    struct Case {
        u32 size;
        const wchar_t* text;
    } cases[] = {{7, L"0.7"}, {15, L"1.5"}, {23, L"2.3"}, {10, L"1"}, {100, L"10"}, {50000, L"5000"}, {1001, L"100.1"}};
    for (const Case& c : cases) {
        wchar_t t[16] = L"";
        brush_size_text(c.size, t, 16);
        EXPECT_STREQ(t, c.text) << c.size;
    }
}

TEST(BrushSizeList, FormsOfBristleShapeAndScatterDrawTheSoftDots)
{
    for (u32 wavno = 0; wavno <= 5; wavno++) {
        EXPECT_EQ(brush_size_dot_profile(0, wavno), wavno);
        EXPECT_EQ(brush_size_dot_profile(1, wavno), wavno) << "a blot map keeps the hardness";
        for (u32 cat : {2u, 3u, 4u}) EXPECT_EQ(brush_size_dot_profile(cat, wavno), 4u) << cat;
    }
}

// A dot covers about its disc's area whatever its hardness; the hard pixel
// dot has no partial pixels, softer profiles more of them and a lighter
// edge; a dot smaller than a pixel keeps its area in its one pixel.
TEST(BrushSizeList, DotMasksCoverTheirDiscByHardness)
{
    constexpr i32 side = 24;
    auto sum = [](const std::vector<u8>& m) {
        double s = 0;
        for (u8 v : m) s += v / 255.0;
        return s;
    };
    auto partial = [](const std::vector<u8>& m) {
        int n = 0;
        for (u8 v : m) n += v > 0 && v < 255;
        return n;
    };
    std::vector<u8> hard(side * side), aa(side * side), soft(side * side);
    brush_dot_mask(5, 15, side, side, hard.data());
    brush_dot_mask(0, 15, side, side, aa.data());
    brush_dot_mask(4, 15, side, side, soft.data());
    const double area = 15 * 15 * 3.14159265 / 4;
    EXPECT_EQ(partial(hard), 0);
    EXPECT_NEAR(sum(hard), area, area * 0.1);
    EXPECT_NEAR(sum(aa), area, area * 0.05);
    EXPECT_GT(partial(soft), partial(aa));
    EXPECT_LT(sum(soft), sum(aa)) << "a soft edge fades inside the disc";
    EXPECT_EQ(aa[12 * side + 12], 255) << "the middle is full";
    EXPECT_EQ(soft[12 * side + 12], 255);
    EXPECT_EQ(aa[0], 0) << "the corner is outside";
    // Symmetric about the middle of an even mask.
    for (i32 y = 0; y < side; y++)
        for (i32 x = 0; x < side; x++) EXPECT_EQ(soft[y * side + x], soft[(side - 1 - y) * side + (side - 1 - x)]);

    std::vector<u8> tiny(side * side);
    brush_dot_mask(0, 0.7, side, side, tiny.data());
    EXPECT_NEAR(sum(tiny), 0.7 * 0.7 * 3.14159265 / 4, 0.05) << "a 0.7-pixel dot keeps its area";
    EXPECT_GT(tiny[11 * side + 11], 0) << "the four middle pixels share it";
    EXPECT_EQ(tiny[11 * side + 11], tiny[12 * side + 12]);
}
