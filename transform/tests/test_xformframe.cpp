// The transform frame: drags of the body, corners, edges and the outside
// (move, scale, turn) with their modifiers, a collapsing drag refused (also
// one that collapses only together with earlier drags),
// nudges and quarter turns, and the hit test's order.
#include <gtest/gtest.h>

#include <cmath>

#include "transform/xformframe.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;

XformFrame frame(i32 l, i32 t, i32 r, i32 b)
{
    XformFrame f;
    const Rect s = {l, t, r, b};
    xform_frame_reset(&f, &s);
    return f;
}

struct Corners {
    double v[8];
};

Corners corners(const XformFrame& f)
{
    Vec2 c[4];
    xform_frame_corners(&f, c);
    return {{c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y}};
}

void expect_corners(const XformFrame& f, const Corners& want)
{
    const Corners got = corners(f);
    for (int i = 0; i < 8; i++) EXPECT_NEAR(got.v[i], want.v[i], 1e-9) << "coordinate " << i;
}

} // namespace

// Each drag from the frame at the press, corners listed top-left,
// top-right, bottom-right, bottom-left.
TEST(XformFrame, DragsMoveScaleAndTurn)
{
    struct Case {
        const char* what;
        u32 kind, index;
        Vec2 from, to;
        u32 mods;
        Corners want;
    };
    const Case cases[] = {
        {"body moves by whole pixels", XFORM_HIT_BODY, 9, {5, 5}, {8.4, -2.6}, 0, {{3, -8, 13, -8, 13, 12, 3, 12}}},
        {"body with Shift keeps the larger axis", XFORM_HIT_BODY, 9, {5, 5}, {8.4, -2.6}, XFORM_MOD_SHIFT,
         {{0, -8, 10, -8, 10, 12, 0, 12}}},
        {"corner scales about the opposite corner", XFORM_HIT_CORNER, 14, {10, 20}, {20, 40}, 0,
         {{0, 0, 20, 0, 20, 40, 0, 40}}},
        {"corner with Alt scales about the centre", XFORM_HIT_CORNER, 14, {10, 20}, {20, 40}, XFORM_MOD_ALT,
         {{-10, -20, 20, -20, 20, 40, -10, 40}}},
        {"corner with Shift keeps the proportions", XFORM_HIT_CORNER, 14, {10, 20}, {20, 25}, XFORM_MOD_SHIFT,
         {{0, 0, 12.5, 0, 12.5, 25, 0, 25}}},
        {"corner past the pivot flips", XFORM_HIT_CORNER, 12, {0, 0}, {20, 0}, 0, {{20, 0, 10, 0, 10, 20, 20, 20}}},
        {"right edge scales x only", XFORM_HIT_EDGE, 13, {10, 10}, {15, 17}, 0, {{0, 0, 15, 0, 15, 20, 0, 20}}},
        {"top edge scales y only", XFORM_HIT_EDGE, 12, {5, 0}, {9, -20}, 0, {{0, -20, 10, -20, 10, 20, 0, 20}}},
        {"outside turns about the centre", XFORM_HIT_ROTATE, 9, {25, 10}, {5, 30}, 0,
         {{15, 5, 15, 15, -5, 15, -5, 5}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const XformFrame start = frame(0, 0, 10, 20);
        XformFrame out;
        ASSERT_EQ(xform_frame_drag(&out, &start, k.kind, k.index, k.from, k.to, k.mods), 1);
        expect_corners(out, k.want);
    }
}

// The frame turned by 50 degrees with Shift snaps to 45; without, it turns
// by the angle swept.
TEST(XformFrame, ShiftTurnsInSteps)
{
    const XformFrame start = frame(-10, -10, 10, 10);
    const double a = 50 * k_pi / 180;
    const Vec2 from = {30, 0}, to = {30 * std::cos(a), 30 * std::sin(a)};
    for (const bool shift : {false, true}) {
        XformFrame out;
        ASSERT_EQ(xform_frame_drag(&out, &start, XFORM_HIT_ROTATE, 9, from, to, shift ? XFORM_MOD_SHIFT : 0), 1);
        const double turned = std::atan2(out.m[3], out.m[0]);
        EXPECT_NEAR(turned, shift ? k_pi / 4 : a, 1e-12);
    }
}

// A corner dragged onto its pivot would collapse the frame: refused, and
// the frame stays as at the press.
TEST(XformFrame, CollapsingDragIsRefused)
{
    const XformFrame start = frame(0, 0, 10, 20);
    XformFrame out;
    EXPECT_EQ(xform_frame_drag(&out, &start, XFORM_HIT_CORNER, 14, {10, 20}, {0, 20}, 0), -1);
    EXPECT_TRUE(xform_frame_equal(&out, &start));
    double inv[9];
    EXPECT_TRUE(xform_frame_inverse(&out, inv));
    // Each drag scales from the frame at its press: a frame already shrunk
    // by earlier drags must not be shrunk on past an inverse either.
    XformFrame small = start;
    small.m[0] = small.m[4] = 1e-4;
    ASSERT_TRUE(xform_frame_inverse(&small, inv));
    EXPECT_EQ(xform_frame_drag(&out, &small, XFORM_HIT_CORNER, 14, {1e-3, 2e-3}, {1e-6, 2e-6}, 0), -1);
    EXPECT_TRUE(xform_frame_equal(&out, &small));
    EXPECT_TRUE(xform_frame_inverse(&out, inv));
}

// Quarter turns about the centre of the corners' box: clockwise carries +x
// to +y on screen; four turns of a kind, or two mirrors, give the frame back.
TEST(XformFrame, QuarterTurnsAndNudges)
{
    XformFrame f = frame(0, 0, 20, 10);
    xform_frame_quarter_turn(&f, 3);
    expect_corners(f, {{15, -5, 15, 15, 5, 15, 5, -5}});
    for (u32 code = 0; code < 4; code++) {
        SCOPED_TRACE(code);
        XformFrame g = frame(3, 4, 20, 11);
        xform_frame_nudge(&g, 7, -2);
        const Corners before = corners(g);
        for (int i = 0; i < (code < 2 ? 2 : 4); i++) xform_frame_quarter_turn(&g, code);
        expect_corners(g, before);
    }
    XformFrame m = frame(0, 0, 20, 10);
    xform_frame_quarter_turn(&m, 0);
    expect_corners(m, {{20, 0, 0, 0, 0, 10, 20, 10}});
    xform_frame_nudge(&m, -3, 4);
    expect_corners(m, {{17, 4, -3, 4, -3, 14, 17, 14}});
}

// Corners before edges before the body; what lies outside, and what the
// handles are, depends on the mode: Freeform turns from outside, Resize and
// Deform have nothing there (Deform's corners and edges are free), Rotate
// turns from every handle and from outside.
TEST(XformFrame, HitTestByMode)
{
    const XformFrame f = frame(0, 0, 100, 50);
    constexpr u32 C = XFORM_HIT_CORNER, E = XFORM_HIT_EDGE, B = XFORM_HIT_BODY, R = XFORM_HIT_ROTATE;
    constexpr u32 FC = XFORM_HIT_CORNER_FREE, FE = XFORM_HIT_EDGE_FREE;
    struct Case {
        Vec2 p;
        u32 kind[4], index[4]; // Freeform, Resize, Deform, Rotate
    } cases[] = {
        {{2, 3}, {C, C, FC, R}, {12, 12, 12, 9}},  {{99, 49}, {C, C, FC, R}, {14, 14, 14, 9}},
        {{50, 1}, {E, E, FE, R}, {12, 12, 12, 9}}, {{101, 25}, {E, E, FE, R}, {13, 13, 13, 9}},
        {{50, 25}, {B, B, B, B}, {9, 9, 9, 9}},    {{150, 25}, {R, 0, 0, R}, {9, 0, 0, 9}},
        {{-40, -40}, {R, 0, 0, R}, {9, 0, 0, 9}},
    };
    const u32 modes[4] = {XFORM_MODE_FREEFORM, XFORM_MODE_RESIZE, XFORM_MODE_DEFORM, XFORM_MODE_ROTATE};
    for (const Case& k : cases) {
        for (u32 m = 0; m < 4; m++) {
            u32 index = 77;
            EXPECT_EQ(xform_frame_hit(&f, modes[m], k.p, 5.0, &index), k.kind[m])
                << "mode " << modes[m] << " at " << k.p.x << "," << k.p.y;
            EXPECT_EQ(index, k.index[m]) << "mode " << modes[m] << " at " << k.p.x << "," << k.p.y;
        }
    }
    const Rect b = xform_frame_bounds(&f);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 100);
    EXPECT_EQ(b.bottom, 50);
}

// A press finds its handle by the mode's hit test and the drag follows it:
// the same press does different things in different modes.
TEST(XformFrame, PressAndDragByMode)
{
    struct Case {
        const char* what;
        u32 mode;
        Vec2 from, to;
        int rc;
        Corners want;
    };
    const Corners same = {{0, 0, 100, 0, 100, 50, 0, 50}};
    const Corners quarter = {{75, -25, 75, 75, 25, 75, 25, -25}}; // a quarter turn about (50, 25)
    const Case cases[] = {
        {"Resize corner scales", XFORM_MODE_RESIZE, {100, 50}, {150, 100}, 1, {{0, 0, 150, 0, 150, 100, 0, 100}}},
        {"Resize edge scales one axis", XFORM_MODE_RESIZE, {100, 25}, {120, 40}, 1, {{0, 0, 120, 0, 120, 50, 0, 50}}},
        {"Resize body moves", XFORM_MODE_RESIZE, {50, 25}, {60, 35}, 1, {{10, 10, 110, 10, 110, 60, 10, 60}}},
        {"Resize outside does nothing", XFORM_MODE_RESIZE, {150, 25}, {50, 125}, -1, same},
        {"Freeform outside turns", XFORM_MODE_FREEFORM, {150, 25}, {50, 125}, 1, quarter},
        {"Rotate corner turns", XFORM_MODE_ROTATE, {100, 50}, {25, 75}, 1, quarter},
        {"Rotate edge turns", XFORM_MODE_ROTATE, {100, 25}, {50, 125}, 1, quarter},
        {"Rotate body moves", XFORM_MODE_ROTATE, {50, 25}, {60, 35}, 1, {{10, 10, 110, 10, 110, 60, 10, 60}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const XformFrame start = frame(0, 0, 100, 50);
        u32 index = 0;
        const u32 kind = xform_frame_hit(&start, k.mode, k.from, 5.0, &index);
        XformFrame out;
        EXPECT_EQ(xform_frame_drag(&out, &start, kind, index, k.from, k.to, 0), k.rc);
        expect_corners(out, k.want);
    }
}

// Deform's free corners and edges, each from the frame at the press over
// (0, 0) to (100, 50); the result's corners are where the handle put them
// and the map carries the source's corners there (checked through the
// frame's own corners and its inverse). A drag that would fold the frame is
// refused and leaves it as it was.
TEST(XformFrame, DeformMovesCornersFreely)
{
    struct Case {
        const char* what;
        Vec2 from, to;
        u32 mods;
        int rc;
        Corners want;
    };
    const Case cases[] = {
        {"corner alone", {100, 50}, {130, 90}, 0, 1, {{0, 0, 100, 0, 130, 90, 0, 50}}},
        {"corner with Alt mirrors the opposite one", {100, 50}, {110, 60}, XFORM_MOD_ALT, 1,
         {{-10, -10, 100, 0, 110, 60, 0, 50}}},
        {"corner with Shift slides along the nearer edge", {100, 50}, {130, 53}, XFORM_MOD_SHIFT, 1,
         {{0, 0, 100, 0, 130, 50, 0, 50}}},
        {"corner with Shift and Alt keeps that edge's middle", {100, 50}, {130, 53},
         XFORM_MOD_SHIFT | XFORM_MOD_ALT, 1, {{0, 0, 100, 0, 130, 50, -30, 50}}},
        {"edge moves whole", {100, 25}, {120, 35}, 0, 1, {{0, 0, 120, 10, 120, 60, 0, 50}}},
        {"edge with Shift slides along itself", {50, 0}, {60, -20}, XFORM_MOD_SHIFT, 1,
         {{10, 0, 110, 0, 100, 50, 0, 50}}},
        {"a fold is refused", {100, 50}, {-20, 20}, 0, -1, {{0, 0, 100, 0, 100, 50, 0, 50}}},
        {"a corner onto its neighbour is refused", {100, 50}, {100, 0}, 0, -1, {{0, 0, 100, 0, 100, 50, 0, 50}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const XformFrame start = frame(0, 0, 100, 50);
        u32 index = 0;
        const u32 kind = xform_frame_hit(&start, XFORM_MODE_DEFORM, k.from, 5.0, &index);
        XformFrame out;
        EXPECT_EQ(xform_frame_drag(&out, &start, kind, index, k.from, k.to, k.mods), k.rc);
        expect_corners(out, k.want);
        double inv[9];
        ASSERT_TRUE(xform_frame_inverse(&out, inv));
        const Vec2 c[4] = {{k.want.v[0], k.want.v[1]}, {k.want.v[2], k.want.v[3]}, {k.want.v[4], k.want.v[5]},
                           {k.want.v[6], k.want.v[7]}};
        const Vec2 src[4] = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
        for (int i = 0; i < 4; i++) {
            const double w = inv[6] * c[i].x + inv[7] * c[i].y + inv[8];
            EXPECT_GT(w, 0) << "corner " << i << " beyond the horizon";
            EXPECT_NEAR((inv[0] * c[i].x + inv[1] * c[i].y + inv[2]) / w, src[i].x, 1e-9) << "corner " << i;
            EXPECT_NEAR((inv[3] * c[i].x + inv[4] * c[i].y + inv[5]) / w, src[i].y, 1e-9) << "corner " << i;
        }
    }
}

// After a free corner the frame is projective: moves, turns, nudges and
// Resize's scaling keep working on it. A move by (5, -3) moves every
// corner by that; a quarter turn four times comes back; Resize's corner
// scaling about the opposite corner keeps the edges' vanishing points (the
// top and bottom edges still meet where they met), the opposite corner
// staying put.
TEST(XformFrame, ProjectiveFrameKeepsItsOperations)
{
    XformFrame f = frame(0, 0, 100, 50);
    ASSERT_EQ(xform_frame_drag(&f, &f, XFORM_HIT_CORNER_FREE, 14, {100, 50}, {100, 80}, 0), 1);
    const Corners deformed = corners(f);
    XformFrame moved;
    ASSERT_EQ(xform_frame_drag(&moved, &f, XFORM_HIT_BODY, 9, {10, 10}, {15, 7}, 0), 1);
    Corners shifted = deformed;
    for (int i = 0; i < 8; i++) shifted.v[i] += i & 1 ? -3 : 5;
    expect_corners(moved, shifted);
    xform_frame_nudge(&moved, -5, 3);
    expect_corners(moved, deformed);
    XformFrame turned = f;
    for (int i = 0; i < 4; i++) xform_frame_quarter_turn(&turned, 3);
    for (int i = 0; i < 8; i++) EXPECT_NEAR(corners(turned).v[i], deformed.v[i], 1e-6);
    // Top edge (0,0)-(100,0) and bottom edge (0,50)-(100,80) meet at x = -166.67.
    XformFrame scaled;
    ASSERT_EQ(xform_frame_drag(&scaled, &f, XFORM_HIT_CORNER, 14, {100, 80}, {60, 60}, 0), 1);
    const Corners s = corners(scaled);
    EXPECT_NEAR(s.v[0], 0, 1e-9);
    EXPECT_NEAR(s.v[1], 0, 1e-9);
    const auto meet_x = [](const Corners& k) {
        // The lines TL-TR and BL-BR meet where their heights agree.
        const double t0 = (k.v[3] - k.v[1]) / (k.v[2] - k.v[0]), t1 = (k.v[5] - k.v[7]) / (k.v[4] - k.v[6]);
        const double b0 = k.v[1] - t0 * k.v[0], b1 = k.v[7] - t1 * k.v[6];
        return (b1 - b0) / (t0 - t1);
    };
    EXPECT_NEAR(meet_x(s), meet_x(deformed), 1e-6);
    EXPECT_NEAR(meet_x(deformed), -500.0 / 3, 1e-9);
}

// Freeform's corners and edges are free while Ctrl is held; no other mode
// nor handle changes with it.
TEST(XformFrame, CtrlFreesFreeformHandles)
{
    constexpr u32 C = XFORM_HIT_CORNER, E = XFORM_HIT_EDGE, B = XFORM_HIT_BODY, R = XFORM_HIT_ROTATE;
    struct Case {
        u32 kind, mode, mods, want;
    } cases[] = {
        {C, XFORM_MODE_FREEFORM, XFORM_MOD_CTRL, XFORM_HIT_CORNER_FREE},
        {E, XFORM_MODE_FREEFORM, XFORM_MOD_CTRL | XFORM_MOD_SHIFT, XFORM_HIT_EDGE_FREE},
        {C, XFORM_MODE_FREEFORM, XFORM_MOD_ALT, C},
        {B, XFORM_MODE_FREEFORM, XFORM_MOD_CTRL, B},
        {R, XFORM_MODE_FREEFORM, XFORM_MOD_CTRL, R},
        {C, XFORM_MODE_RESIZE, XFORM_MOD_CTRL, C},
        {E, XFORM_MODE_RESIZE, XFORM_MOD_CTRL, E},
        {R, XFORM_MODE_ROTATE, XFORM_MOD_CTRL, R},
    };
    for (const Case& k : cases)
        EXPECT_EQ(xform_frame_handle(k.kind, k.mode, k.mods), k.want) << k.kind << " in mode " << k.mode;
}
