#include <gtest/gtest.h>

#include "raster/qturn.h"

#include <cmath>
#include <vector>

namespace {

struct Image {
    int w, h;
    std::vector<int> px;
    int at(int x, int y) const { return px[y * w + x]; }
};

// Every pixel value differs, so any mirror or turn changes the image.
Image asymmetric(int w, int h)
{
    Image im = {w, h, std::vector<int>(w * h)};
    for (int i = 0; i < w * h; i++) im.px[i] = 100 + i;
    return im;
}

// Maps each pixel's position through the kind, with the target origin placed
// so the result covers the output image from (0, 0).
Image transform(const Image& src, u32 kind)
{
    bool turn = kind >= 2;
    Image dst = {turn ? src.h : src.w, turn ? src.w : src.h, std::vector<int>(src.px.size(), -1)};
    Vec2 origin = {0, 0}, target[4] = {{src.w - 1.0, 0}, {0, src.h - 1.0}, {0, src.w - 1.0}, {src.h - 1.0, 0}};
    QuarterTurnTransform t;
    qturn_init(&t, kind, &origin, &target[kind]);
    for (int y = 0; y < src.h; y++)
        for (int x = 0; x < src.w; x++) {
            u64 p = qturn_apply_int(&t, qturn_point_pack(x, y));
            int dx = qturn_point_x(p), dy = qturn_point_y(p);
            EXPECT_TRUE(dx >= 0 && dx < dst.w && dy >= 0 && dy < dst.h) << kind << ": " << x << "," << y;
            if (!(dx >= 0 && dx < dst.w && dy >= 0 && dy < dst.h)) continue;
            dst.px[dy * dst.w + dx] = src.at(x, y);
            // The inverse leads back to the source pixel.
            u64 back = qturn_apply_int_inverse(&t, p);
            EXPECT_EQ(qturn_point_x(back), x);
            EXPECT_EQ(qturn_point_y(back), y);
        }
    return dst;
}

bool same(const Image& a, const Image& b) { return a.w == b.w && a.h == b.h && a.px == b.px; }

} // namespace

TEST(QuarterTurn, PointMapsOfEachKind)
{
    Vec2 zero = {0, 0}, right = {100, 0};
    struct Case {
        u32 kind;
        Vec2 target, in, out;
    } cases[] = {
        {2, zero, {1, 0}, {0, -1}},
        {2, zero, {0, 1}, {1, 0}},
        {3, zero, {1, 0}, {0, 1}},
        {3, zero, {0, 1}, {-1, 0}},
        {0, right, {30, 7}, {70, 7}},
        {1, zero, {30, 7}, {30, -7}},
        {4, right, {30, 7}, {100, 0}},       // unknown kinds map every point to the target origin
        {0xFFFFFFFF, right, {-5, 9}, {100, 0}},
    };
    for (const Case& c : cases) {
        QuarterTurnTransform t;
        qturn_init(&t, c.kind, &zero, &c.target);
        Vec2 p = c.in, out = {-9, -9};
        EXPECT_EQ(qturn_apply(&out, &t, &p), &out);
        EXPECT_EQ(out.x, c.out.x) << c.kind << ": " << c.in.x << "," << c.in.y;
        EXPECT_EQ(out.y, c.out.y) << c.kind << ": " << c.in.x << "," << c.in.y;
        EXPECT_EQ(p.x, out.x);  // changed in place too
        EXPECT_EQ(p.y, out.y);
        u64 q = qturn_apply_int(&t, qturn_point_pack((i32)c.in.x, (i32)c.in.y));
        EXPECT_EQ(qturn_point_x(q), (i32)c.out.x);
        EXPECT_EQ(qturn_point_y(q), (i32)c.out.y);
        if (c.kind < 4) {
            u64 back = qturn_apply_int_inverse(&t, q);
            EXPECT_EQ(qturn_point_x(back), (i32)c.in.x);
            EXPECT_EQ(qturn_point_y(back), (i32)c.in.y);
        }
    }
    // The source origin is subtracted, the target origin added.
    QuarterTurnTransform t;
    Vec2 from = {10, 20}, to = {-3, 4}, p = {11, 20}, out;
    qturn_init(&t, 3, &from, &to);
    qturn_apply(&out, &t, &p);
    EXPECT_EQ(out.x, -3);
    EXPECT_EQ(out.y, 5);
    // Vectors ignore both origins.
    Vec2 v = {2, 5};
    qturn_apply_vector(&out, &t, &v);
    EXPECT_EQ(out.x, -5);
    EXPECT_EQ(out.y, 2);
    EXPECT_EQ(v.x, -5);
}

