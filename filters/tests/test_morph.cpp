// The one-pixel kernel of growing and shrinking the selection on small
// pictures drawn as text: '#' full, '+' a partial value, '.' nothing.
#include "filters/morph.h"
#include "filters/morph_plane.h"

#include "raster/rect.h"

#include <gtest/gtest.h>

#include <random>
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

namespace {

// Whether (u, v) belongs to the element of width a.
bool in_element(const MorphShape& s, i32 u, i32 v)
{
    const i32 au = u < 0 ? -u : u, av = v < 0 ? -v : v;
    if ((au <= s.d && av <= s.a) || (au <= s.a && av <= s.d)) return true;
    if (s.a < 4) return false;
    const i32 o = s.d + 1;
    for (i32 cx : {-o, o})
        for (i32 cy : {-o, o}) {
            const i32 du = u - cx, dv = v - cy;
            if ((du < 0 ? -du : du) + (dv < 0 ? -dv : dv) <= s.b - 1) return true;
        }
    return false;
}

// Brute force over every point of the element.
std::vector<u8> reference(const std::vector<u8>& src, i32 w, i32 h, i32 a, bool erode, bool repeat)
{
    const MorphShape s = morph_shape(a);
    std::vector<u8> out(src.size());
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            u8 best = erode ? 255 : 0;
            for (i32 v = -s.a; v <= s.a; v++)
                for (i32 u = -s.a; u <= s.a; u++) {
                    if (!in_element(s, u, v)) continue;
                    i32 sx = x + u, sy = y + v;
                    u8 value;
                    if (sx >= 0 && sx < w && sy >= 0 && sy < h) value = src[(size_t)sy * w + sx];
                    else if (!repeat) value = 0;
                    else {
                        sx = sx < 0 ? 0 : sx >= w ? w - 1 : sx;
                        sy = sy < 0 ? 0 : sy >= h ? h - 1 : sy;
                        value = src[(size_t)sy * w + sx];
                    }
                    best = erode ? (value < best ? value : best) : (value > best ? value : best);
                }
            out[(size_t)y * w + x] = best;
        }
    return out;
}

} // namespace

// The sliding-line passes against the element taken point by point, on
// random pictures of full, empty and soft values, for the widths where the
// element changes shape (rectangles only below 4, the diamonds' plus steps,
// diagonal lines and the extra plus of an odd octagon radius).
TEST(MorphPlane, MatchesTheElementPointByPoint)
{
    std::mt19937 rng(7);
    const i32 w = 29, h = 21;
    for (i32 a : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 21, 30})
        // Scattered dots show every point of a dilation's element, scattered
        // holes every point of an erosion's; the mixed picture the grey levels.
        for (u32 percent : {2u, 97u, 40u}) {
            std::vector<u8> src((size_t)w * h);
            for (u8& v : src) {
                const bool set = rng() % 100 < percent;
                v = !set ? 0 : rng() % 4 ? 255 : (u8)(rng() % 256);
            }
            for (bool erode : {false, true})
                for (bool repeat : {false, true}) {
                    std::vector<u8> out(src.size());
                    morph_plane_run(src.data(), w, h, a, erode, repeat, out.data());
                    const std::vector<u8> want = reference(src, w, h, a, erode, repeat);
                    size_t bad = 0;
                    while (bad < out.size() && out[bad] == want[bad]) bad++;
                    ASSERT_EQ(bad, out.size()) << "width " << a << (erode ? " erosion" : " dilation")
                                               << (repeat ? " repeating the edge" : " reading 0 outside")
                                               << " at (" << bad % w << ", " << bad / w << "): "
                                               << (int)out[bad] << " want " << (int)want[bad];
                }
        }
}

// Width 1 grows a dot to the 3 x 3 square; width 4 is the first with the
// corner diamonds, which reach (3, 3) but not (3, 4).
TEST(MorphPlane, ElementShapes)
{
    const i32 n = 15;
    std::vector<u8> dot((size_t)n * n, 0), out((size_t)n * n);
    dot[7 * n + 7] = 255;
    auto count = [&](i32 a) {
        morph_plane_run(dot.data(), n, n, a, false, false, out.data());
        i32 k = 0;
        for (u8 v : out) k += v == 255;
        return k;
    };
    EXPECT_EQ(count(1), 9);
    EXPECT_EQ(count(0), 1);
    morph_plane_run(dot.data(), n, n, 4, false, false, out.data());
    EXPECT_EQ(out[(7 + 3) * n + 7 + 3], 255);
    EXPECT_EQ(out[(7 + 4) * n + 7 + 3], 0);
    EXPECT_EQ(out[(7 + 2) * n + 7 + 4], 255) << "the rectangle |x| <= 4, |y| <= 2";
}
