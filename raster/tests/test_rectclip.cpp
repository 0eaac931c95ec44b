/*
 * Checks how rectangles and lines are cut to half-open bounds. Margins tell how much of a
 * rectangle lies beyond each side, and the pull variant first shifts a rectangle that is wholly
 * outside until part of it is inside. The line walker reports the pixels within the bounds in
 * drawing order. Its results are compared with a plain walk that tests each step, or, where lines
 * are too long for that, with a formula giving the pixel at a given step.
 */
#include <gtest/gtest.h>

#include "raster/rectclip.h"

#include <random>
#include <utility>
#include <vector>

namespace {

// Visited pixels in order, so comparing two lists also catches a wrong direction or a repeated
// pixel.
typedef std::vector<std::pair<i32, i32>> Pixels;

bool inside(const Rect& b, i64 x, i64 y) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; }

// The line by its definition, every step tested against the bounds.
Pixels reference_line(const Rect& b, i32 x0, i32 y0, i32 x1, i32 y1)
{
    // Widened before subtracting, since the difference of two 32-bit coordinates can need 33 bits.
    i64 dx = (i64)x1 - x0, dy = (i64)y1 - y0;
    i64 adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    // The longer axis advances by one pixel per step; on an exact diagonal x takes that role.
    bool xm = adx >= ady;
    i64 M = xm ? adx : ady, N = xm ? ady : adx;
    i64 s = (xm ? dx : dy) < 0 ? -1 : 1, t = (xm ? dy : dx) < 0 ? -1 : 1;
    Pixels out;
    for (i64 k = 0; k <= M; k++) {
        i64 maj = (xm ? x0 : y0) + k * s;
        // The minor offset is k * N / M rounded to nearest, with halves going away from the start.
        // From (0,0) to (4,2), M = 4 and N = 2 give y = 0, 1, 1, 2, 2. Since rounding depends on
        // the start, the reversed line may visit different pixels. A single point has M = 0 and
        // must skip the division.
        i64 mi = (xm ? y0 : x0) + (M ? t * ((k * N + M / 2) / M) : 0);
        i64 x = xm ? maj : mi, y = xm ? mi : maj;
        if (inside(b, x, y)) out.push_back({(i32)x, (i32)y});
    }
    return out;
}

Pixels walk(const Rect& b, i32 x0, i32 y0, i32 x1, i32 y1)
{
    Pixels out;
    // The lambda captures nothing so that it can serve as a plain callback; the list travels
    // through the user pointer.
    line_foreach_clipped(&b, x0, y0, x1, y1,
                         [](i32 x, i32 y, void* u) { ((Pixels*)u)->push_back({x, y}); }, &out);
    return out;
}

bool same(const Margins& m, i32 l, i32 t, i32 r, i32 b)
{
    return m.left == l && m.top == t && m.right == r && m.bottom == b;
}

} // namespace