TEST(QuarterTurn, NegativeIntegerPointsAndTiesToEven)
{
    Vec2 zero = {0, 0}, half = {0.5, 0.5};
    QuarterTurnTransform t;
    qturn_init(&t, 0, &zero, &half);
    // x -> 0.5 - x: 1 -> -0.5 -> 0, 2 -> -1.5 -> -2, 3 -> -2.5 -> -2, -1 -> 1.5 -> 2.
    struct Case {
        i32 x, expect;
    } cases[] = {{1, 0}, {2, -2}, {3, -2}, {-1, 2}, {0, 0}};
    for (const Case& c : cases) {
        u64 q = qturn_apply_int(&t, qturn_point_pack(c.x, -7));
        EXPECT_EQ(qturn_point_x(q), c.expect) << c.x;
        EXPECT_EQ(qturn_point_y(q), -6);  // -7 + 0.5 = -6.5 -> -6
    }
}

TEST(QuarterTurn, AnglesFollowThePoints)
{
    Vec2 zero = {0, 0};
    for (u32 kind = 0; kind < 4; kind++) {
        QuarterTurnTransform t;
        qturn_init(&t, kind, &zero, &zero);
        for (double theta : {0.0, 0.3, 2.0, -1.2}) {
            Vec2 v = {std::cos(theta), std::sin(theta)}, out;
            qturn_apply_vector(&out, &t, &v);
            EXPECT_NEAR(qturn_map_angle(&t, theta), std::atan2(out.y, out.x), 1e-15) << kind << " " << theta;
        }
    }
    QuarterTurnTransform ccw;
    qturn_init(&ccw, qturn_ccw, &zero, &zero);
    EXPECT_DOUBLE_EQ(qturn_map_angle(&ccw, 0), -M_PI / 2);  // +x turns to -y: up on screen
}

TEST(QuarterTurn, ImageTurnsAndMirrors)
{
    const Image src = asymmetric(5, 3);
    Image ccw = transform(src, qturn_ccw), cw = transform(src, qturn_cw);
    Image mx = transform(src, qturn_mirror_x), my = transform(src, qturn_mirror_y);
    // Counter-clockwise on screen: the top-right pixel comes to the top left,
    // the top-left pixel to the bottom left.
    ASSERT_EQ(ccw.w, 3);
    ASSERT_EQ(ccw.h, 5);
    EXPECT_EQ(ccw.at(0, 0), src.at(4, 0));
    EXPECT_EQ(ccw.at(0, 4), src.at(0, 0));
    EXPECT_EQ(ccw.at(2, 4), src.at(0, 2));
    // Clockwise: the top-left pixel comes to the top right, the bottom-left
    // pixel to the top left.
    EXPECT_EQ(cw.at(2, 0), src.at(0, 0));
    EXPECT_EQ(cw.at(0, 0), src.at(0, 2));
    EXPECT_EQ(cw.at(0, 4), src.at(4, 2));
    EXPECT_EQ(mx.at(0, 0), src.at(4, 0));
    EXPECT_EQ(mx.at(4, 2), src.at(0, 2));
    EXPECT_EQ(my.at(0, 0), src.at(0, 2));
    EXPECT_EQ(my.at(3, 2), src.at(3, 0));
    for (const Image* im : {&ccw, &cw, &mx, &my}) EXPECT_FALSE(same(*im, src));
    EXPECT_FALSE(same(ccw, cw));
    // Mirrors undo themselves; the two turns undo each other, and two turns
    // the same way make a half turn (both mirrors).
    EXPECT_TRUE(same(transform(mx, qturn_mirror_x), src));
    EXPECT_TRUE(same(transform(my, qturn_mirror_y), src));
    EXPECT_TRUE(same(transform(ccw, qturn_cw), src));
    EXPECT_TRUE(same(transform(cw, qturn_ccw), src));
    EXPECT_TRUE(same(transform(transform(src, qturn_ccw), qturn_ccw), transform(mx, qturn_mirror_y)));
    EXPECT_TRUE(same(transform(transform(cw, qturn_cw), qturn_cw), ccw));
}
