/*
 * Checks integer rectangle operations, mostly through tables of inputs and expected edges.
 * Rectangles are half-open: right and bottom are the first coordinates outside, so touching ones
 * do not meet and equal edges mean empty. The operations differ in how they take empty or swapped
 * input, and the tables pin down those differences.
 */
#include <gtest/gtest.h>

#include "raster/rect.h"

namespace {

bool same(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Used in failure messages, where a table row would otherwise be hard to identify.
std::string show(const Rect& r)
{
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "}";
}

} // namespace

TEST(Rect, IntersectTable)
{
    // No intersection in the table gives these edges, so finding them afterwards proves that a
    // failed intersection left the output untouched.
    const Rect sentinel = {-7, -7, -7, -7};
    struct Case {
        Rect a, b;
        bool meet;
        Rect expect;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, true, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, false, sentinel},  // touching shares no pixel
        {{0, 0, 10, 10}, {0, 10, 10, 20}, false, sentinel},
        {{0, 0, 10, 10}, {3, 3, 3, 8}, false, sentinel},     // empty b inside a
        {{3, 3, 3, 8}, {0, 0, 10, 10}, false, sentinel},     // empty a
        {{0, 0, 10, 10}, {2, 3, 4, 5}, true, {2, 3, 4, 5}},
        {{-5, -5, 1, 1}, {0, 0, 10, 10}, true, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        Rect out = sentinel;
        EXPECT_EQ(rect_intersect(&out, &c.a, &c.b), c.meet) << show(c.a) << show(c.b);
        EXPECT_TRUE(same(out, c.expect)) << show(out);
        // With a null output only the verdict is returned, and it must agree with the full call.
        EXPECT_EQ(rect_intersect(nullptr, &c.a, &c.b), c.meet);
    }
    Rect a = {0, 0, 10, 10}, b = {5, 5, 20, 20};
    EXPECT_TRUE(rect_intersect(&a, &a, &b));  // output may be an input
    EXPECT_TRUE(same(a, {5, 5, 10, 10}));
}

TEST(Rect, UnionWidensEvenWithEmptyInputs)
{
    // e has no width, yet it still pulls the right edge to 20 and the bottom to 25: the union
    // takes the outermost edges without testing for emptiness.
    Rect a = {0, 0, 10, 10}, e = {20, 20, 20, 25}, out;
    rect_union(&out, &a, &e);
    EXPECT_TRUE(same(out, {0, 0, 20, 25})) << show(out);
    RectD da = {0.5, -1, 2, 3}, db = {-2, 0, 1, 4.25}, dout;
    rectd_union(&dout, &da, &db);
    EXPECT_EQ(dout.x0, -2);
    EXPECT_EQ(dout.y0, -1);
    EXPECT_EQ(dout.x1, 2);
    EXPECT_EQ(dout.y1, 4.25);
}

// The rectangle is shifted and never resized. {8,0,13,4} sticks out by 3 on the right, so both x
// edges drop by 3 to 5 and 10. When it is larger than the bounds the right and bottom edges win,
// and the excess hangs out at the left or top.
TEST(Rect, MoveInsideTable)
{
    const Rect bounds = {0, 0, 10, 10};
    struct Case {
        Rect r, expect;
    } cases[] = {
        {{2, 2, 5, 5}, {2, 2, 5, 5}},
        {{8, 0, 13, 4}, {5, 0, 10, 4}},
        {{-3, -2, 2, 1}, {0, 0, 5, 3}},
        {{-5, 0, 15, 4}, {-10, 0, 10, 4}},   // 20 wide in 10: right edges align, left 10 outside
        {{0, 4, 3, 24}, {0, -10, 3, 10}},
    };
    for (const Case& c : cases) {
        Rect out;
        rect_move_inside(&out, &bounds, &c.r);
        EXPECT_TRUE(same(out, c.expect)) << show(c.r) << " -> " << show(out);
    }
}

// Swapped edges in the first rectangle are put in order before comparing. The second is taken as
// given, so with a spanning 0..10, b edges 12 and 11 miss while 12 and 5 count as an overlap.
TEST(Rect, OverlapsNormalisesOnlyTheFirst)
{
    struct Case {
        Rect a, b;
        bool expect;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 6, 6}, true},
        {{10, 0, 0, 10}, {5, 5, 6, 6}, true},     // a's x edges swapped
        {{0, 10, 10, 0}, {5, 5, 6, 6}, true},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, false}, // touching
        {{10, 0, 0, 10}, {-5, 0, 0, 10}, false},
        {{0, 0, 10, 10}, {12, 0, 11, 10}, false}, // both b edges beyond
        {{0, 0, 10, 10}, {12, 0, 5, 10}, true},   // b not normalised: straddles
        {{0, 0, 10, 10}, {0, 20, 10, 30}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(rect_overlaps(&c.a, &c.b), c.expect) << show(c.a) << show(c.b);
}

// The box is centred first and then clipped to r. A width of 20 in 5..15 starts at 5 + ((10 - 20)
// >> 1) = 0 and ends at 20, which clips back to 5..15; the height of 2 in 5..9 gives 6..8.
TEST(Rect, CentreBoxTable)
{
    struct Case {
        Rect r;
        i32 w, h;
        Rect expect;
    } cases[] = {
        {{0, 0, 10, 10}, 7, 4, {1, 3, 8, 7}},     // (10 - 7) >> 1 = 1
        {{5, 5, 15, 9}, 20, 2, {5, 6, 15, 8}},    // wider than r: clipped
        {{0, 0, 10, 10}, 10, 10, {0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        Rect out;
        rect_centre_box(&out, &c.r, c.w, c.h);
        EXPECT_TRUE(same(out, c.expect)) << show(out);
    }
}