// The result is 0 for wholly outside, 1 for wholly inside and 2 for partly clipped. A margin never
// exceeds the rectangle's own size: {12,0,15,4} lies 5 past the right edge at its far side, but
// its right margin is its width, 3.
TEST(RectClipMargins, TableOfCases)
{
    const Rect b = {0, 0, 10, 10};
    struct Case {
        Rect r;
        int result;
        Margins m;
    } cases[] = {
        {{-2, 0, 3, 4}, 2, {2, 0, 0, 0}},
        {{12, 0, 15, 4}, 0, {0, 0, 3, 0}},
        {{2, 2, 8, 8}, 1, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, 1, {0, 0, 0, 0}},
        {{-5, -6, 15, 17}, 2, {5, 6, 5, 7}},
        {{-5, 2, -1, 4}, 0, {4, 0, 0, 0}},
        {{-5, 2, 0, 4}, 0, {5, 0, 0, 0}},   // touching the left edge is outside
        {{3, 8, 4, 30}, 2, {0, 0, 0, 20}},
        {{3, -9, 4, 0}, 0, {0, 9, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with 9 so that a margin the call fails to write shows up.
        Margins m = {9, 9, 9, 9};
        EXPECT_EQ(rect_clip_margins(&b, c.r.left, c.r.top, c.r.right, c.r.bottom, &m), c.result);
        EXPECT_TRUE(same(m, c.m.left, c.m.top, c.m.right, c.m.bottom))
            << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom << " -> " << m.left << ","
            << m.top << "," << m.right << "," << m.bottom;
        Margins m2;
        EXPECT_EQ(rect_clip_margins_rect(&b, &c.r, &m2), c.result);
        EXPECT_TRUE(same(m2, m.left, m.top, m.right, m.bottom));
    }
    // Empty bounds give 0 and zero margins, even for a rectangle that covers them.
    const Rect empty = {5, 5, 5, 9};
    Margins m = {9, 9, 9, 9};
    EXPECT_EQ(rect_clip_margins(&empty, -5, -5, 20, 20, &m), 0);
    EXPECT_TRUE(same(m, 0, 0, 0, 0));
}

// A rectangle wholly outside moves just far enough to leave one row or column inside: {12,0,15,4}
// goes to x 9..12, which keeps its width of 3 and clips 2. One that already overlaps stays put,
// and each axis is handled by itself. With zero size on an axis there is no column to keep, so
// both edges land on the bound.
TEST(RectPullIntoBounds, TableOfCases)
{
    const Rect b = {0, 0, 10, 10};
    struct Case {
        Rect r, moved;
        Margins m;
    } cases[] = {
        {{12, 0, 15, 4}, {9, 0, 12, 4}, {0, 0, 2, 0}},
        {{-6, 2, -2, 5}, {-3, 2, 1, 5}, {3, 0, 0, 0}},
        {{-3, 2, 4, 5}, {-3, 2, 4, 5}, {3, 0, 0, 0}},
        {{2, -8, 5, -8}, {2, 0, 5, 0}, {0, 0, 0, 0}},     // zero height above: both edges on the top
        {{2, 20, 5, 24}, {2, 9, 5, 13}, {0, 0, 0, 3}},
        {{-30, -30, 40, 40}, {-30, -30, 40, 40}, {30, 30, 30, 30}},
        {{3, 3, 6, 6}, {3, 3, 6, 6}, {0, 0, 0, 0}},
        {{15, 15, 15, 18}, {10, 9, 10, 12}, {0, 0, 0, 2}},  // zero width beyond the right
    };
    for (const Case& c : cases) {
        Rect r = c.r;
        Margins m = {9, 9, 9, 9};
        rect_pull_into_bounds(&b, &r, &m);
        EXPECT_TRUE(r.left == c.moved.left && r.top == c.moved.top && r.right == c.moved.right &&
                    r.bottom == c.moved.bottom)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        EXPECT_TRUE(same(m, c.m.left, c.m.top, c.m.right, c.m.bottom))
            << m.left << "," << m.top << "," << m.right << "," << m.bottom;
    }
    // With empty bounds nothing can be inside, so the rectangle becomes a copy of the bounds and
    // loses its own size.
    Rect empty = {4, 6, 4, 9}, r = {1, 2, 3, 4};
    Margins m;
    rect_pull_into_bounds(&empty, &r, &m);
    EXPECT_TRUE(r.left == 4 && r.top == 6 && r.right == 4 && r.bottom == 6);
    EXPECT_TRUE(same(m, 0, 0, 0, 0));
}

// For any non-empty rectangle and bounds the size is kept and the inside part
// is a non-empty piece of the bounds.
TEST(RectPullIntoBounds, InsidePartIsNeverEmpty)
{
    // The fixed seed makes a failing case repeatable.
    std::mt19937 rng(99);
    auto coord = [&] { return (i32)(rng() % 81) - 40; };
    for (int i = 0; i < 20000; i++) {
        Rect b = {coord(), coord(), 0, 0};
        b.right = b.left + 1 + (i32)(rng() % 20);
        b.bottom = b.top + 1 + (i32)(rng() % 20);
        Rect r = {coord(), coord(), 0, 0};
        // Sizes reach 30 against at most 20 for the bounds, so some rectangles are clipped on two
        // opposite sides at once.
        r.right = r.left + 1 + (i32)(rng() % 30);
        r.bottom = r.top + 1 + (i32)(rng() % 30);
        Rect moved = r;
        Margins m;
        rect_pull_into_bounds(&b, &moved, &m);
        ASSERT_EQ(moved.right - moved.left, r.right - r.left);
        ASSERT_EQ(moved.bottom - moved.top, r.bottom - r.top);
        // Taking the margins off the moved rectangle gives the part to draw, which is how the two
        // outputs are meant to be combined.
        Rect in = {moved.left + m.left, moved.top + m.top, moved.right - m.right, moved.bottom - m.bottom};
        ASSERT_LT(in.left, in.right);
        ASSERT_LT(in.top, in.bottom);
        ASSERT_TRUE(in.left >= b.left && in.right <= b.right && in.top >= b.top && in.bottom <= b.bottom);
        // Clipped and inside parts add up to the rectangle.
        ASSERT_EQ(m.left + (in.right - in.left) + m.right, r.right - r.left);
    }
}

TEST(LineForeachClipped, EdgeCases)
{
    const Rect b = {0, 0, 10, 10};
    EXPECT_EQ(walk(b, 4, 4, 4, 4), (Pixels{{4, 4}}));
    EXPECT_EQ(walk(b, 10, 4, 10, 4), Pixels{});
    EXPECT_EQ(walk(b, -1, -1, -1, -1), Pixels{});
    Pixels row;
    for (i32 x = 0; x < 10; x++) row.push_back({x, 5});
    EXPECT_EQ(walk(b, -100, 5, 100, 5), row);
    Pixels back(row.rbegin(), row.rend());
    // Clipping must not change the direction: the pixels come from the line's start to its end.
    EXPECT_EQ(walk(b, 100, 5, -100, 5), back);
    // This line slips past the bottom left corner: at y = 9 x is still -1, and when x reaches 0 y
    // is already 10. Both lists are empty, though the line's bounding box overlaps the bounds.
    EXPECT_EQ(walk(b, -5, -5, 3, 20), reference_line(b, -5, -5, 3, 20));
    EXPECT_EQ(walk(b, 0, 20, 5, 19), Pixels{});  // passes below
    const Rect empty = {3, 3, 3, 8};
    // The diagonal runs through (3,3), but bounds of zero width contain no pixel.
    EXPECT_EQ(walk(empty, 0, 0, 9, 9), Pixels{});
}

TEST(LineForeachClipped, RandomLinesMatchTheDefinition)
{
    std::mt19937 rng(2024);
    // Gives a value from -span to span.
    auto c = [&](int span) { return (i32)(rng() % (2 * span + 1)) - span; };
    for (int i = 0; i < 30000; i++) {
        Rect b = {c(20), c(20), 0, 0};
        b.right = b.left + c(12) + 4;  // sometimes empty
        b.bottom = b.top + c(12) + 4;
        i32 x0 = c(40), y0 = c(40), x1 = c(40), y1 = c(40);
        ASSERT_EQ(walk(b, x0, y0, x1, y1), reference_line(b, x0, y0, x1, y1))
            << "bounds " << b.left << "," << b.top << "," << b.right << "," << b.bottom << " line " << x0 << ","
            << y0 << " -> " << x1 << "," << y1;
    }
    // Few rounds, because the reference takes up to two million steps for each of these lines.
    for (int i = 0; i < 60; i++) {
        Rect b = {c(50), c(50), 0, 0};
        b.right = b.left + 1 + (i32)(rng() % 60);
        b.bottom = b.top + 1 + (i32)(rng() % 60);
        i32 x0 = c(1000000), y0 = c(1000000), x1 = c(1000000), y1 = c(1000000);
        if (i % 3 == 0) y1 = -y0 + c(3);  // steep lines through the middle
        ASSERT_EQ(walk(b, x0, y0, x1, y1), reference_line(b, x0, y0, x1, y1))
            << x0 << "," << y0 << " -> " << x1 << "," << y1;
    }
}

// Lines across the whole 32-bit range, where k * N no longer fits 64 bits:
// each visited pixel is checked against the definition, the steps must be
// consecutive, and the steps just outside the visited run must lie outside.
TEST(LineForeachClipped, ExtremeLinesFollowTheDefinition)
{
    // Two near-diagonals in opposite x directions, one nearly vertical and one nearly horizontal
    // line, so both major axes and both step signs occur.
    struct Line {
        i32 x0, y0, x1, y1;
    } lines[] = {
        {INT32_MIN, INT32_MIN + 5, INT32_MAX, INT32_MAX - 7},
        {INT32_MAX, INT32_MIN + 3, INT32_MIN, INT32_MAX},
        {-3, INT32_MIN, 2, INT32_MAX},
        {INT32_MIN, 3, INT32_MAX, -2},
    };
    const Rect b = {-10, -10, 10, 10};
    typedef unsigned __int128 u128;
    for (const Line& l : lines) {
        Pixels got = walk(b, l.x0, l.y0, l.x1, l.y1);
        i64 dx = (i64)l.x1 - l.x0, dy = (i64)l.y1 - l.y0;
        u64 adx = (u64)(dx < 0 ? -dx : dx), ady = (u64)(dy < 0 ? -dy : dy);
        bool xm = adx >= ady;
        u64 M = xm ? adx : ady, N = xm ? ady : adx;
        i64 s = (xm ? dx : dy) < 0 ? -1 : 1, t = (xm ? dy : dx) < 0 ? -1 : 1;
        i64 maj0 = xm ? l.x0 : l.y0, min0 = xm ? l.y0 : l.x0;
        // Computes the pixel at step k directly, as walking some four billion steps would take too
        // long. k * N can come close to 2^64, beyond the signed 64-bit range, hence the 128-bit
        // product.
        auto pixel = [&](u64 k) {
            i64 f = (i64)(((u128)k * N + M / 2) / M);
            i64 maj = maj0 + (i64)k * s, mi = min0 + t * f;
            return xm ? std::pair<i64, i64>{maj, mi} : std::pair<i64, i64>{mi, maj};
        };
        // All four lines cross the bounds, and the code below reads the first pixel.
        ASSERT_FALSE(got.empty());
        // The major coordinate changes by exactly one per step, so its distance from the start is
        // the step number. For the third line the first visible y is -10, which gives step 2^31 -
        // 10.
        u64 first = (u64)(((xm ? got[0].first : got[0].second) - maj0) * s);
        for (size_t i = 0; i < got.size(); i++) {
            auto p = pixel(first + i);
            ASSERT_EQ(p.first, got[i].first);
            ASSERT_EQ(p.second, got[i].second);
        }
        // Both coordinates only ever move one way, so a line that has left the bounds cannot
        // return. One outside pixel at each end therefore proves that the run is complete. The
        // guard keeps the unsigned step from wrapping when the run begins at the line's start.
        if (first > 0) {
            auto p = pixel(first - 1);
            EXPECT_FALSE(inside(b, p.first, p.second));
        }
        u64 last = first + got.size() - 1;
        if (last < M) {
            auto p = pixel(last + 1);
            EXPECT_FALSE(inside(b, p.first, p.second));
        }
    }
}
