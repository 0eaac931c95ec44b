// The one-pixel kernel of growing and shrinking the selection on small
// pictures drawn as text: '#' full, '+' a partial value, '.' nothing.
#include "filters/morph.h"

#include "raster/rect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr u16 kFull = 0x4000;
constexpr u16 kPart = 0x1000;

std::vector<u16> picture(const std::vector<std::string>& rows)
{
    std::vector<u16> v;
    for (const std::string& r : rows)
        for (char ch : r) v.push_back(ch == '#' ? kFull : ch == '+' ? kPart : 0);
    return v;
}

std::vector<std::string> text(const std::vector<u16>& v, i32 w)
{
    std::vector<std::string> rows;
    for (size_t i = 0; i < v.size(); i += (size_t)w) {
        std::string r;
        for (i32 x = 0; x < w; x++) {
            const u16 s = v[i + (size_t)x];
            r += s == kFull ? '#' : s == kPart ? '+' : s == 0 ? '.' : '?';
        }
        rows.push_back(r);
    }
    return rows;
}

// Runs the kernel over the whole picture, which is the canvas.
std::vector<std::string> step(const std::vector<std::string>& rows, bool grow)
{
    const i32 w = (i32)rows[0].size(), h = (i32)rows.size();
    const std::vector<u16> src = picture(rows);
    std::vector<u16> out(src.size());
    const Rect all = {0, 0, w, h};
    morph_minmax_3x3(src.data(), &all, w, &all, &all, grow, out.data());
    return text(out, w);
}

} // namespace

TEST(MorphKernel, GrowsAndShrinksByOnePixelInEveryDirection)
{
    struct Case {
        const char* what;
        bool grow;
        std::vector<std::string> in, want;
    } cases[] = {
        {"a dot grows into its 3 x 3 square", true,
         {".....", ".....", "..#..", ".....", "....."},
         {".....", ".###.", ".###.", ".###.", "....."}},
        {"a square shrinks to its middle", false,
         {".....", ".###.", ".###.", ".###.", "....."},
         {".....", ".....", "..#..", ".....", "....."}},
        {"a partial value spreads only where nothing larger is near", true,
         {"+....", ".....", "....#"},
         {"++...", "++.##", "...##"}},
        {"a line one pixel thin disappears", false,
         {".....", "#####", "....."},
         {".....", ".....", "....."}},
        // The canvas edge neither feeds nor eats: a selection up to the
        // edge keeps its edge pixels when shrunk.
        {"shrinking at the canvas edge keeps the edge", false,
         {"###..", "###..", "###.."},
         {"##...", "##...", "##..."}},
    };
    for (const Case& k : cases) EXPECT_EQ(step(k.in, k.grow), k.want) << k.what;
}

TEST(MorphKernel, PixelsOutsideTheCanvasStayEmpty)
{
    // A 4 x 2 canvas inside a 6 x 4 area: the ring around it is outside.
    const std::vector<u16> src = picture({"......", ".####.", ".####.", "......"});
    const Rect area = {0, 0, 6, 4}, canvas = {1, 1, 5, 3};
    std::vector<u16> out(src.size(), 0xFFFF);
    morph_minmax_3x3(src.data(), &area, 6, &canvas, &area, true, out.data());
    EXPECT_EQ(text(out, 6), (std::vector<std::string>{"......", ".####.", ".####.", "......"}));
    morph_minmax_3x3(src.data(), &area, 6, &canvas, &area, false, out.data());
    EXPECT_EQ(text(out, 6), (std::vector<std::string>{"......", ".####.", ".####.", "......"}))
        << "the outside ring, empty, must not eat into the canvas";
}
